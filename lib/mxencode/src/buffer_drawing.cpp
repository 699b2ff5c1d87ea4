/*
 * Draws the buffers of a graph as Graphviz text, with edges from the writer to the buffer and from
 * the buffer to its readers, and stores it in a debug file when it changed. The caller keeps the
 * last text between calls, as the comparison depends on it.
 */
#include "buffer_drawing.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

namespace {

const char* const debug_channel = "RTC:debug";
const char* const no_writer = "FEL";
const char* const drawing_name = "buffer.dot";

} // namespace

// Goes through the parents of all connections and returns the first whose plugin has an output
// with this buffer's id. Parents without a proxy are passed over.
std::string writer_for_buffer(const graph& g, const std::string& buffer_id)
{
    const auto& proxies = g.get_proxies();
    for (const auto& [id, links] : g.get_connections()) {
        for (const auto& parent : links.parents) {
            const auto found = proxies.find(parent);
            if (found == proxies.end())
                continue;
            for (const auto& out : found->second->get_plugin()->get_info().outputs())
                if (out->connection_id() == buffer_id)
                    return parent;
        }
    }
    return no_writer;
}

std::string buffer_drawing(const graph& g, buffer_label_style style)
{
    std::string dot = "digraph {\n";
    for (const auto& [id, buffer] : g.get_buffers()) {
        // The label, quotes included, also serves as the node's name, so the edges to the readers
        // must repeat it exactly. Id b1 with three frames and the colon style gives "b1:###".
        std::string label(1, '"');
        label.append(id);
        if (style == buffer_label_style::colon_after_id)
            label.push_back(':');
        label.append(buffer->get_frame_count(), '#').push_back('"');
        dot.append(1, '"').append(writer_for_buffer(g, id)).append("\" -> ").append(label).append("\n");
        for (const auto& [reader, position] : buffer->get_readers())
            dot.append(label).append(" -> \"").append(reader.graph_id).append("\"\n");
    }
    dot += "}\n";
    return dot;
}

std::string buffer_drawing_path()
{
    return graph::debug_file_path(drawing_name);
}

void write_buffer_drawing(const graph& g, buffer_label_style style, std::string& last)
{
    std::string text = buffer_drawing(g, style);
    if (last == text)
        return;
    const std::string path = buffer_drawing_path();
    if (last.empty()) {
        // The first drawing of a run: the file may hold it from the run before.
        try {
            if (mxbase::fileutil::get_file_content(path) == text) {
                last = std::move(text);
                return;
            }
        } catch (const mxbase::es::error&) {
            // No drawing yet.
        }
    }
    // A failed write is only printed to the debug channel, so it does not stop the caller.
    try {
        // Written only when it changed, so each write may wait for the disk.
        mxbase::fileutil::set_file_content(path, text, 0600, true);
        // Remembered only after the write succeeded, so the next call tries again after a failure.
        last = std::move(text);
    } catch (const mxbase::es::error& e) {
        mxcore::ds::print(debug_channel, "%s\n", e.message().c_str());
    }
}

} // namespace mxencode
