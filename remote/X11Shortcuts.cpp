/*
 * Grabs the chosen keys on the X root window over a connection of its own and turns the server's
 * key events into press and release reports. The constructor connects, finds the root window and
 * works out the lock variants, which bind then needs for its grabs. bind replaces the whole set of
 * grabs, reports an outcome per binding and then drains the events. readEvents looks presses up in
 * grabs_ and releases in down_, while autoRepeat may leave one event in held_ for its next turn.
 */
#include "remote/X11Shortcuts.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace remote {

namespace {

// xcb hands out replies and events from malloc.
// The modifiers a binding is told by: Shift, Control, Mod1 (Alt), Mod4 (Meta).
constexpr std::uint16_t kChordMask = 0x01 | 0x04 | 0x08 | 0x40;
// The X protocol's BadAccess code, which a key grab gets when another client already holds that
// key with those modifiers.
constexpr std::uint8_t kBadAccess = 10;

}  // namespace

X11Shortcuts::X11Shortcuts(const std::string& display)
{
    int screen = 0;
    xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the object still has to be given back. conn_ stays null then, which the other methods take
    // as not connected.
    if (xcb_connection_has_error(conn) != 0) {
        xcb_disconnect(conn);
        return;
    }
    conn_ = conn;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // Walks to the screen that the display name selected; rem keeps the walk inside the list.
    for (int n = 0; n < screen && it.rem > 0; ++n)
        xcb_screen_next(&it);
    root_ = it.data->root;
    locks_ = x11LockVariants(numLockMask());

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

X11Shortcuts::~X11Shortcuts()
{
    // The notifier watches the connection's socket, so it has to go before xcb_disconnect closes
    // that descriptor.
    notifier_.reset();
    if (conn_)
        xcb_disconnect(conn_);
}

// Asks the server for the whole keyboard map and collects the keycodes that make the keysym; empty
// when there is no reply or no such key. The map is a flat table of `per` keysyms for each
// keycode, beginning at the lowest one. With first 8 and per 7, a match at index 210 is row 30,
// level 0, and so keycode 38.
std::vector<std::uint8_t> X11Shortcuts::keycodesOf(std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const XcbPtr<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, first, static_cast<std::uint8_t>(count)), nullptr));
    std::vector<std::uint8_t> codes;
    if (!map || map->keysyms_per_keycode == 0)
        return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    // The second condition stops before a row that the reply does not hold in full.
    for (int code = 0; code < count && (code + 1) * per <= total; ++code) {
        // The unshifted and shifted levels: a letter's keysym is its lower case.
        for (int level = 0; level < std::min(per, 2); ++level)
            if (syms[code * per + level] == keysym) {
                codes.push_back(static_cast<std::uint8_t>(first + code));
                // A key with the same keysym on both levels is listed once.
                break;
            }
    }
    return codes;
}

// Finds which modifier bit Num Lock sits on, or 0 when no key makes it or no modifier has it. The
// mapping is eight rows of keycodes, one per modifier in bit order, so a Num Lock key in row 4
// gives 1 << 4 = 0x10, which is Mod2.
std::uint16_t X11Shortcuts::numLockMask()
{
    const std::vector<std::uint8_t> numLock = keycodesOf(0xff7f);  // XK_Num_Lock
    const XcbPtr<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr));
    if (!map || numLock.empty())
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per = map->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
        for (int n = 0; n < per; ++n)
            if (std::find(numLock.begin(), numLock.end(), codes[mod * per + n]) != numLock.end())
                return static_cast<std::uint16_t>(1u << mod);
    return 0;
}

void X11Shortcuts::ungrabAll()
{
    // A Grab keeps its modifiers without the lock bits, so each lock variant is added again to
    // name the grab being released.
    for (const Grab& g : grabs_)
        for (const std::uint16_t lock : locks_)
            xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.modifiers | lock));
    grabs_.clear();
    // Presses noted under the old bindings are forgotten, so a later release cannot be reported
    // under an id that may no longer be bound.
    down_.clear();
    xcb_flush(conn_);
}

void X11Shortcuts::bind(const std::vector<Binding>& bindings)
{
    Outcomes outcomes;
    if (!conn_) {
        for (const Binding& b : bindings)
            outcomes[b.id] = {false, "The X display cannot be reached."};
        // The outcomes are reported even without a display, so each binding still gets its answer.
        boundAll(outcomes);
        return;
    }
    // The old grabs go first: the new list replaces them, and a binding missing from it gives up
    // its key.
    ungrabAll();
    for (const Binding& b : bindings) {
        const std::vector<std::uint8_t> codes = keycodesOf(x11Keysym(b.key));
        if (codes.empty()) {
            outcomes[b.id] = {false, "No key of this keyboard makes " + keyChordText(b.key) + "."};
            continue;
        }
        const std::uint16_t mods = x11Modifiers(b.key);
        std::vector<Grab> made;
        bool taken = false;
        bool failed = false;
        // Several keys of a keyboard can make the same keysym, and each is grabbed in every lock
        // variant: two keycodes mean eight requests.
        for (const std::uint8_t code : codes) {
            for (const std::uint16_t lock : locks_) {
                const xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_,
                    static_cast<std::uint16_t>(mods | lock), code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                // Waits for the server's answer to this one grab, so a refusal is known here and
                // tied to its binding instead of turning up later among the events.
                const XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
                if (error) {
                    (error->error_code == kBadAccess ? taken : failed) = true;
                    continue;
                }
                if (lock == 0)
                    made.push_back({code, mods, b.id});
            }
        }
        if (taken || failed) {
            // All or nothing: a key that works only with Caps Lock off would puzzle.
            for (const Grab& g : made)
                for (const std::uint16_t lock : locks_)
                    xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.modifiers | lock));
            // When both kinds of error occurred, the message names the taken key, which the user
            // can do something about.
            outcomes[b.id] = {false, taken ? keyChordText(b.key) + " is taken by another program; choose another key."
                                           : "The X server refused to grab " + keyChordText(b.key) + "."};
            continue;
        }
        grabs_.insert(grabs_.end(), made.begin(), made.end());
        outcomes[b.id] = {true, {}};
    }
    xcb_flush(conn_);
    // Outcomes go out before the events are read, so a binding's result is known before its first
    // key event.
    boundAll(outcomes);
    // The checks above may have read events into xcb's queue, which the
    // socket notifier does not see.
    readEvents();
}

// Looks only at events xcb has already read, without touching the socket. held_ is empty on entry,
// because readEvents takes the event out of it before handling it, so storing one here loses
// nothing.
bool X11Shortcuts::autoRepeat(const xcb_key_press_event_t& release)
{
    // A held key repeats as a release and a press of the same time, sent
    // together; both are dropped, so that push-to-talk does not stutter.
    XcbPtr<xcb_generic_event_t> next{xcb_poll_for_queued_event(conn_)};
    if (!next)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next.get());
    if ((next->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == release.detail && press->time == release.time)
        return true;
    // Not a repeat: the event is kept for the loop, which reads it next.
    held_ = std::move(next);
    return false;
}

void X11Shortcuts::readEvents()
{
    if (!conn_)
        return;
    for (;;) {
        // The event read ahead comes before newer ones, which keeps the server's order.
        XcbPtr<xcb_generic_event_t> event =
            held_ ? std::move(held_) : XcbPtr<xcb_generic_event_t>(xcb_poll_for_event(conn_));
        if (!event)
            break;
        // The top bit only marks an event sent by another client and is masked off. Errors have
        // type 0 and are skipped below with the other events.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        if (type == XCB_KEY_PRESS) {
            // Lock and button bits are dropped before comparing. Ctrl+Alt with Num Lock on Mod2
            // arrives as 0x1c and becomes 0x0c, the value stored in the grab.
            const std::uint16_t mods = key->state & kChordMask;
            const auto grab = std::find_if(grabs_.begin(), grabs_.end(),
                [&](const Grab& g) { return g.keycode == key->detail && g.modifiers == mods; });
            if (grab == grabs_.end())
                continue;
            // Remembered by keycode, so that the release goes to the same binding whatever
            // modifiers are down by then.
            down_[key->detail] = grab->id;
            keyEvent(grab->id, true);
        } else if (autoRepeat(*key)) {
            continue;
        } else if (const auto it = down_.find(key->detail); it != down_.end()) {
            // By the key alone: its modifiers may have been let go first.
            const std::string id = it->second;
            // Erased before the report, so the key already counts as up when the handler runs; the
            // id was copied because erasing destroys the stored one.
            down_.erase(it);
            keyEvent(id, false);
        }
    }
    // The display went away: nothing more comes.
    if (xcb_connection_has_error(conn_) != 0 && notifier_)
        notifier_->setEnabled(false);
}

}  // namespace remote
