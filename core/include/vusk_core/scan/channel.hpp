// An unbounded first-in-first-out channel between threads, with counted senders and one receiving side that can
// go away. Used for the scan's job queue (one sender, many receivers) and batch channel (many senders, one
// receiver). A mutex and a condition variable; sending never waits. A receiver spins briefly before it sleeps:
// during a walk the next item is usually microseconds away, and sleeping costs two system calls per item.
// The items sit in one vector whose storage is kept, not in blocks allocated and freed as they come and go: a walk
// sends some hundred thousand of each, from one thread to another.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
            queued_.store(items_.size() - head_, std::memory_order_release);
        }
        ready_.notify_one();
        return true;
    }

    // Queues every item of `values` under one lock, which ends empty; false (the items dropped) when the receiving
    // side has gone.
    bool send_all(std::vector<T>& values) {
        if (values.empty()) return true;
        bool sent = false;
        {
            std::lock_guard lock(mutex_);
            if (receiving_) {
                for (auto& value : values) items_.push_back(std::move(value));
                queued_.store(items_.size() - head_, std::memory_order_release);
                sent = true;
            }
        }
        if (sent && values.size() > 1) ready_.notify_all();
        else if (sent) ready_.notify_one();
        values.clear();
        return sent;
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
        head_ = 0;
        queued_.store(0, std::memory_order_release);
    }

    // The next item, waiting while the channel is empty and open; none once it is closed and empty.
    std::optional<T> receive() {
        spin();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return head_ < items_.size() || senders_ == 0; });
        return take(lock);
    }

    // Like receive, but up to `most` items at once, moved into `out` (emptied first); false once the channel is
    // closed and empty.
    bool receive_some(std::vector<T>& out, std::size_t most) {
        out.clear();
        spin();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return head_ < items_.size() || senders_ == 0; });
        while (out.size() < most) {
            auto item = take(lock);
            if (!item) break;
            out.push_back(std::move(*item));
        }
        return !out.empty();
    }

    enum class Wait { item, timeout, closed };
    // Waits at most `timeout` like receive, then moves every queued item into `out` (emptied first) under one lock:
    // the one receiver of a busy channel takes many items for one lock and at most one wake-up.
    Wait receive_all_for(std::chrono::milliseconds timeout, std::vector<T>& out) {
        out.clear();
        spin();
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return head_ < items_.size() || senders_ == 0; }))
            return Wait::timeout;
        if (head_ == items_.size()) return Wait::closed;
        if (head_ == 0) {
            items_.swap(out);  // the channel keeps the receiver's emptied storage
        } else {
            out.reserve(items_.size() - head_);
            for (auto i = head_; i < items_.size(); ++i) out.push_back(std::move(items_[i]));
            items_.clear();
            head_ = 0;
        }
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
        if (head_ == items_.size()) return std::nullopt;
        std::optional<T> out(std::move(items_[head_++]));
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        } else if (head_ >= COMPACT_FROM && head_ * 2 >= items_.size()) {
            // Half the vector taken: the rest moves to the front, so it stays at most twice what is queued.
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        queued_.store(items_.size() - head_, std::memory_order_release);
        return out;
    }

    static constexpr std::size_t COMPACT_FROM = 1024;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<T> items_;
    std::size_t head_ = 0;  // items_[head_] is the next item; those before it were taken
    std::size_t senders_;
    bool receiving_ = true;
    std::atomic<std::size_t> queued_{0};  // items_.size(), readable without the lock
    std::atomic<bool> open_{true};        // some sender is left
};

}  // namespace vusk_core::scan
