#include "thread_pool.hpp"

#include <exception>
#include <string>
#include <system_error>

#include <quindle_fw/log.hpp>

namespace quindle_fw::detail {

ThreadPool::ThreadPool(const char* name, std::size_t core, std::size_t max, std::chrono::milliseconds idle,
                       bool* thread_flag)
    : name_(name), core_(core), max_(max < 1 ? 1 : max), idle_timeout_(idle), thread_flag_(thread_flag) {
    std::scoped_lock lock(mutex_);
    for (std::size_t i = 0; i < core_ && live_ < max_; ++i)
        start_thread_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
    {
        std::scoped_lock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Threads drain the queue before they leave; jobs they post meanwhile join the queue and run too. After stop_
    // no thread leaves through the idle path, so a thread taken out of the list here is never in exited_.
    for (;;) {
        std::unique_lock lock(mutex_);
        reap_locked();
        if (threads_.empty())
            break;
        std::thread t = std::move(threads_.front());
        threads_.pop_front();
        lock.unlock();
        t.join();
    }
    std::deque<Job> rest;
    {
        std::scoped_lock lock(mutex_);
        joined_ = true;
        rest.swap(queue_);
    }
    for (auto& job : rest)
        run(job, name_);
}

void ThreadPool::post(Job job) {
    {
        std::scoped_lock lock(mutex_);
        if (!joined_) {
            reap_locked();
            queue_.push_back(std::move(job));
            if (queue_.size() > idle_ && live_ < max_ && !stop_)
                start_thread_locked();
            if (live_ > 0) {
                wake_.notify_one();
                return;
            }
            job = std::move(queue_.back());
            queue_.pop_back();
        }
    }
    run(job, name_);  // no thread to run it
}

std::size_t ThreadPool::threads() const {
    std::scoped_lock lock(mutex_);
    return live_;
}

void ThreadPool::start_thread_locked() {
    try {
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        *self = std::thread([this, self] { loop(self); });
        ++live_;
    } catch (const std::system_error& e) {
        threads_.pop_back();
        log_error(std::string(name_) + ": cannot start a thread: " + e.what());
    }
}

void ThreadPool::reap_locked() {
    // An exited thread has released the lock for the last time, so joining it here cannot wait on us.
    for (auto it : exited_) {
        if (it->joinable())
            it->join();
        threads_.erase(it);
    }
    exited_.clear();
}

void ThreadPool::loop(std::list<std::thread>::iterator self) {
    if (thread_flag_)
        *thread_flag_ = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(job, name_);
            job = nullptr;  // its captures go before we take the lock again
            lock.lock();
            continue;
        }
        if (stop_)
            break;
        ++idle_;
        const bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return stop_ || !queue_.empty(); });
        --idle_;
        if (!woken && live_ > core_) {
            exited_.push_back(self);
            --live_;
            return;
        }
    }
    --live_;
}

void ThreadPool::run(Job& job, const char* name) {
    try {
        job();
    } catch (const std::exception& e) {
        log_error(std::string(name) + ": a task threw: " + e.what());
    } catch (...) {
        log_error(std::string(name) + ": a task threw");
    }
}

}  // namespace quindle_fw::detail
