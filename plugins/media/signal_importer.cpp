/*
 * Produces a tone or a bars picture stream from nothing but a "test:" URL. update() parses the URL
 * and describes the single out node that fits it, and each process() step generates and writes one
 * frame. The position is the pair phase_ and done_: the format in force and the units already
 * produced in it. When the URL asks for a change of format, the importer describes the node anew
 * and writes nothing until connect_out_node() reports that the chain is connected again.
 * set_time() moves the same position, crossing the change in either direction.
 */
#include "factories.h"
#include "importer_base.h"
#include "pcm_frames.h"
#include "plugin_support.h"
#include "test_signal.h"
#include "y4m_format.h"

#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"

#include <algorithm>

namespace mxmedia {

namespace {

const char* const source_path = "plugins/media/signal_importer";
const char* const audio_node = "audio";
const char* const video_node = "video";

// "test:" URLs name no data: their reader is empty, it only carries the
// URL's properties for preflight.
class test_scheme_reader : public mxcore::reader {
public:
    test_scheme_reader() : mxcore::reader("io/reader/test", std::string()) {}
    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
    }
    int64_t seek(int64_t offset, int origin) override
    {
        (void)origin;
        // The source is empty, so its start and its end are both offset 0 and the origin makes no
        // difference.
        return offset == 0 ? 0 : -1;
    }
    std::size_t read(void*, std::size_t) override { return 0; }
};

class signal_importer : public importer_base {
public:
    signal_importer(const std::string& db_id, const std::string& graph_id) : importer_base(db_id, graph_id)
    {
        // Called within the constructor this runs this class's own update(), so the out nodes
        // exist as soon as the object does.
        update();
    }

    // Decides from the URL's properties alone. Only the scheme and the kind are checked:
    // "test:tone?rate=5" is accepted here and refused by update(), which gives the reason.
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>& r) override
    {
        if (!r)
            return false;
        const mxcore::properties& props = r->get_properties();
        return props.get_string_value(mxcore::names::url_scheme, std::string()) == "test" &&
               is_test_signal_url(props.get_string_value(mxcore::names::url, std::string()));
    }

    void update() override
    {
        const std::string url = source_url();
        if (url.empty()) {
            // Undescribed until a URL says which signal: offer both kinds.
            parsed_url_.clear();
            add_out_node(audio_node);
            add_out_node(video_node);
            set_current(audio_node, mxcore::properties{{mxcore::names::media_type, audio_media_type()}});
            set_current(video_node, mxcore::properties{{mxcore::names::media_type, video_media_type()}});
            return;
        }
        // An unchanged URL is not parsed again, so an update in the middle of a run keeps the
        // phase and describes the format in force.
        if (url != parsed_url_) {
            // Cleared before parsing because fail_source() raises: after a bad URL it stays empty,
            // process() refuses to run and the next update() parses again.
            parsed_url_.clear();
            phase_ = 0;
            std::string error;
            if (!parse_test_url(url, signal_, error))
                fail_source(source_path, __LINE__, "test signal", url, error);
            parsed_url_ = url;
        }
        describe(current());
    }

    // Rewinds for a new run. If the last one stopped after the change, the out node still
    // describes the second format, so update() has to describe the first one again.
    bool init() override
    {
        done_ = 0;
        ended_ = false;
        awaiting_connection_ = false;
        if (phase_ != 0) {
            phase_ = 0;
            update();
        }
        set_progress(0.0);
        return true;
    }

    // After a change of format the out node waits for the chain behind it
    // to be built again; its connection again ends the wait.
    void connect_out_node(const std::string& out, const std::string& write_id) override
    {
        importer_base::connect_out_node(out, write_id);
        if (out == node_name())
            awaiting_connection_ = false;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        if (parsed_url_.empty())
            mxbase::es::arg::raise(source_path, __LINE__, "signal importer '%s' has no url", get_id().c_str());
        // Nothing in a new format before the chain behind is built for it.
        if (awaiting_connection_)
            return true;
        const test_signal& signal = current();
        const bool tone = signal.kind == test_signal::tone;
        const char* node = node_name();
        const uint64_t total = phase_units();
        // A tone frame holds many samples, a video frame one picture. One second of 48000 Hz
        // 16-bit stereo goes out as 16384, 16384 and 15232 samples, the last being what is left.
        const uint64_t per_frame =
            tone ? pcm_frame_samples(signal.unit_rate(), uint64_t(signal.channels) * (signal.bits / 8)) : 1;
        const uint64_t count = std::min(per_frame, total - done_);
        // The current phase is used up. The first phase of a changing signal leads into the second
        // without writing anything; otherwise the stream ends, and ended_ keeps later steps from
        // signalling the end again.
        if (count == 0) {
            if (phase_ == 0 && signal_.after) {
                enter_phase(1);
                return true;
            }
            ended_ = true;
            set_progress(1.0);
            proxy->write_signal(node, mxcore::frame_signal_end_of_stream);
            return false;
        }
        mxbase::ptr_refcount<mxcore::standard_frame> frame;
        const double rate = signal.unit_rate();
        // Computed from the unit index instead of adding up durations, so rounding errors do not
        // pile up. With a change at 2.0 s, picture 25 of the second phase at 25 pictures a second
        // plays at 3.0 s.
        const double time = phase_start() + double(done_) / rate;
        const double duration = double(count) / rate;
        if (tone) {
            const std::size_t bytes = std::size_t(count) * signal.channels * (signal.bits / 8);
            frame = mxcore::make_standard_frame(bytes);
            generate_tone(signal, done_, std::size_t(count), frame->mutable_data());
        } else {
            frame = mxcore::make_standard_frame(std::size_t(y4m_frame_size(signal.width, signal.height, "yuv420p")));
            generate_bars(signal, done_, frame->mutable_data());
        }
        // Advanced after the time and the content were taken from the old value, and before
        // overall_part(), so that the progress includes this frame.
        done_ += count;
        const double part = overall_part();
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(time));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(duration));
        frame->set_property(mxcore::names::progress, new mxcore::property_real(part));
        set_progress(part);
        proxy->write_frame(frame, node);
        return true;
    }

    // Moves to the sample frame or picture that plays at `seconds`, in the
    // format of that time; past the end the next step ends the stream.
    void set_time(double seconds) override
    {
        check_seek_time(source_path, __LINE__, "test signal", parsed_url_, seconds);
        // The moment of the change belongs to the new format. With a change at 2.0 s to 25
        // pictures a second, 2.5 s is 0.5 s into phase 1, which is 12.5 units and so picture 12.
        const int phase = signal_.after && seconds >= signal_.change_at ? 1 : 0;
        const test_signal& signal = phase == 0 ? signal_ : *signal_.after;
        const uint64_t units = phase == 0 ? signal_.units_before_change() : signal_.units_after_change();
        const double from = phase == 0 ? seconds : seconds - signal_.change_at;
        // A move after the end of the stream makes process() produce again.
        ended_ = false;
        // Only a move across the change needs the chain rebuilt. enter_phase() sets done_ to 0, so
        // it has to come before the assignment below.
        if (phase != phase_)
            enter_phase(phase);
        // Capped at the phase's unit count, which also keeps the subtraction in process() from
        // going below zero.
        done_ = std::min(units, unit_at_time(from, signal.unit_rate()));
        set_progress(overall_part());
    }

private:
    const test_signal& current() const { return phase_ == 0 || !signal_.after ? signal_ : *signal_.after; }
    const char* node_name() const { return signal_.kind == test_signal::tone ? audio_node : video_node; }
    uint64_t phase_units() const { return phase_ == 0 ? signal_.units_before_change() : signal_.units_after_change(); }
    double phase_start() const { return phase_ == 0 ? 0.0 : signal_.change_at; }
    // Progress in units, not in seconds: with 50 pictures before the change and 100 after it, 25
    // done in the second phase make 75 / 150 = 0.5. A parsed signal has at least one unit, so the
    // divisor is not zero.
    double overall_part() const
    {
        const uint64_t before = signal_.units_before_change();
        const uint64_t all = before + signal_.units_after_change();
        return double(phase_ == 0 ? done_ : before + done_) / double(all);
    }

    // The out node of one format or the other.
    void describe(const test_signal& signal)
    {
        if (signal.kind == test_signal::tone) {
            remove_out_node(video_node);
            add_out_node(audio_node);
            set_current(audio_node, audio_properties(signal.sample_rate, signal.channels, signal.bits, false, 0));
        } else {
            remove_out_node(audio_node);
            add_out_node(video_node);
            set_current(video_node, mxcore::properties{
                                        {mxcore::names::media_type, video_media_type()},
                                        {mxcore::names::width, new mxcore::property_int(signal.width)},
                                        {mxcore::names::height, new mxcore::property_int(signal.height)},
                                        {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
                                        {mxcore::names::frame_rate, new mxcore::property_real(signal.frame_rate())},
                                        {mxcore::names::frame_rate_num, new mxcore::property_int(signal.rate_num)},
                                        {mxcore::names::frame_rate_den, new mxcore::property_int(signal.rate_den)},
                                        {mxcore::names::interlace, new mxcore::property_string("progressive")},
                                    });
        }
    }

    // Switches to the format before (0) or after (1) the change: the out
    // node describes it, and the proxy is told, so that the chain behind is
    // built again; nothing is written until the node is connected again.
    void enter_phase(int phase)
    {
        phase_ = phase;
        done_ = 0;
        describe(current());
        // Set before the proxy is told, so that a connection made during that call can already
        // clear it.
        awaiting_connection_ = true;
        if (mxcore::media_proxy* proxy = get_media_proxy())
            proxy->properties_have_changed(node_name());
    }

    // The URL that signal_ was parsed from; empty while there is no usable signal.
    std::string parsed_url_;
    test_signal signal_;
    // 0 before the change of format, 1 after it; units done in the phase.
    int phase_ = 0;
    // Counts from the start of the current phase, not of the stream: sample frames for a tone,
    // pictures for bars.
    uint64_t done_ = 0;
    bool ended_ = false;
    // Set by enter_phase(); cleared by connect_out_node() for the current node and by init().
    bool awaiting_connection_ = false;
};

} // namespace

plugin_ptr make_signal_importer(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new signal_importer(db_id, graph_id));
}

mxbase::ptr_refcount<mxcore::reader> make_test_scheme_reader()
{
    return mxbase::ptr_refcount<mxcore::reader>(new test_scheme_reader);
}

} // namespace mxmedia
