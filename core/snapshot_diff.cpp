#include <vusk_core/snapshot_diff.hpp>

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <vector>

#include "snapshot_read.hpp"

namespace vusk_core::snapshot {

namespace {

// Path hash -> a position in each of two lists, open addressing over a power-of-two table sized once. A later
// position for a key replaces the earlier one, as the maps of the comparison's rule do; no allocation per key. The
// table lies in fresh zeroed memory (huge pages where allowed), so an empty slot costs nothing to make.
class KeyTable {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    KeyTable(detail::Arena& arena, std::size_t keys) : slots_(arena, slot_count(keys)) {
        const std::size_t count = slot_count(keys);
        slots_.zeroed(count);
        mask_ = count - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(count));
    }
    // The table's bytes for `keys` keys, for sizing an arena.
    static std::size_t bytes_for(std::size_t keys) { return slot_count(keys) * sizeof(Slot); }

    // Each false when the key already had a position on that side.
    bool set_first(std::uint64_t key, std::size_t position) { return set(slot(key).first, position); }
    bool set_second(std::uint64_t key, std::size_t position) { return set(slot(key).second, position); }
    // Starts loading the slot where `key` would be looked for first: the table is far larger than the caches, so
    // a loop over many keys asks ahead.
    void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }
    // The positions stored for `key` (NONE where there is none).
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> at(std::uint64_t key) const {
        const Slot& s = slots_[find(key)];
        return {s.first - 1, s.second - 1};
    }

private:
    struct Slot {
        std::uint64_t key;
        std::uint32_t first;   // + 1; 0 for none
        std::uint32_t second;  // + 1; 0 for none
    };
    static std::size_t slot_count(std::size_t keys) {
        std::size_t count = 16;
        while (count < keys + keys / 4) count *= 2;
        return count;
    }
    // The slot holding `key`, else the empty one where it would go.
    [[nodiscard]] std::size_t find(std::uint64_t key) const {
        std::size_t i = home(key);
        while ((slots_[i].first | slots_[i].second) != 0 && slots_[i].key != key) i = (i + 1) & mask_;
        return i;
    }
    // Stored hashes need not be well spread (a snapshot may carry any); a multiply mixes them.
    [[nodiscard]] std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    static bool set(std::uint32_t& side, std::size_t position) {
        const bool fresh = side == 0;
        side = static_cast<std::uint32_t>(position) + 1;
        return fresh;
    }
    Slot& slot(std::uint64_t key) {
        Slot& s = slots_[find(key)];
        s.key = key;
        return s;
    }
    detail::Scratch<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 60;
};

// Two's-complement difference: sizes above the signed range wrap instead of overflowing.
std::int64_t wrapping_sub(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A changed key: its entries and its deltas. Paths are copied only once the rows are in their order.
struct Changed {
    const Entry* was;
    const Entry* now;
    std::int64_t delta;
    std::int64_t own_delta;
    std::uint64_t magnitude;
};

// The sort key of a row, side by side with the others.
struct RowKey {
    std::uint64_t magnitude;
    std::uint64_t prefix;
    std::string_view path;
    std::uint32_t at;
};

}  // namespace

SnapshotDiff diff(const Snapshot& before, const Snapshot& after) {
    const std::size_t keys_count = before.entries.size() + after.entries.size();
    // Every working array in one arena, each sized for the most it can hold (at most one row per key); what is
    // never written costs nothing, and the arrays taken after the changed keys begin right behind them.
    detail::Arena arena(KeyTable::bytes_for(keys_count) * 2 + after.entries.size() +
                        keys_count * (sizeof(Changed) + sizeof(RowKey)) + 8 * 64);
    KeyTable keys(arena, keys_count);
    // Each loop over the entries asks for the slot of the entry this far ahead.
    constexpr std::size_t AHEAD = 16;
    const auto ahead = [&keys](const std::vector<Entry>& entries, std::size_t i) {
        if (i + AHEAD < entries.size()) keys.prefetch(entries[i + AHEAD].path_hash);
    };
    // No key twice within either snapshot (as capture makes them): every entry is then its key's winner.
    bool unique = true;
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        ahead(before.entries, i);
        unique &= keys.set_first(before.entries[i].path_hash, i);
    }
    for (std::size_t j = 0; j < after.entries.size(); ++j) {
        ahead(after.entries, j);
        unique &= keys.set_second(after.entries[j].path_hash, j);
    }

    SnapshotDiff out;
    out.root_path = after.root_path;
    out.before_at = before.scanned_at;
    out.after_at = after.scanned_at;
    out.before_total = before.total_alloc;
    out.after_total = after.total_alloc;

    detail::Scratch<std::uint8_t> matched(arena, unique ? after.entries.size() : 0);
    matched.zeroed(unique ? after.entries.size() : 0);
    detail::Scratch<Changed> changed(arena, keys_count);
    const auto visit = [&](const Entry* was, const Entry* now) {
        const std::uint64_t b = was ? was->alloc : 0;
        const std::uint64_t a = now ? now->alloc : 0;
        if (a == b) return;
        const std::int64_t delta = wrapping_sub(a, b);
        changed.push_back({was, now, delta, delta, magnitude(delta)});
    };
    // Each key once, at its winning entry: the first snapshot's keys, then the second's that the first lacks. Two
    // scans of one folder list most folders in the same order, so with unique keys the second's entry after the
    // last one matched is tried before the table; `matched` marks the second's entries that the first has.
    std::size_t guess = 0;
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        const Entry& was = before.entries[i];
        if (unique && guess < after.entries.size() && after.entries[guess].path_hash == was.path_hash) {
            matched[guess] = 1;
            visit(&was, &after.entries[guess++]);
            continue;
        }
        ahead(before.entries, i);
        const auto [at_first, at_second] = keys.at(was.path_hash);
        if (at_first != i) continue;
        if (unique && at_second != KeyTable::NONE) {
            matched[at_second] = 1;
            guess = at_second + 1;
        }
        visit(&was, at_second == KeyTable::NONE ? nullptr : &after.entries[at_second]);
    }
    for (std::size_t j = 0; j < after.entries.size(); ++j) {
        if (unique && matched[j]) continue;
        ahead(after.entries, j);
        const Entry& now = after.entries[j];
        const auto [at_first, at_second] = keys.at(now.path_hash);
        if (at_second == j && at_first == KeyTable::NONE) visit(nullptr, &now);
    }
    changed.trim();
    const auto source = [](const Changed& c) -> const Entry& { return c.now ? *c.now : *c.was; };

    // Each row takes its full delta out of its direct parent's row.
    KeyTable by_path(arena, changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) by_path.set_first(path_hash(source(changed[i]).path), i);
    for (const auto& c : changed) {
        const std::uint32_t parent = by_path.at(source(c).parent_hash).first;
        if (parent == KeyTable::NONE) continue;
        auto& q = changed[parent];
        q.own_delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(q.own_delta) -
                                                static_cast<std::uint64_t>(c.delta));
    }

    // Largest change first, then by path bytes; the visiting order settles the rest, as a stable sort would. The
    // keys sit side by side, and paths are told apart first by eight bytes past the part all of them share (as
    // one big-endian number, zero past a path's end), so the many ties on size rarely compare whole paths.
    std::size_t shared = changed.empty() ? 0 : source(changed[0]).path.size();
    for (const auto& c : changed) {
        const std::string_view path = source(c).path;
        const std::string_view first = source(changed[0]).path;
        shared = std::min(shared, path.size());
        shared = static_cast<std::size_t>(std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                                                        path.begin()).first - first.begin());
    }
    detail::Scratch<RowKey> order(arena, changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::string_view path = source(changed[i]).path;
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (shared + b < path.size() ? static_cast<std::uint8_t>(path[shared + b]) : 0u);
        order.push_back({changed[i].magnitude, prefix, path, static_cast<std::uint32_t>(i)});
    }
    // The rows' own memory is made while the keys are sorted.
    detail::reserve_on_huge_pages(out.rows, changed.size());
    {
        const detail::PagesAhead pages(out.rows.data(), changed.size() * sizeof(DiffRow));
        std::sort(order.begin(), order.end(), [](const RowKey& x, const RowKey& y) {
            if (x.magnitude != y.magnitude) return x.magnitude > y.magnitude;
            // Unequal prefixes order as the paths do; equal ones may still hide a difference further on.
            if (x.prefix != y.prefix) return x.prefix < y.prefix;
            if (const int c = x.path.compare(y.path); c != 0) return c < 0;
            return x.at < y.at;
        });
    }

    for (const RowKey& key : order) {
        const Changed& c = changed[key.at];
        DiffRow& row = out.rows.emplace_back();
        row.path.assign(source(c).path);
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
