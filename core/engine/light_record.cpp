/*
 * Serializes a transaction with at most items_shown items and exact totals beside them. The
 * tallies and the item count are taken from the full list first, because the list is then cut in
 * this by-value copy before it is written out.
 */
#include <vusk_core/engine/light_record.hpp>

#include <array>
#include <cstdint>

#include <vusk_base/json/writer.hpp>

namespace vusk_core::engine {
namespace json = vusk_base::json;

std::string light_json(Transaction tx, std::uint32_t items_shown) {
    struct Tally {
        std::uint64_t items = 0;
        std::uint64_t bytes = 0;
    };
    // Sets the key order inside "outcomes". Its size is also the tally's size, so an outcome's
    // numeric value must be below it to index safely.
    constexpr std::array OUTCOMES{Outcome::pending, Outcome::removed, Outcome::held,
                               Outcome::restored, Outcome::purged, Outcome::failed,
                               Outcome::skipped};
    std::array<Tally, OUTCOMES.size()> tally{};
    for (const auto& item : tx.items) {
        auto& t = tally[static_cast<std::size_t>(item.outcome)];
        ++t.items;
        // Saturates: with 10 summed, adding UINT64_MAX would wrap to 9, so the sum stays at
        // UINT64_MAX.
        t.bytes = item.bytes_done > UINT64_MAX - t.bytes ? UINT64_MAX : t.bytes + item.bytes_done;
    }
    const std::size_t count = tx.items.size();
    if (tx.items.size() > items_shown) tx.items.resize(items_shown);
    std::string out = tx.to_json();
    out.pop_back();  // the record's closing brace: the two keys follow inside it
    json::Writer w;
    w.begin_object();
    for (const auto outcome : OUTCOMES) {
        const auto& t = tally[static_cast<std::size_t>(outcome)];
        if (t.items == 0) continue;
        w.key(word_of(outcome));
        w.begin_object();
        w.key("items");
        w.uint64(t.items);
        w.key("bytes");
        w.uint64(t.bytes);
        w.end_object();
    }
    w.end_object();
    out += ",\"itemCount\":" + std::to_string(count) + ",\"outcomes\":" + w.take() + "}";
    return out;
}

}  // namespace vusk_core::engine
