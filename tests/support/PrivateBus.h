#pragma once
// A session bus of a test's own: a dbus-daemon --session started for it.
// Header-only; include as "tests/support/PrivateBus.h".

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace testsupport {

// A session bus of the case's own; gone with the object.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000))
            return;
        QElapsedTimer t;
        t.start();
        while (!daemon_.canReadLine() && t.elapsed() < 5000)
            daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace testsupport
