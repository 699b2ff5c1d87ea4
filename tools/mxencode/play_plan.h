// How a job's play window and changes are carried out on its graph: the
// plugins the changes need after the importer, and the play windows of the
// exporters' in nodes. Shared by transcode and run, so that a saved job runs
// as transcode runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxencode/graph.h"
#include "play_change.h"

namespace mxencode_tool {

// The encoded graph `description` of `g` with the changes made by plugins
// right after the importer `importer`, per stream of the importer that an
// output takes: "media/dsp/volume" with a schedule of gains, then
// "media/dsp/resample" with a schedule of sample rates (audio), or
// "media/dsp/scale" with a schedule of sizes (video). Converters that were
// inserted between the importer and what it feeds are left out: decoding the
// description inserts those that the new plugins need. A change whose kind
// of stream no output takes is not made; `notes` says so.
mxcore::properties with_changes(const mxcore::properties& description, const mxencode::graph& g,
                                const std::string& importer, const std::vector<play_change>& changes,
                                std::vector<std::string>& notes);

// A graph decoded from `description` with the changes made (as above) and
// optimized, on the plugins of `db`. Null, after the message naming `job`,
// when it cannot run; the notes are printed as they come.
std::unique_ptr<mxencode::graph> changed_graph(const mxcore::properties& description, const mxencode::graph& g,
                                               const std::string& importer, const std::vector<play_change>& changes,
                                               const mxcore::plugin_db& db, const std::string& job);

// An in node of a plugin of the graph.
struct window_node {
    std::string plugin;
    std::string in_node;
    bool operator==(const window_node&) const = default;
};

// Where the play windows of the streams the exporters `exporters` write go:
// for each in node of theirs, the in node of the first plugin after the
// decoder (or after the importer, for a stream not decoded) on the way from
// the source. The encoders then read the window's end as the end of their
// stream and complete it, and the window cuts decoded pictures and samples,
// exactly. A stream copied as it comes keeps its window on the exporter; a
// plugin of several inputs on the way keeps it below that plugin.
std::vector<window_node> play_window_nodes(const mxencode::graph& g, const std::vector<std::string>& exporters);

// Sets the play window on the nodes above of the exporters' streams: from
// `start`, `duration` long (infinite: to the end), repeating from `start`
// when `loop`.
void set_play_windows(mxencode::graph& g, const std::vector<std::string>& exporters, double start, double duration,
                      bool loop);

} // namespace mxencode_tool
