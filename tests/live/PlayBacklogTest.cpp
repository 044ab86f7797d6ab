#include "live/PlayBacklog.h"

#include <gtest/gtest.h>

#include <vector>

namespace live {
namespace {

// Each row feeds one window of levels and names the verdict at its end.
TEST(PlayBacklog, ReportsTheLowestLevelOfAWindowAboveTheTarget)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> levels;
        std::uint32_t surplus;
    };
    const Case cases[] = {
        {"always below the target", {100, 300, 200, 500}, 0},
        {"lowest exactly at the target", {900, 600, 700, 800}, 0},
        {"one dip keeps the cushion", {2000, 2000, 601, 2000}, 1},
        {"stayed high the whole window", {1500, 1400, 1600, 1450}, 800},
        {"empty device", {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        PlayBacklog backlog(600, 4);
        for (std::size_t i = 0; i + 1 < c.levels.size(); ++i)
            EXPECT_FALSE(backlog.observe(c.levels[i]).has_value()) << c.what << ": verdict before the window ended";
        const auto verdict = backlog.observe(c.levels.back());
        ASSERT_TRUE(verdict.has_value()) << c.what;
        EXPECT_EQ(*verdict, c.surplus) << c.what;
    }
}

TEST(PlayBacklog, EachWindowStartsAfreshAndRestartDropsWhatWasSeen)
{
    PlayBacklog backlog(10, 2);
    backlog.observe(5);
    EXPECT_EQ(backlog.observe(50), 0u) << "the dip to 5 belongs to the first window";
    backlog.observe(50);
    EXPECT_EQ(backlog.observe(40), 30u) << "the first window's dip is forgotten";

    backlog.observe(0);
    backlog.restart();
    backlog.observe(70);
    EXPECT_EQ(backlog.observe(80), 60u) << "restart forgets the dip seen before it";
}

TEST(PlayBacklog, AWindowOfZeroIsOneObservation)
{
    PlayBacklog backlog(0, 0);
    EXPECT_EQ(backlog.window(), 1u);
    EXPECT_EQ(backlog.observe(7), 7u);
}

}  // namespace
}  // namespace live
