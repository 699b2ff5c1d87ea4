// The graph's record of failed connections.
#include "graph/graph_failures.h"

#include "mxcore/report.h"

namespace mxencode {

// Completes failure records and stores them in the graph. An insertion failure is filled in first
// and then stored by record_connection_failure(), which replaces the record before it.
void refuse(connection_failure& failure, const std::string& plugin, const std::string& missing_node)
{
    failure.what = connection_failure::cause::refused_by_plugin;
    failure.refused_by = plugin;
    failure.missing_node = missing_node;
}

void graph::record_connection_failure(connection_failure failure)
{
    if (mxcore::ds::is_enabled("graph:debug"))
        mxcore::ds::print("graph:debug", "%s\n", failure.describe().c_str());
    last_failure_ = std::move(failure);
}

void graph::record_insertion_failure(connection_failure failure, const branch& converters)
{
    failure.what = connection_failure::cause::insertion_failed;
    // The chain is rebuilt from the converters in their given order, so entries the caller left in
    // it do not survive.
    failure.chain.clear();
    for (const evaluated_plugin& plugin : converters)
        failure.chain.push_back(plugin.plugin_id);
    record_connection_failure(std::move(failure));
}

} // namespace mxencode
