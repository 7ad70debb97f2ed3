/*
 * Sorts the files reached from one node into size bins with edges at 1, 2 and 5 per decade, then
 * estimates two medians from the bins alone. A single walk fills the counts, byte sums and
 * per-category bytes, and the medians are taken afterwards because they need the finished bins and
 * totals. Single file sizes are not kept, so a median is a point interpolated inside a bin and
 * need not be the size of a real file.
 */
#include <vusk_core/query/histogram.hpp>

#include <algorithm>
#include <cmath>

#include "subtree_walk.hpp"

namespace vusk_core::query {
namespace {

using tree::NodeFlag;
using tree::NodeKind;

constexpr std::array<std::uint64_t, SIZE_BIN_COUNT> make_edges() {
    std::array<std::uint64_t, SIZE_BIN_COUNT> edges{};
    std::uint64_t decade = 1000;
    // Each pass writes three edges and the last slot is filled after the loop, so the bin count
    // must be one more than a multiple of three. With 28 bins, i runs 0, 3, ... 24, and slot 27
    // takes the final decade.
    for (std::size_t i = 0; i + 1 < SIZE_BIN_COUNT; i += 3, decade *= 10) {
        edges[i] = decade;
        edges[i + 1] = 2 * decade;
        edges[i + 2] = 5 * decade;
    }
    edges[SIZE_BIN_COUNT - 1] = decade;
    return edges;
}
// 1,000, 2,000, 5,000, ... 500,000,000,000, 1,000,000,000,000.
constexpr auto EDGES = make_edges();
static_assert(EDGES[SIZE_BIN_COUNT - 1] == 1'000'000'000'000 && EDGES[SIZE_BIN_COUNT - 2] == 500'000'000'000);

// Comparing against the room left above a keeps the test itself from wrapping.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The first edge strictly above the size gives the bin, so a size equal to an edge goes up: 999 is
// in bin 0, 1,000 in bin 1.
std::size_t bin_of(std::uint64_t size) {
    const auto at = static_cast<std::size_t>(std::upper_bound(EDGES.begin(), EDGES.end(), size) - EDGES.begin());
    // From the last edge upwards the search returns one past the end, so the last bin has no real
    // upper limit.
    return std::min(at, SIZE_BIN_COUNT - 1);
}

// Rounds half away from zero into u64, saturating at both ends.
std::uint64_t to_u64(double v) {
    v = std::round(v);
    // Written as a negation so that NaN also ends here; casting it to an integer would be
    // undefined.
    if (!(v >= 0)) return 0;
    // The literal is 2^64, the first double that no longer fits.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// The median of `amount_of` over the bins, placed geometrically inside its bin.
template <class Amount>
std::uint64_t median(const std::vector<SizeBin>& bins, std::uint64_t total, Amount amount_of) {
    if (total == 0) return 0;
    const double half = static_cast<double>(total) * 0.5;
    double before = 0;
    for (const SizeBin& bin : bins) {
        const double amount = static_cast<double>(amount_of(bin));
        // Skipping empty bins keeps the division below from dividing by zero.
        if (amount != 0 && before + amount >= half) {
            // A ratio cannot start from 0, so the lowest bin is taken to begin at 1.
            const double lo = bin.lo == 0 ? 1.0 : static_cast<double>(bin.lo);
            const double hi = static_cast<double>(bin.hi);
            // With one file in bin 0 and three in bin 1, half is 2 and one lies before, so the
            // result is 1000 x 2^(1/3), or 1,260.
            return to_u64(lo * std::pow(hi / lo, (half - before) / amount));
        }
        before += amount;
    }
    return 0;
}

}  // namespace

Result<SizeHistogram> size_histogram(const tree::Tree& tree, std::uint32_t root) {
    if (!tree.contains(root)) return std::unexpected(Error::unknown_node(root));
    SizeHistogram h;
    h.bins.resize(SIZE_BIN_COUNT);
    for (std::size_t k = 0; k < SIZE_BIN_COUNT; ++k) {
        h.bins[k].lo = k == 0 ? 0 : EDGES[k - 1];
        h.bins[k].hi = EDGES[k];
    }
    detail::walk_below(tree, root, [&](std::uint32_t id) {
        if (tree.kind(id) != NodeKind::File || tree.has(id, NodeFlag::HardlinkDup)) return;
        const std::uint64_t size = tree.alloc(id);
        SizeBin& bin = h.bins[bin_of(size)];
        bin.files += 1;
        bin.bytes = add_sat(bin.bytes, size);
        auto& by = bin.by_category[static_cast<std::size_t>(tree.category(id))];
        by = add_sat(by, size);
        h.files += 1;
        h.bytes = add_sat(h.bytes, size);
    });
    // The first median splits the number of files in half, the second their bytes, so a few huge
    // files raise the second far more.
    h.median_file = median(h.bins, h.files, [](const SizeBin& b) { return b.files; });
    h.median_byte = median(h.bins, h.bytes, [](const SizeBin& b) { return b.bytes; });
    return h;
}

}  // namespace vusk_core::query
