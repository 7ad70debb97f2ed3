#include <vusk_core/engine/repair.hpp>

#include <map>

#include <vusk_base/clock.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/upkeep.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine {
namespace {

enum class Seen { exists, missing, unreadable };

Seen look(std::string_view path) {
    const auto st = platform::lstat_path(path);
    if (st) return Seen::exists;
    return st.error() == std::errc::no_such_file_or_directory ? Seen::missing : Seen::unreadable;
}

// The volume of `path` was recorded by the run (freeBefore) and is no longer mounted there.
bool volume_absent(const Transaction& tx, std::string_view path) {
    const VolumeFree* best = nullptr;
    for (const auto& v : tx.free_before)
        if (protect::lies_within(path, v.mount) && (!best || v.mount.size() > best->mount.size())) best = &v;
    if (!best || best->mount == "/") return false;
    const auto here = mount_of(best->mount);
    return !here || *here != best->mount;
}

// The held copy's Recovery base (third ancestor of heldAt) is missing: its drive is not connected.
bool base_missing(std::string_view held_at) {
    std::string_view p = held_at;
    for (int i = 0; i < 3; ++i) {
        const auto slash = p.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return false;
        p = p.substr(0, slash);
    }
    return look(p) == Seen::missing;
}

}  // namespace

void reconcile(Transaction& tx, const Recovery& recovery) {
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        const bool trusted = item.held_at && trusted_place(recovery, *item.held_at, tx.id, i, item.path);
        const auto reset = [&] {
            item.outcome = Outcome::pending;
            item.held_at.reset();
            item.error = std::string(NOT_REACHED);
        };
        const bool away = volume_absent(tx, item.path) || (trusted && base_missing(*item.held_at));
        if (item.outcome == Outcome::held) {
            if (trusted && look(*item.held_at) != Seen::missing) continue;
            if (away) continue;  // its drive will come back: keep it reachable
            if (look(item.path) != Seen::missing) reset();
        } else if (item.outcome == Outcome::pending) {
            if (trusted && item.disposition == Disposition::hold && look(*item.held_at) != Seen::missing) {
                item.outcome = Outcome::held;
                item.bytes_done = measure(*item.held_at);
                continue;
            }
            if (away) {
                // Nothing can be concluded while the drive is away; a planned hold stays reachable by undo
                // and purge, which look again once the drive is back.
                if (trusted && item.disposition == Disposition::hold) {
                    item.outcome = Outcome::held;
                    item.error = std::string(NOT_CONNECTED);
                } else {
                    item.error = std::string(NOT_REACHED);
                }
                continue;
            }
            if (item.disposition == Disposition::remove && look(item.path) == Seen::missing) {
                item.outcome = Outcome::removed;
                item.bytes_done = 0;
                item.error = std::string(REMOVED_UNMEASURED);
                continue;
            }
            if (look(item.path) != Seen::missing) {
                reset();
            } else {
                item.outcome = Outcome::failed;
                item.error = std::string(NOWHERE);
            }
        }
    }
    tx.bytes_removed = tx.bytes_held = tx.bytes_failed = 0;
    for (const auto& item : tx.items) {
        if (item.outcome == Outcome::removed) tx.bytes_removed += item.bytes_done;
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
        if (item.outcome == Outcome::failed || item.outcome == Outcome::pending) tx.bytes_failed += item.bytes_planned;
    }
    tx.interrupted = true;
    tx.status = TxStatus::partial;
    if (!tx.completed_at) tx.completed_at = vusk_base::clock::unix_seconds();
    (void)write_manifests_in(tx, recovery, false);
}

bool settle_restored(Transaction& tx, const Recovery& recovery) {
    if (is_unfinished(tx.status)) return false;
    bool changed = false;
    bool still_held = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held) continue;
        const bool trusted = item.held_at && trusted_place(recovery, *item.held_at, tx.id, i, item.path);
        if (trusted && look(*item.held_at) == Seen::missing && !base_missing(*item.held_at) &&
            look(item.path) == Seen::exists) {
            item.outcome = Outcome::restored;
            item.error.reset();
            changed = true;
        } else {
            still_held = true;
        }
    }
    if (!changed) return false;
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
    if (!still_held) tx.status = TxStatus::restored;
    settle_manifests(tx, recovery);
    return true;
}

bool finish_purge(Transaction& tx, const Recovery& recovery) {
    if (is_unfinished(tx.status)) return false;
    bool changed = false;
    // A finished purge took its transaction folders with it: one look at each spares one at every purged item.
    std::map<std::string, bool, std::less<>> folder_there;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (!item.held_at || (item.outcome != Outcome::purged && item.outcome != Outcome::held)) continue;
        const auto place = held_place(recovery, *item.held_at, tx.id, i, item.path);
        if (!place) {
            // Root's place: only looked at, root's copies are never ours to delete. The program records a batch
            // before root's helper deletes it, so a stop in between leaves "purged" for copies still there: they
            // are held again, as root's own record says. A held copy gone while nothing is at its place left.
            if (!trusted_place(recovery, *item.held_at, tx.id, i, item.path)) continue;
            const Seen copy = look(*item.held_at);
            if (item.outcome == Outcome::purged && copy == Seen::exists) {
                item.outcome = Outcome::held;
                changed = true;
            } else if (item.outcome == Outcome::held && copy == Seen::missing && !base_missing(*item.held_at) &&
                       look(item.path) == Seen::missing) {
                item.outcome = Outcome::purged;
                item.error = std::string(ALREADY_LEFT);
                changed = true;
            }
            continue;
        }
        if (item.outcome == Outcome::purged) {
            auto [at, fresh] = folder_there.try_emplace(place->tx_folder, false);
            if (fresh) at->second = look(place->tx_folder) != Seen::missing;
            if (!at->second) continue;
        }
        const Seen copy = look(*item.held_at);
        if (item.outcome == Outcome::purged && copy != Seen::missing) {
            if (!delete_held_copy(item, *place)) item.outcome = Outcome::held;
            changed = true;
        } else if (item.outcome == Outcome::held && copy == Seen::missing && !base_missing(*item.held_at) &&
                   look(item.path) == Seen::missing) {
            item.outcome = Outcome::purged;
            item.error = std::string(ALREADY_LEFT);
            changed = true;
        }
    }
    if (!changed) return false;
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
    settle_manifests(tx, recovery);
    return true;
}

}  // namespace vusk_core::engine
