/*
 * Converts a plugin_info to nested property sets and back, so that plugin_db can keep descriptions
 * in a text file. Each writer here has a reader that expects the same keys: constraints are the
 * innermost layer, nodes hold groups of them, and the two public functions put values, nodes and
 * configuration together. Writers refuse a constraint they could not restore exactly, and readers
 * raise on the missing or mistyped entries they require, so a damaged cache yields an error and no
 * half-filled description. Null pointers cannot be stored in a property set, so they are expressed
 * by a missing key or a marker value.
 */
#include "plugin_description.h"

#include "mxbase/es.h"
#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/property.h"

#include <typeinfo>

namespace mxcore {

namespace {

const char* const source_path = "lib/mxcore/plugin_description";

using mxbase::make_ref;
using mxbase::ptr_refcount;

// The line comes from the caller, so the error points at the check that failed and not at this
// helper.
[[noreturn]] void malformed(int line) { mxbase::es::arg::raise(source_path, line, "malformed plugin description"); }

// Returns null both for a missing key and for a value of another type; required turns either into
// an error. The pointer belongs to the set and lasts only as long as the value stays in it.
template <class T>
const T* entry_as(const properties& set, const std::string& key)
{
    auto found = set.find(key);
    return found == set.end() ? nullptr : dynamic_cast<const T*>(found->second.get());
}

template <class T>
const T& required(const properties& set, const std::string& key, int line)
{
    const T* value = entry_as<T>(set, key);
    if (!value)
        malformed(line);
    return *value;
}

// --- constraints -----------------------------------------------------------------

// Only the exact classes of constraint.h are stored: a class of its own (or
// one derived from these) could hold what its kind does not tell.
template <class T>
bool is_exactly(const constraint& c)
{
    // typeid on a reference to a polymorphic object gives its dynamic type, so a class derived
    // from T fails here although a dynamic_cast to T would succeed.
    return typeid(c) == typeid(T);
}

// Stores the kind and whatever values that kind needs. An integer range from 0 with no upper bound
// becomes "kind" and "min" alone; reading it back finds no "max" and sets a null upper bound.
properties constraint_to_properties(const constraint& c)
{
    properties set;
    set.set("kind", new property_int(c.kind()));
    // Becomes true only when the object's class is exactly the one its kind stands for. An
    // unlisted kind or a derived class leaves it false and ends in the error after the switch.
    bool stored = false;
    switch (c.kind()) {
    case constraint::kind_bool:
        stored = is_exactly<constraint_bool>(c);
        break;
    case constraint::kind_int:
        stored = is_exactly<constraint_int>(c);
        break;
    case constraint::kind_real:
        stored = is_exactly<constraint_real>(c);
        break;
    case constraint::kind_string:
        stored = is_exactly<constraint_string>(c);
        break;
    case constraint::kind_fourcc:
        stored = is_exactly<constraint_fourcc>(c);
        break;
    case constraint::kind_range_int:
        // The assignment is intended: it records the class check and also guards the static_cast
        // below, which is valid only for that class.
        if ((stored = is_exactly<constraint_range_int>(c))) {
            const auto& range = static_cast<const constraint_range_int&>(c);
            // An open bound is null and is left out, which int_bound reads back as null.
            if (range.get_min())
                set.set("min", range.get_min());
            if (range.get_max())
                set.set("max", range.get_max());
        }
        break;
    case constraint::kind_range_real:
        if ((stored = is_exactly<constraint_range_real>(c))) {
            const auto& range = static_cast<const constraint_range_real&>(c);
            if (range.get_min())
                set.set("min", range.get_min());
            if (range.get_max())
                set.set("max", range.get_max());
        }
        break;
    case constraint::kind_equal:
        if ((stored = is_exactly<constraint_equal>(c)))
            set.set("value", static_cast<const constraint_equal&>(c).get_value());
        break;
    case constraint::kind_one_of:
        if ((stored = is_exactly<constraint_one_of>(c))) {
            auto values = make_ref<property_list>();
            // The list keeps the order of the values, and the reader passes them on in that order.
            for (const auto& value : static_cast<const constraint_one_of&>(c).get_values())
                values->push_back(value);
            set.set("values", values);
        }
        break;
    default:
        break;
    }
    if (!stored)
        mxbase::es::unsupp::raise(source_path, __LINE__, "no stored form for a constraint of kind %d", c.kind());
    return set;
}

// A missing key means an open bound and gives null, while a value that is present but not an
// integer is malformed. real_bound treats real bounds in the same way.
ptr_refcount<const property_int> int_bound(const properties& set, const char* key)
{
    auto found = set.find(key);
    if (found == set.end())
        return nullptr;
    // Casting the counted pointer, not the raw one, gives a reference of its own, so the bound can
    // outlive the set it was read from.
    auto bound = mxbase::ptr_dynamic_cast<const property_int>(found->second);
    if (!bound)
        malformed(__LINE__);
    return bound;
}

ptr_refcount<const property_real> real_bound(const properties& set, const char* key)
{
    auto found = set.find(key);
    if (found == set.end())
        return nullptr;
    auto bound = mxbase::ptr_dynamic_cast<const property_real>(found->second);
    if (!bound)
        malformed(__LINE__);
    return bound;
}

// Rebuilds the constraint from its kind. The plain kinds need nothing more, ranges take optional
// bounds, and the last two kinds require their values. A kind not listed here is malformed.
ptr_refcount<const constraint> constraint_from_properties(const properties& set)
{
    switch (required<property_int>(set, "kind", __LINE__).get_value()) {
    case constraint::kind_bool:
        return make_ref<constraint_bool>();
    case constraint::kind_int:
        return make_ref<constraint_int>();
    case constraint::kind_real:
        return make_ref<constraint_real>();
    case constraint::kind_string:
        return make_ref<constraint_string>();
    case constraint::kind_fourcc:
        return make_ref<constraint_fourcc>();
    case constraint::kind_range_int: {
        auto range = make_ref<constraint_range_int>();
        range->set_min(int_bound(set, "min"));
        range->set_max(int_bound(set, "max"));
        return range;
    }
    case constraint::kind_range_real: {
        auto range = make_ref<constraint_range_real>();
        range->set_min(real_bound(set, "min"));
        range->set_max(real_bound(set, "max"));
        return range;
    }
    case constraint::kind_equal: {
        auto found = set.find("value");
        // An equality constraint without a value would have nothing to compare with, so unlike a
        // range bound this key is required.
        if (found == set.end() || !found->second)
            malformed(__LINE__);
        return make_ref<constraint_equal>(found->second);
    }
    case constraint::kind_one_of: {
        const auto& list = required<property_list>(set, "values", __LINE__);
        return make_ref<constraint_one_of>(std::vector<ptr_refcount<const property>>(list.begin(), list.end()));
    }
    default:
        malformed(__LINE__);
    }
}

// Writes one set per constraint under the constraint's name. Names without a constraint are
// skipped.
properties constraints_to_properties(const constraint_db& db)
{
    properties set;
    for (const auto& [name, c] : db.get_constraints())
        if (c)
            set.set(name, new properties(constraint_to_properties(*c)));
    return set;
}

// Adds to db and does not clear it first, so callers pass a newly made one.
void constraints_from_properties(const properties& set, constraint_db& db)
{
    for (const auto& [name, value] : set) {
        const auto* entry = dynamic_cast<const properties*>(value.get());
        if (!entry)
            malformed(__LINE__);
        db.set_constraint(name, constraint_from_properties(*entry));
    }
}

// --- nodes -----------------------------------------------------------------------

void node_to_properties(const plugin_node& node, properties& set)
{
    set.set("id", new property_string(node.get_id()));
    // Only a connected node gets the key; its absence is how the reader knows to leave the node
    // unconnected.
    if (node.is_connected())
        set.set("connection", new property_string(node.connection_id()));
}

void node_from_properties(const properties& set, plugin_node& node)
{
    if (const auto* connection = entry_as<property_string>(set, "connection"))
        node.set_connected(connection->get_value());
}

// Writes the identity shared by both node types, then the evaluation, the connection properties
// and the active requirement groups.
properties in_node_to_properties(const in_media_node& node)
{
    properties set;
    node_to_properties(node, set);
    set.set("evaluation", new properties(node.get_evaluation()));
    set.set("connection-properties", new properties(node.get_connection_props()));
    properties groups;
    for (const auto& [name, group] : node.get_active_requirement_groups()) {
        if (group)
            groups.set(name, new properties(constraints_to_properties(*group)));
        else
            groups.set(name, new property_bool(false));  // a group that could not be got
    }
    set.set("groups", new properties(std::move(groups)));
    return set;
}

ptr_refcount<in_media_node> in_node_from_properties(const properties& set)
{
    auto node = make_ref<in_media_node>(required<property_string>(set, "id", __LINE__).get_value());
    node_from_properties(set, *node);
    node->set_evaluation(required<properties>(set, "evaluation", __LINE__));
    node->set_connection_props(required<properties>(set, "connection-properties", __LINE__));
    // Each group is either a set of constraints or the bool marker for a null group. The marker's
    // type decides, not its value, and anything else is malformed.
    for (const auto& [name, value] : required<properties>(set, "groups", __LINE__)) {
        if (const auto* group = dynamic_cast<const properties*>(value.get())) {
            // Each group gets a database of its own, filled before it is handed to the node.
            auto db = make_ref<constraint_db>();
            constraints_from_properties(*group, *db);
            node->set_requirement_group(name, db);
        } else if (dynamic_cast<const property_bool*>(value.get())) {
            node->set_requirement_group(name, nullptr);
        } else {
            malformed(__LINE__);
        }
    }
    return node;
}

properties out_node_to_properties(const out_media_node& node)
{
    properties set;
    node_to_properties(node, set);
    set.set("current", new properties(node.get_current()));
    set.set("fixed", new properties(node.get_fixed()));
    set.set("generates", new properties(node.get_generates()));
    set.set("configurable", new properties(node.get_configurable()));
    return set;
}

// All four property sets are required even when empty, since the writer always stores them.
ptr_refcount<out_media_node> out_node_from_properties(const properties& set)
{
    auto node = make_ref<out_media_node>(required<property_string>(set, "id", __LINE__).get_value());
    node_from_properties(set, *node);
    node->set_current(required<properties>(set, "current", __LINE__));
    node->set_fixed(required<properties>(set, "fixed", __LINE__));
    node->set_generates(required<properties>(set, "generates", __LINE__));
    node->set_configurable(required<properties>(set, "configurable", __LINE__));
    return node;
}

// Turns nodes into a list with one property set each, in the order given, using the writer for
// their type. The caller hands the raw pointer to a property set, which then holds the reference.
template <class Node, class Write>
property_list* nodes_to_list(const std::vector<ptr_refcount<Node>>& nodes, Write write)
{
    auto* list = new property_list;
    for (const auto& node : nodes)
        list->push_back(new properties(write(*node)));
    return list;
}

} // namespace

// Builds the four top-level entries: "values", "inputs", "outputs" and "configuration". Empty
// collections are written too, because from_properties requires all four.
properties plugin_description::to_properties(const plugin_info& info)
{
    properties set;
    properties values;
    for (const auto& [key, value] : info.values())
        values.set(key, new property_string(value));
    set.set("values", new properties(std::move(values)));
    set.set("inputs", nodes_to_list(info.inputs(), in_node_to_properties));
    set.set("outputs", nodes_to_list(info.outputs(), out_node_to_properties));
    set.set("configuration", new properties(constraints_to_properties(info.configuration_constraints())));
    return set;
}

// Reads the entries in the order they were written and fills the members of a new plugin_info
// directly. An error at any point leaves by exception, so the caller never receives a partly
// filled description.
ptr_refcount<plugin_info> plugin_description::from_properties(const properties& set)
{
    auto info = make_ref<plugin_info>();
    for (const auto& [key, value] : required<properties>(set, "values", __LINE__)) {
        const auto* text = dynamic_cast<const property_string*>(value.get());
        if (!text)
            malformed(__LINE__);
        info->values_[key] = text->get_value();
    }
    for (const auto& item : required<property_list>(set, "inputs", __LINE__)) {
        const auto* node = dynamic_cast<const properties*>(item.get());
        if (!node)
            malformed(__LINE__);
        info->inputs_.push_back(in_node_from_properties(*node));
    }
    for (const auto& item : required<property_list>(set, "outputs", __LINE__)) {
        const auto* node = dynamic_cast<const properties*>(item.get());
        if (!node)
            malformed(__LINE__);
        info->outputs_.push_back(out_node_from_properties(*node));
    }
    // The constraint database is a member of the new object, so it is filled in place and not
    // replaced.
    constraints_from_properties(required<properties>(set, "configuration", __LINE__), info->configuration_constraints_);
    return info;
}

} // namespace mxcore
