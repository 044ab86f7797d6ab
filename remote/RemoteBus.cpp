/*
 * Offers a program's commands on the session bus and sends one from a second process. On the
 * service side start() registers the object and takes the name, handleMessage() passes method
 * calls to the service's own thread, and answer() checks each, runs the handler and replies. On
 * the client side runRemote() parses the words, connects and lets send() ask whether the name is
 * held before it calls Command. The error InvalidArgs carries a refusal's text from answer() to
 * send(), which prints it and returns kExitUsage.
 */
#include "remote/RemoteBus.h"

#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

namespace remote {

namespace {

// Long enough for a program busy in a message box's nested loop to answer.
constexpr int kCallTimeoutMs = 5000;

void say(std::FILE* err, const char* program, const std::string& text)
{
    std::fprintf(err, "%s: %s\n", program, text.c_str());
    std::fflush(err);
}

}  // namespace

// The name goes into all three unescaped, so it must suit the strictest of them, the object path
// and the interface: ASCII letters, digits and underscores, not starting with a digit.
BusNames BusNames::forProgram(const QString& name)
{
    return {QStringLiteral("org.example.") + name, QStringLiteral("/org/example/") + name,
        QStringLiteral("org.example.") + name + QStringLiteral(".Remote")};
}

std::optional<QDBusConnection> sessionBus(const QString& connectionName)
{
    // Qt would fall back to autolaunch, which may start a bus: only the one
    // the session announces is used.
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString socket = runtime + QStringLiteral("/bus");
        if (runtime.isEmpty() || !QFileInfo(socket).exists())
            return std::nullopt;
        address = QStringLiteral("unix:path=") + socket;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (!bus.isConnected()) {
        // Qt keeps a failed connection under its name too; removing it lets a later call with the
        // same name try afresh.
        QDBusConnection::disconnectFromBus(connectionName);
        return std::nullopt;
    }
    return bus;
}

// The verbs are copied because a span owns nothing and calls are checked against them long after
// the constructor has returned.
Service::Service(BusNames names, std::span<const Verb> table, Handler handler, QObject* parent)
    : QDBusVirtualObject(parent), names_(std::move(names)), table_(table.begin(), table.end()),
      handler_(std::move(handler))
{ }

Service::~Service()
{
    if (!bus_)
        return;
    // bus_ is set as soon as start() finds a bus, offered_ only once the name is taken, so a name
    // held by another program is not given up here.
    if (offered_)
        bus_->interface()->unregisterService(names_.service);
    bus_->unregisterObject(names_.path);
}

bool Service::start(std::optional<QDBusConnection> bus)
{
    bus_ = bus ? bus : sessionBus(QStringLiteral("ve-remote-service"));
    if (!bus_)
        return false;
    // The object comes before the name: a client that sees the name owned then finds the object
    // already there to take its call.
    if (!bus_->registerVirtualObject(names_.path, this)) {
        platform::log::failure(
            platform::log::kRemote, "remote commands are not offered", bus_->lastError().message().toStdString());
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_->interface()->registerService(
        names_.service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService a held name gives a valid reply that says so, while a failed call
    // gives an invalid one; only the latter has an error text to log.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        platform::log::failure(platform::log::kRemote,
            names_.service.toStdString() + " is held by another program: remote commands go there, not here",
            reply.isValid() ? std::string() : reply.error().message().toStdString());
        bus_->unregisterObject(names_.path);
        return false;
    }
    offered_ = true;
    return true;
}

bool Service::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // The handler acts on the window: it runs on the service's own thread.
    if (QThread::currentThread() != thread()) {
        // The lambda holds copies, since both references may end when this function returns. With
        // this as its context, a call still queued when the service is destroyed is dropped.
        QMetaObject::invokeMethod(
            this, [this, message, connection] { answer(message, connection); }, Qt::QueuedConnection);
        // True tells Qt that the message is dealt with, so it sends no error of its own; the reply
        // follows from answer().
        return true;
    }
    answer(message, connection);
    return true;
}

void Service::answer(const QDBusMessage& message, QDBusConnection connection)
{
    const auto refuse = [&](QDBusError::ErrorType type, const QString& why) {
        connection.send(message.createErrorReply(type, why));
    };
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
        message.member() == QLatin1String("Introspect")) {
        // introspect() gives just the interface element, so the node element is put round it here.
        connection.send(message.createReply(QStringLiteral("<node>%1</node>").arg(introspect(names_.path))));
        return;
    }
    if (message.interface() != names_.interface || message.member() != QLatin1String("Command")) {
        refuse(
            QDBusError::UnknownMethod, QStringLiteral("%1 has only %2.Command(ss)").arg(names_.path, names_.interface));
        return;
    }
    const QList<QVariant> args = message.arguments();
    // The signature is tested as well as the count, because toString() below would quietly turn a
    // number into text.
    if (message.signature() != QLatin1String("ss") || args.size() != 2) {
        refuse(QDBusError::InvalidArgs, QStringLiteral("Command takes two strings: the command and its argument"));
        return;
    }
    Command command;
    try {
        // The client has checked the command already, but any program on the bus can call this
        // method, so the running program's own table decides.
        command = check(table_, args[0].toString().toStdString(), args[1].toString().toStdString());
    } catch (const UsageError& e) {
        refuse(QDBusError::InvalidArgs, QString::fromStdString(e.what()));
        return;
    }
    // The reply waits for the handler, so the sender's success means that the command was carried
    // out, not merely received.
    const std::string why = handler_(command);
    if (!why.empty()) {
        refuse(QDBusError::InvalidArgs, QString::fromStdString(why));
        return;
    }
    connection.send(message.createReply());
}

QString Service::introspect(const QString&) const
{
    return QStringLiteral("<interface name=\"%1\"><method name=\"Command\">"
                          "<arg name=\"command\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"argument\" type=\"s\" direction=\"in\"/>"
                          "</method></interface>")
        .arg(names_.interface);
}

int send(const char* program, const BusNames& names, const Command& command, const QDBusConnection& bus, std::FILE* err)
{
    const auto notRunning = [&] {
        say(err, program, "no " + std::string(program) + " is running: '" + command.verb + "' was not sent");
        return kExitNotRunning;
    };
    // Asked plainly: the bus's interface object would watch names from the
    // bus's thread while the process ends.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << names.service;
    const QDBusReply<bool> owned = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    // A bus that gives no valid answer in time is treated like a name without an owner: the
    // command is not sent.
    if (!owned.isValid() || !owned.value())
        return notRunning();
    QDBusMessage call =
        QDBusMessage::createMethodCall(names.service, names.path, names.interface, QStringLiteral("Command"));
    // A desktop file could name a program to start for the name: nothing is started.
    call.setAutoStartService(false);
    call << QString::fromStdString(command.verb) << QString::fromStdString(command.argument);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return kExitOk;
    const QDBusError error(reply);
    switch (error.type()) {
    // Both a failed check and a refusal by the handler arrive as InvalidArgs, with a text already
    // fit for the user, so it is printed as it stands.
    case QDBusError::InvalidArgs:
        say(err, program, error.message().toStdString());
        return kExitUsage;
    case QDBusError::ServiceUnknown:
        return notRunning();
    default:
        // The name may have gone with its program since it was looked up.
        if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return notRunning();
        say(err, program,
            "the running " + std::string(program) + " did not carry out '" + command.verb +
                "': " + error.message().toStdString());
        return kExitFailure;
    }
}

int runRemote(const char* program, const BusNames& names, std::span<const Verb> table,
    std::span<const std::string> words, std::FILE* err)
{
    Command command;
    try {
        // The words are checked before the bus is looked for, so a mistyped command gives
        // kExitUsage even when no program is running.
        command = parse(table, words);
    } catch (const UsageError& e) {
        say(err, program, std::string("--remote: ") + e.what());
        return kExitUsage;
    }
    // Qt D-Bus wants an application object for its connection's thread. It
    // stays to the end of the process: the bus's thread may still post to it
    // after the call, and a destroyed one makes Qt complain on standard error.
    static int argc = 1;
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static like the object itself, which is not deleted.
    static char name[] = "remote";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        static_cast<void>(new QCoreApplication(argc, argv));
    const QString connection = QStringLiteral("ve-remote-client");
    int status = kExitNotRunning;
    {
        // The inner block ends the life of this handle before disconnectFromBus() below, which
        // closes the connection only once no QDBusConnection refers to it any more.
        const std::optional<QDBusConnection> bus = sessionBus(connection);
        if (!bus) {
            say(err, program,
                "no session bus, so no " + std::string(program) + " is running: '" + command.verb + "' was not sent");
        } else {
            status = send(program, names, command, *bus, err);
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return status;
}

}  // namespace remote
