/*
 * Checks the recorder's output byte for byte by recording numbered blocks through wavStart,
 * wavAppend and wavFinish and comparing the result with a file built by hand in expectedFile. One
 * fixture puts a file double behind the recorder, whose capacity, failing write and failing close
 * the test sets; the other uses the real file service in a temporary folder and lets outside tools
 * read the result. The file service and the open recording are state shared by the whole process,
 * so both fixtures finish a recording in TearDown. Failures are judged by return values, recorded
 * message boxes and what remains in the file.
 */
#include "voicechanger/WavRecording.h"

#include "tests/voicechanger/BoxRecorder.h"
#include "platform/desktop/MmioFile.h"
#include "platform/desktop/MmioFileDouble.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LittleEndian.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One block is 512 samples of two bytes, which is where the factor 512 in the frame counts further
// down comes from.
constexpr std::uint32_t kBlockBytes = 1024;

// expectedFile spells the same rate, width and channel count out as numbers, so a change here has
// to be made there too.
constexpr platform::WaveFormat kTweetleFormat = platform::pcmFormat(44100, 16, 1);

// Block `index` of a recording: distinct signed samples, extremes included.
Bytes block(int index)
{
    Bytes b(kBlockBytes);
    for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
        // The first sample is 0x8000, the most negative 16-bit value. The others depend on both
        // block and position, so a lost, repeated or swapped block shows in the comparison. For
        // index 1 and i 1 the sample is 977 + 31 = 1008.
        const auto sample = static_cast<std::uint16_t>(i == 0 ? 0x8000U : index * 977 + static_cast<int>(i) * 31);
        // The low byte goes first, as WAV data requires, whatever the byte order of the machine:
        // 1008 is 0x03F0 and is stored as F0 03.
        b[2 * i] = static_cast<std::uint8_t>(sample);
        b[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    return b;
}

// Appends exactly four characters and no terminator, so the text must have at least four; the
// blank in "fmt " is part of the tag.
void put(Bytes& out, const char* text)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(text[i]));
    }
}

// Appends the lowest `bytes` bytes of the value, least significant first: 44100 is 0xAC44, so four
// bytes give 44 AC 00 00. More than four bytes would shift a 32-bit value too far.
void putLe(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The whole file as it must look once finished.
Bytes expectedFile(const Bytes& data)
{
    Bytes f;
    put(f, "RIFF");
    // The RIFF size leaves out the tag and the size field themselves: 46 header bytes less 8 is
    // 38. One block of 1024 bytes gives 1062.
    putLe(f, 38 + static_cast<std::uint32_t>(data.size()), 4);
    put(f, "WAVE");
    put(f, "fmt ");
    // The format record is 18 bytes long: 16 bytes of fields and the two-byte extra size, zero
    // here, that closes it. This puts the data size at offset 42 and the first sample at offset
    // 46.
    putLe(f, 18, 4);
    putLe(f, 1, 2);
    putLe(f, 1, 2);
    putLe(f, 44100, 4);
    // Bytes per second: 44100 frames of one channel at two bytes each.
    putLe(f, 88200, 4);
    putLe(f, 2, 2);
    putLe(f, 16, 2);
    putLe(f, 0, 2);
    put(f, "data");
    putLe(f, static_cast<std::uint32_t>(data.size()), 4);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

using testsupport::le32;

// Runs the recorder on the in-memory file double. Tests set the double's limits before starting
// and read the stored bytes back through file().
class WavRecordingTest : public ::testing::Test {
protected:
    void SetUp() override { tweetle::setWavFileService(&files); }
    void TearDown() override
    {
        // Finish comes first, because a recording a test left open still belongs to the double;
        // only then is the real service put back.
        tweetle::wavFinish();
        tweetle::setWavFileService(nullptr);
    }

    tweetle::RecordingTarget target(const QString& path = QStringLiteral("/desk/Tweetle Record.wav"))
    {
        return {path, kTweetleFormat, &owner};
    }

    const Bytes& file(const std::string& path = "/desk/Tweetle Record.wav") { return files.files[path]; }

    platform::MmioFileDouble files;
    BoxRecorder boxes;
    QWidget owner;
};

TEST_F(WavRecordingTest, FinishedFileHasExactLayoutForZeroAndMoreBlocks)
{
    // The same path is recorded three times, giving files of 46, 1070 and 3118 bytes. With no
    // blocks the result is still a complete header, with sizes 38 and 0.
    for (const int blocks : {0, 1, 3}) {
        SCOPED_TRACE(blocks);
        ASSERT_EQ(tweetle::wavStart(target()), 0);
        EXPECT_TRUE(tweetle::wavIsOpen());
        Bytes data;
        for (int i = 0; i < blocks; ++i) {
            const Bytes b = block(i);
            EXPECT_TRUE(tweetle::wavAppend(b.data(), kBlockBytes));
            data.insert(data.end(), b.begin(), b.end());
        }
        tweetle::wavFinish();
        EXPECT_FALSE(tweetle::wavIsOpen());
        EXPECT_EQ(file().size(), 46U + kBlockBytes * static_cast<unsigned>(blocks));
        EXPECT_EQ(file(), expectedFile(data));
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(files.openPaths.empty());
}

TEST_F(WavRecordingTest, OpensForExclusiveBufferedCreationAndKeepsPlaceholdersUntilFinished)
{
    ASSERT_EQ(tweetle::wavStart(target()), 0);
    ASSERT_EQ(files.openFlags.size(), 1U);
    // The lock test below passes this same value straight to the real service, so the two have to
    // change together.
    EXPECT_EQ(files.openFlags[0], 0x11011U);
    const Bytes b = block(5);
    tweetle::wavAppend(b.data(), kBlockBytes);
    // RIFF size cleared, data size still the fmt descriptor's 18.
    EXPECT_EQ(le32(file(), 4), 0U);
    EXPECT_EQ(le32(file(), 42), 18U);
    EXPECT_EQ(files.openPaths.count("/desk/Tweetle Record.wav"), 1U);
    tweetle::wavFinish();
    EXPECT_EQ(le32(file(), 4), 38U + kBlockBytes);
    EXPECT_EQ(le32(file(), 42), kBlockBytes);
}

TEST_F(WavRecordingTest, SecondRecordingReplacesTheFirst)
{
    ASSERT_EQ(tweetle::wavStart(target()), 0);
    // The first recording is made longer than the second, 3118 bytes against 1070, so that any
    // tail left from it would show in the comparison.
    for (int i = 0; i < 3; ++i) {
        tweetle::wavAppend(block(i).data(), kBlockBytes);
    }
    tweetle::wavFinish();
    ASSERT_EQ(tweetle::wavStart(target()), 0);
    const Bytes b = block(9);
    tweetle::wavAppend(b.data(), kBlockBytes);
    tweetle::wavFinish();
    EXPECT_EQ(file(), expectedFile(b));
}

TEST_F(WavRecordingTest, NothingHappensWithoutTargetOrWhenTheFileCannotBeOpened)
{
    // An empty target is turned down before the file service is asked for anything, hence no
    // recorded open and no file.
    EXPECT_EQ(tweetle::wavStart(tweetle::RecordingTarget{}), 1);
    EXPECT_TRUE(files.openFlags.empty());
    EXPECT_TRUE(files.files.empty());

    files.openError = platform::MMIOERR_SHARINGVIOLATION;
    EXPECT_EQ(tweetle::wavStart(target()), 1);
    EXPECT_FALSE(tweetle::wavIsOpen());

    // Appending and finishing without a recording do nothing.
    const Bytes b = block(0);
    // True here means that no write failed, not that the block was stored; callers may go on
    // appending when nothing is being recorded.
    EXPECT_TRUE(tweetle::wavAppend(b.data(), kBlockBytes));
    tweetle::wavFinish();
    EXPECT_EQ(files.writeCalls, 0);
    EXPECT_EQ(files.closeCalls, 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WavRecordingTest, StartWhileRecordingIsRefused)
{
    ASSERT_EQ(tweetle::wavStart(target()), 0);
    // The refusal must leave the first recording running and must not create the second file.
    // TearDown ends the first one.
    EXPECT_EQ(tweetle::wavStart(target(QStringLiteral("/desk/other.wav"))), 1);
    EXPECT_EQ(files.files.count("/desk/other.wav"), 0U);
    EXPECT_TRUE(tweetle::wavIsOpen());
}

TEST_F(WavRecordingTest, HeaderThatCannotBeWrittenFailsTheStartQuietly)
{
    // Twenty bytes take the 12 of the RIFF part and the 8 of the fmt header, so the start fails
    // midway through the header and has to close the file again.
    files.capacity = 20;
    EXPECT_EQ(tweetle::wavStart(target()), 1);
    EXPECT_FALSE(tweetle::wavIsOpen());
    EXPECT_TRUE(files.openPaths.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

// Writes that fail end the recording, keep consistent sizes where the file
// still takes them, and tell the user once.
TEST_F(WavRecordingTest, FailuresEndTheRecordingAndAreReported)
{
    constexpr long kHeaderWrites = 4;  // RIFF, fmt header, format record, data header
    struct Case {
        const char* name;
        std::size_t capacity;
        long failWriteCall;
        bool failClose;
        int blocks;
        int failingAppend;  // index of the append that reports failure, -1 none
        long keptData;      // data bytes in the finished file; -1: sizes cannot be fixed
    };
    // The failing write is counted from 0: calls 0 to 3 write the header, 4 and 5 the first two
    // blocks, and 6 is the first one made while finishing. In the first case 501 bytes of the
    // third block fit, of which 500 are kept, since half a sample must not stay.
    const Case cases[] = {
        {"disk full inside a block", 46 + 2 * kBlockBytes + 501, -1, false, 4, 2, 2 * kBlockBytes + 500},
        {"disk full at a block edge", 46 + 2 * kBlockBytes, -1, false, 3, 2, 2 * kBlockBytes},
        {"close fails", SIZE_MAX, -1, true, 2, -1, 2 * kBlockBytes},
        {"write error while finishing", SIZE_MAX, kHeaderWrites + 2, false, 2, -1, -1},
        {"write error in a block", SIZE_MAX, kHeaderWrites + 1, false, 3, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a new value keeps the object's address, so the service pointer set in SetUp
        // stays valid.
        files = platform::MmioFileDouble{};
        boxes.boxes.clear();
        files.capacity = c.capacity;
        files.failWriteCall = c.failWriteCall;
        files.failClose = c.failClose;
        // A block arriving while the box is open is not recorded.
        std::optional<bool> appendInsideBox;
        std::size_t sizeInsideBox = 0;
        boxes.whileShown = [&] {
            sizeInsideBox = file().size();
            appendInsideBox = tweetle::wavAppend(block(7).data(), kBlockBytes);
        };

        ASSERT_EQ(tweetle::wavStart(target()), 0);
        for (int i = 0; i < c.blocks; ++i) {
            // One append reports the failure, and those after it return true again because the
            // recording has ended. In the first case the results are true, true, false, true.
            EXPECT_EQ(tweetle::wavAppend(block(i).data(), kBlockBytes), i != c.failingAppend) << "block " << i;
            EXPECT_EQ(tweetle::wavIsOpen(), c.failingAppend < 0 || i < c.failingAppend);
        }
        tweetle::wavFinish();

        EXPECT_FALSE(tweetle::wavIsOpen());
        EXPECT_TRUE(files.openPaths.empty());
        // One box in all, although wavFinish is called again after a failed append.
        ASSERT_EQ(boxes.boxes.size(), 1U);
        EXPECT_EQ(boxes.boxes[0].owner, &owner);
        EXPECT_EQ(boxes.boxes[0].text, QString::fromLatin1(tweetle::kRecordingWriteFailedText));
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
        // An empty value would mean that the callback never ran. True, with the size unchanged
        // below, shows the recording was already closed and its file final when the box appeared.
        EXPECT_EQ(appendInsideBox, std::optional<bool>(true));
        EXPECT_EQ(file().size(), sizeInsideBox);
        if (c.keptData >= 0) {
            Bytes data;
            // Whole blocks are gathered until they cover the kept length and are then cut to it:
            // 2548 bytes need three blocks, 3072 bytes.
            for (int i = 0; static_cast<long>(data.size()) < c.keptData; ++i) {
                const Bytes b = block(i);
                data.insert(data.end(), b.begin(), b.end());
            }
            data.resize(static_cast<std::size_t>(c.keptData));
            EXPECT_EQ(file(), expectedFile(data));
        }
    }
}

// A posted failure box opens no nested loop inside the append: it comes once
// the event loop runs again, and not at all when its owner has gone by then.
TEST_F(WavRecordingTest, PostedFailureBoxComesAfterTheAppendReturns)
{
    for (const bool ownerDeleted : {false, true}) {
        SCOPED_TRACE(ownerDeleted);
        files = platform::MmioFileDouble{};
        boxes.boxes.clear();
        files.capacity = 46 + kBlockBytes;
        // A window of its own for each pass, since the fixture's owner cannot be destroyed before
        // the posted box is due.
        auto window = std::make_unique<QWidget>();
        ASSERT_EQ(tweetle::wavStart({QStringLiteral("/desk/Tweetle Record.wav"), kTweetleFormat, window.get()}), 0);
        EXPECT_TRUE(tweetle::wavAppend(block(0).data(), kBlockBytes, tweetle::FailureBox::Posted));
        EXPECT_FALSE(tweetle::wavAppend(block(1).data(), kBlockBytes, tweetle::FailureBox::Posted));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_FALSE(tweetle::wavIsOpen());
        EXPECT_EQ(file(), expectedFile(block(0)));
        QWidget* const recordingOwner = window.get();
        if (ownerDeleted) {
            window.reset();
        }
        QCoreApplication::sendPostedEvents();
        if (ownerDeleted) {
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1U);
        EXPECT_EQ(boxes.boxes[0].owner, recordingOwner);
        EXPECT_EQ(boxes.boxes[0].text, QString::fromLatin1(tweetle::kRecordingWriteFailedText));
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
    }
}

// The real file service, and the file read back by common tools.
class WavRealFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QString::fromLatin1(tweetle::kRecordingFileName));
        // A null service selects the real one.
        tweetle::setWavFileService(nullptr);
    }
    void TearDown() override { tweetle::wavFinish(); }

    Bytes readFile() const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray all = f.readAll();
        return Bytes(all.begin(), all.end());
    }

    // Output of a tool run with an argument vector; nothing when it is absent.
    static std::optional<QString> runTool(const QString& name, const QStringList& arguments, int& status)
    {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty()) {
            return std::nullopt;
        }
        QProcess p;
        p.start(program, arguments);
        p.waitForFinished(60000);
        // A crash becomes -1 so that it cannot pass for exit code 0. When the tool is absent,
        // status keeps its earlier value and the empty result tells the caller.
        status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Channels, sample width, rate and frames as Python's wave module reads them.
    std::optional<QString> pythonWaveInfo(int& status) const
    {
        return runTool(QStringLiteral("python3"),
            {QStringLiteral("-c"),
                QStringLiteral("import sys, wave\n"
                               "w = wave.open(sys.argv[1], 'rb')\n"
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())"),
                path},
            status);
    }

    QTemporaryDir dir;
    QString path;
    BoxRecorder boxes;
};

TEST_F(WavRealFileTest, FinishedFileIsReadByPythonWaveAndSox)
{
    constexpr int kBlocks = 20;  // more than the I/O buffer holds
    ASSERT_EQ(tweetle::wavStart({path, kTweetleFormat, nullptr}), 0);
    Bytes data;
    for (int i = 0; i < kBlocks; ++i) {
        const Bytes b = block(i);
        ASSERT_TRUE(tweetle::wavAppend(b.data(), kBlockBytes));
        data.insert(data.end(), b.begin(), b.end());
    }
    tweetle::wavFinish();
    EXPECT_EQ(readFile(), expectedFile(data));
    EXPECT_TRUE(boxes.boxes.empty());

    bool anyTool = false;
    int status = 0;
    if (auto info = pythonWaveInfo(status)) {
        anyTool = true;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(*info, QStringLiteral("1 2 44100 %1").arg(kBlocks * 512));
    }
    if (auto samples = runTool(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-s"), path}, status)) {
        anyTool = true;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(*samples, QString::number(kBlocks * 512));
        auto rate = runTool(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-r"), path}, status);
        EXPECT_EQ(rate, std::optional<QString>(QStringLiteral("44100")));
    }
    // The byte comparison above has run by now, so a skip means only that no outside reader
    // confirmed the file.
    if (!anyTool) {
        GTEST_SKIP() << "neither python3 nor sox is installed";
    }
}

TEST_F(WavRealFileTest, RecordingHoldsAnExclusiveLockAndCannotBeEmptiedByAnotherOpen)
{
    ASSERT_EQ(tweetle::wavStart({path, kTweetleFormat, nullptr}), 0);
    for (int i = 0; i < 10; ++i) {
        tweetle::wavAppend(block(i).data(), kBlockBytes);
    }
    const QByteArray name = QFile::encodeName(path);
    // A flock lock belongs to the open file description, so this second open conflicts with the
    // recorder's lock even within one process.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Without LOCK_NB the call would wait forever for a lock that this same thread has to release.
    EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0);
    const auto sizeBefore = QFileInfo(path).size();
    // The file must already hold data, or the size comparison after the refused open could not
    // show that it was emptied.
    EXPECT_GT(sizeBefore, 0);

    platform::MmioResult error = platform::MMIOERR_OK;
    EXPECT_EQ(platform::posixMmio().open(name.toStdString(), 0x11011, error), nullptr);
    EXPECT_EQ(error, platform::MMIOERR_SHARINGVIOLATION);
    EXPECT_EQ(QFileInfo(path).size(), sizeBefore);

    tweetle::wavFinish();
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(readFile().size(), 46U + 10 * kBlockBytes);
}

TEST_F(WavRealFileTest, StartFailsWhenTheFolderDoesNotExist)
{
    EXPECT_EQ(tweetle::wavStart({dir.filePath(QStringLiteral("missing/x.wav")), kTweetleFormat, nullptr}), 1);
    EXPECT_FALSE(tweetle::wavIsOpen());
    EXPECT_TRUE(boxes.boxes.empty());
}

// A file-size limit makes the disk "full" for this process: the file must
// still be a valid WAV file holding whole samples of what was written.
TEST_F(WavRealFileTest, FullDiskLeavesAConsistentReadableFile)
{
    struct Case {
        const char* name;
        int blocks;
        rlim_t limit;
    };
    const Case cases[] = {
        {"fails in an append", 30, 5001},         // the buffer spills while recording
        {"fails at finish", 3, 46 + 2048 + 301},  // everything is still buffered
    };
    testsupport::FileSizeLimit fileLimit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        ASSERT_EQ(tweetle::wavStart({path, kTweetleFormat, nullptr}), 0);
        // The limit is set once the recording has started, so that it strikes an append or the
        // finish. Both limits leave an odd number of data bytes, 4955 and 2349, so whole samples
        // come only from dropping a byte.
        ASSERT_TRUE(fileLimit.set(c.limit));
        int failures = 0;
        for (int i = 0; i < c.blocks; ++i) {
            failures += tweetle::wavAppend(block(i).data(), kBlockBytes) ? 0 : 1;
        }
        tweetle::wavFinish();
        // Lifted before the checks, as the limit holds for the whole process and is inherited by
        // the tools it starts.
        ASSERT_TRUE(fileLimit.lift());

        // The first failed append ends the recording and later ones return true; in the second
        // case the failure may come in wavFinish alone, with no append failing.
        EXPECT_LE(failures, 1);
        EXPECT_EQ(boxes.boxes.size(), 1U);
        const Bytes f = readFile();
        ASSERT_GE(f.size(), 46U);
        EXPECT_LE(f.size(), static_cast<std::size_t>(c.limit));
        const std::uint32_t dataBytes = le32(f, 42);
        EXPECT_EQ(dataBytes % 2, 0U);
        EXPECT_EQ(f.size(), 46U + dataBytes);
        EXPECT_EQ(le32(f, 4), 38U + dataBytes);
        Bytes written;
        // How much was kept depends on buffering, so the expected data is rebuilt from the size
        // the file itself states and must be an unbroken beginning of what was appended.
        for (int i = 0; written.size() < dataBytes; ++i) {
            const Bytes b = block(i);
            written.insert(written.end(), b.begin(), b.end());
        }
        written.resize(dataBytes);
        EXPECT_EQ(f, expectedFile(written));
        int status = 0;
        if (auto info = pythonWaveInfo(status)) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(*info, QStringLiteral("1 2 44100 %1").arg(dataBytes / 2));
        }
    }
    ASSERT_TRUE(fileLimit.restore());
}

}  // namespace
