// Reports and debug channels: sinks, captures, the default line and the
// MXCORE_DEBUG channel filter.
#include "mxcore/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mxcore;

// The final 1 makes setenv replace an existing value, which tests that set the variable twice
// depend on.
void set_environment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Windows removes a variable when it is given an empty value, so the empty string there has the
// effect of unsetenv.
void unset_environment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Restores MXCORE_DEBUG and the channel list after each test.
class debug_channels_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* value = std::getenv("MXCORE_DEBUG");
        // Kept apart from the text so that TearDown can tell a variable that was unset from one
        // that was set but empty.
        had_value_ = value != nullptr;
        // The value is copied because the pointer from getenv may go stale once the test changes
        // the environment.
        saved_ = value ? value : "";
    }
    void TearDown() override
    {
        if (had_value_)
            set_environment("MXCORE_DEBUG", saved_.c_str());
        else
            unset_environment("MXCORE_DEBUG");
        // Must follow the restoring above, because the channel list is cached and would otherwise
        // be rebuilt from the test's value.
        ds::reload_channels();
    }

private:
    bool had_value_ = false;
    std::string saved_;
};

TEST(report, capture_holds_every_field_and_the_formatted_message)
{
    report_capture capture;
    // Holds percent signs on purpose. As an argument it must arrive unchanged, whereas formatting
    // the finished message a second time would read its %s as a placeholder.
    const std::string outside = "100% 'done' %s";
    report("lib/mxencode/src/graph/graph", 42, "graph", 8, 3, "plugin '%s' not found (%d)", outside.c_str(), 7);
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    const report_record& r = reports.front();
    EXPECT_EQ(r.source_path, "lib/mxencode/src/graph/graph");
    EXPECT_EQ(r.line, 42);
    EXPECT_EQ(r.category, "graph");
    EXPECT_EQ(r.kind, 8);
    EXPECT_EQ(r.severity, 3);
    EXPECT_EQ(r.message, "plugin '100% 'done' %s' not found (7)");
    // has_report looks for a part of the message. report_count counts one category by name, or all
    // reports when called without one.
    EXPECT_TRUE(capture.has_report("not found"));
    EXPECT_FALSE(capture.has_report("missing"));
    EXPECT_EQ(capture.report_count("graph"), 1u);
    EXPECT_EQ(capture.report_count("evaluator"), 0u);
    EXPECT_EQ(format_report(r),
              "graph: plugin '100% 'done' %s' not found (7) (lib/mxencode/src/graph/graph:42, kind 8, severity 3)");
    capture.clear();
    EXPECT_EQ(capture.report_count(), 0u);
}

TEST(report, default_sink_writes_one_line_on_stderr)
{
    testing::internal::CaptureStderr();
    // The message has no line break of its own; the default sink ends the line after the location.
    report("lib/mxencode/src/graph/graph", 7, "evaluator", 4, 1, "no %s", "constraint");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "evaluator: no constraint (lib/mxencode/src/graph/graph:7, kind 4, severity 1)\n");
}

TEST(report, sinks_are_replaced_and_restored)
{
    std::vector<std::string> seen;
    // Setting a sink returns the one it replaces, and an empty function stands for the default.
    const report_sink before = set_report_sink([&](const report_record& r) { seen.push_back(r.message); });
    EXPECT_FALSE(before);  // the default
    {
        // The capture takes over as sink for its lifetime and gives the previous one back at the
        // end of the block, so "inner" doesn't reach `seen` but "outer" does.
        report_capture capture;
        report("p", 1, "c", 0, 3, "inner");
        EXPECT_TRUE(capture.has_report("inner"));
    }
    report("p", 1, "c", 0, 3, "outer");
    // An empty sink brings back the default. This has to happen before the test ends, as the
    // lambda refers to the local `seen`.
    const report_sink mine = set_report_sink(report_sink());
    EXPECT_TRUE(mine);
    EXPECT_EQ(seen, std::vector<std::string>{"outer"});
}

TEST(trace, default_sink_writes_each_line_on_stdout_as_formatted)
{
    testing::internal::CaptureStdout();
    // Both streams are captured so that the test also shows that traces leave stderr alone.
    testing::internal::CaptureStderr();
    trace("step %d: '%s'\n", 1, "a");
    // Traces are written exactly as formatted. Without a line break the next trace would continue
    // on the same line.
    trace("no line break");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "step 1: 'a'\nno line break");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(trace, sinks_route_or_drop_the_lines_and_are_restored)
{
    std::vector<std::string> seen;
    const trace_sink before = set_trace_sink([&](const std::string& line) { seen.push_back(line); });
    EXPECT_FALSE(before);  // the default
    trace("routed %d\n", 1);
    {
        // A capture diverts traces as well as reports, so this line is missing from `seen`, and
        // routing resumes after the block.
        report_capture capture;
        trace("captured\n");
        EXPECT_EQ(capture.traces(), std::vector<std::string>{"captured\n"});
        capture.clear();
        EXPECT_TRUE(capture.traces().empty());
    }
    trace("routed %d\n", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"routed 1\n", "routed 2\n"}));

    // Replaces the current sink with one that drops every line, and returns the old one like
    // set_trace_sink does. Setting an empty sink afterwards leads back to stdout, not to the
    // lambda.
    const trace_sink mine = discard_traces();
    EXPECT_TRUE(mine);
    testing::internal::CaptureStdout();
    trace("dropped\n");
    set_trace_sink(trace_sink());
    trace("back on stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back on stdout\n");
    EXPECT_EQ(seen.size(), 2u);
}

TEST(report, sinks_may_report_themselves)
{
    report_capture capture;
    // Takes the capture's own sink out so that the next one can wrap it and pass each record on.
    const report_sink inner = set_report_sink(report_sink());
    set_report_sink([&](const report_record& r) {
        inner(r);
        // The category test ends the recursion: the report made here comes back into this same
        // sink as "second" and triggers no further one. A lock that is held during the sink call
        // and can't be taken twice would hang at this point.
        if (r.category == "first")
            report("p", 2, "second", 0, 3, "from the sink");
    });
    report("p", 1, "first", 0, 3, "start");
    // Puts the capture's sink back before `inner`, which the lambda holds by reference, goes out
    // of scope.
    set_report_sink(inner);
    EXPECT_EQ(capture.report_count("first"), 1u);
    EXPECT_EQ(capture.report_count("second"), 1u);
}

TEST(report, capture_collects_from_several_threads)
{
    report_capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                report("p", i, "rtc", 8, 3, "thread %d report %d", t, i);
                // The channel ends in :error, so it prints whatever the filter says, and the count
                // doesn't depend on the environment.
                ds::print("RTC:error", "thread %d print %d", t, i);
            }
        });
    // All threads must be joined before counting, or the totals of 4 * 100 would be read while
    // records are still coming in.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(capture.report_count("rtc"), 400u);
    EXPECT_EQ(capture.prints().size(), 400u);
    EXPECT_TRUE(capture.has_report("thread 3 report 99"));
}

TEST_F(debug_channels_test, named_prefixes_print_and_error_channels_always_print)
{
    report_capture capture;
    // Blanks around names are dropped, but the colon stays part of the prefix. So "graph" also
    // lets "graphics" through, while "media_proxy:" matches "media_proxy:trace" and not the bare
    // "media_proxy".
    ds::set_channels(" graph , media_proxy:");
    ds::print("graph:debug", "%d BRANCHES GENERATED IN %f seconds\n", 3, 0.5);
    ds::print("graphics", "prefix of a longer word");
    ds::print("media_proxy:trace", "proxy");
    ds::print("rtc:trace", "silent");
    ds::print("media_proxy", "silent too: the prefix is longer than the channel");
    ds::print("RTC:error", "execution stalled, exiting: %s", "why");
    ds::print("rtc:errors", "silent: ends in :errors");
    const auto prints = capture.prints();
    // Stops the test on a wrong count, since the lines below index up to prints[3].
    ASSERT_EQ(prints.size(), 4u);
    EXPECT_EQ(prints[0].channel, "graph:debug");
    EXPECT_EQ(prints[0].message, "3 BRANCHES GENERATED IN 0.500000 seconds\n");
    EXPECT_EQ(prints[1].channel, "graphics");
    EXPECT_EQ(prints[2].channel, "media_proxy:trace");
    EXPECT_EQ(prints[3].message, "execution stalled, exiting: why");
    EXPECT_TRUE(ds::is_enabled("graph"));
    EXPECT_FALSE(ds::is_enabled("rtc"));
    EXPECT_TRUE(ds::is_enabled("anything:error"));

    // An empty list silences every channel tried except those ending in :error.
    ds::set_channels("");
    EXPECT_FALSE(ds::is_enabled("graph:debug"));
    EXPECT_TRUE(ds::is_enabled("RTC:error"));
    // A star anywhere in the list enables all channels, even one with an empty name.
    ds::set_channels("x,*");
    EXPECT_TRUE(ds::is_enabled("graph:debug"));
    EXPECT_TRUE(ds::is_enabled(""));
}

TEST_F(debug_channels_test, the_channel_list_comes_from_MXCORE_DEBUG)
{
    // Changing the variable has no effect by itself; the reload after it makes the filter read it
    // again.
    set_environment("MXCORE_DEBUG", "evaluator,rtc");
    ds::reload_channels();
    EXPECT_TRUE(ds::is_enabled("evaluator:debug"));
    EXPECT_TRUE(ds::is_enabled("rtc"));
    EXPECT_FALSE(ds::is_enabled("graph:debug"));

    set_environment("MXCORE_DEBUG", "*");
    EXPECT_FALSE(ds::is_enabled("graph:debug"));  // read once, until reloaded
    ds::reload_channels();
    EXPECT_TRUE(ds::is_enabled("graph:debug"));
}

TEST_F(debug_channels_test, default_debug_sink_writes_the_channel_and_one_line)
{
    ds::set_channels("graph");
    testing::internal::CaptureStderr();
    // One message ends in a line break and the next doesn't, yet each fills exactly one line: the
    // default sink adds a break only where it is missing. The captured record, by contrast, keeps
    // the message as formatted.
    ds::print("graph:debug", "%d BRANCHES\n", 2);
    ds::print("graph:debug", "no line break");
    ds::print("rtc:trace", "silent");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "graph:debug: 2 BRANCHES\ngraph:debug: no line break\n");
}

} // namespace
