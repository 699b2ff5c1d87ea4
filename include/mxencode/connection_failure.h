// Why a connection could not be made. A connect call that cannot join two
// nodes answers false and reports nothing: not connecting is an ordinary
// outcome. The graph keeps this record of the failure instead, for the host
// to read after the false (graph::last_connection_failure()) and to explain
// in its own words.
#pragma once

#include "mxencode/export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "mxcore/properties.h"

namespace mxencode {

struct MXENCODE_API connection_failure {
    enum class cause {
        none,                    // nothing failed since the record was cleared
        no_branch_within_depth,  // no chain of converters within the depth limit makes the connection
        into_importer,           // the in node belongs to an importer: nothing is connected into one
        insertion_failed,        // a chain was found, but a plugin of it could not be inserted or linked
        refused_by_plugin,       // a plugin takes no such stream, or has no node of that name
    };

    // One requirement group of the in node.
    struct requirement_group {
        std::string name;
        std::string requirements;  // its constraints, on one line
        mxcore::properties needs;  // what it needed that the offered stream did not give
    };

    // One planned use of a converter during the search.
    struct candidate {
        std::string plugin_id;             // plugin database id
        mxcore::properties configuration;  // what it was to be configured with
        std::string in_front_of;           // the graph id or candidate id it was to feed
    };

    cause what = cause::none;
    int max_depth = 0;

    std::string from_plugin;
    std::string from_node;
    mxcore::properties offered;  // the out node's current properties

    std::string to_plugin;
    std::string to_node;
    std::vector<requirement_group> groups;  // in the in node's order
    // What the in node needed, per requirement alternative, when its answer
    // did not pair with its groups (then the groups' needs are empty).
    std::vector<mxcore::properties> unpaired_needs;

    // no_branch_within_depth: each distinct use once, in the order first tried.
    std::vector<candidate> candidates;
    size_t known_converters = 0;  // converters the search could choose from
    uint32_t depth_cutoffs = 0;   // chains dropped because they grew past max_depth
    // insertion_failed: the database ids of the chain (empty: a direct link).
    std::vector<std::string> chain;
    // refused_by_plugin: the graph id of the refusing plugin, and the node it lacks ("" when it has it).
    std::string refused_by;
    std::string missing_node;

    // One line: "cannot connect out node 'o' of plugin 'p' to in node 'i' of
    // plugin 'q' (max depth N): " and the reason with what the record holds.
    std::string describe() const;
};

} // namespace mxencode
