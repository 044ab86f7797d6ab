// Both programs run as children in their file mode: without a display or a
// sound server, in a pipeline through standard input and output, with their
// help, version and usage errors, and with the progress bar on a
// pseudo-terminal only.

#include "tests/support/CommandRun.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testsupport::cStrings;
using testsupport::headlessEnvironment;
using testsupport::readSound;
using testsupport::runChild;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::voiceLike;
using testsupport::writeSound;

const std::string kTweetle = VE_TWEETLE_PROGRAM;
const std::string kHarmonette = VE_HARMONETTE_PROGRAM;

TEST(FilePrograms, RunInAPipelineWithoutDisplayOrSoundServer)
{
    ScratchDir dir;
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(2 * 44100, 1, 44100)));
    const std::vector<std::string> env = headlessEnvironment();

    // The reference: file to file.
    ASSERT_EQ(runChild({kTweetle, "--input", dir / "in.wav", "--output", dir / "ref.wav", "--pitch", "-5"}, env, "", "",
                  dir / "ref.err"),
        0)
        << slurp(dir / "ref.err");
    ASSERT_EQ(
        runChild({kHarmonette, "--input", dir / "ref.wav", "--output", dir / "ref-choir.wav", "--voices", "75,130"},
            env, "", "", dir / "ref.err"),
        0)
        << slurp(dir / "ref.err");

    // tweetle | harmonette through a pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t first;
    posix_spawn_file_actions_init(&first);
    posix_spawn_file_actions_addopen(&first, 0, (dir / "in.wav").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&first, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&first, pipeFds[0]);
    posix_spawn_file_actions_addclose(&first, pipeFds[1]);
    posix_spawn_file_actions_t second;
    posix_spawn_file_actions_init(&second);
    posix_spawn_file_actions_adddup2(&second, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&second, 1, (dir / "choir.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&second, pipeFds[0]);
    posix_spawn_file_actions_addclose(&second, pipeFds[1]);
    const std::vector<std::string> a1{kTweetle, "--input", "-", "--output", "-", "--pitch", "-5"};
    const std::vector<std::string> a2{kHarmonette, "--input", "-", "--output", "-", "--voices", "75,130"};
    std::vector<char*> envp = cStrings(env);
    std::vector<char*> argv1 = cStrings(a1);
    std::vector<char*> argv2 = cStrings(a2);
    pid_t p1 = -1;
    pid_t p2 = -1;
    ASSERT_EQ(::posix_spawn(&p1, kTweetle.c_str(), &first, nullptr, argv1.data(), envp.data()), 0);
    ASSERT_EQ(::posix_spawn(&p2, kHarmonette.c_str(), &second, nullptr, argv2.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&first);
    posix_spawn_file_actions_destroy(&second);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int s1 = 0;
    int s2 = 0;
    ASSERT_EQ(::waitpid(p1, &s1, 0), p1);
    ASSERT_EQ(::waitpid(p2, &s2, 0), p2);
    ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
    ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0);

    EXPECT_EQ(slurp(dir / "choir.wav"), slurp(dir / "ref-choir.wav"));
    const testsupport::Sound choir = readSound(dir / "choir.wav");
    EXPECT_EQ(choir.rate, 22050);
    EXPECT_EQ(choir.frames(), 22050u * 2);

    // And tweetle's standard output alone is its file output.
    ASSERT_EQ(
        runChild({kTweetle, "--input", "-", "--output", "-", "--pitch", "-5"}, env, dir / "in.wav", dir / "out.wav"),
        0);
    EXPECT_EQ(slurp(dir / "out.wav"), slurp(dir / "ref.wav"));
}

TEST(FilePrograms, AnswerHelpVersionAndWrongUsage)
{
    ScratchDir dir;
    const std::vector<std::string> env = headlessEnvironment();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // start of standard output
        std::string err;  // all of standard error
    } const cases[] = {
        {{kTweetle, "--help"}, 0, "Usage: tweetle [SEMITONES]\n", ""},
        {{kTweetle, "-h"}, 0, "Usage: tweetle [SEMITONES]\n", ""},
        {{kHarmonette, "--help"}, 0, "Usage: harmonette\n", ""},
        {{kTweetle, "--version"}, 0, "tweetle 1.0\n", ""},
        {{kHarmonette, "--version"}, 0, "harmonette 1.0\n", ""},
        {{kTweetle, "--input", "x.wav"}, 2, "", "tweetle: --output is missing (see tweetle --help)\n"},
        {{kHarmonette, "--bogus"}, 2, "", "harmonette: unknown option '--bogus' (see harmonette --help)\n"},
        {{kTweetle, "--pitch", "100", "--input", "a.wav", "--output", "b.wav"}, 1, "",
            "tweetle: --pitch 100 is out of range (-85 ... 47)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(runChild(c.args, env, "", dir / "out.txt", dir / "err.txt"), c.status);
        EXPECT_TRUE(slurp(dir / "out.txt").starts_with(c.out)) << slurp(dir / "out.txt");
        EXPECT_EQ(slurp(dir / "err.txt"), c.err);
    }
    // The window's own options are in the help, though taken off before the table.
    for (const std::string& program : {kTweetle, kHarmonette}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(runChild({program, "--help"}, env, "", dir / "out.txt", dir / "err.txt"), 0);
        for (const char* option : {"--virtual-mic", "--hear-myself"})
            EXPECT_NE(slurp(dir / "out.txt").find(option), std::string::npos) << option;
    }
    // A bare number still opens tweetle's window, which cannot start without a display.
    EXPECT_NE(runChild({kTweetle, "5"}, env, "", "", dir / "err.txt"), 0);
    EXPECT_NE(slurp(dir / "err.txt").find("display"), std::string::npos) << slurp(dir / "err.txt");
}

// Runs `args` with standard error on a pseudo-terminal; what appeared there.
std::string runOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env, int& status)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "openpty failed";
    std::string text;
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::dup2(slave, 2);
        ::execve(args[0].c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;  // EIO once the child has closed the terminal
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

TEST(FilePrograms, ShowProgressOnATerminalOnly)
{
    ScratchDir dir;
    ASSERT_TRUE(
        writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(20 * 44100, 1, 44100)));
    const std::vector<std::string> env = headlessEnvironment();
    const std::vector<std::string> programs[] = {
        {kTweetle, "--input", dir / "in.wav", "--output", dir / "out.wav"},
        {kHarmonette, "--input", dir / "in.wav", "--output", dir / "out.wav", "--voices", "50,150"},
    };
    for (const std::vector<std::string>& args : programs) {
        SCOPED_TRACE(args[0]);
        int status = -1;
        const std::string shown = runOnTerminal(args, env, status);
        EXPECT_EQ(status, 0) << shown;
        EXPECT_TRUE(shown.starts_with("\r[")) << shown;
        EXPECT_NE(shown.find("] 100%  "), std::string::npos) << shown;
        EXPECT_NE(shown.find("x real time  0:00 left"), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with("\r\n")) << shown;  // the terminal turns the line end into CR LF

        EXPECT_EQ(runChild(args, env, "", "", dir / "err.txt"), 0);
        EXPECT_EQ(slurp(dir / "err.txt"), "");
    }
}

}  // namespace
