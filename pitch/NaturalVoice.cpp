#include "pitch/NaturalVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pitch {

namespace {

constexpr double kLatencySeconds = 0.0195;
constexpr double kTrackerRate = 5512.5;     // the tracker's decimated rate, about
constexpr double kLowestPitch = 50.0;       // Hz, below the 60 Hz voices: their last syllables drop
constexpr double kHighestPitch = 520.0;     // Hz, a little above 500 Hz
constexpr double kSilenceRms = 0.00002;     // about -94 dBFS after the low-pass: below 16 bits' last step
constexpr double kVoicedOn = 0.7;           // tracker clarity that starts a voiced stretch
constexpr double kVoicedHold = 0.4;         // and that keeps it going
constexpr double kQuickOn = 0.75;           // clarity over the last two periods alone that starts one
constexpr double kShortestLagShare = 0.9;   // of the best peak, for a shorter lag to be the period
constexpr double kMarkLost = 0.3;           // period-to-period likeness below which marks stop
constexpr double kMarkAlone = 0.8;          // likeness that keeps marks going while the tracker hears no voice
constexpr double kMarkSearch = 0.1;         // a period may differ by this much from the one before
constexpr double kFollowLikeness = 0.7;     // likeness at which marks follow their own period
constexpr double kRestartClarity = 0.8;     // tracker clarity that may restart them
constexpr float kRestartPulse = 0.3f;       // of the peak of the period before, for a mark to start on
constexpr double kTransientRise = 8.0;      // 1 ms energy over the loudest of the last 24 ms
constexpr double kTransientFloor = 3.2e-5;  // mean square of a frame, about -45 dBFS
constexpr std::size_t kHannSize = 1024;

std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Dot product with independent partial sums, so that the compiler can vectorise it.
double dot(const float* a, const float* b, std::size_t n)
{
    float acc[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            acc[k] += a[i + k] * b[i + k];
    double sum = 0.0;
    for (; i < n; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    for (float v : acc)
        sum += v;
    return sum;
}

}  // namespace

NaturalVoice::NaturalVoice()
{
    setSampleRate(44100);
}

bool NaturalVoice::setSampleRate(int samplesPerSecond)
{
    if (samplesPerSecond < kMinSampleRate || samplesPerSecond > kMaxSampleRate)
        return false;
    rate_ = samplesPerSecond;
    const double fs = rate_;
    latency_ = std::llround(kLatencySeconds * fs);
    decimation_ = std::max(1, static_cast<int>(std::lround(fs / kTrackerRate)));
    block_ = decimation_ * std::max<std::int64_t>(1, std::llround(0.0007 * fs / decimation_));
    trackHop_ = 4 * block_;
    maxLeft_ = static_cast<int>(std::lround(0.007 * fs));
    maxHalfSegment_ = static_cast<int>(std::lround(0.003 * fs));
    energyFrame_ = std::max(1, static_cast<int>(std::lround(0.001 * fs)));
    gateRamp_ = std::max(1, static_cast<int>(std::lround(0.0015 * fs)));
    gateBefore_ = static_cast<int>(std::lround(0.001 * fs));
    gateAfter_ = static_cast<int>(std::lround(0.003 * fs));
    voiceStep_ = static_cast<float>(1.0 / (0.004 * fs));
    const double fd = fs / decimation_;
    minLag_ = std::max(2, static_cast<int>(std::floor(fd / kHighestPitch)));
    maxLag_ = static_cast<int>(std::ceil(fd / kLowestPitch));
    window_ = 2 * maxLag_;
    quickPairs_ = static_cast<std::size_t>(std::lround(0.01 * fd));

    const std::size_t history = powerOfTwoAtLeast(static_cast<std::size_t>(0.25 * fs));
    x_.assign(history, 0.0f);
    gate_.assign(history, 1.0f);
    mask_ = history - 1;
    const std::size_t yHistory = powerOfTwoAtLeast(static_cast<std::size_t>(window_) * 2);
    y_.assign(yHistory, 0.0f);
    yMask_ = yHistory - 1;
    trackStep_ = trackHop_ / decimation_;
    scratch_.assign(static_cast<std::size_t>(window_ + trackStep_), 0.0f);
    shortestPeriod_ = fs / kHighestPitch;
    longestPeriod_ = fs / kLowestPitch;
    const auto searchLags = static_cast<std::size_t>(2.0 * kMarkSearch * longestPeriod_) + 8;
    segment_.assign(2 * static_cast<std::size_t>(maxHalfSegment_) + 1, 0.0f);
    search_.assign(segment_.size() + searchLags, 0.0f);
    correlation_.assign(static_cast<std::size_t>(maxLag_) + 2, 0.0);
    squares_.assign(static_cast<std::size_t>(window_) + 1, 0.0);
    nsdf_.assign(std::max(static_cast<std::size_t>(maxLag_) + 2, searchLags), 0.0);
    mix_.assign(static_cast<std::size_t>(block_), 0.0f);
    hann_.resize(kHannSize + 1);
    for (std::size_t i = 0; i <= kHannSize; ++i)
        hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / kHannSize));

    // Tracker front end: 4th-order Butterworth low-pass at 1 kHz in two sections.
    const auto design = [fs](Biquad& f, double q) {
        const double w0 = 2.0 * std::numbers::pi * 1000.0 / fs;
        const double alpha = std::sin(w0) / (2.0 * q);
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        f.b0 = static_cast<float>((1.0 - c) / 2.0 / a0);
        f.b1 = static_cast<float>((1.0 - c) / a0);
        f.b2 = f.b0;
        f.a1 = static_cast<float>(-2.0 * c / a0);
        f.a2 = static_cast<float>((1.0 - alpha) / a0);
    };
    design(lowA_, 0.5412);
    design(lowB_, 1.3066);
    reset();
    return true;
}

bool NaturalVoice::setSemitoneShift(int semitones)
{
    if (semitones < kMinSemitones || semitones > kMaxSemitones)
        return false;
    semitones_ = semitones;
    ratio_ = std::exp2(semitones / 12.0);
    return true;
}

void NaturalVoice::reset()
{
    std::fill(x_.begin(), x_.end(), 0.0f);
    std::fill(gate_.begin(), gate_.end(), 1.0f);
    std::fill(y_.begin(), y_.end(), 0.0f);
    yCount_ = 0;
    correlationEnd_ = -1;
    correlationSteps_ = 0;
    now_ = 0;
    dcX_ = dcY_ = 0.0f;
    lowA_.z1 = lowA_.z2 = lowB_.z1 = lowB_.z2 = 0.0f;
    decimatePhase_ = 0;
    frameEnergy_ = 0.0;
    framePos_ = 0;
    energies_.fill(0.0);
    energyIndex_ = 0;
    zoneStart_ = zoneEnd_ = -1;
    voiced_ = false;
    lastVoiced_ = 0;
    period_ = 0.0;
    markHead_ = markCount_ = 0;
    marksActive_ = false;
    run_ = 0;
    nextSynthesis_ = 0.0;
    placing_ = false;
    lastCentre_ = 0;
    lastUsed_ = -1.0;
    spacing_ = false;
    lastSynthesis_ = lastPeriod_ = 0.0;
    grainCount_ = 0;
    changeCount_ = 0;
    voice_ = voiceTarget_ = 0.0f;
}

void NaturalVoice::process(const std::int16_t* in, std::int16_t* out, std::size_t frames)
{
    std::size_t i = 0;
    while (i < frames) {
        const std::int64_t offset = now_ % block_;
        if (offset == 0)
            control(now_);
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames - i), block_ - offset));
        const std::int64_t start = now_;
        for (std::size_t j = 0; j < n; ++j)
            ingest(static_cast<float>(in[i + j]) * (1.0f / 32768.0f));
        render(start, start + static_cast<std::int64_t>(n), out + i);
        i += n;
    }
}

void NaturalVoice::ingest(float v)
{
    const std::int64_t t = now_;
    x_[static_cast<std::size_t>(t) & mask_] = v;
    float g = 1.0f;
    if (zoneEnd_ >= 0 && t < zoneEnd_ + gateRamp_)
        g = t < zoneEnd_ ? 0.0f : static_cast<float>(t - zoneEnd_) / static_cast<float>(gateRamp_);
    gate_[static_cast<std::size_t>(t) & mask_] = g;

    // Tracker path: no DC, low-passed, decimated.
    const float d = v - dcX_ + 0.997f * dcY_;
    dcX_ = v;
    dcY_ = std::fabs(d) < 1e-20f ? 0.0f : d;
    const float lp = lowB_.run(lowA_.run(d));
    if (++decimatePhase_ == decimation_) {
        decimatePhase_ = 0;
        y_[static_cast<std::size_t>(yCount_) & yMask_] = lp;
        ++yCount_;
        // Silence would leave the filters in denormals, which are slow.
        for (Biquad* f : {&lowA_, &lowB_}) {
            if (std::fabs(f->z1) < 1e-20f && std::fabs(f->z2) < 1e-20f)
                f->z1 = f->z2 = 0.0f;
        }
    }

    frameEnergy_ += static_cast<double>(v) * v;
    ++now_;
    if (++framePos_ == energyFrame_) {
        detectTransient(now_);
        framePos_ = 0;
        frameEnergy_ = 0.0;
    }
}

// A sudden rise of the 1 ms energy over the loudest frame of the last periods
// (the frame just before is left out: a click may straddle two frames) is a
// transient. The grains do not copy its neighbourhood and the voiced path
// gives way to the delay line around it, so it comes out once, at the delay.
void NaturalVoice::detectTransient(std::int64_t frameEnd)
{
    const double e = frameEnergy_ / energyFrame_;
    double reference = 0.0;
    const std::size_t n = energies_.size();
    for (std::size_t k = 2; k <= n; ++k)
        reference = std::max(reference, energies_[(energyIndex_ + n - k) % n]);
    energies_[energyIndex_ % n] = e;
    energyIndex_ = (energyIndex_ + 1) % n;
    if (e < kTransientFloor || e < kTransientRise * reference)
        return;
    const std::int64_t z0 = frameEnd - energyFrame_ - gateBefore_;
    const std::int64_t z1 = frameEnd + gateAfter_;
    if (zoneEnd_ < 0 || z0 > zoneEnd_ + gateRamp_)
        zoneStart_ = z0;
    zoneEnd_ = z1;
    // Marks found with the transient in their likeness are found again without it,
    // from the last one before it, unless a grain has used them.
    const auto reach = static_cast<double>(maxHalfSegment_ + 1);
    while (markCount_ > 1) {
        const Mark& last = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
        const Mark& before = marks_[(markHead_ + markCount_ - 2) % marks_.size()];
        if (last.pos <= lastUsed_ || before.run != last.run ||
            last.pos + kMarkSearch * last.period + reach < static_cast<double>(zoneStart_ - gateRamp_))
            break;
        --markCount_;
    }
    // Frames already taken: lower their gate to the zone's shape.
    const std::int64_t from = std::max<std::int64_t>(zoneStart_ - gateRamp_, 0);
    for (std::int64_t p = from; p < frameEnd; ++p) {
        float g = 0.0f;
        if (p < zoneStart_)
            g = static_cast<float>(zoneStart_ - p) / static_cast<float>(gateRamp_);
        float& slot = gate_[static_cast<std::size_t>(p) & mask_];
        slot = std::min(slot, g);
    }
}

void NaturalVoice::control(std::int64_t boundary)
{
    if (boundary % trackHop_ == 0)
        track(boundary);
    extendMarks(boundary);
    for (;;) {
        respace(boundary);
        if (nextSynthesis_ >= static_cast<double>(boundary + block_ + maxLeft_))
            break;
        decide(boundary);
    }
}

// The next grain's place is settled only when it has to be: the marks found since
// the last grain was laid tell the period it spans better than those known then,
// which on a low voice's glide lag a whole period behind.
void NaturalVoice::respace(std::int64_t boundary)
{
    if (!spacing_)
        return;
    double period = 0.0;
    if (markFor(lastSynthesis_ - static_cast<double>(latency_) + 0.5 * lastPeriod_ / ratio_, period) != nullptr)
        nextSynthesis_ = std::max(lastSynthesis_ + period / ratio_, static_cast<double>(boundary + block_));
}

// Normalised square difference function (the autocorrelation over the mean energy
// of both parts) of the last two longest periods, on the decimated copy; decides
// voiced or not and the period.
void NaturalVoice::track(std::int64_t boundary)
{
    const std::int64_t end = boundary / decimation_;
    const auto w = static_cast<std::size_t>(window_);
    if (end < window_ || end > yCount_) {
        voiced_ = false;
        return;
    }
    // The window, after the step of frames that left it since the last call.
    const std::int64_t first = end - window_ - trackStep_;
    for (std::size_t i = 0; i < scratch_.size(); ++i)
        scratch_[i] = y_[static_cast<std::size_t>(first + static_cast<std::int64_t>(i)) & yMask_];
    const float* const win = scratch_.data() + trackStep_;
    double energy = 0.0;
    for (std::size_t i = 0; i < w; ++i)
        energy += static_cast<double>(win[i]) * win[i];
    if (energy < kSilenceRms * kSilenceRms * static_cast<double>(w)) {
        voiced_ = false;
        correlationEnd_ = -1;
        return;
    }
    updateCorrelation(end);
    // Energies of the head and tail parts at each lag, from running sums.
    double head = energy;  // win[0 .. w - lag)
    double tail = energy;  // win[lag .. w)
    for (int lag = 1; lag < minLag_; ++lag) {
        head -= static_cast<double>(win[w - static_cast<std::size_t>(lag)]) * win[w - static_cast<std::size_t>(lag)];
        tail -= static_cast<double>(win[static_cast<std::size_t>(lag - 1)]) * win[static_cast<std::size_t>(lag - 1)];
    }
    for (int lag = minLag_; lag <= maxLag_ + 1; ++lag) {
        const auto l = static_cast<std::size_t>(lag);
        head -= static_cast<double>(win[w - l]) * win[w - l];
        tail -= static_cast<double>(win[l - 1]) * win[l - 1];
        const double m = head + tail;
        nsdf_[l] = m > 1e-12 ? 2.0 * correlation_[l] / m : 0.0;
    }
    // Peaks are compared by the height of a parabola through them: the decimated
    // lags fall beside the true period, and a short period's sharp peak would
    // lose to its double, which falls closer to a lag.
    const auto height = [this](std::size_t l) {
        const double a = nsdf_[l - 1];
        const double b = nsdf_[l];
        const double e = nsdf_[l + 1];
        if (b < a || b <= e)
            return -1.0;
        const double denom = a - 2.0 * b + e;
        return denom < 0.0 ? b - (a - e) * (a - e) / (8.0 * denom) : b;
    };
    // The best peak, then the shortest lag nearly as good (a period correlates as
    // well at twice its length), then, while voiced, a peak near the last period
    // if nearly as good, so that the track does not jump octaves.
    double best = -1.0;
    for (int lag = minLag_ + 1; lag <= maxLag_; ++lag)
        best = std::max(best, height(static_cast<std::size_t>(lag)));
    if (!voiced_ && best < kVoicedOn) {
        // At an onset the window still holds the silence or hiss before the voice,
        // which would keep it unheard for more than two periods: each lag is also
        // tried on the last two of its own length alone, more strictly.
        squares_[0] = 0.0;
        for (std::size_t i = 0; i < w; ++i)
            squares_[i + 1] = squares_[i] + static_cast<double>(win[i]) * win[i];
        for (int lag = minLag_; lag <= maxLag_ + 1; ++lag) {
            const auto l = static_cast<std::size_t>(lag);
            const std::size_t span = l + std::max(l, quickPairs_);
            const std::size_t from = w > span ? w - span : 0;
            const double ab = dot(win + from, win + from + l, w - l - from);
            const double m = squares_[w - l] - squares_[from] + squares_[w] - squares_[from + l];
            nsdf_[l] = m > 1e-12 ? 2.0 * ab / m : 0.0;
        }
        best = -1.0;
        for (int lag = minLag_ + 1; lag <= maxLag_; ++lag)
            best = std::max(best, height(static_cast<std::size_t>(lag)));
        if (best < kQuickOn) {
            voiced_ = false;
            return;
        }
    } else if (best < (voiced_ ? kVoicedHold : kVoicedOn)) {
        voiced_ = false;
        return;
    }
    int chosen = 0;
    for (int lag = minLag_ + 1; lag <= maxLag_; ++lag) {
        if (height(static_cast<std::size_t>(lag)) >= kShortestLagShare * best) {
            chosen = lag;
            break;
        }
    }
    if (voiced_) {
        const double last = period_ / decimation_;
        double nearValue = -1.0;
        int near = 0;
        for (int lag = std::max(minLag_ + 1, static_cast<int>(last * 0.85));
             lag <= std::min(maxLag_, static_cast<int>(last * 1.15) + 1); ++lag) {
            const double h = height(static_cast<std::size_t>(lag));
            if (h > nearValue) {
                nearValue = h;
                near = lag;
            }
        }
        if (near != 0 && nearValue >= 0.8 * best)
            chosen = near;
    }
    const auto c = static_cast<std::size_t>(chosen);
    const double a = nsdf_[c - 1];
    const double b = nsdf_[c];
    const double e = nsdf_[c + 1];
    const double denom = a - 2.0 * b + e;
    const double shift = denom < 0.0 ? std::clamp(0.5 * (a - e) / denom, -0.5, 0.5) : 0.0;
    period_ = (chosen + shift) * decimation_;
    clarity_ = height(c);
    voiced_ = true;
    lastVoiced_ = boundary;
}

// The window's autocorrelation, sum of y[t] y[t + lag] over the pairs inside it,
// follows the window: pairs that left are taken out and new ones added, which
// costs two steps' frames per lag instead of the whole window. Now and then it
// is summed afresh, so that rounding cannot build up.
void NaturalVoice::updateCorrelation(std::int64_t end)
{
    const auto w = static_cast<std::size_t>(window_);
    const float* const win = scratch_.data() + trackStep_;
    if (correlationEnd_ < 0 || end - correlationEnd_ != trackStep_ || ++correlationSteps_ >= 64) {
        for (int lag = minLag_; lag <= maxLag_ + 1; ++lag) {
            const auto l = static_cast<std::size_t>(lag);
            correlation_[l] = dot(win, win + l, w - l);
        }
        correlationEnd_ = end;
        correlationSteps_ = 0;
        return;
    }
    // scratch_ starts with the frames that left; win ends with those that came.
    const auto step = static_cast<std::size_t>(trackStep_);
    const float* const came = win + w - step;
    const float* const left = scratch_.data();
    for (int lag = minLag_; lag <= maxLag_ + 1; ++lag) {
        const auto l = static_cast<std::size_t>(lag);
        const float* const earlier = came - l;
        const float* const later = left + l;
        float change = 0.0f;
        for (std::size_t j = 0; j < step; ++j)
            change += came[j] * earlier[j] - left[j] * later[j];
        correlation_[l] += change;
    }
    correlationEnd_ = end;
}

// Likeness of the gated input around m and around m + lag, for lag = lo ... hi,
// into nsdf_[0 ...]. The two stretches are copied once, so that each lag is one
// contiguous dot product and a running energy.
void NaturalVoice::likenessScan(std::int64_t m, int lo, int hi, int half)
{
    const auto length = static_cast<std::size_t>(2 * half + 1);
    const auto lags = static_cast<std::size_t>(hi - lo + 1);
    double aa = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t t = m - half + static_cast<std::int64_t>(i);
        segment_[i] = input(t) * gate(t);
        aa += static_cast<double>(segment_[i]) * segment_[i];
    }
    const std::int64_t from = m + lo - half;
    for (std::size_t i = 0; i < length + lags - 1; ++i) {
        const std::int64_t t = from + static_cast<std::int64_t>(i);
        search_[i] = input(t) * gate(t);
    }
    double bb = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        bb += static_cast<double>(search_[i]) * search_[i];
    for (std::size_t k = 0; k < lags; ++k) {
        if (k > 0) {
            const double out = search_[k - 1];
            const double inNew = search_[k + length - 1];
            bb += inNew * inNew - out * out;
        }
        const double ab = dot(segment_.data(), search_.data() + k, length);
        nsdf_[k] = aa > 1e-12 && bb > 1e-12 ? ab / std::sqrt(aa * bb) : 0.0;
    }
}

// Marks follow the waveform: each one is a period after the one before, at the
// lag near the tracker's period where the waveform around the two is most alike,
// so that every grain is cut at the same phase of its period.
void NaturalVoice::extendMarks(std::int64_t boundary)
{
    // Marks that find their period clearly go on through the tracker's doubts for a
    // while: its window is two of the longest periods, and a missing pulse or a
    // stop's closure in it silences a voice that carries on.
    const bool alone =
        !voiced_ && marksActive_ && boundary - lastVoiced_ <= static_cast<std::int64_t>(2.0 * longestPeriod_);
    if (!voiced_ && !alone) {
        marksActive_ = false;
        return;
    }
    const auto push = [this](const Mark& m) {
        if (markCount_ == marks_.size()) {
            markHead_ = (markHead_ + 1) % marks_.size();
            --markCount_;
        }
        marks_[(markHead_ + markCount_) % marks_.size()] = m;
        ++markCount_;
    };
    // Marks that keep finding their period follow it on their own: the tracker's
    // longer window blurs fast glides and can slip to a formant's ringing. It
    // only restarts them when it hears, clearly, a period far from theirs.
    if (marksActive_ && voiced_) {
        const Mark& last = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
        if (clarity_ >= kRestartClarity && std::fabs(period_ / last.period - 1.0) > 0.25)
            marksActive_ = false;
    }
    if (!marksActive_) {
        // Just after a run broke off (a stop's closure, a missing pulse) the tracker's
        // window holds the gap and, unsure, may take a formant's ringing for the
        // period: the run before tells it better.
        double p = period_;
        if (markCount_ > 0 && clarity_ < kRestartClarity) {
            const Mark& before = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
            if (static_cast<double>(boundary) - before.pos < 4.0 * before.period)
                p = before.period;
        }
        const int half = std::min(static_cast<int>(p / 2), maxHalfSegment_);
        const std::int64_t end = boundary - half - static_cast<std::int64_t>(kMarkSearch * p) - 3;
        std::int64_t start = end - static_cast<std::int64_t>(p);
        // A restart keeps clear of the stretch before, whose grains may still be laid.
        if (markCount_ > 0) {
            const Mark& before = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
            start = std::max<std::int64_t>(start, std::llround(before.pos + 0.5 * p));
        }
        if (start > end)
            return;
        if (start < 0)
            return;
        std::int64_t peak = start;
        float peakValue = -1.0f;
        for (std::int64_t t = start; t <= end; ++t) {
            if (std::fabs(input(t) * gate(t)) > peakValue) {
                peakValue = std::fabs(input(t) * gate(t));
                peak = t;
            }
        }
        // Where the last period holds no pulse as strong as those before (a stop's
        // closure, or one that has not come yet), a mark there would cut grains of
        // little but silence, and lose the run again: wait for the pulse.
        float before = 0.0f;
        for (std::int64_t t = std::max<std::int64_t>(0, end - 2 * static_cast<std::int64_t>(p)); t < start; ++t)
            before = std::max(before, std::fabs(input(t) * gate(t)));
        if (peakValue < kRestartPulse * before)
            return;
        push(Mark{static_cast<double>(peak), p, 0.0, ++run_});
        marksActive_ = true;
    }
    for (;;) {
        const Mark& last = marks_[(markHead_ + markCount_ - 1) % marks_.size()];
        const bool first = markCount_ < 2 || marks_[(markHead_ + markCount_ - 2) % marks_.size()].run != last.run;
        const double p = std::clamp(
            last.likeness >= kFollowLikeness || first ? last.period : period_, shortestPeriod_, longestPeriod_);
        const int half = std::min(static_cast<int>(p / 2), maxHalfSegment_);
        const int delta = std::max(2, static_cast<int>(kMarkSearch * p));
        const int lo = static_cast<int>(std::floor(p)) - delta;
        const int hi = static_cast<int>(std::ceil(p)) + delta;
        const std::int64_t m = std::llround(last.pos);
        if (m + hi + half + 1 >= boundary)
            break;
        likenessScan(m, lo - 1, hi + 1, half);
        int bestLag = lo;
        double bestValue = -2.0;
        for (int lag = lo; lag <= hi; ++lag) {
            const double c = nsdf_[static_cast<std::size_t>(lag - lo + 1)];
            if (c > bestValue) {
                bestValue = c;
                bestLag = lag;
            }
        }
        if (bestValue < (alone ? kMarkAlone : kMarkLost)) {
            marksActive_ = false;
            break;
        }
        const auto k = static_cast<std::size_t>(bestLag - lo + 1);
        const double a = nsdf_[k - 1];
        const double b = nsdf_[k];
        const double e = nsdf_[k + 1];
        const double denom = a - 2.0 * b + e;
        const double shift = denom < 0.0 ? std::clamp(0.5 * (a - e) / denom, -0.5, 0.5) : 0.0;
        const double period = bestLag + shift;
        push(Mark{last.pos + period, period, bestValue, last.run});
    }
    // Marks far behind every grain still to be chosen are dropped.
    const double oldest = static_cast<double>(boundary - latency_) - 3.0 * maxLag_ * decimation_;
    while (markCount_ > 1 && marks_[markHead_].pos < oldest) {
        markHead_ = (markHead_ + 1) % marks_.size();
        --markCount_;
    }
}

// The mark whose grain stands for input frame u, or none where u is not voiced.
const NaturalVoice::Mark* NaturalVoice::markFor(double u, double& period) const
{
    const Mark* prev = nullptr;
    const Mark* next = nullptr;
    for (std::size_t i = 0; i < markCount_; ++i) {
        const Mark& m = marks_[(markHead_ + i) % marks_.size()];
        if (m.pos <= u) {
            prev = &m;
        } else {
            next = &m;
            break;
        }
    }
    if (prev != nullptr && next != nullptr && prev->run == next->run) {
        // The period of the stretch that holds u, not of the one before the mark.
        period = next->pos - prev->pos;
        return u - prev->pos <= next->pos - u ? prev : next;
    }
    if (prev != nullptr) {
        // The run goes on (or the tracker still hears a voice) but the next mark is
        // not known yet, or the run broke off and another one began within two
        // periods: the last one serves.
        const bool growing = next == nullptr ? (marksActive_ && prev->run == run_) || voiced_
                                             : next->pos - prev->pos <= 2.0 * prev->period;
        if (u - prev->pos <= (growing ? 1.0 : 0.5) * prev->period) {
            period = prev->period;
            return prev;
        }
    }
    if (next != nullptr && next->pos - u <= 0.5 * next->period) {
        period = next->period;
        return next;
    }
    return nullptr;
}

void NaturalVoice::scheduleVoice(std::int64_t at, float target)
{
    if (changeCount_ > 0)
        at = std::max(at, changes_[changeCount_ - 1].at);
    if (changeCount_ == changes_.size()) {
        changes_[changeCount_ - 1] = VoiceChange{at, target};
        return;
    }
    changes_[changeCount_++] = VoiceChange{at, target};
}

void NaturalVoice::decide(std::int64_t boundary)
{
    const double u = nextSynthesis_ - static_cast<double>(latency_);
    double periodIn = 0.0;
    const Mark* mark = semitones_ != 0 ? markFor(u, periodIn) : nullptr;
    if (mark == nullptr || grainCount_ == grains_.size()) {
        if (placing_)
            scheduleVoice(std::max(boundary, lastCentre_), 0.0f);
        placing_ = false;
        spacing_ = false;
        nextSynthesis_ += static_cast<double>(block_);
        return;
    }
    spacing_ = true;
    lastSynthesis_ = nextSynthesis_;
    lastPeriod_ = periodIn;
    // The output period until the next grain stands for the input half-way there.
    double later = 0.0;
    if (markFor(u + 0.5 * periodIn / ratio_, later) != nullptr)
        periodIn = later;
    const double periodOut = periodIn / ratio_;
    const std::int64_t centre = std::llround(nextSynthesis_);
    const std::int64_t source = std::llround(mark->pos);
    int left = std::min(static_cast<int>(periodIn), maxLeft_);
    const int right = static_cast<int>(periodIn);
    left = static_cast<int>(std::min<std::int64_t>(left, centre - boundary));
    if (left >= 1 && right >= 1) {
        Grain& g = grains_[grainCount_++];
        g.inStart = source - left;
        g.outStart = centre - left;
        g.left = left;
        g.right = right;
        g.leftStep = static_cast<float>(kHannSize) / static_cast<float>(left);
        g.rightStep = static_cast<float>(kHannSize) / static_cast<float>(right);
        // Overlapping grains add up: keep the power about what it was.
        g.gain = static_cast<float>(std::sqrt(std::min(1.0, periodOut / (0.5 * (left + right)))));
        if (!placing_)
            scheduleVoice(g.outStart, 1.0f);
        placing_ = true;
        lastCentre_ = centre;
        lastUsed_ = std::max(lastUsed_, mark->pos);
    }
    nextSynthesis_ += periodOut;
}

void NaturalVoice::render(std::int64_t from, std::int64_t to, std::int16_t* out)
{
    const auto n = static_cast<std::size_t>(to - from);
    std::fill(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < grainCount_; ++i) {
        const Grain& g = grains_[i];
        const std::int64_t length = g.left + g.right;
        const std::int64_t s = std::max(from, g.outStart);
        const std::int64_t e = std::min(to, g.outStart + length);
        for (std::int64_t t = s; t < e; ++t) {
            const std::int64_t k = t - g.outStart;
            const float w = k < g.left ? hann_[static_cast<std::size_t>(static_cast<float>(k) * g.leftStep)]
                                       : hann_[static_cast<std::size_t>(static_cast<float>(length - k) * g.rightStep)];
            const std::int64_t p = g.inStart + k;
            mix_[static_cast<std::size_t>(t - from)] += g.gain * w * input(p) * gate(p);
        }
        if (g.outStart + length > to)
            grains_[kept++] = g;
    }
    grainCount_ = kept;

    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t t = from + static_cast<std::int64_t>(j);
        while (changeCount_ > 0 && changes_[0].at <= t) {
            voiceTarget_ = changes_[0].target;
            std::copy(
                changes_.begin() + 1, changes_.begin() + static_cast<std::ptrdiff_t>(changeCount_), changes_.begin());
            --changeCount_;
        }
        if (voice_ < voiceTarget_)
            voice_ = std::min(voiceTarget_, voice_ + voiceStep_);
        else if (voice_ > voiceTarget_)
            voice_ = std::max(voiceTarget_, voice_ - voiceStep_);
        const std::int64_t d = t - latency_;
        const float v = voice_ * gate(d);
        const float y = v * mix_[j] + (1.0f - v) * input(d);
        const float scaled = std::clamp(y * 32768.0f, -32768.0f, 32767.0f);
        out[j] = static_cast<std::int16_t>(std::lrint(scaled));
    }
}

}  // namespace pitch
