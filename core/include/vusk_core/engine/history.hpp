// The actions on stored cleanup records: the start-up repair, undo of a stored clean and Recovery upkeep (trim,
// empty, purge). Each works on one transaction at a time under that transaction's lock, reads the record under
// the lock and saves it back to the store; none opens a database itself.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/reserve.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/engine/undo.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::engine {

inline constexpr std::string_view NOT_IN_HISTORY = "That clean is not in the history.";
inline constexpr std::string_view STILL_RUNNING = "That clean is still running.";
inline constexpr std::string_view EMPTIED_FROM_RECOVERY =
    "Nothing of this clean is left in Recovery: it was emptied, so nothing can be put back.";
// Rows the repair and Recovery upkeep look at, newest first.
inline constexpr std::uint32_t NEWEST_ROWS = 10000;

// Held while a run, an undo or a purge works on one transaction of this process; a second action on it waits.
// A running clean is also marked, so an undo of it is refused instead of waiting for its end.
class TxLock {
public:
    // Waits for the transaction's lock.
    explicit TxLock(const std::string& id);
    ~TxLock();
    TxLock(const TxLock&) = delete;
    TxLock& operator=(const TxLock&) = delete;
    // Marks the transaction as a running clean until this lock goes.
    void mark_running();

private:
    std::string id_;
    bool running_ = false;
};
[[nodiscard]] bool is_running(const std::string& id);

// The actor that puts back and purges a stored record's items (run.hpp): root's helper for a record holding
// items only the administrator may touch (an app's leftovers in the shared /Library folders); empty, or an
// empty answer, the plain file actions.
using ActorFor = std::function<Actor(const Transaction&)>;

// One line for the program's log per record the repair changed.
using RepairNote = std::function<void(const std::string&)>;

// Before the store serves commands: the newest records first (every unfinished one reconciled, every finished
// one whose undo or purge stopped midway settled), then the manifests the store lacks: every one in the home Recovery
// folder, and in each of `shared_bases` (a volume's Recovery folder of this user, which other data folders of
// the same user share) only those whose owner mark is this data folder's. A running transaction of another
// instance is never touched, nor one whose items root's helper is still moving (a later start settles it).
// A manifest is taken only from folders nobody but its owner could write (read_manifests).
void repair_at_start(TxStore& store, const Recovery& recovery, const std::vector<std::string>& shared_bases,
                     const RepairNote& note);
// This user's Recovery folder and root's one (the administrator's moves) on every mounted volume, from the
// mount table: where shared manifests may be.
[[nodiscard]] std::vector<std::string> shared_recovery_bases(const Recovery& recovery);

// Undo of one stored transaction: refused while it runs, its progress saved at the run's cadence. A partial
// undo keeps the sentence of each item that did not come back; when nothing came back the error names them, and
// when nothing was held because Recovery was emptied of it, the error says so. With `reserve`, a save that finds
// the data disk full is given the reserve's room once; a final record that still cannot be saved is said
// (UNDO_UNRECORDED), never answered as done.
[[nodiscard]] error::Result<Transaction> undo_stored(TxStore& store, const Recovery& recovery, std::string_view id,
                                                     const ActorFor& actor_for, const Reserve* reserve = nullptr);
inline constexpr std::string_view UNDO_UNRECORDED =
    "What came back is in its place, but the record of this undo could not be saved, so the history may still "
    "show it in Recovery. Make some room on the disk that holds Quindle's data.";
// What an upkeep pass purged. A purge that could not record a batch before deleting it stops there and leaves
// those copies held: `unrecorded` says so, and `full` when the store said its disk was full.
struct Purged {
    std::uint64_t bytes = 0;
    bool unrecorded = false;
    bool full = false;
    // The free bytes the disks that held the purged copies gained (after minus before; a reading that fails
    // counts as nothing).
    std::int64_t free_change = 0;
    Purged& operator+=(const Purged& other);
};
inline constexpr std::string_view PURGE_UNRECORDED_FULL =
    "Not everything was deleted from Recovery: the disk that holds Quindle's data is full, so what was to be "
    "deleted could not be recorded first. Make some room on that disk and try again.";
inline constexpr std::string_view PURGE_UNRECORDED =
    "Not everything was deleted from Recovery: what was to be deleted could not be recorded first.";

// Upkeep, skipping running transactions. With `reserve`, a record that does not fit on a full data disk is
// given the reserve's room (Reserve), and the reserve is made again after each purge where there is room.
[[nodiscard]] Purged trim_stored(TxStore& store, const Recovery& recovery, std::uint64_t limit,
                                 const std::optional<std::string>& keep, const ActorFor& actor_for,
                                 const Reserve* reserve = nullptr);
// Without `older_than_days` only `everything` empties all of Recovery; with neither nothing is purged.
[[nodiscard]] Purged empty_stored(TxStore& store, const Recovery& recovery,
                                  std::optional<std::uint32_t> older_than_days, bool everything,
                                  const ActorFor& actor_for, const Reserve* reserve = nullptr);
[[nodiscard]] Purged purge_stored(TxStore& store, const Recovery& recovery, const std::vector<std::string>& ids,
                                  const ActorFor& actor_for, const Reserve* reserve = nullptr);

}  // namespace vusk_core::engine
