#pragma once
// A program's run without its window: its command line read, help or the
// version written, or its file run, each failure one message on the console
// and an exit status. Plain C++, no Qt.

#include "filemode/OptionTable.h"
#include "filemode/PosixIo.h"
#include "filemode/SoundFile.h"
#include "filemode/TempFile.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace filemode {

// Writes all of `text` to `fd`; a closed or failing descriptor ends it quietly.
inline void writeText(int fd, const std::string& text)
{
    writeAll(fd, text.data(), text.size());
}

// Reads the command line with `parse` and answers it as `program`: the exit
// status, or nullopt with the command in `window` when the window is to open.
// `runFile(command, console)` does a file run and may throw RunError.
template <class Command, class RunFile>
std::optional<int> runCommand(const char* program, Command (*parse)(int, const char* const*), std::string (*help)(),
    std::string (*version)(), RunFile runFile, int argc, const char* const* argv, const Console& console,
    Command& window)
{
    Command command;
    try {
        command = parse(argc, argv);
    } catch (const CommandLineError& e) {
        if (e.status() == kExitUsage)
            std::fprintf(console.err, "%s: %s (see %s --help)\n", program, e.what(), program);
        else
            std::fprintf(console.err, "%s: %s\n", program, e.what());
        return e.status();
    }
    switch (command.run) {
    case Command::Run::Window:
        window = std::move(command);
        return std::nullopt;
    case Command::Run::Help:
        writeText(console.outFd, help());
        return kExitOk;
    case Command::Run::Version:
        writeText(console.outFd, version());
        return kExitOk;
    case Command::Run::File:
        break;
    }
    // A closed pipe or a file size limit is reported like any failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any file exists: a signal that ends the run takes its temporary file along.
    installTemporaryCleanup();
    try {
        return runFile(command, console);
    } catch (const RunError& e) {
        std::fprintf(console.err, "%s: %s\n", program, e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(console.err, "%s: out of memory\n", program);
        return kExitFailure;
    }
}

}  // namespace filemode
