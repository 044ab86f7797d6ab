// Both programs asked to end (kill, Ctrl-C, logout) while a box of their
// start-up waits for its OK: without a sound server harmonette's device checks
// and either program's virtual microphone show one. Each takes its normal close
// and exits with 0; harmonette's close saves its slider positions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTweetle = VE_TWEETLE_PROGRAM;
const std::string kHarmonette = VE_HARMONETTE_PROGRAM;

class TempHome {
public:
    TempHome()
    {
        std::string pattern = (fs::temp_directory_path() / "startup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempHome()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The offscreen platform, a sound server that cannot be reached, and a home
// of the test's own so that nothing of the user's is read or written.
std::vector<std::string> startupEnvironment(const fs::path& home)
{
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "PULSE_SERVER=unix:/nonexistent/pulse",
        "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_RUNTIME_DIR=" + home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "PULSE_SERVER=", "HOME=",
                 "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "XDG_DESKTOP_DIR="})
            replaced = replaced || v.starts_with(name);
        if (!replaced)
            env.push_back(v);
    }
    return env;
}

std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// A started program, its standard error on a file; killed if still running
// when it goes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& err) : err_(err)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv = cStrings(args);
        std::vector<char*> envp = cStrings(env);
        if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    std::string err() const { return slurp(err_); }

    // True once standard error holds `text`, within `limit`.
    bool waitForError(const std::string& text, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (err().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool signal(int number) const { return ::kill(pid_, number) == 0; }

    // The wait status once the program ended within `limit`; nullopt while it
    // still runs.
    std::optional<int> waitForEnd(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return status;
            }
            if (r < 0 && errno != EINTR)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    fs::path err_;
};

struct StartupCase {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    const char* shownBeforeTheBox;  // on standard error, just before the box opens
    bool savesSliders;
};

void endDuringStartup(const StartupCase& c, int signalNumber)
{
    TempHome home;
    ASSERT_FALSE(home.path().empty());
    std::vector<std::string> args{c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args, startupEnvironment(home.path()), home.path() / "err.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitForError(c.shownBeforeTheBox, 20s)) << child.err();
    // The box opens right after the line; the request comes while it waits.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(child.signal(signalNumber));
    const std::optional<int> status = child.waitForEnd(15s);
    ASSERT_TRUE(status.has_value()) << "the program does not end on the signal: " << child.err();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": " << child.err();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << child.err();
    EXPECT_EQ(child.err().find("Sanitizer"), std::string::npos) << child.err();
    const fs::path registry = home.path() / ".config" / "veldrin" / "registry.reg";
    EXPECT_EQ(fs::exists(registry), c.savesSliders) << "harmonette's close saves the sliders";
}

TEST(StartupPrograms, ATerminationRequestWhileAStartupBoxIsOpenTakesTheNormalCloseAndEndsWithZero)
{
    const StartupCase cases[] = {
        {"harmonette's device checks", kHarmonette, {}, "ve.audio: ", true},
        {"harmonette's virtual microphone", kHarmonette, {"--virtual-mic"}, "ve.virtualmic: ", true},
        {"tweetle's virtual microphone", kTweetle, {"--virtual-mic", "5"}, "ve.virtualmic: ", false},
        {"tweetle's devices", kTweetle, {}, "ve.virtualmic: ", false},
    };
    for (const StartupCase& c : cases) {
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signalNumber));
            endDuringStartup(c, signalNumber);
        }
    }
}

}  // namespace
