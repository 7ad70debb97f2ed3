// One cleanup run: plan the items again, choose their held paths, record the transaction before anything
// moves, act item by item with a progress message each, verify on disk, total, record again, write the cleanup
// log and update the tree, then answer "done" (after the run's last effect). Runs on the caller's thread.
// Nothing moves unless its record can be read back: a path that is not valid text, no store, or a first record or
// manifest that cannot be written, refuses the whole run; a save that fails later stops it after the item.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/classify.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

struct RunRequest {
    std::string module;
    std::string label;
    std::vector<PlanItem> items;
    PlanOptions options;
};

// What putting one held copy back did.
struct PutBack {
    enum class Done : unsigned char { back, absent, failed };
    Done done = Done::failed;
    std::string name;  // back: the name it went back under in the item's own folder (its own, or a free name)
    std::string why;   // failed: the sentence
};
// What deleting one held copy for good did.
enum class PurgeDone : unsigned char { deleted, absent, kept };

// Who acts on items: by default the plain file actions; root's helper for the administrator's removal (one prompt
// for the whole set, its own record beside what it holds); the update swap acts plainly and has the last word on
// what completes it. An actor supplies only steps on one item; the order around them (the refusals, the fresh
// id, the records before anything moves and at the run's cadence, the sentences, the verification, the totals,
// the log and the tree) belongs to the one skeleton: run_cleanup, restore (undo.hpp) and purge (upkeep.hpp).
// An empty step is the plain file action's.
struct Actor {
    // The held place of a hold; none: the run's Recovery chooses it.
    std::function<std::optional<std::string>(const TxItem& item, std::string_view tx_id, std::size_t index)> place;
    // Holds the item `index` of the record (its disposition "hold") at its heldAt: sets its outcome, bytesDone and
    // sentence, and answers which object moved when it knows (else the object at the held place confirms it).
    std::function<std::optional<Identity>(Transaction& tx, std::size_t index)> hold;
    // Puts one held copy, at its trusted place, back at the item's path, or at the first free name beside it
    // (free_name, undo.hpp) when the place is taken; the skeleton makes the sentences.
    std::function<PutBack(const TxItem& item, std::size_t index, const HeldPlace& place)> put_back;
    // Deletes one held copy at its trusted place for good; asked only once its record says "purged".
    std::function<PurgeDone(const TxItem& item, std::size_t index, const HeldPlace& place)> purge;
    // After the last step, before anything is verified, saved at the end or settled: ends what the steps opened.
    std::function<void()> close;
    // False: the program writes no manifest of its own (the actor keeps its own record beside what it holds).
    bool manifests = true;
    // The last word on the finished record, after the totals and before it is stored.
    std::function<void(Transaction& tx)> finish;
};

struct RunHooks {
    std::function<void(const std::string&)> send;    // progress messages, compact JSON
    TxStore* store = nullptr;                        // none: the run refuses; an id it has is never reused
    std::function<void(const std::string&)> begun;   // the run's id, once, before its first record
    const std::atomic<bool>* cancel = nullptr;       // read before each item
    // The run's tail, after its last save and before "done": one cleanup.log line per handled item (none when
    // empty), `taken_out` with each removed or held path (the tree update), and the tree's revision then,
    // carried by "done".
    std::string logs_folder;
    std::function<void(const std::string&)> taken_out;
    std::function<std::optional<std::uint64_t>()> revision;
    Actor actor;
};

// The record is stored whole at the start and at the end; after every 25th item and before verification only the
// items acted on since the last save are appended to it. The run's answer says whether its final record was
// stored (`recorded`): when it was not, the history still holds the record as it stood before.
inline constexpr std::size_t SAVE_EVERY = 25;

inline constexpr std::string_view NOT_RECORDED =
    "Nothing was removed: the record of this clean could not be written, so Undo could not bring anything back. "
    "Make some room on the disk that holds Quindle's data, then try again.";
// The same when the record beside the items in Recovery (their manifest) cannot be written: their own disk is full.
inline constexpr std::string_view NOT_RECORDED_BESIDE =
    "Nothing was removed: the record of this clean could not be written beside its items in Recovery, so Undo "
    "could not bring anything back. Make some room on the disk that holds these items, then try again.";
// Without a store nothing could be recorded at all (the history did not open).
inline constexpr std::string_view NO_HISTORY_STORE =
    "Nothing was removed: Quindle's history could not be opened, so Undo could not bring anything back. Quit "
    "Quindle and open it again.";
// The refusal of a clean with no history store: NOT_RECORDED when the disk holding the data folder has no room
// left (the history cannot open there, and room is what helps, not a restart), else NO_HISTORY_STORE.
[[nodiscard]] std::string_view no_history_refusal();
// The answer of a run whose final record could not be saved (the disk holding Quindle's data is full): its held
// copies stay named by the record saved as it went, and the start-up repair finishes that record.
inline constexpr std::string_view FINAL_RECORD_UNSAVED =
    "The clean ran, but its final record could not be saved, so the history may show it unfinished until Quindle "
    "next starts. Nothing it moved to Recovery is lost. Make some room on the disk that holds Quindle's data.";
inline constexpr std::string_view STOPPED_UNRECORDED =
    "Not reached: the record of this clean could no longer be saved, so it stopped here.";
// A path that is not valid text, or holds U+FFFD (a lossy copy of one): nothing acts on it.
[[nodiscard]] bool is_unreadable_path(std::string_view path);
// The refusal of an item whose path is not valid text ({} the path, its odd bytes shown as U+FFFD).
[[nodiscard]] std::string unreadable_path_text(std::string_view path);

struct RunResult {
    Transaction tx;
    bool recorded = true;  // its final record was stored
};
[[nodiscard]] error::Result<RunResult> run_cleanup(const RunRequest& request, const PlanInputs& inputs,
                                                   const Recovery& recovery, const RunHooks& hooks);

// The progress messages, compact: {"event":"started","data":{"total":n}} and the rest.
[[nodiscard]] std::string started_message(std::uint32_t total);
[[nodiscard]] std::string item_message(std::uint32_t index, const TxItem& item);
[[nodiscard]] std::string verifying_message();
[[nodiscard]] std::string done_message(const Transaction& tx);
// The same carrying the tree's revision after the run: {"event":"done","data":{...},"revision":r}.
[[nodiscard]] std::string done_message(const Transaction& tx, std::optional<std::uint64_t> revision);

}  // namespace vusk_core::engine
