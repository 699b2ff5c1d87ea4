// The proxy's sample operations in a real graph: a source writing samples and
// a sink reading them, through real buffers and proxies, run by the push
// controller or called directly; initialisation refusals and reconnections.
#include "sample_plugins.h"

#include "mxcore/names.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

using mxbase::ptr_refcount;
using sampletest::chunk_sink;
using sampletest::chunk_source;
using sampletest::pattern;

namespace {

// All three values are stored as integer properties. The refusal cases below depend on that: they
// remove one, give it an unusable value or replace it with a real.
mxcore::properties layout(int64_t channels, int64_t bits, int64_t rate)
{
    return mxcore::properties{{mxcore::names::channel_count, new mxcore::property_int(channels)},
                              {mxcore::names::bit_depth, new mxcore::property_int(bits)},
                              {mxcore::names::sample_rate, new mxcore::property_int(rate)}};
}

class sample_graph_test : public ::testing::Test {
protected:
    // The members are built before this body runs, so `g` already exists here. Registration only
    // has to come before the first plugin is added.
    sample_graph_test() { sampletest::register_sample_plugins(db); }

    // The graph id is returned and also kept under the given name, which is what `with_ids` later
    // looks up for "{src}" or "{sink}".
    std::string add_source(const std::string& name, const mxcore::properties& config)
    {
        return ids[name] = g->add_plugin(sampletest::source_id, "test", config, name);
    }
    std::string add_sink(const std::string& name)
    {
        return ids[name] = g->add_plugin(sampletest::sink_id, "test", {}, name);
    }

    mxencode::media_proxy* proxy(const std::string& id) { return g->get_proxies().at(id); }
    template <class T>
    ptr_refcount<T> plugin(const std::string& id)
    {
        return mxbase::ptr_dynamic_cast<T>(proxy(id)->get_plugin());
    }
    // Looks the buffer up through the node's present connection, so after a reconnection the same
    // call gives the new buffer. The plugin must have a node called "in", which here means a sink.
    ptr_refcount<mxencode::graph_buffer> in_buffer(const std::string& id)
    {
        return g->get_buffer(proxy(id)->get_plugin()->get_in_node_const("in")->connection_id());
    }

    // Starts a proxy's thread without a controller: the thread waits for
    // requests, and the test thread acts as the plugin's own.
    void start(const std::string& id)
    {
        // Starting is not immediate, so this waits until the proxy says it is running. A reader
        // init made earlier could still be refused for a non-running state.
        proxy(id)->start();
        while (!proxy(id)->is_running())
            std::this_thread::yield();
    }

    // `text` with "{src}" and "{sink}" replaced by those plugins' graph ids.
    std::string with_ids(std::string text) const
    {
        for (const auto& [name, id] : ids) {
            const std::string key = "{" + name + "}";
            // The search goes on behind the inserted id, so text that came from an id is not
            // replaced again and the loop moves forward even if an id contains its own key.
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + id.size()))
                text.replace(at, key.size(), id);
        }
        return text;
    }

    static void expect_one_report(const mxcore::report_capture& capture, const std::string& message)
    {
        const auto reports = capture.reports();
        // Stops this helper before `reports[0]` is touched when nothing was captured. A fatal
        // failure here leaves only the helper, so the calling test goes on.
        ASSERT_EQ(reports.size(), 1u) << message;
        EXPECT_EQ(reports[0].message, message);
        EXPECT_EQ(reports[0].source_path, "lib/mxencode/src/graph/media_proxy");
        EXPECT_EQ(reports[0].category, "media_proxy");
        EXPECT_EQ(reports[0].kind, 8);
        EXPECT_EQ(reports[0].severity, 4);
    }

    // Declared before `g`, and so destroyed after it: the graph is built on this database and must
    // not outlive it.
    mxcore::plugin_db db;
    std::map<std::string, std::string> ids;  // name given to add_* -> graph id
    std::unique_ptr<mxencode::graph> g = std::make_unique<mxencode::graph>("samples", db);
};

// --- a whole run -------------------------------------------------------------

struct run_case {
    // A sample here means one value for every channel together, so `total` counts 4-byte units for
    // 2 channels of 16 bits.
    int64_t channels;
    int64_t bits;
    int64_t rate;
    uint32_t total;  // samples

    // Found by the test library through its argument type, so a failing case is printed as
    // readable text instead of raw bytes.
    friend void PrintTo(const run_case& c, std::ostream* os)
    {
        *os << c.channels << " x " << c.bits << " bit at " << c.rate << ", " << c.total << " samples";
    }
};

class sample_run_test : public sample_graph_test, public ::testing::WithParamInterface<run_case> {};

TEST_P(sample_run_test, sink_gets_every_sample_in_order_with_running_play_times)
{
    const run_case c = GetParam();
    // Bytes for one sample across all channels: 4 for 2 x 16 bits, 3 for 1 x 24 and 24 for 6 x 32.
    // Source and sink must be given the same value, since both count in samples but store bytes.
    const uint32_t bps = uint32_t(c.channels * c.bits / 8);
    const std::string src = add_source("src", layout(c.channels, c.bits, c.rate));
    const std::string sink = add_sink("sink");
    ASSERT_TRUE(g->connect(src, "audio", sink, "in", 0));

    // These counted references keep both plugins alive after the graph is destroyed, so their
    // results can be read then.
    auto source = plugin<chunk_source>(src);
    auto reader = plugin<chunk_sink>(sink);
    source->samples = pattern(std::size_t(c.total) * bps);
    // The writes are uneven and lie close to 1600 on both sides, and the reads below follow a
    // different pattern. Samples therefore have to be split and joined across frames: a read of
    // 4000 cannot come from a single frame of 1600.
    source->chunks = {1, 7, 1599, 1601, 3, 2000, 389};
    source->bytes_per_sample = bps;
    // Not zero, so that a start time lost between writer and reader shows up in `init_time` and in
    // every read time.
    source->start_time = 2.5;
    reader->chunks = {733, 1, 4000, 1600, 17};
    reader->bytes_per_sample = bps;

    mxencode::runtimecontroller_push controller;
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined; the limit
    // is 4 GiB.
    controller.set_max_memory(uint64_t(1) << 32);
    EXPECT_TRUE(controller.run(g.get(), nullptr));
    g.reset();  // ends every proxy thread: the results below are final

    EXPECT_FALSE(source->init_failed);
    // Fatal, unlike the check on the source, because the remaining results mean nothing if the
    // reader was never set up.
    ASSERT_FALSE(reader->init_failed);
    EXPECT_EQ(reader->init_time, 2.5);
    EXPECT_EQ(reader->final_status, uint32_t(mxcore::frame_signal_end_of_stream));
    EXPECT_EQ(reader->received, source->samples);

    // Each read starts where the previous one ended, and lasts its samples.
    double expected_time = 2.5;
    for (const auto& read : reader->reads) {
        EXPECT_DOUBLE_EQ(read.time, expected_time);
        EXPECT_DOUBLE_EQ(read.duration, read.samples / double(c.rate));
        // Built from the time actually reported, so each read is checked against the one before it
        // and rounding does not pile up in the comparison. The sum over the whole run is checked
        // once after the loop, with a tolerance.
        expected_time = read.time + read.duration;
    }
    EXPECT_NEAR(expected_time, 2.5 + c.total / double(c.rate), 1e-9);
}

// Counted in frames of 1600 samples, 20011 is 12 frames and 811 samples, 16000 is exactly 10
// frames, and 3201 is 2 frames and a single sample.
INSTANTIATE_TEST_SUITE_P(layouts, sample_run_test,
                         ::testing::Values(run_case{2, 16, 48000, 20011},   // ends in a partial frame
                                           run_case{1, 24, 44100, 16000},   // ends on a frame boundary
                                           run_case{6, 32, 96000, 3201}));

// --- refusals and misuse -------------------------------------------------------

TEST_F(sample_graph_test, reader_init_on_a_proxy_that_is_not_running_is_refused)
{
    const std::string src = add_source("src", layout(2, 16, 48000));
    const std::string sink = add_sink("sink");
    ASSERT_TRUE(g->connect(src, "audio", sink, "in", 0));
    // Created after the graph is connected, so that the one report expected is the one from the
    // init call.
    mxcore::report_capture capture;
    // An arbitrary value the refused call must leave alone; a reader init that succeeds overwrites
    // it with the stream's start time.
    double time = 3.0;
    EXPECT_FALSE(proxy(sink)->init_sample_reader("in", time));
    EXPECT_EQ(time, 3.0);
    expect_one_report(capture,
                      with_ids("{sink} is trying to init a sample reader on node 'in' while it's in a non-running state"));
}

TEST_F(sample_graph_test, init_on_unconnected_nodes_is_refused)
{
    const std::string src = add_source("src", layout(2, 16, 48000));
    const std::string sink = add_sink("sink");
    // The sink has to run, or the reader init would be refused for its state before the missing
    // connection is noticed. The source is not started, because a writer init does not need a
    // running proxy.
    start(sink);
    {
        // Each capture lives in its own block, so each refusal is counted separately and must give
        // exactly one report.
        mxcore::report_capture capture;
        double time = 0.0;
        EXPECT_FALSE(proxy(sink)->init_sample_reader("in", time));
        expect_one_report(capture, with_ids("{sink} is trying to read samples from an unconnected in_node (in)"));
    }
    {
        mxcore::report_capture capture;
        EXPECT_FALSE(proxy(src)->init_sample_writer("audio", 0.0));
        expect_one_report(capture, with_ids("{src} can't init sample_writer on an unconnected node (audio)"));
    }
}

TEST_F(sample_graph_test, use_before_init_is_reported_and_moves_nothing)
{
    const std::string src = add_source("src", layout(2, 16, 48000));
    const std::string sink = add_sink("sink");
    // The nodes are connected, so the missing init is the only reason left for the two operations
    // to fail.
    ASSERT_TRUE(g->connect(src, "audio", sink, "in", 0));
    {
        mxcore::report_capture capture;
        const auto samples = pattern(1600 * 4);
        proxy(src)->write_samples(samples.data(), 1600, mxcore::frame_signal_end_of_stream, "audio");
        expect_one_report(capture,
                          with_ids("can't find sample_writer for plugin:node '{src}':'audio', has it been init'ed?"));
        // Neither the 1600 samples nor the end-of-stream signal passed with them may reach the
        // buffer.
        EXPECT_EQ(in_buffer(sink)->get_frame_count(), 0u);
    }
    {
        mxcore::report_capture capture;
        std::vector<uint8_t> out(16);
        // Starts at 0, so the 3 expected below must have been written by the failing call, which
        // also returns 0 samples.
        uint32_t status = 0;
        EXPECT_EQ(proxy(sink)->read_samples(out.data(), 4, status, "in"), 0u);
        EXPECT_EQ(status, 3u);
        expect_one_report(capture,
                          with_ids("can't find sample_reader for plugin:node '{sink}':'in', has it been init'ed?"));
    }
}

// One unusable layout with the report it causes on each side. The two texts are kept apart because
// the reader and writer word and punctuate the same refusal differently.
struct layout_refusal {
    const char* name;
    mxcore::properties config;
    const char* reader_report;  // "sink" reading "in"
    const char* writer_report;  // "src" writing "audio"

    friend void PrintTo(const layout_refusal& c, std::ostream* os) { *os << c.name; }
};

class layout_refusal_test : public sample_graph_test, public ::testing::WithParamInterface<layout_refusal> {};

TEST_P(layout_refusal_test, both_inits_refuse_with_a_report)
{
    const layout_refusal& c = GetParam();
    const std::string src = add_source("src", c.config);
    const std::string sink = add_sink("sink");
    ASSERT_TRUE(g->connect(src, "audio", sink, "in", 0));
    // Only the reader's side needs a running proxy, so the source is left unstarted and its
    // refusal comes from the layout alone.
    start(sink);
    {
        mxcore::report_capture capture;
        double time = 0.0;
        EXPECT_FALSE(proxy(sink)->init_sample_reader("in", time));
        expect_one_report(capture, with_ids(c.reader_report));
    }
    {
        mxcore::report_capture capture;
        EXPECT_FALSE(proxy(src)->init_sample_writer("audio", 0.0));
        expect_one_report(capture, with_ids(c.writer_report));
    }
    // Nothing was made: the operations still answer as before an init.
    mxcore::report_capture capture;
    // Null data with a count of 0 is enough, since no writer exists to take it. The signal matters
    // more: the end of the stream must not slip into the buffer after a refused init.
    proxy(src)->write_samples(nullptr, 0, mxcore::frame_signal_end_of_stream, "audio");
    EXPECT_TRUE(capture.has_report("can't find sample_writer"));
    EXPECT_EQ(in_buffer(sink)->get_frame_count(), 0u);
}

// Works on its own copy, taken by value, and returns it without the key.
mxcore::properties without(mxcore::properties props, const char* key)
{
    props.erase(key);
    return props;
}

// Besides missing keys, the cases cover values that exist but cannot be used. One channel of 4
// bits makes half a byte, and 0 channels make 0 bytes, which is refused too although 0 divides
// evenly by 8. A negative count and a real-valued rate fail earlier, as not being whole numbers in
// range, so 48000.0 is refused even though it has no fraction. The function at the end turns each
// row's name into the test's name, so the names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    layouts, layout_refusal_test,
    ::testing::Values(
        layout_refusal{"no_channel_count", without(layout(2, 16, 48000), mxcore::names::channel_count),
                       "{sink} can't init sample_reader on in_node: 'in' since no 'channel-count' property exists",
                       "'{src}' can't init sample_writer on node 'audio' since no 'channel-count' properties exist."},
        layout_refusal{"no_bit_depth", without(layout(2, 16, 48000), mxcore::names::bit_depth),
                       "{sink} can't init sample_reader on in_node: 'in' since no 'bit-depth' property exists",
                       "'{src}' can't init sample_writer on node 'audio' since no 'bit-depth' properties exist."},
        layout_refusal{"no_sample_rate", without(layout(2, 16, 48000), mxcore::names::sample_rate),
                       "{sink} can't init sample_reader on in_node: 'in' since no 'sample-rate' property exists",
                       "'{src}' can't init sample_writer on node 'audio' since no 'sample-rate' properties exist."},
        // The first missing key is the one named.
        layout_refusal{"nothing", mxcore::properties{},
                       "{sink} can't init sample_reader on in_node: 'in' since no 'channel-count' property exists",
                       "'{src}' can't init sample_writer on node 'audio' since no 'channel-count' properties exist."},
        layout_refusal{"half_a_byte", layout(1, 4, 48000),
                       "{sink} can't init sample_reader on in_node: 'in' since 1 channel(s) of 4 bit(s) do not make a "
                       "whole number of bytes per sample",
                       "'{src}' can't init sample_writer on node 'audio' since 1 channel(s) of 4 bit(s) do not make a "
                       "whole number of bytes per sample."},
        layout_refusal{"no_channels", layout(0, 16, 48000),
                       "{sink} can't init sample_reader on in_node: 'in' since 0 channel(s) of 16 bit(s) do not make "
                       "a whole number of bytes per sample",
                       "'{src}' can't init sample_writer on node 'audio' since 0 channel(s) of 16 bit(s) do not make "
                       "a whole number of bytes per sample."},
        layout_refusal{"rate_zero", layout(2, 16, 0),
                       "{sink} can't init sample_reader on in_node: 'in' since its 'sample-rate' is 0",
                       "'{src}' can't init sample_writer on node 'audio' since its 'sample-rate' is 0."},
        layout_refusal{"negative_channels", layout(-2, 16, 48000),
                       "{sink} can't init sample_reader on in_node: 'in' since its 'channel-count' property is not a "
                       "whole number from 0 to 4294967295",
                       "'{src}' can't init sample_writer on node 'audio' since its 'channel-count' property is not a "
                       "whole number from 0 to 4294967295."},
        layout_refusal{"real_rate",
                       mxcore::properties{{mxcore::names::channel_count, new mxcore::property_int(2)},
                                          {mxcore::names::bit_depth, new mxcore::property_int(16)},
                                          {mxcore::names::sample_rate, new mxcore::property_real(48000.0)}},
                       "{sink} can't init sample_reader on in_node: 'in' since its 'sample-rate' property is not a "
                       "whole number from 0 to 4294967295",
                       "'{src}' can't init sample_writer on node 'audio' since its 'sample-rate' property is not a "
                       "whole number from 0 to 4294967295."}),
    [](const ::testing::TestParamInfo<layout_refusal>& info) { return std::string(info.param.name); });

// --- reconnections -------------------------------------------------------------

TEST_F(sample_graph_test, reader_follows_its_in_node_to_a_new_buffer)
{
    const std::string first = add_source("first", layout(2, 16, 48000));
    const std::string second = add_source("second", layout(2, 16, 48000));
    const std::string sink = add_sink("sink");
    ASSERT_TRUE(g->connect(first, "audio", sink, "in", 0));

    const auto first_samples = pattern(1600 * 4);
    ASSERT_TRUE(proxy(first)->init_sample_writer("audio", 0.0));
    // Written before the reader is set up, because this one thread plays both sides and the
    // samples must be waiting when it reads.
    proxy(first)->write_samples(first_samples.data(), 1600, mxcore::frame_signal_data, "audio");
    start(sink);
    double time = -1.0;
    ASSERT_TRUE(proxy(sink)->init_sample_reader("in", time));
    EXPECT_EQ(time, 0.0);
    std::vector<uint8_t> out(1600 * 4);
    // A value no successful read is expected to give, so the 0 checked below proves that the call
    // set it.
    uint32_t status = 99;
    EXPECT_EQ(proxy(sink)->read_samples(out.data(), 1600, status, "in"), 1600u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out, first_samples);

    // Only the connection changes; `init_sample_reader` is not called again. The next read has to
    // notice the new buffer by itself and set up a reader for it.
    ASSERT_TRUE(g->disconnect(first, "audio", sink, "in"));
    ASSERT_TRUE(g->connect(second, "audio", sink, "in", 0));
    const auto second_samples = pattern(1000 * 4, 77);
    // A different start time and a shorter length make the second stream easy to tell from the
    // first: a reader still tied to the old buffer could not return 1000 samples at 5.0.
    ASSERT_TRUE(proxy(second)->init_sample_writer("audio", 5.0));
    proxy(second)->write_samples(second_samples.data(), 1000, mxcore::frame_signal_end_of_stream, "audio");

    double duration = 0.0;
    // Asks for 1600 but the stream ends after 1000, so the short count and the end-of-stream
    // status come back from the same call.
    EXPECT_EQ(proxy(sink)->read_samples(out.data(), 1600, status, "in", time, duration), 1000u);
    EXPECT_EQ(status, uint32_t(mxcore::frame_signal_end_of_stream));
    EXPECT_EQ(time, 5.0);  // the new reader starts at the new stream's time
    EXPECT_DOUBLE_EQ(duration, 1000.0 / 48000.0);
    // Only the first 4000 bytes, 1000 samples of 4 bytes, belong to this read; the rest of `out`
    // is not part of the result.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4000), second_samples);
}

TEST_F(sample_graph_test, writer_after_a_reconnection_starts_at_the_proxy_time)
{
    const std::string src = add_source("src", layout(2, 16, 48000));
    const std::string first = add_sink("first");
    const std::string second = add_sink("second");
    ASSERT_TRUE(g->connect(src, "audio", first, "in", 0));
    ASSERT_TRUE(proxy(src)->init_sample_writer("audio", 1.0));
    const auto samples = pattern(1600 * 4);
    proxy(src)->write_samples(samples.data(), 1600, mxcore::frame_signal_data, "audio");
    // A write of exactly 1600 samples fills one frame, which is in the buffer at once without
    // waiting for more data or an end.
    EXPECT_EQ(in_buffer(first)->get_frame_count(), 1u);

    ASSERT_TRUE(g->disconnect(src, "audio", first, "in"));
    ASSERT_TRUE(g->connect(src, "audio", second, "in", 0));
    // No second `init_sample_writer` comes before this. The write itself must find the new
    // connection and carry on with the layout and time the proxy already has.
    proxy(src)->write_samples(samples.data(), 1600, mxcore::frame_signal_end_of_stream, "audio");

    auto buffer = in_buffer(second);
    // The samples and the end of the stream arrive as two frames, although one call wrote both.
    ASSERT_EQ(buffer->get_frame_count(), 2u);
    auto frame = buffer->read_frame(second, false, "in");
    ASSERT_TRUE(frame && frame->is_data());
    // All 1600 samples of 4 bytes are in the new buffer's first frame, so nothing was left behind
    // in the old one.
    EXPECT_EQ(frame->data_size(), 6400u);
    // The proxy's time ran on by count + 1 samples for the 1600 written.
    EXPECT_DOUBLE_EQ(frame->get_properties().get_real_value(mxcore::names::play_time, -1.0),
                     1.0 + 1601.0 / 48000.0);
    EXPECT_EQ(buffer->read_frame(second, false, "in")->get_signal(), mxcore::frame_signal_end_of_stream);
}

} // namespace
