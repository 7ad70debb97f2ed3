// How old the bytes under a node are: six age buckets, bytes per calendar month (UTC), the busiest month and the
// largest stale files. "Now" is the tree's scan time, so two queries on one tree agree. One pass over the subtree
// with an explicit stack; memory is bounded by the month table and the 500 stale rows.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/query/rows.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query {

// Defaults of the age_summary command's optional arguments, and the length of the stale list.
inline constexpr std::uint64_t DEFAULT_STALE_MIN_BYTES = 25'000'000;
inline constexpr std::uint32_t DEFAULT_STALE_MIN_DAYS = 365;
inline constexpr std::size_t STALE_LIST_LIMIT = 500;

struct AgeBucket {
    std::string_view label;  // "Last 7 days", "8–30 days", ... (EN DASH)
    std::uint64_t bytes = 0;
    double share = 0;  // of the summary's total; 0 when that is 0
};

constexpr auto json_fields(std::type_identity<AgeBucket>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("label", &AgeBucket::label), json::field("bytes", &AgeBucket::bytes),
                      json::field("share", &AgeBucket::share)};
}

struct MonthCell {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1 to 12
    std::uint64_t bytes = 0;

    friend bool operator==(const MonthCell&, const MonthCell&) = default;
};

constexpr auto json_fields(std::type_identity<MonthCell>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("year", &MonthCell::year), json::field("month", &MonthCell::month),
                      json::field("bytes", &MonthCell::bytes)};
}

struct AgeSummary {
    std::vector<AgeBucket> buckets;  // always six
    std::vector<MonthCell> months;   // newest first; only months holding bytes
    std::vector<NodeRow> stale;      // the largest stale files, at most 500
    std::uint64_t stale_bytes = 0;   // of every stale file, listed or not
    std::optional<MonthCell> busiest_month;
    std::uint64_t total = 0;
};

constexpr auto json_fields(std::type_identity<AgeSummary>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("buckets", &AgeSummary::buckets),
                      json::field("months", &AgeSummary::months),
                      json::field("stale", &AgeSummary::stale),
                      json::field("staleBytes", &AgeSummary::stale_bytes),
                      json::field("busiestMonth", &AgeSummary::busiest_month),
                      json::field("total", &AgeSummary::total)};
}

// The labels of the six buckets, youngest first.
inline constexpr std::array<std::string_view, tree::age_bucket_count> AGE_BUCKET_LABELS{
    "Last 7 days", "8\u201330 days", "1\u20133 months", "3\u201312 months", "1\u20132 years", "Over 2 years"};

// Counts every file, link and synthetic node with bytes below `root` (never folders, never the root itself, never
// a further hard link). A file is stale when it holds at least `stale_min_bytes` and was last modified
// `stale_min_days` days or more before the scan. UnknownNode when `root` is not below the node count.
[[nodiscard]] Result<AgeSummary> age_summary(const tree::Tree& tree, std::uint32_t root,
                                             std::uint64_t stale_min_bytes = DEFAULT_STALE_MIN_BYTES,
                                             std::uint32_t stale_min_days = DEFAULT_STALE_MIN_DAYS);

// The calendar month (UTC, proleptic Gregorian) of a time in seconds since 1970.
[[nodiscard]] std::pair<std::int32_t, std::uint32_t> utc_month(std::uint32_t seconds);

}  // namespace vusk_core::query
