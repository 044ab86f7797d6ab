#pragma once
// The chorus window of harmonette: four voice sliders and switches, six band
// level bars and Sing/Stop, Reset, About and Close. The duplex audio loop
// (chorus::ChorusLoop) and the stored slider positions (chorus::SliderSettings)
// live in their own classes; the window's handlers relay to them.
//
// Threading: everything runs on the window's (GUI) thread. The audio devices
// post their returned buffers as platform::WaveEvents, handled in event();
// each filled 1024-sample block (46.4 ms at 22050 Hz) is transformed and
// written to the output within its own handler.

#include "chorus/ChorusLoop.h"
#include "chorus/SliderSettings.h"
#include "platform/audio/WaveAudio.h"
#include "platform/desktop/DisplayPacer.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <filesystem>

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;

class TForm2;

// TForm1, its controls (ScrollBar1..4, CheckBox1..4, BitBtn1, stopbutton, closeButton)
// and their handlers keep the designer's names that harmonette's window always had.
class TForm1 : public QWidget, private chorus::ChorusHost {
    Q_OBJECT

public:
    /// Registry key and the block size of one record buffer (bytes = samples).
    static constexpr const char* kRegistryKey = chorus::SliderSettings::kRegistryKey;
    static constexpr int kBufferBytes = chorus::ChorusLoop::kBufferBytes;
    static constexpr int kRecordBuffers = chorus::ChorusLoop::kRecordBuffers;
    /// The window's title while the sound server or device is gone and the
    /// loop waits to open its devices again.
    static constexpr const char* kSoundLostTitle = "Harmonette - no sound: waiting for the sound server";

    /// Opens both devices of `audio` and queues the record buffers (FormCreate
    /// runs here). `audio` must outlive the window. `registryFile` is the
    /// registry stand-in's file (platform::Registry::defaultFile() in the
    /// program, a temporary file in tests).
    TForm1(platform::WaveAudio& audio, std::filesystem::path registryFile, QWidget* parent = nullptr);
    /// Its loop closes a device still open (an output that held no buffer at
    /// the close) and frees any buffer a device still holds.
    ~TForm1() override;

    /// The About window shown by "About..."; not owned.
    void setAboutForm(TForm2* form) { aboutForm_ = form; }

    // Components, named as in the designer; children of the window.
    QLabel* Image5 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QScrollBar* ScrollBar3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QScrollBar* ScrollBar4 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* stopbutton = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* closeButton = nullptr;
    QFrame* Panel1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QProgressBar* ProgressBar3 = nullptr;
    QProgressBar* ProgressBar4 = nullptr;
    QProgressBar* ProgressBar5 = nullptr;
    QProgressBar* ProgressBar6 = nullptr;

    // The window's loop state under its own names, readable for tests.
    int recordCount() const { return loop_.recordQueued(); }
    int playCount() const { return loop_.playQueued(); }
    bool closing() const { return loop_.stopRequested(); }
    bool canClose() const { return loop_.mayClose(); }
    platform::HWaveIn recordDevice() const { return loop_.inputDevice(); }
    platform::HWaveOut playDevice() const { return loop_.outputDevice(); }
    /// Record buffers alive (held by a device or in a handler).
    std::size_t liveBuffers() const { return loop_.liveBuffers(); }
    const chorus::ChorusLoop& loop() const { return loop_; }
    /// Mute for the loop's output (chorus::RemoteControl); none: all is played.
    void setOutputGate(const live::OutputGate* gate) { loop_.setOutputGate(gate); }

public slots:
    void FormCreate();
    void BitBtn1Click();
    void stopbuttonClick();
    void Button2Click();
    void Button3Click();
    void closeButtonClick();
    void ScrollBar1Scroll(QScrollBar* Sender);
    void doscroll(QScrollBar* bar);
    /// Reads the check boxes and sliders, transforms chorus::samples in place
    /// and shows the six band levels.
    void transformation();

public:
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void MMWimData(platform::WaveHeader* header);
    void MMWomDone(platform::WaveHeader* header);

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // chorus::ChorusHost
    QObject* notificationTarget() override { return this; }
    QWidget* boxOwner() override { return this; }
    std::array<chorus::VoiceSetting, 4> voices() override;
    void showLevels(const chorus::BandLevels& levels) override;
    void postClose() override;
    // The title says so while the devices are gone.
    void devicesLost() override;
    void devicesBack() override;

    void createComponents();
    void restoreSliders();
    void saveSliders();

    TForm2* aboutForm_ = nullptr;
    chorus::SliderSettings settings_;
    chorus::ChorusLoop loop_;
    // Levels not shown while the display is behind; the newest is shown
    // when it has caught up.
    platform::DisplayPacer pacer_;
    chorus::BandLevels heldLevels_{};
    QTimer levelsHeldBack_;
};
