#include <vusk_core/scan/collector.hpp>

#include <chrono>
#include <thread>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::scan {
namespace {

using Clock = std::chrono::steady_clock;
using tree::NodeFlag;
using tree::NodeKind;

constexpr auto PUBLISH_EVERY = std::chrono::milliseconds(200);
constexpr auto CANCEL_POLL = std::chrono::milliseconds(10);  // idle readers never close their side: the collector looks itself
// Entries of one folder between two looks at the cancel flag: a folder of 400,000 names takes a good part of a
// second to place, and a cancel must not wait for it.
constexpr std::size_t CANCEL_EVERY = 4096;
// While this many folders wait for a reader, the collector naps between two takes instead of waiting on the
// batch channel: the readers have work for well over a nap, and the batches of a whole nap are taken under one
// lock, with neither a spin nor a wake-up per folder (which cost a processor's worth of time on a warm walk).
constexpr std::size_t NAP_QUEUE = 2048;
constexpr auto NAP = std::chrono::microseconds(200);
// Subfolders found are sent to the readers once per take of batches, under one lock, unless fewer than this many
// folders wait for a reader: one lock per subfolder was a good part of the readers' waits on each other.
constexpr std::size_t SEND_AT_ONCE_BELOW = 64;

struct TopLevel {
    std::string name;
    std::uint64_t bytes = 0;
};

class Collector {
public:
    Collector(tree::Tree& tree, Channel<DirJob>& jobs, Counters& counters, PartialList& partial,
              const CollectOptions& options, const std::atomic<bool>& cancel)
        : tree_(tree), jobs_(jobs), counters_(counters), partial_(partial), options_(options), cancel_(cancel) {}

    // True when the walk is complete.
    bool process(DirBatch& batch);
    // Sends the subfolders found since the last call to the readers, under one lock.
    void send_jobs();
    // Every reader is gone while folders wait (none could be started): those folders are marked Unreadable and
    // counted as errors, so the tree says what it misses instead of looking whole.
    void mark_unwalked();

private:
    void publish();

    tree::Tree& tree_;
    Channel<DirJob>& jobs_;
    Counters& counters_;
    PartialList& partial_;
    const CollectOptions& options_;
    const std::atomic<bool>& cancel_;

    classify::SeenLinks seen_;
    std::uint64_t outstanding_ = 1;  // the root job
    std::vector<TopLevel> top_;
    std::vector<std::uint32_t> pushed_;  // node id per listing position (no_node: not pushed), reused
    std::vector<DirJob> found_;          // jobs not sent yet, counted in outstanding_ already
    Clock::time_point last_publish_ = Clock::now();
};

bool Collector::process(DirBatch& batch) {
    const auto parent = batch.node;
    const bool at_root = parent == tree_.root();
    if (batch.listing.unreadable) tree_.mark(parent, NodeFlag::Unreadable);
    --outstanding_;

    const std::uint32_t first = tree_.node_count();
    const std::uint32_t first_slot = static_cast<std::uint32_t>(top_.size());
    std::uint64_t files = 0, dirs = 0, bytes = 0;
    const auto& entries = batch.listing.entries;
    pushed_.assign(entries.size(), tree::no_node);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Cut short, the folder keeps the children placed so far; the tree is partial anyway.
        if (i % CANCEL_EVERY == CANCEL_EVERY - 1 && cancel_.load(std::memory_order_relaxed)) break;
        const auto& e = entries[i];
        if (!classify::admits(options_.devices, e.dev)) continue;
        const auto name = batch.listing.name(e);
        auto cls = classify::classify_entry(name, e.kind, e.bsd_flags, e.alloc, e.logical);
        const bool dup = classify::is_hardlink_dup(seen_, options_.count_hardlinks_once, cls.kind, e.nlink, e.dev,
                                                   e.file_id);
        if (dup) cls.flags |= tree::bit(NodeFlag::HardlinkDup);
        const auto id = tree_.push(parent, name, cls.kind, cls.category, e.alloc, e.logical, cls.compressed, e.mtime,
                                   e.ctime, cls.flags);
        pushed_[i] = id;
        std::uint32_t slot = batch.top_slot;
        if (at_root) {
            slot = static_cast<std::uint32_t>(top_.size());
            top_.push_back({vusk_base::text::lossy_utf8(name), 0});
        }
        if (!dup) {
            if (slot != no_slot) top_[slot].bytes += e.alloc;
            bytes += e.alloc;
        }
        if (cls.kind == NodeKind::Dir || cls.kind == NodeKind::Package) ++dirs;
        else ++files;
    }
    const std::uint32_t count = tree_.node_count() - first;
    if (count > 0) tree_.set_children(parent, first, count);
    counters_.files.fetch_add(files, std::memory_order_relaxed);
    counters_.dirs.fetch_add(dirs, std::memory_order_relaxed);
    counters_.bytes.fetch_add(bytes, std::memory_order_relaxed);

    if (!cancel_.load(std::memory_order_relaxed)) {
        for (auto& item : batch.descend) {
            if (item.position >= pushed_.size() || pushed_[item.position] == tree::no_node) continue;
            const auto id = pushed_[item.position];
            const auto slot = at_root ? first_slot + (id - first) : batch.top_slot;
            found_.push_back(DirJob{std::move(item.path), id, slot});
            ++outstanding_;
        }
        // The readers are running short: they get these now rather than after the rest of this take.
        if (jobs_.queued() < SEND_AT_ONCE_BELOW) send_jobs();
    }

    if (Clock::now() - last_publish_ >= PUBLISH_EVERY) publish();
    return outstanding_ == 0;
}

void Collector::send_jobs() {
    const auto count = found_.size();
    if (!jobs_.send_all(found_)) outstanding_ -= count;
}

void Collector::mark_unwalked() {
    std::vector<DirJob> left;
    (void)jobs_.receive_all_for(std::chrono::milliseconds(0), left);
    for (auto& job : found_) left.push_back(std::move(job));
    found_.clear();
    for (const auto& job : left) tree_.mark(job.node, NodeFlag::Unreadable);
    counters_.errors.fetch_add(left.size(), std::memory_order_relaxed);
}

void Collector::publish() {
    last_publish_ = Clock::now();
    std::lock_guard lock(partial_.mutex);
    // The top-level list only grows, so earlier names stand; only the sums change.
    const std::size_t known = partial_.slices.size();
    partial_.slices.resize(top_.size());
    for (std::size_t i = 0; i < top_.size(); ++i) {
        if (i >= known) partial_.slices[i].name = top_[i].name;
        partial_.slices[i].bytes = top_[i].bytes;
    }
}

}  // namespace

void BatchPool::give(std::vector<DirBatch>& spent) {
    {
        std::lock_guard lock(mutex_);
        for (auto& batch : spent) {
            if (kept_.size() >= KEEP) break;
            if (batch.listing.entries.capacity() > KEEP_ENTRIES ||
                batch.listing.name_blob.capacity() > KEEP_NAME_BYTES || batch.descend.capacity() > KEEP_DESCEND)
                continue;
            kept_.push_back(std::move(batch));
        }
    }
    spent.clear();
}

void BatchPool::take(std::vector<DirBatch>& into, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (; count > 0 && !kept_.empty(); --count) {
        into.push_back(std::move(kept_.back()));
        kept_.pop_back();
    }
}

void collect(tree::Tree& tree, Channel<DirBatch>& batches, Channel<DirJob>& jobs, BatchPool& spent, Counters& counters,
             PartialList& partial, const CollectOptions& options, const std::atomic<bool>& cancel,
             std::atomic<bool>& stop) {
    struct CloseJobs {
        Channel<DirJob>& jobs;
        ~CloseJobs() { jobs.close_sender(); }
    } close_jobs{jobs};

    if (cancel.load()) {
        stop.store(true);
        return;
    }
    Collector collector(tree, jobs, counters, partial, options, cancel);
    std::vector<DirBatch> taken;
    for (;;) {
        if (jobs.queued() >= NAP_QUEUE) std::this_thread::sleep_for(NAP);
        const auto got = batches.receive_all_for(CANCEL_POLL, taken);
        if (got == Channel<DirBatch>::Wait::closed) {
            if (!cancel.load()) collector.mark_unwalked();
            return;
        }
        if (got == Channel<DirBatch>::Wait::timeout) {
            if (cancel.load()) {
                stop.store(true);
                return;
            }
            continue;
        }
        for (auto& batch : taken) {
            if (collector.process(batch)) return;
            if (cancel.load()) {
                stop.store(true);
                return;
            }
        }
        collector.send_jobs();
        spent.give(taken);
    }
}

}  // namespace vusk_core::scan
