// The sound-file reader both programs' file runs use, given any bytes as a
// file or, as "-", through a pipe (the first byte picks which, and the sizes
// of the reads). Checks that opening either works with a sane format or is
// refused with "cannot read NAME: reason"; that no read gives more frames
// than asked or anything after the end; that 16-bit and floating-point reads
// agree in length; and that a reported shortfall counts what was read and
// promised more.

#include "filemode/SoundReader.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Enough frames to reach the end of what small inputs decode to, without
// letting a compressed header that promises hours time out the run.
constexpr std::int64_t kMostSamples = std::int64_t{1} << 18;

void writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;  // the reader closed its end early: fine for a refused file
        done += static_cast<std::size_t>(n);
    }
}

void readThrough(filemode::SoundReader& reader, FuzzedDataProvider& choices)
{
    const filemode::SoundFormat& format = reader.format();
    FUZZ_CHECK(format.rate > 0 && format.channels > 0);
    const auto channels = static_cast<std::size_t>(format.channels);
    std::int64_t total = 0;
    std::vector<std::int16_t> shorts;
    std::vector<float> floats;
    for (;;) {
        // Once the choices run out, whole blocks, as the file runs read.
        const bool chosen = choices.remaining_bytes() > 0;
        const auto asked = chosen ? choices.ConsumeIntegralInRange<std::size_t>(1, 4096) : std::size_t{4096};
        std::size_t got;
        if (!chosen || choices.ConsumeBool()) {
            shorts.assign(asked * channels, 0);
            got = reader.read16(shorts.data(), asked);
        } else {
            floats.assign(asked * channels, 0.0f);
            got = reader.readFloat(floats.data(), asked);
        }
        FUZZ_CHECK(got <= asked);
        if (got == 0)
            break;
        total += static_cast<std::int64_t>(got);
        if (total * static_cast<std::int64_t>(channels) > kMostSamples)
            return;
    }
    std::int16_t after[8];
    FUZZ_CHECK(channels > 8 || reader.read16(after, 1) == 0);
    if (const auto shortfall = reader.shortfall()) {
        FUZZ_CHECK(shortfall->read == total);
        FUZZ_CHECK(shortfall->promised > shortfall->read);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const bool pipesQuiet = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    FUZZ_CHECK(pipesQuiet);
    const bool piped = (data[0] & 1) != 0;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    // The read sizes come from the file's own last bytes.
    FuzzedDataProvider sizes(data + 1, size - 1);

    int pipeFds[2] = {-1, -1};
    int fileFd = -1;
    std::string path;
    filemode::Console console;
    console.err = stderr;
    std::thread feeder;
    if (piped) {
        FUZZ_CHECK(::pipe2(pipeFds, O_CLOEXEC) == 0);
        console.inFd = pipeFds[0];
        path = "-";
        feeder = std::thread([&] {
            writeAll(pipeFds[1], bytes);
            ::close(pipeFds[1]);
        });
    } else {
        fileFd = ::memfd_create("sound", MFD_CLOEXEC);
        FUZZ_CHECK(fileFd >= 0);
        writeAll(fileFd, bytes);
        path = "/proc/self/fd/" + std::to_string(fileFd);
    }
    try {
        filemode::SoundReader reader(path, console);
        readThrough(reader, sizes);
    } catch (const filemode::RunError& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("cannot read ", 0) == 0);
        FUZZ_CHECK(what.find('\n') == std::string::npos);
    }
    if (piped) {
        ::close(pipeFds[0]);
        feeder.join();
    } else {
        ::close(fileFd);
    }
    return 0;
}
