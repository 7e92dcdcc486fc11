// CABAC writers of the macroblock header and motion elements, and the binarisations they share. Most
// contexts depend on the neighbours above and to the left: a macroblock among skipped ones is likely
// skipped, a large vector difference beside large ones is likely large.
#include "h264enc/cabac_write.h"

#include "h264dec/h264_shared.h"
#include "h264enc/enc_state.h"
#include "platform/log.h"

#include <cstdlib>

namespace h264enc {

namespace {

// The current slice's context sets; img.current_slice must point at a slice whose sets exist.
MotionContextSet &Motion(EncoderImage &img)
{
    return *img.current_slice->motion;
}

TextureContextSet &Texture(EncoderImage &img)
{
    return *img.current_slice->texture;
}

// The five intra 16x16 bins of v = prediction mode + 4 x chroma pattern + 12 x (luma pattern non-zero).
void Intra16x16Suffix(CabacEncEnv *env, int v, CabacEncContext *c0, CabacEncContext *c1, CabacEncContext *c2,
                      CabacEncContext *c3, CabacEncContext *c4)
{
    // Example: v = 17 sends 1 (17 >= 12), then 1 and 0 for chroma pattern 1, then 0 and 1 for mode
    // 1.
    cabac_enc_symbol(env, v >= 12, c0);
    const int c = (v % 12) / 4;
    cabac_enc_symbol(env, c != 0, c1);
    if (c != 0)
        cabac_enc_symbol(env, c == 2, c2);
    const int m = v % 4;
    cabac_enc_symbol(env, m >= 2, c3);
    cabac_enc_symbol(env, m & 1, c4);
}

// Reference-index neighbour test, as the decoder makes it: the block exists (inside the macroblock, or
// in a neighbour that is not a direct B macroblock) and its stored index is above 0. Backward indices
// with two or more active references count with 0 and 1 exchanged, the order they are sent in.
int RefCondition(const EncoderImage &img, const MacroblockRecord *neighbour, bool inside, int ref, bool bwd)
{
    if (!inside) {
        if (!neighbour)
            return 0;
        if (neighbour->mb_mode == kModeSkip && IsB(img))
            return 0;
    }
    if (bwd && img.stored_b_ref >= 1 && (ref == 0 || ref == 1))
        ref = 1 - ref;
    return ref > 0 ? 1 : 0;
}

// The context is 2a + b, with a for the block above and b for the block to the left, each 1 when
// RefCondition holds and 0 when there is no block that way (x or y of 0, or no neighbour outside
// the macroblock). Value 2 sends 1 at that entry, then 1 at entry 4 and 0 at entry 5.
void WriteRef(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env, bool bwd)
{
    const MacroblockRecord &mb = img.CurrentMb();
    // A field macroblock's neighbours are read in its field's form, as the decoder reads them.
    const OwnMotionView view = OwnMotion(img);
    const MotionMaps &maps = *view.maps;
    const std::vector<int> &refs = bwd ? maps.bw_ref_map : IsB(img) ? maps.fw_ref_map : maps.ref_map;
    const int x = 4 * img.mb_x + img.subblock_x, y = view.row + img.subblock_y;
    const bool insideAbove = img.subblock_y > 0, insideLeft = img.subblock_x > 0;
    const int a = (insideAbove || mb.Up()) && y > 0
                      ? RefCondition(img, mb.Up(), insideAbove, refs[maps.At(x, y - 1)], bwd)
                      : 0;
    const int b = (insideLeft || mb.Left()) && x > 0
                      ? RefCondition(img, mb.Left(), insideLeft, refs[maps.At(x - 1, y)], bwd)
                      : 0;
    CabacEncContext *ctx = Motion(img).ref[0];
    item->k = 2 * a + b;
    if (item->value == 0) {
        cabac_enc_symbol(env, 0, &ctx[2 * a + b]);
        return;
    }
    cabac_enc_symbol(env, 1, &ctx[2 * a + b]);
    cabac_write_unary(env, item->value - 1, ctx + 4, 1);
}

// |difference| of list l, component k of the block above or to the left, 0 when it is missing. In
// macroblock-adaptive frames a field neighbour's vertical difference is on half the scale of a frame
// macroblock's.
int NeighbourMvd(const EncoderImage &img, const MacroblockRecord &mb, bool above, int list, int comp)
{
    const int sx = img.subblock_x, sy = img.subblock_y;
    const MacroblockRecord *n = nullptr;
    int v = 0;
    if (above) {
        // Inside the macroblock, the neighbour is the block in the same macroblock one row up;
        // across the edge, it is the bottom row (3) of the macroblock above. The left side works
        // the same way, with column 3 of the left macroblock.
        if (sy > 0)
            return std::abs(mb.mv_diff[list][sy - 1][sx][comp]);
        n = mb.Up();
        if (!n)
            return 0;
        v = std::abs(n->mv_diff[list][3][sx][comp]);
    } else {
        if (sx > 0)
            return std::abs(mb.mv_diff[list][sy][sx - 1][comp]);
        n = mb.Left();
        if (!n)
            return 0;
        v = std::abs(n->mv_diff[list][sy][3][comp]);
    }
    // A field neighbour's vertical difference of 6 counts as 12 for a frame macroblock, and a
    // frame neighbour's 6 counts as 3 for a field one.
    if (comp == 1 && img.mbaff && !img.field_picture) {
        if (n->field_pair_flag && !mb.field_pair_flag)
            v *= 2;
        else if (!n->field_pair_flag && mb.field_pair_flag)
            v /= 2;
    }
    return v;
}

// The neighbour sum picks the first bin's context increment: below 3 gives 0, 3 to 32 gives 2 and
// above 32 gives 3, so increment 1 is never chosen. A nonzero value then sends its sign as a
// bypass bin before the magnitude suffix, |v| - 1, coded on the second context row.
void WriteMvd(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env, int list, int comp)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const int sum = NeighbourMvd(img, mb, true, list, comp) + NeighbourMvd(img, mb, false, list, comp);
    const int inc = sum < 3 ? 0 : sum <= 32 ? 2 : 3;
    MotionContextSet &mc = Motion(img);
    item->k = 5 * comp + inc;
    const int v = item->value;
    if (v == 0) {
        cabac_enc_symbol(env, 0, &mc.mvd[0][5 * comp + inc]);
        return;
    }
    cabac_enc_symbol(env, 1, &mc.mvd[0][5 * comp + inc]);
    cabac_enc_bypass(env, v < 0 ? 1 : 0);
    cabac_write_mvd_suffix(env, std::abs(v) - 1, &mc.mvd[1][5 * comp]);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Binarisations

void cabac_write_unary(CabacEncEnv *env, int n, CabacEncContext *ctx, int offset)
{
    // Sends n ones then a 0, with no upper bound: the first bin uses ctx and every later one uses
    // ctx + offset, so n = 3 sends 1 at ctx, then 1, 1 and 0 at ctx + offset.
    if (n == 0) {
        cabac_enc_symbol(env, 0, ctx);
        return;
    }
    cabac_enc_symbol(env, 1, ctx);
    for (int k = 1; k < n; ++k)
        cabac_enc_symbol(env, 1, ctx + offset);
    cabac_enc_symbol(env, 0, ctx + offset);
}

void cabac_write_unary_max(CabacEncEnv *env, int n, CabacEncContext *ctx, int offset, int max)
{
    // Works as cabac_write_unary, except that n equal to max drops the closing 0: with max 3, n =
    // 3 sends just three 1s.
    if (n == 0) {
        cabac_enc_symbol(env, 0, ctx);
        return;
    }
    cabac_enc_symbol(env, 1, ctx);
    for (int k = 1; k < n; ++k)
        cabac_enc_symbol(env, 1, ctx + offset);
    if (n < max)
        cabac_enc_symbol(env, 0, ctx + offset);
}

void cabac_write_exp_golomb(CabacEncEnv *env, int n, int k)
{
    // Exp-Golomb of order k in bypass bins: each 1 removes 2^k from n and raises k, a 0 ends the
    // prefix, then k bits of what remains follow, high bit first. n = 5 with k = 0 sends 1 1 0,
    // then 1 0.
    while (n >= (1 << k)) {
        cabac_enc_bypass(env, 1);
        n -= 1 << k;
        ++k;
    }
    cabac_enc_bypass(env, 0);
    while (k--)
        cabac_enc_bypass(env, (n >> k) & 1);
}

void cabac_write_level_suffix(CabacEncEnv *env, int n, CabacEncContext *ctx)
{
    // Sends up to 13 ones at one context. Below 13, a 0 closes them; from 13 on, the rest goes as
    // order-0 Exp-Golomb, so n = 13 sends thirteen 1s and then a single 0 bin in bypass.
    if (n == 0) {
        cabac_enc_symbol(env, 0, ctx);
        return;
    }
    const int ones = n < 13 ? n : 13;
    for (int k = 0; k < ones; ++k)
        cabac_enc_symbol(env, 1, ctx);
    if (n < 13)
        cabac_enc_symbol(env, 0, ctx);
    else
        cabac_write_exp_golomb(env, n - 13, 0);
}

void cabac_write_mvd_suffix(CabacEncEnv *env, int n, CabacEncContext *ctx)
{
    // The k-th bin of the unary part uses ctx[min(k, 3)].
    const int ones = n < 8 ? n : 8;
    for (int k = 0; k < ones; ++k)
        cabac_enc_symbol(env, 1, &ctx[k < 3 ? k : 3]);
    // n = 2 sends 1 at ctx[0], 1 at ctx[1] and 0 at ctx[2]. From 8 on, eight 1s are followed by
    // order-3 Exp-Golomb of n - 8, so n = 8 ends with a 0 and three zero bits.
    if (n < 8)
        cabac_enc_symbol(env, 0, &ctx[ones < 3 ? ones : 3]);
    else
        cabac_write_exp_golomb(env, n - 8, 3);
}

// ---------------------------------------------------------------------------------------------
// Element writers

int cabac_write_element(SyntaxItem *item, EncoderImage &img, SlicePartition *part)
{
    // The element's length is the encoder's bit count after its write function runs minus the
    // count before; any item outside SE_HEADER marks the partition as having content.
    const int before = cabac_enc_bits_written(&part->cabac);
    item->write_fn(item, img, &part->cabac);
    item->len = cabac_enc_bits_written(&part->cabac) - before;
    if (item->category != SE_HEADER)
        part->bitstream.has_content = 1;
    return item->len;
}

// The context comes from the cabac_left and cabac_up neighbours, counting each one that has
// field_pair_flag set, so it ranges from 0 to 2.
void cabac_write_field_flag(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const int a = mb.cabac_left && mb.cabac_left->field_pair_flag ? 1 : 0;
    const int b = mb.cabac_up && mb.cabac_up->field_pair_flag ? 1 : 0;
    item->k = a + b;
    cabac_enc_symbol(env, item->value != 0, &Motion(img).field[a + b]);
}

void cabac_write_skip_flag(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const MacroblockRecord *up = mb.Up(), *left = mb.Left();
    MotionContextSet &mc = Motion(img);
    // In B pictures a neighbour counts when it has a nonzero mode or coded pattern, and the
    // context sits at entries 7 to 9 of row 2; in other pictures only a nonzero mode counts, and
    // entries 0 to 2 of row 1 are used. The B bin is 1 when either value is nonzero.
    if (IsB(img)) {
        const int a = up && (up->mb_mode != 0 || up->coded_pattern != 0) ? 1 : 0;
        const int b = left && (left->mb_mode != 0 || left->coded_pattern != 0) ? 1 : 0;
        item->k = 7 + a + b;
        cabac_enc_symbol(env, item->value != 0 || item->second_value != 0, &mc.type[2][7 + a + b]);
    } else {
        const int a = up && up->mb_mode != 0 ? 1 : 0;
        const int b = left && left->mb_mode != 0 ? 1 : 0;
        item->k = a + b;
        cabac_enc_symbol(env, item->value != 0, &mc.type[1][a + b]);
    }
}

void writeMB_typeInfo2Buffer_CABAC(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const MacroblockRecord *up = mb.Up(), *left = mb.Left();
    MotionContextSet &mc = Motion(img);
    const int value = item->value;
    CabacEncContext *p = mc.type[1];
    if (img.pic_type == kTypeI) {
        CabacEncContext *c = mc.type[0];
        const int a = up && up->mb_mode != kModeI4 ? 1 : 0;
        const int b = left && left->mb_mode != kModeI4 ? 1 : 0;
        item->k = a + b;
        if (value == 0) {
            cabac_enc_symbol(env, 0, &c[a + b]);
            return;
        }
        cabac_enc_symbol(env, 1, &c[a + b]);
        Intra16x16Suffix(env, value - 1, &c[4], &c[5], &c[6], &c[7], &c[8]);
        return;
    }
    if (IsB(img)) {
        CabacEncContext *c = mc.type[2];
        const int a = up && up->mb_mode != 0 ? 1 : 0;
        const int b = left && left->mb_mode != 0 ? 1 : 0;
        item->k = a + b;
        const int v = value >= 24 ? 24 : value;
        if (v == 0) {
            cabac_enc_symbol(env, 0, &c[a + b]);
            return;
        }
        cabac_enc_symbol(env, 1, &c[a + b]);
        // Bin 2 at entry 4, bin 3 at entry 5 when bin 2 is 1 (else 6), every later bin at 6.
        auto bits = [&](int bins, int n) {
            for (int k = n - 1; k >= 0; --k)
                cabac_enc_symbol(env, (bins >> k) & 1, &c[6]);
        };
        // Example: value 5 sends 1, then 1 at entry 4, 0 at entry 5, and the bits 0 1 0 of 5 - 3
        // at entry 6.
        if (v <= 2) {
            cabac_enc_symbol(env, 0, &c[4]);
            cabac_enc_symbol(env, v - 1, &c[6]);
            return;
        }
        cabac_enc_symbol(env, 1, &c[4]);
        if (v <= 10) {
            cabac_enc_symbol(env, 0, &c[5]);
            bits(v - 3, 3);
            return;
        }
        cabac_enc_symbol(env, 1, &c[5]);
        // Values 11 to 23 follow the 1 at entry 5 with three or four bits at entry 6. Values 11
        // and 22 take three-bit codes, and the rest of 12 to 21 send their offset from 12 in four
        // bits.
        if (v == 11) {
            bits(0b110, 3);
        } else if (v <= 21) {
            bits(v - 12, 4);
        } else if (v == 22) {
            bits(0b111, 3);
        } else if (v == 23) {
            bits(0b1010, 4);
        } else {
            // From 24 up, the prefix 1 0 1 1 is followed by the intra 16x16 suffix of value - 24
            // on row 1's entries 8 to 10, with two bins sharing each of entries 9 and 10.
            bits(0b1011, 4);
            Intra16x16Suffix(env, value - 24, &p[8], &p[9], &p[9], &p[10], &p[10]);
        }
        return;
    }
    // P and SP pictures.
    if (value < 0) {
        zn::Log(zn::LogLevel::Error, "Unsupported MB-MODE in writeMB_typeInfo2Buffer_CABAC!\n");
        h264_fatal_error("Unsupported MB-MODE in writeMB_typeInfo2Buffer_CABAC!", 1);
    }
    // The P table: bins and their entries of row 1 for values 1 to 7 (7: intra 16x16, then its suffix).
    struct Bins
    {
        int count, bin[3], ctx[3];
    };
    // Value 0 sends no bins here. Example: value 2 sends 0 at entry 4, 1 at 5 and 1 at 7; value 9
    // sends 1 at 4 and 1 at 7, then the suffix of 2: 0 at 8, 0 at 9, and 1 and 0 at 10.
    static const Bins kP[8] = {{0, {}, {}},
                               {3, {0, 0, 0}, {4, 5, 6}},
                               {3, {0, 1, 1}, {4, 5, 7}},
                               {3, {0, 1, 0}, {4, 5, 7}},
                               {3, {0, 0, 1}, {4, 5, 6}},
                               {3, {0, 0, 1}, {4, 5, 6}},
                               {2, {1, 0}, {4, 7}},
                               {2, {1, 1}, {4, 7}}};
    const Bins &bins = kP[value >= 7 ? 7 : value];
    for (int k = 0; k < bins.count; ++k)
        cabac_enc_symbol(env, bins.bin[k], &p[bins.ctx[k]]);
    if (value >= 7)
        Intra16x16Suffix(env, value - 7, &p[8], &p[9], &p[9], &p[10], &p[10]);
}

void cabac_write_sub_type(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    MotionContextSet &mc = Motion(img);
    const int v = item->value;
    // P sub-types: 0 is a single 1 at entry 1; 1 is 0 and 0 at entries 1 and 3; 2 and 3 add a
    // third bin at entry 4, which is 1 for 2 and 0 for 3. Any other value sends nothing.
    if (!IsB(img)) {
        CabacEncContext *c = mc.sub[0];
        switch (v) {
        case 0:
            cabac_enc_symbol(env, 1, &c[1]);
            break;
        case 1:
            cabac_enc_symbol(env, 0, &c[1]);
            cabac_enc_symbol(env, 0, &c[3]);
            break;
        case 2:
        case 3:
            cabac_enc_symbol(env, 0, &c[1]);
            cabac_enc_symbol(env, 1, &c[3]);
            cabac_enc_symbol(env, v == 2 ? 1 : 0, &c[4]);
            break;
        default:
            break;
        }
        return;
    }
    // B sub-types run from 0 to 12, and any other value sends nothing. Example: 5 sends 1, 1 and 0
    // at entries 0, 1 and 2, then 1 and 0, the two bits of 5 - 3, at entry 3.
    CabacEncContext *c = mc.sub[1];
    if (v < 0 || v > 12)
        return;
    if (v == 0) {
        cabac_enc_symbol(env, 0, &c[0]);
        return;
    }
    cabac_enc_symbol(env, 1, &c[0]);
    if (v <= 2) {
        cabac_enc_symbol(env, 0, &c[1]);
        cabac_enc_symbol(env, v - 1, &c[3]);
        return;
    }
    cabac_enc_symbol(env, 1, &c[1]);
    if (v <= 6) {
        cabac_enc_symbol(env, 0, &c[2]);
        cabac_enc_symbol(env, ((v - 3) >> 1) & 1, &c[3]);
        cabac_enc_symbol(env, (v - 3) & 1, &c[3]);
        return;
    }
    cabac_enc_symbol(env, 1, &c[2]);
    if (v <= 10) {
        cabac_enc_symbol(env, 0, &c[3]);
        cabac_enc_symbol(env, ((v - 7) >> 1) & 1, &c[3]);
        cabac_enc_symbol(env, (v - 7) & 1, &c[3]);
        return;
    }
    cabac_enc_symbol(env, 1, &c[3]);
    cabac_enc_symbol(env, v == 12 ? 1 : 0, &c[3]);
}

void cabac_write_intra_mode(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    TextureContextSet &tc = Texture(img);
    const int v = item->value;
    // -1 sends a single 0 bin. Any other value sends 1, then its three low bits, lowest first, all
    // at entry 1, so 6 sends 1, 0, 1, 1.
    if (v == -1) {
        cabac_enc_symbol(env, 0, &tc.intra[0]);
        return;
    }
    cabac_enc_symbol(env, 1, &tc.intra[0]);
    cabac_enc_symbol(env, v & 1, &tc.intra[1]);
    cabac_enc_symbol(env, (v >> 1) & 1, &tc.intra[1]);
    cabac_enc_symbol(env, (v >> 2) & 1, &tc.intra[1]);
}

void cabac_write_chroma_mode(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const MacroblockRecord *up = mb.Up(), *left = mb.Left();
    const int a = up && up->chroma_pred_mode != 0 ? 1 : 0;
    const int b = left && left->chroma_pred_mode != 0 ? 1 : 0;
    item->k = a + b;
    TextureContextSet &tc = Texture(img);
    // First bin at entry a + b, the rest at entry 3.
    cabac_write_unary_max(env, item->value, &tc.chroma[a + b], 3 - (a + b), 3);
}

void cabac_write_ref_fwd(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    WriteRef(item, img, env, false);
}

void cabac_write_ref_bwd(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    WriteRef(item, img, env, true);
}

void cabac_write_mvd(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    // Bit 0 of second_value picks the component, and the list is always 0 here; cabac_write_mvd_bi
    // instead takes the list from bit 0 and the component from bit 1.
    const int comp = item->second_value & 1;
    WriteMvd(item, img, env, 0, comp);
}

void cabac_write_mvd_bi(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    WriteMvd(item, img, env, item->second_value & 1, (item->second_value >> 1) & 1);
}

void cabac_write_dquant(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord *left = img.CurrentMb().Left();
    // The quantiser change a neighbour sent: macroblocks without residual send none.
    const int a =
        left && left->qp_delta != 0 && (left->coded_pattern != 0 || left->mb_mode == kModeI16) ? 1 : 0;
    item->k = a;
    const int v = item->value;
    // The signed change is mapped to a count: +1 gives 1, -1 gives 2, +2 gives 3 and -2 gives 4.
    // Example: -2 sends 1 at entry a, then 1 at entry 2 and 1, 1, 0 at entry 3.
    const int mapped = v > 0 ? 2 * v - 1 : -2 * v;
    MotionContextSet &mc = Motion(img);
    if (mapped == 0) {
        cabac_enc_symbol(env, 0, &mc.dquant[a]);
        return;
    }
    cabac_enc_symbol(env, 1, &mc.dquant[a]);
    cabac_write_unary(env, mapped - 1, &mc.dquant[2], 1);
}

void cabac_write_cbp(SyntaxItem *item, EncoderImage &img, CabacEncEnv *env)
{
    const MacroblockRecord &mb = img.CurrentMb();
    const MacroblockRecord *up = mb.Up(), *left = mb.Left();
    TextureContextSet &tc = Texture(img);
    const int cbp = item->value;
    // Luma bits 0 to 3 are the 8x8 blocks in raster order. The block above block 0 or 1 is block 2
    // or 3 of the macroblock above, and the block left of block 0 or 2 is block 1 or 3 of the left
    // macroblock; the context is 2a + b.
    for (int i = 0; i < 4; ++i) {
        const int ix = i % 2, iy = i / 2;
        // A neighbouring 8x8 block without coefficients makes this one less likely to have them.
        int a = 0, b = 0;
        if (iy > 0)
            a = ((cbp >> (i - 2)) & 1) == 0;
        else if (up)
            a = ((up->coded_pattern >> (i + 2)) & 1) == 0;
        if (ix > 0)
            b = ((cbp >> (i - 1)) & 1) == 0;
        else if (left)
            b = ((left->coded_pattern >> (i + 1)) & 1) == 0;
        cabac_enc_symbol(env, (cbp >> i) & 1, &tc.cbp[0][2 * a + b]);
    }
    // Chroma is carried in bits 4 and up of the pattern. The first bin says whether any chroma is
    // coded; only then does a second bin say whether the chroma part is 2, and each bin takes its
    // context from the neighbours' chroma parts.
    const int a1 = up && up->coded_pattern > 15 ? 1 : 0, b1 = left && left->coded_pattern > 15 ? 1 : 0;
    cabac_enc_symbol(env, cbp > 15, &tc.cbp[1][2 * a1 + b1]);
    if (cbp > 15) {
        const int a2 = up && (up->coded_pattern >> 4) == 2 ? 1 : 0;
        const int b2 = left && (left->coded_pattern >> 4) == 2 ? 1 : 0;
        cabac_enc_symbol(env, (cbp >> 4) == 2, &tc.cbp[2][2 * a2 + b2]);
    }
}

} // namespace h264enc
