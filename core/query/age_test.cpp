/*
 * Checks the age summary and the month conversion against small trees with a fixed scan time, so
 * that each file's age is an exact offset and no result depends on the clock. The cases sit on the
 * edges of the rules: a bucket's last second, the stale floors, ties between months, the list
 * limit and leap days.
 */
#include <vusk_core/query/age.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/codec.hpp>

#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;
namespace json = vusk_base::json;

constexpr std::uint32_t NOW = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
constexpr std::uint32_t DAY = 86'400;
constexpr auto DUP = static_cast<std::uint8_t>(tree::NodeFlag::HardlinkDup);

TEST(AgeSummary, EmptySubtreeHasSixZeroBucketsAndNoMonths) {
    const auto t = build("/r", {file("f", 10, NOW)}, NOW);
    // The root is itself a 10-byte file: only entries below the root count, so its own bytes
    // appear nowhere.
    for (const std::uint32_t root : {id(t, "/r/f")}) {
        const auto s = age_summary(t, root);
        ASSERT_TRUE(s);
        EXPECT_EQ(json::encode(*s),
                  R"({"buckets":[{"label":"Last 7 days","bytes":0,"share":0.0},)"
                  R"({"label":"8–30 days","bytes":0,"share":0.0},{"label":"1–3 months","bytes":0,"share":0.0},)"
                  R"({"label":"3–12 months","bytes":0,"share":0.0},{"label":"1–2 years","bytes":0,"share":0.0},)"
                  R"({"label":"Over 2 years","bytes":0,"share":0.0}],"months":[],"stale":[],"staleBytes":0,)"
                  R"("busiestMonth":null,"total":0})");
    }
    EXPECT_EQ(age_summary(t, t.node_count()).error().kind(), error::Kind::UnknownNode);
    // The literal is split because a hex escape takes in each hex digit after it: unsplit, \x93
    // would swallow the 3 and 0 of "30".
    EXPECT_EQ(AGE_BUCKET_LABELS[1],
              "8\xE2\x80\x93"
              "30 days");  // EN DASH
}

TEST(AgeSummary, BucketBoundsAreInclusive) {
    struct Case {
        std::uint32_t mtime;
        std::size_t bucket;
    };
    // An mtime later than the scan counts as newest. An age of exactly 7 days stays in bucket 0
    // and one more second moves it to bucket 1; an mtime of 0 is about 19,675 days old, so bucket
    // 5.
    for (const auto& c : std::initializer_list<Case>{{NOW + 100, 0},
                                                     {NOW - 7 * DAY, 0},
                                                     {NOW - 7 * DAY - 1, 1},
                                                     {NOW - 30 * DAY, 1},
                                                     {NOW - 90 * DAY, 2},
                                                     {NOW - 365 * DAY, 3},
                                                     {NOW - 730 * DAY, 4},
                                                     {NOW - 730 * DAY - 1, 5},
                                                     {0, 5}}) {
        const auto t = build("/r", {file("f", 10, c.mtime)}, NOW);
        const auto s = age_summary(t, t.root()).value();
        EXPECT_EQ(s.buckets[c.bucket].bytes, 10u) << c.mtime;
        EXPECT_EQ(s.buckets[c.bucket].share, 1.0) << c.mtime;
    }
}

TEST(AgeSummary, CountsLinksAndSyntheticNodesButNotFoldersDuplicatesOrEmptyFiles) {
    const auto t = build("/r",
                         {dir("d", {file("in", 100, NOW)}), node("link", NodeKind::Symlink, 7, 0),
                          node("System & unaccounted", NodeKind::Synthetic, 50, NOW),
                          file("dup", 1000, NOW, Category::Other, DUP), file("empty", 0, 0)},
                         NOW);
    // A floor of 0 days puts the cut-off at the scan time itself, which lets `in`, modified in
    // that same second, count as stale.
    const auto s = age_summary(t, t.root(), 1, 0).value();
    EXPECT_EQ(s.total, 157u);
    EXPECT_EQ(s.buckets[0].bytes, 150u);
    EXPECT_EQ(s.buckets[5].bytes, 7u);
    // Only files can be stale; with 0 days every file at least 1 byte and not newer than the scan is.
    ASSERT_EQ(s.stale.size(), 1u);
    EXPECT_EQ(s.stale[0].name, "in");
    EXPECT_EQ(s.stale_bytes, 100u);
    // Months: the scan's month (November 2023) and January 1970, newest first.
    ASSERT_EQ(s.months.size(), 2u);
    EXPECT_EQ(s.months[0], (MonthCell{2023, 11, 150}));
    EXPECT_EQ(s.months[1], (MonthCell{1970, 1, 7}));
    EXPECT_EQ(s.busiest_month, (MonthCell{2023, 11, 150}));
}

TEST(AgeSummary, BusiestOfEqualMonthsIsTheOlder) {
    // 2023-01-15 and 2023-03-15, equal bytes.
    const auto t = build("/r", {file("jan", 40, 1'673'740'800), file("mar", 40, 1'678'838'400)}, NOW);
    const auto s = age_summary(t, t.root()).value();
    ASSERT_EQ(s.months.size(), 2u);
    EXPECT_EQ(s.months[0].month, 3u);
    // March is visited first, and January then replaces it because its 40 bytes are not less.
    EXPECT_EQ(s.busiest_month, (MonthCell{2023, 1, 40}));
}

TEST(AgeSummary, StaleFilesMeetBothFloorsAndTheListHoldsFiveHundred) {
    const std::uint32_t cutoff = NOW - 365 * DAY;
    // `newer` misses the age floor by one second and `too-small` the size floor by one byte, each
    // passing the other floor easily.
    std::vector<Node> kids{file("at-cutoff", 25'000'000, cutoff), file("newer", 90'000'000, cutoff + 1),
                           file("too-small", 24'999'999, 0)};
    for (int i = 0; i < 600; ++i) kids.push_back(file("old" + std::to_string(i), 30'000'000 + i, 0));
    const auto t = build("/r", kids, NOW);
    const auto s = age_summary(t, t.root()).value();  // the defaults: 25,000,000 bytes, 365 days
    ASSERT_EQ(s.stale.size(), 500u);
    EXPECT_EQ(s.stale.front().name, "old599");
    // Sizes run from 30,000,000 to 30,000,599, so the 500 largest are old599 down to old100.
    EXPECT_EQ(s.stale.back().name, "old100");
    // Starts with `at-cutoff`, which is too small for the list but still belongs in the total of
    // 18,025,179,700 bytes.
    std::uint64_t expected = 25'000'000;
    for (int i = 0; i < 600; ++i) expected += 30'000'000 + i;
    EXPECT_EQ(s.stale_bytes, expected);

    const auto small = build("/r", {file("at-cutoff", 25'000'000, cutoff), file("old", 26'000'000, 5)}, NOW);
    const auto few = age_summary(small, small.root()).value();
    ASSERT_EQ(few.stale.size(), 2u);
    EXPECT_EQ(few.stale[0].name, "old");
    EXPECT_EQ(few.stale[1].name, "at-cutoff");
    // More days than the scan time lies after 1970: the cut-off is 0.
    const auto none = age_summary(small, small.root(), 1, 100'000).value();
    EXPECT_TRUE(none.stale.empty());
}

TEST(UtcMonth, ConvertsOnTheGregorianCalendar) {
    struct Case {
        std::uint32_t seconds;
        std::int32_t year;
        std::uint32_t month;
    };
    // 2000 is a leap year despite being a century, and 2000-03-01 is the first day of a 400-year
    // era in the conversion; the last row is the largest u32.
    for (const auto& c : std::initializer_list<Case>{{0, 1970, 1},
                                                     {951'782'400, 2000, 2},    // 2000-02-29
                                                     {951'868'800, 2000, 3},    // 2000-03-01
                                                     {1'709'251'199, 2024, 2},  // 2024-02-29 23:59:59
                                                     {4'294'967'295, 2106, 2}})
        EXPECT_EQ(utc_month(c.seconds), std::make_pair(c.year, c.month)) << c.seconds;
}

}  // namespace
}  // namespace vusk_core::query
