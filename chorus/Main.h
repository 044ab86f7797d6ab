#pragma once
// The chorus window of harmonette: four voice sliders and switches, six band
// level bars, Sing/Stop, Reset, About and Close, the duplex audio loop and
// the slider positions kept in the registry stand-in.
//
// Threading: everything runs on the window's (GUI) thread. The audio devices
// post their returned buffers as platform::WaveEvents, handled in event();
// each filled 1024-sample block (46.4 ms at 22050 Hz) is transformed and
// written to the output within its own handler.

#include "platform/WaveAudio.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;

class TForm2;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    /// Registry key and the block size of one record buffer (bytes = samples).
    static constexpr const char* kRegistryKey = "SOFTWARE\\VELDRIN\\FREEWARE";
    static constexpr int kBufferBytes = 1024;
    static constexpr int kRecordBuffers = 4;

    /// Opens both devices of `audio` and queues the record buffers (FormCreate
    /// runs here). `audio` must outlive the window. `registryFile` is the
    /// registry stand-in's file (platform::Registry::defaultFile() in the
    /// program, a temporary file in tests).
    TForm1(platform::WaveAudio& audio, std::filesystem::path registryFile, QWidget* parent = nullptr);
    /// Closes a device still open (an output that held no buffer at the close)
    /// and frees any buffer a device still holds.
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

    // Loop state, readable for tests.
    int recordCount() const { return recordCount_; }
    int playCount() const { return playCount_; }
    bool closing() const { return closing_; }
    bool canClose() const { return canClose_; }
    platform::HWaveIn recordDevice() const { return recordDevice_; }
    platform::HWaveOut playDevice() const { return playDevice_; }
    /// Record buffers alive (held by a device or in a handler).
    std::size_t liveBuffers() const { return buffers_.size(); }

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
    // One record buffer: its header and its 1024-byte block, allocated when
    // first queued for recording and freed after it has been played.
    struct RecordBuffer {
        platform::WaveHeader header;
        std::array<char, kBufferBytes> data;
        bool atOutput = false;  // written to the output device
    };

    void createComponents();
    void newRecordBuffer();
    void restoreSliders();
    void saveSliders();
    void release(platform::WaveHeader* header);
    RecordBuffer* find(platform::WaveHeader* header);
    void drained();
    void error(const char* text, const char* title);

    platform::WaveAudio& audio_;
    std::filesystem::path registryFile_;
    TForm2* aboutForm_ = nullptr;
    std::vector<std::unique_ptr<RecordBuffer>> buffers_;
    platform::HWaveIn recordDevice_ = nullptr;
    platform::HWaveOut playDevice_ = nullptr;
    int recordCount_ = 0;
    int playCount_ = 0;
    bool closing_ = false;
    bool canClose_ = false;
};
