// What a file run's output may touch: the temporary file it writes leaves no
// name behind, a replaced file keeps its owner and permissions (not setuid or
// setgid), a link in a shared sticky folder is followed only where the kernel
// would follow it, a FIFO or character device is written in place, a folder
// is refused at once, and a signal that ends the program takes a named
// temporary file along.

#include "filemode/OutputTarget.h"
#include "filemode/SoundReader.h"
#include "filemode/SoundWriter.h"
#include "filemode/TempFile.h"

#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace filemode {
namespace {

using testsupport::readSound;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::voiceLike;

Console quietConsole()
{
    return Console{};
}

// Writes `voice` (16-bit mono at 44100 Hz) to `path` as WAV.
void writeVoice(const std::string& path, const std::vector<std::int16_t>& voice)
{
    SoundWriter writer(path, Container::Wav, kPcm16, 44100, 1, quietConsole());
    writer.write16(voice.data(), voice.size());
    writer.commit();
}

constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 23456;

TEST(OutputTarget, FollowsLinksInSharedStickyFoldersByTheKernelsRule)
{
    struct Case {
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        uid_t follower;
        bool followed;
    } const cases[] = {
        {01777, 0, 1000, 2000, false},    // a stranger's link in /tmp
        {01777, 0, 1000, 1000, true},     // one's own link
        {01777, 1000, 1000, 2000, true},  // the folder owner's link
        {01777, 0, 1000, 0, false},       // root is held to the rule too
        {01770, 0, 1000, 2000, true},     // not writable by everyone
        {00777, 0, 1000, 2000, true},     // not sticky
        {01733, 0, 1000, 2000, false},    // writable by everyone, not readable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.folderMode << std::dec << " " << c.linkOwner);
        struct stat link { };
        link.st_mode = S_IFLNK | 0777;
        link.st_uid = c.linkOwner;
        struct stat folder { };
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderOwner;
        EXPECT_EQ(mayFollowLink(link, folder, c.follower), c.followed);
    }
    // Only links are subject to it.
    struct stat file { };
    file.st_mode = S_IFREG | 0644;
    file.st_uid = 1000;
    struct stat shared { };
    shared.st_mode = S_IFDIR | 01777;
    EXPECT_TRUE(mayFollowLink(file, shared, 2000));
}

TEST(OutputTarget, LeavesNoTemporaryNameInTheFolderWhileItWrites)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(4000, 1, 44100);
    SoundWriter writer(dir / "take.wav", Container::Wav, kPcm16, 44100, 1, quietConsole());
    writer.write16(voice.data(), voice.size());
    // Nothing for a signal, even SIGKILL, to leave behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    writer.commit();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"take.wav"});
    EXPECT_TRUE(readSound(dir / "take.wav").samples == voice);
}

TEST(OutputTarget, KeepsTheOwnerAndPermissionsOfAReplacedFileButNotSetuidOrSetgid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    struct Case {
        mode_t mode;
        mode_t kept;
    } const cases[] = {
        {04640, 0640},
        {02755, 0755},
        {06711, 0711},
        {0444, 0444},
        {01600, 01600},
    };
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(1000, 1, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = dir / "theirs.wav";
        std::filesystem::remove(path);
        {
            std::ofstream(path) << "their take";
        }
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        writeVoice(path, voice);
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUser);
        EXPECT_EQ(st.st_gid, kOtherGroup);
        EXPECT_EQ(st.st_mode & 07777, c.kept);
        EXPECT_TRUE(readSound(path).samples == voice);
    }
}

TEST(OutputTarget, FollowsALinkInASharedStickyFolderOnlyWhereTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } const cases[] = {
        {"another user's link in a shared sticky folder", 01777, 0, kOtherUser, false},
        {"our own link there", 01777, 0, 0, true},
        {"the folder owner's link", 01777, kOtherUser, kOtherUser, true},
        {"another user's link in a shared folder without the sticky bit", 0777, 0, kOtherUser, true},
        {"another user's link in a sticky folder others cannot write", 01755, 0, kOtherUser, true},
    };
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(1000, 1, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path shared = dir.path() / "shared";
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        {
            std::ofstream(dir / "victim.wav") << "the victim's file";
        }
        const std::string link = (shared / "out.wav").string();
        std::filesystem::create_symlink(dir / "victim.wav", link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
        if (c.followed) {
            writeVoice(link, voice);
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_TRUE(readSound(dir / "victim.wav").samples == voice);
        } else {
            try {
                writeVoice(link, voice);
                ADD_FAILURE() << "the link was followed";
            } catch (const RunError& e) {
                EXPECT_EQ(std::string(e.what()), "cannot write " + link + ": Permission denied");
            }
            EXPECT_EQ(slurp(dir / "victim.wav"), "the victim's file");
            EXPECT_TRUE(std::filesystem::is_symlink(link));
        }
        std::filesystem::remove(link);
    }
}

TEST(OutputTarget, WritesIntoAFifoInPlace)
{
    for (const char* name : {"listener.wav", "listener.flac"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const std::string fifo = dir / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading first (without waiting for a writer), so that a
        // program that never opens the FIFO cannot hang the test.
        const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readEnd, 0);
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        std::string received;
        std::thread listener([&] {
            bool writerSeen = false;
            for (;;) {
                pollfd fds[2] = {{readEnd, POLLIN, 0}, {stop[0], POLLIN, 0}};
                ::poll(fds, 2, -1);
                char chunk[4096];
                const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
                if (n > 0) {
                    writerSeen = true;
                    received.append(chunk, static_cast<std::size_t>(n));
                } else if (n == 0 && writerSeen) {
                    return;  // the writer closed it
                } else if (fds[1].revents != 0) {
                    return;  // the test gives up
                } else if (n == 0) {
                    ::usleep(1000);  // no writer yet: a FIFO polls as hung up
                }
            }
        });
        const std::vector<std::int16_t> voice = voiceLike(20000, 1, 44100);
        try {
            SoundWriter writer(fifo, *containerFor(fifo), kPcm16, 44100, 1, quietConsole());
            writer.write16(voice.data(), voice.size());
            writer.commit();
        } catch (const RunError& e) {
            ADD_FAILURE() << e.what();
        }
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
        listener.join();
        ::close(readEnd);
        ::close(stop[0]);
        ::close(stop[1]);

        struct stat st { };
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        // What came through is the sound, readable from a saved copy (a FLAC
        // stream gives no length in its header: read to its end).
        const std::string copy = dir / (std::string("copy") + std::strchr(name, '.'));
        {
            std::ofstream(copy, std::ios::binary) << received;
        }
        SoundReader reader(copy, quietConsole());
        std::vector<std::int16_t> back(voice.size() + 1);
        std::size_t got = 0;
        while (const std::size_t n = reader.read16(back.data() + got, back.size() - got))
            got += n;
        back.resize(got);
        EXPECT_TRUE(back == voice);
    }
}

TEST(OutputTarget, WritesIntoACharacterDeviceInPlace)
{
    ScratchDir dir;
    const std::string device = dir / "null.wav";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs CAP_MKNOD";
    const std::vector<std::int16_t> voice = voiceLike(5000, 1, 44100);
    writeVoice(device, voice);
    struct stat st { };
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"null.wav"});
}

TEST(OutputTarget, RefusesAFolderBeforeAnythingIsWritten)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "takes.wav");
    try {
        SoundWriter writer(dir / "takes.wav", Container::Wav, kPcm16, 44100, 1, quietConsole());
        ADD_FAILURE() << "a folder was taken as the output";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + (dir / "takes.wav") + ": Is a directory");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"takes.wav"});
}

// A child that makes a named temporary file in `dir`, says so on `ready` and
// waits for a signal.
[[noreturn]] void holdNamedTemporary(const std::string& dir, int ready)
{
    installTemporaryCleanup();
    TempFile temp;
    if (temp.create(dir + "/held.wav", TempFile::Kind::Named) != 0)
        ::_exit(2);
    if (::write(ready, "x", 1) != 1)
        ::_exit(3);
    for (;;)
        ::pause();
}

TEST(OutputTarget, ASignalThatEndsTheProgramTakesANamedTemporaryFileAlong)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN + 3};
    for (const int sig : signals) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::close(ready[0]);
            holdNamedTemporary(dir.path().string(), ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(dir.entries().size(), 1u);  // the temporary file is there, named
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace filemode
