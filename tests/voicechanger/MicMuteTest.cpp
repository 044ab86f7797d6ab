/*
 * These tests drive the microphone mute functions against a mixer double that holds the switch
 * value and logs each step. Muting at start stores the old value in savedMute and what it wrote in
 * writtenMute; the restore at the end compares the switch with writtenMute to decide whether to
 * write savedMute back. Both variables outlive a test, so they are reset before each scenario that
 * depends on them.
 */
#include "voicechanger/MicMute.h"

#include "platform/desktop/MixerDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class MicMuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tweetle::setMixerService(&mixer);
        tweetle::savedMute = 0;
        tweetle::writtenMute = 0;
    }
    // The service points at a fixture member, so it is unset before the mixer is destroyed.
    void TearDown() override { tweetle::setMixerService(nullptr); }

    platform::MixerDouble mixer;
};

TEST_F(MicMuteTest, ReadAndWriteEachOpenFindAndCloseTheMixer)
{
    mixer.value = 0;
    mixer.maximum = 1;
    const auto reading = tweetle::readMicMute();
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->value, 0U);
    EXPECT_EQ(reading->maximum, 1U);
    tweetle::writeMicMute(1);
    EXPECT_EQ(mixer.value, 1U);
    // The whole sequence appears twice because no handle or control lookup is kept between the
    // read and the write.
    const std::vector<std::string> expected{
        "open 0", "line 4099", "control", "get", "close", "open 0", "line 4099", "control", "set 1", "close"};
    EXPECT_EQ(mixer.log, expected);
    EXPECT_EQ(mixer.openHandles, 0);
}

// The four situations of a run: what the switch holds while running and after.
TEST_F(MicMuteTest, StartMutesAndEndRestoresOnlyAnUntouchedSwitch)
{
    struct Case {
        const char* name;
        std::uint32_t atStart;
        bool loopStarts;
        int userSetsTo;  // -1: nobody touches the switch while running
        std::uint32_t whileRunning;
        std::uint32_t afterExit;
    };
    const Case cases[] = {
        {"unmuted at start", 0, true, -1, 1, 0},
        {"already muted at start", 1, true, -1, 1, 1},
        {"user unmutes while running", 0, true, 0, 0, 0},
        {"audio start failed, unmuted", 0, false, -1, 0, 0},
        {"audio start failed, muted", 1, false, -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place clears value, log and handle count but keeps the address registered
        // in SetUp.
        mixer = platform::MixerDouble{};
        mixer.value = c.atStart;
        tweetle::savedMute = 0;
        tweetle::writtenMute = 0;

        if (c.loopStarts) {
            tweetle::muteMicAtStart();
            EXPECT_EQ(tweetle::savedMute, c.atStart);
            EXPECT_EQ(tweetle::writtenMute, 1U);
        } else {
            EXPECT_TRUE(mixer.log.empty());
        }
        if (c.userSetsTo >= 0) {
            mixer.value = static_cast<std::uint32_t>(c.userSetsTo);
        }
        EXPECT_EQ(mixer.value, c.whileRunning);
        // Drops the "set" logged by muting, so a later "set" can only come from the restore.
        mixer.log.clear();
        tweetle::restoreMicAtEnd();
        EXPECT_EQ(mixer.value, c.afterExit);
        // The switch is written back only when it holds what was written.
        const bool wroteBack = std::any_of(
            mixer.log.begin(), mixer.log.end(), [](const std::string& step) { return step.rfind("set", 0) == 0; });
        // If the loop never started, writtenMute is still 0: an unmuted switch matches and gets 0
        // written back, while a muted one (1) differs and is left alone.
        EXPECT_EQ(wroteBack, c.whileRunning == tweetle::writtenMute);
        EXPECT_EQ(mixer.openHandles, 0);
    }
}

TEST_F(MicMuteTest, MissingDeviceLineOrControlChangesNothing)
{
    struct Case {
        const char* name;
        bool device;
        bool line;
        bool control;
    };
    const Case cases[] = {
        {"no mixer", false, true, true},
        {"no microphone line", true, false, true},
        {"no mute control", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mixer = platform::MixerDouble{};
        mixer.hasDevice = c.device;
        mixer.hasMicrophoneLine = c.line;
        mixer.hasMuteControl = c.control;
        mixer.value = 0;
        // 5 and 6 differ from each other and from the switch's 0, so any store by a failed mute
        // would show.
        tweetle::savedMute = 5;
        tweetle::writtenMute = 6;

        EXPECT_FALSE(tweetle::readMicMute().has_value());
        tweetle::muteMicAtStart();
        EXPECT_EQ(tweetle::savedMute, 5U);
        EXPECT_EQ(tweetle::writtenMute, 6U);
        tweetle::writeMicMute(1);
        tweetle::restoreMicAtEnd();
        EXPECT_EQ(mixer.value, 0U);
        for (const std::string& step : mixer.log) {
            EXPECT_NE(step.rfind("set", 0), 0U) << step;
            EXPECT_NE(step, "get");
        }
        // A mixer opened before the line or control proves missing must still be closed.
        EXPECT_EQ(mixer.openHandles, 0);
    }
}

TEST_F(MicMuteTest, MutedValueIsTheRangeMaximum)
{
    mixer.value = 0;
    // With a maximum other than 1, writing a fixed 1 as the muted value would fail here.
    mixer.maximum = 65535;
    tweetle::muteMicAtStart();
    EXPECT_EQ(tweetle::writtenMute, 65535U);
    EXPECT_EQ(mixer.value, 65535U);
    tweetle::restoreMicAtEnd();
    EXPECT_EQ(mixer.value, 0U);
}

}  // namespace
