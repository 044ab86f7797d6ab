#pragma once
// Turns SIGINT, SIGTERM and SIGHUP, and the end of the desktop session, into a
// Qt signal on the event loop's thread, so that a termination request (logout,
// kill, Ctrl-C) takes the same path as closing the window. The signal handler
// only writes one byte into a pipe (async-signal-safe); everything else runs
// on the loop, a box's nested loop included.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one watcher per process, made after the
    // application object and before any device or box, so that no request
    // during the start-up is lost or ends the program past its close. The old
    // handlers come back when the watcher is destroyed.
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;

    // False when the pipe or a handler could not be set up.
    bool isActive() const { return notifier_ != nullptr; }

    // True once a request arrived.
    bool hasRequest() const { return hasRequest_; }

    // How the program closes: `close` runs on the event loop for each request
    // from now on while `context` lives, and once for requests that came
    // before (a start-up box open, the window not made yet).
    void setCloseAction(QObject* context, std::function<void()> close);

signals:
    // A request arrived (once per signal; 0 for the end of the desktop
    // session). Open modal windows are ended before it is emitted, and boxes
    // shown after it return at once.
    void requested(int signalNumber);

private:
    void drain();
    void take(int signalNumber);

    QSocketNotifier* notifier_ = nullptr;
    bool hasRequest_ = false;
};

// Ends every open modal window (an About box, a message box) as if it were
// dismissed, innermost first, and has later boxes return at once, so that a
// termination request does not wait for the user to close them.
void closeModalWindows();

}  // namespace platform
