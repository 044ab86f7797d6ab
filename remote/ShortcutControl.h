#pragma once
// A window's global shortcuts: the keys the user chose (kept in the settings
// file, none until chosen), bound through the desktop's back end, each press
// and release running its action's remote command as the bus would, and the
// "Shortcuts..." dialog of the context menu where the keys are chosen.
// Binding push-to-talk puts the output gate in push-to-talk, so the voice
// goes out only while the key is held. Qt Widgets; window thread only.

#include "remote/ShortcutBackend.h"
#include "remote/Shortcuts.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace remote {

class PresetMenu;
class WindowControl;

class ShortcutControl final : public QObject {
public:
    struct Setup {
        QWidget* window = nullptr;
        WindowControl* control = nullptr;
        const PresetMenu* presets = nullptr;  // none: no preset actions
        std::filesystem::path file;
        std::string key;                  // the program's key in the settings file
        std::vector<ShortcutAction> own;  // the program's actions before the presets
        QString program;                  // "tweetle", as the dialog names its --remote command
        // Makes the back end when first needed; makeShortcutBackend when empty.
        std::function<std::unique_ptr<ShortcutBackend>()> makeBackend;
    };

    explicit ShortcutControl(Setup setup);
    ~ShortcutControl() override;

    // Adds "Shortcuts..." to the window's context menu.
    void offerInMenu();
    QAction* menuEntry() const { return entry_; }
    // Binds the stored keys; with none stored no back end is even asked.
    void bindStored();

    // The actions a key can be bound to now (the presets as they are).
    std::vector<ShortcutAction> actions() const;
    // The stored choice, of actions that still exist.
    ShortcutChoice choice() const;
    ShortcutKind kind();
    // Keeps `choice` and binds it; `done` runs with the outcome.
    void apply(const ShortcutChoice& choice, std::function<void(const ShortcutBackend::Outcomes&)> done = {});
    // A bound key pressed or let go (what the back end reports).
    void keyEvent(const std::string& id, bool pressed);

    // Opens the dialog (not modal; it goes when closed).
    void openDialog();
    const QString& program() const { return setup_.program; }

private:
    ShortcutBackend& backend();
    void bind(const ShortcutChoice& choice);

    Setup setup_;
    std::unique_ptr<ShortcutBackend> backend_;
    std::vector<ShortcutAction> bound_;
    KeyState keys_;
    bool talkBound_ = false;
    std::function<void(const ShortcutBackend::Outcomes&)> done_;
    QAction* entry_ = nullptr;
};

}  // namespace remote
