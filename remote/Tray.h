#pragma once
// A window's tray icon where the desktop has a tray: the window's icon, a
// tooltip with what is playing, and a menu with the presets, mute (and
// push-to-talk), "Show Window", "Keep running in the tray" and "Quit". With
// the entry ticked, closing the window from the desktop hides it and the loop
// plays on; Quit and every close the program makes itself take the window's
// normal close. The choice is kept in the settings file. Without a tray the
// window is left exactly as it is. Qt Widgets; window thread only.

#include "live/OutputGate.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace remote {

// Whether a close of the window hides it instead: only one the user asked
// of the desktop (not Quit, not the program's own), with the entry ticked
// and a tray to come back from.
bool hidesOnClose(bool keepRunning, bool trayShown, bool quitting, bool fromDesktop);

// "TITLE: STATE", then a line for mute or push-to-talk when in use.
QString trayToolTip(const QString& title, const QString& state, const live::OutputGate& gate);

// The stored choice under `key` (below HKEY_LOCAL_MACHINE), value
// "KeepInTray"; false when there is none or it cannot be read.
bool storedKeepInTray(const std::filesystem::path& file, std::string_view key);
bool storeKeepInTray(const std::filesystem::path& file, std::string_view key, bool keep);

class Tray final : public QObject {
public:
    struct Entries {
        QMenu* presets = nullptr;  // none: no presets
        QAction* mute = nullptr;
        QAction* talk = nullptr;  // none: no push-to-talk
        std::function<QString()> toolTip;
    };

    // Shows the icon when `available` (QSystemTrayIcon::isSystemTrayAvailable()
    // in the programs); otherwise does nothing at all.
    Tray(QWidget* window, bool available, std::filesystem::path file, std::string key, Entries entries);

    bool shown() const { return icon_ != nullptr; }
    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }
    bool keepRunning() const { return keepRunning_; }
    // Ticks or unticks the entry and keeps the choice.
    void setKeepRunning(bool keep);
    // Brings the hidden or minimised window up.
    void showWindow();
    // The window's normal close, whatever is ticked.
    void quit();
    // A close of the window: true when it hid the window instead.
    bool closeRequested(bool fromDesktop);
    // Sets the tooltip again from the window's state.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::filesystem::path file_;
    std::string key_;
    Entries entries_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* keepEntry_ = nullptr;
    bool keepRunning_ = false;
    bool quitting_ = false;
};

}  // namespace remote
