/*
 * Produces synthetic frames for graphs under test, with no real media behind them. The
 * configuration drives it: update() turns the settings into out nodes and their current
 * properties, and process() writes one frame to each of those nodes per call. The position in the
 * stream lives in frames_written_ and ended_, which process() reads and advances. Once the
 * configured number of frames is out, one more call sends the end-of-stream signals and the source
 * stays silent after that. preflight() stands apart from this and decides whether an input belongs
 * to the importer.
 */
#include "testkit.h"

#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mxtestkit {

namespace {

using mxcore::properties;

const char* const in_node = "in";
const char* const content_mark = "TESTSRC";

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The out-node names of "outs": a comma-separated string, or a list of strings.
std::vector<std::string> out_names(const properties& cfg)
{
    std::vector<std::string> names;
    const auto outs = cfg["outs"];
    if (!outs) {
        // An absent setting gives both default nodes, whereas "outs" set to an empty string ends
        // up with no nodes at all.
        names = {"video", "audio"};
    } else if (outs->kind() == mxcore::property::kind_list) {
        for (const auto& item : cfg.get_list_value("outs"))
            names.push_back(trimmed(item->to_string()));
    } else {
        const std::string text = cfg.get_string_value("outs");
        std::size_t start = 0;
        // The limit is inclusive so that the piece after the last comma is still read. For "a, b"
        // (size 4) the first pass takes "a" and moves start to 2, the second finds no comma, takes
        // " b" up to 4 and sets start to 5, which ends the loop.
        while (start <= text.size()) {
            const auto comma = std::min(text.find(',', start), text.size());
            names.push_back(trimmed(text.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    // Empty pieces are dropped here for both forms, so "a,,b" gives a and b.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    return names;
}

// The sets are built once and shared by all instances, so a caller has to copy one before changing
// it, as update() does. A name other than video or audio starts from an empty set.
const properties& default_props(const std::string& name)
{
    static const properties video{
        {mxcore::names::media_type, video_type()},
        {mxcore::names::width, new mxcore::property_int(320)},
        {mxcore::names::height, new mxcore::property_int(240)},
        {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
        {mxcore::names::frame_rate, new mxcore::property_real(25.0)},
    };
    static const properties audio{
        {mxcore::names::media_type, audio_type()},
        {mxcore::names::channel_count, new mxcore::property_int(2)},
        {mxcore::names::bit_depth, new mxcore::property_int(16)},
        {mxcore::names::sample_rate, new mxcore::property_int(48000)},
    };
    static const properties none;
    return name == "video" ? video : name == "audio" ? audio : none;
}

} // namespace

testsrc_plugin::testsrc_plugin(const std::string& db_id, const std::string& graph_id)
    : mxcore::importer(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
    set_configuration_constraint("outs", new mxcore::constraint_string);
    set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
    set_configuration_constraint("frame-count", new mxcore::constraint_range_int(0, 1000000));
    set_configuration_constraint("frame-size", new mxcore::constraint_range_int(0, 1 << 24));
    set_configuration_constraint("frame-duration", new mxcore::constraint_range_real(0.0, 3600.0));
    add_in_node(in_node);
    // Creates the default nodes at once, so the plugin has outputs before anybody configures it.
    update();
}

void testsrc_plugin::update()
{
    const properties& cfg = get_configuration();
    const std::vector<std::string> names = out_names(cfg);

    for (const auto& node : get_out_nodes())
        if (std::find(names.begin(), names.end(), node->get_id()) == names.end())
            remove_out_node(node->get_id());

    for (const auto& name : names) {
        add_out_node(name);
        properties current = default_props(name);
        const std::string prefix = "out." + name + ".";
        // Settings of the form "out.<name>.<key>" override the defaults: with the prefix
        // "out.video." the setting "out.video.width" replaces the width of 320. A key that is
        // nothing but the prefix is passed over, as it would leave an empty property name.
        for (const auto& [key, value] : cfg)
            if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
                current.set(key.substr(prefix.size()), value);
        set_current(name, current);
    }
}

bool testsrc_plugin::preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>& r)
{
    // A configured answer wins over the content and is given even without a reader.
    if (get_configuration().is_present("preflight"))
        return get_configuration().get_bool_value("preflight", false);
    if (!r)
        return false;
    // Seven bytes hold the mark without its terminating zero, hence memcmp and not a string
    // comparison. A shorter input fails the length check.
    char head[7] = {};
    if (r->seek(0, mxcore::seek_from_start) != 0)
        return false;
    return r->read(head, sizeof head) == sizeof head && std::memcmp(head, content_mark, sizeof head) == 0;
}

bool testsrc_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy || ended_)
        return false;
    const properties& cfg = get_configuration();
    const int64_t count = cfg.get_int_value("frame-count", 3);
    const auto nodes = get_out_nodes();

    // Tested before writing: with a count of 3 the fourth call sends the signals, and with 0 the
    // first one does.
    if (frames_written_ >= count) {
        for (const auto& node : nodes)
            proxy->write_signal(node->get_id(), mxcore::frame_signal_end_of_stream);
        ended_ = true;
        return false;
    }

    const double duration = cfg.get_real_value("frame-duration", 0.04);
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto size = static_cast<std::size_t>(std::max<int64_t>(0, cfg.get_int_value("frame-size", 16)));
    for (const auto& node : nodes) {
        // Every byte is written below.
        mxbase::ptr_refcount<mxcore::standard_frame> frame = mxcore::make_standard_frame(size, mxcore::frame_bytes::unset);
        // The fill value is the low byte of the frame's index, so neighbouring frames differ and
        // frame 256 is filled with 0 again.
        if (size)
            std::memset(frame->mutable_data(), int(frames_written_ & 0xff), size);
        // Multiplying instead of adding up keeps rounding errors from growing with the stream.
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(double(frames_written_) * duration));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(duration));
        proxy->write_frame(frame, node->get_id());
    }
    // Advanced after the loop, so the frames of one call share index and time on all nodes.
    ++frames_written_;
    return true;
}

} // namespace mxtestkit
