// Faults injected into tweetle's duplex loop through the audio test double and
// the file double: every refusal the loop handles, at every step of a run
// (start, blocks, plays, the cap of ten queued play buffers, close), alone,
// from that step on, and in pairs; the sound server going away at each stage;
// the disk filling up or failing while recording; and message boxes that run
// a nested event loop, as real modal boxes do. Whatever happens, one close
// request must end the two-stage close, both devices must end closed and
// empty, the microphone switch must be put back, and a recording must be
// closed with sizes that match its data. Leaks show in the sanitizer build.

#include "tests/voicechanger/TweetleFixture.h"

#include "tests/support/FaultScript.h"
#include "tests/support/LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace tweetle::test {
namespace {

using Call = platform::FakeWaveAudio::Call;
using testsupport::Fault;
constexpr unsigned kForever = platform::FakeWaveAudio::kForever;
// Failed scenarios described in full; the rest are only counted.
constexpr unsigned kReportedFailures = 12;

// Refusals the loop reacts to; reset and close results are not looked at.
constexpr std::array<Call, 11> kHandled{
    Call::InQuery,
    Call::OutQuery,
    Call::OutOpen,
    Call::InOpen,
    Call::InPrepare,
    Call::OutPrepare,
    Call::InAddBuffer,
    Call::InStart,
    Call::OutWrite,
    Call::InUnprepare,
    Call::OutUnprepare,
};

enum class Loss { None, AfterStart, AfterBlocks, AfterCap };

// Faults of the recording's file.
struct Disk {
    std::size_t capacity = SIZE_MAX;  // bytes the disk holds
    long failWriteCall = -1;          // write calls from this index on fail
    bool failClose = false;
};

struct Scenario {
    std::vector<Fault> faults;
    Loss loss = Loss::None;
    bool nestedBoxes = false;
    Disk disk;
    bool stopRecordingFirst = false;  // Record/Stop before the close

    std::string label() const
    {
        std::string s = testsupport::label(faults);
        s += "loss " + std::to_string(static_cast<int>(loss));
        if (nestedBoxes)
            s += " nested";
        if (disk.capacity != SIZE_MAX)
            s += " disk " + std::to_string(disk.capacity);
        if (disk.failWriteCall >= 0)
            s += " write-fails-from " + std::to_string(disk.failWriteCall);
        if (disk.failClose)
            s += " close-fails";
        if (stopRecordingFirst)
            s += " stop-first";
        return s;
    }
};

Scenario make(std::vector<Fault> faults, Loss loss = Loss::None, bool nested = false)
{
    Scenario s;
    s.faults = std::move(faults);
    s.loss = loss;
    s.nestedBoxes = nested;
    return s;
}

struct Outcome {
    testsupport::CallCounts calls{};
    unsigned refused = 0;
    std::size_t boxes = 0;
    std::size_t recordedBytes = 0;
    std::vector<std::string> problems;  // broken invariants, empty when all held
};

std::string joined(const std::vector<std::string>& problems)
{
    std::string s;
    for (const std::string& p : problems)
        s += "\n  " + p;
    return s;
}

using testsupport::le32;

// Whether `bytes` is whole blocks of `fed`, in the order fed and none twice;
// a block cut short may end it when `cutAllowed`. Silent blocks may come
// anywhere: they stand for empty buffers that a lost device handed back.
bool blocksInFedOrder(
    const std::uint8_t* bytes, std::size_t size, const std::vector<std::vector<std::int16_t>>& fed, bool cutAllowed)
{
    std::size_t next = 0;
    for (std::size_t at = 0; at < size; at += DuplexLoop::kBlockBytes) {
        const std::size_t n = std::min<std::size_t>(size - at, DuplexLoop::kBlockBytes);
        if (n < DuplexLoop::kBlockBytes && !cutAllowed)
            return false;
        if (std::all_of(bytes + at, bytes + at + n, [](std::uint8_t b) { return b == 0; }))
            continue;
        while (next < fed.size() && std::memcmp(bytes + at, fed[next].data(), n) != 0)
            ++next;
        if (next == fed.size())
            return false;
        ++next;
    }
    return true;
}

class TweetleFaults : public ::testing::Test {
protected:
    void SetUp() override { boxes_.install(); }
    void TearDown() override
    {
        wavFinish();
        removeServiceDoubles();
        boxes_.uninstall();
    }

    static void pump()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::sendPostedEvents();
    }

    static std::vector<std::int16_t> samples(int seed)
    {
        std::vector<std::int16_t> v(DuplexLoop::kBlockFrames);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int16_t>((seed * 37 + static_cast<int>(i) * 13) % 2001 - 1000);
        return v;
    }

    // One run with the scenario's faults in force throughout, the close
    // included; reports what happened and which invariants broke.
    Outcome run(const Scenario& s)
    {
        Outcome o;
        platform::FakeWaveAudio audio;
        FakeEngine engine;
        platform::MixerDouble mixer;
        platform::ShellDouble shell;
        platform::MmioFileDouble files;
        files.capacity = s.disk.capacity;
        files.failWriteCall = s.disk.failWriteCall;
        files.failClose = s.disk.failClose;
        installServiceDoubles(mixer, shell, files);
        testsupport::inject(audio, s.faults);
        boxes_.count = 0;
        boxes_.nested = s.nestedBoxes;
        std::vector<int> quitCodes;

        auto window = std::make_unique<MainWindow>(
            audio, engine, WindowOptions{kDefaultPitch, QStringLiteral("/usr/lib/tweetle/tweetle")});
        window->setQuitHandler([&quitCodes](int code) { quitCodes.push_back(code); });
        window->show();
        pump();  // the start posted by the window with one device each
        window->postMessage(WMU_RECORD_START);
        pump();
        const auto lose = [&](Loss at) {
            if (s.loss == at) {
                audio.loseDevices();
                pump();
            }
        };
        std::vector<std::vector<std::int16_t>> fed;
        const auto feed = [&](int blocks, int seed) {
            for (int k = 0; k < blocks; ++k) {
                const auto v = samples(seed + k);
                if (!audio.completeRecord(v.data(), DuplexLoop::kBlockBytes))
                    break;  // nothing queued at the input
                fed.push_back(v);
                pump();
            }
        };

        lose(Loss::AfterStart);
        feed(3, 1);
        audio.completePlay();
        audio.completePlay();
        pump();
        lose(Loss::AfterBlocks);
        // More blocks than play buffers while nothing is played: the loop
        // drops what finds all ten queued.
        feed(12, 10);
        lose(Loss::AfterCap);
        audio.completeAllPlay();
        pump();
        feed(2, 30);
        if (s.stopRecordingFirst) {
            window->postMessage(WMU_RECORD_STOP);
            pump();
        }

        window->close();
        for (int round = 0; round < 6 && !window->isDestroyed(); ++round) {
            pump();
            audio.completeAllPlay();
            pump();
        }
        auto& problems = o.problems;
        const auto check = [&problems](bool ok, const char* what) {
            if (!ok)
                problems.push_back(what);
        };
        // Anything after a close that did not end follows from it.
        check(window->isDestroyed(), "the two-stage close did not end");
        if (window->isDestroyed()) {
            check(quitCodes == std::vector<int>{0}, "the message loop was not ended once with 0");
            check(!wavIsOpen(), "the recording was left open");
            check(mixer.value == 0u, "the microphone switch was not put back");
        }

        window.reset();
        pump();  // completions posted to the destroyed window are dropped
        for (const auto* d : {audio.in(), audio.out()}) {
            if (d != nullptr) {
                check(!d->open, "a device was left open");
                check(d->queue.empty(), "a device still holds a buffer");
            }
        }
        // A play buffer reused while the device still held it would be heard
        // in the wrong place.
        if (const auto* out = audio.out()) {
            check(blocksInFedOrder(
                      reinterpret_cast<const std::uint8_t*>(out->played.data()), out->played.size(), fed, false),
                "the sound played is not the recorded blocks in order");
        }
        check(mixer.openHandles == 0, "a mixer handle was left open");

        // A finished recording holds consistent sizes.
        wavFinish();  // a recording left open by a close that did not end
        check(files.openPaths.empty(), "the file was not closed");
        for (const auto& [path, bytes] : files.files) {
            if (bytes.size() < 46)
                continue;  // the header itself did not fit: the start failed
            // Once every further write fails, the sizes cannot be completed.
            if (s.disk.failWriteCall >= 0)
                continue;
            if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 38, "data", 4) != 0) {
                check(false, "the WAV header is not in place");
                continue;
            }
            check(le32(bytes, 4) == bytes.size() - 8, "the RIFF size does not match the file");
            check(le32(bytes, 42) == bytes.size() - 46, "the data size does not match the file");
            check((bytes.size() - 46) % 2 == 0, "the data ends inside a sample");
            check(blocksInFedOrder(bytes.data() + 46, bytes.size() - 46, fed, true),
                "the recording is not the recorded blocks in order");
            o.recordedBytes += bytes.size() - 46;
        }

        o.calls = testsupport::callCounts(audio);
        o.refused = testsupport::refusals(o.calls, s.faults);
        o.boxes = boxes_.count;
        removeServiceDoubles();
        return o;
    }

    // Runs a scenario and counts it; describes the first failures in full.
    Outcome account(const Scenario& s)
    {
        Outcome o = run(s);
        ++scenarios_;
        refused_ += o.refused;
        if (!o.problems.empty() && ++failed_ <= kReportedFailures)
            ADD_FAILURE() << s.label() << joined(o.problems);
        return o;
    }

    void summary(const char* what)
    {
        std::printf("[ tweetle faults ] %s: %u scenarios, %u refusals injected, %u failed\n", what, scenarios_,
            refused_, failed_);
        RecordProperty("scenarios", static_cast<int>(scenarios_));
        RecordProperty("refusals", static_cast<int>(refused_));
        EXPECT_EQ(failed_, 0u) << "scenarios that broke an invariant";
    }

    testsupport::CountedBoxes boxes_;
    unsigned scenarios_ = 0;
    unsigned refused_ = 0;
    unsigned failed_ = 0;
};

TEST_F(TweetleFaults, EveryRefusalAtEveryStepAloneAndInPairsStillClosesCleanly)
{
    const Outcome clean = run(Scenario{});
    ASSERT_TRUE(clean.problems.empty()) << joined(clean.problems);
    ASSERT_EQ(clean.boxes, 0u);
    ASSERT_GT(clean.recordedBytes, 0u) << "the run records";
    for (Call c : kHandled) {
        ASSERT_GT(clean.calls[static_cast<std::size_t>(c)], 0u) << testsupport::callName(c) << " is never reached";
    }

    // Alone: at every call of each kind, once and from there on.
    for (Call c : kHandled) {
        const unsigned n = clean.calls[static_cast<std::size_t>(c)];
        for (unsigned skip = 0; skip < n; ++skip) {
            for (unsigned count : {1u, kForever}) {
                for (bool nested : {false, true}) {
                    Scenario s = make({{c, skip, count, platform::kError}}, Loss::None, nested);
                    s.stopRecordingFirst = skip % 2 == 1;
                    account(s);
                }
            }
        }
    }
    // In pairs: first, middle and last call of each kind.
    const auto steps = [&](Call c) { return testsupport::firstMiddleLast(clean.calls[static_cast<std::size_t>(c)]); };
    for (std::size_t i = 0; i < kHandled.size(); ++i) {
        for (std::size_t j = i + 1; j < kHandled.size(); ++j) {
            for (unsigned a : steps(kHandled[i])) {
                for (unsigned b : steps(kHandled[j])) {
                    for (unsigned count : {1u, kForever}) {
                        account(make(
                            {{kHandled[i], a, count, platform::kError}, {kHandled[j], b, count, platform::kNoMemory}},
                            Loss::None, (a + b) % 2 == 1));
                    }
                }
            }
        }
    }
    summary("refusals");
}

TEST_F(TweetleFaults, ServerLostAtEachStageAloneAndWithARefusalStillClosesCleanly)
{
    const Outcome clean = run(Scenario{});
    for (Loss loss : {Loss::AfterStart, Loss::AfterBlocks, Loss::AfterCap}) {
        for (bool nested : {false, true}) {
            account(make({}, loss, nested));
            for (Call c : kHandled) {
                const unsigned n = clean.calls[static_cast<std::size_t>(c)];
                for (unsigned skip : {0u, n / 2})
                    account(make({{c, skip, kForever, platform::kError}}, loss, nested));
            }
        }
    }
    summary("server lost");
}

// The disk fills up at every size up to the whole recording, writes fail for
// good from every write call on, or the file's close fails; alone and
// together with a lost server or refused play writes.
TEST_F(TweetleFaults, RecordingFaultsAtEveryWriteLeaveAConsistentFileAndTheCloseEnds)
{
    const Outcome clean = run(Scenario{});
    ASSERT_GT(clean.recordedBytes, 0u);
    const std::size_t full = 46 + clean.recordedBytes;
    for (std::size_t capacity = 0; capacity <= full + 1; capacity += 333) {
        for (bool nested : {false, true}) {
            Scenario s;
            s.disk.capacity = capacity;
            s.nestedBoxes = nested;
            s.stopRecordingFirst = nested;
            const Outcome o = account(s);
            EXPECT_LE(o.recordedBytes + (o.recordedBytes > 0 ? 46u : 0u), capacity) << s.label();
        }
    }
    // Writes failing for good from each write call on: the file is closed and
    // the program still ends; its sizes cannot be completed then.
    for (long call = 0; call < 40; ++call) {
        for (Loss loss : {Loss::None, Loss::AfterBlocks}) {
            Scenario s;
            s.disk.failWriteCall = call;
            s.loss = loss;
            s.nestedBoxes = call % 2 == 1;
            account(s);
            s.loss = Loss::None;
            s.faults = {{Call::OutWrite, static_cast<unsigned>(call % 7), 2, platform::kError}};
            account(s);
        }
    }
    // A failing close, with and without a full disk and a lost server.
    for (std::size_t capacity : {std::size_t{3000}, full / 2, SIZE_MAX}) {
        for (Loss loss : {Loss::None, Loss::AfterStart, Loss::AfterCap}) {
            Scenario s;
            s.disk.capacity = capacity;
            s.disk.failClose = true;
            s.loss = loss;
            account(s);
        }
    }
    summary("recording faults");
}

// Every record buffer refused from the start: neither device ever holds a
// buffer, so no completion will come to finish the drain; the close must not
// wait for one.
TEST_F(TweetleFaults, CloseEndsWhenTheInputNeverHeldABuffer)
{
    for (Call c : {Call::InPrepare, Call::InAddBuffer}) {
        for (Loss loss : {Loss::None, Loss::AfterStart}) {
            for (bool nested : {false, true})
                account(make({{c, 0, kForever, platform::kError}}, loss, nested));
        }
    }
    summary("input never held a buffer");
}

}  // namespace
}  // namespace tweetle::test
