/*
 * Keeps a process-wide table from implementation names to the functions that build components. One
 * mutex guards registration, lookup and creation, and a name has to be registered before
 * createComponent() can find it.
 */
#include "kx/component_factory.h"

#include <map>
#include <mutex>

namespace KX::CM {

namespace {

struct registry {
    std::mutex mutex;
    std::map<CString, RComponentFactory> factories;
};

registry& factories()
{
    static registry instance;
    return instance;
}

} // namespace

void registerComponentFactory(const CString& implementation, RComponentFactory factory)
{
    registry& r = factories();
    std::lock_guard lock(r.mutex);
    // Registering a name again replaces the earlier factory.
    r.factories[implementation] = std::move(factory);
}

bool hasComponentFactory(const CString& implementation)
{
    registry& r = factories();
    std::lock_guard lock(r.mutex);
    return r.factories.count(implementation) != 0;
}

RPtr<RComponent> createComponent(const CString& implementation, const RPtr<RComponentInfo>& info)
{
    // The factory is copied out under the lock and called after its release, so a factory that
    // itself uses this registry does not deadlock.
    RComponentFactory factory;
    {
        registry& r = factories();
        std::lock_guard lock(r.mutex);
        auto found = r.factories.find(implementation);
        if (found == r.factories.end())
            return nullptr;
        factory = found->second;
    }
    return factory(info);
}

} // namespace KX::CM
