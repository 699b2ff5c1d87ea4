/*
 * Holds what plugins have in common: configuration, required keys and an info object with values,
 * constraints and nodes. Readers of the info object get copies made under its mutex, so they can
 * work on while the plugin changes it. The virtual methods have neutral defaults here, mostly
 * doing nothing or returning nothing, and a plugin type overrides those it supports, as media does
 * for nodes.
 */
#include "mxcore/plugin.h"

#include "mxcore/names.h"

#include <algorithm>

namespace mxcore {

// A missing key and an empty value both read as ""; values() tells them apart.
std::string plugin_info::get(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

std::map<std::string, std::string> plugin_info::values() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}

// The copied list holds counted references, so a node removed meanwhile stays alive for the
// caller. Do not call this with the mutex held, since it takes the lock itself.
std::vector<mxbase::ptr_refcount<in_media_node>> plugin_info::inputs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_;
}

std::vector<mxbase::ptr_refcount<out_media_node>> plugin_info::outputs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
}

plugin::plugin(const std::string& db_id, const std::string& graph_id) : id_(graph_id), info_(new plugin_info)
{
    // No lock is needed: nobody else can know the new info object yet.
    info_->values_[names::db_id] = db_id;
}

plugin::~plugin() = default;

// Rebuilds the list with the base node type, since a vector of derived pointers does not convert
// by itself.
std::vector<mxbase::ptr_refcount<plugin_node>> plugin::inputs() const
{
    std::vector<mxbase::ptr_refcount<plugin_node>> nodes;
    for (auto& node : info_->inputs())
        nodes.emplace_back(node);
    return nodes;
}

std::vector<mxbase::ptr_refcount<plugin_node>> plugin::outputs() const
{
    std::vector<mxbase::ptr_refcount<plugin_node>> nodes;
    for (auto& node : info_->outputs())
        nodes.emplace_back(node);
    return nodes;
}

void plugin::reset() {}

// Merged into the configuration held so far, not put in its place.
void plugin::configure(const properties& cfg) { configuration_.merge(cfg); }

std::string plugin::select_in_node(const properties&) const { return std::string(); }

std::string plugin::select_out_node(const properties&) const { return std::string(); }

std::vector<std::string> plugin::get_in_nodes_of_out_node(const std::string&) const { return {}; }

std::vector<std::string> plugin::get_out_nodes_of_in_node(const std::string&) const { return {}; }

void plugin::update() {}

// One empty set means "not accepted, nothing to propose"; an empty list would mean acceptance, as
// in media::unmet_requirements.
std::vector<properties> plugin::evaluate_in_node(const std::string&, const properties&, unsigned)
{
    return {properties()};
}

bool plugin::connect_in_node(const std::string&, const std::string&) { return false; }

void plugin::connect_out_node(const std::string&, const std::string&) {}

void plugin::in_node_disconnected(const std::string&) {}

void plugin::out_node_disconnected(const std::string&) {}

bool plugin::init() { return true; }

bool plugin::process() { return false; }

float plugin::get_quality_change() const { return 1.0f; }

float plugin::get_data_mass_change() const { return 1.0f; }

void plugin::set_time(double) {}

void plugin::get_configurable_property_ids(std::vector<std::string>& out) const
{
    for (const auto& entry : info_->configuration_constraints().get_constraints())
        out.push_back(entry.first);
}

// Appends to `out` without clearing it. A key counts as fulfilled once it is present, whatever its
// value.
void plugin::get_unfulfilled_config_deps(std::vector<std::string>& out) const
{
    for (const auto& key : required_keys_)
        if (!configuration_.is_present(key))
            out.push_back(key);
}

// The same test as above, but it stops at the first missing key. Without required keys it is
// false.
bool plugin::has_unfulfilled_config_deps() const
{
    return std::any_of(required_keys_.begin(), required_keys_.end(),
                       [this](const std::string& key) { return !configuration_.is_present(key); });
}

// Takes the info object's mutex because get() and values() may run on other threads. An earlier
// value for the key is replaced.
void plugin::set_info_value(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(info_->mutex_);
    info_->values_[key] = value;
}

void plugin::set_configuration_constraint(const std::string& key, mxbase::ptr_refcount<const constraint> c)
{
    std::lock_guard<std::mutex> lock(info_->mutex_);
    info_->configuration_constraints_.set_constraint(key, std::move(c));
}

} // namespace mxcore
