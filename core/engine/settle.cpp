/*
 * Finds items that a finished transaction still lists as pending although their copy is not known
 * to be gone, marks them held, corrects the totals and status, and passes the record to
 * settle_manifests, returning true when tx was changed in memory.
 */
#include <vusk_core/engine/settle.hpp>

#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {

bool settle_held_pending(Transaction& tx, const Recovery& recovery) {
    if (is_unfinished(tx.status)) return false;
    bool changed = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::pending || item.disposition != Disposition::hold || !item.held_at) continue;
        if (!trusted_place(recovery, *item.held_at, tx.id, i, item.path)) continue;
        // An unreadable copy counts as there: it is never concluded gone.
        const auto copy = platform::lstat_path(*item.held_at);
        if (!copy && copy.error() == std::errc::no_such_file_or_directory) continue;
        item.outcome = Outcome::held;
        // Measured from the copy itself, so the figure can differ from bytes_planned.
        item.bytes_done = measure(*item.held_at);
        item.error.reset();
        // The run counted what it had not reached as failed.
        tx.bytes_failed -= std::min(tx.bytes_failed, item.bytes_planned);
        changed = true;
    }
    if (!changed) return false;
    // Summed afresh over every held item, so those held before this call count once.
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
    if (tx.status == TxStatus::restored) tx.status = TxStatus::partial;
    settle_manifests(tx, recovery);
    return true;
}

}  // namespace vusk_core::engine
