/*
 * Turns the stored key choice into live bindings, and key events into remote commands run on the
 * window's control. Both bindStored() and apply() end in bind(), which fills bound_ and then hands
 * the same actions to the back end; the handlers set in backend() read bound_ when outcomes and
 * key events come back. The back end may answer inside its bind() or later, so bound_ and done_
 * must be in place before that call.
 */
#include "remote/ShortcutControl.h"

#include "remote/PresetMenu.h"
#include "remote/ShortcutDialog.h"
#include "remote/WindowControl.h"

#include <QAction>
#include <QGuiApplication>
#include <QWidget>

namespace remote {

namespace {

// Goes by the release command, not the id, so a talk action counts under whatever id the program
// gives it.
bool isTalk(const ShortcutAction& action)
{
    return action.release && action.release->verb == "talk-stop";
}

}  // namespace

ShortcutControl::ShortcutControl(Setup setup) : setup_(std::move(setup))
{ }

ShortcutControl::~ShortcutControl() = default;

void ShortcutControl::offerInMenu()
{
    entry_ = new QAction(QStringLiteral("Shortcuts..."), setup_.window);
    QObject::connect(entry_, &QAction::triggered, this, [this] { openDialog(); });
    setup_.window->addAction(entry_);
    setup_.window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

std::vector<ShortcutAction> ShortcutControl::actions() const
{
    if (!setup_.presets)
        return setup_.own;
    return shortcutActions(setup_.own, setup_.presets->presets());
}

ShortcutChoice ShortcutControl::choice() const
{
    // A key stored for a preset that is gone is left out of the result only; the file keeps it
    // until apply() next writes a choice.
    ShortcutChoice stored = storedShortcuts(setup_.file, setup_.key);
    const std::vector<ShortcutAction> now = actions();
    std::erase_if(stored, [&now](const auto& kv) { return findAction(now, kv.first) == nullptr; });
    return stored;
}

ShortcutBackend& ShortcutControl::backend()
{
    if (!backend_) {
        backend_ = setup_.makeBackend ? setup_.makeBackend()
                                      : makeShortcutBackend(QGuiApplication::desktopFileName().toStdString());
        backend_->setKeyHandler([this](const std::string& id, bool pressed) { keyEvent(id, pressed); });
        backend_->setBoundHandler([this](const ShortcutBackend::Outcomes& outcomes) {
            // Push-to-talk holds the voice back from the moment its key is bound.
            const bool talk = std::any_of(bound_.begin(), bound_.end(), [&outcomes](const ShortcutAction& a) {
                const auto it = outcomes.find(a.id);
                return isTalk(a) && it != outcomes.end() && it->second.bound;
            });
            // Only a change reaches the gate, so rebinding other keys leaves its push-to-talk
            // setting alone.
            if (talk != talkBound_ && setup_.control) {
                setup_.control->gate().setPushToTalk(talk);
                setup_.control->gateChanged();
            }
            talkBound_ = talk;
            // Taken out of done_ before it runs, so it runs once per apply() and may itself call
            // apply() without its new handler being wiped.
            if (auto done = std::move(done_)) {
                done_ = nullptr;
                done(outcomes);
            }
        });
    }
    return *backend_;
}

ShortcutKind ShortcutControl::kind()
{
    return backend().kind();
}

void ShortcutControl::bindStored()
{
    const ShortcutChoice stored = choice();
    if (!stored.empty())
        bind(stored);
}

void ShortcutControl::apply(const ShortcutChoice& choice, std::function<void(const ShortcutBackend::Outcomes&)> done)
{
    static_cast<void>(storeShortcuts(setup_.file, setup_.key, choice));
    // Set before bind(), since a back end such as NoShortcuts answers within the call.
    done_ = std::move(done);
    bind(choice);
}

void ShortcutControl::bind(const ShortcutChoice& choice)
{
    // A key held while its binding goes is let go first (push-to-talk ends).
    for (const Command& c : keys_.releaseAll(bound_))
        if (setup_.control)
            static_cast<void>(setup_.control->run(c));
    // Cleared only after releaseAll(), which needs the old actions to find their release commands.
    bound_.clear();
    std::vector<ShortcutBackend::Binding> bindings;
    for (const ShortcutAction& a : actions())
        if (const auto it = choice.find(a.id); it != choice.end()) {
            bound_.push_back(a);
            bindings.push_back({a.id, a.description, it->second});
        }
    backend().bind(bindings);
}

void ShortcutControl::keyEvent(const std::string& id, bool pressed)
{
    // Looked up in bound_, not actions(): the ids the back end reports are those of the last bind,
    // even if the presets have changed since.
    const ShortcutAction* action = findAction(bound_, id);
    if (!action)
        return;
    // The same path as a remote command from the bus or the tray.
    if (const std::optional<Command> command = keys_.event(*action, pressed); command && setup_.control)
        static_cast<void>(setup_.control->run(*command));
}

void ShortcutControl::openDialog()
{
    auto* dialog = new ShortcutDialog(setup_.window, *this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace remote
