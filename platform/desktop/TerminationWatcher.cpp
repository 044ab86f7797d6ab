#include "platform/desktop/TerminationWatcher.h"

#include "platform/desktop/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int pipeFds[2] = {-1, -1};
// What the handler reads; lock-free, so safe to read in a signal handler.
std::atomic<int> writeFd{-1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction oldActions[std::size(kSignals)];

extern "C" void onTerminationSignal(int signalNumber)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending request; losing this byte is fine.
    [[maybe_unused]] const ssize_t n = ::write(writeFd.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { take(0); });
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    writeFd.store(pipeFds[1]);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    std::size_t installed = 0;
    while (installed < std::size(kSignals) && ::sigaction(kSignals[installed], &action, &oldActions[installed]) == 0)
        ++installed;
    if (installed < std::size(kSignals)) {
        while (installed > 0) {
            --installed;
            ::sigaction(kSignals[installed], &oldActions[installed], nullptr);
        }
        writeFd.store(-1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

TerminationWatcher::~TerminationWatcher()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &oldActions[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    writeFd.store(-1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationWatcher::drain()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        take(byte);
}

void TerminationWatcher::take(int signalNumber)
{
    hasRequest_ = true;
    closeModalWindows();
    emit requested(signalNumber);
}

void TerminationWatcher::setCloseAction(QObject* context, std::function<void()> close)
{
    connect(this, &TerminationWatcher::requested, context, [close](int) { close(); });
    // Queued: the window is shown and the loop runs before it closes.
    if (hasRequest_)
        QMetaObject::invokeMethod(context, std::move(close), Qt::QueuedConnection);
}

void closeModalWindows()
{
    answerBoxesAtOnce();
    // However deep they nest (boxes nobody answered, each opened in the loop
    // of the one before); a window that ignores its close ends the walk.
    QPointer<QWidget> last;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == last)
            return;
        last = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

}  // namespace platform
