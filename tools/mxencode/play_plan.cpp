/*
 * Turns timed changes and a play window into edits of a graph. with_changes works on the encoded
 * description: it builds one chain of plugins for audio and one for video, then splices the
 * fitting chain in behind the importer's out nodes by rewriting the "from" links of what they
 * feed. changed_graph decodes the result into a new graph, which has to be decoded and optimized
 * before it is asked whether it can run. The window functions work on a live graph instead,
 * walking its links from the exporters towards the source to find the in nodes to set.
 */
#include "play_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "commands.h"
#include "mxbase/es.h"
#include "mxbase/path.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/property.h"
#include "mxencode/media_proxy.h"

namespace mxencode_tool {

namespace {

using mxcore::properties;

// Database ids; insert_chain makes graph ids of them in the form "egid:<id>#change-<node>".
constexpr const char* volume_id = "media/dsp/volume";
constexpr const char* resample_id = "media/dsp/resample";
constexpr const char* scale_id = "media/dsp/scale";

// "<plugin>><node>:<type>", as an encoded graph names a port.
std::string port_path(const std::string& plugin, const std::string& node, const char* type)
{
    std::string port = mxbase::port_new();
    mxbase::port_set_id(port, node);
    mxbase::port_set_type(port, type);
    return mxbase::path_appended(plugin, port, '>');
}

// The changes of one key, by time; of two at one time the later given wins.
std::vector<play_change> of_key(const std::vector<play_change>& changes, const char* key)
{
    std::vector<play_change> picked;
    for (const play_change& c : changes)
        if (c.key == key)
            picked.push_back(c);
    // The sort must be stable: changes at one time stay in the order given, so the loop below can
    // let the last of them win by overwriting. Given 5:volume=0.5, 2:volume=1 and 5:volume=0, the
    // result is gain 1 at 2 and gain 0 at 5.
    std::stable_sort(picked.begin(), picked.end(),
                     [](const play_change& a, const play_change& b) { return a.time < b.time; });
    std::vector<play_change> unique;
    for (const play_change& c : picked) {
        if (!unique.empty() && unique.back().time == c.time)
            unique.back() = c;
        else
            unique.push_back(c);
    }
    return unique;
}

// A plugin to insert: its database id and configuration.
struct changer {
    // Without a node name, so that one changer can be put behind several out nodes.
    std::string db_id;
    properties configuration;
};

// However many changes a key has, it adds one plugin, whose configuration carries the whole
// schedule. No audio change gives an empty chain, which with_changes takes as nothing to insert.
std::vector<changer> audio_changers(const std::vector<play_change>& changes)
{
    std::vector<changer> out;
    if (const auto gains = of_key(changes, change_volume); !gains.empty()) {
        mxcore::property_list schedule;
        // The schedule is a list of [time, gain] pairs in rising time: gains 0.5 at 5 and 1 at 10
        // become [[5, 0.5], [10, 1]].
        for (const play_change& c : gains) {
            mxcore::property_list pair;
            pair.push_back(new mxcore::property_real(c.time));
            pair.push_back(new mxcore::property_real(c.gain));
            schedule.push_back(new mxcore::property_list(pair));
        }
        out.push_back({volume_id, properties{{"gains", new mxcore::property_list(schedule)}}});
    }
    if (const auto rates = of_key(changes, change_sample_rate); !rates.empty()) {
        mxcore::property_list schedule;
        for (const play_change& c : rates) {
            mxcore::property_list pair;
            pair.push_back(new mxcore::property_real(c.time));
            // Unlike a gain, the new format is a set of named properties, so a pair reads [time,
            // {sample rate: N}].
            pair.push_back(new properties{{mxcore::names::sample_rate, new mxcore::property_int(c.sample_rate)}});
            schedule.push_back(new mxcore::property_list(pair));
        }
        out.push_back({resample_id, properties{{"format-changes", new mxcore::property_list(schedule)}}});
    }
    return out;
}

std::vector<changer> video_changers(const std::vector<play_change>& changes)
{
    std::vector<changer> out;
    if (const auto sizes = of_key(changes, change_size); !sizes.empty()) {
        mxcore::property_list schedule;
        for (const play_change& c : sizes) {
            // Width and height travel in one set, so both change at the same time.
            mxcore::property_list pair;
            pair.push_back(new mxcore::property_real(c.time));
            pair.push_back(new properties{{mxcore::names::width, new mxcore::property_int(c.width)},
                                          {mxcore::names::height, new mxcore::property_int(c.height)}});
            schedule.push_back(new mxcore::property_list(pair));
        }
        out.push_back({scale_id, properties{{"format-changes", new mxcore::property_list(schedule)}}});
    }
    return out;
}

// The plugin entries of an encoded graph, each a set.
std::vector<properties> entries_of(const properties& description)
{
    // Items that are not sets are dropped, and a description without a "plugins" list gives no
    // entries. The entries are copies, which insert_chain may edit while the description stays as
    // it was.
    std::vector<properties> entries;
    if (const auto* list = dynamic_cast<const mxcore::property_list*>(description["plugins"].get()))
        for (const auto& item : *list)
            if (const auto* entry = dynamic_cast<const properties*>(item.get()))
                entries.push_back(*entry);
    return entries;
}

std::string string_of(const properties& set, const char* key) { return set.get_string_value(key, std::string()); }

// Puts `chain` between the out node `source` (a port path) and what it feeds.
// False when nothing takes that out node.
bool insert_chain(std::vector<properties>& entries, const std::string& source, const std::string& node,
                  const std::vector<changer>& chain)
{
    // What the out node feeds, through the converters inserted behind it.
    std::set<std::string> inserted;
    // A port counts as the source's when it is the out node itself or belongs to a converter
    // already found; the part before '>' is the plugin's id.
    const auto fed_by_source = [&](const std::string& from) {
        return from == source || inserted.count(mxbase::path_front(from, '>')) != 0;
    };
    // Entries can stand in any order, so one pass could miss a converter listed before the one
    // that feeds it. With B (fed by A) listed before A (fed by the source), the first pass finds
    // A, the second B, and the third adds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const properties& entry : entries) {
            const std::string id = string_of(entry, "id");
            // The search goes on only through entries marked automatic; any other plugin is a
            // consumer to be rewired, not removed.
            if (!entry.get_bool_value("automatic", false) || inserted.count(id))
                continue;
            const auto* inputs = dynamic_cast<const mxcore::property_list*>(entry["inputs"].get());
            for (const auto& input : inputs ? *inputs : mxcore::property_list()) {
                const auto* link = dynamic_cast<const properties*>(input.get());
                if (link && fed_by_source(string_of(*link, "from"))) {
                    inserted.insert(id);
                    grew = true;
                    break;
                }
            }
        }
    }
    // The chain's end can be named before its entries exist, because ids follow from the database
    // id and the out node. The node's name in the id keeps chains behind different out nodes
    // apart. `chain` must not be empty here.
    const std::string last = port_path("egid:" + chain.back().db_id + "#change-" + node, "out", "out");
    bool feeds = false;
    std::vector<properties> kept;
    for (properties& entry : entries) {
        if (inserted.count(string_of(entry, "id")))
            continue;
        if (const auto* inputs = dynamic_cast<const mxcore::property_list*>(std::as_const(entry)["inputs"].get())) {
            mxcore::property_list rewired;
            for (const auto& input : *inputs) {
                const auto* link = dynamic_cast<const properties*>(input.get());
                // Links are judged one by one: a plugin that also takes other streams keeps those
                // links untouched.
                if (!link || !fed_by_source(string_of(*link, "from"))) {
                    rewired.push_back(input);
                    continue;
                }
                // Only "from" is replaced in the copy, so the consumer's own in node and whatever
                // else the link holds stay.
                properties moved = *link;
                moved.set("from", new mxcore::property_string(last));
                rewired.push_back(new properties(moved));
                feeds = true;
            }
            entry.set("inputs", new mxcore::property_list(rewired));
        }
        kept.push_back(entry);
    }
    // `kept` is thrown away here, so the converters skipped above remain in `entries`.
    if (!feeds)
        return false;
    // Links the chain front to back: the first plugin reads the source, each later one the plugin
    // before it. For volume and resample the path becomes source, volume, resample, then the
    // former consumers, which already point at `last`.
    std::string from = source;
    for (const changer& c : chain) {
        const std::string id = "egid:" + c.db_id + "#change-" + node;
        mxcore::property_list inputs;
        inputs.push_back(new properties{{"from", new mxcore::property_string(from)},
                                        {"to", new mxcore::property_string(port_path("", "in", "in"))}});
        // Marked as not automatic, so the search above would not take these plugins for converters
        // and drop them.
        kept.push_back(properties{{"automatic", new mxcore::property_bool(false)},
                                  {"bypass", new mxcore::property_bool(false)},
                                  {"configuration", new properties(c.configuration)},
                                  {"disabled", new mxcore::property_bool(false)},
                                  {"id", new mxcore::property_string(id)},
                                  {"inputs", new mxcore::property_list(inputs)}});
        from = port_path(id, "out", "out");
    }
    entries = kept;
    return true;
}

uint32_t media_type_of(const mxcore::out_media_node& node)
{
    // A node whose media type is absent or not a fourcc gives 0.
    const auto* fourcc = dynamic_cast<const mxcore::property_fourcc*>(node.get_current()[mxcore::names::media_type].get());
    return fourcc ? fourcc->get_value() : 0;
}

} // namespace

// `description` must be the encoding of `g`: the out nodes are read from the graph, but their port
// paths are looked up in the description's links.
properties with_changes(const properties& description, const mxencode::graph& g, const std::string& importer,
                        const std::vector<play_change>& changes, std::vector<std::string>& notes)
{
    const std::vector<changer> audio = audio_changers(changes), video = video_changers(changes);
    std::vector<properties> entries = entries_of(description);
    bool audio_made = false, video_made = false;
    // The proxy is dereferenced unchecked, so `importer` has to be the id of a plugin in `g`.
    const mxcore::media& source = *g.get_media_proxy_const(importer)->get_plugin();
    for (const auto& node : source.get_out_nodes()) {
        const uint32_t type = media_type_of(*node);
        // Out nodes of other media get an empty chain and are passed over.
        const std::vector<changer>& chain = type == mxcore::names::media_audio   ? audio
                                            : type == mxcore::names::media_video ? video
                                                                                 : std::vector<changer>();
        if (chain.empty())
            continue;
        // One node that is taken is enough for its kind. With two audio streams of which one is
        // encoded, the chain goes behind that one and no note is written.
        const bool made = insert_chain(entries, port_path(importer, node->get_id(), "out"), node->get_id(), chain);
        (type == mxcore::names::media_audio ? audio_made : video_made) |= made;
    }
    // Goes through the changes as given, not the schedules, so a change overridden by a later one
    // at the same time is noted too. Size is the one video key; the others count as audio.
    for (const play_change& c : changes) {
        const bool for_video = c.key == change_size;
        if (for_video ? !video_made : !audio_made)
            notes.push_back("--change " + c.text() + ": no output takes a " + (for_video ? "video" : "audio") +
                            " stream of the input; the change is not made");
    }
    mxcore::property_list plugins;
    for (const properties& entry : entries)
        plugins.push_back(new properties(entry));
    // Everything in the description apart from the plugin list is carried over.
    properties result = description;
    result.set("plugins", new mxcore::property_list(plugins));
    return result;
}

std::unique_ptr<mxencode::graph> changed_graph(const properties& description, const mxencode::graph& g,
                                               const std::string& importer, const std::vector<play_change>& changes,
                                               const mxcore::plugin_db& db, const std::string& job)
{
    std::vector<std::string> notes;
    const properties changed = with_changes(description, g, importer, changes, notes);
    // Printed before decoding, so the notes appear even when the graph then fails.
    for (const std::string& note : notes)
        print_error(note);
    // The new graph takes over the id of `g`, which is itself left unchanged.
    auto result = std::make_unique<mxencode::graph>(g.get_id(), db);
    try {
        result->decode(changed, false);
        result->optimize();
    } catch (const mxbase::es::error& e) {
        print_error(job + ": the changes cannot be made: " + e.message());
        return nullptr;
    }
    // Decoding can end without an error and still leave a graph that cannot run. The recorded
    // connection failure gives the reason when there is one, otherwise a general text does.
    if (!result->is_runnable()) {
        const std::string why = result->last_connection_failure().what != mxencode::connection_failure::cause::none
                                    ? result->last_connection_failure().describe()
                                    : std::string("the graph cannot run");
        print_error(job + ": the changes cannot be made: " + why);
        return nullptr;
    }
    return result;
}

std::vector<window_node> play_window_nodes(const mxencode::graph& g, const std::vector<std::string>& exporters)
{
    // An id without a proxy gives "", and the walk below then stops at it, since it has no in
    // nodes to go through.
    const auto interface_of = [&](const std::string& id) {
        const mxencode::media_proxy* proxy = g.get_media_proxy_const(id);
        return proxy ? proxy->get_plugin()->get_info().get(mxcore::names::interface_type) : std::string();
    };
    // The link that feeds the in node `node` of `plugin`; null when none does.
    const auto feeding = [&](const std::string& plugin, const std::string& node) -> const mxencode::precise_connection_ref* {
        for (const auto& link : g.get_precise_connections())
            if (link.to_plugin == plugin && link.to_node == node)
                return &link;
        return nullptr;
    };
    std::vector<window_node> nodes;
    for (const std::string& exporter : exporters) {
        for (const auto& exporter_link : g.get_precise_connections()) {
            if (exporter_link.to_plugin != exporter)
                continue;
            // Starts at the exporter and moves up a plugin at a time. For importer, decoder,
            // scale, encoder, exporter it goes from the exporter to the encoder to scale, and
            // stops there because the next plugin up is the decoder. For a copied stream the first
            // plugin up is the importer, so the exporter's in node stays.
            window_node at{exporter, exporter_link.to_node};
            // Ends the walk if the links ever lead back to a plugin already passed.
            std::set<std::string> passed{exporter};
            for (const mxencode::precise_connection_ref* link = &exporter_link; link;) {
                const std::string& from = link->from_plugin;
                const std::string kind = interface_of(from);
                if (kind == "decoder" || kind == mxcore::names::interface_importer || !passed.insert(from).second)
                    break;
                // Up through a plugin of one input (an encoder, a converter);
                // one that mixes inputs keeps the window below it.
                const mxencode::media_proxy* proxy = g.get_media_proxy_const(from);
                const auto ins = proxy ? proxy->get_plugin()->get_in_nodes_of_out_node(link->from_node)
                                       : std::vector<std::string>();
                // With two in nodes behind the out node, `above` is null and the window stays
                // where the walk has come to.
                const mxencode::precise_connection_ref* above = ins.size() == 1 ? feeding(from, ins.front()) : nullptr;
                if (!above)
                    break;
                at = {from, ins.front()};
                link = above;
            }
            // Streams of several outputs can meet at one in node, such as a scaler that feeds two
            // encoders; it is listed once.
            if (std::find(nodes.begin(), nodes.end(), at) == nodes.end())
                nodes.push_back(at);
        }
    }
    return nodes;
}

void set_play_windows(mxencode::graph& g, const std::vector<std::string>& exporters, double start, double duration,
                      bool loop)
{
    // A window that covers the whole input needs no settings, so the graph is not touched.
    if (start <= 0.0 && !loop && std::isinf(duration))
        return;
    for (const window_node& at : play_window_nodes(g, exporters)) {
        // A loop needs its start set even when that is 0, as the point to repeat from.
        if (start > 0.0 || loop)
            g.set_proxy_start_time(at.plugin, start, at.in_node);
        // A loop is bounded by the length of a round, a single play by its end time: start 10 and
        // duration 5 give length 5 when looping, but stop time 15 otherwise. An infinite duration
        // sets neither.
        if (loop) {
            g.set_proxy_looping(at.plugin, true, at.in_node);
            if (!std::isinf(duration))
                g.set_proxy_play_length(at.plugin, duration, at.in_node);
        } else if (!std::isinf(duration)) {
            g.set_proxy_stop_time(at.plugin, start + duration, at.in_node);
        }
    }
}

} // namespace mxencode_tool
