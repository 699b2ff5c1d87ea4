// A whole graph under the push controller: a source, one pass-through and a
// null sink, each on its own proxy thread, move 1,000,000 frames of 4 KiB.
// The figure is microseconds per frame from the start of run to its end
// ("us_per_frame"), building and tearing down the graph excluded.
//
// kit:  the test kit's testsrc, pass and sink (the source fills every frame
//       and makes its two time properties anew, as a real importer would).
// lean: a source that only allocates a zeroed frame and stamps it with two
//       shared properties, and a sink that only drops what it reads, so the
//       figure is mostly the hand-off itself: requests, buffers, wake-ups.
//
// The number of frames can be lowered for a quick look with the environment
// variable MXENCODE_BENCH_FRAMES, and the controller's memory limit (default
// 1000000 bytes) set with MXENCODE_BENCH_MAX_MEMORY.
#include "mxbase/file.h"
#include "mxcore/frame.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/runtimecontroller_push.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

namespace {

constexpr int64_t default_frame_total = 1000000;
constexpr int64_t frame_bytes = 4096;

// A positive whole number from the environment, or `fallback`.
int64_t setting(const char* name, int64_t fallback)
{
    const std::string text = mxbase::env::get_env(name);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return fallback;
    return value;
}

int64_t frame_total()
{
    return setting("MXENCODE_BENCH_FRAMES", default_frame_total);
}

// Out node "out"; "frame-count" frames of frame_bytes zero bytes, then the end of stream.
class lean_source : public mxcore::importer {
public:
    lean_source(const std::string& db_id, const std::string& graph_id) : importer(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
        add_out_node("out");
    }
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>&) override { return true; }
    bool init() override
    {
        remaining_ = get_configuration().get_int_value("frame-count", 0);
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
        mxbase::ptr_refcount<mxcore::standard_frame> frame(new mxcore::standard_frame(std::size_t(frame_bytes)));
        frame->set_property(mxcore::names::play_time, time_);
        frame->set_property(mxcore::names::duration, duration_);
        proxy->write_frame(frame, "out");
        return true;
    }

private:
    int64_t remaining_ = 0;
    const mxbase::ptr_refcount<const mxcore::property> time_{new mxcore::property_real(0.0)};
    const mxbase::ptr_refcount<const mxcore::property> duration_{new mxcore::property_real(0.02)};
};

// In node "in": drops every frame up to the end of the stream.
class null_sink : public mxcore::media {
public:
    null_sink(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
        add_in_node("in");
    }
    bool process() override
    {
        const auto frame = get_media_proxy()->read_frame_const("in");
        return frame && frame->get_signal() != mxcore::frame_signal_end_of_stream;
    }
};

void register_plugins(mxcore::plugin_db& db)
{
    mxtestkit::register_test_plugins(db);
    db.register_plugin("bench/lean-source", [](const std::string& d, const std::string& g) {
        return mxbase::ptr_refcount<mxcore::plugin>(new lean_source(d, g));
    });
    db.register_plugin("bench/null-sink", [](const std::string& d, const std::string& g) {
        return mxbase::ptr_refcount<mxcore::plugin>(new null_sink(d, g));
    });
}

void run_graph(benchmark::State& state, const char* source_id, const char* source_node, const char* sink_id)
{
    mxcore::plugin_db db;
    register_plugins(db);
    const int64_t frames = frame_total();
    const mxcore::properties source_cfg{{"outs", new mxcore::property_string(source_node)},
                                        {"frame-count", new mxcore::property_int(frames)},
                                        {"frame-size", new mxcore::property_int(frame_bytes)}};

    double seconds = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        mxencode::graph g("bench", db);
        const std::string src = g.add_plugin(source_id, "bench", source_cfg, "src");
        const std::string pass = g.add_plugin(mxtestkit::pass_id, "bench", mxcore::properties(), "pass");
        const std::string sink = g.add_plugin(sink_id, "bench", mxcore::properties(), "sink");
        if (!g.connect(src, source_node, pass, "in", 0) || !g.connect(pass, "out", sink, "in", 0)) {
            state.SkipWithError("the graph cannot be connected");
            return;
        }
        mxencode::runtimecontroller_push controller;
        controller.set_max_memory(uint64_t(setting("MXENCODE_BENCH_MAX_MEMORY", int64_t(controller.get_max_memory()))));
        const auto start = std::chrono::steady_clock::now();
        const bool ok = controller.run(&g, nullptr);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(controller.get_failure().c_str());
            return;
        }
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        ++runs;
    }
    state.SetItemsProcessed(runs * frames);
    state.counters["frames"] = double(frames);
    state.counters["us_per_frame"] = runs ? seconds * 1e6 / double(runs * frames) : 0.0;
}

void kit_graph(benchmark::State& state)
{
    run_graph(state, mxtestkit::testsrc_id, "video", mxtestkit::sink_id);
}

void lean_graph(benchmark::State& state)
{
    run_graph(state, "bench/lean-source", "out", "bench/null-sink");
}

BENCHMARK(kit_graph)->Name("graph_run/kit")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(lean_graph)->Name("graph_run/lean")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
