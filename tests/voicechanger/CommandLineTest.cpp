#include "voicechanger/CommandLine.h"
#include "voicechanger/PitchEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tweetle {
namespace {

TEST(CommandLine, StartingPitchReadsOneIntegerAndKeepsItInRange)
{
    struct Case {
        const char* commandLine;
        int pitch;
    } const cases[] = {
        {"", 6},  // no command line: the default
        {"-3", -3},
        {"12", 12},
        {"  +7", 7},        // white space skipped, sign accepted
        {"\t-11 5", -11},   // only the first number counts
        {"4semitones", 4},  // read up to the first non-digit
        {"letters", 6},     // nothing read: the default stays
        {"-", 6},
        {"+ 5", 6},  // no digit right after the sign
        {"47", kPitchMax},
        {"48", kPitchMax},  // beyond the engine's range: clamped
        {"-85", kPitchMin},
        {"-86", kPitchMin},
        {"99999999999999999999999", kPitchMax},
        {"-99999999999999999999999", kPitchMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startingPitch(c.commandLine), c.pitch) << '"' << c.commandLine << '"';
}

TEST(CommandLine, ScanDecimalSaturatesInsteadOfOverflowing)
{
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    EXPECT_EQ(scanDecimal("-9223372036854775808"), lowest);
    EXPECT_EQ(scanDecimal("9223372036854775807"), highest);
    EXPECT_EQ(scanDecimal("9223372036854775808"), highest);
    EXPECT_EQ(scanDecimal("-9223372036854775809"), lowest);
    EXPECT_EQ(scanDecimal("000123"), 123);
    EXPECT_EQ(scanDecimal("-0"), 0);
    EXPECT_FALSE(scanDecimal(" x1").has_value());
}

TEST(CommandLine, TailJoinsTheArgumentsAfterTheProgramName)
{
    const char* none[] = {"tweetle"};
    const char* two[] = {"tweetle", "-3", "x"};
    EXPECT_EQ(commandLineTail(1, none), "");
    EXPECT_EQ(commandLineTail(3, two), "-3 x");
}

}  // namespace
}  // namespace tweetle
