// The engine's primitive operations on one item: hold it in Recovery, remove it, or skip it, each reported in
// the item itself; plus measuring, absence, free space and the one table from system errors to sentences.
// Every file action goes through the descriptor-relative layer (vusk_core/platform/file_actions.hpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/platform/identity.hpp>

namespace vusk_core::engine {

// Which object a hold moved, so verification can tell the held copy from anything made later.
using platform::Identity;

// Carries out the item's disposition. `tx_id` and `index` name the only Recovery place a hold may use.
// `folders`, when given, keeps the transaction folders open from item to item. `listed`, when given, is the
// identity the item had when it was listed: anything else found at its path is left alone (NOT_AS_LISTED).
std::optional<Identity> act(TxItem& item, const Recovery& recovery, std::string_view tx_id, std::size_t index,
                            TxFolders* folders = nullptr, std::optional<Identity> listed = std::nullopt);

// Allocated bytes; 0 when the path cannot be examined. Never follows a link or leaves the file system.
[[nodiscard]] std::uint64_t measure(std::string_view path);
// True only when examining the path fails with "not found".
[[nodiscard]] bool gone(std::string_view path);
// The free bytes of the volume holding each mount point, in order; unreadable ones are left out.
[[nodiscard]] std::vector<VolumeFree> free_of(const std::vector<std::string>& mounts);
// The mount point of the volume holding `path` (the top-most folder on its device), links followed.
[[nodiscard]] std::optional<std::string> mount_of(std::string_view path);
// The mount points of the volumes the items lie on, sorted, each once.
[[nodiscard]] std::vector<std::string> mounts_of(const std::vector<TxItem>& items);
[[nodiscard]] std::string sentence_for(const std::error_code& error);
// Verification of an item the run removed: one that is found at its path again came back (and what is there now
// is not counted as removed); one whose path can no longer be examined fails with the reason it cannot.
void verify_removed(TxItem& item);
// The sentence of a path that meets a symbolic link on its way, naming the link where it can be found.
[[nodiscard]] std::string link_sentence(std::string_view path);
[[nodiscard]] platform::SysResult<void> rename_no_replace(std::string_view from, std::string_view to);

inline constexpr std::string_view ALREADY_GONE = "It was already gone.";
// Another folder or disk mounted over a folder of the path since it was judged shows other files under the same
// names: none of them is touched.
inline constexpr std::string_view MOUNTED_OVER =
    "Something else is mounted over one of the folders it lies in, so it was left alone.";
// What lies at the path is another object than the one listed for review: another file put in its place, or a disk
// mounted over one of its folders since.
inline constexpr std::string_view NOT_AS_LISTED =
    "What is at its place now is not what was listed, so it was left alone. Scan again to see what is there.";
// An item that belongs with another (a Trash entry's record) stays when that one was left in place.
inline constexpr std::string_view STAYS_WITH_ITS_ITEM =
    "It belongs with an item that was left in place, so it stays with it.";
inline constexpr std::string_view CAME_BACK = "It came back after it was removed — an app may be writing to it.";
inline constexpr std::string_view NOT_CONFIRMED = "It was removed, but Quindle could not look again to confirm it: ";
inline constexpr std::string_view LINK_ON_WAY =
    "A symbolic link lies on its way, and Quindle never acts through one, so it was left alone.";
// A folder with something mounted inside it is left whole: moving it would carry the mount into Recovery, and
// deleting it must never reach into what is mounted there.
inline constexpr std::string_view MOUNT_INSIDE =
    "Another disk or folder is mounted inside it, so it was left in place. Unmount that first, then clean again.";

}  // namespace vusk_core::engine
