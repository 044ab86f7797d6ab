#pragma once
// Desktop shell services: the user's desktop directory, copying a file, finding
// and starting external programs. Programs are always started with an argument
// vector, never through a command interpreter. One real implementation and one
// test double (ShellDouble.h). Call from the thread that runs the Qt event loop.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// How a started program ended.
struct ProcessOutcome {
    enum class Kind {
        Exited,         // ran to its end; exitCode holds its status
        FailedToStart,  // could not be executed
        Crashed,        // ended by a signal
    };
    Kind kind = Kind::Exited;
    int exitCode = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The desktop directory as the XDG user directories define it
    // (XDG_DESKTOP_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, by default
    // ~/.config/user-dirs.dirs), else $HOME/Desktop. Absolute, without a
    // trailing separator. Nothing when no home directory is known.
    virtual std::optional<QString> desktopDirectory() = 0;

    // Copies a regular file's bytes and permission bits to `target`, replacing
    // an existing file without asking (a new file is renamed over it, so a
    // running copy is not disturbed). Empty on success, else the reason.
    virtual QString copyFile(const QString& source, const QString& target) = 0;

    // Absolute path of the executable `name` found in PATH at the time of the
    // call; empty when there is none.
    virtual QString findProgram(const QString& name) = 0;

    // Starts `program` with `arguments` and returns at once. When `done` is
    // set it is called later, on this thread, with how the program ended;
    // otherwise the program is left to run on its own.
    virtual void start(
        const QString& program, const QStringList& arguments, std::function<void(const ProcessOutcome&)> done) = 0;
};

// The real shell: XDG lookup, POSIX copy, QProcess.
Shell& desktopShell();

}  // namespace platform
