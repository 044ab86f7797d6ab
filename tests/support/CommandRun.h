#pragma once
// Runs a program's command line in-process, the way its main does, with
// standard input, output and error on files; or runs the built program as a
// child with an argument vector (no shell), its streams on files or a
// pseudo-terminal. Header-only; include as "tests/support/CommandRun.h".

#include "filemode/SoundFile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct CommandResult {
    int status = -1;
    std::string err;  // everything written to standard error
};

// Calls `run` (a program's runWithoutWindow-like entry) with argv built from
// `args`, standard input read from `inPath` ("" for none), standard output
// written to `outPath` ("" for none).
template <class Run>
CommandResult runInProcess(Run run, const std::vector<std::string>& args, const std::string& inPath = "",
    const std::string& outPath = "", bool terminal = false)
{
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    filemode::Console console;
    console.inFd =
        inPath.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    console.outFd = outPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                    : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    console.err = std::tmpfile();
    console.terminal = terminal;
    CommandResult result;
    result.status = run(static_cast<int>(args.size()), argv.data(), console);
    std::fflush(console.err);
    std::rewind(console.err);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, console.err)) > 0)
        result.err.append(chunk, n);
    std::fclose(console.err);
    ::close(console.inFd);
    ::close(console.outFd);
    return result;
}

// The null-terminated array of C strings that exec and spawn take; it points
// into `strings`, which must outlive it.
inline std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts `args[0]` with `args` and `env` (NAME=VALUE), standard input read
// from `in`, output and error written to `out` and `err` ("" for /dev/null),
// and waits for it; the exit status, or -1 when it did not exit normally.
inline int runChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
    const std::string& in = "", const std::string& out = "", const std::string& err = "")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(
        &actions, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An environment without a display or a sound server: a program that reached
// for either would fail (the toolkit aborts without its display).
inline std::vector<std::string> headlessEnvironment()
{
    std::vector<std::string> env{
        "QT_QPA_PLATFORM=xcb", "PULSE_SERVER=unix:/nonexistent/pulse", "XDG_RUNTIME_DIR=/nonexistent"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
            v.starts_with("PULSE_SERVER=") || v.starts_with("XDG_RUNTIME_DIR="))
            continue;
        env.push_back(v);
    }
    return env;
}

}  // namespace testsupport
