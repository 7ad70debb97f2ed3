// The transaction's own record beside its held items: manifest.json in each of its transaction folders,
// written atomically and flushed to disk.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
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
// The manifest's bytes: the record's pretty form, then its marks: the owner mark ("owner": the data folder) when
// `owner` is not empty, and in root's manifest the uid it holds the items for ("uid"), so a purge or undo asked
// by another user is refused. Readers of a record skip the marks; manifests written before them have none.
[[nodiscard]] std::string manifest_text(const Transaction& tx, std::string_view owner,
                                        std::optional<std::uint32_t> uid = std::nullopt);
// The owner mark of a manifest's bytes; none when it has none or does not parse.
[[nodiscard]] std::optional<std::string> owner_mark(std::string_view manifest);
// The uid mark of root's manifest; none when it has none (older helpers wrote none) or does not parse.
[[nodiscard]] std::optional<std::uint32_t> uid_mark(std::string_view manifest);

// A line for the log about a manifest that was not taken.
using ManifestNote = std::function<void(const std::string&)>;
// The largest manifest read (a record of some hundred thousand items).
inline constexpr std::size_t MANIFEST_MAX_BYTES = 256u << 20;
// Every readable manifest one level below `base` whose record names its own folder, in listing order. Only
// records of one owner are taken: the base, each transaction folder and the manifest must belong to the uid a
// volume's base is named by ("…/.Quindle Recovery.noindex/{uid}"; 0 is root's place of the administrator's
// moves), or to this process for any other base, and none may be writable by group or others; a volume's
// shared folder above the base must be that owner's or root's, and sticky when others may write it. Anything
// else is skipped and named to `note`; a manifest that is not a regular file is never opened for reading.
[[nodiscard]] std::vector<Transaction> read_manifests(std::string_view base, const ManifestNote& note = {});
// The same, only those whose owner mark is `owner` (unmarked ones are nobody's).
[[nodiscard]] std::vector<Transaction> read_manifests(std::string_view base, std::string_view owner,
                                                      const ManifestNote& note = {});

// True while another process (the administrator's helper) holds the lock of one of the transaction folders of
// the record's held items in root's place: it is still moving them, so their record must not be settled yet.
[[nodiscard]] bool being_moved(const Transaction& tx);

}  // namespace vusk_core::engine
