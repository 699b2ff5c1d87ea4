/*
 * Ties implementation names to factories that make a new component from the component info they
 * are handed. register_test_components must run before a component is asked for by one of these
 * names.
 */
#include "kxtestkit/kxtestkit.h"

#include "kxtestkit/test_exporter.h"
#include "kxtestkit/test_importer.h"
#include "kxtestkit/test_pass.h"
#include "kxtestkit/broken_importer.h"

#include "kx/component_factory.h"

namespace kxtestkit {

void register_test_components()
{
    using KX::CM::RComponent;
    using KX::CM::RComponentInfo;
    KX::CM::registerComponentFactory("kxtest.importer", [](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new test_importer(info));
    });
    KX::CM::registerComponentFactory("kxtest.pass", [](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new test_pass(info));
    });
    KX::CM::registerComponentFactory("kxtest.exporter", [](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new test_exporter(info));
    });
    KX::CM::registerComponentFactory("kxtest.broken-importer", [](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new broken_importer(info));
    });
    // Returns an empty pointer instead of raising, so the name is registered like the others and
    // the failure shows only in the result.
    KX::CM::registerComponentFactory("kxtest.unloadable",
                                     [](const KX::RPtr<RComponentInfo>&) { return KX::RPtr<RComponent>(); });
}

} // namespace kxtestkit
