// A thread with a chosen stack size, joined by its destructor (std::thread cannot set the stack).
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace vusk_core::scan::detail {

class StackThread {
public:
    StackThread() = default;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    StackThread(StackThread&& other) noexcept : handle_(other.handle_), running_(other.running_) {
        other.running_ = false;
    }
    ~StackThread() { join(); }

    // False when the system refused the thread; `body` then never runs.
    [[nodiscard]] bool start(std::size_t stack_bytes, std::function<void()> body) {
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_bytes);
        const int rc = pthread_create(&handle_, &attr, &trampoline, owned.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) return false;
        owned.release();  // the thread owns it now
        running_ = true;
        return true;
    }

    void join() {
        if (running_) pthread_join(handle_, nullptr);
        running_ = false;
    }

private:
    static void* trampoline(void* arg) {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
        (*body)();
        return nullptr;
    }

    pthread_t handle_{};
    bool running_ = false;
};

}  // namespace vusk_core::scan::detail
