/*
 * Runs the easy-win grouping over small made-up folder trees and checks which groups come out, in
 * what order and with what totals, then how groups are written as JSON and split into recommended
 * and review cards. Three of the four tests share the tree from `sample_home`, built anew in each,
 * so no test depends on another having run. Their expected counts and byte sums follow from the
 * names and sizes in that tree: a change there must be carried through to them.
 */
#include <vusk_core/easywins.hpp>

#include <gtest/gtest.h>

#include "query/tree_fixture.hpp"

using namespace vusk_core::easywins;
using namespace vusk_core::query::fixture;
using vusk_core::recommend::SafetyTier;
using vusk_core::tree::Category;
using vusk_core::tree::NodeFlag;

namespace {

// The result points into `groups`, so that vector must outlive it. Null means no group has the
// kind, which the exclusion test uses to show that the logs are gone.
const EasyWinCategory* find(const std::vector<EasyWinCategory>& groups, WinKind kind) {
    for (const auto& g : groups)
        if (g.kind == kind) return &g;
    return nullptr;
}

// Keeps the order of the groups, so comparing the result checks order and completeness at once.
std::vector<WinKind> kinds(const std::vector<EasyWinCategory>& groups) {
    std::vector<WinKind> out;
    for (const auto& g : groups) out.push_back(g.kind);
    return out;
}

// A home with something of every kind the tree knows.
vusk_core::tree::Tree sample_home() {
    // Only the file "flagged" carries this bit, which gives the caches group exactly one row that
    // differs from its neighbours.
    const auto warn = vusk_core::tree::bit(NodeFlag::ProtectedWarn);
    // Sizes sit around the large-media threshold: exact.mov, at 100,000,000 bytes, counts and
    // short.mov, one byte less, does not. "dist" lies beside a package.json and is a build
    // artifact; "build" in "lonely" has no such neighbour, so its photo is found as media instead.
    return build("/Users/ann",
                 {dir("Downloads", {file("movie.mp4", 300'000'000, 0, Category::Video), dir("old", {file("x", 5000)})}),
                  dir("Library", {dir("Caches", {dir("Homebrew", {file("b", 7000)}), file("flagged", 100, 0, Category::Other, warn)}),
                                  dir("Logs", {file("a.log", 400)}),
                                  dir("Developer", {dir("Xcode", {dir("DerivedData", {dir("App-x", {file("o", 900)})})}),
                                                    dir("CoreSimulator", {dir("Devices", {dir("UUID", {file("d", 800)})})})})}),
                  dir(".cache", {dir("pip", {file("w", 600)})}),
                  dir(".Trash", {file("t", 300)}),
                  dir(".local", {dir("share", {dir("Trash", {dir("files", {file("u", 200)})})})}),
                  dir(".npm", {dir("_cacache", {file("c", 100)})}),
                  dir("code", {dir("web", {file("package.json", 1), dir("dist", {file("b.js", 50)}), dir("node_modules", {file("m", 70)})}),
                               dir("lonely", {dir("build", {file("photo.jpg", 200'000'000, 0, Category::Image)})})}),
                  dir("Movies", {file("exact.mov", 100'000'000, 0, Category::Video), file("short.mov", 99'999'999, 0, Category::Video)})});
}

}  // namespace

TEST(EasyWins, ClassifiesEveryKindInKindOrder) {
    const auto tree = sample_home();
    // The home ends in a slash here and has none in the later tests, so both spellings must work.
    const auto groups = easy_wins(tree, {.home = "/Users/ann/"});
    EXPECT_EQ(kinds(groups), (std::vector<WinKind>{WinKind::downloads, WinKind::caches, WinKind::simulators,
                                                   WinKind::large_media, WinKind::node_modules, WinKind::build_artifacts,
                                                   WinKind::derived_data, WinKind::trash, WinKind::package_caches,
                                                   WinKind::logs}));
    // The two are movie.mp4 and the folder "old"; the file inside "old" is not counted on its own.
    EXPECT_EQ(find(groups, WinKind::downloads)->count, 2u) << "a large video in Downloads is a download";
    EXPECT_EQ(find(groups, WinKind::caches)->count, 3u) << "Library/Caches entries, Homebrew too, and ~/.cache's";
    const auto& media = *find(groups, WinKind::large_media);
    // An assertion rather than an expectation, so that items[0] below is not read from an empty
    // list.
    ASSERT_EQ(media.count, 2u) << "exactly the threshold counts; inside a build folder without a marker too";
    // The photo's 200,000,000 bytes put it ahead of exact.mov with 100,000,000.
    EXPECT_EQ(media.items[0].row.name, "photo.jpg");
    EXPECT_EQ(find(groups, WinKind::build_artifacts)->items[0].row.name, "dist");
    EXPECT_EQ(find(groups, WinKind::trash)->count, 2u) << "the Trash and the freedesktop Trash, each one item";
    EXPECT_TRUE(find(groups, WinKind::derived_data)->warn);
    // The flagged row inside this group does not raise the group's own warning.
    EXPECT_FALSE(find(groups, WinKind::caches)->warn);
    // Advice: a flagged row is sensitive while its group stays safe.
    const auto& caches = *find(groups, WinKind::caches);
    EXPECT_EQ(caches.tier, SafetyTier::safe);
    // Looked up by name, so the check does not depend on where the row is sorted.
    const auto flagged = std::find_if(caches.items.begin(), caches.items.end(), [](const auto& i) { return i.row.name == "flagged"; });
    ASSERT_NE(flagged, caches.items.end());
    EXPECT_EQ(flagged->assessment.tier, SafetyTier::sensitive);
    EXPECT_EQ(flagged->assessment.confidence, 35);
    EXPECT_EQ(find(groups, WinKind::downloads)->items[0].assessment.confidence, 72) << "mtime 0 is very old";
}

TEST(EasyWins, ExclusionsLimitsAndEmptyTrees) {
    const auto tree = sample_home();
    // A trailing slash still excludes the whole folder, while "/" excludes nothing, or no group
    // would be left at all.
    auto groups = easy_wins(tree, {.home = "/Users/ann", .exclusions = {"/Users/ann/Library/", "/", "/Users/ann/cod"}});
    EXPECT_EQ(find(groups, WinKind::caches)->count, 1u) << "only ~/.cache's entry is left";
    EXPECT_FALSE(find(groups, WinKind::logs));
    EXPECT_TRUE(find(groups, WinKind::node_modules)) << "/Users/ann/cod does not exclude /Users/ann/code";
    // The limit shortens the list of rows only; count and bytes still cover both downloads,
    // 300,005,000 bytes together.
    groups = easy_wins(tree, {.home = "/Users/ann", .limit = 1});
    const auto& downloads = *find(groups, WinKind::downloads);
    EXPECT_EQ(downloads.items.size(), 1u);
    EXPECT_EQ(downloads.count, 2u);
    EXPECT_EQ(downloads.bytes, 300'000'000u + 5000u);
    // An empty home gives no groups at all, not groups with a count of zero.
    EXPECT_TRUE(easy_wins(build("/Users/ann", {}), {.home = "/Users/ann"}).empty());
    // With no home the places are looked for below the root.
    const auto rootless = build("/", {dir("Downloads", {file("x", 10)})});
    EXPECT_EQ(kinds(easy_wins(rootless, {})), std::vector<WinKind>{WinKind::downloads});
}

TEST(EasyWins, JsonOfAGroupAndItsRows) {
    const auto tree = build("/h", {dir("Library", {dir("Logs", {file("a.log", 4096, 0)})})});
    const auto text = vusk_base::json::encode(easy_wins(tree, {.home = "/h"}));
    // Compared as text from the very first character, so the names and order of the keys are fixed
    // along with their values.
    EXPECT_TRUE(text.starts_with(R"([{"kind":"logs","slug":"logs","label":"Log files","note":"Diagnostics apps write as)"))
        << text;
    EXPECT_NE(text.find(R"("hasChildren":false,"assessment":{"tier":"safe","confidence":99,)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("action":"remove","recoverable":true}}],"tier":"safe","warn":false}])")) << text;
}

TEST(SmartCare, SplitsRowsByTierIntoSortedCards) {
    // Without groups the totals and both lists are still written, as zeros and empty arrays.
    EXPECT_EQ(vusk_base::json::encode(smart_care({})),
              R"({"recoverableBytes":0,"reviewBytes":0,"totalItems":0,"recommended":[],"review":[]})");
    const auto tree = sample_home();
    const auto summary = smart_care(easy_wins(tree, {.home = "/Users/ann"}));
    // Each total must equal the sum over its own cards, so no bytes are missed or counted on both
    // sides.
    std::uint64_t recommended = 0, review = 0;
    for (const auto& c : summary.recommended) recommended += c.bytes;
    for (const auto& c : summary.review) review += c.bytes;
    EXPECT_EQ(summary.recoverable_bytes, recommended);
    EXPECT_EQ(summary.review_bytes, review);
    const auto card = [](const std::vector<SmartCareGroup>& cards, WinKind kind) {
        return std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.kind == kind; });
    };
    // One kind can have a card on both sides: of the three cache rows the flagged one goes to
    // review, and the others stay recommended as safe.
    const auto caches_review = card(summary.review, WinKind::caches);
    ASSERT_NE(caches_review, summary.review.end());
    EXPECT_EQ(caches_review->tier, SafetyTier::sensitive);
    EXPECT_EQ(caches_review->count, 1u);
    EXPECT_EQ(card(summary.recommended, WinKind::caches)->tier, SafetyTier::safe);
    EXPECT_EQ(card(summary.recommended, WinKind::simulators)->tier, SafetyTier::likely_safe);
    EXPECT_EQ(card(summary.recommended, WinKind::downloads), summary.recommended.end());
    EXPECT_EQ(card(summary.review, WinKind::downloads)->tier, SafetyTier::review);
    // Compares each card with the one before it; equal sizes are allowed.
    for (std::size_t i = 1; i < summary.recommended.size(); ++i)
        EXPECT_GE(summary.recommended[i - 1].bytes, summary.recommended[i].bytes);
}
