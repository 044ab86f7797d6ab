// Remote commands as anyone on the session bus may send them: the input split
// at NUL bytes into words, for tweetle's table or harmonette's by the first
// byte. A command is taken or refused with a reason, never thrown otherwise;
// a taken one is one of the table's verbs with an argument its rule allows,
// and a preset name taken holds only the characters that stay plain.

#include "chorus/RemoteCommands.h"
#include "remote/RemoteCommand.h"
#include "tests/fuzz/FuzzCheck.h"
#include "voicechanger/PitchEngine.h"
#include "voicechanger/RemoteCommands.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const bool tweetle = (bytes[0] & 1) == 0;
    const std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\0') {
            words.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    const auto table = tweetle ? tweetle::remoteVerbs() : chorus::remoteVerbs();
    remote::Command command;
    try {
        command = remote::parse(table, words);
    } catch (const remote::UsageError& e) {
        FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(std::any_of(table.begin(), table.end(), [&](const remote::Verb& v) { return v.name == command.verb; }));
    FUZZ_CHECK(remote::check(table, command.verb, command.argument) == command);
    if (command.verb == "preset") {
        FUZZ_CHECK(remote::checkPresetName(command.argument).empty());
        FUZZ_CHECK(command.argument.find('/') == std::string::npos);
        FUZZ_CHECK(command.argument.find('"') == std::string::npos);
        FUZZ_CHECK(command.argument.find('\\') == std::string::npos);
    } else if (command.verb == "pitch") {
        const long value = std::strtol(command.argument.c_str(), nullptr, 10);
        FUZZ_CHECK(value >= tweetle::kPitchMin && value <= tweetle::kPitchMax);
    } else if (command.verb == "voices") {
        const auto positions = chorus::voiceList(command.argument);
        FUZZ_CHECK(positions && !positions->empty() && positions->size() <= 4);
        for (int p : *positions)
            FUZZ_CHECK(p >= 50 && p <= 150);
    }
    return 0;
}
