// Extra readers for a walk that waits on the disk. A cold walk waits on the disk one listing call per reader at a
// time; a few dozen more threads taking the walk's folders keep many more reads in flight. The walk decides what
// a worker does with a folder (reads it whole and hands it on, as a reader does); this layer owns the workers:
// when they start, pause and end.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vusk_core::platform {

// Whether a folder's first listing answer (open and the first getdents64, `ns` in all, `bytes` answered) waited on
// the disk: above QUINDLE_PREFETCH_WAIT_NS (60 microseconds) plus 10 ns a byte. A warm answer takes a few.
[[nodiscard]] bool listing_waited(std::uint64_t ns, std::size_t bytes);
void set_listing_wait_ns(std::uint64_t ns);  // tests
[[nodiscard]] std::uint64_t listing_wait_ns();

// Times a folder's first listing answer on the calling thread. It waited on the disk when it was slower than
// listing_waited allows and the thread slept meanwhile: on a busy machine a thread that lost the processor is
// slow too, but it did not wait for the disk.
class ListingTimer {
public:
    void start();
    [[nodiscard]] bool waited(std::size_t bytes) const;

private:
    std::uint64_t started_ns_ = 0;
    long slept_ = 0;  // the thread's voluntary switches at the start
};

// Workers reading ahead: QUINDLE_PREFETCH_WORKERS (benchmarks; 0 turns reading ahead off) or 32, so that with a
// walk's readers some 40 to 48 folders are listed at once. A cold walk is bound by the kernel's work per entry
// more than by the disk: more threads than that contend for the kernel's inode locks and cost more switches than
// the extra reads in flight gain; fewer leave the readers waiting on folders not read yet.
inline constexpr unsigned PREFETCH_WORKERS = 32;
[[nodiscard]] unsigned prefetch_workers();

// Test seam: when a walk reads ahead. `automatic`: once the walk waits on the disk, and only while the system's
// own calls are in force (a test's injected calls keep their exact sequence); `always`: from the walk's start,
// whatever calls are in force, never pausing; `off`.
enum class PrefetchSeam : unsigned char { automatic, always, off };
void set_prefetch_seam(PrefetchSeam seam);
[[nodiscard]] PrefetchSeam prefetch_seam();

// Folders the read-ahead workers of every walk have read so far (tests and benchmarks).
[[nodiscard]] std::uint64_t prefetched_folders();

// A pool of workers that each call `work` again and again. Started by the first `wake` (a warm walk never starts
// it), paused by itself when most of what it read was warm already, woken again by the walk.
class DirPrefetch {
public:
    // Takes the walk's next folder and reads it, waiting while there is none: whether its listing waited
    // on the disk; none once there are no more (after the caller ended its source). Called by every worker at once.
    using Work = std::function<std::optional<bool>()>;
    // Arming seam: `auto_arm` waits for `wake`; `always` runs from the start and never pauses (tests).
    enum class Mode : unsigned char { auto_arm, always };

    DirPrefetch(Work work, unsigned workers, Mode mode = Mode::auto_arm);
    ~DirPrefetch();  // stop()
    DirPrefetch(const DirPrefetch&) = delete;
    DirPrefetch& operator=(const DirPrefetch&) = delete;

    // The walk met folders that wait on the disk: start the workers, or let paused ones go on. Cheap when running.
    void wake();
    // Lets no worker take another folder and joins them once they end the folder in hand. `work` must answer
    // none by then, or soon after: end its source first.
    void stop();

    [[nodiscard]] bool started() const { return started_.load(std::memory_order_acquire); }
    [[nodiscard]] bool active() const { return active_.load(std::memory_order_acquire); }

private:
    void serve();
    void start_locked();
    void judge(bool waited);

    Work work_;
    unsigned workers_;
    Mode mode_;
    std::mutex mutex_;
    std::condition_variable resume_;
    std::vector<std::thread> threads_;
    std::atomic<bool> started_{false};
    std::atomic<bool> active_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> judged_{0};  // folders in the current window, and how many of them waited
    std::atomic<std::uint32_t> waited_{0};
    bool stopped_ = false;
};

}  // namespace vusk_core::platform
