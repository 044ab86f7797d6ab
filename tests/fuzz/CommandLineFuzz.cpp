// tweetle's starting pitch from its command line. The arguments are the input
// split at NUL bytes. Checks against the C library's base-10 reading (same
// white space, sign, saturation at the range of long long) and that the
// starting pitch always lies in the engine's working range.

#include "voicechanger/CommandLine.h"
#include "voicechanger/PitchEngine.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::optional<long long> reference(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin)
        return std::nullopt;
    return value;  // saturated on ERANGE, as scanDecimal does
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(bytes), size);

    std::vector<std::string> args{"tweetle"};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\0') {
            args.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    const std::string tail = tweetle::commandLineTail(static_cast<int>(argv.size()), argv.data());

    std::string joined;
    for (std::size_t i = 1; i < args.size(); ++i)
        joined += (i > 1 ? " " : "") + args[i];
    FUZZ_CHECK(tail == joined);

    // No NUL inside the tail, so the C library sees all of it.
    const std::optional<long long> scanned = tweetle::scanDecimal(tail);
    FUZZ_CHECK(scanned == reference(tail));
    // The raw input, NULs included: reading stops at the first non-digit.
    FUZZ_CHECK(tweetle::scanDecimal(input) == reference(input.substr(0, input.find('\0'))));

    const int pitch = tweetle::startingPitch(tail);
    FUZZ_CHECK(pitch >= tweetle::kPitchMin && pitch <= tweetle::kPitchMax);
    if (scanned)
        FUZZ_CHECK(pitch == std::clamp<long long>(*scanned, tweetle::kPitchMin, tweetle::kPitchMax));
    else
        FUZZ_CHECK(pitch == tweetle::kDefaultPitch);
    return 0;
}
