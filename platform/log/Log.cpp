#include "platform/log/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::log {

namespace {

void appendOneLine(std::string& out, std::string_view text)
{
    for (const char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

std::string line(std::string_view category, std::string_view what, std::string_view cause)
{
    std::string out(category);
    out += ": ";
    appendOneLine(out, what);
    if (!cause.empty()) {
        out += ": ";
        appendOneLine(out, cause);
    }
    out += '\n';
    return out;
}

void failure(std::string_view category, std::string_view what, std::string_view cause)
{
    const int saved = errno;  // callers may still look at it
    const std::string text = line(category, what, cause);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // nowhere to report it
        done += static_cast<std::size_t>(n);
    }
    errno = saved;
}

std::string errnoText(int error)
{
    // strerror_r's GNU form: the text may or may not be in the buffer.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform::log
