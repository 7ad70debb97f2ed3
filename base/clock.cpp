/*
 * Reads the system clock as a whole count of units since its epoch.
 */
#include <vusk_base/clock.hpp>

#include <chrono>

namespace vusk_base::clock {
namespace {

template <class Unit, class Clock>
std::uint64_t since_epoch() {
    // The cast drops the fraction, so 1999 ms reads as 1 second.
    const auto count = std::chrono::duration_cast<Unit>(Clock::now().time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t unix_seconds() { return since_epoch<std::chrono::seconds, std::chrono::system_clock>(); }
std::uint64_t unix_millis() { return since_epoch<std::chrono::milliseconds, std::chrono::system_clock>(); }

}  // namespace vusk_base::clock
