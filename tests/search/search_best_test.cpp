// The choice of the best branch: quality against data mass.
#include "search_fixture.h"

namespace search_test {
namespace {

using mxencode::branch;
using mxencode::evaluated_plugin;

// One plugin per (quality, data mass) pair, named by its position.
branch of(std::initializer_list<std::pair<double, double>> factors, const char* name)
{
    branch b;
    for (const auto& [quality, mass] : factors)
        b.emplace_back(name, properties(), 1, quality, mass);
    return b;
}

TEST(get_best_branch, weighs_quality_against_data_mass)
{
    const struct {
        const char* name;
        std::list<branch> branches;
        std::string best;
    } cases[] = {
        {"one branch", {of({{0.5, 2.0}}, "only")}, "only"},
        {"higher quality wins", {of({{0.9, 1.0}}, "lossy"), of({{1.0, 1.0}}, "clean")}, "clean"},
        {"equal quality: the smaller data mass", {of({{1.0, 1.0}}, "big"), of({{1.0, 0.5}}, "small")}, "small"},
        // A quality spread under 0.001 counts as none: data mass decides.
        {"a tiny quality spread is ignored", {of({{0.9995, 1.0}}, "light"), of({{1.0, 2.0}}, "heavy")}, "light"},
        {"identical branches: the first", {of({{0.9, 1.0}}, "first"), of({{0.9, 1.0}}, "second")}, "first"},
        // The first plugin of a branch weighs most: losing quality late is cheaper.
        {"a lossy plugin is better placed last",
         {of({{0.9, 1.0}, {1.0, 1.0}}, "early"), of({{1.0, 1.0}, {0.9, 1.0}}, "late")}, "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        branch best;
        mxencode::graph_internals::get_best_branch(0.9f, c.branches, best);
        ASSERT_FALSE(best.empty());
        EXPECT_EQ(best.front().plugin_id, c.best);
    }
    branch untouched = of({{1.0, 1.0}}, "kept");
    mxencode::graph_internals::get_best_branch(0.9f, {}, untouched);
    EXPECT_EQ(untouched.front().plugin_id, "kept");
}

TEST_F(search, branchwise_gives_the_best_branch_of_each_score_best_score_first)
{
    use({"media/dsp/rate", "media/dsp/mix"});
    const std::string src = add("test/source", "src",
                                {{names::sample_rate, int_value(44100)}, {names::channel_count, int_value(2)}});
    const std::string sink = add("test/sink", "sink",
                                 {{"alt.a.sample-rate", int_value(48000)}, {"alt.b.channel-count", int_value(1)}});
    std::list<branch> branches;
    ASSERT_TRUE(g.evaluate_best_branchwise(src, "out", sink, "in", branches, 1));
    std::vector<std::vector<std::string>> got;
    for (const auto& b : branches)
        got.push_back(ids_of(b));
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"media/dsp/rate"}, {"media/dsp/mix"}}));

    // Insert the one the caller prefers.
    ASSERT_TRUE(g.connect(src, "out", sink, "in", branches.front()));
    EXPECT_EQ(chain_between(src, sink), std::vector<std::string>{"media/dsp/rate"});
}

} // namespace
} // namespace search_test
