#include "CommandLine.h"

#include "PitchEngine.h"

#include <algorithm>
#include <limits>

namespace tweetle {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<long long> scanDecimal(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude as a negative number so that the lowest value fits.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    long long value = 0;
    bool anyDigit = false;
    bool saturated = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        anyDigit = true;
        const int digit = text[pos] - '0';
        if (saturated)
            continue;
        if (value < (lowest + digit) / 10) {
            saturated = true;
            value = lowest;
            continue;
        }
        value = value * 10 - digit;
    }
    if (!anyDigit)
        return std::nullopt;
    if (negative)
        return value;
    if (saturated || value == lowest)
        return std::numeric_limits<long long>::max();
    return -value;
}

std::string commandLineTail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

int startingPitch(std::string_view commandLine)
{
    const std::optional<long long> read = scanDecimal(commandLine);
    if (!read)
        return kDefaultPitch;
    return static_cast<int>(std::clamp<long long>(*read, kPitchMin, kPitchMax));
}

}  // namespace tweetle
