#pragma once
// The presets in a window's context menu: "Presets" with every preset to
// recall, "Save as Preset..." (a name asked for) and "Delete Preset" with the
// user's, each change kept in the settings file at once. Recalling by name
// (a remote command) goes through the same list. The list is read again from
// the file before it is shown or changed, so that what another copy of the
// program saved stays. Qt Widgets; window thread only.

#include "remote/Presets.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace remote {

class PresetMenu final : public QObject {
public:
    struct Hooks {
        // The window's settings now, as a preset's setting.
        std::function<std::string()> current;
        // Sets the window to a preset's setting, as its controls would.
        std::function<void(const std::string& setting)> apply;
    };

    // Adds the menu to `window`'s context menu. `presets` holds the built-ins;
    // the user's are kept in `file` under `key`.
    PresetMenu(QWidget* window, Presets presets, std::filesystem::path file, std::string key, Hooks hooks);

    // Recalls the preset of that name (any ASCII case); false when there is none.
    bool recall(const std::string& name);
    // Saves the window's settings as the user's preset `name`; empty when
    // done, else why not (nothing changed then).
    std::string saveAs(const std::string& name);
    // Deletes the user's preset `name`; false for none or a built-in.
    bool remove(const std::string& name);

    // The preset last recalled or saved; empty once none is.
    const std::string& currentName() const { return currentName_; }
    const Presets& presets() const { return presets_; }
    QMenu* menu() const { return menu_; }
    // Called after the current preset or the list changed (the tray follows).
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    void reload();
    bool store();
    void fill();
    void askAndSave();

    QWidget* window_;
    Presets presets_;
    std::filesystem::path file_;
    std::string key_;
    Hooks hooks_;
    QMenu* menu_;
    QMenu* deleteMenu_;
    std::string currentName_;
    std::function<void()> changed_;
};

}  // namespace remote
