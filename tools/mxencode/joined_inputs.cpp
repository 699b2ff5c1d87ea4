/*
 * Joins the same stream of several importers through one concatenating filter, made when that
 * stream is first asked for. check_streams compares the importers' streams with those of the
 * first; source_of relies on that match when it looks up each importer's stream by type and index.
 * The map from the first importer's out node to its filter is the shared state: later requests for
 * the same node reuse the filter, and progress_plugin picks one from it.
 */
#include "joined_inputs.h"

#include "stream_plan.h"

#include "media/media_plugins.h"
#include "mxcore/property.h"
#include "mxencode/connection_failure.h"
#include "mxencode/media_proxy.h"

#include <algorithm>
#include <utility>

namespace mxencode_tool {

namespace {

std::vector<input_stream> streams_of(const mxencode::graph& g, const std::string& importer)
{
    return input_streams(*g.get_media_proxy_const(importer)->get_plugin());
}

// "1 audio stream and 2 video streams", "no stream".
std::string describe(const std::vector<input_stream>& streams)
{
    // Indexed by the numeric value of the stream type, so audio, video and subtitle must stay
    // within 0 to 2.
    int64_t counts[3] = {0, 0, 0};
    for (const input_stream& s : streams)
        ++counts[int(s.ref.type)];
    std::vector<std::string> parts;
    for (const stream_type type : {stream_type::audio, stream_type::video, stream_type::subtitle})
        if (const int64_t n = counts[int(type)])
            parts.push_back(std::to_string(n) + " " + stream_type_name(type) + (n == 1 ? " stream" : " streams"));
    if (parts.empty())
        return "no stream";
    std::string text = parts[0];
    // A comma between parts and "and" before the last: "1 audio stream, 1 video stream and 2
    // subtitle streams".
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// Compares the sorted pairs of type and index, so the order in which an importer lists its streams
// does not matter, and neither do node names.
bool same_kinds(const std::vector<input_stream>& a, const std::vector<input_stream>& b)
{
    const auto refs = [](const std::vector<input_stream>& streams) {
        std::vector<std::pair<int, int64_t>> out;
        for (const input_stream& s : streams)
            out.emplace_back(int(s.ref.type), s.ref.index);
        std::sort(out.begin(), out.end());
        return out;
    };
    return refs(a) == refs(b);
}

} // namespace

joined_inputs::joined_inputs(std::vector<std::string> importers, std::vector<std::string> names)
    : importers_(std::move(importers)), names_(std::move(names))
{
}

// Needs at least one importer, as the first is the measure for the others. The two name lists must
// run parallel, since one index serves both.
bool joined_inputs::check_streams(const mxencode::graph& g, std::string& error) const
{
    const std::vector<input_stream> first = streams_of(g, importers_[0]);
    for (std::size_t k = 1; k < importers_.size(); ++k) {
        const std::vector<input_stream> streams = streams_of(g, importers_[k]);
        if (same_kinds(first, streams))
            continue;
        error = "INPUT '" + names_[k] + "' has " + describe(streams) + " where INPUT '" + names_[0] + "' has " +
                describe(first) + ": the INPUTs of --concat must have the same kinds of streams";
        return false;
    }
    return true;
}

bool joined_inputs::source_of(mxencode::graph& g, const std::string& node, std::string& plugin,
                              std::string& out_node, std::string& error)
{
    out_node = mxmedia::concat_out_node;
    if (const auto known = filters_.find(node); known != filters_.end()) {
        plugin = known->second;
        return true;
    }
    // The node name belongs to the first importer alone; type and index are what identify the
    // matching stream in the others.
    stream_ref ref;
    for (const input_stream& s : streams_of(g, importers_[0]))
        if (s.node == node)
            ref = s.ref;
    const mxcore::properties config{
        {mxmedia::concat_input_count, new mxcore::property_int(int64_t(importers_.size()))}};
    const std::string filter = g.add_plugin(mxmedia::concat_filter_id, "mxencode", config, "concat");
    // Input k of the filter takes importer k, the first included, so the order of the importers is
    // the playing order.
    for (std::size_t k = 0; k < importers_.size(); ++k) {
        std::string from;
        for (const input_stream& s : streams_of(g, importers_[k]))
            if (s.ref == ref)
                from = s.node;
        if (g.connect(importers_[k], from, filter, mxmedia::concat_in_node(int64_t(k)), 7))
            continue;
        const mxencode::connection_failure& failure = g.last_connection_failure();
        error = "cannot join stream " + stream_ref_text(ref) + " of INPUT '" + names_[k] + "' to INPUT '" +
                names_[0] + "': " +
                (failure.what == mxencode::connection_failure::cause::none ? std::string("the graph cannot join them")
                                                                           : failure.describe());
        return false;
    }
    // Recorded only once each importer is connected, so the lookup at the top never hands out a
    // partly joined filter.
    filters_[node] = filter;
    plugin = filter;
    return true;
}

// With several joined streams this takes the one whose node name sorts first in the map. The
// stored id is the one add_plugin gave, hence the translation to the present one.
std::string joined_inputs::progress_plugin(const mxencode::graph& g) const
{
    return filters_.empty() ? std::string() : g.resolve_graph_id(filters_.begin()->second);
}

} // namespace mxencode_tool
