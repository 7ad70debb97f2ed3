// The administrator's removal of app leftovers in the shared /Library folders (the "system" root's): which paths
// are such leftovers, where root keeps them ("{volume top}/.Quindle Recovery.noindex/0/{tx}/{index}/{name}",
// folders only root can write), how the record reaches root's helper (a sealed descriptor nobody can change once
// written), and root's own side of it: hold, undo and purge decided from root's view of the disk alone.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_base/fd.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine::admin {

// The shared folders below the "system" root's /Library whose contents are app leftovers, in this order.
inline constexpr std::string_view LEFTOVER_FOLDERS[] = {"Application Support", "Caches",        "Preferences",
                                                        "LaunchAgents",        "LaunchDaemons", "PrivilegedHelperTools"};

// The text rule: inside one of the six folders with a real name below it (no empty, "." or ".." piece), byte for
// byte and case-sensitive, the folders taken below the "system" root.
[[nodiscard]] bool names_system_leftover(std::string_view path);
// The text rule, and no symbolic link at the item itself.
[[nodiscard]] bool is_system_leftover(std::string_view path);

// Root's place for an item: "{volume top}/.Quindle Recovery.noindex/0/{tx}/{index}/{name}", the top being the
// top-most folder on the item's device and never above the "system" root; none without a plain last component or
// when the item cannot be examined.
[[nodiscard]] std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id,
                                                        std::size_t index);
// The same for an item that is away (held): the device is its parent folder's, which a rename never leaves.
[[nodiscard]] std::optional<std::string> held_place_of_absent(std::string_view path, std::string_view tx_id,
                                                              std::size_t index);

// The record for root's helper in a sealed memory file (no write, grow or shrink, seals fixed), read back and
// compared once sealed: what the helper reads is what was written here. Passed as the helper's standard input.
[[nodiscard]] platform::SysResult<vusk_base::Fd> sealed_record(std::string_view bytes);
// Root's read of its standard input: the whole record, refused unless it comes sealed so.
[[nodiscard]] std::expected<std::string, std::string> read_sealed(int fd);

// Root's manifest: the record's manifest text with the uid it was held for ("uid") after the owner mark, so a
// purge or undo asked by another user is refused. Older helpers wrote none.
[[nodiscard]] std::string root_manifest_text(const Transaction& tx, std::string_view owner, std::uint32_t uid);
[[nodiscard]] std::optional<std::uint32_t> uid_mark(std::string_view manifest);

enum class Action { hold, undo, purge };
[[nodiscard]] std::optional<Action> action_named(std::string_view word);

// Exit statuses of root's side (the helper's); HELPER_UNRECORDED (3) when root's record could not be written.
inline constexpr int ROOT_FAILED = 1;
struct RootAnswer {
    int status = 0;
    std::string why;  // one line for the program's log, empty on success
};

// Root's side of `action` for `caller` (the user who asked, from pkexec), on the record's bytes. The record is
// trusted for nothing but the transaction's id and which items to move: a hold moves only items below the six
// folders into the place root computes for each (and refuses the whole record when any held place differs);
// undo and purge find root's own manifest at root's place on each named item's volume and act only on what it
// names, never on the record's paths, and only for the uid it was held for (root may ask for anyone's). Every
// folder root acts in must be the effective user's alone; nothing is followed through a link. Root's owner is
// the effective uid, so tests run it as any user.
[[nodiscard]] RootAnswer act_as_root(Action action, std::string_view record, std::uint32_t caller);

}  // namespace vusk_core::engine::admin
