// The graph as a Graphviz drawing: one cluster per plugin with its in and out
// nodes and their properties, blue links inside a plugin from each in node to
// the out nodes it feeds, and links between plugins through their buffers
// (red and direct for a connection that is not made yet). On request also a
// text listing of the graph's records, on the debug channel "graph:debug".
#include <charconv>
#include <set>
#include <vector>

#include "graph/graph_report.h"
#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

const char* const debug_channel = "graph:debug";

// Escapes for property text inside a label: Graphviz reads "\n" as a line
// break, and the quote and the brackets would end the label or start a
// record field.
const std::map<char, std::string>& property_text_escapes()
{
    static const std::map<char, std::string> table{
        {'\n', "\\n"}, {'"', "'"}, {'[', "\\["}, {']', "\\]"}};
    return table;
}

ptr_refcount<const mxcore::property> value_without_passwords(const ptr_refcount<const mxcore::property>& value);

// A copy of the set in which every string that is a URL with a password has
// lost it, at any depth. Values without one are shared, not copied.
mxcore::properties without_passwords(const mxcore::properties& props)
{
    mxcore::properties shown;
    for (const auto& [key, value] : props)
        shown.set(key, value_without_passwords(value));
    return shown;
}

ptr_refcount<const mxcore::property> value_without_passwords(const ptr_refcount<const mxcore::property>& value)
{
    if (const auto* text = dynamic_cast<const mxcore::property_string*>(value.get())) {
        std::string shown = mxbase::url_without_password(text->get_value());
        if (shown != text->get_value())
            return ptr_refcount<const mxcore::property>(new mxcore::property_string(std::move(shown)));
    } else if (const auto* set = dynamic_cast<const mxcore::properties*>(value.get())) {
        return ptr_refcount<const mxcore::property>(new mxcore::properties(without_passwords(*set)));
    } else if (const auto* list = dynamic_cast<const mxcore::property_list*>(value.get())) {
        ptr_refcount<mxcore::property_list> shown(new mxcore::property_list());
        for (const auto& entry : *list)
            shown->push_back(value_without_passwords(entry));
        return shown;
    }
    return value;
}

// A property set as label text: encoded, without passwords, escaped.
std::string label_text(const mxcore::properties& props)
{
    return mxbase::strutil::replace(without_passwords(props).structured_type_encode(), property_text_escapes());
}

// printf's "%4.2f", without the locale's decimal separator.
std::string fixed_2(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                      std::chars_format::fixed, 2);
    std::string shown(text, result.ec == std::errc() ? result.ptr : text);
    if (shown.size() < 4)
        shown.insert(0, 4 - shown.size(), ' ');
    return shown;
}

std::string quotes_as_apostrophes(std::string text)
{
    for (char& c : text)
        if (c == '"')
            c = '\'';
    return text;
}

std::string in_name(const std::string& graph_id, const std::string& node)
{
    return "\"in:\\ " + graph_id + node + "\"";
}

std::string out_name(const std::string& graph_id, const std::string& node)
{
    return "\"out:\\ " + graph_id + node + "\"";
}

} // namespace

std::string graph::debug_file_path(const std::string& file_name)
{
    std::string folder = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
    if (folder.empty())
        folder = mxbase::env::user_temp_directory();
    return mxbase::fileutil::path_to_utf8(mxbase::fileutil::path_from_utf8(folder) /
                                          mxbase::fileutil::path_from_utf8(file_name));
}

void graph::print_graph_info_tmp() const
{
    print_graph_info(true, debug_file_path("apa.dot"));
}

void graph::print_graph_info(bool listing, const std::string& path) const
{
    if (listing && mxcore::ds::is_enabled(debug_channel)) {
        std::string text;
        for (const auto& [id, proxy] : proxies_) {
            std::vector<std::string> deps;
            proxy->get_plugin()->get_unfulfilled_config_deps(deps);
            if (deps.empty())
                continue;
            text += id + "     has unfulfilled config dependencies:";
            for (const auto& dep : deps)
                text += " " + dep;
            text += "\n";
        }
        text += "Buffers:\n";
        for (const auto& [id, buffer] : buffers_) {
            text += id + "\n    readers:";
            for (const auto& reader : buffer->get_readers())
                text += reader.first.graph_id + ", ";
            text += "\n    writer: " + buffer->get_writer() + "\n";
        }
        text += "Connections:\n";
        for (const auto& [id, links] : connections_) {
            text += mxbase::string_with_format("%15s\n    children:", id.c_str());
            for (const auto& child : links.children)
                text += child + ", ";
            text += "\n    parents:";
            for (const auto& parent : links.parents)
                text += parent + ", ";
            text += "\n";
        }
        text += "Precise connections:\n";
        for (const auto& link : precise_connections_)
            text += mxbase::string_with_format("%15s --> %15s, %10s->%-10s, %5s\n", link.from_plugin.c_str(),
                                               link.to_plugin.c_str(), link.from_node.c_str(),
                                               link.to_node.c_str(), link.sloppy ? "sloppy" : "real");
        mxcore::ds::print(debug_channel, "%s", text.c_str());
    }

    // A diagnostic, rewritten on every build of a graph: not worth a wait for the disk.
    if (!path.empty())
        mxbase::fileutil::set_file_content(path, drawing(), 0600, false);
}

std::string graph::drawing() const
{
    std::string dot = "digraph{\n";
    dot += "graph [rankdir = \"TD\"];\n";
    dot += "node [shape = \"ellipse\"]\n";

    for (const auto& [g, proxy] : proxies_) {
        ptr_refcount<const mxcore::media> plugin = proxy->get_plugin();
        dot += "subgraph \"cluster_" + g + "\" {\n";
        if (proxy->is_disabled())
            dot += "color = \"grey\"\nstyle = filled\n";
        else
            dot += std::string("color = \"") + (plugin->is_auto_inserted() ? "green" : "black") + "\"\n";

        dot += "label = \"" + plugin->get_info().get("db.id") + "\\n" + g + "\\n";
        std::vector<std::string> deps;
        plugin->get_unfulfilled_config_deps(deps);
        if (!deps.empty()) {
            dot += "unfulfilled config_deps: ";
            for (const auto& dep : deps)
                dot += dep + "\\n";
        }
        const std::string configuration = label_text(plugin->get_configuration());
        if (!configuration.empty())
            dot += "configuration:\\n " + configuration;
        dot += "Quality change: " + fixed_2(plugin->get_quality_change()) + "\\n";
        dot += "Data mass change: " + fixed_2(plugin->get_data_mass_change()) + "\\n";
        dot += "\"";

        for (const auto& in : plugin->get_in_nodes()) {
            const std::string props = label_text(in->is_connected() ? in->get_connection_props() : in->get_evaluation());
            // An importer's in node is connected through the URL it reads.
            const std::string label = quotes_as_apostrophes(
                "in:\\ " + in->get_id() + "\\nconnection:\\ " + mxbase::url_without_password(in->connection_id()) +
                "\\nproperties:\\ " + props);
            dot += in_name(g, in->get_id()) + " [label = \"" + label + "\"]\n";
            for (const auto& out : plugin->get_out_nodes_of_in_node(in->get_id()))
                dot += in_name(g, in->get_id()) + " -> " + out_name(g, out) + " [color = \"blue\"]\n";
        }

        const auto& changes = plugin->get_changes_properties();
        const auto& generates = plugin->get_generates_properties();
        for (const auto& out : plugin->get_out_nodes()) {
            const auto changed = changes.find(out->get_id());
            const auto generated = generates.find(out->get_id());
            const std::string label = quotes_as_apostrophes(
                "out:\\ " + out->get_id() + "\\nconnection:\\ " + out->connection_id() + "\\nproperties:\\ " +
                label_text(out->get_current()) + "\\nchanges properties:\\ " +
                (changed == changes.end() ? std::string() : label_text(changed->second)) +
                "\\ngenerates properties:\\ " +
                (generated == generates.end() ? std::string() : label_text(generated->second)));
            dot += out_name(g, out->get_id()) + " [label = \"" + label + "\"]\n";
        }
        dot += "}\n";
    }

    // One edge from an out node into its buffer however many in nodes read
    // the buffer, and one edge from the buffer to each of them.
    std::set<std::pair<std::string, std::string>> drawn_writes; // out node name, buffer id
    for (const auto& link : precise_connections_) {
        const std::string from = out_name(link.from_plugin, link.from_node);
        const std::string to = in_name(link.to_plugin, link.to_node);
        if (link.sloppy) {
            dot += from + " -> " + to + " [color = \"red\"]\n";
            continue;
        }
        ptr_refcount<const mxcore::media> upstream = get_plugin(link.from_plugin);
        const mxcore::out_media_node* out = upstream->get_out_node_const(link.from_node);
        const std::string buffer = out ? out->connection_id() : std::string();
        if (drawn_writes.emplace(from, buffer).second)
            dot += from + " -> \"" + buffer + "\" [color = \"black\"]\n";
        dot += "\"" + buffer + "\" -> " + to + " [color = \"black\"]\n";
    }
    dot += "}\n";
    return dot;
}

} // namespace mxencode
