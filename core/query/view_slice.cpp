/*
 * Flattens part of a scanned tree into parallel columns and writes them as one little-endian
 * buffer. view_slice opens folders from a priority queue, largest first, so a limited row budget
 * goes to the biggest ones. Children that are too small or over budget are summed per folder and
 * become "smaller items" rows once the real nodes are in. Rows refer to their parents by row
 * index, so a row must never move after push_row has returned its index. encode then writes a
 * 32-byte header, the padded columns and the joined names.
 */
#include <vusk_core/query/view_slice.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <tuple>

namespace vusk_core::query {
namespace {

using tree::NodeKind;

// minFraction × the whole scan's alloc, truncated; NaN gives 0, a product past the u64 range the largest u64.
std::uint64_t threshold(double min_fraction, std::uint64_t total) {
    // The argument order lets NaN through: max(NaN, 0.0) returns its first argument, and the next
    // line turns it into 0. Example: 0.25 × 1003 = 250.75 gives 250.
    const double product = std::max(min_fraction, 0.0) * static_cast<double>(total);
    if (std::isnan(product)) return 0;
    // The constant is 2^64. Casting a double that large to a 64-bit integer is undefined, so it is
    // caught before the cast.
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

std::string smaller_items_name(std::uint32_t count) {
    return count == 1 ? std::string("1 smaller item") : std::to_string(count) + " smaller items";
}

// Rounds the whole buffer's length up to a multiple of eight, 44 to 48 for example. Columns land
// on such offsets because the header's 32 bytes already are one.
void pad8(std::vector<std::uint8_t>& out) { out.resize((out.size() + 7) / 8 * 8, 0); }

template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    auto bits = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
    if constexpr (std::endian::native == std::endian::big) std::reverse(bits.begin(), bits.end());
    out.insert(out.end(), bits.begin(), bits.end());
}

template <class T>
void put_column(std::vector<std::uint8_t>& out, const std::vector<T>& column) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto at = out.size();
        out.resize(at + column.size() * sizeof(T));
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!column.empty()) std::memcpy(out.data() + at, column.data(), column.size() * sizeof(T));
    } else {
        for (const T v : column) put(out, v);
    }
    pad8(out);
}

}  // namespace

// Appends one value to every column and returns the new row's index. The columns must stay equally
// long, since one index reads them all.
std::int32_t ViewSlice::push_row(std::uint32_t id, std::int32_t parent, std::uint64_t bytes, std::uint32_t file_count,
                                 std::uint32_t time, std::uint8_t node_kind, std::uint8_t node_category,
                                 std::uint8_t row_depth, std::uint8_t node_flags, std::string_view name_text) {
    const auto row = static_cast<std::int32_t>(ids.size());
    // Cut before anything is recorded, so name_length and the bytes added to names agree.
    if (name_text.size() > tree::max_name_len) name_text = name_text.substr(0, tree::max_name_len);
    ids.push_back(id);
    parents.push_back(parent);
    // A double holds whole numbers exactly up to 2^53; larger sizes are rounded.
    alloc.push_back(static_cast<double>(bytes));
    files.push_back(file_count);
    mtime.push_back(time);
    kind.push_back(node_kind);
    category.push_back(node_category);
    depth.push_back(row_depth);
    flags.push_back(node_flags);
    name_offset.push_back(static_cast<std::uint32_t>(names.size()));
    name_length.push_back(static_cast<std::uint16_t>(name_text.size()));
    names.append(name_text);
    return row;
}

std::vector<std::uint8_t> ViewSlice::encode() const {
    const std::size_t n = ids.size();
    std::vector<std::uint8_t> out;
    out.reserve(n * 32 + names.size() + 96);
    out.insert(out.end(), {'V', 'S', 'K', '1'});
    put<std::uint16_t>(out, 1);
    put<std::uint16_t>(out, 0);
    put(out, static_cast<std::uint32_t>(n));
    put(out, static_cast<std::uint32_t>(names.size()));
    put(out, root_index);
    // The fields so far take 20 bytes; zeros fill the header up to 32.
    out.resize(32, 0);
    // This order is the format: a reader finds each column from the row count alone. With five
    // rows, ids end at 32 + 20 = 52 and parents start at 56.
    put_column(out, ids);
    put_column(out, parents);
    put_column(out, alloc);
    put_column(out, files);
    put_column(out, mtime);
    put_column(out, kind);
    put_column(out, category);
    put_column(out, depth);
    put_column(out, flags);
    put_column(out, name_offset);
    put_column(out, name_length);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

ViewSlice view_slice(const tree::Tree& tree, std::uint32_t root, std::uint8_t depth, double min_fraction,
                     std::uint64_t max_nodes) {
    ViewSlice slice;
    if (!tree.contains(root)) return slice;
    const std::uint8_t depth_limit = std::clamp<std::uint8_t>(depth, 1, MAX_DEPTH);
    const std::uint32_t top = tree.root();
    const std::uint64_t min_bytes = threshold(min_fraction, tree.contains(top) ? tree.alloc(top) : 0);
    // The budget counts the root's row but not the smaller-items rows, which can take the slice
    // past it.
    const std::uint64_t budget = std::max(max_nodes, MIN_MAX_NODES);

    const auto push_node = [&](std::uint32_t id, std::int32_t parent, std::uint8_t row_depth) {
        return slice.push_row(id, parent, tree.alloc(id), tree.files(id), tree.mtime(id),
                              static_cast<std::uint8_t>(tree.kind(id)), static_cast<std::uint8_t>(tree.category(id)),
                              row_depth, tree.flags(id), tree.name(id));
    };

    // (alloc, node id, row, depth): the largest pending folder first, the higher id among equals.
    using Pending = std::tuple<std::uint64_t, std::uint32_t, std::int32_t, std::uint8_t>;
    std::priority_queue<Pending> pending;
    struct Cut {
        std::uint64_t bytes;
        std::int32_t row;
        std::uint32_t count;
    };
    std::vector<Cut> cuts;

    pending.emplace(tree.alloc(root), root, push_node(root, -1, 0), 0);
    while (!pending.empty()) {
        const auto [bytes, id, row, d] = pending.top();
        pending.pop();
        // Folders at the depth limit keep their row but get no smaller-items row. A tree that is
        // not finalized yields the root's row alone.
        if (d >= depth_limit || !tree.finalized()) continue;
        std::uint64_t cut_bytes = 0;
        std::uint32_t cut_count = 0;
        for (const std::uint32_t child : tree.children(id)) {
            const std::uint64_t a = tree.alloc(child);
            // The loop goes on after the budget is spent, so that the remaining children still
            // reach the sum, which stops at the largest u64 instead of wrapping.
            if (a < min_bytes || slice.size() >= budget) {
                cut_bytes = cut_bytes > std::numeric_limits<std::uint64_t>::max() - a
                                ? std::numeric_limits<std::uint64_t>::max()
                                : cut_bytes + a;
                ++cut_count;
                continue;
            }
            const auto child_row = push_node(child, row, static_cast<std::uint8_t>(d + 1));
            if (tree.is_folder(child)) pending.emplace(a, child, child_row, static_cast<std::uint8_t>(d + 1));
        }
        if (cut_count > 0) cuts.push_back({cut_bytes, row, cut_count});
    }

    const std::uint32_t scan_time = tree.contains(top) ? tree.mtime(top) : tree.scanned_at();
    // Added last, so the rows of real nodes stay together at the front. A cut holding no bytes
    // gets no row.
    for (const Cut& cut : cuts) {
        if (cut.bytes == 0) continue;
        slice.push_row(SMALLER_ITEMS, cut.row, cut.bytes, cut.count, scan_time,
                       static_cast<std::uint8_t>(NodeKind::Synthetic), static_cast<std::uint8_t>(tree::Category::Other),
                       static_cast<std::uint8_t>(slice.depth[static_cast<std::size_t>(cut.row)] + 1), 0,
                       smaller_items_name(cut.count));
    }
    return slice;
}

}  // namespace vusk_core::query
