#include "mxcore/plugin_db.h"

#include "mxbase/es.h"
#include "mxcore/report.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <regex>
#include <utility>

namespace mxcore {

namespace {
const char* const source_path = "lib/mxcore/plugin_db";
}

// Entries are never removed once registered, so a pointer to one stays valid
// without the database lock; the prototype is made once, outside that lock.
struct plugin_db::entry {
    factory make;
    int32_t rank = 0;
    // Made on the first describe_plugin, which is const.
    mutable std::once_flag described;
    mutable mxbase::ptr_refcount<plugin> prototype;
};

plugin_db::plugin_db() = default;
plugin_db::~plugin_db() = default;

void plugin_db::register_plugin(const std::string& db_id, factory make, int32_t rank)
{
    if (db_id.empty() || !make)
        mxbase::es::arg::raise(source_path, __LINE__, "invalid plugin registration");
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (entries_.count(db_id))
        mxbase::es::arg::raise(source_path, __LINE__, "plugin '%s' is already registered", db_id.c_str());
    auto e = std::make_unique<entry>();
    e->make = std::move(make);
    e->rank = rank;
    entries_.emplace(db_id, std::move(e));
}

const plugin_db::entry* plugin_db::find_entry(const std::string& db_id) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(db_id);
    return found == entries_.end() ? nullptr : found->second.get();
}

bool plugin_db::is_registered(const std::string& db_id) const { return find_entry(db_id) != nullptr; }

int32_t plugin_db::get_rank(const std::string& db_id) const
{
    const entry* e = find_entry(db_id);
    return e ? e->rank : 0;
}

mxbase::ptr_refcount<const plugin_info> plugin_db::describe_plugin(const std::string& db_id) const
{
    const entry* e = find_entry(db_id);
    if (!e)
        return nullptr;
    std::call_once(e->described, [&] {
        try {
            mxbase::ptr_refcount<plugin> p = e->make(db_id, std::string());
            if (!p) {
                report(source_path, __LINE__, "plugin_db", 2, severity_error,
                       "plugin '%s' could not be created for its description", db_id.c_str());
                return;
            }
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

mxbase::ptr_refcount<plugin> plugin_db::create_plugin(const std::string& db_id, const std::string& graph_id) const
{
    const entry* e = find_entry(db_id);
    if (!e)
        return nullptr;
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

} // namespace mxcore
