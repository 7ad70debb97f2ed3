/*
 * Keeps a transaction as one full body plus change texts, and rebuilds it from them. A change
 * carries the whole current head but just a slice of the items; applying it lays that slice over
 * the items already read and takes the rest from the change. Changes are replayed in the order
 * given, so a later one wins.
 */
#include <vusk_core/engine/store.hpp>

#include <algorithm>
#include <type_traits>

namespace vusk_core::engine {
namespace json = vusk_base::json;

namespace {

struct Change {
    std::uint64_t from = 0;
    Transaction record;
};
constexpr auto json_fields(std::type_identity<Change>) {
    return std::tuple{json::field("from", &Change::from), json::field("record", &Change::record)};
}

// The record's own field list, as the codec writes it, with only the items [from, to) in its items array.
void write_head_with(json::Writer& w, const Transaction& tx, std::size_t from, std::size_t to) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = tx.*(f.member);
                    using Member = std::remove_cvref_t<decltype(member)>;
                    // The return leaves the lambda of this one field, so an empty optional is
                    // skipped and the fold goes on.
                    if constexpr (json::is_optional<Member>::value)
                        if (f.presence == json::Presence::omit_empty && !member) return;
                    w.key(f.name);
                    if constexpr (std::is_same_v<Member, std::vector<TxItem>>) {
                        w.begin_array();
                        for (std::size_t i = from; i < to; ++i) json::write(w, member[i]);
                        w.end_array();
                    } else {
                        json::write(w, member);
                    }
                }(),
                ...);
        },
        json_fields(std::type_identity<Transaction>{}));
    w.end_object();
}

}  // namespace

std::string change_text(const Transaction& tx, std::size_t from, std::size_t to) {
    // After clamping, from <= to <= size: with two items, (2, 2) gives a change of the head alone.
    to = std::min(to, tx.items.size());
    from = std::min(from, to);
    json::Writer w;
    w.begin_object();
    w.key("from");
    w.uint64(from);
    w.key("record");
    write_head_with(w, tx, from, to);
    w.end_object();
    return w.take();
}

bool apply_change(Transaction& tx, std::string_view text) {
    auto change = json::decode_text<Change>(text);
    if (!change || change->record.id != tx.id) return false;
    auto& items = change->record.items;
    // Testing from first keeps the subtraction from wrapping. With two stored items, from 1 and
    // two new items, 2 > 1 refuses the change while tx is still untouched.
    if (change->from > tx.items.size() || items.size() > tx.items.size() - change->from) return false;
    std::move(items.begin(), items.end(), tx.items.begin() + static_cast<std::ptrdiff_t>(change->from));
    // items refers into change->record, so the merged list must be there before the record moves
    // into tx.
    items = std::move(tx.items);
    tx = std::move(change->record);
    return true;
}

std::optional<Transaction> read_stored(std::string_view body, std::span<const std::string> changes) {
    auto tx = read_transaction(body);
    if (!tx) return std::nullopt;
    for (const auto& change : changes)
        if (!apply_change(*tx, change)) break;
    return tx;
}

}  // namespace vusk_core::engine
