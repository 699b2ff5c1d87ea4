// transcode --concat: the INPUTs played one after the other as one source.
// Each INPUT has its importer; each stream of the first INPUT that an OUTPUT
// takes is joined by a concatenating filter (media/filter/concat) whose in
// node k reads the same stream of INPUT k, converted by the graph to the
// first INPUT's format. The OUTPUTs read the filter in place of the first
// importer's out node.
#pragma once

#include "mxencode/graph.h"

#include <map>
#include <string>
#include <vector>

namespace mxencode_tool {

class joined_inputs {
public:
    // `importers` and `names` (as the messages show them) in playing order.
    joined_inputs(std::vector<std::string> importers, std::vector<std::string> names);

    // Whether every INPUT has the same kinds of streams as the first; false
    // with `error` naming the first INPUT that differs and how.
    bool check_streams(const mxencode::graph& g, std::string& error) const;

    // The plugin and out node that give the joined stream of the first
    // importer's out node `node`; the stream is joined on first use. False
    // with `error` when an INPUT's stream cannot be brought to the first
    // one's format. Errors of the graph are raised.
    bool source_of(mxencode::graph& g, const std::string& node, std::string& plugin, std::string& out_node,
                   std::string& error);

    // The filter whose progress tells the job's ("" before a stream is
    // joined); its graph id as optimize() left it.
    std::string progress_plugin(const mxencode::graph& g) const;

private:
    std::vector<std::string> importers_;
    std::vector<std::string> names_;
    // The first importer's out node -> the filter that joins that stream.
    std::map<std::string, std::string> filters_;
};

} // namespace mxencode_tool
