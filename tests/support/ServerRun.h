#pragma once
// Helpers of tests that run a program on the sound server: the event loop run
// for a while, busy processes loading the machine, and a field of a recorded
// WAV file. Header-only; main thread only (they run the Qt event loop).

#include "tests/support/LittleEndian.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// Runs the event loop for `ms` milliseconds or until `done` returns true,
// checking it about every 10 ms.
inline void runFor(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Busy processes ("yes" into the null device) that load the processors from
// outside the program under test; killed by stop() or with the object.
class CpuLoad {
public:
    CpuLoad() = default;
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;
    ~CpuLoad() { stop(); }

    // The busy program; empty when it is not installed.
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("yes")); }

    // Two busy processes a processor.
    static int machineWide() { return 2 * std::max(1, QThread::idealThreadCount()); }

    // Starts `count` copies of `program`; false when one did not start
    // within 3 s.
    bool start(const QString& program, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setStandardOutputFile(QProcess::nullDevice());
            p->start(program, {});
            if (!p->waitForStarted(3000))
                return false;
            processes_.push_back(std::move(p));
        }
        return true;
    }

    void stop()
    {
        for (auto& p : processes_) {
            p->kill();
            p->waitForFinished(3000);
        }
        processes_.clear();
    }

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace testsupport
