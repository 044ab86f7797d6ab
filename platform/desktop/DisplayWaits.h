#pragma once
// The window's thread also runs the sound loop, so it must not wait for the
// display server. With shared-memory images Qt's X11 back end waits until
// the server has taken each picture before it paints the next; an X server
// kept from the processor by busy programs then held the loop for up to a
// second (gaps at the speaker). Pictures sent over the connection cost a
// little copying for these small windows and need no answer. Call before the
// QApplication is made; a user's own setting stays.

#include <QtGlobal>

namespace platform {

inline void keepLoopOffDisplayWaits()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

}  // namespace platform
