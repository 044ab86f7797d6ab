#include "voicechanger/ShellServices.h"

#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

namespace tweetle {

namespace {

platform::Shell* testShell = nullptr;

platform::Shell& shell()
{
    return testShell != nullptr ? *testShell : platform::desktopShell();
}

void showError(QWidget* owner, const QString& text)
{
    platform::messageBox(owner, text, QString::fromLatin1(kServiceErrorTitle));
}

// xdg-email's exit status 3 means that no way to compose a mail was found.
constexpr int kNoComposerStatus = 3;

// Folds a-z to A-Z and nothing else, so that paths compare as on the
// original desktop, where file names ignore case.
QString upperAscii(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - ('a' - 'A'));
        }
    }
    return text;
}

// The folder resolved as modulePath() resolves the program's, so that a
// desktop reached through a link (a synced or moved folder) names the same
// place. The file name is kept: a link on the desktop to the installed
// program is not its copy.
QString resolvedFolder(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.path()).canonicalFilePath();
    return folder.isEmpty() ? path : QDir(folder).filePath(file.fileName());
}

}  // namespace

const QString& desktopFolder()
{
    static QString folder;
    if (auto found = shell().desktopDirectory()) {
        folder = *found;
    }
    return folder;
}

QString modulePath()
{
    const QString self = QStringLiteral("/proc/self/exe");
    QString path = QFileInfo(self).canonicalFilePath();
    if (path.isEmpty()) {
        // The file was replaced while running: name it as the link does.
        path = QFile::symLinkTarget(self);
    }
    return path;
}

QString desktopCopyPath()
{
    return desktopFolder() + QLatin1Char('/') + QLatin1String(kDesktopCopyName);
}

bool isDesktopCopy(const QString& modulePath, const QString& desktopCopyPath)
{
    return upperAscii(resolvedFolder(modulePath)) == upperAscii(resolvedFolder(desktopCopyPath));
}

void copyToDesktop(QWidget* owner, const QString& source, const QString& target)
{
    const QString reason = shell().copyFile(source, target);
    if (!reason.isEmpty()) {
        showError(owner, QLatin1String(kCopyFailedText) + QLatin1String(":\n") + reason);
    }
}

void sendRecommendation(const QString& subject, const QString& text, QWidget* owner)
{
    const QString composer = shell().findProgram(QStringLiteral("xdg-email"));
    if (composer.isEmpty()) {
        showError(owner, QLatin1String(kNoMailComposerText));
        return;
    }
    const QStringList arguments{
        QStringLiteral("--utf8"), QStringLiteral("--subject"), subject, QStringLiteral("--body"), text};
    // The composer may run long after this returns; by then the window may
    // have gone, and no box is shown for it.
    const bool hadOwner = owner != nullptr;
    QPointer<QWidget> guard(owner);
    shell().start(composer, arguments, [hadOwner, guard](const platform::ProcessOutcome& outcome) {
        const char* message = nullptr;
        switch (outcome.kind) {
        case platform::ProcessOutcome::Kind::FailedToStart:
            message = kMailComposerUnusableText;
            break;
        case platform::ProcessOutcome::Kind::Crashed:
            message = kMailFailedText;
            break;
        case platform::ProcessOutcome::Kind::Exited:
            if (outcome.exitCode == kNoComposerStatus) {
                message = kNoMailComposerText;
            } else if (outcome.exitCode != 0) {
                message = kMailFailedText;
            }
            break;
        }
        if (message == nullptr || (hadOwner && guard.isNull())) {
            return;
        }
        showError(guard.data(), QLatin1String(message));
    });
}

void openHomepage(QWidget* /*owner*/)
{
    const QString opener = shell().findProgram(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        shell().start(opener, {QLatin1String(homepageAddress)}, nullptr);
    }
}

void setShellService(platform::Shell* service)
{
    testShell = service;
}

}  // namespace tweetle
