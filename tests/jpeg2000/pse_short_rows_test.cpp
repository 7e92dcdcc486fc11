// Point-symmetric extension on short sequences with the 9/7 kernel by convolution: a row reflects
// through its edge samples, and a row shorter than the filters' reach reflects reflections through
// the other edge. Rows of 3 to 6 used to be refused; a row of 2 still is (its end treatment would read
// before the row), and the vertical stages still refuse short columns. Checked against the closed
// form on straight lines, by reconstruction, and through the transform objects.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/transform_pipeline.h"

#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_kernels.h"
#include "jpeg2000/wavelet_transform.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace pse_short_rows_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::Image;
using j2ktest::Plane;

namespace {

const char kTooShort[] = "Point symmetric extension currently doesn't handle such a high number of levels "
                         "of decomposition with this tile size.";

// The shown text joins wrapped lines with single blanks.
bool ShowedMessage(const zn::MessageRecorder &rec, const std::string &message)
{
    std::string words;
    for (char c : message)
        if (!(c == ' ' && !words.empty() && words.back() == ' '))
            words += c;
    return j2ktest::Showed(rec, words);
}

wavelet_kernel ConvolutionKernel()
{
    wavelet_kernel k;
    k.type = kKernelConvolution;
    load_kernel("W9X7", nullptr, k);
    return k;
}

} // namespace

// The extension x[-j] = 2 x[0] - x[j] continues a straight line, which the high-pass filter (symmetric,
// no gain at DC) cancels and the low-pass filter (symmetric, unit gain at DC) keeps: band sample k is
// the line's sample 2k. An even row trades its last high sample for the row's last sample. Random rows
// come back through synthesis within float rounding.
TEST(J2kPseShortRows, RowsOfThreeAndMoreAreExtendedAndComeBack)
{
    const wavelet_kernel k = ConvolutionKernel();
    std::mt19937 rng(56);
    for (int n : {3, 4, 5, 6, 7, 8, 9, 12})
        for (int first : {0, 2, 6}) {
            SCOPED_TRACE("row of " + std::to_string(n) + " from column " + std::to_string(first));
            zn::MessageRecorder rec;
            J2kRun run;
            const int nl = (n + 1) / 2, nh = n / 2;
            std::vector<float> x(static_cast<size_t>(n)), low(x.size()), high(x.size()), back(x.size());
            for (int i = 0; i < n; ++i)
                x[size_t(i)] = -40.0f + 7.5f * float(i);
            ASSERT_NO_THROW(conv_analysis(k, x.data(), n, first, low.data(), high.data(), true))
                << j2ktest::ShownText(rec);
            const bool traded = (n & 1) == 0;
            for (int m = 0; m < nl - (traded ? 1 : 0); ++m)
                EXPECT_NEAR(low[size_t(m)], x[size_t(2 * m)], 1e-3) << "low " << m;
            for (int m = 0; m < nh - (traded ? 1 : 0); ++m)
                EXPECT_NEAR(high[size_t(m)], 0.0, 1e-3) << "high " << m;
            if (traded) {
                const int L = n / 2 - 1;
                EXPECT_NEAR(low[size_t(L)], x[size_t(n - 1)], 1e-3);
                EXPECT_NEAR(high[size_t(L)],
                            x[size_t(2 * L)] - 0.75 * x[size_t(n - 1)] - 0.25 * x[size_t(2 * L - 2)], 1e-3);
            }
            conv_synthesis(k, low.data(), high.data(), n, first, back.data(), true);
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(back[size_t(i)], x[size_t(i)], 1e-3) << "line sample " << i;

            double worst = 0;
            for (int trial = 0; trial < 20; ++trial) {
                for (float &v : x)
                    v = float(int(rng() % 511) - 255);
                conv_analysis(k, x.data(), n, first, low.data(), high.data(), true);
                conv_synthesis(k, low.data(), high.data(), n, first, back.data(), true);
                for (int i = 0; i < n; ++i)
                    worst = std::max(worst, double(std::fabs(back[size_t(i)] - x[size_t(i)])));
            }
            EXPECT_LE(worst, 1e-3);
        }
}

// A row of 2 has no low sample before its last for the end treatment, and an odd first column has
// no edge sample to reflect through on the low band: both stay refused.
TEST(J2kPseShortRows, RowsOfTwoAndOddStartsAreRefused)
{
    const wavelet_kernel k = ConvolutionKernel();
    const struct
    {
        int n, first;
        const char *message;
    } cases[] = {
        {2, 0, kTooShort},
        {2, 6, kTooShort},
        {6, 1,
         "Cannot start image, tile or frame with an odd indexed sample when using the PSE!  Use regular "
         "symmetric extension!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("row of " + std::to_string(c.n) + " from column " + std::to_string(c.first));
        zn::MessageRecorder rec;
        J2kRun run;
        std::vector<float> x(static_cast<size_t>(c.n), 1.0f), low(x.size()), high(x.size());
        EXPECT_THROW(conv_analysis(k, x.data(), c.n, c.first, low.data(), high.data(), true), zn::RunAborted);
        EXPECT_TRUE(ShowedMessage(rec, c.message)) << j2ktest::ShownText(rec);
    }
}

// Through the transform objects: the horizontal stages take rows of 3 to 6 samples at the first and
// the second level, and the picture comes back within the quantiser's error; a row of 2 at some level
// is refused, and so is a tile only 5 or 6 rows high at some level, by the vertical stage.
TEST(J2kPseShortRows, HorizontalStagesTakeShortRowsAndVerticalStagesRefuseShortColumns)
{
    const struct
    {
        int rows, cols, levels;
        bool refused;
    } cases[] = {
        {24, 3, 1, false},  {24, 4, 1, false}, {24, 5, 1, false}, {24, 6, 1, false}, {24, 7, 1, false},
        {24, 8, 1, false},  {24, 6, 2, false}, {24, 7, 2, false}, {24, 8, 2, false}, {24, 10, 2, false},
        {24, 12, 2, false}, {24, 2, 1, true},  {24, 4, 2, true},  {5, 24, 1, true},  {6, 24, 1, true},
        {12, 24, 2, true},  {10, 24, 2, true},
    };
    for (const auto &c : cases) {
        const std::string label = std::to_string(c.rows) + " x " + std::to_string(c.cols) + ", " +
                                  std::to_string(c.levels) + " levels";
        SCOPED_TRACE(label);
        zntest::ScratchDir dir;
        zn::MessageRecorder rec;
        J2kRun run;
        const Image im = Image::Grey(c.rows, c.cols);
        std::vector<Plane> image = j2ktest::RandomImage(im, 17);
        const std::vector<std::string> words = {"-Fconv", "-XpsExt", "-Flev", std::to_string(c.levels)};
        try {
            j2ktest::TransformPipeline p(im, words, dir.File("p.j2c"), {"-Fconv"});
            p.Encode(image);
            ASSERT_FALSE(c.refused) << "accepted";
            int worst = 0;
            int64_t checked = 0;
            p.Decode(0, [&](int, int, const canvas_rect &r, int y, const std::vector<int32_t> &row) {
                for (int x = 0; x < r.cols; ++x, ++checked)
                    worst = std::max(worst, std::abs(row[size_t(x)] - image[0].At(y, x)));
            });
            EXPECT_EQ(checked, int64_t(c.rows) * c.cols);
            EXPECT_LE(worst, 2);
        } catch (const zn::RunAborted &) {
            EXPECT_TRUE(c.refused) << j2ktest::ShownText(rec);
            EXPECT_TRUE(ShowedMessage(rec, kTooShort)) << j2ktest::ShownText(rec);
        }
    }
}

// 200 random rows of each length, samples in [-255, 255]: analysis then synthesis gives the row back to
// within a few float steps at that scale (2^-16 between 128 and 256); a wrong extension is off by
// whole units.
TEST(J2kPseShortRows, RandomRowsOfThreeAndFourComeBack)
{
    const wavelet_kernel k = ConvolutionKernel();
    std::mt19937 rng(3004);
    std::uniform_real_distribution<float> sample(-255.0f, 255.0f);
    for (int n : {3, 4})
        for (int first : {0, 8}) {
            SCOPED_TRACE("row of " + std::to_string(n) + " from column " + std::to_string(first));
            zn::MessageRecorder rec;
            J2kRun run;
            std::vector<float> x(static_cast<size_t>(n)), low(x.size()), high(x.size()), back(x.size());
            double worst = 0;
            for (int trial = 0; trial < 200; ++trial) {
                for (float &v : x)
                    v = sample(rng);
                ASSERT_NO_THROW(conv_analysis(k, x.data(), n, first, low.data(), high.data(), true))
                    << j2ktest::ShownText(rec);
                conv_synthesis(k, low.data(), high.data(), n, first, back.data(), true);
                for (int i = 0; i < n; ++i)
                    worst = std::max(worst, double(std::fabs(back[size_t(i)] - x[size_t(i)])));
            }
            std::printf("  rows of %d from column %d: worst error %.3g\n", n, first, worst);
            EXPECT_LE(worst, 4 * std::ldexp(1.0, -16));
        }
}

// The closed form on a straight line a + b i: low[m] = x[2m] and high[m] = 0, except that a row of 4
// trades its last high sample for its last sample (low[1] = x[3], high[1] = x[2] - 0.75 x[3] -
// 0.25 x[0]), as longer even rows do.
TEST(J2kPseShortRows, StraightLinesOfThreeAndFourGiveTheClosedForm)
{
    const wavelet_kernel k = ConvolutionKernel();
    for (const auto &[a, b] : {std::pair{3.0, 2.5}, std::pair{-100.0, 37.0}, std::pair{250.0, -80.0}}) {
        zn::MessageRecorder rec;
        J2kRun run;
        auto line = [a = a, b = b](int i) { return a + b * i; };
        float x3[3] = {float(line(0)), float(line(1)), float(line(2))};
        float lo3[2] = {}, hi3[1] = {}, back3[3] = {};
        conv_analysis(k, x3, 3, 0, lo3, hi3, true);
        EXPECT_NEAR(lo3[0], line(0), 1e-4 * std::fabs(line(0)) + 1e-4);
        EXPECT_NEAR(lo3[1], line(2), 1e-4 * std::fabs(line(2)) + 1e-4);
        EXPECT_NEAR(hi3[0], 0.0, 1e-4);
        conv_synthesis(k, lo3, hi3, 3, 0, back3, true);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back3[i], line(i), 1e-4 * std::fabs(line(i)) + 1e-4) << "row of 3, sample " << i;

        float x4[4] = {float(line(0)), float(line(1)), float(line(2)), float(line(3))};
        float lo4[2] = {}, hi4[2] = {}, back4[4] = {};
        conv_analysis(k, x4, 4, 0, lo4, hi4, true);
        EXPECT_NEAR(lo4[0], line(0), 1e-4 * std::fabs(line(0)) + 1e-4);
        EXPECT_NEAR(hi4[0], 0.0, 1e-4);
        EXPECT_NEAR(lo4[1], line(3), 1e-4 * std::fabs(line(3)) + 1e-4);
        const double traded = line(2) - 0.75 * line(3) - 0.25 * line(0);
        EXPECT_NEAR(hi4[1], traded, 1e-4 * std::fabs(traded) + 1e-4);
        conv_synthesis(k, lo4, hi4, 4, 0, back4, true);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back4[i], line(i), 1e-4 * std::fabs(line(i)) + 1e-4) << "row of 4, sample " << i;
    }
}

} // namespace pse_short_rows_test
