// A block that holds a few region samples among its background. The region's reductions weigh 4^boost
// times the background's and carry the distortion tables' rounding at that scale; a region refinement
// priced a little below zero used to outweigh every background pass after it, so the block's running
// total never rose above its first cut and a budget holding every pass still left the block's whole
// background out: camera, one level, boost 12 on the centred rectangle, decoded at 20.5 dB with its
// bottom-left 128 x 128 flat grey (50.6 dB without a region). Checked on single blocks against their
// own bits, and on whole photographs against the picture coded without a region.
#include "jpeg2000/support/block_coding.h"
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace roi_mixed_block_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::BlockSetup;

namespace {

// The passes a threshold of 1 takes (what a budget holding every pass gives): up to the last cut.
int PassesAtTheLeastThreshold(const j2ktest::EncodedBlock &e)
{
    int taken = 0;
    for (int n = 0; n < e.N; ++n)
        if (e.passes[size_t(n)].slope >= 1)
            taken = n + 1;
    return taken;
}

struct MixedCase
{
    const char *name;
    int K;       // the band's fractional bits
    int shift;   // the region's boost over the background
    int regions; // region samples in the block (the rest is background)
    int top;     // magnitudes below 2^(K + top)
    bool max_shift;
};

} // namespace

// Background samples must come out of a block taken at the least threshold with their whole
// quantisation index, whatever the few region samples beside them cost. Before, the first four rows
// lost it in 17 to 24 of their 24 blocks; the last two show blocks that kept it then too.
TEST(J2kRoiMixedBlock, TheLeastThresholdKeepsTheBackgroundOfABlockWithAFewRegionSamples)
{
    const MixedCase cases[] = {
        {"boost 16, one region sample", 22, 16, 1, 9, false},
        {"boost 14, eight region samples", 22, 14, 8, 9, false},
        {"boost 20, a region corner of 40 samples", 22, 20, 40, 8, false},
        {"max-shift 21, down to plane 1", 22, 21, 3, 9, true},
        {"boost 12, three region samples", 22, 12, 3, 9, false},
        {"boost 4, half the block in the region", 10, 4, 2048, 10, false},
    };
    for (const MixedCase &c : cases) {
        SCOPED_TRACE(c.name);
        BlockSetup setup;
        setup.K = c.K;
        const int height = 64, width = 64;
        std::mt19937 rng(5150 + c.shift);
        int losing = 0;
        const int blocks = 24;
        for (int b = 0; b < blocks; ++b) {
            std::vector<int32_t> v(size_t(height) * size_t(width));
            std::vector<uint8_t> levels(v.size(), 0);
            std::vector<uint8_t *> rows;
            for (int y = 0; y < height; ++y)
                rows.push_back(levels.data() + size_t(y) * size_t(width));
            std::uniform_int_distribution<uint32_t> magnitude(0, (1u << (c.K + c.top)) - 1);
            std::uniform_int_distribution<int> coin(0, 1);
            for (int32_t &s : v)
                s = int32_t(magnitude(rng) | (coin(rng) ? 0x80000000u : 0u));
            // The region samples lie in one corner, as where a region's edge only touches a block. Each
            // lies near the middle of its top plane, with nine zero bits below that: the cleanup leaves
            // it almost exact, and the refinements after it are priced close to nothing, some below.
            const int top = c.K + c.top;
            for (int k = 0; k < c.regions; ++k) {
                const size_t i = size_t(k / width) * size_t(width) + size_t(k % width);
                levels[i] = uint8_t(c.shift);
                v[i] = int32_t((uint32_t(v[i]) & 0x80000000u) | 3u << (top - 2) |
                               (magnitude(rng) & ((1u << (top - 11)) - 1)));
            }
            block_roi roi;
            roi.shift = c.shift;
            roi.rows = rows.data();
            roi.mask_mode = c.max_shift;
            const auto e = j2ktest::EncodeBlock(v, height, width, setup, nullptr, &roi);
            const int taken = PassesAtTheLeastThreshold(e);
            ASSERT_GT(taken, 0);
            block_roi_mask mask;
            mask.shift = c.shift;
            mask.max_shift = c.max_shift;
            mask.rows = c.max_shift ? nullptr : rows.data();
            const auto out = j2ktest::DecodeBlock(e, taken, e.passes[size_t(taken - 1)].length, setup, false,
                                                  0, nullptr, &mask);
            int wrong = 0;
            for (size_t i = 0; i < v.size(); ++i) {
                if (levels[i] != 0)
                    continue;
                const uint32_t index = (uint32_t(v[i]) & kMagnitudeMask) >> c.K;
                const uint32_t got = (uint32_t(out[i]) & kMagnitudeMask) >> c.K;
                wrong += got != index ? 1 : 0;
            }
            losing += wrong > 0 ? 1 : 0;
        }
        EXPECT_EQ(losing, 0) << "blocks whose background lost part of its indices";
    }
}

namespace {
struct PhotoCase
{
    const char *photo;
    int levels;
    std::vector<std::string> region;
    int boost;
    bool max_shift;
};

bool InRect(int y, int x, int height, int width)
{
    return y >= height / 4 && y < int(height * 0.75) && x >= width / 4 && x < int(width * 0.75);
}
} // namespace

// Whole photographs at a budget holding every pass (12.5 bytes a sample): the background (outside the
// centred rectangle) within 1 dB of the picture coded without a region. OpenJPEG reads every stream
// whole, and reads the region-free reference as our decoder does.
TEST(J2kRoiMixedBlock, WholePhotographsKeepEveryBackgroundBlockAtABudgetHoldingEveryPass)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("moon", "png");
    const std::vector<std::string> centred = {"R", "0.25", "0.25", "0.5", "0.5"};
    const PhotoCase cases[] = {
        // 20.5 dB of background before, against 50.6 dB.
        {"camera", 1, centred, 12, false},
        {"camera", 1, centred, 20, false},
        {"camera", 1, centred, 12, true},
        // 34.3 dB of background before, against 50.0 dB.
        {"moon", 1, centred, 19, false},
        {"moon", 1, centred, 20, false},
    };
    zntest::ScratchDir dir;
    for (const PhotoCase &c : cases) {
        const std::string name = std::string(c.photo) + ", " + std::to_string(c.levels) +
                                 " level(s), boost " + std::to_string(c.boost) +
                                 (c.max_shift ? ", max-shift" : "");
        SCOPED_TRACE(name);
        const memory_image image = j2ktest::GreyPhoto(c.photo);
        ASSERT_EQ(image.components(), 1);
        const int h = image.heights[0], w = image.widths[0];
        auto background = [&](const memory_image &decoded) {
            return j2ktest::PsnrWhere(image, decoded, [&](int y, int x) { return !InRect(y, x, h, w); });
        };
        j2ktest::CodecSettings s;
        s.levels = c.levels;
        const auto plain_bytes = j2ktest::EncodeImage(image, s, {}, 0, dir.File("plain.j2k"));
        const memory_image plain = j2ktest::DecodeImage(dir.File("plain.j2k"));
        memory_image theirs;
        std::string log;
        ASSERT_TRUE(j2ktest::OpjReads(plain_bytes, dir, theirs, log)) << log;
        EXPECT_LE(j2ktest::MaxDifference(theirs, plain), 2);

        std::vector<std::string> words = {"-Rrgn", std::to_string(c.boost)};
        words.insert(words.end(), c.region.begin(), c.region.end());
        if (c.max_shift)
            words.push_back("-Rmax_shift");
        zn::MessageRecorder rec;
        std::vector<uint8_t> bytes;
        memory_image decoded;
        try {
            bytes = j2ktest::EncodeImage(image, s, words, 0, dir.File("roi.j2k"));
            decoded = j2ktest::DecodeImage(dir.File("roi.j2k"));
        } catch (const zn::RunAborted &) {
            FAIL() << j2ktest::ShownText(rec);
        }
        EXPECT_TRUE(j2ktest::ShownText(rec).empty()) << j2ktest::ShownText(rec);
        EXPECT_GE(background(decoded), background(plain) - 1.0);
        EXPECT_TRUE(j2ktest::OpjReads(bytes, dir, theirs, log)) << log;
        std::printf("  %s: background %.2f dB, %.2f dB without a region\n", name.c_str(), background(decoded),
                    background(plain));
    }
}

} // namespace roi_mixed_block_test
