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

// Who acts on a run's items: by default the plain file actions, item by item; root's helper acts on them all at
// once behind one prompt and keeps its own record beside what it holds; the update swap acts plainly and has the
// last word on what completes it. Everything else of the run (the refusals, the fresh id, the records, the
// verification, the totals, the log and the tree) is the same for all.
struct Actor {
    // The held place of a hold; none: the run's Recovery chooses it.
    std::function<std::optional<std::string>(const TxItem& item, std::string_view tx_id, std::size_t index)> place;
    // Acts on every item at once, in place of the item-by-item loop: sets outcomes, sizes and sentences, and what
    // each hold moved where it knows it (else the object at the held place confirms it).
    std::function<void(Transaction& tx, std::vector<std::optional<Identity>>& moved)> act_all;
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
// items acted on since the last save are appended to it.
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
inline constexpr std::string_view STOPPED_UNRECORDED =
    "Not reached: the record of this clean could no longer be saved, so it stopped here.";
// A path that is not valid text, or holds U+FFFD (a lossy copy of one): nothing acts on it.
[[nodiscard]] bool is_unreadable_path(std::string_view path);
// The refusal of an item whose path is not valid text ({} the path, its odd bytes shown as U+FFFD).
[[nodiscard]] std::string unreadable_path_text(std::string_view path);

[[nodiscard]] error::Result<Transaction> run_cleanup(const RunRequest& request, const PlanInputs& inputs,
                                                     const Recovery& recovery, const RunHooks& hooks);

// The progress messages, compact: {"event":"started","data":{"total":n}} and the rest.
[[nodiscard]] std::string started_message(std::uint32_t total);
[[nodiscard]] std::string item_message(std::uint32_t index, const TxItem& item);
[[nodiscard]] std::string verifying_message();
[[nodiscard]] std::string done_message(const Transaction& tx);
// The same carrying the tree's revision after the run: {"event":"done","data":{...},"revision":r}.
[[nodiscard]] std::string done_message(const Transaction& tx, std::optional<std::uint64_t> revision);

}  // namespace vusk_core::engine
