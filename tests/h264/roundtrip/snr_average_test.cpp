// The encoder's run averages of SNR next to ffmpeg's psnr filter on the same reconstruction. A plane
// coded without error is infinite per picture (ffmpeg prints inf as well). One such picture used to
// make the run's average infinite for good; counted at 60 dB instead it still pulled the average of the
// other pictures down (QP 0 luma reaches 64 dB and more, flat pictures 68). The average is now over
// the pictures whose plane has errors, the mean of ffmpeg's finite values, and infinite only when no
// picture's plane has any: an exact plane can never lower it.
#include "h264enc/support/encoder_fixture.h"
#include "roundtrip_checks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace snr_average_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr int kW = 64, kH = 48, kFrames = 4;
constexpr size_t kLuma = kW * kH, kFrame = kLuma * 3 / 2;

void Fill(std::vector<uint8_t> &clip, int frame, size_t from, size_t to, uint8_t value)
{
    std::fill(clip.begin() + static_cast<long>(frame * kFrame + from),
              clip.begin() + static_cast<long>(frame * kFrame + to), value);
}

} // namespace

TEST(H264EncoderSnr, AnErrorFreePlaneNeverLowersTheRunAverageAsFfmpegMeasuresIt)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    const std::vector<uint8_t> pan = enctest::SyntheticPan(kW, kH, kFrames, 2, 1);
    // A flat mid-grey first picture (no error anywhere), then a textured pan; chroma flat throughout
    // (no error in U and V in any picture) in one case, textured in the other.
    std::vector<uint8_t> greyChroma = pan, colour = pan;
    Fill(greyChroma, 0, 0, kFrame, 128);
    Fill(colour, 0, 0, kLuma, 128);
    for (int f = 0; f < kFrames; ++f)
        Fill(greyChroma, f, kLuma, kFrame, 128);
    // At QP 0 the pictures with errors reach past 60 dB: chroma flat in pictures 0 and 2 only.
    std::vector<uint8_t> qp0 = colour;
    for (int f = 0; f < kFrames; f += 2)
        Fill(qp0, f, kLuma, kFrame, 128);
    // Flat pictures of other levels: some code without error, others with a small one.
    std::vector<uint8_t> flat(kFrame * kFrames);
    for (int f = 0; f < kFrames; ++f) {
        Fill(flat, f, 0, kLuma, static_cast<uint8_t>(128 + 37 * f));
        Fill(flat, f, kLuma, kLuma + kLuma / 4, static_cast<uint8_t>(128 - 29 * f));
        Fill(flat, f, kLuma + kLuma / 4, kFrame, static_cast<uint8_t>(90 + 41 * f));
    }
    const struct
    {
        const char *name;
        const std::vector<uint8_t> &clip;
        int qp;
    } cases[] = {
        {"flat first picture, grey chroma", greyChroma, 28},
        {"flat first luma, coloured", colour, 28},
        {"QP 0, flat first luma, chroma flat in every other picture", qp0, 0},
        {"all flat, QP 36", flat, 36},
    };
    int mixed = 0; // planes with exact and erred pictures: the ones an average of 60 dB terms got wrong
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zntest::ScratchDir dir;
        ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), c.clip));
        auto v = enctest::DialogValues(dir.File("in.yuv"), kW, kH, kFrames, dir.File("out.264"));
        v.NumberBFrames = 0;
        v.FrameSkip = 0;
        v.QPFirstFrame = v.QPRemainingFrame = c.qp;
        const enctest::EncodeResult e = enctest::Encode(
            enctest::WriteSettings(dir.Path(), v, {"ReconFile = \"" + dir.File("rec.yuv") + "\""}));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<std::array<double, 3>> ff =
            rtcheck::FfmpegPsnr(dir.File("in.yuv"), dir.File("rec.yuv"), kW, kH, dir.File("psnr.log"));
        ASSERT_EQ(ff.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(e.host.frames.size(), static_cast<size_t>(kFrames));
        double sum[3] = {};
        int erred[3] = {};
        for (int f = 0; f < kFrames; ++f) {
            const auto &ours = e.host.frames[static_cast<size_t>(f)];
            const float per[3] = {ours.snr_y, ours.snr_u, ours.snr_v};
            for (int p = 0; p < 3; ++p) {
                const double theirs = ff[static_cast<size_t>(f)][static_cast<size_t>(p)];
                // Per picture: inf where ffmpeg says inf, its value (to its two decimals) elsewhere.
                if (std::isinf(theirs)) {
                    EXPECT_TRUE(std::isinf(per[p])) << "picture " << f << " plane " << p << ": " << per[p];
                    continue;
                }
                EXPECT_NEAR(per[p], theirs, 0.01) << "picture " << f << " plane " << p;
                sum[p] += theirs;
                ++erred[p];
            }
        }
        ASSERT_EQ(e.host.statistics.size(), 1u);
        const h264enc::H264RunStatistics &s = e.host.statistics[0];
        const float averages[3] = {s.snr_ya, s.snr_ua, s.snr_va};
        for (int p = 0; p < 3; ++p) {
            mixed += erred[p] > 0 && erred[p] < kFrames;
            if (erred[p] == 0) {
                EXPECT_TRUE(std::isinf(averages[p]) && averages[p] > 0)
                    << "plane " << p << ": " << averages[p];
            } else {
                EXPECT_NEAR(averages[p], sum[p] / erred[p], 0.01) << "plane " << p;
            }
            std::printf("%s, plane %d: %d of %d pictures with errors, average %.2f dB\n", c.name, p, erred[p],
                        kFrames, averages[p]);
        }
    }
    EXPECT_GE(mixed, 6) << "too few planes mix error-free pictures with others";
}

} // namespace snr_average_test
