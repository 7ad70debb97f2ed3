// The background watcher thread "quindle-watch": background priority (nice 19, idle I/O class), a first pass
// after a delay, then a pass and a pause for ever. The program and the test host start it once; its owner closes
// the gate before the application's state goes away.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "../app.hpp"
#include "notify.hpp"
#include "listings.hpp"
#include "pass.hpp"

namespace vusk_desktop_lib::watch {

struct Timing {
    std::chrono::milliseconds first{120'000};
    std::chrono::milliseconds pause{60'000};
    std::chrono::milliseconds hold{0};  // test seam: how long each pass waits before it merges its changes
};

// Seconds since 1970 by the system clock; 0 when the clock reads earlier.
[[nodiscard]] std::uint64_t now();

// Lets the owner end the watcher: close() stops the sleeps, cancels a running junk measure, gives up waiting on
// an update lookup, and waits for the pass in hand to end.
class Gate {
public:
    void close();
    [[nodiscard]] bool closed() const { return closed_.load(); }
    // Sleeps `d` (resuming after spurious wake-ups); false once closed.
    bool sleep(std::chrono::milliseconds d);
    bool enter();
    void leave();
    [[nodiscard]] const std::atomic<bool>& cancel() const { return closed_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> closed_{false};
    bool in_pass_ = false;
};

// The hooks of the real watcher for `app`: its files, folders, the quick scan, the malware check, the update
// lookup. `listings` and `gate` must outlive them.
[[nodiscard]] Hooks hooks_for(const App& app, Poster post, Listings& listings, Gate& gate, Timing timing);

// Starts the detached thread; none when it could not be created (the application then runs without it).
[[nodiscard]] std::shared_ptr<Gate> start(const App& app, Poster post, Timing timing = {});

}  // namespace vusk_desktop_lib::watch
