/*
 * Converts rows of samples across image components, one column position at a time, and writes the
 * results back into the same rows. It covers the reversible RCT and the irreversible YCbCr colour
 * transforms, a wavelet along the component axis, and a general matrix. The component-axis wavelet
 * splits the components into low and high halves level by level, each level reworking only the low
 * half of the one before. axis_band_scales gives each resulting component the norm and gain of its
 * chain of filters.
 */
#include "jpeg2000/colour_transforms.h"

#include "jpeg2000/band_steps.h"
#include "jpeg2000/wavelet_transform.h"

#include <algorithm>
#include <cmath>

namespace zn::j2k {

namespace {
// A sample computed in floating point, as a 32-bit sample. Damaged streams can leave samples near
// +-2^31 (or, through a damaged matrix, no number at all), which the transforms carry past the 32-bit
// range: they end at its edges, as the integer transforms' 64-bit sums can hold them.
int32_t Saturated(double v)
{
    if (v >= 2147483647.0)
        return INT32_MAX;
    // NaN fails both comparisons and so ends at INT32_MIN; values inside the range are truncated
    // toward zero.
    return v > -2147483648.0 ? int32_t(v) : INT32_MIN;
}
} // namespace

// Sums are taken in 64 bits: samples of any 32-bit range cannot overflow the intermediate values.
// The chroma components come in the standard's order, blue difference first, so that every decoder
// reads the components the same way.
void rct_forward(int32_t *r, int32_t *g, int32_t *b, int width)
{
    for (int i = 0; i < width; ++i) {
        int64_t R = r[i], G = g[i], B = b[i];
        // Worked example: R=10, G=20, B=30 give luma (10+40+30)>>2 = 20, blue difference 10 and
        // red difference -10; the shift floors, negative sums included.
        r[i] = int32_t((R + 2 * G + B) >> 2);
        g[i] = int32_t(B - G);
        b[i] = int32_t(R - G);
    }
}

void rct_inverse(int32_t *c0, int32_t *c1, int32_t *c2, int width)
{
    for (int i = 0; i < width; ++i) {
        int64_t y = c0[i], u = c1[i], v = c2[i];
        // G comes back exactly from the floored luma: with y=20, u=10, v=-10, G = 20 - (0>>2) =
        // 20, then R = -10+20 = 10 and B = 10+20 = 30, the inputs of rct_forward.
        int64_t G = y - ((u + v) >> 2);
        c0[i] = int32_t(v + G);
        c1[i] = int32_t(G);
        c2[i] = int32_t(u + G);
    }
}

void ycc_forward(int32_t *r, int32_t *g, int32_t *b, int width)
{
    for (int i = 0; i < width; ++i) {
        double R = r[i], G = g[i], B = b[i];
        // Adding 0.5 before the floor rounds to nearest, halves upward.
        r[i] = int32_t(std::floor(0.299 * R + 0.587 * G + 0.114 * B + 0.5));
        g[i] = int32_t(std::floor(-0.16875 * R - 0.33126 * G + 0.5 * B + 0.5));
        b[i] = int32_t(std::floor(0.5 * R - 0.41869 * G - 0.08131 * B + 0.5));
    }
}

void ycc_inverse(int32_t *c0, int32_t *c1, int32_t *c2, int width)
{
    for (int i = 0; i < width; ++i) {
        double y = c0[i], cb = c1[i], cr = c2[i];
        // Outputs come back in R, G, B order from y, Cb, Cr; Saturated keeps damaged input within
        // the 32-bit range at the cast.
        c0[i] = Saturated(std::floor(y + 0.5 - 0.00001 * cb + 1.402 * cr));
        c1[i] = Saturated(std::floor(y + 0.5 - 0.34413 * cb - 0.71414 * cr));
        c2[i] = Saturated(std::floor(y + 1.772 * cb + 0.00004 * cr + 0.5));
    }
}

// floor(log2 n) - 1, never below 0: n = 1, 2 or 3 give no levels, n = 4 gives 1, n = 8 gives 2.
int component_axis_levels(int n)
{
    if (n < 1)
        return 0;
    return std::max(0, int(std::floor(std::log2(double(n)) - 1)));
}

namespace {

// The sizes of the low group at each level: n, ceil(n/2), ...
std::vector<int> GroupSizes(int n)
{
    std::vector<int> c;
    for (int level = 0, size = n; level < component_axis_levels(n); ++level, size = (size + 1) / 2)
        c.push_back(size);
    return c;
}

} // namespace

void axis_analysis(const wavelet_kernel &k, int32_t *const *rows, int n, int width)
{
    std::vector<int> groups = GroupSizes(n);
    bool integer = k.type == kKernelIntLifting;
    std::vector<int32_t> x(static_cast<size_t>(n)), lo(x.size()), hi(x.size());
    std::vector<float> fx(static_cast<size_t>(n)), flo(fx.size()), fhi(fx.size());
    for (int i = 0; i < width; ++i) {
        for (int c = 0; c < n; ++c)
            x[size_t(c)] = rows[c][i];
        // Each level splits the first c entries into (c+1)/2 low then the rest high and writes
        // them back in that order, so the next level works only on the low half; n = 8 gives
        // groups {8, 4} and ends as [low 2, second-level high 2, first-level high 4].
        for (int c : groups) {
            int nl = (c + 1) / 2;
            if (integer) {
                lift_analysis(k, x.data(), c, 0, lo.data(), hi.data());
            } else {
                for (int j = 0; j < c; ++j)
                    fx[size_t(j)] = float(x[size_t(j)]);
                conv_analysis(k, fx.data(), c, 0, flo.data(), fhi.data());
                for (int j = 0; j < nl; ++j)
                    lo[size_t(j)] = int32_t(std::trunc(flo[size_t(j)]));
                for (int j = 0; j < c - nl; ++j)
                    hi[size_t(j)] = int32_t(std::trunc(fhi[size_t(j)]));
            }
            std::copy(lo.begin(), lo.begin() + nl, x.begin());
            std::copy(hi.begin(), hi.begin() + (c - nl), x.begin() + nl);
        }
        for (int c = 0; c < n; ++c)
            rows[c][i] = x[size_t(c)];
    }
}

void axis_synthesis(const wavelet_kernel &k, int32_t *const *rows, int n, int width)
{
    std::vector<int> groups = GroupSizes(n);
    bool integer = k.type == kKernelIntLifting;
    std::vector<int32_t> x(static_cast<size_t>(n)), out(x.size());
    std::vector<float> flo(static_cast<size_t>(n)), fhi(flo.size()), fout(flo.size());
    for (int i = 0; i < width; ++i) {
        for (int c = 0; c < n; ++c)
            x[size_t(c)] = rows[c][i];
        // Levels are undone in reverse, smallest group first, each rebuilding c entries from the
        // low half at the front and the high half right after it, into a separate buffer.
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            int c = *it, nl = (c + 1) / 2;
            if (integer) {
                lift_synthesis(k, x.data(), x.data() + nl, c, 0, out.data());
            } else {
                for (int j = 0; j < nl; ++j)
                    flo[size_t(j)] = float(x[size_t(j)]);
                for (int j = 0; j < c - nl; ++j)
                    fhi[size_t(j)] = float(x[size_t(nl + j)]);
                conv_synthesis(k, flo.data(), fhi.data(), c, 0, fout.data());
                for (int j = 0; j < c; ++j)
                    out[size_t(j)] = Saturated(std::trunc(fout[size_t(j)]));
            }
            std::copy(out.begin(), out.begin() + c, x.begin());
        }
        for (int c = 0; c < n; ++c)
            rows[c][i] = x[size_t(c)];
    }
}

void axis_band_scales(const wavelet_kernel &k, int n, std::vector<float> *norm, std::vector<float> *gain)
{
    std::vector<int> groups = GroupSizes(n);
    norm->assign(size_t(n), 1.0f);
    gain->assign(size_t(n), 1.0f);
    double gl = filter_gain(k.analysis_low), gh = filter_gain(k.analysis_high);
    // For component j the loop follows the levels while j stays in the low half, adding a
    // synthesis low stage each, and stops where j lands in the high half; n = 8, j = 5 gives
    // [high] and gain gh, j = 1 gives [low, low] and gl squared.
    for (int j = 0; j < n; ++j) {
        std::vector<const tap_set *> stages;
        double g = 1.0;
        for (int c : groups) {
            if (j >= c)
                break;
            bool high = j >= (c + 1) / 2;
            stages.push_back(high ? &k.synthesis_high : &k.synthesis_low);
            g *= high ? gh : gl;
            if (high)
                break;
        }
        (*norm)[size_t(j)] = float(cascade_norm(stages));
        (*gain)[size_t(j)] = float(g);
    }
}

void matrix_transform(const std::vector<float> &M, int32_t *const *rows, int n, int width)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < width; ++i) {
        for (int c = 0; c < n; ++c)
            x[size_t(c)] = float(rows[c][i]);
        // All n inputs are read into x before any row is written, so rows are overwritten in place
        // safely; M is row-major, n by n, and each output is y + 0.5 truncated toward zero.
        for (int r = 0; r < n; ++r) {
            float y = 0;
            for (int c = 0; c < n; ++c)
                y += M[size_t(r) * size_t(n) + size_t(c)] * x[size_t(c)];
            rows[r][i] = Saturated(std::trunc(double(y) + 0.5));
        }
    }
}

} // namespace zn::j2k
