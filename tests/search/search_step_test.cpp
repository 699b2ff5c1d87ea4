// The pieces of the search: the process-wide list of dsp plugins, candidate
// ids, the finders, the score and the ordering of the results.
#include "search_fixture.h"

#include <cstdint>
#include <limits>

#include "graph/evaluators.h"

namespace search_test {
namespace {

using mxencode::branch;
using mxencode::evaluated_plugin;
using mxencode::scored_branch_list;

// Fills the process-wide list of dsp plugins before any test searches, from a
// database with every dsp plugin of the catalog but "media/dsp/late".
class dsp_list_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const auto& [id, make] : catalog())
            if (id != "media/dsp/late")
                db_.register_plugin(id, make);
        mxencode::dsp_plugin_cache(db_);
    }

private:
    mxcore::plugin_db db_;
};

[[maybe_unused]] auto* const dsp_list = ::testing::AddGlobalTestEnvironment(new dsp_list_environment);

branch of_alternatives(std::initializer_list<uint32_t> alternatives)
{
    branch b;
    for (uint32_t a : alternatives)
        b.emplace_back("media/dsp/x", properties(), a);
    return b;
}

TEST(branch_score, weighs_alternatives_further_downstream_more_and_saturates)
{
    constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
    const struct {
        std::initializer_list<uint32_t> alternatives;
        uint32_t score;
    } cases[] = {
        {{}, 0},
        {{1, 1}, 0},
        {{2}, 1},
        {{1, 3, 2}, 22},         // (3 - 1) + (2 - 1) * 20
        {{2, 2, 2, 2, 2, 2, 2, 2}, 1347368421},  // 1 + 20 + ... + 20^7, still below 2^32
        {{2, 2, 2, 2, 2, 2, 2, 2, 2}, most},    // 20^8 alone is past 2^32
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, most},
        {{2, 2, 2, 2, 2, 2, 2, 5}, most},       // 4 * 20^7 plus the rest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<uint32_t>(c.alternatives)));
        EXPECT_EQ(mxencode::branch_score(of_alternatives(c.alternatives)), c.score);
    }
}

TEST(order_results, puts_short_low_scores_first_and_drops_duplicates)
{
    auto make = [](std::vector<std::string> ids, uint32_t score) {
        branch b;
        for (auto& id : ids)
            b.emplace_back(id, properties());
        return mxencode::scored_branch{b, score};
    };
    scored_branch_list results{make({"media/dsp/b", "media/dsp/a"}, 3), make({"media/dsp/a"}, 1),
                               make({"media/dsp/a"}, 1), make({"media/dsp/b"}, 1), make({"media/dsp/a"}, 1),
                               make({"media/dsp/c"}, 1), make({"media/dsp/b"}, 2)};
    mxencode::order_results(results);
    std::vector<std::pair<std::vector<std::string>, uint32_t>> got;
    for (const auto& [b, score] : results)
        got.emplace_back(ids_of(b), score);
    // Of the three equal {a}, 1 one is left; distinct branches all stay,
    // also {b}, 2 after {c}, 1 (though {b} is less than {c}).
    const std::vector<std::pair<std::vector<std::string>, uint32_t>> expected{
        {{"media/dsp/a"}, 1}, {{"media/dsp/b"}, 1}, {{"media/dsp/c"}, 1}, {{"media/dsp/b"}, 2},
        {{"media/dsp/b", "media/dsp/a"}, 3}};
    EXPECT_EQ(got, expected);
}

TEST(candidates, are_numbered_per_plugin_and_share_one_instance_per_configuration_keys)
{
    mxcore::plugin_db db;
    register_plugins(db, {mxtestkit::convert_id});
    db.register_plugin("test/plain", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new mxtestkit::not_media_plugin(d, g));
    });
    mxencode::evaluator ev(db);
    const properties rate{{names::sample_rate, int_value(48000)}};
    const properties other_rate{{names::sample_rate, int_value(96000)}};
    const properties depth{{names::bit_depth, int_value(24)}};
    const std::string a = mxencode::add_candidate(ev, mxtestkit::convert_id, rate);
    const std::string b = mxencode::add_candidate(ev, mxtestkit::convert_id, other_rate);
    const std::string c = mxencode::add_candidate(ev, mxtestkit::convert_id, depth);
    EXPECT_EQ(a, "media/dsp/convert#0");
    EXPECT_EQ(b, "media/dsp/convert#1");
    EXPECT_EQ(c, "media/dsp/convert#2");
    EXPECT_EQ(mxencode::base_plugin_id(c), mxtestkit::convert_id);
    EXPECT_EQ(mxencode::base_plugin_id("plain"), "plain");
    EXPECT_EQ(mxencode::candidate_instance(ev, a), mxencode::candidate_instance(ev, b));
    // Configuring merges: a candidate that sets other keys gets its own
    // instance, so it never carries another candidate's values.
    EXPECT_NE(mxencode::candidate_instance(ev, a), mxencode::candidate_instance(ev, c));
    EXPECT_FALSE(mxencode::candidate_instance(ev, c)->get_configuration().is_present(names::sample_rate));

    mxcore::report_capture capture;
    EXPECT_THROW(mxencode::add_candidate(ev, "media/dsp/ghost", rate), mxbase::es::arg);
    EXPECT_THROW(mxencode::add_candidate(ev, "test/plain", rate), mxbase::es::arg);
    EXPECT_THROW(mxencode::candidate_instance(ev, "media/dsp/convert#9"), mxbase::es::arg);
    EXPECT_TRUE(capture.has_report("plugin 'media/dsp/ghost' not found in plugin database"));
    EXPECT_TRUE(capture.has_report("plugin 'test/plain' is not a media plugin"));
    EXPECT_TRUE(capture.has_report("graph id 'media/dsp/convert#9' not found"));
}

TEST(finders, look_only_at_listed_plugins_this_database_describes)
{
    mxcore::plugin_db db;
    register_plugins(db, {"media/dsp/rate", "media/dsp/yuv444", "media/dsp/pinned444", "media/dsp/ungrouped444",
                          "media/dsp/aspect-set", "media/dsp/aspect-gen", "media/dsp/late"});
    const properties needed{{names::sample_rate, int_value(48000)},
                            {names::pixel_format, text("yuv444p")},
                            {names::aspect, new property_real(1.0)}};
    mxencode::candidate_map configurable, fixed, generating;
    mxencode::find_configurable_candidates(db, needed, configurable);
    mxencode::find_fixed_candidates(db, needed, fixed);
    mxencode::find_generating_candidates(db, needed, generating);

    using lists = mxencode::candidate_map;
    // "media/dsp/late" reached the database after the list was made.
    EXPECT_EQ(configurable, (lists{{"media/dsp/aspect-set", {names::aspect}}, {"media/dsp/rate", {names::sample_rate}}}));
    // The fixed value is compared by content (a value object of its own);
    // a plugin whose input must already be exactly that value is no
    // candidate, nor is one whose input declares no requirement group.
    EXPECT_EQ(fixed, (lists{{"media/dsp/yuv444", {names::pixel_format}}}));
    EXPECT_EQ(generating, (lists{{"media/dsp/aspect-gen", {names::aspect}}}));

    const properties out_of_range{{names::aspect, new property_real(50.0)}};
    mxencode::candidate_map none;
    mxencode::find_configurable_candidates(db, out_of_range, none);
    EXPECT_TRUE(none.empty());
}

TEST(finders, a_configurable_property_without_a_constraint_is_reported_and_skipped)
{
    // The kit's converter lists "pixel-format" as configurable only once
    // configured; a plugin that lists a name it has no constraint for:
    class loose : public dsp {
    public:
        loose(const std::string& d, const std::string& g) : dsp(d, g, dsp_recipe()) {}
        void update() override
        {
            dsp::update();
            set_configurable("out", {{"level", int_value(1)}});
        }
    };
    mxcore::plugin_db db;
    // An id the process-wide list holds: "media/dsp/rate".
    db.register_plugin("media/dsp/rate", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new loose(d, g));
    });
    mxcore::report_capture capture;
    mxencode::candidate_map found;
    mxencode::find_configurable_candidates(db, {{"level", int_value(2)}}, found);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(capture.has_report("can't find a constraint for 'level'"));
}

} // namespace
} // namespace search_test
