// The real file, mixer and shell stand-ins, and the chunk rules that the file
// double shares with the real file.
#include "platform/desktop/Mixer.h"
#include "platform/desktop/MmioFile.h"
#include "platform/desktop/MmioFileDouble.h"
#include "platform/desktop/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ChunkInfo;
using platform::makeFourCC;

// Gives an empty array both for an empty file and for one that cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PosixMmioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::unique_ptr<platform::MmioFile> open(const QString& path, std::uint32_t flags = 0x11011)
    {
        // Starts as an error, so a successful open has to store MMIOERR_OK itself.
        platform::MmioResult error = 1;
        auto file = platform::posixMmio().open(QFile::encodeName(path).toStdString(), flags, error);
        // The error code and the pointer must agree: a file exactly when there is no error.
        EXPECT_EQ(error == platform::MMIOERR_OK, file != nullptr);
        return file;
    }

    QTemporaryDir dir;
};

TEST_F(PosixMmioTest, ChunksGetTheirSizesOnAscendAndOddDataIsPadded)
{
    const QString path = dir.filePath(QStringLiteral("c.riff"));
    auto file = open(path);
    ASSERT_NE(file, nullptr);
    ChunkInfo riff;
    riff.fccType = makeFourCC('T', 'E', 'S', 'T');
    ASSERT_EQ(file->createChunk(riff, platform::MMIO_CREATERIFF), 0U);
    // The form type counts as data of the RIFF chunk, so its data begins after the 4-byte id and
    // the 4-byte size.
    EXPECT_EQ(riff.dataOffset, 8U);
    // The size is still to be settled, which the dirty flag records for ascend.
    EXPECT_NE(riff.flags & platform::MMIO_DIRTY, 0U);
    ChunkInfo sub;
    sub.ckid = makeFourCC('a', 'b', 'c', 'd');
    sub.cksize = 100;  // a wrong guess, corrected on ascend
    ASSERT_EQ(file->createChunk(sub, 0), 0U);
    // 12 bytes of RIFF header and form type plus 8 bytes of id and size for this chunk.
    EXPECT_EQ(sub.dataOffset, 20U);
    ASSERT_EQ(file->write("xyz", 3), 3);
    ASSERT_EQ(file->ascend(sub), 0U);
    EXPECT_EQ(sub.cksize, 3U);
    // The data ends at 20 + 3 = 23, and chunks start at even offsets.
    EXPECT_EQ(file->position(), 24);  // after the pad byte
    ASSERT_EQ(file->ascend(riff), 0U);
    // Form type 4, sub-chunk header 8, data with padding 4. The pad byte counts in the parent,
    // though the sub-chunk's own size stays 3.
    EXPECT_EQ(riff.cksize, 16U);
    ASSERT_EQ(file->close(), 0U);

    // The length is given because the data contains zero bytes, at which a plain C string would
    // end.
    const QByteArray expected("RIFF\x10\0\0\0TESTabcd\x03\0\0\0xyz\0", 24);
    EXPECT_EQ(readAll(path), expected);
}

TEST_F(PosixMmioTest, WritesAreBufferedUntilFlushedAndAnExistingFileIsEmptied)
{
    const QString path = dir.filePath(QStringLiteral("b.bin"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(50000, 'o'));
    }
    auto file = open(path);
    ASSERT_NE(file, nullptr);
    // Opening alone has emptied the 50,000 old bytes, before anything is written or closed.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    const QByteArray block(1024, 'b');
    // 7 KiB in total must stay below the size of the I/O buffer, or part of it would reach the
    // disk before the check below.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(file->write(block.constData(), 1024), 1024);
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);  // still in the I/O buffer
    // The length includes what is still buffered, unlike the size on disk.
    EXPECT_EQ(file->length(), 7 * 1024);
    // Closing writes the buffer out and also gives up the lock, so the same path can be opened
    // again below.
    ASSERT_EQ(file->close(), 0U);
    EXPECT_EQ(readAll(path), block.repeated(7));

    // Without MMIO_ALLOCBUF every write goes to the file at once.
    auto direct = open(path, platform::MMIO_CREATE | platform::MMIO_WRITE);
    ASSERT_NE(direct, nullptr);
    ASSERT_EQ(direct->write(block.constData(), 1024), 1024);
    // Checked while the file is still open. Exactly 1024 also shows that the second open dropped
    // the 7168 bytes written before.
    EXPECT_EQ(QFileInfo(path).size(), 1024);
}

TEST_F(PosixMmioTest, TruncateCutsAtThePosition)
{
    const QString path = dir.filePath(QStringLiteral("t.bin"));
    auto file = open(path);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->write("0123456789", 10), 10);
    // The position is the new end: bytes 0 to 3 stay, and the six from '4' on are cut.
    ASSERT_EQ(file->seek(4), 4);
    ASSERT_EQ(file->truncate(), 0U);
    EXPECT_EQ(file->length(), 4);
    ASSERT_EQ(file->close(), 0U);
    EXPECT_EQ(readAll(path), QByteArray("0123"));
}

TEST_F(PosixMmioTest, OpenFailsWithoutFolderOrWithoutCreationAndWhileLocked)
{
    // A missing folder is not created on the way.
    EXPECT_EQ(open(dir.filePath(QStringLiteral("missing/x.wav"))), nullptr);
    // Write access without MMIO_CREATE needs a file that already exists.
    EXPECT_EQ(open(dir.filePath(QStringLiteral("x.wav")), platform::MMIO_WRITE), nullptr);

    const QString path = dir.filePath(QStringLiteral("l.wav"));
    auto first = open(path);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->write("keep", 4), 4);
    ASSERT_EQ(first->seek(4), 4);  // flushes
    platform::MmioResult error = 0;
    // This second open comes from the same process, so the lock has to belong to the open file; an
    // ordinary fcntl lock, owned by the process, would let it through.
    EXPECT_EQ(platform::posixMmio().open(QFile::encodeName(path).toStdString(), 0x11011, error), nullptr);
    EXPECT_EQ(error, platform::MMIOERR_SHARINGVIOLATION);
    // The refused open also asked for creation, so the lock must be tested before the file is
    // emptied.
    EXPECT_EQ(readAll(path), QByteArray("keep"));
    ASSERT_EQ(first->close(), 0U);
    EXPECT_NE(open(path), nullptr);  // the lock went with the close
}

TEST(MmioChunkRulesTest, AscendRewritesTheSizeOnlyWhenItChanged)
{
    platform::MmioFileDouble files;
    platform::MmioResult error = 0;
    auto file = files.open("f", 0x11011, error);
    ASSERT_NE(file, nullptr);
    ChunkInfo chunk;
    chunk.ckid = makeFourCC('f', 'm', 't', ' ');
    // The right guess for the four bytes written below, so ascend has nothing to correct.
    chunk.cksize = 4;
    ASSERT_EQ(file->createChunk(chunk, 0), 0U);
    ASSERT_EQ(file->write("abcd", 4), 4);
    // createChunk and write have already counted their calls; only what ascend adds is of
    // interest.
    const long writesBefore = files.writeCalls;
    ASSERT_EQ(file->ascend(chunk), 0U);
    EXPECT_EQ(files.writeCalls, writesBefore);
    EXPECT_EQ(chunk.flags & platform::MMIO_DIRTY, 0U);

    // A failing size write is reported.
    ChunkInfo second;
    second.ckid = makeFourCC('d', 'a', 't', 'a');
    ASSERT_EQ(file->createChunk(second, 0), 0U);
    ASSERT_EQ(file->write("ef", 2), 2);
    // The count so far picks out the next write. Two bytes of data need no padding, so that write
    // is the corrected size.
    files.failWriteCall = files.writeCalls;
    EXPECT_NE(file->ascend(second), 0U);
}

// Environment variables set for one case and restored afterwards.
class ScopedEnv {
public:
    // An empty optional removes the variable. The name is kept as a pointer, so it must outlive
    // the object, as a string literal does.
    ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            // Copied at once, because the setenv or unsetenv below may invalidate the pointer from
            // getenv.
            old_ = std::string(old);
        }
        if (value) {
            ::setenv(name, QFile::encodeName(*value).constData(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        // A variable that was not set before is removed again, which differs from setting it to an
        // empty value.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopDirectoryTest, FollowsTheXdgUserDirectoriesWithTheHomeFallback)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString config = root.filePath(QStringLiteral("config"));
    struct Case {
        const char* name;
        bool homeSet;
        bool configHomeSet;    // XDG_CONFIG_HOME points at `config`
        const char* userDirs;  // content of user-dirs.dirs; null: no file
        // No value means that no desktop folder can be named.
        std::optional<QString> expected;
    };
    // Relative and unquoted entries are ignored and lead to the fallback, Desktop under the home
    // folder. Without HOME there is no fallback, but an absolute entry still counts. The folders
    // named under home are not created, so the answer must not depend on their existence.
    const Case cases[] = {
        {"no configuration", true, true, nullptr, home + QStringLiteral("/Desktop")},
        {"home-relative entry", true, true, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
            home + QStringLiteral("/Schreibtisch")},
        {"absolute entry, trailing slash", true, true, "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", QStringLiteral("/srv/desk")},
        {"comments and other entries, last one wins", true, true,
            "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DESKTOP_DIR=\"$HOME/A\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/B\"\n",
            home + QStringLiteral("/B")},
        {"escaped characters", true, true, "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n",
            home + QStringLiteral("/My \"Desk\"")},
        {"invalid relative entry", true, true, "XDG_DESKTOP_DIR=\"Desk\"\n", home + QStringLiteral("/Desktop")},
        {"unquoted entry", true, true, "XDG_DESKTOP_DIR=$HOME/Desk\n", home + QStringLiteral("/Desktop")},
        {"default configuration folder", true, false, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
            home + QStringLiteral("/Bureau")},
        {"no home", false, true, nullptr, std::nullopt},
        {"no home, absolute entry", false, true, "XDG_DESKTOP_DIR=\"/srv/desk\"\n", QStringLiteral("/srv/desk")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty folders; otherwise a user-dirs.dirs from the case before
        // would still be found.
        QDir(home).removeRecursively();
        QDir(config).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
        ASSERT_TRUE(QDir().mkpath(config));
        if (c.userDirs != nullptr) {
            // Written where the lookup should go: XDG_CONFIG_HOME if the case sets it, else
            // .config under the home folder.
            QFile f((c.configHomeSet ? config : home + QStringLiteral("/.config")) + QStringLiteral("/user-dirs.dirs"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.userDirs);
        }
        // Both variables are restored at the end of each round, so the lookup has to happen within
        // this scope.
        ScopedEnv homeEnv("HOME", c.homeSet ? std::optional<QString>(home) : std::nullopt);
        ScopedEnv configEnv("XDG_CONFIG_HOME", c.configHomeSet ? std::optional<QString>(config) : std::nullopt);
        EXPECT_EQ(platform::desktopShell().desktopDirectory(), c.expected);
    }
}

TEST(ShellCopyTest, ReplacesTheTargetWithBytesAndPermissions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("prog"));
    const QString target = dir.filePath(QStringLiteral("COPY"));
    QFile s(source);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QByteArray(200000, 'p'));
    s.close();
    // An executable file closed to others, a mode that a newly created file would not get by
    // itself.
    ASSERT_TRUE(s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("old");
    t.close();

    // An empty string reports success; a failure returns a text.
    EXPECT_EQ(platform::desktopShell().copyFile(source, target), QString());
    EXPECT_EQ(readAll(target), QByteArray(200000, 'p'));
    EXPECT_EQ(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    // Only the source and the target may remain. Hidden files are counted too, so that a leftover
    // temporary file with a leading dot is noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    struct Case {
        const char* name;
        QString from;
        QString to;
    };
    // The first case aims at the existing target, whose content is checked again after the loop.
    // The last one shows that a missing folder is not created.
    const Case failures[] = {
        {"missing source", dir.filePath(QStringLiteral("none")), target},
        {"source is a folder", dir.path(), dir.filePath(QStringLiteral("X"))},
        {"missing target folder", source, dir.filePath(QStringLiteral("no/COPY"))},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::desktopShell().copyFile(c.from, c.to).isEmpty());
    }
    EXPECT_EQ(readAll(target), QByteArray(200000, 'p'));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Runs a program and waits for its completion through the event loop.
std::optional<platform::ProcessOutcome> runAndWait(const QString& program, const QStringList& arguments)
{
    // Stays empty if the program does not report in time, which the callers check first.
    std::optional<platform::ProcessOutcome> result;
    QEventLoop loop;
    platform::desktopShell().start(program, arguments, [&](const platform::ProcessOutcome& outcome) {
        result = outcome;
        loop.quit();
    });
    // The callback may already have run inside start(), for instance when the program cannot be
    // started. A quit() before exec() has no effect, so entering the loop then would wait out the
    // whole minute.
    if (!result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // guard against a hang only
        loop.exec();
    }
    return result;
}

TEST(ShellProgramTest, FindsProgramsAndReportsHowTheyEnded)
{
    using Kind = platform::ProcessOutcome::Kind;
    const QString trueProgram = platform::desktopShell().findProgram(QStringLiteral("true"));
    const QString falseProgram = platform::desktopShell().findProgram(QStringLiteral("false"));
    ASSERT_FALSE(trueProgram.isEmpty());
    ASSERT_FALSE(falseProgram.isEmpty());
    EXPECT_TRUE(QFileInfo(trueProgram).isAbsolute());
    // An unknown name gives an empty path.
    EXPECT_TRUE(platform::desktopShell().findProgram(QStringLiteral("no-such-program-for-tweetle")).isEmpty());

    struct Case {
        const char* name;
        QString program;
        Kind kind;
        int exitCode;
    };
    // A non-zero exit code is still a normal exit; only a program that never ran gives
    // FailedToStart, with -1 as its code.
    const Case cases[] = {
        {"success", trueProgram, Kind::Exited, 0},
        {"failure", falseProgram, Kind::Exited, 1},
        {"not executable", QStringLiteral("/nonexistent/tweetle-helper"), Kind::FailedToStart, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The programs true and false ignore these arguments, so the outcome depends on the
        // program alone.
        const auto outcome = runAndWait(c.program, {QStringLiteral("--subject"), QStringLiteral("a b; c")});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, c.kind);
        EXPECT_EQ(outcome->exitCode, c.exitCode);
    }
}

TEST(ShellProgramTest, ArgumentsReachTheProgramUnchanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString cp = platform::desktopShell().findProgram(QStringLiteral("cp"));
    ASSERT_FALSE(cp.isEmpty());
    // A file name with shell metacharacters is taken literally.
    const QString odd = dir.filePath(QStringLiteral("a $(x); b"));
    QFile f(odd);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("literal");
    f.close();
    // A shell would expand the $(x) and end the command at the semicolon. The copy succeeds only
    // if the whole name arrives as one argument.
    const auto outcome = runAndWait(cp, {odd, out});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, platform::ProcessOutcome::Kind::Exited);
    EXPECT_EQ(outcome->exitCode, 0);
    EXPECT_EQ(readAll(out), QByteArray("literal"));
}

TEST(AlsaMixerTest, MissingCardCannotBeOpened)
{
    // Starts as success, so the failing open must set the code itself. The test counts on the
    // machine having no card 31.
    platform::MixerResult error = platform::MIXERR_OK;
    EXPECT_EQ(platform::alsaMixer().open(31, error), nullptr);
    EXPECT_EQ(error, platform::MIXERR_BADDEVICEID);
}

TEST(AlsaMixerTest, MicrophoneSwitchOfCardZeroReadsAsMuteValue)
{
    // The hardware decides how far this test gets: a missing card, microphone element or switch
    // skips it, but a card that is listed must open.
    if (!QFileInfo::exists(QStringLiteral("/proc/asound/card0"))) {
        GTEST_SKIP() << "no sound card 0";
    }
    platform::MixerResult error = platform::MIXERR_OK;
    auto mixer = platform::alsaMixer().open(0, error);
    ASSERT_NE(mixer, nullptr);
    platform::MixerLine line;
    if (mixer->lineByComponentType(platform::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, line) != 0) {
        GTEST_SKIP() << "card 0 has no microphone playback element";
    }
    platform::MixerControl control;
    if (mixer->controlByType(line.lineId, platform::MIXERCONTROL_CONTROLTYPE_MUTE, control) != 0) {
        GTEST_SKIP() << "card 0's microphone element has no playback switch";
    }
    EXPECT_EQ(control.minimum, 0U);
    EXPECT_EQ(control.maximum, 1U);
    // Outside the range of the switch, so a getValue that stores nothing fails the check below.
    std::uint32_t value = 99;
    ASSERT_EQ(mixer->getValue(control.controlId, value), 0U);
    EXPECT_LE(value, 1U);
    // 2 lies above the maximum of 1 and must be refused. No valid value is set, so the test leaves
    // the machine's real microphone switch as it was.
    EXPECT_EQ(mixer->setValue(control.controlId, 2), platform::MIXERR_INVALVALUE);
}

}  // namespace
