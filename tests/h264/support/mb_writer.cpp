// Test-side macroblock data writers and the slice walk (see the header).
#include "h264/support/mb_writer.h"

#include "h264dec/fmo.h"
#include "h264dec/macroblock.h"
#include "h264dec/nal_dispatch.h"
#include "h264dec/picture_control.h"
#include "h264dec/picture_output.h"
#include "platform/messages.h"

#include <algorithm>
#include <cstdlib>

namespace h264test {

namespace {

void WriteLevel(BitWriter &w, int level, int vlc)
{
    // With vlc 0 the level goes out as a unary prefix alone up to magnitude 7, so z counts the
    // prefix zeros and u(z + 1, 1) writes those zeros and then the closing one; level -2 gives z =
    // 3, written as 0001.
    const int magnitude = std::abs(level);
    if (vlc == 0) {
        if (magnitude <= 7) {
            const int z = 2 * (magnitude - 1) + (level < 0 ? 1 : 0);
            w.u(z + 1, 1);
        } else if (magnitude <= 15) {
            w.u(15, 1);
            w.u(4, static_cast<uint32_t>(((magnitude - 8) << 1) | (level > 0 ? 1 : 0)));
        } else {
            w.u(16, 1);
            w.u(12, static_cast<uint32_t>(((magnitude - 16) << 1) | (level > 0 ? 1 : 0)));
        }
        return;
    }
    // For vlc > 0 the prefix is (magnitude - 1) >> (vlc - 1) and the low vlc - 1 bits of it
    // follow, then a separate sign bit; level 5 with vlc 2 gives m = 4, prefix 2 (001), suffix bit
    // 0, sign 0.
    const int m = magnitude - 1;
    const int z = m >> (vlc - 1);
    if (z < 15) {
        w.u(z + 1, 1);
        if (vlc > 1)
            w.u(vlc - 1, static_cast<uint32_t>(m & ((1 << (vlc - 1)) - 1)));
    } else {
        w.u(16, 1);
        w.u(11, static_cast<uint32_t>(magnitude - (15 << (vlc - 1)) - 1));
    }
    w.u(1, level < 0 ? 1 : 0);
}

} // namespace

int WriteCavlcBlock(BitWriter &w, const int *coeffs, int max_coeff, int nc)
{
    // Coefficients are gathered from the highest index down, so levels[0] is the last nonzero
    // coefficient in scan order and trailing ones are counted from it.
    std::vector<int> levels, pos; // from the highest position down
    for (int k = max_coeff - 1; k >= 0; --k)
        if (coeffs[k] != 0) {
            levels.push_back(coeffs[k]);
            pos.push_back(k);
        }
    const int total = static_cast<int>(levels.size());
    int t1 = 0;
    // At most three trailing ones are counted, and counting stops at the first level of magnitude
    // other than 1.
    while (t1 < total && t1 < 3 && std::abs(levels[static_cast<size_t>(t1)]) == 1)
        ++t1;
    // A negative nc selects the chroma DC coeff_token table, nc of 8 or more a 6-bit fixed code (3
    // when the block is empty), and otherwise one of three tables for nc 0-1, 2-3 and 4-7.
    if (nc < 0) {
        w.u(kCoeffTokenChromaDcLength[t1][total], kCoeffTokenChromaDcCode[t1][total]);
    } else if (nc >= 8) {
        w.u(6, total == 0 ? 3u : static_cast<uint32_t>(((total - 1) << 2) | t1));
    } else {
        const int tab = nc < 2 ? 0 : nc < 4 ? 1 : 2;
        w.u(kCoeffTokenLength[tab][t1][total], kCoeffTokenCode[tab][t1][total]);
    }
    if (total == 0)
        return 0;
    for (int t = 0; t < t1; ++t)
        w.u(1, levels[static_cast<size_t>(t)] < 0 ? 1 : 0);
    // The level VLC starts at 1 only for blocks with more than 10 coefficients and fewer than
    // three trailing ones.
    int vlc = total > 10 && t1 < 3 ? 1 : 0;
    static const int kThreshold[7] = {0, 3, 6, 12, 24, 48, 32768};
    for (int k = t1; k < total; ++k) {
        const bool first = k == t1;
        int level = levels[static_cast<size_t>(k)];
        int coded = level;
        // When fewer than three trailing ones were sent, the first remaining level cannot be ±1,
        // so its magnitude is written one smaller.
        if (first && t1 < 3)
            coded += level > 0 ? -1 : 1;
        WriteLevel(w, coded, vlc);
        const int magnitude = std::abs(level);
        // kThreshold[0] is 0, so any level lifts vlc from 0 to 1; a first level above 3 then sets
        // vlc to 2 regardless.
        if (magnitude > kThreshold[vlc] && vlc < 6)
            ++vlc;
        if (first && magnitude > 3)
            vlc = 2;
    }
    // total_zeros counts the zeros below the highest nonzero position; it is omitted when every
    // position is nonzero.
    const int totalZeros = pos[0] + 1 - total;
    if (total < max_coeff) {
        if (nc < 0)
            w.u(kTotalZerosChromaDcLength[total - 1][totalZeros],
                kTotalZerosChromaDcCode[total - 1][totalZeros]);
        else
            w.u(kTotalZerosLength[total - 1][totalZeros], kTotalZerosCode[total - 1][totalZeros]);
    }
    int zerosLeft = totalZeros;
    // Runs go out from the top coefficient down and stop once no zeros remain; nothing is written
    // for the lowest coefficient. Positions 5, 2, 0 give total_zeros 3, then run 2 on row 2 and
    // run 1 on row 0.
    for (int k = 0; k < total - 1 && zerosLeft > 0; ++k) {
        const int run = pos[static_cast<size_t>(k)] - pos[static_cast<size_t>(k + 1)] - 1;
        // Rows beyond six zeros left share the last run_before table.
        const int row = std::min(zerosLeft, 7) - 1;
        w.u(kRunBeforeLength[row][run], kRunBeforeCode[row][run]);
        zerosLeft -= run;
    }
    return total;
}

int ReadSliceMacroblocks(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    const int frameHeight = img.height;
    // Arrays are sized for the full frame before the height is halved, so a field slice fits
    // within them.
    dec_alloc_macroblock_arrays(dec, img.width, frameHeight);
    if (img.structure != kFrame) {
        img.height /= 2;
        img.height_cr /= 2;
    }
    // The active forward reference count is saved and put back after each macroblock, so every
    // macroblock starts from the slice header's value.
    const int frameRefs = img.num_ref_idx_active_fwd;
    // One slice group; field pictures and MBAFF pairs count their macroblocks in the same map size.
    h264dec_fmo_init(dec, img.width / 16, img.height / 16, nullptr, 0);
    if (dec.slice.start_mb_nr == 0) {
        dec_start_picture_arrays(dec);
        img.current_slice_nr = 0;
    } else {
        ++img.current_slice_nr;
    }
    // For MBAFF, start_mb_nr counts macroblock pairs, so it is doubled to index single
    // macroblocks.
    img.current_mb_nr = dec.slice.start_mb_nr * (img.MbaffFrameFlag ? 2 : 1);
    h264dec_start_slice_data(dec, dec.slice.partitions[0].bitstream->bit_offset);
    int count = 0;
    const int limit = img.width * img.height / 256;
    try {
        for (;;) {
            h264dec_set_mb_index(dec);
            h264dec_start_macroblock(dec);
            h264dec_read_macroblock(dec);
            ++count;
            // The top macroblock of an MBAFF pair (even index) is passed 0 so the slice is not
            // ended between the two halves of a pair.
            const int eos = img.MbaffFrameFlag && img.current_mb_nr % 2 == 0 ? 0 : 1;
            const int end = h264dec_exit_macroblock(dec, eos);
            img.num_ref_idx_active_fwd = frameRefs;
            // The count limit stops a slice that never signals its end from looping past the
            // picture.
            if (end || count > limit)
                break;
        }
    } catch (...) {
        // Height and reference count are restored before rethrowing so the state is left
        // frame-sized; chroma height is set to half the frame height.
        img.num_ref_idx_active_fwd = frameRefs;
        img.height = frameHeight;
        img.height_cr = frameHeight / 2;
        throw;
    }
    img.height = frameHeight;
    img.height_cr = frameHeight / 2;
    return count;
}

SliceWalkResult WalkSlices(H264DecoderState &dec, const SliceWalkOptions &options)
{
    SliceWalkResult result;
    NaluPtr nalu = dec_AllocNALU(1 << 16);
    while (h264dec_next_slice_unit(dec, nalu.get())) {
        h264dec_read_slice_unit(dec, *nalu);
        ++result.slices;
        // Slices whose picture exceeds options.max_mbs macroblocks are still counted but their
        // macroblocks are not read.
        if (dec.img.width * dec.img.height / 256 > options.max_mbs)
            continue;
        result.macroblocks += ReadSliceMacroblocks(dec);
    }
    return result;
}

void CabacSliceData::Bits(CabacContext &c, int value, int n)
{
    // Bits go most significant first, each coded as a regular bin with context c.
    for (int k = n - 1; k >= 0; --k)
        Bin(c, (value >> k) & 1);
}

void CabacSliceData::ExpGolomb(int value, int k)
{
    // Each prefix one removes 2^k and raises k; value 5 with k 0 gives 1, 1, 0 and then 10, i.e.
    // 11010.
    while (value >= (1 << k)) {
        Bypass(1);
        value -= 1 << k;
        ++k;
    }
    Bypass(0);
    while (k--)
        Bypass((value >> k) & 1);
}

StreamBuilder::StreamBuilder(int width_mbs, int height_mbs, bool cabac)
    : sps(DefaultSps(width_mbs, height_mbs)), pps(DefaultPps())
{
    pps.entropy_coding_mode = cabac ? 1 : 0;
}

void StreamBuilder::Sets()
{
    // The parameter sets are appended only once, ahead of the first slice.
    if (m_sets)
        return;
    m_sets = true;
    Append(stream, NalUnit(3, NALU_TYPE_SPS, SpsRbsp(sps)));
    Append(stream, NalUnit(3, NALU_TYPE_PPS, PpsRbsp(pps)));
}

void StreamBuilder::CavlcSlice(const SliceHeaderFields &h, bool idr,
                               const std::function<void(BitWriter &)> &body, int nal_ref_idc)
{
    Sets();
    BitWriter w;
    WriteSliceHeader(w, h, sps, pps, idr);
    body(w);
    w.trailing();
    Append(stream, NalUnit(nal_ref_idc, idr ? NALU_TYPE_IDR : NALU_TYPE_SLICE, w.Bytes()));
}

void StreamBuilder::CabacSlice(const SliceHeaderFields &h, bool idr,
                               const std::function<void(CabacSliceData &)> &body, int nal_ref_idc)
{
    Sets();
    BitWriter w;
    WriteSliceHeader(w, h, sps, pps, idr);
    // CABAC slice data must begin on a byte boundary, so the header is padded with zero bits.
    while (!w.ByteAligned())
        w.u(1, 0);
    CabacSliceData d;
    const bool islice = IsI(h.slice_type);
    const int qp = 26 + pps.pic_init_qp_minus26 + h.slice_qp_delta;
    cabac_init_motion_contexts(&d.mi, islice, islice ? 0 : h.cabac_init_idc, qp);
    cabac_init_texture_contexts(&d.ti, islice, islice ? 0 : h.cabac_init_idc, qp);
    body(d);
    // The encoder is terminated here only if the body did not already do so.
    if (!d.flushed)
        d.enc.Final(1);
    for (uint8_t b : d.data.Bytes())
        w.u(8, b);
    Append(stream, NalUnit(nal_ref_idc, idr ? NALU_TYPE_IDR : NALU_TYPE_SLICE, w.Bytes()));
}

void StreamBuilder::RawSlice(const SliceHeaderFields &h, bool idr, const uint8_t *data, size_t size,
                             int nal_ref_idc)
{
    Sets();
    BitWriter w;
    WriteSliceHeader(w, h, sps, pps, idr);
    // Raw bytes are aligned only for CABAC; CAVLC data follows the header bit-exactly.
    if (pps.entropy_coding_mode)
        while (!w.ByteAligned())
            w.u(1, 0);
    for (size_t i = 0; i < size; ++i)
        w.u(8, data[i]);
    w.trailing();
    Append(stream, NalUnit(nal_ref_idc, idr ? NALU_TYPE_IDR : NALU_TYPE_SLICE, w.Bytes()));
}

std::vector<uint8_t> SliceStreamFromBytes(const uint8_t *data, size_t size)
{
    if (size < 1)
        return {};
    const int sel = data[0];
    // The first byte picks the slice: bit 0 CABAC, bits 1-2 kind (I, P, B), bits 3-4 structure
    // (frame, field, MBAFF), bit 5 spatial direct, bits 6-7 cabac_init_idc; both two-bit fields
    // are taken mod 3, so value 3 wraps to 0.
    const int kind = ((sel >> 1) & 3) % 3, structure = ((sel >> 3) & 3) % 3;
    StreamBuilder b(3, 2, (sel & 1) != 0);
    b.sps.num_ref_frames = 2;
    if (structure) {
        b.sps.frame_mbs_only_flag = 0;
        b.sps.mb_adaptive_frame_field_flag = structure == 2 ? 1 : 0;
    }
    SliceHeaderFields h;
    h.slice_type = kind == 0 ? 7 : kind == 1 ? 5 : 6;
    h.field_pic_flag = structure == 1 ? 1 : 0;
    h.direct_spatial_mv_pred_flag = (sel >> 5) & 1;
    h.cabac_init_idc = ((sel >> 6) & 3) % 3;
    // P and B slices override both reference list sizes to two, matching num_ref_frames.
    if (kind) {
        h.num_ref_idx_override_flag = 1;
        h.num_ref_pic_active_fwd_minus1 = 1;
        h.num_ref_pic_active_bwd_minus1 = 1;
    }
    b.RawSlice(h, kind == 0, data + 1, size - 1);
    return b.stream;
}

DecodedStream DecodeStream(const std::vector<uint8_t> &stream, const SliceWalkOptions &options)
{
    zn::MessageRecorder recorder;
    DecodedStream d;
    h264dec_open_memory(*d.dec, stream);
    try {
        d.result = WalkSlices(*d.dec, options);
    } catch (const zn::RunAborted &e) {
        d.failed = true;
        d.message = e.what();
    }
    return d;
}

std::vector<uint8_t> WholeStreamFromBytes(const uint8_t *data, size_t size)
{
    if (size < 1)
        return {};
    const int sel = data[0];
    const int structure = ((sel >> 3) & 3) % 3;
    StreamBuilder b(3, 2, (sel & 1) != 0);
    // Bits 1-2 give one to four reference frames, bit 5 picks POC type 2 over 0, bit 6 deblocking
    // parameters, and bit 7 weighted prediction, with bit 2 also choosing bipred idc 1 or 2.
    b.sps.num_ref_frames = 1 + ((sel >> 1) & 3);
    b.sps.pic_order_cnt_type = (sel >> 5) & 1 ? 2 : 0;
    // frame_num may skip: the units reach the picture layer whatever frame_num they carry.
    b.sps.required_frame_num_update_behaviour_flag = 1;
    b.pps.deblocking_filter_parameters_present_flag = (sel >> 6) & 1;
    b.pps.weighted_pred_flag = (sel >> 7) & 1;
    b.pps.weighted_bipred_idc = (sel >> 7) & 1 ? 1 + ((sel >> 2) & 1) : 0;
    if (structure) {
        b.sps.frame_mbs_only_flag = 0;
        b.sps.mb_adaptive_frame_field_flag = structure == 2 ? 1 : 0;
    }
    std::vector<uint8_t> stream;
    Append(stream, NalUnit(3, NALU_TYPE_SPS, SpsRbsp(b.sps)));
    Append(stream, NalUnit(3, NALU_TYPE_PPS, PpsRbsp(b.pps)));
    // The remaining bytes are appended unchanged after the two parameter set units.
    stream.insert(stream.end(), data + 1, data + size);
    return stream;
}

std::string DecodePictures(const std::vector<uint8_t> &stream)
{
    zn::MessageRecorder recorder;
    H264DecoderState dec;
    h264dec_open_memory(dec, stream);
    try {
        // At most 16 pictures are decoded, with counters cleared between them; stored pictures are
        // then flushed.
        for (int pictures = 0; pictures < 16 && h264dec_decode_picture(dec, true) == kNewPicture; ++pictures)
            dec_clear_picture_counters(dec);
        h264dec_output_stored_picture(dec, 0);
    } catch (const zn::RunAborted &e) {
        // An abort returns its message, while a clean run returns an empty string.
        return e.what();
    }
    return {};
}

} // namespace h264test
