// The whole-macroblock stage of the rate-distortion decision: after the motion searches every valid
// mode is coded and written with each usable chroma intra mode (inter modes only with DC chroma), the
// best J so far is kept aside, and the winner is put back into the picture, the record and the maps.
#include "h264enc/rd_decision.h"

#include "h264enc/enc_run.h"
#include "h264enc/mb_predict.h"
#include "h264enc/mode_decision.h"

#include <algorithm>

namespace h264enc {

namespace {

// Turns block index k (0..15, raster order inside the macroblock) into its map position: column
// 4*mb_x + k%4, row 4*mb_y + k/4. For example, k = 6 is one row down and two columns across.
size_t MapAt(const EncoderImage &img, int k)
{
    return img.maps.At(4 * img.mb_x + k % 4, 4 * img.mb_y + k / 4);
}

} // namespace

// Copies the current macroblock's 16 map entries. The four B-list arrays are copied only in B
// pictures. Restore has the same condition, so both sides stay symmetric for every picture type.
void BlockMotionCopy::Save(const EncoderImage &img)
{
    const MotionMaps &m = img.maps;
    for (int k = 0; k < 16; ++k) {
        const size_t at = MapAt(img, k);
        ref[k] = m.ref_map[at];
        mv[k] = m.mv_map[at];
        if (IsB(img)) {
            fw_ref[k] = m.fw_ref_map[at];
            bw_ref[k] = m.bw_ref_map[at];
            fw_mv[k] = m.fw_mv_map[at];
            bw_mv[k] = m.bw_mv_map[at];
        }
    }
}

void BlockMotionCopy::Restore(EncoderImage &img) const
{
    MotionMaps &m = img.maps;
    for (int k = 0; k < 16; ++k) {
        const size_t at = MapAt(img, k);
        m.ref_map[at] = ref[k];
        m.mv_map[at] = mv[k];
        if (IsB(img)) {
            m.fw_ref_map[at] = fw_ref[k];
            m.bw_ref_map[at] = bw_ref[k];
            m.fw_mv_map[at] = fw_mv[k];
            m.bw_mv_map[at] = bw_mv[k];
        }
    }
}

// Called only when rd_cost_macroblock reports a J strictly below the best so far. This snapshot is
// therefore always the current minimum and can later overwrite anything the following trials leave
// behind.
void keep_best_macroblock(EncoderRun &run, int mode)
{
    EncoderImage &img = run.img;
    const MacroblockRecord &mb = img.CurrentMb();
    RdBestMacroblock &best = run.rd.best;
    best.mode = mode;
    best.chroma_pred_mode = mb.chroma_pred_mode;
    best.i16_type = mb.i16_type;
    best.quarter_mode = mb.quarter_mode;
    best.quarter_dir = mb.quarter_dir;
    const int px = img.luma_x(), py = img.luma_y();
    for (int y = 0; y < 16; ++y)
        std::copy(run.rec->y[py + y] + px, run.rec->y[py + y] + px + 16, best.luma[y]);
    // Chroma planes are read at half the luma coordinates, as 8x8 blocks per plane.
    for (int uv = 0; uv < 2; ++uv)
        for (int y = 0; y < 8; ++y)
            std::copy(run.rec->uv[uv][py / 2 + y] + px / 2, run.rec->uv[uv][py / 2 + y] + px / 2 + 8,
                      best.chroma[uv][y]);
    best.cof = img.cof;
    // A P copy macroblock carries no coefficients whatever its trial left.
    const bool pCopy = mode == kModeSkip && !IsB(img);
    best.coded_pattern = pCopy ? 0 : mb.coded_pattern;
    best.coded_block_bits = pCopy ? 0 : mb.coded_block_bits;
    for (int k = 0; k < 16; ++k)
        best.ipred[k] = img.ipred_map(4 * img.mb_x + k % 4, 4 * img.mb_y + k / 4);
    best.intra4_codes = mb.intra4_codes;
    best.motion.Save(img);
    // The vector predictions are copied as 64 consecutive ints, the whole 2x4x4x2 array.
    std::copy(&mb.mv_pred[0][0][0][0], &mb.mv_pred[0][0][0][0] + 64, &best.mv_pred[0][0][0][0]);
    // Records whether the winning skip trial was the variant coded without residual.
    best.direct_no_residue = run.mbw.direct_no_residue;
}

// Must run after every trial, because each trial rewrote the reconstruction, the coefficients and
// the maps. This puts back exactly what keep_best_macroblock saved, and it also sets md.best_mode.
void apply_best_macroblock(EncoderRun &run)
{
    EncoderImage &img = run.img;
    MacroblockRecord &mb = img.CurrentMb();
    const RdBestMacroblock &best = run.rd.best;
    run.md.best_mode = best.mode;
    mb.mb_mode = best.mode;
    mb.chroma_pred_mode = best.chroma_pred_mode;
    mb.i16_type = best.i16_type;
    mb.quarter_mode = best.quarter_mode;
    mb.quarter_dir = best.quarter_dir;
    const int px = img.luma_x(), py = img.luma_y();
    for (int y = 0; y < 16; ++y)
        std::copy(best.luma[y], best.luma[y] + 16, run.rec->y[py + y] + px);
    for (int uv = 0; uv < 2; ++uv)
        for (int y = 0; y < 8; ++y)
            std::copy(best.chroma[uv][y], best.chroma[uv][y] + 8, run.rec->uv[uv][py / 2 + y] + px / 2);
    img.cof = best.cof;
    mb.coded_pattern = best.coded_pattern;
    mb.coded_block_bits = best.coded_block_bits;
    for (int k = 0; k < 16; ++k)
        img.ipred_map(4 * img.mb_x + k % 4, 4 * img.mb_y + k / 4) = best.ipred[k];
    mb.intra4_codes = best.intra4_codes;
    best.motion.Restore(img);
    std::copy(&best.mv_pred[0][0][0][0], &best.mv_pred[0][0][0][0] + 64, &mb.mv_pred[0][0][0][0]);
    run.mbw.direct_no_residue = 0;
}

int rd_decide_macroblock(EncoderRun &run, const bool valid[11])
{
    EncoderImage &img = run.img;
    MacroblockRecord &mb = img.CurrentMb();
    RdState &rd = run.rd;
    ModeDecisionState &md = run.md;
    const double lambda = rd.lambda;
    const bool b = IsB(img);
    // Clears the cached intra luma, so the first intra trial of this macroblock codes it afresh
    // and later chroma modes reuse it.
    rd.intra4.valid = rd.intra16.valid = false;
    run.mbw.direct_no_residue = 0;
    bool up = false, left = false;
    decide_chroma_intra_mode(run, &up, &left);
    // Starts far above any real J, so the first trial coded always wins.
    double best = 1e30;
    auto tryMode = [&](int mode, int chroma) {
        SetModesAndRefframeForBlocks(run, mode);
        mb.chroma_pred_mode = chroma;
        if (rd_cost_macroblock(run, lambda, mode, &best))
            keep_best_macroblock(run, mode);
    };
    static const int kOrder[7] = {kModeSkip, kMode16x16, kMode16x8, kMode8x16, kMode8x8, kModeI16, kModeI4};
    // Chroma modes the neighbour availability rules out (up/left from decide_chroma_intra_mode)
    // are skipped for all luma modes.
    for (int chroma = 0; chroma < 4; ++chroma) {
        if (!WholeBlockModeUsable(img, chroma, up, left))
            continue;
        for (int mode : kOrder) {
            if (!valid[mode])
                continue;
            const bool intra = mode == kModeI4 || mode == kModeI16;
            // Non-intra modes are coded only with chroma mode 2, so each of them has a single
            // trial per macroblock.
            if (chroma != 2 && !intra)
                continue;
            // B 16x16 is coded three times, with every quarter's direction set to 0, 1 and then 2,
            // and each coding competes on its own J.
            if (b && mode == kMode16x16) {
                for (int dir = 0; dir < 3; ++dir) {
                    for (int k = 0; k < 4; ++k)
                        md.dir[0][k] = dir;
                    tryMode(mode, chroma);
                }
                continue;
            }
            tryMode(mode, chroma);
            // The luma bits of the skip trial just coded. The no-residual retry happens only when
            // some but not all four 8x8 blocks carry coefficients. For example, pattern 0x25 gives
            // 5 and is retried, while 0 or 15 is not.
            const int luma = mb.coded_pattern & 15;
            if (b && mode == kModeSkip && luma != 0 && luma != 15) {
                // Direct without any residual: the prediction alone may be worth more than its few
                // coefficients.
                run.mbw.direct_no_residue = 1;
                tryMode(mode, chroma);
                // Cleared so that the modes after it are coded with their residual.
                run.mbw.direct_no_residue = 0;
            }
        }
    }
    apply_best_macroblock(run);
    if (run.input.RDOptimization == 2)
        losssim_finish_macroblock(run);
    // The clamp keeps the cast inside int. If no trial ran, best is still 1e30 and 1000000000 is
    // returned.
    return static_cast<int>(std::min(best, 1e9));
}

} // namespace h264enc
