// An unbounded first-in-first-out channel between threads, with counted senders and one receiving side that can
// go away. Used for the scan's job queue (one sender, many receivers) and batch channel (many senders, one
// receiver). A mutex and a condition variable; sending never waits. A receiver spins briefly before it sleeps:
// during a walk the next item is usually microseconds away, and sleeping costs two system calls per item.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vusk_core::scan {

template <class T>
class Channel {
public:
    explicit Channel(std::size_t senders) : senders_(senders), open_(senders > 0) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `value`; false (and the value dropped) when the receiving side has gone.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (!receiving_) return false;
            items_.push_back(std::move(value));
            queued_.store(items_.size(), std::memory_order_release);
        }
        ready_.notify_one();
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
    // Waits at most `timeout` like receive, then moves every queued item into `out` (emptied first) under one lock:
    // the one receiver of a busy channel takes many items for one lock and at most one wake-up.
    Wait receive_all_for(std::chrono::milliseconds timeout, std::vector<T>& out) {
        out.clear();
        spin();
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; })) return Wait::timeout;
        if (items_.empty()) return Wait::closed;
        out.reserve(items_.size());
        for (auto& item : items_) out.push_back(std::move(item));
        items_.clear();
        queued_.store(0, std::memory_order_release);
        return Wait::item;
    }

    // Items queued now, without the lock: a hint, already stale when read.
    [[nodiscard]] std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }

private:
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
        queued_.store(items_.size(), std::memory_order_release);
        return out;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    std::size_t senders_;
    bool receiving_ = true;
    std::atomic<std::size_t> queued_{0};  // items_.size(), readable without the lock
    std::atomic<bool> open_{true};        // some sender is left
};

}  // namespace vusk_core::scan
