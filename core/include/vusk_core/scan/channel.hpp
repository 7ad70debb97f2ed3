// An unbounded first-in-first-out channel between threads, with counted senders and one receiving side that can
// go away. Used for the scan's job queue (one sender, many receivers) and batch channel (many senders, one
// receiver). A mutex and a condition variable; sending never waits. A receiver spins briefly before it sleeps:
// during a walk the next item is usually microseconds away, and sleeping costs two system calls per item.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vusk_core::scan {

template <class T>
class Channel {
public:
    explicit Channel(std::size_t senders) : senders_(senders), open_(senders > 0) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `value`; false (and the value dropped) when the receiving side has gone.
    bool send(T value) {
        bool ahead_waits;
        {
            std::lock_guard lock(mutex_);
            if (!receiving_) return false;
            items_.push_back(std::move(value));
            queued_.store(items_.size(), std::memory_order_release);
            ahead_waits = ahead_waiting_ > 0;
        }
        ready_.notify_one();
        if (ahead_waits) ahead_ready_.notify_one();
        return true;
    }

    // One sender is done; when the last is, receivers drain what is left and then see the channel closed.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            if (senders_ > 0) --senders_;
            if (senders_ == 0) open_.store(false, std::memory_order_release);
        }
        ready_.notify_all();
    }

    // The receiving side is gone: later sends fail, queued items are dropped.
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiving_ = false;
        taken_ += items_.size();
        items_.clear();
        queued_.store(0, std::memory_order_release);
    }

    // The next item, waiting while the channel is empty and open; none once it is closed and empty.
    std::optional<T> receive() {
        spin();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
        return take(lock);
    }

    enum class Wait { item, timeout, closed };
    // Like receive, but waits at most `timeout`; `out` holds the item when the answer is Wait::item.
    Wait receive_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
        spin();
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; })) return Wait::timeout;
        out = take(lock);
        return out ? Wait::item : Wait::closed;
    }

    // Reading ahead, for a stage that prepares what the receivers take next: `visit` sees the next queued item in
    // place, under the lock (to copy from it, or attach to it), in queue order, each item once, never one a
    // receiver has taken already and never more than `window` places past the head of the queue. Waits while there
    // is none; false once end_ahead was called.
    template <class Visit>
    bool next_ahead(std::size_t window, Visit&& visit) {
        std::unique_lock lock(mutex_);
        ++ahead_waiting_;
        ahead_ready_.wait(lock, [&] { return ahead_ended_ || ahead_ready(window); });
        --ahead_waiting_;
        if (ahead_ended_) return false;
        ahead_ = std::max(ahead_, taken_);
        visit(items_[ahead_ - taken_]);
        ++ahead_;
        return true;
    }

    // Wakes every next_ahead caller with false, now and later.
    void end_ahead() {
        {
            std::lock_guard lock(mutex_);
            ahead_ended_ = true;
        }
        ahead_ready_.notify_all();
    }

private:
    bool ahead_ready(std::size_t window) const {
        const std::size_t at = std::max(ahead_, taken_);
        return at < taken_ + items_.size() && at < taken_ + window;
    }

    // Up to some tens of microseconds, without a system call.
    void spin() const {
        for (int i = 0; i < 4096; ++i) {
            if (queued_.load(std::memory_order_acquire) > 0 || !open_.load(std::memory_order_acquire)) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
    }

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        ++taken_;
        queued_.store(items_.size(), std::memory_order_release);
        if (ahead_waiting_ > 0) ahead_ready_.notify_one();  // the window moved on
        return out;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    std::size_t senders_;
    bool receiving_ = true;
    std::atomic<std::size_t> queued_{0};  // items_.size(), readable without the lock
    std::atomic<bool> open_{true};        // some sender is left
    // Reading ahead: items ever taken, the next item to hand out ahead (both counted from the first item sent).
    std::condition_variable ahead_ready_;
    std::size_t taken_ = 0;
    std::size_t ahead_ = 0;
    std::size_t ahead_waiting_ = 0;
    bool ahead_ended_ = false;
};

}  // namespace vusk_core::scan
