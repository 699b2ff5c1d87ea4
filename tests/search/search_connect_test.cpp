// The search through the graph: which branches it finds for small sets of
// synthetic converters, which one connect inserts, and how connections wait
// for their upstream and are made again after a change.
#include "search_fixture.h"

#include <thread>

namespace search_test {
namespace {

using ids = std::vector<std::string>;

// Has no media type. Tests that depend on one add it with the function below.
const properties audio_44k{{names::sample_rate, int_value(44100)},
                           {names::channel_count, int_value(2)},
                           {names::bit_depth, int_value(16)}};

// One search problem with its expected answer. The same row is checked against evaluate, which
// lists the branches, and against connect, which inserts one of them.
struct search_case {
    const char* name;
    // The converters on offer, as plugin ids.
    ids dsp;
    properties source;
    properties sink;  // the kit sink's configuration: its requirements
    // The most converters a chain may hold; 0 leaves only the direct link.
    int max_depth;
    bool found;
    // A direct link counts as a branch without plugins, so {{}} is one result and {} is none.
    std::vector<ids> branches;  // in the order the search returns them
    // One for each branch, at the same position.
    std::vector<uint32_t> scores;
    // Not necessarily the first branch: in "alternatives_in_score_order" the second one is
    // inserted. Empty both for a direct link and for a failure; the found field tells them apart.
    ids best;  // what connect inserts
};

// Lets GoogleTest print a failing row by its name.
std::ostream& operator<<(std::ostream& out, const search_case& c) { return out << c.name; }

properties with(const properties& base, const properties& more)
{
    // Merged into a copy, so shared constants such as audio_44k stay as they are.
    properties p = base;
    p.merge(more);
    return p;
}

// From 44100 at 16 bits to 48000 at 24 bits two properties must change. Converters for one
// property each need a chain of two, so depth 2 finds both orders and depth 1 finds nothing, while
// the converter that sets both does it alone at any depth from 1. In the row with "inc" the value
// goes from 1 to 2 to 3, one plugin for each step. Rows without a result leave the branches, the
// scores and the best chain empty.
const search_case cases[] = {
    {"direct_when_compatible", {"media/dsp/rate"}, audio_44k, {{names::sample_rate, int_value(44100)}}, 7, true,
     {{}}, {0}, {}},
    {"one_converter", {"media/dsp/rate"}, audio_44k, {{names::sample_rate, int_value(48000)}}, 7, true,
     {{"media/dsp/rate"}}, {0}, {"media/dsp/rate"}},
    {"one_converter_for_two_properties", {mxtestkit::convert_id}, audio_44k,
     {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}}, 7, true,
     {{mxtestkit::convert_id}}, {0}, {mxtestkit::convert_id}},
    // Both orders work; the lossy resampler weighs less last in the chain.
    {"two_converters_lossy_one_last", {"media/dsp/rate", "media/dsp/depth"}, audio_44k,
     {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}}, 2, true,
     {{"media/dsp/depth", "media/dsp/rate"}, {"media/dsp/rate", "media/dsp/depth"}}, {0, 0},
     {"media/dsp/depth", "media/dsp/rate"}},
    {"two_converters_beyond_the_depth_limit", {"media/dsp/rate", "media/dsp/depth"}, audio_44k,
     {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}}, 1, false, {}, {}, {}},
    {"depth_zero_finds_only_direct", {"media/dsp/rate"}, audio_44k, {{names::sample_rate, int_value(48000)}}, 0,
     false, {}, {}, {}},
    // Two alternatives of the sink: each converter serves one, numbered 2 and
    // 3; the mixer halves the data and loses no quality, so it is chosen.
    {"alternatives_in_score_order", {"media/dsp/rate", "media/dsp/mix"}, audio_44k,
     {{"alt.a.sample-rate", int_value(48000)}, {"alt.b.channel-count", int_value(1)}}, 1, true,
     {{"media/dsp/rate"}, {"media/dsp/mix"}}, {1, 2}, {"media/dsp/mix"}},
    {"no_converter_in_the_database", {}, audio_44k, {{names::sample_rate, int_value(48000)}}, 7, false, {}, {}, {}},
    {"a_plugin_added_after_the_first_search_is_never_proposed", {"media/dsp/late"}, audio_44k,
     {{names::sample_rate, int_value(48000)}}, 7, false, {}, {}, {}},
    // "aspect" is absent from the stream: only a plugin that generates it
    // opens the alternative, and then the configurable one serves too.
    {"a_missing_property_needs_a_generator", {"media/dsp/aspect-set"}, audio_44k,
     {{names::aspect, new property_real(1.0)}}, 7, false, {}, {}, {}},
    {"a_generator_opens_the_alternative", {"media/dsp/aspect-set", "media/dsp/aspect-gen"}, audio_44k,
     {{names::aspect, new property_real(1.0)}}, 1, true, {{"media/dsp/aspect-gen"}, {"media/dsp/aspect-set"}},
     {0, 0}, {"media/dsp/aspect-gen"}},
    {"a_fixed_output_value_matches_by_content", {"media/dsp/yuv444", "media/dsp/pinned444", "media/dsp/ungrouped444"},
     {{names::pixel_format, text("yuv420p")}}, {{names::pixel_format, text("yuv444p")}}, 7, true,
     {{"media/dsp/yuv444"}}, {0}, {"media/dsp/yuv444"}},
    {"a_fixed_output_behind_an_input_without_requirement_groups_is_no_candidate", {"media/dsp/ungrouped444"},
     {{names::pixel_format, text("yuv420p")}}, {{names::pixel_format, text("yuv444p")}}, 7, false, {}, {}, {}},
    {"plugins_that_refuse_the_stream_are_never_inserted", {"media/dsp/refuse-in", "media/dsp/refuse-out"},
     audio_44k, {{names::sample_rate, int_value(48000)}}, 7, false, {}, {}, {}},
    // Each step may move "value" by one: the same plugin twice.
    {"the_same_plugin_twice", {"media/dsp/inc"}, {{"value", int_value(1)}}, {{"value", int_value(3)}}, 2, true,
     {{"media/dsp/inc", "media/dsp/inc"}}, {0}, {"media/dsp/inc", "media/dsp/inc"}},
};

class search_cases : public search, public ::testing::WithParamInterface<search_case> {};

// The evaluation comes first and must leave the graph fit for connect, which is given the same
// nodes and depth and has to agree on whether a way exists.
TEST_P(search_cases, find_score_and_insert)
{
    const search_case& c = GetParam();
    use(c.dsp);
    const std::string src = add("test/source", "src", c.source);
    const std::string sink = add("test/sink", "sink", c.sink);

    mxencode::scored_branch_list results;
    EXPECT_EQ(g.evaluate(src, "out", sink, "in", results, c.max_depth), c.found);
    std::vector<ids> branches;
    std::vector<uint32_t> scores;
    // The results pair each branch with its score; they are split so that a mismatch in one does
    // not hide the other.
    for (const auto& [b, score] : results) {
        branches.push_back(ids_of(b));
        scores.push_back(score);
    }
    EXPECT_EQ(branches, c.branches);
    EXPECT_EQ(scores, c.scores);

    // Asserted, because the checks below look at a chain that exists only if this result is right.
    ASSERT_EQ(g.connect(src, "out", sink, "in", c.max_depth), c.found);
    if (c.found) {
        EXPECT_EQ(chain_between(src, sink), c.best);
        EXPECT_TRUE(plugin_of(sink).get_in_node_const("in")->is_connected());
        // No converter may be left behind from branches that were tried but not chosen.
        EXPECT_EQ(inserted().size(), c.best.size());
    } else {
        EXPECT_TRUE(inserted().empty());
        EXPECT_FALSE(plugin_of(sink).get_in_node_const("in")->is_connected());
        // An ordinary outcome: no report, the reason kept for the caller.
        EXPECT_EQ(capture.report_count(), 0u) << capture.reports().front().message;
        // Read right after the call it describes, since the next connect starts a new record.
        const mxencode::connection_failure& failure = g.last_connection_failure();
        EXPECT_EQ(failure.what, mxencode::connection_failure::cause::no_branch_within_depth);
        EXPECT_EQ(failure.from_plugin, src);
        EXPECT_EQ(failure.to_plugin, sink);
        EXPECT_EQ(failure.max_depth, c.max_depth);
    }
}

// The row names become test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(small_plugin_sets, search_cases, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(search, each_candidate_carries_its_own_configuration_and_factors)
{
    // Both candidates of "media/dsp/inc" set the same key, so they share one
    // instance; each plugin of the branch still has its own values.
    use({"media/dsp/inc"});
    const std::string src = add("test/source", "src", {{"value", int_value(1)}});
    const std::string sink = add("test/sink", "sink", {{"value", int_value(3)}});
    mxencode::branch best;
    ASSERT_TRUE(g.evaluate_best(src, "out", sink, "in", best, 2));
    // The value has to go from 1 to 3 in steps of one, so the same plugin appears twice, set to 2
    // and then to 3.
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best.front().configuration.get_int_value("value", 0), 2);
    EXPECT_EQ(best.back().configuration.get_int_value("value", 0), 3);
    // Worked out in float and then widened, as the stored factor is. The double 0.98 differs from
    // the widened float by about 2e-8, too much for EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(best.front().quality_change, double(1.0f - 2.0f / 100.0f));
    EXPECT_DOUBLE_EQ(best.back().quality_change, double(1.0f - 3.0f / 100.0f));
}

TEST_F(search, candidates_of_one_plugin_with_other_configuration_keys_do_not_share_values)
{
    // Alternative a needs 96 kHz at 16 bits, b 48 kHz at 24 bits. The
    // converter set to 24 bits alone gives 48 kHz/24: b takes it. Had it kept
    // the 96 kHz of the first candidate, neither would.
    use({mxtestkit::convert_id});
    const std::string src = add("test/source", "src",
                                {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(16)}});
    const std::string sink = add("test/sink", "sink",
                                 {{"alt.a.sample-rate", int_value(96000)},
                                  {"alt.a.bit-depth", int_value(16)},
                                  {"alt.b.sample-rate", int_value(48000)},
                                  {"alt.b.bit-depth", int_value(24)}});
    mxencode::scored_branch_list results;
    ASSERT_TRUE(g.evaluate(src, "out", sink, "in", results, 1));
    ASSERT_EQ(results.size(), 2u);
    // Only the key that had to change is set. The stream already has 16 bits, so alternative a
    // needs nothing but the new rate.
    EXPECT_EQ(results.front().first.front().configuration,
              (properties{{names::sample_rate, int_value(96000)}}));
    EXPECT_EQ(results.front().second, 1u);
    // No sample rate from the first candidate may turn up here; the 48000 that alternative b needs
    // comes from the stream itself.
    EXPECT_EQ(results.back().first.front().configuration, (properties{{names::bit_depth, int_value(24)}}));
    EXPECT_EQ(results.back().second, 2u);
}

TEST_F(search, each_step_writes_its_trace_line_and_the_search_its_time)
{
    use({"media/dsp/rate"});
    const std::string src = add("test/source", "src", audio_44k);
    const std::string sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
    mxcore::ds::set_channels("graph:debug");
    mxencode::scored_branch_list results;
    const bool found = g.evaluate(src, "out", sink, "in", results, 1);
    // Called before the first assertion, which may leave the test early, so that debug output is
    // not left on for the tests that follow.
    mxcore::ds::reload_channels();
    ASSERT_TRUE(found);
    // Step 0 tries the direct link. Step 1 puts the converter between the nodes and tests both of
    // its sides, first the source into the converter and then the converter into the sink.
    EXPECT_EQ(capture.traces(),
              (std::vector<std::string>{"********** evaluate 0: '" + src + "':'out' ---> '" + sink + "':'in'\n",
                                        "********** evaluate 1: '" + src + "':'out' ---> 'media/dsp/rate#0':'in'\n",
                                        "********** evaluate 1: 'media/dsp/rate#0':'out' ---> '" + sink + "':'in'\n"}));
    // Only the start of the line is compared, since the time after it changes from run to run.
    EXPECT_TRUE(capture.has_print("1 BRANCHES GENERATED IN "));
}

TEST_F(search, a_failed_search_names_both_nodes_what_was_needed_and_what_was_tried)
{
    use({"media/dsp/rate", "media/dsp/depth"});
    const std::string src = add("test/source", "src", audio_44k);
    // Gives exactly what the sink needs, so it can be linked without a converter both here and at
    // the end of the test.
    const std::string ok = add("test/source", "ok",
                               {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}});
    const std::string sink = add("test/sink", "sink",
                                 {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}});
    // Connected first, so that the failure must also take the old link away.
    ASSERT_TRUE(g.connect(ok, "out", sink, "in", mxencode::branch()));
    ASSERT_TRUE(plugin_of(sink).get_in_node_const("in")->is_connected());

    // The stream needs a new rate and a new depth, two converters, and the limit allows one.
    EXPECT_FALSE(g.connect(src, "out", sink, "in", 1));
    EXPECT_FALSE(plugin_of(sink).get_in_node_const("in")->is_connected());
    // The old link from the other source is gone as well: a failed connect leaves the in node free
    // and does not bring back the earlier connection.
    EXPECT_TRUE(g.get_precise_connections().empty());
    EXPECT_TRUE(inserted().empty());
    EXPECT_EQ(capture.report_count(), 0u);

    using failure_cause = mxencode::connection_failure::cause;
    const mxencode::connection_failure& failure = g.last_connection_failure();
    EXPECT_EQ(failure.what, failure_cause::no_branch_within_depth);
    EXPECT_EQ(failure.from_node, "out");
    EXPECT_EQ(failure.to_node, "in");
    // The record keeps both sides of the mismatch: what the source gave and, in the groups below,
    // what the sink asked for.
    EXPECT_EQ(failure.offered, audio_44k);
    ASSERT_EQ(failure.groups.size(), 1u);
    EXPECT_EQ(failure.groups[0].name, "default");
    EXPECT_EQ(failure.groups[0].needs,
              (properties{{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}}));
    EXPECT_TRUE(failure.unpaired_needs.empty());
    // Each converter could supply one of the two needed properties directly in front of the sink,
    // so both are listed, each with the configuration it would have been given.
    ASSERT_EQ(failure.candidates.size(), 2u) << "each use once, though tried along several chains";
    EXPECT_EQ(failure.candidates[0].plugin_id, "media/dsp/depth");
    EXPECT_EQ(failure.candidates[0].configuration, (properties{{names::bit_depth, int_value(24)}}));
    EXPECT_EQ(failure.candidates[0].in_front_of, sink);
    EXPECT_EQ(failure.candidates[1].plugin_id, "media/dsp/rate");
    // One for each candidate: behind either converter the other property is still wrong, and
    // putting it right would take a second converter.
    EXPECT_EQ(failure.depth_cutoffs, 2u);

    // Checked in pieces, so a failure names the piece that is missing and the words in between are
    // free to change.
    const std::string message = failure.describe();
    for (const std::string& part :
         {"cannot connect out node 'out' of plugin '" + src + "' to in node 'in' of plugin '" + sink +
              "' (max depth 1)",
          std::string("it gives bit-depth: 16, channel-count: 2, sample-rate: 44100"),
          std::string("in group 'default', bit-depth: equal to 24, sample-rate: equal to 48000"),
          std::string("(needs bit-depth: 24, sample-rate: 48000)"),
          "tried media/dsp/depth {bit-depth: 24} in front of '" + sink + "', media/dsp/rate {sample-rate: 48000} "
              "in front of '" + sink + "'; 2 chains",
          std::string("chains were longer than the depth limit 1")})
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n in: " << message;

    // The next connect call starts a new record.
    ASSERT_TRUE(g.connect(ok, "out", sink, "in", 1));
    EXPECT_EQ(g.last_connection_failure().what, failure_cause::none);
}

TEST_F(search, a_failed_connection_is_traced_on_the_debug_channel)
{
    // Without any converter the search must fail, however large the depth.
    use({});
    const std::string src = add("test/source", "src", audio_44k);
    const std::string sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
    mxcore::ds::set_channels("graph:debug");
    // Kept in a variable so that the channels are set back before anything is checked.
    const bool connected = g.connect(src, "out", sink, "in", 7);
    mxcore::ds::reload_channels();
    EXPECT_FALSE(connected);
    EXPECT_TRUE(capture.has_print("cannot connect out node 'out' of plugin '" + src + "' to in node 'in' of plugin '" +
                                  sink + "' (max depth 7): it gives "));
    // The explanation goes out as debug output only; a connection that cannot be made does not
    // count as an error to report.
    EXPECT_EQ(capture.report_count(), 0u);
}

TEST_F(search, each_kind_of_failed_connection_is_told_apart)
{
    using failure_cause = mxencode::connection_failure::cause;
    use({"media/dsp/rate"});
    const std::string src = add("test/source", "src", audio_44k);
    const std::string other = add("test/source", "other", audio_44k);
    const std::string sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
    const std::string video_sink = add("test/sink", "video-sink", {{names::media_type, mxtestkit::video_type()}});

    // The target is the out node of another source, a plugin that takes no input, so this is
    // turned down whatever the streams are.
    EXPECT_FALSE(g.connect(src, "out", other, "out", 7)) << "into an importer";
    EXPECT_EQ(g.last_connection_failure().what, failure_cause::into_importer);
    EXPECT_EQ(g.last_connection_failure().to_plugin, other);
    EXPECT_NE(g.last_connection_failure().describe().find("nothing is ever connected into an importer"),
              std::string::npos);
    EXPECT_EQ(capture.report_count(), 0u) << "refusing to connect into an importer is silent";

    // The record names the plugin that lacks the node as well as the node, so the caller can tell
    // which end was wrong.
    EXPECT_FALSE(g.connect(src, "nope", sink, "in", 7));
    EXPECT_EQ(g.last_connection_failure().what, failure_cause::refused_by_plugin);
    EXPECT_EQ(g.last_connection_failure().refused_by, src);
    EXPECT_EQ(g.last_connection_failure().missing_node, "nope");

    // The video sink's in node refuses the audio stream of a direct link.
    mxencode::branch none;
    // Passing a branch skips the search and makes exactly that chain; an empty branch is a direct
    // link. The failure is therefore one of insertion, not of finding a branch.
    EXPECT_FALSE(g.connect(src, "out", video_sink, "in", none)) << "a direct link the in node refuses";
    EXPECT_EQ(g.last_connection_failure().what, failure_cause::insertion_failed);
    EXPECT_TRUE(g.last_connection_failure().chain.empty());
    EXPECT_NE(g.last_connection_failure().describe().find("the link through no converter could not be made"),
              std::string::npos);

    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    EXPECT_EQ(g.last_connection_failure().what, failure_cause::none);
}

TEST_F(search, a_connection_from_an_upstream_that_is_not_final_waits_and_is_made_later)
{
    use({"media/dsp/rate"});
    const std::string src = add("test/needy-source", "src", audio_44k);
    const std::string sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
    // True although nothing can be linked yet: the call has accepted the connection and noted it
    // for later.
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    const auto& waiting = g.get_precise_connections().front();
    // Marks a connection that is asked for but not yet made. It already counts in the parent and
    // child lists below, while there is neither a buffer nor a converter for it.
    EXPECT_TRUE(waiting.sloppy);
    EXPECT_EQ(waiting.from_plugin, src);
    EXPECT_EQ(waiting.to_plugin, sink);
    EXPECT_EQ(g.get_connections().at(src).children, std::list<std::string>{sink});
    EXPECT_EQ(g.get_connections().at(sink).parents, std::list<std::string>{src});
    EXPECT_TRUE(g.get_buffers().empty());
    EXPECT_TRUE(inserted().empty());

    // This source becomes final once it has its key. Configuring it through the graph is enough to
    // have the waiting connection searched and made, with no second connect call.
    g.configure_plugin(src, {{"key", text("k")}});
    EXPECT_EQ(chain_between(src, sink), ids{"media/dsp/rate"});
    EXPECT_TRUE(plugin_of(sink).get_in_node_const("in")->is_connected());
    // The waiting entry must be replaced by the real links, not kept beside them.
    for (const auto& link : g.get_precise_connections())
        EXPECT_FALSE(link.sloppy);
}

TEST_F(search, evaluating_from_an_upstream_that_is_not_final_tests_the_media_type_only)
{
    use({"media/dsp/rate"});
    const properties audio{{names::media_type, mxtestkit::audio_type()}};
    // The media type is known even though the rest of the stream is not yet final, which gives the
    // search one thing it can test.
    const std::string src = add("test/needy-source", "src", with(audio_44k, audio));
    const std::string untyped = add("test/needy-source", "untyped", audio_44k);
    const std::string audio_sink = add("test/sink", "audio-sink", audio);
    const std::string video_sink = add("test/sink", "video-sink", {{names::media_type, mxtestkit::video_type()}});
    const std::string any_sink = add("test/sink", "any-sink");

    mxencode::scored_branch_list results;
    EXPECT_TRUE(g.evaluate(src, "out", audio_sink, "in", results, 7));
    // True with an empty list means only that the connection is not ruled out. Callers must not
    // take the first branch without looking.
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(g.evaluate(src, "out", video_sink, "in", results, 7));
    EXPECT_TRUE(g.evaluate(src, "out", any_sink, "in", results, 7)) << "a node without requirements takes anything";
    // A marker that no search would return: if it is still there afterwards, evaluate_best has
    // left the caller's branch alone.
    mxencode::branch untouched{mxencode::evaluated_plugin("media/dsp/marker", properties())};
    EXPECT_TRUE(g.evaluate_best(src, "out", audio_sink, "in", untouched, 7));
    EXPECT_EQ(ids_of(untouched), ids{"media/dsp/marker"});

    // Without a media type not even the simple test can be made, so the answer is no, and this
    // time with a report.
    EXPECT_FALSE(g.evaluate(untyped, "out", audio_sink, "in", results, 7));
    EXPECT_TRUE(capture.has_report("Out node 'out' of plugin '" + untyped +
                                   "' does not contain a 'media-type' property"));
    // Nothing is connected into an importer.
    EXPECT_FALSE(g.evaluate(audio_sink, "in", src, "out", results, 7));
}

TEST_F(search, an_importer_is_live_without_an_upstream)
{
    use({});
    mxtestkit::register_test_plugins(db);
    const std::string src = add(mxtestkit::testsrc_id, "src", {{"outs", text("audio")}});
    // Nothing is connected to either source. The first is live at once, while the second is not,
    // as it still lacks its key.
    EXPECT_TRUE(mxencode::graph_internals::plugin_is_live(g, src, "audio"));
    const std::string needy = add("test/needy-source", "needy");
    EXPECT_FALSE(mxencode::graph_internals::plugin_is_live(g, needy, "out"));
}

// Starts each test from one working connection, 44100 into 48000 through a single rate converter.
// The tests then change one end and look at what the graph makes of it.
class reconnection : public search {
protected:
    void SetUp() override
    {
        use({"media/dsp/rate", "media/dsp/depth"});
        src = add("test/source", "src", audio_44k);
        sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
        ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
        ASSERT_EQ(chain_between(src, sink), ids{"media/dsp/rate"});
    }
    // Finds the first inserted plugin, so it is meant for chains with a single converter. Fetch it
    // again after each change, because reconnecting may replace the plugin and the returned
    // reference does not keep it alive.
    const mxcore::media& converter()
    {
        for (const auto& [id, proxy] : g.get_proxies())
            if (proxy->get_plugin()->is_auto_inserted())
                return *proxy->get_plugin();
        throw std::runtime_error("no converter");
    }
    std::string src, sink;
};

TEST_F(reconnection, a_changed_requirement_replaces_the_converter)
{
    g.configure_plugin(sink, {{names::sample_rate, int_value(96000)}});
    // The id is the same as before the change, so the checks below have to tell a new converter
    // from a stale one by its configured rate.
    EXPECT_EQ(chain_between(src, sink), ids{"media/dsp/rate"});
    EXPECT_EQ(inserted().size(), 1u);
    EXPECT_EQ(converter().get_configuration().get_int_value(names::sample_rate, 0), 96000);
    // One buffer on each side of the converter, and as many links. A higher number would mean that
    // parts of the old chain were left in the graph.
    EXPECT_EQ(g.get_buffers().size(), 2u);
    EXPECT_EQ(g.get_precise_connections().size(), 2u);
}

TEST_F(reconnection, an_upstream_that_now_fits_is_connected_directly)
{
    g.configure_plugin(src, {{names::sample_rate, int_value(48000)}});
    // The source now gives the 48000 the sink needs, so the converter has no work left and must
    // go, along with its second buffer.
    EXPECT_EQ(chain_between(src, sink), ids{});
    EXPECT_TRUE(inserted().empty());
    EXPECT_EQ(g.get_buffers().size(), 1u);
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_EQ(g.get_precise_connections().front().from_plugin, src);
}

TEST_F(search, reconnecting_goes_on_after_a_connection_that_cannot_be_made)
{
    use({"media/dsp/rate"});
    const std::string src = add("test/source", "src", audio_44k);
    const std::string sink = add("test/sink", "sink", {{names::sample_rate, int_value(48000)}});
    // Fits the source as it is and is linked directly. There is no depth converter in this test,
    // so the link cannot be made again once the source changes to 24 bits.
    const std::string strict = add("test/sink", "strict", {{names::bit_depth, int_value(16)}});
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    ASSERT_TRUE(g.connect(src, "out", strict, "in", 7));  // its link is collected first
    auto plugin = g.get_media_proxy_const(src)->get_plugin();
    // Done on the plugin itself, since configuring through the graph would reconnect at once. This
    // way the call below is the one that meets the changed stream.
    plugin->configure({{names::bit_depth, int_value(24)}});
    // Brings the out node in line with the new configuration before the search reads it.
    plugin->update();

    // False as soon as one connection fails, even though the others are made. The result alone
    // does not tell which ones exist.
    EXPECT_FALSE(g.reconnect_out_node(src, "out"));
    EXPECT_FALSE(plugin_of(strict).get_in_node_const("in")->is_connected());
    EXPECT_EQ(chain_between(src, sink), ids{"media/dsp/rate"}) << "the later connection is made all the same";
    EXPECT_TRUE(plugin_of(sink).get_in_node_const("in")->is_connected());
}

TEST_F(search, undoing_an_inserted_chain_gives_back_the_connection_asked_for)
{
    use({"media/dsp/rate", "media/dsp/depth"});
    const std::string src = add("test/source", "src", audio_44k);
    const std::string sink =
        add("test/sink", "sink", {{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}});
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 2));
    ASSERT_EQ(inserted().size(), 2u);
    // The sink itself, the two converters and the source. Walking forward from the source must
    // give the same set.
    EXPECT_EQ(mxencode::graph_internals::backward(g, sink).size(), 4u);
    EXPECT_EQ(mxencode::graph_internals::forward(g, src), mxencode::graph_internals::backward(g, sink));

    std::list<mxencode::precise_connection_ref> asked;
    // Follows the chain from the source past the inserted plugins to the first one that was added
    // by hand. On the way it takes the converters out, and it returns one connection between the
    // two real ends.
    mxencode::graph_internals::next_non_auto(g, src, "out", asked);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().from_plugin, src);
    EXPECT_EQ(asked.front().to_plugin, sink);
    EXPECT_FALSE(asked.front().sloppy);
    EXPECT_TRUE(inserted().empty());
    EXPECT_FALSE(plugin_of(sink).get_in_node_const("in")->is_connected());

    ASSERT_TRUE(g.connect(src, "out", sink, "in", 2));
    // Emptied so that the count below covers the second call alone.
    asked.clear();
    // The same from the other end: starting at the sink, it finds the source and removes the
    // chain.
    mxencode::graph_internals::previous_non_auto(g, sink, "in", asked);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().from_plugin, src);
    EXPECT_TRUE(inserted().empty());
}

TEST_F(search, two_searches_at_once_on_one_database)
{
    use({"media/dsp/rate", "media/dsp/depth"});
    const properties needs{{names::sample_rate, int_value(48000)}, {names::bit_depth, int_value(24)}};
    // A graph of its own on the same database. The threads share only the database and read-only
    // values, so each graph is still used by one thread at a time.
    mxencode::graph other{"other", db};
    const std::string a_src = add("test/source", "src", audio_44k), a_sink = add("test/sink", "sink", needs);
    const std::string b_src = other.add_plugin("test/source", "test", audio_44k, "src");
    const std::string b_sink = other.add_plugin("test/sink", "test", needs, "sink");
    bool a = false, b = false;
    std::thread first([&] { a = g.connect(a_src, "out", a_sink, "in", 2); });
    std::thread second([&] { b = other.connect(b_src, "out", b_sink, "in", 2); });
    // Both flags are plain variables written by the threads; they may be read only after the
    // joins.
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // The same choice as in a search running alone: the rate converter loses quality and is better
    // placed last.
    EXPECT_EQ(chain_between(a_src, a_sink), (ids{"media/dsp/depth", "media/dsp/rate"}));
}

} // namespace
} // namespace search_test
