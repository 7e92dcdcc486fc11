// The encoder's run averages of SNR next to ffmpeg's psnr filter on the same reconstruction. A plane
// coded without error is infinite per picture (ffmpeg prints inf as well), but one such picture made
// the run's average infinite for good: a flat first luma picture gave "Average SNR (Y)" inf for the
// whole run. The average now counts an error-free plane at 60 dB, the value error-free R(D) points
// store, so it is the mean of ffmpeg's per-picture values with inf read as 60.
#include "h264enc/support/encoder_fixture.h"
#include "roundtrip_checks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace snr_average_test { // one namespace per test file: a folder compiles as one source

TEST(H264EncoderSnr, AnErrorFreePlaneKeepsTheRunAverageFiniteAndAsFfmpegMeasuresIt)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    const int w = 64, h = 48, frames = 4;
    const size_t luma = w * h, frame = luma * 3 / 2;
    // A flat mid-grey first picture (no error anywhere), then a textured pan; chroma flat throughout
    // (no error in U and V in any picture) in one case, textured in the other.
    const std::vector<uint8_t> pan = enctest::SyntheticPan(w, h, frames, 2, 1);
    std::vector<uint8_t> greyChroma = pan, colour = pan;
    std::fill(greyChroma.begin(), greyChroma.begin() + static_cast<long>(frame), 128);
    std::fill(colour.begin(), colour.begin() + static_cast<long>(luma), 128);
    for (int f = 0; f < frames; ++f)
        std::fill(greyChroma.begin() + static_cast<long>(f * frame + luma),
                  greyChroma.begin() + static_cast<long>((f + 1) * frame), 128);
    const struct
    {
        const char *name;
        std::vector<uint8_t> sequence;
    } cases[] = {{"flat first picture, grey chroma", greyChroma}, {"flat first luma, coloured", colour}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zntest::ScratchDir dir;
        ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), c.sequence));
        auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
        v.NumberBFrames = 0;
        v.FrameSkip = 0;
        const enctest::EncodeResult e = enctest::Encode(
            enctest::WriteSettings(dir.Path(), v, {"ReconFile = \"" + dir.File("rec.yuv") + "\""}));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<std::array<double, 3>> ff =
            rtcheck::FfmpegPsnr(dir.File("in.yuv"), dir.File("rec.yuv"), w, h, dir.File("psnr.log"));
        ASSERT_EQ(ff.size(), static_cast<size_t>(frames));
        ASSERT_EQ(e.host.frames.size(), static_cast<size_t>(frames));
        ASSERT_TRUE(std::isinf(ff[0][0])) << "the first luma picture is not coded without error";
        double sum[3] = {};
        for (int f = 0; f < frames; ++f) {
            const auto &ours = e.host.frames[static_cast<size_t>(f)];
            const float per[3] = {ours.snr_y, ours.snr_u, ours.snr_v};
            for (int p = 0; p < 3; ++p) {
                const double theirs = ff[static_cast<size_t>(f)][static_cast<size_t>(p)];
                // Per picture: inf where ffmpeg says inf, its value (to its two decimals) elsewhere.
                if (std::isinf(theirs)) {
                    EXPECT_TRUE(std::isinf(per[p])) << "picture " << f << " plane " << p << ": " << per[p];
                } else {
                    EXPECT_NEAR(per[p], theirs, 0.01) << "picture " << f << " plane " << p;
                }
                sum[p] += std::isinf(theirs) ? 60.0 : theirs;
            }
        }
        ASSERT_EQ(e.host.statistics.size(), 1u);
        const h264enc::H264RunStatistics &s = e.host.statistics[0];
        EXPECT_NEAR(s.snr_ya, sum[0] / frames, 0.01);
        EXPECT_NEAR(s.snr_ua, sum[1] / frames, 0.01);
        EXPECT_NEAR(s.snr_va, sum[2] / frames, 0.01);
    }
}

} // namespace snr_average_test
