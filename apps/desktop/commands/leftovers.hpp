// Leftovers in the shared /Library folders (the "system" root's): which paths are such leftovers, holding them
// with one administrator prompt, putting them back and purging them. Held items stay root's, in the "0" folder
// of their volume's shared Recovery folder, which only root can write, so no process of the user can swap what
// undo puts back as root. Root's part is our helper program (quindle-admin-helper, vusk_core::engine::admin),
// which decides from root's own view of the disk, acts by descriptors without following links and keeps root's
// manifest beside the held items; the record travels to it sealed on its standard input, never inside a script
// nor as a file the user could change while the prompt is up.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/engine.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/protect.hpp>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::leftovers {

using vusk_core::engine::admin::DID_NOT_MOVE;
using vusk_core::engine::admin::NOT_GIVEN;
using vusk_core::engine::admin::UNDO_PROMPT;
inline constexpr std::string_view NOTHING_TO_MOVE = "Nothing to move.";

// Inside one of the six shared /Library folders with a real name below it: no empty, "." or ".." piece, and no
// symbolic link at the item itself.
[[nodiscard]] bool is_system_leftover(std::string_view path);
// The root-only Recovery record of held /Library items: no home folder, uid 0.
[[nodiscard]] vusk_core::engine::Recovery root_recovery();
// The records older versions wrote for root's helper ("{data_folder}/.admin-{tx}.json") that a stop of the
// program left behind, removed at start-up; one a live run of such a version holds (locked) stays.
void sweep_admin_records(const std::string& data_folder);
// Where a held item goes: "{volume top}/.Quindle Recovery.noindex/0/{tx}/{index}/{name}", the top taken no
// higher than the "system" root; none without a plain last component or when the item cannot be examined.
[[nodiscard]] std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index);

// Puts the held leftovers of root's place back with one administrator prompt; outcomes, status and bytesHeld
// change in place and the manifests are settled. Does not save.
[[nodiscard]] vusk_core::engine::RestoreResult undo(vusk_core::engine::Transaction& tx,
                                                    const vusk_core::engine::Recovery& recovery);

// Deletes the held copies of a transaction made here with one administrator prompt; the bytes purged. Root's
// manifest is settled by the helper; does not save.
[[nodiscard]] std::uint64_t purge(vusk_core::engine::Transaction& tx, const vusk_core::engine::Recovery& recovery);
// True when the transaction holds an item of the root-only place (its undo and purge go through root).
[[nodiscard]] bool holds_system_items(const vusk_core::engine::Transaction& tx);

// The blocking body of the command: the engine's run with root's helper as its actor
// (vusk_core::engine::admin::remove) over `store`, with the run's tail of `hooks` (the log and the tree).
[[nodiscard]] vusk_core::error::Result<vusk_core::engine::Transaction> remove_system_leftovers(
    std::string_view name, const std::vector<vusk_core::engine::PlanItem>& items,
    const vusk_core::protect::Context& context, const vusk_core::engine::Recovery& recovery,
    vusk_core::engine::TxStore* store, vusk_core::engine::RunHooks hooks = {});

struct RemoveArgs {
    std::string name;
    std::vector<vusk_core::engine::PlanItem> items;
};
constexpr auto json_fields(std::type_identity<RemoveArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("name", &RemoveArgs::name), json::field("items", &RemoveArgs::items)};
}
[[nodiscard]] dispatch::Reply apps_remove_system_leftovers(App& app, const RemoveArgs& args);

}  // namespace vusk_desktop_lib::commands::leftovers
