// The transaction's own record beside its held items: manifest.json in each of its transaction folders,
// written atomically and flushed to disk.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

inline constexpr std::string_view MANIFEST = "manifest.json";
inline constexpr std::string_view MANIFEST_TMP = ".manifest.tmp";

// Writes the manifest into each transaction folder of the items' trusted held paths; with `create` the folders
// are made first (privately), without it only existing folders are written. False when a folder could not be
// made or a manifest not written (a full disk): the run then refuses to move anything.
bool write_manifests_in(const Transaction& tx, const Recovery& recovery, bool create);
// Holding something: rewrite. Otherwise delete the manifests and the empty item and transaction folders.
void settle_manifests(const Transaction& tx, const Recovery& recovery);
// The manifest's bytes: the record's pretty form with the owner mark ("owner": the data folder) as its last key
// when `owner` is not empty. Readers of a record skip the mark; manifests written before it have none.
[[nodiscard]] std::string manifest_text(const Transaction& tx, std::string_view owner);
// Every readable manifest one level below `base` whose record names its own folder, in listing order.
[[nodiscard]] std::vector<Transaction> read_manifests(std::string_view base);
// The same, only those whose owner mark is `owner` (unmarked ones are nobody's).
[[nodiscard]] std::vector<Transaction> read_manifests(std::string_view base, std::string_view owner);

}  // namespace vusk_core::engine
