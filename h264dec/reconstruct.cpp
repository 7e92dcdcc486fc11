// Macroblock reconstruction. Each 4x4 block first works out where its prediction comes from (list
// entries, weight-table indices and vectors of up to two directions); luma and chroma then share that.
#include "h264dec/reconstruct.h"

#include "h264dec/chroma_interp.h"
#include "h264dec/decoder_analysis.h"
#include "h264dec/intra_pred.h"
#include "h264dec/inverse_transform.h"
#include "h264dec/luma_interp.h"
#include "h264dec/macroblock.h"
#include "h264dec/picture_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Where one 4x4 block's prediction comes from. No member initialisers: the macroblock's sixteen records
// are written whole by InterSource, or cleared at once where some stay unwritten (intra blocks).
struct BlockSource
{
    int use[2];   // forward, backward
    int entry[2]; // list entry of mref / mcef
    int widx[2];  // index into the weight tables
    int mv[2][2]; // [direction][component]
};

struct MbContext
{
    MbContext(H264DecoderState &d, DecoderMacroblock &m) : dec(d), img(d.img), mb(m) {}
    H264DecoderState &dec;
    DecoderImage &img;
    DecoderMacroblock &mb;
    int fwdOffset = 0, bwdOffset = 0;
    BlockSource src[4][4]; // [column][row]
    // Spatial direct: per macroblock, computed on first use.
    bool spatialDone = false;
    int spatialRef[2] = {15, 15};
    int spatialMv[2][2] = {};
};

int BackwardWeightIndex(const DecoderImage &img, int s)
{
    return img.non_reference ? s : 1 - s;
}

// The list entry must exist and hold a picture; anything else is a damaged stream.
void CheckEntry(const MbContext &c, int entry)
{
    const LumaRefList *l = c.dec.mref;
    const ChromaRefList *lc = c.dec.mcef;
    const bool ok = l && entry >= 0 && entry < static_cast<int>(l->size()) &&
                    (*l)[static_cast<size_t>(entry)] && (*l)[static_cast<size_t>(entry)]->HasRows() && lc &&
                    entry < static_cast<int>(lc->size()) && (*lc)[static_cast<size_t>(entry)] &&
                    (*lc)[static_cast<size_t>(entry)]->HasFrames();
    if (!ok)
        h264dec_macroblock_error(c.dec,
                                 "reference list entry " + std::to_string(entry) + " is missing or empty");
}

void CheckWeightIndex(const MbContext &c, int idx)
{
    if (c.img.apply_weights && (idx < 0 || idx >= kMaxRefIdx))
        h264dec_macroblock_error(c.dec, "weight table index " + std::to_string(idx) + " is out of range");
}

bool SameSlice(const MbContext &c, int addr)
{
    const auto &mbs = *c.img.mb_data;
    return addr >= 0 && addr < static_cast<int>(mbs.size()) &&
           mbs[static_cast<size_t>(addr)].slice_number == c.mb.slice_number;
}

void SpatialDirectMb(MbContext &c)
{
    if (c.spatialDone)
        return;
    c.spatialDone = true;
    DecoderImage &img = c.img;
    const int wMbs = img.width / 16, addr = img.mb_index;
    const bool mbaff = img.MbaffFrameFlag != 0;
    const bool left = img.mb_x != 0 && SameSlice(c, addr - 1);
    const bool up = img.mb_y != 0 && (mbaff || SameSlice(c, addr - wMbs));
    const bool upLeft = img.mb_x != 0 && img.mb_y != 0 && (mbaff || SameSlice(c, addr - wMbs - 1));
    bool upRight = img.mb_x != wMbs - 1 && img.mb_y != 0 && (mbaff || SameSlice(c, addr - wMbs + 1));
    if (mbaff && img.current_mb_nr % 2 != 0)
        upRight = false;
    const int bx = img.block_x, by = img.block_y;
    for (int list = 0; list < 2; ++list) {
        Array2D<int> &refs = list == 0 ? *img.fwd_ref : *img.bwd_ref;
        const int a = left ? refs[by][bx - 1] : -1;
        const int b = up ? refs[by - 1][bx] : -1;
        const int cc = upRight ? refs[by - 1][bx + 4] : upLeft ? refs[by - 1][bx - 1] : -1;
        int r = 0;
        if (list == 1 && img.num_ref_idx_active_bwd >= 2 && (a == 1 || b == 1 || cc == 1))
            r = 1;
        else if (a == 0 || b == 0 || cc == 0)
            r = 0;
        else
            r = std::min({(a + 16) % 16, (b + 16) % 16, (cc + 16) % 16});
        c.spatialRef[list] = r;
        if (r != 15) {
            Array3D<int> &mvs = list == 0 ? *img.fwd_mv : *img.bwd_mv;
            h264dec_predict_vector(c.dec, &c.spatialMv[list][0], &c.spatialMv[list][1], r, refs, mvs, 0, 0,
                                   16, 16);
        }
    }
}

// Direct prediction of block (i, j): fills its source and the B arrays.
void DirectBlock(MbContext &c, int i, int j, BlockSource &s)
{
    DecoderImage &img = c.img;
    const int bx = img.block_x + i, by = img.block_y + j;
    int ref[2] = {-1, -1};
    int mv[2][2] = {};
    const bool top = img.structure == kTopField, bottom = img.structure == kBottomField;
    if (img.direct_spatial_mv_pred_flag) {
        SpatialDirectMb(c);
        const bool moving = (*img.moving_block)[by][bx] != 0;
        const int stillBwd = img.num_ref_idx_active_bwd > 1 ? 1 : 0;
        if (c.spatialRef[0] == 15 && c.spatialRef[1] == 15) {
            ref[0] = 0;
            ref[1] = stillBwd;
        } else {
            for (int list = 0; list < 2; ++list) {
                const int r = c.spatialRef[list];
                if (r == 15)
                    continue;
                if (r > 0 || moving) {
                    ref[list] = r;
                    mv[list][0] = c.spatialMv[list][0];
                    mv[list][1] = c.spatialMv[list][1];
                } else {
                    ref[list] = list == 0 ? 0 : stillBwd;
                }
            }
        }
        for (int list = 0; list < 2; ++list) {
            s.use[list] = ref[list] != -1;
            if (!s.use[list])
                continue;
            s.entry[list] = ref[list] + (list == 0 ? c.fwdOffset : c.bwdOffset);
            s.widx[list] = list == 0 ? ref[list] : BackwardWeightIndex(img, ref[list]);
            s.mv[list][0] = mv[list][0];
            s.mv[list][1] = mv[list][1];
        }
    } else {
        const int co = (*img.ref_idx_arr)[by][bx];
        const int vx = (*img.mv)[bx + 4][by][0], vy = (*img.mv)[bx + 4][by][1];
        s.use[0] = s.use[1] = true;
        if (co == -1) {
            s.entry[0] = top ? 2 : 1;
            s.widx[0] = top ? 1 : 0;
            s.entry[1] = top ? 1 : 0;
            s.widx[1] = BackwardWeightIndex(img, 0);
        } else {
            // In 64 bits: the picture order counts of a damaged stream are any 32-bit values, and their
            // distances, the scale and its products would overflow an int. Where an int holds them the
            // results are the same; a scaled vector beyond the limit ends the run.
            const int64_t dist = int64_t(img.ref_poc) - img.ref_poc_prev;
            int64_t td = (co + 1) * dist;
            if (top)
                td = (co / 2 + 1) * dist - ((co + 1) % 2);
            else if (bottom)
                td = ((co + 1) / 2) * dist - (co % 2) + 1;
            const int b = bottom ? 1 : 0;
            const int64_t t = img.structure == kFrame ? 2 * int64_t(img.frame_poc_half) : img.field_poc;
            // A zero distance would divide by zero: such a block takes the co-located vector as is.
            const int64_t scale = td == 0 ? 256 : ((td - (int64_t(img.ref_poc) + b) + t) * 256) / td;
            mv[0][0] = h264dec_checked_vector(c.dec, (scale * vx + 128) >> 8);
            mv[0][1] = h264dec_checked_vector(c.dec, (scale * vy + 128) >> 8);
            mv[1][0] = h264dec_checked_vector(c.dec, ((scale - 256) * vx + 128) >> 8);
            mv[1][1] = h264dec_checked_vector(c.dec, ((scale - 256) * vy + 128) >> 8);
            ref[0] = co;
            ref[1] = 0;
            s.entry[0] = top ? co + 2 : std::max(co, 0) + 1;
            s.widx[0] = co;
            s.entry[1] = c.bwdOffset;
            s.widx[1] = BackwardWeightIndex(img, 0);
            for (int list = 0; list < 2; ++list) {
                s.mv[list][0] = mv[list][0];
                s.mv[list][1] = mv[list][1];
            }
        }
    }
    (*img.fwd_ref)[by][bx] = ref[0];
    (*img.bwd_ref)[by][bx] = ref[1];
    for (int k = 0; k < 2; ++k) {
        (*img.fwd_mv)[bx + 4][by][k] = (*img.direct_fwd_mv)[bx + 4][by][k] = mv[0][k];
        (*img.bwd_mv)[bx + 4][by][k] = (*img.direct_bwd_mv)[bx + 4][by][k] = mv[1][k];
    }
}

// The source of inter block (i, j) with sub-mode m and direction d.
void InterSource(MbContext &c, int i, int j, int m, int d, BlockSource &s)
{
    DecoderImage &img = c.img;
    const int bx = img.block_x + i, by = img.block_y + j;
    if (!IsBPicture(img.type)) {
        const int r = (*img.ref_idx_arr)[by][bx];
        const int *v = (*img.mv)[bx + 4][by];
        s = BlockSource{{1, 0}, {r, 0}, {r, 0}, {{v[0], v[1]}, {0, 0}}};
        return;
    }
    s = BlockSource{};
    if (d == 2 && m == 0) {
        DirectBlock(c, i, j, s);
        return;
    }
    for (int list = 0; list < 2; ++list) {
        if (!(d == 2 || d == list))
            continue;
        const int r = list == 0 ? (*img.fwd_ref)[by][bx] : (*img.bwd_ref)[by][bx];
        Array3D<int> &mvs = list == 0 ? *img.fwd_mv : *img.bwd_mv;
        s.use[list] = true;
        s.entry[list] = r + (list == 0 ? c.fwdOffset : c.bwdOffset);
        s.widx[list] = list == 0 ? r : BackwardWeightIndex(img, r);
        s.mv[list][0] = mvs[bx + 4][by][0];
        s.mv[list][1] = mvs[bx + 4][by][1];
    }
}

int ClipWide(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

// One or two predictions combined, with or without weights, for component comp (0 luma). Weights and
// offsets are whatever 32-bit values the slice header carried, so the sums are taken in 64 bits; where
// an int holds them the result is the same.
int Combine(const MbContext &c, const BlockSource &s, const int p[2], int comp)
{
    const DecoderImage &img = c.img;
    const int denom = comp == 0 ? img.luma_log_weight_denom : img.chroma_log_weight_denom;
    const int round = comp == 0 ? img.wp_round_luma : img.wp_round_chroma;
    if (s.use[0] && s.use[1]) {
        if (!img.apply_weights)
            return (p[0] + p[1] + 1) / 2;
        const int64_t w0 = img.wbp_weight[0][s.widx[0]][s.widx[1]][comp];
        const int64_t w1 = img.wbp_weight[1][s.widx[0]][s.widx[1]][comp];
        const int64_t o =
            (int64_t(img.wp_offset[0][s.widx[0]][comp]) + img.wp_offset[1][s.widx[1]][comp] + 1) >> 1;
        // With a denominator of 0 the pair still rounds by 1, where twice the one-direction term is 0.
        const int twoRound = denom > 0 ? 2 * round : 1;
        return ClipWide(((p[0] * w0 + p[1] * w1 + twoRound) >> (denom + 1)) + o);
    }
    const int list = s.use[0] ? 0 : 1;
    if (!img.apply_weights)
        return p[list];
    return ClipWide(((int64_t(img.wp_weight[list][s.widx[list]][comp]) * p[list] + round) >> denom) +
                    img.wp_offset[list][s.widx[list]][comp]);
}

void CheckSource(const MbContext &c, const BlockSource &s)
{
    for (int list = 0; list < 2; ++list)
        if (s.use[list]) {
            CheckEntry(c, s.entry[list]);
            CheckWeightIndex(c, s.widx[list]);
        }
}

void PredictLumaBlock(MbContext &c, int i, int j, const BlockSource &s)
{
    DecoderImage &img = c.img;
    const int px = 4 * (img.block_x + i), py = 4 * (img.block_y + j);
    int blk[2][4][4] = {};
    for (int list = 0; list < 2; ++list)
        if (s.use[list])
            h264dec_get_luma_block(c.dec, s.entry[list], 4 * px + s.mv[list][0], 4 * py + s.mv[list][1],
                                   blk[list]);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            const int p[2] = {blk[0][x][y], blk[1][x][y]};
            img.pred_block[4 * i + x][4 * j + y] = Combine(c, s, p, 0);
        }
}

// 8x8 inter chroma prediction of component uv into pred_block[0..7][0..7].
void PredictChromaInter(MbContext &c, int uv)
{
    DecoderImage &img = c.img;
    // A field macroblock of an MBAFF frame reads a field: half the frame's chroma rows.
    const int heightCr = img.mbaff_field_view ? img.height_cr / 2 : img.height_cr;
    for (int cx = 0; cx < 8; ++cx)
        for (int cy = 0; cy < 8; ++cy) {
            const BlockSource &s = c.src[cx / 2][cy / 2];
            int p[2] = {0, 0};
            for (int list = 0; list < 2; ++list) {
                if (!s.use[list])
                    continue;
                const Array2D<uint8_t> &plane = (*(*c.dec.mcef)[static_cast<size_t>(s.entry[list])])[uv];
                const int X = s.mv[list][0] + 8 * (img.pix_c_x + cx),
                          Y = s.mv[list][1] + 8 * (img.pix_c_y + cy);
                p[list] = h264dec_chroma_sample(plane, std::min(img.width_cr, plane.Cols()),
                                                std::min(heightCr, plane.Rows()), X, Y);
            }
            img.pred_block[cx][cy] = Combine(c, s, p, uv + 1);
        }
}

// The fields of a direction a block does not use stay 0, so equal sources are equal records.
bool SameSource(const BlockSource &a, const BlockSource &b)
{
    static_assert(sizeof(BlockSource) == 10 * sizeof(int), "BlockSource holds ints only");
    // Compared int by int, as the records were written: a wider load over a record just stored field by
    // field cannot be served from the store buffer and waits for the stores to retire.
    for (int l = 0; l < 2; ++l)
        if (a.use[l] != b.use[l] || a.entry[l] != b.entry[l] || a.widx[l] != b.widx[l] ||
            a.mv[l][0] != b.mv[l][0] || a.mv[l][1] != b.mv[l][1])
            return false;
    return true;
}

// Combine of whole blocks: p[list] are w x h predictions with row stride 16, into dst (row stride ds).
void CombineBlock(const MbContext &c, const BlockSource &s, const uint8_t *const p[2], int comp, int w, int h,
                  uint8_t *dst, int ds)
{
    const DecoderImage &img = c.img;
    constexpr int kS = 16;
    if (!img.apply_weights) {
        if (s.use[0] && s.use[1]) {
            h264dec_average_pred_fast(p[0], p[1], kS, dst, ds, w, h);
        } else {
            const uint8_t *q = p[s.use[0] ? 0 : 1];
            for (int y = 0; y < h; ++y)
                std::memcpy(dst + y * ds, q + y * kS, static_cast<size_t>(w));
        }
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v[2] = {p[0] ? p[0][y * kS + x] : 0, p[1] ? p[1][y * kS + x] : 0};
            dst[y * ds + x] = static_cast<uint8_t>(Combine(c, s, v, comp));
        }
}

// Where a macroblock's prediction goes: its top-left luma and chroma samples and their row strides,
// either the macroblock's own buffers or, where no residual is added, the picture itself.
struct PredTarget
{
    uint8_t *luma;
    int luma_stride;
    uint8_t *chroma[2];
    int chroma_stride[2];
};

// Luma and chroma prediction of the region of w x h luma samples at block (i, j), whose blocks all
// share source s, into the macroblock's prediction target.
void PredictInterRegion(MbContext &c, const BlockSource &s, int i, int j, int w, int h, const PredTarget &t,
                        bool withChroma)
{
    DecoderImage &img = c.img;
    // One direction without weights is the prediction itself: it goes straight into place.
    const bool direct = !img.apply_weights && s.use[0] != s.use[1];
    uint8_t tmp[2][16 * 16];
    const uint8_t *p[2] = {nullptr, nullptr};
    const int px = 4 * (img.block_x + i), py = 4 * (img.block_y + j);
    uint8_t *luma = t.luma + 4 * j * t.luma_stride + 4 * i;
    for (int list = 0; list < 2; ++list)
        if (s.use[list]) {
            h264dec_luma_pred_fast(h264dec_luma_view(c.dec, s.entry[list]), 4 * px + s.mv[list][0],
                                   4 * py + s.mv[list][1], w, h, direct ? luma : tmp[list],
                                   direct ? t.luma_stride : 16);
            p[list] = tmp[list];
        }
    if (!direct)
        CombineBlock(c, s, p, 0, w, h, luma, t.luma_stride);
    if (!withChroma)
        return;
    const int heightCr = img.mbaff_field_view ? img.height_cr / 2 : img.height_cr;
    const int cx = 2 * i, cy = 2 * j;
    uint8_t *chroma[2] = {t.chroma[0] + cy * t.chroma_stride[0] + cx,
                          t.chroma[1] + cy * t.chroma_stride[1] + cx};
    // Both components in one call: they share the vector and the reference picture.
    uint8_t tmpc[2][2][8 * 16];
    for (int list = 0; list < 2; ++list)
        if (s.use[list]) {
            const Array3D<uint8_t> &planes = *(*c.dec.mcef)[static_cast<size_t>(s.entry[list])];
            const Array2D<uint8_t> &u = planes[0], &v = planes[1];
            h264dec_chroma_pred2_fast(
                u, v, std::min({img.width_cr, u.Cols(), v.Cols()}), std::min({heightCr, u.Rows(), v.Rows()}),
                s.mv[list][0] + 8 * (img.pix_c_x + cx), s.mv[list][1] + 8 * (img.pix_c_y + cy), w / 2, h / 2,
                direct ? chroma[0] : tmpc[list][0], direct ? t.chroma_stride[0] : 16,
                direct ? chroma[1] : tmpc[list][1], direct ? t.chroma_stride[1] : 16);
        }
    if (direct)
        return;
    for (int uv = 0; uv < 2; ++uv) {
        const uint8_t *q[2] = {s.use[0] ? tmpc[0][uv] : nullptr, s.use[1] ? tmpc[1][uv] : nullptr};
        CombineBlock(c, s, q, uv + 1, w / 2, h / 2, chroma[uv], t.chroma_stride[uv]);
    }
}

void PredictChromaIntra(MbContext &c, int uv)
{
    DecoderImage &img = c.img;
    const int wMbs = img.width / 16, addr = img.mb_index;
    bool up = img.mb_y != 0, left = img.mb_x != 0;
    if (!img.MbaffFrameFlag) {
        up = up && SameSlice(c, addr - wMbs);
        left = left && SameSlice(c, addr - 1);
    } else {
        // Pairs take their chroma neighbours across slices, but never from a pair that slice groups
        // put later in the picture: its samples are not decoded yet.
        up = up && h264dec_mb_decoded(img, h264dec_above_index(img));
        left = left && h264dec_mb_decoded(img, addr - 1);
    }
    if (img.constrained_intra_pred_flag && img.intra_block) {
        const auto &ib = *img.intra_block;
        if (up)
            up = ib[static_cast<size_t>(addr - wMbs)][2] && ib[static_cast<size_t>(addr - wMbs)][3];
        if (left)
            left = ib[static_cast<size_t>(addr - 1)][1] && ib[static_cast<size_t>(addr - 1)][3];
    }
    const Array2D<uint8_t> &plane = (*c.dec.cur_pic_uv)[uv];
    int above[9] = {}, side[9] = {};
    const int x0 = img.pix_c_x, y0 = img.pix_c_y;
    if (up)
        for (int k = -1; k < 8; ++k)
            above[k + 1] = plane[y0 - 1][std::max(0, x0 + k)];
    if (left)
        for (int k = -1; k < 8; ++k)
            side[k + 1] = plane[std::max(0, y0 + k)][x0 - 1];
    if (up && left)
        above[0] = side[0] = plane[y0 - 1][x0 - 1];
    int pred[8][8];
    const int mode = c.mb.chroma_pred_mode;
    const int r = h264dec_chroma_intra_kernel(mode, above + 1, side + 1, up, left, pred);
    if (r == 1) {
        static const char *const kNames[4] = {"VERT_PRED_8", "HOR_PRED_8", "DC_PRED_8", "PLANE_8"};
        // A CAVLC macroblock read through its slice's stop bit took this mode from the zeros beyond: the
        // message then names the data's end.
        h264dec_macroblock_error(c.dec,
                                 std::string("unexpected ") + kNames[mode] + " chroma intra prediction mode");
    }
    if (r == 2)
        h264dec_macroblock_error(c.dec, "illegal chroma intra prediction mode", 600);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            img.pred_block[x][y] = pred[x][y];
}

// Levels of block (i0, j0) added to the prediction img.pred_block[ioff..][joff..] straight into the
// picture by the row kernel, which gives the general kernel's reconstruction from a prediction of bytes.
// Every predictor gives bytes (clipped, or averages of samples); anything else is left to the general
// kernel, and false returned.
bool AddBlockToPicture(const DecoderImage &img, int ioff, int joff, int i0, int j0, uint8_t *dst,
                       ptrdiff_t ds)
{
    uint8_t pred[16];
    int bits = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int v = img.pred_block[ioff + x][joff + y];
            bits |= v;
            pred[4 * y + x] = static_cast<uint8_t>(v);
        }
    if (bits & ~255)
        return false;
    h264dec_itrans4x4_add(img.coef[i0][j0], pred, 4, dst, static_cast<int>(ds));
    return true;
}

void StoreChromaBlock(MbContext &c, int uv, int bx, int by)
{
    DecoderImage &img = c.img;
    Array2D<uint8_t> &plane = (*c.dec.cur_pic_uv)[uv];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            plane[img.pix_c_y + 4 * by + y][img.pix_c_x + 4 * bx + x] =
                static_cast<uint8_t>(img.resid_block[x][y]);
}

} // namespace

void h264dec_b_list_offsets(const DecoderImage &img, int &fwd_offset, int &bwd_offset)
{
    fwd_offset = bwd_offset = 0;
    if (!IsBPicture(img.type))
        return;
    const int current = img.structure == kFrame ? 2 * img.frame_poc_half : img.field_poc;
    if (img.ref_poc > current)
        fwd_offset = img.structure == kFrame ? 1 : 2;
    if (img.structure == kTopField && img.non_reference)
        bwd_offset = 1;
}

int h264dec_chroma_sample(const Array2D<uint8_t> &plane, int width, int height, int X, int Y)
{
    const int fx = X & 7, fy = Y & 7;
    // Shifts where the positions are divided: left of or above the plane both clamp to 0.
    const int x0 = std::clamp(X >> 3, 0, width - 1), x1 = std::clamp((X + 7) >> 3, 0, width - 1);
    const int y0 = std::clamp(Y >> 3, 0, height - 1), y1 = std::clamp((Y + 7) >> 3, 0, height - 1);
    return ((8 - fx) * (8 - fy) * plane[y0][x0] + fx * (8 - fy) * plane[y0][x1] +
            (8 - fx) * fy * plane[y1][x0] + fx * fy * plane[y1][x1] + 32) /
           64;
}

int h264dec_chroma_intra_kernel(int mode, const int *above, const int *left, bool have_above, bool have_left,
                                int pred[8][8])
{
    switch (mode) {
    case 0:
        if (!have_above)
            return 1;
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                pred[x][y] = above[x];
        return 0;
    case 1:
        if (!have_left)
            return 1;
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                pred[x][y] = left[y];
        return 0;
    case 2: {
        int s[4] = {};
        for (int k = 0; k < 4; ++k) {
            s[0] += above[k];
            s[1] += above[4 + k];
            s[2] += left[k];
            s[3] += left[4 + k];
        }
        const bool a = have_above, l = have_left;
        int dc[2][2]; // [block column][block row]
        dc[0][0] = a && l ? (s[0] + s[2] + 4) / 8 : a ? (s[0] + 2) / 4 : l ? (s[2] + 2) / 4 : 128;
        dc[1][0] = a ? (s[1] + 2) / 4 : l ? (s[2] + 2) / 4 : 128;
        dc[0][1] = l ? (s[3] + 2) / 4 : a ? (s[0] + 2) / 4 : 128;
        dc[1][1] = a && l ? (s[1] + s[3] + 4) / 8 : a ? (s[1] + 2) / 4 : l ? (s[3] + 2) / 4 : 128;
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                pred[x][y] = dc[x / 4][y / 4];
        return 0;
    }
    case 3: {
        if (!have_above || !have_left)
            return 1;
        int ih = 0, iv = 0;
        for (int k = 1; k <= 4; ++k) {
            ih += k * (above[3 + k] - above[3 - k]);
            iv += k * (left[3 + k] - left[3 - k]);
        }
        const int b = (17 * ih + 16) >> 5, c = (17 * iv + 16) >> 5, a = 16 * (left[7] + above[7]);
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                pred[x][y] = Clip255((a + b * (x - 3) + c * (y - 3) + 16) / 32);
        return 0;
    }
    default:
        return 2;
    }
}

namespace {

// Blocks in decoding order: the four blocks of each 8x8 quadrant in turn.
constexpr int kScan[16][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                              {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};

void DrawVectors(MbContext &c, const BlockSource &s, int px, int py, int m, bool bi)
{
    for (int list = 0; list < 2; ++list)
        if (s.use[list]) {
            // Bi-predicted blocks mark their forward vector in U, everything else in V.
            const bool u = bi && list == 0;
            h264dec_draw_vector(c.dec, px, py, m, s.mv[list][0], s.mv[list][1], u ? 1 : 0, u ? 0 : 1);
        }
}

// The residual of n x n blocks, coefficient blocks coef[i0 + i][j0 + j], added to the prediction
// (row stride 16) into the picture. `coded` holds one bit per block, bit i + n * j, set for every block
// the residual reading gave a level: a block without one has only zero coefficients and is the
// prediction itself, most of an inter picture, copied all n x n at once when none has any.
void AddResidual(const int (&coef)[4][6][4][4], int i0, int j0, int n, unsigned coded, const uint8_t *pred,
                 uint8_t *dst, ptrdiff_t ds)
{
    if (coded == 0) {
        // Sizes the compiler sees, so each row is one move rather than a library call.
        if (n == 4)
            for (int y = 0; y < 16; ++y)
                std::memcpy(dst + y * ds, pred + y * 16, 16);
        else
            for (int y = 0; y < 4 * n; ++y)
                std::memcpy(dst + y * ds, pred + y * 16, 8);
        return;
    }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint8_t *p = pred + 4 * j * 16 + 4 * i;
            uint8_t *d = dst + 4 * j * ds + 4 * i;
            if (!(coded >> (i + n * j) & 1)) {
                for (int y = 0; y < 4; ++y)
                    std::memcpy(d + y * ds, p + y * 16, 4);
                continue;
            }
            h264dec_itrans4x4_add(coef[i0 + i][j0 + j], p, 16, d, static_cast<int>(ds));
        }
}

// The whole-macroblock cases that make up most inter pictures (P macroblocks, and B macroblocks that
// are direct throughout with spatial prediction) work out their sixteen sources in one pass over the
// motion rows, with the records each block would have written, and say whether all sixteen are equal.
// They give what InterSource gives block by block; only the repeated lookups are gone.
bool PSources(MbContext &c)
{
    DecoderImage &img = c.img;
    const int bx = img.block_x, by = img.block_y;
    const int step = img.mv->Cols();
    const int r0 = (*img.ref_idx_arr)[by][bx];
    const int *v0 = (*img.mv)[bx + 4][by];
    const int x0 = v0[0], y0 = v0[1];
    c.src[0][0] = BlockSource{{1, 0}, {r0, 0}, {r0, 0}, {{x0, y0}, {0, 0}}};
    // Most P macroblocks move whole: a uniform one needs only its first record, so the test comes
    // first and the other fifteen are written only where some block differs.
    int differ = 0;
    for (int j = 0; j < 4; ++j) {
        const int *refs = (*img.ref_idx_arr)[by + j] + bx;
        const int *v = (*img.mv)[bx + 4][by + j];
        for (int i = 0; i < 4; ++i, v += step)
            differ |= (refs[i] ^ r0) | (v[0] ^ x0) | (v[1] ^ y0);
    }
    if (differ == 0)
        return true;
    for (int j = 0; j < 4; ++j) {
        const int *refs = (*img.ref_idx_arr)[by + j] + bx;
        const int *v = (*img.mv)[bx + 4][by + j];
        for (int i = 0; i < 4; ++i, v += step) {
            const int r = refs[i];
            c.src[i][j] = BlockSource{{1, 0}, {r, 0}, {r, 0}, {{v[0], v[1]}, {0, 0}}};
        }
    }
    return false;
}

bool AllSpatialDirect(const MbContext &c)
{
    if (!IsBPicture(c.img.type) || !c.img.direct_spatial_mv_pred_flag)
        return false;
    for (int q = 0; q < 4; ++q)
        if (c.mb.sub_mode[q] != 0 || c.mb.sub_pred_dir[q] != 2)
            return false;
    return true;
}

bool SpatialDirectSources(MbContext &c)
{
    DecoderImage &img = c.img;
    SpatialDirectMb(c);
    const int bx = img.block_x, by = img.block_y;
    const int stillBwd = img.num_ref_idx_active_bwd > 1 ? 1 : 0;
    const bool none = c.spatialRef[0] == 15 && c.spatialRef[1] == 15;
    // A block's prediction depends on whether its co-located block moves only where a list's reference is
    // entry 0: such a list takes a zero vector for a still block.
    BlockSource still{}, moving{};
    int ref[2][2], mv[2][2][2] = {}; // [still or moving][list], and [component] for vectors
    for (int m = 0; m < 2; ++m) {
        BlockSource &s = m ? moving : still;
        for (int list = 0; list < 2; ++list) {
            const int r = c.spatialRef[list];
            int &out = ref[m][list];
            out = -1;
            if (none) {
                out = list == 0 ? 0 : stillBwd;
            } else if (r != 15) {
                if (r > 0 || m) {
                    out = r;
                    mv[m][list][0] = c.spatialMv[list][0];
                    mv[m][list][1] = c.spatialMv[list][1];
                } else {
                    out = list == 0 ? 0 : stillBwd;
                }
            }
            s.use[list] = out != -1;
            if (!s.use[list])
                continue;
            s.entry[list] = out + (list == 0 ? c.fwdOffset : c.bwdOffset);
            s.widx[list] = list == 0 ? out : BackwardWeightIndex(img, out);
            s.mv[list][0] = mv[m][list][0];
            s.mv[list][1] = mv[m][list][1];
        }
    }
    const bool same = SameSource(still, moving);
    // Which blocks move, one bit each in raster order: with equal sources, or all blocks alike, the
    // macroblock is uniform and needs only its first record.
    unsigned movingBits = 0;
    for (int j = 0; j < 4; ++j) {
        const int *mov = (*img.moving_block)[by + j] + bx;
        for (int i = 0; i < 4; ++i)
            movingBits |= (mov[i] != 0 ? 1u : 0u) << (4 * j + i);
    }
    const bool uniform = same || movingBits == 0 || movingBits == 0xFFFFu;
    c.src[0][0] = movingBits & 1 ? moving : still;
    const int fs = img.fwd_mv->Cols(), bs = img.bwd_mv->Cols();
    const int dfs = img.direct_fwd_mv->Cols(), dbs = img.direct_bwd_mv->Cols();
    // A row of four blocks is gathered here first and stored whole: the vector arrays keep a block's two
    // components side by side, so a row's vectors are eight ints in a row.
    const bool pairs = fs == 2 && bs == 2 && dfs == 2 && dbs == 2;
    for (int j = 0; j < 4; ++j) {
        int fr[4], br[4], fm[8], bm[8];
        for (int i = 0; i < 4; ++i) {
            const int m = movingBits >> (4 * j + i) & 1;
            if (!uniform)
                c.src[i][j] = m ? moving : still;
            fr[i] = ref[m][0];
            br[i] = ref[m][1];
            for (int k = 0; k < 2; ++k) {
                fm[2 * i + k] = mv[m][0][k];
                bm[2 * i + k] = mv[m][1][k];
            }
        }
        std::memcpy((*img.fwd_ref)[by + j] + bx, fr, sizeof fr);
        std::memcpy((*img.bwd_ref)[by + j] + bx, br, sizeof br);
        int *fmv = (*img.fwd_mv)[bx + 4][by + j], *bmv = (*img.bwd_mv)[bx + 4][by + j];
        int *dfmv = (*img.direct_fwd_mv)[bx + 4][by + j], *dbmv = (*img.direct_bwd_mv)[bx + 4][by + j];
        if (pairs) {
            std::memcpy(fmv, fm, sizeof fm);
            std::memcpy(dfmv, fm, sizeof fm);
            std::memcpy(bmv, bm, sizeof bm);
            std::memcpy(dbmv, bm, sizeof bm);
            continue;
        }
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 2; ++k) {
                fmv[i * fs + k] = dfmv[i * dfs + k] = fm[2 * i + k];
                bmv[i * bs + k] = dbmv[i * dbs + k] = bm[2 * i + k];
            }
    }
    return uniform;
}

// Each source checked in decoding order, where it differs from the last one checked.
void CheckSources(MbContext &c)
{
    const BlockSource *checked = nullptr;
    for (const auto &ij : kScan) {
        const BlockSource &s = c.src[ij[0]][ij[1]];
        if (!checked || !SameSource(*checked, s)) {
            CheckSource(c, s);
            checked = &s;
        }
    }
}

// An inter macroblock without intra or SP blocks and with the residual plane off: every block's
// source first (in the order the vectors are drawn), then the prediction of whole regions that share a
// source, then the residual added block by block straight into the picture.
void ReconstructInter(MbContext &c, bool hooks)
{
    H264DecoderState &dec = c.dec;
    DecoderImage &img = c.img;
    DecoderMacroblock &mb = c.mb;
    // draw_vector paints nothing unless the vector view is on: the calls are left out while it is off.
    const bool vectors = hooks && dec.analysis.paint && dec.analysis.vectors_drawn;
    bool uniform = false, known = false;
    if (!vectors && !IsBPicture(img.type)) {
        uniform = PSources(c);
        known = true;
    } else if (!vectors && AllSpatialDirect(c)) {
        uniform = SpatialDirectSources(c);
        known = true;
    }
    if (known) {
        if (uniform)
            CheckSource(c, c.src[0][0]);
        else
            CheckSources(c);
    } else {
        const BlockSource *checked = nullptr; // a source already checked: the same one needs no new check
        for (const auto &ij : kScan) {
            const int i = ij[0], j = ij[1];
            const int q = (i >> 1) + 2 * (j >> 1);
            BlockSource &s = c.src[i][j];
            InterSource(c, i, j, mb.sub_mode[q], mb.sub_pred_dir[q], s);
            if (!checked || !SameSource(*checked, s)) {
                CheckSource(c, s);
                checked = &s;
            }
            if (vectors)
                DrawVectors(c, s, 4 * (img.block_x + i), 4 * (img.block_y + j), mb.sub_mode[q],
                            IsBPicture(img.type) && mb.sub_pred_dir[q] == 2);
        }
    }
    const bool withChroma = dec.cur_pic_uv && dec.cur_pic_uv->HasFrames();
    auto quadSame = [&](int i, int j) {
        const BlockSource &s = c.src[i][j];
        return SameSource(s, c.src[i + 1][j]) && SameSource(s, c.src[i][j + 1]) &&
               SameSource(s, c.src[i + 1][j + 1]);
    };
    const bool whole = uniform || (quadSame(0, 0) && SameSource(c.src[0][0], c.src[2][0]) &&
                                   SameSource(c.src[0][0], c.src[0][2]) && quadSame(2, 0) && quadSame(0, 2) &&
                                   SameSource(c.src[0][0], c.src[2][2]) && quadSame(2, 2));

    // A component without residual is its prediction: it is predicted straight into the picture. Only
    // for one region (all its reads come before its writes) from pictures other than this one, and not
    // in MBAFF frames, where the skipped top field's copy must see the luma before the chroma.
    Array2D<uint8_t> &pic = *dec.cur_pic_y;
    const int ps = pic.Cols();
    uint8_t *const picLuma = pic[0] + 4 * img.block_y * ps + 4 * img.block_x;
    const unsigned lumaCoded = static_cast<unsigned>(mb.cbp_blocks) & 0xFFFFu;
    unsigned chromaCoded[2] = {static_cast<unsigned>(mb.cbp_blocks) >> 16 & 0xFu,
                               static_cast<unsigned>(mb.cbp_blocks) >> 20 & 0xFu};
    bool inPlace = whole && !img.MbaffFrameFlag;
    for (int list = 0; list < 2 && inPlace; ++list)
        if (c.src[0][0].use[list]) {
            const size_t e = static_cast<size_t>(c.src[0][0].entry[list]);
            inPlace = (*dec.mref)[e] != dec.cur_pic_y && (*dec.mcef)[e] != dec.cur_pic_uv;
        }
    uint8_t luma[16][16];
    uint8_t chroma[2][8][16];
    PredTarget target{&luma[0][0], 16, {&chroma[0][0][0], &chroma[1][0][0]}, {16, 16}};
    bool lumaInPlace = false, chromaInPlace[2] = {false, false};
    if (inPlace && lumaCoded == 0) {
        target.luma = picLuma;
        target.luma_stride = ps;
        lumaInPlace = true;
    }
    for (int uv = 0; uv < 2 && withChroma; ++uv)
        if (inPlace && chromaCoded[uv] == 0) {
            Array2D<uint8_t> &plane = (*dec.cur_pic_uv)[uv];
            target.chroma[uv] = plane[0] + img.pix_c_y * plane.Cols() + img.pix_c_x;
            target.chroma_stride[uv] = plane.Cols();
            chromaInPlace[uv] = true;
        }

    if (whole) {
        PredictInterRegion(c, c.src[0][0], 0, 0, 16, 16, target, withChroma);
    } else {
        for (int j = 0; j < 4; j += 2)
            for (int i = 0; i < 4; i += 2) {
                if (quadSame(i, j)) {
                    PredictInterRegion(c, c.src[i][j], i, j, 8, 8, target, withChroma);
                    continue;
                }
                for (int k = 0; k < 4; ++k)
                    PredictInterRegion(c, c.src[i + k % 2][j + k / 2], i + k % 2, j + k / 2, 4, 4, target,
                                       withChroma);
            }
    }
    if (!lumaInPlace)
        AddResidual(img.coef, 0, 0, 4, lumaCoded, &luma[0][0], picLuma, ps);

    if (hooks && img.MbaffFrameFlag && mb.mb_type == kMbSkipOrDirect &&
        (IsPPicture(img.type) || IsSPPicture(img.type)) && img.current_mb_nr % 2 == 0)
        h264dec_mbaff_skip_top_field(dec);
    if (!withChroma)
        return;
    for (int uv = 0; uv < 2; ++uv) {
        if (chromaInPlace[uv])
            continue;
        Array2D<uint8_t> &plane = (*dec.cur_pic_uv)[uv];
        const ptrdiff_t cs = plane.Cols();
        AddResidual(img.coef, 2 * uv, 4, 2, chromaCoded[uv], &chroma[uv][0][0],
                    plane[0] + img.pix_c_y * cs + img.pix_c_x, cs);
    }
}

int Reconstruct(H264DecoderState &dec, bool hooks)
{
    DecoderImage &img = dec.img;
    MbContext c(dec, (*img.mb_data)[static_cast<size_t>(img.mb_index)]);
    DecoderMacroblock &mb = c.mb;
    DecoderAnalysis &a = dec.analysis;
    const bool paint = hooks && a.paint && a.vis_residual_y.HasData();
    if (hooks) {
        h264dec_count_macroblock(dec, mb);
        h264dec_store_mb_bits(dec);
    }
    h264dec_b_list_offsets(img, c.fwdOffset, c.bwdOffset);
    const bool intraMb = mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16;
    const bool spTreatment =
        (IsSPPicture(img.type) && !intraMb) || (img.type == kPictureSI && mb.mb_type == kMbSI);

    bool anyIntra = intraMb;
    for (int q = 0; q < 4; ++q)
        anyIntra = anyIntra || mb.sub_mode[q] == kSubIntra;
    if (!anyIntra && !spTreatment && !paint) {
        ReconstructInter(c, hooks);
        return 0;
    }

    // Intra blocks leave their records unwritten, and the chroma of a macroblock with intra quadrants
    // reads them as predicting nothing.
    std::memset(c.src, 0, sizeof c.src);
    img.coef_zero = false; // the 16x16 DC and SP transforms write levels in place
    if (mb.mb_type == kMbIntra16x16)
        h264dec_intra_pred_16x16(dec, mb.i16_pred_mode);

    for (const auto &ij : kScan) {
        const int i = ij[0], j = ij[1];
        const int q = (i >> 1) + 2 * (j >> 1);
        const int m = mb.mb_type == kMbIntra4x4 ? kSubIntra : mb.sub_mode[q];
        const int d = mb.sub_pred_dir[q];
        const int bx = img.block_x + i, by = img.block_y + j;
        if (m == kSubIntra) {
            if (h264dec_intra_pred_4x4(dec, 4 * i, 4 * j, bx, by))
                return 1;
        } else if (mb.mb_type != kMbIntra16x16) {
            BlockSource &s = c.src[i][j];
            InterSource(c, i, j, m, d, s);
            CheckSource(c, s);
            if (hooks)
                DrawVectors(c, s, 4 * bx, 4 * by, m, IsBPicture(img.type) && d == 2);
            PredictLumaBlock(c, i, j, s);
        }
        Array2D<uint8_t> &pic = *dec.cur_pic_y;
        const bool sp = spTreatment && m != kSubIntra;
        // Without the residual view the block goes straight into the picture.
        if (!sp && !paint && AddBlockToPicture(img, 4 * i, 4 * j, i, j, pic[4 * by] + 4 * bx, pic.Cols()))
            continue;
        if (sp)
            h264dec_itrans_sp(img, 4 * i, 4 * j, i, j);
        else
            h264dec_itrans_4x4(img, 4 * i, 4 * j, i, j);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                pic[4 * by + y][4 * bx + x] = static_cast<uint8_t>(img.resid_block[x][y]);
        if (paint && 4 * by + 3 < a.vis_residual_y.Rows() && 4 * bx + 3 < a.vis_residual_y.Cols())
            for (int x = 0; x < 4; ++x)
                for (int y = 0; y < 4; ++y)
                    a.vis_residual_y[4 * by + y][4 * bx + x] = static_cast<uint8_t>(img.work_block[x][y]);
    }

    if (hooks && img.MbaffFrameFlag && mb.mb_type == kMbSkipOrDirect &&
        (IsPPicture(img.type) || IsSPPicture(img.type)) && img.current_mb_nr % 2 == 0)
        h264dec_mbaff_skip_top_field(dec);

    if (!dec.cur_pic_uv || !dec.cur_pic_uv->HasFrames())
        return 0;
    for (int uv = 0; uv < 2; ++uv) {
        if (intraMb)
            PredictChromaIntra(c, uv);
        else
            PredictChromaInter(c, uv);
        if (spTreatment)
            h264dec_itrans_sp_chroma(img, 2 * uv);
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 2; ++bx) {
                Array2D<uint8_t> &plane = (*dec.cur_pic_uv)[uv];
                if (AddBlockToPicture(img, 4 * bx, 4 * by, 2 * uv + bx, 4 + by,
                                      plane[img.pix_c_y + 4 * by] + img.pix_c_x + 4 * bx, plane.Cols()))
                    continue;
                h264dec_itrans_4x4(img, 4 * bx, 4 * by, 2 * uv + bx, 4 + by);
                StoreChromaBlock(c, uv, bx, by);
            }
    }
    return 0;
}

} // namespace

int h264dec_reconstruct_macroblock(H264DecoderState &dec)
{
    return Reconstruct(dec, true);
}

int h264dec_reconstruct_mbaff_macroblock(H264DecoderState &dec)
{
    MbaffFieldView view(dec, true);
    return Reconstruct(dec, false);
}
