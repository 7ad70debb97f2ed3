/*
 * Exercises Runtime through its public calls, with the outcome of each task seen through captured
 * locals. Where a test must see the pools drained, the Runtime lives in an inner scope, so its
 * destructor has joined the threads before the assertions run. The other tests wait on a latch
 * that their tasks count down.
 */
#include <quindle_fw/runtime.hpp>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <quindle_fw/log.hpp>

using quindle_fw::Runtime;
using quindle_fw::RuntimeOptions;

TEST(Runtime, DestructorRunsEveryQueuedTaskBeforeJoining) {
    std::atomic<int> ran = 0;
    {
        Runtime runtime(RuntimeOptions{.workers = 2, .max_workers = 2});
        for (int i = 0; i < 200; ++i)
            runtime.spawn([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(Runtime, TasksSpawnedWhileDrainingStillRun) {
    std::atomic<int> ran = 0;
    {
        Runtime runtime(RuntimeOptions{.workers = 1, .max_workers = 1});
        runtime.spawn([&] {
            // This may be posted after shutdown has begun; the sole worker is still live, so the
            // job is queued, and the loop empties the queue before it heeds the stop flag.
            runtime.spawn([&] { ++ran; });
            ++ran;
        });
    }
    EXPECT_EQ(ran.load(), 2);
}

TEST(Runtime, WaitingTasksDoNotStarveTheOthers) {
    // Every core worker blocks until a later task runs: the pool must grow past its core to run it.
    Runtime runtime(RuntimeOptions{.workers = 2, .max_workers = 8});
    std::latch release(1);
    std::latch done(3);
    for (int i = 0; i < 2; ++i)
        runtime.spawn([&] {
            release.wait();
            done.count_down();
        });
    runtime.spawn([&] {
        release.count_down();
        done.count_down();
    });
    done.wait();
    // At least, not exactly: a post that finds no idle worker adds a thread, so the first two
    // spawns may already have grown the pool.
    EXPECT_GE(runtime.worker_threads(), 3u);
}

TEST(Runtime, BlockOnPoolReturnsTheValueAndRethrows) {
    Runtime runtime(RuntimeOptions{.workers = 2});
    std::atomic<bool> checked = false;
    std::latch done(1);
    runtime.spawn([&] {
        const int v = runtime.block_on_pool([] { return 41 + 1; });
        EXPECT_EQ(v, 42);
        EXPECT_THROW(runtime.block_on_pool([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
        // Nested use from the blocking pool runs inline instead of waiting on a full pool.
        const auto nested = runtime.block_on_pool([&] { return runtime.block_on_pool([] { return std::string("x"); }); });
        EXPECT_EQ(nested, "x");
        checked = true;
        done.count_down();
    });
    done.wait();
    EXPECT_TRUE(checked);
}

TEST(Runtime, AThrowingTaskIsLoggedAndTheWorkerLives) {
    std::vector<std::string> lines;
    std::mutex m;
    quindle_fw::set_log_sink([&](std::string_view line) {
        std::scoped_lock lock(m);
        lines.emplace_back(line);
    });
    std::atomic<int> ran = 0;
    {
        // With room for one worker only, the second task has to run on the thread that caught the
        // throw.
        Runtime runtime(RuntimeOptions{.workers = 1, .max_workers = 1});
        runtime.spawn([] { throw std::runtime_error("bad task"); });
        runtime.spawn([&] { ++ran; });
    }
    // The sink captures lines and m by reference, so it is replaced before they go out of scope.
    quindle_fw::set_log_sink(nullptr);
    EXPECT_EQ(ran.load(), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("bad task"), std::string::npos);
}

TEST(Runtime, SharedIsOneObject) {
    EXPECT_EQ(&Runtime::shared(), &Runtime::shared());
    std::latch done(1);
    // The shared runtime outlives this test, so the wait below keeps done alive until the task has
    // counted it down.
    Runtime::shared().spawn([&] { done.count_down(); });
    done.wait();
}
