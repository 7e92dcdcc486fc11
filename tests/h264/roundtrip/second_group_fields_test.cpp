// A second intra group coded in fields. The decoder keeps its stored pictures across the group's IDR
// picture (nothing in the stream unmarks them), so the encoder's field store keeps them too: the second
// field of the IDR frame names as many references as the decoder lists. Every frame here holds the same
// two unlike fields, so the bottom field of the last frame before the group is a perfect match for the
// IDR frame's bottom field, which the motion search may take.
#include "h264/support/h264_roundtrip.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace second_group_fields_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr int kW = 64, kH = 64, kFrames = 4;

// Frames of one picture whose top field is noise and whose bottom field is other noise.
std::vector<unsigned char> UnlikeFields()
{
    std::mt19937 rng(7);
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3 / 2);
    for (unsigned char &v : frame)
        v = static_cast<unsigned char>(rng() & 0xFF);
    std::vector<unsigned char> seq;
    for (int k = 0; k < kFrames; ++k)
        seq.insert(seq.end(), frame.begin(), frame.end());
    return seq;
}

TEST(H264SecondIntraGroup, IdrFramesSecondFieldDecodesWhereAnEarlierFieldMatchesBest)
{
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("pan.yuv"), UnlikeFields()));
    for (const char *interlace : {"InterlaceCodingOption = 2", "InterlaceCodingOption = 1"}) {
        for (const char *symbols : {"SymbolMode = 0", "SymbolMode = 1"}) {
            SCOPED_TRACE(zn::Format("%s, %s", interlace, symbols));
            auto v = enctest::DialogValues(dir.File("pan.yuv"), kW, kH, kFrames, dir.File("out.264"));
            v.FrameSkip = 0;
            v.NumberBFrames = 0;
            std::remove(dir.File("rec.yuv").c_str());
            const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(
                dir.Path(), v,
                {interlace, symbols, "FramesToBeEncoded = 2", "NumberOfFrameInSecondIGOP = 2",
                 "NumberReferenceFrames = 2", "ReconFile = \"" + dir.File("rec.yuv") + "\""}));
            ASSERT_TRUE(e.ok) << e.message;
            const zntest::H264DecodeResult d =
                zntest::DecodeH264ToYuv(dir.File("out.264"), dir.File("dec.yuv"));
            ASSERT_TRUE(d.ok) << d.message;
            const auto rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
            const auto dec = zntest::ReadFileBytes(dir.File("dec.yuv"));
            EXPECT_EQ(rec.size(), static_cast<size_t>(kFrames) * kW * kH * 3 / 2);
            const long long at = enctest::FirstDifference(std::vector<uint8_t>(rec.begin(), rec.end()),
                                                          std::vector<uint8_t>(dec.begin(), dec.end()));
            EXPECT_EQ(at, -1) << "first difference in picture " << at / (kW * kH * 3 / 2);
        }
    }
}

} // namespace

} // namespace second_group_fields_test
