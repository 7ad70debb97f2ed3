// The cleanup history and Recovery commands: the transactions table (save, all, load), the Recovery record,
// the start-up repair of interrupted runs with the one-instance lock that guards it, undo and Recovery upkeep.
// The engine's logic is the core's (vusk_core/engine.hpp); this file stores, locks and answers.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/engine.hpp>
#include <vusk_core/platform/file_actions.hpp>

#include "../app.hpp"
#include "../db.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::engine {

namespace json = vusk_base::json;
namespace core = vusk_core::engine;

inline constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::engine";
inline constexpr std::string_view NO_HISTORY = "History is not available.";
inline constexpr std::string_view ALREADY_RUNNING = "Quindle is already running.";
using core::NEWEST_ROWS;
using core::NOT_IN_HISTORY;
using core::STILL_RUNNING;

// ---- the transactions table (tables/transactions.hpp), for this side's own callers ----

// Replaces the row of the transaction's id; false (and a log line) when it could not be stored.
bool save(db::Db& db, const core::Transaction& tx);
// At most `limit` records, newest startedAt first; rows that do not parse are skipped. The error is the
// database's own (a damaged file).
[[nodiscard]] db::DbResult<std::vector<core::Transaction>> list(db::Db& db, std::uint32_t limit);
// The same for the engine's own passes: a read error counts as no rows (and is logged).
[[nodiscard]] std::vector<core::Transaction> all(db::Db& db, std::uint32_t limit);
// The stored record, or none (no row, a database error, a body that does not parse).
[[nodiscard]] std::optional<core::Transaction> load(db::Db& db, std::string_view id);

// The Recovery record for a data folder; without one, HOME's default data folder (empty HOME: a relative
// folder nothing is ever held in). Never fails.
[[nodiscard]] core::Recovery recovery_for(const std::optional<std::string>& data_folder);
[[nodiscard]] core::Recovery recovery(const App& app);
// The route of held /Library leftovers (commands/leftovers.hpp) for undo and purge.
[[nodiscard]] core::ActorFor admin_route(const core::Recovery& recovery);

// ---- one action at a time per transaction (the core's lock) ----

using core::is_running;
using core::TxLock;

// ---- start-up ----

// Held for the life of the process: an exclusive lock on the data folder itself, so no second instance (another
// session bus, another login) repairs, cleans or undoes in it at the same time, whatever becomes of the files
// inside. "quindle.lock" is locked too, as older programs look there. Released when the handle goes.
class InstanceLock {
public:
    InstanceLock(InstanceLock&&) = default;
    InstanceLock& operator=(InstanceLock&&) = default;

private:
    friend std::expected<InstanceLock, std::string> acquire_instance_lock(std::string_view data_folder);
    InstanceLock(vusk_base::Fd folder, vusk_base::Fd file) : folder_(std::move(folder)), file_(std::move(file)) {}
    vusk_base::Fd folder_;
    vusk_base::Fd file_;
};
// Creates the data folder (private) when missing. The error is ALREADY_RUNNING when another process holds the
// lock, else a sentence naming what failed.
[[nodiscard]] std::expected<InstanceLock, std::string> acquire_instance_lock(std::string_view data_folder);

// The reserve of room for the records of emptying Recovery on a full disk, in the data folder; none without one.
[[nodiscard]] std::optional<core::Reserve> reserve_for(const std::optional<std::string>& data_folder);
// Makes the reserve, or tops it up, where the data disk has room for it (at start); its absence fails nothing.
void make_reserve(const std::optional<std::string>& data_folder);

// The start-up repair (the core's), before the database is registered for commands, over the home Recovery
// folder and this user's folder on every mounted volume. Reports nothing; logs one warning per record.
void repair_at_start(db::Db& db, const std::optional<std::string>& data_folder);

// ---- commands ----

// `itemsShown`: the light list of a screen that shows only the first items of each record. Each record then
// keeps that many `items` and adds `itemCount` and `outcomes` (per outcome word met: {items, bytes} of
// `bytesDone}), so totals over every item stay exact. Absent: the whole records.
struct ListArgs {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> items_shown;
};
constexpr auto json_fields(std::type_identity<ListArgs>) {
    return std::tuple{json::field("limit", &ListArgs::limit), json::field("itemsShown", &ListArgs::items_shown)};
}

struct UndoArgs {
    std::string id;
};
constexpr auto json_fields(std::type_identity<UndoArgs>) { return std::tuple{json::field("id", &UndoArgs::id)}; }

struct PurgeArgs {
    std::vector<std::string> ids;
};
constexpr auto json_fields(std::type_identity<PurgeArgs>) { return std::tuple{json::field("ids", &PurgeArgs::ids)}; }

struct TrimArgs {
    std::uint64_t limit_bytes = 0;
    std::optional<std::string> keep;
};
constexpr auto json_fields(std::type_identity<TrimArgs>) {
    return std::tuple{json::field("limitBytes", &TrimArgs::limit_bytes), json::field("keep", &TrimArgs::keep)};
}

// Without `olderThanDays` only an explicit `everything: true` empties all of Recovery; with neither the call
// purges nothing (the page's start-up upkeep with no age set must not empty Recovery).
struct EmptyArgs {
    std::optional<std::uint32_t> older_than_days;
    std::optional<bool> everything;
};
constexpr auto json_fields(std::type_identity<EmptyArgs>) {
    return std::tuple{json::field("olderThanDays", &EmptyArgs::older_than_days),
                      json::field("everything", &EmptyArgs::everything)};
}

[[nodiscard]] dispatch::Reply transactions_list(App& app, const ListArgs& args);
// One record of the light list (see ListArgs).
[[nodiscard]] std::string light_json(core::Transaction tx, std::uint32_t items_shown);
// The node of the current tree whose own raw path is `path` ("?" in id_of also stands for a name that is not
// UTF-8, so the raw path is compared too); none when the tree has no such node.
[[nodiscard]] std::optional<std::uint32_t> node_at(const vusk_core::tree::Tree& tree, const std::string& path);
// Puts the items an undo brought back into the current tree, each measured as a scan would (before the tree is
// locked), so every view shows them again; each one placed raises the tree's revision.
void put_back_in_tree(state::TreeSlot& slot, const core::Transaction& tx);

[[nodiscard]] dispatch::Reply transaction_undo(App& app, const UndoArgs& args);
[[nodiscard]] dispatch::Reply transactions_purge(App& app, const PurgeArgs& args);
[[nodiscard]] dispatch::Reply recovery_status(App& app);
[[nodiscard]] dispatch::Reply recovery_trim(App& app, const TrimArgs& args);
[[nodiscard]] dispatch::Reply recovery_empty(App& app, const EmptyArgs& args);

// ---- the blocking bodies, callable without a runtime (tests, benchmarks) ----

// Undo of one stored transaction: the saved record, or the engine error of the command.
[[nodiscard]] AppResult<core::Transaction> undo_stored(db::Db& db, const core::Recovery& recovery, std::string_view id,
                                                       const core::Reserve* reserve = nullptr);
// Upkeep; each answers what it purged and how the free space of "/" changed, or, when a purge stopped because
// what it was to delete could not be recorded first (a full data disk without the reserve's room), the sentence
// that says so. With `reserve` a record that does not fit on a full data disk is given its room.
[[nodiscard]] AppResult<core::Reclaimed> trim_stored(db::Db& db, const core::Recovery& recovery, std::uint64_t limit,
                                                     const std::optional<std::string>& keep,
                                                     const core::Reserve* reserve = nullptr);
[[nodiscard]] AppResult<core::Reclaimed> empty_stored(db::Db& db, const core::Recovery& recovery,
                                                      const EmptyArgs& args, const core::Reserve* reserve = nullptr);
[[nodiscard]] AppResult<core::Reclaimed> purge_stored(db::Db& db, const core::Recovery& recovery,
                                                      const std::vector<std::string>& ids,
                                                      const core::Reserve* reserve = nullptr);

}  // namespace vusk_desktop_lib::commands::engine
