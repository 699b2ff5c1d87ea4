// Legacy component descriptions: og_component_info and load_component_info.
#include "mxencode/og_component_info.h"

#include "mxencode/constraint_enum.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxcore/report.h"
#include "mxcore/xml.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace mxencode {

namespace {

const char* const source_path = "lib/mxencode/src/og_util";
const char* const category = "og_util";

using mxcore::property_fourcc;
using mxcore::fourcc_code;

// One row of a table that is searched both ways, from name to code and from code to name.
struct code_name {
    const char* name;
    uint32_t code;
};

// Names read, in the order they are tried; several names may give one code.
const code_name component_type_names[] = {
    {"filter", fourcc_code("conv")},   {"encoder", fourcc_code("cmpr")},    {"compressor", fourcc_code("cmpr")},
    {"importer", fourcc_code("impt")}, {"exporter", fourcc_code("expt")},   {"packetizer", fourcc_code("pckt")},
    {"decoder", fourcc_code("dcmp")},  {"decompressor", fourcc_code("dcmp")},
};

// Each code occurs once here, so a known name survives the way to its code and back.
const code_name media_type_names[] = {
    {"video", fourcc_code("vide")}, {"audio", fourcc_code("audi")}, {"any", 0xFFFFFFFFu},
    {"movie", fourcc_code("movi")}, {"text", fourcc_code("text")},  {"hint", fourcc_code("hint")},
};

// The array is taken by reference so that its length comes from its type. The match is exact and
// case-sensitive: "encoder" and "compressor" both give the code of "cmpr", while "Encoder" gives
// 0.
template <std::size_t N>
uint32_t lookup_code(const code_name (&table)[N], const std::string& name)
{
    for (const auto& entry : table)
        if (name == entry.name)
            return entry.code;
    // Zero means "not found", so no row may use it as its code.
    return 0;
}

// The first row with the code wins, so row order matters: the code of "cmpr" comes back as
// "encoder", even if it was read from "compressor".
template <std::size_t N>
const char* lookup_name(const code_name (&table)[N], uint32_t code)
{
    for (const auto& entry : table)
        if (code == entry.code)
            return entry.name;
    return "unknown";
}

// The component's identity from "info.xml", null when the file is missing,
// unreadable or names fewer than the four elements.
mxbase::ptr_refcount<og_component_info> read_info_xml(const std::string& path)
{
    // The try block spans the whole read, so an error halfway through discards the values gathered
    // so far.
    try {
        mxcore::xml::reader reader;
        reader.read_document_file(path);
        std::string name;
        property_fourcc alias(0u);
        // Zero is also what an unknown name is converted to. A "type" element with an unrecognised
        // text therefore still counts as seen, and the component gets code 0.
        property_fourcc type(0u);
        property_fourcc media(0u);
        // A repeated element counts once: its last value wins.
        std::set<std::string> seen;
        // Elements are matched by name alone, at whatever depth they stand.
        while (reader.next_node()) {
            const int node_type = reader.node_type();
            if (node_type == mxcore::xml::reader::node_element_start) {
                const std::string element = reader.name();
                if (element == "name") {
                    name = reader.read_text();
                } else if (element == "type") {
                    type = og_component_info::fourcc_from_component_type_name(reader.read_text());
                } else if (element == "media") {
                    media = og_component_info::fourcc_from_media_type(reader.read_text());
                    // A component described as "movie" is stored with the code of "any", and
                    // media_type_c_str then prints it as "any".
                    if (media.get_value() == fourcc_code("movi"))
                        media = property_fourcc(0xFFFFFFFFu);
                } else if (element == "subType") {
                    alias = property_fourcc(reader.read_text());
                } else {
                    // Skips the insert below, so that only the four wanted names can bring the set
                    // to its full size.
                    continue;
                }
                seen.insert(element);
            } else if (node_type == mxcore::xml::reader::node_element_end && seen.size() >= 4) {
                // The first end tag met after all four names were seen finishes the read. What
                // follows in the file is not looked at, so an error there does no harm.
                return mxbase::make_ref<og_component_info>(name, alias, type, media);
            }
        }
    } catch (const std::exception&) {
        // A description that cannot be read is no component.
    }
    // Reached after an exception and also when the document ends with fewer than four names seen;
    // the caller cannot tell the two apart.
    return nullptr;
}

// Adds the file and line to a conversion error of an option and raises it again.
[[noreturn]] void raise_in_option(const mxbase::es::error& e, const std::string& file, int line)
{
    const std::string message = e.message() + " (" + file + ", line " + std::to_string(line) + ")";
    mxcore::report(source_path, __LINE__, category, 2, mxcore::severity_error, "%s", message.c_str());
    // The new error has the same class as the one caught, so callers can go on catching es::arg.
    // The function's noreturn promise rests on this call throwing.
    mxbase::es::arg::raise(source_path, __LINE__, "%s", message.c_str());
}

// Fills two things from the option's "item" children: the title-to-text choices in the result, and
// the constraint that is returned, which holds the converted values. Without items the enumeration
// comes back empty, not null.
template <class Enum, class Value, class Convert>
mxbase::ptr_refcount<const mxcore::constraint> enumeration_of_items(const mxcore::xml::document& doc,
                                                                    const mxcore::xml::node* option,
                                                                    og_component_config_option& result,
                                                                    Convert convert)
{
    auto enumeration = mxbase::make_ref<Enum>();
    for (const mxcore::xml::node* item = doc.find_node("item", option); item != nullptr;
         item = doc.find_next_node("item")) {
        // The attributes are held in a local because the reference to the value below points into
        // it.
        auto attributes = mxcore::xml::document::attributes(item);
        const std::string& value = attributes["value"];
        // Choices are keyed by title: two items with one title leave the last value here, while
        // both values enter the enumeration.
        result.choices[attributes["title"]] = value;
        // The conversion can raise on a text that is no number; read_option catches that and adds
        // the file and line.
        enumeration->add_value(mxbase::make_ref<Value>(convert(value)), std::string());
    }
    return enumeration;
}

// Decides for numeric options without bounds whether they become a list or a range.
bool has_items(const mxcore::xml::document& doc, const mxcore::xml::node* option)
{
    return doc.find_node("item", option) != nullptr;
}

// Picks the constraint from the option's kind first and decodes the default last, because the
// first step may change the kind the default has to be decoded with.
og_component_config_option read_option(const mxcore::xml::document& doc, const mxcore::xml::node* option,
                                       const std::string& file)
{
    auto attributes = mxcore::xml::document::attributes(option);
    og_component_config_option result;
    result.name = attributes["id"];
    result.title = attributes["title"];
    int kind = mxcore::property::kind(attributes["type"]);
    // An unrecognised type and a URL are both handled as plain text, so neither reaches the
    // unsupported case below.
    if (kind == mxcore::property::kind_unknown || kind == mxcore::property::kind_url)
        kind = mxcore::property::kind_string;
    // These three are references into the local attributes, which must stay alive until the
    // default is decoded.
    const std::string& min = attributes["min"];
    const std::string& max = attributes["max"];
    const std::string& default_text = attributes["default"];
    const int line = mxcore::xml::document::line(option);

    try {
        switch (kind) {
        case mxcore::property::kind_string:
            // A string option takes this path with or without items; without them its enumeration
            // has no values.
            result.constraint = enumeration_of_items<mxcore::constraint_enum_string, mxcore::property_string>(
                doc, option, result, [](const std::string& v) { return v; });
            break;
        case mxcore::property::kind_bool:
            // Bounds and items of a boolean option are ignored.
            result.constraint = mxbase::make_ref<mxcore::constraint_bool>();
            break;
        case mxcore::property::kind_int:
            // One bound is enough to make a range: an option with min "0" and a list of items gets
            // the range, its items are not read and its choices stay empty.
            if (min.empty() && max.empty() && has_items(doc, option)) {
                result.constraint = enumeration_of_items<mxcore::constraint_enum_int, mxcore::property_int>(
                    doc, option, result, [](const std::string& v) { return mxbase::conv::string_to_longlong(v, 10); });
            } else {
                // Each bound is set only if its text is there, so min "1" without a max gives a
                // range with just a lower bound.
                auto range = mxbase::make_ref<mxcore::constraint_range_int>();
                if (!min.empty())
                    range->set_min(mxbase::make_ref<mxcore::property_int>(mxbase::conv::string_to_longlong(min, 10)));
                if (!max.empty())
                    range->set_max(mxbase::make_ref<mxcore::property_int>(mxbase::conv::string_to_longlong(max, 10)));
                result.constraint = range;
            }
            break;
        case mxcore::property::kind_real:
            // The rule is the same as for integers: a list counts only when neither bound is
            // given.
            if (min.empty() && max.empty() && has_items(doc, option)) {
                // Listed reals are validated as texts, so the default is a text too.
                result.constraint = enumeration_of_items<mxcore::constraint_enum_string, mxcore::property_string>(
                    doc, option, result, [](const std::string& v) { return v; });
                // Must happen before the decode after the switch, which would otherwise turn the
                // default into a real number and no longer match the listed texts by kind.
                kind = mxcore::property::kind_string;
            } else {
                auto range = mxbase::make_ref<mxcore::constraint_range_real>();
                if (!min.empty())
                    range->set_min(mxbase::make_ref<mxcore::property_real>(mxbase::conv::string_to_double(min)));
                if (!max.empty())
                    range->set_max(mxbase::make_ref<mxcore::property_real>(mxbase::conv::string_to_double(max)));
                result.constraint = range;
            }
            break;
        default:
            mxcore::report(source_path, __LINE__, category, 2, mxcore::severity_error,
                           "Unsupported constraint property kind for option '%s' (%s)", result.name.c_str(),
                           file.c_str());
            mxbase::es::unsupp::raise(source_path, __LINE__, "Unsupported constraint property kind for option '%s' (%s)",
                                      result.name.c_str(), file.c_str());
        }
        // Stands inside the try block so that a default that cannot be converted is also reported
        // with its file and line.
        result.default_value = mxcore::property::decode(kind, default_text);
    } catch (const mxbase::es::unsupp&) {
        // Passed on unchanged, since its message already names the option and the file.
        throw;
    } catch (const mxbase::es::arg& e) {
        // Does not return, so the result below is handed out only when constraint and default were
        // both made.
        raise_in_option(e, file, line);
    }
    return result;
}

// Nothing is caught here: a file that cannot be read or parsed, or one bad option, ends the
// reading, with the options before it already added to the component.
void read_option_file(og_component_info& info, const std::string& path)
{
    mxcore::xml::document doc;
    doc.parse_document(mxbase::fileutil::get_file_content(path), path);
    for (const mxcore::xml::node* option = doc.find_node("option", doc.root()); option != nullptr;
         option = doc.find_next_node("option"))
        info.add_config_option(read_option(doc, option, path));
}

// A UTF-8 path text as a Boost.Filesystem path and back, through the native
// form: Boost reads and writes narrow text in the ANSI code page on Windows.
boost::filesystem::path boost_path(const std::string& text)
{
    // The native form is wide text on Windows and narrow text elsewhere in both path libraries, so
    // it passes between them without a code page conversion.
    return boost::filesystem::path(mxbase::fileutil::path_from_utf8(text).native());
}

std::string utf8_text(const boost::filesystem::path& path)
{
    // The way back has the same two steps in reverse order: native form into a standard path, then
    // UTF-8.
    return mxbase::fileutil::path_to_utf8(std::filesystem::path(path.native()));
}

// The names of a folder's entries in name order (throwing on a listing error).
std::vector<std::string> sorted_entry_names(const std::string& folder)
{
    std::vector<std::string> names;
    // The default-constructed iterator marks the end of the listing.
    for (boost::filesystem::directory_iterator it{boost_path(folder)}, end; it != end; ++it)
        names.push_back(utf8_text(it->path().filename()));
    // A folder listing has no promised order. Sorting makes the order of components, and the
    // choice among several option files, the same on each run. The comparison is by character
    // code, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

// The overload with an error code is used so that an entry whose status cannot be read counts as
// no folder instead of raising.
bool is_folder(const std::string& path)
{
    boost::system::error_code ec;
    return boost::filesystem::is_directory(boost_path(path), ec);
}

} // namespace

// A new component has no options; they are added one by one after its identity is known.
og_component_info::og_component_info(const std::string& name, const property_fourcc& alias, property_fourcc type,
                                     property_fourcc media_type)
    : name_(name), alias_(alias), type_(type), media_type_(media_type)
{
}

// The base has to be named in the list: a copy constructor written by hand would otherwise
// default-construct it.
og_component_info::og_component_info(const og_component_info& other)
    : mxbase::object_refcount(other), name_(other.name_), alias_(other.alias_), type_(other.type_),
      media_type_(other.media_type_), config_(other.config_)
{
}

og_component_info::~og_component_info() = default;

// Options are stored under their interface name, so "Max_Rate" and "max-rate" share one entry and
// the later one replaces the earlier.
void og_component_info::add_config_option(const og_component_config_option& option)
{
    config_[config_real_name_to_interface_name(option.name)] = option;
}

// The name must already be in interface form: an option read as "Max_Rate" is found as "max-rate"
// and not under its own spelling. The reference points into the component's own table. An unknown
// name is reported and raised as es::arg.
const og_component_config_option& og_component_info::get_config_option(const std::string& interface_name) const
{
    auto found = config_.find(interface_name);
    if (found == config_.end()) {
        mxcore::report(source_path, __LINE__, category, 8, mxcore::severity_error, "No such option");
        mxbase::es::arg::raise(source_path, __LINE__, "No such option");
    }
    return found->second;
}

// Each option is shown as its interface name, its original name and its constraint, followed by
// its choices and its default.
std::string og_component_info::print_text() const
{
    std::string text;
    text += "Name:  " + name_ + "\n";
    text += "Alias: " + alias_.to_string() + "\n";
    text += std::string("Type:  ") + component_type_c_str(type_) + "\n";
    text += std::string("MType: ") + media_type_c_str(media_type_) + "\n";
    text += "Configuration:\n";
    for (const auto& [key, option] : config_) {
        std::string constraint_text;
        // Without a constraint the text stays empty and the option is printed with "()".
        if (option.constraint)
            option.constraint->to_string(constraint_text);
        text += "  " + key + " -> " + option.name + " (" + constraint_text + ")\n";
        text += "\n";
        for (const auto& [title, value] : option.choices)
            text += "      " + title + " = " + value + "\n";
        text += "\n";
        text += "      Default value: " + (option.default_value ? option.default_value->to_string() : std::string("(none)")) + "\n";
        text += "\n";
    }
    return text;
}

void og_component_info::print() const
{
    // The text goes through "%s" so that a percent sign in an option is not taken for a format.
    mxcore::trace("%s", print_text().c_str());
}

const char* og_component_info::component_type_c_str(const property_fourcc& type)
{
    // The first name of each code is its display name.
    return lookup_name(component_type_names, type.get_value());
}

const char* og_component_info::media_type_c_str(const property_fourcc& media_type)
{
    return lookup_name(media_type_names, media_type.get_value());
}

// An unknown name gives the zero code and no error, so callers that care must test for it.
property_fourcc og_component_info::fourcc_from_component_type_name(const std::string& name)
{
    return property_fourcc(lookup_code(component_type_names, name));
}

property_fourcc og_component_info::fourcc_from_media_type(const std::string& name)
{
    return property_fourcc(lookup_code(media_type_names, name));
}

// For example "Video_Bit_Rate" becomes "video-bit-rate". The step cannot be undone, which is why
// the option keeps its original name as well.
std::string og_component_info::config_real_name_to_interface_name(const std::string& name)
{
    std::string result = mxbase::to_lowercase(name);
    std::replace(result.begin(), result.end(), '_', '-');
    return result;
}

// A subfolder becomes a component if it holds an option file and a readable "info.xml"; other
// entries are skipped silently. The result follows the name order of the entries and may be empty.
std::vector<mxbase::ptr_refcount<og_component_info>> load_component_info(const std::string& directory,
                                                                         const std::string& filter)
{
    std::vector<mxbase::ptr_refcount<og_component_info>> result;
    for (const std::string& entry : sorted_entry_names(directory)) {
        // The filter is a plain, case-sensitive part of the entry's name; an empty one lets
        // everything through. It is tested first, which saves disk access for entries not wanted.
        if (!filter.empty() && entry.find(filter) == std::string::npos)
            continue;
        const std::string folder = mxbase::path_appended(directory, entry, "\\");
        // A stray file (a README) is no component.
        if (!is_folder(folder))
            continue;
        std::string option_file;
        // The first match in name order is taken: with "a.tix" and "b.tix" in the folder, "b.tix"
        // is not read.
        for (const std::string& name : sorted_entry_names(folder))
            if (boost_path(name).extension() == ".tix") {
                option_file = mxbase::path_appended(folder, name, "\\");
                break;
            }
        // Tested before "info.xml" is opened, so a folder without an option file costs no parsing.
        if (option_file.empty())
            continue;
        mxbase::ptr_refcount<og_component_info> info = read_info_xml(mxbase::path_appended(folder, "info.xml", "\\"));
        if (!info)
            continue;
        // Unlike a bad "info.xml", an error in the option file leaves this function, and the
        // components gathered so far are lost with it.
        read_option_file(*info, option_file);
        result.push_back(info);
    }
    return result;
}

} // namespace mxencode
