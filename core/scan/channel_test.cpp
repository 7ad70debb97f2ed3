// The scan's channels: first in, first out; the receiving side takes everything queued at once, waits while the
// channel is empty and open, and sees it closed once the last sender is done and nothing is left. And the pool
// that hands spent batches back to the readers: bounded in count and in what one batch may hold.
#include <vusk_core/scan/channel.hpp>
#include <vusk_core/scan/collector.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

using vusk_core::scan::BatchPool;
using vusk_core::scan::Channel;
using vusk_core::scan::DirBatch;
using namespace std::chrono_literals;

namespace {

using Wait = Channel<int>::Wait;

}  // namespace

TEST(ChannelTakeAll, TakesEverythingQueuedInOrderThenWaitsForMore) {
    Channel<int> channel(2);
    for (int i = 1; i <= 5; ++i) channel.send(i);
    EXPECT_EQ(channel.queued(), 5u);
    std::vector<int> out{99};
    ASSERT_EQ(channel.receive_all_for(10ms, out), Wait::item);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(channel.queued(), 0u);
    EXPECT_EQ(channel.receive_all_for(10ms, out), Wait::timeout);
    EXPECT_TRUE(out.empty());

    auto later = std::async(std::launch::async, [&] {
        std::vector<int> got;
        return channel.receive_all_for(5000ms, got) == Wait::item ? got : std::vector<int>{};
    });
    EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
    channel.send(6);
    EXPECT_EQ(later.get(), std::vector<int>{6});
}

TEST(ChannelTakeAll, DrainsWhatIsLeftAfterTheLastSenderThenReportsClosed) {
    Channel<int> channel(2);
    channel.send(1);
    channel.close_sender();
    channel.send(2);  // the second sender is still there
    channel.close_sender();
    std::vector<int> out;
    ASSERT_EQ(channel.receive_all_for(10ms, out), Wait::item);
    EXPECT_EQ(out, (std::vector<int>{1, 2}));
    EXPECT_EQ(channel.receive_all_for(10ms, out), Wait::closed);
    EXPECT_EQ(channel.receive(), std::nullopt);

    // A receiver already waiting wakes when the last sender goes.
    Channel<int> idle(1);
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<int> got;
        return idle.receive_all_for(5000ms, got);
    });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    idle.close_sender();
    EXPECT_EQ(waiting.get(), Wait::closed);
}

TEST(ChannelTakeAll, AGoneReceiverDropsTheQueueAndRefusesLaterSends) {
    Channel<int> channel(1);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(channel.send(i));
    channel.close_receiver();
    EXPECT_FALSE(channel.send(4));
    EXPECT_EQ(channel.queued(), 0u);
    std::vector<int> out;
    EXPECT_EQ(channel.receive_all_for(10ms, out), Wait::timeout);
    EXPECT_TRUE(out.empty());
}

// The job queue's pattern: sends in bursts, receivers taking one or a few at a time while it holds thousands, a
// take of everything after some were taken. Every item comes out once, in the order sent.
TEST(ChannelTakeAll, KeepsOrderThroughSendsInBurstsAndTakesOfOneOrSeveral) {
    Channel<int> channel(1);
    int sent = 0;
    std::vector<int> got, some;
    const auto burst = [&](int count) {
        std::vector<int> values;
        for (int i = 0; i < count; ++i) values.push_back(sent++);
        EXPECT_TRUE(channel.send_all(values));
        EXPECT_TRUE(values.empty());
    };
    for (int round = 0; round < 20; ++round) {
        burst(round % 3 == 0 ? 1 : 700);
        for (int i = 0; i < 100; ++i) {  // fewer taken than sent: the queue grows past a compaction
            if (const auto one = channel.receive()) got.push_back(*one);
            if (channel.queued() == 0) break;
            ASSERT_TRUE(channel.receive_some(some, 4));
            EXPECT_LE(some.size(), 4u);
            got.insert(got.end(), some.begin(), some.end());
            if (channel.queued() == 0) break;
        }
    }
    EXPECT_EQ(channel.queued(), static_cast<std::size_t>(sent) - got.size());
    std::vector<int> rest;
    if (channel.queued() > 0) {
        ASSERT_EQ(channel.receive_all_for(10ms, rest), Wait::item);
        got.insert(got.end(), rest.begin(), rest.end());
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);

    channel.close_sender();
    EXPECT_FALSE(channel.receive_some(some, 4));
    EXPECT_TRUE(some.empty());
    channel.close_receiver();
    std::vector<int> late{1, 2};
    EXPECT_FALSE(channel.send_all(late));
}

TEST(BatchPoolKeeps, SmallBatchesUpToItsBoundAndNoLargeOne) {
    BatchPool pool;
    std::vector<DirBatch> spent(BatchPool::KEEP + 10);
    for (std::size_t i = 0; i < spent.size(); ++i) spent[i].node = static_cast<std::uint32_t>(i);
    spent[0].listing.entries.reserve(BatchPool::KEEP_ENTRIES + 1);
    spent[1].listing.name_blob.reserve(BatchPool::KEEP_NAME_BYTES + 1);
    spent[2].descend.reserve(BatchPool::KEEP_DESCEND + 1);
    spent[3].listing.entries.reserve(BatchPool::KEEP_ENTRIES);  // at the bound: kept
    pool.give(spent);
    EXPECT_TRUE(spent.empty());

    std::vector<DirBatch> taken;
    pool.take(taken, 5);
    EXPECT_EQ(taken.size(), 5u);
    pool.take(taken, 10 * BatchPool::KEEP);
    ASSERT_EQ(taken.size(), BatchPool::KEEP);
    std::vector<std::uint32_t> nodes;
    for (const auto& batch : taken) nodes.push_back(batch.node);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes.front(), 3u);  // the three large ones were left to be freed
    EXPECT_EQ(nodes.back(), BatchPool::KEEP + 2);
    pool.take(taken, 1);
    EXPECT_EQ(taken.size(), BatchPool::KEEP);  // empty now
}
