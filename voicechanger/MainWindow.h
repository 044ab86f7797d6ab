#pragma once
// The one window of tweetle: device choice, Start, pitch buttons and label,
// the level bar of the played sound, Record, the mail, homepage and install
// buttons, and the two-stage close that drains the audio loop first.
//
// Commands are told apart by the control that sent them, and buttons act by
// posting a window message to the window itself, so each action runs after
// the click's own handling. Everything runs on the thread of the Qt event
// loop; the audio devices report through WaveEvents to this window.

#include "platform/desktop/DisplayPacer.h"
#include "voicechanger/CommandLine.h"
#include "voicechanger/DuplexLoop.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QEvent>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class VirtualMic;
}

class QAction;
class QComboBox;
class QLabel;
class QPushButton;

namespace tweetle {

class PitchEngine;

// Window message numbers as the program knows them.
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WMU_RECOMMEND = WM_USER + 1;
inline constexpr unsigned WMU_HOMEPAGE = WM_USER + 2;
inline constexpr unsigned WMU_COPY_TO_DESKTOP = WM_USER + 3;
inline constexpr unsigned WMU_RECORD_START = WM_USER + 4;
inline constexpr unsigned WMU_RECORD_STOP = WM_USER + 5;

// Outer size of the window, frame and caption included, as on the original
// desktop; the client area is this less kFrameWidth x kFrameHeight (a fixed
// 3-pixel border and a 19-pixel caption).
inline constexpr int kWindowWidth = 630;
inline constexpr int kWindowHeight = 273;
inline constexpr int kDesktopCopyWindowHeight = 243;
inline constexpr int kFrameWidth = 6;
inline constexpr int kFrameHeight = 25;

// A window message posted to the window: its number and, for WM_COMMAND, the
// control that sent it (null for a command without a source control).
class WindowMessage : public QEvent {
public:
    WindowMessage(unsigned message, QObject* source);
    unsigned message() const { return message_; }
    QObject* source() const { return source_; }
    static QEvent::Type eventType();

private:
    unsigned message_;
    QObject* source_;
};

// The level bar: a bordered strip whose left part up to `split` pixels of its
// inner width is lit.
//
// Blocks come faster (86 a second) than a screen shows them, and each paint
// is a round trip to the display server, so a new split is drawn at once only
// when the last paint is at least `paintIntervalMs` old; one held back is
// drawn with a later block or, when blocks stop, by a timer.
class LevelBar : public QWidget {
public:
    static constexpr int kPaintIntervalMs = 33;  // about 30 paints a second at most
    // A held-back split waits at most this long; longer than the interval
    // plus a block, so that the timer stays idle while blocks flow.
    static constexpr int kCatchUpMs = 2 * kPaintIntervalMs;

    LevelBar(const QBrush& lit, const QBrush& blank, QWidget* parent);
    // Inner width in pixels (inside the 1-pixel border).
    int innerWidth() const { return width() - 2; }
    // Lit pixels from the left, or -1 before the first block.
    int split() const { return split_; }
    // The split that the last paint drew, or -1 before any.
    int paintedSplit() const { return painted_; }
    void setSplit(int split);
    // Shortest time between two paints of a change, in milliseconds.
    void setPaintInterval(int ms) { paintIntervalMs_ = ms; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintNow();

    const QBrush& lit_;
    const QBrush& blank_;
    int split_ = -1;
    int painted_ = -1;
    int paintIntervalMs_ = kPaintIntervalMs;
    QElapsedTimer sinceDrawn_;
    // Draws a held-back split when no later block comes to draw it.
    QTimer heldBack_;
    platform::DisplayPacer pacer_;
};

struct WindowOptions {
    int pitchSemitones = kDefaultPitch;  // starting pitch, semitones
    QString modulePath;                  // real path of the running program file
    // The program's virtual microphone, offered as the last output; none: no
    // such entry. Its feed must be reachable through the window's WaveAudio
    // as platform::VirtualMicAudio::kFeedId.
    platform::VirtualMic* virtualMic = nullptr;
    // Start with the virtual microphone's entry chosen; main makes the
    // microphone before the window and asks for this once it is there.
    bool chooseVirtualMic = false;
};

class MainWindow : public QWidget, private DuplexHost {
public:
    struct Controls {
        QLabel* headline = nullptr;
        QPushButton* pitchDown = nullptr;
        QLabel* pitchLabel = nullptr;
        QPushButton* pitchUp = nullptr;
        QLabel* homepageCaption = nullptr;
        QPushButton* homepageButton = nullptr;
        QLabel* recommendCaption = nullptr;
        QPushButton* mailButton = nullptr;
        QLabel* recordCaption = nullptr;
        QPushButton* recordButton = nullptr;
        QComboBox* inputList = nullptr;
        QLabel* inputLabel = nullptr;
        QComboBox* outputList = nullptr;
        QLabel* outputLabel = nullptr;
        QPushButton* startButton = nullptr;
        LevelBar* levelBar = nullptr;
        QLabel* installCaption = nullptr;      // absent when runsFromDesktop
        QPushButton* installButton = nullptr;  // absent when runsFromDesktop
        QAction* hearMyself = nullptr;         // context menu; absent without a virtual microphone
        QAction* classicVoice = nullptr;       // context menu; absent without a way to change the voice
        QAction* naturalVoice = nullptr;
        QLabel* status = nullptr;  // shown while the devices are gone
    };

    // Creates the controls, fills the device lists from `audio`, configures
    // `engine` and, when there is no choice of device, posts the start.
    // `audio` and `engine` must outlive the window.
    MainWindow(
        platform::WaveAudio& audio, PitchEngine& engine, const WindowOptions& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    const Controls& controls() const { return controls_; }

    // Posts a window message to this window.
    void postMessage(unsigned message, QObject* source = nullptr);
    // WM_COMMAND from `source`; a source that is no control of ours does nothing.
    void command(QObject* source);

    // Shows the pitch in its label and hands it to the engine.
    void updatePitchLabel();
    // Draws the level of one played block of `bytes` bytes relative to the
    // loudest block so far, at once.
    void drawLevelBar(const std::int16_t* block, std::uint32_t bytes) override;
    // A quarter of the mean absolute sample value of a block of `bytes` bytes
    // of signed 16-bit samples; 0 for an empty block.
    static std::uint32_t blockLevel(const std::int16_t* block, std::uint32_t bytes);

    int pitchSemitones() const { return pitchSemitones_; }
    // Sets the pitch from outside the window (a remote command, a preset),
    // kept within the engine's range, and shows it as the buttons do.
    void setPitch(int semitones);
    // The semitones the engine takes now.
    int lowestPitch() const;
    int highestPitch() const;
    int levelPeak() const { return levelPeak_; }
    int audioState() const { return audioState_; }
    bool isRecording() const { return isRecording_; }
    bool runsFromDesktop() const { return runsFromDesktop_; }
    const QString& modulePath() const { return modulePath_; }
    const QString& desktopCopyPath() const { return desktopCopyPath_; }
    // The window has been closed for good (its destruction steps have run).
    bool isDestroyed() const { return destroyed_; }
    DuplexLoop& loop() { return *loop_; }

    // Called with the exit code when the window is destroyed; by default it
    // ends the application's event loop.
    void setQuitHandler(std::function<void(int)> quit) { quit_ = std::move(quit); }
    // Offers "Classic Voice" and "Natural Voice" in the context menu, `current`
    // checked; picking one calls `choose` (main switches the engine and keeps
    // the choice), then brings the pitch into the engine's range. Once.
    void offerVoices(Voice current, std::function<void(Voice)> choose);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // DuplexHost
    QObject* notificationTarget() override { return this; }
    QWidget* boxOwner() override { return this; }
    unsigned inputDeviceId() override;
    unsigned outputDeviceId() override;
    void recordingEnded() override;
    void postClose() override { postMessage(WM_CLOSE); }
    // A recording ends with the sound; the status line says why there is none.
    void devicesLost() override;
    void beforeReopen() override { refreshDeviceLists(); }
    void devicesBack() override;

    void createControls();
    void fillDeviceLists();
    // Lists the devices afresh. A list the user chose from keeps the device
    // chosen (by its name) while it is there; otherwise, and when it is gone,
    // the first entry, the desktop's default, is selected.
    void refreshDeviceLists();
    // The server says devices came, went or changed defaults: the lists
    // follow, and a running loop moves to a new default where the user
    // chose no device.
    void devicesChanged();
    void noteDevicesInUse();
    void placeWindow();
    void handleMessage(unsigned message, QObject* source);
    void start();
    void destroyWindow();
    bool virtualMicChosen() const;
    // Makes the virtual microphone; on refusal tells the user and chooses the first output.
    void openVirtualMic();
    void setHearMyself(bool on);
    // Hands the voice to main and keeps the pitch within its range.
    void chooseVoice(Voice voice);
    // Gives the engine the loop it wants (small blocks for a low-delay one).
    // A running loop is closed at once and the new one opened on the same
    // devices; a loop that failed to start or is closing stays.
    void fitLoopToEngine();

    platform::WaveAudio& audio_;
    PitchEngine& engine_;
    platform::VirtualMic* virtualMic_;
    std::function<void(Voice)> chooseVoice_;
    std::unique_ptr<DuplexLoop> loop_;

    int pitchSemitones_;
    int levelPeak_ = 1;
    int audioState_ = 0;
    bool isRecording_ = false;
    bool runsFromDesktop_ = false;
    bool destroyed_ = false;
    // The user picked an entry of the list (not the one selected at the fill).
    bool inputChosen_ = false;
    bool outputChosen_ = false;
    // Names of the devices the loop opened last.
    QString inputInUse_;
    QString outputInUse_;
    QString modulePath_;
    QString desktopCopyPath_;
    QPixmap largeIcon_;
    QBrush levelBrush_;
    QBrush blankBrush_;
    Controls controls_;
    std::function<void(int)> quit_;
};

}  // namespace tweetle
