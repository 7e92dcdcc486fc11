// Scalable layers: the macroblock types of spatial and SNR layers, read by their own code tables, the
// spatial-temporal weights that decide which field lines take the temporal prediction, and the
// notices a spatially scalable stream gives.
#include "mpeg/mpgdec/decode_stream.h"
#include "mpeg/mpgdec/mpeg_decoder.h"
#include "mpeg/mpgdec/mpgdec_vlc.h"
#include "mpeg/mpgdec/scalable_stream.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace mpgdec_scalable_test { // one namespace per test file: a folder compiles as one source

namespace {

// The tables as the standard prints them: the code, then the columns macroblock_quant,
// macroblock_motion_forward, macroblock_motion_backward, macroblock_pattern, macroblock_intra,
// spatial_temporal_weight_code_flag, and whether spatial-only prediction (class 4) is permitted.
struct TypeRow
{
    const char *code;
    int quant, forward, backward, pattern, intra, weightCode, spatialOnly;
};

int Flags(const TypeRow &r)
{
    return r.intra * 1 + r.pattern * 2 + r.backward * 4 + r.forward * 8 + r.quant * 16 +
           r.weightCode * zn::mpgvlc::kWeightCodeFlag + r.spatialOnly * zn::mpgvlc::kCompatibleFlag;
}

// Looks a code up with ones after it (a following code must not change the answer).
void ExpectRows(const zn::mpgvlc::Table &table, const std::vector<TypeRow> &rows, const char *name)
{
    for (const TypeRow &r : rows) {
        uint32_t window = 0;
        int len = 0;
        for (const char *p = r.code; *p; ++p)
            if (*p != ' ')
                window |= static_cast<uint32_t>(*p - '0') << (31 - len++);
        window |= len < 32 ? 0xFFFFFFFFu >> len : 0;
        const zn::mpgvlc::Entry &e = table.Look(window);
        EXPECT_EQ(e.len, len) << name << " " << r.code;
        EXPECT_EQ(e.value, Flags(r)) << name << " " << r.code;
    }
}

TEST(MpegScalableTables, EveryCodeGivesItsFlagsAndOnlyTheUnusedCodesAreFree)
{
    using namespace zn::mpgvlc;
    ExpectRows(SpatialMacroblockType(1),
               {{"1", 0, 0, 0, 1, 0, 0, 1},
                {"01", 1, 0, 0, 1, 0, 0, 1},
                {"0011", 0, 0, 0, 0, 1, 0, 0},
                {"0010", 1, 0, 0, 0, 1, 0, 0},
                {"0001", 0, 0, 0, 0, 0, 0, 1}},
               "spatial I");
    ExpectRows(SpatialMacroblockType(2),
               {{"10", 0, 1, 0, 1, 0, 0, 0},
                {"011", 0, 1, 0, 1, 0, 1, 0},
                {"0000 100", 0, 0, 0, 1, 0, 0, 0},
                {"0001 11", 0, 0, 0, 1, 0, 1, 0},
                {"0010", 0, 1, 0, 0, 0, 0, 0},
                {"0000 111", 0, 0, 0, 0, 1, 0, 0},
                {"0011", 0, 1, 0, 0, 0, 1, 0},
                {"010", 1, 1, 0, 1, 0, 0, 0},
                {"0001 00", 1, 0, 0, 1, 0, 0, 0},
                {"0000 110", 1, 0, 0, 0, 1, 0, 0},
                {"11", 1, 1, 0, 1, 0, 1, 0},
                {"0001 01", 1, 0, 0, 1, 0, 1, 0},
                {"0001 10", 0, 0, 0, 0, 0, 1, 0},
                {"0000 010", 0, 0, 0, 1, 0, 0, 1},
                {"0000 011", 1, 0, 0, 1, 0, 0, 1},
                {"0000 101", 0, 0, 0, 0, 0, 0, 1}},
               "spatial P");
    ExpectRows(SpatialMacroblockType(3),
               {{"10", 0, 1, 1, 0, 0, 0, 0},          {"11", 0, 1, 1, 1, 0, 0, 0},
                {"010", 0, 0, 1, 0, 0, 0, 0},         {"011", 0, 0, 1, 1, 0, 0, 0},
                {"0010", 0, 1, 0, 0, 0, 0, 0},        {"0011", 0, 1, 0, 1, 0, 0, 0},
                {"0001 10", 0, 0, 1, 0, 0, 1, 0},     {"0001 11", 0, 0, 1, 1, 0, 1, 0},
                {"0001 00", 0, 1, 0, 0, 0, 1, 0},     {"0001 01", 0, 1, 0, 1, 0, 1, 0},
                {"0000 110", 0, 0, 0, 0, 1, 0, 0},    {"0000 111", 1, 1, 1, 1, 0, 0, 0},
                {"0000 100", 1, 1, 0, 1, 0, 0, 0},    {"0000 101", 1, 0, 1, 1, 0, 0, 0},
                {"0000 0100", 1, 0, 0, 0, 1, 0, 0},   {"0000 0101", 1, 1, 0, 1, 0, 1, 0},
                {"0000 0110 0", 1, 0, 1, 1, 0, 1, 0}, {"0000 0110 1", 1, 0, 0, 1, 0, 0, 1},
                {"0000 0111 0", 0, 0, 0, 0, 0, 0, 1}, {"0000 0111 1", 0, 0, 0, 1, 0, 0, 1}},
               "spatial B");
    ExpectRows(SnrMacroblockType(),
               {{"1", 0, 0, 0, 1, 0, 0, 0}, {"01", 1, 0, 0, 1, 0, 0, 0}, {"001", 0, 0, 0, 0, 0, 0, 0}},
               "SNR");
    // Unused: 0000 in I pictures, 0000 00 in P and B pictures, 000 in an SNR layer.
    EXPECT_DOUBLE_EQ(KraftSum(SpatialMacroblockType(1)), 1.0 - 1.0 / 16.0);
    EXPECT_DOUBLE_EQ(KraftSum(SpatialMacroblockType(2)), 1.0 - 1.0 / 64.0);
    EXPECT_DOUBLE_EQ(KraftSum(SpatialMacroblockType(3)), 1.0 - 1.0 / 64.0);
    EXPECT_DOUBLE_EQ(KraftSum(SnrMacroblockType()), 1.0 - 1.0 / 8.0);
}

// The expected picture, sample by sample, in ints; planes 0 Y, 1 Cb, 2 Cr (4:2:0).
struct Picture
{
    int width = 0, height = 0;
    std::array<std::vector<int>, 3> planes;

    Picture(int w, int h) : width(w), height(h)
    {
        planes[0].assign(static_cast<size_t>(w * h), 128);
        planes[1].assign(static_cast<size_t>(w * h / 4), 128);
        planes[2].assign(static_cast<size_t>(w * h / 4), 128);
    }
    explicit Picture(const zntest::DecodedFrame &f, int w, int h) : width(w), height(h)
    {
        planes[0].assign(f.y.begin(), f.y.end());
        planes[1].assign(f.cb.begin(), f.cb.end());
        planes[2].assign(f.cr.begin(), f.cr.end());
    }
    int PlaneWidth(int c) const { return c ? width / 2 : width; }
    int &At(int c, int x, int y)
    {
        return planes[static_cast<size_t>(c)][static_cast<size_t>(y * PlaneWidth(c) + x)];
    }
    int Get(int c, int x, int y) const
    {
        x = std::clamp(x, 0, PlaneWidth(c) - 1); // a vector past the edge repeats the edge samples
        return planes[static_cast<size_t>(c)][static_cast<size_t>(y * PlaneWidth(c) + x)];
    }
    // Sets every sample of macroblock mb: value(c, x, y) in plane coordinates.
    void Macroblock(int mb, const std::function<int(int c, int x, int y)> &value)
    {
        const int mbx = mb % (width / 16), mby = mb / (width / 16);
        for (int c = 0; c < 3; ++c) {
            const int n = c ? 8 : 16;
            for (int y = mby * n; y < mby * n + n; ++y)
                for (int x = mbx * n; x < mbx * n + n; ++x)
                    At(c, x, y) = value(c, x, y);
        }
    }
};

// The residual of a non-intra block with one coefficient of `level` at quantiser_scale_code q
// (linear scale, flat non-intra matrix of 16), after mismatch control and the inverse transform.
std::array<int, 64> Residual(int level, int q)
{
    short b[64] = {};
    b[0] = static_cast<short>(((2 * level + 1) * 16 * (2 * q)) >> 5);
    if ((b[0] & 1) == 0)
        b[63] = 1; // an even sum gets its last coefficient toggled
    zn::CMpegDecoder::InverseDct(b);
    std::array<int, 64> r{};
    std::copy(b, b + 64, r.begin());
    return r;
}

// Luma gets base + residual of its 8x8 block, chroma (uncoded) the base.
int PlusLuma(int c, int x, int y, int base, const std::array<int, 64> &r)
{
    return c ? base : std::clamp(base + r[static_cast<size_t>((y % 8) * 8 + x % 8)], 0, 255);
}

void ExpectPicture(const zntest::DecodedFrame &f, const Picture &want, const char *name)
{
    const Picture got(f, want.width, want.height);
    for (int c = 0; c < 3; ++c) {
        int bad = 0;
        for (int y = 0; y < (c ? want.height / 2 : want.height); ++y)
            for (int x = 0; x < want.PlaneWidth(c); ++x)
                if (got.Get(c, x, y) != want.Get(c, x, y) && bad++ < 3)
                    ADD_FAILURE() << name << " plane " << c << " (" << x << ", " << y
                                  << "): " << got.Get(c, x, y) << ", want " << want.Get(c, x, y);
        EXPECT_EQ(bad, 0) << name << " plane " << c;
    }
}

// Motion vector codes (f_code 1): "1" is a zero difference, "0000 0101 10" is +8 half-pels.
const std::string kZero = "1 1";
const std::string kRight4 = "0000 0101 10 1"; // four samples right, none down

// A spatially scalable stream of 48 x 48 (three rows of three macroblocks): I, P and B pictures that
// use the codes of every kind of type: intra, coded and not coded, with and without a quantiser, with
// weight codes (tables 1 for P, 2 for B; 0 for I, which sends none) and predicted from the lower layer
// alone. CodedBlocks 4 with the pattern "111": the four luma blocks.
std::vector<zntest::CodedPicture> SpatialPictures()
{
    using M = zntest::CodedMacroblock;
    zntest::CodedPicture i{1, 0, {}};
    i.macroblocks = {
        M{"0011", 60},                // intra
        M{"0010 00100", 120},         // intra, quantiser 4
        M{"1 111", -1, 4, 10},        // coded, lower layer only (with quantiser 4 still)
        M{"01 01100 111", -1, 4, 10}, // coded, lower layer only, quantiser 12
        M{"0001"},                    // not coded, lower layer only
        M{"0011", 90},                // intra
        M{"0011", 30},
        M{"0011", 150},
        M{"0011", 210},
    };
    zntest::CodedPicture p{2, 1, {}};
    p.macroblocks = {
        M{"0011 11" + kRight4},                      // forward, not coded, weights half/half: both fields
        M{"0011 00" + kZero},                        // the same vector again; bottom field lower layer only
        M{"0000 010 111", -1, 4, 10},                // coded, lower layer only
        M{"0001 10 01"},                             // no vector, not coded, weights (0, half)
        M{"10" + kZero + "111", -1, 4, 10},          // forward, coded
        M{"0000 101"},                               // not coded, lower layer only
        M{"11 10 01000" + kZero + "111", -1, 4, 10}, // weights (half, all): bottom field lower layer only
        M{"011 11" + kZero + "111", -1, 4, 10},      // weights half/half
        M{"0000 011 01100 111", -1, 4, 10},          // coded, lower layer only, quantiser 12
    };
    zntest::CodedPicture b{3, 2, {}};
    b.macroblocks = {
        M{"0001 00 00" + kRight4},                  // forward, weights (all, 0): top field lower layer only
        M{"0000 0111 0"},                           // lower layer only: the vector predictors start again
        M{"0010" + kZero},                          // forward, the vector predicted from zero
        M{"0000 0110 1 01000 111", -1, 4, 10},      // coded, lower layer only, quantiser 8
        M{"011" + kZero + "111", -1, 4, 10},        // backward, coded
        M{"0000 0100 01000", 77},                   // intra, quantiser 8
        M{"11" + kZero + kZero + "111", -1, 4, 10}, // interpolated, coded
        M{"0000 0101 01 00100" + kZero + "111", -1, 4, 10}, // forward, weights (half, 0), quantiser 4
        M{"0000 0111 1 111", -1, 4, 10},                    // coded, lower layer only
    };
    return {i, p, b};
}

TEST(MpegScalableLayer, SpatialLayerReadsItsTypesAndWeightsAndDecodesWithoutTheLowerLayer)
{
    const int w = 48, h = 48;
    zn::MessageRecorder rec;
    const auto s = zntest::DecodeMpegBytes(zntest::ScalableStream(w, h, 1, SpatialPictures()));
    EXPECT_EQ(s.error, "");
    std::vector<std::string> told(4, "Scalability SC_SPAT no longer supported");
    told.push_back("MpgDecGetPic - Picture Scalability no longer supported");
    EXPECT_EQ(rec.Texts(), told);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[0].type, "I");
    EXPECT_EQ(s.frames[1].type, "B");
    EXPECT_EQ(s.frames[2].type, "P (last)");

    const auto r4 = Residual(10, 4), r8 = Residual(10, 8), r12 = Residual(10, 12);
    // Stores hold grey until written; a field or macroblock not predicted keeps what its store held.
    Picture in(w, h);
    const int intraLevels[9] = {60, 120, -1, -1, -1, 90, 30, 150, 210};
    for (int mb = 0; mb < 9; ++mb)
        if (intraLevels[mb] >= 0)
            in.Macroblock(mb, [&](int, int, int) { return intraLevels[mb]; });
    in.Macroblock(2, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r4); });
    in.Macroblock(3, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r12); });
    ExpectPicture(s.frames[0], in, "I");

    auto right4 = [&](const Picture &ref, int c, int x, int y) { return ref.Get(c, x + (c ? 2 : 4), y); };
    Picture p(w, h);
    p.Macroblock(0, [&](int c, int x, int y) { return right4(in, c, x, y); });
    // The weights of the macroblock before did not reset its vector: this one predicts with it.
    p.Macroblock(1, [&](int c, int x, int y) { return y % 2 ? 128 : right4(in, c, x, y); });
    p.Macroblock(2, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r8); });
    p.Macroblock(3, [&](int c, int x, int y) { return in.Get(c, x, y); });
    p.Macroblock(4, [&](int c, int x, int y) { return PlusLuma(c, x, y, in.Get(c, x, y), r8); });
    p.Macroblock(5, [&](int, int, int) { return 128; });
    p.Macroblock(6,
                 [&](int c, int x, int y) { return PlusLuma(c, x, y, y % 2 ? 128 : in.Get(c, x, y), r8); });
    p.Macroblock(7, [&](int c, int x, int y) { return PlusLuma(c, x, y, in.Get(c, x, y), r8); });
    p.Macroblock(8, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r12); });
    ExpectPicture(s.frames[2], p, "P");

    Picture b(w, h);
    b.Macroblock(0, [&](int c, int x, int y) { return y % 2 ? right4(in, c, x, y) : 128; });
    b.Macroblock(1, [&](int, int, int) { return 128; });
    b.Macroblock(2, [&](int c, int x, int y) { return in.Get(c, x, y); });
    b.Macroblock(3, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r8); });
    b.Macroblock(4, [&](int c, int x, int y) { return PlusLuma(c, x, y, p.Get(c, x, y), r8); });
    b.Macroblock(5, [&](int, int, int) { return 77; });
    b.Macroblock(6, [&](int c, int x, int y) {
        return PlusLuma(c, x, y, (in.Get(c, x, y) + p.Get(c, x, y) + 1) >> 1, r8);
    });
    b.Macroblock(7, [&](int c, int x, int y) { return PlusLuma(c, x, y, in.Get(c, x, y), r4); });
    b.Macroblock(8, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r4); });
    ExpectPicture(s.frames[1], b, "B");
}

// The three quantised, coded B types of a spatial layer that predict from the references alone, each
// in its own direction: a flat I and a flat P picture of different levels show which reference (or
// the average of both) each macroblock took, and the vectors which of the two predictors each read.
TEST(MpegScalableLayer, SpatialBTypesWithAQuantiserPredictInTheirOwnDirections)
{
    const int w = 64, h = 16;
    using M = zntest::CodedMacroblock;
    zntest::CodedPicture i{1, 0, {M{"0011", 40}, M{"0011", 100}, M{"0011", 160}, M{"0011", 220}}};
    zntest::CodedPicture p{
        2, 0, {M{"0000 111", 200}, M{"0000 111", 20}, M{"0000 111", 140}, M{"0000 111", 80}}};
    zntest::CodedPicture b{3, 0, {}};
    b.macroblocks = {
        M{"0000 101 00100" + kRight4 + "111", -1, 4, 10},         // backward, quantiser 4
        M{"0000 111 01000" + kRight4 + kZero + "111", -1, 4, 10}, // both, quantiser 8
        M{"0000 100 01100" + kZero + "111", -1, 4, 10},           // forward, quantiser 12
        M{"0000 110", 77},                                        // intra
    };
    zn::MessageRecorder rec;
    const auto s = zntest::DecodeMpegBytes(zntest::ScalableStream(w, h, 1, {i, p, b}));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.frames.size(), 3u);
    ASSERT_EQ(s.frames[1].type, "B");
    Picture in(w, h), pp(w, h);
    for (int mb = 0; mb < 4; ++mb) {
        in.Macroblock(mb, [&](int, int, int) { return 40 + 60 * mb; });
        pp.Macroblock(mb, [&](int, int, int) { return mb == 0 ? 200 : mb == 1 ? 20 : mb == 2 ? 140 : 80; });
    }
    ExpectPicture(s.frames[0], in, "I");
    ExpectPicture(s.frames[2], pp, "P");
    // Every vector is four samples right: the first sent for each direction, the others predicted.
    auto right4 = [&](const Picture &ref, int c, int x, int y) { return ref.Get(c, x + (c ? 2 : 4), y); };
    const auto r4 = Residual(10, 4), r8 = Residual(10, 8), r12 = Residual(10, 12);
    Picture want(w, h);
    want.Macroblock(0, [&](int c, int x, int y) { return PlusLuma(c, x, y, right4(pp, c, x, y), r4); });
    want.Macroblock(1, [&](int c, int x, int y) {
        return PlusLuma(c, x, y, (right4(in, c, x, y) + right4(pp, c, x, y) + 1) >> 1, r8);
    });
    want.Macroblock(2, [&](int c, int x, int y) { return PlusLuma(c, x, y, right4(in, c, x, y), r12); });
    want.Macroblock(3, [&](int, int, int) { return 77; });
    ExpectPicture(s.frames[1], want, "B");
}

// An SNR layer codes refinements only: coded with or without a quantiser, or not coded; P pictures
// predict them from the reference with a zero vector.
TEST(MpegScalableLayer, SnrLayerReadsItsTypesByItsOwnTable)
{
    const int w = 32, h = 16;
    using M = zntest::CodedMacroblock;
    const std::vector<zntest::CodedPicture> pictures = {
        {1, -1, {M{"1 111", -1, 4, 10}, M{"001"}}},
        {2, -1, {M{"01 00100 111", -1, 4, 10}, M{"001"}}},
    };
    zn::MessageRecorder rec;
    const auto s = zntest::DecodeMpegBytes(zntest::ScalableStream(w, h, 2, pictures));
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(rec.Count(), 0u);
    ASSERT_EQ(s.frames.size(), 2u);
    const auto r4 = Residual(10, 4), r8 = Residual(10, 8);
    Picture in(w, h);
    in.Macroblock(0, [&](int c, int x, int y) { return PlusLuma(c, x, y, 128, r8); });
    ExpectPicture(s.frames[0], in, "I");
    Picture p(w, h);
    p.Macroblock(0, [&](int c, int x, int y) { return PlusLuma(c, x, y, in.Get(c, x, y), r4); });
    ExpectPicture(s.frames[1], p, "P");
}

// Field prediction in a frame picture sends a vector per field, except when the weights give one
// field wholly to the lower layer: then one vector comes, with one field select, for the other
// field. (Weight codes by table 3 here.)
TEST(MpegScalableLayer, FieldPredictionWithOneFieldFromTheLowerLayerReadsOneVector)
{
    const int w = 48, h = 16;
    using M = zntest::CodedMacroblock;
    zntest::CodedPicture i{1, 0, {M{"0011", 40}, M{"0011", 100}, M{"0011", 160}}};
    zntest::CodedPicture p{2, 3, {}};
    p.framePredFrameDct = false; // motion type "01" is field prediction
    p.macroblocks = {
        M{"0011 00 01 0" + kRight4},             // weights (all, 0): one vector, bottom field from top
        M{"0011 11 01 0" + kZero + "1" + kZero}, // weights half/half: a vector for each field
        M{"0000 101"},                           // not coded, lower layer only
    };
    zn::MessageRecorder rec;
    const auto s = zntest::DecodeMpegBytes(zntest::ScalableStream(w, h, 1, {i, p}));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.frames.size(), 2u);
    Picture in(w, h);
    for (int mb = 0; mb < 3; ++mb)
        in.Macroblock(mb, [&](int, int, int) { return 40 + 60 * mb; });
    ExpectPicture(s.frames[0], in, "I");
    // Each field's vector is the one before plus nothing: four samples right; the bottom field of
    // the second macroblock comes from the bottom field of the reference, which for this picture is
    // the same as its top field.
    auto right4 = [&](int c, int x, int y) { return in.Get(c, x + (c ? 2 : 4), y); };
    Picture want(w, h);
    want.Macroblock(0, [&](int c, int x, int y) { return y % 2 ? right4(c, x, y) : 128; });
    want.Macroblock(1, [&](int c, int x, int y) { return right4(c, x, y); });
    ExpectPicture(s.frames[1], want, "P");
}

// One pass of the calling order every owner follows, on a decoder the caller keeps.
void DecodePass(zn::CMpegDecoder &dec, const std::vector<uint8_t> &bytes)
{
    zn::MpegMemoryInput input(bytes.data(), bytes.size());
    dec.current_layer = &dec.base_layer;
    dec.base_layer.mpeg2 = 0;
    dec.frame_count = 0;
    dec.second_field = 0;
    dec.ref_picture_type = 1;
    dec.mpgdec_initbits(&input);
    ASSERT_TRUE(dec.gethdr());
    dec.mpgdec_initdecoder();
    do {
        dec.mpgdec_getpicture(dec.frame_count);
        dec.NotePictureDecoded();
    } while (dec.gethdr());
    dec.mpgdec_lastframe(dec.frame_count);
}

// The notice of spatial scalability comes with every set-up the owner makes (each pass of the
// dialog's loops), not once per decoder; within a pass a sequence that changes its size sets the
// stores up again without telling it again. The per-picture notice stays once per run.
TEST(MpegScalableLayer, SpatialNoticeComesAtEachSetUpAndNotAtEachSizeChange)
{
    const std::string spat = "Scalability SC_SPAT no longer supported";
    const std::string pict = "MpgDecGetPic - Picture Scalability no longer supported";
    auto count = [](const zn::MessageRecorder &rec, const std::string &text) {
        const auto t = rec.Texts();
        return std::count(t.begin(), t.end(), text);
    };
    const std::vector<uint8_t> stream = zntest::ScalableStream(48, 48, 1, SpatialPictures());
    zn::MessageRecorder rec;
    zn::CMpegDecoder dec;
    dec.doc_sink = [](const zn::MpegFrame &, int, const char *, int) {};
    DecodePass(dec, stream);
    DecodePass(dec, stream);
    EXPECT_EQ(count(rec, spat), 8);
    EXPECT_EQ(count(rec, pict), 1);

    // 48 x 48, then 32 x 32, then 48 x 48 again, in one pass.
    using M = zntest::CodedMacroblock;
    std::vector<uint8_t> sizes = zntest::ScalableStream(48, 48, 1, SpatialPictures(), false);
    const auto small = zntest::ScalableStream(32, 32, 1, {{1, 0, std::vector<M>(4, M{"0011", 50})}}, false);
    sizes.insert(sizes.end(), small.begin(), small.end());
    const auto again = zntest::ScalableStream(48, 48, 1, SpatialPictures());
    sizes.insert(sizes.end(), again.begin(), again.end());
    rec.Clear();
    zn::CMpegDecoder changing;
    int frames = 0;
    changing.doc_sink = [&](const zn::MpegFrame &, int, const char *, int) { ++frames; };
    DecodePass(changing, sizes);
    EXPECT_EQ(count(rec, spat), 4);
    EXPECT_EQ(frames, 7);
}

} // namespace

} // namespace mpgdec_scalable_test
