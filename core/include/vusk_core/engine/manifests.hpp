// The transaction's own record beside its held items: manifest.json in each of its transaction folders,
// written atomically and flushed to disk.
#pragma once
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
// Every readable manifest one level below `base` whose record names its own folder, in listing order.
[[nodiscard]] std::vector<Transaction> read_manifests(std::string_view base);

}  // namespace vusk_core::engine
