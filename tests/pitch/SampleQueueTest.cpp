/*
 * Checks how the sample queue sizes its block, shifts it and counts what it holds, through the
 * queue's own calls and through QueueAccess, which reads the capacity and the front offset.
 * Capacity is in samples while held and front counts are in frames, so the expected numbers depend
 * on the channel count. Appended data are ramps, so a value read back tells which sample it was
 * and whether a move or a growth kept the order.
 */
#include "tests/pitch/StretcherTestAccess.h"
#include "pitch/SampleQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace pitch {
namespace {

// Sample i holds first + i, so with the default start index 10 holds 11. The values stay within
// int16_t up to 32767 samples.
std::vector<int16_t> ramp(size_t samples, int16_t first = 1)
{
    std::vector<int16_t> v(samples);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(SampleQueue, GrowsToTheMultipleOf32AboveTheRequestPlus96)
{
    struct Case {
        int channels;
        uint32_t frames;
        uint32_t capacity;
    };
    // The capacity is the request in samples plus 128, rounded down to a multiple of 32. Two
    // channels double the request first: 512 frames are 1024 samples, and 1024 + 128 = 1152.
    const Case cases[] = {
        {1, 1, 128},   // 129 -> 128
        {1, 31, 128},  // 159 -> 128
        {1, 33, 160},  // 161 -> 160
        {1, 512, 640},
        {1, 3104, 3232},  // the first output reserve of a splice at the defaults
        {2, 512, 1152},
        {2, 3104, 6336},
    };
    for (const Case& c : cases) {
        SampleQueue q;
        q.setChannelCount(c.channels);
        q.reserveFrames(c.frames);
        EXPECT_EQ(QueueAccess::capacitySamples(q), c.capacity) << c.channels << " channels, " << c.frames << " frames";
        EXPECT_EQ(
            QueueAccess::capacitySamples(q), SampleQueue::grownCapacity(c.frames * static_cast<uint32_t>(c.channels)));
        EXPECT_EQ(q.heldFrames(), 0u);
    }
}

TEST(SampleQueue, AppendingBlocksGrowsInSteps)
{
    SampleQueue q;
    q.setChannelCount(1);
    const auto block = ramp(512);
    // The second append needs 1024 samples where 640 exist, so the block grows to 1024 + 128 =
    // 1152; the third needs 1536 and gets 1664.
    const uint32_t expected[] = {640, 1152, 1664, 2176};
    for (uint32_t capacity : expected) {
        q.append(block.data(), 512);
        EXPECT_EQ(QueueAccess::capacitySamples(q), capacity);
    }
    EXPECT_EQ(q.heldFrames(), 2048u);
    EXPECT_EQ(q.block()[2047], 512);

    // A request that fits leaves the block where it is; blocks never shrink.
    const int16_t* before = q.block();
    q.reserveFrames(100);
    q.reserveFrames(2176);
    EXPECT_EQ(q.block(), before);
    EXPECT_EQ(QueueAccess::capacitySamples(q), 2176u);
    // One sample past the capacity forces growth: 2177 + 128 = 2305, rounded down to 2304. The
    // held samples must come along.
    q.reserveFrames(2177);
    EXPECT_EQ(QueueAccess::capacitySamples(q), 2304u);
    EXPECT_EQ(q.block()[0], 1);
    EXPECT_EQ(q.block()[2047], 512);
}

TEST(SampleQueue, EagerRemovalMovesTheRestDownAtOnce)
{
    SampleQueue q;  // two channels
    const auto frames = ramp(20);
    q.append(frames.data(), 10);
    // Three frames are six samples, so the remaining 14 samples start at value 7.
    q.dropFront(3);
    EXPECT_EQ(q.heldFrames(), 7u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 0u);
    EXPECT_EQ(q.front(), q.block());
    const std::vector<int16_t> rest(q.block(), q.block() + 14);
    EXPECT_EQ(rest, std::vector<int16_t>(frames.begin() + 6, frames.end()));
}

TEST(SampleQueue, LazyRemovalMovesNothingUntilTheNextReserve)
{
    SampleQueue q;
    q.setChannelCount(1);
    const auto frames = ramp(100);
    // The capacity becomes 100 + 128 = 228, rounded down to 224, so the later reserve of 95 frames
    // in total fits without growth.
    q.append(frames.data(), 100);
    const int16_t* block = q.block();

    int16_t taken[11];
    taken[10] = 777;  // guard
    q.takeFront(taken, 10);
    EXPECT_EQ(std::vector<int16_t>(taken, taken + 10), std::vector<int16_t>(frames.begin(), frames.begin() + 10));
    EXPECT_EQ(taken[10], 777);
    EXPECT_EQ(q.heldFrames(), 90u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 10u);
    EXPECT_EQ(q.block(), block);
    EXPECT_EQ(q.block()[0], 1);  // still in place
    EXPECT_EQ(*q.front(), 11);

    // Room suffices: the held frames move down and the front returns to 0.
    q.reserveFrames(95);
    EXPECT_EQ(q.block(), block);
    EXPECT_EQ(QueueAccess::frontFrames(q), 0u);
    EXPECT_EQ(q.block()[0], 11);
    EXPECT_EQ(q.block()[89], 100);

    // Growth copies from the front as well.
    q.takeFront(taken, 5);
    // 1000 + 128 = 1128 rounds down to 1120. The front stands at 5 in a block that starts with 11,
    // so the copy starts with 16.
    q.reserveFrames(1000);
    EXPECT_EQ(QueueAccess::capacitySamples(q), 1120u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 0u);
    EXPECT_EQ(q.heldFrames(), 85u);
    EXPECT_EQ(q.block()[0], 16);
    EXPECT_EQ(q.block()[84], 100);
}

TEST(SampleQueue, ChannelChangeRescalesCountsOnly)
{
    SampleQueue q;
    const auto frames = ramp(92);
    q.append(frames.data(), 46);
    int16_t taken[12];
    // Six stereo frames are 12 samples, so the front is at value 13 and 80 samples remain, read as
    // 40 frames or as 80.
    q.takeFront(taken, 6);
    ASSERT_EQ(q.heldFrames(), 40u);
    const uint32_t capacity = QueueAccess::capacitySamples(q);

    q.setChannelCount(2);  // unchanged
    EXPECT_EQ(q.heldFrames(), 40u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 6u);

    q.setChannelCount(1);
    EXPECT_EQ(q.heldFrames(), 80u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 12u);
    EXPECT_EQ(QueueAccess::capacitySamples(q), capacity);
    EXPECT_EQ(*q.front(), 13);  // the same samples, read one per frame

    q.setChannelCount(2);
    EXPECT_EQ(q.heldFrames(), 40u);
    EXPECT_EQ(QueueAccess::frontFrames(q), 6u);

    // An odd count halves with truncation.
    SampleQueue odd;
    odd.setChannelCount(1);
    odd.append(frames.data(), 7);
    // 7 / 2 = 3, so the seventh sample falls outside the counted frames.
    odd.setChannelCount(2);
    EXPECT_EQ(odd.heldFrames(), 3u);
}

TEST(SampleQueue, CommittedFramesWrittenBehindTheHeldOnesCount)
{
    SampleQueue q;
    q.setChannelCount(1);
    const auto frames = ramp(8);
    q.append(frames.data(), 4);
    q.reserveFrames(8);
    // back() is asked for after the reserve, since a reserve can move the held frames and with
    // them the write position. What is written there does not count until commitFrames.
    int16_t* back = q.back();
    EXPECT_EQ(back, q.block() + 4);
    back[0] = 50;
    back[1] = 51;
    q.commitFrames(2);
    EXPECT_EQ(q.heldFrames(), 6u);
    EXPECT_EQ(q.block()[5], 51);
}

}  // namespace
}  // namespace pitch
