/*
 * Moves app leftovers out of the shared /Library folders, puts them back or deletes them, by
 * handing each request to the engine's admin functions. The command at the end checks the items,
 * gathers the protection context, recovery place and run tail from the app, then runs the blocking
 * removal on the pool. Undo, purge and removal share one logger for the engine's messages.
 */
#include "leftovers.hpp"

#include <vusk_core/engine/admin.hpp>
#include <vusk_core/error.hpp>

#include "../log.hpp"
#include "../tables/transactions.hpp"
#include "cleanup.hpp"
#include "engine.hpp"

namespace vusk_desktop_lib::commands::leftovers {

namespace core = vusk_core::engine;
namespace admin = vusk_core::engine::admin;

namespace {

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::leftovers";

void note(const std::string& line) { log::warn(LOG_TARGET, line); }

}  // namespace

bool is_system_leftover(std::string_view path) { return admin::is_system_leftover(path); }

core::Recovery root_recovery() { return core::Recovery::for_system(); }

void sweep_admin_records(const std::string& data_folder) { admin::sweep_records(data_folder); }

std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index) {
    return admin::held_place_for(path, tx_id, index);
}

bool holds_system_items(const core::Transaction& tx) { return admin::holds_system_items(tx); }

core::RestoreResult undo(core::Transaction& tx, const core::Recovery& recovery) { return admin::undo(tx, recovery, note); }

// A dismissed prompt gives 0 and leaves the copies held, so the same transaction can be purged
// again later.
std::uint64_t purge(core::Transaction& tx, const core::Recovery& recovery) { return admin::purge(tx, recovery, note); }

vusk_core::error::Result<core::Transaction> remove_system_leftovers(std::string_view name,
                                                                   const std::vector<core::PlanItem>& items,
                                                                   const vusk_core::protect::Context& context,
                                                                   const core::Recovery& recovery,
                                                                   core::TxStore* store, core::RunHooks hooks) {
    // Overwrites any store already set in `hooks`. A null one is passed on too, and the engine
    // then refuses before anything moves.
    hooks.store = store;
    return admin::remove(name, items, context, recovery, std::move(hooks), note);
}

dispatch::Reply apps_remove_system_leftovers(App& app, const RemoveArgs& args) {
    if (args.items.empty()) return std::unexpected(AppError::engine(std::string(NOTHING_TO_MOVE)));
    // One bad path refuses the whole batch: with /Library/Caches/com.x and /Library/Fonts/x,
    // neither is moved.
    for (const auto& item : args.items)
        if (!is_system_leftover(item.path))
            return std::unexpected(
                AppError::engine(vusk_base::text::printable(item.path) + " is not an app leftover in /Library. Nothing was changed."));
    const auto context = app.state.protect_context();
    const auto rec = engine::recovery(app);
    const auto tail = cleanup::run_tail(app.state.tree);
    // Two failures are kept apart: VUSK_TRY returns when the job itself fails, while an engine
    // refusal arrives inside `ran`.
    auto ran = VUSK_TRY(dispatch::on_pool(app, {"The leftovers could not be moved (", ")."}, [&] {
        tables::JobStore store(app.db);
        return remove_system_leftovers(args.name, args.items, context, rec, store.get(), tail);
    }));
    // The core's refusals are whole sentences for the user.
    if (!ran) return std::unexpected(AppError::engine(ran.error().text()));
    // A reply here can still hold failed items: after a cancelled prompt the transaction comes
    // back with status failed.
    return dispatch::Json{ran->to_json()};
}

}  // namespace vusk_desktop_lib::commands::leftovers
