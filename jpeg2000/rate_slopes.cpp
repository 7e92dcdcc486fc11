// Convex hull slopes, their codes and the slope histogram of coded blocks.
#include "jpeg2000/rate_slopes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zn::j2k {

namespace {
constexpr double kTop = 1.9990234375; // 1 + 511.5 / 512: the largest mantissa

// Halves x into the mantissa range (up to kTop) and returns the exponent, at most 62.
int ScaleToMantissa(double &x)
{
    int e = 0;
    while (x > kTop && e < 62) {
        x /= 2;
        ++e;
    }
    return e;
}
} // namespace

int16_t slope_code(double x)
{
    const int e = ScaleToMantissa(x);
    if (x > kTop)
        x = kTop;
    double m = std::floor((x - 1) * 512 + 0.5);
    if (m <= 0)
        return static_cast<int16_t>(512 * e + 1);
    return static_cast<int16_t>(512 * e + std::min(511.0, m));
}

uint16_t slope_fraction(double x)
{
    if (!(x > 0))
        return 0;
    // The code's continuous position, as slope_code counts it before rounding.
    double m = x;
    const int e = ScaleToMantissa(m);
    const double position = 512.0 * e + (m - 1) * 512;
    // A code holds the positions within half a step of it; the first of an exponent also takes the
    // quarter step below (its mantissa 0) and the step above (mantissa 1).
    const double offset = position - (slope_code(x) - 1.25);
    return static_cast<uint16_t>(std::clamp(offset, 0.0, 2.0) * 32767.5);
}

double slope_code_power(int largest_boost)
{
    return largest_boost > 0 ? 63.0 / (63.0 + 2.0 * largest_boost) : 1.0;
}

namespace {
// The reduction from the last point to pass i: the difference of the cumulative sums, or the gains
// summed since the last point. The difference stands wherever the two agree to well within a slope
// code's step (a mantissa step is 1/512), so blocks of ordinary range keep their codes bit for bit;
// it gives way where it lost the gains it should hold.
double Reduction(double difference, const double *gains, double gained)
{
    if (!gains)
        return difference;
    return std::fabs(difference - gained) > std::ldexp(std::fabs(gained), -12) ? gained : difference;
}
} // namespace

void compute_slopes(pass_record *passes, const double *distortion, int n, const double *gains, double power,
                    uint16_t *fractions)
{
    for (int i = 0; i < n; ++i)
        passes[i].slope = 0;
    if (fractions)
        std::fill(fractions, fractions + n, uint16_t(0));
    int settled = 0;
    bool restart = true;
    while (restart) {
        restart = false;
        int last = -1;
        double last_value = 0;
        double gained = 0; // the passes' own gains since the last point
        for (int i = 0; i < n && !restart; ++i) {
            if (gains)
                gained += gains[i];
            if (i < settled && passes[i].slope <= 0)
                continue;
            double dD = Reduction(distortion[i] - (last >= 0 ? distortion[last] : 0.0), gains, gained);
            double dR = double(passes[i].length) - (last >= 0 ? double(passes[last].length) : 0.0);
            if (dD <= 0) {
                passes[i].slope = -1;
                settled = std::max(settled, i + 1);
                continue;
            }
            if (last >= 0 && (dR == 0 || dD / dR >= last_value)) {
                passes[last].slope = 0; // not on the hull: sweep again
                restart = true;
                continue;
            }
            if (dR <= 0) {
                passes[i].slope = kLargestSlopeCode;
                last_value = std::numeric_limits<double>::infinity();
                if (fractions)
                    fractions[i] = 65535;
            } else {
                last_value = dD / dR;
                const double slope = last_value * 1073741824.0;
                const double coded = power == 1.0 ? slope : std::pow(slope, power);
                passes[i].slope = slope_code(coded);
                if (fractions)
                    fractions[i] = slope_fraction(coded);
            }
            last = i;
            gained = 0;
            settled = std::max(settled, i + 1);
        }
    }
}

void add_to_histogram(int32_t histogram[kSlopeBins], const pass_record *passes, int n)
{
    int p = 0;
    int32_t bytes = 0;
    for (int j = kSlopeBins - 1; j >= 0; --j) {
        for (; p < n; ++p) {
            if ((passes[p].slope >> 9) >= j)
                bytes = passes[p].length;
            else if (passes[p].slope > 0)
                break;
        }
        histogram[j] += bytes;
    }
}

void apply_last_pass_rules(pass_record *passes, int n, bool started, bool reversible, bool no_truncation,
                           uint16_t *fractions)
{
    if (n <= 0 || !started)
        return;
    if (no_truncation)
        for (int i = std::max(0, n - 3); i < n - 1; ++i)
            passes[i].slope = -1;
    if (!(reversible || no_truncation) || passes[n - 1].slope >= 1)
        return;
    pass_record &last = passes[n - 1];
    last.slope = 1;
    if (fractions)
        fractions[n - 1] = 0;
    for (int i = n - 2; i >= 0; --i)
        if (passes[i].slope > 0) {
            if (passes[i].slope == 1 || passes[i].length == last.length) {
                last.slope = passes[i].slope;
                passes[i].slope = 0;
                if (fractions)
                    fractions[n - 1] = fractions[i];
            }
            break;
        }
}

} // namespace zn::j2k
