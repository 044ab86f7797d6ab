// Faults injected into harmonette's duplex loop through the audio test double:
// every refusal the loop handles, at every step of a run (start, blocks,
// plays, stop, restart, close), alone, from that step on, and in pairs, with
// the close coming while running or while stopped; the
// sound server going away at each stage; and message boxes that run a nested
// event loop (as real modal boxes do) so that completions arrive inside the
// handlers. Whatever happens, one close request must end the two-stage close,
// every record buffer must come back or be freed, and both devices must end
// closed and empty. Leaks show in the sanitizer build.

#include "chorus/MainForm.h"
#include "platform/audio/FakeWaveAudio.h"
#include "tests/support/FaultScript.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Call = platform::FakeWaveAudio::Call;
using testsupport::Fault;
constexpr unsigned kForever = platform::FakeWaveAudio::kForever;

// Refusals the loop reacts to (each with its box); the close and reset
// results are not looked at by the loop, so refusing them tests nothing of it.
constexpr std::array<Call, 12> kHandled{
    Call::OutQuery,
    Call::InQuery,
    Call::OutOpen,
    Call::InOpen,
    Call::InPrepare,
    Call::InAddBuffer,
    Call::InStart,
    Call::OutRestart,
    Call::InUnprepare,
    Call::OutPrepare,
    Call::OutWrite,
    Call::OutUnprepare,
};

// Stages of the run after which the sound server may go away.
enum class Loss { None, AfterSing, AfterBlocks, AfterPlays, AfterRestart };

struct Scenario {
    std::vector<Fault> faults;
    Loss loss = Loss::None;
    bool nestedBoxes = false;
    bool closeStopped = false;  // close after Stop, with the output paused

    std::string label() const
    {
        std::string s = testsupport::label(faults);
        s += "loss " + std::to_string(static_cast<int>(loss));
        if (nestedBoxes)
            s += " nested";
        if (closeStopped)
            s += " stopped";
        return s;
    }
};

struct Outcome {
    testsupport::CallCounts calls{};
    unsigned refused = 0;
    std::size_t boxes = 0;
};

class ChorusFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        registryFile_ = std::filesystem::path(dir_.path().toStdString()) / "veldrin" / "registry.reg";
        boxes_.install();
    }
    void TearDown() override { boxes_.uninstall(); }

    static void pump()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }

    std::vector<char> block(std::size_t n, int seed) const
    {
        std::vector<char> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<char>((seed * 31 + static_cast<int>(i) * 7) & 0xFF);
        return v;
    }

    // One run with the scenario's faults in force throughout, the close
    // included. Checks the invariants and reports what happened.
    Outcome run(const Scenario& s)
    {
        SCOPED_TRACE(s.label());
        Outcome o;
        platform::FakeWaveAudio audio;
        testsupport::inject(audio, s.faults);
        boxes_.count = 0;
        boxes_.nested = s.nestedBoxes;

        auto form = std::make_unique<TForm1>(audio, registryFile_);
        form->show();
        const auto lose = [&](Loss at) {
            if (s.loss == at) {
                audio.loseDevices();
                pump();
            }
        };

        form->BitBtn1->click();
        lose(Loss::AfterSing);
        const auto three = block(3 * 1024, 1);
        audio.record(three.data(), three.size());
        pump();
        lose(Loss::AfterBlocks);
        audio.completePlay();
        audio.completePlay();
        pump();
        lose(Loss::AfterPlays);
        // Part of a block, then Stop returns it short.
        const auto part = block(500, 2);
        audio.record(part.data(), part.size());
        form->stopbutton->click();
        pump();
        if (!s.closeStopped) {
            form->BitBtn1->click();
            const auto two = block(2 * 1024, 3);
            audio.record(two.data(), two.size());
            pump();
            lose(Loss::AfterRestart);
        }

        // One close request; the devices hand back what they hold and the
        // window closes itself once both counts reach zero.
        form->close();
        for (int round = 0; round < 6 && form->isVisible(); ++round) {
            pump();
            audio.completeAllPlay();
            pump();
        }
        EXPECT_FALSE(form->isVisible()) << "the two-stage close did not end";
        EXPECT_EQ(form->recordCount(), 0);
        EXPECT_EQ(form->playCount(), 0);
        EXPECT_EQ(form->liveBuffers(), 0u) << "a record buffer was neither returned nor freed";

        form.reset();
        pump();  // completions posted to the destroyed window are dropped
        if (const auto* in = audio.in()) {
            EXPECT_FALSE(in->open);
            EXPECT_TRUE(in->queue.empty());
        }
        if (const auto* out = audio.out()) {
            EXPECT_FALSE(out->open);
            EXPECT_TRUE(out->queue.empty());
        }

        o.calls = testsupport::callCounts(audio);
        o.refused = testsupport::refusals(o.calls, s.faults);
        o.boxes = boxes_.count;
        return o;
    }

    QTemporaryDir dir_;
    std::filesystem::path registryFile_;
    testsupport::CountedBoxes boxes_;
};

TEST_F(ChorusFaults, EveryRefusalAtEveryStepAloneAndInPairsStillClosesAndFreesEverything)
{
    const Outcome clean = run({});
    ASSERT_EQ(clean.boxes, 0u);
    for (Call c : kHandled) {
        ASSERT_GT(clean.calls[static_cast<std::size_t>(c)], 0u) << testsupport::callName(c) << " is never reached";
    }

    unsigned scenarios = 0;
    unsigned refused = 0;
    const auto account = [&](const Scenario& s) {
        const Outcome o = run(s);
        ++scenarios;
        refused += o.refused;
        // A refusal that happened is reported.
        if (o.refused > 0) {
            EXPECT_GT(o.boxes, 0u) << s.label();
        }
        return !HasFailure();
    };

    // Alone: at every call of each kind, once and from there on, with plain
    // and nested boxes.
    for (Call c : kHandled) {
        const unsigned n = clean.calls[static_cast<std::size_t>(c)];
        for (unsigned skip = 0; skip < n; ++skip) {
            for (unsigned count : {1u, kForever}) {
                for (bool nested : {false, true}) {
                    for (bool stopped : {false, true}) {
                        if (!account({{{c, skip, count, platform::kError}}, Loss::None, nested, stopped}))
                            return;
                    }
                }
            }
        }
    }
    // In pairs: first, middle and last call of each kind, once and from there on.
    const auto steps = [&](Call c) { return testsupport::firstMiddleLast(clean.calls[static_cast<std::size_t>(c)]); };
    for (std::size_t i = 0; i < kHandled.size(); ++i) {
        for (std::size_t j = i + 1; j < kHandled.size(); ++j) {
            for (unsigned a : steps(kHandled[i])) {
                for (unsigned b : steps(kHandled[j])) {
                    for (unsigned count : {1u, kForever}) {
                        const Scenario s{
                            {{kHandled[i], a, count, platform::kError}, {kHandled[j], b, count, platform::kNoMemory}},
                            Loss::None, (a + b) % 2 == 1, a == 0};
                        if (!account(s))
                            return;
                    }
                }
            }
        }
    }
    std::printf("[ chorus faults ] %u scenarios, %u refusals injected\n", scenarios, refused);
    RecordProperty("scenarios", static_cast<int>(scenarios));
    RecordProperty("refusals", static_cast<int>(refused));
}

TEST_F(ChorusFaults, ServerLostAtEachStageAloneAndWithARefusalStillCloses)
{
    const Outcome clean = run({});
    unsigned scenarios = 0;
    for (Loss loss : {Loss::AfterSing, Loss::AfterBlocks, Loss::AfterPlays, Loss::AfterRestart}) {
        for (bool nested : {false, true}) {
            run({{}, loss, nested});
            ++scenarios;
            for (Call c : kHandled) {
                const unsigned n = clean.calls[static_cast<std::size_t>(c)];
                for (unsigned skip : {0u, n / 2})
                    run({{{c, skip, kForever, platform::kError}}, loss, nested});
                scenarios += 2;
                if (HasFailure())
                    return;
            }
        }
    }
    std::printf("[ chorus faults ] %u scenarios with the sound server lost\n", scenarios);
}

}  // namespace
