/*
 * A pass-through that rewrites the described properties of its output while the frames themselves
 * go through the inherited process() untouched. One table of property names and limits drives both
 * the constructor, which turns it into configuration constraints, and update(), which derives
 * three property sets from it. Changing the table therefore changes what can be configured and
 * what is announced together.
 */
#include "testkit.h"

#include "mxcore/names.h"

namespace mxtestkit {

namespace {

struct convertible {
    const char* name;
    mxbase::ptr_refcount<const mxcore::constraint> limits;
};

// Built on the first call and shared by all instances; the constraints are held as const, so
// sharing them is no conflict.
const std::vector<convertible>& convertibles()
{
    static const std::vector<convertible> list = {
        {mxcore::names::width, new mxcore::constraint_range_int(1, mxcore::names::max_picture_dimension)},
        {mxcore::names::height, new mxcore::constraint_range_int(1, mxcore::names::max_picture_dimension)},
        {mxcore::names::pixel_format, new mxcore::constraint_string},
        {mxcore::names::frame_rate, new mxcore::constraint_range_real(0.001, 1000.0)},
        {mxcore::names::sample_rate, new mxcore::constraint_range_int(1, 768000)},
        {mxcore::names::channel_count, new mxcore::constraint_range_int(1, 64)},
        {mxcore::names::bit_depth, new mxcore::constraint_range_int(1, 64)},
    };
    return list;
}

} // namespace

convert_plugin::convert_plugin(const std::string& db_id, const std::string& graph_id) : pass_plugin(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, "converter");
    for (const auto& item : convertibles())
        set_configuration_constraint(item.name, item.limits);
}

// With an input of width 320 and height 240 and a configured width of 640, the output has width
// 640 and height 240, the changes hold width alone, and the configurable set shows 640 and 240.
void convert_plugin::update()
{
    const mxcore::properties& cfg = get_configuration();
    const mxcore::properties& input = get_in_node_const("in")->get_input_props();
    mxcore::properties current = input;
    mxcore::properties changes;
    mxcore::properties configurable;
    for (const auto& item : convertibles()) {
        if (const auto value = cfg[item.name]) {
            current.set(item.name, value);
            changes.set(item.name, value);
            configurable.set(item.name, value);
        } else if (const auto passed = input[item.name]) {
            configurable.set(item.name, passed);
        } else {
            // Neither side has a value, so the limits suggest one. This keeps every table entry
            // among the configurable properties, while the current ones still lack it.
            configurable.set(item.name, item.limits->suggest_value());
        }
    }
    set_current("out", current);
    set_configurable("out", configurable);
    set_changes_properties("out", changes);
}

} // namespace mxtestkit
