#pragma once
// Paces what the windows draw for every sound block (level bars). Their
// thread also runs the sound loop; an X server that falls behind (kept from
// the processor by busy programs, or stopped) lets the pictures fill its
// connection, and the next flush then holds the thread, and the sound, until
// the server reads again. So a picture is drawn only once the server has
// answered a question sent after the last one; until then the bar keeps its
// old picture. Off X11 every picture may be drawn. Window thread only; make
// it after the QApplication.

#include <cstdint>

struct xcb_connection_t;

namespace platform {

class DisplayPacer {
public:
    DisplayPacer();
    ~DisplayPacer();
    DisplayPacer(const DisplayPacer&) = delete;
    DisplayPacer& operator=(const DisplayPacer&) = delete;

    // Whether the server has caught up with the last picture.
    bool ready();
    // Call after drawing (or asking Qt to draw) a picture.
    void drawn();

private:
    xcb_connection_t* connection_ = nullptr;
    bool asked_ = false;
    unsigned question_ = 0;  // the request's sequence number
};

}  // namespace platform
