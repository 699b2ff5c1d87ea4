/*
 * Looks up picture layouts by name in one constant table, which also supplies the list of names.
 */
#include "planar_layout.h"

namespace mxmedia {

namespace {

constexpr planar_layout layouts[] = {
    {"yuv420p", 1, 1, 8, false},   {"yuv422p", 1, 0, 8, false},   {"yuv444p", 0, 0, 8, false},
    {"gray", 0, 0, 8, true},       {"yuv411p", 2, 0, 8, false},   {"yuv420p10", 1, 1, 10, false},
    {"yuv422p10", 1, 0, 10, false}, {"yuv444p10", 0, 0, 10, false}, {"gray10", 0, 0, 10, true},
};

} // namespace

// Names match exactly, case included. The pointer refers to the static table, so callers must not
// free it.
const planar_layout* planar_layout_of(const std::string& name)
{
    for (const planar_layout& l : layouts)
        if (name == l.name)
            return &l;
    return nullptr;
}

const std::vector<std::string>& planar_layout_names()
{
    // Built once, on the first call, in table order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const planar_layout& l : layouts)
            all.emplace_back(l.name);
        return all;
    }();
    return names;
}

} // namespace mxmedia
