// An elastic thread pool: keeps `core` threads, adds one whenever queued jobs outnumber the idle threads (up to
// `max`), lets the extra ones go after a while idle. The destructor runs what is queued, then joins.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quindle_fw::detail {

class ThreadPool {
public:
    using Job = std::move_only_function<void()>;

    ThreadPool(const char* name, std::size_t core, std::size_t max, std::chrono::milliseconds idle,
               bool* thread_flag = nullptr);
    ~ThreadPool();  // shutdown()
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `job`; after the pool has shut down (or when no thread can be started at all) runs it inline.
    void post(Job job);
    [[nodiscard]] std::size_t threads() const;
    // Runs what is queued (and what those jobs post), joins every thread; later posts run inline. Idempotent.
    void shutdown();

private:
    void loop(std::list<std::thread>::iterator self);
    void start_thread_locked();
    void reap_locked();
    static void run(Job& job, const char* name);

    const char* name_;
    const std::size_t core_;
    const std::size_t max_;
    const std::chrono::milliseconds idle_timeout_;
    bool* thread_flag_;  // a thread_local set to true on this pool's threads

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::list<std::thread> threads_;
    std::vector<std::list<std::thread>::iterator> exited_;  // finished threads waiting to be joined
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stop_ = false;
    bool joined_ = false;
};

}  // namespace quindle_fw::detail
