// At a budget that holds every coded pass, every region boost the encoder accepts must leave the
// background (the samples outside the region) within 1 dB of the picture coded without a region:
// irreversible, 0 to 5 levels, explicit regions and max-shift. The region weighs its samples 4^boost
// times the background's, and the background's gains used to vanish in the block's cumulative
// distortion, so even such a budget dropped their passes: on a 97 x 61 crop of the camera, boost 22
// (the largest that fits) gave 31 dB of background against 51 dB without a region. opj_decompress
// reads every stream written here, and reads the region-free reference as our decoder does. The
// region itself comes out no worse than without a region either.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace roi_background_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {

// The region: the centred rectangle of half the height and half the width. Its rows and columns as
// the region encoder computes them (the fractions are exact in a float).
const std::vector<std::string> kRectangle = {"R", "0.25", "0.25", "0.5", "0.5"};

bool InRegion(int y, int x, int height, int width)
{
    return y >= height / 4 && y < int(height * 0.75) && x >= width / 4 && x < int(width * 0.75);
}

// PSNR over the background, or over the region.
double PartPsnr(const memory_image &source, const memory_image &decoded, bool region = false)
{
    const int h = source.heights[0], w = source.widths[0];
    return j2ktest::PsnrWhere(source, decoded, [&](int y, int x) { return InRegion(y, x, h, w) == region; });
}

const auto &Named = j2ktest::NumberAfter;
const char *const kLargest = j2ktest::kLargestBoost;
const char kAtLeast[] = "it is necessary to use a boost value of at least ";

struct Row
{
    const char *photo;
    int top, left, height, width;
    int levels;
    bool max_shift;
    bool every_boost; // else the largest accepted boost alone
};

struct Coded
{
    bool accepted = false;
    std::string shown;
    std::vector<uint8_t> bytes;
    memory_image decoded;
};

Coded Code(const memory_image &image, const Row &r, int boost, const zntest::ScratchDir &dir)
{
    j2ktest::CodecSettings s;
    s.levels = r.levels;
    std::vector<std::string> words;
    if (boost > 0) {
        words = {"-Rrgn", std::to_string(boost)};
        words.insert(words.end(), kRectangle.begin(), kRectangle.end());
        if (r.max_shift)
            words.push_back("-Rmax_shift");
    }
    Coded c;
    zn::MessageRecorder rec;
    try {
        c.bytes = j2ktest::EncodeImage(image, s, words, 0, dir.File("roi.j2k")); // every pass fits
        c.decoded = j2ktest::DecodeImage(dir.File("roi.j2k"));
        c.accepted = true;
    } catch (const zn::RunAborted &) {
    }
    c.shown = j2ktest::ShownText(rec);
    return c;
}

} // namespace

TEST(J2kRoiBackground, EveryAcceptedBoostKeepsTheBackgroundAtABudgetHoldingEveryPass)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("coins", "png");
    const memory_image camera = j2ktest::GreyPhoto("camera"), coins = j2ktest::GreyPhoto("coins");
    std::vector<Row> rows;
    for (int levels = 0; levels <= 5; ++levels)
        for (bool max_shift : {false, true})
            rows.push_back({"camera", 200, 200, 61, 97, levels, max_shift, true});
    // Coins whole, one level, boost 20: 46.3 dB of background against 50.1 dB without a region.
    rows.push_back({"coins", 0, 0, 303, 384, 1, false, false});
    zntest::ScratchDir dir;
    for (const Row &r : rows) {
        const std::string name = std::string(r.photo) + ", " + std::to_string(r.levels) + " levels, " +
                                 (r.max_shift ? "max-shift" : "explicit");
        SCOPED_TRACE(name);
        const memory_image image = j2ktest::Crop(std::string(r.photo) == "camera" ? camera : coins, r.top,
                                                 r.left, r.height, r.width);
        ASSERT_EQ(image.components(), 1);

        const Coded plain = Code(image, r, 0, dir);
        ASSERT_TRUE(plain.accepted) << plain.shown;
        const double reference = PartPsnr(image, plain.decoded);
        const double region_reference = PartPsnr(image, plain.decoded, true);
        memory_image theirs;
        std::string log;
        ASSERT_TRUE(j2ktest::OpjReads(plain.bytes, dir, theirs, log)) << log;
        ASSERT_EQ(theirs.heights, plain.decoded.heights);
        EXPECT_LE(j2ktest::MaxDifference(theirs, plain.decoded), 2);

        // The accepted boosts from what the refusals name: up to the largest that fits, and with
        // max-shift from the least the decoder needs.
        const int largest = Named(Code(image, r, 31, dir).shown, kLargest);
        ASSERT_GT(largest, 0);
        int least = 1;
        if (r.max_shift) {
            least = Named(Code(image, r, 1, dir).shown, kAtLeast);
            ASSERT_GT(least, 1);
            ASSERT_LE(least, largest);
            EXPECT_FALSE(Code(image, r, least - 1, dir).accepted);
        }
        const Coded above = Code(image, r, largest + 1, dir);
        EXPECT_FALSE(above.accepted);
        EXPECT_EQ(Named(above.shown, kLargest), largest) << above.shown;

        for (int boost = r.every_boost ? least : largest; boost <= largest; ++boost) {
            SCOPED_TRACE("boost " + std::to_string(boost));
            const Coded roi = Code(image, r, boost, dir);
            ASSERT_TRUE(roi.accepted) << roi.shown;
            EXPECT_TRUE(roi.shown.empty()) << roi.shown;
            EXPECT_GE(PartPsnr(image, roi.decoded), reference - 1.0);
            // Nor may the region come out worse: max-shift at its least boost keeps the region's
            // samples down to their step, and they missed the step's middle (1.5 dB at 1 level).
            EXPECT_GE(PartPsnr(image, roi.decoded, true), region_reference - 0.1);
            if (boost == largest) {
                // opj_decompress has no reading of our explicit regions and sets its max-shift
                // threshold elsewhere (the region keeps bits below its quantiser step): it is
                // asked only to read the stream whole.
                EXPECT_TRUE(j2ktest::OpjReads(roi.bytes, dir, theirs, log)) << log;
                EXPECT_EQ(theirs.heights, roi.decoded.heights);
                std::printf("  %s: background %.2f dB without a region, %.2f dB at boost %d\n", name.c_str(),
                            reference, PartPsnr(image, roi.decoded), boost);
            }
        }
    }
}

} // namespace roi_background_test
