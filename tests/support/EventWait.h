#pragma once
// Waiting in the Qt event loop for a condition, timers included.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

namespace testsupport {

// Runs the event loop until `done` or 3 s have passed; whether `done` is.
inline bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace testsupport
