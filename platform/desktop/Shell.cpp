/*
 * Answers desktop questions from the environment and the file system, and hands program launches
 * to QProcess. desktopDirectory reads the environment anew on each call, lets desktopEntry parse
 * the user's directory file and falls back to a folder below the home. copyFile returns its errors
 * as text that begins with a path, while start reports through its callback or the log. The shell
 * keeps no state between calls, so they need no order; a process with a callback deletes itself
 * through the event loop once it has ended.
 */
#include "platform/desktop/Shell.h"

#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// An unset variable and an empty one look alike to callers, which test only the text.
QString environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? QFile::decodeName(value) : QString();
}

// Value of XDG_DESKTOP_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes, with backslash escapes. Anything else is
// not a valid entry.
std::optional<QString> desktopEntry(const QString& file, const QString& home)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    std::optional<QString> found;
    while (!in.atEnd()) {
        const QString line = QString::fromUtf8(in.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("XDG_DESKTOP_DIR="))) {
            continue;
        }
        // 16 is the length of "XDG_DESKTOP_DIR=".
        QString value = line.mid(16);
        // A lone quote both starts and ends the text, so the length check keeps it from passing as
        // a pair.
        if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) {
            continue;
        }
        value = value.mid(1, value.size() - 2);
        QString path;
        for (qsizetype i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the next character taken as it is: a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and stays.
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                ++i;
            }
            path += value[i];
        }
        if (path.startsWith(QLatin1String("$HOME"))) {
            // Index 5 is the character after "$HOME". With home /home/user, "$HOME/Desk" becomes
            // /home/user/Desk, while "$HOMEWORK" is skipped as another variable.
            if (home.isEmpty() || (path.size() > 5 && path[5] != QLatin1Char('/'))) {
                continue;
            }
            path = home + path.mid(5);
        } else if (!path.startsWith(QLatin1Char('/'))) {
            continue;
        }
        found = path;  // the last valid entry wins, as when the file is sourced
    }
    return found;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class DesktopShell final : public Shell {
public:
    std::optional<QString> desktopDirectory() override
    {
        const QString home = environment("HOME");
        QString config = environment("XDG_CONFIG_HOME");
        // A relative, empty or unset value gives way to ~/.config; without a home the config path
        // stays empty and the file lookup is skipped.
        if (!config.startsWith(QLatin1Char('/'))) {
            config = home.isEmpty() ? QString() : home + QLatin1String("/.config");
        }
        if (!config.isEmpty()) {
            if (auto entry = desktopEntry(config + QLatin1String("/user-dirs.dirs"), home)) {
                return QDir::cleanPath(*entry);
            }
        }
        if (!home.startsWith(QLatin1Char('/'))) {
            return std::nullopt;
        }
        return QDir::cleanPath(home + QLatin1String("/Desktop"));
    }

    QString copyFile(const QString& source, const QString& target) override
    {
        const QByteArray from = QFile::encodeName(source);
        const QByteArray to = QFile::encodeName(target);
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            return source + QLatin1String(": ") + errnoText(errno);
        }
        struct stat info { };
        // Asking the open descriptor, not the path, means the file checked is the one copied. A
        // directory can be opened for reading too and is turned away here.
        if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(in);
            return source + QLatin1String(": not a regular file");
        }
        // A temporary file next to the target, renamed over it at the end, so
        // that an existing copy is replaced whole even while it runs.
        std::string temp = to.toStdString() + ".XXXXXX";
        // mkostemp writes the chosen name into temp, which the rename and the unlink below rely
        // on.
        const int out = ::mkostemp(temp.data(), O_CLOEXEC);
        if (out < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(in);
            return target + QLatin1String(": ") + errnoText(error);
        }
        int error = 0;
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(in, block, sizeof block);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) {
                break;
            }
            // A write may take only part of the block: if 40000 of 65536 bytes go out, the next
            // round sends the other 25536.
            for (ssize_t done = 0; done < n && error == 0;) {
                const ssize_t w = ::write(out, block + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w < 0) {
                    error = errno;
                } else {
                    done += w;
                }
            }
            if (error != 0) {
                break;
            }
        }
        ::close(in);
        // mkostemp creates the file for its owner alone, so the source's mode is set here, without
        // the file type bits; a copied program stays executable.
        if (error == 0 && ::fchmod(out, info.st_mode & 07777) != 0) {
            error = errno;
        }
        // close runs even after an error, and can itself report a late write failure. The first
        // error is the one kept.
        if (::close(out) != 0 && error == 0) {
            error = errno;
        }
        // Until this rename the target is untouched, so a failure before it leaves an old copy
        // intact.
        if (error == 0 && ::rename(temp.c_str(), to.constData()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlink(temp.c_str());
            return target + QLatin1String(": ") + errnoText(error);
        }
        return {};
    }

    QString findProgram(const QString& name) override { return QStandardPaths::findExecutable(name); }

    void start(
        const QString& program, const QStringList& arguments, std::function<void(const ProcessOutcome&)> done) override
    {
        // A detached program does not depend on the local QProcess, which goes away on return.
        if (!done) {
            QProcess detached;
            detached.setProgram(program);
            detached.setArguments(arguments);
            if (!detached.startDetached()) {
                log::failure(
                    log::kShell, "cannot start " + program.toStdString(), detached.errorString().toStdString());
            }
            return;
        }
        // Lives until the program ends; deliberately outlives a window that
        // closes meanwhile, so that the program is not killed with it.
        auto* process = new QProcess;
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Both handlers are connected before start(), which may report a failure at once.
        QObject::connect(
            process, &QProcess::finished, process, [process, done](int exitCode, QProcess::ExitStatus status) {
                ProcessOutcome outcome;
                outcome.kind =
                    status == QProcess::NormalExit ? ProcessOutcome::Kind::Exited : ProcessOutcome::Kind::Crashed;
                outcome.exitCode = exitCode;
                // deleteLater, since the process is still emitting this signal.
                process->deleteLater();
                done(outcome);
            });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError e) {
            // A crash raises errorOccurred and then finished; only a failed start never reaches
            // finished. Leaving the rest to that handler makes done run once.
            if (e != QProcess::FailedToStart) {
                return;
            }
            log::failure(
                log::kShell, "cannot start " + process->program().toStdString(), process->errorString().toStdString());
            ProcessOutcome outcome;
            outcome.kind = ProcessOutcome::Kind::FailedToStart;
            outcome.exitCode = -1;
            process->deleteLater();
            done(outcome);
        });
        process->start();
    }
};

}  // namespace

// Built on the first call and shared by all callers until the program exits.
Shell& desktopShell()
{
    static DesktopShell shell;
    return shell;
}

}  // namespace platform
