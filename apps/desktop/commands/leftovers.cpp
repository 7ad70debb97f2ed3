#include "leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include <vusk_base/clock.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/roots.hpp>

#include "../log.hpp"
#include "../tables/transactions.hpp"
#include "cleanup.hpp"
#include "engine.hpp"

namespace vusk_desktop_lib::commands::leftovers {

namespace core = vusk_core::engine;
namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::leftovers";

constexpr std::string_view PURGE_PROMPT = "Quindle wants to delete an app's leftovers from Recovery.";

// Found: it exists, or examining it fails for another reason than its absence.
bool found(std::string_view path) { return !core::gone(path); }


// A held copy in the root-only layout for this transaction and item.
bool in_root_place(const core::Transaction& tx, std::size_t i) {
    const auto& item = tx.items[i];
    return item.held_at && core::held_place(root_recovery(), *item.held_at, tx.id, i, item.path).has_value();
}

// A held copy in the user's own Recovery layout (older records, made before the root-only place).
bool in_user_place(const core::Transaction& tx, std::size_t i, const core::Recovery& recovery) {
    const auto& item = tx.items[i];
    return item.held_at && core::held_place(recovery, *item.held_at, tx.id, i, item.path).has_value();
}

bool found_held(const core::Transaction& tx, std::size_t i, const core::Recovery& recovery) {
    return in_root_place(tx, i) || in_user_place(tx, i, recovery);
}

// The helper's `action` on the record of `tx`, which reaches it sealed on its standard input: once the prompt is
// up nothing of the user's can change what root reads. `unrecorded` tells that no record could be written
// (ours or root's).
std::optional<platform::AdminFailure> run_helper(std::string_view action, const core::Transaction& tx,
                                                 const core::Recovery& recovery, std::string_view prompt,
                                                 bool* unrecorded) {
    if (unrecorded) *unrecorded = false;
    const auto record = core::admin::sealed_record(core::manifest_text(tx, recovery.owner));
    if (!record) {
        if (unrecorded) *unrecorded = true;
        return platform::AdminFailure{std::string(platform::ADMIN_FAILED), std::string(core::NOT_RECORDED),
                                      platform::HELPER_UNRECORDED};
    }
    log::warn(LOG_TARGET, std::string("asking for administrator rights: ") + std::string(prompt));
    const std::vector<std::string> args{std::string(action)};
    auto failure = platform::run_helper(args, prompt, record->get());
    if (failure && failure->status == platform::HELPER_UNRECORDED && unrecorded) *unrecorded = true;
    return failure;
}

// ".admin-{tx}.json" as run_helper names it, or its temporary file.
bool is_admin_record(std::string_view name) {
    constexpr std::string_view prefix = ".admin-tx-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.ends_with(".tmp")) name.remove_suffix(4);
    if (!name.ends_with(".json")) return false;
    name.remove_suffix(5);
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::string sentence_of(const platform::AdminFailure& failure) {
    if (failure.code == platform::ADMIN_NOT_STARTED)
        return "The password prompt could not open (" + failure.message + ").";
    if (failure.code == platform::ADMIN_CANCELLED) return std::string(NOT_GIVEN);
    return "The system refused the move: " + failure.message;
}

}  // namespace

bool is_system_leftover(std::string_view path) { return core::admin::is_system_leftover(path); }

core::Recovery root_recovery() { return core::Recovery::for_system(); }

void sweep_admin_records(const std::string& data_folder) {
    const auto data = platform::open_dir(data_folder);
    if (!data) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec))
        if (auto name = it->path().filename().string(); is_admin_record(name)) names.push_back(std::move(name));
    // Each acted on through the folder's own descriptor.
    for (const auto& name : names) {
        // A regular file nobody holds locked: the run that wrote it is gone.
        const auto file = platform::open_at(data->get(), name, O_RDONLY | O_NONBLOCK);
        struct stat st{};
        if (!file || ::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)::unlinkat(data->get(), name.c_str(), 0);
    }
}

std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index) {
    return core::admin::held_place_for(path, tx_id, index);
}

std::optional<std::string> as_administrator(std::string_view action, const core::Transaction& tx,
                                            const core::Recovery& recovery, std::string_view prompt,
                                            bool* unrecorded) {
    const auto failure = run_helper(action, tx, recovery, prompt, unrecorded);
    if (!failure) return std::nullopt;
    return sentence_of(*failure);
}

bool holds_system_items(const core::Transaction& tx) {
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == core::Outcome::held && in_root_place(tx, i)) return true;
    return false;
}

core::RestoreResult undo(core::Transaction& tx, const core::Recovery& recovery) {
    core::RestoreResult result;
    bool waiting = false, for_root = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        // Only a held copy in one of our own layouts is moved.
        if (item.outcome != core::Outcome::held || !found_held(tx, i, recovery)) continue;
        if (!found(*item.held_at) || !core::gone(item.path)) continue;
        waiting = true;
        for_root = for_root || in_root_place(tx, i);
    }
    if (!waiting) {
        result.problems.emplace_back(NOTHING_WAITING);
        return result;
    }
    // A copy that an older version kept in the user's own layout could have been changed by the user: it goes
    // back with the user's own rights only, never root's, so nothing of theirs lands where they cannot write.
    std::vector<std::optional<std::string>> own_failure(tx.items.size());
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held || in_root_place(tx, i) || !in_user_place(tx, i, recovery) ||
            !found(*item.held_at) || !core::gone(item.path))
            continue;
        if (const auto moved = core::rename_no_replace(*item.held_at, item.path); !moved)
            own_failure[i] = core::sentence_for(moved.error());
        else if (const auto place = core::held_place(recovery, *item.held_at, tx.id, i, item.path))
            (void)platform::remove_empty_dir(place->item_folder);
    }
    const auto failure = for_root ? as_administrator("undo", tx, recovery, UNDO_PROMPT, nullptr) : std::nullopt;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held) continue;
        if (item.held_at && found(item.path) && core::gone(*item.held_at)) {
            item.outcome = core::Outcome::restored;
            ++result.restored;
        } else {
            const auto why = own_failure[i] ? *own_failure[i]
                             : failure && (in_root_place(tx, i) || !in_user_place(tx, i, recovery)) ? *failure
                                                               : std::string(DID_NOT_GO_BACK);
            result.problems.push_back(item.path + ": " + why);
        }
    }
    if (result.restored > 0 && result.problems.empty()) tx.status = core::TxStatus::restored;
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::held) tx.bytes_held += item.bytes_done;
    core::settle_manifests(tx, recovery);
    return result;
}

std::uint64_t purge(core::Transaction& tx, const core::Recovery& recovery) {
    if (!holds_system_items(tx)) return 0;
    if (const auto failure = run_helper("purge", tx, recovery, PURGE_PROMPT, nullptr)) {
        log::warn(LOG_TARGET, "the held leftovers of " + tx.id + " may stay in Recovery: " + sentence_of(*failure));
        // Not started or cancelled: nothing was touched.
        if (failure->code != platform::ADMIN_FAILED) return 0;
    }
    // What the disk says: the helper goes on after a failure. A copy on a drive that is away is not purged.
    std::uint64_t purged = 0;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held || !in_root_place(tx, i) || !core::gone(*item.held_at)) continue;
        const auto place = core::held_place(root_recovery(), *item.held_at, tx.id, i, item.path);
        if (!place || core::gone(place->base)) continue;
        item.outcome = core::Outcome::purged;
        purged += item.bytes_done;
    }
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::held) tx.bytes_held += item.bytes_done;
    return purged;
}

vusk_core::error::Result<core::Transaction> remove_system_leftovers(std::string_view name,
                                                                   const std::vector<core::PlanItem>& items,
                                                                   const vusk_core::protect::Context& context,
                                                                   const core::Recovery& recovery,
                                                                   core::TxStore* store) {
    // The engine's rule: with no history nothing could be undone, so nothing moves.
    if (!store) return std::unexpected(vusk_core::error::Error::refused(std::string(core::no_history_refusal())));
    const auto roots = vusk_core::apps::AppRoots::for_current_user();
    const auto bundles = vusk_core::apps::running_bundles(roots);
    const auto running = vusk_core::apps::running_apps(roots, bundles);
    core::Transaction tx;
    tx.id = core::IdSource::now();
    while (store->has(tx.id)) tx.id = core::IdSource::now();
    tx.module = "applications";
    tx.label = std::string(name) + "'s leftovers in /Library";
    for (const auto& request : items) {
        const auto decision = core::classify(request.path, context,
                                             cleanup::facts_for(request.path, bundles, running), {true, false});
        core::TxItem item;
        item.path = request.path;
        item.category = request.category;
        item.bytes_planned = request.bytes;
        item.disposition = decision.disposition;
        item.reason = decision.reason;
        tx.items.push_back(std::move(item));
        tx.bytes_planned += request.bytes;
    }
    bool moves = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.disposition != core::Disposition::hold) {
            item.outcome = core::Outcome::skipped;
            continue;
        }
        item.held_at = held_place_for(item.path, tx.id, i);
        moves = moves || item.held_at.has_value();
    }
    std::vector<std::string> mounts;
    for (const auto& item : tx.items)
        if (auto mount = core::mount_of(item.path)) mounts.push_back(std::move(*mount));
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    tx.free_before = core::free_of(mounts);
    tx.started_at = vusk_base::clock::unix_seconds();
    tx.status = core::TxStatus::cleaning;

    std::vector<std::uint64_t> sizes;
    for (const auto& item : tx.items) sizes.push_back(core::measure(item.path));
    // The engine's rule: the record is stored before anything moves, and the helper writes root's own beside
    // the held items before its first move and after each one; without them nothing moves.
    if (moves && !store->save(tx)) return std::unexpected(vusk_core::error::Error::refused(std::string(core::NOT_RECORDED)));
    std::optional<std::string> failure;
    bool unrecorded = false;
    if (moves)
        failure = as_administrator("hold", tx, recovery,
                                   "Quindle wants to move " + std::string(name) + "'s leftovers into Recovery.",
                                   &unrecorded);

    bool any_held = false, any_failed = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.disposition != core::Disposition::hold) continue;
        if (item.held_at && found(*item.held_at) && core::gone(item.path)) {
            item.outcome = core::Outcome::held;
            item.bytes_done = sizes[i];
            tx.bytes_held += sizes[i];
            any_held = true;
        } else {
            item.outcome = core::Outcome::failed;
            item.held_at.reset();
            item.error = unrecorded ? std::string(core::STOPPED_UNRECORDED)
                                    : failure ? *failure : std::string(DID_NOT_MOVE);
            any_failed = true;
        }
    }
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::failed) tx.bytes_failed += core::measure(item.path);
    tx.status = any_held ? (any_failed ? core::TxStatus::partial : core::TxStatus::completed)
                         : (any_failed ? core::TxStatus::failed : core::TxStatus::completed);
    tx.cancelled = unrecorded && any_held;
    tx.free_after = core::free_of(mounts);
    tx.completed_at = vusk_base::clock::unix_seconds();
    // A final save that fails leaves the first record and root's manifest: the start-up repair settles them.
    if (!store->save(tx)) log::warn(LOG_TARGET, "the record of " + tx.id + " could not be saved again");
    if (unrecorded && !any_held) return std::unexpected(vusk_core::error::Error::refused(std::string(core::NOT_RECORDED)));
    return tx;
}

dispatch::Reply apps_remove_system_leftovers(App& app, const RemoveArgs& args) {
    if (args.items.empty()) return std::unexpected(AppError::engine(std::string(NOTHING_TO_MOVE)));
    for (const auto& item : args.items)
        if (!is_system_leftover(item.path))
            return std::unexpected(
                AppError::engine(item.path + " is not an app leftover in /Library. Nothing was changed."));
    const auto context = app.state.protect_context();
    const auto rec = engine::recovery(app);
    auto ran = VUSK_TRY(dispatch::on_pool(app, {"The leftovers could not be moved (", ")."}, [&] {
        std::optional<tables::Transactions> store;
        if (app.db) store.emplace(*app.db);  // none: refused with the engine's sentence
        return remove_system_leftovers(args.name, args.items, context, rec, store ? &*store : nullptr);
    }));
    // The core's refusals are whole sentences for the user.
    if (!ran) return std::unexpected(AppError::engine(ran.error().text()));
    return dispatch::Json{ran->to_json()};
}

}  // namespace vusk_desktop_lib::commands::leftovers
