// The rate converter's output does not depend on how its input is cut into
// pieces, so that converting in steps of bounded size changes nothing, and
// it is as long as the input at the new rate.

#include "filemode/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace filemode {
namespace {

std::vector<float> convert(double from, double to, const std::vector<float>& in, std::size_t piece)
{
    Resampler resampler(from, to);
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += piece)
        resampler.process(in.data() + at, std::min(piece, in.size() - at), out);
    resampler.finish(out);
    return out;
}

TEST(Resampler, GivesTheSameOutputForAnyPiecesOfInput)
{
    struct Case {
        double from;
        double to;
        std::size_t frames;
    } const cases[] = {
        {1000, 22050, 40000},  // each call makes far more than one step's output
        {8000, 22050, 30000},
        {44100, 22050, 50000},
        {1000000, 22050, 200000},
        {22050, 1000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        std::vector<float> in(c.frames);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + 0.1f * std::sin(0.37f * static_cast<float>(i));
        const std::vector<float> whole = convert(c.from, c.to, in, in.size());
        EXPECT_NEAR(static_cast<double>(whole.size()), static_cast<double>(c.frames) * c.to / c.from, 1.0);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{16384}}) {
            SCOPED_TRACE(piece);
            EXPECT_TRUE(convert(c.from, c.to, in, piece) == whole);
        }
    }
}

}  // namespace
}  // namespace filemode
