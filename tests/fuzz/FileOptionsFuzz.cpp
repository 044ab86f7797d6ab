// Both programs' command lines through their option tables: the first byte
// picks the program, the rest is split at NUL bytes into arguments. Checks
// that every command line either is refused with a usage (2) or range (1)
// status and a one-line reason, or gives a command whose values lie in
// their ranges (the natural voice's pitch in its own); that a file run names both files and never carries a
// window option (--virtual-mic, --hear-myself); and that what is left for
// the window comes from the command line.

#include "chorus/CommandLine.h"
#include "filemode/OptionTable.h"
#include "voicechanger/CommandLine.h"
#include "voicechanger/PitchEngine.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// True when `name` is given as an option (before "--", and not as the value
// of an option that takes one).
bool givesOption(const std::vector<std::string>& args, const std::string& name)
{
    static const std::vector<std::string> takeValues{"--input", "--output", "--pitch", "--voices", "--voice"};
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == name)
            return true;
        if (std::find(takeValues.begin(), takeValues.end(), args[i]) != takeValues.end())
            ++i;
    }
    return false;
}

bool fromCommandLine(const std::vector<std::string>& window, const std::vector<std::string>& args)
{
    return std::all_of(window.begin(), window.end(),
        [&](const std::string& w) { return std::find(args.begin() + 1, args.end(), w) != args.end(); });
}

template <class Command, class Check>
void parse(Command (*parseCommandLine)(int, const char* const*), const std::vector<std::string>& args, Check check)
{
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
        const Command command = parseCommandLine(static_cast<int>(args.size()), argv.data());
        if (command.run == Command::Run::File) {
            FUZZ_CHECK(!command.input.empty() && !command.output.empty());
            FUZZ_CHECK(command.windowArguments.empty());
            FUZZ_CHECK(!givesOption(args, "--virtual-mic") && !givesOption(args, "--hear-myself"));
        }
        if (command.run == Command::Run::Window)
            FUZZ_CHECK(fromCommandLine(command.windowArguments, args));
        check(command);
    } catch (const filemode::CommandLineError& e) {
        FUZZ_CHECK(e.status() == filemode::kExitUsage || e.status() == filemode::kExitFailure);
        const std::string message = e.what();
        FUZZ_CHECK(!message.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const bool harmonette = (bytes[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::vector<std::string> args{harmonette ? "harmonette" : "tweetle"};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\0') {
            args.push_back(input.substr(start, i - start));
            start = i + 1;
        }

    if (harmonette) {
        parse(chorus::parseCommandLine, args, [](const chorus::HarmonetteCommand& c) {
            if (c.voices) {
                FUZZ_CHECK(!c.voices->empty() && c.voices->size() <= 4);
                for (int v : *c.voices)
                    FUZZ_CHECK(v >= chorus::kVoiceMin && v <= chorus::kVoiceMax);
            }
        });
    } else {
        parse(tweetle::parseCommandLine, args, [](const tweetle::TweetleCommand& c) {
            if (c.pitch)
                FUZZ_CHECK(*c.pitch >= tweetle::kPitchMin && *c.pitch <= tweetle::kPitchMax);
            if (c.pitch && c.voice == tweetle::Voice::Natural)
                FUZZ_CHECK(*c.pitch >= tweetle::kNaturalPitchMin && *c.pitch <= tweetle::kNaturalPitchMax);
            if (c.run == tweetle::TweetleCommand::Run::File)
                FUZZ_CHECK(c.pitch.has_value());
        });
    }
    return 0;
}
