// Regions at the largest boosts under small budgets. A region weighs 4^b times its background in the
// rate control, and the largest boosts pushed its slopes past the largest slope code: its passes tied
// there, and a budget that could not hold them all took none, writing headers and empty packets (a
// flat grey picture). The table codes the centres of camera and moon (256 x 256) at 0.05 to 0.2 bits
// per pixel, with and without a region at the same budget, and judges both with one decoder:
// opj_decompress where it reads the region stream as we do (max-shift: reversible, or irreversible
// with no levels), else ours (explicit regions travel in a comment segment that OpenJPEG skips;
// irreversible max-shift with levels it reads differently). The region's PSNR is taken over the
// rectangle the region option names, so it measures what the boost was asked to favour.
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace roi_small_budget_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {

struct Picture
{
    const char *name;
    memory_image image;
};

// The largest boost the coding parameters take, as the refusal of boost 31 names it.
int LargestBoost(const memory_image &image, const CodecSettings &s, bool max_shift,
                 const zntest::ScratchDir &dir)
{
    std::vector<std::string> words = {"-Rrgn", "31", "R", "0.25", "0.25", "0.5", "0.5"};
    if (max_shift)
        words.push_back("-Rmax_shift");
    const j2ktest::Outcome o = j2ktest::EncodeOutcome(image, s, words, 100000, dir);
    return o.refused ? j2ktest::NumberAfter(o.shown, j2ktest::kLargestBoost) : -1;
}

// The decoded picture, by OpenJPEG or by our decoder; an empty picture when the decoder refuses it.
memory_image Decoded(const std::vector<uint8_t> &stream, bool by_openjpeg, const zntest::ScratchDir &dir,
                     std::string *log)
{
    memory_image out;
    if (by_openjpeg) {
        if (!j2ktest::OpjReads(stream, dir, out, *log))
            return memory_image{};
        return out;
    }
    try {
        return j2ktest::DecodeBytes(stream);
    } catch (const std::exception &e) {
        *log = e.what();
        return memory_image{};
    }
}

bool Flat(const memory_image &image)
{
    const std::vector<int32_t> &p = image.planes[0];
    for (int32_t v : p)
        if (v != p[0])
            return false;
    return true;
}

} // namespace

TEST(J2kRoiSmallBudget, TheLargestBoostsWriteTheirRegionWhereAPassFitsAndBeatNoRegion)
{
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("moon", "png");
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_TOOL("convert");
    const int side = 256;
    const Picture pictures[] = {{"camera", j2ktest::Crop(j2ktest::GreyPhoto("camera"), 128, 128, side, side)},
                                {"moon", j2ktest::Crop(j2ktest::GreyPhoto("moon"), 128, 128, side, side)}};
    // The region: the centre quarter, rows and columns [side / 4, 3 side / 4) as the option names it.
    const std::vector<std::string> region = {"-Rrgn", "", "R", "0.25", "0.25", "0.5", "0.5"};
    auto inside = [&](int y, int x) {
        return y >= side / 4 && y < 3 * side / 4 && x >= side / 4 && x < 3 * side / 4;
    };
    const double rates[] = {0.05, 0.1, 0.2};
    zntest::ScratchDir dir;
    int cases = 0, by_openjpeg = 0;
    double least_margin = 1e9;
    for (const Picture &p : pictures) {
        ASSERT_EQ(p.image.components(), 1) << p.name;
        for (int levels = 0; levels <= 2; ++levels)
            for (bool reversible : {false, true}) {
                CodecSettings s;
                s.levels = levels;
                s.reversible = reversible;
                for (bool max_shift : {false, true}) {
                    const int largest = LargestBoost(p.image, s, max_shift, dir);
                    ASSERT_GT(largest, 1) << p.name << " levels " << levels;
                    // Streams OpenJPEG reads as we do; the others our decoder judges.
                    const bool openjpeg = max_shift && (reversible || levels == 0);
                    for (double rate : rates) {
                        const int64_t budget = int64_t(rate * side * side / 8);
                        const j2ktest::Outcome plain = j2ktest::EncodeOutcome(p.image, s, {}, budget, dir);
                        ASSERT_FALSE(plain.refused) << plain.shown;
                        std::string log;
                        const memory_image plain_out = Decoded(plain.bytes, openjpeg, dir, &log);
                        ASSERT_EQ(plain_out.components(), 1) << log;
                        const double plain_region = j2ktest::PsnrWhere(p.image, plain_out, inside);
                        for (int boost : {largest, largest - 1}) {
                            const std::string what =
                                std::string(p.name) + " levels " + std::to_string(levels) +
                                (reversible ? " reversible" : " irreversible") +
                                (max_shift ? " max-shift" : " explicit") + " boost " + std::to_string(boost) +
                                " at " + std::to_string(budget) + " bytes";
                            SCOPED_TRACE(what);
                            std::vector<std::string> words = region;
                            words[1] = std::to_string(boost);
                            if (max_shift)
                                words.push_back("-Rmax_shift");
                            const j2ktest::Outcome roi =
                                j2ktest::EncodeOutcome(p.image, s, words, budget, dir);
                            ASSERT_FALSE(roi.refused) << roi.shown;
                            EXPECT_LE(int64_t(roi.bytes.size()), budget);
                            const memory_image out = Decoded(roi.bytes, openjpeg, dir, &log);
                            ASSERT_EQ(out.components(), 1) << log;
                            // The region-free stream shows that a pass fits this budget.
                            if (!Flat(plain_out)) {
                                EXPECT_FALSE(Flat(out)) << "headers alone: " << roi.bytes.size() << " bytes";
                            }
                            const double region_psnr = j2ktest::PsnrWhere(p.image, out, inside);
                            EXPECT_GE(region_psnr, plain_region)
                                << "region " << region_psnr << " dB, without a region " << plain_region
                                << " dB";
                            least_margin = std::min(least_margin, region_psnr - plain_region);
                            ++cases;
                            by_openjpeg += openjpeg ? 1 : 0;
                        }
                    }
                }
            }
    }
    std::printf("  %d region streams (%d judged by opj_decompress); the region gains at least %.2f dB\n",
                cases, by_openjpeg, least_margin);
}

} // namespace roi_small_budget_test
