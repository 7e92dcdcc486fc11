// Luma intra prediction against the published equations (written here in their own form, sample by
// sample from the neighbour function p(x, y)), over random and extreme neighbours, and the decoder's
// availability rules: 128 fills, above-right blocks that are decoded later, slices and MBAFF.
#include "h264dec/intra_pred.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace intra_pred_test { // one namespace per test file: a folder compiles as one source

namespace {

// p(x, -1) for x = -1..7 and p(-1, y) for y = 0..3.
struct Edge4
{
    Intra4x4Neighbours n;
    // Maps the standard's coordinates onto the arrays. Row -1 is the above row, with x = -1 giving
    // the corner. Any other y reads left[y] and ignores x, so callers pass x = -1 for the left
    // column.
    int p(int x, int y) const
    {
        if (y == -1)
            return x < 0 ? n.corner : n.above[x];
        return n.left[y];
    }
};

// Gives the sample at column x, row y, worked out from the per-mode equation. For DC, dcAvail is 3
// for both edges, 1 for above only, 2 for left only, else 128. Any mode above 7 falls to the
// mode-8 branch. Example: DC with every neighbour 255 gives sa = sl = 1020 and (2040 + 4) >> 3 =
// 255.
int Expected4x4(const Edge4 &e, int mode, int dcAvail, int x, int y)
{
    auto P = [&](int px, int py) { return e.p(px, py); };
    switch (mode) {
    case 0:
        return P(x, -1);
    case 1:
        return P(-1, y);
    case 2: {
        int sa = 0, sl = 0;
        for (int k = 0; k < 4; ++k) {
            sa += P(k, -1);
            sl += P(-1, k);
        }
        if (dcAvail == 3)
            return (sa + sl + 4) >> 3;
        if (dcAvail == 1)
            return (sa + 2) >> 2;
        if (dcAvail == 2)
            return (sl + 2) >> 2;
        return 128;
    }
    case 3:
        // Diagonal down-left reads above[x + y] to above[x + y + 2]. Example: (1, 2) uses
        // above[3..5]. The corner sample (3, 3) would need above[8], so it weights above[7] three
        // times instead.
        if (x == 3 && y == 3)
            return (P(6, -1) + 3 * P(7, -1) + 2) >> 2;
        return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
    case 4:
        // Diagonal down-right: samples right of the diagonal filter the above row, those left of
        // it filter the left column, and the diagonal centres on the corner.
        if (x > y)
            return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
        if (x < y)
            return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
        return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    case 5: {
        // z picks the case. Example: (0, 1) gives z = -1, the corner filter. (1, 1) gives z = 1,
        // odd, whose first tap x - 0 - 2 = -1 is the corner. (0, 3) gives z = -3 and filters
        // left[2], left[1], left[0].
        const int z = 2 * x - y;
        if (z >= 0 && z % 2 == 0)
            return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0)
            return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
        if (z == -1)
            return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
    }
    case 6: {
        // The same split as mode 5 with x and y swapped, so even z averages two left samples. A
        // negative z below -1 walks back along the above row.
        const int z = 2 * y - x;
        if (z >= 0 && z % 2 == 0)
            return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0)
            return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
        if (z == -1)
            return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
    }
    case 7:
        // Even rows average two above samples and odd rows use a three-tap filter. The largest
        // index read is 3 + 1 + 2 = 6, so above[7] is never used here.
        if (y % 2 == 0)
            return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
        // z = x + 2y. Past 5 every sample copies left[3]. Example: (2, 2) gives z = 6, so left[3].
        // At z = 5, (1, 2), left[3] is weighted three times.
        const int z = x + 2 * y;
        if (z < 5 && z % 2 == 0)
            return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
        if (z < 5)
            return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
        if (z == 5)
            return (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
        return P(-1, 3);
    }
    }
}

// Only DC depends on availability in these equations, so every other mode is checked with both
// edges present (avail 3) only. The predictions are indexed [x][y], column first.
void CheckAllModes(const Edge4 &e)
{
    for (int mode = 0; mode < 9; ++mode)
        for (int avail = 0; avail < 4; ++avail) {
            if (mode != 2 && avail != 3)
                continue;
            int pred[4][4];
            // A legal mode returns 0; the illegal-mode test below expects 1 otherwise.
            ASSERT_EQ(h264dec_pred4x4_kernel(mode, e.n, avail, pred), 0);
            for (int x = 0; x < 4; ++x)
                for (int y = 0; y < 4; ++y)
                    ASSERT_EQ(pred[x][y], Expected4x4(e, mode, avail, x, y))
                        << "mode " << mode << " avail " << avail << " at " << x << "," << y;
        }
}

TEST(H264IntraPred, FourByFourModesMatchTheEquationsOnRandomAndExtremeNeighbours)
{
    // A fixed seed keeps each failing trial reproducible.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> s(0, 255);
    for (int t = 0; t < 400; ++t) {
        Edge4 e;
        const int kind = t % 4; // random, all 0, all 255, alternating 0/255
        auto value = [&](int k) {
            return kind == 0 ? s(rng) : kind == 1 ? 0 : kind == 2 ? 255 : (k % 2) * 255;
        };
        for (int k = 0; k < 8; ++k)
            e.n.above[k] = value(k);
        // The left edge takes value(k + 1), so in the alternating kind left[0] is 255 while
        // above[0] is 0. The corner, value(3), is 255 there.
        for (int k = 0; k < 4; ++k)
            e.n.left[k] = value(k + 1);
        e.n.corner = value(3);
        CheckAllModes(e);
    }
}

// Modes 9 and -1 must return 1 without touching the output; the prefilled 7 at pred[2][3] shows
// that. For 16x16, mode 4 is the first illegal mode.
TEST(H264IntraPred, IllegalModesLeaveThePredictionAlone)
{
    Intra4x4Neighbours n;
    int pred[4][4];
    for (auto &c : pred)
        std::fill(std::begin(c), std::end(c), 7);
    EXPECT_EQ(h264dec_pred4x4_kernel(9, n, 3, pred), 1);
    EXPECT_EQ(h264dec_pred4x4_kernel(-1, n, 3, pred), 1);
    EXPECT_EQ(pred[2][3], 7);
    Intra16x16Neighbours m;
    int p16[16][16] = {};
    EXPECT_EQ(h264dec_pred16x16_kernel(4, m, p16), 1);
}

// The 16x16 counterpart of Expected4x4. DC reads the two availability flags of the neighbour
// struct, and modes above 2 take the plane branch.
int Expected16(const Intra16x16Neighbours &n, int mode, int x, int y)
{
    auto P = [&](int px, int py) {
        if (py == -1)
            return px < 0 ? n.corner : n.above[px];
        return n.left[py];
    };
    switch (mode) {
    case 0:
        return P(x, -1);
    case 1:
        return P(-1, y);
    case 2: {
        int sa = 0, sl = 0;
        // Sums run over 16 samples. Example: both edges all 100 gives (1600 + 1600 + 16) >> 5 =
        // 100.
        for (int k = 0; k < 16; ++k) {
            sa += P(k, -1);
            sl += P(-1, k);
        }
        if (n.above_ok && n.left_ok)
            return (sa + sl + 16) >> 5;
        if (n.above_ok)
            return (sa + 8) >> 4;
        if (n.left_ok)
            return (sl + 8) >> 4;
        return 128;
    }
    default: {
        int h = 0, v = 0;
        // At k = 7 the term P(6 - k, -1) is P(-1, -1), the corner, so the corner enters both
        // gradients with the largest weight, 8.
        for (int k = 0; k <= 7; ++k) {
            h += (k + 1) * (P(8 + k, -1) - P(6 - k, -1));
            v += (k + 1) * (P(-1, 8 + k) - P(-1, 6 - k));
        }
        // a comes from the last left and last above samples, left[15] and above[15]. b and c scale
        // the gradients by 5/64, rounded, around the centre sample 7.
        const int a = 16 * (P(-1, 15) + P(15, -1)), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        // Division truncates; a negative sum clips to 0 either way.
        return std::clamp((a + b * (x - 7) + c * (y - 7) + 16) / 32, 0, 255);
    }
    }
}

TEST(H264IntraPred, SixteenBySixteenModesMatchTheEquationsAndThePlaneClips)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> s(0, 255);
    int clippedHigh = 0, clippedLow = 0;
    for (int t = 0; t < 300; ++t) {
        Intra16x16Neighbours n;
        const int kind = t % 4; // random, rising (plane overshoots 255), falling (below 0), random
        for (int k = 0; k < 16; ++k) {
            // The edges rise by 14 per sample from 40, or fall from 215. The corner sits at the
            // opposite extreme, which enlarges the k = 7 gradient term, so the plane runs past 255
            // or below 0.
            n.above[k] = kind == 1   ? std::min(255, 40 + 14 * k)
                         : kind == 2 ? std::max(0, 215 - 14 * k)
                                     : s(rng);
            n.left[k] = kind == 1   ? std::min(255, 40 + 14 * k)
                        : kind == 2 ? std::max(0, 215 - 14 * k)
                                    : s(rng);
        }
        n.corner = kind == 1 ? 0 : kind == 2 ? 255 : s(rng);
        // Periods 3 and 5 give all four flag combinations over the 300 trials. t = 0 has neither
        // edge.
        n.above_ok = t % 3 != 0;
        n.left_ok = t % 5 != 0;
        for (int mode = 0; mode < 4; ++mode) {
            int pred[16][16];
            ASSERT_EQ(h264dec_pred16x16_kernel(mode, n, pred), 0);
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 16; ++y) {
                    ASSERT_EQ(pred[x][y], Expected16(n, mode, x, y)) << "mode " << mode;
                    // Plane samples at 255 and at 0 are counted. The checks after the loop require
                    // at least one of each, so both clip bounds are actually reached.
                    if (mode == 3) {
                        clippedHigh += pred[x][y] == 255;
                        clippedLow += pred[x][y] == 0;
                    }
                }
        }
    }
    EXPECT_GT(clippedHigh, 0);
    EXPECT_GT(clippedLow, 0);
}

// Each case gives an offset pair, the MBAFF flag and the expected answer. The last case, (28, 36),
// expects the same as (12, 4). Under MBAFF, (12, 0) flips to false while (8, 0) stays true.
TEST(H264IntraPred, AboveRightIsForcedOffWhereTheBlockIsDecodedLater)
{
    struct Case
    {
        int x, y;
        bool mbaff, allowed;
    };
    const Case cases[] = {{0, 0, false, true},   {4, 0, false, true},
                          {12, 0, false, true},  {4, 4, false, false},
                          {4, 12, false, false}, {12, 4, false, false},
                          {12, 8, false, false}, {12, 12, false, false},
                          {0, 4, false, true},   {8, 4, false, true},
                          {4, 8, false, true},   {12, 0, true, false},
                          {8, 0, true, true},    {16 + 12, 32 + 4, false, false}};
    for (const Case &c : cases)
        EXPECT_EQ(h264dec_above_right_allowed(c.x, c.y, c.mbaff), c.allowed) << c.x << "," << c.y;
}

// A 32x32 picture (2x2 macroblocks) of random samples, all blocks available unless marked.
struct Picture
{
    // The constructor points dec at this struct's own members, so a copy would still point into
    // the original. Each Picture is therefore built in place and used where it stands.
    H264DecoderState dec;
    Array2D<uint8_t> pic;
    // A 9x9 grid of 4x4 block modes indexed [bx + 1][by + 1]. The outer row and column hold -1,
    // which marks a block as unavailable. Inner blocks start at DC.
    Array2D<int> modes;
    std::vector<DecoderMacroblock> mbs;
    // Four flags per macroblock. The constrained-intra test below flips entries 2 and 3 of
    // macroblock 1 and entries 1 and 3 of macroblock 2.
    std::vector<std::array<int, 4>> intraBlock;
    Picture()
    {
        std::mt19937 rng(3);
        pic.Reset(32, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                pic[y][x] = static_cast<uint8_t>(rng() % 256);
        modes.Reset(9, 9);
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                modes[i][j] = (i == 0 || j == 0) ? -1 : 2;
        mbs.resize(4);
        intraBlock.assign(4, {1, 1, 1, 1});
        dec.cur_pic_y = &pic;
        dec.img.intra_modes = &modes;
        dec.img.mb_data = &mbs;
        dec.img.intra_block = &intraBlock;
        dec.img.width = dec.img.height = 32;
    }
    // mb_index is raster order in a picture two macroblocks wide. Example: (1, 1) is macroblock 3.
    void At(int mbx, int mby)
    {
        dec.img.mb_x = mbx;
        dec.img.mb_y = mby;
        dec.img.pix_x = 16 * mbx;
        dec.img.pix_y = 16 * mby;
        dec.img.mb_index = mby * 2 + mbx;
        dec.img.current_mb_nr = dec.img.mb_index;
    }
    // Builds the neighbours the decoder should gather, with 128 wherever a side is missing. When
    // the above row exists but above-right does not, above[4..7] repeat above[3]. The corner needs
    // both above and left.
    Intra4x4Neighbours Gather(int px, int py, bool above, bool left, bool aboveRight)
    {
        Intra4x4Neighbours n;
        for (int k = 0; k < 4; ++k) {
            n.above[k] = above ? pic[py - 1][px + k] : 128;
            n.left[k] = left ? pic[py + k][px - 1] : 128;
        }
        for (int k = 4; k < 8; ++k)
            n.above[k] = !above ? 128 : aboveRight ? pic[py - 1][px + k] : n.above[3];
        n.corner = above && left ? pic[py - 1][px - 1] : 128;
        return n;
    }
    // Runs the kernel on the supplied neighbours and compares the 4x4 block at (ioff, joff) inside
    // the macroblock's 16x16 prediction.
    void Expect(int ioff, int joff, int mode, const Intra4x4Neighbours &n, int avail)
    {
        int want[4][4];
        h264dec_pred4x4_kernel(mode, n, avail, want);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                ASSERT_EQ(dec.img.pred_block[ioff + x][joff + y], want[x][y]) << x << "," << y;
    }
};

// At macroblock (0, 0) no neighbour exists. The directional modes read only 128 fills and DC falls
// to 128, so every mode tried gives a flat 128.
TEST(H264IntraPred, TopLeftBlockPredictsFlat128)
{
    Picture t;
    t.At(0, 0);
    for (int mode : {0, 1, 2, 3, 8}) {
        t.modes[1][1] = mode;
        ASSERT_EQ(h264dec_intra_pred_4x4(t.dec, 0, 0, 0, 0), 0);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                EXPECT_EQ(t.dec.img.pred_block[x][y], 128) << "mode " << mode;
    }
}

TEST(H264IntraPred, DecoderGathersNeighboursWithTheAvailabilityRules)
{
    Picture t;
    t.At(1, 1); // macroblock (1, 1): blocks 4..7
    // (12, 4) never uses above-right, (12, 0) does when the block there exists, (0, 0) inside the
    // picture uses the macroblock row above.
    struct Case
    {
        int ioff, joff;
        bool aboveRight;
    };
    for (Case c :
         {Case{12, 4, false}, Case{12, 0, false}, Case{0, 0, true}, Case{4, 0, true}, Case{4, 4, false}}) {
        // Block coordinates in 4-sample units: macroblock (1, 1) starts at block (4, 4). Example:
        // (4, 0) is block (5, 4), and its above-right block (6, 3) lies in macroblock (1, 0).
        const int bx = 4 + c.ioff / 4, by = 4 + c.joff / 4;
        // The picture is two macroblocks wide, so block (12, 0) of the right column has no above-right.
        const bool exists = bx + 1 < 8;
        // Mode 3 reads above[4..7], so it shows whether above-right was used.
        t.modes[bx + 1][by + 1] = 3;
        ASSERT_EQ(h264dec_intra_pred_4x4(t.dec, c.ioff, c.joff, bx, by), 0);
        t.Expect(c.ioff, c.joff, 3, t.Gather(16 + c.ioff, 16 + c.joff, true, true, c.aboveRight && exists),
                 3);
    }
    // A left neighbour marked unavailable reads 128 and the DC averages the row above only.
    t.At(0, 0);
    t.modes[1 + 1][0 + 1] = 2; // block (1, 0)
    t.modes[0 + 1][0 + 1] = -1;
    ASSERT_EQ(h264dec_intra_pred_4x4(t.dec, 4, 0, 1, 0), 0);
    // Block (1, 0) lies on the picture's top row and its left block is marked -1, so neither edge
    // counts, avail is 0 and every sample is 128.
    t.Expect(4, 0, 2, t.Gather(4, 0, false, false, false), 0);
    t.modes[2 + 1][1 + 1] = 2; // block (2, 1): left marked missing
    t.modes[1 + 1][1 + 1] = -1;
    ASSERT_EQ(h264dec_intra_pred_4x4(t.dec, 8, 4, 2, 1), 0);
    t.Expect(8, 4, 2, t.Gather(8, 4, true, false, true), 1);
}

// Mode 12 in the 4x4 path fails twice and 16x16 mode 7 fails once. Each returns 1 and leaves
// pred_block as it was, yet the three failures produce one message between them.
TEST(H264IntraPred, IllegalModeShowsOneMessagePerRun)
{
    Picture t;
    zn::MessageRecorder rec;
    t.At(0, 0);
    t.dec.img.pred_block[0][0] = 77;
    t.modes[1][1] = 12;
    EXPECT_EQ(h264dec_intra_pred_4x4(t.dec, 0, 0, 0, 0), 1);
    EXPECT_EQ(h264dec_intra_pred_4x4(t.dec, 0, 0, 0, 0), 1);
    EXPECT_EQ(h264dec_intra_pred_16x16(t.dec, 7), 1);
    EXPECT_EQ(t.dec.img.pred_block[0][0], 77);
    ASSERT_EQ(rec.Count(), 1u);
    EXPECT_TRUE(rec.Contains("Error: illegal prediction mode input: 12 (picture 0, macroblock 0)\n"))
        << rec.Texts().front();
}

// For macroblock 3, the above neighbour is macroblock 1 and the left is macroblock 2. A slice
// number differing from the current macroblock's 0 drops a side. With the constrained flag set,
// non-intra entries drop it too. The last case shows the intra flags are ignored while the flag is
// clear.
TEST(H264IntraPred, SixteenBySixteenDcFollowsSlicesAndConstrainedIntra)
{
    Picture t;
    t.At(1, 1);
    // Row 15, columns 16..31, is the bottom row of the macroblock above. sumLeft reads column 15,
    // rows 16..31, the right column of the one to the left.
    auto sumAbove = [&] {
        int s = 0;
        for (int k = 0; k < 16; ++k)
            s += t.pic[15][16 + k];
        return s;
    };
    auto sumLeft = [&] {
        int s = 0;
        for (int k = 0; k < 16; ++k)
            s += t.pic[16 + k][15];
        return s;
    };
    struct Case
    {
        int sliceAbove, sliceLeft;
        bool constrained, aboveIntra, leftIntra;
        int want;
    };
    const int both = (sumAbove() + sumLeft() + 16) / 32, above = (sumAbove() + 8) / 16,
              left = (sumLeft() + 8) / 16;
    const Case cases[] = {{0, 0, false, true, true, both},  {0, 1, false, true, true, above},
                          {1, 0, false, true, true, left},  {1, 1, false, true, true, 128},
                          {0, 0, true, false, true, left},  {0, 0, true, true, false, above},
                          {0, 0, false, false, false, both}};
    for (const Case &c : cases) {
        t.mbs[1].slice_number = c.sliceAbove;
        t.mbs[2].slice_number = c.sliceLeft;
        t.mbs[3].slice_number = 0;
        t.dec.img.constrained_intra_pred_flag = c.constrained;
        t.intraBlock[1] = {1, 1, c.aboveIntra, c.aboveIntra};
        t.intraBlock[2] = {1, c.leftIntra, 1, c.leftIntra};
        ASSERT_EQ(h264dec_intra_pred_16x16(t.dec, 2), 0);
        // DC fills the block with one value, so a single sample checks it.
        EXPECT_EQ(t.dec.img.pred_block[5][9], c.want);
    }
}

// The kernels the decoder runs equal the per-sample references for every mode, availability and
// neighbour pattern (random, flat extremes, alternating extremes).
TEST(IntraPred, FastKernelsEqualTheReferences)
{
    // The modes run one past each end, so illegal modes are compared too. Both outputs start
    // zeroed, so the return codes and whatever each leaves behind must agree.
    std::mt19937 rng(31);
    for (int trial = 0; trial < 3000; ++trial) {
        const int pattern = trial % 4;
        auto sample = [&](int k) {
            return pattern == 0   ? static_cast<int>(rng() % 256)
                   : pattern == 1 ? 0
                   : pattern == 2 ? 255
                                  : (k % 2) * 255;
        };
        Intra4x4Neighbours n;
        for (int k = 0; k < 8; ++k)
            n.above[k] = sample(k);
        for (int k = 0; k < 4; ++k)
            n.left[k] = sample(k + 1);
        n.corner = sample(3);
        for (int mode = -1; mode <= 9; ++mode)
            for (int avail = 0; avail < 4; ++avail) {
                int a[4][4] = {}, b[4][4] = {};
                ASSERT_EQ(h264dec_pred4x4_kernel(mode, n, avail, a),
                          h264dec_pred4x4_reference(mode, n, avail, b));
                for (int x = 0; x < 4; ++x)
                    for (int y = 0; y < 4; ++y)
                        ASSERT_EQ(a[x][y], b[x][y]) << "mode " << mode << " trial " << trial;
            }
        Intra16x16Neighbours m;
        for (int k = 0; k < 16; ++k) {
            m.above[k] = sample(k);
            // The left edge takes sample(15 - k), so in the alternating pattern it is out of phase
            // with the above row.
            m.left[k] = sample(15 - k);
        }
        m.corner = sample(7);
        m.above_ok = trial % 3 != 0;
        m.left_ok = trial % 5 != 0;
        for (int mode = -1; mode <= 4; ++mode) {
            int a[16][16] = {}, b[16][16] = {};
            ASSERT_EQ(h264dec_pred16x16_kernel(mode, m, a), h264dec_pred16x16_reference(mode, m, b));
            for (int x = 0; x < 16; ++x)
                for (int y = 0; y < 16; ++y)
                    ASSERT_EQ(a[x][y], b[x][y]) << "16x16 mode " << mode << " trial " << trial;
        }
    }
}

} // namespace

} // namespace intra_pred_test
