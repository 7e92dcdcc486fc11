// Rate-distortion slopes of a coded block. Every block is coded completely; afterwards only the
// passes on the lower convex hull of its (bytes, distortion reduction) curve are places where it
// may be cut, each marked with a logarithmic slope code. An image-wide histogram of bytes against
// slope lets layer formation guess a threshold before it measures one.
#pragma once

#include <cstdint>

namespace zn::j2k {

// One coding pass of a block as the encoder records it. Every coded block keeps these until its
// last packet is written, so they are packed into 6 bytes: a block's code stays far below 2^30
// bytes, and a slope code is at most kLargestSlopeCode.
struct [[gnu::packed]] pass_record
{
    int32_t length : 31; // cumulative code bytes after this pass
    int32_t slope : 16;  // -1 no distortion reduction, 0 not a truncation point, else the slope code
    uint32_t terminated : 1;
};
static_assert(sizeof(pass_record) == 6);

inline constexpr int kSlopeBins = 64;
inline constexpr int16_t kLargestSlopeCode = 62 * 512 + 511;
inline constexpr int kNothingThreshold = 32767; // a threshold that admits no pass

// 512 x exponent + mantissa, an approximate logarithm of x; every x below 1 gives 1.
int16_t slope_code(double x);

// Where x lies within its code, 0 .. 65535 over two code steps around it: passes that share a code
// are ordered by it. It grows with x while the code stays the same; only the ends of the scale (x
// below 1, beyond the largest code) read as the bottom or the top.
uint16_t slope_fraction(double x);

// The codes reach slopes up to 2^63; a region boosted by b planes weighs 4^b times its background, so
// its slopes reach up to 2^(63 + 2b). With regions in the picture every slope is coded as
// slope^power, power = 63 / (63 + 2b) for the largest boost b: the scale shrinks evenly and no
// region pass is squeezed into the largest code, where passes tie and a budget that cannot hold them
// all takes none. Without regions the power is 1 and the codes are those of the slopes themselves.
double slope_code_power(int largest_boost);

// Marks the truncation points of passes 0..n-1 from their lengths and cumulative distortion
// reductions. A pass that reduces distortion at no cost before any truncation point gets the
// largest code. `gains`, when given, holds each pass's own reduction: where the difference of two
// cumulative sums has lost the small gains after a large one (a region boosted by b planes weighs
// 4^b times its background), the gains between the two points are summed instead. `power` is
// slope_code_power's for the picture. `fractions`, when given, receives each truncation point's
// slope_fraction, which orders the passes that share a code.
void compute_slopes(pass_record *passes, const double *distortion, int n, const double *gains = nullptr,
                    double power = 1.0, uint16_t *fractions = nullptr);

// Adds the block's bytes per slope exponent to the histogram: bin j gets the bytes kept if every
// pass of slope exponent j or more were kept.
void add_to_histogram(int32_t histogram[kSlopeBins], const pass_record *passes, int n);

// The rules for the final pass: with no truncation every pass must reach the stream, and a
// reversible band must be able to reach its exact last plane. A last pass that takes an earlier
// point's slope takes its fraction too.
void apply_last_pass_rules(pass_record *passes, int n, bool started, bool reversible, bool no_truncation,
                           uint16_t *fractions = nullptr);

} // namespace zn::j2k
