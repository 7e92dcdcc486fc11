// CAVLC block writer. A block is sent from its highest frequency down: coefficient count and trailing
// ones first (most blocks end in a few +-1), then the other levels with a suffix that widens as levels
// grow, then where the zeros lie. The two escapes of suffix length 0 carry their sign in the last
// suffix bit as this program's decoder reads it: 1 positive.
#include "h264enc/cavlc_write.h"

#include "h264dec/decoder_records.h"
#include "h264dec/h264_shared.h"
#include "platform/format.h"

#include <algorithm>
#include <cstdlib>

namespace h264enc {

namespace {

// Suffix length grows by one when a coded level's magnitude exceeds the entry at the current
// suffix length. Entry 0 is 0, so any level written at suffix length 0 moves it to 1. Entry 6 is
// 32768, above CavlcMaxLevel(6) = 2528, so no level can push it past 6.
constexpr int kLevelThreshold[7] = {0, 3, 6, 12, 24, 48, 32768};

// coeff_token codes of tables 0..3 and of chroma DC (index 4), [table][TrailingOnes][TotalCoeff], built
// once: tables 0..2 and chroma DC from the shared code tables, table 3 as its 6-bit fixed code.
struct CoeffTokenTable
{
    // Zero-initialised, so a length of 0 marks a (TrailingOnes, TotalCoeff) pair that has no code,
    // for example TrailingOnes above TotalCoeff, or a chroma DC TotalCoeff above 4.
    uint8_t len[5][4][17] = {};
    uint8_t code[5][4][17] = {};
};

const CoeffTokenTable &CoeffTokens()
{
    // A function-local static, so the lambda runs only on the first call and later calls return
    // the same table.
    static const CoeffTokenTable table = [] {
        CoeffTokenTable t;
        for (int tab = 0; tab < 3; ++tab)
            for (int t1 = 0; t1 < 4; ++t1)
                for (int tc = 0; tc < 17; ++tc) {
                    t.len[tab][t1][tc] = kCoeffTokenLength[tab][t1][tc];
                    t.code[tab][t1][tc] = kCoeffTokenCode[tab][t1][tc];
                }
        for (int t1 = 0; t1 < 4; ++t1)
            for (int tc = 0; tc < 17; ++tc) {
                // More trailing ones than coefficients cannot occur, so these entries keep length
                // 0.
                if (t1 > tc)
                    continue;
                t.len[3][t1][tc] = 6;
                // TotalCoeff 0 takes code 3. Otherwise the code is (TotalCoeff-1)*4 +
                // TrailingOnes. For example, TotalCoeff 2 with one trailing one gives 5, written
                // as 000101.
                t.code[3][t1][tc] = static_cast<uint8_t>(tc == 0 ? 3 : (tc - 1) * 4 + t1);
            }
        for (int t1 = 0; t1 < 4; ++t1)
            for (int tc = 0; tc < 5; ++tc) {
                t.len[4][t1][tc] = kCoeffTokenChromaDcLength[t1][tc];
                t.code[4][t1][tc] = kCoeffTokenChromaDcCode[t1][tc];
            }
        return t;
    }();
    return table;
}

int TableOfNc(int nC)
{
    // Examples: nC 0 or 1 gives table 0, 2..3 gives 1, 4..7 gives 2, and 8 or more gives the
    // fixed-length table 3. The chroma DC nC of -1 also lands on 0, but WriteBlock uses table 4
    // for it instead.
    return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

[[noreturn]] void Refuse(const std::string &text)
{
    h264_fatal_error(text, kH264StreamErrorCode);
}

// The code of one level: its length and bits, or len 0 when the escape cannot carry it.
struct LevelCode
{
    int len;
    uint32_t bits;
};

// At suffix length 0, a level up to 7 is a run of zeros ended by a 1. Positive 3 gives length 5
// (00001), and negative 3 gives length 6. A level of 8..15 takes 14 zeros, a 1 and 4 suffix bits.
// A larger level takes 15 zeros, a 1 and 12 suffix bits.
LevelCode CodeLevel(int levabs, bool negative, int suffixLength)
{
    if (suffixLength == 0) {
        if (levabs <= 7)
            return {negative ? 2 * levabs : 2 * levabs - 1, 1u};
        if (levabs <= 15)
            return {19, (1u << 4) | static_cast<uint32_t>(2 * levabs - 16 + (negative ? 0 : 1))};
        const int suffix = 2 * levabs - 32 + (negative ? 0 : 1);
        // With 12 suffix bits, 4095 is the largest suffix. Positive 2063 gives 4095, while
        // negative 2064 gives 4096 and has no code.
        if (suffix >= 4096)
            return {0, 0};
        return {28, (1u << 12) | static_cast<uint32_t>(suffix)};
    }
    // Levels from this value up take the 28-bit escape: 16 at suffix length 1, 31 at suffix length
    // 2. Here the sign bit is 1 for negative.
    const int escape = (15 << (suffixLength - 1)) + 1;
    if (levabs >= escape) {
        const int suffix = 2 * (levabs - escape) + (negative ? 1 : 0);
        if (suffix >= 4096)
            return {0, 0};
        return {28, (1u << 12) | static_cast<uint32_t>(suffix)};
    }
    // The prefix is (levabs-1) shifted right by suffixLength-1. It is followed by a 1, the low
    // suffixLength-1 bits, then the sign. For example, suffix length 2 with -5 gives prefix 2, low
    // 0, length 5 and bits 00101.
    const int zeros = (levabs - 1) >> (suffixLength - 1);
    const uint32_t low = static_cast<uint32_t>(levabs - 1) & ((1u << (suffixLength - 1)) - 1);
    return {zeros + 1 + suffixLength, (1u << suffixLength) | (low << 1) | (negative ? 1u : 0u)};
}

// Everything a block's codes need, gathered and checked before a bit is written.
struct BlockPlan
{
    int maxCoeff = 0;
    int totalCoeff = 0;
    int trailingOnes = 0;
    int totalZeros = 0;
    // Entries are kept in input order (scan order), so the last entry is the highest frequency.
    int levels[16]; // only the first totalCoeff entries are set
    int runs[16];
};

BlockPlan Plan(int block_type, const int *level, const int *run)
{
    BlockPlan p;
    p.maxCoeff = CavlcMaxCoeff(block_type);
    // The list ends at the first level of 0. The count check runs before the store, so more than
    // maxCoeff levels are refused before levels[16] can overflow.
    for (int k = 0; level[k] != 0; ++k) {
        if (p.totalCoeff == p.maxCoeff)
            Refuse(zn::Format("ERROR: (numcoeff,trailingones) not valid: more than %d coefficients",
                              p.maxCoeff));
        if (run[k] < 0)
            Refuse(zn::Format("ERROR: (run) not valid: (%d)\n", run[k]));
        p.levels[p.totalCoeff] = level[k];
        p.runs[p.totalCoeff] = run[k];
        p.totalZeros += run[k];
        ++p.totalCoeff;
        // Only the ±1 levels at the end of the list count, at most three of them, because any
        // larger level resets the count. For levels 3,1,-1,1,1 the count ends at 3, and the 1 at
        // index 1 is coded as an ordinary level.
        if (std::abs(level[k]) == 1) {
            if (p.trailingOnes < 3)
                ++p.trailingOnes;
        } else {
            p.trailingOnes = 0;
        }
    }
    // Coefficients plus the zeros before them must fit in the block. For example, a chroma DC
    // block with 2 coefficients and runs summing to 3 gives 5, which is refused.
    if (p.totalCoeff + p.totalZeros > p.maxCoeff)
        Refuse(zn::Format("ERROR: (TotalZeros) not valid: (%d)\n", p.totalZeros));
    return p;
}

// The level codes of a plan, in writing order; refuses a level beyond the escape range.
int PlanLevels(const BlockPlan &p, LevelCode *codes)
{
    // The starting suffix length is 1 only for blocks with more than 10 coefficients and fewer
    // than three trailing ones.
    int suffixLength = p.totalCoeff > 10 && p.trailingOnes < 3 ? 1 : 0;
    int n = 0;
    for (int k = p.totalCoeff - p.trailingOnes - 1; k >= 0; --k, ++n) {
        const int lev = p.levels[k];
        const int mag = std::abs(lev);
        const bool first = n == 0;
        // When fewer than three trailing ones are counted, the level just below them ended the ±1
        // run, so its magnitude is at least 2. Sending it one smaller loses nothing. For example,
        // 2 is coded as 1.
        const int coded = first && p.trailingOnes < 3 ? mag - 1 : mag;
        codes[n] = CodeLevel(coded, lev < 0, suffixLength);
        if (codes[n].len == 0)
            Refuse(
                zn::Format("writeCoeff4x4_CAVLC: level %d too large for the escape code (suffix length %d)",
                           lev, suffixLength));
        // The thresholds use the real magnitude, not the reduced one. A first level of 5 moves
        // suffix length 0 to 1, then the next line sets it to 2.
        if (mag > kLevelThreshold[suffixLength])
            ++suffixLength;
        if (first && mag > 3)
            suffixLength = 2;
    }
    return n;
}

// The two public writers share planning and coding through this template and differ only in the
// bit writer passed as put.
template <class Put>
int WriteBlock(Bitstream &bs, int block_type, const int *level, const int *run, int nC, int *total_coeff,
               Put put)
{
    if (CavlcMaxCoeff(block_type) == 0)
        h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
    const BlockPlan p = Plan(block_type, level, run);
    LevelCode levelCodes[16];
    // Every level code is built and checked before the first put, so a refused block leaves bs
    // untouched.
    const int levelCount = p.totalCoeff > 0 ? PlanLevels(p, levelCodes) : 0;
    const bool chromaDc = block_type == kChrDC;
    if (chromaDc && p.totalCoeff > 4)
        Refuse(
            zn::Format("ERROR: (numcoeff,trailingones) not valid: (%d, %d)\n", p.totalCoeff, p.trailingOnes));
    *total_coeff = p.totalCoeff;

    const CoeffTokenTable &ct = CoeffTokens();
    const int tab = chromaDc ? 4 : TableOfNc(nC);
    const int tokenLen = ct.len[tab][p.trailingOnes][p.totalCoeff];
    if (tokenLen == 0)
        Refuse(zn::Format("ERROR: (numcoeff,trailingones) not valid: vlc=%d (%d, %d)\n", tab, p.totalCoeff,
                          p.trailingOnes));
    int bits = tokenLen;
    put(bs, ct.code[tab][p.trailingOnes][p.totalCoeff], tokenLen);
    // Set even when the block is empty, because the coeff_token alone was written.
    bs.has_content = 1;
    if (p.totalCoeff == 0)
        return bits;

    // Trailing-one signs, highest frequency first, 1 for negative.
    if (p.trailingOnes > 0) {
        uint32_t signs = 0;
        // The highest frequency goes into the most significant bit. For trailing levels -1,1 the
        // loop takes 1 (giving 0) and then -1 (giving 1), so the bits written are 01.
        for (int k = p.totalCoeff - 1; k >= p.totalCoeff - p.trailingOnes; --k)
            signs = (signs << 1) | (p.levels[k] < 0 ? 1u : 0u);
        put(bs, signs, p.trailingOnes);
        bits += p.trailingOnes;
    }
    for (int n = 0; n < levelCount; ++n) {
        put(bs, levelCodes[n].bits, levelCodes[n].len);
        bits += levelCodes[n].len;
    }

    int zerosLeft = p.totalZeros;
    // A full block has no total_zeros code. Plan has already ensured such a block has zero runs.
    if (p.totalCoeff < p.maxCoeff) {
        const int len = chromaDc ? kTotalZerosChromaDcLength[p.totalCoeff - 1][zerosLeft]
                                 : kTotalZerosLength[p.totalCoeff - 1][zerosLeft];
        const int code = chromaDc ? kTotalZerosChromaDcCode[p.totalCoeff - 1][zerosLeft]
                                  : kTotalZerosCode[p.totalCoeff - 1][zerosLeft];
        if (len == 0)
            Refuse(zn::Format("ERROR: (TotalZeros) not valid: (%d)\n", zerosLeft));
        put(bs, static_cast<uint32_t>(code), len);
        bits += len;
    }
    // Runs from the highest frequency down; the lowest coefficient's run is implied.
    for (int k = p.totalCoeff - 1; k > 0 && zerosLeft > 0; --k) {
        // Rows are chosen by the zeros still to place, capped at 7. For example, 9 zeros left use
        // row 6.
        const int row = (zerosLeft < 7 ? zerosLeft : 7) - 1;
        const int r = p.runs[k];
        const int len = kRunBeforeLength[row][r];
        // A length of 0 marks a run that the row has no code for.
        if (len == 0)
            Refuse(zn::Format("ERROR: (run) not valid: (%d)\n", r));
        put(bs, kRunBeforeCode[row][r], len);
        bits += len;
        // The loop stops once the zeros are used up, since every remaining run must then be 0.
        zerosLeft -= r;
    }
    return bits;
}

} // namespace

int CavlcMaxCoeff(int block_type)
{
    switch (block_type) {
    case kLuma:
    case kLum16DC:
        return 16;
    case kLum16AC:
    case kChrAC:
        return 15;
    case kChrDC:
        return 4;
    default:
        return 0;
    }
}

bool CavlcClipLevels(int *level)
{
    int totalCoeff = 0, trailingOnes = 0, largest = 0;
    for (; level[totalCoeff] != 0; ++totalCoeff) {
        trailingOnes = std::abs(level[totalCoeff]) == 1 ? std::min(trailingOnes + 1, 3) : 0;
        largest = std::max(largest, std::abs(level[totalCoeff]));
    }
    // Every suffix length carries at least this much: nearly every block stops here.
    if (largest <= CavlcMaxLevel(0))
        return false;
    bool changed = false;
    // This mirrors PlanLevels step by step, so each level is checked against the suffix length the
    // writer will use for it.
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (int k = totalCoeff - trailingOnes - 1; k >= 0; --k) {
        const bool first = k == totalCoeff - trailingOnes - 1;
        // The first level below fewer than three trailing ones is sent one smaller, so it may be
        // one larger than the limit.
        const int largest = CavlcMaxLevel(suffixLength) + (first && trailingOnes < 3 ? 1 : 0);
        const int mag = std::abs(level[k]);
        if (mag > largest) {
            level[k] = level[k] < 0 ? -largest : largest;
            changed = true;
        }
        // The suffix length advances on the clipped value, which is the value the writer will
        // later see.
        const int coded = std::min(mag, largest);
        if (coded > kLevelThreshold[suffixLength])
            ++suffixLength;
        if (first && coded > 3)
            suffixLength = 2;
    }
    return changed;
}

int write_cavlc_block(Bitstream &bs, int block_type, const int *level, const int *run, int nC,
                      int *total_coeff)
{
    return WriteBlock(bs, block_type, level, run, nC, total_coeff,
                      [](Bitstream &b, uint32_t code, int len) { write_bits(b, code, len); });
}

int write_cavlc_block_reference(Bitstream &bs, int block_type, const int *level, const int *run, int nC,
                                int *total_coeff)
{
    return WriteBlock(bs, block_type, level, run, nC, total_coeff,
                      [](Bitstream &b, uint32_t code, int len) { write_bits_reference(b, code, len); });
}

int PredictNc(EncoderImage &img, int width_mbs, int i, int j)
{
    const int cur = img.mb_index;
    const int slice = img.mb_data[static_cast<size_t>(cur)].slice_index;
    // A neighbour macroblock counts as available only when it exists and belongs to the same
    // slice.
    const bool leftMb = img.mb_x > 0 && img.mb_data[static_cast<size_t>(cur - 1)].slice_index == slice;
    const bool upMb = img.mb_y > 0 && img.mb_data[static_cast<size_t>(cur - width_mbs)].slice_index == slice;
    int left = -1, up = -1;
    // For luma, i is the column and j the row, both 0..3. At an edge, the left neighbour is column
    // 3 of the left macroblock and the upper neighbour is row 3 of the macroblock above.
    if (j < 4) {
        if (i > 0)
            left = img.nzcoeff.at(img.mb_x, img.mb_y, i - 1, j);
        else if (leftMb)
            left = img.nzcoeff.at(img.mb_x - 1, img.mb_y, 3, j);
        if (j > 0)
            up = img.nzcoeff.at(img.mb_x, img.mb_y, i, j - 1);
        else if (upMb)
            up = img.nzcoeff.at(img.mb_x, img.mb_y - 1, i, 3);
    } else {
        // For chroma AC, columns 0..1 belong to one plane and 2..3 to the other. An even column's
        // left neighbour is the column one to the right, i+1, in the left macroblock. Row 4's
        // upper neighbour is row 5 of the macroblock above.
        if (i & 1)
            left = img.nzcoeff.at(img.mb_x, img.mb_y, i - 1, j);
        else if (leftMb)
            left = img.nzcoeff.at(img.mb_x - 1, img.mb_y, i + 1, j);
        if (j == 5)
            up = img.nzcoeff.at(img.mb_x, img.mb_y, i, 4);
        else if (upMb)
            up = img.nzcoeff.at(img.mb_x, img.mb_y - 1, i, 5);
    }
    // A value of -1 marks a neighbour that is not available, and it is left out of the average.
    // For example, left 3 and up 4 give 3.
    int sum = 0, count = 0;
    if (left >= 0) {
        sum += left;
        ++count;
    }
    if (up >= 0) {
        sum += up;
        ++count;
    }
    // Integer average, not the rounded one of the final standard: this program's decoder does the same.
    return count ? sum / count : 0;
}

int writeCoeff4x4_CAVLC(const EncoderParams &input, EncoderImage &img, int block_type, int b8, int b4,
                        int position)
{
    const bool intra = [&] {
        const int mode = img.mb_data[static_cast<size_t>(img.mb_index)].mb_mode;
        return mode == kModeI4 || mode == kModeI16;
    }();
    const int *level = nullptr;
    const int *run = nullptr;
    int category = 0;
    int i = 0, j = 0; // the block's place for nC and its count
    const int width_mbs = img.width / 16;
    switch (block_type) {
    case kLuma:
    case kLum16AC:
        if (b8 < 0 || b8 > 3 || b4 < 0 || b4 > 3)
            h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
        level = img.cof.cofAC[b8][b4][0];
        run = img.cof.cofAC[b8][b4][1];
        category = block_type == kLum16AC ? SE_LUM_AC_INTRA : intra ? SE_LUM_AC_INTRA : SE_LUM_AC_INTER;
        // Example: b8 1 and b4 2 give column 2 and row 1.
        i = 2 * (b8 & 1) + (b4 & 1);
        j = 2 * (b8 >> 1) + (b4 >> 1);
        break;
    case kLum16DC:
        level = img.cof.cofDC[0][0];
        run = img.cof.cofDC[0][1];
        category = SE_LUM_DC_INTRA;
        break;
    case kChrDC:
        if (position < 0 || position > 1)
            h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
        // Entry 0 of cofDC holds luma DC, so the chroma planes are entries 1 and 2.
        level = img.cof.cofDC[position + 1][0];
        run = img.cof.cofDC[position + 1][1];
        category = intra ? SE_CHR_DC_INTRA : SE_CHR_DC_INTER;
        break;
    case kChrAC:
        if (b8 < 4 || b8 > 5 || b4 < 0 || b4 > 3)
            h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
        level = img.cof.cofAC[b8][b4][0];
        run = img.cof.cofAC[b8][b4][1];
        category = intra ? SE_CHR_AC_INTRA : SE_CHR_AC_INTER;
        // Example: position 0x25 gives row 5 and column 2.
        j = position & 15;
        i = position >> 4;
        if (j < 4 || j > 5 || i < 0 || i > 3)
            h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
        break;
    default:
        h264_fatal_error("writeCoeff4x4_CAVLC: Invalid block type", 600);
    }
    // In B pictures, every block goes to the B-frame element category, whatever its type.
    if (img.pic_type == kTypeB)
        category = SE_BFRAME;
    // Luma DC leaves i and j at 0, so its nC is taken at block (0, 0).
    const int nC = block_type == kChrDC ? -1 : PredictNc(img, width_mbs, i, j);
    Slice *slice = img.current_slice;
    // Partition mode selects which table row maps the category to a partition. The result must
    // index an existing partition of the current slice.
    const int part = assignSE2partition[input.PartitionMode ? 1 : 0][category];
    if (!slice || part >= static_cast<int>(slice->partArr.size()))
        h264_fatal_error("writeCoeff4x4_CAVLC: no partition for the block", 600);
    int total = 0;
    const int bits = write_cavlc_block(slice->partArr[static_cast<size_t>(part)].bitstream, block_type, level,
                                       run, nC, &total);
    // The luma DC block of intra 16x16 leaves no count: the decoder keeps those of the AC blocks, or 0
    // when the pattern has none.
    if (block_type != kChrDC && block_type != kLum16DC)
        img.nzcoeff.at(img.mb_x, img.mb_y, i, j) = total;
    MacroblockRecord &mb = img.mb_data[static_cast<size_t>(img.mb_index)];
    mb.bit_counts[block_type == kChrDC || block_type == kChrAC ? kBitsChroma : kBitsLuma] += bits;
    ++mb.element_count;
    return bits;
}

} // namespace h264enc
