// Result texts, event types and the message box hook.
#include "platform/desktop/MessageBox.h"
#include "platform/audio/WaveAudio.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

// Each text goes into a set, which drops duplicates. Two codes sharing a text would therefore
// leave it too small for the count at the end.
TEST(WaveAudioBasics, EveryResultCodeHasItsOwnText)
{
    const MmResult codes[] = {kNoError, kError, kBadDeviceId, kAllocated, kInvalidHandle, kNoDriver, kNoMemory,
        kInvalidParam, kBadFormat, kStillPlaying, kUnprepared};
    std::set<std::string> texts;
    for (MmResult c : codes) {
        const std::string t = errorText(c);
        EXPECT_FALSE(t.empty()) << c;
        texts.insert(t);
    }
    // 9999 is not in the list, so this asks for the fallback text. It must differ from the eleven
    // others as well, which makes 11 + 1 = 12 entries.
    texts.insert(errorText(9999));
    EXPECT_EQ(texts.size(), std::size(codes) + 1);
}

TEST(WaveAudioBasics, EventTypesAreDistinctAndCarryTheirMessage)
{
    const QEvent::Type wim = WaveEvent::typeFor(MM_WIM_DATA);
    const QEvent::Type wom = WaveEvent::typeFor(MM_WOM_DONE);
    // Qt keeps the numbers below QEvent::User for its own events, so a custom type must not fall
    // there.
    EXPECT_GE(wim, QEvent::User);
    EXPECT_GE(wom, QEvent::User);
    EXPECT_NE(wim, wom);
    EXPECT_EQ(WaveEvent::typeFor(MM_WIM_DATA), wim) << "stable";
    // A number that is neither of the two messages gets no type of its own.
    EXPECT_EQ(WaveEvent::typeFor(0x3BE), QEvent::None);
    WaveHeader h;
    // Only the address is compared, so any object can stand for the device.
    int device = 0;
    WaveEvent e(MM_WOM_DONE, &device, &h);
    EXPECT_EQ(e.type(), wom);
    EXPECT_EQ(e.message(), MM_WOM_DONE);
    EXPECT_EQ(e.device(), &device);
    EXPECT_EQ(e.header(), &h);
}

TEST(MessageBoxTest, HookRecordsInsteadOfShowing)
{
    struct Shown {
        QWidget* owner;
        QString text, title;
    };
    std::vector<Shown> shown;
    // The hook holds a reference to the local vector, so it must be removed before the test
    // returns.
    setMessageBoxHook([&](QWidget* o, const QString& text, const QString& title) {
        shown.push_back({o, text, title});
    });
    QWidget owner;
    messageBox(&owner, "Add buffer error", "error");
    messageBox(nullptr, "Error", "Play format not supported");
    // Removed ahead of the ASSERT, whose early return would otherwise leave the hook pointing at a
    // dead vector.
    setMessageBoxHook({});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].owner, &owner);
    EXPECT_EQ(shown[0].text, "Add buffer error");
    EXPECT_EQ(shown[0].title, "error");
    EXPECT_EQ(shown[1].owner, nullptr);
    EXPECT_EQ(shown[1].title, "Play format not supported");
}

TEST(MessageBoxTest, RealBoxIsModalWithOneOkButtonAndReturnsWhenPressed)
{
    // An empty hook brings the real box back.
    setMessageBoxHook({});
    QString seenText, seenTitle;
    // A value no box can report, so the count check fails if the callback never gets that far.
    int buttons = -1;
    bool modal = false;
    // Runs inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        modal = box->isModal();
        seenText = box->text();
        seenTitle = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        // Pressing OK ends the box's loop and lets messageBox return, so everything is read from
        // the box before this.
        box->button(QMessageBox::Ok)->click();
    });
    messageBox(nullptr, "Wave out error", "error");
    EXPECT_TRUE(modal);
    EXPECT_EQ(seenText, "Wave out error");
    EXPECT_EQ(seenTitle, "error");
    EXPECT_EQ(buttons, 1);
}

}  // namespace
}  // namespace platform
