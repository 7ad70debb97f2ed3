/*
 * Runs a pool of low-priority threads that read folders ahead of a walk, and keeps it active only
 * while that pays off. Each worker calls the supplied work function, which says whether its
 * listing waited on the disk, and judge pauses the pool when too few did. wake starts or resumes
 * the workers, and stop ends them for good. The flags are atomics for cheap checks, while mutex_
 * orders starting, sleeping and stopping.
 */
#include <vusk_core/platform/dir_prefetch.hpp>

#include <chrono>
#include <system_error>

#include <vusk_core/platform/statx_ring.hpp>
#include <vusk_core/platform/thread_priority.hpp>

namespace vusk_core::platform {
namespace {

constexpr std::uint64_t LISTING_WAIT_NS = 60'000;
constexpr std::uint64_t NS_PER_BYTE = 10;
std::atomic<std::uint64_t> wait_ns{env_count("QUINDLE_PREFETCH_WAIT_NS", LISTING_WAIT_NS, 1'000'000'000)};

// Folders a worker judges together; fewer than 1 in 8 of them waiting on the disk pauses the pool.
constexpr std::uint32_t JUDGE_EVERY = 64;
// 64 / 8 = 8, so 7 waiting folders in a window pause the pool and 8 keep it going.
constexpr std::uint32_t KEEP_GOING_AT = JUDGE_EVERY / 8;

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::atomic<PrefetchSeam> seam{PrefetchSeam::automatic};
std::atomic<std::uint64_t> prefetched{0};

}  // namespace

bool listing_waited(std::uint64_t ns, std::size_t bytes) {
    // The allowance grows with the listing's size: at the default limit, 200 bytes may take 60,000
    // + 10 * 200 = 62,000 ns before they count as a wait.
    return ns > wait_ns.load(std::memory_order_relaxed) + NS_PER_BYTE * bytes;
}

void ListingTimer::start() {
    slept_ = this_thread_sleeps();
    started_ns_ = now_ns();
}

bool ListingTimer::waited(std::size_t bytes) const {
    // Slowness alone could come from a busy processor, so the thread must also have slept since
    // start.
    return listing_waited(now_ns() - started_ns_, bytes) && this_thread_sleeps() > slept_;
}

void set_listing_wait_ns(std::uint64_t ns) { wait_ns.store(ns, std::memory_order_relaxed); }
std::uint64_t listing_wait_ns() { return wait_ns.load(std::memory_order_relaxed); }

std::uint64_t prefetched_folders() { return prefetched.load(std::memory_order_relaxed); }

void set_prefetch_seam(PrefetchSeam value) { seam.store(value, std::memory_order_relaxed); }
PrefetchSeam prefetch_seam() { return seam.load(std::memory_order_relaxed); }

unsigned prefetch_workers() {
    static const auto workers = static_cast<unsigned>(env_count("QUINDLE_PREFETCH_WORKERS", PREFETCH_WORKERS, 256));
    return workers;
}

DirPrefetch::DirPrefetch(Work work, unsigned workers, Mode mode) : work_(std::move(work)), workers_(workers), mode_(mode) {
    if (mode_ == Mode::always) wake();
}

DirPrefetch::~DirPrefetch() { stop(); }

void DirPrefetch::wake() {
    // Skips the lock when the pool is already running, which keeps repeated calls cheap.
    if (active_.load(std::memory_order_acquire) || workers_ == 0) return;
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Set before the threads start, so that they find work allowed instead of going straight to
    // sleep.
    active_.store(true, std::memory_order_release);
    if (!started_.load(std::memory_order_relaxed)) start_locked();
    resume_.notify_all();
}

void DirPrefetch::start_locked() {
    threads_.reserve(workers_);
    for (unsigned i = 0; i < workers_; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // the system gave fewer threads: the walk itself is not short of any
        }
    }
    // Set even when fewer threads could be created, so a later wake does not try again.
    started_.store(true, std::memory_order_release);
}

void DirPrefetch::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // Changed under the mutex so that a worker between its check and its sleep cannot miss the
        // notification.
        stop_.store(true, std::memory_order_release);
        threads.swap(threads_);
    }
    resume_.notify_all();
    // Joined without the mutex, which waking workers need; a second stop finds the list empty.
    for (auto& t : threads) t.join();
}

void DirPrefetch::judge(bool waited) {
    if (mode_ == Mode::always) return;
    if (waited) waited_.fetch_add(1, std::memory_order_relaxed);
    // Only the worker that brings the count to exactly 64 closes the window and resets both
    // counters.
    if (judged_.fetch_add(1, std::memory_order_relaxed) + 1 != JUDGE_EVERY) return;
    const auto slow = waited_.exchange(0, std::memory_order_relaxed);
    judged_.store(0, std::memory_order_relaxed);
    // Mostly warm: more threads only contend with the readers. The walk wakes the pool when it waits again.
    if (slow < KEEP_GOING_AT) active_.store(false, std::memory_order_release);
}

void DirPrefetch::serve() {
    lower_this_thread(BULK_NICE);
    for (;;) {
        if (!active_.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex_);
            resume_.wait(lock, [&] { return stop_.load() || active_.load(); });
        }
        // Checked before each folder, so a stop lets the current one finish and no other begin.
        if (stop_.load(std::memory_order_acquire)) return;
        const auto waited = work_();
        // No value means the source has run dry, which ends this worker.
        if (!waited) return;
        prefetched.fetch_add(1, std::memory_order_relaxed);
        judge(*waited);
    }
}

}  // namespace vusk_core::platform
