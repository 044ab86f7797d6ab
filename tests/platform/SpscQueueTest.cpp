// The lock-free queue that carries buffers between the window thread and the
// audio thread.
#include "platform/audio/SpscQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace platform {
namespace {

TEST(SpscQueue, KeepsOrderAndRefusesWhenFull)
{
    SpscQueue<int> q(3);
    EXPECT_EQ(q.capacity(), 3u);
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop());
    // The round is part of each value, so an item left over from the round before would show:
    // round 2 expects 21 to 24, not 11 to 14.
    for (int round = 0; round < 5; ++round) {  // wraps around the storage
        EXPECT_TRUE(q.push(round * 10 + 1));
        EXPECT_TRUE(q.push(round * 10 + 2));
        EXPECT_TRUE(q.push(round * 10 + 3));
        // A refused push must leave nothing behind: a stored 99 would turn up in the pops below.
        EXPECT_FALSE(q.push(99)) << "full";
        EXPECT_FALSE(q.empty());
        EXPECT_EQ(q.pop(), round * 10 + 1);
        EXPECT_TRUE(q.push(round * 10 + 4)) << "room again";
        EXPECT_EQ(q.pop(), round * 10 + 2);
        EXPECT_EQ(q.pop(), round * 10 + 3);
        EXPECT_EQ(q.pop(), round * 10 + 4);
        EXPECT_TRUE(q.empty());
    }
}

TEST(SpscQueue, TwoThreadsPassEveryItemOnceInOrder)
{
    constexpr std::uint32_t kItems = 200000;
    SpscQueue<std::uint32_t> q(8);
    std::thread producer([&] {
        // i moves on only after a successful push, so a value refused by a full queue is tried
        // again.
        for (std::uint32_t i = 0; i < kItems;)
            if (q.push(i))
                ++i;
    });
    std::uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kItems) {
        if (const auto v = q.pop()) {
            // A mismatch is only remembered, and the loop pops on: leaving early could strand the
            // producer on a full queue and block join().
            inOrder &= *v == expected;
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace platform
