// Rows of 3 and 4 samples under point-symmetric extension with the 9/7 kernel by convolution. Their
// extension reflects samples that are themselves reflections through the other edge; the result must
// still be the extension of the row's own line (a straight line passes unchanged to the low band and
// leaves nothing in the high band) and must come back through synthesis.
#include "jpeg2000/support/codec_messages.h"

#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_kernels.h"
#include "jpeg2000/wavelet_transform.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace pse_rows_of_three_and_four_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
wavelet_kernel ConvolutionKernel()
{
    wavelet_kernel k;
    k.type = kKernelConvolution;
    load_kernel("W9X7", nullptr, k);
    return k;
}
} // namespace

// 200 random rows of each length, samples in [-255, 255]: analysis then synthesis gives the row back to
// within a few float steps at that scale (2^-16 between 128 and 256); a wrong extension is off by
// whole units.
TEST(J2kPseRowsOfThreeAndFour, RandomRowsComeBack)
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
TEST(J2kPseRowsOfThreeAndFour, StraightLinesGiveTheClosedForm)
{
    const wavelet_kernel k = ConvolutionKernel();
    for (const auto &[a, b] : {std::pair{3.0, 2.5}, std::pair{-100.0, 37.0}, std::pair{250.0, -80.0}}) {
        zn::MessageRecorder rec;
        J2kRun run;
        auto line = [&](int i) { return a + b * i; };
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

} // namespace pse_rows_of_three_and_four_test
