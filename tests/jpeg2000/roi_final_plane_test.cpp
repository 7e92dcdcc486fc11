// The final midpoint of a completely decoded block under a region of interest. A region lifts its
// samples above the background inside a block, so they come down below the quantiser step; the
// midpoint of the last step belongs only to samples whose plane K - 1 was not decoded. Checked bit for
// bit on single blocks against what the coded planes say, and on a photograph, where a region may
// not come out worse than no region at the same budget.
#include "jpeg2000/support/block_coding.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/test_codec.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace roi_final_plane_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::BlockSetup;

namespace {

// What a complete decode of a sample lifted by `lift` planes must give, from the sample's own bits:
// everything from plane lowest + lift up exact, a 1 just below that for a significant sample, and the
// final midpoint 2^(K - 1) only where plane K - 1 lies below what was coded (or on every sample of a
// trellis-coded band, whose bits below the step carry nothing).
uint32_t Expected(uint32_t source, int lift, int lowest, int K, bool whole_indices, int known_from = 0)
{
    const int known = std::max(lowest + lift, known_from);
    const uint32_t kept = known >= 31 ? 0 : (source & kMagnitudeMask) >> known << known;
    uint32_t out = kept ? (source & 0x80000000u) | kept | (1u << (known - 1)) : 0;
    if (known >= K || whole_indices)
        out |= 1u << (K - 1);
    return out;
}

struct BlockCase
{
    const char *name;
    int K;
    int shift;          // the block's range of boosts (max-shift: the boost)
    bool max_shift;     // region samples found by magnitude
    bool whole_indices; // trellis-coded: nothing below the step
};

} // namespace

// Blocks of several region levels (for max-shift, region and background) coded completely: the
// region samples whose plane K - 1 was decoded used to get a 1 or-ed into it, which moved every one
// whose bit was 0 by half a step.
TEST(J2kRoiFinalPlane, ACompleteBlockKeepsTheDecodedBitsBelowTheStep)
{
    const BlockCase cases[] = {
        {"levels 0..2 of 2", 6, 2, false, false},
        {"levels 0..5 of 5, lifted past plane 1", 3, 5, false, false},
        {"max-shift 21", 10, 21, true, false},
        {"max-shift 19, two bits below the step", 14, 19, true, false},
        {"no region", 5, 0, false, false},
        {"trellis-coded, levels 0..2 of 2", 6, 2, false, true},
    };
    std::mt19937 rng(431);
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int height = 20, width = 24;
        BlockSetup setup;
        setup.K = c.K;
        std::vector<int32_t> v(size_t(height) * size_t(width));
        std::vector<uint8_t> levels(v.size());
        std::vector<uint8_t *> rows;
        for (int y = 0; y < height; ++y)
            rows.push_back(levels.data() + size_t(y) * size_t(width));
        std::uniform_int_distribution<int> index(0, 40), low(0, (1 << c.K) - 1), coin(0, 1);
        for (size_t i = 0; i < v.size(); ++i) {
            const int x = int(i % size_t(width));
            // Max-shift has only the region (left) and the background; explicit regions use every level.
            levels[i] = uint8_t(c.max_shift ? (x < width / 2 ? c.shift : 0) : (x * (c.shift + 1)) / width);
            uint32_t q = uint32_t(index(rng));
            if (c.max_shift && levels[i] != 0 && q == 0)
                q = 1; // a region sample of index 0 reads as background to max-shift
            const uint32_t fraction = c.whole_indices ? 0 : uint32_t(low(rng));
            const uint32_t magnitude = q == 0 && coin(rng) ? 0 : (q << c.K) | fraction;
            v[i] = int32_t(magnitude | (coin(rng) ? 0x80000000u : 0u));
        }
        block_roi roi;
        roi.shift = c.shift;
        roi.rows = rows.data();
        roi.mask_mode = c.max_shift; // max-shift keeps a region sample's top `shift` bits only
        const auto e = j2ktest::EncodeBlock(v, height, width, setup, nullptr, c.shift ? &roi : nullptr);
        ASSERT_EQ(e.N, 3 * std::min(31 - std::max(c.K - c.shift, 1), 30) - 2);
        block_roi_mask mask;
        mask.shift = c.shift;
        mask.max_shift = c.max_shift;
        mask.rows = c.max_shift ? nullptr : rows.data();
        mask.whole_indices = c.whole_indices;
        const int lowest = std::max(c.K - c.shift, 1);
        for (bool plain : {false, true}) {
            const auto out = j2ktest::DecodeBlock(e, e.N, e.passes.back().length, setup, plain, 0, nullptr,
                                                  c.shift ? &mask : nullptr);
            int differing = 0;
            std::string first;
            for (size_t i = 0; i < v.size(); ++i) {
                const uint32_t source = uint32_t(v[i]);
                int lift = c.shift - levels[i];
                if (c.max_shift && (source & kMagnitudeMask) == 0)
                    lift = c.shift; // nothing tells a zero region sample from the background
                // Below its top `shift` bits a max-shift region sample carries nothing: its known
                // bits end there, and the middle of the rest lies just below.
                const int known_from = c.max_shift && lift == 0 ? 31 - c.shift : 0;
                const uint32_t want = Expected(source, lift, lowest, c.K, c.whole_indices, known_from);
                if (uint32_t(out[i]) != want && differing++ == 0)
                    first = "sample " + std::to_string(i) + " of level " + std::to_string(levels[i]) + ": " +
                            std::to_string(uint32_t(out[i])) + ", not " + std::to_string(want);
            }
            EXPECT_EQ(differing, 0) << (plain ? "plain" : "speed-up") << " passes, first " << first;
        }
    }
}

namespace {
// The module's block settings (4 levels, 32 x 32 blocks, no SOP) and the given options.
double CentreAt(const memory_image &image, const std::vector<std::string> &options, int64_t budget,
                size_t *bytes, const std::vector<std::string> &decoder_options = {})
{
    zntest::ScratchDir dir;
    std::vector<std::string> words = {"-Cblk", "32", "-Bresync", "N"};
    words.insert(words.end(), options.begin(), options.end());
    j2ktest::CodecSettings s;
    s.levels = 4;
    *bytes = j2ktest::EncodeImage(image, s, words, budget, dir.File("f.j2k")).size();
    j2ktest::DecodeOptions o;
    o.args = decoder_options;
    return j2ktest::CentrePsnr(image, j2ktest::DecodeImage(dir.File("f.j2k"), o));
}
} // namespace

// At 100,000 bytes every block is coded to its last plane, and the region's edge blocks carry its
// samples below the step. With the midpoint or-ed over their decoded bits the centre came out at
// 49.53 dB with boost 5, below the 49.69 dB of no region at all.
TEST(J2kRoiFinalPlane, ARegionIsNeverWorseThanNoRegionAtTheSameBudget)
{
    ZN_REQUIRE_PHOTO("astronaut", "png");
    const memory_image image = j2ktest::GreyPhoto("astronaut");
    ASSERT_EQ(image.components(), 1);
    ASSERT_EQ(image.heights[0], 512);
    const int64_t budget = 100000;
    size_t bytes = 0;
    const double plain = CentreAt(image, {}, budget, &bytes);
    std::printf("  no region: centre %.2f dB, %zu bytes\n", plain, bytes);
    for (const char *boost : {"3", "5", "10"}) {
        SCOPED_TRACE(boost);
        const double roi = CentreAt(image, {"-Rrgn", boost, "C", "0.5", "0.5", "0.2"}, budget, &bytes);
        std::printf("  boost %s: centre %.2f dB, %zu bytes\n", boost, roi, bytes);
        EXPECT_LE(bytes, size_t(budget));
        EXPECT_GT(roi, plain) << "centre with the region " << roi << " dB, without " << plain << " dB";
    }
}

// A trellis-coded band carries whole indices, and the trellis decoder takes only blocks whose every
// sample carries the final midpoint: the region's complete blocks keep it on every sample, so the
// trellis still decodes them and the picture beats the plain scalar reading of the same stream.
TEST(J2kRoiFinalPlane, TrellisCodedRegionBlocksStayTrellisDecoded)
{
    ZN_REQUIRE_PHOTO("astronaut", "png");
    const memory_image image = j2ktest::GreyPhoto("astronaut");
    ASSERT_EQ(image.components(), 1);
    const std::vector<std::string> options = {"-Qtcq", "-Rrgn", "5", "C", "0.5", "0.5", "0.2"};
    size_t bytes = 0;
    const double trellis = CentreAt(image, options, 1 << 24, &bytes);
    const double scalar = CentreAt(image, options, 1 << 24, &bytes, {"-Qno_tcq"});
    std::printf("  trellis-coded with a region: centre %.2f dB, read as scalar %.2f dB, %zu bytes\n", trellis,
                scalar, bytes);
    EXPECT_GT(trellis, scalar + 0.5);
}

} // namespace roi_final_plane_test
