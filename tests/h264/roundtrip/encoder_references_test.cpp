// The deepest reference the encoder may use. The decoder stores six reference frames, and a B picture's
// backward reference takes the first of them, so five forward references are the most that decode right;
// the settings check refuses larger counts and says so. Here the encoder is made to predict from its
// oldest reference: noise pictures that come back exactly as many coded reference pictures later as the
// count allows, where no other reference predicts anything.
#include "h264/support/h264_roundtrip.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

namespace encoder_references_test {

constexpr int kW = 64, kH = 48;

// Source frame k is noise drawn from seed(k).
std::vector<unsigned char> NoiseFrames(int frames, const std::function<int(int)> &seed)
{
    std::vector<unsigned char> seq;
    for (int k = 0; k < frames; ++k) {
        std::mt19937 rng(static_cast<unsigned>(seed(k)));
        for (int i = 0; i < kW * kH * 3 / 2; ++i)
            seq.push_back(static_cast<unsigned char>(rng() % 256));
    }
    return seq;
}

TEST(EncoderReferences, FiveReferenceFramesDecodeRightFromTheOldest)
{
    struct Case
    {
        const char *name;
        int frames, bFrames;
        std::function<int(int)> seed;
    };
    const Case cases[] = {
        // I and P pictures only: picture k repeats picture k - 5, the fifth reference back.
        {"P pictures", 12, 0, [](int k) { return k % 5; }},
        // One B picture between P pictures (source frames 0, 2, 4, ... are I and P, each new): a B picture
        // at k >= 9 repeats the P picture at k - 9, the fifth of its forward references (after the
        // backward one, the P picture at k + 1).
        {"B pictures", 15, 1, [](int k) { return k % 2 == 0 ? 200 + k
                                                 : k >= 9   ? 200 + k - 9
                                                            : 100 + k; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zntest::ScratchDir dir;
        ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), NoiseFrames(c.frames, c.seed)));
        size_t bytes[2] = {};
        for (int refs : {4, 5}) {
            const std::string tag = zn::Format("refs%d", refs);
            auto v = enctest::DialogValues(dir.File("in.yuv"), kW, kH, c.frames, dir.File(tag + ".264"));
            v.FrameSkip = c.bFrames;
            const std::vector<std::string> lines = {zn::Format("NumberReferenceFrames = %d", refs),
                                                    zn::Format("NumberBFrames = %d", c.bFrames),
                                                    "ReconFile = \"" + dir.File(tag + "_rec.yuv") + "\""};
            const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, lines));
            ASSERT_TRUE(e.ok) << e.message;
            const zntest::H264DecodeResult d =
                zntest::DecodeH264ToYuv(dir.File(tag + ".264"), dir.File(tag + "_dec.yuv"));
            ASSERT_TRUE(d.ok) << refs << ": " << d.message;
            const auto rec = zntest::ReadFileBytes(dir.File(tag + "_rec.yuv"));
            EXPECT_EQ(rec.size(), static_cast<size_t>(c.frames) * kW * kH * 3 / 2);
            EXPECT_TRUE(rec == zntest::ReadFileBytes(dir.File(tag + "_dec.yuv"))) << refs << " references";
            bytes[refs - 4] = zntest::ReadFileBytes(dir.File(tag + ".264")).size();
        }
        // Only the fifth reference predicts the repeated pictures: with it each of them saves at least half
        // of an average picture's bytes.
        std::set<int> seen;
        int repeated = 0;
        for (int k = 0; k < c.frames; ++k)
            repeated += seen.insert(c.seed(k)).second ? 0 : 1;
        std::printf("%s: %zu bytes with 4 references, %zu with 5 (%d pictures repeated)\n", c.name, bytes[0],
                    bytes[1], repeated);
        EXPECT_LT(bytes[1], bytes[0] - bytes[0] * static_cast<size_t>(repeated) / (2 * c.frames));
    }
}

} // namespace encoder_references_test
