/*
 * Converts video one picture at a time between two picture formats and rates what that costs.
 * start() reads both formats from the properties and prepares the picture converter, so it has to
 * succeed before convert() runs. convert() carries a running play time from picture to picture for
 * input that has no times. The quality and data mass figures work without a started conversion,
 * because they read the formats from the nodes.
 */
#include "video_converter.h"

#include "media/importer_base.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

#include <algorithm>

namespace mxconvert {

namespace {

constexpr int64_t max_dimension = mxcore::names::max_picture_dimension;
// What interpolation costs in quality even when nothing is dropped.
constexpr float filter_quality = 0.99f;

} // namespace

mxbase::ptr_refcount<const mxcore::constraint> pixel_format_constraint()
{
    using mxcore::property_string;
    // Built once, on the first call, and shared by the later ones; the initialization of a local
    // static is thread-safe.
    static const mxbase::ptr_refcount<const mxcore::constraint> formats([] {
        std::vector<mxbase::ptr_refcount<const mxcore::property>> values;
        for (const std::string& name : mxmedia::planar_layout_names())
            values.emplace_back(new property_string(name));
        return new mxcore::constraint_one_of(values);
    }());
    return formats;
}

mxbase::ptr_refcount<const mxcore::constraint_db> video_requirements()
{
    auto group = mxbase::make_ref<mxcore::constraint_db>();
    group->set_constraint(mxcore::names::media_type,
                          mxbase::make_ref<mxcore::constraint_equal>(mxmedia::video_media_type()));
    group->set_constraint(mxcore::names::width, mxbase::make_ref<mxcore::constraint_range_int>(1, max_dimension));
    group->set_constraint(mxcore::names::height, mxbase::make_ref<mxcore::constraint_range_int>(1, max_dimension));
    group->set_constraint(mxcore::names::pixel_format, pixel_format_constraint());
    return group;
}

video_converter::video_converter(const std::string& db_id, const std::string& graph_id, std::vector<option> options)
    : stream_converter(db_id, graph_id, mxmedia::video_media_type(), std::move(options), video_requirements(),
                       mxcore::properties())
{
}

bool video_converter::formats(picture_format& from, picture_format& to) const
{
    std::string why;
    // The reason for a failure is dropped here: callers treat an unknown format as no change and
    // return 1.
    return picture_format_of(get_in_node_const(in_node)->get_input_props(), from, why) &&
           picture_format_of(get_out_node_const(out_node)->get_current(), to, why);
}

float video_converter::get_quality_change() const
{
    picture_format from, to;
    if (!formats(from, to) || from == to)
        return 1.0f;
    // Luma samples and bits of every pixel: what a smaller picture or a
    // coarser chroma drops.
    const double luma = std::min(1.0, double(to.pixels()) / double(from.pixels()));
    // Halving width and height in the same pixel format gives 0.25 for luma, 1 for chroma and 0.99
    // for the filter, together 0.2475. Enlarging cannot raise the result, as both ratios are
    // capped at 1.
    const double chroma = std::min(1.0, double(to.bits_per_pixel()) / double(from.bits_per_pixel()));
    const bool resized = from.width != to.width || from.height != to.height;
    return float(luma * chroma) * (resized ? filter_quality : 1.0f);
}

float video_converter::get_data_mass_change() const
{
    picture_format from, to;
    if (!formats(from, to))
        return 1.0f;
    return float(double(to.size()) / double(from.size()));
}

bool video_converter::start(const mxcore::properties& input, const mxcore::properties& output, std::string& why)
{
    std::string problem;
    if (!picture_format_of(input, in_, problem)) {
        why = "cannot read the input: " + problem;
        return false;
    }
    if (!picture_format_of(output, out_, problem)) {
        why = "cannot write the output: " + problem;
        return false;
    }
    const double rate = input.get_real_value(mxcore::names::frame_rate, 0.0);
    // 25 pictures per second give 0.04 s; a missing or zero rate gives 0 instead of a division by
    // zero.
    picture_duration_ = rate > 0.0 ? 1.0 / rate : 0.0;
    next_time_ = 0.0;
    return converter_.prepare(in_, out_, filter(), why);
}

void video_converter::convert(const mxcore::frame_base& frame)
{
    // The picture converter gets only a pointer, so the size has to be checked before it reads a
    // whole picture from the frame.
    if (frame.data_size() != in_.size())
        fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not one %s picture (%zu bytes)",
                                                  frame.data_size(), in_.describe().c_str(), in_.size()));
    // A picture without times takes them from the frame rate.
    const mxcore::properties& props = frame.get_properties();
    const double duration = props.get_real_value(mxcore::names::duration, picture_duration_);
    const double time = props.get_real_value(mxcore::names::play_time, next_time_);
    auto out = make_frame(out_.size(), time, duration, props.get_real_value(mxcore::names::progress, -1.0));
    converter_.convert(frame.data(), out->mutable_data());
    // Follows the picture's own time when it has one: at 25 pictures per second, after a picture
    // at 10 s without a duration, the next one without a time plays at 10.04 s.
    next_time_ = time + duration;
    emit(out);
}

} // namespace mxconvert
