// The shared async runtime: a worker pool for command tasks and a blocking pool for the file-system and tool work
// that tasks wait on. One object owned by the app; its destructor runs what is queued and joins every thread.
// Both pools grow on demand (a task that waits never starves the others) up to a fixed bound.
#pragma once
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quindle_fw {

namespace detail {
class ThreadPool;
}

struct RuntimeOptions {
    std::size_t workers = 0;         // threads kept for tasks; 0: the number of cores (at least 2)
    std::size_t max_workers = 64;    // the worker pool grows past `workers` while every thread is busy
    std::size_t max_blocking = 256;  // bound of the blocking pool (it keeps no threads when idle)
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();  // drains both queues, then joins
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on the worker pool. An exception leaving it is caught and logged there.
    void spawn(std::move_only_function<void()> task);

    // Runs `f` on the blocking pool and waits for its result; an exception from `f` is rethrown here. Called from
    // a blocking-pool thread, `f` runs inline (a full pool cannot deadlock on itself).
    template <class F>
    auto block_on_pool(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (on_blocking_thread())
            return f();
        std::packaged_task<R()> job(std::forward<F>(f));
        auto result = job.get_future();
        run_blocking([job = std::move(job)]() mutable { job(); });
        return result.get();
    }

    // The process-wide runtime, created on first use and joined at exit.
    static Runtime& shared();

    // Threads alive now in each pool (for tests and diagnostics).
    [[nodiscard]] std::size_t worker_threads() const;
    [[nodiscard]] std::size_t blocking_threads() const;

private:
    void run_blocking(std::move_only_function<void()> job);
    static bool on_blocking_thread();

    std::unique_ptr<detail::ThreadPool> workers_;
    std::unique_ptr<detail::ThreadPool> blocking_;
};

}  // namespace quindle_fw
