// The file run against the live program itself: tweetle's window and loop
// with the real engine, fed a voice block by block through the audio test
// double, play exactly the frames the file run writes.

#include "tests/voicechanger/TweetleFixture.h"

#include "voicechanger/DuplexLoop.h"
#include "voicechanger/FileMode.h"

#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tweetle::test {
namespace {

class LiveAgainstFile : public TweetleTest { };

TEST_F(LiveAgainstFile, TheLoopPlaysWhatTheFileRunWrites)
{
    // Shorter than the live engine's first latency trim (about 44 s at +6),
    // so that the bound the window runs with has nothing to do.
    const std::size_t frames = 4 * 44100 + 200;
    const std::vector<std::int16_t> voice = testsupport::voiceLike(frames, 1, 44100);
    for (const int pitch : {kDefaultPitch, -7, 12}) {
        SCOPED_TRACE(pitch);
        platform::FakeWaveAudio liveAudio;
        const std::unique_ptr<PitchEngine> live = makePitchShifterEngine();
        auto w =
            std::make_unique<MainWindow>(liveAudio, *live, WindowOptions{pitch, QStringLiteral("/usr/bin/tweetle")});
        w->show();
        pump();
        ASSERT_TRUE(w->loop().inputOpen());

        std::vector<std::int16_t> fromFile;
        LiveStream stream(44100, 1, pitch, "voice");
        stream.feed(voice.data(), frames, fromFile);
        stream.drain(frames, fromFile);
        fromFile.resize(frames);

        // The loop is fed the same blocks, the last one filled with silence and
        // silent ones after it, until it has played as much as the input lasts.
        std::vector<std::int16_t> block(DuplexLoop::kBlockFrames);
        for (std::size_t at = 0; liveAudio.out()->played.size() < frames * 2; at += block.size()) {
            std::fill(block.begin(), block.end(), 0);
            if (at < frames)
                std::copy(voice.begin() + static_cast<std::ptrdiff_t>(at),
                    voice.begin() + static_cast<std::ptrdiff_t>(std::min(frames, at + block.size())), block.begin());
            ASSERT_TRUE(liveAudio.completeRecord(block.data(), static_cast<std::uint32_t>(block.size() * 2)));
            pump();
            liveAudio.completeAllPlay();
            pump();
            ASSERT_LT(at, frames + 200 * block.size());
        }
        std::vector<std::int16_t> played(frames);
        std::memcpy(played.data(), liveAudio.out()->played.data(), frames * 2);
        EXPECT_TRUE(played == fromFile);
        w.reset();
    }
}

}  // namespace
}  // namespace tweetle::test
