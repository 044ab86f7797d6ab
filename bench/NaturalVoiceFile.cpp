// The natural voice over a whole recording, with its delay removed: reads mono
// signed 16-bit samples on standard input and writes as many on standard
// output, aligned with the input. Blocks of BLOCK frames (default 512).
//
//   natural_voice_file SEMITONES [RATE [BLOCK]] < in.raw > out.raw

#include "pitch/NaturalVoice.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool number(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    long semitones = 0;
    long rate = 44100;
    long block = 512;
    if (argc < 2 || argc > 4 || !number(argv[1], semitones) || (argc > 2 && !number(argv[2], rate)) ||
        (argc > 3 && (!number(argv[3], block) || block < 1 || block > 1 << 20))) {
        std::fprintf(stderr, "usage: natural_voice_file SEMITONES [RATE [BLOCK]] < in.raw > out.raw\n");
        return 2;
    }
    pitch::NaturalVoice voice;
    if (!voice.setSampleRate(static_cast<int>(rate)) || !voice.setSemitoneShift(static_cast<int>(semitones))) {
        std::fprintf(stderr, "natural_voice_file: rate or pitch out of range\n");
        return 2;
    }
    std::vector<std::int16_t> input;
    std::vector<std::int16_t> chunk(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), sizeof(std::int16_t), chunk.size(), stdin);
        input.insert(input.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < chunk.size())
            break;
    }
    const std::size_t delay = voice.latencyFrames();
    input.resize(input.size() + delay, 0);
    std::vector<std::int16_t> output(input.size());
    for (std::size_t i = 0; i < input.size(); i += static_cast<std::size_t>(block)) {
        const std::size_t n = std::min(static_cast<std::size_t>(block), input.size() - i);
        voice.process(input.data() + i, output.data() + i, n);
    }
    const std::size_t frames = output.size() - delay;
    return std::fwrite(output.data() + delay, sizeof(std::int16_t), frames, stdout) == frames ? 0 : 1;
}
