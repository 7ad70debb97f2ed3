/*
 * Checks both wall clock readings against std::time, taken once before and once after them.
 */
#include <vusk_base/clock.hpp>

#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>


namespace {

TEST(Clock, WallUnitsAgreeWithTheSystemClock) {
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const auto seconds = vusk_base::clock::unix_seconds();
    const auto millis = vusk_base::clock::unix_millis();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(before, seconds);
    EXPECT_LE(seconds, after);
    EXPECT_LE(seconds * 1000, millis);         // read later, in the finer unit
    // `after` has lost its fraction, so millis may exceed after * 1000 by up to 999.
    EXPECT_LE(millis, (after + 1) * 1000);
}

}  // namespace
