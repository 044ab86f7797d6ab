#pragma once
// Sound files for the file-run tests: a scratch directory, writing and reading
// files through libsndfile, and an in-process run of a program's command line
// with its standard streams on files. Header-only; include as
// "tests/support/SoundFiles.h" and link libsndfile.

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "filemode-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// What a file holds, read back as 16-bit samples (exact for 16-bit files and
// for floating point ones written from 16-bit values).
struct Sound {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<std::int16_t> samples;  // interleaved
    bool ok = false;
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

inline bool writeSound(
    const std::string& path, int format, int rate, int channels, const std::vector<std::int16_t>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    bool ok;
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS) {
        // Full scale 1.0, as players expect (libsndfile would store shorts unscaled).
        std::vector<float> scaled;
        for (std::int16_t s : samples)
            scaled.push_back(static_cast<float>(s) / 32768.0f);
        ok = sf_writef_float(f, scaled.data(), frames) == frames;
    } else {
        ok = sf_writef_short(f, samples.data(), frames) == frames;
    }
    return sf_close(f) == 0 && ok;
}

inline Sound readSound(const std::string& path)
{
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        std::vector<double> v(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_double(f, v.data(), info.frames);
        for (double x : v)
            s.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x * 32768.0, -32768.0, 32767.0))));
    } else {
        s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_short(f, s.samples.data(), info.frames);
    }
    sf_close(f);
    s.ok = true;
    return s;
}

// `frames` frames of a voice-like test signal: two gliding tones with a
// changing level and some noise, different on each channel.
inline std::vector<std::int16_t> voiceLike(std::size_t frames, int channels, double rate, unsigned seed = 7)
{
    std::mt19937 noise(seed);
    std::uniform_int_distribution<int> n(-400, 400);
    std::vector<std::int16_t> v(frames * static_cast<std::size_t>(channels));
    double phase1 = 0;
    double phase2 = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase1 += 2 * M_PI * (180 + 60 * std::sin(2 * M_PI * 0.7 * t)) / rate;
        phase2 += 2 * M_PI * (700 + 200 * std::sin(2 * M_PI * 0.3 * t)) / rate;
        const double level = 0.55 + 0.45 * std::sin(2 * M_PI * 1.3 * t);
        for (int c = 0; c < channels; ++c) {
            const double x = level * (9000 * std::sin(phase1 + c) + 4000 * std::sin(phase2 * (1 + 0.1 * c))) + n(noise);
            v[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = static_cast<std::int16_t>(x);
        }
    }
    return v;
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
