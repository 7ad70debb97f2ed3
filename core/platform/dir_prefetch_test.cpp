// The read-ahead workers: when they start, pause, go on and end; and when a listing counts as waiting on the disk.
#include <vusk_core/platform/dir_prefetch.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

using namespace vusk_core::platform;
using namespace std::chrono_literals;

namespace {

// Folders to hand out, each with whether its listing "waited"; answers none once ended and drained.
struct Source {
    std::mutex mutex;
    std::condition_variable more;
    std::deque<bool> folders;
    bool ended = false;
    std::atomic<int> read{0};
    std::chrono::milliseconds each{0};

    std::optional<bool> work() {
        bool waited;
        {
            std::unique_lock lock(mutex);
            more.wait(lock, [&] { return ended || !folders.empty(); });
            if (folders.empty()) return std::nullopt;
            waited = folders.front();
            folders.pop_front();
        }
        if (each.count()) std::this_thread::sleep_for(each);
        ++read;
        return waited;
    }
    void add(int n, bool waited) {
        {
            std::lock_guard lock(mutex);
            folders.insert(folders.end(), std::size_t(n), waited);
        }
        more.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        more.notify_all();
    }
};

template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

}  // namespace

TEST(ListingWait, AFirstAnswerWaitedWhenSlowerThanTheLimitPlusItsSize) {
    const auto before = listing_wait_ns();
    set_listing_wait_ns(60'000);
    struct Case {
        std::uint64_t ns;
        std::size_t bytes;
        bool waited;
    };
    for (const Case c : {Case{5'000, 200, false}, Case{61'000, 0, true}, Case{61'000, 200, false},
                         Case{200'000, 131'072, false}, Case{2'000'000, 131'072, true}}) {
        SCOPED_TRACE(std::to_string(c.ns) + " ns, " + std::to_string(c.bytes) + " bytes");
        EXPECT_EQ(listing_waited(c.ns, c.bytes), c.waited);
    }
    set_listing_wait_ns(before);
}

// Slow alone is not enough: the thread must also have slept (a busy processor makes a warm answer slow too).
TEST(ListingWait, ATimerCountsOnlyASlowAnswerDuringWhichTheThreadSlept) {
    const auto before = listing_wait_ns();
    set_listing_wait_ns(1'000'000);  // 1 ms
    ListingTimer timer;
    timer.start();
    EXPECT_FALSE(timer.waited(0));  // fast
    timer.start();
    std::this_thread::sleep_for(3ms);
    EXPECT_TRUE(timer.waited(0));  // slow, slept
    timer.start();
    for (const auto until = std::chrono::steady_clock::now() + 3ms; std::chrono::steady_clock::now() < until;) {
    }
    EXPECT_FALSE(timer.waited(0));  // slow, but busy all along (a preemption meanwhile is involuntary)
    set_listing_wait_ns(before);
}

TEST(ReadAheadPool, StartsOnlyWhenWokenAndReadsEachFolderOnce) {
    Source source;
    source.add(200, true);
    const auto before = prefetched_folders();
    {
        DirPrefetch pool([&] { return source.work(); }, 8);
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(pool.started());
        EXPECT_EQ(source.read.load(), 0);
        pool.wake();
        EXPECT_TRUE(pool.started());
        ASSERT_TRUE(eventually([&] { return source.read.load() == 200; }));
        EXPECT_TRUE(pool.active());  // everything waited: no pause
        source.end();
        pool.stop();
    }
    EXPECT_EQ(source.read.load(), 200);
    EXPECT_EQ(prefetched_folders() - before, 200u);
}

TEST(ReadAheadPool, PausesWhenMostFoldersWereWarmAndGoesOnWhenWoken) {
    struct Case {
        const char* what;
        int waiting_in_64;
        bool pauses;
    };
    for (const Case c : {Case{"all warm", 0, true}, Case{"7 of 64 waited", 7, true}, Case{"8 of 64 waited", 8, false}}) {
        SCOPED_TRACE(c.what);
        Source source;
        source.add(c.waiting_in_64, true);
        source.add(64 - c.waiting_in_64, false);
        DirPrefetch pool([&] { return source.work(); }, 1);  // one worker: the window is judged exactly
        pool.wake();
        ASSERT_TRUE(eventually([&] { return source.read.load() == 64; }));
        ASSERT_TRUE(eventually([&] { return pool.active() != c.pauses; }));
        source.add(10, false);
        if (c.pauses) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(source.read.load(), 64);  // paused: nothing more is taken
            pool.wake();
        }
        EXPECT_TRUE(eventually([&] { return source.read.load() == 74; }));
        source.end();
        pool.stop();
    }
}

TEST(ReadAheadPool, TheAlwaysModeNeverPauses) {
    Source source;
    source.add(200, false);
    DirPrefetch pool([&] { return source.work(); }, 4, DirPrefetch::Mode::always);
    ASSERT_TRUE(eventually([&] { return source.read.load() == 200; }));
    EXPECT_TRUE(pool.active());
    source.end();
    pool.stop();
}

TEST(ReadAheadPool, StopLetsEachWorkerEndItsFolderAndTakeNoOther) {
    Source source;
    source.each = 30ms;
    source.add(100, true);
    DirPrefetch pool([&] { return source.work(); }, 4, DirPrefetch::Mode::always);
    ASSERT_TRUE(eventually([&] { return source.read.load() >= 4; }));
    pool.stop();  // the source is not ended: the stop flag alone keeps workers from taking more
    const int at_stop = source.read.load();
    EXPECT_LT(at_stop, 100);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(source.read.load(), at_stop);
    std::lock_guard lock(source.mutex);
    EXPECT_EQ(source.folders.size(), std::size_t(100 - at_stop));  // each folder taken was read to its end
}

TEST(ReadAheadPool, StopTwiceAndWakeAfterStopDoNothing) {
    Source source;
    DirPrefetch pool([&] { return source.work(); }, 2);
    source.end();
    pool.stop();
    pool.wake();
    EXPECT_FALSE(pool.started());
    pool.stop();
}
