// The shared in-memory state every command can reach: the current tree slot, the scan counter and one
// replace-to-cancel slot per job kind. Lives as long as the process; nothing here touches the disk.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <vusk_core/activity.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_core/tree.hpp>

#include "error.hpp"

namespace vusk_desktop_lib::state {

// False at first and only ever set; every holder keeps it alive.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Holds the flag of the job of its kind started last. Starting replaces (and sets) the old flag, so a newer
// start winds the older job down without waiting for it.
class CancelSlot {
public:
    CancelSlot() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    // A fresh false flag for the job being started; the previous flag is set.
    [[nodiscard]] CancelFlag begin();
    // Sets the current flag; does not look whether a job runs.
    void cancel();

private:
    std::shared_mutex lock_;
    CancelFlag flag_;
};

// The current tree with the id of the scan that stored it.
struct StoredTree {
    std::uint64_t scan_id = 0;
    vusk_core::tree::Tree tree;
};

// A shared read of the current tree: the slot's shared lock is held as long as this lives.
class TreeRead {
public:
    [[nodiscard]] const vusk_core::tree::Tree& operator*() const { return stored_->tree; }
    [[nodiscard]] const vusk_core::tree::Tree* operator->() const { return &stored_->tree; }
    [[nodiscard]] std::uint64_t scan_id() const { return stored_->scan_id; }
    // The slot's revision when this read began (see TreeSlot::revision).
    [[nodiscard]] std::uint64_t revision() const { return revision_; }

private:
    friend class TreeSlot;
    TreeRead(std::shared_lock<std::shared_mutex> lock, const StoredTree* stored, std::uint64_t revision)
        : lock_(std::move(lock)), stored_(stored), revision_(revision) {}
    std::shared_lock<std::shared_mutex> lock_;
    const StoredTree* stored_;
    std::uint64_t revision_;
};

// The current-tree slot. A scan empties it at its start and stores its tree at its end; queries read it shared.
class TreeSlot {
public:
    // NoTree while the slot is empty (before a scan, while one runs, after a failed one).
    [[nodiscard]] AppResult<TreeRead> read();
    void clear();
    // Stores the tree of scan `scan_id` unless a newer scan has already stored one (a superseded scan that
    // winds down late must not replace the newer result). The old tree is destroyed outside the lock.
    // Returns whether the tree was stored.
    bool store(std::uint64_t scan_id, vusk_core::tree::Tree tree);
    // Runs `change` on the current tree under the write lock (the cleanup run, one item at a time); false when
    // the slot is empty. `change` answers whether it changed the tree, which then raises the revision.
    template <class F>
    bool update(F&& change) {
        std::unique_lock lock(lock_);
        if (!current_) return false;
        if (change(current_->tree)) ++revision_;
        return true;
    }
    // Raised by every stored tree and every change of the current one, never lowered: the page keys its cached
    // answers by it, so nothing shows the tree as it was before a clean.
    [[nodiscard]] std::uint64_t revision();

private:
    std::shared_mutex lock_;
    std::optional<StoredTree> current_;
    std::uint64_t newest_stored_ = 0;
    std::uint64_t revision_ = 0;
};

// The one activity sampler of the run, made by its first user and never emptied; the live monitor and
// activity_now take turns on its mutex, held only while sampling.
struct SamplerSlot {
    std::mutex lock;
    std::optional<vusk_core::activity::Sampler> sampler;
};

class AppState {
public:
    AppState() : tree(std::make_shared<TreeSlot>()), protect_(vusk_core::protect::Context::for_current_user()) {}

    // Shared with the scan jobs, which store into the slot itself later.
    std::shared_ptr<TreeSlot> tree;
    std::atomic<std::uint64_t> scan_counter{0};
    std::shared_ptr<SamplerSlot> sampler = std::make_shared<SamplerSlot>();

    [[nodiscard]] CancelFlag begin_scan() { return scan_flag.begin(); }
    [[nodiscard]] CancelFlag begin_dupes() { return dupes_flag.begin(); }
    [[nodiscard]] CancelFlag begin_monitor() { return monitor_flag.begin(); }
    [[nodiscard]] CancelFlag begin_activity() { return activity_flag.begin(); }
    [[nodiscard]] CancelFlag begin_security() { return security_flag.begin(); }
    [[nodiscard]] CancelFlag begin_quick() { return quick_flag.begin(); }
    [[nodiscard]] CancelFlag begin_cleanup() { return cleanup_flag.begin(); }

    // A copy of the protection context, the caller's to change.
    [[nodiscard]] vusk_core::protect::Context protect_context() const {
        std::shared_lock lock(protect_lock_);
        return protect_;
    }

    CancelSlot scan_flag;
    CancelSlot dupes_flag;
    CancelSlot monitor_flag;
    CancelSlot activity_flag;
    CancelSlot security_flag;
    CancelSlot quick_flag;
    CancelSlot cleanup_flag;

private:
    mutable std::shared_mutex protect_lock_;
    vusk_core::protect::Context protect_;
};

}  // namespace vusk_desktop_lib::state

namespace vusk_desktop_lib {
using state::AppState;
}
