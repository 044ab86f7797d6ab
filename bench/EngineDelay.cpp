// tweetle's pitch engine on its own, as its live loop drives it (one channel,
// 44100 Hz, 512-frame blocks, the latency bound on), with an ideal device: a
// block's output can start once the block has been recorded, and plays on
// without gaps when it can. Reads mono signed 16-bit samples on standard
// input and writes stereo ones on standard output, the input left and what
// the ideal speaker plays right, for scripts/click-delays.py (latency.sh
// engine runs both). The delay found is the engine's own, the floor under
// any live figure.
//
//   engine_delay SEMITONES [classic|natural] < in.raw > out.raw

#include "voicechanger/PitchEngine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    char* end = nullptr;
    const long semitones = argc == 2 || argc == 3 ? std::strtol(argv[1], &end, 10) : 0;
    const bool natural = argc == 3 && std::strcmp(argv[2], "natural") == 0;
    if (argc < 2 || argc > 3 || *end != '\0' || (argc == 3 && !natural && std::strcmp(argv[2], "classic") != 0)) {
        std::fprintf(stderr, "usage: engine_delay SEMITONES [classic|natural] < in.raw > out.raw\n");
        return 2;
    }
    constexpr std::uint32_t kBlock = 512;
    auto engine = natural ? tweetle::makeNaturalVoiceEngine() : tweetle::makePitchShifterEngine();
    if (engine->setChannels(1) != tweetle::EngineResult::Accepted ||
        engine->setSampleRate(44100) != tweetle::EngineResult::Accepted ||
        engine->setSemitoneShift(static_cast<int>(semitones)) != tweetle::EngineResult::Accepted) {
        std::fprintf(stderr, "engine_delay: the engine refuses %ld semitones\n", semitones);
        return 2;
    }
    engine->setOutputBlockBytes(kBlock * 2);

    std::vector<std::int16_t> in;
    std::int16_t chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, sizeof chunk[0], 4096, stdin)) > 0;)
        in.insert(in.end(), chunk, chunk + n);
    std::vector<std::int16_t> played;
    std::int16_t out[kBlock];
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        const std::uint32_t n = engine->process(out, &in[at], kBlock);
        // Ran dry: the speaker played silence until this block was recorded.
        if (played.size() < at + kBlock)
            played.resize(at + kBlock, 0);
        played.insert(played.end(), out, out + n);
    }
    std::vector<std::int16_t> stereo;
    stereo.reserve(2 * in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        stereo.push_back(in[i]);
        stereo.push_back(i < played.size() ? played[i] : 0);
    }
    return std::fwrite(stereo.data(), sizeof stereo[0], stereo.size(), stdout) == stereo.size() ? 0 : 1;
}
