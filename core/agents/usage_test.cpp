/*
 * Exercises the usage summary on small hand-built transcripts. The cases cover sums and merging by
 * key, the order of the resulting lists, empty input, and the stable sort on its own. Totals and
 * per-key maps are set separately in each transcript, because the summing code takes both as given
 * and derives neither from the other.
 */
#include <vusk_core/agents/usage.hpp>

#include <gtest/gtest.h>

namespace agents = vusk_core::agents;
using agents::Tokens;

namespace {

agents::Transcript reading(std::uint64_t replies, Tokens tokens, std::optional<std::string> project = {},
                           std::optional<std::uint64_t> last = {}) {
    agents::Transcript t;
    t.replies = replies;
    t.tokens = tokens;
    t.project = std::move(project);
    t.last_reply = last;
    return t;
}

}  // namespace

TEST(AgentUsage, SumsReadingsWithRepliesAndMergesByKey) {
    auto a = reading(2, {10, 20, 0, 0, 1}, "/p", 500);
    a.by_day["2025-06-02"] = {2, {10, 20, 0, 0, 1}};
    a.by_model["b-model"] = {2, {10, 20, 0, 0, 1}};
    auto b = reading(1, {1, 2, 3, 4, 0}, {}, 900);
    b.by_day["2025-06-01"] = {1, {1, 2, 3, 4, 0}};
    b.by_model["b-model"] = {1, {1, 2, 3, 4, 0}};
    // Shares project and day with the first reading but has no last reply, so the 900 of the
    // second reading stays the newest.
    auto c = reading(3, {0, 0, 100, 0, 0}, "/p");
    c.by_day["2025-06-02"] = {3, {0, 0, 100, 0, 0}};
    c.by_model["a-model"] = {3, {0, 0, 100, 0, 0}};
    auto none = reading(0, {}, "/zero", 10'000);  // no reply: not even a session

    const auto u = agents::gather({a, none, b, c});
    EXPECT_EQ(u.sessions, 3u);
    EXPECT_EQ(u.replies, 6u);
    EXPECT_EQ(u.tokens, (Tokens{11, 22, 103, 4, 1}));
    EXPECT_EQ(u.last_reply, 900u);
    EXPECT_EQ(u.by_day, (std::vector<agents::DayUsage>{{"2025-06-01", 1, {1, 2, 3, 4, 0}},
                                                        {"2025-06-02", 5, {10, 20, 100, 0, 1}}}));
    // a-model comes first with a total of 103 against 11 + 22 + 3 + 4 = 40 for b-model.
    EXPECT_EQ(u.by_model, (std::vector<agents::ModelUsage>{{"a-model", 3, {0, 0, 100, 0, 0}},
                                                            {"b-model", 3, {11, 22, 3, 4, 1}}}));
    // b has no project: it counts in the sums but not by project.
    EXPECT_EQ(u.by_project, (std::vector<agents::ProjectUsage>{{"/p", 2, 5, {10, 20, 100, 0, 1}}}));
}

TEST(AgentUsage, EqualTotalsKeepKeyOrderAndThinkingNeverMovesAnEntry) {
    auto a = reading(1, {});
    a.by_model["zeta"] = {1, {5, 0, 0, 0, 0}};
    // This total is 5, like those of mid and zeta: the 900 in the fifth place isn't part of it, or
    // alpha would come before big with its 6.
    a.by_model["alpha"] = {1, {0, 5, 0, 0, 900}};
    a.by_model["mid"] = {1, {0, 0, 2, 3, 0}};
    a.by_model["big"] = {1, {0, 0, 0, 6, 0}};
    const auto u = agents::gather({a});
    std::vector<std::string> order;
    for (const auto& m : u.by_model) order.push_back(m.model);
    EXPECT_EQ(order, (std::vector<std::string>{"big", "alpha", "mid", "zeta"}));
}

TEST(AgentUsage, NoReadingsGiveNothing) {
    const auto u = agents::gather({});
    EXPECT_EQ(u.sessions, 0u);
    EXPECT_EQ(u.last_reply, std::nullopt);
    EXPECT_TRUE(u.by_day.empty());
}

TEST(AgentUsage, SortedIsStableAndDescending) {
    const std::vector<std::pair<int, char>> in{{1, 'a'}, {3, 'b'}, {1, 'c'}, {3, 'd'}, {2, 'e'}};
    const auto out = agents::sorted(in, [](const auto& p) { return p.first; });
    std::string letters;
    for (const auto& p : out) letters += p.second;
    // Both threes come first in input order (b, d), then e, then both ones (a, c).
    EXPECT_EQ(letters, "bdeac");
}
