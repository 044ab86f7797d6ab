/*
 * Changes the length of sound by overlapping segments of it. Input gathers in in_ until
 * framesNeeded_ frames are held; then a search places the next segment, fadeTail_ is faded into
 * it, its middle is copied to out_ and its end becomes the new fadeTail_. The input then advances
 * by an amount set by the tempo, and pacedCount decides how much of out_ leaves in this call. The
 * kernels read in_ from its block start, which holds because in_ is shortened with dropFront
 * alone; out_ uses takeFront.
 */
#include "pitch/TempoStretcher.h"

#include "pitch/CpuFeatures.h"
#include "pitch/TempoStretcherMmx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pitch {

namespace {

// Nearest-integer log2 of the cross-fade length, clamped to 4..9 as an
// unsigned number: a negative or non-finite logarithm ends up at 9, as the
// processor's "integer indefinite" result of the conversion would.
uint32_t fadeBitsFor(uint32_t fadeSamples)
{
    // The argument is rate times milliseconds, so 0.001 turns it into frames: 44100 * 12 gives
    // 529.2, whose log2 of 9.05 rounds to 9, a fade of 512 frames.
    const double x = static_cast<double>(fadeSamples) * 0.001;
    const long double rounded = std::trunc(std::log(static_cast<long double>(x)) / std::log(2.0L) + 0.5L);
    // Kept when the logarithm is out of range, as for a length of 0; the clamp then turns it into
    // 9.
    uint32_t bits = 0x80000000u;
    if (rounded >= -2147483648.0L && rounded < 2147483648.0L)
        bits = static_cast<uint32_t>(static_cast<int32_t>(rounded));
    return std::clamp(bits, 4u, 9u);
}

}  // namespace

TempoStretcher::TempoStretcher() : TempoStretcher(preferredSearchVariant())
{ }

// The second initialiser reads monoSearchVariant_, so that member must stay declared before
// monoSearch_.
TempoStretcher::TempoStretcher(SearchVariant monoSearch)
    : monoSearchVariant_(searchVariantSupported(monoSearch) ? monoSearch : SearchVariant::Plain),
      monoSearch_(monoSearchFunction(monoSearchVariant_))
{
    configure(44100, 82, 28, 12);
    setTempoRatio(10000);
}

TempoStretcher::~TempoStretcher() = default;

void TempoStretcher::configure(uint32_t sampleRate, uint32_t segmentMs, uint32_t searchMs, uint32_t fadeMs)
{
    // Multiplied before dividing, to lose less than one frame: at 44100 Hz, 28 ms gives 1234
    // frames and 82 ms gives 3616.
    searchFrames_ = sampleRate * searchMs / 1000u;
    segmentFrames_ = sampleRate * segmentMs / 1000u;
    fadeBits_ = fadeBitsFor(sampleRate * fadeMs);
    fadeFrames_ = 1 << fadeBits_;
    searchMargin_ = searchFrames_;
    slopeShift_ = 2 * static_cast<int>(fadeBits_) - 3;
}

void TempoStretcher::setTempoRatio(uint32_t tempo)
{
    tempo_ = tempo;
    const uint32_t fade = static_cast<uint32_t>(fadeFrames_);
    const uint32_t advance = (segmentFrames_ - fade) * tempo / 10000u;
    // Enough for a segment at the furthest offset and for the advance dropped afterwards. With the
    // defaults, tempo 10000 gives 1234 + 3616 = 4850; tempo 20000 advances 6208 frames and gives
    // 1234 + 6720 = 7954.
    framesNeeded_ = searchMargin_ + std::max(segmentFrames_, fade + advance);
}

bool TempoStretcher::acceptsTempo(uint64_t tempo) const
{
    // A wrapped advance would let the input store grow without bound.
    const uint64_t span = static_cast<uint64_t>(segmentFrames_) - static_cast<uint64_t>(fadeFrames_);
    // At the default lengths the span is 3104 frames, so the highest accepted tempo is 1383687.
    return tempo * span <= 0xffffffffull;
}

void TempoStretcher::setChannelCount(int channels)
{
    if (channels == channels_)
        return;
    channels_ = channels;
    in_.setChannelCount(channels);
    out_.setChannelCount(channels);
    // The block keeps its size in bytes: 4096 bytes are 2048 frames of one channel or 1024 of two.
    blockFrames_ = channels == 1 ? blockBytes_ >> 1 : blockBytes_ >> 2;
}

uint32_t TempoStretcher::setBlockBytes(uint32_t bytes)
{
    blockBytes_ = bytes;
    blockFrames_ = channels_ == 1 ? bytes >> 1 : bytes >> 2;
    return blockFrames_;
}

KernelShape TempoStretcher::shape() const
{
    return KernelShape{static_cast<uint32_t>(fadeFrames_), fadeBits_, slopeShift_, searchFrames_};
}

void TempoStretcher::fillSlopedTail(const int16_t* reference, int channels)
{
    slopeReference(slopedTail_.data(), reference, static_cast<uint32_t>(fadeFrames_), channels, slopeShift_);
}

uint32_t TempoStretcher::searchStereo(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 2);
    return pitch::fullSearch(slopedTail_.data(), data, shape(), 2, correlationStereo);
}

uint32_t TempoStretcher::searchMono(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 1);
    return monoSearch_(slopedTail_.data(), data, static_cast<uint32_t>(fadeFrames_), fadeBits_, searchFrames_);
}

uint32_t TempoStretcher::quickSearchStereo(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 2);
    return pitch::quickSearch(slopedTail_.data(), data, shape(), 2, correlationStereo);
}

uint32_t TempoStretcher::quickSearchMono(const int16_t* reference, const int16_t* data)
{
    fillSlopedTail(reference, 1);
    return pitch::quickSearch(slopedTail_.data(), data, shape(), 1, correlationMono);
}

void TempoStretcher::crossFadeStereo(int16_t* dest, uint32_t offset)
{
    crossFade(dest, fadeTail_.data(), in_.block() + 2 * static_cast<size_t>(offset), static_cast<uint32_t>(fadeFrames_),
        fadeBits_, 2);
}

void TempoStretcher::crossFadeMono(int16_t* dest, uint32_t offset)
{
    crossFade(dest, fadeTail_.data(), in_.block() + offset, static_cast<uint32_t>(fadeFrames_), fadeBits_, 1);
}

uint32_t TempoStretcher::process(int16_t* out, const int16_t* in, uint32_t frames)
{
    in_.append(in, frames);

    // At most one splice per call bounds the work of a call by one search.
    if (in_.heldFrames() >= framesNeeded_) {
        const bool stereo = channels_ == 2;
        // Taken after the append, which may have moved the store.
        const int16_t* data = in_.block();
        uint32_t best;
        if (quickSearch_ != 0)
            best = stereo ? quickSearchStereo(fadeTail_.data(), data) : quickSearchMono(fadeTail_.data(), data);
        else
            best = stereo ? searchStereo(fadeTail_.data(), data) : searchMono(fadeTail_.data(), data);

        const uint32_t fade = static_cast<uint32_t>(fadeFrames_);
        const size_t width = static_cast<size_t>(channels_);
        const uint32_t own = surplusFor(frames);
        // The budget gets only what the splice's own surplus leaves of the limit. With the bound
        // off both are 0, and the budget is not spent.
        const uint32_t fromBudget = std::min(trimBudget_, maxTrim() - own);
        const uint32_t trim = own + fromBudget;
        trimBudget_ -= fromBudget;
        trimmedFrames_ += trim;
        // The cross-fade writes straight to back(), so the room must exist beforehand. A splice
        // adds segmentFrames_ - fade - trim frames, 3104 at the defaults without a trim.
        out_.reserveFrames(out_.heldFrames() + segmentFrames_ - fade - trim);
        if (stereo)
            crossFadeStereo(out_.back(), best);
        else
            crossFadeMono(out_.back(), best);
        // Counted before the append, which would otherwise overwrite the faded frames.
        out_.commitFrames(fade);
        out_.append(in_.block() + (best + fade) * width, segmentFrames_ - 2 * fade - trim);
        // Starts right behind the last frame copied to out_, so the next fade continues the sound
        // without a gap. It must be saved before dropFront moves the input.
        std::memcpy(fadeTail_.data(), in_.block() + (best + segmentFrames_ - fade - trim) * width,
            fade * width * sizeof(int16_t));
        // Leaves out `best` and `trim`, so neither shifts the input position of later splices.
        in_.dropFront((segmentFrames_ - fade) * tempo_ / 10000u);
    }

    const uint32_t count = pacedCount(frames);
    out_.takeFront(out, count);
    return count;
}

uint32_t TempoStretcher::surplusFor(uint32_t frames) const
{
    if (!surplusTrim_)
        return 0;
    // Balanced ratios hold at most about one call's count plus a block before
    // a splice. Settling just below one call plus three blocks keeps the held
    // output where the pacing hands out full blocks, so trimming adds no short
    // call. 64-bit so that no count can wrap the limit.
    const uint64_t limit = static_cast<uint64_t>(frames) + 3u * static_cast<uint64_t>(blockFrames_);
    const uint64_t held = out_.heldFrames();
    if (held <= limit)
        return 0;
    // With 1024 frames per call and blocks of 1024 the limit is 4096: 4200 held frames give a
    // surplus of 104, while 5000 are cut to maxTrim(), 162 at the default lengths.
    return static_cast<uint32_t>(std::min<uint64_t>(held - limit, maxTrim()));
}

uint32_t TempoStretcher::maxTrim() const
{
    if (!surplusTrim_)
        return 0;
    return (segmentFrames_ - 2u * static_cast<uint32_t>(fadeFrames_)) / 16u;
}

uint32_t TempoStretcher::pacedCount(uint32_t frames) const
{
    const uint32_t held = out_.heldFrames();
    const uint32_t block = blockFrames_;
    uint32_t count;
    if (held < frames) {
        // The store is low: hand out the minimum and let it refill.
        count = held >= 32 ? 32 : held & ~1u;
    } else if (held > 3 * block) {
        count = std::min(block, held - frames);
    } else {
        // The output that this call's input is worth, made even and capped at a block: 1024 frames
        // at tempo 20000 give 512. With 1600 held, 1088 remain and 512 go out; with 1200 held too
        // few would remain, so 176 go out and 1024 stay.
        const uint32_t even = std::min((frames * 10000u / tempo_) & ~1u, block);
        // Signed, because `even` can exceed `held` when the tempo is below 10000.
        if (static_cast<int32_t>(held - even) >= static_cast<int32_t>(frames))
            count = even;
        else
            count = std::max(32u, held - frames) & ~1u;
    }
    // Only a call below the 32-frame minimum can reach past the held output.
    return count <= held ? count : held & ~1u;
}

std::unique_ptr<TempoStretcher> makeTempoStretcher(bool allowFast)
{
    // Plain is named here because the default constructor would pick the preferred one-channel
    // search.
    if (!allowFast || !usableFeatures().mmx)
        return std::make_unique<TempoStretcher>(SearchVariant::Plain);
#if defined(__x86_64__)
    return std::make_unique<TempoStretcherMmx>();
#else
    return std::make_unique<TempoStretcher>();
#endif
}

}  // namespace pitch
