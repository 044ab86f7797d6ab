#pragma once
// Gathers a stream of samples into the fixed blocks a live loop hands its
// effect, so that a file run gives the effect exactly the blocks the window
// would: whole blocks straight from the input where they lie in one piece,
// the rest gathered, the last one filled up with silence. Plain C++, no Qt;
// one thread.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace filemode {

template <class Sample>
class BlockFeeder {
public:
    // Blocks of `blockSamples` samples (frames x channels); `silence` fills the last.
    BlockFeeder(std::size_t blockSamples, Sample silence) : block_(blockSamples), silence_(silence) { }

    std::size_t blockSamples() const { return block_.size(); }

    // Calls run(const Sample* block) for every block that `count` more
    // samples complete; keeps the rest for the next call.
    template <class Run>
    void feed(const Sample* in, std::size_t count, Run&& run)
    {
        const std::size_t size = block_.size();
        while (count > 0) {
            if (held_ == 0 && count >= size) {
                run(static_cast<const Sample*>(in));
                in += size;
                count -= size;
                continue;
            }
            const std::size_t take = std::min(count, size - held_);
            std::memcpy(block_.data() + held_, in, take * sizeof(Sample));
            held_ += take;
            in += take;
            count -= take;
            if (held_ == size) {
                held_ = 0;
                run(static_cast<const Sample*>(block_.data()));
            }
        }
    }

    // Fills a started block up with silence and runs it; false when no block
    // was started.
    template <class Run>
    bool finish(Run&& run)
    {
        if (held_ == 0)
            return false;
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(held_), block_.end(), silence_);
        held_ = 0;
        run(static_cast<const Sample*>(block_.data()));
        return true;
    }

    // Runs a block of silence.
    template <class Run>
    void runSilence(Run&& run)
    {
        if (silent_.size() != block_.size())
            silent_.assign(block_.size(), silence_);
        run(static_cast<const Sample*>(silent_.data()));
    }

private:
    std::vector<Sample> block_;
    std::vector<Sample> silent_;
    std::size_t held_ = 0;
    Sample silence_;
};

}  // namespace filemode
