#include <quindle_fw/runtime.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "thread_pool.hpp"

namespace quindle_fw {

namespace {
thread_local bool blocking_thread = false;
thread_local bool worker_thread = false;
constexpr auto IDLE = std::chrono::seconds(10);
}  // namespace

Runtime::Runtime(RuntimeOptions options) {
    std::size_t core = options.workers;
    if (core == 0)
        core = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    const std::size_t max_workers = std::max(core, options.max_workers);
    workers_ = std::make_unique<detail::ThreadPool>("worker pool", core, max_workers, IDLE, &worker_thread);
    blocking_ = std::make_unique<detail::ThreadPool>("blocking pool", 0, options.max_blocking, IDLE, &blocking_thread);
}

Runtime::~Runtime() {
    // Workers first: their tasks may still hand work to the blocking pool.
    // The pools stay reachable while they drain: a draining task may spawn or block again.
    workers_->shutdown();
    blocking_->shutdown();
}

void Runtime::spawn(std::move_only_function<void()> task) { workers_->post(std::move(task)); }

void Runtime::run_blocking(std::move_only_function<void()> job) { blocking_->post(std::move(job)); }

bool Runtime::on_blocking_thread() { return blocking_thread; }

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

std::size_t Runtime::worker_threads() const { return workers_->threads(); }
std::size_t Runtime::blocking_threads() const { return blocking_->threads(); }

}  // namespace quindle_fw
