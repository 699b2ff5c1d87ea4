// Frame hand-off through a whole graph under the push controller, as one
// process: a source, K pass-through stages and R sinks, each plugin on its
// own proxy thread.
//
//   bench_handoff --frames N --size BYTES --stages K --readers R
//
// The source writes N data frames of BYTES bytes (its bytes are not filled:
// the figure is the hand-off, not the making of content) and the end of the
// stream; every stage passes each frame on as it is; the R sinks all read the
// last stage's output (the source's with no stage). Each sink prints
// "delivered N" with the data frames it took; the program exits non-zero when
// the run fails or a sink missed a frame or a byte.
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/proxy.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const source_id = "handoff/source";
const char* const stage_id = "handoff/stage";
const char* const sink_id = "handoff/sink";

// Out node "out": "frame-count" frames of "frame-size" bytes, then the end of stream.
class source : public mxcore::importer {
public:
    source(const std::string& db_id, const std::string& graph_id) : importer(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
        add_out_node("out");
    }
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>&) override { return true; }
    bool init() override
    {
        remaining_ = get_configuration().get_int_value("frame-count", 0);
        size_ = std::size_t(get_configuration().get_int_value("frame-size", 0));
        return true;
    }
    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (remaining_ <= 0) {
            proxy->write_signal("out", mxcore::frame_signal_end_of_stream);
            return false;
        }
        --remaining_;
        auto frame = mxcore::make_standard_frame(size_, mxcore::frame_bytes::unset);
        frame->set_property(mxcore::names::play_time, time_);
        frame->set_property(mxcore::names::duration, duration_);
        proxy->write_frame(frame, "out");
        return true;
    }

private:
    int64_t remaining_ = 0;
    std::size_t size_ = 0;
    const mxbase::ptr_refcount<const mxcore::property> time_{new mxcore::property_real(0.0)};
    const mxbase::ptr_refcount<const mxcore::property> duration_{new mxcore::property_real(0.02)};
};

// In node "in", out node "out": passes every frame on, the end of the stream included.
class stage : public mxcore::media {
public:
    stage(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, "filter");
        add_in_node("in");
        add_out_node("out");
    }
    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        const auto frame = proxy->read_frame_const("in");
        if (!frame)
            return false;
        proxy->write_frame(mxbase::ptr_const_cast<mxcore::frame_base>(frame), "out");
        return frame->get_signal() != mxcore::frame_signal_end_of_stream;
    }
};

// In node "in": counts the data frames and their bytes up to the end of the stream.
class sink : public mxcore::media {
public:
    sink(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
        add_in_node("in");
    }
    bool process() override
    {
        const auto frame = get_media_proxy()->read_frame_const("in");
        if (!frame)
            return false;
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            ended = true;
            return false;
        }
        if (frame->is_data()) {
            ++frames;
            bytes += frame->data_size();
        }
        return true;
    }

    int64_t frames = 0;
    uint64_t bytes = 0;
    bool ended = false;
};

struct settings {
    int64_t frames = 3000000;
    int64_t size = 4096;
    int64_t stages = 0;
    int64_t readers = 1;
};

bool parse_count(const char* text, int64_t& value)
{
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && stop == end && value >= 0;
}

bool parse(int argc, char** argv, settings& s)
{
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const std::string key = argv[i];
        int64_t* target = key == "--frames"    ? &s.frames
                          : key == "--size"    ? &s.size
                          : key == "--stages"  ? &s.stages
                          : key == "--readers" ? &s.readers
                                               : nullptr;
        if (!target || !parse_count(argv[i + 1], *target))
            return false;
    }
    return s.readers >= 1;
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    if (!parse(argc, argv, s)) {
        std::fprintf(stderr, "usage: bench_handoff --frames N --size BYTES --stages K --readers R (R >= 1)\n");
        return 2;
    }

    mxcore::plugin_db db;
    db.register_plugin(source_id, [](const std::string& d, const std::string& g) {
        return mxbase::ptr_refcount<mxcore::plugin>(new source(d, g));
    });
    db.register_plugin(stage_id, [](const std::string& d, const std::string& g) {
        return mxbase::ptr_refcount<mxcore::plugin>(new stage(d, g));
    });
    db.register_plugin(sink_id, [](const std::string& d, const std::string& g) {
        return mxbase::ptr_refcount<mxcore::plugin>(new sink(d, g));
    });

    mxencode::graph g("handoff", db);
    const mxcore::properties source_cfg{{"frame-count", new mxcore::property_int(s.frames)},
                                        {"frame-size", new mxcore::property_int(s.size)}};
    std::string last = g.add_plugin(source_id, "handoff", source_cfg, "source");
    for (int64_t k = 0; k < s.stages; ++k) {
        const std::string next = g.add_plugin(stage_id, "handoff", mxcore::properties(), "stage" + std::to_string(k));
        if (!g.connect(last, "out", next, "in", 0)) {
            std::fprintf(stderr, "bench_handoff: stage %lld cannot be connected\n", static_cast<long long>(k));
            return 1;
        }
        last = next;
    }
    std::vector<std::string> sinks;
    for (int64_t r = 0; r < s.readers; ++r) {
        sinks.push_back(g.add_plugin(sink_id, "handoff", mxcore::properties(), "sink" + std::to_string(r)));
        if (!g.connect(last, "out", sinks.back(), "in", 0)) {
            std::fprintf(stderr, "bench_handoff: sink %lld cannot be connected\n", static_cast<long long>(r));
            return 1;
        }
    }

    mxencode::runtimecontroller_push controller;
    if (!controller.run(&g, nullptr)) {
        std::fprintf(stderr, "bench_handoff: the run failed: %s\n", controller.get_failure().c_str());
        return 1;
    }

    int status = 0;
    for (const std::string& id : sinks) {
        const auto* counted = dynamic_cast<const sink*>(g.get_proxies().at(id)->get_plugin().get());
        if (!counted) {
            std::fprintf(stderr, "bench_handoff: %s is not a sink\n", id.c_str());
            return 1;
        }
        std::printf("delivered %lld\n", static_cast<long long>(counted->frames));
        if (counted->frames != s.frames || counted->bytes != uint64_t(s.frames) * uint64_t(s.size) ||
            !counted->ended) {
            std::fprintf(stderr, "bench_handoff: %s took %lld frames, %llu bytes%s\n", id.c_str(),
                         static_cast<long long>(counted->frames), static_cast<unsigned long long>(counted->bytes),
                         counted->ended ? "" : ", no end of stream");
            status = 1;
        }
    }
    return status;
}
