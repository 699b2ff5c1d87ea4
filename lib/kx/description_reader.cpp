/*
 * Turns one component folder into a description: info.xml is parsed into plain text fields, these
 * are checked one after another, and an optional .tix file adds option defaults. A folder without
 * a regular info.xml is skipped silently, whereas a failed parse or check adds one message to the
 * error list and yields null. The implementation field is taken as the name of a registered
 * factory, so factories have to be registered before folders are read.
 */
#include "description_reader.h"
#include "utf8_path.h"

#include "kx/component_factory.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxcore/xml.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace KX::CM {

namespace {

// Raw element text, held apart from the description until the fields have been checked. An absent
// element leaves its string empty.
struct description_text {
    CString name, type, media, sub_type, implementation, priority;
    std::vector<CString> suffixes;
};

// The first file of the folder with the extension ".tix", in name order.
CString option_file(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".tix")
            names.push_back(path_to_utf8(it->path().filename()));
    if (names.empty())
        return CString();
    // Directory order is unspecified, so the smallest name decides: with b.tix and a.tix present,
    // a.tix is read whichever is listed first.
    return path_to_utf8(folder / path_from_utf8(*std::min_element(names.begin(), names.end())));
}

// Compares whole path elements rather than characters, so /a/bc does not count as inside /a/b.
// Both paths have to be normalised beforehand, because a ".." element is compared as it stands. A
// path equal to base counts as inside.
bool is_inside(const boost::filesystem::path& base, const boost::filesystem::path& path)
{
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b)
            return false;
    return true;
}

} // namespace

uint32_t component_type_code(const CString& name)
{
    if (name == "filter") return 0x636F6E76u;
    if (name == "encoder" || name == "compressor") return 0x636D7072u;
    if (name == "importer") return 0x696D7074u;
    if (name == "exporter") return 0x65787074u;
    if (name == "packetizer") return 0x70636B74u;
    if (name == "decoder" || name == "decompressor") return 0x64636D70u;
    return 0;
}

uint32_t media_code(const CString& name)
{
    if (name == "video") return 0x76696465u;
    if (name == "audio") return 0x61756469u;
    // Both names give the wildcard that RComponentInfoMatch accepts for whatever media is
    // requested.
    if (name == "any" || name == "movie") return any_code;
    if (name == "text") return 0x74657874u;
    if (name == "hint") return 0x68696E74u;
    return 0;
}

RPtr<RComponentInfo> read_component_folder(const CString& directory, const CString& folder,
                                           std::vector<CString>& errors)
{
    const boost::filesystem::path folder_path = path_from_utf8(folder);
    const boost::filesystem::path info_path = folder_path / "info.xml";
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(info_path, ec))
        return nullptr;
    const CString info_file = path_to_utf8(info_path);
    description_text text;
    mxcore::xml::document doc;
    try {
        doc.parse_document(mxbase::fileutil::get_file_content(info_file), info_file);
        const mxcore::xml::node* root = doc.root();
        struct wanted {
            const char* element;
            CString* value;
        };
        // Pairs each element name with the string it fills, so that one loop reads them all. Only
        // priority may stay absent; the check further down insists on the others.
        const wanted fields[] = {{"name", &text.name},       {"type", &text.type},
                                 {"media", &text.media},     {"subType", &text.sub_type},
                                 {"implementation", &text.implementation}, {"priority", &text.priority}};
        for (const auto& field : fields)
            if (const mxcore::xml::node* n = doc.find_node(field.element, root))
                *field.value = mxcore::xml::document::text(n);
        // find_next_node() is given no node, so doc itself has to keep the search position;
        // another search on doc inside this loop would disturb it.
        for (const mxcore::xml::node* n = doc.find_node("suffix", root); n != nullptr; n = doc.find_next_node("suffix"))
            text.suffixes.push_back(mxcore::xml::document::text(n));
    } catch (const mxbase::es::error& e) {
        errors.push_back(e.message());
        return nullptr;
    }

    // Returns a null description, which lets each check below report its reason and leave in one
    // statement.
    const auto fail = [&](const std::string& reason) {
        errors.push_back(mxbase::string_with_format("component description '%s': %s", info_file.c_str(), reason.c_str()));
        return RPtr<RComponentInfo>();
    };
    // The first gap ends the check, so a file lacking both name and type is reported for name
    // alone. An element that is present but empty is treated like a missing one.
    for (const auto& [element, value] : {std::pair<const char*, const CString*>{"name", &text.name},
                                         {"type", &text.type}, {"media", &text.media},
                                         {"subType", &text.sub_type}, {"implementation", &text.implementation}})
        if (value->empty())
            return fail(mxbase::string_with_format("no <%s> element", element));
    const uint32_t type = component_type_code(text.type);
    if (type == 0)
        return fail("unknown component type '" + text.type + "'");
    const uint32_t media = media_code(text.media);
    if (media == 0)
        return fail("unknown media '" + text.media + "'");
    // The length is counted in bytes, so a non-ASCII letter in UTF-8 uses up more than one of the
    // four.
    if (text.sub_type.size() != 4)
        return fail("subType '" + text.sub_type + "' is not four characters");
    uint32_t sub_type = 0;
    // The first character ends up in the highest byte: "abcd" becomes 0x61626364, the order in
    // which fourccText() reads it back. The cast to uint8_t keeps a byte above 0x7F from being
    // sign-extended over the earlier ones.
    for (char c : text.sub_type)
        sub_type = (sub_type << 8) | static_cast<uint8_t>(c);
    int priority = 100;
    if (!text.priority.empty()) {
        try {
            priority = static_cast<int>(mxbase::conv::string_to_longlong(text.priority, 10));
        } catch (const mxbase::es::error&) {
            return fail("priority '" + text.priority + "' is not a number");
        }
    }

    // Component code is compiled in; a description may only name a factory.
    const CString& implementation = text.implementation;
    // Text that looks like a path is refused in either case; the inner test only chooses the
    // message. With directory /c and folder /c/x, "../y/m" normalises to /c/y/m and is reported as
    // a module, while "../../m" becomes /m and is reported as outside.
    if (implementation.find_first_of("/\\") != CString::npos || implementation.find("..") != CString::npos ||
        path_from_utf8(implementation).has_root_path()) {
        // lexically_normal() works on the text alone, so the named file need not exist.
        const boost::filesystem::path base = path_from_utf8(directory).lexically_normal();
        const boost::filesystem::path named = (folder_path / path_from_utf8(implementation)).lexically_normal();
        if (path_from_utf8(implementation).has_root_path() || !is_inside(base, named))
            return fail("component '" + text.name + "' names code outside the component directory: '" +
                        implementation + "'");
        return fail("component '" + text.name + "' names the module '" + implementation +
                    "'; components are compiled in and no module is loaded");
    }
    // Asking now turns a missing factory into a load error for this description, instead of a
    // failure when the component is first created.
    if (!hasComponentFactory(implementation))
        return fail("component '" + text.name + "' names the implementation '" + implementation +
                    "', which is not compiled in");

    RPtr<RComponentInfo> info;
    // The code component_type_code() gives for "importer". Only this class takes file suffixes, so
    // those of other types are read but not used.
    if (type == 0x696D7074u) {
        RPtr<RImporterInfo> importer(new RImporterInfo(text.name, type, sub_type, media, implementation, folder, priority));
        for (const auto& suffix : text.suffixes)
            importer->addFileExtension(suffix);
        info = importer;
    } else {
        info = RPtr<RComponentInfo>(new RComponentInfo(text.name, type, sub_type, media, implementation, folder, priority));
    }

    // The description is complete by now, yet an option file that cannot be read or parsed still
    // drops the whole component, so it is not offered with only part of its defaults.
    const CString tix = option_file(folder_path);
    if (!tix.empty()) {
        try {
            mxcore::xml::document options;
            options.parse_document(mxbase::fileutil::get_file_content(tix), tix);
            for (const mxcore::xml::node* n = options.find_node("option", options.root()); n != nullptr;
                 n = options.find_next_node("option")) {
                const auto attributes = mxcore::xml::document::attributes(n);
                auto id = attributes.find("id");
                auto value = attributes.find("default");
                if (id != attributes.end() && value != attributes.end())
                    info->setOptionDefault(id->second, value->second);
            }
        } catch (const mxbase::es::error& e) {
            errors.push_back(e.message());
            return nullptr;
        }
    }
    return info;
}

} // namespace KX::CM
