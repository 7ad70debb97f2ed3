// The clocks the program reads: wall time as whole units since 1970 (what is stored and shown) and a monotonic
// count for lengths of time. Tests that need a fixed time keep their own seams; these read the system.
#pragma once
#include <cstdint>

namespace vusk_base::clock {

// Seconds since 1970; a clock set before then reads as 0.
[[nodiscard]] std::uint64_t unix_seconds();
// Milliseconds since 1970; a clock set before then reads as 0.
[[nodiscard]] std::uint64_t unix_millis();
// Milliseconds from an arbitrary start that never goes back (system time changes do not move it).
[[nodiscard]] std::uint64_t monotonic_millis();

}  // namespace vusk_base::clock
