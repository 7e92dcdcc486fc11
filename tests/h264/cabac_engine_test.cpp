// The arithmetic decoding engine and the context initialisation: the decoder against a test-side
// encoder written from the standard's encoding procedure, the worked start-up and state cases, the
// published state tables, and the regrouping of the published (m, n) pairs (checked entry by entry
// in cabac_init_tables_test) into the context sets.
#include "h264/support/cabac_writer.h"
#include "h264dec/cabac_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cabac_engine_test { // one namespace per test file: a folder compiles as one source

namespace {

// Keeps the slice bytes and the byte position together with the decoder, so that the position
// advanced by the start-up and by later reads can be inspected by each test.
struct Engine
{
    std::vector<uint8_t> bytes;
    int position = 0;
    CabacDecoder dec;
    // Starts decoding at byte index first; the start-up call advances position past the bytes it
    // consumed.
    explicit Engine(std::vector<uint8_t> b, int first = 0) : bytes(std::move(b))
    {
        cabac_start_decoding(&dec, bytes.data(), static_cast<int>(bytes.size()), first, &position);
    }
};

// Builds one context from an (m, n) pair at a given QP. Per the standard, s = ((m * qp) >> 4) + n
// is clipped to 1..126; s up to 63 gives state 63 - s with MPS 0, and s above 63 gives state s -
// 64 with MPS 1.
CabacContext Init(int m, int n, int qp)
{
    CabacContext c;
    cabac_init_context(&c, qp, {m, n});
    return c;
}

TEST(CabacEngine, StartReadsNineBits)
{
    // The first nine bits are 0x12 followed by the top bit of 0x34. That gives 000100100 = 36.
    // Both bytes have been fetched, so position is 2.
    Engine e({0x12, 0x34, 0x56});
    EXPECT_EQ(e.dec.value, 36u); // 0001 0010 0
    EXPECT_EQ(e.dec.range, 510u);
    EXPECT_EQ(e.dec.bits_left, 7); // seven bits of 0x34 left
    EXPECT_EQ(e.position, 2);
}

TEST(CabacEngine, StartsAtTheGivenByteAndSharesThePosition)
{
    // With first = 2 the two 0xFF bytes are skipped, so the value equals the one from the bytes
    // 0x12 0x34, and position counts from the start of the buffer.
    Engine e({0xFF, 0xFF, 0x12, 0x34}, 2);
    EXPECT_EQ(e.dec.value, 36u);
    EXPECT_EQ(e.position, 4);
    // Bypass consumes exactly one bit, so cabac_bits_read must rise by one.
    const int before = cabac_bits_read(&e.dec);
    cabac_decode_bypass(&e.dec);
    EXPECT_EQ(cabac_bits_read(&e.dec) - before, 1);
}

TEST(CabacEngine, InitialStatesOfTheWorkedPairs)
{
    // s = 64 gives state 0 with MPS 1.
    const CabacContext a = Init(0, 64, 26);
    EXPECT_EQ(a.state, 0);
    EXPECT_EQ(a.mps, 1);
    // s = 41 is at most 63, so state = 63 - 41 = 22 with MPS 0.
    const CabacContext b = Init(0, 41, 26);
    EXPECT_EQ(b.state, 22);
    EXPECT_EQ(b.mps, 0);
    const CabacContext c = Init(20, -15, 26); // s = (520 >> 4) - 15 = 17
    EXPECT_EQ(c.state, 46);
    EXPECT_EQ(c.mps, 0);
    // Clipping to 1..126 at both ends; the shift is arithmetic for negative products.
    EXPECT_EQ(Init(0, 127, 0).state, 62);
    // s = 0 is clipped up to 1, giving state 63 - 1 = 62, this time with MPS 0.
    EXPECT_EQ(Init(0, 0, 0).state, 62);
    EXPECT_EQ(Init(0, 0, 0).mps, 0);
    // (-1 * 1) >> 4 = -1 under an arithmetic shift, so s = 63, which is the last value that maps
    // to MPS 0: state 63 - 63 = 0.
    const CabacContext d = Init(-1, 64, 1); // (-1 >> 4) = -1: s = 63
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.mps, 0);
}

TEST(CabacEngine, LpsInStateZeroFlipsTheMps)
{
    // Value just below the range: whatever the state, the top of the interval is the LPS.
    Engine e({0xFF, 0xFF, 0xFF, 0xFF});
    CabacContext ctx = Init(0, 64, 26); // state 0, MPS 1
    // The LPS is decoded, so the result is 1 - MPS = 0. In state 0 an LPS keeps state 0 (the LPS
    // transition of 0 is 0) and flips the MPS from 1 to 0.
    EXPECT_EQ(cabac_decode_symbol(&e.dec, &ctx), 0);
    EXPECT_EQ(ctx.state, 0);
    EXPECT_EQ(ctx.mps, 0);
}

TEST(CabacEngine, FinalBinAtRangeMinusTwoReadsNothing)
{
    Engine e({0xFF, 0x00, 0x00});
    // Forces value to 510 - 2 = 508. The terminating bin first lowers range by 2 to 508, so value
    // >= range and the bin decodes as 1.
    e.dec.value = e.dec.range - 2;
    const int pos = e.position, left = e.dec.bits_left;
    // A terminating bin of 1 leaves range at 508 without renormalising, so neither position nor
    // bits_left may move.
    EXPECT_EQ(cabac_decode_final(&e.dec), 1);
    EXPECT_EQ(e.position, pos);
    EXPECT_EQ(e.dec.bits_left, left);
    EXPECT_EQ(e.dec.range, 508u);
}

TEST(CabacEngine, ReadsPastTheSliceGiveZeros)
{
    Engine e({0xFF});
    // 0xFF shifted left once, with a zero bit appended for the missing second byte, gives 0x1FE.
    EXPECT_EQ(e.dec.value, 0x1FEu);
    for (int i = 0; i < 64; ++i)
        cabac_decode_bypass(&e.dec);
    // 64 bypass bins go far beyond the single byte. The decoder still advances position but must
    // not read memory past the end.
    EXPECT_GT(e.position, 1); // counted on, never read
}

TEST(CabacEngine, DecodesWhatTheEncoderWrote)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        // 25000 bins in each of four rounds, 100000 in total.
        const int kBins = 100000 / 4;
        std::vector<CabacContext> encCtx(40), decCtx(40);
        for (size_t i = 0; i < encCtx.size(); ++i) {
            // m lies in -40..39, n in -16..143 and QP in 0..51, so the clipping to 1..126 is
            // reached at both ends. The encoder and decoder copies start out identical.
            const int m = static_cast<int>(rng() % 80) - 40, n = static_cast<int>(rng() % 160) - 16;
            encCtx[i] = decCtx[i] = Init(m, n, static_cast<int>(rng() % 52));
        }
        struct Bin
        {
            int kind, ctx, value;
        };
        std::vector<Bin> bins;
        // Skewed sources per context, so that states travel the whole table in both directions.
        std::vector<double> p1(encCtx.size());
        for (auto &p : p1)
            p = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        for (int i = 0; i < kBins; ++i) {
            // Out of 20 kinds, 16 are context bins, 3 are bypass bins and 1 is a terminating bin.
            // A terminating bin inside the slice must be 0, because a 1 ends the slice.
            const int kind = static_cast<int>(rng() % 20); // 0..15 context, 16..18 bypass, 19 final 0
            const int ctx = static_cast<int>(rng() % encCtx.size());
            int value = std::bernoulli_distribution(p1[static_cast<size_t>(ctx)])(rng) ? 1 : 0;
            if (kind >= 16 && kind < 19)
                value = static_cast<int>(rng() & 1);
            if (kind == 19)
                value = 0;
            bins.push_back({kind, ctx, value});
        }
        h264test::BitWriter w;
        h264test::CabacWriter enc(w);
        for (const Bin &b : bins) {
            if (b.kind < 16)
                enc.Symbol(encCtx[static_cast<size_t>(b.ctx)], b.value);
            else if (b.kind < 19)
                enc.Bypass(b.value);
            else
                enc.Final(0);
        }
        // A terminating 1 ends and flushes the arithmetic code; the decoder reads it back at the
        // end of the round.
        enc.Final(1);
        Engine e(w.Bytes());
        for (size_t i = 0; i < bins.size(); ++i) {
            const Bin &b = bins[i];
            int got;
            if (b.kind < 16)
                got = cabac_decode_symbol(&e.dec, &decCtx[static_cast<size_t>(b.ctx)]);
            else if (b.kind < 19)
                got = cabac_decode_bypass(&e.dec);
            else
                got = cabac_decode_final(&e.dec);
            ASSERT_EQ(got, b.value) << "round " << round << " bin " << i;
        }
        EXPECT_EQ(cabac_decode_final(&e.dec), 1);
        // Both sides ran the same sequence of bins through their own copies, so every context must
        // end in the same state and MPS.
        for (size_t i = 0; i < encCtx.size(); ++i) {
            EXPECT_EQ(encCtx[i].state, decCtx[i].state);
            EXPECT_EQ(encCtx[i].mps, decCtx[i].mps);
        }
        // The flush ends the data: everything the decoder needed lies inside the bytes written.
        EXPECT_LE(e.position, static_cast<int>(w.Bytes().size()) + 1);
    }
}

// The engine renormalises all doublings at once; the plain engine one bit at a time. On random and
// extreme streams (all zeros, all ones, streams that end mid-bin) the two keep the same state after
// every bin, so the fast engine reads exactly the bits the plain one reads.
TEST(CabacEngine, FastRenormalisationEqualsBitwise)
{
    std::mt19937 rng(7);
    // Fixed cases: all zeros, all ones, a single byte, an empty stream, and a short mixed one. An
    // empty or short stream makes the decoder run past the end almost at once.
    const std::vector<std::vector<uint8_t>> fixed = {
        std::vector<uint8_t>(64, 0x00), std::vector<uint8_t>(64, 0xFF), {0x80}, {}, {0x01, 0x00, 0xFE}};
    // The first five trials use the fixed streams, and the remaining 200 use random ones.
    for (int trial = 0; trial < 205; ++trial) {
        std::vector<uint8_t> bytes;
        if (trial < static_cast<int>(fixed.size())) {
            bytes = fixed[static_cast<size_t>(trial)];
        } else {
            // Lengths run from 0 to 199 bytes, so most streams end while 2000 bins are still being
            // decoded.
            bytes.resize(rng() % 200);
            const int kind = trial % 3; // uniform, skewed to zeros, skewed to ones
            for (auto &b : bytes)
                b = static_cast<uint8_t>(kind == 0   ? rng()
                                         : kind == 1 ? rng() & rng() & rng()
                                                     : rng() | rng());
        }
        // Two independent engines over the same bytes. One decodes context bins with the fast path
        // and the other with cabac_decode_symbol_plain.
        Engine fast(bytes), plain(bytes);
        CabacContext fc[8], pc[8];
        for (int i = 0; i < 8; ++i)
            fc[i] = pc[i] = Init(static_cast<int>(rng() % 41) - 20, static_cast<int>(rng() % 128), 26);
        for (int bin = 0; bin < 2000; ++bin) {
            // op 0 is a bypass bin, op 1 a terminating bin, and ops 2..15 are context bins on
            // context op % 8. Contexts 0 and 1 are therefore reached only through ops 8 and 9.
            const unsigned op = rng() % 16;
            int a, b;
            if (op == 0) {
                a = cabac_decode_bypass(&fast.dec);
                b = cabac_decode_bypass(&plain.dec);
            } else if (op == 1) {
                a = cabac_decode_final(&fast.dec);
                b = cabac_decode_final(&plain.dec);
            } else {
                const int k = static_cast<int>(op % 8);
                a = cabac_decode_symbol(&fast.dec, &fc[k]);
                b = cabac_decode_symbol_plain(&plain.dec, &pc[k]);
                ASSERT_EQ(fc[k].state, pc[k].state);
                ASSERT_EQ(fc[k].mps, pc[k].mps);
            }
            ASSERT_EQ(a, b) << "trial " << trial << " bin " << bin;
            // Comparing the whole decoder state after every bin, including current_byte and
            // position, checks that both engines consume the same bits, not merely that they
            // return the same bin values.
            ASSERT_EQ(fast.dec.range, plain.dec.range);
            ASSERT_EQ(fast.dec.value, plain.dec.value);
            ASSERT_EQ(fast.dec.bits_left, plain.dec.bits_left);
            ASSERT_EQ(fast.dec.current_byte, plain.dec.current_byte);
            ASSERT_EQ(fast.position, plain.position);
        }
    }
}

TEST(CabacTables, StateMachineEqualsThePublishedTables)
{
    // Spot rows of the LPS range table, indexed [state][range quarter].
    const uint8_t row0[4] = {128, 176, 208, 240}, row63[4] = {2, 2, 2, 2}, row12[4] = {77, 94, 111, 128},
                  row40[4] = {18, 22, 26, 30};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(kRangeTabLPS[0][q], row0[q]);
        EXPECT_EQ(kRangeTabLPS[12][q], row12[q]);
        EXPECT_EQ(kRangeTabLPS[40][q], row40[q]);
        EXPECT_EQ(kRangeTabLPS[63][q], row63[q]);
    }
    // Each row grows with the range quarter, and each column shrinks with the state.
    for (int s = 0; s < 63; ++s)
        for (int q = 0; q < 4; ++q) {
            if (q < 3) {
                EXPECT_LE(kRangeTabLPS[s][q], kRangeTabLPS[s][q + 1]) << s;
            }
            if (s < 62) {
                EXPECT_GE(kRangeTabLPS[s][q], kRangeTabLPS[s + 1][q]) << s;
            }
        }
    const uint8_t lps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                             13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                             24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                             33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
    for (int s = 0; s < 64; ++s) {
        EXPECT_EQ(kTransIdxLPS[s], lps[s]) << s;
        // An MPS steps the state up by one until 62 and then stays there. State 63 maps to itself
        // under both transitions.
        EXPECT_EQ(kTransIdxMPS[s], s < 62 ? s + 1 : s) << s;
    }
}

// The grouping rule of the context sets, written as (flat entry offset, first index, count, mirrored)
// runs over the two records. Everything not covered holds (0, 64).
struct LayoutRun
{
    int offset, ctx, count;
    bool mirrored;
    bool pb_only;
};

// Start offsets of each element group inside the flat MotionInfo initialisation struct, counted in
// pairs.
constexpr int kMb = 0, kB8 = 44, kMv = 62, kRef = 82, kDq = 94, kAff = 98; // MotionInfo groups
const LayoutRun kMotionRuns[] = {
    {kMb + 0, 3, 3, false, false},  {kMb + 4, 6, 5, false, false},  {kMb + 11, 11, 3, true, true},
    {kMb + 15, 14, 7, false, true}, {kMb + 22, 27, 3, false, true}, {kMb + 26, 30, 3, false, true},
    {kMb + 29, 24, 3, true, true},  {kB8 + 1, 21, 1, false, true},  {kB8 + 3, 22, 2, false, true},
    {kB8 + 9, 36, 4, false, true},  {kMv + 0, 40, 1, false, true},  {kMv + 2, 41, 2, false, true},
    {kMv + 5, 47, 1, false, true},  {kMv + 7, 48, 2, false, true},  {kMv + 10, 43, 4, false, true},
    {kMv + 15, 50, 4, false, true}, {kRef + 0, 54, 6, false, true}, {kDq, 60, 4, false, false},
    {kAff, 70, 3, false, false},
};
// Start offsets of the TextureInfo groups. Each map and last group spans 120 entries, 8 rows of 15
// (for example, 170 - 50 = 120).
constexpr int kIpr = 0, kCipr = 2, kCbp = 6, kBcbp = 18, kMap = 50, kLast = 170, kOne = 290, kAbs = 330,
              kFldMap = 370, kFldLast = 490; // TextureInfo groups
const LayoutRun kTextureRuns[] = {
    {kIpr, 68, 1, true, false},        {kIpr + 1, 69, 1, false, false},   {kCipr, 64, 4, false, false},
    {kCbp, 73, 12, false, false},      {kBcbp + 0, 85, 4, false, false},  {kBcbp + 4, 89, 4, false, false},
    {kBcbp + 16, 93, 4, false, false}, {kBcbp + 20, 97, 4, false, false}, {kBcbp + 24, 101, 4, false, false},
    {kOne + 0, 227, 5, false, false},  {kAbs + 0, 232, 5, false, false},  {kOne + 5, 237, 5, false, false},
    {kAbs + 5, 242, 5, false, false},  {kOne + 20, 247, 5, false, false}, {kAbs + 20, 252, 5, false, false},
    {kOne + 25, 257, 5, false, false}, {kAbs + 25, 262, 4, false, false}, {kOne + 30, 266, 5, false, false},
    {kAbs + 30, 271, 5, false, false},
};

void AddMapRuns(std::vector<LayoutRun> &runs, int group, int first)
{
    // Rows 0 and 5 from entry 0 (16 positions), rows 1 and 7 from entry 1 (AC), row 6 three entries.
    runs.push_back({group + 0 * 15 + 0, first, 15, false, false});
    // Row r of a group starts at group + 15 * r. Rows 2 to 4 get no run.
    runs.push_back({group + 1 * 15 + 1, first + 15, 14, false, false});
    runs.push_back({group + 5 * 15 + 0, first + 29, 15, false, false});
    runs.push_back({group + 6 * 15 + 0, first + 44, 3, false, false});
    // The five runs take 15 + 14 + 15 + 3 + 14 = 61 column entries. This is why the groups passed
    // in below start at 105, 166, 277 and 338.
    runs.push_back({group + 7 * 15 + 1, first + 47, 14, false, false});
}

template <class Init>
void CheckGrouping(const Init &table, const std::vector<LayoutRun> &runs, const CabacInitPair *column,
                   bool islice, const char *what, int model)
{
    // Treats the init struct as a packed array of CabacInitPair and counts its pairs from its
    // size.
    const int n = static_cast<int>(sizeof(Init) / sizeof(CabacInitPair));
    std::vector<CabacInitPair> expected(static_cast<size_t>(n));
    for (const LayoutRun &r : runs) {
        if (islice && r.pb_only)
            continue;
        for (int k = 0; k < r.count; ++k) {
            CabacInitPair p = column[r.ctx + k];
            if (r.mirrored)
                p = {-p.m, 127 - p.n};
            expected[static_cast<size_t>(r.offset + k)] = p;
        }
    }
    if (islice && std::string(what) == "motion") // the I macroblock-type row 1 carries indices 0..10
        for (int k = 0; k < 11; ++k)
            expected[static_cast<size_t>(11 + k)] = column[k];
    // Reads the grouped struct back as the same flat array, so entry i lines up with expected[i].
    const auto *got = reinterpret_cast<const CabacInitPair *>(&table);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].m, expected[static_cast<size_t>(i)].m)
            << what << " model " << model << " entry " << i;
        EXPECT_EQ(got[i].n, expected[static_cast<size_t>(i)].n)
            << what << " model " << model << " entry " << i;
    }
}

TEST(CabacTables, GroupedTablesFollowTheElementLayout)
{
    const std::vector<LayoutRun> motion(std::begin(kMotionRuns), std::end(kMotionRuns));
    std::vector<LayoutRun> texture(std::begin(kTextureRuns), std::end(kTextureRuns));
    // The significance and last maps for frame and field coding. Each set of four groups starts 61
    // column entries after the previous one, and the columns run on into the coefficient runs at
    // 227 and 338.
    AddMapRuns(texture, kMap, 105);
    AddMapRuns(texture, kLast, 166);
    AddMapRuns(texture, kFldMap, 277);
    AddMapRuns(texture, kFldLast, 338);
    CheckGrouping(CabacMotionInitI(), motion, kCabacInitNumberedI, true, "motion", -1);
    CheckGrouping(CabacTextureInitI(), texture, kCabacInitNumberedI, true, "texture", -1);
    for (int m = 0; m < 3; ++m) {
        CheckGrouping(CabacMotionInitModel(m), motion, kCabacInitNumberedPB[m], false, "motion", m);
        CheckGrouping(CabacTextureInitModel(m), texture, kCabacInitNumberedPB[m], false, "texture", m);
    }
    // The mirrored skip entry of model 0: (23, 33) becomes (-23, 94).
    EXPECT_EQ(CabacMotionInitModel(0).mb_type[1][0].m, -23);
    EXPECT_EQ(CabacMotionInitModel(0).mb_type[1][0].n, 94);
    EXPECT_EQ(CabacTextureInitI().ipr[0].m, -13);
    EXPECT_EQ(CabacTextureInitI().ipr[0].n, 86);
}

TEST(CabacTables, SliceInitialisationSkipsTheUnusedRow)
{
    MotionInfo *mi = dec_create_contexts_MotionInfo();
    TextureInfo *ti = dec_create_contexts_TextureInfo();
    // Sets a sentinel state in row 3 of the macroblock-type contexts before initialising a non-I
    // slice with model 1 at QP 30.
    mi->mb_type_contexts[3][5].state = 33;
    cabac_init_motion_contexts(mi, false, 1, 30);
    cabac_init_texture_contexts(ti, false, 1, 30);
    // The sentinel must survive, which shows that this row is left out of the initialisation.
    EXPECT_EQ(mi->mb_type_contexts[3][5].state, 33);
    CabacContext want;
    // Each initialised context must equal a direct initialisation from the matching grouped pair
    // at the same QP.
    cabac_init_context(&want, 30, CabacMotionInitModel(1).mv_res[1][6]);
    EXPECT_EQ(mi->mv_res_contexts[1][6].state, want.state);
    cabac_init_context(&want, 30, CabacTextureInitModel(1).fld_last[7][14]);
    EXPECT_EQ(ti->fld_last_contexts[7][14].state, want.state);
    EXPECT_EQ(ti->fld_last_contexts[7][14].mps, want.mps);
    release_cabac_contexts(mi);
    release_cabac_contexts(ti);
    // Release is also called with a null MotionInfo pointer.
    release_cabac_contexts(static_cast<MotionInfo *>(nullptr));
}

} // namespace

} // namespace cabac_engine_test
