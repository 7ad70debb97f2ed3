// Looking after Recovery: what it holds, which transactions to purge to fit a limit, and purging one
// transaction's held copies for good (only inside our own Recovery layout, by descriptors).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

struct RecoveryStatus {
    std::uint64_t bytes = 0;
    std::uint32_t items = 0;
    std::uint32_t transactions = 0;
    std::optional<std::uint64_t> oldest;
};
struct Reclaimed {
    std::uint64_t bytes = 0;
    std::int64_t free_change = 0;
};
constexpr auto json_fields(std::type_identity<RecoveryStatus>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bytes", &RecoveryStatus::bytes), json::field("items", &RecoveryStatus::items),
                      json::field("transactions", &RecoveryStatus::transactions),
                      json::field("oldest", &RecoveryStatus::oldest)};
}
constexpr auto json_fields(std::type_identity<Reclaimed>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bytes", &Reclaimed::bytes), json::field("freeChange", &Reclaimed::free_change)};
}

inline constexpr std::string_view ALREADY_LEFT = "It had already left Recovery.";

// The bytes of a record's items that are held.
[[nodiscard]] std::uint64_t held_by_items(const Transaction& tx);
// What a record holds in Recovery: its total, or what its items say when that is more. A clean whose last save
// failed (a full data disk) still says 0 in its total while its held copies fill that disk.
[[nodiscard]] std::uint64_t held_total(const Transaction& tx);
[[nodiscard]] bool holds_any(const Transaction& tx);

[[nodiscard]] RecoveryStatus status_of(const std::vector<Transaction>& txs);
// Records what a purge is about to do: the record with the items [from, to) changed since the last call. False
// when it could not be recorded: the purge then stops, deleting nothing more.
using PurgeRecord = std::function<bool(const Transaction&, std::size_t from, std::size_t to)>;
// Held items are purged this many at a time, each batch recorded as purged before its copies are deleted.
inline constexpr std::size_t PURGE_EVERY = 25;
// Deletes the held copies of `tx`; returns the bytes purged. Settles the manifests; does not save itself, but
// with `record` each batch is recorded before its copies go, so a stop midway leaves only items recorded as
// purged whose copies may still be there (the start-up repair finishes them, see finish_purge). A copy that is
// gone while its drive is away stays held; one gone while the item is back in its place was put back
// ("restored": an undo whose record was not saved), and one gone from both "had already left Recovery".
// `actor` deletes each copy (its purge step, then its close); the plain file actions when it has no step.
[[nodiscard]] std::uint64_t purge(Transaction& tx, const Recovery& recovery, const PurgeRecord& record = {},
                                  const Actor& actor = {});
// Deletes the held copy of one item at its trusted place, with its item folder when it is left empty (the
// transaction folder goes when the manifests are settled). True when the copy is gone afterwards.
[[nodiscard]] bool delete_held_copy(const TxItem& item, const HeldPlace& place);
// The plain purge step: the held copy looked at and deleted through its item folder, opened below the
// transaction folder `folders` keeps open from item to item.
[[nodiscard]] PurgeDone delete_one(TxFolders& folders, const Recovery& recovery, const HeldPlace& place);
// Ids to purge, oldest first, until what is held fits `limit`; `keep` is spared.
[[nodiscard]] std::vector<std::string> over_limit(const std::vector<Transaction>& txs, std::uint64_t limit,
                                                  const std::optional<std::string>& keep);
// The cutoff of recovery_empty: now minus the days, 0 when that would be before 1970.
[[nodiscard]] std::uint64_t cutoff_for(std::uint64_t now, std::uint32_t days);

}  // namespace vusk_core::engine
