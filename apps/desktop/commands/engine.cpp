/*
 * Answers the history and Recovery commands, and opens and repairs the history database at start.
 * The commands first check app.db and answer NO_HISTORY without it. Undo, purge, trim and empty
 * then run on the pool through their _stored functions, which wrap the connection in a store and
 * hand it to the core with the Recovery record, the admin route and the optional reserve. What a
 * purge reports passes through reclaimed, so a stopped one becomes an error. After an undo the
 * restored items are also grafted into the current tree. The steps of open_history depend on their
 * order.
 */
#include "engine.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>

#include <vusk_base/fd.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/try.hpp>
#include <vusk_core/apps/prepare.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/engine/light_record.hpp>
#include <vusk_core/engine/swap.hpp>
#include <vusk_core/engine/packages.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_core/scan/driver.hpp>

#include "../log.hpp"
#include "../tables/transactions.hpp"
#include "leftovers.hpp"
#include "snapshots.hpp"

namespace vusk_desktop_lib::commands::engine {

using dispatch::Reply;

namespace {

// What a purge freed, on the disks that held its copies; a purge that stopped for a record it could not save
// says so instead of answering as done.
AppResult<core::Reclaimed> reclaimed(const core::Purged& purged) {
    // Either field turns the whole answer into an error, so the byte counts reach the caller only
    // when both are unset. An unrecorded purge is tested first and wins over a kept message.
    if (purged.unrecorded)
        return std::unexpected(AppError::engine(
            std::string(purged.full ? core::PURGE_UNRECORDED_FULL : core::PURGE_UNRECORDED)));
    if (purged.kept) return std::unexpected(AppError::engine(*purged.kept));
    return core::Reclaimed{purged.bytes, purged.free_change};
}

AppError no_history() { return AppError::engine(std::string(NO_HISTORY)); }

// What a table of quindle.db lacks for the core: a store over the one connection.
tables::Transactions store_of(db::Db& db) { return tables::Transactions(db); }

}  // namespace

// Both paths go through the same normalize before they are compared, so the match is on the
// normalized form and not on the spelling. A path that normalize rejects gives none before the
// tree is asked.
std::optional<std::uint32_t> node_at(const vusk_core::tree::Tree& tree, const std::string& path) {
    const auto wanted = vusk_core::protect::normalize(path);
    if (!wanted) return std::nullopt;
    const auto id = tree.id_of(path);
    if (!id) return std::nullopt;
    const auto found = vusk_core::protect::normalize(tree.raw_path(*id));
    if (!found || *found != *wanted) return std::nullopt;
    return id;
}

void put_back_in_tree(state::TreeSlot& slot, const core::Transaction& tx) {
    // Nothing can set this const flag, so measure is handed a value that stays false on each call.
    static const std::atomic<bool> never{false};
    vusk_core::scan::ScanOptions options;
    options.threads = 2;  // a few folders at most; the page's threads stay with the page
    for (const auto& item : tx.items) {
        // Items that an undo left in Recovery, or that were never moved, are not back at their
        // path and must not appear in the tree.
        if (item.outcome != core::Outcome::restored) continue;
        auto measured = vusk_core::scan::measure(item.path, options, never);
        // An item that cannot be measured is left out and the others still go in.
        if (!measured) continue;
        const std::string parent(vusk_base::path::parent_of(item.path));
        const auto name = vusk_base::path::last_component(item.path);
        (void)slot.update([&](vusk_core::tree::Tree& tree) {
            // The parent is looked up inside the update, so its id comes from the same tree that
            // graft then changes. The lambda answers true only when the parent has a node and
            // graft returned more than 0.
            const auto at = node_at(tree, parent);
            return at && tree.graft(*at, name, measured->tree, measured->own_alloc, measured->own_logical) > 0;
        });
    }
}

bool save(db::Db& db, const core::Transaction& tx) { return store_of(db).save(tx); }

db::DbResult<std::vector<core::Transaction>> list(db::Db& db, std::uint32_t limit) { return store_of(db).list(limit); }

// recovery_status reads through here, so a table that cannot be read gives it an empty list, while
// transactions_list calls list itself and can report the error.
std::vector<core::Transaction> all(db::Db& db, std::uint32_t limit) {
    auto listed = list(db, limit);
    if (!listed) log::warn(LOG_TARGET, "the cleanup history could not be read: " + listed.error().message);
    return listed ? std::move(*listed) : std::vector<core::Transaction>{};
}

std::optional<core::Transaction> load(db::Db& db, std::string_view id) { return store_of(db).load(id); }

core::Recovery recovery(const App& app) { return core::Recovery::for_data_folder_or_home(app.data_folder); }

namespace {
void note_admin(const std::string& line) { log::warn(LOG_TARGET, line); }
// The newest records the start looks at for interrupted package runs: far more than a start ever finds unfinished.
constexpr std::uint32_t REPAIR_PACKAGES_LOOK = 200;
}  // namespace

// The returned lambda holds its own copy of rec, so the route does not depend on the caller's
// record staying alive. Packages are tested first: a transaction that holds both packages and
// system items takes the package route.
core::ActorFor admin_route(const core::Recovery& rec) {
    namespace admin = vusk_core::engine::admin;
    // A held package goes back and goes through its package manager, a leftover of /Library through root's helper.
    return [rec](const core::Transaction& tx) {
        if (core::packages::holds_packages(tx)) return core::packages::package_actor(tx, rec, note_admin);
        // An empty actor stands for a transaction that needs neither of the two routes.
        if (!admin::holds_system_items(tx)) return core::Actor{};
        return admin::root_actor(tx, rec, note_admin);
    };
}

void repair_at_start(db::Db& db, const std::optional<std::string>& data_folder) {
    const auto rec = recovery_for(data_folder);
    auto store = store_of(db);
    // The core's repair runs before the package pass, so the rows read below already carry its
    // verdicts. If those rows cannot be read, the pass works on an empty list and the start goes
    // on.
    core::repair_at_start(store, rec, core::shared_recovery_bases(rec),
                          [](const std::string& line) { log::warn(LOG_TARGET, line); });
    // An uninstall or update the stop interrupted says what dpkg lists now.
    for (auto& tx : store.newest(REPAIR_PACKAGES_LOOK).value_or(std::vector<core::Transaction>{}))
        if (core::packages::settle_interrupted(tx)) {
            log::warn(LOG_TARGET, "the packages of " + tx.id + " were said again from what dpkg lists");
            (void)store.save(tx);
        }
}

// The unnamed lock is not used in the body. It is there as proof: only acquire_instance_lock can
// build an InstanceLock from nothing, so a caller cannot get here without having taken the data
// folder's lock.
std::unique_ptr<db::Db> open_history(const InstanceLock&, const std::string& data_folder) {
    std::optional<std::string> aside;
    auto opened = db::Db::open_sound(data_folder + "/quindle.db", &aside);
    if (!opened) {
        log::error(LOG_TARGET, "snapshot store unavailable: " + opened.error().message);
        // A null database is what the commands test for, so after this they answer that history is
        // not available.
        return nullptr;
    }
    auto db = std::move(*opened);
    if (aside) log::warn(LOG_TARGET, "the damaged database was kept as " + *aside + "; the history is rebuilt");
    // Pruning is upkeep, so its failure is logged and the database is still opened.
    if (auto pruned = snapshots::prune(*db); !pruned)
        log::warn(LOG_TARGET, "snapshot retention did not run: " + std::string(pruned.error().message()));
    // Before the repair: a swap killed midway is finished or taken back on disk, so the repair then reads what
    // it left as any hold. Such an install leaves its work folder, so the history is read for one only then.
    if (vusk_core::apps::prepare::sweep_work_folders(data_folder) > 0) {
        auto store = store_of(*db);
        core::swap::settle_at_start(store, recovery_for(data_folder),
                                    [](const std::string& line) { log::warn(LOG_TARGET, line); });
    }
    // Runs on every start, whether or not a work folder was found above.
    repair_at_start(*db, data_folder);
    leftovers::sweep_admin_records(data_folder);
    make_reserve(data_folder);
    return db;
}

AppResult<core::Transaction> undo_stored(db::Db& db, const core::Recovery& rec, std::string_view id,
                                         const core::Reserve* reserve) {
    auto store = store_of(db);
    auto undone = core::undo_stored(store, rec, id, admin_route(rec), reserve);
    // The core's refusals are whole sentences for the user.
    if (!undone) return std::unexpected(AppError::engine(undone.error().text()));
    return std::move(*undone);
}

// This only builds the handle; the room itself is set aside by make, which make_reserve calls.
std::optional<core::Reserve> reserve_for(const std::optional<std::string>& data_folder) {
    if (!data_folder) return std::nullopt;
    return core::Reserve(*data_folder);
}

void make_reserve(const std::optional<std::string>& data_folder) {
    // Without a data folder the optional is empty and the test stops before make, so nothing is
    // logged in that case.
    if (const auto reserve = reserve_for(data_folder); reserve && !reserve->make())
        log::info(LOG_TARGET, "no room was set aside for the records of emptying Recovery on a full disk");
}

AppResult<core::Reclaimed> trim_stored(db::Db& db, const core::Recovery& rec, std::uint64_t limit,
                                       const std::optional<std::string>& keep, const core::Reserve* reserve) {
    auto store = store_of(db);
    return reclaimed(core::trim_stored(store, rec, limit, keep, admin_route(rec), reserve));
}

AppResult<core::Reclaimed> empty_stored(db::Db& db, const core::Recovery& rec, const EmptyArgs& args,
                                        const core::Reserve* reserve) {
    auto store = store_of(db);
    // A missing everything becomes false here, so only an explicit true asks for all of Recovery.
    // The age is passed on still optional, which keeps no age distinct from an age of 0.
    return reclaimed(core::empty_stored(store, rec, args.older_than_days, args.everything.value_or(false),
                                        admin_route(rec), reserve));
}

AppResult<core::Reclaimed> purge_stored(db::Db& db, const core::Recovery& rec, const std::vector<std::string>& ids,
                                        const core::Reserve* reserve) {
    auto store = store_of(db);
    return reclaimed(core::purge_stored(store, rec, ids, admin_route(rec), reserve));
}

Reply transactions_list(App& app, const ListArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    // A history that cannot be read is said so, never shown as an empty one.
    auto listed = list(*app.db, args.limit.value_or(200));
    if (!listed) return std::unexpected(AppError::engine("The cleanup history could not be read: " + listed.error().message));
    // Without itemsShown the whole records are encoded in one go, and the text built below is not
    // needed.
    if (!args.items_shown) return dispatch::reply(*listed);
    // light_json returns finished JSON text, so the array is put together by hand instead of being
    // encoded again.
    std::string out = "[";
    for (auto& tx : *listed) {
        // A length above 1 means a record already follows the bracket. Two records A and B grow as
        // [ then [A then [A,B and an empty history ends as [].
        if (out.size() > 1) out += ',';
        out += core::light_json(std::move(tx), *args.items_shown);
    }
    out += ']';
    return dispatch::Json{std::move(out)};
}

Reply transaction_undo(App& app, const UndoArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    // Taken before the job starts, so the test for a tree and its use inside the job see the same
    // slot.
    const auto tree = app.state.tree;
    const auto reserve = reserve_for(app.data_folder);
    // Two results are nested here. This VUSK_TRY passes on a failure of the pool job, the one
    // below a refusal from the undo itself. The lambda may capture locals by reference because
    // they outlive the call that returns its result.
    auto undone = VUSK_TRY(dispatch::on_pool(app, {"Undo could not finish (", ")."}, [&] {
        auto done = undo_stored(*app.db, rec, args.id, reserve ? &*reserve : nullptr);
        // The tree is touched only after a successful undo, and still on the pool, since measuring
        // the restored items reads the disk.
        if (done && tree) put_back_in_tree(*tree, *done);
        return done;
    }));
    auto tx = VUSK_TRY(std::move(undone));
    return dispatch::Json{tx.to_json()};
}

Reply transactions_purge(App& app, const PurgeArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    const auto reserve = reserve_for(app.data_folder);
    // As in transaction_undo, the outer result is the job's and the inner one, opened in the
    // return below, is the purge's.
    auto freed = VUSK_TRY(dispatch::on_pool(app, {"Recovery could not be emptied (", ")."}, [&] {
        return purge_stored(*app.db, rec, args.ids, reserve ? &*reserve : nullptr);
    }));
    return dispatch::reply(VUSK_TRY(std::move(freed)));
}

// Reads the rows on the calling thread without a pool job. The totals cover at most NEWEST_ROWS
// rows.
Reply recovery_status(App& app) {
    if (!app.db) return std::unexpected(no_history());
    return dispatch::reply(core::status_of(all(*app.db, NEWEST_ROWS)));
}

// The run named in args.keep is passed down to the core, which spares it even when that leaves
// more than the limit.
Reply recovery_trim(App& app, const TrimArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    const auto reserve = reserve_for(app.data_folder);
    auto freed = VUSK_TRY(dispatch::on_pool(app, {"Recovery could not be trimmed (", ")."}, [&] {
        return trim_stored(*app.db, rec, args.limit_bytes, args.keep, reserve ? &*reserve : nullptr);
    }));
    return dispatch::reply(VUSK_TRY(std::move(freed)));
}

// Passes args whole, so the rule for a missing age and a missing everything is applied in one
// place, empty_stored.
Reply recovery_empty(App& app, const EmptyArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    const auto reserve = reserve_for(app.data_folder);
    auto freed = VUSK_TRY(dispatch::on_pool(app, {"Recovery could not be emptied (", ")."}, [&] {
        return empty_stored(*app.db, rec, args, reserve ? &*reserve : nullptr);
    }));
    return dispatch::reply(VUSK_TRY(std::move(freed)));
}

}  // namespace vusk_desktop_lib::commands::engine
