/*
 * Picks one back end in falling order of preference: the portal, X11 key grabs, then a fallback
 * that binds nothing. The fallback still reports an outcome for each binding through the bound
 * handler, so a caller waiting for the answer gets one.
 */
#include "remote/ShortcutBackend.h"

#include "remote/PortalShortcuts.h"
#include "remote/RemoteBus.h"
#include "remote/X11Shortcuts.h"

#include <QString>

#include <cstdlib>
#include <string_view>

namespace remote {

void NoShortcuts::bind(const std::vector<Binding>& bindings)
{
    Outcomes outcomes;
    for (const Binding& b : bindings)
        outcomes[b.id] = {false, "This desktop offers no global shortcuts to programs."};
    boundAll(outcomes);
}

namespace {

bool x11Session()
{
    // DISPLAY alone is not enough: a Wayland session running Xwayland sets it too, so either sign
    // of Wayland rules X11 out.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return display && *display && !(wayland && *wayland) && !(type && std::string_view(type) == "wayland");
}

}  // namespace

std::unique_ptr<ShortcutBackend> makeShortcutBackend(const std::string& appId)
{
    if (const std::optional<QDBusConnection> bus = sessionBus(QStringLiteral("ve-shortcuts"));
        bus && PortalShortcuts::available(*bus))
        return std::make_unique<PortalShortcuts>(*bus, QString::fromStdString(appId));
    if (x11Session()) {
        // Without a connection the object is dropped and the fallback below is returned.
        auto grabs = std::make_unique<X11Shortcuts>();
        if (grabs->connected())
            return grabs;
    }
    return std::make_unique<NoShortcuts>();
}

}  // namespace remote
