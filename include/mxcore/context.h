// Process-wide services of the framework.
#pragma once

#include "mxcore/export.h"

#include "mxcore/properties.h"

#include <functional>
#include <mutex>
#include <string>

namespace mxcore {

class plugin_db;

class MXCORE_API process_context {
public:
    using resolver = std::function<void(properties& props, const plugin_db& db, int sub_type)>;

    static process_context& instance();

    // Lets the process fill in values that `props` leaves open, for objects of
    // `sub_type`. Without a resolver the properties stay as they are.
    void resolve_properties(properties& props, const plugin_db& db, int sub_type);
    // Installs a resolver (empty removes it) and returns the previous one.
    resolver set_resolver(resolver r);

private:
    process_context() = default;
    std::mutex mutex_;
    resolver resolver_;
};

// A random version-4 UUID in lowercase, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx",
// within braces when `braces` is true.
std::string string_uuid(bool braces);

} // namespace mxcore
