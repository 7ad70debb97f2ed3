#include <vusk_core/snapshot_diff.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "snapshot_read.hpp"

namespace vusk_core::snapshot {

namespace {

// Path hash -> a position in one list, open addressing over a power-of-two table sized once. A later position for
// a key replaces the earlier one, as the maps of the comparison's rule do; no allocation per key. A slot holds the
// position and 32 bits of the key: the whole key is read back from the list only when those bits agree, so the
// table takes half the memory (and cache) of one holding whole keys. It lies in fresh zeroed memory (huge pages
// where allowed), so an empty slot costs nothing to make.
class KeyTable {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    // The list's key of position i stands at `keys + i * stride` bytes.
    KeyTable(detail::Arena& arena, std::size_t count, const std::uint64_t* keys, std::size_t stride)
        : slots_(arena, slot_count(count)), keys_(reinterpret_cast<const char*>(keys)), stride_(stride) {
        const std::size_t slots = slot_count(count);
        slots_.zeroed(slots);
        mask_ = slots - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    }
    // The table's bytes for `count` keys, for sizing an arena.
    static std::size_t bytes_for(std::size_t count) { return slot_count(count) * sizeof(Slot); }

    // False when the key already had a position.
    bool set(std::uint64_t key, std::size_t position) {
        Slot& s = slots_[find(key)];
        const bool fresh = s.position == 0;
        s.tag = static_cast<std::uint32_t>(key);
        s.position = static_cast<std::uint32_t>(position) + 1;
        return fresh;
    }
    // Starts loading the slot where `key` would be looked for first: the table is far larger than the caches, so
    // a loop over many keys asks ahead.
    void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }
    // The position stored for `key`, NONE where there is none.
    [[nodiscard]] std::uint32_t at(std::uint64_t key) const { return slots_[find(key)].position - 1; }

private:
    struct Slot {
        std::uint32_t tag;       // the key's low 32 bits
        std::uint32_t position;  // + 1; 0 for an empty slot
    };
    static std::size_t slot_count(std::size_t count) {
        std::size_t slots = 16;
        while (slots < count + count / 4) slots *= 2;
        return slots;
    }
    [[nodiscard]] std::uint64_t key_at(std::uint32_t position) const {
        std::uint64_t key;
        std::memcpy(&key, keys_ + std::size_t{position} * stride_, sizeof key);
        return key;
    }
    // The slot holding `key`, else the empty one where it would go.
    [[nodiscard]] std::size_t find(std::uint64_t key) const {
        const auto tag = static_cast<std::uint32_t>(key);
        std::size_t i = home(key);
        for (;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.position == 0 || (s.tag == tag && key_at(s.position - 1) == key)) return i;
        }
    }
    // Stored hashes need not be well spread (a snapshot may carry any); a multiply mixes them.
    [[nodiscard]] std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    detail::Scratch<Slot> slots_;
    const char* keys_;
    std::size_t stride_;
    std::size_t mask_ = 0;
    unsigned shift_ = 60;
};

// Each loop over the entries asks for the slot of the entry this far ahead.
constexpr std::size_t AHEAD = 16;
// Fewer keys than this are not worth a thread.
constexpr std::size_t PARALLEL_KEYS = std::size_t{1} << 14;
// Rows' paths of at least this many bytes are laid on huge pages.
constexpr std::size_t MAPPED_TEXT_BYTES = std::size_t{64} << 10;

// One snapshot's keys in a table of their own; `unique` tells whether no key was there twice.
struct Keys {
    Keys(detail::Arena& arena, const std::vector<Entry>& entries)
        : table(arena, entries.size(), entries.empty() ? nullptr : &entries.front().path_hash, sizeof(Entry)),
          of(entries) {}
    void fill() {
        for (std::size_t i = 0; i < of.size(); ++i) {
            if (i + AHEAD < of.size()) table.prefetch(of[i + AHEAD].path_hash);
            unique &= table.set(of[i].path_hash, i);
        }
    }
    KeyTable table;
    const std::vector<Entry>& of;
    bool unique = true;
};

// Fills both snapshots' tables side by side, the second on a thread of its own where one can be had.
void fill_both(Keys& first, Keys& second) {
    std::optional<std::thread> helper;
    if (second.of.size() >= PARALLEL_KEYS) {
        try {
            helper.emplace([&second] { second.fill(); });
        } catch (const std::system_error&) {
            // no thread to spare: both on this one
        }
    }
    first.fill();
    if (helper) helper->join();
    else second.fill();
}

// Two's-complement difference: sizes above the signed range wrap instead of overflowing.
std::int64_t wrapping_sub(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A changed key: what its row needs, copied out of its entries so that the later passes read them from one place.
// Paths are copied only once the rows are in their order.
struct Changed {
    std::string_view path;
    std::uint64_t parent_hash;
    std::uint64_t before;
    std::uint64_t after;
    std::int64_t delta;
    std::int64_t own_delta;
    std::uint64_t magnitude;
    DiffChange change;
};

// Room for `bytes` of text and what holds it: a large block on huge pages of its own, a small one from the heap.
std::pair<char*, std::shared_ptr<const void>> text_room(std::size_t bytes) {
    if (bytes >= MAPPED_TEXT_BYTES) {
        auto mapped = std::make_shared<detail::PageBuffer>(bytes);
        if (mapped->data() != nullptr) return {mapped->data(), std::move(mapped)};
    }
    auto held = std::make_shared<std::string>(bytes, '\0');
    return {held->data(), std::move(held)};
}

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
    detail::Arena arena(KeyTable::bytes_for(before.entries.size()) + KeyTable::bytes_for(after.entries.size()) +
                        KeyTable::bytes_for(keys_count) + keys_count * sizeof(std::uint64_t) + after.entries.size() +
                        keys_count * (sizeof(Changed) + sizeof(RowKey)) + 8 * 64);
    Keys keys_before(arena, before.entries);
    Keys keys_after(arena, after.entries);
    fill_both(keys_before, keys_after);
    // No key twice within either snapshot (as capture makes them): every entry is then its key's winner.
    const bool unique = keys_before.unique && keys_after.unique;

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
        const Entry& source = now ? *now : *was;
        changed.push_back({source.path, source.parent_hash, b, a, delta, delta, magnitude(delta),
                           !was ? DiffChange::added : !now ? DiffChange::removed
                           : a < b ? DiffChange::shrank : DiffChange::grew});
    };
    // Each key once, at its winning entry: the first snapshot's keys, then the second's that the first lacks.
    if (unique) {
        // Two scans of one folder list most folders in the same order, so the second's entry after the last one
        // matched is tried before the table. Every key being once on each side, an entry of the second that no
        // entry of the first matched is a key the first lacks.
        std::size_t guess = 0;
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            const Entry& was = before.entries[i];
            std::uint32_t partner = KeyTable::NONE;
            if (guess < after.entries.size() && after.entries[guess].path_hash == was.path_hash) {
                partner = static_cast<std::uint32_t>(guess);
            } else {
                if (i + AHEAD < before.entries.size()) keys_after.table.prefetch(before.entries[i + AHEAD].path_hash);
                partner = keys_after.table.at(was.path_hash);
            }
            if (partner == KeyTable::NONE) {
                visit(&was, nullptr);
                continue;
            }
            matched[partner] = 1;
            guess = partner + std::size_t{1};
            visit(&was, &after.entries[partner]);
        }
        for (std::size_t j = 0; j < after.entries.size(); ++j)
            if (!matched[j]) visit(nullptr, &after.entries[j]);
    } else {
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            const Entry& was = before.entries[i];
            if (i + AHEAD < before.entries.size()) {
                keys_before.table.prefetch(before.entries[i + AHEAD].path_hash);
                keys_after.table.prefetch(before.entries[i + AHEAD].path_hash);
            }
            if (keys_before.table.at(was.path_hash) != i) continue;
            const std::uint32_t at_second = keys_after.table.at(was.path_hash);
            visit(&was, at_second == KeyTable::NONE ? nullptr : &after.entries[at_second]);
        }
        for (std::size_t j = 0; j < after.entries.size(); ++j) {
            if (j + AHEAD < after.entries.size()) {
                keys_before.table.prefetch(after.entries[j + AHEAD].path_hash);
                keys_after.table.prefetch(after.entries[j + AHEAD].path_hash);
            }
            const Entry& now = after.entries[j];
            if (keys_after.table.at(now.path_hash) == j && keys_before.table.at(now.path_hash) == KeyTable::NONE)
                visit(nullptr, &now);
        }
    }
    changed.trim();

    // The rows' own memory is made while their own deltas are taken and their keys sorted. Their paths are copied
    // into one block the comparison holds: a heap block each would cost more in first touches of fresh pages than
    // the copying.
    detail::reserve_on_huge_pages(out.rows, changed.size());
    std::optional<detail::PagesAhead> pages;
    pages.emplace(out.rows.data(), changed.size() * sizeof(DiffRow));
    std::size_t path_bytes = 0;
    for (const auto& c : changed) path_bytes += c.path.size();
    char* text = nullptr;
    std::tie(text, out.texts) = text_room(path_bytes);

    // Each row takes its full delta out of its direct parent's row.
    detail::Scratch<std::uint64_t> hashes(arena, changed.size());
    for (const auto& c : changed) hashes.push_back(path_hash(c.path));
    KeyTable by_path(arena, changed.size(), hashes.begin(), sizeof(std::uint64_t));
    for (std::size_t i = 0; i < changed.size(); ++i) (void)by_path.set(hashes[i], i);
    for (const auto& c : changed) {
        const std::uint32_t parent = by_path.at(c.parent_hash);
        if (parent == KeyTable::NONE) continue;
        auto& q = changed[parent];
        q.own_delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(q.own_delta) -
                                                static_cast<std::uint64_t>(c.delta));
    }

    // Largest change first, then by path bytes; the visiting order settles the rest, as a stable sort would. The
    // keys sit side by side, and paths are told apart first by eight bytes past the part all of them share (as
    // one big-endian number, zero past a path's end), so the many ties on size rarely compare whole paths.
    std::size_t shared = changed.empty() ? 0 : changed[0].path.size();
    for (const auto& c : changed) {
        const std::string_view path = c.path;
        const std::string_view first = changed[0].path;
        shared = std::min(shared, path.size());
        shared = static_cast<std::size_t>(std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                                                        path.begin()).first - first.begin());
    }
    detail::Scratch<RowKey> order(arena, changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::string_view path = changed[i].path;
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (shared + b < path.size() ? static_cast<std::uint8_t>(path[shared + b]) : 0u);
        order.push_back({changed[i].magnitude, prefix, path, static_cast<std::uint32_t>(i)});
    }
    std::sort(order.begin(), order.end(), [](const RowKey& x, const RowKey& y) {
        if (x.magnitude != y.magnitude) return x.magnitude > y.magnitude;
        // Unequal prefixes order as the paths do; equal ones may still hide a difference further on.
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (const int c = x.path.compare(y.path); c != 0) return c < 0;
        return x.at < y.at;
    });
    pages.reset();

    for (const RowKey& key : order) {
        const Changed& c = changed[key.at];
        DiffRow& row = out.rows.emplace_back();
        if (!c.path.empty()) std::memcpy(text, c.path.data(), c.path.size());
        row.path = std::string_view(text, c.path.size());
        text += c.path.size();
        row.before = c.before;
        row.after = c.after;
        row.delta = c.delta;
        row.own_delta = c.own_delta;
        row.change = c.change;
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
