#pragma once
// Remote commands over the user's session bus: the service a running program
// offers (a D-Bus object with one method, Command(s verb, s argument)) and the
// client that `--remote` runs. Qt Core and Qt D-Bus.
//
// The bus is only ever the session bus of the user, found as the desktop
// announces it ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus); none is
// started where there is none. The service takes its name only while nobody
// holds it, so a second program gets no commands, and says so. Every call is
// checked against the program's table of verbs before the program sees it.

#include "remote/RemoteCommand.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

// Where a program is found on the bus: org.example.<Name>, its object
// /org/example/<Name> and interface org.example.<Name>.Remote.
struct BusNames {
    QString service;
    QString path;
    QString interface;
    static BusNames forProgram(const QString& name);
};

// The user's session bus, connected under `connectionName`; none when the
// environment names none (no bus is started).
std::optional<QDBusConnection> sessionBus(const QString& connectionName);

// The service of a running program. Calls come on the thread that made it
// (the window's): `handler` runs there with a checked command and answers
// an empty text when it was carried out, else why it was refused (sent back
// as org.freedesktop.DBus.Error.InvalidArgs, nothing changed).
class Service final : public QDBusVirtualObject {
public:
    using Handler = std::function<std::string(const Command&)>;

    Service(BusNames names, std::span<const Verb> table, Handler handler, QObject* parent = nullptr);
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Offers the object and takes the name on `bus` (the session bus when
    // none is given). False when there is no bus or another program holds
    // the name (said on standard error, ve.remote).
    bool start(std::optional<QDBusConnection> bus = std::nullopt);
    bool isOffered() const { return offered_; }
    const BusNames& names() const { return names_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    void answer(const QDBusMessage& message, QDBusConnection connection);

    BusNames names_;
    std::vector<Verb> table_;
    Handler handler_;
    std::optional<QDBusConnection> bus_;
    bool offered_ = false;
};

// `program --remote WORDS...`: checks the words, sends the command to the
// running program and says on `err` what went wrong. Returns the exit
// status: kExitOk, kExitUsage (bad words, or the program refused the
// argument), kExitNotRunning (no bus, or nobody holds the name: nothing is
// started), kExitFailure (no answer). Needs no QCoreApplication; makes one
// when there is none.
int runRemote(const char* program, const BusNames& names, std::span<const Verb> table,
    std::span<const std::string> words, std::FILE* err);

// Sends a checked command on `bus`; as runRemote after its check.
int send(
    const char* program, const BusNames& names, const Command& command, const QDBusConnection& bus, std::FILE* err);

}  // namespace remote
