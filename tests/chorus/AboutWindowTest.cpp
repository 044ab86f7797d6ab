// The About window: its layout, OK and Esc, the inert address, and its modal
// show from the chorus window.
#include "tests/chorus/ChorusTestSupport.h"

#include "chorus/about.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Checks a freshly made window without showing it, so these values come from its construction
// alone.
TEST(AboutWindow, HasItsPictureButtonAndAddress)
{
    TForm2 about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(about.size(), QSize(225, 220));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.pos(), QPoint(273, 120));
    EXPECT_FALSE(about.isVisible()) << "created hidden";
    EXPECT_EQ(about.Image1->geometry(), QRect(0, 0, 225, 220));
    // The picture's own size is checked besides the label's geometry, since a label keeps its
    // rectangle even when no image was loaded.
    EXPECT_EQ(about.Image1->pixmap().size(), QSize(225, 220));
    EXPECT_EQ(about.Button1->geometry(), QRect(147, 183, 57, 25));
    EXPECT_EQ(about.Button1->text(), QStringLiteral("OK"));
    EXPECT_EQ(about.Edit1->geometry(), QRect(88, 25, 128, 19));
    EXPECT_TRUE(about.Edit1->isReadOnly());
    EXPECT_FALSE(about.Edit1->hasFrame());
    EXPECT_EQ(about.Edit1->text(), QString::fromLatin1(TForm2::kHomepage));
    EXPECT_EQ(about.Edit1->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(about.Edit1->palette().color(QPalette::Text), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_TRUE(about.Edit1->font().bold());
    EXPECT_EQ(about.Edit1->font().pixelSize(), 13);
    EXPECT_EQ(about.Edit1->cursor().shape(), Qt::PointingHandCursor);
}

// Runs the dialog once per way of closing it, on the same object, so the second round also shows
// that it can be opened again.
TEST(AboutWindow, OkAndEscBothCloseWithCancel)
{
    TForm2 about;
    struct Case {
        const char* name;
        std::function<void()> press;
    };
    const Case cases[] = {
        {"OK", [&about] { QTest::mouseClick(about.Button1, Qt::LeftButton); }},
        {"Esc", [&about] { QTest::keyClick(&about, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool wasVisible = false;
        // exec() returns only once the dialog closes, so the press is queued beforehand and runs
        // inside the dialog's own event loop. Visibility is noted before the press, which hides
        // the window.
        QTimer::singleShot(0, &about, [&] {
            wasVisible = about.isVisible();
            c.press();
        });
        // OK gives Rejected as well: the caller cannot tell the two ways apart.
        EXPECT_EQ(about.exec(), QDialog::Rejected);
        EXPECT_TRUE(wasVisible);
        EXPECT_FALSE(about.isVisible());
    }
}

TEST(AboutWindow, ClickingOrTypingOnTheAddressChangesNothing)
{
    TForm2 about;
    about.show();
    // The point lies inside the address field, which is 128 by 19 pixels.
    QTest::mouseClick(about.Edit1, Qt::LeftButton, {}, QPoint(20, 9));
    QTest::keyClicks(about.Edit1, "x");
    QTest::keyClick(about.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(about.Edit1->text(), QString::fromLatin1(TForm2::kHomepage));
    EXPECT_TRUE(about.isVisible()) << "the click closes nothing";
}

using AboutFromChorus = ChorusFixture;

// Three rounds with one window object show that closing it only hides it and leaves it fit for the
// next click.
TEST_F(AboutFromChorus, AboutButtonShowsTheSameWindowModallyEachTime)
{
    auto form = openForm();
    TForm2 about;
    form->setAboutForm(&about);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        bool modal = false;
        QString address;
        // Queued before the button is clicked, because that click does not return while the modal
        // window is open. The lambda notes what it sees first and closes the window last.
        QTimer::singleShot(0, &about, [&] {
            modal = about.isVisible() && QApplication::activeModalWidget() == &about;
            address = about.Edit1->text();
            about.Button1->click();
        });
        form->Button3->click();
        EXPECT_TRUE(modal);
        EXPECT_EQ(address, QString::fromLatin1(TForm2::kHomepage));
        EXPECT_FALSE(about.isVisible());
    }
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
