// Plugin descriptions (plugin_info) as property sets, for the description
// cache of plugin modules: a description read back has the same values,
// nodes, node properties and constraints as the one written.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/plugin.h"
#include "mxcore/properties.h"

namespace mxcore {

class plugin_description {
public:
    // Raises es::unsupp "no stored form for a constraint of kind %d" for a
    // constraint that is not one of the platform layer's own classes.
    static properties to_properties(const plugin_info& info);
    // Raises es::arg "malformed plugin description" for a set to_properties
    // did not write.
    static mxbase::ptr_refcount<plugin_info> from_properties(const properties& set);
};

} // namespace mxcore
