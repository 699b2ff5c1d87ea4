// The converter search: branches found and time taken against the maximum
// depth (1 to 7) and the number of dsp plugins in the database (10, 50, 200
// synthetic plugins), for two kinds of plugin sets:
//
// properties: each plugin can be configured to set one of eight integer
//             properties (every fifth one two of them); the source gives 0
//             for all, the sink needs 1 for two of them. The chains need at
//             most two plugins, so a larger depth adds no work.
// formats:    each plugin turns one stream format into another (its input
//             requires one value of "format", its output has another fixed);
//             N / 4 formats, a chain from the first to the last. This is a
//             path search through the conversion graph: the work grows with
//             the depth.
//
// Each case is timed for two calls: evaluate, which lists every branch up to
// the depth, and evaluate_best, which searches one depth after the other and
// stops at the first depth no deeper search changes. Every step of the
// search writes a trace line; a sink counts them (the steps) and the tables
// go to standard error. The list of dsp plugins is made once per process, from
// the 200-plugin database; the smaller databases skip the ids they lack.
#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using mxbase::ptr_refcount;
using mxcore::properties;

constexpr int largest_set = 200;
constexpr int property_count = 8;

ptr_refcount<const mxcore::property> int_value(int64_t v) { return new mxcore::property_int(v); }

std::string property_name(int i) { return "p" + std::to_string(i); }

std::string synthetic_id(int k)
{
    char text[32];
    std::snprintf(text, sizeof text, "media/dsp/synth/%03d", k);
    return text;
}

// Plugin k of the properties set: configurable for p(k mod 8), and every
// fifth also for the next property.
class property_converter : public mxcore::media {
public:
    property_converter(const std::string& db_id, const std::string& graph_id, int k) : media(db_id, graph_id)
    {
        names_.push_back(property_name(k % property_count));
        if (k % 5 == 0)
            names_.push_back(property_name((k + 1) % property_count));
        for (const auto& name : names_)
            set_configuration_constraint(name, new mxcore::constraint_range_int(0, 100));
        quality_ = 1.0f - float(k % 7) / 100.0f;
        add_in_node("in");
        add_out_node("out");
    }
    void update() override
    {
        properties current = get_in_node_const("in")->get_input_props();
        properties configurable;
        for (const auto& name : names_) {
            auto value = get_configuration()[name];
            if (value)
                current.set(name, value);
            configurable.set(name, value ? value : int_value(0));
        }
        set_current("out", current);
        set_configurable("out", configurable);
    }
    float get_quality_change() const override { return quality_; }

private:
    std::vector<std::string> names_;
    float quality_;
};

// Plugin k of the formats set over `formats` formats: from one format to another.
class format_converter : public mxcore::media {
public:
    format_converter(const std::string& db_id, const std::string& graph_id, int k, int formats)
        : media(db_id, graph_id)
    {
        // A fixed pseudo-random edge per plugin, never from a format to itself.
        const uint32_t mixed = uint32_t(k) * 2654435761u;
        from_ = int((mixed >> 8) % uint32_t(formats));
        to_ = int((mixed >> 20) % uint32_t(formats - 1));
        if (to_ >= from_)
            ++to_;
        add_in_node("in");
        add_out_node("out");
    }
    void update() override
    {
        properties current = get_in_node_const("in")->get_input_props();
        const properties fixed{{"format", int_value(to_)}};
        current.merge(fixed);
        set_current("out", current);
        set_fixed("out", fixed);
        ptr_refcount<mxcore::constraint_db> group(new mxcore::constraint_db);
        group->set_constraint("format", new mxcore::constraint_equal(int_value(from_)));
        set_requirement_group("in", "format", group);
    }

private:
    int from_ = 0, to_ = 1;
};

class source : public mxcore::media {
public:
    source(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "importer");
        add_out_node("out");
    }
    void update() override { set_current("out", get_configuration()); }
};

enum class scenario { properties, formats };

int format_count(int set_size) { return set_size / 4 < 4 ? 4 : set_size / 4; }

std::unique_ptr<mxcore::plugin_db> make_database(scenario kind, int set_size)
{
    auto db = std::make_unique<mxcore::plugin_db>();
    db->register_plugin("bench/source", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new source(d, g));
    });
    db->register_plugin(mxtestkit::sink_id, [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new mxtestkit::sink_plugin(d, g));
    });
    const int formats = format_count(set_size);
    for (int k = 0; k < set_size; ++k) {
        db->register_plugin(synthetic_id(k), [kind, k, formats](const std::string& d, const std::string& g) {
            if (kind == scenario::properties)
                return ptr_refcount<mxcore::plugin>(new property_converter(d, g, k));
            return ptr_refcount<mxcore::plugin>(new format_converter(d, g, k, formats));
        });
    }
    return db;
}

struct figure {
    size_t branches = 0;
    size_t steps = 0;
    double milliseconds = 0.0;
};
// scenario, set size, depth, call (0 evaluate, 1 evaluate_best) -> figure
std::map<std::tuple<int, int, int, int>, figure> figures;
size_t steps_seen = 0;

void search(benchmark::State& state)
{
    const auto kind = scenario(state.range(0));
    const int set_size = int(state.range(1));
    const int depth = int(state.range(2));
    auto db = make_database(kind, set_size);
    mxencode::graph g("bench", *db);

    properties source_props, needs;
    if (kind == scenario::properties) {
        for (int i = 0; i < property_count; ++i)
            source_props.set(property_name(i), int_value(0));
        needs.set(property_name(0), int_value(1));
        needs.set(property_name(1), int_value(1));
    } else {
        source_props.set("format", int_value(0));
        needs.set("format", int_value(format_count(set_size) - 1));
    }
    const std::string src = g.add_plugin("bench/source", "bench", source_props, "src");
    const std::string sink = g.add_plugin(mxtestkit::sink_id, "bench", needs, "sink");

    const int call = int(state.range(3));
    size_t branches = 0;
    for (auto _ : state) {
        steps_seen = 0;
        if (call == 0) {
            mxencode::scored_branch_list results;
            g.evaluate(src, "out", sink, "in", results, depth);
            branches = results.size();
            benchmark::DoNotOptimize(results);
        } else {
            mxencode::branch best;
            g.evaluate_best(src, "out", sink, "in", best, depth);
            branches = best.size();
            benchmark::DoNotOptimize(best);
        }
    }
    state.counters["branches"] = double(branches);
    state.counters["steps"] = double(steps_seen);
    figure& f = figures[{int(kind), set_size, depth, call}];
    f.branches = branches;
    f.steps = steps_seen;
}

void arguments(benchmark::internal::Benchmark* b)
{
    for (int kind : {0, 1})
        for (int size : {10, 50, 200})
            for (int depth = 1; depth <= 7; ++depth)
                for (int call : {0, 1})
                    b->Args({kind, size, depth, call});
}

BENCHMARK(search)->Apply(arguments)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Passes runs on to the console reporter and keeps the mean time of each.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "mean")
                continue;
            const auto& args = run.run_name.args;  // "kind/size/depth/call"
            int kind = 0, size = 0, depth = 0, call = 0;
            if (std::sscanf(args.c_str(), "%d/%d/%d/%d", &kind, &size, &depth, &call) == 4)
                figures[{kind, size, depth, call}].milliseconds = run.GetAdjustedRealTime();
        }
    }
};

void print_tables()
{
    for (int kind : {0, 1}) {
        std::fprintf(stderr, "\n%s: evaluate (branches / steps / ms) and evaluate_best (steps / ms)\n",
                     kind == 0 ? "properties" : "formats");
        std::fprintf(stderr, "%-6s", "depth");
        for (int size : {10, 50, 200})
            std::fprintf(stderr, " | %-46s", (std::to_string(size) + " plugins").c_str());
        std::fprintf(stderr, "\n");
        for (int depth = 1; depth <= 7; ++depth) {
            std::fprintf(stderr, "%-6d", depth);
            for (int size : {10, 50, 200}) {
                const figure& every = figures[{kind, size, depth, 0}];
                const figure& best = figures[{kind, size, depth, 1}];
                std::fprintf(stderr, " | %6zu / %7zu / %8.2f  %7zu / %8.2f", every.branches, every.steps,
                             every.milliseconds, best.steps, best.milliseconds);
            }
            std::fprintf(stderr, "\n");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The list of dsp plugins comes from the first search's database: the
    // largest one, so that every set size finds its plugins in it.
    {
        auto db = make_database(scenario::properties, largest_set);
        mxencode::graph g("prime", *db);
        mxencode::scored_branch_list results;
        const std::string src = g.add_plugin("bench/source", "bench", properties(), "src");
        const std::string sink = g.add_plugin(mxtestkit::sink_id, "bench", {{"p0", int_value(1)}}, "sink");
        // The search's trace lines are counted, not written.
        mxcore::set_trace_sink([](const std::string&) { ++steps_seen; });
        g.evaluate(src, "out", sink, "in", results, 1);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    table_reporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_tables();
    return 0;
}
