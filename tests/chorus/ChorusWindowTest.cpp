// The chorus window's audio loop, close protocol and stored slider positions,
// driven through the audio test double with recorded message boxes.
#include "tests/chorus/ChorusTestSupport.h"

#include "chorus/Voices.h"
#include "tests/support/EventWait.h"
#include "tests/support/ServerRun.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace {

using platform::MM_WIM_DATA;
using platform::MM_WOM_DONE;

// These four helpers list the form's widgets in voice order, so index n means the same voice in
// each of them and in the expected arrays; captions and stored value names count from 1.
std::array<QScrollBar*, 4> sliders(const TForm1& f)
{
    return {f.ScrollBar1, f.ScrollBar2, f.ScrollBar3, f.ScrollBar4};
}
std::array<QLabel*, 4> pictures(const TForm1& f)
{
    return {f.Image1, f.Image2, f.Image3, f.Image4};
}
std::array<QCheckBox*, 4> switches(const TForm1& f)
{
    return {f.CheckBox1, f.CheckBox2, f.CheckBox3, f.CheckBox4};
}
std::array<QProgressBar*, 6> levelBars(const TForm1& f)
{
    return {f.ProgressBar1, f.ProgressBar2, f.ProgressBar3, f.ProgressBar4, f.ProgressBar5, f.ProgressBar6};
}

// Byte i is offset + step * i, wrapped to 8 bits: ramp(300, 1, 40) runs 40, 41 ... 255 at i = 215
// and goes on with 0. Different steps make blocks distinguishable, so a test can tell lost or
// reordered ones.
std::vector<char> ramp(std::size_t n, int step, int offset = 0)
{
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>(static_cast<unsigned char>((offset + step * static_cast<int>(i)) & 0xFF));
    return v;
}

// One record buffer of unsigned 8-bit sound around 128, with `bin` cycles per 1024 samples.
// sine(20, 90) stays between 38 and 218; an amplitude above 127 would not fit the byte.
std::vector<char> sine(double bin, double amplitude)
{
    std::vector<char> v(TForm1::kBufferBytes);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double s = 128.0 + amplitude * std::sin(2.0 * M_PI * bin * static_cast<double>(i) / 1024.0);
        v[i] = static_cast<char>(static_cast<unsigned char>(std::lround(s)));
    }
    return v;
}

// Joins blocks in the order given, which is the order in which the output is expected to have
// played them.
std::vector<char> join(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Picture n (0-based) sized and centred for slider position `position`.
QRect pictureAt(int n, int position)
{
    // Integer division rounds down twice. At position 100 the width is 33 and half of it 16, so x
    // is 40 * n, exactly the design place. The 8 + 40 * n is the slider's left edge, and the
    // further 8 is half its width of 16.
    const int width = position / 3;
    return QRect(8 + 40 * n + 8 - width / 2, 3, width, 33);
}

using ChorusWindow = ChorusFixture;

TEST_F(ChorusWindow, FirstStartKeepsDesignPositionsAndSingsTheInputUnchanged)
{
    auto form = openForm();
    EXPECT_TRUE(boxes_.empty());
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(sliders(*form)[n]->value(), 100);
        EXPECT_EQ(pictures(*form)[n]->geometry(), QRect(40 * n, 3, 33, 33));
        EXPECT_FALSE(switches(*form)[n]->isChecked());
    }
    EXPECT_FALSE(std::filesystem::exists(registryFile_)) << "reading never creates the key";
    EXPECT_EQ(form->recordCount(), 4);
    EXPECT_EQ(form->playCount(), 0);
    ASSERT_NE(audio_.in(), nullptr);
    // The device's own queue is compared as well as the form's count, because the count alone
    // would not prove that the buffers arrived.
    EXPECT_EQ(audio_.in()->queue.size(), 4u);
    EXPECT_FALSE(audio_.in()->running) << "recording waits for Sing";
    EXPECT_EQ(audio_.in()->format.samplesPerSec, 22050u);
    EXPECT_EQ(audio_.in()->format.bitsPerSample, 8u);
    EXPECT_EQ(audio_.in()->format.avgBytesPerSec, 22050u);
    EXPECT_EQ(audio_.out()->format.blockAlign, 1u);

    form->BitBtn1->click();
    // With all switches off a block must come out byte for byte, so the input itself serves as the
    // expected output below.
    const auto block = ramp(1024, 7);
    ASSERT_EQ(audio_.record(block.data(), block.size()), block.size());
    pump();
    EXPECT_EQ(form->playCount(), 1);
    EXPECT_EQ(form->recordCount(), 4) << "a fresh record buffer replaces the one consumed";
    EXPECT_EQ(audio_.completeAllPlay(), 1u);
    pump();
    EXPECT_EQ(audio_.out()->played, block);
    EXPECT_EQ(form->playCount(), 0);
    EXPECT_EQ(form->liveBuffers(), 4u) << "the played buffer was freed";
    EXPECT_TRUE(boxes_.empty());
}

// Values are read from 1 to 4 and reading ends at the first bad one. Sliders before it take their
// stored positions, the rest stay at 100, and one box appears. In "3 missing" slider 4 therefore
// stays at 100 although 140 is stored.
TEST_F(ChorusWindow, RestoresStoredPositions)
{
    struct Case {
        const char* name;
        const char* lines;
        std::array<int, 4> positions;
        std::vector<Box> boxes;
    };
    const Box missing{"'' is not a valid integer value.", "Harmonette"};
    // A number outside 50 to 150 is no error: 200 becomes 150, and 20 and -7 become 50, without a
    // box. A leading plus sign is accepted, but a leading space, a letter, a value of another type
    // or a number too large for 32 bits is reported.
    const Case cases[] = {
        {"150 50 100 75", "\"1\"=\"150\"\n\"2\"=\"50\"\n\"3\"=\"100\"\n\"4\"=\"75\"\n", {150, 50, 100, 75}, {}},
        {"clamped", "\"1\"=\"200\"\n\"2\"=\"20\"\n\"3\"=\"-7\"\n\"4\"=\"+149\"\n", {150, 50, 50, 149}, {}},
        {"letters in 2", "\"1\"=\"120\"\n\"2\"=\"1x0\"\n\"3\"=\"130\"\n\"4\"=\"140\"\n", {120, 100, 100, 100},
            {{"'1x0' is not a valid integer value.", "Harmonette"}}},
        {"space in 1", "\"1\"=\" 70\"\n\"2\"=\"60\"\n", {100, 100, 100, 100},
            {{"' 70' is not a valid integer value.", "Harmonette"}}},
        {"3 missing", "\"1\"=\"120\"\n\"2\"=\"60\"\n\"4\"=\"140\"\n", {120, 60, 100, 100}, {missing}},
        {"key without values", "", {100, 100, 100, 100}, {missing}},
        {"2 not a string", "\"1\"=\"120\"\n\"2\"=dword:00000032\n\"3\"=\"130\"\n", {120, 100, 100, 100},
            {{"Invalid data type for '2'.", "Harmonette"}}},
        {"beyond 32 bits", "\"1\"=\"99999999999\"\n", {100, 100, 100, 100},
            {{"'99999999999' is not a valid integer value.", "Harmonette"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook appends to one list for the whole test, so each case has to start with it
        // empty.
        boxes_.clear();
        storeValues(c.lines);
        auto form = openForm();
        EXPECT_EQ(boxes_, c.boxes);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(sliders(*form)[n]->value(), c.positions[n]) << "slider " << n + 1;
            EXPECT_EQ(pictures(*form)[n]->geometry(), pictureAt(n, c.positions[n])) << "picture " << n + 1;
        }
        EXPECT_EQ(form->recordCount(), 4) << "start-up goes on after a failed reading";
    }
}

TEST_F(ChorusWindow, StoredPicturesAreSizedAndCentredOnTheirSliders)
{
    storeValues("\"1\"=\"150\"\n\"2\"=\"50\"\n\"3\"=\"100\"\n\"4\"=\"75\"\n");
    auto form = openForm();
    // Literal rectangles check the placing without relying on pictureAt(). Position 150 gives
    // width 50 and x = 16 - 25 = -9, so the first picture may reach past the window's left edge.
    // Position 75 on slider 4 gives width 25 and x = 136 - 12 = 124.
    const std::array<QRect, 4> expected{
        QRect(-9, 3, 50, 33), QRect(48, 3, 16, 33), QRect(80, 3, 33, 33), QRect(124, 3, 25, 33)};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(pictures(*form)[n]->geometry(), expected[n]) << "picture " << n + 1;
}

TEST_F(ChorusWindow, SliderMovesResizeTheirPictureAndResetKeepsTheSwitches)
{
    auto form = openForm();
    // triggerAction() moves a slider the way a user's key or click does, so steps and limits take
    // part, which setValue() would bypass.
    form->ScrollBar1->triggerAction(QAbstractSlider::SliderToMaximum);
    form->ScrollBar2->triggerAction(QAbstractSlider::SliderToMinimum);
    form->ScrollBar3->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    form->ScrollBar4->triggerAction(QAbstractSlider::SliderPageStepSub);
    // A page step moves by 1, from 100 to 99, just like a single step; QScrollBar's default page
    // step would be 10.
    const std::array<int, 4> moved{150, 50, 101, 99};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(sliders(*form)[n]->value(), moved[n]);
        EXPECT_EQ(pictures(*form)[n]->geometry(), pictureAt(n, moved[n])) << "picture " << n + 1;
    }
    form->CheckBox2->setChecked(true);
    form->CheckBox4->setChecked(true);

    form->Button2->click();
    // Switches 2 and 4 were ticked before the reset, and they must still be ticked after it.
    const std::array<bool, 4> ticked{false, true, false, true};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(sliders(*form)[n]->value(), 100);
        EXPECT_EQ(pictures(*form)[n]->geometry(), QRect(40 * n, 3, 33, 33));
        EXPECT_EQ(switches(*form)[n]->isChecked(), ticked[n]);
    }
}

TEST_F(ChorusWindow, EachSwitchAndSliderDrivesItsVoice)
{
    struct Case {
        int voice;  // 0-based
        int position;
    };
    // Each case uses a different voice, so a switch or slider wired to the wrong voice gives other
    // samples than expected. Three positions lie off the design value and one lies on it.
    const Case cases[] = {{0, 50}, {2, 150}, {3, 75}, {1, 100}};
    const auto input = sine(20.0, 90.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice + 1);
        auto form = openForm();
        switches(*form)[c.voice]->setChecked(true);
        sliders(*form)[c.voice]->setValue(c.position);
        form->BitBtn1->click();
        ASSERT_EQ(audio_.record(input.data(), input.size()), input.size());
        pump();
        audio_.completeAllPlay();
        pump();

        // The expected block comes from the same core, called directly with only this voice on.
        // This checks the wiring from the widgets to the core and not the sound of the voice
        // itself.
        std::array<chorus::VoiceSetting, 4> voices{};
        voices[static_cast<std::size_t>(c.voice)] = {true, c.position};
        std::memcpy(chorus::samples, input.data(), input.size());
        const chorus::BandLevels levels = chorus::transform(voices);
        const std::vector<char> expected(
            reinterpret_cast<const char*>(chorus::samples), reinterpret_cast<const char*>(chorus::samples) + 1024);
        EXPECT_EQ(audio_.out()->played, expected);
        // Without this check a voice that did nothing would pass, because output and expectation
        // would both equal the input. At position 100 no change is demanded.
        if (c.position != 100) {
            EXPECT_NE(expected, input) << "the voice must change the block";
        }
        // Levels from the core may lie outside the bar's range of 0 to 100, so the expectation is
        // limited in the same way.
        for (std::size_t b = 0; b < 6; ++b)
            EXPECT_EQ(levelBars(*form)[b]->value(), std::clamp(levels[b], 0, 100)) << "bar " << b + 1;
    }
}

TEST_F(ChorusWindow, LoudBlocksShowFullBars)
{
    auto form = openForm();
    form->BitBtn1->click();
    std::vector<char> loud(1024);
    // Four samples low and four high make a period of 8, hence 1024 / 8 = 128 cycles in the block,
    // at the largest swing a byte allows.
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<char>((i / 4) % 2 ? 255 : 0);  // strong odd harmonics of bin 128
    ASSERT_EQ(audio_.record(loud.data(), loud.size()), loud.size());
    pump();
    std::memcpy(chorus::samples, loud.data(), loud.size());
    const chorus::BandLevels levels = chorus::transform({});
    // Makes sure the input really drives some level beyond 100; otherwise the limit checked below
    // would never come into play.
    ASSERT_GT(*std::max_element(levels.begin(), levels.end()), 100);
    for (std::size_t b = 0; b < 6; ++b)
        EXPECT_EQ(levelBars(*form)[b]->value(), std::min(levels[b], 100)) << "bar " << b + 1;
}

// Counts the paint events that reach the watched widgets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const std::vector<QWidget*>& widgets)
    {
        // Entering each widget with zero makes count() valid for one that is never painted; asking
        // for a widget that was not watched throws from at().
        for (QWidget* w : widgets) {
            w->installEventFilter(this);
            counts_[w] = 0;
        }
    }
    int count(QObject* widget) const { return counts_.at(widget); }
    void clear()
    {
        for (auto& entry : counts_)
            entry.second = 0;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts_[watched];
        // The event is only counted and then passed on, so the widget still paints as usual.
        return false;
    }

private:
    std::map<QObject*, int> counts_;
};

TEST_F(ChorusWindow, EachBlockPaintsTheChangedLevelBarsOnceAndUnchangedLevelsNothing)
{
    auto form = openForm();
    form->BitBtn1->click();
    // Paints caused by opening the window and starting to sing are let through first, so that the
    // counters see only those caused by a block.
    testsupport::runFor(200);
    const auto bars = levelBars(*form);
    PaintCounter paints({bars.begin(), bars.end()});
    PaintCounter panel({form->Panel1});
    std::vector<char> loud(1024);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<char>((i / 4) % 2 ? 255 : 0);
    // Only bars whose value differs from this snapshot must be painted in the first round; a bar
    // that the loud block leaves as it was is not checked there.
    std::array<int, 6> before{};
    for (std::size_t b = 0; b < 6; ++b)
        before[b] = bars[b]->value();

    // The same block is sent twice. The first round changes levels and the second repeats them, so
    // in the second no bar may be painted at all.
    for (int round = 0; round < 2; ++round) {
        paints.clear();
        panel.clear();
        ASSERT_EQ(audio_.record(loud.data(), loud.size()), loud.size());
        pump();
        audio_.completeAllPlay();
        // Repainting is scheduled through the event loop, so the test has to run one for a while;
        // pump() alone is not enough to wait for the paints.
        testsupport::runFor(200);
        for (std::size_t b = 0; b < 6; ++b) {
            if (round == 1) {
                EXPECT_EQ(paints.count(bars[b]), 0) << "bar " << b + 1 << " shows the same level again";
            } else if (bars[b]->value() != before[b]) {
                EXPECT_EQ(paints.count(bars[b]), 1) << "bar " << b + 1 << " changed";
            }
        }
        // The panel behind the bars is drawn in one pass for all of them.
        EXPECT_LE(panel.count(form->Panel1), 1);
    }
}

TEST_F(ChorusWindow, CloseWhileIdleDrainsTheRecordBuffersWithoutEverPlaying)
{
    auto form = openForm();
    form->ScrollBar3->setValue(140);
    // The click is refused as a close but starts the drain. The window goes only when pump() has
    // delivered the returned buffers and the close request that follows the last of them.
    form->closeButton->click();
    EXPECT_TRUE(form->isVisible()) << "the first request is refused";
    EXPECT_TRUE(form->closing());
    EXPECT_FALSE(form->canClose());
    pump();
    EXPECT_FALSE(form->isVisible()) << "the drain asked for the close again";
    EXPECT_TRUE(form->canClose());
    EXPECT_EQ(form->recordCount(), 0);
    EXPECT_EQ(form->liveBuffers(), 0u);
    EXPECT_EQ(audio_.callCount(Call::OutPrepare), 0u);
    EXPECT_EQ(audio_.callCount(Call::OutWrite), 0u);
    // All four record buffers come back through completions, one message each, even though no
    // sound was ever recorded.
    EXPECT_EQ(std::count_if(audio_.completions().begin(), audio_.completions().end(),
                  [](const auto& c) { return c.message == MM_WIM_DATA; }),
        4);
    EXPECT_FALSE(audio_.in()->open);
    EXPECT_EQ(form->recordDevice(), nullptr);
    EXPECT_TRUE(audio_.out()->open) << "an output that held nothing stays open until the end";
    // Closing writes all the positions, the moved one and the untouched ones, though the key did
    // not exist before.
    EXPECT_EQ(storedValue("3"), "140");
    EXPECT_EQ(storedValue("1"), "100");
    EXPECT_TRUE(boxes_.empty());
    // Destroying the form is what closes the output in this case.
    form.reset();
    EXPECT_FALSE(audio_.out()->open);
}

TEST_F(ChorusWindow, CloseWhileSingingFreesEveryBufferAndSavesThePositions)
{
    storeValues("\"1\"=\"60\"\n\"2\"=\"70\"\n\"3\"=\"80\"\n\"4\"=\"90\"\n");
    auto form = openForm();
    form->ScrollBar2->setValue(130);
    form->BitBtn1->click();
    const auto blocks = ramp(3 * 1024, 3);
    ASSERT_EQ(audio_.record(blocks.data(), blocks.size()), blocks.size());
    pump();
    EXPECT_EQ(form->playCount(), 3);
    ASSERT_TRUE(audio_.completePlay());
    pump();
    EXPECT_EQ(form->playCount(), 2);
    // Three blocks were queued and one has finished, which leaves two play buffers beside the four
    // record buffers.
    EXPECT_EQ(form->liveBuffers(), 6u);

    EXPECT_FALSE(form->close());
    pump();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->liveBuffers(), 0u);
    EXPECT_EQ(form->playCount(), 0);
    EXPECT_EQ(form->recordCount(), 0);
    EXPECT_FALSE(audio_.in()->open);
    EXPECT_FALSE(audio_.out()->open);
    EXPECT_EQ(form->playDevice(), nullptr);
    // Only the block completed before the close counts as played; the other two came back through
    // the reset.
    EXPECT_EQ(audio_.out()->played.size(), 1024u) << "reset buffers come back without playing";
    EXPECT_FALSE(form->BitBtn1->isHidden()) << "the idle look returns";
    EXPECT_TRUE(form->stopbutton->isHidden());
    EXPECT_TRUE(form->Panel1->isHidden());
    // Slider 2 was moved from 70 to 130 after loading; the others keep the values they were loaded
    // with.
    const char* expected[] = {"60", "130", "80", "90"};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(storedValue(std::to_string(n + 1).c_str()), expected[n]);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ChorusWindow, StopReturnsThePartialBlockWhichPlaysFirstWhenSingingResumes)
{
    auto form = openForm();
    form->BitBtn1->click();
    const auto a = ramp(1024, 5);
    ASSERT_EQ(audio_.record(a.data(), a.size()), a.size());
    pump();
    // These 300 bytes only partly fill the next record buffer, so no completion is due until Stop
    // hands the buffer back early.
    const auto b = ramp(300, 1, 40);
    ASSERT_EQ(audio_.record(b.data(), b.size()), b.size());

    form->stopbutton->click();
    EXPECT_FALSE(form->BitBtn1->isHidden());
    EXPECT_TRUE(form->Image1->isHidden());
    pump();
    // Block a was never completed, so the partial block stands second in the queue and the playing
    // order can be checked later.
    EXPECT_EQ(form->playCount(), 2) << "the early block was processed and queued behind the first";
    // The returned buffer was replaced although recording has stopped, so Sing can resume with a
    // full set.
    EXPECT_EQ(form->recordCount(), 4);
    EXPECT_FALSE(audio_.in()->running);
    EXPECT_FALSE(audio_.completePlay()) << "the output is paused";
    EXPECT_EQ(audio_.record(a.data(), a.size()), 0u) << "the input is stopped";

    form->BitBtn1->click();
    const auto c = ramp(1024, 11);
    ASSERT_EQ(audio_.record(c.data(), c.size()), c.size());
    pump();
    EXPECT_EQ(audio_.completeAllPlay(), 3u);
    pump();
    auto bFilled = b;
    // A short block still takes up a full play buffer: 300 recorded bytes are followed by 724
    // bytes of 128, the midline of unsigned 8-bit sound.
    bFilled.resize(1024, static_cast<char>(128));  // silence past the recorded length
    EXPECT_EQ(audio_.out()->played, join({a, bFilled, c}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ChorusWindow, PlayQueueRunningDryKeepsTheOutputOpen)
{
    auto form = openForm();
    form->BitBtn1->click();
    const auto first = ramp(1024, 2);
    ASSERT_EQ(audio_.record(first.data(), first.size()), first.size());
    pump();
    audio_.completeAllPlay();
    pump();
    // An empty play queue also occurs at the end of a drain. Here no close was requested, so it
    // must neither close the output nor let the window go.
    EXPECT_EQ(form->playCount(), 0);
    EXPECT_TRUE(audio_.out()->open);
    EXPECT_NE(form->playDevice(), nullptr);
    EXPECT_FALSE(form->canClose());
    EXPECT_TRUE(form->isVisible());

    // A second block proves that the output kept open still works; both blocks end up on the same
    // device, in order.
    const auto second = ramp(1024, 9);
    ASSERT_EQ(audio_.record(second.data(), second.size()), second.size());
    pump();
    EXPECT_EQ(form->playCount(), 1);
    audio_.completeAllPlay();
    pump();
    EXPECT_EQ(audio_.out()->played, join({first, second}));
    EXPECT_TRUE(boxes_.empty());
}

// Every failing call shows its box and the loop goes on; a refused buffer is
// not counted, so the drain at close still ends.
TEST_F(ChorusWindow, RefusedCallsAreReportedAndTheDrainStillEnds)
{
    const Box inPrepare{"In Prepare error", "error"};
    const Box addBuffer{"Add buffer error", "error"};
    struct Case {
        const char* name;
        Call call;
        // Number of calls let through before the failures begin. With 4, the calls made while the
        // window opens succeed and the first requeue is hit.
        unsigned skip;
        unsigned count;
        std::vector<Box> boxes;
        // Refused buffers are not counted: one failed add leaves 3 of 4, and a failure on every
        // add leaves 0.
        int recordCount;     // after one sung block
        std::size_t played;  // bytes
        bool closesAtOnce;
    };
    // One refusal can bring several boxes, because the loop carries on with the next call. A
    // refused record handle yields a prepare and an add error for each of the four buffers, then
    // the start error from Sing. A refused format query is only reported; the devices still open
    // and the block plays. A refused unprepare costs no sound either.
    const Case cases[] = {
        {"play format", Call::OutQuery, 0, 1, {{"Error", "Play format not supported"}}, 4, 1024, false},
        {"record format", Call::InQuery, 0, 1, {{"Error", "Record format not supported"}}, 4, 1024, false},
        {"play handle", Call::OutOpen, 0, 1,
            {{"Error", "Problem creating play handle"}, {"Play Start error", "error"}, {"Out Prepare error", "error"},
                {"Wave out error", "error"}},
            4, 0, false},
        {"record handle", Call::InOpen, 0, 1,
            {{"Error", "Problem creating record handle"}, inPrepare, addBuffer, inPrepare, addBuffer, inPrepare,
                addBuffer, inPrepare, addBuffer, {"Record Start error", "error"}},
            0, 0, true},
        {"first record prepare", Call::InPrepare, 0, 1, {inPrepare, addBuffer}, 3, 1024, false},
        {"requeue prepare", Call::InPrepare, 4, 1, {inPrepare, addBuffer}, 3, 1024, false},
        {"first add buffer", Call::InAddBuffer, 0, 1, {addBuffer}, 3, 1024, false},
        {"every add buffer", Call::InAddBuffer, 0, platform::FakeWaveAudio::kForever,
            {addBuffer, addBuffer, addBuffer, addBuffer}, 0, 0, true},
        {"record start", Call::InStart, 0, 1, {{"Record Start error", "error"}}, 4, 0, false},
        {"play restart", Call::OutRestart, 0, 1, {{"Play Start error", "error"}}, 4, 1024, false},
        {"record unprepare", Call::InUnprepare, 0, 1, {{"In Un Prepare error", "error"}}, 4, 1024, false},
        {"play prepare", Call::OutPrepare, 0, 1, {{"Out Prepare error", "error"}, {"Wave out error", "error"}}, 4, 0,
            false},
        {"play write", Call::OutWrite, 0, 1, {{"Wave out error", "error"}}, 4, 0, false},
        {"play unprepare", Call::OutUnprepare, 0, 1, {{"Out Un Prepare error", "error"}}, 4, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        audio_.clearFailures();
        // Armed before the form is built, since the format queries, the opening of the devices and
        // the first four record buffers belong to its start-up.
        audio_.failCall(c.call, platform::kError, c.skip, c.count);
        auto form = openForm();
        form->BitBtn1->click();
        const auto block = ramp(1024, 13);
        audio_.record(block.data(), block.size());
        pump();
        audio_.completeAllPlay();
        pump();
        EXPECT_EQ(boxes_, c.boxes);
        EXPECT_EQ(form->recordCount(), c.recordCount);
        EXPECT_EQ(form->playCount(), 0);
        // The audio double is shared by all cases, so a device that is absent or closed counts as
        // having played nothing in this one.
        const std::size_t played = audio_.out() != nullptr && audio_.out()->open ? audio_.out()->played.size() : 0;
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(form->liveBuffers(), static_cast<std::size_t>(c.recordCount)) << "refused buffers are freed";

        // From here on each call succeeds again, so the close below tests only whether the counts
        // left by the failure let the drain finish.
        audio_.clearFailures();
        boxes_.clear();
        EXPECT_EQ(form->close(), c.closesAtOnce);
        pump();
        EXPECT_FALSE(form->isVisible()) << "the drain ended";
        EXPECT_EQ(form->liveBuffers(), 0u);
        // A close granted at once has no last buffer whose return would close the input, so the
        // device is not checked in that case.
        if (!c.closesAtOnce) {
            EXPECT_EQ(form->recordDevice(), nullptr) << "the input closed with its last buffer";
        }
        EXPECT_TRUE(boxes_.empty());
        form.reset();
        if (audio_.in() != nullptr) {
            EXPECT_FALSE(audio_.in()->open);
        }
        if (audio_.out() != nullptr) {
            EXPECT_FALSE(audio_.out()->open);
        }
    }
}

TEST_F(ChorusWindow, LostDevicesEmptyTheLoopWithoutClosingTheWindowUnasked)
{
    auto form = openForm();
    form->BitBtn1->click();
    audio_.loseDevices();
    pump();
    // The first returned block is refused by the output: told once; the
    // others are released without a word, and nothing is requeued.
    EXPECT_EQ(boxes_, (std::vector<Box>{{"Wave out error", "error"}}));
    EXPECT_EQ(form->recordCount(), 0);
    EXPECT_EQ(form->playCount(), 0);
    EXPECT_EQ(form->liveBuffers(), 0u);
    EXPECT_EQ(form->recordDevice(), nullptr);
    EXPECT_EQ(form->playDevice(), nullptr);
    // The title carries the news of the loss and stays after the box is gone.
    EXPECT_EQ(form->windowTitle(), TForm1::kSoundLostTitle);
    EXPECT_TRUE(form->isVisible()) << "nobody asked to close";
    boxes_.clear();
    EXPECT_TRUE(form->close()) << "nothing is held, so the close is granted at once";
    EXPECT_TRUE(boxes_.empty());
}

// Singing or not when the server went away, the loop comes back as it was.
TEST_F(ChorusWindow, LoopComesBackAsItWasWhenTheServerAnswersAgain)
{
    for (const bool singing : {true, false}) {
        SCOPED_TRACE(singing ? "singing" : "idle");
        auto form = openForm();
        if (singing)
            form->BitBtn1->click();
        // Kept only for comparison with the device opened after the recovery; it is not
        // dereferenced.
        const auto* oldIn = audio_.in();
        audio_.loseDevices();
        pump();
        ASSERT_TRUE(form->loop().recovering());
        audio_.restoreServer();
        QElapsedTimer timer;
        timer.start();
        // Recovery needs a running event loop, which pump() does not provide. The time limit turns
        // a recovery that never comes into a failed assertion instead of a hang.
        while (form->loop().recovering() && timer.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(form->loop().recovering());
        EXPECT_EQ(form->windowTitle(), "Harmonette");
        ASSERT_NE(audio_.in(), oldIn);
        EXPECT_TRUE(audio_.in()->open);
        // An idle loop has to come back with its input open but not running, as before Sing is
        // pressed.
        EXPECT_EQ(audio_.in()->running, singing);
        EXPECT_EQ(form->recordCount(), TForm1::kRecordBuffers);
        if (singing) {
            const auto one = ramp(1024, 5);
            audio_.record(one.data(), one.size());
            pump();
            EXPECT_EQ(form->playCount(), 1) << "singing again";
        }
        // The loss is told once whether or not the window was singing, and the recovery adds no
        // box.
        EXPECT_EQ(boxes_.size(), 1u);
        // The form goes before the list is cleared, so anything reported during its teardown
        // cannot leak into the next round.
        form.reset();
        boxes_.clear();
    }
}

// Nobody answers the loss box while the server comes and goes again and
// again: the later losses show in the title alone, so boxes do not pile up
// one inside the other; once the box is answered the loop runs on with its
// own four record buffers.
TEST_F(ChorusWindow, LossesWhileTheLossBoxWaitsOpenNoOtherBox)
{
    auto form = openForm();
    form->BitBtn1->click();
    // `open` counts boxes being shown at this moment and `deepest` the highest such count; a box
    // raised inside another would take it to 2.
    int open = 0;
    int deepest = 0;
    bool cycled = false;
    // This hook stands for a modal box left unanswered: while it has not returned, it runs events
    // and lets devices come and go, and the loop's handler that raised the box is still on the
    // stack.
    platform::setMessageBoxHook([&](QWidget*, const QString& text, const QString& title) {
        boxes_.push_back(Box{text, title});
        deepest = std::max(deepest, ++open);
        // Only the first box plays out the cycles. A further box, which would itself be a failure,
        // returns at once instead of starting them again.
        if (!cycled) {
            cycled = true;
            for (int i = 0; i < 3; ++i) {
                audio_.restoreServer();
                EXPECT_TRUE(testsupport::runUntil([&] { return !form->loop().recovering(); }));
                EXPECT_EQ(form->windowTitle(), "Harmonette");
                audio_.loseDevices();
                pump();
                EXPECT_TRUE(form->loop().recovering());
                EXPECT_EQ(form->windowTitle(), TForm1::kSoundLostTitle);
            }
            // The server is back before the box is answered, so the interrupted handler continues
            // on a loop that has already been rebuilt.
            audio_.restoreServer();
            EXPECT_TRUE(testsupport::runUntil([&] { return !form->loop().recovering(); }));
        }
        --open;
    });
    audio_.loseDevices();
    pump();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(boxes_, (std::vector<Box>{{"Wave out error", "error"}}));
    // Three recoveries inside the cycles and one after them make four.
    EXPECT_EQ(form->loop().recoveries(), 4);
    ASSERT_FALSE(form->loop().recovering());
    EXPECT_EQ(form->windowTitle(), "Harmonette");
    EXPECT_EQ(form->recordCount(), TForm1::kRecordBuffers) << "the answered box's handler queued one more";
    EXPECT_EQ(form->liveBuffers(), static_cast<std::size_t>(TForm1::kRecordBuffers));
    const auto one = ramp(1024, 5);
    ASSERT_EQ(audio_.record(one.data(), one.size()), one.size());
    pump();
    EXPECT_EQ(form->playCount(), 1) << "singing again";
    EXPECT_EQ(boxes_.size(), 1u);
    // The record buffers are still out, so this close is refused first. That it then completes
    // shows the counts are still right after the nested recoveries.
    EXPECT_FALSE(form->close());
    audio_.completeAllPlay();
    pump();
    EXPECT_FALSE(form->isVisible()) << "the drain ended";
    EXPECT_EQ(boxes_.size(), 1u);
}

// harmonette has no device lists: it always follows the desktop's defaults.
TEST_F(ChorusWindow, SingingMovesToTheDesktopsNewDefaultDevices)
{
    const platform::DeviceCaps mic{"Microphone", platform::kAllStandardFormats, "mic"};
    const platform::DeviceCaps headset{"Headset", platform::kAllStandardFormats, "headset"};
    // The first entry stands for the desktop's default, so the order of this list decides which
    // device is followed.
    audio_.setInDevices({mic, headset});
    auto form = openForm();
    form->BitBtn1->click();
    const auto* before = audio_.in();
    // A device added behind the default changes nothing.
    audio_.setInDevices({mic, headset, {"Webcam", platform::kAllStandardFormats, "webcam"}});
    // Changing the list alone tells the loop nothing; the announcement makes it look again.
    audio_.announceDevices();
    pump();
    EXPECT_FALSE(form->loop().recovering());
    EXPECT_EQ(audio_.in(), before) << "nothing changed for it";

    // The same two devices in the other order: headset is now the default, so the loop must reopen
    // there.
    audio_.setInDevices({headset, mic});
    audio_.announceDevices();
    pump();
    ASSERT_TRUE(testsupport::runUntil([&] { return !form->loop().recovering(); }));
    ASSERT_NE(audio_.in(), before);
    platform::DeviceCaps caps;
    // Looks up the device by the id it was opened with, which proves where the new input leads and
    // not merely that it is a different one.
    ASSERT_EQ(audio_.inDeviceCaps(audio_.in()->id, caps), platform::kNoError);
    EXPECT_EQ(caps.name, "headset");
    EXPECT_TRUE(audio_.in()->running) << "still singing";
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form->windowTitle(), "Harmonette");
}

TEST_F(ChorusWindow, DestroyedWhileSingingTakesBackEveryBuffer)
{
    auto form = openForm();
    form->BitBtn1->click();
    // Two full blocks go on to the output, and 100 bytes leave a third record buffer partly
    // filled. That makes 2 play and 4 record buffers, the six counted below.
    const auto blocks = ramp(2 * 1024 + 100, 3);
    audio_.record(blocks.data(), blocks.size());
    pump();
    EXPECT_EQ(form->liveBuffers(), 6u);
    // No close request comes first, so the destructor itself has to take back the buffers from
    // both devices, with no drain to do it.
    form.reset();
    EXPECT_FALSE(audio_.in()->open);
    EXPECT_FALSE(audio_.out()->open);
    // An entry left in a device queue would refer to a buffer whose owner no longer exists.
    EXPECT_TRUE(audio_.in()->queue.empty());
    EXPECT_TRUE(audio_.out()->queue.empty());
    pump();  // completions posted to the gone window are dropped
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
