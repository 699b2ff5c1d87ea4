// Graph descriptions: the time to encode a graph of N plugins (a source, N - 2
// pass-through filters in a chain, a sink), to decode that description into
// an empty graph, and to write and read the description's text form, for
// N = 10, 100, 1000. Counters: "bytes" is the size of the text form,
// "plugins" the plugin count.
//
// Decoding makes every link through the auto-connection, which traces its
// steps; the traces are dropped.
#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxcore/properties_text.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using mxbase::ptr_refcount;
using mxcore::properties;

constexpr const char* source_id = "bench/source";

const mxcore::plugin_db& bench_db()
{
    static const std::unique_ptr<mxcore::plugin_db> db = [] {
        mxcore::discard_traces();
        auto made = std::make_unique<mxcore::plugin_db>();
        mxtestkit::register_test_plugins(*made);
        // The kit's source under an id that decode adds as a plain plugin
        // (an importer id would need a readable source URL).
        made->register_plugin(source_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new mxtestkit::testsrc_plugin(d, g));
        });
        return made;
    }();
    return *db;
}

std::string instance(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "p%05d", i);
    return text;
}

// The chain, each plugin with a small configuration of several kinds.
std::unique_ptr<mxencode::graph> chain_graph(int plugins)
{
    auto g = std::make_unique<mxencode::graph>("bench", bench_db());
    std::string from =
        g->add_plugin(source_id, "bench", properties{{"outs", new mxcore::property_string("video")}}, instance(0));
    std::string from_node = "video";
    for (int i = 1; i < plugins - 1; ++i) {
        const properties cfg{{"gain", new mxcore::property_real(1.0 / (i + 1))},
                             {"label", new mxcore::property_string("stage " + std::to_string(i))},
                             {"order", new mxcore::property_int(i)},
                             {"tag", new mxcore::property_fourcc(mxcore::fourcc_code("pass"))}};
        const std::string id = g->add_plugin(mxtestkit::pass_id, "bench", cfg, instance(i));
        g->connect(from, from_node, id, "in", 0);
        from = id;
        from_node = "out";
    }
    const std::string sink = g->add_plugin(mxtestkit::sink_id, "bench", properties(), instance(plugins - 1));
    g->connect(from, from_node, sink, "in", 0);
    return g;
}

properties description_of(int plugins)
{
    properties d;
    chain_graph(plugins)->encode(d);
    return d;
}

void set_counters(benchmark::State& state, const properties& d)
{
    state.counters["plugins"] = double(state.range(0));
    state.counters["bytes"] = double(mxcore::write_properties_text(d).size());
}

void bm_encode(benchmark::State& state)
{
    const auto g = chain_graph(int(state.range(0)));
    properties d;
    for (auto _ : state) {
        d.clear();
        g->encode(d);
        benchmark::DoNotOptimize(d);
    }
    set_counters(state, d);
}

void bm_decode(benchmark::State& state)
{
    const properties d = description_of(int(state.range(0)));
    for (auto _ : state) {
        auto g = std::make_unique<mxencode::graph>("empty", bench_db());
        benchmark::DoNotOptimize(g->decode(d, false));
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    set_counters(state, d);
}

// The same graph built by hand, link by link: what decode's connections cost
// without reading a description.
void bm_build(benchmark::State& state)
{
    for (auto _ : state) {
        auto g = chain_graph(int(state.range(0)));
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["plugins"] = double(state.range(0));
}

void bm_text_write(benchmark::State& state)
{
    const properties d = description_of(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mxcore::write_properties_text(d));
    set_counters(state, d);
}

void bm_text_read(benchmark::State& state)
{
    const properties d = description_of(int(state.range(0)));
    const std::string text = mxcore::write_properties_text(d);
    for (auto _ : state)
        benchmark::DoNotOptimize(mxcore::read_properties_text(text));
    set_counters(state, d);
}

BENCHMARK(bm_encode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_decode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_build)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_text_write)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_text_read)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
