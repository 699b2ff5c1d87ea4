/*
 * Keeps registered plugins by id, creates and describes them, and puts off loading a plugin
 * module's library while a description cache on disk can stand in for it. Registering a module
 * either turns its cache into entries without a factory, or loads the library and writes the
 * cache. Creating a plugin, or describing one the cache has no description for, then loads the
 * module, whose registration fills in those factories. mutex_ guards the entry map and the module
 * lists; it is released before a factory or a module's entry point runs, because register_plugin
 * and the lookups take it themselves.
 */
#include "mxcore/plugin_db.h"

#include "module_library.h"
#include "plugin_description.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/plugin_module.h"
#include "mxcore/properties_text.h"
#include "mxcore/property.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <regex>
#include <utility>

namespace mxcore {

namespace {
const char* const source_path = "lib/mxcore/plugin_db";

// Changes with the layout of a description cache.
constexpr int64_t cache_format = 1;

// One module loads at a time: register_plugin tells a loading module's
// plugins by the module being loaded.
std::mutex module_load_mutex;

// The cache of a module is named after the module and its resolved path, so
// two installations of one module keep a cache each.
std::string cache_file_name(const std::string& name, const std::string& path)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    // Sixteen zero-padded digits and the terminator fill hex exactly. An empty path would leave
    // the start value unchanged, giving "name-cbf29ce484222325.desc" for a module called "name".
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-" + hex + ".desc";
}
} // namespace

// Entries are never removed once registered, so a pointer to one stays valid
// without the database lock; the prototype is made once, outside that lock.
struct plugin_db::entry {
    factory make;  // empty for a module's plugin until its module is loaded
    // Higher ranks come first in find_plugins. For a plugin listed by a cache this is the cached
    // rank until the module loads and registers its own.
    int32_t rank = 0;
    // Null for a plugin registered while no module was loading; such a plugin has its factory from
    // the start.
    module* from = nullptr;
    bool listed = false;  // listed by the module's cache
    // The description read from the module's cache, when there is one.
    mxbase::ptr_refcount<const plugin_info> cached;
    // Made on the first describe_plugin, which is const.
    mutable std::once_flag described;
    mutable mxbase::ptr_refcount<plugin> prototype;
};

// One registered module. Entries point to it through from, and it stays at one address because
// modules_ holds it by unique_ptr.
struct plugin_db::module {
    std::string name;
    // Where the module's file is, with its size and modification value; a cache is used only if
    // all of these agree with what it recorded.
    module_library::file_identity identity;
    std::string cache_path;  // "" without a cache
    bool from_cache = false;
    // Lets a single thread run the load while others wait. A failed load uses the flag up too, so
    // it is reported once and not tried again.
    mutable std::once_flag loaded_once;
    // Set under module_load_mutex at the end of load_module, and left false when the library or
    // its entry points could not be used.
    mutable bool loaded = false;
};

plugin_db::plugin_db() = default;
plugin_db::~plugin_db() = default;

void plugin_db::register_plugin(const std::string& db_id, factory make, int32_t rank)
{
    if (db_id.empty() || !make)
        mxbase::es::arg::raise(source_path, __LINE__, "invalid plugin registration");
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(db_id);
    if (found != entries_.end()) {
        // A loading module's plugin listed by its cache gets its factory.
        entry& e = *found->second;
        // All three must hold: a module is loading, the entry belongs to it, and no factory has
        // arrived yet. The same id registered twice by one module, or an id held by another owner,
        // goes on to the error below.
        if (loading_ && e.from == loading_ && !e.make) {
            e.make = std::move(make);
            e.rank = rank;
            return;
        }
        mxbase::es::arg::raise(source_path, __LINE__, "plugin '%s' is already registered", db_id.c_str());
    }
    auto e = std::make_unique<entry>();
    e->make = std::move(make);
    e->rank = rank;
    // Ties the new plugin to the module being loaded, or to none when loading_ is null.
    e->from = loading_;
    entries_.emplace(db_id, std::move(e));
}

// Returns null for an unknown id. It takes the shared lock itself, so a caller must not already
// hold mutex_.
const plugin_db::entry* plugin_db::find_entry(const std::string& db_id) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(db_id);
    return found == entries_.end() ? nullptr : found->second.get();
}

bool plugin_db::is_registered(const std::string& db_id) const { return find_entry(db_id) != nullptr; }

// An unknown id gives 0, which is also the default rank; is_registered tells the two apart.
int32_t plugin_db::get_rank(const std::string& db_id) const
{
    const entry* e = find_entry(db_id);
    return e ? e->rank : 0;
}

// Prefers the cached description, which needs no library. Otherwise it loads the module if there
// is one, makes a prototype and returns the prototype's description. The result is null for an
// unknown id or when any of those steps fails.
mxbase::ptr_refcount<const plugin_info> plugin_db::describe_plugin(const std::string& db_id) const
{
    const entry* e = find_entry(db_id);
    if (!e)
        return nullptr;
    if (e->cached)
        return e->cached;
    // Each failure inside is reported and swallowed, so the flag counts as done either way: later
    // calls return null at once without another attempt or another report.
    std::call_once(e->described, [&] {
        if (e->from && !load_module(*e->from))
            return;
        if (!e->make) {
            report(source_path, __LINE__, "plugin_db", 2, severity_error,
                   "plugin '%s' could not be created for its description", db_id.c_str());
            return;
        }
        try {
            mxbase::ptr_refcount<plugin> p = e->make(db_id, std::string());
            if (!p) {
                report(source_path, __LINE__, "plugin_db", 2, severity_error,
                       "plugin '%s' could not be created for its description", db_id.c_str());
                return;
            }
            // The description is taken from a plugin configured with no properties and updated
            // once. The prototype is stored only after both steps, so an exception in either
            // leaves it null.
            p->configure(properties());
            p->update();
            e->prototype = std::move(p);
        } catch (const mxbase::es::error& error) {
            report(source_path, __LINE__, "plugin_db", 2, severity_error, "plugin '%s' cannot be described: %s",
                   db_id.c_str(), error.message().c_str());
        } catch (const std::exception& error) {
            report(source_path, __LINE__, "plugin_db", 2, severity_error, "plugin '%s' cannot be described: %s",
                   db_id.c_str(), error.what());
        }
    });
    return e->prototype ? e->prototype->get_info_ptr() : nullptr;
}

// Returns null for an unknown id, a module that cannot be loaded, or a listed plugin its module
// did not register. The factory must not be read before load_module returns, since loading is what
// sets it for a cached entry.
mxbase::ptr_refcount<plugin> plugin_db::create_plugin(const std::string& db_id, const std::string& graph_id) const
{
    const entry* e = find_entry(db_id);
    if (!e)
        return nullptr;
    if (e->from && !load_module(*e->from))
        return nullptr;
    if (!e->make) {
        // Listed by a cache the module no longer matches.
        report(source_path, __LINE__, "plugin_db", 3, severity_error, "plugin module '%s' has no plugin '%s'",
               e->from ? e->from->name.c_str() : "", db_id.c_str());
        return nullptr;
    }
    return e->make(db_id, graph_id);
}

std::vector<std::string> plugin_db::find_plugins(const std::string& pattern) const
{
    std::regex expression;
    try {
        expression.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        mxbase::es::arg::raise(source_path, __LINE__, "invalid plugin id pattern '%s'", pattern.c_str());
    }

    std::vector<std::pair<int32_t, std::string>> found;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        // The whole id must match, not just a part: "blur" finds "blur" but not "blur_fast", for
        // which "blur.*" is needed.
        for (const auto& [id, e] : entries_)
            if (std::regex_match(id, expression))
                found.emplace_back(e->rank, id);
    }
    // Ids come in ascending order from the map; a stable sort by rank keeps it.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<std::string> ids;
    ids.reserve(found.size());
    for (auto& item : found)
        ids.push_back(std::move(item.second));
    return ids;
}

// --- plugin modules ------------------------------------------------------------------

void plugin_db::set_description_cache_folder(const std::string& folder)
{
    // Affects modules registered afterwards, as register_module fixes the cache path of a module
    // when adding it. An empty folder turns caching off, while never calling this selects the
    // user's temporary directory.
    cache_folder_ = folder;
    cache_folder_set_ = true;
}

std::vector<std::string> plugin_db::absent_modules() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return absent_modules_;
}

bool plugin_db::is_module_loaded(const std::string& name) const
{
    // loaded is written under this mutex, so the call waits for a load in progress. The two locks
    // are taken in the same order as in load_module; the reverse order could deadlock.
    std::lock_guard<std::mutex> load_lock(module_load_mutex);
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const auto& m : modules_)
        if (m->name == name)
            return m->loaded;
    return false;
}

// Returns true once the module's plugins are known, from its cache or from its library. An invalid
// name raises, while a module that cannot be found or loaded is reported, added to absent_modules_
// and answered with false.
bool plugin_db::register_module(const std::string& name)
{
    if (!module_library::valid_name(name))
        mxbase::es::arg::raise(source_path, __LINE__, "invalid plugin module name '%s'", name.c_str());
    auto absent = [&](const std::string& reason) {
        report(source_path, __LINE__, "plugin_db", 3, severity_warning, "plugin module '%s' is absent: %s",
               name.c_str(), reason.c_str());
        std::unique_lock<std::shared_mutex> lock(mutex_);
        absent_modules_.push_back(name);
        return false;
    };

    auto m = std::make_unique<module>();
    m->name = name;
    std::string reason;
    if (!module_library::identify(plugin_module_folder(), name, m->identity, reason))
        return absent(reason);

    std::string folder = cache_folder_;
    if (!cache_folder_set_) {
        try {
            folder = mxbase::env::user_temp_directory();
        } catch (const mxbase::es::error&) {
            folder.clear();  // no private folder: no cache
        }
    }
    if (!folder.empty())
        m->cache_path = mxbase::fileutil::path_to_utf8(mxbase::fileutil::path_from_utf8(folder) /
                                                       cache_file_name(name, m->identity.path));

    // Taken before the move, which leaves m null; the module itself stays where it is.
    module& added = *m;
    {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        modules_.push_back(std::move(m));
    }
    // With a valid cache the library is not touched here; it is loaded when a plugin is first
    // created.
    if (use_cached_descriptions(added))
        return true;
    if (!load_module(added))
        return absent("cannot be loaded");
    // Must follow the load, since the descriptions are made with the factories that the module has
    // just registered.
    write_cached_descriptions(added);
    return true;
}

// Loads the library once, checks its interface version and lets it register its plugins. It is
// const because describing and creating plugins are const, yet either may be what triggers the
// load.
bool plugin_db::load_module(module& m) const
{
    std::call_once(m.loaded_once, [&] {
        std::lock_guard<std::mutex> load_lock(module_load_mutex);
        std::string reason;
        void* library = module_library::load(m.identity.path, reason);
        // Each step runs only if the one before it succeeded, so reason keeps the first failure.
        void* interface = library ? module_library::find_symbol(library, "mxcore_plugin_module_interface", reason)
                                  : nullptr;
        void* entry_point = interface ? module_library::find_symbol(library, "mxcore_plugin_module_register", reason)
                                      : nullptr;
        // The version is compared before the registration function is called, since a module built
        // for another interface could disagree about the types passed to it.
        if (entry_point && reinterpret_cast<int (*)()>(interface)() != plugin_module_interface) {
            reason = "built for another interface version";
            entry_point = nullptr;
        }
        if (!entry_point) {
            report(source_path, __LINE__, "plugin_db", 3, severity_error, "plugin module '%s' cannot be loaded: %s",
                   m.name.c_str(), reason.c_str());
            return;
        }
        // Loading is registration done late: the module registers into this
        // database as a host would have before the first use.
        auto* self = const_cast<plugin_db*>(this);
        {
            // The lock is dropped again before the entry point runs: register_plugin locks mutex_
            // exclusively, and holding it here would block the thread on itself.
            std::unique_lock<std::shared_mutex> lock(mutex_);
            loading_ = &m;
        }
        try {
            reinterpret_cast<void (*)(plugin_db&)>(entry_point)(*self);
        } catch (const mxbase::es::error& error) {
            report(source_path, __LINE__, "plugin_db", 3, severity_error, "plugin module '%s' cannot be loaded: %s",
                   m.name.c_str(), error.message().c_str());
        } catch (const std::exception& error) {
            report(source_path, __LINE__, "plugin_db", 3, severity_error, "plugin module '%s' cannot be loaded: %s",
                   m.name.c_str(), error.what());
        }
        bool matches_cache = true;
        {
            std::unique_lock<std::shared_mutex> lock(mutex_);
            loading_ = nullptr;
            // Two differences count: an entry without a factory was listed but not registered, and
            // one not marked listed was registered but missing from the cache. If the cache listed
            // a and b and the module registers b and c, both a and c reveal it. Without from_cache
            // the test is skipped, as no entry is listed then.
            for (const auto& [id, e] : entries_)
                if (e->from == &m && m.from_cache && (!e->make || !e->listed))
                    matches_cache = false;
        }
        // A cache that listed other plugins than the module registers is
        // stale in a way its file identity did not show (the libraries the
        // module runs on changed): the next registration writes it anew.
        if (!matches_cache && !m.cache_path.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of call_once.
            std::filesystem::remove(mxbase::fileutil::path_from_utf8(m.cache_path), ec);
        }
        m.loaded = true;
    });
    return m.loaded;
}

// Adds the module's plugins from its cache and returns true, or returns false with no entry added,
// in which case register_module loads the library instead.
bool plugin_db::use_cached_descriptions(module& m)
{
    if (m.cache_path.empty())
        return false;
    properties cache;
    try {
        const std::string text = mxbase::fileutil::get_file_content(m.cache_path);
        properties_text_error error;
        if (!read_properties_text(text, cache, error))
            return false;
        // A cache counts only for this format, this interface version and this very file. A value
        // of the wrong type makes the getter raise, which the catch below turns into the same
        // answer.
        if (cache.get_int_value("format", 0) != cache_format ||
            cache.get_int_value("interface", 0) != plugin_module_interface ||
            cache.get_string_value("path", std::string()) != m.identity.path ||
            cache.get_int_value("size", -1) != static_cast<int64_t>(m.identity.size) ||
            cache.get_int_value("modified", 0) != m.identity.modified)
            return false;
        auto found = cache.find("plugins");
        const auto* plugins = found == cache.end() ? nullptr : dynamic_cast<const property_list*>(found->second.get());
        if (!plugins)
            return false;
        // Entries are collected here first, so a malformed item late in the list leaves the
        // database untouched.
        std::vector<std::pair<std::string, std::unique_ptr<entry>>> read;
        for (const auto& item : *plugins) {
            const auto* plugin = dynamic_cast<const properties*>(item.get());
            if (!plugin)
                return false;
            const std::string id = plugin->get_string_value("id", std::string());
            if (id.empty())
                return false;
            // The factory stays empty; register_plugin fills it in when the module loads.
            auto e = std::make_unique<entry>();
            e->rank = static_cast<int32_t>(plugin->get_int_value("rank", 0));
            e->from = &m;
            e->listed = true;
            auto description = plugin->find("description");
            // A missing description is allowed: cached stays null and describe_plugin loads the
            // module to make one.
            if (description != plugin->end()) {
                const auto* set = dynamic_cast<const properties*>(description->second.get());
                if (!set)
                    return false;
                e->cached = plugin_description::from_properties(*set);
            }
            read.emplace_back(id, std::move(e));
        }
        std::unique_lock<std::shared_mutex> lock(mutex_);
        // One id that is already taken rejects the whole cache. The check is a pass of its own,
        // under the same lock as the insertion, so that no id can be taken in between and no part
        // of the list is added alone.
        for (const auto& [id, e] : read)
            if (entries_.count(id))
                return false;
        for (auto& [id, e] : read)
            entries_.emplace(id, std::move(e));
        // Tells load_module to compare what the module registers with what was listed here.
        m.from_cache = true;
        return true;
    } catch (...) {
        return false;  // a cache that cannot be read is written anew
    }
}

void plugin_db::write_cached_descriptions(const module& m) const
{
    if (m.cache_path.empty())
        return;
    std::vector<std::string> ids;
    {
        // Only the ids are gathered under the lock. get_rank and describe_plugin below lock mutex_
        // themselves, and a thread must not lock a shared_mutex it already holds.
        std::shared_lock<std::shared_mutex> lock(mutex_);
        for (const auto& [id, e] : entries_)
            if (e->from == &m && e->make)
                ids.push_back(id);
    }
    try {
        auto plugins = mxbase::make_ref<property_list>();
        // Everything is converted before the file is written, so a constraint without a stored
        // form leaves no partial cache behind.
        for (const std::string& id : ids) {
            properties plugin;
            plugin.set("id", new property_string(id));
            plugin.set("rank", new property_int(get_rank(id)));
            // A plugin that cannot be described is listed without one, as
            // describe_plugin gives none for it.
            if (const auto info = describe_plugin(id))
                plugin.set("description", new properties(plugin_description::to_properties(*info)));
            plugins->push_back(new properties(std::move(plugin)));
        }
        properties cache;
        // These five values are what use_cached_descriptions compares before it trusts the list.
        cache.set("format", new property_int(cache_format));
        cache.set("interface", new property_int(plugin_module_interface));
        cache.set("path", new property_string(m.identity.path));
        cache.set("size", new property_int(static_cast<int64_t>(m.identity.size)));
        cache.set("modified", new property_int(m.identity.modified));
        cache.set("plugins", plugins);
        mxbase::fileutil::set_file_content(m.cache_path, write_properties_text(cache), 0600, true);
    } catch (const mxbase::es::error& error) {
        report(source_path, __LINE__, "plugin_db", 3, severity_warning,
               "descriptions of plugin module '%s' are not cached: %s", m.name.c_str(), error.message().c_str());
    }
}

} // namespace mxcore
