#include <vusk_core/snapshot_diff.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vusk_core::snapshot {

namespace {

using Index = std::unordered_map<std::uint64_t, const Entry*>;

Index index_of(const Snapshot& s) {
    Index index;
    index.reserve(s.entries.size());
    for (const auto& e : s.entries) index.insert_or_assign(e.path_hash, &e);  // the later entry wins
    return index;
}

// Two's-complement difference: sizes above the signed range wrap instead of overflowing.
std::int64_t wrapping_sub(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

SnapshotDiff diff(const Snapshot& before, const Snapshot& after) {
    const Index first = index_of(before);
    const Index second = index_of(after);

    SnapshotDiff out;
    out.root_path = after.root_path;
    out.before_at = before.scanned_at;
    out.after_at = after.scanned_at;
    out.before_total = before.total_alloc;
    out.after_total = after.total_alloc;

    std::vector<std::uint64_t> parents;  // the source entry's parent hash, per row
    const auto visit = [&](const Entry* was, const Entry* now) {
        const std::uint64_t b = was ? was->alloc : 0;
        const std::uint64_t a = now ? now->alloc : 0;
        if (a == b) return;
        const Entry& source = now ? *now : *was;
        DiffRow row;
        row.path = source.path;
        row.before = b;
        row.after = a;
        row.delta = wrapping_sub(a, b);
        row.own_delta = row.delta;
        row.change = !was ? DiffChange::added : !now ? DiffChange::removed
                   : a < b ? DiffChange::shrank : DiffChange::grew;
        parents.push_back(source.parent_hash);
        out.rows.push_back(std::move(row));
    };
    for (const auto& [key, was] : first) {
        const auto found = second.find(key);
        visit(was, found != second.end() ? found->second : nullptr);
    }
    for (const auto& [key, now] : second)
        if (!first.contains(key)) visit(nullptr, now);

    // Each row takes its full delta out of its direct parent's row.
    std::unordered_map<std::uint64_t, std::size_t> by_path;
    by_path.reserve(out.rows.size());
    for (std::size_t i = 0; i < out.rows.size(); ++i) by_path.insert_or_assign(path_hash(out.rows[i].path), i);
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        const auto parent = by_path.find(parents[i]);
        if (parent == by_path.end()) continue;
        auto& q = out.rows[parent->second];
        q.own_delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(q.own_delta) -
                                                static_cast<std::uint64_t>(out.rows[i].delta));
    }

    for (const auto& row : out.rows) {
        if (row.own_delta > 0) out.grew_bytes = saturating_add(out.grew_bytes, magnitude(row.own_delta));
        if (row.own_delta < 0) out.shrank_bytes = saturating_add(out.shrank_bytes, magnitude(row.own_delta));
        switch (row.change) {
            case DiffChange::grew: ++out.grew; break;
            case DiffChange::shrank: ++out.shrank; break;
            case DiffChange::added: ++out.added; break;
            case DiffChange::removed: ++out.removed; break;
        }
    }
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const DiffRow& x, const DiffRow& y) {
        const auto mx = magnitude(x.delta), my = magnitude(y.delta);
        if (mx != my) return mx > my;
        return x.path < y.path;
    });
    return out;
}

}  // namespace vusk_core::snapshot
