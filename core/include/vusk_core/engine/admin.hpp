// The administrator's removal of app leftovers in the shared /Library folders (the "system" root's): which paths
// are such leftovers, where root keeps them ("{volume top}/.Quindle Recovery.noindex/0/{tx}/{index}/{name}",
// folders only root can write), how the record reaches root's helper (a sealed descriptor nobody can change once
// written), and root's own side of it: hold, undo and purge decided from root's view of the disk alone.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/engine/undo.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/protect.hpp>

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

enum class Action { hold, undo, purge };
[[nodiscard]] std::optional<Action> action_named(std::string_view word);

// Exit statuses of root's side (the helper's); HELPER_UNRECORDED (3) when root's record could not be written.
inline constexpr int ROOT_FAILED = 1;
struct RootAnswer {
    int status = 0;
    std::string why;  // one line for the program's log, empty on success
};

// The session with root's helper: once root has checked the record and written its own before anything moves, it
// says READY on its standard output (a socket of the program's); then each line the program writes there is the
// index of one item to act on, and root answers each with one line, a RootStep in compact JSON, in order. The end
// of the requests ends the session: root writes its record again and settles it.
inline constexpr std::string_view READY = "ready";
enum class RootDone : unsigned char { done, absent, failed, mounted };
constexpr auto json_words(std::type_identity<RootDone>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{RootDone::done, "done"}, json::Word{RootDone::absent, "absent"},
                      json::Word{RootDone::failed, "failed"}, json::Word{RootDone::mounted, "mounted"}};
}
struct RootStep {
    std::uint64_t index = 0;
    RootDone done = RootDone::failed;
    std::uint64_t bytes = 0;  // a hold: what moved
    std::string name;         // a put-back: the name it went back under
    int error = 0;            // failed: the system's error number, 0 for none
    std::string why;          // failed: the cause, one line
};
constexpr auto json_fields(std::type_identity<RootStep>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("index", &RootStep::index), json::field("done", &RootStep::done),
                      json::field("bytes", &RootStep::bytes),  json::field("name", &RootStep::name),
                      json::field("error", &RootStep::error),  json::field("why", &RootStep::why)};
}

// Root's side of `action` for `caller` (the user who asked, from pkexec), on the record's bytes, taking requests
// from and answering on `channel` (-1: every item of the record in order, unanswered: root running it by hand).
// The record is trusted for nothing but the transaction's id and which items to move: a hold moves only items
// below the six folders into the place root computes for each (and refuses the whole record when any held place
// differs), never a folder with a mount inside; undo and purge find root's own manifest at root's place on each
// named item's volume and act only on what it names, never on the record's paths, and only for the uid it was
// held for (root may ask for anyone's). Every folder root acts in must be the effective user's alone; nothing is
// followed through a link. Root's owner is the effective uid, so tests run it as any user. Root's manifest is
// written twice (before the first move and at the end), so its cost grows with the items, not their square.
[[nodiscard]] RootAnswer act_as_root(Action action, std::string_view record, std::uint32_t caller,
                                     int channel = -1);

// The program's side: the removal as one run of the engine with root's helper as its actor, its undo and purge.

inline constexpr std::string_view NOT_GIVEN = "The administrator password was not given, so nothing was moved.";
inline constexpr std::string_view UNDO_PROMPT = "Quindle wants to put an app's leftovers back in /Library.";
inline constexpr std::string_view PURGE_PROMPT = "Quindle wants to delete an app's leftovers from Recovery.";
inline constexpr std::string_view DID_NOT_MOVE = "It did not move into Recovery.";

// A line for the program's log.
using Note = std::function<void(const std::string&)>;

// The sentence for the user of a failure of ask_root.
[[nodiscard]] std::string sentence_of(const platform::AdminFailure& failure);

// The removal: the items planned with holdEverything, every hold moved by root into root's place behind one prompt,
// then the engine's verification, totals, record, log and tree (`hooks`, whose actor is set here). Refused as a
// clean is (no store, a path that is not valid text, a first record that cannot be written), and with the
// engine's NOT_RECORDED when root could write no record and so held nothing.
[[nodiscard]] error::Result<Transaction> remove(std::string_view name, const std::vector<PlanItem>& items,
                                                const protect::Context& context, const Recovery& recovery,
                                                RunHooks hooks, const Note& note = {});

// True when the transaction holds an item of root's place (its undo and purge go through root).
[[nodiscard]] bool holds_system_items(const Transaction& tx);
// The actor of an undo or a purge of `tx` (its put_back and purge steps and its close): items in root's place go
// through one session with root's helper, started by the first of them on its action behind one prompt; a copy
// an older version kept in the user's own layout goes back or is deleted with the user's own rights only.
[[nodiscard]] Actor root_actor(const Transaction& tx, const Recovery& recovery, const Note& note = {});
// Puts the held leftovers back: the engine's restore with root_actor. Does not save.
[[nodiscard]] RestoreResult undo(Transaction& tx, const Recovery& recovery, const Note& note = {});
// Deletes the held copies: the engine's purge with root_actor; the bytes purged. Does not save.
[[nodiscard]] std::uint64_t purge(Transaction& tx, const Recovery& recovery, const Note& note = {});

// The records older versions wrote for root's helper ("{data_folder}/.admin-{tx}.json") that a stop left
// behind, removed; one still locked by a live run of such a version stays.
void sweep_records(const std::string& data_folder);

}  // namespace vusk_core::engine::admin
