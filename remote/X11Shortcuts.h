#pragma once
// Global shortcuts on an X11 session: passive grabs of the chosen keys on the
// root window (each with the Caps Lock and Num Lock variants), on an X
// connection of the program's own, so that it works whatever Qt's platform
// is. Key presses and releases are read as the connection's socket becomes
// readable; auto-repeat is reported as held (XKB's detectable auto-repeat),
// so a held push-to-talk key is one press and one release. A key another
// client holds (BadAccess) is reported, not fatal. Window thread only.

#include "remote/ShortcutBackend.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace remote {

class X11Shortcuts final : public ShortcutBackend {
public:
    // Connects to `display` (the environment's DISPLAY when empty).
    explicit X11Shortcuts(const std::string& display = {});
    ~X11Shortcuts() override;
    X11Shortcuts(const X11Shortcuts&) = delete;
    X11Shortcuts& operator=(const X11Shortcuts&) = delete;

    // False when the display could not be reached.
    bool connected() const { return conn_ != nullptr; }
    ShortcutKind kind() const override { return ShortcutKind::X11; }
    void bind(const std::vector<Binding>& bindings) override;

    // Reads what the server has sent; runs by itself when the socket is readable.
    void readEvents();

    // xcb hands out replies and events from malloc.
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T>
    using XcbPtr = std::unique_ptr<T, FreeDeleter>;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;  // without the lock bits
        std::string id;
    };
    std::vector<std::uint8_t> keycodesOf(std::uint32_t keysym);
    void ungrabAll();
    bool autoRepeat(const xcb_key_press_event_t& release);
    std::uint16_t numLockMask();

    xcb_connection_t* conn_ = nullptr;
    std::uint32_t root_ = 0;
    std::array<std::uint16_t, 4> locks_{};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Grab> grabs_;
    // The binding a grabbed key's press went to, by keycode, until its release.
    std::map<std::uint8_t, std::string> down_;
    // An event read ahead while telling a repeat, handled next.
    XcbPtr<xcb_generic_event_t> held_;
};

}  // namespace remote
