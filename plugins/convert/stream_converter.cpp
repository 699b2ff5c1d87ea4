/*
 * Drives a converter with one input and one output: update() derives the output properties from
 * the input's and the settings, and process() takes frames through one at a time. The concrete
 * converter supplies output_for() and the conversion itself, while this code decides when to
 * start, drain or bypass it. Timed format changes from the configuration are applied as frames
 * reach their times; settings_ is the configuration with the applied ones worked in. If such a
 * change alters the output, process() waits until the out node is connected again before it sends
 * more.
 */
#include "stream_converter.h"

#include "media/plugin_support.h"

#include "mxbase/es.h"
#include "mxcore/frame_pool.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>

namespace mxconvert {

namespace {

const char* const source_path = "plugins/convert/stream_converter";
const char* const report_category = "convert";
constexpr int report_kind = 3;

} // namespace

// Does not call update(), because output_for() of the derived class cannot be reached from here.
// Each derived constructor has to do it once its own part is ready.
stream_converter::stream_converter(const std::string& db_id, const std::string& graph_id,
                                   mxbase::ptr_refcount<const mxcore::property_fourcc> media_type,
                                   std::vector<option> options,
                                   mxbase::ptr_refcount<const mxcore::constraint_db> requirements,
                                   mxcore::properties generates)
    : mxcore::media(db_id, graph_id), media_type_(std::move(media_type)), options_(std::move(options)),
      requirements_(std::move(requirements)), generates_(std::move(generates))
{
    set_info_value(mxcore::names::interface_type, "converter");
    for (const option& o : options_)
        set_configuration_constraint(o.key, o.constraint);
    add_in_node(in_node);
    add_out_node(out_node);
}

std::string stream_converter::name() const { return get_info().get(mxcore::names::db_id) + " '" + get_id() + "'"; }

int64_t stream_converter::int_value(const mxcore::properties& props, const char* key, int64_t fallback)
{
    const auto value = props[key];
    // The value is not converted between kinds: a real 48000.0 yields the fallback, just as a
    // missing key does.
    if (!value || value->kind() != mxcore::property::kind_int)
        return fallback;
    return static_cast<const mxcore::property_int&>(*value).get_value();
}

std::string stream_converter::string_value(const mxcore::properties& props, const char* key,
                                           const std::string& fallback)
{
    const auto value = props[key];
    if (!value || value->kind() != mxcore::property::kind_string)
        return fallback;
    return static_cast<const mxcore::property_string&>(*value).get_value();
}

void stream_converter::configure(const mxcore::properties& cfg)
{
    // The format changes are read from the merged configuration, because cfg may leave them out
    // while earlier ones still stand. All checks come before the base class stores anything, so a
    // refused configuration does not replace the one in force.
    mxcore::properties merged = get_configuration();
    merged.merge(cfg);
    std::vector<format_change> changes;
    std::string why;
    const change_check check = [this](const std::string& key, const mxcore::property& value, std::string& problem) {
        for (const option& o : options_) {
            // Only options that are output node properties can change over time; any other key
            // ends in the message below.
            if (key != o.key || !o.node_property)
                continue;
            if (o.constraint->is_valid(&value, 0))
                return true;
            o.constraint->invalid_reason(&value, problem, 0);
            return false;
        }
        problem = "is not a property this converter produces";
        return false;
    };
    if (!read_format_changes(merged, check, changes, why)) {
        const std::string who = name();
        const std::string shown = merged[format_changes_key]->to_string();
        mxcore::report(source_path, __LINE__, report_category, report_kind, mxcore::severity_error,
                       "%s: configuration '%s' = '%s' %s", who.c_str(), format_changes_key, shown.c_str(), why.c_str());
        mxbase::es::arg::raise(source_path, __LINE__, "%s: configuration '%s' = '%s' %s", who.c_str(),
                               format_changes_key, shown.c_str(), why.c_str());
    }
    // Only the values in cfg are checked here; those set earlier went through the same check then.
    for (const option& o : options_) {
        const auto value = cfg[o.key];
        if (!value || o.constraint->is_valid(value.get(), 0))
            continue;
        std::string reason;
        o.constraint->invalid_reason(value.get(), reason, 0);
        const std::string who = name();
        const std::string shown = value->to_string();
        mxcore::report(source_path, __LINE__, report_category, report_kind, mxcore::severity_error,
                       "%s: configuration '%s' = '%s' %s", who.c_str(), o.key, shown.c_str(), reason.c_str());
        mxbase::es::arg::raise(source_path, __LINE__, "%s: configuration '%s' = '%s' %s", who.c_str(), o.key,
                               shown.c_str(), reason.c_str());
    }
    mxcore::media::configure(cfg);
    changes_ = std::move(changes);
    // applied_changes_ counts entries from the start of changes_, so it has no meaning for a new
    // list and goes back to 0, with settings_ back at the plain configuration.
    applied_changes_ = 0;
    settings_ = get_configuration();
}

// Rebuilds everything the out node declares. It has to run again whenever settings_ or the input
// properties change, since start_conversion() compares and starts with the result.
void stream_converter::update()
{
    const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
    mxcore::properties output = output_for(input);
    output.set(mxcore::names::media_type, media_type_);

    const mxcore::properties& cfg = settings();
    mxcore::properties configurable;
    for (const option& o : options_) {
        if (!o.node_property)
            continue;
        // The explicit setting comes first, then the value the output has anyway, and the
        // constraint's suggestion only when neither exists.
        auto value = cfg[o.key];
        if (!value)
            value = output[o.key];
        if (!value)
            value = o.constraint->suggest_value();
        configurable.set(o.key, value);
    }

    // For drawings: what the converter changes, and what it adds.
    mxcore::properties changes, generated;
    // A key new in the output counts as generated if generates_ names it, otherwise as a change; a
    // key with a new value is a change. Scaling 640 to 1280 wide thus lists the width as changed.
    // Keys that output_for() erased appear in neither set.
    for (const auto& [key, value] : output) {
        const auto before = input[key];
        if (!before)
            (generates_.is_present(key) ? generated : changes).set(key, value);
        else if (!(*before == *value))
            changes.set(key, value);
    }

    set_current(out_node, output);
    set_configurable(out_node, configurable);
    set_fixed(out_node, mxcore::properties{{mxcore::names::media_type, media_type_}});
    set_generates(out_node, generates_);
    set_changes_properties(out_node, changes);
    set_generates_properties(out_node, generated);
    // The same object every time: the requirements never change.
    set_requirement_group(in_node, "default", requirements_);
}

bool stream_converter::start_conversion(std::string& why)
{
    const mxcore::in_media_node* in = get_in_node_const(in_node);
    const mxcore::out_media_node* out = get_out_node_const(out_node);
    // Cleared first so that a refused start leaves the converter unstarted. started_input_ is the
    // snapshot process() compares with later to notice a changed input.
    started_ = false;
    started_input_ = in->get_input_props();
    // Equal properties mean there is nothing to convert, unless the converter says it changes the
    // samples alone. started_ becomes true in this case too, which is why each drain() also asks
    // for pass_through_.
    pass_through_ = !changes_samples_only() && out->get_current().equals(started_input_);
    if (!pass_through_ && !start(started_input_, out->get_current(), why))
        return false;
    started_ = true;
    return true;
}

bool stream_converter::init()
{
    ended_ = false;
    awaiting_connection_ = false;
    held_ = nullptr;
    // Changes applied during an earlier run are undone, so each run begins in the configured
    // format.
    if (applied_changes_ != 0) {
        applied_changes_ = 0;
        settings_ = get_configuration();
        update();
    }
    std::string why;
    if (start_conversion(why))
        return true;
    const std::string who = name();
    mxcore::report(source_path, __LINE__, report_category, report_kind, mxcore::severity_error, "%s: %s",
                   who.c_str(), why.c_str());
    return false;
}

void stream_converter::set_time(double seconds)
{
    // The engine starts over on the next frame, without the samples or
    // timing of the old position, and the input moves to the same time.
    started_ = false;
    ended_ = false;
    held_ = nullptr;
    // The count is absolute, so a jump back also undoes changes: with changes at 10 and 20 seconds
    // both applied, going to 12 leaves one.
    apply_changes(changes_by(changes_, seconds));
    mxmedia::request_input_time(*this, in_node, seconds);
}

void stream_converter::connect_out_node(const std::string& out, const std::string& write_id)
{
    mxcore::media::connect_out_node(out, write_id);
    // The new connection ends the wait that apply_changes() began, and process() goes on with the
    // frame in held_.
    if (out == out_node)
        awaiting_connection_ = false;
}

void stream_converter::apply_changes(std::size_t applied)
{
    if (applied == applied_changes_)
        return;
    // A copy, because update() replaces the node's current properties.
    const mxcore::properties before = get_out_node_const(out_node)->get_current();
    applied_changes_ = applied;
    settings_ = settings_after(get_configuration(), changes_, applied);
    update();
    if (get_out_node_const(out_node)->get_current().equals(before))
        return;
    // Set before the proxy is told: should the out node be connected again during that call,
    // connect_out_node() clears the flag, and setting it afterwards would leave process() waiting.
    awaiting_connection_ = true;
    if (mxcore::media_proxy* proxy = get_media_proxy())
        proxy->properties_have_changed(out_node);
}

void stream_converter::emit(const mxbase::ptr_refcount<mxcore::standard_frame>& frame)
{
    if (mxcore::media_proxy* proxy = get_media_proxy())
        proxy->write_frame(frame, out_node);
}

mxbase::ptr_refcount<mxcore::standard_frame> stream_converter::make_frame(std::size_t size, double play_time,
                                                                          double duration, double progress)
{
    auto frame = mxcore::make_standard_frame(size);
    frame->set_property(mxcore::names::play_time, mxbase::make_ref<mxcore::property_real>(play_time));
    frame->set_property(mxcore::names::duration, mxbase::make_ref<mxcore::property_real>(duration));
    // A negative progress stands for unknown and leaves the property out.
    if (progress >= 0.0)
        frame->set_property(mxcore::names::progress, mxbase::make_ref<mxcore::property_real>(progress));
    return frame;
}

void stream_converter::forward(const mxcore::frame_base& frame)
{
    // The same bytes and properties in a frame of our own: frames in a
    // buffer are never changed, so sharing the bytes is safe.
    const auto* standard = dynamic_cast<const mxcore::standard_frame*>(&frame);
    mxbase::ptr_refcount<mxcore::standard_frame> copy;
    // A standard frame shares its bytes; another kind has them copied. An empty frame of another
    // kind gets no binary at all.
    if (standard || frame.data_size() == 0) {
        copy = mxbase::make_ref<mxcore::standard_frame>(standard ? standard->get_binary().get() : nullptr);
    } else {
        copy = mxbase::make_ref<mxcore::standard_frame>(frame.data_size());
        std::copy(frame.data(), frame.data() + frame.data_size(), copy->mutable_data());
    }
    copy->set_signal(frame.get_signal());
    for (const auto& [key, value] : frame.get_properties())
        copy->set_property(key, value);
    emit(copy);
}

// Returns true while there may be more to do and false once the run has ended. A call reads at
// most one frame, and the order of the checks below keeps output of the old format ahead of the
// signal or frame that ends it.
bool stream_converter::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy || ended_)
        return false;
    // Nothing in a new format before the chain behind is built for it.
    if (awaiting_connection_)
        return true;
    // A frame put aside for a format change is taken before a new one is read, so none is lost or
    // overtaken. Its change is already applied by then, so it goes straight on to the conversion.
    mxbase::ptr_refcount<const mxcore::frame_base> frame = held_ ? held_ : proxy->read_frame_const(in_node);
    held_ = nullptr;
    if (!frame) {
        // The input was shut down: the run is being stopped.
        ended_ = true;
        return false;
    }
    if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
        ended_ = true;
        // What the converter still holds belongs before the end of the stream, but is not sent
        // when the stream ended with an error.
        if (started_ && !pass_through_ && !frame->get_properties().is_present(mxcore::names::stream_error))
            drain();
        forward(*frame);
        return false;
    }
    if (frame->get_signal() == mxcore::frame_signal_properties_changed) {
        // The stream changes after this frame: what is held goes out in the
        // old format first, and the next frame starts anew.
        if (started_ && !pass_through_)
            drain();
        started_ = false;
        forward(*frame);
        return true;
    }
    if (!frame->is_data()) {
        forward(*frame);
        return true;
    }
    // A frame without a play time counts as -1 and so brings on no change set for time 0 or later.
    // Only a higher count acts here; going back is left to set_time().
    if (const std::size_t due = changes_by(changes_, frame->get_properties().get_real_value(
                                                         mxcore::names::play_time, -1.0));
        due > applied_changes_) {
        // The frame is converted in the new format: what is held goes out in
        // the old one first.
        if (started_ && !pass_through_)
            drain();
        started_ = false;
        apply_changes(due);
        // The frame waits only if the output really changed. Otherwise it is converted in this
        // same call, after a fresh start.
        if (awaiting_connection_) {
            held_ = frame;
            return true;
        }
    }
    // Starts on the first data frame after init failed to leave it started, a jump, a drain for a
    // change, or when the input properties differ from the snapshot.
    if (!started_ || !get_in_node_const(in_node)->get_input_props().equals(started_input_)) {
        std::string why;
        if (!start_conversion(why))
            fail(__LINE__, why);
    }
    if (pass_through_)
        forward(*frame);
    else
        convert(*frame);
    return true;
}

void stream_converter::fail(int line, const std::string& what)
{
    // Makes later process() calls return false at once. The line is the caller's, so the report
    // points to where the failure was found.
    ended_ = true;
    mxmedia::fail_stream(get_media_proxy(), out_node, source_path, line, name() + ": " + what);
}

} // namespace mxconvert
