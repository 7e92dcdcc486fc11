// Picture data, macroblock layer: slices, macroblock addressing and modes, quantiser changes and
// motion vectors. A bit error drops the rest of its slice: decoding picks up at the next slice start
// code, whose header says where in the picture it begins.
#include "mpeg/mpgdec/mpgdec_picture.h"

#include "mpeg/mpgdec/mpgdec_vlc.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>

namespace zn {

// Each picture gets a fresh MpegPictureDecoder on this decoder, so its vector and DC predictors
// and fault flag last only for one picture.
void CMpegDecoder::getpic()
{
    MpegPictureDecoder pic(*this);
    pic.Run();
}

void MpegPictureDecoder::Run()
{
    // A field picture holds half the frame's macroblock rows, e.g. 45 x 36 = 1620 macroblocks for
    // a frame and 810 for each field.
    mbaMax = d.mb_width * d.mb_height;
    if (d.picture_structure != 3)
        mbaMax /= 2;
    // mba is the address of the next macroblock; mbaInc counts down to the next coded one and, at
    // 0, a new increment is read or a slice start is sought.
    int mba = 0, mbaInc = 0;
    for (;;) {
        if (mbaInc == 0) {
            // Twenty-three zero bits begin a start code, so the slice has ended; after a fault the
            // rest of the slice is abandoned the same way.
            if (d.mpgdec_showbits(23) == 0 || fault) {
                if (!Resync(mba, mbaInc))
                    return;
            } else {
                if (mba >= mbaMax)
                    return;
                mbaInc = ReadAddressIncrement();
                if (fault && !Resync(mba, mbaInc))
                    return;
            }
        }
        if (mba >= mbaMax)
            return;
        // An increment above 1 means the macroblocks before the coded one are skipped: with
        // increment 3, mba and mba+1 are skipped and mba+2 is read.
        bool skipped = mbaInc > 1;
        int cbp = 0;
        if (skipped) {
            // A skipped macroblock resets the DC predictors; P pictures also zero the vector
            // predictors, while B pictures keep the previous vectors and direction.
            dcPred[0] = dcPred[1] = dcPred[2] = 0;
            if (d.picture_coding_type == 2)
                std::memset(PMV, 0, sizeof PMV);
            // Frame pictures predict skipped macroblocks by frame, field pictures from the field
            // of the same parity, which is the bottom one when the structure is 2.
            if (d.picture_structure == 3) {
                motion_type = 2;
            } else {
                motion_type = 1;
                int bottom = d.picture_structure == 2 ? 1 : 0;
                field_select[0][0] = field_select[0][1] = field_select[1][0] = field_select[1][1] = bottom;
            }
            mvCount = 1;
            mvFormatField = d.picture_structure != 3;
            dualPrime = 0;
            stwtype = d.picture_coding_type == 1 ? 8 : 0;
            // A skipped macroblock is always predicted, never intra; in a P picture it is a
            // forward prediction with zero vector.
            macroblock_type &= ~kMbIntra;
            if (d.picture_coding_type == 2)
                macroblock_type = kMbForward;
        } else {
            ReadMacroblockModes();
            if (!fault) {
                if (macroblock_type & kMbQuant)
                    ReadQuantiserScale();
                // Intra macroblocks may carry forward concealment vectors, followed by a marker
                // bit that is dropped after them.
                bool concealment = (macroblock_type & kMbIntra) && d.concealment_motion_vectors;
                if ((macroblock_type & kMbForward) || concealment)
                    ReadMotionVectors(0);
                if (!fault && (macroblock_type & kMbBackward))
                    ReadMotionVectors(1);
                if (concealment)
                    d.mpgdec_flushbits(1);
            }
            if (!fault) {
                if (macroblock_type & kMbPattern) {
                    // The table is looked up on the next 32 bits without consuming them; a length
                    // of 0 means no valid code matched.
                    const mpgvlc::Entry &e = mpgvlc::CodedBlockPattern().Look(d.mpgdec_showbits(32));
                    if (!e.len) {
                        fault = true;
                    } else {
                        d.mpgdec_flushbits(e.len);
                        cbp = e.value;
                        // For 4:2:2 and 4:4:4 the extra chroma blocks take 2 or 6 more low bits,
                        // so bit (block_count - 1 - comp) always belongs to block comp; in 4:2:0
                        // bit 5 is block 0.
                        if (d.chroma_format == 2)
                            cbp = (cbp << 2) | static_cast<int>(d.mpgdec_getbits(2));
                        else if (d.chroma_format == 3)
                            cbp = (cbp << 6) | static_cast<int>(d.mpgdec_getbits(6));
                    }
                } else if (macroblock_type & kMbIntra) {
                    // An intra macroblock without a pattern codes every block: 6 blocks give 0x3F.
                    cbp = (1 << d.block_count) - 1;
                }
            }
            // Each block is cleared first so an uncoded block holds zeros; decoding stops at the
            // first fault.
            for (int comp = 0; comp < d.block_count && !fault; ++comp) {
                std::memset(ld.block[comp], 0, sizeof ld.block[comp]);
                if (cbp & (1 << (d.block_count - 1 - comp))) {
                    if (macroblock_type & kMbIntra)
                        ld.mpeg2 ? getmpg2intrablock(comp) : getintrablock(comp);
                    else
                        ld.mpeg2 ? getmpg2interblock(comp) : getinterblock(comp);
                }
            }
            // A damaged macroblock is not reconstructed; with mbaInc 0 the loop goes straight to
            // Resync.
            if (fault) {
                mbaInc = 0;
                continue; // resynchronise at the next slice
            }
            if (!(macroblock_type & kMbIntra))
                dcPred[0] = dcPred[1] = dcPred[2] = 0;
            if ((macroblock_type & kMbIntra) && !d.concealment_motion_vectors)
                std::memset(PMV, 0, sizeof PMV);
            // A P macroblock without forward vectors is predicted with a zero vector, by frame or
            // from the same-parity field.
            if (d.picture_coding_type == 2 && !(macroblock_type & (kMbIntra | kMbForward))) {
                std::memset(PMV, 0, sizeof PMV);
                if (d.picture_structure == 3) {
                    motion_type = 2;
                    mvFormatField = 0;
                } else {
                    motion_type = 1;
                    field_select[0][0] = field_select[1][0] = d.picture_structure == 2 ? 1 : 0;
                    mvFormatField = 1;
                }
                dualPrime = 0;
            }
            // A macroblock taken wholly from the lower layer has no vectors, and the next one's
            // vectors are not coded against those of the macroblock before it.
            if (stwtype == 8)
                std::memset(PMV, 0, sizeof PMV);
        }
        if (d.mv_overlay)
            RecordOverlay(mba);
        Reconstruct(mba, skipped, cbp);
        ++mba;
        --mbaInc;
    }
}

// Returns false, ending the picture, when every macroblock is placed or the next start code is not
// a slice start code (0x101 to 0x1AF).
bool MpegPictureDecoder::Resync(int &mba, int &mbaInc)
{
    fault = false;
    if (mba >= mbaMax)
        return false;
    for (;;) {
        d.mpgdec_next_start_code();
        uint32_t code = d.mpgdec_showbits(32);
        if (code < 0x00000101 || code > 0x000001AF)
            return false;
        d.mpgdec_flushbits(32);
        int ext = 0;
        // MPEG-2 pictures over 2800 lines add a 3-bit vertical position extension, each unit worth
        // 128 macroblock rows.
        if (ld.mpeg2 && d.vertical_size > 2800)
            ext = static_cast<int>(d.mpgdec_getbits(3));
        ReadSliceHeader();
        int inc = ReadAddressIncrement();
        // A slice whose header cannot be read is dropped and the search goes on at the next start
        // code.
        if (fault) {
            fault = false;
            continue;
        }
        // The low byte of the start code gives the 1-based row: code 0x105, ext 0, mb_width 45 and
        // increment 3 give (5 - 1) * 45 + 2 = 182.
        mba = (static_cast<int>(code & 255) + 128 * ext - 1) * d.mb_width + inc - 1;
        // With mbaInc 1 the slice's first macroblock is read as coded, never as skipped.
        mbaInc = 1;
        dcPred[0] = dcPred[1] = dcPred[2] = 0;
        std::memset(PMV, 0, sizeof PMV);
        return true;
    }
}

void MpegPictureDecoder::ReadSliceHeader()
{
    if (ld.scalable_mode == 1)
        ld.priority_breakpoint = static_cast<int>(d.mpgdec_getbits(7)); // data partitioning
    ReadQuantiserScale();
    // Each extra information byte is preceded by a 1 bit; a 0 bit ends the list.
    if (d.mpgdec_getbit()) {
        ld.intra_slice = static_cast<int>(d.mpgdec_getbit());
        d.mpgdec_flushbits(7);
        while (d.mpgdec_getbit())
            d.mpgdec_flushbits(8);
    }
}

void MpegPictureDecoder::ReadQuantiserScale()
{
    // MPEG-1 uses the 5-bit code as the scale; MPEG-2's linear scale doubles it (code 5 gives 10)
    // and its non-linear scale looks it up in the table.
    int code = static_cast<int>(d.mpgdec_getbits(5));
    if (!ld.mpeg2)
        ld.quantizer_scale = code;
    else
        ld.quantizer_scale = ld.q_scale_type ? kMpegNonLinearScale[code] : code * 2;
}

int MpegPictureDecoder::ReadAddressIncrement()
{
    int inc = 0;
    for (;;) {
        const mpgvlc::Entry &e = mpgvlc::AddressIncrement().Look(d.mpgdec_showbits(32));
        // On an invalid code the increment 1 keeps callers' counts valid, and the fault flag makes
        // Run resynchronise.
        if (!e.len) {
            fault = true;
            return 1;
        }
        d.mpgdec_flushbits(e.len);
        if (e.value == mpgvlc::kStuffing)
            continue;
        // Each escape adds 33 to the code that follows: escape then code 2 gives 35.
        if (e.value == mpgvlc::kEscape) {
            inc += 33;
            continue;
        }
        return inc + e.value;
    }
}

// A layer of a scalable stream codes its macroblock types by tables of its own: a spatial layer
// when its picture carries the spatial scalable extension, an SNR layer throughout.
const mpgvlc::Table &MpegPictureDecoder::MacroblockTypeTable() const
{
    const int type = d.picture_coding_type;
    // Only types 1 to 3 have spatial tables; a type 4 picture falls through to the other tables.
    if (ld.pict_scal && type >= 1 && type <= 3)
        return mpgvlc::SpatialMacroblockType(type);
    if (ld.scalable_mode == 3)
        return mpgvlc::SnrMacroblockType();
    return mpgvlc::MacroblockType(type);
}

// The weights of the lower layer's prediction: sent as a two-bit code into one of three small
// tables when the type asks for one, else fixed by the type.
void MpegPictureDecoder::ReadWeightCode()
{
    // Each entry is top + 3 x bottom, with weights 0 none, 1 a half, 2 all of the lower layer.
    static const int kWeights[3][4] = {{6, 3, 7, 4}, {2, 1, 5, 4}, {2, 5, 7, 4}};
    if (macroblock_type & kMbWeightCode) {
        if (d.stwc_table_index == 0)
            stwtype = 4; // no codes sent: both fields half and half
        else
            stwtype = kWeights[d.stwc_table_index - 1][d.mpgdec_getbits(2)];
    } else {
        // Without a weight code, a compatible macroblock is taken wholly from the lower layer (8),
        // else not at all (0).
        stwtype = (macroblock_type & kMbCompatible) ? 8 : 0;
    }
}

void MpegPictureDecoder::ReadMacroblockModes()
{
    const mpgvlc::Entry &e = MacroblockTypeTable().Look(d.mpgdec_showbits(32));
    if (!e.len) {
        fault = true;
        return;
    }
    d.mpgdec_flushbits(e.len);
    macroblock_type = e.value;
    ReadWeightCode();
    bool frame = d.picture_structure == 3;
    if (macroblock_type & (kMbForward | kMbBackward)) {
        // With frame_pred_frame_dct set, frame prediction is implied and no motion_type bits are
        // sent.
        if (frame && d.frame_pred_frame_dct)
            motion_type = 2;
        else
            motion_type = static_cast<int>(d.mpgdec_getbits(2));
        // Motion type 0 is reserved, so the macroblock is treated as damaged.
        if (motion_type == 0) {
            d.MessageOnce("invalid motion_type\n");
            fault = true;
            return;
        }
    } else if ((macroblock_type & kMbIntra) && d.concealment_motion_vectors) {
        motion_type = frame ? 2 : 1;
    }
    if (frame) {
        // Field prediction needs a vector per field, except when the lower layer alone predicts one
        // of the two fields.
        const bool oneFieldSpatial = StwTop(stwtype) == 2 || StwBottom(stwtype) == 2;
        mvCount = motion_type == 1 && !oneFieldSpatial ? 2 : 1;
        mvFormatField = motion_type != 2;
    } else {
        // In a field picture, motion type 2 is 16x8 prediction with a vector for each half of the
        // macroblock.
        mvCount = motion_type == 2 ? 2 : 1;
        mvFormatField = 1;
    }
    dualPrime = motion_type == 3;
    // Field vectors in a frame picture have their vertical part in field lines; ReadMotionVector
    // halves the predictor before the update and doubles it after.
    mvScale = mvFormatField && frame;
    dct_type = 0;
    // dct_type is sent only in frame pictures that allow field DCT, and only for macroblocks that
    // carry coefficients.
    if (frame && !d.frame_pred_frame_dct && (macroblock_type & (kMbIntra | kMbPattern)))
        dct_type = static_cast<int>(d.mpgdec_getbit());
}

void MpegPictureDecoder::ReadMotionVectors(int s)
{
    // MPEG-1 sends one vector per direction with its size from the picture header; it is copied to
    // the second predictor so both stay equal.
    if (!ld.mpeg2) {
        int r = s == 0 ? d.forward_r_size : d.backward_r_size;
        bool fullPel = s == 0 ? d.full_pel_forward_vector : d.full_pel_backward_vector;
        ReadMotionVector(PMV[0][s], r, r, false, false, fullPel);
        PMV[1][s][0] = PMV[0][s][0];
        PMV[1][s][1] = PMV[0][s][1];
        return;
    }
    int hr = d.f_code[s][0], vr = d.f_code[s][1];
    bool dmv = dualPrime && s == 0;
    if (mvCount == 1) {
        // A single field vector has one field_select that serves both predictors; dual prime sends
        // none.
        if (mvFormatField && !dmv)
            field_select[1][s] = field_select[0][s] = static_cast<int>(d.mpgdec_getbit());
        ReadMotionVector(PMV[0][s], hr, vr, dmv, mvScale, false);
        PMV[1][s][0] = PMV[0][s][0];
        PMV[1][s][1] = PMV[0][s][1];
    } else {
        field_select[0][s] = static_cast<int>(d.mpgdec_getbit());
        ReadMotionVector(PMV[0][s], hr, vr, false, mvScale, false);
        field_select[1][s] = static_cast<int>(d.mpgdec_getbit());
        ReadMotionVector(PMV[1][s], hr, vr, false, mvScale, false);
    }
}

int MpegPictureDecoder::ReadMotionCode()
{
    const mpgvlc::Entry &e = mpgvlc::MotionCode().Look(d.mpgdec_showbits(32));
    if (!e.len) {
        fault = true;
        return 0;
    }
    d.mpgdec_flushbits(e.len);
    return e.value;
}

// Vectors are sent as differences from the previous one, modulo the range the f_code allows: the
// wrap lets a small code reach the far end of the range.
void MpegPictureDecoder::UpdateVector(int &pred, int rSize, int code, int residual, bool fullPel)
{
    // rSize 1 gives lim 32 and the range -32 to 31: pred 30 with code 2 and residual 1 gives 30 +
    // 2 + 1 + 1 = 34, which wraps to 34 - 64 = -30.
    int lim = 16 << rSize;
    // Full-pel predictors are stored doubled, so they are halved for the update and doubled again
    // at the end.
    int vec = fullPel ? pred >> 1 : pred;
    if (code > 0) {
        vec += ((code - 1) << rSize) + residual + 1;
        if (vec >= lim)
            vec -= lim + lim;
    } else if (code < 0) {
        vec -= ((-code - 1) << rSize) + residual + 1;
        if (vec < -lim)
            vec += lim + lim;
    }
    vec = std::clamp(vec, -lim, lim - 1); // a damaged predictor stays within the range
    pred = fullPel ? vec * 2 : vec;
}

void MpegPictureDecoder::ReadMotionVector(int *pmv, int hRSize, int vRSize, bool dmv, bool mvscale,
                                          bool fullPel)
{
    if (hRSize < 0 || vRSize < 0 || hRSize > 14 || vRSize > 14) {
        d.MessageOnce("MpegDecoder - Invalid f_code in picture header: picture data not decoded");
        fault = true;
        return;
    }
    int code = ReadMotionCode();
    // Residual bits follow only a nonzero code when the size is above 0.
    int residual = (hRSize && code) ? static_cast<int>(d.mpgdec_getbits(hRSize)) : 0;
    UpdateVector(pmv[0], hRSize, code, residual, fullPel);
    if (dmv)
        dmvector[0] = d.mpgdec_getbit() ? (d.mpgdec_getbit() ? -1 : 1) : 0;
    code = ReadMotionCode();
    residual = (vRSize && code) ? static_cast<int>(d.mpgdec_getbits(vRSize)) : 0;
    if (mvscale)
        pmv[1] >>= 1;
    UpdateVector(pmv[1], vRSize, code, residual, fullPel);
    if (mvscale)
        pmv[1] *= 2;
    if (dmv)
        dmvector[1] = d.mpgdec_getbit() ? (d.mpgdec_getbit() ? -1 : 1) : 0;
}

void MpegPictureDecoder::RecordOverlay(int mba)
{
    if (mba < 0)
        return;
    // Vectors are divided by 2 unless full_pel_forward_vector is set.
    int div = d.full_pel_forward_vector ? 1 : 2;
    auto put = [&](std::vector<MotionVector> &arr, int x, int y) {
        // The arrays are sized only when mv_overlay was on at set-up, so otherwise nothing is
        // written.
        if (static_cast<size_t>(mba) < arr.size())
            arr[static_cast<size_t>(mba)] = {x / div, y / div};
    };
    bool intra = macroblock_type & kMbIntra;
    switch (d.picture_coding_type) {
    case 3:
        // When both directions are coded the forward vector is shown; an intra macroblock records
        // zero.
        if (macroblock_type & kMbForward)
            put(d.mv_b, PMV[0][0][0], PMV[0][0][1]);
        else if (macroblock_type & kMbBackward)
            put(d.mv_b, PMV[0][1][0], PMV[0][1][1]);
        else if (intra)
            put(d.mv_b, 0, 0);
        else
            put(d.mv_b, PMV[0][0][0], PMV[0][0][1]);
        break;
    case 2: {
        // P pictures alternate between two arrays, chosen by mv_p_select, which NotePictureDecoded
        // flips after each complete P frame.
        auto &arr = d.mv_p_select ? d.mv_p_a : d.mv_p_b;
        if (intra)
            put(arr, 0, 0);
        else
            put(arr, PMV[0][0][0], PMV[0][0][1]);
        break;
    }
    default:
        put(d.mv_i, 0, 0);
        break;
    }
}

} // namespace zn
