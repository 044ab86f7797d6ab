/*
 * Builds the chorus window's controls in code and ties them to the audio loop in both directions.
 * Button, close and buffer events go from the window's handlers into loop_, and the loop reaches
 * back through the ChorusHost overrides to read the voices, show levels, change the title or ask
 * for a close. Construction creates the controls first, then opens the devices and restores the
 * slider positions, because restoring needs the bars. Singing is reflected in which of two buttons
 * at the same place is hidden, and closing reads that state before it saves the sliders.
 */
#include "chorus/MainForm.h"

#include "chorus/about.h"
#include "live/CompletionRouter.h"
#include "platform/desktop/MessageBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cstddef>
#include <utility>

// Resources of a static library are not registered by themselves.
static void initHarmonetteResources()
{
    // The static's initialiser runs once, however many windows are built. Q_INIT_RESOURCE may not
    // be used inside a namespace, so this function has to stay outside the unnamed one below.
    static const bool registered = [] {
        Q_INIT_RESOURCE(harmonette);
        return true;
    }();
    (void)registered;
}

namespace {

constexpr const char* kExceptionTitle = "Harmonette";
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kNavy(0x00, 0x00, 0x80);

// Left half of a two-image glyph strip for the enabled look, right half for
// the disabled one.
QIcon glyph(const QString& path)
{
    // The strip's height is taken as the side of one square image: a strip 32 wide and 16 high
    // gives squares starting at x = 0 and x = 16.
    const QPixmap strip(path);
    QIcon icon;
    const int h = strip.height();
    icon.addPixmap(strip.copy(0, 0, h, h), QIcon::Normal);
    icon.addPixmap(strip.copy(h, 0, h, h), QIcon::Disabled);
    return icon;
}

}  // namespace

// The loop gets the window as its host while the control pointers are still null, so voices() and
// showLevels() may not be called before createComponents() has run.
TForm1::TForm1(platform::WaveAudio& audio, std::filesystem::path registryFile, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(std::move(registryFile)), loop_(audio, *this)
{
    initHarmonetteResources();
    setWindowTitle(QStringLiteral("Harmonette"));
    setWindowIcon(QIcon(QStringLiteral(":/harmonette/face.png")));
    setFixedSize(285, 223);
    // Longer than a block, so that the timer stays idle while blocks flow.
    levelsHeldBack_.setSingleShot(true);
    levelsHeldBack_.setInterval(100);
    // The timeout goes through showLevels() again, so the pacer is asked once more; if the display
    // is still behind, the same levels stay held and the timer, idle after its single shot, is
    // started anew.
    connect(&levelsHeldBack_, &QTimer::timeout, this, [this] { showLevels(heldLevels_); });
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSilver);
    pal.setColor(QPalette::Button, kSilver);
    setPalette(pal);
    setAutoFillBackground(true);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    createComponents();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::createComponents()
{
    // The background is created first because later siblings are stacked above earlier ones;
    // created last, it would cover the controls.
    Image5 = new QLabel(this);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setGeometry(0, 0, 285, 223);
    Image5->setPixmap(QPixmap(QStringLiteral(":/harmonette/background.png")));

    const QPixmap face(QStringLiteral(":/harmonette/face.png"));
    const std::array<QLabel**, 4> images{&Image1, &Image2, &Image3, &Image4};
    for (int n = 0; n < 4; ++n) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image%1").arg(n + 1));
        // Only y and height last: doscroll() replaces x and width. These starting values equal its
        // result for a slider at 100.
        image->setGeometry(40 * n, 3, 33, 33);
        image->setPixmap(face);
        image->setScaledContents(true);
        image->setAttribute(Qt::WA_TranslucentBackground);
        image->hide();
        *images[static_cast<std::size_t>(n)] = image;
    }

    const auto makeBar = [this](int n, int x) {
        auto* bar = new QScrollBar(Qt::Vertical, this);
        bar->setObjectName(QStringLiteral("ScrollBar%1").arg(n));
        bar->setGeometry(x, 40, 16, 121);
        bar->setRange(50, 150);
        bar->setValue(100);
        bar->setSingleStep(1);
        // The thumb at its smallest (page size 0); a click on the track moves
        // one step, as the original bar's default large change did.
        bar->setPageStep(1);
        // doscroll() finds the face belonging to a bar by this number, so it must be 1 to 4 and is
        // set before the signal is connected.
        bar->setProperty("Tag", n);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar] { ScrollBar1Scroll(bar); });
        return bar;
    };
    ScrollBar1 = makeBar(1, 8);
    ScrollBar2 = makeBar(2, 48);
    ScrollBar3 = makeBar(3, 88);

    const std::array<QCheckBox**, 4> boxes{&CheckBox1, &CheckBox2, &CheckBox3, &CheckBox4};
    for (int n = 0; n < 4; ++n) {
        auto* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n + 1));
        box->setGeometry(9 + 40 * n, 168, 14, 17);
        QPalette p = box->palette();
        p.setColor(QPalette::Window, kNavy);
        box->setPalette(p);
        box->setAutoFillBackground(true);
        box->setToolTip(QStringLiteral("Voice %1").arg(n + 1));
        *boxes[static_cast<std::size_t>(n)] = box;
    }

    ScrollBar4 = makeBar(4, 128);

    const auto makeButton = [this](const char* name, const QString& caption, int x) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(x, 192, 55, 25);
        return button;
    };
    Button2 = makeButton("Button2", QStringLiteral("Reset"), 77);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Button3 = makeButton("Button3", QStringLiteral("About..."), 144);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    // Stop and Sing share the place at x = 8; one must be hidden whenever the other is shown.
    stopbutton = makeButton("stopbutton", QStringLiteral("Stop"), 8);
    stopbutton->setIcon(glyph(QStringLiteral(":/harmonette/stop.png")));
    stopbutton->setIconSize(QSize(16, 16));
    stopbutton->hide();
    connect(stopbutton, &QPushButton::clicked, this, &TForm1::stopbuttonClick);
    BitBtn1 = makeButton("BitBtn1", QStringLiteral("Sing"), 8);
    BitBtn1->setIcon(glyph(QStringLiteral(":/harmonette/sing.png")));
    BitBtn1->setIconSize(QSize(16, 16));
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    closeButton = makeButton("closeButton", QStringLiteral("Close"), 216);
    connect(closeButton, &QPushButton::clicked, this, &TForm1::closeButtonClick);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(160, 0, 117, 185);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->hide();
    const std::array<QProgressBar**, 6> bars{
        &ProgressBar1, &ProgressBar2, &ProgressBar3, &ProgressBar4, &ProgressBar5, &ProgressBar6};
    for (int n = 0; n < 6; ++n) {
        auto* bar = new QProgressBar(Panel1);
        bar->setObjectName(QStringLiteral("ProgressBar%1").arg(n + 1));
        bar->setOrientation(Qt::Vertical);
        // The bars are 17 wide at a pitch of 16, so neighbours share one pixel column. The sixth
        // spans 90 to 107 of the panel's 117, leaving 10 on each side.
        bar->setGeometry(10 + 16 * n, 11, 17, 163);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        QPalette p = bar->palette();
        p.setColor(QPalette::Highlight, kNavy);
        bar->setPalette(p);
        *bars[static_cast<std::size_t>(n)] = bar;
    }
}

void TForm1::FormCreate()
{
    loop_.openDuplex();
    restoreSliders();
}

void TForm1::restoreSliders()
{
    const std::array<QScrollBar*, 4> bars{ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4};
    const chorus::StoredPositions stored = settings_.load();
    // A read error does not discard the positions; whatever load() returned is applied before the
    // report. setValue() emits nothing if the value is unchanged, so the face is placed by a
    // direct call.
    for (std::size_t i = 0; i < stored.positions.size(); ++i) {
        bars[i]->setValue(stored.positions[i]);  // clamped to 50..150
        doscroll(bars[i]);
    }
    // The application's error report: the reading stopped, start-up goes on.
    if (!stored.error.empty())
        platform::messageBox(this, QString::fromStdString(stored.error), QString::fromLatin1(kExceptionTitle));
}

void TForm1::saveSliders()
{
    // A key that cannot be written is skipped: nothing saved, nothing reported.
    settings_.save({ScrollBar1->value(), ScrollBar2->value(), ScrollBar3->value(), ScrollBar4->value()});
}

// Resizes the face above a slider to a third of its value and keeps it centred on the bar. For
// ScrollBar2 (x 48, width 16) at 150, mid is 56 and the width 50, so the face starts at x = 31; at
// 50 it is 16 wide and starts at 48. A bar without a known Tag moves nothing.
void TForm1::doscroll(QScrollBar* bar)
{
    QLabel* picture = nullptr;
    switch (bar->property("Tag").toInt()) {
    case 1:
        picture = Image1;
        break;
    case 2:
        picture = Image2;
        break;
    case 3:
        picture = Image3;
        break;
    case 4:
        picture = Image4;
        break;
    default:
        return;
    }
    const int mid = bar->x() + bar->width() / 2;
    const int width = bar->value() / 3;
    picture->setGeometry(mid - width / 2, picture->y(), width, picture->height());
}

void TForm1::ScrollBar1Scroll(QScrollBar* Sender)
{
    doscroll(Sender);
}

void TForm1::BitBtn1Click()
{
    loop_.start();
    BitBtn1->hide();
    stopbutton->show();
    Panel1->show();
    for (QLabel* image : {Image1, Image2, Image3, Image4})
        image->show();
}

void TForm1::stopbuttonClick()
{
    BitBtn1->show();
    stopbutton->hide();
    Panel1->hide();
    for (QLabel* image : {Image1, Image2, Image3, Image4})
        image->hide();
    loop_.pause();
}

void TForm1::Button2Click()
{
    // Only the sliders go back to the middle; the check boxes keep their ticks.
    for (QScrollBar* bar : {ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4}) {
        bar->setValue(100);
        doscroll(bar);
    }
}

void TForm1::Button3Click()
{
    if (aboutForm_ != nullptr)
        aboutForm_->exec();
}

void TForm1::closeButtonClick()
{
    // Goes through closeEvent(), so the loop can refuse this close just as it can one from the
    // title bar.
    close();
}

void TForm1::transformation()
{
    loop_.transformation();
}

// Reads the controls afresh on each call, so a moved slider or changed tick counts from the next
// call on. The order is that of voices 1 to 4.
std::array<chorus::VoiceSetting, 4> TForm1::voices()
{
    return {{
        {CheckBox1->isChecked(), ScrollBar1->value()},
        {CheckBox2->isChecked(), ScrollBar2->value()},
        {CheckBox3->isChecked(), ScrollBar3->value()},
        {CheckBox4->isChecked(), ScrollBar4->value()},
    }};
}

void TForm1::showLevels(const chorus::BandLevels& levels)
{
    if (!pacer_.ready()) {
        heldLevels_ = levels;
        // A pending timer is not restarted. Blocks arrive about every 46 ms, so restarting the 100
        // ms timer for each would keep putting off its timeout while the display is behind.
        if (!levelsHeldBack_.isActive())
            levelsHeldBack_.start();
        return;
    }
    // What the timer would show is older than these levels; left running, it could put the bars
    // back to them.
    levelsHeldBack_.stop();
    const std::array<QProgressBar*, 6> bars{
        ProgressBar1, ProgressBar2, ProgressBar3, ProgressBar4, ProgressBar5, ProgressBar6};
    bool changed = false;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        QProgressBar* bar = bars[i];
        const int value = std::clamp(levels[i], 0, 100);  // louder shows full
        if (value == bar->value())
            continue;
        // A progress bar paints itself at once on each change, a round trip to
        // the display for each of the six; with its updates held back while it
        // changes, the changed bars are painted together in one pass.
        bar->setUpdatesEnabled(false);
        bar->setValue(value);
        bar->setUpdatesEnabled(true);
        changed = true;
    }
    // A question to the display only after a picture, not for every block.
    if (changed)
        pacer_.drawn();
}

void TForm1::MMWimData(platform::WaveHeader* header)
{
    loop_.recordDone(header);
}

void TForm1::MMWomDone(platform::WaveHeader* header)
{
    loop_.playDone(header);
}

void TForm1::devicesLost()
{
    setWindowTitle(QString::fromLatin1(kSoundLostTitle));
}

// Must restore the same title that the constructor sets.
void TForm1::devicesBack()
{
    setWindowTitle(QStringLiteral("Harmonette"));
}

void TForm1::postClose()
{
    // Queued, so that close() runs from the event loop after the caller has returned, instead of
    // re-entering the loop through closeQuery() in the middle of its work.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    CanClose = loop_.closeQuery();
}

void TForm1::FormClose()
{
    // A hidden Sing button means the choir is singing. isHidden() tells of an explicit hide(), so
    // a window that is itself not visible is not mistaken for a singing one.
    if (BitBtn1->isHidden())
        stopbuttonClick();
    saveSliders();
}

bool TForm1::event(QEvent* e)
{
    // Returned audio buffers are taken out first and end here. Other events must reach QWidget,
    // which dispatches painting, input and also closeEvent().
    if (live::routeCompletion(
            e, [this](platform::WaveHeader* header) { MMWimData(header); },
            [this](platform::WaveHeader* header) { MMWomDone(header); }))
        return true;
    return QWidget::event(e);
}

void TForm1::closeEvent(QCloseEvent* e)
{
    bool canCloseNow = true;
    FormCloseQuery(canCloseNow);
    // A refused close leaves the window open with nothing saved; the sliders are stored only once
    // the loop has agreed.
    if (!canCloseNow) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}
