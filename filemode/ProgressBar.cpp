/*
 * Shows progress on one line that is rewritten after a carriage return. update() notes the
 * position and, unless the last drawing is too recent, has draw() print what line() formats;
 * finish() and the destructor close the line through endLine(). Speed is an average since
 * construction, by the clock passed in.
 */
#include "filemode/ProgressBar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace filemode {

namespace {

constexpr int kBarWidth = 30;
constexpr double kRedrawSeconds = 0.1;

std::string clockText(double seconds)
{
    // Rounding comes before the split, so 59.7 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
    const long long s = std::llround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

double ProgressBar::steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// start_ is read from clock_, so clock_ must stay declared before it in the class.
ProgressBar::ProgressBar(std::FILE* out, bool enabled, double soundSeconds, Clock clock)
    : out_(out), enabled_(enabled), total_(soundSeconds), clock_(std::move(clock)), start_(clock_())
{ }

ProgressBar::~ProgressBar()
{
    endLine();
}

std::string ProgressBar::line(double done, double total, double elapsed)
{
    // With 30 of 120 seconds done in 10, the share is 0.25: 7 marks of 30, 25%, 3.0x and 0:30
    // left.
    const double share = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(share * kBarWidth);
    std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]";
    char figures[96];
    std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(share * 100.0));
    text += figures;
    if (elapsed > 0 && done > 0) {
        const double speed = done / elapsed;
        std::snprintf(figures, sizeof figures, "  %.1fx real time", speed);
        text += figures;
        if (total > 0)
            text += "  " + clockText((total - std::min(done, total)) / speed) + " left";
    } else {
        text += "  --x real time  --:-- left";
    }
    return text;
}

void ProgressBar::draw(double done)
{
    const std::string text = line(done, total_, clock_() - start_);
    // Spaces after the text clear what a longer earlier line left.
    std::fprintf(out_, "\r%s   ", text.c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

void ProgressBar::update(double doneSeconds)
{
    if (!enabled_)
        return;
    // Noted even when the redraw is skipped, since finish() takes it as the length when none was
    // known.
    lastDone_ = doneSeconds;
    const double now = clock_();
    // A negative lastDraw_ means nothing is drawn yet, so the first update shows at once.
    if (lastDraw_ >= 0 && now - lastDraw_ < kRedrawSeconds)
        return;
    lastDraw_ = now;
    draw(doneSeconds);
}

void ProgressBar::finish()
{
    if (!enabled_)
        return;
    // Of unknown length, the sound ends where the run did.
    if (total_ <= 0)
        total_ = lastDone_;
    draw(total_);
    endLine();
}

void ProgressBar::endLine()
{
    // The flag keeps the destructor from adding a second newline after finish().
    if (lineOpen_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        lineOpen_ = false;
    }
}

}  // namespace filemode
