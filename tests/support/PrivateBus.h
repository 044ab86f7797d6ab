#pragma once
// A bus of a test's own: a dbus-daemon started for it, with the session
// configuration or one of the test's. Header-only; include as
// "tests/support/PrivateBus.h".

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace testsupport {

// A bus of the case's own; gone with the object.
class PrivateBus {
public:
    // `configFile` empty: a session bus.
    explicit PrivateBus(const QString& configFile = {})
    {
        const QString config = configFile.isEmpty() ? QStringLiteral("--session") : "--config-file=" + configFile;
        daemon_.start(QStringLiteral("dbus-daemon"), {config, "--nofork", "--print-address"});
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
