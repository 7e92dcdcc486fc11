// A region of interest on a trellis-coded stream. The trellis decoder reads a block only when every
// sample carries the final midpoint, which a block gets once it has decoded all its passes. A block's
// planes move by its own range of boosts, not by the band's largest boost, so "all its passes" is the
// block's own count: judged against the band's, no block under a region ever counted as complete and
// the whole picture fell to the scalar reading, 6 dB down. Max-shift leaves blocks wholly inside or
// outside the region unshifted, and the decoder cannot tell them from the others: those end at the
// unshifted count.
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/test_codec.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace roi_trellis_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
struct Quality
{
    double whole = 0, centre = 0; // dB
};

// The module's block settings (4 levels, 32 x 32 blocks, no SOP), trellis-coded: every pass written.
Quality Trellis(const memory_image &image, const std::vector<std::string> &region)
{
    zntest::ScratchDir dir;
    std::vector<std::string> words = {"-Cblk", "32", "-Bresync", "N", "-Qtcq"};
    words.insert(words.end(), region.begin(), region.end());
    j2ktest::CodecSettings s;
    s.levels = 4;
    j2ktest::EncodeImage(image, s, words, 1 << 24, dir.File("t.j2k"));
    const memory_image out = j2ktest::DecodeImage(dir.File("t.j2k"));
    return Quality{j2ktest::Psnr(image, out), j2ktest::CentrePsnr(image, out)};
}
} // namespace

TEST(J2kRoiTrellis, ARegionKeepsTheTrellisReadingOfThePicture)
{
    for (const char *name : {"astronaut", "camera"}) {
        ZN_REQUIRE_PHOTO(name, "png");
        SCOPED_TRACE(name);
        const memory_image image = j2ktest::GreyPhoto(name);
        ASSERT_EQ(image.components(), 1);
        const Quality plain = Trellis(image, {});
        std::printf("  %s, no region: whole %.2f dB, centre %.2f dB\n", name, plain.whole, plain.centre);
        const std::vector<std::vector<std::string>> regions = {
            {"-Rrgn", "3", "C", "0.5", "0.5", "0.2"},
            {"-Rrgn", "5", "C", "0.5", "0.5", "0.2"},
            {"-Rrgn", "10", "C", "0.5", "0.5", "0.2"},
            {"-Rrgn", "5", "R", "0", "0", "0.05", "0.05"}, // a tiny corner
            {"-Rrgn", "16", "C", "0.5", "0.5", "0.2", "-Rmax_shift"},
        };
        for (const auto &region : regions) {
            std::string words;
            for (const std::string &w : region)
                words += " " + w;
            SCOPED_TRACE(words);
            const Quality roi = Trellis(image, region);
            std::printf("  %s,%s: whole %.2f dB, centre %.2f dB\n", name, words.c_str(), roi.whole,
                        roi.centre);
            EXPECT_GE(roi.whole, plain.whole - 1.0);
            EXPECT_GE(roi.centre, plain.centre - 0.005);
        }
    }
}

} // namespace roi_trellis_test
