#include "factories.h"
#include "importer_base.h"
#include "plugin_support.h"
#include "test_signal.h"
#include "y4m_format.h"

#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"

#include <algorithm>

namespace mxmedia {

namespace {

const char* const source_path = "plugins/media/signal_importer";
const char* const audio_node = "audio";
const char* const video_node = "video";
constexpr uint64_t frames_per_chunk = 4096;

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
        return offset == 0 ? 0 : -1;
    }
    std::size_t read(void*, std::size_t) override { return 0; }
};

class signal_importer : public importer_base {
public:
    signal_importer(const std::string& db_id, const std::string& graph_id) : importer_base(db_id, graph_id)
    {
        update();
    }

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
        if (url != parsed_url_) {
            parsed_url_.clear();
            std::string error;
            if (!parse_test_url(url, signal_, error))
                fail_source(source_path, __LINE__, "test signal", url, error);
            parsed_url_ = url;
        }
        if (signal_.kind == test_signal::tone) {
            remove_out_node(video_node);
            add_out_node(audio_node);
            set_current(audio_node, audio_properties(signal_.sample_rate, signal_.channels, signal_.bits, false, 0));
        } else {
            remove_out_node(audio_node);
            add_out_node(video_node);
            set_current(video_node, mxcore::properties{
                                        {mxcore::names::media_type, video_media_type()},
                                        {mxcore::names::width, new mxcore::property_int(signal_.width)},
                                        {mxcore::names::height, new mxcore::property_int(signal_.height)},
                                        {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
                                        {mxcore::names::frame_rate, new mxcore::property_real(signal_.frame_rate())},
                                        {mxcore::names::frame_rate_num, new mxcore::property_int(signal_.rate_num)},
                                        {mxcore::names::frame_rate_den, new mxcore::property_int(signal_.rate_den)},
                                        {mxcore::names::interlace, new mxcore::property_string("progressive")},
                                    });
        }
    }

    bool init() override
    {
        done_ = 0;
        ended_ = false;
        set_progress(0.0);
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        if (parsed_url_.empty())
            mxbase::es::arg::raise(source_path, __LINE__, "signal importer '%s' has no url", get_id().c_str());
        const bool tone = signal_.kind == test_signal::tone;
        const char* node = tone ? audio_node : video_node;
        const uint64_t total = signal_.unit_count();
        const uint64_t count = tone ? std::min(frames_per_chunk, total - done_) : std::min<uint64_t>(1, total - done_);
        if (count == 0) {
            ended_ = true;
            set_progress(1.0);
            proxy->write_signal(node, mxcore::frame_signal_end_of_stream);
            return false;
        }
        mxbase::ptr_refcount<mxcore::standard_frame> frame;
        double time = 0.0, duration = 0.0;
        if (tone) {
            const std::size_t bytes = std::size_t(count) * signal_.channels * (signal_.bits / 8);
            frame = new mxcore::standard_frame(bytes);
            generate_tone(signal_, done_, std::size_t(count), frame->mutable_data());
            time = double(done_) / signal_.sample_rate;
            duration = double(count) / signal_.sample_rate;
        } else {
            frame = new mxcore::standard_frame(std::size_t(y4m_frame_size(signal_.width, signal_.height, "yuv420p")));
            generate_bars(signal_, done_, frame->mutable_data());
            duration = double(signal_.rate_den) / double(signal_.rate_num);
            time = double(done_) * duration;
        }
        done_ += count;
        const double part = double(done_) / double(total);
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(time));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(duration));
        frame->set_property(mxcore::names::progress, new mxcore::property_real(part));
        set_progress(part);
        proxy->write_frame(frame, node);
        return true;
    }

    // Moves to the sample frame or picture that plays at `seconds`; past the
    // end the next step ends the stream.
    void set_time(double seconds) override
    {
        check_seek_time(source_path, __LINE__, "test signal", parsed_url_, seconds);
        const double rate = signal_.kind == test_signal::tone ? double(signal_.sample_rate) : signal_.frame_rate();
        const uint64_t total = signal_.unit_count();
        done_ = std::min(total, unit_at_time(seconds, rate));
        ended_ = false;
        set_progress(total ? double(done_) / double(total) : 1.0);
    }

private:
    std::string parsed_url_;
    test_signal signal_;
    uint64_t done_ = 0;
    bool ended_ = false;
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
