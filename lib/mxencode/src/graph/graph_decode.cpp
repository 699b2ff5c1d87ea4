// Rebuilding a graph, or a sub graph of it, from a description that
// encode() wrote (or a producer built in the same layout).
#include <cstdarg>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/graph_report.h"
#include "mxbase/egid.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxcore/context.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

namespace {

// Turns a property-set description back into plugins, links and port lists of a graph. The helpers
// first read the description into plain structs and raise es::arg on missing or wrongly typed
// parts, before decode touches the graph. decode then adds the plugins in recorded order and maps
// each encoded id to the id the graph gave it. Links are only collected during that pass; they are
// sorted so that upstream ones come first, and connected once every plugin exists. Port paths are
// rewritten last, through the same id map, for either the whole graph or one sub graph.
constexpr const char* template_marker = "media/importer/template";
constexpr const char* importer_marker = "media/importer";
constexpr int decode_max_depth = 6;

// Reports a malformed description and raises es::arg with the same text.
[[noreturn]] MXBASE_PRINTF(2, 3) void refuse(int line, const char* format, ...)
{
    // The text is formatted once and then passed on as an argument to "%s", so a percent sign
    // inside an id or key is not read as a format directive the second time. The line is the
    // caller's, which makes the report point at the check that failed.
    va_list args;
    va_start(args, format);
    const std::string message = mxbase::string_with_format_v(format, args);
    va_end(args);
    mxcore::report(graph_decode_source_path, line, "graph", report_kind_lookup, 3, "%s", message.c_str());
    mxbase::es::arg::raise(graph_decode_source_path, line, "%s", message.c_str());
}

// Both strings are kept as the description has them. decode later splits the first into upstream
// plugin and out port, while the second goes to port_id unsplit.
struct input_entry {
    std::string from;
    std::string to;
};

// The configuration is a borrowed pointer into the description, so an entry must not outlive the
// description it was read from. The id is the encoded one, which may differ from the id the graph
// hands out.
struct plugin_entry {
    std::string id;
    const mxcore::properties* configuration = nullptr;
    bool automatic = false;
    bool disabled = false;
    bool bypass = false;
    std::vector<input_entry> inputs;
};

// One link to make: encoded ids and node names.
struct recorded_connection {
    std::string from_plugin;
    std::string from_node;
    std::string to_plugin;
    std::string to_node;
};

// Gives null both for a key without a value and for a value of another kind, so callers cannot
// tell the two apart and report them with one message. The result stays owned by the set.
template <class T>
const T* entry_of(const mxcore::properties& set, const std::string& key)
{
    return dynamic_cast<const T*>(set[key].get());
}

// An absent flag counts as false, but one of the wrong kind is refused. That is why this does not
// use entry_of, which would turn both cases into null.
bool flag_of(const mxcore::properties& entry, const std::string& plugin_id, const char* key)
{
    auto value = entry[key];
    if (!value)
        return false;
    const auto* flag = dynamic_cast<const mxcore::property_bool*>(value.get());
    if (!flag)
        refuse(__LINE__, "plugin entry '%s': \"%s\" is not a bool", plugin_id.c_str(), key);
    return flag->get_value();
}

// A missing list means a plugin without inputs and gives an empty vector; a list of the wrong
// kind, or an item lacking either string, is refused.
std::vector<input_entry> inputs_of(const mxcore::properties& entry, const std::string& plugin_id)
{
    std::vector<input_entry> inputs;
    auto value = entry["inputs"];
    if (!value)
        return inputs;
    const auto* list = dynamic_cast<const mxcore::property_list*>(value.get());
    if (!list)
        refuse(__LINE__, "plugin entry '%s': \"inputs\" is not a list", plugin_id.c_str());
    // Counts from zero and serves the messages only: a fault in the second item is reported as
    // input 1.
    std::size_t index = 0;
    for (const auto& item : *list) {
        const auto* input = dynamic_cast<const mxcore::properties*>(item.get());
        if (!input)
            refuse(__LINE__, "plugin entry '%s': input %zu is not a set", plugin_id.c_str(), index);
        const auto* from = entry_of<mxcore::property_string>(*input, "from");
        const auto* to = entry_of<mxcore::property_string>(*input, "to");
        if (!from)
            refuse(__LINE__, "plugin entry '%s': input %zu has no \"from\" string", plugin_id.c_str(), index);
        if (!to)
            refuse(__LINE__, "plugin entry '%s': input %zu has no \"to\" string", plugin_id.c_str(), index);
        inputs.push_back({from->get_value(), to->get_value()});
        ++index;
    }
    return inputs;
}

// The plugin entries of a description, every kind checked, so that a
// malformed one is refused before the graph changes.
std::vector<plugin_entry> plugin_entries_of(const mxcore::properties& description, const mxcore::plugin_db& db)
{
    // The list itself is required, but it may be empty, which yields no entries and a graph
    // without new plugins.
    const auto* plugins = entry_of<mxcore::property_list>(description, "plugins");
    if (!plugins)
        refuse(__LINE__, "description has no \"plugins\" list");
    std::vector<plugin_entry> entries;
    std::size_t index = 0;
    for (const auto& item : *plugins) {
        const auto* set = dynamic_cast<const mxcore::properties*>(item.get());
        if (!set)
            refuse(__LINE__, "plugin entry %zu is not a set", index);
        const auto* id = entry_of<mxcore::property_string>(*set, "id");
        if (!id)
            refuse(__LINE__, "plugin entry %zu has no \"id\" string", index);
        plugin_entry entry;
        entry.id = id->get_value();
        entry.configuration = entry_of<mxcore::properties>(*set, "configuration");
        if (!entry.configuration)
            refuse(__LINE__, "plugin entry '%s' has no \"configuration\" set", entry.id.c_str());
        // Only plugins the database describes are made; a template importer
        // is the database's first template whatever the entry names.
        if (entry.id.find(template_marker) == std::string::npos &&
            !db.describe_plugin(mxbase::egid_entity(entry.id)))
            refuse(__LINE__, "plugin entry '%s': database id '%s' is not in the plugin database", entry.id.c_str(),
                   mxbase::egid_entity(entry.id).c_str());
        entry.automatic = flag_of(*set, entry.id, "automatic");
        entry.disabled = flag_of(*set, entry.id, "disabled");
        entry.bypass = flag_of(*set, entry.id, "bypass");
        entry.inputs = inputs_of(*set, entry.id);
        entries.push_back(std::move(entry));
        ++index;
    }
    return entries;
}

// The port paths of a list of strings; every one must name a plugin of the
// description, since a path is rewritten to the id its plugin gets here.
std::list<std::string> port_paths_of(const mxcore::property& value, const std::string& key,
                                     const std::set<std::string>& plugin_ids)
{
    // The key is used for messages only. Paths keep their order and are stored with the encoded
    // plugin id still in front; decode replaces it once the new ids are known.
    const auto* list = dynamic_cast<const mxcore::property_list*>(&value);
    if (!list)
        refuse(__LINE__, "\"%s\" is not a list", key.c_str());
    std::list<std::string> paths;
    for (const auto& item : *list) {
        const auto* path = dynamic_cast<const mxcore::property_string*>(item.get());
        if (!path)
            refuse(__LINE__, "\"%s\" holds an entry that is not a string", key.c_str());
        const std::string plugin = mxbase::path_front(path->get_value(), '>');
        if (!plugin_ids.count(plugin))
            refuse(__LINE__, "port path '%s' of \"%s\" names plugin '%s', which is not in the description",
                   path->get_value().c_str(), key.c_str(), plugin.c_str());
        paths.push_back(path->get_value());
    }
    return paths;
}

using port_map = std::map<std::string, std::list<std::string>>;

port_map port_map_of(const mxcore::property& value, const std::string& key, const std::set<std::string>& plugin_ids)
{
    const auto* set = dynamic_cast<const mxcore::properties*>(&value);
    if (!set)
        refuse(__LINE__, "\"%s\" is not a set", key.c_str());
    // The name passed down joins both keys, so a bad path of sub graph "a" under "sub-ins" is
    // reported as "sub-ins.a".
    port_map map;
    for (const auto& [sub_graph, paths] : *set)
        map[sub_graph] = port_paths_of(*paths, key + "." + sub_graph, plugin_ids);
    return map;
}

// Every link after the links into its upstream plugin, recorded order
// otherwise. A link from a plugin whose input is not linked yet waits
// (sloppy); linking that input later reconnects the plugin's out node, which
// removes the auto-inserted plugins downstream of it, and a later link would
// name a removed plugin. Links on a loop keep their recorded order.
std::vector<recorded_connection> upstream_first(std::vector<recorded_connection> pending)
{
    // Links still to make into each plugin.
    std::map<std::string, std::size_t> unmade_into;
    // Duplicate links are counted separately, so a plugin is complete only when each of them has
    // been taken. A plugin that no link enters reads as zero through operator[] and is ready at
    // once.
    for (const auto& link : pending)
        ++unmade_into[link.to_plugin];
    std::vector<recorded_connection> ordered;
    ordered.reserve(pending.size());
    while (!pending.empty()) {
        // One sweep in recorded order takes every link whose upstream is complete.
        std::vector<recorded_connection> left;
        // Take B->C, A->B in recorded order: B starts at 1, so B->C is left, then A->B is taken
        // and B drops to 0. The next sweep takes B->C. Recorded the other way round, both go in a
        // single sweep, since counts change while it runs.
        for (auto& link : pending) {
            if (unmade_into[link.from_plugin] == 0) {
                // Has to come before the move, which may empty the link's strings.
                --unmade_into[link.to_plugin];
                ordered.push_back(std::move(link));
            } else {
                left.push_back(std::move(link));
            }
        }
        // Moving elements out does not change the size of pending, so equal sizes mean the sweep
        // took nothing. With A->B and B->A both counts are 1; forcing A->B brings B to 0, and the
        // next sweep takes B->A.
        if (left.size() == pending.size()) {
            // A loop: its first link goes next.
            --unmade_into[left.front().to_plugin];
            ordered.push_back(std::move(left.front()));
            left.erase(left.begin());
        }
        // Each pass removes at least one link, by the sweep or by the forced choice, so the loop
        // ends.
        pending = std::move(left);
    }
    return ordered;
}

} // namespace

// Reads the description as the whole graph or, with as_sub_graph, adds its plugins as a sub graph
// of this one. Returns the id actually used, which callers need because a sub graph's id can gain
// a suffix here.
std::string graph::decode(const mxcore::properties& description, bool as_sub_graph)
{
    const auto* id_value = entry_of<mxcore::property_string>(description, "id");
    if (!id_value)
        refuse(__LINE__, "description has no \"id\" string");
    std::string id = id_value->get_value();
    const std::vector<plugin_entry> entries = plugin_entries_of(description, plugin_db_);

    // Holds encoded ids, against which inputs and port paths are checked. The later id_map lookups
    // use operator[], which would quietly yield an empty id for an unknown plugin, so they depend
    // on these checks.
    std::set<std::string> plugin_ids;
    for (const auto& entry : entries)
        plugin_ids.insert(entry.id);
    for (const auto& entry : entries)
        for (const auto& input : entry.inputs) {
            const std::string upstream = mxbase::path_front(input.from, '>');
            // Foreign schemes are refused where the entry is read, below.
            if (mxbase::uri_scheme(upstream) != mxbase::egid_scheme())
                continue;
            if (!plugin_ids.count(upstream))
                refuse(__LINE__,
                       "plugin entry '%s': input from '%s' names plugin '%s', which is not in the description",
                       entry.id.c_str(), input.from.c_str(), upstream.c_str());
            // Without a separator the path has no port part to serve as the link's out node.
            if (input.from.find('>') == std::string::npos)
                refuse(__LINE__, "plugin entry '%s': input from '%s' names no out port", entry.id.c_str(),
                       input.from.c_str());
        }
    port_map sub_ins, sub_outs;
    std::list<std::string> ins, outs;
    // For a sub graph these two keys are skipped entirely, without even checking their kind; "ins"
    // and "outs" are read in both modes.
    const bool read_sub_ins = !as_sub_graph && description.is_present("sub-ins");
    const bool read_sub_outs = !as_sub_graph && description.is_present("sub-outs");
    if (read_sub_ins)
        sub_ins = port_map_of(*description["sub-ins"], "sub-ins", plugin_ids);
    if (read_sub_outs)
        sub_outs = port_map_of(*description["sub-outs"], "sub-outs", plugin_ids);
    if (description.is_present("ins"))
        ins = port_paths_of(*description["ins"], "ins", plugin_ids);
    if (description.is_present("outs"))
        outs = port_paths_of(*description["outs"], "outs", plugin_ids);

    // The port maps are keyed by sub graph id, so a repeated id would replace the ports of the
    // earlier sub graph. An id "S" that is already a key, or equals the graph's own, becomes "S-"
    // followed by a fresh uuid.
    if (!as_sub_graph)
        id_ = id;
    else if (id == id_ || sub_graph_in_ports_.count(id) || sub_graph_out_ports_.count(id))
        id = mxbase::string_with_format("%s-%s", id.c_str(), mxcore::string_uuid(false).c_str());

    std::map<std::string, std::string> id_map;
    std::vector<recorded_connection> recorded;
    for (const auto& entry : entries) {
        const std::string& p = entry.id;
        mxcore::trace("read id '%s'\n", p.c_str());
        const mxcore::properties& c = *entry.configuration;
        std::string new_id;
        // The template test must come first: its marker contains the importer marker, so a
        // template id matches both and would otherwise be added as a plain importer.
        if (p.find(template_marker) != std::string::npos) {
            new_id = add_importer_template(id, c, p);
        } else {
            const std::string e = mxbase::egid_entity(p);
            if (p.find(importer_marker) != std::string::npos)
                new_id = add_importer(e, id, c, p);
            else
                new_id = add_plugin(e, id, c, p);
        }
        id_map[p] = new_id;

        media_proxy* proxy = get_media_proxy(new_id);
        // This mark is only ever set here, never cleared, whereas the disabled and bypass states
        // are written in both cases.
        if (entry.automatic)
            proxy->get_plugin()->set_auto_inserted();
        proxy->set_disabled(entry.disabled);
        proxy->set_bypassed(entry.bypass);

        // An input may name a plugin whose entry comes later in the list and has no new id yet, so
        // links are only noted here and made after the loop.
        for (const auto& input : entry.inputs) {
            const std::string upstream = mxbase::path_front(input.from, '>');
            const std::string scheme = mxbase::uri_scheme(upstream);
            // Both branches raise es::unsupp, unlike the es::arg used for malformed descriptions;
            // only the message differs.
            if (scheme != mxbase::egid_scheme()) {
                if (scheme == mxbase::graph_scheme()) {
                    mxcore::report(graph_decode_source_path, __LINE__, "graph", report_kind_lookup, 3,
                                   "sub graphs not supported yet...");
                    mxbase::es::unsupp::raise(graph_decode_source_path, __LINE__, "sub graphs not supported yet...");
                }
                mxcore::report(graph_decode_source_path, __LINE__, "graph", report_kind_lookup, 3,
                               "unknown scheme %s", scheme.c_str());
                mxbase::es::unsupp::raise(graph_decode_source_path, __LINE__, "unknown scheme %s", scheme.c_str());
            }
            // Only the first and last parts of the source path are used: "P>x>o" gives plugin P
            // and the port taken from o. Ids stay in encoded form, since the sorting compares
            // upstream and downstream ids with each other.
            recorded.push_back({upstream, mxbase::port_id(mxbase::path_back(input.from, '>')), p,
                                mxbase::port_id(input.to)});
        }
    }

    for (const auto& link : upstream_first(std::move(recorded)))
        connect(id_map[link.from_plugin], link.from_node, id_map[link.to_plugin], link.to_node, decode_max_depth);

    // Swaps the leading plugin id and keeps the rest: if P was added as N, "P>x>o" becomes
    // "N>x>o". It reads id_map by reference and so must run after all plugins have been added.
    auto translated = [&id_map](const std::list<std::string>& paths) {
        std::list<std::string> result;
        for (const auto& path : paths)
            result.push_back(mxbase::path_appended(id_map[mxbase::path_front(path, '>')],
                                                   mxbase::path_popped_front(path, '>'), '>'));
        return result;
    };
    // A present key replaces the whole map, even with an empty set, while an absent one leaves the
    // current records alone. Adding a sub graph never gets in here, so the records of other sub
    // graphs survive.
    if (read_sub_ins) {
        sub_graph_in_ports_.clear();
        for (const auto& [sub_graph, paths] : sub_ins)
            sub_graph_in_ports_[sub_graph] = translated(paths);
    }
    if (read_sub_outs) {
        sub_graph_out_ports_.clear();
        for (const auto& [sub_graph, paths] : sub_outs)
            sub_graph_out_ports_[sub_graph] = translated(paths);
    }
    // For a sub graph the ports are filed under the possibly suffixed id, not the one in the
    // description. If the key is absent, existing ports stay as they were.
    if (description.is_present("ins")) {
        if (as_sub_graph)
            sub_graph_in_ports_[id] = translated(ins);
        else
            in_ports_ = translated(ins);
    }
    if (description.is_present("outs")) {
        if (as_sub_graph)
            sub_graph_out_ports_[id] = translated(outs);
        else
            out_ports_ = translated(outs);
    }
    return id;
}

} // namespace mxencode
