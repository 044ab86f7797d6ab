#pragma once
// Global shortcuts through the XDG desktop portal's GlobalShortcuts interface
// on the session bus (KDE Plasma, GNOME 48 and later, Hyprland): a session is
// made, the actions are bound in it with the user's keys as preferred
// triggers (the desktop may ask the user and choose other keys), and the
// portal's Activated and Deactivated signals are the key's press and release.
// Binding again closes the session and makes a new one. Qt D-Bus; window
// thread only.

#include "remote/ShortcutBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

namespace remote {

// One entry of the portal's a(sa{sv}): an id and its properties
// (description, preferred_trigger; the desktop answers trigger_description).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut);
// Makes the type known to Qt D-Bus; done by the constructor.
void registerPortalTypes();

class PortalShortcuts final : public QObject, public ShortcutBackend {
    Q_OBJECT
public:
    // Whether `bus` offers org.freedesktop.portal.GlobalShortcuts (asks the
    // portal, waiting at most `timeoutMs`).
    static bool available(const QDBusConnection& bus, int timeoutMs = 2000);

    PortalShortcuts(QDBusConnection bus, const QString& appId);
    ~PortalShortcuts() override;

    ShortcutKind kind() const override { return ShortcutKind::Portal; }
    void bind(const std::vector<Binding>& bindings) override;

private slots:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);

private:
    // Calls `method` of GlobalShortcuts with `args`, whose last is the
    // options; `then` runs with the Response's code and results.
    void request(const QString& method, QList<QVariant> args, std::function<void(uint, const QVariantMap&)> then);
    void closeSession();
    void createSession();
    void bindInSession();
    void failAll(const std::string& why);
    void activation(const QDBusMessage& message, bool pressed);

    QDBusConnection bus_;
    QString session_;
    std::vector<Binding> pending_;
    unsigned serial_ = 0;
    QString requestPath_;
    std::function<void(uint, const QVariantMap&)> then_;
};

}  // namespace remote

Q_DECLARE_METATYPE(remote::PortalShortcut)
