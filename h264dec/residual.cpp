// Residual levels: the coded block pattern says which 8x8 quadrants (and which chroma parts) carry
// coefficients, each 4x4 block's levels come in scan order from low to high frequency, and
// dequantisation multiplies each level by a scale that doubles every six quantiser steps.
#include "h264dec/macroblock.h"

#include "h264dec/cabac_read.h"
#include "h264dec/cavlc_read.h"
#include "h264dec/inverse_transform.h"
#include "platform/format.h"

#include <algorithm>

const int kFrameScan[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                               {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
const int kFieldScan[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                               {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};

const int kDequantCoef[6][4][4] = {
    {{10, 13, 10, 13}, {13, 16, 13, 16}, {10, 13, 10, 13}, {13, 16, 13, 16}},
    {{11, 14, 11, 14}, {14, 18, 14, 18}, {11, 14, 11, 14}, {14, 18, 14, 18}},
    {{13, 16, 13, 16}, {16, 20, 16, 20}, {13, 16, 13, 16}, {16, 20, 16, 20}},
    {{14, 18, 14, 18}, {18, 23, 18, 23}, {14, 18, 14, 18}, {18, 23, 18, 23}},
    {{16, 20, 16, 20}, {20, 25, 20, 25}, {16, 20, 16, 20}, {20, 25, 20, 25}},
    {{18, 23, 18, 23}, {23, 29, 23, 29}, {18, 23, 18, 23}, {23, 29, 23, 29}},
};

// Chroma follows luma up to 29 and then more slowly: chroma detail matters less to the eye.
const int kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                           34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

namespace {

// Returns a reference into the shared per-block coefficient-count table, indexed by macroblock x
// and y and then by block column and row. A write through it changes what later neighbour
// predictions read.
int &Nz(H264DecoderState &dec, int mbx, int mby, int i, int j)
{
    return (*dec.img.nzcoeff)[mbx][mby][i][j];
}

// True only when index lies inside mb_data and that macroblock carries the current slice number. A
// negative or too-large index gives false, so neighbours off the picture or in another slice never
// feed a prediction.
bool SameSliceMb(const H264DecoderState &dec, int index)
{
    const auto &mbs = *dec.img.mb_data;
    return index >= 0 && index < static_cast<int>(mbs.size()) &&
           mbs[static_cast<size_t>(index)].slice_number == dec.img.current_slice_nr;
}

// Each operand counts only when its flag is set and it is not negative. The result is the integer
// mean of the operands that count, or 0 if none do. For example, a=3 and b=-1 give 3, while a=3
// and b=4 give 7/2=3.
int Average(int a, bool haveA, int b, bool haveB)
{
    haveA = haveA && a >= 0;
    haveB = haveB && b >= 0;
    const int n = (haveA ? 1 : 0) + (haveB ? 1 : 0);
    if (n == 0)
        return 0;
    return ((haveA ? a : 0) + (haveB ? b : 0)) / n;
}

// Uses the field table for field pictures and for field macroblocks in an MBAFF frame; every other
// case uses the frame table. Entry [k] gives the x and y of scan position k.
const int (*Scan(const H264DecoderState &dec, const DecoderMacroblock &mb))[2]
{
    const bool field = dec.img.structure != kFrame || (dec.img.MbaffFrameFlag && mb.mb_field);
    return field ? kFieldScan : kFrameScan;
}

// The (level, run) pairs of one block, from CAVLC or CABAC, as positions and levels in scan order.
// first is -1 for blocks that start at the DC position, 0 for AC-only blocks.
struct BlockLevels
{
    int count = 0;
    int pos[16]; // only the first count entries are ever written or read
    // level[c] belongs to position pos[c].
    int level[16];
};

// Gives each nonzero CAVLC level the position of the previous one plus its run plus one, starting
// from first. For example, first=-1, levels {5,1} and runs {1,0} give positions 1 and 2. Levels
// arrive lowest frequency first, so positions rise.
BlockLevels ReadBlock(H264DecoderState &dec, int cavlcType, int cabacType, int i, int j, int first, int kind)
{
    BlockLevels out;
    int k = first;
    if (!h264dec_is_cabac(dec)) {
        int levels[16], runs[16], n = 0;
        readCoeff4x4_CAVLC(dec, cavlcType, i, j, levels, runs, &n);
        for (int c = 0; c < n; ++c) {
            // A zero entry takes no position, and its run is ignored.
            if (levels[c] == 0)
                continue;
            k += runs[c] + 1;
            // Sixteen positions (0..15) is the bound; chroma DC (type 6) holds only four, so it
            // stops at 3.
            if (k > 15 || (cavlcType == 6 && k > 3))
                h264dec_macroblock_error(dec, "coefficient runs past the end of the block");
            out.pos[out.count] = k;
            out.level[out.count++] = levels[c];
        }
        return out;
    }
    // CABAC positions come straight from the significance map: always inside the block.
    DataPartition &dp = h264dec_partition(dec, kind);
    out.count = cabac_read_block(dec, &dp, cabacType, out.pos, out.level);
    if (cabac_past_data(&dp.cabac))
        h264dec_macroblock_error(dec, std::string("coefficients: ") + kSliceDataEnds);
    return out;
}

} // namespace

// Predicts a luma block's coefficient count from the block to its left and the one above it.
// Inside the macroblock it uses column i-1 or row j-1. At the edge it uses column 3 of the left
// macroblock, or row 3 of the macroblock w indices back, where w is the number of macroblocks per
// row. Both must be in the same slice.
int h264dec_predict_nc_luma(H264DecoderState &dec, int i, int j)
{
    const DecoderImage &img = dec.img;
    const int w = img.width / 16;
    int left = 0, up = 0;
    bool haveLeft = false, haveUp = false;
    if (i > 0) {
        left = Nz(dec, img.mb_x, img.mb_y, i - 1, j);
        haveLeft = true;
    } else if (img.mb_x > 0 && SameSliceMb(dec, img.mb_index - 1)) {
        left = Nz(dec, img.mb_x - 1, img.mb_y, 3, j);
        haveLeft = true;
    }
    if (j > 0) {
        up = Nz(dec, img.mb_x, img.mb_y, i, j - 1);
        haveUp = true;
    } else if (img.mb_y > 0 && SameSliceMb(dec, img.mb_index - w)) {
        up = Nz(dec, img.mb_x, img.mb_y - 1, i, 3);
        haveUp = true;
    }
    return Average(left, haveLeft, up, haveUp);
}

// Chroma blocks use i 0..3, two columns per plane (plane p has 2p and 2p+1), and rows j 4..5. An
// even i takes its left value from column i+1 of the left macroblock, which is the right column of
// the same plane. Row 4 takes its upper value from row 5 of the macroblock above.
int h264dec_predict_nc_chroma(H264DecoderState &dec, int i, int j)
{
    const DecoderImage &img = dec.img;
    const int w = img.width / 16;
    int left = 0, up = 0;
    bool haveLeft = false, haveUp = false;
    if (i % 2 == 1) {
        left = Nz(dec, img.mb_x, img.mb_y, i - 1, j);
        haveLeft = true;
    } else if (img.mb_x > 0 && SameSliceMb(dec, img.mb_index - 1)) {
        left = Nz(dec, img.mb_x - 1, img.mb_y, i + 1, j);
        haveLeft = true;
    }
    if (j == 5) {
        up = Nz(dec, img.mb_x, img.mb_y, i, 4);
        haveUp = true;
    } else if (img.mb_y > 0 && SameSliceMb(dec, img.mb_index - w)) {
        up = Nz(dec, img.mb_x, img.mb_y - 1, i, 5);
        haveUp = true;
    }
    return Average(left, haveLeft, up, haveUp);
}

// Reads one CAVLC block into levarr and runarr, lowest frequency first. runarr[c] counts the zeros
// just before levarr[c]. Only the first maxCoeff entries are written. The count goes to Nz except
// for chroma DC.
void readCoeff4x4_CAVLC(H264DecoderState &dec, int block_type, int i, int j, int levarr[16], int runarr[16],
                        int *number_coefficients)
{
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    const bool intra = mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16 || mb.mb_type == kMbSI;
    int maxCoeff, kind;
    switch (block_type) {
    case 0:
        maxCoeff = 16;
        kind = intra ? SE_LUM_AC_INTRA : SE_LUM_AC_INTER;
        break;
    case 1:
        maxCoeff = 16;
        kind = intra ? SE_LUM_DC_INTRA : SE_LUM_DC_INTER;
        break;
    case 2:
        maxCoeff = 15;
        kind = intra ? SE_LUM_AC_INTRA : SE_LUM_AC_INTER;
        break;
    case 6:
        maxCoeff = 4;
        kind = intra ? SE_CHR_DC_INTRA : SE_CHR_DC_INTER;
        break;
    case 7:
        maxCoeff = 15;
        kind = intra ? SE_CHR_AC_INTRA : SE_CHR_AC_INTER;
        break;
    default:
        h264_fatal_error("readCoeff4x4_CAVLC: invalid block type", 600);
    }
    DataPartition *dp = &h264dec_partition(dec, kind);
    // A negative result from any reader means the slice data ran out.
    auto check = [&dec](int r) {
        if (r < 0)
            h264dec_macroblock_error(dec, std::string("coefficients: ") + kSliceDataEnds);
    };
    // Cleared before reading; chroma DC never writes its count back, so its slot stays 0.
    Nz(dec, img.mb_x, img.mb_y, i, j) = 0;

    SyntaxSymbol sym;
    sym.kind = kind;
    if (block_type == 6) {
        check(h264dec_read_coeff_token_cdc(&sym, dp));
    } else {
        const int nc =
            block_type == 7 ? h264dec_predict_nc_chroma(dec, i, j) : h264dec_predict_nc_luma(dec, i, j);
        // Picks the coeff_token table from the predicted count: 0–1 gives 0, 2–3 gives 1, 4–7
        // gives 2 and 8 or more gives 3. For example, nc=5 gives 2.
        sym.value1 = nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
        check(h264dec_read_coeff_token(&sym, dp));
    }
    // value1 is the number of coefficients and value2 the number of trailing ±1 levels, which get
    // sign bits only.
    const int total = sym.value1, trailing = sym.value2;
    if (total > maxCoeff || trailing > total)
        h264dec_macroblock_error(dec, zn::Format("%d coefficients in a block of %d", total, maxCoeff));
    if (block_type != 6)
        Nz(dec, img.mb_x, img.mb_y, i, j) = total;

    std::fill(levarr, levarr + maxCoeff, 0);
    std::fill(runarr, runarr + maxCoeff, 0);
    *number_coefficients = total;
    if (total == 0)
        return;

    // Fills levarr from the top down, so the trailing ones take the highest-frequency slots. Sign
    // bits are read first bit first, and a 1 means -1. For example, trailing=2 with bits 10 gives
    // levarr[total-1]=-1 and levarr[total-2]=+1.
    int k = total - 1;
    if (trailing > 0) {
        SyntaxSymbol signs;
        signs.length = trailing;
        check(h264dec_read_fixed(&signs, dp->bitstream.get()));
        for (int t = 0; t < trailing; ++t, --k)
            levarr[k] = ((signs.info >> (trailing - 1 - t)) & 1) ? -1 : 1;
    }

    // Starts on level table 1 only when there are more than 10 coefficients and fewer than 3
    // trailing ones.
    int vlc = total > 10 && trailing < 3 ? 1 : 0;
    static const int kThreshold[7] = {0, 3, 6, 12, 24, 48, 32768};
    for (bool first = true; k >= 0; --k, first = false) {
        SyntaxSymbol lev;
        lev.kind = kind;
        check(vlc == 0 ? h264dec_read_level_vlc0(&lev, dp) : h264dec_read_level_vlcn(&lev, vlc, dp));
        int level = lev.info;
        // With fewer than three trailing ones, the first remaining level cannot be ±1, so its
        // coded value is moved one step away from zero: 1 becomes 2 and -2 becomes -3.
        if (first && trailing < 3)
            level += level > 0 ? 1 : -1;
        levarr[k] = level;
        const int magnitude = level < 0 ? -level : level;
        // Moves to the next table once a magnitude exceeds the current table's threshold, up to
        // table 6. The first level then jumps to table 2 if it exceeds 3. For example, a first
        // magnitude of 5 on table 0 gives 1, which is then overridden to 2.
        if (magnitude > kThreshold[vlc] && vlc < 6)
            ++vlc;
        if (first && magnitude > 3)
            vlc = 2;
    }

    // A full block has no zeros to place, so total_zeros is read only when total is below
    // maxCoeff. value1 set to total-1 selects the table.
    int zerosLeft = 0;
    if (total < maxCoeff) {
        SyntaxSymbol tz;
        tz.kind = kind;
        tz.value1 = total - 1;
        check(block_type == 6 ? h264dec_read_total_zeros_cdc(&tz, dp) : h264dec_read_total_zeros(&tz, dp));
        zerosLeft = tz.value1;
    }
    if (zerosLeft + total > maxCoeff)
        h264dec_macroblock_error(dec, "coefficient runs past the end of the block");
    // Reads run_before from the highest coefficient down while zeros remain; the last one reached
    // gets whatever is left. For example, total 3 and zerosLeft 2 with runs 1 and 1 leave runarr =
    // {0,1,1}.
    int idx = total - 1;
    for (; idx > 0 && zerosLeft > 0; --idx) {
        SyntaxSymbol rb;
        rb.kind = kind;
        rb.value1 = std::min(zerosLeft - 1, 6);
        check(h264dec_read_run_before(&rb, dp));
        if (rb.value1 > zerosLeft)
            h264dec_macroblock_error(dec, "coefficient runs past the end of the block");
        runarr[idx] = rb.value1;
        zerosLeft -= rb.value1;
    }
    runarr[idx] = zerosLeft;
}

// Reads the macroblock's residual in this order: coded block pattern (except Intra16x16),
// mb_qp_delta, Intra16x16 luma DC, luma 4x4 blocks by quadrant, chroma DC, then chroma AC. Levels
// are dequantised into img.coef[i][j][x][y], and each coded block sets a bit in mb.cbp_blocks.
void h264dec_read_residual(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    const int m = mb.mb_type;
    const bool cabac = h264dec_is_cabac(dec);
    const bool intra = m == kMbIntra4x4 || m == kMbIntra16x16 || m == kMbSI;
    // For SP and SI pictures these macroblocks keep their chroma DC as raw levels, without
    // dequantising or transforming.
    const bool spChroma = (IsSPPicture(img.type) && m != kMbIntra4x4 && m != kMbIntra16x16) ||
                          (img.type == kPictureSI && m == kMbSI);
    const int(*scan)[2] = Scan(dec, mb);

    if (m != kMbIntra16x16) {
        SyntaxSymbol sym;
        sym.map_fn = m == kMbIntra4x4 || m == kMbSI ? h264dec_map_cbp_intra : h264dec_map_cbp_inter;
        h264dec_read_mb_element(dec, sym, intra ? SE_CBP_INTRA : SE_CBP_INTER, cabac_read_cbp,
                                "coded_block_pattern");
        // After mapping, the pattern must lie in 0..47: luma bits 0..3 plus chroma 0..2 times 16.
        if (sym.value1 < 0 || sym.value1 > 47)
            h264dec_macroblock_error(dec, "coded_block_pattern beyond the table");
        mb.coded_block_pattern = sym.value1;
    }
    // Intra16x16 macroblocks take the pattern already stored on mb.
    const int cbp = mb.coded_block_pattern;

    if (m == kMbIntra16x16 || cbp != 0) {
        SyntaxSymbol sym;
        sym.map_fn = h264dec_map_se;
        h264dec_read_mb_element(dec, sym, intra ? SE_DELTA_QUANT_INTRA : SE_DELTA_QUANT_INTER,
                                cabac_read_qp_delta, "mb_qp_delta");
        // The delta is range-checked before being applied. For example, qp 26 with delta -3 gives
        // 23.
        const int qp = img.qp + sym.value1;
        if (qp < 0 || qp > 51)
            h264dec_macroblock_error(
                dec, zn::Format("mb_qp_delta %d takes the quantiser to %d, outside 0..51", sym.value1, qp));
        mb.qp_delta = sym.value1;
        img.qp = (mb.qp_delta + img.qp + 52) % 52;
    }

    // Only a macroblock with coded blocks or a 16x16 intra DC writes levels; the others leave coef zero.
    const bool clean = img.coef_zero;
    // Remembers, for the next macroblock, whether this one will leave coef untouched, so the
    // clearing can be skipped next time.
    img.coef_zero = cbp == 0 && m != kMbIntra16x16;
    if (!clean)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (auto &row : img.coef[i][j])
                    std::fill(std::begin(row), std::end(row), 0);

    img.cbf_intra_flag = intra ? 1 : 0;
    img.cbf_v_flag = 0;
    if (m == kMbIntra16x16) {
        for (int b = 0; b < 16; ++b)
            (*img.intra_modes)[img.block_x + b % 4 + 1][img.block_y + b / 4 + 1] = 2;
        img.subblock_x = img.subblock_y = 0;
        // Intra16x16 DC levels go raw into coefficient [0][0] of the block chosen by scan
        // position, for a later pass to dequantise.
        const BlockLevels dc = ReadBlock(dec, 1, 0, 0, 0, -1, SE_LUM_DC_INTRA);
        for (int c = 0; c < dc.count; ++c)
            img.coef[scan[dc.pos[c]][0]][scan[dc.pos[c]][1]][0][0] = dc.level[c];
    }

    mb.qp = img.qp;
    // The scale row comes from qp%6, and dequantisation gets qp/6 for the doubling. For example,
    // qp 28 gives per 4 and rem 4.
    const int qpPer = img.qp / 6, qpRem = img.qp % 6;

    // Quadrant q covers blocks i=2(q%2)..+1 and j=2(q/2)..+1. For example, q=3 covers (2,2),
    // (3,2), (2,3) and (3,3).
    for (int q = 0; q < 4; ++q) {
        // The pattern bit covers the quadrant's four blocks: one test, not one per block.
        if (!(cbp & (1 << q))) {
            // Only CAVLC reads these counts as neighbours, so only CAVLC zeroes them for uncoded
            // quadrants.
            if (!cabac)
                for (int b = 0; b < 4; ++b)
                    Nz(dec, img.mb_x, img.mb_y, 2 * (q % 2) + b % 2, 2 * (q / 2) + b / 2) = 0;
            continue;
        }
        for (int b = 0; b < 4; ++b) {
            const int i = 2 * (q % 2) + b % 2, j = 2 * (q / 2) + b / 2;
            img.subblock_x = i;
            img.subblock_y = j;
            const bool ac = m == kMbIntra16x16;
            // Intra16x16 AC blocks skip the DC slot: type 2 with 15 coefficients, starting after
            // position 0. Other blocks start at position 0 with 16 coefficients.
            const BlockLevels blk = ReadBlock(dec, ac ? 2 : 0, ac ? 1 : 5, i, j, ac ? 0 : -1,
                                              intra ? SE_LUM_AC_INTRA : SE_LUM_AC_INTER);
            for (int c = 0; c < blk.count; ++c) {
                // Bit i+4j marks a luma block with at least one level.
                mb.cbp_blocks |= 1 << (i + 4 * j);
                const int x = scan[blk.pos[c]][0], y = scan[blk.pos[c]][1];
                img.coef[i][j][x][y] = h264dec_dequantise(blk.level[c], kDequantCoef[qpRem][x][y], qpPer);
            }
        }
    }

    if (!clean)
        for (int i = 0; i < 4; ++i)
            for (int j = 4; j < 6; ++j)
                for (auto &row : img.coef[i][j])
                    std::fill(std::begin(row), std::end(row), 0);

    // For example, qp 40 maps to chroma qp 36, so per is 6 and rem is 0.
    const int qpc = kChromaQp[img.qp];
    const int qpcPer = qpc / 6, qpcRem = qpc % 6;
    // Pattern values 16..47 carry chroma DC; values above 31 also carry chroma AC.
    if (cbp > 15) {
        for (int plane = 0; plane < 2; ++plane) {
            // Only positions with levels are written, so each plane starts from zero.
            std::fill(std::begin(img.chroma_dc), std::end(img.chroma_dc), 0);
            img.cbf_v_flag = plane;
            img.subblock_x = img.subblock_y = 0;
            const int c0 = 2 * plane;
            const BlockLevels dc = ReadBlock(dec, 6, 6, c0, 4, -1, intra ? SE_CHR_DC_INTRA : SE_CHR_DC_INTER);
            for (int c = 0; c < dc.count; ++c) {
                img.chroma_dc[dc.pos[c]] = dc.level[c];
                // Any DC level marks all four blocks of the plane, bits 16+4·plane up to
                // 19+4·plane.
                mb.cbp_blocks |= 0xF << (16 + 4 * plane);
            }
            int *d = img.chroma_dc;
            if (spChroma) {
                img.coef[c0][4][0][0] = d[0];
                img.coef[c0 + 1][4][0][0] = d[1];
                img.coef[c0][5][0][0] = d[2];
                img.coef[c0 + 1][5][0][0] = d[3];
            } else {
                for (int k = 0; k < 4; ++k)
                    d[k] = h264dec_dequantise(d[k], kDequantCoef[qpcRem][0][0], qpcPer);
                // A 2x2 Hadamard transform of the dequantised DC, halved. For example, d={8,0,0,0}
                // gives 4 in all four blocks.
                img.coef[c0][4][0][0] = (d[0] + d[1] + d[2] + d[3]) >> 1;
                img.coef[c0 + 1][4][0][0] = (d[0] - d[1] + d[2] - d[3]) >> 1;
                img.coef[c0][5][0][0] = (d[0] + d[1] - d[2] - d[3]) >> 1;
                img.coef[c0 + 1][5][0][0] = (d[0] - d[1] - d[2] + d[3]) >> 1;
            }
        }
    }
    // Without chroma AC every chroma count is zeroed, so neighbour prediction reads 0 there.
    if (cbp <= 31) {
        for (int i = 0; i < 4; ++i)
            for (int j = 4; j < 6; ++j)
                Nz(dec, img.mb_x, img.mb_y, i, j) = 0;
        return;
    }
    // The order is plane, then row, then column. subblock_x and subblock_y are local to the plane.
    for (int plane = 0; plane < 2; ++plane)
        for (int j = 4; j < 6; ++j)
            for (int i = 2 * plane; i < 2 * plane + 2; ++i) {
                img.cbf_v_flag = plane;
                img.subblock_x = i % 2;
                img.subblock_y = j - 4;
                const BlockLevels blk =
                    ReadBlock(dec, 7, 7, i, j, 0, intra ? SE_CHR_AC_INTRA : SE_CHR_AC_INTER);
                for (int c = 0; c < blk.count; ++c) {
                    // For example, plane 1, j=5 and i=3 set bit 16+4+2+1=23.
                    mb.cbp_blocks |= 1 << (16 + 4 * plane + 2 * (j - 4) + (i % 2));
                    const int x = scan[blk.pos[c]][0], y = scan[blk.pos[c]][1];
                    img.coef[i][j][x][y] =
                        h264dec_dequantise(blk.level[c], kDequantCoef[qpcRem][x][y], qpcPer);
                }
            }
}
