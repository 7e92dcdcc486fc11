// Loss bookkeeping. The flags follow the dependencies between element kinds: losing a macroblock type
// loses everything read after it in the macroblock, losing an intra mode loses the intra residual,
// losing a motion vector difference the inter residual.
#include "h264dec/erc.h"

#include "h264dec/decoder_state.h"
#include "h264dec/macroblock.h"

#include <algorithm>
#include <new>

namespace {

// Alloc runs one allocating step and turns a thrown std::bad_alloc into dec_out_of_memory_exit
// with the given label, so no caller needs its own handler.
template <class F> void Alloc(const char *what, F &&f)
{
    try {
        f();
    } catch (const std::bad_alloc &) {
        dec_out_of_memory_exit(what);
    }
}

} // namespace

void ercInit(H264DecoderState &dec, int pic_sizex, int pic_sizey, int flag)
{
    // There is one object per 8x8 block. Negative sizes count as 0, and the product is taken in
    // long long so it cannot overflow int. For example, 176x144 gives 25344 / 64 = 396 objects.
    const long long objects = static_cast<long long>(std::max(pic_sizex, 0)) * std::max(pic_sizey, 0) / 64;
    Alloc("ercInit: erc_object_list", [&] {
        // Throwing here sends an oversized request through the same out-of-memory exit as a real
        // allocation failure.
        if (objects > kMaxDecoderArrayBytes / static_cast<long long>(sizeof(ErcObject)))
            throw std::bad_alloc();
        dec.erc_object_list.assign(static_cast<size_t>(objects), ErcObject{});
    });
    Alloc("ercOpen: errorVar", [&] { dec.errorVar = ercOpen(); });
    // This runs after ercOpen, so the caller's flag replaces the default of 1.
    h264dec_erc_set_concealment(dec.errorVar.get(), flag);
}

std::unique_ptr<ErcVariables> ercOpen()
{
    auto v = std::make_unique<ErcVariables>();
    // Concealment starts enabled; ercReset does nothing while it is 0.
    v->concealment = 1;
    return v;
}

void ercReset(ErcVariables *errorVar, int nOfMBs, int numOfSegments, int)
{
    // With no variables or with concealment off, the arrays keep the previous frame's state
    // untouched.
    if (!errorVar || !errorVar->concealment)
        return;
    nOfMBs = std::max(nOfMBs, 0);
    numOfSegments = std::max(numOfSegments, 0);
    // A new macroblock count drops every per-macroblock array and the segments, so the branch
    // below reallocates them at the new size.
    if (nOfMBs != errorVar->nOfMBs) {
        errorVar->yCondition.clear();
        errorVar->prevFrameYCondition.clear();
        errorVar->uCondition.clear();
        errorVar->vCondition.clear();
        errorVar->segments.clear();
        errorVar->nOfSegments = 0;
    }
    // When the arrays already exist, the swap keeps the last frame's luma conditions as
    // prevFrameYCondition. The old previous buffer becomes the current one, and the fill below
    // zeroes it.
    if (!errorVar->yCondition.empty()) {
        std::swap(errorVar->yCondition, errorVar->prevFrameYCondition);
    } else {
        // Luma keeps four conditions per macroblock, one per 8x8 block, and each chroma plane
        // keeps one per macroblock.
        const size_t mbs = static_cast<size_t>(nOfMBs);
        Alloc("ercReset: errorVar->segments",
              [&] { errorVar->segments.assign(static_cast<size_t>(numOfSegments), {}); });
        errorVar->nOfSegments = numOfSegments;
        Alloc("ercReset: errorVar->yCondition", [&] { errorVar->yCondition.assign(4 * mbs, 0); });
        Alloc("ercReset: errorVar->prevFrameYCondition",
              [&] { errorVar->prevFrameYCondition.assign(4 * mbs, 0); });
        Alloc("ercReset: errorVar->uCondition", [&] { errorVar->uCondition.assign(mbs, 0); });
        Alloc("ercReset: errorVar->vCondition", [&] { errorVar->vCondition.assign(mbs, 0); });
        errorVar->nOfMBs = nOfMBs;
    }
    std::fill(errorVar->yCondition.begin(), errorVar->yCondition.end(), 0);
    std::fill(errorVar->uCondition.begin(), errorVar->uCondition.end(), 0);
    std::fill(errorVar->vCondition.begin(), errorVar->vCondition.end(), 0);
    // A change in the segment count alone reallocates only the segments.
    if (numOfSegments != errorVar->nOfSegments) {
        Alloc("ercReset: errorVar->segments",
              [&] { errorVar->segments.assign(static_cast<size_t>(numOfSegments), {}); });
        errorVar->nOfSegments = numOfSegments;
    }
    // Every segment starts out spanning macroblocks 0 to nOfMBs - 1, marked corrupted. With no
    // macroblocks, endMBPos is -1.
    for (ErcSegment &s : errorVar->segments) {
        s.startMBPos = 0;
        s.endMBPos = nOfMBs - 1;
        s.fCorrupted = 1;
    }
    errorVar->currSegment = 0;
    errorVar->nOfCorruptedSegments = 0;
}

void h264dec_erc_close(H264DecoderState &dec)
{
    // Once the object list is empty, h264dec_erc_write_macroblock skips every quadrant until
    // ercInit runs again.
    dec.errorVar.reset();
    dec.erc_object_list.clear();
}

void h264dec_erc_set_concealment(ErcVariables *errorVar, int value)
{
    if (errorVar)
        errorVar->concealment = value;
}

void h264dec_set_lost_flag(H264DecoderState &dec, int kind)
{
    // This marks the kinds from through to inclusive, so the ranges below depend on the order of
    // the element-kind constants.
    const auto set = [&](int from, int to) {
        for (int k = from; k <= to; ++k)
            dec.lost_flags[k] = 1;
    };
    // For example, kind 2 sets kinds 2 and 3, SE_MVD, and SE_CBP_INTER through SE_CHR_AC_INTER. A
    // kind that matches no branch sets nothing.
    if (kind >= 0 && kind <= 3) {
        set(kind, 3);
        set(SE_MVD, SE_MVD);
        set(SE_CBP_INTER, SE_CHR_AC_INTER);
    } else if (kind == SE_MVD) {
        set(SE_MVD, SE_MVD);
        set(SE_CBP_INTER, SE_CHR_AC_INTER);
    } else if (kind == SE_INTRAPREDMODE) {
        set(SE_INTRAPREDMODE, SE_INTRAPREDMODE);
        set(SE_CBP_INTRA, SE_CHR_AC_INTRA);
    } else if (kind >= SE_CBP_INTRA && kind <= SE_CHR_AC_INTRA) {
        set(kind, SE_CHR_AC_INTRA);
    } else if (kind >= SE_CBP_INTER && kind <= SE_CHR_AC_INTER) {
        set(kind, SE_CHR_AC_INTER);
    } else if (kind == SE_DELTA_QUANT_INTER || kind == SE_DELTA_QUANT_INTRA) {
        set(kind, kind);
    }
}

void h264dec_reset_lost_flags(H264DecoderState &dec)
{
    std::fill(std::begin(dec.lost_flags), std::end(dec.lost_flags), 0);
}

void h264dec_erc_write_macroblock(H264DecoderState &dec)
{
    const DecoderImage &img = dec.img;
    const DecoderMacroblock &mb = h264dec_current_mb(dec);
    // Objects are 8x8, so a row holds width / 8 of them. A picture narrower than 8 has no objects
    // to write.
    const int perRow = img.width / 8;
    if (perRow <= 0)
        return;
    const bool isB = IsBPicture(img.type);
    // B pictures record their forward vectors and forward references.
    const Array3D<int> *mv = isB ? img.fwd_mv : img.mv;
    const Array2D<int> *refs = isB ? img.fwd_ref : img.ref_idx_arr;
    const bool intra = mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16;
    // Vectors are summed only for non-intra macroblocks that have both arrays. Otherwise the sums
    // stay 0 and every object gets a zero vector.
    const bool motion = !intra && mv && refs;
    const long long objects = static_cast<long long>(dec.erc_object_list.size());
    // Each quadrant's mean vector over its four blocks, truncated toward zero: the sums of the
    // macroblock's block rows taken pairwise, left and right halves, read once through row pointers.
    int sums[2][2][2] = {}; // [quadrant row][quadrant column][component]
    if (motion) {
        const int vc = mv->Cols();
        for (int j = 0; j < 4; ++j) {
            // Each block column takes vc ints, with component c at offset c. Quadrant column h
            // covers block columns 2h and 2h + 1, and block rows 0-1 and 2-3 fall into quadrant
            // rows 0 and 1.
            const int *v = mv->Row(img.block_y + j) + (img.block_x + 4) * vc;
            for (int h = 0; h < 2; ++h)
                for (int c = 0; c < 2; ++c)
                    sums[j / 2][h][c] += v[2 * h * vc + c] + v[(2 * h + 1) * vc + c];
        }
    }
    // This is the index of the macroblock's top-left object. For example, pixel (32, 16) in a
    // 176-wide picture gives perRow 22 and first = 2 * 22 + 4 = 48, so the quadrants are 48, 49,
    // 70 and 71.
    const long long first = static_cast<long long>(img.pix_y / 8) * perRow + img.pix_x / 8;
    for (int q = 0; q < 4; ++q) {
        const int qx = q % 2, qy = q / 2;
        const long long index = first + qy * perRow + qx;
        // Indices outside the list are skipped, which also covers an empty list.
        if (index < 0 || index >= objects)
            continue;
        ErcObject &o = dec.erc_object_list[static_cast<size_t>(index)];
        // An 8x8-partitioned macroblock records each quadrant's own sub mode.
        o.regionMode = mb.mb_type == kMb8x8 ? mb.sub_mode[q] : mb.mb_type;
        o.xMin = img.pix_x + 8 * qx;
        o.yMin = img.pix_y + 8 * qy;
        // Integer division truncates toward zero, so a sum of -7 gives -1.
        o.mv[0] = sums[qy][qx][0] / 4;
        o.mv[1] = sums[qy][qx][1] / 4;
        // This takes the reference of the quadrant's top-left block, or -1 when the macroblock is
        // intra or there is no reference array.
        o.mv[2] = intra || !refs ? -1 : (*refs)[img.block_y + 2 * qy][img.block_x + 2 * qx];
    }
}
