// Both programs run as children in their file mode: without a display or a
// sound server, in a pipeline through standard input and output (streamed,
// not held whole), with their help, version and usage errors, with the
// progress bar on a pseudo-terminal only, refusing an output their user may
// not write, and leaving nothing behind when a signal ends them.

#include "tests/support/CommandRun.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Runs the two built programs as child processes and judges them by exit status, by what they
// write to their standard streams and by the files in a scratch folder. Most results are compared
// with a reference run from file to file, or with the exact text expected. The helpers differ in
// what they put around the child: runPiped serves all three streams through pipes, runOnTerminal
// gives it a pseudo-terminal for standard error, and runAs starts it as another user. They drain
// the child's output before waiting for it, where there is output to drain, and report -1 for a
// child ended by a signal.
const std::string kTweetle = VE_TWEETLE_PROGRAM;
const std::string kHarmonette = VE_HARMONETTE_PROGRAM;

// The same work is done twice, through files and through a pipe, and the results must agree byte
// for byte. Neither program is told anything about the other; only the WAV stream links them.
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
    // The actions run in the order they are added, so the pipe end must be duplicated onto the
    // standard stream before the originals are closed.
    posix_spawn_file_actions_t first;
    posix_spawn_file_actions_init(&first);
    posix_spawn_file_actions_addopen(&first, 0, (dir / "in.wav").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&first, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&first, pipeFds[0]);
    posix_spawn_file_actions_addclose(&first, pipeFds[1]);
    // The second child also inherits the pipe's write end. Unless it closes that copy, it would
    // hold its own input open and never reach the end of it.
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
    // Both children are started before either is waited for. Two seconds of 16-bit mono are about
    // 176 KB, more than a pipe holds by default, so the first could not finish without the second
    // reading.
    ASSERT_EQ(::posix_spawn(&p1, kTweetle.c_str(), &first, nullptr, argv1.data(), envp.data()), 0);
    ASSERT_EQ(::posix_spawn(&p2, kHarmonette.c_str(), &second, nullptr, argv2.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&first);
    posix_spawn_file_actions_destroy(&second);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int s1 = 0;
    int s2 = 0;
    // By now the parent has closed its own pipe ends. With the write end still open here, the
    // second child would wait for more input after the first had ended, and its waitpid would
    // never return.
    ASSERT_EQ(::waitpid(p1, &s1, 0), p1);
    ASSERT_EQ(::waitpid(p2, &s2, 0), p2);
    ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
    ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0);

    // Standard output is a regular file here, and even the header must equal that of the file run.
    // Output into a pipe differs: there the header carries no length.
    EXPECT_EQ(slurp(dir / "choir.wav"), slurp(dir / "ref-choir.wav"));
    const testsupport::Sound choir = readSound(dir / "choir.wav");
    // The rate is halved and the duration kept: 88200 frames at 44100 Hz become 44100 at 22050 Hz.
    EXPECT_EQ(choir.rate, 22050);
    EXPECT_EQ(choir.frames(), 22050u * 2);

    // And tweetle's standard output alone is its file output.
    ASSERT_EQ(
        runChild({kTweetle, "--input", "-", "--output", "-", "--pitch", "-5"}, env, dir / "in.wav", dir / "out.wav"),
        0);
    EXPECT_EQ(slurp(dir / "out.wav"), slurp(dir / "ref.wav"));
}

// Wrong usage ends with status 2 and points to --help, while a well-formed option whose value is
// out of range ends with status 1 and has no such hint.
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
        // The first argument labels the case, so every row needs at least one after the program.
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
    // The complaint about the display shows that the program got as far as opening its window and
    // did not refuse the number as an argument.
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
    // From here until execve the child works on a copy of the parent's memory, so it uses the
    // vectors made above and allocates nothing. It leaves with _exit, so that the test's own exit
    // handlers and buffers are not run twice.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::dup2(slave, 2);
        ::execve(args[0].c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    char chunk[4096];
    // The parent has closed its copy of the slave side; otherwise the terminal would stay open and
    // the last read would wait forever. Reading comes before waitpid because a child blocked on a
    // full terminal buffer would never exit.
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;  // EIO once the child has closed the terminal
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // When openpty fails, the function returns before this and `status` keeps the caller's value,
    // which is why the caller starts it at -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

// The bar is redrawn in place, each time from a carriage return, so the captured text starts with
// one and holds all the stages shown, up to 100%.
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

        // The same command with standard error in a file must write nothing there.
        EXPECT_EQ(runChild(args, env, "", "", dir / "err.txt"), 0);
        EXPECT_EQ(slurp(dir / "err.txt"), "");
    }
}

// A child run with its standard streams on pipes: `input` (or, with
// `inputIsPath`, the file it names) fed from a thread, standard output and
// error gathered; its exit status (-1 when a signal ended it) and its peak
// resident memory as seen while its output came (VmHWM: the rusage figure
// would include the test's own memory, shared until the child's exec).
struct PipedRun {
    // Stays -1 also when the pipes could not be made or the program could not be started.
    int status = -1;
    std::string out;
    std::string err;
    // Sampled only after output has arrived, so it stays 0 for a child that writes nothing to
    // standard output.
    long maxRssKb = 0;
};

// Three streams are served at once: one thread feeds the input, one reads standard error, and the
// caller's thread reads standard output. Handled one after another, the child could block on a
// full pipe that nobody reads while the test blocks on writing to it.
PipedRun runPiped(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input,
    bool inputIsPath = false)
{
    PipedRun run;
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec rids the child of all the original descriptors, while the copies made by dup2
    // onto 0, 1 and 2 stay open. Without it the child would hold the write end of its own input
    // and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    pid_t pid = -1;
    // A failed start needs no separate way out here: the feeder skips its loop, and once the
    // parent has closed its copies of the child's ends both readers meet end of file at once.
    const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::thread feeder([&] {
        // A child that stops reading ends the feeding with EPIPE, not SIGPIPE.
        sigset_t pipeSignal;
        // SIGPIPE goes to the thread whose write failed, so blocking it in this thread is enough
        // and leaves the others as they were.
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::ifstream file;
        if (inputIsPath)
            file.open(input, std::ios::binary);
        std::string chunk = inputIsPath ? std::string() : input;
        // A string goes out as a single chunk in one pass. A file is read until a read yields
        // nothing.
        for (bool more = spawned == 0; more;) {
            if (inputIsPath) {
                // The buffer is grown to full size before each read and then cut to what came: a
                // file of 100000 bytes gives chunks of 65536, 34464 and 0, and the empty one ends
                // the loop.
                chunk.resize(1 << 16);
                file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                chunk.resize(static_cast<std::size_t>(file.gcount()));
                more = !chunk.empty();
            } else {
                more = false;
            }
            std::size_t done = 0;
            // A write to a pipe may take only part of the chunk, so it goes on from `done`.
            while (done < chunk.size()) {
                const ssize_t n = ::write(in[1], chunk.data() + done, chunk.size() - done);
                if (n <= 0) {
                    // Stops the outer loop too. The input is then closed as after a complete
                    // feeding.
                    more = false;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(in[1]);
    });
    // Only this thread touches `run.err` until it is joined, and the caller's thread fills the
    // other fields, so no lock is needed.
    std::thread errReader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(err[0], chunk, sizeof chunk)) > 0)
            run.err.append(chunk, static_cast<std::size_t>(n));
    });
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    char chunk[65536];
    ssize_t n;
    // The child has not been waited for yet, so its pid cannot pass to another process while its
    // status is read.
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) {
        run.out.append(chunk, static_cast<std::size_t>(n));
        std::ifstream file(status);
        // The number follows the six characters of "VmHWM:"; stol skips the blanks before it and
        // stops at the unit. A process that has already exited shows no such line, and the last
        // figure seen then stands.
        for (std::string line; std::getline(file, line);)
            if (line.starts_with("VmHWM:"))
                run.maxRssKb = std::max(run.maxRssKb, std::stol(line.substr(6)));
    }
    // Both threads must be joined before any return below, since destroying a running std::thread
    // terminates the test.
    feeder.join();
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    if (spawned != 0)
        return run;
    int exit = 0;
    if (::waitpid(pid, &exit, 0) == pid)
        run.status = WIFEXITED(exit) ? WEXITSTATUS(exit) : -1;
    return run;
}

// Reads four bytes as a little-endian number, the byte order of WAV headers. `at` + 4 must not
// exceed the size of `bytes`.
std::uint32_t fieldAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down: for 44 AC 00 00 (hex), v is 0, 0, AC and then AC44, which
    // is 44100. The cast to unsigned char keeps bytes from 80 up from being sign-extended.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// A program that kept the whole sound in memory would need at least the input's size, so a peak
// below that size shows that it works piece by piece.
TEST(FilePrograms, StreamStandardInputAndOutputWithoutHoldingTheWholeFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own memory hides the program's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's own memory hides the program's";
#endif
#endif
    ScratchDir dir;
    // 48 MB of 16-bit stereo WAV: four and a half minutes at 44100 Hz, fed
    // from the file so that the test holds little itself.
    const std::size_t frames = 270 * 44100;
    {
        // One second of sound, repeated 270 times. The inner block frees these vectors before the
        // children run.
        const std::vector<std::int16_t> block = voiceLike(44100, 2, 44100);
        std::vector<std::int16_t> samples;
        samples.reserve(frames * 2);
        while (samples.size() < frames * 2)
            samples.insert(samples.end(), block.begin(), block.end());
        ASSERT_TRUE(writeSound(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, samples));
    }
    const std::size_t inputSize = std::filesystem::file_size(dir / "long.wav");
    const long inputKb = static_cast<long>(inputSize / 1024);

    const std::vector<std::string> env = headlessEnvironment();
    const PipedRun tweetle =
        runPiped({kTweetle, "--input", "-", "--output", "-", "--pitch", "3"}, env, dir / "long.wav", true);
    EXPECT_EQ(tweetle.status, 0) << tweetle.err;
    EXPECT_EQ(tweetle.err, "");
    EXPECT_LT(tweetle.maxRssKb, inputKb) << "peak memory against the input's size";
    // The same rate, channels and samples: as long as the input, with a
    // header that says the length was not known when it went out.
    ASSERT_EQ(tweetle.out.size(), inputSize);
    EXPECT_EQ(tweetle.out.substr(0, 4), "RIFF");
    EXPECT_EQ(fieldAt(tweetle.out, 4), 0xFFFFFFFFu);
    // With the "data" tag at 36, its length stands at 40 and the samples begin at 44, which is the
    // plain 44-byte header the sizes here count on.
    EXPECT_EQ(tweetle.out.substr(36, 4), "data");
    EXPECT_EQ(fieldAt(tweetle.out, 40), 0xFFFFFFFFu);

    // 11907000 frames are halved to 5953500 of one byte each; with the header that makes 5953544
    // bytes.
    const PipedRun harmonette =
        runPiped({kHarmonette, "--input", "-", "--output", "-", "--voices", "75,130"}, env, dir / "long.wav", true);
    EXPECT_EQ(harmonette.status, 0) << harmonette.err;
    EXPECT_EQ(harmonette.err, "");
    EXPECT_LT(harmonette.maxRssKb, inputKb) << "peak memory against the input's size";
    // 8-bit mono at 22050 Hz: a quarter of the input's bytes.
    EXPECT_EQ(harmonette.out.size(), 44 + frames / 2);
}

// Each format is read once from a file and once from a pipe, with the same default settings, and
// must give the same samples.
TEST(FilePrograms, ReadWhatLibsndfileCannotStreamFromAPipeAsFromAFile)
{
    ScratchDir dir;
    const std::vector<std::int16_t> voice = voiceLike(3 * 44100, 2, 44100);
    const std::vector<std::string> env = headlessEnvironment();
    struct Case {
        const char* name;
        int format;
    } const cases[] = {
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSound(dir / c.name, c.format, 44100, 2, voice));
        ASSERT_EQ(runChild({kTweetle, "--input", dir / c.name, "--output", dir / "ref.flac"}, env), 0);
        const PipedRun piped = runPiped({kTweetle, "--input", "-", "--output", "-"}, env, slurp(dir / c.name));
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        {
            // The unnamed stream is destroyed at the end of the statement, so the data is on disk
            // before readSound opens the file.
            std::ofstream(dir / "piped.wav", std::ios::binary) << piped.out;
        }
        const testsupport::Sound ref = readSound(dir / "ref.flac");
        const testsupport::Sound got = readSound(dir / "piped.wav");
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.channels, 2);
        // Samples are compared and not bytes, because the reference is FLAC and the piped output
        // WAV.
        EXPECT_TRUE(got.samples == ref.samples);
    }
}

// Input shorter than its header promises is a warning and not a failure: the status stays 0 and
// the message gives the frames found and announced.
TEST(FilePrograms, SayWhenTheirInputIsCutShort)
{
    ScratchDir dir;
    const std::vector<std::string> env = headlessEnvironment();
    ASSERT_TRUE(writeSound(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(88200, 1, 44100)));
    const std::string whole = slurp(dir / "whole.wav");
    // 44 bytes of header and 49978 of the 88200 frames.
    const std::string cut = whole.substr(0, 44 + 2 * 49978);
    for (const std::string& program : {kTweetle, kHarmonette}) {
        SCOPED_TRACE(program);
        const std::string name = program == kTweetle ? "tweetle" : "harmonette";
        const PipedRun run = runPiped({program, "--input", "-", "--output", "-"}, env, cut);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, name + ": standard input is cut short (49978 of 88200 frames); the output ends with it\n");
        const PipedRun complete = runPiped({program, "--input", "-", "--output", "-"}, env, whole);
        EXPECT_EQ(complete.status, 0);
        EXPECT_EQ(complete.err, "");
    }
    // A streamed WAV, whose header gives no length, is not cut short.
    const PipedRun streamed = runPiped({kTweetle, "--input", "-", "--output", "-"}, env, whole);
    // The first run's output, written into a pipe and so without a length in its header, serves as
    // input here. Its end counts as the sound's end, with no warning.
    const PipedRun again = runPiped({kTweetle, "--input", "-", "--output", "-"}, env, streamed.out);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
}

// The option comes first and both paths are valid, so its scope alone is the reason for the
// refusal, which must come before the output is created.
TEST(FilePrograms, RefuseTheWindowsOptionsInAFileRun)
{
    ScratchDir dir;
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(4410, 1, 44100)));
    const std::vector<std::string> env = headlessEnvironment();
    for (const std::string& program : {kTweetle, kHarmonette}) {
        for (const char* option : {"--virtual-mic", "--hear-myself"}) {
            SCOPED_TRACE(program + " " + option);
            const std::string name = program == kTweetle ? "tweetle" : "harmonette";
            EXPECT_EQ(runChild({program, option, "--input", dir / "in.wav", "--output", dir / "out.wav"}, env, "", "",
                          dir / "err.txt"),
                2);
            EXPECT_EQ(
                slurp(dir / "err.txt"), name + ": " + option + " is for the window only (see " + name + " --help)\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        }
    }
}

// Runs `args` as the user `uid` (when the test runs as root; else as itself)
// with standard error on `err`; the exit status.
int runAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& err)
{
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened while the child still has the test's rights, so the message can be captured even
        // where `uid` may not write.
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) < 0)
            ::_exit(126);
        // The order matters: groups and gid can be changed only while the process is root, so
        // setuid comes last. Status 126 marks a failed set-up and 127 a failed execve, which keeps
        // both apart from the 1 that the test expects of the program.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execve(args[0].c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FilePrograms, RefuseAnOutputTheirUserMayNotWrite)
{
    // As an ordinary user: root may write any file, so the check runs as nobody.
    constexpr uid_t kNobody = 65534;
    const uid_t user = ::geteuid() == 0 ? kNobody : ::geteuid();
    ScratchDir dir;
    // The user owns the folder and may therefore create, rename and delete in it. Replacing the
    // file by a rename would succeed, so only a check of the file's own permissions can bring
    // about the refusal.
    ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(writeSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(4410, 1, 44100)));
    const std::vector<std::string> env = headlessEnvironment();
    for (const std::string& program : {kTweetle, kHarmonette}) {
        SCOPED_TRACE(program);
        const std::string name = program == kTweetle ? "tweetle" : "harmonette";
        {
            std::ofstream(dir / "kept.wav") << "a take to keep";
        }
        ASSERT_EQ(::chown((dir / "kept.wav").c_str(), user, user), 0);
        ASSERT_EQ(::chmod((dir / "kept.wav").c_str(), 0444), 0);
        EXPECT_EQ(runAs(user, {program, "--input", dir / "in.wav", "--output", dir / "kept.wav"}, env, "/dev/null"), 1);
        EXPECT_EQ(
            runAs(user, {program, "--input", dir / "in.wav", "--output", dir / "kept.wav"}, env, dir / "err.txt"), 1);
        EXPECT_EQ(slurp(dir / "err.txt"), name + ": cannot write " + (dir / "kept.wav") + ": Permission denied\n");
        EXPECT_TRUE(slurp(dir / "kept.wav") == "a take to keep") << "the file was replaced";
        std::filesystem::remove(dir / "err.txt");
        std::filesystem::remove(dir / "kept.wav");
        // Neither a temporary file nor any other trace of the refused run may remain.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

// Paths the descriptors of process `pid` point to.
std::vector<std::string> openFiles(pid_t pid)
{
    std::vector<std::string> paths;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fdDir.c_str());
    // A process that has gone gives an empty list, which the caller takes as "not yet writing".
    if (d == nullptr)
        return paths;
    while (const dirent* e = ::readdir(d)) {
        char target[4096];
        // readlink adds no terminating zero, so the length it returns is used. The entries "." and
        // ".." are not links; it fails on them and they are skipped.
        const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target);
        if (n > 0)
            paths.emplace_back(target, static_cast<std::size_t>(n));
    }
    ::closedir(d);
    return paths;
}

// Each program is stopped in the middle of its work, with its output begun and its input stalled.
// SIGKILL cannot be caught, so those cases show that the clean folder does not depend on a
// handler.
TEST(FilePrograms, LeaveNothingBehindWhenASignalEndsThem)
{
    ScratchDir sounds;
    ASSERT_TRUE(
        writeSound(sounds / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, voiceLike(10 * 44100, 1, 44100)));
    const std::string whole = slurp(sounds / "in.wav");
    const std::vector<std::string> env = headlessEnvironment();
    struct Case {
        const std::string& program;
        int sig;
    } const cases[] = {
        {kTweetle, SIGINT},
        {kTweetle, SIGTERM},
        {kTweetle, SIGHUP},
        {kTweetle, SIGQUIT},
        {kTweetle, SIGUSR1},
        {kTweetle, SIGALRM},
        {kTweetle, SIGKILL},
        {kHarmonette, SIGTERM},
        {kHarmonette, SIGUSR1},
        {kHarmonette, SIGKILL},
    };
    const std::string fifo = sounds / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Half a second of sound, which fits in the FIFO at once.
    const std::size_t fedBytes = 44 + 2 * 22050;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + strsignal(c.sig));
        ScratchDir dir;
        // The input stalls with the output begun. Opened for reading too, so
        // that the opening does not wait for the program.
        const int feed = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        // The 44144 bytes fit in a FIFO's default 65536, so this write does not block. The header
        // announces ten seconds, and `feed` keeps the writing side open, so the program waits for
        // more and does not see an end.
        ASSERT_EQ(::write(feed, whole.data(), fedBytes), static_cast<ssize_t>(fedBytes));
        const std::vector<std::string> args{c.program, "--input", fifo, "--output", dir / "out.wav"};
        std::vector<char*> argv = cStrings(args);
        std::vector<char*> envp = cStrings(env);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // SIGQUIT and some other signals dump core by default; the zero limit prevents a core
            // file.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // Wait until the program holds a file in the output's folder.
        bool writing = false;
        // Polls for up to about ten seconds, 2000 times 5 ms.
        for (int i = 0; i < 2000 && !writing; ++i) {
            // The kernel lists even a file without a name under the folder it was made in, so the
            // prefix also finds an output that has no directory entry yet.
            for (const std::string& path : openFiles(pid))
                writing = writing || path.starts_with(dir.path().string() + "/");
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Not an ASSERT: the child must still be killed and waited for below when this fails.
        EXPECT_TRUE(writing) << "the output was never begun";
        ASSERT_EQ(::kill(pid, c.sig), 0);
        int status = 0;
        // Once the program is gone, closing `feed` drops the FIFO's last descriptor and with it
        // any unread bytes, so the next case starts with an empty one.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(feed);
        // The program must die of the signal itself, not exit with a status of its own, so that
        // its parent can tell what ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

}  // namespace
