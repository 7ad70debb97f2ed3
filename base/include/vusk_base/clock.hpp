// The wall clock the program reads: whole units since 1970 (what is stored and shown). Lengths of time are
// measured with std::chrono::steady_clock. Tests that need a fixed time keep their own seams; these read the system.
#pragma once
#include <cstdint>

namespace vusk_base::clock {

// Seconds since 1970; a clock set before then reads as 0.
[[nodiscard]] std::uint64_t unix_seconds();
// Milliseconds since 1970; a clock set before then reads as 0.
[[nodiscard]] std::uint64_t unix_millis();

}  // namespace vusk_base::clock
