// The block feeder gives the effect the same blocks however the input is cut
// into pieces, the last one filled up with silence.

#include "filemode/BlockFeeder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace filemode {
namespace {

TEST(BlockFeeder, GivesTheSameBlocksForAnyPiecesAndFillsTheLastWithSilence)
{
    constexpr std::size_t kBlock = 8;
    struct Case {
        std::size_t total;
        std::vector<std::size_t> pieces;  // repeated until `total` is fed
    } const cases[] = {
        {32, {8}},         // whole blocks only
        {32, {1}},         // sample by sample
        {37, {3, 5, 13}},  // across block edges, a short block last
        {37, {20}},        // whole blocks and a part in one piece
        {5, {2}},          // less than one block
        {0, {4}},          // nothing
        {64, {7, 1, 16}},  // a whole block after a part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<std::uint8_t> input(c.total);
        std::iota(input.begin(), input.end(), std::uint8_t{1});
        std::vector<std::uint8_t> expected = input;
        expected.resize((c.total + kBlock - 1) / kBlock * kBlock, 200);

        BlockFeeder<std::uint8_t> feeder(kBlock, 200);
        std::vector<std::uint8_t> got;
        const auto run = [&](const std::uint8_t* block) { got.insert(got.end(), block, block + kBlock); };
        std::size_t at = 0;
        for (std::size_t i = 0; at < c.total; ++i) {
            const std::size_t n = std::min(c.pieces[i % c.pieces.size()], c.total - at);
            feeder.feed(input.data() + at, n, run);
            at += n;
            EXPECT_EQ(got.size(), at / kBlock * kBlock);  // every completed block at once
        }
        EXPECT_EQ(feeder.finish(run), c.total % kBlock != 0);
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(feeder.finish(run));  // nothing left

        feeder.runSilence(run);
        EXPECT_EQ(std::vector<std::uint8_t>(got.end() - kBlock, got.end()), std::vector<std::uint8_t>(kBlock, 200));
    }
}

}  // namespace
}  // namespace filemode
