#include "filemode/Resampler.h"

#include "filemode/SoundFile.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace filemode {

Resampler::Resampler(double inRate, double outRate) : ratio_(outRate / inRate)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(inRate, outRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || soxr_ == nullptr)
        throw RunError("cannot convert " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) +
                       " Hz: " + (error ? error : "unknown error"));
}

Resampler::~Resampler()
{
    soxr_delete(static_cast<soxr_t>(soxr_));
}

void Resampler::run(const float* in, std::size_t frames, std::vector<float>& out)
{
    // Room for this input's share and what the filter releases with it.
    const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 1024;
    std::size_t taken = 0;
    for (;;) {
        const std::size_t start = out.size();
        out.resize(start + room);
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(static_cast<soxr_t>(soxr_), in ? in + taken : nullptr,
            in ? frames - taken : 0, &used, out.data() + start, room, &made);
        out.resize(start + made);
        if (error != nullptr)
            throw RunError(std::string("sample-rate conversion failed: ") + error);
        taken += used;
        // Done once the input is taken and the output no longer fills the room.
        if ((in == nullptr || taken == frames) && made < room)
            return;
    }
}

void Resampler::process(const float* in, std::size_t frames, std::vector<float>& out)
{
    // In pieces of at most kMaxPieceOutput frames out, so that no input makes
    // a buffer of unbounded size; libsoxr's output does not depend on them.
    const std::size_t piece =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(kMaxPieceOutput) / ratio_));
    for (std::size_t at = 0; at < frames; at += piece)
        run(in + at, std::min(piece, frames - at), out);
}

void Resampler::finish(std::vector<float>& out)
{
    run(nullptr, 0, out);
}

}  // namespace filemode
