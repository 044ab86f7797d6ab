/*
 * Keeps a window reachable from a tray icon and decides on a close whether the window really
 * closes or is only hidden. The constructor reads the stored choice, builds the menu and installs
 * an event filter on the window; a close event then goes through eventFilter, closeRequested and
 * hidesOnClose. Without a tray the constructor returns early, so icon_, menu_ and keepEntry_ stay
 * null and shown() is false, which lets the close through.
 */
#include "remote/Tray.h"

#include "platform/desktop/Registry.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace remote {

namespace {
constexpr char kKeepValue[] = "KeepInTray";
// The pitch and sliders change from many places (buttons, keys, remote
// commands) that tell nobody; the tooltip looks again this often.
constexpr int kToolTipPollMs = 250;
}  // namespace

bool hidesOnClose(bool keepRunning, bool trayShown, bool quitting, bool fromDesktop)
{
    return keepRunning && trayShown && !quitting && fromDesktop;
}

QString trayToolTip(const QString& title, const QString& state, const live::OutputGate& gate)
{
    QString text = title + QStringLiteral(": ") + state;
    // Mute goes before push-to-talk: with both in use the text ends in "Muted", whatever the talk
    // key does.
    if (gate.muted())
        text += QStringLiteral("\nMuted");
    else if (gate.pushToTalk())
        text += gate.talking() ? QStringLiteral("\nPush to talk: talking") : QStringLiteral("\nPush to talk: silent");
    return text;
}

bool storedKeepInTray(const std::filesystem::path& file, std::string_view key)
{
    if (file.empty())
        return false;
    try {
        platform::Registry registry(file);
        if (!registry.openKey(key, false))
            return false;
        // Only the exact text "1" counts as ticked; other text reads as unticked.
        return registry.readString(kKeepValue) == "1";
    } catch (const platform::RegistryError&) {
        return false;
    }
}

bool storeKeepInTray(const std::filesystem::path& file, std::string_view key, bool keep)
{
    if (file.empty())
        return false;
    try {
        platform::Registry registry(file);
        if (!registry.openKey(key, true))
            return false;
        // The key is closed only after a successful write, and the result is true only when both
        // worked.
        return registry.writeString(kKeepValue, keep ? "1" : "0") && registry.closeKey();
    } catch (const platform::RegistryError&) {
        return false;
    }
}

Tray::Tray(QWidget* window, bool available, std::filesystem::path file, std::string key, Entries entries)
    : QObject(window), window_(window), file_(std::move(file)), key_(std::move(key)), entries_(std::move(entries))
{
    if (!available)
        return;
    keepRunning_ = storedKeepInTray(file_, key_);
    // The menu belongs to the window. The entries handed in are only shown in it: adding an action
    // or submenu does not take ownership.
    menu_ = new QMenu(window_);
    if (entries_.presets)
        menu_->addMenu(entries_.presets);
    if (entries_.mute)
        menu_->addAction(entries_.mute);
    if (entries_.talk)
        menu_->addAction(entries_.talk);
    menu_->addSeparator();
    QObject::connect(
        menu_->addAction(QStringLiteral("Show Window")), &QAction::triggered, this, [this] { showWindow(); });
    keepEntry_ = menu_->addAction(QStringLiteral("Keep running in the tray"));
    keepEntry_->setCheckable(true);
    // Ticked before the signal is connected, so restoring the choice does not write it back to the
    // file.
    keepEntry_->setChecked(keepRunning_);
    QObject::connect(keepEntry_, &QAction::toggled, this, [this](bool on) { setKeepRunning(on); });
    menu_->addSeparator();
    QObject::connect(menu_->addAction(QStringLiteral("Quit")), &QAction::triggered, this, [this] { quit(); });
    QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { refresh(); });

    icon_ = new QSystemTrayIcon(window_->windowIcon(), this);
    icon_->setContextMenu(menu_);
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this] { refresh(); });
    poll->start(kToolTipPollMs);
    refresh();
    window_->installEventFilter(this);
    icon_->show();
}

void Tray::setKeepRunning(bool keep)
{
    keepRunning_ = keep;
    if (keepEntry_) {
        // Without the blocker, setChecked would emit toggled, call this method again and store the
        // choice twice.
        const QSignalBlocker quiet(keepEntry_);
        keepEntry_->setChecked(keep);
    }
    // A failed write is ignored: the choice still holds for this run.
    static_cast<void>(storeKeepInTray(file_, key_, keep));
}

void Tray::showWindow()
{
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void Tray::quit()
{
    // Set before close(), which delivers the close event, and so runs eventFilter, before it
    // returns.
    quitting_ = true;
    window_->close();
}

bool Tray::closeRequested(bool fromDesktop)
{
    if (!hidesOnClose(keepRunning_, shown(), quitting_, fromDesktop))
        return false;
    window_->hide();
    return true;
}

void Tray::refresh()
{
    if (!icon_ || !entries_.toolTip)
        return;
    const QString text = entries_.toolTip();
    // The timer comes here four times a second, so the icon is touched only when the text differs.
    if (text != icon_->toolTip())
        icon_->setToolTip(text);
}

bool Tray::eventFilter(QObject* watched, QEvent* event)
{
    // A spontaneous event comes from the window system; one made by a close() call in the program
    // is not spontaneous and goes on to the window.
    if (watched == window_ && event->type() == QEvent::Close && closeRequested(event->spontaneous())) {
        // Not accepted: the window is not closed, only hidden.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace remote
