// Reading ahead in the job queue: queue order, each item once, never one already taken, never past the window.
#include <vusk_core/scan/channel.hpp>

#include <gtest/gtest.h>

#include <future>
#include <vector>

using vusk_core::scan::Channel;
using namespace std::chrono_literals;

namespace {

int ahead(Channel<int>& channel, std::size_t window) {
    int out = -1;
    EXPECT_TRUE(channel.next_ahead(window, [&](int& v) { out = v; }));
    return out;
}

int take(Channel<int>& channel) { return channel.receive().value_or(-1); }

}  // namespace

TEST(ChannelAhead, HandsOutQueuedItemsInOrderOnceEachAndSkipsWhatWasTaken) {
    Channel<int> channel(1);
    for (int i = 1; i <= 8; ++i) channel.send(i);
    EXPECT_EQ(take(channel), 1);
    EXPECT_EQ(ahead(channel, 100), 2);
    EXPECT_EQ(ahead(channel, 100), 3);
    EXPECT_EQ(take(channel), 2);
    EXPECT_EQ(take(channel), 3);
    EXPECT_EQ(take(channel), 4);
    EXPECT_EQ(take(channel), 5);
    EXPECT_EQ(ahead(channel, 100), 6);  // 4 and 5 were taken before reading ahead reached them
    EXPECT_EQ(ahead(channel, 100), 7);
    // Reading ahead takes nothing: the receivers still get every item, in order, with what was attached to it.
    EXPECT_TRUE(channel.next_ahead(100, [](int& v) { v = -v; }));
    EXPECT_EQ(take(channel), 6);
    EXPECT_EQ(take(channel), 7);
    EXPECT_EQ(take(channel), -8);
}

TEST(ChannelAhead, WaitsAtTheWindowAndForItemsUntilEnded) {
    Channel<int> channel(1);
    for (int i = 1; i <= 5; ++i) channel.send(i);
    EXPECT_EQ(ahead(channel, 2), 1);
    EXPECT_EQ(ahead(channel, 2), 2);
    auto third = std::async(std::launch::async, [&] { return ahead(channel, 2); });
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);  // 3 lies past the window
    EXPECT_EQ(take(channel), 1);
    EXPECT_EQ(third.get(), 3);

    EXPECT_EQ(take(channel), 2);
    EXPECT_EQ(take(channel), 3);
    EXPECT_EQ(ahead(channel, 2), 4);
    EXPECT_EQ(take(channel), 4);
    EXPECT_EQ(ahead(channel, 2), 5);
    auto sixth = std::async(std::launch::async, [&] { return ahead(channel, 2); });
    EXPECT_EQ(sixth.wait_for(50ms), std::future_status::timeout);  // nothing queued
    channel.send(6);
    EXPECT_EQ(sixth.get(), 6);

    auto ended = std::async(std::launch::async, [&] { return channel.next_ahead(2, [](int&) {}); });
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
    channel.end_ahead();
    EXPECT_FALSE(ended.get());
    channel.send(7);
    EXPECT_FALSE(channel.next_ahead(2, [](int&) {}));
    EXPECT_EQ(take(channel), 5);
}

TEST(ChannelAhead, AGoneReceiverDropsTheQueueForReadingAheadToo) {
    Channel<int> channel(1);
    for (int i = 1; i <= 3; ++i) channel.send(i);
    EXPECT_EQ(ahead(channel, 10), 1);
    channel.close_receiver();
    EXPECT_FALSE(channel.send(4));
    auto waiting = std::async(std::launch::async, [&] { return channel.next_ahead(10, [](int&) {}); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // 2 and 3 are gone
    channel.end_ahead();
    EXPECT_FALSE(waiting.get());
}
