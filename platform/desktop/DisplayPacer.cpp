#include "platform/desktop/DisplayPacer.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

namespace platform {

DisplayPacer::DisplayPacer()
{
    if (auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        connection_ = x11->connection();
}

DisplayPacer::~DisplayPacer()
{
    if (asked_)
        xcb_discard_reply(connection_, question_);
}

bool DisplayPacer::ready()
{
    if (!asked_)
        return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, question_, &reply, &error) == 0)
        return false;
    std::free(reply);
    std::free(error);
    asked_ = false;
    return true;
}

void DisplayPacer::drawn()
{
    if (connection_ == nullptr || asked_)
        return;
    // The cheapest request with an answer; the server answers in order, so
    // after it has read the picture.
    question_ = xcb_get_input_focus(connection_).sequence;
    asked_ = true;
    xcb_flush(connection_);
}

}  // namespace platform
