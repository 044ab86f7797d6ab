#pragma once
// Where global shortcuts come from, chosen at run time: the desktop portal's
// GlobalShortcuts interface where the session bus offers it, key grabs on the
// root window of an X11 session without it, else nothing (the desktop's own
// shortcut settings can still run `--remote` commands). Qt Core; every call
// and callback on the window's thread.

#include "remote/Shortcuts.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace remote {

enum class ShortcutKind { Portal, X11, None };

class ShortcutBackend {
public:
    struct Binding {
        std::string id;
        std::string description;
        KeyChord key;
    };
    // Per id of a binding: empty when bound, else why not, in one sentence.
    // The portal's bound ones may say which key the desktop chose instead.
    struct Outcome {
        bool bound = false;
        std::string text;
    };
    using Outcomes = std::map<std::string, Outcome>;

    virtual ~ShortcutBackend() = default;
    virtual ShortcutKind kind() const = 0;
    // Replaces what is bound with `bindings` (none: nothing bound). The
    // outcome comes through the bound handler, at once or (portal) once the
    // desktop has answered.
    virtual void bind(const std::vector<Binding>& bindings) = 0;

    // A bound key pressed (true) or let go (false).
    void setKeyHandler(std::function<void(const std::string& id, bool pressed)> handler) { key_ = std::move(handler); }
    void setBoundHandler(std::function<void(const Outcomes&)> handler) { bound_ = std::move(handler); }

protected:
    void keyEvent(const std::string& id, bool pressed) const
    {
        if (key_)
            key_(id, pressed);
    }
    void boundAll(const Outcomes& outcomes) const
    {
        if (bound_)
            bound_(outcomes);
    }

private:
    std::function<void(const std::string&, bool)> key_;
    std::function<void(const Outcomes&)> bound_;
};

// None: no global shortcuts on this desktop.
class NoShortcuts final : public ShortcutBackend {
public:
    ShortcutKind kind() const override { return ShortcutKind::None; }
    void bind(const std::vector<Binding>& bindings) override;
};

// The desktop's back end: the portal when the session bus has it, else X11
// key grabs on an X11 session (not under Wayland, where an X client's grab
// works only while one of its windows has the focus), else none. `appId` is
// the desktop id the portal knows the program by.
std::unique_ptr<ShortcutBackend> makeShortcutBackend(const std::string& appId);

}  // namespace remote
