// The chorus window as laid out on screen: every component at its place with
// its settings, and what Sing and Stop show and hide.
#include "tests/chorus/ChorusTestSupport.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

namespace {

using ChorusLayout = ChorusFixture;

// No stored slider values exist here, so the form opens with its design state.
TEST_F(ChorusLayout, WindowHasItsCaptionFixedSizeAndColour)
{
    auto form = openForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Harmonette"));
    EXPECT_EQ(form->size(), QSize(285, 223));
    // Equal minimum and maximum sizes are what pin the window; the size check above would also
    // pass for a resizable window that merely opened at 285 x 223.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "not resizable";
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(ChorusLayout, EveryComponentSitsAtItsPlace)
{
    struct Case {
        const char* name;
        QRect geometry;
        // Null skips the caption check, while "" demands an empty caption, as for the four check
        // boxes.
        const char* text;  // button caption, or null
        bool hidden;
    };
    const Case cases[] = {
        {"Image5", {0, 0, 285, 223}, nullptr, false},
        {"Image1", {0, 3, 33, 33}, nullptr, true},
        {"Image2", {40, 3, 33, 33}, nullptr, true},
        {"Image3", {80, 3, 33, 33}, nullptr, true},
        {"Image4", {120, 3, 33, 33}, nullptr, true},
        {"ScrollBar1", {8, 40, 16, 121}, nullptr, false},
        {"ScrollBar2", {48, 40, 16, 121}, nullptr, false},
        {"ScrollBar3", {88, 40, 16, 121}, nullptr, false},
        {"ScrollBar4", {128, 40, 16, 121}, nullptr, false},
        {"CheckBox1", {9, 168, 14, 17}, "", false},
        {"CheckBox2", {49, 168, 14, 17}, "", false},
        {"CheckBox3", {89, 168, 14, 17}, "", false},
        {"CheckBox4", {129, 168, 14, 17}, "", false},
        {"Button2", {77, 192, 55, 25}, "Reset", false},
        {"Button3", {144, 192, 55, 25}, "About...", false},
        {"stopbutton", {8, 192, 55, 25}, "Stop", true},
        {"BitBtn1", {8, 192, 55, 25}, "Sing", false},
        {"closeButton", {216, 192, 55, 25}, "Close", false},
        {"Panel1", {160, 0, 117, 185}, nullptr, true},
    };
    auto form = openForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_EQ(w->geometry(), c.geometry);
        // isHidden() reads the widget's own hide flag and, unlike isVisible(), does not depend on
        // whether its parent is on screen.
        EXPECT_EQ(w->isHidden(), c.hidden);
        // Labels, scroll bars and the panel fail this cast and skip the caption check; check boxes
        // are buttons too and go through it.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && c.text != nullptr) {
            EXPECT_EQ(b->text(), QString::fromLatin1(c.text));
        }
    }
    // Designer order: the background under everything, the faces above it.
    const auto children = form->children();
    // Qt keeps children() in stacking order, so a lower index is drawn further down. Were Image5
    // to come later, it would cover the other components, since it fills the whole window.
    EXPECT_LT(children.indexOf(form->Image5), children.indexOf(form->Image1));
    EXPECT_LT(children.indexOf(form->Image4), children.indexOf(form->ScrollBar1));
    EXPECT_FALSE(form->Image5->pixmap().isNull());
    EXPECT_EQ(form->Image5->pixmap().size(), QSize(285, 223));
    // The picture is 100 x 100 but its label only 33 x 33, so the label has to scale its contents;
    // the alpha channel lets the background show around the face.
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(100, 100));
    EXPECT_TRUE(form->Image1->hasScaledContents());
    EXPECT_TRUE(form->Image1->pixmap().hasAlphaChannel());
}

TEST_F(ChorusLayout, SlidersSwitchesAndBarsHaveTheirSettings)
{
    auto form = openForm();
    const std::array<QScrollBar*, 4> bars{form->ScrollBar1, form->ScrollBar2, form->ScrollBar3, form->ScrollBar4};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(bars[n]->orientation(), Qt::Vertical);
        EXPECT_EQ(bars[n]->minimum(), 50);
        EXPECT_EQ(bars[n]->maximum(), 150);
        EXPECT_EQ(bars[n]->value(), 100);
        // Tag counts from 1 while the array counts from 0: ScrollBar1 carries 1 and ScrollBar4
        // carries 4.
        EXPECT_EQ(bars[n]->property("Tag").toInt(), n + 1);
    }
    for (QCheckBox* box : {form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4}) {
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(box->text().isEmpty()) << "only the box shows";
        EXPECT_EQ(box->palette().color(QPalette::Window), QColor(0, 0, 0x80));
    }
    const std::array<QProgressBar*, 6> levels{form->ProgressBar1, form->ProgressBar2, form->ProgressBar3,
        form->ProgressBar4, form->ProgressBar5, form->ProgressBar6};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(levels[n]->parentWidget(), form->Panel1);
        // Bars are 17 wide but start 16 apart, so neighbours share one pixel column. The sixth
        // starts at 10 + 16 * 5 = 90 and ends before 107, inside the panel's 117.
        EXPECT_EQ(levels[n]->geometry(), QRect(10 + 16 * n, 11, 17, 163));
        EXPECT_EQ(levels[n]->orientation(), Qt::Vertical);
        EXPECT_EQ(levels[n]->minimum(), 0);
        EXPECT_EQ(levels[n]->maximum(), 100);
    }
    EXPECT_FALSE(form->BitBtn1->icon().isNull());
    EXPECT_FALSE(form->stopbutton->icon().isNull());
    EXPECT_EQ(form->BitBtn1->iconSize(), QSize(16, 16));
}

TEST_F(ChorusLayout, SingShowsStopPanelAndFacesAndStopHidesThem)
{
    auto form = openForm();
    // Sing and Stop occupy the same rectangle, so exactly one of them may show at a time; the
    // panel and the four faces follow Stop.
    const auto singing = [&form](bool on) {
        EXPECT_EQ(form->BitBtn1->isHidden(), on);
        EXPECT_EQ(form->stopbutton->isHidden(), !on);
        EXPECT_EQ(form->Panel1->isHidden(), !on);
        for (QLabel* image : {form->Image1, form->Image2, form->Image3, form->Image4})
            EXPECT_EQ(image->isHidden(), !on);
    };
    form->BitBtn1->click();
    singing(true);
    EXPECT_TRUE(audio_.in()->running);
    form->stopbutton->click();
    singing(false);
    EXPECT_FALSE(audio_.in()->running);
    // Singing a second time shows that Stop leaves the window in a state from which it can start
    // again.
    form->BitBtn1->click();
    singing(true);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
