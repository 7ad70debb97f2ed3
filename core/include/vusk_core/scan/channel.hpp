// An unbounded first-in-first-out channel between threads, with counted senders and one receiving side that can
// go away. Used for the scan's job queue (one sender, many receivers) and batch channel (many senders, one
// receiver). A mutex and a condition variable; sending never waits.
#pragma once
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
    explicit Channel(std::size_t senders) : senders_(senders) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `value`; false (and the value dropped) when the receiving side has gone.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (!receiving_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // One sender is done; when the last is, receivers drain what is left and then see the channel closed.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            if (senders_ > 0) --senders_;
        }
        ready_.notify_all();
    }

    // The receiving side is gone: later sends fail, queued items are dropped.
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiving_ = false;
        items_.clear();
    }

    // The next item, waiting while the channel is empty and open; none once it is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
        return take(lock);
    }

    enum class Wait { item, timeout, closed };
    // Like receive, but waits at most `timeout`; `out` holds the item when the answer is Wait::item.
    Wait receive_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; })) return Wait::timeout;
        out = take(lock);
        return out ? Wait::item : Wait::closed;
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        return out;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    std::size_t senders_;
    bool receiving_ = true;
};

}  // namespace vusk_core::scan
