#pragma once
// Sample-rate conversion of one channel of float samples through libsoxr
// (high quality), in pieces: the output is lined up with the input, and
// finish() hands out what the filter still holds. Plain C++, no Qt.

#include <cstddef>
#include <vector>

namespace filemode {

class Resampler {
public:
    // The most output frames one step of the conversion makes.
    static constexpr std::size_t kMaxPieceOutput = 65536;

    // Throws RunError when libsoxr refuses the rates.
    Resampler(double inRate, double outRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the output for `frames` more input samples to `out`, made in
    // steps of at most kMaxPieceOutput frames.
    void process(const float* in, std::size_t frames, std::vector<float>& out);
    // Appends the rest after the last input.
    void finish(std::vector<float>& out);

private:
    void run(const float* in, std::size_t frames, std::vector<float>& out);

    void* soxr_ = nullptr;  // soxr_t
    double ratio_;
};

}  // namespace filemode
