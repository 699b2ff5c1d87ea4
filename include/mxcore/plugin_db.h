// The plugin database: where plugins are registered, described and created.
//
// Every plugin is registered under a database id ("media/importer/wav") with
// a factory and a rank. find_plugins lists matching ids best rank first, so a
// specialised plugin registered with a higher rank wins over a general one.
//
// Registration happens up front; afterwards every operation is const and may
// run on any number of threads at once.
//
// Plugins may also come from plugin modules (plugin_module.h). Their ids,
// ranks and descriptions are read from a description cache, so listing,
// describing and the search do not load a module; making one of its plugins
// does. The cache is written when a module is first registered without a
// valid one: the module is then loaded and each of its plugins described.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/plugin.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace mxcore {

class MXCORE_API plugin_db {
public:
    // Creates a new instance for (database id, graph id). The instance's
    // get_id() must be the graph id and its info's "db.id" the database id.
    using factory = std::function<mxbase::ptr_refcount<plugin>(const std::string& db_id,
                                                               const std::string& graph_id)>;

    plugin_db();
    ~plugin_db();
    plugin_db(const plugin_db&) = delete;
    plugin_db& operator=(const plugin_db&) = delete;

    // Registers `db_id`. A higher rank comes first in find_plugins. Raises
    // es::arg "invalid plugin registration" for an empty id or factory, and
    // "plugin '%s' is already registered" for a known id.
    void register_plugin(const std::string& db_id, factory make, int32_t rank = 0);

    // The description of `db_id`: the info of one prototype instance, created
    // on first use with an empty graph id, configured with an empty set and
    // updated. The same object on every call; null for an unknown id, and for
    // a plugin whose prototype cannot be made (reported once, category
    // "plugin_db", kind 2).
    mxbase::ptr_refcount<const plugin_info> describe_plugin(const std::string& db_id) const;

    // A new instance of `db_id` whose get_id() is `graph_id`; null for an
    // unknown id. Errors of the factory pass to the caller.
    mxbase::ptr_refcount<plugin> create_plugin(const std::string& db_id, const std::string& graph_id) const;

    // The ids that `regex` (ECMAScript) matches as a whole, by descending rank,
    // then ascending id. Raises es::arg "invalid plugin id pattern '%s'" for a
    // malformed expression.
    std::vector<std::string> find_plugins(const std::string& regex) const;

    // Registers the plugins of plugin module `name` (a file "<name>.so" or
    // "<name>.dll" in plugin_module_folder()). False when the module is
    // missing, outside that folder, of another interface version or fails to
    // load: its plugins are then absent (reported, category "plugin_db",
    // kind 3) and the name is listed by absent_modules(). Raises es::arg
    // "invalid plugin module name '%s'" for a name that is not letters,
    // digits, '-' and '_'.
    bool register_module(const std::string& name);
    // The modules register_module could not register, in call order.
    std::vector<std::string> absent_modules() const;
    // Whether module `name` is loaded into the process now.
    bool is_module_loaded(const std::string& name) const;
    // Where register_module keeps description caches: "" keeps none, so every
    // module is loaded as it is registered. By default the user's private
    // temporary folder (mxbase::env::user_temp_directory()). Set it before
    // registering modules.
    void set_description_cache_folder(const std::string& folder);

    bool is_registered(const std::string& db_id) const;
    // The rank `db_id` was registered with; 0 for an unknown id.
    int32_t get_rank(const std::string& db_id) const;

private:
    struct entry;
    struct module;
    const entry* find_entry(const std::string& db_id) const;
    // Loads `m` once and registers its plugins; false when it cannot be.
    bool load_module(module& m) const;
    bool use_cached_descriptions(module& m);
    void write_cached_descriptions(const module& m) const;

    mutable std::shared_mutex mutex_;
    std::map<std::string, std::unique_ptr<entry>> entries_;
    std::vector<std::unique_ptr<module>> modules_;
    std::vector<std::string> absent_modules_;
    // The module whose plugins register_plugin is registering now.
    mutable module* loading_ = nullptr;
    std::string cache_folder_;
    bool cache_folder_set_ = false;
};

} // namespace mxcore
