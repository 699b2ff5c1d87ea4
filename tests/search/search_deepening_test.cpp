// The search that deepens one depth at a time against the one that goes to
// the maximum depth at once, on sets of converters made from a seed: random
// formats in and out, random settable values, random quality and data-mass
// factors, sinks that need one or two alternatives.
#include "search_fixture.h"

#include <cstdint>
#include <random>

namespace search_test {
namespace {

using mxencode::branch;
using mxencode::scored_branch_list;

constexpr int format_count = 4;

// A converter set drawn from one seed. std::mt19937's raw output is the same
// everywhere; the distributions of the standard library are not, so the
// draws below take it modulo.
struct generated_set {
    explicit generated_set(uint32_t seed) : random(seed)
    {
        const int count = 5 + pick(int(generated_ids().size()) - 4);
        for (int i = 0; i < count; ++i)
            recipes.emplace_back(generated_ids()[std::size_t(i)], make_recipe());
    }

    int pick(int n) { return int(random() % uint32_t(n)); }

    dsp_recipe make_recipe()
    {
        static const float qualities[] = {1.0f, 1.0f, 0.97f, 0.9f, 0.8f};
        static const float masses[] = {0.5f, 0.8f, 1.0f, 1.0f, 1.3f, 2.0f};
        dsp_recipe r;
        r.quality = qualities[pick(5)];
        r.data_mass = masses[pick(6)];
        switch (pick(4)) {
        case 0:  // sets a level
            r.configurable["level"] = new mxcore::constraint_range_int(0, 9);
            break;
        case 1:  // sets a level, from one format only
            r.configurable["level"] = new mxcore::constraint_range_int(0, 9);
            r.input_groups["only"].set("format", int_value(pick(format_count)));
            break;
        default: {  // one format to another, from one or two formats
            const int from = pick(format_count);
            const int to = (from + 1 + pick(format_count - 1)) % format_count;
            r.fixed.set("format", int_value(to));
            r.input_groups["a"].set("format", int_value(from));
            if (pick(3) == 0)
                r.input_groups["b"].set("format", int_value((to + 1 + pick(format_count - 1)) % format_count));
            break;
        }
        }
        return r;
    }

    // What the sink needs: a format and a level, or either of two.
    properties sink_needs()
    {
        const int format = 1 + pick(format_count - 1);
        const int level = 1 + pick(8);
        switch (pick(3)) {
        case 0: return {{"format", int_value(format)}};
        case 1: return {{"format", int_value(format)}, {"level", int_value(level)}};
        default: return {{"alt.a.format", int_value(format)}, {"alt.b.level", int_value(level)}};
        }
    }

    std::mt19937 random;
    std::vector<std::pair<std::string, dsp_recipe>> recipes;
};

class deepening : public search, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        generated_set set(GetParam());
        use({});
        for (const auto& [id, recipe] : set.recipes)
            db.register_plugin(id, [recipe = recipe](const std::string& d, const std::string& gid) {
                return ptr_refcount<mxcore::plugin>(new dsp(d, gid, recipe));
            });
        src = add("test/source", "src", {{"format", int_value(0)}, {"level", int_value(0)}});
        sink = add("test/sink", "sink", set.sink_needs());
    }

    std::string src, sink;
};

// A branch as text: plugin, configuration, alternative and factors of each element.
std::string text_of(const branch& b)
{
    std::string text;
    for (const auto& p : b)
        text += p.plugin_id + p.configuration.structured_type_encode() + "/" + std::to_string(p.alternative) + "/" +
                std::to_string(p.quality_change) + "/" + std::to_string(p.data_mass_change) + "; ";
    return text;
}

std::vector<std::string> texts_of(const scored_branch_list& results)
{
    std::vector<std::string> texts;
    for (const auto& [b, score] : results)
        texts.push_back(std::to_string(score) + ": " + text_of(b));
    return texts;
}

constexpr int max_depth = 5;

TEST_P(deepening, finds_the_branches_and_the_choice_of_the_search_to_the_maximum_depth)
{
    scored_branch_list every, deepened;
    const bool found = g.evaluate(src, "out", sink, "in", every, max_depth);
    EXPECT_EQ(mxencode::graph_internals::search_deepening(g, src, "out", sink, "in", deepened, max_depth), found);
    EXPECT_EQ(texts_of(deepened), texts_of(every));

    std::list<branch> branches;
    for (const auto& scored : every)
        branches.push_back(scored.first);
    branch expected, chosen;
    mxencode::graph_internals::get_best_branch(0.9f, branches, expected);
    EXPECT_EQ(g.evaluate_best(src, "out", sink, "in", chosen, max_depth), found);
    EXPECT_EQ(text_of(chosen), text_of(expected));

    std::list<branch> per_score;
    g.evaluate_best_branchwise(src, "out", sink, "in", per_score, max_depth);
    std::set<uint32_t> scores;
    for (const auto& scored : every)
        scores.insert(scored.second);
    EXPECT_EQ(per_score.size(), scores.size());
}

// What a step finds depends on its chain alone: a search one depth deeper
// finds every branch the shallower one found.
TEST_P(deepening, a_deeper_search_keeps_every_branch_of_a_shallower_one)
{
    std::set<std::string> shallower;
    for (int depth = 0; depth <= max_depth; ++depth) {
        scored_branch_list results;
        g.evaluate(src, "out", sink, "in", results, depth);
        const std::vector<std::string> texts = texts_of(results);
        const std::set<std::string> here(texts.begin(), texts.end());
        for (const std::string& kept : shallower)
            EXPECT_TRUE(here.count(kept)) << "depth " << depth << " lost " << kept;
        shallower = here;
    }
}

INSTANTIATE_TEST_SUITE_P(seeds, deepening, ::testing::Range(uint32_t(1), uint32_t(41)));

// An encoder of a chain is never followed by a decoder, whether the search
// puts the encoder in front of the decoder or the decoder after the encoder.
TEST(chain_rules, a_chain_never_decodes_what_it_just_encoded)
{
    const std::string& encoder = generated_ids()[0];
    const std::string& decoder = generated_ids()[1];
    const std::string& checker = generated_ids()[2];
    // The sink needs "checked", which the decoder and the checker give; the
    // decoder takes only what the encoder makes.
    auto coder = [](const char* interface, const char* gives, const char* takes, bool checks) {
        dsp_recipe r;
        if (gives)
            r.fixed.set("coding", text(gives));
        if (takes)
            r.input_groups["in"].set("coding", text(takes));
        if (checks)
            r.generates.set("checked", text("yes"));
        r.interface = interface;
        return [=](const std::string& d, const std::string& gid) { return ptr_refcount<mxcore::plugin>(new dsp(d, gid, r)); };
    };
    const struct {
        const char* name;
        const char* sink_coding;
        const char* checker_gives;
        const char* checker_takes;
        std::vector<std::vector<std::string>> branches;
    } cases[] = {
        // Else also encoder, decoder: the encoder is tried in front of the decoder.
        {"raw wanted", "raw", "raw", nullptr, {{checker}}},
        // Else also encoder, decoder, encoder: the decoder is tried after the encoder.
        {"coded wanted", "coded", nullptr, "coded", {{encoder, checker}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mxcore::plugin_db db;
        register_plugins(db, {"test/source", "test/sink"});
        db.register_plugin(encoder, coder("encoder", "coded", "raw", false));
        db.register_plugin(decoder, coder("decoder", "raw", "coded", true));
        db.register_plugin(checker, coder("converter", c.checker_gives, c.checker_takes, true));
        mxencode::graph g("g", db);
        const std::string from = g.add_plugin("test/source", "test", {{"coding", text("raw")}}, "src");
        const std::string to =
            g.add_plugin("test/sink", "test", {{"coding", text(c.sink_coding)}, {"checked", text("yes")}}, "sink");
        scored_branch_list results;
        ASSERT_TRUE(g.evaluate(from, "out", to, "in", results, 3));
        std::vector<std::vector<std::string>> got;
        for (const auto& scored : results)
            got.push_back(ids_of(scored.first));
        EXPECT_EQ(got, c.branches);
    }
}

} // namespace
} // namespace search_test
