#include <vusk_core/snapshot_diff.hpp>

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace vusk_core::snapshot {

namespace {

// Path hash -> position, open addressing over a power-of-two table; a later insert of a key replaces the earlier
// one, as the map of the comparison's rule does. No allocation per key.
class HashIndex {
public:
    explicit HashIndex(std::size_t keys) {
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < keys * 2) ++bits;
        slots_.assign(std::size_t{1} << bits, Slot{});
        mask_ = (std::size_t{1} << bits) - 1;
        shift_ = 64 - bits;
    }
    void assign(std::uint64_t key, std::uint32_t position) {
        Slot& s = slots_[find(key)];
        s.key = key;
        s.position = position + 1;
    }
    // The position stored for `key`, or NONE.
    [[nodiscard]] std::uint32_t at(std::uint64_t key) const { return slots_[find(key)].position - 1; }
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t position = 0;  // + 1; 0 for an empty slot
    };
    // The slot holding `key`, else the empty one where it would go.
    [[nodiscard]] std::size_t find(std::uint64_t key) const {
        // Stored hashes need not be well spread (a snapshot may carry any); a multiply mixes them.
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
        while (slots_[i].position != 0 && slots_[i].key != key) i = (i + 1) & mask_;
        return i;
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 60;
};

HashIndex index_of(const Snapshot& s) {
    HashIndex index(s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i)
        index.assign(s.entries[i].path_hash, static_cast<std::uint32_t>(i));  // the later entry wins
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
    const HashIndex first = index_of(before);
    const HashIndex second = index_of(after);

    SnapshotDiff out;
    out.root_path = after.root_path;
    out.before_at = before.scanned_at;
    out.after_at = after.scanned_at;
    out.before_total = before.total_alloc;
    out.after_total = after.total_alloc;

    // A changed key: its entries and its deltas. Paths are copied only once the rows are in their order.
    struct Changed {
        const Entry* was;
        const Entry* now;
        std::int64_t delta;
        std::int64_t own_delta;
        std::uint64_t magnitude;
    };
    std::vector<Changed> changed;
    const auto visit = [&](const Entry* was, const Entry* now) {
        const std::uint64_t b = was ? was->alloc : 0;
        const std::uint64_t a = now ? now->alloc : 0;
        if (a == b) return;
        const std::int64_t delta = wrapping_sub(a, b);
        changed.push_back({was, now, delta, delta, magnitude(delta)});
    };
    // Each key once, at its winning entry: the first snapshot's keys, then the second's that the first lacks.
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        const Entry& was = before.entries[i];
        if (first.at(was.path_hash) != i) continue;
        const std::uint32_t j = second.at(was.path_hash);
        visit(&was, j == HashIndex::NONE ? nullptr : &after.entries[j]);
    }
    for (std::size_t j = 0; j < after.entries.size(); ++j) {
        const Entry& now = after.entries[j];
        if (second.at(now.path_hash) == j && first.at(now.path_hash) == HashIndex::NONE) visit(nullptr, &now);
    }
    const auto source = [](const Changed& c) -> const Entry& { return c.now ? *c.now : *c.was; };

    // Each row takes its full delta out of its direct parent's row.
    HashIndex by_path(changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i)
        by_path.assign(path_hash(source(changed[i]).path), static_cast<std::uint32_t>(i));
    for (const auto& c : changed) {
        const std::uint32_t parent = by_path.at(source(c).parent_hash);
        if (parent == HashIndex::NONE) continue;
        auto& q = changed[parent];
        q.own_delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(q.own_delta) -
                                                static_cast<std::uint64_t>(c.delta));
    }

    // Largest change first, then by path bytes; the visiting order settles the rest, as a stable sort would. The
    // keys sit side by side, and paths are told apart first by eight bytes past the part all of them share (as
    // one big-endian number, zero past a path's end), so the many ties on size rarely compare whole paths.
    std::size_t shared = changed.empty() ? 0 : source(changed[0]).path.size();
    for (const auto& c : changed) {
        const std::string& path = source(c).path;
        const std::string& first = source(changed[0]).path;
        shared = std::min(shared, path.size());
        shared = static_cast<std::size_t>(std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                                                        path.begin()).first - first.begin());
    }
    struct Key {
        std::uint64_t magnitude;
        std::uint64_t prefix;
        std::string_view path;
        std::uint32_t at;
    };
    std::vector<Key> order(changed.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& path = source(changed[i]).path;
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (shared + b < path.size() ? static_cast<std::uint8_t>(path[shared + b]) : 0u);
        order[i] = {changed[i].magnitude, prefix, path, static_cast<std::uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [](const Key& x, const Key& y) {
        if (x.magnitude != y.magnitude) return x.magnitude > y.magnitude;
        // Unequal prefixes order as the paths do; equal ones may still hide a difference further on.
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (const int c = x.path.compare(y.path); c != 0) return c < 0;
        return x.at < y.at;
    });

    out.rows.reserve(changed.size());
    for (const Key& key : order) {
        const Changed& c = changed[key.at];
        DiffRow& row = out.rows.emplace_back();
        row.path = source(c).path;
        row.before = c.was ? c.was->alloc : 0;
        row.after = c.now ? c.now->alloc : 0;
        row.delta = c.delta;
        row.own_delta = c.own_delta;
        row.change = !c.was ? DiffChange::added : !c.now ? DiffChange::removed
                   : row.after < row.before ? DiffChange::shrank : DiffChange::grew;
        if (row.own_delta > 0) out.grew_bytes = saturating_add(out.grew_bytes, magnitude(row.own_delta));
        if (row.own_delta < 0) out.shrank_bytes = saturating_add(out.shrank_bytes, magnitude(row.own_delta));
        switch (row.change) {
            case DiffChange::grew: ++out.grew; break;
            case DiffChange::shrank: ++out.shrank; break;
            case DiffChange::added: ++out.added; break;
            case DiffChange::removed: ++out.removed; break;
        }
    }
    return out;
}

}  // namespace vusk_core::snapshot
