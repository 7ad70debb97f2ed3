#include <vusk_core/query/find.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "folded_names.hpp"
#include "matcher.hpp"
#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;

std::optional<std::int32_t> score(std::string_view query, std::string_view name) {
    const detail::Matcher matcher(detail::trim_white_space(query));
    return matcher.score(detail::fold_full(name), detail::fold_chars(name), name.size());
}

TEST(Find, ScoresSubstringFuzzyAndPatternMatches) {
    struct Case {
        std::string_view query;
        std::string_view name;
        std::optional<std::int32_t> score;
    };
    const std::vector<Case> cases{
        {"Down", "Downloads", 9991},
        {"DOWN", "downloads", 9991},
        {"down", "DOWNLOADS", 9991},
        {"dl", "Downloads", 491},
        {"ds", "my-docs", 493},
        {"ac", "abc", 100 * (4 + 1) - 3},
        {"ab", "a_b", 100 * (4 + 4) - 3},         // after '_': 1 + 3, not adjacent
        {"abd", "xabcd", 100 * (1 + 5 + 1) - 5},  // b right after a: 1 + 4
        {"zz", "abc", std::nullopt},
        {"ba", "ab", std::nullopt},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89.txt", 10000 - 9},  // 'été' in 'ÉTÉ.txt', 9 bytes
        {"et", "\xC3\xA9t\xC3\xA9", std::nullopt},                  // é is not e
        {"\xC3\xA9x", "\xC3\x89-x", 100 * (4 + 4) - 3},             // characters, not bytes
        // 'İ' lower-cases to 'i' + U+0307 (two characters): the name has 3 characters after folding.
        {"ix", "\xC4\xB0x", 100 * (4 + 1) - 3},
        // A capital sigma: the substring test uses the fold in context (final sigma), fuzzy each character alone.
        {"\xCF\x83", "\xCE\xA3\xCE\xA3", 10000 - 4},                  // medial σ is in "σς"
        {"\xCF\x82", "\xCE\xA3\xCE\xA3", 10000 - 4},                  // and so is final ς
        {"\xCF\x83\xCF\x83", "\xCE\xA3\xCE\xA3", 100 * (4 + 5) - 2},  // "σσ" is not in "σς"; in order per character
        {"*.mov", "Holiday.MOV", 1000},
        {"a?c", "abc", 1000},
        {"a?c", "abcd", std::nullopt},  // patterns match the whole name
        {"a?c", "xabc", std::nullopt},  // and never as substrings
        {"?x", "\xC3\xA9x", 1000},      // '?' is one character
        {"  \u2003Down\t", "Downloads", 9991},  // Unicode white space trimmed (EM SPACE)
    };
    for (const auto& c : cases) EXPECT_EQ(score(c.query, c.name), c.score) << c.query << " in " << c.name;
}

TEST(Find, RanksByScoreThenBytesThenId) {
    const auto t =
        build("/0", {file("Downloads-old", 5), file("Downloads", 1), file("my-docs", 50), file("xDownloads", 1),
                     file("yDownloads", 1), file("Movie.mov", 10), file("clip.MOV", 30), file("mov.txt", 99)});
    EXPECT_EQ(names(find(t, "Down", 10)),
              (std::vector<std::string>{"Downloads", "xDownloads", "yDownloads", "Downloads-old"}));
    // Any substring match beats any fuzzy one: 'ds' is in every 'Downloads', and only in order in 'my-docs'.
    EXPECT_EQ(names(find(t, "ds", 5)),
              (std::vector<std::string>{"Downloads", "xDownloads", "yDownloads", "Downloads-old", "my-docs"}));
    // Every pattern match scores 1000, so they come out largest first.
    EXPECT_EQ(names(find(t, "*.mov", 10)), (std::vector<std::string>{"clip.MOV", "Movie.mov"}));
}

TEST(Find, EmptyAnswersAndWhatIsNeverFound) {
    const auto t = build("/0", {file("empty.txt", 0), dir("folder", {file("inner.txt", 0)}), file("full.txt", 9)});
    EXPECT_TRUE(find(t, "   ", 10).empty());
    EXPECT_TRUE(find(t, "", 10).empty());
    EXPECT_TRUE(find(t, "full", 0).empty());
    EXPECT_EQ(names(find(t, "txt", 10)), (std::vector<std::string>{"full.txt"}));
    // A folder of 0 bytes with children is found.
    EXPECT_EQ(names(find(t, "folder", 10)), (std::vector<std::string>{"folder"}));
}

TEST(Find, FoldsNamesOnceForTheWholeTree) {
    // In place ("Été"), longer once folded ("İx": i + U+0307 + x), and folded two ways ("ΣΣ" is "σς" in context,
    // "σσ" character by character).
    const auto t = build("/root", {file("\xC3\x89t\xC3\xA9", 3), file("\xC4\xB0x", 2), file("\xCE\xA3\xCE\xA3", 1)});
    EXPECT_EQ(names(find(t, "\xC3\xA9T\xC3\x89", 10)), (std::vector<std::string>{"\xC3\x89t\xC3\xA9"}));
    EXPECT_EQ(names(find(t, "ix", 10)), (std::vector<std::string>{"\xC4\xB0x"}));
    EXPECT_EQ(names(find(t, "i\xCC\x87x", 10)), (std::vector<std::string>{"\xC4\xB0x"}));
    EXPECT_EQ(names(find(t, "\xCF\x82", 10)), (std::vector<std::string>{"\xCE\xA3\xCE\xA3"}));
    EXPECT_EQ(names(find(t, "\xCF\x83\xCF\x83", 10)), (std::vector<std::string>{"\xCE\xA3\xCE\xA3"}));
    EXPECT_EQ(names(find(t, "*\xCF\x82", 10)), (std::vector<std::string>{"\xCE\xA3\xCE\xA3"}));
}

TEST(Find, NamesThatAreNotUtf8MatchAsAQuestionMark) {
    const auto t = build("/root", {file(std::string("bad\xFF"), 4), file("good", 3)});
    EXPECT_EQ(names(find(t, "?", 10)), (std::vector<std::string>{"?"}));
    EXPECT_TRUE(find(t, "bad", 10).empty());
}

TEST(Find, LeavesOutWhatACleanupRemoved) {
    auto t = build(
        "/0", {dir("gone", {dir("sub", {file("report.txt", 5)}), file("report2.txt", 4)}), file("report3.txt", 3)});
    EXPECT_EQ(find(t, "report", 10).size(), 3u);
    t.remove_subtree(id(t, "/0/gone"));
    EXPECT_EQ(names(find(t, "report", 10)), (std::vector<std::string>{"report3.txt"}));
}

TEST(FindIds, AddsEveryAncestorOnceInAscendingOrder) {
    const auto t = build("/0", {dir("a", {dir("b", {file("target", 5), file("target2", 4)})}), file("other", 1)});
    const auto ids = find_ids(t, "target");
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{t.root(), id(t, "/0/a"), id(t, "/0/a/b"), id(t, "/0/a/b/target"),
                                               id(t, "/0/a/b/target2")}));
    EXPECT_TRUE(find_ids(t, " ").empty());
}

TEST(FindIds, StopsAtTwentyThousandMatches) {
    std::vector<Node> kids;
    for (int i = 0; i < 20'005; ++i) kids.push_back(file("m" + std::to_string(i), 1));
    const auto t = build("/0", kids);
    EXPECT_EQ(find_ids(t, "m").size(), 20'000u + 1);  // the matches plus the root
}

TEST(FoldedNames, TreeCacheFollowsTheTreeNotItsAddress) {
    // Two trees built one after the other in the same place with equal name lengths.
    for (const auto& name : {std::string("alpha"), std::string("omega")}) {
        const auto t = build("/0", {file(name, 1)});
        EXPECT_EQ(names(find(t, name, 10)), (std::vector<std::string>{name}));
    }
}

TEST(FoldedNames, ConcurrentSearchesOnTwoTreesEachSeeTheirOwnNames) {
    // The one cached fold is swapped between the trees while other searches still read the previous one.
    const auto a = build("/0", {file("\xC3\x84pfel", 2), file("alpha", 1)});
    const auto b = build("/0", {file("\xC3\x96l", 2), file("omega", 1)});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < 200; ++i) {
                const bool first = (i + n) % 2 == 0;
                const auto rows = find(first ? a : b, first ? "\xC3\xA4" : "\xC3\xB6", 10);
                if (rows.size() != 1 || rows[0].name != (first ? "\xC3\x84pfel" : "\xC3\x96l")) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vusk_core::query
