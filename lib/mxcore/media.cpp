/*
 * Gives media plugins their default handling of input and output nodes: lookup, choice,
 * negotiation and connection. Negotiation runs in order: evaluate_in_node stores the offered
 * properties in the node and returns what is unmet, then connect_in_node turns the stored offer
 * into the connection's properties. The node lists live in the plugin's info object and are
 * searched and changed under its mutex. The setters for writing plugins raise on an unknown node
 * name, while the connection calls ignore it or return false.
 */
#include "mxcore/media.h"

#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

#include <algorithm>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxcore/media";
} // namespace

namespace mxcore {

namespace {

// The caller must hold the info mutex, since the list may change on another thread. The pointer
// returned is not counted: it is good only while the list or another reference keeps the node.
template <class Node>
Node* find_node(const std::vector<mxbase::ptr_refcount<Node>>& nodes, const std::string& name)
{
    for (const auto& node : nodes)
        if (node->get_id() == name)
            return node.get();
    return nullptr;
}

} // namespace

media::media(const std::string& db_id, const std::string& graph_id) : plugin(db_id, graph_id) {}

const std::string& media::get_auto_origin()
{
    static const std::string origin = "mxcore:auto";
    return origin;
}

const in_media_node* media::get_in_node_const(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    return find_node(info().inputs_, name);
}

const out_media_node* media::get_out_node_const(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    return find_node(info().outputs_, name);
}

in_media_node* media::get_in_node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    return find_node(info().inputs_, name);
}

out_media_node* media::get_out_node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    return find_node(info().outputs_, name);
}

media_proxy* media::get_media_proxy() const
{
    plugin_proxy* proxy = get_proxy();
    return proxy ? proxy->as_media_proxy() : nullptr;
}

// --- defaults -------------------------------------------------------------

std::string media::select_in_node(const properties& offered) const
{
    // Takes the first node, in list order, with a group that accepts the offer. A node without
    // groups is not matched here, though unmet_requirements lets it accept anything; it can be
    // returned only as the first node, which is the fallback. Without nodes the result is "".
    const auto nodes = get_in_nodes();
    for (const auto& node : nodes)
        for (const auto& [name, group] : node->get_active_requirement_groups())
            if (group && group->is_valid(offered, 0))
                return node->get_id();
    return nodes.empty() ? std::string() : nodes.front()->get_id();
}

std::string media::select_out_node(const properties& wanted) const
{
    const auto nodes = get_out_nodes();
    // Only the media type is compared, against what each output currently delivers. Without a
    // wanted type or a match, the first output is returned, so a result does not prove that the
    // type fits.
    if (const auto type = wanted[names::media_type]) {
        for (const auto& node : nodes) {
            const auto current = node->get_current()[names::media_type];
            if (current && *current == *type)
                return node->get_id();
        }
    }
    return nodes.empty() ? std::string() : nodes.front()->get_id();
}

// By default each input is taken to feed each output, so the name is ignored, even an unknown one.
// A plugin with separate paths must override this and its counterpart below.
std::vector<std::string> media::get_in_nodes_of_out_node(const std::string&) const
{
    std::vector<std::string> names;
    for (const auto& node : get_in_nodes())
        names.push_back(node->get_id());
    return names;
}

std::vector<std::string> media::get_out_nodes_of_in_node(const std::string&) const
{
    std::vector<std::string> names;
    for (const auto& node : get_out_nodes())
        names.push_back(node->get_id());
    return names;
}

// An empty result means the offer is accepted. Otherwise there is one entry per group, in the
// order of the map, holding the values to change for that group. The groups are alternatives: with
// groups "a" and "b" both unmet, two entries come back, and meeting either one is enough.
std::vector<properties> media::unmet_requirements(const in_media_node::group_map& groups,
                                                  const properties& offered, unsigned flags)
{
    if (groups.empty())
        return {};
    for (const auto& [name, group] : groups)
        if (group && group->constraints_satisfied(offered, flags))
            return {};

    std::vector<properties> needed;
    for (const auto& [name, group] : groups) {
        properties values;
        if (group) {
            for (const auto& [key, c] : group->get_constraints()) {
                const auto value = offered[key];
                // A missing property is passed as null, so the constraint itself decides whether
                // absence is acceptable.
                if (c->is_valid(value.get(), flags))
                    continue;
                // A value that was offered is moved to the nearest valid one; a missing one has
                // nothing to be near, so a suggestion is asked for.
                auto proposal = value ? c->closest_valid_value(value.get()) : c->suggest_value();
                if (proposal)
                    values.set(key, std::move(proposal));
            }
        }
        // Added even when empty, as for a null group or a constraint without a proposal. Left out,
        // the list could come back empty and read as acceptance.
        needed.push_back(std::move(values));
    }
    return needed;
}

std::vector<properties> media::evaluate_in_node(const std::string& in, const properties& offered, unsigned flags)
{
    in_media_node* node = get_in_node(in);
    // One empty set, not an empty list: the offer counts as unmet, with nothing proposed.
    if (!node)
        return {properties()};
    // Stored before the check and whatever its outcome, because connect_in_node later reads it.
    node->set_evaluation(offered);
    return unmet_requirements(node->get_active_requirement_groups(), offered, flags);
}

// Uses the offer of the latest evaluate_in_node call, so evaluating another offer in between
// changes what gets connected. The requirements are not checked again here.
bool media::connect_in_node(const std::string& in, const std::string& read_id)
{
    in_media_node* node = get_in_node(in);
    if (!node)
        return false;
    node->set_connection_props(node->get_evaluation());
    node->set_connected(read_id);
    return true;
}

void media::connect_out_node(const std::string& out, const std::string& write_id)
{
    if (out_media_node* node = get_out_node(out))
        node->set_connected(write_id);
}

void media::in_node_disconnected(const std::string& in)
{
    in_media_node* node = get_in_node(in);
    // A second disconnect does nothing. The stored evaluation is left alone; only the connection's
    // properties are emptied.
    if (!node || !node->is_connected())
        return;
    node->set_disconnected();
    node->set_connection_props(properties());
}

void media::out_node_disconnected(const std::string& out)
{
    out_media_node* node = get_out_node(out);
    if (node && node->is_connected())
        node->set_disconnected();
}

// --- helpers for writing plugins -----------------------------------------

in_media_node& media::add_in_node(const std::string& name)
{
    // Held from the search to the insertion, so two threads adding the same name get the same
    // node.
    std::lock_guard<std::mutex> lock(info().mutex_);
    if (in_media_node* node = find_node(info().inputs_, name))
        return *node;
    info().inputs_.emplace_back(new in_media_node(name));
    // Raised only when a node was really added. The release order lets a reader that loads the new
    // version with acquire order see the changes made before it.
    info().nodes_version_.fetch_add(1, std::memory_order_release);
    // The list holds pointers, so this reference stays good when the list grows, until the node is
    // removed.
    return *info().inputs_.back();
}

out_media_node& media::add_out_node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    if (out_media_node* node = find_node(info().outputs_, name))
        return *node;
    info().outputs_.emplace_back(new out_media_node(name));
    info().nodes_version_.fetch_add(1, std::memory_order_release);
    return *info().outputs_.back();
}

void media::remove_in_node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    auto& nodes = info().inputs_;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->get_id() == name; }),
                nodes.end());
    // Raised even if no node had that name, so a new version does not prove that the list differs.
    info().nodes_version_.fetch_add(1, std::memory_order_release);
}

void media::remove_out_node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(info().mutex_);
    auto& nodes = info().outputs_;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->get_id() == name; }),
                nodes.end());
    info().nodes_version_.fetch_add(1, std::memory_order_release);
    // These are keyed by output name; left behind, they would apply to a later output of the same
    // name.
    changes_.erase(name);
    generates_.erase(name);
}

namespace {

// Turns a failed lookup into an error naming the plugin, the kind and the node, so the setters
// below can use the result without a test of their own.
template <class Node>
Node& existing(Node* node, const std::string& plugin_id, const char* kind, const std::string& name)
{
    if (!node)
        mxbase::es::arg::raise(source_path, __LINE__, "plugin '%s' has no %s node '%s'", plugin_id.c_str(), kind,
                               name.c_str());
    return *node;
}

} // namespace

void media::set_current(const std::string& out, const properties& props)
{
    existing(get_out_node(out), get_id(), "out", out).set_current(props);
}

void media::set_fixed(const std::string& out, const properties& props)
{
    existing(get_out_node(out), get_id(), "out", out).set_fixed(props);
}

void media::set_generates(const std::string& out, const properties& props)
{
    existing(get_out_node(out), get_id(), "out", out).set_generates(props);
}

void media::set_configurable(const std::string& out, const properties& props)
{
    existing(get_out_node(out), get_id(), "out", out).set_configurable(props);
}

// Compares by content, so a group built anew with equal constraints counts as the same. Two nulls
// are equal, a null and a group are not.
bool media::same_requirements(const constraint_db* a, const constraint_db* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    const auto& ca = a->get_constraints();
    const auto& cb = b->get_constraints();
    if (ca.size() != cb.size())
        return false;
    // Walks both in step, which is enough because the sizes match: keys {a, b} against {a, c}
    // differ at the second step.
    for (auto ia = ca.begin(), ib = cb.begin(); ia != ca.end(); ++ia, ++ib)
        if (ia->first != ib->first || !(*ia->second == *ib->second))
            return false;
    return true;
}

void media::set_requirement_group(const std::string& in, const std::string& name,
                                  mxbase::ptr_refcount<const constraint_db> group)
{
    in_media_node& node = existing(get_in_node(in), get_id(), "in", in);
    const auto& groups = node.get_active_requirement_groups();
    auto found = groups.find(name);
    // An equal group leaves the stored one in place, so a plugin may set its requirements
    // repeatedly without touching the node.
    if (found != groups.end() && same_requirements(found->second.get(), group.get()))
        return;
    node.set_requirement_group(name, std::move(group));
}

void media::set_requirement_groups(const std::string& in, const in_media_node::group_map& groups)
{
    in_media_node& node = existing(get_in_node(in), get_id(), "in", in);
    // Names are collected first, so the groups are not changed while they are walked. With "a" and
    // "b" active and "b" and "c" given, "a" is removed, "b" is replaced only if it differs, and
    // "c" is added.
    std::vector<std::string> gone;
    for (const auto& entry : node.get_active_requirement_groups())
        if (!groups.count(entry.first))
            gone.push_back(entry.first);
    for (const auto& name : gone)
        node.remove_requirement_group(name);
    for (const auto& [name, group] : groups)
        set_requirement_group(in, name, group);
}

void media::remove_requirement_group(const std::string& in, const std::string& name)
{
    existing(get_in_node(in), get_id(), "in", in).remove_requirement_group(name);
}

void media::clear_requirement_groups(const std::string& in)
{
    existing(get_in_node(in), get_id(), "in", in).clear_requirement_groups();
}

} // namespace mxcore
