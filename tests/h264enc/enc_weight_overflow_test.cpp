// A bright picture predicted from a nearly black reference: the brightness weight asks for a gain of
// thousands, and a weight times a sample passed the int range from some 263 000 luma samples on (the
// weight itself, converted from a double, from the same size on). The weight now stops at the largest
// value a slice header carries, the combination sums in 64 bits as the decoder does, and a run that
// meets such a picture writes a stream our decoder reconstructs exactly as the encoder did.
#include "h264enc/bit_writer.h"
#include "h264enc/enc_run.h"
#include "h264enc/enc_weights.h"
#include "h264enc/frame_store.h"
#include "h264enc/mb_predict.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <regex>

namespace enc_weight_overflow_test { // one namespace per test file: a folder compiles as one source

namespace {

using namespace h264enc;

// Collects the engine's trace lines while it lives.
struct TraceCapture
{
    std::string text;
    zn::LogSink old;
    TraceCapture()
    {
        old = zn::SetLogSink([this](zn::LogLevel, const std::string &t) { text += t; });
    }
    ~TraceCapture() { zn::SetLogSink(old); }
};

// A P picture of w x h luma samples, all `source`, over one reference that is black but for one sample
// of value `spot`.
std::unique_ptr<EncoderRun> PictureOverSpotReference(int w, int h, uint8_t source, uint8_t spot)
{
    auto run = std::make_unique<EncoderRun>();
    run->input.SourceWidth = w;
    run->input.SourceHeight = h;
    run->input.NumberReferenceFrames = 1;
    run->input.WeightedPrediction = 1;
    init_image_geometry(run->input, run->img);
    run->org_frame.allocate(w, h, "test");
    std::fill(run->org_frame.y.data(), run->org_frame.y.data() + static_cast<size_t>(w) * h, source);
    run->img.pic_type = kTypeP;
    init_frame_buffers(run->refs, run->input, run->img);
    add_short_term_frame(run->refs, 0, 0);
    set_mref_arrays(run->refs);
    std::vector<uint8_t> &ref = run->refs.frm.picbuf_short.front()->Refbuf11;
    std::fill(ref.begin(), ref.end(), uint8_t{0});
    ref[ref.size() / 2 + static_cast<size_t>(w) / 2] = spot;
    return run;
}

// 1029 macroblocks (49 x 21) are the fewest whose unbounded weight over one bright reference sample
// overflowed: 32 x 255 x 263 424 > INT_MAX, while 1028 macroblocks stay below it with the rounding.
constexpr int kOverflowW = 784, kOverflowH = 336;
static_assert(32LL * 255 * kOverflowW * kOverflowH > INT_MAX);
static_assert(32LL * 255 * 1028 * 256 + 16 <= INT_MAX);

TEST(EncBrightnessWeightOverflow, BrightPictureOverANearlyBlackReferenceAtTheSmallestOverflowingSize)
{
    const long long n = static_cast<long long>(kOverflowW) * kOverflowH;
    // A bright spot: the weight 32 n fits an int, its product with the spot did not. A dim spot: the
    // weight 32 x 255 n itself did not.
    for (const int spot : {255, 1}) {
        SCOPED_TRACE(spot);
        auto run = PictureOverSpotReference(kOverflowW, kOverflowH, 255, static_cast<uint8_t>(spot));
        TraceCapture trace;
        h264enc_estimate_weights(*run);
        const EncoderImage &img = run->img;
        ASSERT_EQ(img.apply_weights, 1);
        EXPECT_EQ(img.wp_weight[0][0][0], kMaxSe);
        EXPECT_EQ(img.wp_weight[0][0][1], 32);
        EXPECT_EQ(img.wp_weight[0][0][2], 32);
        // The trace keeps the true sums beside the weight sent.
        EXPECT_EQ(trace.text,
                  zn::Format("dc_org = %lld, dc_ref = %d, weight[0] = %d\n", 255 * n, spot, kMaxSe));
        BlockSource fwd;
        fwd.use[0] = true;
        const int onSpot[2] = {spot, 0}, onBlack[2] = {0, 0};
        EXPECT_EQ(combine_prediction(img, fwd, onSpot, 0), 255);
        EXPECT_EQ(combine_prediction(img, fwd, onBlack, 0), 0);
    }
}

TEST(EncBrightnessWeightOverflow, CombinationOfExtremeWeightsAndOffsetsStaysInRange)
{
    // Weights and offsets anywhere in the int range, as a decoder may hold them, combine without
    // overflow: the sums are exact and the result clipped to 0..255.
    const struct
    {
        const char *name;
        bool both;
        int w0, w1, o0, o1, p0, p1, want;
    } cases[] = {
        {"largest weight, one direction", false, INT_MAX, 0, 0, 0, 255, 0, 255},
        {"smallest weight, one direction", false, INT_MIN, 0, 0, 0, 255, 0, 0},
        {"largest offset, one direction", false, 32, 0, INT_MAX, 0, 255, 0, 255},
        {"smallest offset, one direction", false, 32, 0, INT_MIN, 0, 255, 0, 0},
        {"largest weights, two directions", true, INT_MAX, INT_MAX, 0, 0, 255, 255, 255},
        // 255 x (INT_MAX + INT_MIN) = -255, (-255 + 32) >> 6 = -4.
        {"opposite weights, two directions", true, INT_MAX, INT_MIN, 0, 0, 255, 255, 0},
        // (INT_MAX + INT_MAX + 1) >> 1 = INT_MAX.
        {"largest offsets, two directions", true, 32, 32, INT_MAX, INT_MAX, 0, 0, 255},
        // (32 x 100 + 32 x 100 + 32) >> 6 = 100, (INT_MIN + INT_MAX + 1) >> 1 = 0.
        {"opposite offsets, two directions", true, 32, 32, INT_MIN, INT_MAX, 100, 100, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EncoderImage img;
        img.pic_type = kTypeB;
        img.apply_weights = 1;
        img.luma_log_weight_denom = 5;
        img.wp_weight[0][0][0] = c.w0;
        img.wbp_weight[0][0][0][0] = c.w0;
        img.wbp_weight[1][0][0][0] = c.w1;
        img.wp_offset[0][0][0] = c.o0;
        img.wp_offset[1][0][0] = c.o1;
        BlockSource s;
        s.use[0] = true;
        s.use[1] = c.both;
        const int p[2] = {c.p0, c.p1};
        EXPECT_EQ(combine_prediction(img, s, p, 0), c.want);
    }
}

// A whole run: a black picture with a small bright square, then a bright picture. The weight the
// brightness asks for is past the largest a slice header carries; the run codes with the bounded one,
// and the decoder's output equals the reconstruction.
TEST(EncBrightnessWeightOverflow, BoundedWeightRunMatchesTheDecoder)
{
    constexpr int w = 176, h = 144;
    const size_t luma = static_cast<size_t>(w) * h, picture = luma * 3 / 2;
    std::vector<unsigned char> seq(2 * picture, 128);
    std::fill(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(luma), 0);
    for (int y = 64; y < 68; ++y)
        for (int x = 80; x < 84; ++x)
            seq[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 255;
    std::fill(seq.begin() + static_cast<std::ptrdiff_t>(picture),
              seq.begin() + static_cast<std::ptrdiff_t>(picture + luma), 240);
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), seq));
    auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, 2, dir.File("out.264"));
    v.FrameSkip = 0;
    v.NumberBFrames = 0;
    const std::vector<std::string> extra = {"WeightedPrediction = 1",
                                            "ReconFile = \"" + dir.File("rec.yuv") + "\""};
    enctest::EncodeResult e;
    std::string log;
    {
        TraceCapture trace;
        e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, extra));
        log = trace.text;
    }
    ASSERT_TRUE(e.ok) << e.message;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("dc_org = (\\d+), dc_ref = (\\d+), weight\\[0\\] = (-?\\d+)")))
        << log;
    const double asked = 32.0 * std::stod(m[1]) / std::stod(m[2]);
    EXPECT_GT(asked, kMaxSe) << "the brightness step is too small to test the bound";
    EXPECT_EQ(std::stoi(m[3]), kMaxSe);

    const enctest::DecodeResult d = enctest::DecodeH264(dir.File("out.264"));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.pictures, 2);
    const std::vector<unsigned char> rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
    EXPECT_EQ(enctest::FirstDifference(std::vector<uint8_t>(rec.begin(), rec.end()), d.yuv), -1);
    // The bright picture comes out as bright as it went in.
    ASSERT_EQ(d.yuv.size(), seq.size());
    int worst = 0;
    for (size_t k = picture; k < picture + luma; ++k)
        worst = std::max(worst, std::abs(d.yuv[k] - seq[k]));
    EXPECT_LE(worst, 4);
}

} // namespace

} // namespace enc_weight_overflow_test
