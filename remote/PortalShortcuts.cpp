/*
 * Binds global shortcuts through the desktop portal over D-Bus and turns the portal's signals into
 * key events. bind() drops the old session and asks for a new one; the answer to that starts the
 * binding, and the result goes to boundAll() with an outcome for each requested shortcut. The
 * portal answers a request later, by a Response signal on an object of its own, so the steps are
 * chained as callbacks. requestPath_ and then_ describe the latest request alone, and a new one
 * replaces them. Apart from available(), nothing waits, so an event loop must run.
 */
#include "remote/PortalShortcuts.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace remote {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// A session handle comes as plain text in the CreateSession answer but as an object path in the
// shortcut signals; both become text here so that activation() can compare them. The exact type is
// checked because canConvert() also accepts types that merely convert.
QString pathText(const QVariant& v)
{
    return v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>()
               ? v.value<QDBusObjectPath>().path()
               : v.toString();
}

}  // namespace

// The order of the fields is the wire format: id, then properties, within one structure. The
// reading operator below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut)
{
    arg.beginStructure();
    arg << shortcut.id << shortcut.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut)
{
    arg.beginStructure();
    arg >> shortcut.id >> shortcut.properties;
    arg.endStructure();
    return arg;
}

// Must run before a shortcut list is put into a message or read from one, since Qt cannot marshal
// an unregistered type.
void registerPortalTypes()
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

// Blocks for up to timeoutMs. Any answer to the version query counts, whatever the number; a
// missing interface, a missing portal and a timeout all come back as an error message and give
// false.
bool PortalShortcuts::available(const QDBusConnection& bus, int timeoutMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    return bus.call(get, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

PortalShortcuts::PortalShortcuts(QDBusConnection bus, const QString& appId) : bus_(std::move(bus))
{
    registerPortalTypes();
    // A program outside a sandbox tells the portal its desktop id first, where
    // the portal is new enough to ask; an older one answers an error, which
    // changes nothing.
    QDBusMessage reg = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    reg << appId << QVariantMap();
    // The reply is not looked at. Messages of one connection keep their order, so this still goes
    // out ahead of the first CreateSession.
    bus_.asyncCall(reg);
    // Connected once for the object's whole life, across sessions. The slots are named by text, so
    // renaming one breaks the connection at run time without a compile error.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QDBusMessage)));
}

PortalShortcuts::~PortalShortcuts()
{
    closeSession();
}

void PortalShortcuts::bind(const std::vector<Binding>& bindings)
{
    pending_ = bindings;
    closeSession();
    // With nothing to bind the outcome is reported at once, before bind() returns; otherwise it
    // comes later from the event loop.
    if (pending_.empty()) {
        boundAll({});
        return;
    }
    createSession();
}

void PortalShortcuts::request(
    const QString& method, QList<QVariant> args, std::function<void(uint, const QVariantMap&)> then)
{
    const QString token = QStringLiteral("ve_shortcuts_%1").arg(++serial_);
    // The last element of `args` must be the options map. It is taken out, given the token and put
    // back in the same place, so `args` may not be empty.
    QVariantMap options = args.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    args.append(options);
    // The request's object is known before the call, so that its Response
    // cannot come before we listen for it.
    QString sender = bus_.baseService().mid(1);
    sender.replace(u'.', u'_');
    // Without this each request would leave one more match rule behind on the connection.
    if (!requestPath_.isEmpty())
        bus_.disconnect(
            kService, requestPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    // The portal builds this path from the caller's bus name and the token: name ":1.42" and token
    // "ve_shortcuts_3" give ".../request/1_42/ve_shortcuts_3".
    requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    then_ = std::move(then);
    bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The copy tells the reply handler whether its request is still the latest; when another has
    // replaced it, the reply is ignored.
    const QString path = requestPath_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (path != requestPath_)
            return;
        if (reply.isError()) {
            // Cleared before failAll(), so that a late Response finds no step to run and a new
            // request started from boundAll() keeps its own.
            then_ = nullptr;
            failAll("The desktop refused global shortcuts: " + reply.error().message().toStdString());
        } else if (reply.value().path() != path) {
            // An older portal names the request itself.
            bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
            requestPath_ = reply.value().path();
            bus_.connect(
                kService, requestPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
        }
    });
}

void PortalShortcuts::onResponse(const QDBusMessage& message)
{
    // Drops answers to a replaced request, a second answer to the same one, and messages too short
    // to hold a code and results.
    if (message.path() != requestPath_ || !then_ || message.arguments().size() < 2)
        return;
    const uint code = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    // Moved out before the call because the step may itself call request(), as createSession()'s
    // does through bindInSession(). That sets then_ again, which would destroy the running
    // function or be wiped by clearing afterwards.
    auto then = std::move(then_);
    then_ = nullptr;
    then(code, results);
}

void PortalShortcuts::createSession()
{
    // request() raises serial_ before making its token, so the two share a number: serial_ 4 gives
    // ve_session_5 and ve_shortcuts_5.
    const QString token = QStringLiteral("ve_session_%1").arg(serial_ + 1);
    request(QStringLiteral("CreateSession"), {QVariantMap{{QStringLiteral("session_handle_token"), token}}},
        [this](uint code, const QVariantMap& results) {
            session_ = pathText(results.value(QStringLiteral("session_handle")));
            if (code != 0 || session_.isEmpty()) {
                // A refused answer could still carry a handle; keeping it would let activation()
                // and closeSession() treat the session as ours.
                session_.clear();
                failAll(code == 1 ? "Cancelled in the desktop's dialog." : "The desktop refused global shortcuts.");
                return;
            }
            bindInSession();
        });
}

void PortalShortcuts::bindInSession()
{
    QList<PortalShortcut> shortcuts;
    for (const Binding& b : pending_)
        shortcuts.append({QString::fromStdString(b.id),
            {{QStringLiteral("description"), QString::fromStdString(b.description)},
                {QStringLiteral("preferred_trigger"), QString::fromStdString(portalTrigger(b.key))}}});
    // Needs the session_ that createSession() stored. The options map stands last, where request()
    // looks for it.
    request(QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(), QVariantMap()},
        [this](uint code, const QVariantMap& results) {
            if (code != 0) {
                failAll(code == 1 ? "Cancelled in the desktop's dialog." : "The desktop refused the shortcuts.");
                return;
            }
            const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
            Outcomes outcomes;
            for (const Binding& b : pending_) {
                // The desktop may bind only some of the shortcuts, so each is looked up by id and
                // not by position. An answer without a list reads as an empty one, and all are
                // reported as not bound.
                const auto it = std::find_if(bound.begin(), bound.end(),
                    [&b](const PortalShortcut& s) { return s.id == QString::fromStdString(b.id); });
                if (it == bound.end()) {
                    outcomes[b.id] = {false, "The desktop did not bind it."};
                    continue;
                }
                // The trigger in effect may differ from the preferred one, so it is passed on:
                // "Ctrl+F9" becomes "The desktop bound it to Ctrl+F9." Without a description the
                // binding still counts as a success, with empty text.
                const QString trigger = it->properties.value(QStringLiteral("trigger_description")).toString();
                outcomes[b.id] = {
                    true, trigger.isEmpty() ? std::string() : "The desktop bound it to " + trigger.toStdString() + "."};
            }
            boundAll(outcomes);
        });
}

void PortalShortcuts::closeSession()
{
    if (session_.isEmpty())
        return;
    bus_.asyncCall(QDBusMessage::createMethodCall(
        kService, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    // Cleared without waiting for the reply: signals of the old session still under way no longer
    // match in activation(), and a second call does nothing.
    session_.clear();
}

// Ends in boundAll() like a success, so the receiver gets an entry for each pending id either way.
void PortalShortcuts::failAll(const std::string& why)
{
    Outcomes outcomes;
    for (const Binding& b : pending_)
        outcomes[b.id] = {false, why};
    boundAll(outcomes);
}

void PortalShortcuts::onActivated(const QDBusMessage& message)
{
    activation(message, true);
}

void PortalShortcuts::onDeactivated(const QDBusMessage& message)
{
    activation(message, false);
}

void PortalShortcuts::activation(const QDBusMessage& message, bool pressed)
{
    // Only our session's: another program's session shares the signal.
    const QList<QVariant> args = message.arguments();
    // The first argument is the session, the second the shortcut's id as given in bind(); later
    // ones are not used.
    if (args.size() >= 2 && !session_.isEmpty() && pathText(args.at(0)) == session_)
        keyEvent(args.at(1).toString().toStdString(), pressed);
}

}  // namespace remote
