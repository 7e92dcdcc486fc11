// Layer targets and thresholds. The targets between two given rates grow geometrically, since
// quality rises roughly with the logarithm of the rate; a layer that would add almost nothing over
// the one below is dropped rather than cost a packet head per precinct.
#include "jpeg2000/layer_targets.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/local_services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zn::j2k {

std::vector<layer_record> make_layer_table(command_line *args, int64_t pixels, int32_t budget)
{
    std::vector<layer_record> layers;
    const char *const *params = nullptr;
    // A negative count means "-Clayers" was not given or there are no arguments; zero means it was
    // given with no parameters.
    const int count = args ? args->find("-Clayers", -1, &params) : -1;
    if (count < 0) {
        // The single layer is fixed, so its threshold is searched for exactly against the budget.
        layers.push_back(layer_record{budget, 0, 1, 0});
        return layers;
    }
    if (count == 0) {
        // Sixty layers with three fixed points: 0.001875 and 0.25 bytes per pixel are 0.015 and 2
        // bits per pixel, and form_layer_targets spaces the unset layers between them.
        layers.resize(60);
        layers[0] = layer_record{static_cast<int32_t>(double(pixels) * 0.001875), 0, 1, 0};
        layers[49] = layer_record{static_cast<int32_t>(double(pixels) * 0.25), 0, 1, 0};
        layers[59] = layer_record{budget, 0, 1, 0};
        return layers;
    }
    int32_t last = 0;
    for (int i = 0; i < count;) {
        const char *p = params[i];
        double rate = 0;
        // A parameter that is neither a number nor a "+" block ends the specification, and the
        // parameters after it are not read here.
        if (p[0] != '+' && std::sscanf(p, "%lf", &rate) != 1)
            break;
        if (p[0] == '+' || !(rate > 0))
            local_error(
                "The `-Clayers' argument must have zero or more specification blocks, each starting with a "
                "valid positive bit-rate parameter; found \"%s\" instead!",
                p);
        // Bytes are pixels x rate / 8, so 0.5 bits per pixel on 1,000,000 pixels gives 62500; the
        // clamp keeps tiny rates at one byte and huge ones within int32_t.
        const int32_t target =
            static_cast<int32_t>(std::clamp(double(pixels) * rate * 0.125, 1.0, double(INT32_MAX)));
        if (target <= last)
            local_error("The bit-rates supplied to `-Clayers' must appear in increasing order!");
        last = target;
        layers.push_back(layer_record{target, 0, 1, 0});
        ++i;
        // "+N" after a rate adds N unfixed layers above it, to be placed between this rate and the
        // next.
        if (i < count && params[i][0] == '+') {
            int extra = -1;
            if (std::sscanf(params[i] + 1, "%d", &extra) != 1 || extra < 0)
                local_error(
                    "The `-Clayers' argument contains an incorrectly formatted parameter identifying extra "
                    "bit-stream layers!");
            if (extra > 65535 - static_cast<int>(layers.size()))
                local_error(
                    "The `-Clayers' argument asks for more than 65535 quality layers, which the code-stream "
                    "cannot signal!");
            layers.insert(layers.end(), size_t(extra), layer_record{});
            ++i;
        }
    }
    // The budget closes the table as its last, fixed layer.
    layers.push_back(layer_record{budget, 0, 1, 0});
    return layers;
}

void budget_below_headers(int64_t least, int64_t pixels)
{
    // The rate is rounded up, so that the rate named is enough.
    const double rate =
        std::ceil(double(least) * 8.0 / double(std::max<int64_t>(pixels, 1)) * 1000.0) / 1000.0;
    local_error(
        "Requested target bit-rate is probably too small to accommodate the global header, let alone any "
        "coded subband samples!  These settings need at least %lld bytes (%.3f bits per pixel).",
        static_cast<long long>(least), rate);
}

bool form_layer_targets(std::vector<layer_record> &layers, int32_t M)
{
    const int32_t H = kHeaderAllowance;
    // F is where the last layer ends: the budget less the header allowance.
    const int32_t F = layers.back().target - H;
    size_t i = 0;
    int32_t I = M;
    auto log_of = [](int32_t target) { return std::log(double(std::max<int32_t>(1, target))); };
    while (i + 1 < layers.size()) {
        size_t j = i + 1;
        // j is the next fixed layer, or the last layer when none is fixed.
        while (!layers[j].fixed && j + 1 < layers.size())
            ++j;
        double e = log_of(layers[i].target);
        const double d = log_of(layers[j].target);
        while (i < j) {
            // Stepping in logarithms makes the targets grow geometrically: for 1000, one unset
            // layer and 100000, the step is half the log gap, so the targets become 800, then
            // 10000 - 200 = 9800, and the last becomes F = 99800.
            const int32_t g = static_cast<int32_t>(std::exp(e)) - H;
            layers[i].target = g;
            // The remaining log gap is split again over the layers left, so an erased layer's
            // share passes to those above it.
            e += (d - e) / double(j - i);
            const int32_t previous = i > 0 ? layers[i - 1].target : 0;
            // A layer adding fewer than M bytes over the one below is erased; its slot now holds
            // the next layer, so i stays where it is.
            if (g - previous < M) {
                layers.erase(layers.begin() + std::ptrdiff_t(i));
                --j;
            } else {
                if (g < F)
                    I = g - previous;
                ++i;
            }
        }
    }
    i = layers.size() - 1;
    layers[i].target = F;
    // Layers lying closer to F than that increment less one are erased, so the final layer adds a
    // similar amount.
    while (i > 0 && F - layers[i - 1].target < I - 1) {
        layers.erase(layers.begin() + std::ptrdiff_t(i - 1));
        --i;
    }
    layers[0].fixed = 1;
    return !(i == 0 && F <= 0);
}

int estimate_threshold(const int32_t hist[kSlopeBins], int T, int32_t A, int32_t G)
{
    auto ln = [](double v) { return std::log(std::max(1.0, v)); };
    // Bins are 512 threshold units wide; i is the highest bin starting below T, at most 62, so j =
    // i + 1 stays a valid bin.
    int i = 62;
    while (i >= 0 && 512 * i >= T)
        --i;
    int j = i + 1;
    if (i >= 0 && hist[j] != hist[i]) {
        double Hj = hist[j], Hi = hist[i], Ap = A;
        // An empty bin has no logarithm, so all three values are shifted up by Hi + 1.
        if (hist[j] == 0) {
            Hj = Hi + 1;
            Ap = Hi + A + 1;
            Hi = 2 * Hi + 1;
        }
        // x is T as a fractional bin: T = 1280 gives 2 + log2(1 + 256/512), about 2.585.
        const double x = (T >> 9) + std::log2(1.0 + double(T & 511) / 512.0);
        const double predicted = ln(Hj) + (ln(Hi) - ln(Hj)) * (x - j) / double(i - j);
        const double c = ln(Ap) - predicted;
        // If the previous layer produced e^c times the bytes the histogram predicted, G is divided
        // by that factor.
        if (c > 0)
            G = static_cast<int32_t>(std::exp(ln(G) - c));
    }
    int k = j;
    // Counts fall as bins rise; k is the highest bin at or below j holding more than G bytes, and
    // l the bin above it.
    while (k >= 0 && hist[k] <= G)
        --k;
    if (k == 63)
        k = 62;
    const int l = k + 1;
    if (k >= 0 && hist[l] != hist[k]) {
        double Hl = hist[l], Hk = hist[k], Gp = G;
        if (hist[l] == 0) {
            Hl = Hk + 1;
            Gp = Hk + G + 1;
            Hk = 2 * Hk + 1;
        }
        // g is the fractional bin where the log-linear line between bins k and l reaches G.
        const double g = l + (k - l) * (ln(Gp) - ln(Hl)) / (ln(Hk) - ln(Hl));
        const double q = std::floor(g);
        // This inverts the mapping used for x: q is the bin and m the rounded 9-bit fraction,
        // carried into the next bin at 512.
        const double m = std::floor((std::exp2(g - q) - 1) * 512 + 0.5);
        if (m < 0)
            return static_cast<int>(512 * q);
        if (m > 511)
            return static_cast<int>(512 * (q + 1));
        return static_cast<int>(512 * q + m);
    }
    return 512 * l;
}

int bisect_threshold(const int32_t hist[kSlopeBins], int upper, int32_t G, bool from_zero,
                     const std::function<int64_t(int)> &simulate_total)
{
    int d = upper, e = 0;
    if (from_zero) {
        d = kNothingThreshold;
    } else {
        int n = 63;
        while (n >= 1 && hist[n] < G)
            --n;
        // The lower bound starts at the highest bin whose count reaches G, stepped down a bin when
        // it is not below the upper bound.
        e = 512 * std::max(n, 0);
        if (e >= d && n > 0)
            e -= 512;
    }
    int f = (e + d + 1) / 2;
    for (;;) {
        // Too many bytes: f becomes the lower bound, and the search resumes from d, which is known
        // to be within G.
        if (simulate_total(f) > G) {
            e = f;
            f = d;
        }
        const int h = (e + f + 1) / 2;
        // h reaches f only when f = e + 1; for example, with e = 0 and d = 4, f = 2 is within, f =
        // 1 is too large, and h = 2 is returned.
        if (h >= f)
            return h;
        d = f;
        f = h;
    }
}

} // namespace zn::j2k
