#include "leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <vusk_base/clock.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/roots.hpp>

#include "../log.hpp"
#include "cleanup.hpp"
#include "engine.hpp"

namespace vusk_desktop_lib::commands::leftovers {

namespace core = vusk_core::engine;
namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::leftovers";
constexpr std::string_view ALLOWED[] = {"Application Support", "Caches",        "Preferences",
                                        "LaunchAgents",        "LaunchDaemons", "PrivilegedHelperTools"};

// Pairs of ($1 path, $2 held place .../.Quindle Recovery.noindex/0/TX/N/NAME). The shared folder is made when
// missing (sticky, like the engine's); "0" must be root's own real folder, private; the transaction and item
// folders are made fresh inside it. Items keep their owner and mode. The first failure stops the script.
constexpr std::string_view HOLD_SCRIPT =
    "umask 077; while [ \"$#\" -ge 2 ]; do "
    "item=${2%/*}; tx=${item%/*}; zero=${tx%/*}; shared=${zero%/*}; "
    "if [ ! -e \"$shared\" ] && [ ! -L \"$shared\" ]; then mkdir -m 1777 -- \"$shared\" || exit 1; fi; "
    "[ -d \"$shared\" ] && [ ! -L \"$shared\" ] || exit 1; "
    "if [ ! -e \"$zero\" ] && [ ! -L \"$zero\" ]; then mkdir -m 0700 -- \"$zero\" || exit 1; fi; "
    "[ -d \"$zero\" ] && [ ! -L \"$zero\" ] && [ \"$(stat -c %u -- \"$zero\")\" = 0 ] || exit 1; "
    "chmod 0700 -- \"$zero\" || exit 1; "
    "if [ ! -d \"$tx\" ]; then mkdir -- \"$tx\" || exit 1; fi; "
    "mkdir -- \"$item\" || exit 1; "
    "mv -T -- \"$1\" \"$2\" || exit 1; shift 2; done";

// Pairs of ($1 held copy, $2 path): each moved back without replacing anything (-T: never into a folder that took
// the place), keeping its owner and mode; emptied item and transaction folders go. A failing pair does not stop
// the others.
constexpr std::string_view UNDO_SCRIPT =
    "while [ \"$#\" -ge 2 ]; do mv -n -T -- \"$1\" \"$2\"; "
    "rmdir -- \"${1%/*}\" 2>/dev/null; rmdir -- \"${1%/*/*}\" 2>/dev/null; shift 2; done";

// Held copies ($1 ...) deleted for good, with their emptied folders.
constexpr std::string_view PURGE_SCRIPT =
    "for held in \"$@\"; do rm -rf -- \"$held\"; rmdir -- \"${held%/*}\" 2>/dev/null; "
    "rmdir -- \"${held%/*/*}\" 2>/dev/null; done; exit 0";

constexpr std::string_view PURGE_PROMPT = "Quindle wants to delete an app's leftovers from Recovery.";

// Found: it exists, or examining it fails for another reason than its absence.
bool found(std::string_view path) { return !core::gone(path); }

std::string library() { return platform::rooted("system", "/Library"); }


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

}  // namespace

bool is_system_leftover(std::string_view path) {
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
    const std::string root = library();
    for (const auto folder : ALLOWED) {
        const std::string prefix = root + "/" + std::string(folder) + "/";
        if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
        // Below the folder: real names only ("Caches//", "Caches/." and "Caches/x/../y" are refused).
        for (std::string_view rest = path.substr(prefix.size());;) {
            const auto slash = rest.find('/');
            const auto piece = rest.substr(0, slash);
            if (piece.empty() || piece == "." || piece == "..") return false;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        struct stat st{};
        if (::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
        return true;
    }
    return false;
}

core::Recovery root_recovery() {
    core::Recovery r;
    r.home_folder.clear();
    r.uid = 0;
    return r;
}

std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index) {
    struct stat item{};
    if (::lstat(std::string(path).c_str(), &item) != 0) return std::nullopt;
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // The top-most folder on the item's device, never above the folder standing for "/".
    const auto floor = vusk_core::protect::normalize(platform::rooted("system", "/")).value_or("/");
    std::string top(vusk_base::path::parent_of(path));
    while (top != "/" && top != floor) {
        const std::string up(vusk_base::path::parent_of(top));
        struct stat st{};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != item.st_dev) break;
        top = up;
    }
    std::string base = top == "/" ? "" : top;
    base += "/" + std::string(vusk_core::protect::VOLUME_RECOVERY) + "/0/" + std::string(tx_id) + "/" +
            std::to_string(index) + "/" + std::string(name);
    return vusk_base::text::lossy_utf8(base);
}

std::optional<std::string> as_administrator(std::string_view script, std::span<const std::string> args,
                                            std::string_view prompt) {
    log::warn(LOG_TARGET, std::string("asking for administrator rights: ") + std::string(prompt));
    const auto failure = platform::as_administrator(script, args, prompt);
    if (!failure) return std::nullopt;
    if (failure->code == platform::ADMIN_NOT_STARTED)
        return "The password prompt could not open (" + failure->message + ").";
    if (failure->code == platform::ADMIN_CANCELLED) return std::string(NOT_GIVEN);
    return "macOS refused the move: " + failure->message;
}

bool holds_system_items(const core::Transaction& tx) {
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == core::Outcome::held && in_root_place(tx, i)) return true;
    return false;
}

core::RestoreResult undo(core::Transaction& tx, const core::Recovery& recovery) {
    core::RestoreResult result;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held || !item.held_at) continue;
        // Only a held copy in one of our own layouts is moved by root.
        if (!in_root_place(tx, i) && !in_user_place(tx, i, recovery)) continue;
        if (found(*item.held_at) && core::gone(item.path)) {
            args.push_back(*item.held_at);
            args.push_back(item.path);
        }
    }
    if (args.empty()) {
        result.problems.emplace_back(NOTHING_WAITING);
        return result;
    }
    const auto failure = as_administrator(UNDO_SCRIPT, args, UNDO_PROMPT);
    for (auto& item : tx.items) {
        if (item.outcome != core::Outcome::held) continue;
        if (item.held_at && found(item.path) && core::gone(*item.held_at)) {
            item.outcome = core::Outcome::restored;
            ++result.restored;
        } else {
            result.problems.push_back(item.path + ": " + (failure ? *failure : std::string(DID_NOT_GO_BACK)));
        }
    }
    if (result.restored > 0 && result.problems.empty()) tx.status = core::TxStatus::restored;
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::held) tx.bytes_held += item.bytes_done;
    core::settle_manifests(tx, recovery);
    return result;
}

std::uint64_t purge(core::Transaction& tx) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == core::Outcome::held && in_root_place(tx, i)) args.push_back(*tx.items[i].held_at);
    if (args.empty()) return 0;
    if (const auto failure = as_administrator(PURGE_SCRIPT, args, PURGE_PROMPT)) {
        log::warn(LOG_TARGET, "the held leftovers of " + tx.id + " stay in Recovery: " + *failure);
        return 0;
    }
    std::uint64_t purged = 0;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held || !in_root_place(tx, i) || !core::gone(*item.held_at)) continue;
        item.outcome = core::Outcome::purged;
        purged += item.bytes_done;
    }
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::held) tx.bytes_held += item.bytes_done;
    return purged;
}

core::Transaction remove_system_leftovers(std::string_view name, const std::vector<core::PlanItem>& items,
                                          const vusk_core::protect::Context& context, db::Db* db) {
    const auto roots = vusk_core::apps::AppRoots::for_current_user();
    const auto bundles = vusk_core::apps::running_bundles(roots);
    const auto running = vusk_core::apps::running_apps(roots, bundles);
    core::Transaction tx;
    tx.id = core::IdSource::now();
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
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.disposition != core::Disposition::hold) {
            item.outcome = core::Outcome::skipped;
            continue;
        }
        item.held_at = held_place_for(item.path, tx.id, i);
    }
    std::vector<std::string> mounts;
    for (const auto& item : tx.items)
        if (auto mount = core::mount_of(item.path)) mounts.push_back(std::move(*mount));
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    tx.free_before = core::free_of(mounts);
    tx.started_at = vusk_base::clock::unix_seconds();

    std::vector<std::string> moves;
    for (const auto& item : tx.items)
        if (item.disposition == core::Disposition::hold && item.held_at) {
            moves.push_back(item.path);
            moves.push_back(*item.held_at);
        }
    std::vector<std::uint64_t> sizes;
    for (const auto& item : tx.items) sizes.push_back(core::measure(item.path));
    std::optional<std::string> failure;
    if (!moves.empty())
        failure = as_administrator(HOLD_SCRIPT, moves, "Quindle wants to move " + std::string(name) +
                                                           "'s leftovers into Recovery.");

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
            item.error = failure ? *failure : std::string(DID_NOT_MOVE);
            any_failed = true;
        }
    }
    for (const auto& item : tx.items)
        if (item.outcome == core::Outcome::failed) tx.bytes_failed += core::measure(item.path);
    tx.status = any_held ? (any_failed ? core::TxStatus::partial : core::TxStatus::completed)
                         : (any_failed ? core::TxStatus::failed : core::TxStatus::completed);
    tx.free_after = core::free_of(mounts);
    tx.completed_at = vusk_base::clock::unix_seconds();
    // No manifest: the held place is root's alone, and the database row is the record.
    if (db) engine::save(*db, tx);
    return tx;
}

dispatch::Reply apps_remove_system_leftovers(App& app, const RemoveArgs& args) {
    if (args.items.empty()) return std::unexpected(AppError::engine(std::string(NOTHING_TO_MOVE)));
    for (const auto& item : args.items)
        if (!is_system_leftover(item.path))
            return std::unexpected(
                AppError::engine(item.path + " is not an app leftover in /Library. Nothing was changed."));
    const auto context = app.state.protect_context();
    const auto tx = VUSK_TRY(dispatch::on_pool(app, {"The leftovers could not be moved (", ")."},
                                               [&] { return remove_system_leftovers(args.name, args.items, context, app.db); }));
    return dispatch::Json{tx.to_json()};
}

}  // namespace vusk_desktop_lib::commands::leftovers
