// Connections: the public connect calls, the insertion of a branch of
// converting plugins with its buffers, buffer ids, the removal of one node's
// connections, the queries over the precise connections and reconnection.
#include <algorithm>
#include <vector>

#include "graph/graph_failures.h"
#include "graph/graph_report.h"
#include "mxbase/egid.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

// A port path is "graph id>node"; the node part may carry a port type.
void split_port_path(const std::string& path, std::string& plugin, std::string& node)
{
    // The first '>' divides the path, which is why create_graph_id writes a '>' inside an id as
    // %3E.
    plugin = mxbase::path_front(path, '>');
    node = mxbase::port_id(mxbase::path_popped_front(path, '>'));
}

} // namespace

// The scope object lives until the return, so it spans the whole attempt, with whatever failures
// are recorded on the way. Every public connect call and both reconnect functions open one first.
bool graph::connect(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                    const std::string& to_node, int max_depth)
{
    connect_call_scope scope(*this);
    return internal_auto_connect(from_plugin, from_node, to_plugin, to_node, max_depth, false);
}

bool graph::connect(const std::string& from_path, const std::string& to_path, int max_depth)
{
    connect_call_scope scope(*this);
    std::string from_plugin, from_node, to_plugin, to_node;
    split_port_path(from_path, from_plugin, from_node);
    split_port_path(to_path, to_plugin, to_node);
    return internal_auto_connect(from_plugin, from_node, to_plugin, to_node, max_depth, false);
}

// Differs from connect only in the true passed last.
bool graph::live_connect(const std::string& from_plugin, const std::string& from_node,
                         const std::string& to_plugin, const std::string& to_node, int max_depth)
{
    connect_call_scope scope(*this);
    return internal_auto_connect(from_plugin, from_node, to_plugin, to_node, max_depth, true);
}

bool graph::live_connect(const std::string& from_path, const std::string& to_path, int max_depth)
{
    connect_call_scope scope(*this);
    std::string from_plugin, from_node, to_plugin, to_node;
    split_port_path(from_path, from_plugin, from_node);
    split_port_path(to_path, to_plugin, to_node);
    return internal_auto_connect(from_plugin, from_node, to_plugin, to_node, max_depth, true);
}

// Lets the destination choose its in node by the stream the out node offers now, then connects as
// usual. An unknown plugin id raises from get_plugin; an unknown out node, or a stream no in node
// takes, is recorded as a failure and gives false.
bool graph::connect_to_plugin(const std::string& from_plugin, const std::string& from_node,
                              const std::string& to_plugin, int max_depth)
{
    connect_call_scope scope(*this);
    // Filled in before the lookups, so that each early return can record who was to be connected.
    // It is not used once internal_auto_connect takes over.
    connection_failure failure;
    failure.from_plugin = from_plugin;
    failure.from_node = from_node;
    failure.to_plugin = to_plugin;
    failure.max_depth = max_depth;
    ptr_refcount<mxcore::media> from = get_plugin(from_plugin);
    const mxcore::out_media_node* out = from->get_out_node_const(from_node);
    if (!out) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "plugin '%s' does not have node '%s'", from_plugin.c_str(),
                              from_node.c_str());
        refuse(failure, from_plugin, from_node);
        record_connection_failure(std::move(failure));
        return false;
    }
    const std::string in_node = get_plugin(to_plugin)->select_in_node(out->get_current());
    if (in_node.empty()) {
        // The plugin takes no such stream.
        failure.offered = out->get_current();
        refuse(failure, to_plugin, std::string());
        record_connection_failure(std::move(failure));
        return false;
    }
    return internal_auto_connect(from_plugin, from_node, to_plugin, in_node, max_depth, false);
}

// Works backwards from the in node: the values its requirements suggest form a wished-for stream,
// and the source is asked which out node would give it. The groups are alternatives, tried in
// turn. The first one that yields an out node decides, and the result of that connection is
// returned even when it is false.
bool graph::connect_from_plugin(const std::string& from_plugin, const std::string& to_plugin,
                                const std::string& to_node, int max_depth)
{
    connect_call_scope scope(*this);
    connection_failure failure;
    failure.from_plugin = from_plugin;
    failure.to_plugin = to_plugin;
    failure.to_node = to_node;
    failure.max_depth = max_depth;
    ptr_refcount<mxcore::media> to = get_plugin(to_plugin);
    const mxcore::in_media_node* in = to->get_in_node_const(to_node);
    if (!in) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "plugin '%s' does not have node '%s'", to_plugin.c_str(),
                              to_node.c_str());
        refuse(failure, to_plugin, to_node);
        record_connection_failure(std::move(failure));
        return false;
    }
    ptr_refcount<mxcore::media> from = get_plugin(from_plugin);
    for (const auto& [group, db] : in->get_active_requirement_groups()) {
        if (!db) {
            MXENCODE_GRAPH_REPORT(report_kind_lookup, "could not get requirements for node '%s'",
                                  in->get_id().c_str());
            return false;
        }
        // Starts empty for each group, so that wishes of one alternative do not mix with those of
        // the next.
        mxcore::properties wanted;
        // A constraint without a suggestion is left out of the wish; internal_connect still
        // evaluates the real stream against the in node.
        for (const auto& [name, constraint] : db->get_constraints()) {
            if (auto value = constraint->suggest_value())
                wanted.set(name, value);
        }
        const std::string out_node = from->select_out_node(wanted);
        if (!out_node.empty())
            return internal_auto_connect(from_plugin, out_node, to_plugin, to_node, max_depth, false);
    }
    // No out node gives what any group suggests.
    refuse(failure, from_plugin, std::string());
    record_connection_failure(std::move(failure));
    return false;
}

// Removes one connection and answers false, without raising, when there is none. Links are
// recorded hop by hop, so the two ends must be direct neighbours: with a converter between A and
// B, the links are A to converter and converter to B, and the pair A, B matches neither.
bool graph::disconnect(const std::string& from_plugin, const std::string& from_node,
                       const std::string& to_plugin, const std::string& to_node)
{
    // A replaced template's id stands for its real importer, as in every
    // lookup; an id the graph does not know simply matches no link.
    auto resolved = [this](const std::string& id) {
        std::string real = resolve_graph_id(id);
        return real.empty() ? id : real;
    };
    const std::string from_id = resolved(from_plugin), to_id = resolved(to_plugin);
    auto found = std::find_if(precise_connections_.begin(), precise_connections_.end(), [&](const auto& l) {
        return l.from_plugin == from_id && l.from_node == from_node && l.to_plugin == to_id && l.to_node == to_node;
    });
    if (found == precise_connections_.end())
        return false;
    // Copies: the arguments may refer into the record that is erased.
    const std::string plugin = to_id, node = to_node;
    // This releases the upstream side, including inserted converters left without a reader, but
    // does not tell the in node it started from. The next line does that.
    remove_in_node_connections(plugin, node);
    get_plugin(plugin)->in_node_disconnected(node);
    return true;
}

// Builds the chain from source to destination, with one buffer between each two plugins. For
// converters c1 and c2, the source writes b0, c1 reads b0 and writes b1, c2 reads b1 and writes
// b2, and the destination reads b2: three buffers and three links. With an empty branch the loop
// is skipped and the destination reads the source's buffer. A failure returns false, or rethrows,
// after undoing what was added.
bool graph::internal_connect(const std::string& from_plugin, const std::string& from_node,
                             const std::string& to_plugin, const std::string& to_node, const branch& converters,
                             bool live)
{
    media_proxy* from_proxy = get_media_proxy(from_plugin);
    media_proxy* to_proxy = get_media_proxy(to_plugin);
    // One disabled end is enough: the inserted converters are then disabled too.
    const bool disabled = from_proxy->is_disabled() || to_proxy->is_disabled();
    // The proxies may resolve aliases: work with the ids they answer.
    const std::string from_id = from_proxy->get_id();
    const std::string to_id = to_proxy->get_id();

    // What this call added, so that a failure can take it back.
    std::list<std::string> inserted;
    std::list<std::string> created_buffers;
    struct added_reader {
        std::string buffer_id, graph_id, in_node;
    };
    std::list<added_reader> added_readers;
    bool connected_from_node = false;

    std::string buffer_id;
    ptr_refcount<graph_buffer> buffer;
    const mxcore::out_media_node* first_out = from_proxy->get_out_node(from_node);
    // An out node that already feeds someone keeps its buffer, and the new reader joins it. Such a
    // buffer is not listed in created_buffers, so a failure leaves it and the earlier connection
    // in place.
    if (first_out && first_out->is_connected() && buffers_.count(first_out->connection_id())) {
        buffer_id = first_out->connection_id();
        buffer = buffers_[buffer_id];
    } else {
        buffer_id = create_buffer_id();
        buffer = ptr_refcount<graph_buffer>(new graph_buffer(buffer_id));
        buffer->set_writer(from_id);
        buffers_[buffer_id] = buffer;
        created_buffers.push_back(buffer_id);
        // Set before the node is really connected, so that an error in between is undone as well.
        connected_from_node = true;
    }

    media_proxy* current_proxy = from_proxy;
    std::string current_out = from_node;
    std::string current_id = from_id;
    // Links are gathered here and reach precise_connections_ only at the end, so a failed attempt
    // leaves no link behind.
    std::list<precise_connection_ref> links;

    // Undoes the work in order: converters first, whose removal also clears their parent and child
    // entries, then readers, then buffers. It always returns false, so a failing step can return
    // its result directly.
    auto fail = [&]() {
        for (const auto& id : inserted) {
            if (proxies_.count(id))
                remove_plugin(id);
        }
        // This matters for a shared buffer, which outlives the failure and must not keep waiting
        // on a reader that is gone. Buffers made by this call are erased right after.
        for (const auto& added : added_readers) {
            auto b = buffers_.find(added.buffer_id);
            if (b != buffers_.end() && b->second->is_reader(added.graph_id, added.in_node))
                b->second->remove_reader(added.graph_id, added.in_node);
        }
        for (const auto& buf : created_buffers)
            buffers_.erase(buf);
        // Only when this call made the connection; otherwise an earlier reader of the same out
        // node would lose its stream.
        if (connected_from_node) {
            if (auto from = find_plugin(from_id))
                from->out_node_disconnected(from_node);
        }
        return false;
    };

    // Declared outside the try block because the link to the destination, recorded after it, needs
    // the node's id.
    const mxcore::out_media_node* last_out = nullptr;
    try {
    for (const evaluated_plugin& converter : converters) {
        // Each pass first connects the out side of the plugin reached so far, then adds the next
        // converter on its in side. The update comes before the stream is read, so the converter
        // is judged by what the out node gives once connected.
        current_proxy->connect_out_node(current_out, buffer_id);
        current_proxy->update();
        if (current_id != from_id)
            buffer->set_writer(current_id);

        const mxcore::out_media_node* out = current_proxy->get_out_node(current_out);
        if (!out)
            return fail();
        const mxcore::properties offered = out->get_current();

        // Copy: the returned reference is the key of a record a failure erases.
        const std::string new_id = internal_add_plugin(converter.plugin_id, mxcore::media::get_auto_origin(),
                                                       converter.configuration, std::string(), nullptr);
        // Listed at once, so that every failure from here on removes the converter again.
        inserted.push_back(new_id);
        media_proxy* new_proxy = get_media_proxy(new_id);
        new_proxy->set_disabled(disabled);

        ptr_refcount<mxcore::media> new_plugin = new_proxy->get_plugin();
        // The search worked on throw-away instances; here the real converter is asked again with
        // the real stream. An empty list from evaluate_in_node means no requirement is unmet, and
        // the connection is made only after that test.
        const std::string in_node = new_plugin->select_in_node(offered);
        if (in_node.empty() || !new_plugin->evaluate_in_node(in_node, offered, 0).empty() ||
            !new_proxy->connect_in_node(in_node, buffer_id))
            return fail();

        // In a live call the first converter is connected to the source's buffer but not added as
        // its reader here, so there is also nothing to take back. Converters further down read new
        // buffers and are added in either case.
        if (!(live && current_proxy == from_proxy)) {
            buffer->add_reader(new_id, in_node);
            added_readers.push_back({buffer_id, new_id, in_node});
        }

        links.emplace_back(current_id, out->get_id(), new_id, in_node, false);
        connections_[new_id].parents.push_back(current_id);
        connections_[current_id].children.push_back(new_id);

        // The converter becomes the source of the next hop. Its out node is chosen by the stream
        // it receives, and a converter with no fitting out node ends the attempt.
        current_proxy = new_proxy;
        current_id = new_id;
        current_out = new_plugin->select_out_node(offered);
        if (current_out.empty())
            return fail();
        new_plugin->update();

        // The buffer after the converter is made before its reader is known. Its writer is set at
        // the top of the next pass or, after the last converter, below the loop.
        buffer_id = create_buffer_id();
        buffer = ptr_refcount<graph_buffer>(new graph_buffer(buffer_id));
        buffers_[buffer_id] = buffer;
        created_buffers.push_back(buffer_id);
    }

    // The last hop connects the final converter, or the source itself when the branch is empty, to
    // the buffer the destination will read.
    current_proxy->connect_out_node(current_out, buffer_id);
    current_proxy->update();
    if (current_id != from_id)
        buffer->set_writer(current_id);

    last_out = current_proxy->get_out_node(current_out);
    ptr_refcount<mxcore::media> to = to_proxy->get_plugin();
    // The destination gets the same test as each converter: the stream must meet its requirements
    // before its in node is connected.
    if (!last_out || !to->evaluate_in_node(to_node, last_out->get_current(), 0).empty() ||
        !to_proxy->connect_in_node(to_node, buffer_id))
        return fail();
    } catch (...) {
        // A converter that cannot be created or configured: take back what
        // this call added, then let the error reach the caller.
        fail();
        throw;
    }

    // From here on the attempt has succeeded, and the lasting records are written.
    buffer->add_reader(to_id, to_node);
    links.emplace_back(current_id, last_out->get_id(), to_id, to_node, false);
    // Moves the whole chain to the front in one step, keeping its order from source to
    // destination. Searches from the start of the list therefore meet the newest links first.
    precise_connections_.splice(precise_connections_.begin(), links);
    // Parents and children get one entry per connection, so two connections between the same pair
    // give two entries. The removal functions rely on this when they erase just one.
    connections_[to_id].parents.push_back(current_id);
    connections_[current_id].children.push_back(to_id);
    update_nodes(to_id);
    return true;
}

// The counter rises with every call and becomes the instance of the id: at 5 the buffer gets
// instance "5" and the next one "6". A number used by a failed attempt is not handed out again.
std::string graph::create_buffer_id()
{
    const uint32_t n = buffer_counter_++;
    return mxbase::egid_new_instance(mxbase::egid_new_entity(mxbase::egid_new(), "buffer"),
                                     mxbase::string_with_format("%u", n));
}

// Raises for an unknown id and does not return null. The result is counted, so the buffer stays
// alive for the caller even if the graph drops it.
ptr_refcount<graph_buffer> graph::get_buffer(const std::string& buffer_id) const
{
    auto found = buffers_.find(buffer_id);
    if (found == buffers_.end()) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "buffer '%s' not found in graph", buffer_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "buffer '%s' not found in graph", buffer_id.c_str());
    }
    return found->second;
}

// Empties the buffer but keeps it in the graph, so its connections stay as they are.
void graph::clear_buffer(const std::string& buffer_id)
{
    auto found = buffers_.find(buffer_id);
    if (found == buffers_.end()) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "buffer '%s' not found in graph", buffer_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "buffer not found");
    }
    found->second->clear();
}

// Drops only the graph's entry. The nodes connected to the buffer are not told, unlike in
// release_reader, which disconnects the writer's out node.
void graph::remove_buffer(const std::string& buffer_id)
{
    auto found = buffers_.find(buffer_id);
    if (found == buffers_.end()) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "buffer '%s' not found in graph", buffer_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "buffer not found");
    }
    buffers_.erase(found);
}

// Ends one reader's use of a buffer. With two readers, the first call leaves the buffer and the
// writer's connection alone; the second brings the count to 0, disconnects the out node and erases
// the buffer.
void graph::release_reader(const std::string& upstream_id, const std::string& upstream_out_node,
                           const std::string& buffer_ref, const std::string& reader_id,
                           const std::string& reader_in_node)
{
    // A copy: the caller's text is often the out node's connection id, which
    // the disconnection below clears.
    const std::string buffer_id = buffer_ref;
    // Only a reader is taken out, and the buffer goes only when nobody reads
    // it any more: another reader may still share it.
    auto found = buffers_.find(buffer_id);
    // The buffer is already gone, so there is no reader to take out, and the out node is not
    // touched.
    if (found == buffers_.end())
        return;
    ptr_refcount<graph_buffer> buffer = found->second;
    if (buffer->is_reader(reader_id, reader_in_node))
        buffer->remove_reader(reader_id, reader_in_node);
    if (buffer->get_reader_count() == 0) {
        // The writer may have left the graph already; the buffer is erased all the same.
        if (auto upstream = find_plugin(upstream_id))
            upstream->out_node_disconnected(upstream_out_node);
        buffers_.erase(buffer_id);
    }
}

// Takes down the link into one in node and walks upstream through inserted converters. For source,
// c1, destination: the link from c1 goes and c1's buffer loses its last reader; c1 was inserted
// and feeds nobody, so its own in node is treated likewise and c1 is deleted. The source was not
// inserted, so the walk ends there. The in node given here is not told; the caller does that where
// the plugin stays.
void graph::remove_in_node_connections(const std::string& graph_id, const std::string& in_node)
{
    auto found = std::find_if(precise_connections_.begin(), precise_connections_.end(), [&](const auto& l) {
        return l.to_plugin == graph_id && l.to_node == in_node;
    });
    if (found == precise_connections_.end())
        return;
    // The arguments may refer into the record: take copies, then erase it
    // before walking further up, so the recursion never sees it.
    const precise_connection_ref link = *found;
    precise_connections_.erase(found);

    if (!link.sloppy) {
        if (ptr_refcount<mxcore::media> upstream = find_plugin(link.from_plugin)) {
            const mxcore::out_media_node* out = upstream->get_out_node_const(link.from_node);
            if (out && out->is_connected())
                release_reader(link.from_plugin, link.from_node, out->connection_id(), link.to_plugin,
                               link.to_node);
            // An inserted converter goes with the connection it served, unless
            // it still feeds another reader.
            out = upstream->get_out_node_const(link.from_node);
            // The node is looked up again after the release, because its connection state tells
            // whether another reader remains.
            const bool still_feeds = out && out->is_connected();
            if (upstream->is_auto_inserted() && !still_feeds) {
                // Only the in nodes that feed this out node are followed.
                for (const auto& feeding : upstream->get_in_nodes_of_out_node(link.from_node))
                    remove_in_node_connections(link.from_plugin, feeding);
                delete_proxy(link.from_plugin);
            }
        }
    }

    auto up = connections_.find(link.from_plugin);
    if (up != connections_.end()) {
        // Erases one entry and not all of them, since the same two plugins may have another
        // connection that still needs its own.
        auto child = std::find(up->second.children.begin(), up->second.children.end(), link.to_plugin);
        if (child != up->second.children.end())
            up->second.children.erase(child);
    }
    auto down = connections_.find(link.to_plugin);
    if (down != connections_.end()) {
        auto parent = std::find(down->second.parents.begin(), down->second.parents.end(), link.from_plugin);
        if (parent != down->second.parents.end())
            down->second.parents.erase(parent);
    }
}

// The counterpart of remove_in_node_connections, walking downstream. An out node may feed several
// readers, so it loops until no link is left, and an inserted converter is removed together with
// everything it fed. Plugins that were not inserted stay and only have their in node disconnected.
void graph::remove_out_node_connections(const std::string& graph_id, const std::string& out_node)
{
    const std::string id = graph_id, node = out_node;
    for (;;) {
        // Each pass takes the first remaining link out of the node; the record
        // is erased before the recursion, so no iterator outlives an erase.
        auto found = std::find_if(precise_connections_.begin(), precise_connections_.end(), [&](const auto& l) {
            return l.from_plugin == id && l.from_node == node;
        });
        if (found == precise_connections_.end())
            return;
        const precise_connection_ref link = *found;
        precise_connections_.erase(found);

        if (!link.sloppy) {
            if (ptr_refcount<mxcore::media> downstream = find_plugin(link.to_plugin)) {
                const mxcore::in_media_node* in = downstream->get_in_node_const(link.to_node);
                // Copied before the in node is disconnected, because the buffer lookup below still
                // needs it. A missing node gives an empty id, which no created buffer has.
                const std::string buffer_id = in ? in->connection_id() : std::string();
                downstream->in_node_disconnected(link.to_node);
                auto buffer = buffers_.find(buffer_id);
                if (buffer != buffers_.end()) {
                    if (buffer->second->is_reader(link.to_plugin, link.to_node))
                        buffer->second->remove_reader(link.to_plugin, link.to_node);
                    // The buffer stays while other links of this node still read it; the pass that
                    // takes the last reader erases it.
                    if (buffer->second->get_reader_count() == 0)
                        buffers_.erase(buffer);
                }
                // Without its input an inserted converter has no use, so there is no test for
                // other readers as in the upstream walk.
                if (downstream->is_auto_inserted()) {
                    for (const auto& fed : downstream->get_out_nodes_of_in_node(link.to_node))
                        remove_out_node_connections(link.to_plugin, fed);
                    delete_proxy(link.to_plugin);
                }
            }
        }

        auto down = connections_.find(link.to_plugin);
        if (down != connections_.end()) {
            auto parent = std::find(down->second.parents.begin(), down->second.parents.end(), id);
            if (parent != down->second.parents.end())
                down->second.parents.erase(parent);
        }
        auto up = connections_.find(id);
        if (up != connections_.end()) {
            auto child = std::find(up->second.children.begin(), up->second.children.end(), link.to_plugin);
            if (child != up->second.children.end())
                up->second.children.erase(child);
        }
    }
}

// Appends to the result without clearing it, so a caller can gather the links of several nodes in
// one list.
void graph::get_connected_in_nodes_and_plugins(const std::string& graph_id, const std::string& out_node,
                                               std::list<precise_connection_ref>& result) const
{
    for (const auto& link : precise_connections_) {
        if (link.from_plugin == graph_id && link.from_node == out_node)
            result.push_back(link);
    }
}

// Fills in the first matching link. With no match the result is left as it was, so pass a fresh
// record, as configure_plugin does.
void graph::get_connected_out_node_and_plugin(const std::string& graph_id, const std::string& in_node,
                                              precise_connection_ref& result) const
{
    for (const auto& link : precise_connections_) {
        if (link.to_plugin == graph_id && link.to_node == in_node) {
            result = link;
            return;
        }
    }
}

// Takes down the chain into the in node and asks for the same connections again, so that
// converters are chosen anew for the present streams. Returns true only when each was made, and
// also when there was none to make.
bool graph::reconnect_in_node(const std::string& graph_id, const std::string& in_node)
{
    connect_call_scope scope(*this);
    // The connections once asked for, with the auto-inserted chain taken down.
    std::list<precise_connection_ref> asked;
    get_previous_non_auto_connections(graph_id, in_node, asked, std::string(), std::string());
    // Every one is made again, also after one failed: stopping would leave
    // the rest unconnected and forgotten.
    bool result = true;
    // The depth limit of 7 is fixed here; the limit of the original connect call is not kept. The
    // connection is also made as a normal one, not a live one.
    for (const auto& link : asked)
        if (!internal_auto_connect(link.from_plugin, link.from_node, link.to_plugin, link.to_node, 7, false))
            result = false;
    return result;
}

// The same towards the readers: one out node may have fed several plugins, and each is connected
// again by itself, so different converters may be found for each.
bool graph::reconnect_out_node(const std::string& graph_id, const std::string& out_node)
{
    connect_call_scope scope(*this);
    std::list<precise_connection_ref> asked;
    get_next_non_auto_connections(graph_id, out_node, asked, std::string(), std::string());
    bool result = true;
    for (const auto& link : asked)
        if (!internal_auto_connect(link.from_plugin, link.from_node, link.to_plugin, link.to_node, 7, false))
            result = false;
    return result;
}

} // namespace mxencode
