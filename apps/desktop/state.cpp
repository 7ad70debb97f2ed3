/*
 * Swaps cancel flags and the current tree under their locks, so a newer job cancels the older one
 * and readers never meet a half-replaced tree.
 */
#include "state.hpp"

#include <mutex>

namespace vusk_desktop_lib::state {

CancelFlag CancelSlot::begin() {
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    std::unique_lock lock(lock_);
    flag_->exchange(true, std::memory_order_seq_cst);
    flag_ = fresh;
    return fresh;
}

void CancelSlot::cancel() {
    std::shared_lock lock(lock_);
    flag_->exchange(true, std::memory_order_seq_cst);
}

AppResult<TreeRead> TreeSlot::read() {
    std::shared_lock lock(lock_);
    if (!current_) return std::unexpected(AppError::no_tree());
    // Stays valid after the return because the lock moves into the TreeRead and keeps writers out.
    const StoredTree* stored = &*current_;
    return TreeRead(std::move(lock), stored, revision_);
}

void TreeSlot::clear() {
    std::optional<StoredTree> old;
    {
        std::unique_lock lock(lock_);
        old.swap(current_);
    }
}

bool TreeSlot::store(std::uint64_t scan_id, vusk_core::tree::Tree tree) {
    std::optional<StoredTree> old;
    {
        std::unique_lock lock(lock_);
        // After scan 5 has stored, 4 and 5 are both refused, even after clear(), which leaves
        // newest_stored_ alone.
        if (scan_id <= newest_stored_) return false;
        newest_stored_ = scan_id;
        old.swap(current_);
        current_.emplace(StoredTree{scan_id, std::move(tree)});
        ++revision_;
    }
    return true;
}

std::uint64_t TreeSlot::revision() {
    std::shared_lock lock(lock_);
    return revision_;
}

}  // namespace vusk_desktop_lib::state
