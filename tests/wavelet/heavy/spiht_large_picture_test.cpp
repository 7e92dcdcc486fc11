// SPIHT on a picture of several million pixels at the highest rate the dialog offers.
#include "image/cdib.h"
#include "modules/spiht/spiht_coder.h"
#include "modules/spiht/spiht_run.h"
#include "support/test_support.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace spiht_large_picture_test {

namespace {

// Fault: the decoder of an open-ended stream stopped after 2^24 decisions, so a big picture at 3 bpp
// came out at about half its rate ("Decoded Bitrate: 1.75"). This textured picture of 2944 x 2944
// needs about 17.3 million decisions for its 3 bpp: it must get all of them.
TEST(SpihtLargePicture, ThreeBitsPerPixelPastSixteenMillionDecisions)
{
    constexpr int kSide = 2944;
    CDib dib;
    ASSERT_TRUE(dib.Create24(kSide, kSide));
    for (int y = 0; y < kSide; ++y) {
        uint8_t *row = dib.StoredRow(kSide - 1 - y);
        for (int x = 0; x < kSide; ++x) {
            const uint32_t s = static_cast<uint32_t>(x * 7919 + y * 104729) * 1664525u + 1013904223u;
            const int v = static_cast<int>((s >> 24) % 64) + 100 + ((x / 37 + y / 29) % 3) * 20;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(v);
        }
    }
    zntest::ScratchDir dir;
    SpihtSession session;
    SpihtParams par;
    par.m_fEncRate = par.m_fDecRate = 3.0f;
    SpihtApplyResult r;
    session.Apply(dib, "texture", par, dir.Path(), &r);
    ASSERT_TRUE(r.done);
    const long budget = SpihtByteBudget(kSide, kSide, 3.0f);
    EXPECT_GE(zntest::ReadFileBytes(session.StreamPath()).size(), static_cast<size_t>(budget));
    EXPECT_EQ(r.decRate, 3.0f);
    EXPECT_NE(r.results.find("  Decoded Bitrate\t\t:  3.00 (bpp)\r\n"), std::string::npos) << r.results;
    // Noise of 64 levels at 3 bpp: far from lossless, far from useless.
    EXPECT_GT(r.measures.psnr, 25.0f);
}

} // namespace

} // namespace spiht_large_picture_test
