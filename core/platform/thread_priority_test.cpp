// Lowering one thread's priority leaves the process's other threads as they were.
#include <vusk_core/platform/thread_priority.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace vusk_core::platform;

TEST(ThreadPriority, LowersOnlyTheCallingThreadAndStopsAtTheLowest) {
    const int before = this_thread_nice();
    int lowered = 0, lowest = 0;
    std::thread([&] {
        EXPECT_TRUE(lower_this_thread(5));
        lowered = this_thread_nice();
        EXPECT_TRUE(lower_this_thread(40));
        lowest = this_thread_nice();
    }).join();
    EXPECT_EQ(lowered, std::min(19, before + 5));
    EXPECT_EQ(lowest, 19);
    EXPECT_EQ(this_thread_nice(), before);
    // A thread started afterwards starts where its creator is.
    int fresh = -100;
    std::thread([&] { fresh = this_thread_nice(); }).join();
    EXPECT_EQ(fresh, before);
}
