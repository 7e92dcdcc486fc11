// Regions spend their budget as streams without them do. With regions the slope codes are coarser and
// passes of different slope share one; a region's steepest passes can also be long. A threshold that
// took all of a code's passes overran the budget and the one above left much of it unused (moon with
// boost 11 at 0.3 bits per pixel stopped at 79% of its budget; coins at 0.03 wrote headers alone for
// every boost). The table codes centre crops (256 x 256) of the three sample photographs at 0 to 5
// levels, irreversible and reversible, with an explicit and a max-shift centre rectangle of the
// smallest, a middle and the largest boost the parameters take, at 0.03 to 0.3 bits per pixel. Each
// region stream must spend at least 90% of what the region-free stream spends at that budget, and
// its region's PSNR must be no lower than the region-free stream's beyond 0.1 dB, or else the loss
// must be the region marker's: given the marker's bytes on top of the budget, the region stream is no
// lower (an explicit region's comment segment takes 28 bytes, a ninth of a 0.03 bit-per-pixel stream).
// One decoder judges both streams: opj_decompress where it reads the region stream as we do (max-
// shift, reversible or with no levels), else ours. The sweep is dealt into slices of pictures and
// levels.
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"

#include "support/sweep_slices.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace roi_budget_fill_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {

constexpr int kSide = 256;
constexpr unsigned kSlices = 6;
const char *const kPictures[] = {"camera", "coins", "moon"};
constexpr int kLevels = 6; // 0 .. 5
// Under the sanitizers the sweep takes every other level (0, 2 and 4); the plain build takes them all.
constexpr int kLevelStep = zntest::kUnderSanitizers ? 2 : 1;
const double kRates[] = {0.03, 0.05, 0.1, 0.2, 0.3};

// The region: the centre quarter, rows and columns [side / 4, 3 side / 4) as the option names them.
bool Inside(int y, int x)
{
    return y >= kSide / 4 && y < 3 * kSide / 4 && x >= kSide / 4 && x < 3 * kSide / 4;
}

std::vector<std::string> RegionWords(int boost, bool max_shift)
{
    std::vector<std::string> words = {"-Rrgn", std::to_string(boost), "R", "0.25", "0.25", "0.5", "0.5"};
    if (max_shift)
        words.push_back("-Rmax_shift");
    return words;
}

// The boosts the parameters take: the refusal of boost 31 names the largest; max-shift refuses the
// boosts below what tells region samples from the background.
std::pair<int, int> BoostRange(const memory_image &image, const CodecSettings &s, bool max_shift,
                               const zntest::ScratchDir &dir)
{
    const j2ktest::Outcome top = j2ktest::EncodeOutcome(image, s, RegionWords(31, max_shift), 100000, dir);
    const int largest = top.refused ? j2ktest::NumberAfter(top.shown, j2ktest::kLargestBoost) : 31;
    int smallest = 1;
    while (max_shift && smallest < largest &&
           j2ktest::EncodeOutcome(image, s, RegionWords(smallest, true), 100000, dir).refused)
        ++smallest;
    return {smallest, largest};
}

// Where the main header ends: the first tile-part's marker, found by walking the header's segments.
size_t MainHeaderBytes(const std::vector<uint8_t> &stream)
{
    size_t at = 2; // SOC
    while (at + 4 <= stream.size()) {
        if (stream[at] == 0xFF && stream[at + 1] == 0x90)
            return at;
        at += 2 + (size_t(stream[at + 2]) << 8 | stream[at + 3]);
    }
    return stream.size();
}

struct Judged
{
    bool read = false;
    double region_psnr = 0;
    bool flat = true;
    std::string log;
};

Judged Judge(const memory_image &original, const std::vector<uint8_t> &stream, bool by_openjpeg,
             const zntest::ScratchDir &dir)
{
    Judged j;
    memory_image out;
    if (by_openjpeg) {
        j.read = j2ktest::OpjReads(stream, dir, out, j.log);
    } else {
        try {
            out = j2ktest::DecodeBytes(stream);
            j.read = true;
        } catch (const std::exception &e) {
            j.log = e.what();
        }
    }
    if (!j.read || out.components() != 1)
        return j;
    j.region_psnr = j2ktest::PsnrWhere(original, out, Inside);
    const std::vector<int32_t> &p = out.planes[0];
    j.flat = std::all_of(p.begin(), p.end(), [&](int32_t v) { return v == p[0]; });
    return j;
}

struct Tally
{
    int streams = 0, by_openjpeg = 0, marker_losses = 0;
    double least_spend = 1e9, least_margin = 1e9;
};
Tally g_tally;
[[maybe_unused]] const ::testing::Environment *const kPrintTally = zntest::PrintAfterTheLastTest([] {
    if (g_tally.streams > 0)
        std::printf(
            "  %d region streams (%d judged by opj_decompress) spend at least %.1f%% of the region-free "
            "streams' bytes; their region's PSNR is at least %.2f dB against them (%d given their "
            "marker's bytes)\n",
            g_tally.streams, g_tally.by_openjpeg, 100 * g_tally.least_spend, g_tally.least_margin,
            g_tally.marker_losses);
});

class RoiBudgetFill : public ::testing::TestWithParam<unsigned>
{
};

} // namespace

TEST_P(RoiBudgetFill, RegionStreamsSpendTheirBudgetAndKeepTheirRegion)
{
    for (const char *name : kPictures)
        ZN_REQUIRE_PHOTO(name, "png");
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_TOOL("convert");
    const unsigned combinations = unsigned(std::size(kPictures)) * kLevels;
    const auto [from, to] = zntest::SliceOf(0, combinations, GetParam(), kSlices);
    zntest::ScratchDir dir;
    std::map<std::string, memory_image> crops;
    for (unsigned k = from; k < to; ++k) {
        const char *name = kPictures[k / kLevels];
        const int levels = int(k % kLevels);
        if (levels % kLevelStep != 0)
            continue;
        if (!crops.count(name)) {
            const memory_image photo = j2ktest::GreyPhoto(name);
            ASSERT_EQ(photo.components(), 1) << name;
            crops[name] = j2ktest::Crop(photo, (photo.heights[0] - kSide) / 2, (photo.widths[0] - kSide) / 2,
                                        kSide, kSide);
        }
        const memory_image &image = crops[name];
        ASSERT_EQ(image.components(), 1) << name;
        for (bool reversible : {false, true}) {
            CodecSettings s;
            s.levels = levels;
            s.reversible = reversible;
            for (bool max_shift : {false, true}) {
                const auto [smallest, largest] = BoostRange(image, s, max_shift, dir);
                ASSERT_GE(largest, smallest) << name << " levels " << levels;
                const bool openjpeg = max_shift && (reversible || levels == 0);
                for (double rate : kRates) {
                    const int64_t budget = int64_t(rate * kSide * kSide / 8);
                    const j2ktest::Outcome plain = j2ktest::EncodeOutcome(image, s, {}, budget, dir);
                    ASSERT_FALSE(plain.refused) << plain.shown;
                    const Judged without = Judge(image, plain.bytes, openjpeg, dir);
                    ASSERT_TRUE(without.read) << without.log;
                    for (int boost : {smallest, (smallest + largest) / 2, largest}) {
                        const std::string what = std::string(name) + " levels " + std::to_string(levels) +
                                                 (reversible ? " reversible" : " irreversible") +
                                                 (max_shift ? " max-shift" : " explicit") + " boost " +
                                                 std::to_string(boost) + " at " + std::to_string(budget) +
                                                 " bytes";
                        SCOPED_TRACE(what);
                        const std::vector<std::string> words = RegionWords(boost, max_shift);
                        const j2ktest::Outcome roi = j2ktest::EncodeOutcome(image, s, words, budget, dir);
                        ASSERT_FALSE(roi.refused) << roi.shown;
                        EXPECT_LE(int64_t(roi.bytes.size()), budget);
                        const double spend = double(roi.bytes.size()) / double(plain.bytes.size());
                        EXPECT_GE(spend, 0.9) << roi.bytes.size() << " bytes against " << plain.bytes.size()
                                              << " without a region";
                        const Judged with = Judge(image, roi.bytes, openjpeg, dir);
                        ASSERT_TRUE(with.read) << with.log;
                        if (!without.flat) {
                            EXPECT_FALSE(with.flat) << "headers alone: " << roi.bytes.size() << " bytes";
                        }
                        double margin = with.region_psnr - without.region_psnr;
                        if (margin < -0.1) {
                            // The marker's bytes given back on top of the budget.
                            const int64_t marker =
                                int64_t(MainHeaderBytes(roi.bytes)) - int64_t(MainHeaderBytes(plain.bytes));
                            ASSERT_GT(marker, 0) << "the region is " << -margin << " dB lower";
                            const j2ktest::Outcome more =
                                j2ktest::EncodeOutcome(image, s, words, budget + marker, dir);
                            ASSERT_FALSE(more.refused) << more.shown;
                            const Judged given = Judge(image, more.bytes, openjpeg, dir);
                            ASSERT_TRUE(given.read) << given.log;
                            EXPECT_GE(given.region_psnr, without.region_psnr - 0.1)
                                << "region " << with.region_psnr << " dB, with the marker's " << marker
                                << " bytes " << given.region_psnr << " dB, without a region "
                                << without.region_psnr << " dB";
                            margin = given.region_psnr - without.region_psnr;
                            ++g_tally.marker_losses;
                        }
                        ++g_tally.streams;
                        g_tally.by_openjpeg += openjpeg ? 1 : 0;
                        g_tally.least_spend = std::min(g_tally.least_spend, spend);
                        g_tally.least_margin = std::min(g_tally.least_margin, margin);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, RoiBudgetFill, ::testing::Range(0u, kSlices), zntest::SliceName);

} // namespace roi_budget_fill_test
