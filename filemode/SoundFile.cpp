/*
 * Settles, from a path or a libsndfile format word alone, how a sound file is named in messages
 * and which container and sample encoding it gets. No sound file is opened here. A Container from
 * containerFor is what outputSubtype needs to pick the encoding.
 */
#include "filemode/SoundFile.h"

#include <sndfile.h>

#include <unistd.h>

namespace filemode {

// The header writes these values as plain numbers and so needs no sndfile.h; the build stops if
// they differ from the library's.
static_assert(kPcm16 == SF_FORMAT_PCM_16 && kPcmU8 == SF_FORMAT_PCM_U8);

Console Console::standard()
{
    Console console;
    console.terminal = ::isatty(2) == 1;
    return console;
}

std::string inputName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

std::string outputName(const std::string& path)
{
    return path == "-" ? "standard output" : path;
}

std::optional<Container> containerFor(const std::string& path)
{
    if (path == "-")
        return Container::Wav;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/take" has its dot at 1 and slash at 3,
    // so no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "wav")
        return Container::Wav;
    if (ext == "flac")
        return Container::Flac;
    return std::nullopt;
}

int outputSubtype(Container container, int inputFormat)
{
    const int major = container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC;
    int subtype = inputFormat & SF_FORMAT_SUBMASK;
    // Each container has one 8-bit form.
    if (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8)
        subtype = container == Container::Wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    // The check also looks at rate and channels, so plain mono values leave the subtype to decide:
    // float fails for FLAC and becomes 16-bit.
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 1;
    probe.format = major | subtype;
    return sf_format_check(&probe) ? subtype : SF_FORMAT_PCM_16;
}

}  // namespace filemode
