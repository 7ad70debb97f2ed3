#include <vusk_core/engine/history.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include <vusk_base/clock.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/repair.hpp>
#include <vusk_core/engine/settle.hpp>
#include <vusk_core/engine/upkeep.hpp>
#include <vusk_core/platform/mountinfo.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine {
namespace {

// Which transactions an action holds, and which of them are running cleans.
struct TxLocks {
    std::mutex mutex;
    std::condition_variable freed;
    std::set<std::string, std::less<>> held;
    std::set<std::string, std::less<>> running;
};

TxLocks& tx_locks() {
    static TxLocks locks;
    return locks;
}

// The newest records; a history that cannot be read gives the passes nothing to act on.
std::vector<Transaction> newest_or_none(TxStore& store) {
    auto listed = store.newest(NEWEST_ROWS);
    return listed ? std::move(*listed) : std::vector<Transaction>{};
}

// A save that found the disk full is tried once more with the reserve's room; a failure of another kind, or one
// after the reserve is gone, is not.
struct Saver {
    TxStore& store;
    const Reserve* reserve;
    bool released = false;
    template <class Save>
    bool operator()(const Save& save) {
        if (save()) return true;
        if (!reserve || released || !store.out_of_room()) return false;
        released = reserve->release();
        return released && save();
    }
};

// The disks of a record's held copies: the mount points of their Recovery bases, each once.
std::vector<std::string> disks_of(const Transaction& tx) {
    std::vector<std::string> bases;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held && item.held_at)
            bases.emplace_back(vusk_base::path::parent_of(vusk_base::path::parent_of(vusk_base::path::parent_of(*item.held_at))));
    std::sort(bases.begin(), bases.end());
    bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
    std::vector<std::string> mounts;
    for (const auto& base : bases)
        if (auto mount = mount_of(base)) mounts.push_back(std::move(*mount));
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    return mounts;
}

std::int64_t free_bytes(const std::vector<VolumeFree>& volumes) {
    std::int64_t sum = 0;
    for (const auto& volume : volumes) sum += static_cast<std::int64_t>(volume.free);
    return sum;
}

// The actor for a record; the plain file actions when none is given.
Actor actor_of(const ActorFor& actor_for, const Transaction& tx) { return actor_for ? actor_for(tx) : Actor{}; }

// The held copies of the stored record `id` purged for good, under its lock; nothing when it runs or is gone.
Purged purge_one(TxStore& store, const Recovery& recovery, const std::string& id, const ActorFor& actor_for,
                 bool only_holding, const Reserve* reserve) {
    if (is_running(id)) return {};
    TxLock hold(id);
    auto tx = store.load(id);
    if (!tx || (only_holding && !holds_any(*tx))) return {};
    Saver saved{store, reserve};
    Purged out;
    // Each batch is recorded as purged before its copies go.
    const auto record = [&](const Transaction& t, std::size_t from, std::size_t to) {
        if (saved([&] { return store.save_items(t, from, to); })) return true;
        out.unrecorded = true;
        out.full = store.out_of_room();
        return false;
    };
    const auto disks = disks_of(*tx);
    const auto before = free_of(disks);
    out.bytes = purge(*tx, recovery, record, actor_of(actor_for, *tx));
    (void)saved([&] { return store.save(*tx); });
    // With the room the purge made, the reserve is made again (or topped up).
    if (reserve) (void)reserve->make();
    // A disk whose reading fails before or after counts in neither.
    const auto after = free_of(disks);
    if (after.size() == before.size()) out.free_change = free_bytes(after) - free_bytes(before);
    return out;
}

void recover_from_manifests(TxStore& store, const Recovery& recovery, std::vector<Transaction> found,
                            const RepairNote& note) {
    for (auto& tx : found) {
        if (store.load(tx.id) || is_running(tx.id) || being_moved(tx)) continue;
        if (is_unfinished(tx.status)) reconcile(tx, recovery);
        else (void)finish_purge(tx, recovery);
        (void)store.save(tx);
        if (note) note("recovered the record of " + tx.id + " from its manifest");
    }
}

}  // namespace

TxLock::TxLock(const std::string& id) : id_(id) {
    auto& locks = tx_locks();
    std::unique_lock lock(locks.mutex);
    locks.freed.wait(lock, [&] { return !locks.held.contains(id_); });
    locks.held.insert(id_);
}

TxLock::~TxLock() {
    auto& locks = tx_locks();
    {
        std::lock_guard lock(locks.mutex);
        locks.held.erase(id_);
        if (running_) locks.running.erase(id_);
    }
    locks.freed.notify_all();
}

void TxLock::mark_running() {
    auto& locks = tx_locks();
    std::lock_guard lock(locks.mutex);
    locks.running.insert(id_);
    running_ = true;
}

bool is_running(const std::string& id) {
    auto& locks = tx_locks();
    std::lock_guard lock(locks.mutex);
    return locks.running.contains(id);
}

std::vector<std::string> shared_recovery_bases(const Recovery& recovery) {
    std::vector<std::string> out;
    auto table = platform::read_mount_table();
    if (!table) return out;
    const std::string shared = "/" + std::string(protect::VOLUME_RECOVERY) + "/";
    // The user's own folder, and root's place of the administrator's moves made for this user.
    for (const auto& mount : *table)
        for (const auto uid : {recovery.uid, 0u}) {
            const std::string top = mount.mount_point == "/" ? std::string() : mount.mount_point;
            out.push_back(top + shared + std::to_string(uid));
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void repair_at_start(TxStore& store, const Recovery& recovery, const std::vector<std::string>& shared_bases,
                     const RepairNote& note) {
    for (auto& tx : newest_or_none(store)) {
        if (is_running(tx.id)) continue;
        if (being_moved(tx)) {
            if (note) note("left " + tx.id + " as it is: the administrator's helper is still moving its items");
            continue;
        }
        if (is_unfinished(tx.status)) {
            reconcile(tx, recovery);
            (void)store.save(tx);
            if (note) note("repaired interrupted clean " + tx.id);
        } else {
            const bool held = settle_held_pending(tx, recovery), restored = settle_restored(tx, recovery);
            const bool purged = finish_purge(tx, recovery);
            if (!held && !restored && !purged) continue;
            (void)store.save(tx);
            if (note && held) note("counted as held the items of " + tx.id + " whose copies were left in Recovery");
            if (note && restored) note("settled the interrupted undo of " + tx.id);
            if (note && purged) note("finished the interrupted purge of " + tx.id);
        }
    }
    recover_from_manifests(store, recovery, read_manifests(recovery.home_folder, note), note);
    if (recovery.owner.empty()) return;
    for (const auto& base : shared_bases)
        recover_from_manifests(store, recovery, read_manifests(base, recovery.owner, note), note);
}

error::Result<Transaction> undo_stored(TxStore& store, const Recovery& recovery, std::string_view id,
                                       const ActorFor& actor_for, const Reserve* reserve) {
    const std::string key(id);
    if (is_running(key)) return std::unexpected(error::Error::refused(std::string(STILL_RUNNING)));
    TxLock hold(key);
    // Read under the lock: a second undo that waited sees what the first one did.
    auto tx = store.load(id);
    if (!tx) return std::unexpected(error::Error::refused(std::string(NOT_IN_HISTORY)));
    Saver saved{store, reserve};
    // Items change one by one, in order: each progress save appends only those looked at since the last.
    std::size_t from = 0;
    const auto result = restore(
        *tx, recovery,
        [&](const Transaction& t, std::size_t upto) {
            if (saved([&] { return store.save_items(t, from, upto); })) from = upto;
        },
        actor_of(actor_for, *tx));
    const bool recorded = saved([&] { return store.save(*tx); });
    if (reserve) (void)reserve->make();
    if (!recorded && result.restored > 0) return std::unexpected(error::Error::refused(std::string(UNDO_UNRECORDED)));
    if (result.restored == 0 && result.problems.empty()) {
        // Nothing was waiting: when what it held was emptied from Recovery, that is said, never answered as done.
        const auto has = [&](Outcome o) {
            return std::any_of(tx->items.begin(), tx->items.end(), [&](const TxItem& item) { return item.outcome == o; });
        };
        if (has(Outcome::purged) && !has(Outcome::restored))
            return std::unexpected(error::Error::refused(std::string(EMPTIED_FROM_RECOVERY)));
    }
    if (result.restored == 0 && !result.problems.empty()) {
        std::string message;
        for (const auto& problem : result.problems) message += (message.empty() ? "" : " ") + problem;
        return std::unexpected(error::Error::refused(std::move(message)));
    }
    return std::move(*tx);
}

Purged& Purged::operator+=(const Purged& other) {
    bytes += other.bytes;
    unrecorded = unrecorded || other.unrecorded;
    full = full || other.full;
    free_change += other.free_change;
    return *this;
}

Purged trim_stored(TxStore& store, const Recovery& recovery, std::uint64_t limit,
                   const std::optional<std::string>& keep, const ActorFor& actor_for, const Reserve* reserve) {
    Purged out;
    for (const auto& id : over_limit(newest_or_none(store), limit, keep))
        out += purge_one(store, recovery, id, actor_for, false, reserve);
    return out;
}

Purged empty_stored(TxStore& store, const Recovery& recovery, std::optional<std::uint32_t> older_than_days,
                    bool everything, const ActorFor& actor_for, const Reserve* reserve) {
    if (!older_than_days && !everything) return {};
    const std::optional<std::uint64_t> cutoff =
        older_than_days ? std::optional(cutoff_for(vusk_base::clock::unix_seconds(), *older_than_days)) : std::nullopt;
    Purged out;
    for (const auto& listed : newest_or_none(store)) {
        if (!holds_any(listed) || (cutoff && listed.started_at > *cutoff)) continue;
        out += purge_one(store, recovery, listed.id, actor_for, true, reserve);
    }
    return out;
}

Purged purge_stored(TxStore& store, const Recovery& recovery, const std::vector<std::string>& ids,
                    const ActorFor& actor_for, const Reserve* reserve) {
    Purged out;
    // Each record once, however often it is named: a purge of an emptied record still reads and saves it whole.
    std::set<std::string_view> seen;
    for (const auto& id : ids)
        if (seen.insert(id).second) out += purge_one(store, recovery, id, actor_for, false, reserve);
    return out;
}

}  // namespace vusk_core::engine
