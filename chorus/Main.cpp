/*
 * Runs the window and its live loop: sound is recorded in buffers, transformed with the current
 * sliders and ticks, and played. newRecordBuffer queues a buffer at the input, MMWimData
 * transforms it, passes the same memory to the output and queues a fresh one, and MMWomDone frees
 * it. event() delivers both messages, and recordCount_ and playCount_ tell how many buffers the
 * devices hold. A close request that finds buffers out is refused at first; drained() repeats it
 * when both counts reach zero. Slider positions are restored at start-up and saved on the accepted
 * close.
 */
#include "chorus/Main.h"

#include "chorus/Voices.h"
#include "chorus/about.h"
#include "chorus/dosfft.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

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
#include <cstring>
#include <stdexcept>
#include <string>

// Resources of a static library are not registered by themselves.
static void initHarmonetteResources()
{
    // The static's initializer runs once, however many windows are made. The function stands
    // outside any namespace because Q_INIT_RESOURCE does not work inside one.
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

// Decimal text to a 32-bit integer: an optional sign and digits, nothing
// else. Anything else (empty text included) is refused with a readable text.
int strToInt(const std::string& text)
{
    // Always throws, so no statement after a call to fail() runs.
    const auto fail = [&text] { throw std::invalid_argument("'" + text + "' is not a valid integer value."); };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        fail();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            fail();
        value = value * 10 + (c - '0');
        // Checked after every digit, so a long text cannot overflow the 64-bit value. 2147483648
        // is let through here because "-2147483648" is a valid int; without the minus the test
        // after the loop refuses it.
        if (value > 2147483648LL)
            fail();
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        fail();
    return static_cast<int>(value);
}

// Left half of a two-image glyph strip for the enabled look, right half for
// the disabled one.
QIcon glyph(const QString& path)
{
    // The height serves as the width of one image: a strip of 32 by 16 gives squares at x 0 and x
    // 16.
    const QPixmap strip(path);
    QIcon icon;
    const int h = strip.height();
    icon.addPixmap(strip.copy(0, 0, h, h), QIcon::Normal);
    icon.addPixmap(strip.copy(h, 0, h, h), QIcon::Disabled);
    return icon;
}

}  // namespace

TForm1::TForm1(platform::WaveAudio& audio, std::filesystem::path registryFile, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      audio_(audio), registryFile_(std::move(registryFile))
{
    // Comes before the first ":/harmonette/" path is used, since those names resolve after
    // registration.
    initHarmonetteResources();
    setWindowTitle(QStringLiteral("Harmonette"));
    setWindowIcon(QIcon(QStringLiteral(":/harmonette/face.png")));
    setFixedSize(285, 223);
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
    // The widgets must exist before FormCreate, which moves the scroll bars and their pictures to
    // the stored positions.
    createComponents();
    FormCreate();
}

TForm1::~TForm1()
{
    // The program ends: take every buffer back from the devices before the
    // memory goes, then close what is still open. Nothing is shown.
    if (playDevice_ != nullptr)
        audio_.outReset(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inReset(recordDevice_);
    // atOutput tells which device prepared the header last, and so which one must unprepare it. A
    // device closed earlier is null here and its step is skipped.
    for (const auto& buf : buffers_) {
        if (buf->atOutput) {
            if (playDevice_ != nullptr)
                audio_.outUnprepare(playDevice_, buf->header);
        } else if (recordDevice_ != nullptr) {
            audio_.inUnprepare(recordDevice_, buf->header);
        }
    }
    if (recordDevice_ != nullptr)
        audio_.inClose(recordDevice_);
    if (playDevice_ != nullptr)
        audio_.outClose(playDevice_);
}

void TForm1::createComponents()
{
    // Created first so that it lies beneath the other children: Qt stacks later siblings on top.
    Image5 = new QLabel(this);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setGeometry(0, 0, 285, 223);
    Image5->setPixmap(QPixmap(QStringLiteral(":/harmonette/background.png")));

    const QPixmap face(QStringLiteral(":/harmonette/face.png"));
    const std::array<QLabel**, 4> images{&Image1, &Image2, &Image3, &Image4};
    for (int n = 0; n < 4; ++n) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image%1").arg(n + 1));
        // The places for position 100, at x 0, 40, 80 and 120; doscroll computes the same ones
        // from the bars.
        image->setGeometry(40 * n, 3, 33, 33);
        image->setPixmap(face);
        image->setScaledContents(true);
        image->setAttribute(Qt::WA_TranslucentBackground);
        image->hide();
        *images[static_cast<std::size_t>(n)] = image;
    }

    // Range and value are set before the signal is connected, so building a bar does not call
    // ScrollBar1Scroll. The "Tag" property is what doscroll uses to find the bar's picture.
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

    // Made after the check boxes, which also puts it behind them in the default tab order.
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
    stopbutton = makeButton("stopbutton", QStringLiteral("Stop"), 8);
    stopbutton->setIcon(glyph(QStringLiteral(":/harmonette/stop.png")));
    stopbutton->setIconSize(QSize(16, 16));
    // Stop and Sing share one place at x 8, so one of them is hidden whenever the other shows.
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
    // The bars are children of Panel1: their positions count from its corner, and hiding the panel
    // hides them too. At 17 wide and 16 apart, neighbours overlap by one pixel.
    for (int n = 0; n < 6; ++n) {
        auto* bar = new QProgressBar(Panel1);
        bar->setObjectName(QStringLiteral("ProgressBar%1").arg(n + 1));
        bar->setOrientation(Qt::Vertical);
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

void TForm1::error(const char* text, const char* title)
{
    platform::messageBox(this, QString::fromLatin1(text), QString::fromLatin1(title));
}

void TForm1::FormCreate()
{
    // 22050 Hz, 8-bit, mono: one byte a sample, so recorded bytes can be copied to chorus::samples
    // and back without conversion.
    const platform::WaveFormat format = platform::pcmFormat(22050, 8, 1);

    if (audio_.outQuery(0, format) != platform::kNoError)
        error("Error", "Play format not supported");
    if (audio_.inQuery(0, format) != platform::kNoError)
        error("Error", "Record format not supported");
    // The window itself is passed along with the request, and the devices' messages come back
    // through event(). After a failed open the handle is set to null, which the close path and the
    // destructor test.
    if (audio_.outOpen(playDevice_, 0, format, this) != platform::kNoError) {
        playDevice_ = nullptr;
        error("Error", "Problem creating play handle");
    }
    if (audio_.inOpen(recordDevice_, 0, format, this) != platform::kNoError) {
        recordDevice_ = nullptr;
        error("Error", "Problem creating record handle");
    }

    // The counts must be zero before the first buffers are queued, because newRecordBuffer adds to
    // them.
    recordCount_ = 0;
    playCount_ = 0;
    for (int i = 0; i < kRecordBuffers; ++i)
        newRecordBuffer();
    closing_ = false;
    canClose_ = false;
    dosfft::initfft(chorus::kBlock);
    // Runs last, and a bad stored value is reported without stopping start-up.
    restoreSliders();
}

void TForm1::newRecordBuffer()
{
    // Allocated on its own so that header and data keep their addresses while a device uses them;
    // moving the unique_ptr into buffers_ does not move the buffer.
    auto buf = std::make_unique<RecordBuffer>();
    buf->header.data = buf->data.data();
    buf->header.bufferLength = kBufferBytes;
    const bool prepared = audio_.inPrepare(recordDevice_, buf->header) == platform::kNoError;
    if (!prepared)
        error("In Prepare error", "error");
    if (audio_.inAddBuffer(recordDevice_, buf->header) != platform::kNoError) {
        error("Add buffer error", "error");
        // Refused: not counted, and freed now rather than lost.
        if (prepared)
            audio_.inUnprepare(recordDevice_, buf->header);
        return;
    }
    // Ownership and count change together, after the device has accepted the buffer, so
    // recordCount_ matches the buffers waiting at the input.
    buffers_.push_back(std::move(buf));
    ++recordCount_;
}

TForm1::RecordBuffer* TForm1::find(platform::WaveHeader* header)
{
    // Matches by the address of the header inside the buffer. A null result means the buffer is
    // not, or no longer, held here, and both message handlers then do nothing.
    for (const auto& buf : buffers_)
        if (&buf->header == header)
            return buf.get();
    return nullptr;
}

void TForm1::release(platform::WaveHeader* header)
{
    // Destroys the buffer with its header, so the pointer passed in must not be used afterwards.
    std::erase_if(buffers_, [header](const auto& buf) { return &buf->header == header; });
}

void TForm1::restoreSliders()
{
    // Without the key the bars keep the 100 that createComponents gave them.
    platform::Registry reg(registryFile_);
    if (!reg.openKey(kRegistryKey, false))
        return;
    const std::array<QScrollBar*, 4> bars{ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4};
    try {
        for (int n = 1; n <= 4; ++n) {
            QScrollBar* bar = bars[static_cast<std::size_t>(n - 1)];
            // A throw here leaves the rest alone: with "abc" stored under 2, bar 1 is restored and
            // bars 2 to 4 stay at 100.
            bar->setValue(strToInt(reg.readString(std::to_string(n))));  // clamped to 50..150
            // Called directly because setValue sends no signal when the stored value equals the
            // present one.
            doscroll(bar);
        }
        reg.closeKey();
    } catch (const std::exception& e) {
        // The application's error report: the reading stops, start-up goes on.
        platform::messageBox(this, QString::fromStdString(e.what()), QString::fromLatin1(kExceptionTitle));
    }
}

void TForm1::saveSliders()
{
    platform::Registry reg(registryFile_);
    if (!reg.openKey(kRegistryKey, true))
        return;  // nothing saved, nothing reported
    // The names "1" to "4" and plain decimal text are what restoreSliders reads back. The ticks
    // are not stored.
    const std::array<QScrollBar*, 4> bars{ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4};
    for (int n = 1; n <= 4; ++n)
        reg.writeString(std::to_string(n), std::to_string(bars[static_cast<std::size_t>(n - 1)]->value()));
    reg.closeKey();
}

void TForm1::doscroll(QScrollBar* bar)
{
    QLabel* picture = nullptr;
    // A bar without the property gives 0 and is ignored.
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
    // The picture is a third of the position wide and centred on its bar. Bar 1 has its middle at
    // 16: position 100 gives width 33 at x 0, 50 gives width 16 at x 8, and 150 gives width 50 at
    // x -9, partly outside the window.
    const int mid = bar->x() + bar->width() / 2;
    const int width = bar->value() / 3;
    picture->setGeometry(mid - width / 2, picture->y(), width, picture->height());
}

void TForm1::ScrollBar1Scroll(QScrollBar* Sender)
{
    // Serves all four bars, despite the name; the sender picks the picture.
    doscroll(Sender);
}

void TForm1::BitBtn1Click()
{
    if (audio_.inStart(recordDevice_) != platform::kNoError)
        error("Record Start error", "error");
    if (audio_.outRestart(playDevice_) != platform::kNoError)
        error("Play Start error", "error");
    // The hidden Sing button also serves as the sign that singing is on: FormClose reads it.
    BitBtn1->hide();
    stopbutton->show();
    Panel1->show();
    for (QLabel* image : {Image1, Image2, Image3, Image4})
        image->show();
}

void TForm1::stopbuttonClick()
{
    // Also called by FormClose, when the devices may already be closed and null; the tests below
    // are needed for that.
    BitBtn1->show();
    stopbutton->hide();
    Panel1->hide();
    for (QLabel* image : {Image1, Image2, Image3, Image4})
        image->hide();
    // Queued play buffers wait; the buffer being filled comes back at once.
    if (playDevice_ != nullptr)
        audio_.outPause(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inStop(recordDevice_);
}

void TForm1::Button2Click()
{
    // Puts the positions back to 100 and leaves the ticks as they are.
    for (QScrollBar* bar : {ScrollBar1, ScrollBar2, ScrollBar3, ScrollBar4}) {
        bar->setValue(100);
        doscroll(bar);
    }
}

void TForm1::Button3Click()
{
    // Without an about form the button does nothing.
    if (aboutForm_ != nullptr)
        aboutForm_->exec();
}

void TForm1::closeButtonClick()
{
    // Goes through closeEvent, so this button gets the same query and the same saving as the title
    // bar's.
    close();
}

void TForm1::transformation()
{
    // The controls are read afresh for each block, so a moved slider or a new tick takes effect
    // from the next block without a restart.
    const std::array<chorus::VoiceSetting, 4> voices{{
        {CheckBox1->isChecked(), ScrollBar1->value()},
        {CheckBox2->isChecked(), ScrollBar2->value()},
        {CheckBox3->isChecked(), ScrollBar3->value()},
        {CheckBox4->isChecked(), ScrollBar4->value()},
    }};
    // Works in place on chorus::samples: the caller fills it before and copies it out afterwards.
    const chorus::BandLevels levels = chorus::transform(voices);
    const std::array<QProgressBar*, 6> bars{
        ProgressBar1, ProgressBar2, ProgressBar3, ProgressBar4, ProgressBar5, ProgressBar6};
    // QProgressBar ignores a value outside its range, so without the clamp a level of 130 would
    // leave the bar at its previous height.
    for (std::size_t i = 0; i < bars.size(); ++i)
        bars[i]->setValue(std::clamp(levels[i], 0, 100));  // louder shows full
}

void TForm1::MMWimData(platform::WaveHeader* header)
{
    // Looked up before any count changes, so a message for an unknown header cannot upset the
    // counts.
    RecordBuffer* buf = find(header);
    if (buf == nullptr)
        return;
    // The buffer has left the input whatever happens to it next.
    --recordCount_;
    if (audio_.inUnprepare(recordDevice_, *header) != platform::kNoError)
        error("In Un Prepare error", "error");
    if (!closing_) {
        // A buffer that Stop cut short holds stale bytes past its end: silence them.
        const std::uint32_t recorded = std::min<std::uint32_t>(header->bytesRecorded, kBufferBytes);
        // 128 is the middle of unsigned 8-bit sound, hence silence; zero would be the lowest point
        // of the wave. The cap on recorded keeps the start of the fill within the data.
        std::fill(buf->data.begin() + recorded, buf->data.end(), static_cast<char>(128));
        std::memcpy(chorus::samples, buf->data.data(), kBufferBytes);
        transformation();
        // The result goes back into the same memory, so the header that came from the input can be
        // handed to the output.
        std::memcpy(buf->data.data(), chorus::samples, kBufferBytes);

        const bool prepared = audio_.outPrepare(playDevice_, *header) == platform::kNoError;
        if (!prepared)
            error("Out Prepare error", "error");
        if (audio_.outWrite(playDevice_, *header) != platform::kNoError) {
            error("Wave out error", "error");
            // Not played, so no done message will free it: free it here.
            if (prepared)
                audio_.outUnprepare(playDevice_, *header);
            release(header);
        } else {
            // From here the output device holds the buffer until MMWomDone; the mark tells the
            // destructor which device to take it back from.
            buf->atOutput = true;
            ++playCount_;
        }
        // Replaces the buffer just taken, whether or not it could be played, so recording goes on.
        // If the device refuses the new one, the count stays one lower.
        newRecordBuffer();
    } else {
        // While closing, a returned buffer is dropped without a replacement, which lets
        // recordCount_ fall to zero.
        release(header);
    }
    // The input is closed once no buffer is left in it. The null handle keeps Stop, a later close
    // request and the destructor from using it again.
    if (recordCount_ == 0 && recordDevice_ != nullptr) {
        audio_.inClose(recordDevice_);
        recordDevice_ = nullptr;
    }
    drained();
}

void TForm1::MMWomDone(platform::WaveHeader* header)
{
    if (find(header) == nullptr)
        return;
    --playCount_;
    if (audio_.outUnprepare(playDevice_, *header) != platform::kNoError)
        error("Out Un Prepare error", "error");
    // Comes after the unprepare, which still needs the header.
    release(header);
    // Outside closing, a count of zero just means that playback has caught up, and the device
    // stays open. While closing, MMWimData sends nothing more to the output, so the count cannot
    // rise again.
    if (closing_ && playCount_ == 0 && playDevice_ != nullptr) {
        audio_.outClose(playDevice_);
        playDevice_ = nullptr;
    }
    drained();
}

void TForm1::drained()
{
    // Called after every returned buffer, and goes on when neither device holds one. The close it
    // asks for is queued, so it runs after the present message handler has returned.
    if (recordCount_ != 0 || playCount_ != 0)
        return;
    canClose_ = true;
    // Only a pending close is asked again; a loop that ran dry because every
    // buffer was refused must not close the window on its own.
    if (closing_)
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    // Returned buffers are posted, so `closing` is set before they arrive either way.
    closing_ = true;
    // A reset makes the device give back all its buffers. They arrive as messages after this call,
    // which is why the answer to this request is usually still no.
    if (playDevice_ != nullptr)
        audio_.outReset(playDevice_);
    if (recordDevice_ != nullptr)
        audio_.inReset(recordDevice_);
    // No device holds a buffer: no done message will come to grant a later request.
    if (recordCount_ == 0 && playCount_ == 0)
        canClose_ = true;
    CanClose = canClose_;
}

void TForm1::FormClose()
{
    // isHidden tells whether the button itself was hidden, so the test holds even when the whole
    // window is not on screen.
    if (BitBtn1->isHidden())
        stopbuttonClick();
    saveSliders();
}

bool TForm1::event(QEvent* e)
{
    // The type is checked before the cast, which relies on events of these two types being
    // WaveEvent objects. Returning true marks them as handled; everything else goes to QWidget.
    if (e->type() == platform::WaveEvent::typeFor(platform::MM_WIM_DATA)) {
        MMWimData(static_cast<platform::WaveEvent*>(e)->header());
        return true;
    }
    if (e->type() == platform::WaveEvent::typeFor(platform::MM_WOM_DONE)) {
        MMWomDone(static_cast<platform::WaveEvent*>(e)->header());
        return true;
    }
    return QWidget::event(e);
}

void TForm1::closeEvent(QCloseEvent* e)
{
    bool canCloseNow = true;
    FormCloseQuery(canCloseNow);
    // An ignored close leaves the window open until drained() calls close() again. FormClose, and
    // with it the saving of the sliders, waits for the request that is granted.
    if (!canCloseNow) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}
