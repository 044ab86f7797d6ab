// The progress line of the file runs.

#include "filemode/ProgressBar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace filemode {
namespace {

// Checks the progress line both as a string computed from done, total and elapsed time, and as the
// bytes a bar writes to a stream. The tests that draw use a temporary file and a clock lambda
// reading a local variable, so elapsed time is exact and nothing has to sleep. This helper
// flushes, rewinds and reads the file back, and the text is compared byte for byte, carriage
// returns and padding included.
std::string contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    return text;
}

TEST(ProgressBar, LineShowsShareSpeedAndTimeLeft)
{
    // Speed is done / elapsed and time left is the rest / speed: 150 of 600 in 2 seconds gives 75x
    // and 450 / 75 = 6 seconds. The 30 cells fill rounding down, so 25% (7.5 cells) shows 7.
    struct Case {
        double done, total, elapsed;
        const char* line;
    } const cases[] = {
        {0, 600, 0, "[------------------------------]   0%  --x real time  --:-- left"},
        {150, 600, 2, "[#######-----------------------]  25%  75.0x real time  0:06 left"},
        {300, 600, 1, "[###############---------------]  50%  300.0x real time  0:01 left"},
        {600, 600, 4, "[##############################] 100%  150.0x real time  0:00 left"},
        {36000, 72000, 1, "[###############---------------]  50%  36000.0x real time  0:01 left"},
        {10, 7200, 10, "[------------------------------]   0%  1.0x real time  1:59:50 left"},
        {50, 0, 1, "[------------------------------]   0%  50.0x real time"},  // length unknown
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBar::line(c.done, c.total, c.elapsed), c.line);
}

TEST(ProgressBar, RedrawsAtMostTenTimesASecondAndEndsItsLine)
{
    std::FILE* out = std::tmpfile();
    double now = 100.0;
    {
        ProgressBar bar(out, true, 60.0, [&now] { return now; });
        // Half a second after the start, 30 of 60 is 60x; the 0.5 seconds left show as 0:01, while
        // 0.3 at the next drawing shows as 0:00.
        now = 100.5;
        bar.update(30.0);  // drawn
        now = 100.55;
        bar.update(31.0);  // too soon: not drawn
        now = 100.7;
        bar.update(42.0);  // drawn
        now = 101.0;
        bar.finish();
    }
    const std::string text = contents(out);
    std::fclose(out);
    EXPECT_EQ(text, "\r[###############---------------]  50%  60.0x real time  0:01 left   "
                    "\r[#####################---------]  70%  60.0x real time  0:00 left   "
                    "\r[##############################] 100%  60.0x real time  0:00 left   \n");
}

TEST(ProgressBar, DisabledWritesNothing)
{
    std::FILE* out = std::tmpfile();
    {
        ProgressBar bar(out, false, 60.0);
        bar.update(30.0);
        bar.finish();
    }
    EXPECT_EQ(contents(out), "");
    std::fclose(out);
}

TEST(ProgressBar, AnAbandonedLineEndsBeforeTheNextMessage)
{
    std::FILE* out = std::tmpfile();
    double now = 0;
    {
        ProgressBar bar(out, true, 10.0, [&now] { return now; });
        now = 1;
        // The bar leaves scope without finish(), so its destructor must end the drawn line, or the
        // message would run on from it.
        bar.update(5.0);
    }
    std::fputs("error\n", out);
    EXPECT_EQ(contents(out), "\r[###############---------------]  50%  5.0x real time  0:01 left   \nerror\n");
    std::fclose(out);
}

}  // namespace
}  // namespace filemode
