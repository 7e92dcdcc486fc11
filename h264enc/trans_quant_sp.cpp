// SP pictures: a switching picture reconstructs every inter block at a second quantiser. The decoder
// adds the transformed prediction to the dequantised levels and quantises the sum again at QS; the
// encoder sends levels of the prediction error at the picture's quantiser and reconstructs by the same
// arithmetic, so both sides hold identical pictures.
#include "h264dec/inverse_transform.h"
#include "h264dec/macroblock.h"
#include "h264enc/cavlc_write.h"
#include "h264enc/enc_run.h"
#include "h264enc/trans_quant.h"

#include <algorithm>
#include <cstdlib>

namespace h264enc {

namespace {

// Reconstructs one luma block from its levels (null: none) and its prediction.
void ReconstructLuma(EncoderRun &run, int bx, int by, const int levels[4][4])
{
    EncoderImage &img = run.img;
    MacroblockWork &w = run.mbw;
    // Both quantisers come from the current state: q is the macroblock's own quantiser, at which
    // the levels were made, and qs is the picture's switching quantiser, at which the sum is
    // quantised again.
    const int q = img.CurrentMb().qp, qs = img.qpsp;
    int pred[4][4], predCoef[4][4], coef[4][4], recon[4][4];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            pred[x][y] = w.pred[bx + x][by + y];
    // The prediction goes through the same forward kernel as the residual, so each of its
    // coefficients lines up with the level at the same (i, j).
    h264dec_forward4x4_kernel(pred, predCoef);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            coef[i][j] = h264dec_requantise_sp(levels ? levels[i][j] : 0, predCoef[i][j], q, qs, i, j);
    const int zero[4][4] = {};
    // The requantised coefficients already carry the prediction, so the kernel's second input is
    // an all-zero block.
    h264dec_itrans4x4_kernel(coef, zero, recon, nullptr);
    Array2D<uint8_t> &rec = run.rec->y;
    const int px = img.luma_x() + bx, py = img.luma_y() + by;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            // Work and coefficient arrays are indexed [x][y], but the picture is indexed
            // [row][column], hence rec[py + y][px + x].
            w.resid[x][y] = recon[x][y];
            rec[py + y][px + x] = static_cast<uint8_t>(recon[x][y]);
        }
}

// The levels of a block in scan order replaced by those of its clipped list.
void TakeClippedLevels(const int *list, const int (*scan)[2], int levels[4][4])
{
    // The clipped list holds the non-zero levels in the same scan order they were written in, so
    // the n-th non-zero position takes list[n]. For example, non-zero levels at scan positions 0
    // and 3 take list[0] and list[1].
    for (int p = 0, n = 0; p < 16; ++p)
        if (levels[scan[p][0]][scan[p][1]] != 0)
            levels[scan[p][0]][scan[p][1]] = list[n++];
}

} // namespace

int quant_luma_4x4_sp(EncoderRun &run, int bx, int by, int *cost)
{
    EncoderImage &img = run.img;
    MacroblockWork &w = run.mbw;
    const int qp = img.CurrentMb().qp;
    // For example, qp 28 gives per 4, rem 4 and bits 19, so the rounding offset f is 524288 / 6 =
    // 87381.
    const int per = qp / 6, rem = qp % 6, bits = 15 + per;
    const int f = (1 << bits) / 6;
    int in[4][4], coef[4][4], levels[4][4] = {};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            in[x][y] = w.resid[x][y];
    h264dec_forward4x4_kernel(in, coef);
    // q selects the 8x8 quadrant and b the 4x4 block inside it. For example, bx 12 and by 4 give q
    // = 1 + 0 = 1 and b = 1 + 2 * 1 = 3.
    const int q = bx / 8 + 2 * (by / 8), b = (bx % 8) / 4 + 2 * ((by % 8) / 4);
    int(*out)[65] = img.cof.cofAC[q][b];
    const int(*scan)[2] = ScanOf(img);
    // k counts the entries written to the level list, and zeros counts the zero levels since the
    // last non-zero one.
    int k = 0, zeros = 0;
    bool nonzero = false;
    for (int p = 0; p < 16; ++p) {
        const int i = scan[p][0], j = scan[p][1];
        const int level = Quantise(coef[i][j], kQuantCoef[rem][i][j], f, bits);
        levels[i][j] = level;
        if (level == 0) {
            ++zeros;
            continue;
        }
        nonzero = true;
        *cost += std::abs(level) > 1 ? kLargeLevelCost : kCoefCost[zeros];
        // Row 0 of the list holds the levels and row 1 the run of zeros before each level.
        out[0][k] = level;
        out[1][k] = zeros;
        ++k;
        zeros = 0;
    }
    // A zero pair ends the list, which has room for all 16 levels plus this terminator.
    out[0][k] = out[1][k] = 0;
    // The levels are replaced only when the clip call returns true, so the reconstruction uses the
    // levels that are actually written.
    if (ClipsLevels(run) && CavlcClipLevels(out[0]))
        TakeClippedLevels(out[0], scan, levels);
    ReconstructLuma(run, bx, by, levels);
    return nonzero ? 1 : 0;
}

void requant_prediction_sp(EncoderRun &run, int bx, int by)
{
    ReconstructLuma(run, bx, by, nullptr);
}

int quant_chroma_sp(EncoderRun &run, int uv, int cr_cbp)
{
    EncoderImage &img = run.img;
    MacroblockWork &w = run.mbw;
    MacroblockRecord &mb = img.CurrentMb();
    // Both quantisers are clamped to 0..51 before the chroma table lookup.
    const int qc = kChromaQp[std::clamp(mb.qp, 0, 51)], qsc = kChromaQp[std::clamp(img.qpsp, 0, 51)];
    const int per = qc / 6, rem = qc % 6, bits = 15 + per;
    const int f = (1 << bits) / 6;
    const int(*scan)[2] = ScanOf(img);

    // Arrays are indexed [bx][by] by the position of the 4x4 block within the 8x8 component.
    int coef[2][2][4][4], predCoef[2][2][4][4];
    for (int bx = 0; bx < 2; ++bx)
        for (int by = 0; by < 2; ++by) {
            int d[4][4], p[4][4];
            for (int x = 0; x < 4; ++x)
                for (int y = 0; y < 4; ++y) {
                    d[x][y] = w.resid[4 * bx + x][4 * by + y];
                    p[x][y] = w.cpred[4 * bx + x][4 * by + y];
                }
            h264dec_forward4x4_kernel(d, coef[bx][by]);
            h264dec_forward4x4_kernel(p, predCoef[bx][by]);
        }
    int m[4], pdc[4];
    chroma_dc_2x2(coef, m);
    chroma_dc_2x2(predCoef, pdc);
    // These are the component's four coded-block bits: bits 16–19 for U and 20–23 for V. The AC
    // bits set below lie in the same range.
    const int dcBits = 0xF << (16 + 4 * uv);
    // The DC levels first, clipped for the variable-length codes before they are requantised.
    int dcLevels[4], dcList[5], count = 0;
    for (int p = 0; p < 4; ++p) {
        // The DC terms use the (0,0) multiplier with one extra shift and twice the offset. At qc
        // 28 that is bits 20 and offset 174762.
        dcLevels[p] = Quantise(m[p], kQuantCoef[rem][0][0], 2 * f, bits + 1);
        if (dcLevels[p] != 0)
            dcList[count++] = dcLevels[p];
    }
    dcList[count] = 0;
    if (ClipsLevels(run) && CavlcClipLevels(dcList))
        for (int p = 0, n = 0; p < 4; ++p)
            if (dcLevels[p] != 0)
                dcLevels[p] = dcList[n++];
    int dc[4];
    int k = 0, zeros = 0;
    for (int p = 0; p < 4; ++p) {
        const int level = dcLevels[p];
        // Every DC term is requantised with its prediction term, zero or not, so a component
        // without DC levels still reconstructs its prediction at qsc.
        dc[p] = h264dec_requantise_sp_dc(level, pdc[p], qc, qsc);
        if (level != 0) {
            mb.coded_block_bits |= dcBits;
            cr_cbp = std::max(cr_cbp, 1);
            img.cof.cofDC[1 + uv][0][k] = level;
            img.cof.cofDC[1 + uv][1][k] = zeros;
            ++k;
            zeros = 0;
        } else {
            ++zeros;
        }
    }
    img.cof.cofDC[1 + uv][0][k] = img.cof.cofDC[1 + uv][1][k] = 0;

    int levels[2][2][4][4] = {};
    int acCost = 0;
    bool acNonzero = false;
    for (int bx = 0; bx < 2; ++bx)
        for (int by = 0; by < 2; ++by) {
            int(*out)[65] = img.cof.cofAC[4 + uv][bx + 2 * by];
            int kk = 0, run0 = 0;
            // Scan position 0 is the DC coefficient, which the 2x2 path above carries, so the AC
            // lists start at position 1.
            for (int p = 1; p < 16; ++p) {
                const int i = scan[p][0], j = scan[p][1];
                const int level = Quantise(coef[bx][by][i][j], kQuantCoef[rem][i][j], f, bits);
                levels[bx][by][i][j] = level;
                if (level == 0) {
                    ++run0;
                    continue;
                }
                acNonzero = true;
                mb.coded_block_bits |= 1 << (16 + 4 * uv + bx + 2 * by);
                // A level above 1 costs 999999, so any such level keeps the block's AC. Only
                // isolated levels of 1 can sum below 4.
                acCost += std::abs(level) > 1 ? kLargeLevelCost : kCoefCost[run0];
                out[0][kk] = level;
                out[1][kk] = run0;
                ++kk;
                run0 = 0;
            }
            out[0][kk] = out[1][kk] = 0;
        }
    // When the AC is cheap it is dropped: each AC list is emptied by a terminator at entry 0, and
    // the levels are cleared so that the reconstruction uses the requantised prediction AC.
    if (acNonzero && acCost < 4) {
        for (int b = 0; b < 4; ++b)
            img.cof.cofAC[4 + uv][b][0][0] = img.cof.cofAC[4 + uv][b][1][0] = 0;
        for (auto &col : levels)
            for (auto &blk : col)
                for (auto &row : blk)
                    std::fill(std::begin(row), std::end(row), 0);
        // Clearing the four bits also removes the per-block AC bits set above. They are kept only
        // when cr_cbp is non-zero and one of them is set.
        if (cr_cbp == 0 || !(mb.coded_block_bits & dcBits))
            mb.coded_block_bits &= ~dcBits;
    } else if (acNonzero) {
        cr_cbp = 2;
    }

    for (int bx = 0; bx < 2; ++bx)
        for (int by = 0; by < 2; ++by) {
            int out[4][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    out[i][j] = i == 0 && j == 0
                                    ? 0
                                    : h264dec_requantise_sp(levels[bx][by][i][j], predCoef[bx][by][i][j], qc,
                                                            qsc, i, j);
            // The inverse 2x2 transform gives each block its DC, halved. For example, dc {8, 4, 0,
            // 0} gives block (0,0) the value (12) >> 1 = 6 and block (1,0) the value (4) >> 1 = 2.
            out[0][0] =
                bx == 0
                    ? (by == 0 ? (dc[0] + dc[1] + dc[2] + dc[3]) >> 1 : (dc[0] + dc[1] - dc[2] - dc[3]) >> 1)
                    : (by == 0 ? (dc[0] - dc[1] + dc[2] - dc[3]) >> 1 : (dc[0] - dc[1] - dc[2] + dc[3]) >> 1);
            const int zero[4][4] = {};
            int recon[4][4];
            h264dec_itrans4x4_kernel(out, zero, recon, nullptr);
            store_chroma_block(run, uv, bx, by, recon);
        }
    return cr_cbp;
}

} // namespace h264enc
