/*
 * Feeds PlayBacklog made-up levels of waiting sound and checks its verdicts. Observations are
 * grouped into windows: each gives no value until the window's last one, which returns how far the
 * lowest level stayed above the target, or 0. With growth settings the target moves as well, up a
 * step after a window that ran dry and back down after enough calm windows. Every test builds its
 * own object, but the steps within a test depend on each other, because the target, the calm count
 * and the wait carry over from window to window.
 */
#include "live/PlayBacklog.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace live {
namespace {

// Each row feeds one window of levels and names the verdict at its end.
TEST(PlayBacklog, ReportsTheLowestLevelOfAWindowAboveTheTarget)
{
    // Each row must have four levels, the window length given to the constructor below.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> levels;
        std::uint32_t surplus;
    };
    // The target is 600, so a lowest level of 601 leaves 1 and a lowest of 1400 leaves 800. At or
    // below the target the result is 0 and does not wrap round.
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
    // With target 10 and windows of two, 5 and 50 give 0, and 50 and 40 give 40 - 10 = 30.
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
    // A window length of 0 is raised to 1, so each observation ends a window and has a verdict.
    PlayBacklog backlog(0, 0);
    EXPECT_EQ(backlog.window(), 1u);
    EXPECT_EQ(backlog.observe(7), 7u);
}

// Runs one whole window of `level`s (a 0 among them: the device was dry).
std::optional<std::uint32_t> runWindow(PlayBacklog& backlog, std::vector<std::uint32_t> levels)
{
    // Keeps the last verdict only. The list must be as long as the backlog's window, or the next
    // call would begin in the middle of one.
    std::optional<std::uint32_t> verdict;
    for (std::uint32_t level : levels)
        verdict = backlog.observe(level);
    return verdict;
}

TEST(PlayBacklog, ADryDeviceGrowsTheCushionAStepPerWindowUpToTheCeiling)
{
    // The growth settings are the step, the ceiling and the calm windows needed before a step
    // back. The target goes 100, 150, 200 and then 220 instead of 250, and the last window's
    // lowest level of 260 leaves 40.
    PlayBacklog backlog(100, 3, {50, 220, 4});
    EXPECT_EQ(runWindow(backlog, {0, 0, 400}), 0u) << "filling up at the start";
    EXPECT_EQ(backlog.target(), 100u) << "an empty device before any sound is not a dry one";
    EXPECT_EQ(runWindow(backlog, {0, 0, 400}), 0u) << "a dry window has no surplus";
    EXPECT_EQ(backlog.target(), 150u) << "two dry blocks in one window are one rise";
    EXPECT_EQ(runWindow(backlog, {300, 0, 300}), 0u);
    EXPECT_EQ(backlog.target(), 200u);
    EXPECT_EQ(runWindow(backlog, {0, 300, 300}), 0u);
    EXPECT_EQ(backlog.target(), 220u) << "held at the ceiling";
    EXPECT_EQ(runWindow(backlog, {300, 260, 300}), 40u) << "the surplus is counted above the grown cushion";
}

TEST(PlayBacklog, ACalmSpellShrinksTheCushionBackToItsBase)
{
    PlayBacklog backlog(100, 2, {50, 300, 2});
    runWindow(backlog, {300, 0});
    runWindow(backlog, {0, 300});
    ASSERT_EQ(backlog.target(), 200u);
    runWindow(backlog, {300, 300});
    EXPECT_EQ(backlog.target(), 200u) << "one calm window is not a calm spell";
    // The step down comes before the surplus is worked out: 300 - 150 = 150, where the old target
    // would have left 100.
    EXPECT_EQ(runWindow(backlog, {300, 300}), 150u) << "the surplus of the window that shrank it is counted anew";
    EXPECT_EQ(backlog.target(), 150u);
    runWindow(backlog, {0, 300});
    runWindow(backlog, {300, 300});
    EXPECT_EQ(backlog.target(), 200u) << "a dry window starts the calm spell again";
    // The dry window right after the step back doubled the wait from two to four. With the calm
    // window already seen, three more bring 150 and another four bring 100, so the eighth shows
    // that the target stays there.
    for (int i = 0; i < 8; ++i)
        runWindow(backlog, {300, 300});
    EXPECT_EQ(backlog.target(), 100u) << "never below the base";
}

TEST(PlayBacklog, AStepBackPunishedWithinACalmSpellMakesTheNextWaitTwiceAsLong)
{
    // With windows of one, every observation is a whole window, and calm(n) is n windows without a
    // dry one.
    PlayBacklog backlog(100, 1, {50, 300, 3});
    const auto calm = [&](int windows) {
        for (int i = 0; i < windows; ++i)
            backlog.observe(300);
    };
    backlog.observe(300);
    backlog.observe(0);
    backlog.observe(0);
    ASSERT_EQ(backlog.target(), 200u);
    calm(3);
    ASSERT_EQ(backlog.target(), 150u);
    backlog.observe(0);  // dry again at once: still busy
    EXPECT_EQ(backlog.target(), 200u);
    EXPECT_EQ(backlog.calmNeeded(), 6u);
    calm(5);
    EXPECT_EQ(backlog.target(), 200u) << "the first calm spell is no longer enough";
    calm(1);
    EXPECT_EQ(backlog.target(), 150u);
    calm(6);
    EXPECT_EQ(backlog.target(), 100u) << "a step back that holds leaves the wait as it is";
    EXPECT_EQ(backlog.calmNeeded(), 6u) << "the step to the base may be punished too";
    calm(6);
    EXPECT_EQ(backlog.calmNeeded(), 3u) << "a calm spell at the base ends the busy spell";

    // Doubling stops at the most.
    backlog.observe(0);
    // Each round waits just long enough to step back to the base and then runs dry at once, so the
    // wait doubles from 3 to 6 to 12 and on until it is held at the limit.
    for (int round = 0; round < 8; ++round) {
        calm(static_cast<int>(backlog.calmNeeded()));
        backlog.observe(0);
    }
    EXPECT_EQ(backlog.calmNeeded(), 3u * PlayBacklog::kMaxCalmBackoff);
    EXPECT_EQ(backlog.target(), 150u);
    // A dry device long after the busy spell starts a new one afresh.
    calm(static_cast<int>(backlog.calmNeeded()));
    ASSERT_EQ(backlog.target(), 100u);
    // A second full wait, now spent at the base, brings the wait back to 3, so the three calm
    // windows after the next dry one are enough.
    calm(static_cast<int>(backlog.calmNeeded()));
    backlog.observe(0);
    calm(3);
    EXPECT_EQ(backlog.target(), 100u);
}

TEST(PlayBacklog, WithoutGrowthADryDeviceLeavesTheCushionAsItIs)
{
    PlayBacklog backlog(100, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(runWindow(backlog, {300, 0}), 0u);
    EXPECT_EQ(backlog.target(), 100u);
}

TEST(PlayBacklog, ADeviceStartedAgainFillsUpBeforeItCanRunDry)
{
    // A hundred calm windows are needed for a step back, so no shrinking can blur the result.
    PlayBacklog backlog(100, 2, {50, 300, 100});
    runWindow(backlog, {300, 300});
    backlog.restart();
    runWindow(backlog, {0, 0});
    EXPECT_EQ(backlog.target(), 100u);
    runWindow(backlog, {300, 0});
    EXPECT_EQ(backlog.target(), 150u) << "dry once it had held sound";
}

// While an engine fills its own store after a start, the surplus is kept;
// after the settling windows it is handed out as usual, again after each
// start. A dry device still grows the cushion meanwhile.
TEST(PlayBacklog, NothingIsHandedOutWhileTheEngineSettlesAfterEachStart)
{
    // The last argument is the number of settling windows. After three of them the surplus is 400
    // - 100 = 300, then 250 - 100 = 150. The second round shows that restart() begins the settling
    // again.
    PlayBacklog backlog(100, 2, {50, 300, 100}, 3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(runWindow(backlog, {400, 400}), 0u) << "settling window " << i;
        EXPECT_EQ(runWindow(backlog, {400, 400}), 300u);
        EXPECT_EQ(runWindow(backlog, {250, 400}), 150u);
        backlog.restart();
    }
    runWindow(backlog, {300, 0});
    EXPECT_EQ(backlog.target(), 150u) << "dry while settling";
}

}  // namespace
}  // namespace live
