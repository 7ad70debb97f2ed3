/*
 * Groups the allocated bytes below a node by modification time, with ages measured back from the
 * tree's scan time, not from the current clock. A single walk fills the age buckets, one slot per
 * calendar month and a bounded list of large old files, and the summary is then built from these.
 * Byte sums saturate, so a huge tree pins at the maximum instead of wrapping.
 */
#include <vusk_core/query/age.hpp>

#include <algorithm>

#include "largest_kept.hpp"
#include "subtree_walk.hpp"

namespace vusk_core::query {
namespace {

using tree::NodeFlag;
using tree::NodeKind;

constexpr std::int32_t FIRST_YEAR = 1970;
// Months from January 1970 to February 2106, where u32 seconds end.
constexpr std::size_t MONTH_SLOTS = (2106 - FIRST_YEAR + 1) * 12;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

std::pair<std::int32_t, std::uint32_t> utc_month(std::uint32_t seconds) {
    // Days to civil date on the proleptic Gregorian calendar (the eras-of-400-years method).
    const std::int64_t z = static_cast<std::int64_t>(seconds / 86'400) + 719'468;
    // Counted years start on 1 March, which puts the leap day last. 2000-02-29 is day 11,016: z =
    // 730,484, era 4, doe 146,096, yoe 399, doy 365, mp 11, so month 2 and, with the
    // January/February correction, year 399 + 1600 + 1 = 2000.
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    const auto year = static_cast<std::int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month};
}

Result<AgeSummary> age_summary(const tree::Tree& tree, std::uint32_t root, std::uint64_t stale_min_bytes,
                               std::uint32_t stale_min_days) {
    if (!tree.contains(root)) return std::unexpected(Error::unknown_node(root));
    const std::uint32_t now = tree.scanned_at();
    const std::uint64_t back = std::uint64_t{stale_min_days} * 86'400;
    // Clamped, since the unsigned subtraction would wrap when the days reach back before 1970;
    // only an mtime of 0 then passes.
    const std::uint64_t cutoff = back > now ? 0 : now - back;

    std::array<std::uint64_t, tree::age_bucket_count> buckets{};
    std::vector<std::uint64_t> months(MONTH_SLOTS, 0);
    std::uint64_t total = 0;
    std::uint64_t stale_bytes = 0;
    detail::LargestKept stale(STALE_LIST_LIMIT);

    detail::walk_below(tree, root, [&](std::uint32_t id) {
        // A folder's size already covers its contents, so adding it would count those bytes twice.
        if (tree.is_folder(id) || tree.has(id, NodeFlag::HardlinkDup)) return;
        const std::uint64_t size = tree.alloc(id);
        if (size == 0) return;
        const std::uint32_t mtime = tree.mtime(id);
        auto& bucket = buckets[tree::age_bucket(mtime, now)];
        bucket = add_sat(bucket, size);
        total = add_sat(total, size);
        const auto [year, month] = utc_month(mtime);
        // The last u32 second gives slot 136 * 12 + 1 = 1633, inside the 1644 slots.
        auto& cell = months[static_cast<std::size_t>(year - FIRST_YEAR) * 12 + (month - 1)];
        cell = add_sat(cell, size);
        if (tree.kind(id) == NodeKind::File && size >= stale_min_bytes && mtime <= cutoff) {
            // Adds up each qualifying file, even those the bounded list drops, so this can exceed
            // the sum of the listed rows.
            stale_bytes = add_sat(stale_bytes, size);
            stale.offer(size, id);
        }
    });

    AgeSummary summary;
    summary.buckets.reserve(buckets.size());
    for (std::size_t i = 0; i < buckets.size(); ++i)
        summary.buckets.push_back({AGE_BUCKET_LABELS[i], buckets[i],
                                   total == 0 ? 0.0 : static_cast<double>(buckets[i]) / static_cast<double>(total)});
    for (std::size_t slot = MONTH_SLOTS; slot-- > 0;) {
        if (months[slot] == 0) continue;
        summary.months.push_back({static_cast<std::int32_t>(FIRST_YEAR + slot / 12),
                                  static_cast<std::uint32_t>(slot % 12 + 1), months[slot]});
    }
    // Newest first, so ">=" lets the oldest of equal months win.
    for (const MonthCell& cell : summary.months)
        if (!summary.busiest_month || cell.bytes >= summary.busiest_month->bytes) summary.busiest_month = cell;
    const auto stale_ids = stale.take_ids();
    summary.stale.reserve(stale_ids.size());
    for (const std::uint32_t id : stale_ids) summary.stale.push_back(node_row(tree, id));
    summary.stale_bytes = stale_bytes;
    summary.total = total;
    return summary;
}

}  // namespace vusk_core::query
