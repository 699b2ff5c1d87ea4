/*
 * Carries a file exporter from its input requirements to a committed file. init() opens the
 * output, writes the start bytes a subclass supplies and records the input values they rest on;
 * process() then takes one frame per call until ended_ is set. update() turns the configuration,
 * or else those recorded values, into the requirement group of the in node, which is why
 * open_output() calls it again once it has recorded them. Write errors, failed streams and failed
 * commits all go through fail(), which discards the output before it raises.
 */
#include "exporter_base.h"

#include "plugin_support.h"

#include "mxbase/es.h"
#include "mxbase/url.h"
#include "mxcore/constraint_db.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

namespace mxmedia {

namespace {

const char* const source_path = "plugins/media/exporter_base";

} // namespace

// kind_ keeps only the pointer, so the string passed as kind must outlive the exporter, as a
// literal does.
exporter_base::exporter_base(const std::string& db_id, const std::string& graph_id, const char* kind,
                             uint32_t media_type, std::vector<requirement> requirements)
    : mxcore::media(db_id, graph_id), kind_(kind), media_type_(new mxcore::property_fourcc(media_type)),
      requirements_(std::move(requirements))
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
    set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
    set_configuration_constraint(mxcore::names::overwrite, new mxcore::constraint_bool);
    set_required_configuration({mxcore::names::url});
    add_in_node(in_node);
}

void exporter_base::update()
{
    mxbase::ptr_refcount<mxcore::constraint_db> group(new mxcore::constraint_db);
    group->set_constraint(mxcore::names::media_type, new mxcore::constraint_equal(media_type_));
    const mxcore::properties& cfg = get_configuration();
    for (const auto& r : requirements_) {
        auto value = cfg[r.key];
        if (!value)
            value = started_with_[r.key];
        // A key with neither a configured nor a recorded value takes its open constraint; with
        // that null too, the group says nothing about the key.
        if (value)
            group->set_constraint(r.key, new mxcore::constraint_equal(value));
        else if (r.open)
            group->set_constraint(r.key, r.open);
    }
    // An unchanged group keeps its object (set_requirement_group compares).
    set_requirement_group(in_node, "default", group);
}

const mxcore::properties& exporter_base::input() const { return get_in_node_const(in_node)->get_input_props(); }

int64_t exporter_base::input_int(const char* key) const
{
    // The kind is tested here because the static_cast at the end is unchecked: a real or string
    // value under this key must not reach it.
    const auto value = input()[key];
    if (!value || value->kind() != mxcore::property::kind_int) {
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error,
                       "%s exporter '%s': the input has no int '%s'", kind_, get_id().c_str(), key);
        mxbase::es::arg::raise(source_path, __LINE__, "%s exporter '%s': the input has no int '%s'", kind_,
                               get_id().c_str(), key);
    }
    return static_cast<const mxcore::property_int&>(*value).get_value();
}

bool exporter_base::open_output()
{
    const std::string url = get_configuration().get_string_value(mxcore::names::url, std::string());
    std::string error;
    if (!output_.open_url(url, error)) {
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error, "%s exporter '%s': %s",
                       kind_, get_id().c_str(), error.c_str());
        return false;
    }
    // The output is already open when start_bytes() runs, so a subclass that refuses the input by
    // raising leaves an open file behind, which init() discards.
    const std::vector<uint8_t> head = start_bytes();
    write(head.data(), head.size());
    // The file is written in this format to its end: a chain built again
    // during the run (a source whose format changed) must deliver it.
    started_with_ = mxcore::properties();
    // Keys the input lacks stay unset, so update() falls back to their open constraint.
    for (const auto& r : requirements_)
        if (const auto value = input()[r.key])
            started_with_.set(r.key, value);
    // Has to follow the loop above, since update() reads started_with_ to pin the group.
    update();
    return true;
}

bool exporter_base::init()
{
    // Clears what an earlier run left, so the same object can run again.
    ended_ = false;
    reset_counts();
    output_.discard();
    try {
        return open_output();
    } catch (const mxbase::es::error&) {
        output_.discard();
        return false;
    }
}

bool exporter_base::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy || ended_)
        return false;
    // Opens the output when it is not open yet. The test of ended_ above comes first, so a file
    // already committed or discarded is not opened anew by a late call.
    if (!output_.is_open() && !open_output())
        mxbase::es::call::raise(source_path, __LINE__, "%s exporter '%s': cannot open the output", kind_,
                                get_id().c_str());
    mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const(in_node);
    if (!frame) {
        // The input was shut down: the run stopped before its end.
        ended_ = true;
        output_.discard();
        return false;
    }
    if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
        // Set before finish() and commit(), so that if either raises, later calls return false
        // instead of reading on.
        ended_ = true;
        const auto error = frame->get_properties()[mxcore::names::stream_error];
        if (error)
            fail(__LINE__, "the input failed: " + error->to_string());
        // finish() may still patch the file, so it has to run before the commit.
        finish();
        std::string why;
        if (!output_.commit(get_configuration().get_bool_value(mxcore::names::overwrite, false), why))
            fail(__LINE__, why);
        // Reached only after a successful commit. This sets the flag of exporter_counts, not the
        // ended_ of this class, which is also set when a run fails or is cut short.
        mark_stream_ended();
        return false;
    }
    // A frame that is neither data nor the end of the stream is passed over, and the run goes on.
    if (frame->is_data()) {
        write_frame(*frame);
        // Counted after the write, so a frame whose write raised is not in the counts.
        count_frame(*frame, input());
    }
    return true;
}

void exporter_base::write(const void* data, std::size_t size)
{
    if (!output_.write(data, size))
        fail(__LINE__, output_.error());
}

void exporter_base::fail(int line, const std::string& what)
{
    output_.discard();
    ended_ = true;
    mxcore::report(source_path, line, report_category, 3, mxcore::severity_error, "%s exporter '%s': %s", kind_,
                   get_id().c_str(), what.c_str());
    mxbase::es::call::raise(source_path, line, "%s exporter '%s': %s", kind_, get_id().c_str(), what.c_str());
}

} // namespace mxmedia
