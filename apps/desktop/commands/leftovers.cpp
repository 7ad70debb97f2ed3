#include "leftovers.hpp"

#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>

#include "../log.hpp"

namespace vusk_desktop_lib::commands::leftovers {

namespace core = vusk_core::engine;
namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::leftovers";
constexpr std::string_view ALLOWED[] = {"Application Support", "Caches",        "Preferences",
                                        "LaunchAgents",        "LaunchDaemons", "PrivilegedHelperTools"};

// Pairs of ($1 held copy, $2 path): each moved without replacing anything (-T: never into a folder that took the
// place) and, once the held copy is gone, given to root (group 0 is macOS's wheel). A failing pair does not stop
// the others.
constexpr std::string_view UNDO_SCRIPT =
    "while [ \"$#\" -ge 2 ]; do mv -n -T -- \"$1\" \"$2\" && [ ! -e \"$1\" ] && [ ! -L \"$1\" ] && "
    "chown -R -h 0:0 -- \"$2\"; shift 2; done";

// Found: it exists, or examining it fails for another reason than its absence.
bool found(std::string_view path) { return !core::gone(path); }

}  // namespace

bool is_system_leftover(std::string_view path) {
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
    for (const auto folder : ALLOWED) {
        const std::string prefix = "/Library/" + std::string(folder) + "/";
        if (path.size() > prefix.size() && path.starts_with(prefix)) return true;
    }
    return false;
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

core::RestoreResult undo(core::Transaction& tx, const core::Recovery& recovery) {
    core::RestoreResult result;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != core::Outcome::held || !item.held_at) continue;
        // Only a held copy in our own layout is handed to root.
        if (!core::held_place(recovery, *item.held_at, tx.id, i, item.path)) continue;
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

}  // namespace vusk_desktop_lib::commands::leftovers
