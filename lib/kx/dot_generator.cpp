/*
 * Draws a component chain as text in the Graphviz DOT language and writes it to a file. DOTText()
 * turns items into boxes and shared queue numbers into arrows. CreateAndDisplayDOTGraph() picks
 * the folder, gets the file name through SafeBaseName() and returns the path.
 */
#include "kx/dot_generator.h"

#include "kx/exception.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/string.h"

#include <algorithm>
#include <map>

namespace {
const char* const source_path = "lib/kx/dot_generator";

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // A bare quote would end the DOT string and a backslash would start an escape, so both get
        // a backslash in front. Line breaks become blanks to keep the string on one line.
        if (c == '"' || c == '\\')
            out += '\\';
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out + "\"";
}
} // namespace

namespace KX::CM {

// Drops everything up to the last separator and replaces characters outside a small ASCII set:
// "out/my film..v1" becomes "my_film_v1".
CString DotGenerator::SafeBaseName(const CString& name)
{
    std::string base = name;
    const auto sep = base.find_last_of("/\\");
    if (sep != std::string::npos)
        base = base.substr(sep + 1);
    std::string safe;
    for (char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    // Repeated because a longer run of dots holds several pairs: "...." turns into "_.." and then
    // "__".
    while (safe.find("..") != std::string::npos)
        safe.replace(safe.find(".."), 2, "_");
    // An empty name, or one of underscores and dots alone, falls back to "chain"; "out/" is such a
    // case, as nothing follows its separator.
    const bool named = std::any_of(safe.begin(), safe.end(), [](char c) { return c != '_' && c != '.'; });
    if (!named)
        safe = "chain";
    return safe;
}

CString DotGenerator::DOTText(const Sys::RComponentChainDescription& chain, const CString& name)
{
    std::string text = "digraph " + quoted(name) + " {\n    rankdir=LR;\n";
    const auto& items = chain.getAllItems();
    // Writers are collected before any arrow is drawn, since a reader may stand ahead of its
    // writer in the list. If two items write the same number, the later one becomes the arrow's
    // source.
    std::map<int32_t, std::size_t> writers;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Nodes are named by index, so two items with the same description remain separate boxes.
        text += mxbase::string_with_format("    n%zu [shape=box, label=%s];\n", i, quoted(items[i]->describe()).c_str());
        for (const auto& q : items[i]->getOutQueues())
            if (q.number >= 0)
                writers[q.number] = i;
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& q : items[i]->getInQueues()) {
            // A queue without a known writer, or with a negative number, gets no arrow.
            auto writer = writers.find(q.number);
            if (q.number >= 0 && writer != writers.end())
                text += mxbase::string_with_format("    n%zu -> n%zu [label=%s];\n", writer->second, i,
                                                   quoted(q.name.empty() ? std::to_string(q.number) : std::string(q.name)).c_str());
        }
    return text + "}\n";
}

CString DotGenerator::CreateAndDisplayDOTGraph(const RPtr<Sys::RComponentChainDescription>& chain, const CString& name)
{
    if (!chain)
        throw CException("DOT drawing '" + name + "': no chain", source_path, __LINE__);
    std::string folder = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
    try {
        if (folder.empty())
            folder = mxbase::env::user_temp_directory();
        const std::string path = mxbase::fileutil::path_to_utf8(mxbase::fileutil::path_from_utf8(folder) /
                                                                mxbase::fileutil::path_from_utf8(SafeBaseName(name) + ".dot"));
        mxbase::fileutil::set_file_content(path, DOTText(*chain, name), 0644);
        return path;
    } catch (const mxbase::es::error& e) {
        throw CException("DOT drawing '" + name + "': " + e.message(), source_path, __LINE__);
    }
}

} // namespace KX::CM
