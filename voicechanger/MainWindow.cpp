/*
 * Builds the main window and ties its controls to the live loop and the pitch engine. Clicks reach
 * command(), which changes the pitch or starts the loop directly and posts the other actions as
 * messages; event() hands these to handleMessage and the device completions to the loop until the
 * window is destroyed. start() opens the devices, after which devicesChanged follows the desktop's
 * devices and fitLoopToEngine replaces the loop when another voice needs other blocks. Closing
 * asks the loop first; destroyWindow then finishes an open recording and quits.
 */
#include "voicechanger/MainWindow.h"

#include "voicechanger/MicMute.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/ShellServices.h"
#include "voicechanger/Strings.h"
#include "voicechanger/WavRecording.h"

#include "live/CompletionRouter.h"
#include "platform/desktop/MessageBox.h"
#include "platform/pulse/VirtualMic.h"
#include "platform/pulse/VirtualMicAudio.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

// Stays outside the namespace: the macro declares an external function, which inside tweetle would
// be a different one.
static void initTweetleResources()
{
    // Resources of a static library are not registered on their own.
    Q_INIT_RESOURCE(tweetle);
}

namespace tweetle {

WindowMessage::WindowMessage(unsigned message, QObject* source)
    : QEvent(eventType()), message_(message), source_(source)
{ }

QEvent::Type WindowMessage::eventType()
{
    // Registered on first use and then kept, so that the sender and event() compare the same
    // number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

LevelBar::LevelBar(const QBrush& lit, const QBrush& blank, QWidget* parent) : QWidget(parent), lit_(lit), blank_(blank)
{
    heldBack_.setSingleShot(true);
    heldBack_.setInterval(kCatchUpMs);
    connect(&heldBack_, &QTimer::timeout, this, [this] { paintNow(); });
}

// Draws at once when the last drawing is long enough ago and the pacer is ready. Otherwise the
// value waits in split_ for the timer, and later values simply replace it, so the timer draws the
// newest one. A running timer is not restarted, or a steady stream of blocks would keep putting it
// off.
void LevelBar::setSplit(int split)
{
    if (split == split_)
        return;
    split_ = split;
    if ((!sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= paintIntervalMs_) && pacer_.ready())
        paintNow();
    else if (!heldBack_.isActive())
        heldBack_.start();
}

void LevelBar::paintNow()
{
    // The timer comes here without having asked the pacer, so it is asked again and the timer
    // rearmed until it agrees.
    if (!pacer_.ready()) {
        heldBack_.start();
        return;
    }
    heldBack_.stop();
    // Started before the drawing, so the interval runs from one start to the next and includes the
    // time the drawing takes.
    sinceDrawn_.start();
    // Drawn at once, not when painting comes round, so that the bar keeps up
    // with the sound.
    repaint();
    pacer_.drawn();
}

void LevelBar::paintEvent(QPaintEvent*)
{
    painted_ = split_;
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, width() - 1, height() - 1);
    // A negative split means there is no level to show: only the frame is drawn.
    if (split_ < 0)
        return;
    const int inner = innerWidth();
    // The fill keeps inside the one-pixel frame: a bar 20 high has 18 rows to fill, starting at 1.
    const int h = height() - 2;
    p.fillRect(1, 1, split_, h, lit_);
    p.fillRect(1 + split_, 1, inner - split_, h, blank_);
}

// `audio` and `engine` must outlive the window, since its loop uses both and the destructor still
// calls `audio`.
MainWindow::MainWindow(platform::WaveAudio& audio, PitchEngine& engine, const WindowOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      audio_(audio), engine_(engine), virtualMic_(options.virtualMic),
      loop_(DuplexLoop::make(audio, engine, *this, engine.lowDelay())),
      pitchSemitones_(std::clamp(options.pitchSemitones, engine.lowestPitch(), engine.highestPitch())),
      levelBrush_(QColor(0, 200, 0)), blankBrush_(QColor(255, 255, 255)),
      quit_([](int code) { QCoreApplication::exit(code); })
{
    initTweetleResources();
    setObjectName(loadString(IDS_CLASS_NAME));
    setWindowTitle(loadString(IDS_APP_TITLE));
    largeIcon_ = QPixmap(QStringLiteral(":/tweetle/107.png"));
    QIcon icon(largeIcon_);
    icon.addFile(QStringLiteral(":/tweetle/108.png"), QSize(16, 16));
    setWindowIcon(icon);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    modulePath_ = options.modulePath;
    desktopCopyPath_ = tweetle::desktopCopyPath();
    // Has to be known before placeWindow, which picks the height by it; the install row at the
    // bottom exists only when this is false.
    runsFromDesktop_ = isDesktopCopy(modulePath_, desktopCopyPath_);

    placeWindow();
    createControls();
    fillDeviceLists();
    // Registered only after the lists exist, because devicesChanged rebuilds them.
    audio_.watchDevices([this] { devicesChanged(); });
    if (virtualMic_) {
        // Chosen on the command line: main has made it before the window.
        if (options.chooseVirtualMic)
            controls_.outputList->setCurrentIndex(controls_.outputList->count() - 1);
        auto* hear = new QAction(loadString(IDS_HEAR_MYSELF), this);
        hear->setCheckable(true);
        // Set before the connection is made, so that taking over the present state does not call
        // setHearMyself.
        hear->setChecked(virtualMic_->hearMyself());
        QObject::connect(hear, &QAction::toggled, this, [this](bool on) { setHearMyself(on); });
        addAction(hear);
        setContextMenuPolicy(Qt::ActionsContextMenu);
        controls_.hearMyself = hear;
    }
    // The virtual microphone's entry is no choice of device: the rule counts the real ones.
    const int outputs = controls_.outputList->count() - (virtualMic_ ? 1 : 0);
    // With at most one device each way there is nothing to choose, so the start button is pressed
    // by message. One input, one output and the virtual microphone give 2 - 1 = 1 output and start
    // too. It is posted, not called, so that it runs after the engine has been set up below.
    if (controls_.inputList->count() <= 1 && outputs <= 1)
        postMessage(WM_COMMAND, controls_.startButton);
    if (!runsFromDesktop_) {
        controls_.installCaption = new QLabel(loadString(IDS_INSTALL_CAPTION), this);
        controls_.installCaption->setGeometry(5, 220, 350, 20);
        controls_.installButton = new QPushButton(loadString(IDS_INSTALL_BUTTON), this);
        controls_.installButton->setGeometry(370, 220, 250, 20);
        QObject::connect(
            controls_.installButton, &QPushButton::clicked, this, [this] { command(controls_.installButton); });
    }

    // The engine relies on this order.
    engine_.setChannels(1);
    engine_.setSampleRate(44100);
    engine_.setOutputBlockBytes(loop_->blockBytes());
    // Also gives the engine its pitch, so it has to follow the format calls.
    updatePitchLabel();
}

MainWindow::~MainWindow()
{
    // The callback holds `this` and must not be called once the window is gone.
    audio_.watchDevices({});
}

void MainWindow::placeWindow()
{
    const int height = runsFromDesktop_ ? kDesktopCopyWindowHeight : kWindowHeight;
    // The constants are outer sizes: the frame is taken off here for the client area, while the
    // centring below uses the full size because move() places the frame.
    setFixedSize(kWindowWidth - kFrameWidth, height - kFrameHeight);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kWindowWidth) / 2, area.y() + (area.height() - height) / 2);
    }
}

void MainWindow::createControls()
{
    // Everything made by these three helpers is a child of the window, which deletes it.
    auto label = [this](const QString& text, int x, int y, int w, int h, bool visible) {
        auto* l = new QLabel(text, this);
        l->setGeometry(x, y, w, h);
        l->setVisible(visible);
        return l;
    };
    auto button = [this](const QString& text, int x, int y, int w, int h, bool visible) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(x, y, w, h);
        b->setVisible(visible);
        b->setAutoDefault(false);
        // Every button made here ends in command(), which tells them apart by pointer.
        QObject::connect(b, &QPushButton::clicked, this, [this, b] { command(b); });
        return b;
    };
    // `extent` is in pixels at 20 a row, with one row taken off: 200 gives 9 visible entries.
    auto list = [this](int x, int y, int w, int extent) {
        auto* c = new QComboBox(this);
        c->setGeometry(x, y, w, std::min(c->sizeHint().height(), 24));
        // The extent is that of the opened list.
        c->setMaxVisibleItems(std::max(1, extent / 20 - 1));
        c->setInsertPolicy(QComboBox::NoInsert);
        return c;
    };

    // The pitch row and the level bar lie on top of the device lists' area, so only one of the two
    // sets may be visible; start() swaps them.
    Controls& c = controls_;
    c.headline = label(loadString(IDS_HEADLINE), 5, 5, 550, 20, true);
    c.pitchDown = button(QStringLiteral("<"), 200, 60, 30, 20, false);
    c.pitchLabel = label(QString(), 235, 62, 70, 20, false);
    c.pitchUp = button(QStringLiteral(">"), 315, 60, 20, 20, false);
    c.homepageCaption = label(loadString(IDS_HOMEPAGE_CAPTION), 5, 130, 363, 20, true);
    c.homepageButton = button(loadString(IDS_HOMEPAGE_ADDRESS), 370, 130, 250, 20, true);
    c.recommendCaption = label(loadString(IDS_RECOMMEND_CAPTION), 5, 160, 350, 20, true);
    c.mailButton = button(loadString(IDS_MAIL_BUTTON), 370, 160, 250, 20, true);
    c.recordCaption = label(loadString(IDS_RECORD_CAPTION), 5, 190, 350, 20, true);
    c.recordButton = button(loadString(IDS_RECORD_BUTTON), 370, 190, 250, 20, true);
    c.inputList = list(180, 50, 250, 200);
    c.inputLabel = label(loadString(IDS_INPUT_LABEL), 25, 53, 150, 20, true);
    c.outputList = list(180, 80, 250, 200);
    c.outputLabel = label(loadString(IDS_OUTPUT_LABEL), 25, 83, 150, 20, true);
    c.startButton = button(QStringLiteral("Start!"), 460, 54, 55, 40, true);
    c.levelBar = new LevelBar(levelBrush_, blankBrush_, this);
    c.levelBar->setGeometry(200, 90, 135, 20);
    c.levelBar->setVisible(false);
    c.status = label(loadString(IDS_SOUND_LOST), 5, 110, 615, 18, false);
    // activated comes only from the user, not from setCurrentIndex, so these flags separate a real
    // choice from a row the program selected.
    QObject::connect(c.inputList, &QComboBox::activated, this, [this] { inputChosen_ = true; });
    QObject::connect(c.outputList, &QComboBox::activated, this, [this] { outputChosen_ = true; });
}

namespace {

// Where an entry keeps the device's own name, by which it is found again.
constexpr int kDeviceNameRole = Qt::UserRole + 1;

void addDevice(QComboBox* list, const platform::DeviceCaps& caps, unsigned id)
{
    list->addItem(QString::fromStdString(caps.productName), id);
    // A device without a name of its own is found again by its product name, so the role is filled
    // in either case.
    const std::string& name = caps.name.empty() ? caps.productName : caps.name;
    list->setItemData(list->count() - 1, QString::fromStdString(name), kDeviceNameRole);
}

}  // namespace

// Only appends, so a caller that refills has to clear the lists first. Both lists end on row 0,
// whatever was selected before.
void MainWindow::fillDeviceLists()
{
    platform::DeviceCaps caps;
    const unsigned inputs = audio_.inDeviceCount();
    for (unsigned id = 0; id < inputs; ++id) {
        caps = {};
        // A device that cannot be queried or lacks 44.1 kHz mono 16-bit is left out. Rows and
        // device ids can therefore differ, which is why the id travels as the entry's data.
        if (audio_.inDeviceCaps(id, caps) == platform::kNoError && (caps.formats & platform::WAVE_FORMAT_4M16))
            addDevice(controls_.inputList, caps, id);
    }
    if (controls_.inputList->count() > 0)
        controls_.inputList->setCurrentIndex(0);
    const unsigned outputs = audio_.outDeviceCount();
    for (unsigned id = 0; id < outputs; ++id) {
        caps = {};
        if (audio_.outDeviceCaps(id, caps) == platform::kNoError && (caps.formats & platform::WAVE_FORMAT_4M16))
            addDevice(controls_.outputList, caps, id);
    }
    // Has to stay the last entry: the constructor and refreshDeviceLists select it as count() - 1.
    // It carries no device name.
    if (virtualMic_)
        controls_.outputList->addItem(loadString(IDS_VIRTUAL_MIC_ENTRY), platform::VirtualMicAudio::kFeedId);
    if (controls_.outputList->count() > 0)
        controls_.outputList->setCurrentIndex(0);
}

void MainWindow::refreshDeviceLists()
{
    QComboBox* in = controls_.inputList;
    QComboBox* out = controls_.outputList;
    // This and the two names are read before the lists are cleared. Ids may be dealt out anew, so
    // a chosen device is found again by name; an empty name means no choice, and row 0 stays
    // selected, as it does when the device is gone.
    const bool feedChosen = virtualMicChosen();
    const QString inName = inputChosen_ ? in->currentData(kDeviceNameRole).toString() : QString();
    const QString outName = outputChosen_ ? out->currentData(kDeviceNameRole).toString() : QString();
    const QSignalBlocker quietIn(in);
    const QSignalBlocker quietOut(out);
    in->clear();
    out->clear();
    fillDeviceLists();
    const auto select = [](QComboBox* list, const QString& name) {
        const int at = name.isEmpty() ? -1 : list->findData(name, kDeviceNameRole);
        if (at >= 0)
            list->setCurrentIndex(at);
    };
    select(in, inName);
    select(out, outName);
    if (feedChosen)
        out->setCurrentIndex(out->count() - 1);
}

void MainWindow::devicesChanged()
{
    if (destroyed_)
        return;
    // Done even while the lists are hidden, because the loop gets its device ids from their
    // current rows.
    refreshDeviceLists();
    // Only a loop that runs undisturbed is switched; one that is not open, is recovering or is
    // closing just gets the new lists.
    if (audioState_ != DuplexLoop::kOpened || loop_->recovering() || loop_->stopRequested() || !loop_->inputOpen() ||
        !loop_->outputOpen())
        return;
    // A list the user chose from stays on that device; the others follow the
    // desktop's default, which the refresh put first.
    const auto moved = [](const QComboBox* list, const QString& inUse) {
        return list->count() > 0 && list->itemData(0, kDeviceNameRole).toString() != inUse;
    };
    // Compares row 0 with the name noted when the devices were opened, so a change elsewhere in
    // the list does not interrupt the sound. A chosen virtual microphone is left alone as well.
    if ((!inputChosen_ && moved(controls_.inputList, inputInUse_)) ||
        (!outputChosen_ && !virtualMicChosen() && moved(controls_.outputList, outputInUse_)))
        loop_->switchDevices();
}

void MainWindow::noteDevicesInUse()
{
    // An empty list gives an empty name, so the first device to appear then counts as a move.
    inputInUse_ = controls_.inputList->currentData(kDeviceNameRole).toString();
    outputInUse_ = controls_.outputList->currentData(kDeviceNameRole).toString();
}

void MainWindow::devicesLost()
{
    // Finished now, with what was played so far: nothing more comes to it.
    if (isRecording_) {
        wavFinish();
        recordingEnded();
    }
    controls_.status->show();
}

void MainWindow::devicesBack()
{
    // The devices may be others than before; with the old names kept, the next devicesChanged
    // would see a move and switch again.
    noteDevicesInUse();
    controls_.status->hide();
}

bool MainWindow::virtualMicChosen() const
{
    const QComboBox* list = controls_.outputList;
    return virtualMic_ && list->count() > 0 && list->currentData().toUInt() == platform::VirtualMicAudio::kFeedId;
}

void MainWindow::openVirtualMic()
{
    if (!virtualMicChosen() || virtualMic_->open())
        return;
    platform::messageBox(this, loadString(IDS_VIRTUAL_MIC_FAILED), QStringLiteral("Error"));
    // start() then opens row 0. If the virtual microphone is the only entry, it is still selected,
    // and outputDeviceId answers 0 because it is not open.
    controls_.outputList->setCurrentIndex(0);
}

void MainWindow::offerVoices(Voice current, std::function<void(Voice)> choose)
{
    // Takes effect once; a second call would add the entries again.
    if (chooseVoice_)
        return;
    chooseVoice_ = std::move(choose);
    auto* voices = new QActionGroup(this);
    const auto entry = [this, voices](unsigned text, Voice voice, bool checked) {
        auto* action = new QAction(loadString(text), voices);
        action->setCheckable(true);
        action->setChecked(checked);
        // triggered comes only from the user's choice, so neither setChecked above nor the group
        // unchecking the other entry ends up in chooseVoice.
        QObject::connect(action, &QAction::triggered, this, [this, voice] { chooseVoice(voice); });
        return action;
    };
    controls_.classicVoice = entry(IDS_CLASSIC_VOICE, Voice::Classic, current == Voice::Classic);
    controls_.naturalVoice = entry(IDS_NATURAL_VOICE, Voice::Natural, current == Voice::Natural);
    // The voices come first in the menu.
    const QList<QAction*> before = actions();
    // Both go in front of the same action, taken from the list before either was inserted, so
    // classic stands before natural. With no action yet, nullptr appends them in that order.
    insertAction(before.isEmpty() ? nullptr : before.first(), controls_.classicVoice);
    insertAction(before.isEmpty() ? nullptr : before.first(), controls_.naturalVoice);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::chooseVoice(Voice voice)
{
    // The order counts: the callback changes the voice, and only then do lowDelay() and the pitch
    // range tell what the loop and the pitch have to fit.
    chooseVoice_(voice);
    fitLoopToEngine();
    pitchSemitones_ = std::clamp(pitchSemitones_, engine_.lowestPitch(), engine_.highestPitch());
    updatePitchLabel();
}

void MainWindow::fitLoopToEngine()
{
    const bool lowDelay = engine_.lowDelay();
    if (loop_->lowDelay() == lowDelay)
        return;
    // Three cases follow: a running loop is replaced and reopened, one not yet started (state 0)
    // is replaced without opening anything, and one that failed, lost a device or is closing is
    // kept.
    const bool running =
        audioState_ == DuplexLoop::kOpened && loop_->inputOpen() && loop_->outputOpen() && !loop_->stopRequested();
    if (audioState_ != 0 && !running)
        return;
    // Its destruction resets and closes the devices; what they handed back is
    // still on its way here and would be taken for the new loop's buffers.
    const live::OutputGate* gate = loop_->outputGate();
    // Destroyed before its successor is made, so that the devices are closed by the time
    // reopenDuplex opens them.
    loop_.reset();
    QCoreApplication::removePostedEvents(this, platform::WaveEvent::typeFor(platform::MM_WIM_DATA));
    QCoreApplication::removePostedEvents(this, platform::WaveEvent::typeFor(platform::MM_WOM_DONE));
    loop_ = DuplexLoop::make(audio_, engine_, *this, lowDelay);
    // A new loop starts without a gate, so mute and push-to-talk would be lost without this.
    loop_->setOutputGate(gate);
    // Engine and loop must agree on the block: 512 bytes for the low-delay loop, 1024 for the
    // other.
    engine_.setOutputBlockBytes(loop_->blockBytes());
    if (!running)
        return;
    audioState_ = loop_->reopenDuplex();
    if (audioState_ == DuplexLoop::kInputFailed)
        platform::messageBox(this, QStringLiteral("Error initializing microphone"), QStringLiteral("Error"));
    else if (audioState_ == DuplexLoop::kOutputFailed)
        platform::messageBox(this, QStringLiteral("Error initializing sound output"), QStringLiteral("Error"));
}

void MainWindow::setHearMyself(bool on)
{
    if (virtualMic_->setHearMyself(on))
        return;
    platform::messageBox(this, loadString(IDS_HEAR_MYSELF_FAILED), QStringLiteral("Error"));
    // Without the blocker, unchecking would emit toggled and call this method again.
    const QSignalBlocker quiet(controls_.hearMyself);
    controls_.hearMyself->setChecked(false);
}

unsigned MainWindow::inputDeviceId()
{
    QComboBox* list = controls_.inputList;
    return list->count() > 0 ? list->currentData().toUInt() : 0;
}

unsigned MainWindow::outputDeviceId()
{
    QComboBox* list = controls_.outputList;
    // Without the virtual microphone its entry stands for no device: device 0, as for an empty list.
    if (virtualMicChosen() && !virtualMic_->isOpen())
        return 0;
    return list->count() > 0 ? list->currentData().toUInt() : 0;
}

void MainWindow::postMessage(unsigned message, QObject* source)
{
    // The event queue owns the event and deletes it after delivery.
    QCoreApplication::postEvent(this, new WindowMessage(message, source));
}

// Sets the engine as well as the label. Each change of pitchSemitones_ ends here, after its caller
// has kept the value within the engine's range.
void MainWindow::updatePitchLabel()
{
    controls_.pitchLabel->setText(QStringLiteral("Pitch: %1").arg(pitchSemitones_));
    engine_.setSemitoneShift(pitchSemitones_);
}

void MainWindow::setPitch(int semitones)
{
    pitchSemitones_ = std::clamp(semitones, engine_.lowestPitch(), engine_.highestPitch());
    updatePitchLabel();
}

int MainWindow::lowestPitch() const
{
    return engine_.lowestPitch();
}

int MainWindow::highestPitch() const
{
    return engine_.highestPitch();
}

void MainWindow::command(QObject* source)
{
    const Controls& c = controls_;
    if (!source)
        return;
    if (source == c.mailButton) {
        postMessage(WMU_RECOMMEND);
    } else if (source == c.homepageButton) {
        postMessage(WMU_HOMEPAGE);
    } else if (source == c.pitchDown) {
        // The engine works only within its range; the buttons stop there.
        if (pitchSemitones_ > engine_.lowestPitch()) {
            --pitchSemitones_;
            updatePitchLabel();
        }
    } else if (source == c.pitchUp) {
        if (pitchSemitones_ < engine_.highestPitch()) {
            ++pitchSemitones_;
            updatePitchLabel();
        }
    } else if (source == c.recordButton) {
        // The choice is made at the click; isRecording_ itself changes only when the message is
        // handled.
        postMessage(isRecording_ ? WMU_RECORD_STOP : WMU_RECORD_START);
    } else if (c.installButton && source == c.installButton) {
        postMessage(WMU_COPY_TO_DESKTOP);
    } else if (source == c.startButton) {
        start();
    }
}

void MainWindow::start()
{
    Controls& c = controls_;
    // Nothing shows these again, so the devices are chosen before the start; later changes go
    // through devicesChanged.
    c.startButton->hide();
    c.inputList->hide();
    c.outputList->hide();
    c.inputLabel->hide();
    c.outputLabel->hide();
    c.pitchDown->show();
    c.pitchUp->show();
    c.pitchLabel->show();
    c.levelBar->show();

    // Has to come before openDuplex: the loop asks outputDeviceId, which answers 0 while the
    // virtual microphone is chosen but not open.
    openVirtualMic();
    audioState_ = loop_->openDuplex();
    noteDevicesInUse();
    if (audioState_ == DuplexLoop::kInputFailed)
        platform::messageBox(this, QStringLiteral("Error initializing microphone"), QStringLiteral("Error"));
    else if (audioState_ == DuplexLoop::kOutputFailed)
        platform::messageBox(this, QStringLiteral("Error initializing sound output"), QStringLiteral("Error"));
    // paintEvent draws the icons by audioState_, which has just changed.
    update();
}

void MainWindow::drawLevelBar(const std::int16_t* block, std::uint32_t bytes)
{
    const int level = static_cast<int>(blockLevel(block, bytes) & 0xFFFFu);
    // The peak only grows, so the bar shows each block against the loudest so far. It has to start
    // above zero, because it is the divisor below and silence leaves it as it is.
    if (level > levelPeak_)
        levelPeak_ = level;
    LevelBar* bar = controls_.levelBar;
    const int left = 0;
    const int right = bar->innerWidth();
    // With an inner width of 100, a level of 50 and a peak of 200, the split is 100 * 50 / 200 =
    // 25.
    bar->setSplit(left + (right - left) * level / levelPeak_);
}

// Gives about a quarter of the mean absolute sample: dividing by bytes instead of samples halves
// it, and the last division halves it again. A block of 1024 bytes with samples of 1000 and -1000
// sums to 512000, which gives 500 and then 250.
std::uint32_t MainWindow::blockLevel(const std::int16_t* block, std::uint32_t bytes)
{
    if (bytes == 0)
        return 0;
    const std::uint32_t n = bytes / 2;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Widened first, because -32768 has no positive counterpart in 16 bits.
        const std::int32_t s = block[i];
        sum += static_cast<std::uint32_t>(s < 0 ? -s : s);
    }
    return (sum / bytes) / 2;
}

void MainWindow::recordingEnded()
{
    // Only resets the state and the button; the file has already been finished or given up by
    // whoever calls this.
    isRecording_ = false;
    controls_.recordButton->setText(loadString(IDS_RECORD_BUTTON));
}

void MainWindow::handleMessage(unsigned message, QObject* source)
{
    switch (message) {
    case WM_COMMAND:
        command(source);
        break;
    case WM_CLOSE:
        // Leads to closeEvent, so a posted close has to pass the loop's closeQuery too.
        close();
        break;
    case WMU_RECOMMEND:
        sendRecommendation(QString::fromUtf8(kRecommendationSubject), loadString(IDS_RECOMMENDATION_TEXT), this);
        break;
    case WMU_HOMEPAGE:
        openHomepage(this);
        break;
    case WMU_COPY_TO_DESKTOP:
        // Real paths: only the comparison ignores letter case.
        copyToDesktop(this, modulePath_, desktopCopyPath_);
        break;
    case WMU_RECORD_START:
        // Zero means the recording has started; otherwise the state and the button stay as they
        // are.
        if (wavStart(recordingTarget) == 0) {
            isRecording_ = true;
            controls_.recordButton->setText(QStringLiteral("Stop"));
        }
        break;
    case WMU_RECORD_STOP:
        wavFinish();
        isRecording_ = false;
        controls_.recordButton->setText(loadString(IDS_RECORD_BUTTON));
        break;
    default:
        break;
    }
}

bool MainWindow::event(QEvent* e)
{
    const QEvent::Type type = e->type();
    // The type is registered at run time, so it is compared here and not in a switch.
    if (type == WindowMessage::eventType()) {
        // A destroyed window receives nothing more.
        if (!destroyed_) {
            const auto* m = static_cast<WindowMessage*>(e);
            handleMessage(m->message(), m->source());
        }
        return true;
    }
    if (live::isCompletion(e)) {
        // MM_WIM_DATA and MM_WOM_DONE go to the loop's two handlers.
        if (!destroyed_)
            live::routeCompletion(e, *loop_);
        return true;
    }
    return QWidget::event(e);
}

void MainWindow::paintEvent(QPaintEvent*)
{
    if (audioState_ > 0) {
        QPainter p(this);
        p.drawPixmap(120, 60, largeIcon_);
        p.drawPixmap(380, 60, largeIcon_);
    }
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Once destroyed, a further close is accepted without asking the loop or quitting a second
    // time.
    if (destroyed_) {
        e->accept();
        return;
    }
    if (!loop_->closeQuery()) {
        // The devices are handing back their buffers; the loop asks again
        // once the last one is back.
        e->ignore();
        return;
    }
    e->accept();
    destroyWindow();
}

void MainWindow::destroyWindow()
{
    // Set first, so that messages, completions and device changes arriving from here on are
    // ignored.
    destroyed_ = true;
    restoreMicAtEnd();
    // The brushes live as long as the window object; nothing to release here.
    if (isRecording_) {
        wavFinish();
        isRecording_ = false;
    }
    // An empty quit_ destroys the window without ending the event loop.
    if (quit_)
        quit_(0);
}

}  // namespace tweetle
