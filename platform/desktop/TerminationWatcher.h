#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event loop's thread, so that
// a termination request (logout, kill, Ctrl-C) takes the same path as closing
// the window. The signal handler only writes one byte into a pipe
// (async-signal-safe); everything else runs on the loop.

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one watcher per process. The old handlers come
    // back when the watcher is destroyed.
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;

    // False when the pipe or a handler could not be set up.
    bool isActive() const { return notifier_ != nullptr; }

signals:
    // A termination signal arrived (once per signal).
    void requested(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

// Ends every open modal window (an About box, a message box) as if it were
// dismissed, innermost first, so that a termination request does not wait
// for the user to close them.
void closeModalWindows();

}  // namespace platform
