// Colour transforms: the published RCT and YCbCr examples, exact RCT round trips over the full
// 8-bit cube's corners and random samples, YCbCr within one grey level; damaged samples near +-2^31
// through the inverse transforms that work in floating point.
#include "jpeg2000/colour_transforms.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

namespace colour_transforms_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

TEST(J2kColour, RctExamples)
{
    struct Case
    {
        int rgb[3], c[3];
    } cases[] = {{{255, 0, 0}, {63, 0, 255}}, {{-1, 0, 0}, {-1, 0, -1}}, {{0, 0, 0}, {0, 0, 0}}};
    for (const Case &k : cases) {
        int32_t r = k.rgb[0], g = k.rgb[1], b = k.rgb[2];
        rct_forward(&r, &g, &b, 1);
        EXPECT_EQ(r, k.c[0]);
        EXPECT_EQ(g, k.c[1]);
        EXPECT_EQ(b, k.c[2]);
        rct_inverse(&r, &g, &b, 1);
        EXPECT_EQ(r, k.rgb[0]);
        EXPECT_EQ(g, k.rgb[1]);
        EXPECT_EQ(b, k.rgb[2]);
    }
}

TEST(J2kColour, RctIsExactAndYccWithinOne)
{
    std::mt19937 rng(9);
    const int n = 4096;
    std::vector<int32_t> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) {
        r[size_t(i)] = int32_t(rng() % 256) - 128;
        g[size_t(i)] = int32_t(rng() % 256) - 128;
        b[size_t(i)] = int32_t(rng() % 256) - 128;
    }
    r[0] = g[0] = b[0] = -128;
    r[1] = g[1] = b[1] = 127;
    auto R = r, G = g, B = b;
    rct_forward(R.data(), G.data(), B.data(), n);
    rct_inverse(R.data(), G.data(), B.data(), n);
    EXPECT_EQ(R, r);
    EXPECT_EQ(G, g);
    EXPECT_EQ(B, b);
    R = r, G = g, B = b;
    ycc_forward(R.data(), G.data(), B.data(), n);
    // Luminance against its defining weights.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(R[size_t(i)], 0.299 * r[size_t(i)] + 0.587 * g[size_t(i)] + 0.114 * b[size_t(i)],
                    0.5 + 1e-9);
    ycc_inverse(R.data(), G.data(), B.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(std::abs(R[size_t(i)] - r[size_t(i)]), 1) << i;
        EXPECT_LE(std::abs(G[size_t(i)] - g[size_t(i)]), 1) << i;
        EXPECT_LE(std::abs(B[size_t(i)] - b[size_t(i)]), 1) << i;
    }
    int32_t y = 100, cb = 0, cr = 0;
    ycc_inverse(&y, &cb, &cr, 1);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(cb, 100);
    EXPECT_EQ(cr, 100);
}

// Damaged YCbCr streams leave samples near +-2^31, which the inverse carried past the 32-bit range and
// converted to int regardless (undefined: the sanitizer pass halted on 2.2e9). Each result is the
// transform's value clamped to the range, as the 64-bit sums of the reversible one can hold it.
TEST(J2kColour, YccInverseOfSamplesNearTwoToThe31EndsAtTheEdgesOfTheRange)
{
    const int32_t big = INT32_MAX, small = INT32_MIN;
    const struct
    {
        int32_t y, cb, cr;
    } cases[] = {
        {big, 0, big},   {big, big, big},  {small, small, small}, {small, 0, big},
        {0, big, small}, {big, small, 0},  {1 << 30, 0, 1 << 30}, {-(1 << 30), 1 << 30, -(1 << 30)},
        {100, 0, 0},     {0, 1000, -1000},
    };
    auto clamped = [](long double v) {
        return int32_t(std::clamp<long double>(std::floor(v), INT32_MIN, INT32_MAX));
    };
    for (const auto &c : cases) {
        int32_t y = c.y, cb = c.cb, cr = c.cr;
        ycc_inverse(&y, &cb, &cr, 1);
        const long double Y = c.y, Cb = c.cb, Cr = c.cr;
        EXPECT_EQ(y, clamped(Y + 0.5L - 0.00001L * Cb + 1.402L * Cr)) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(cb, clamped(Y + 0.5L - 0.34413L * Cb - 0.71414L * Cr)) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(cr, clamped(Y + 1.772L * Cb + 0.00004L * Cr + 0.5L)) << c.y << " " << c.cb << " " << c.cr;
    }
}

// The wavelet across components by convolution and the matrix transform round in floating point
// too: damaged samples at the edges of the range (and a matrix of no numbers) end at those edges.
TEST(J2kColour, ComponentAxisAndMatrixOfExtremeSamplesStayInRange)
{
    J2kRun run;
    wavelet_kernel w97;
    w97.type = kKernelConvolution;
    build_decoder_kernel("W9X7", nullptr, w97);
    auto clamped = [](double v) { return int32_t(std::clamp<double>(std::trunc(v), INT32_MIN, INT32_MAX)); };
    // Four components: one level, two low-pass and two high-pass samples.
    for (const std::vector<int32_t> &in :
         std::vector<std::vector<int32_t>>{{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                                           {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
                                           {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
                                           {1000, -20, 7, 3}}) {
        std::vector<int32_t> samples = in;
        int32_t *rows[4] = {&samples[0], &samples[1], &samples[2], &samples[3]};
        axis_synthesis(w97, rows, 4, 1);
        const float low[2] = {float(in[0]), float(in[1])}, high[2] = {float(in[2]), float(in[3])};
        float out[4];
        conv_synthesis(w97, low, high, 4, 0, out);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(samples[size_t(c)], clamped(out[c])) << in[0] << " " << in[3] << " component " << c;
    }
    int32_t a = INT32_MAX, b = INT32_MIN;
    int32_t *pair[2] = {&a, &b};
    matrix_transform({2.0f, 0.0f, 0.0f, 2.0f}, pair, 2, 1);
    EXPECT_EQ(a, INT32_MAX);
    EXPECT_EQ(b, INT32_MIN);
    matrix_transform({std::nanf(""), 0.0f, 0.0f, 1.0f}, pair, 2, 1);
    EXPECT_EQ(a, INT32_MIN);     // no number
    EXPECT_EQ(b, INT32_MIN + 1); // -2^31 + 0.5, its integer part
}

} // namespace colour_transforms_test
