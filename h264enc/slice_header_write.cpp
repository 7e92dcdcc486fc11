// Slice header writer. The header goes out in the draft's field order, which this program's decoder
// reads; where the two sides could disagree (the backward reordering flag of stored B pictures, the
// switching flag of SP slices, redundant_pic_cnt) the decoder's reading decides what is written.
#include "h264enc/slice_header_write.h"

#include "h264dec/h264_shared.h"
#include "h264enc/enc_run.h"

namespace h264enc {

namespace {

// One list's weights: a luma flag per reference with its weight and offset, and one chroma flag for
// both chroma components.
int WriteListWeights(const EncoderImage &img, SlicePartition *part, int list, int count)
{
    // The bit count returned is the sum of every write_* call below, so the caller can add it to
    // the slice header's total.
    const bool l0 = list == 0;
    int bits = 0;
    // Only the first kMaxWeightRefs references get entries, even when `count` asks for more.
    for (int i = 0; i < count && i < kMaxWeightRefs; ++i) {
        const int *w = img.wp_weight[list][i];
        const int *o = img.wp_offset[list][i];
        // The luma flag is set only when the pair differs from the default of weight 1 <<
        // luma_log_weight_denom and offset 0. For example, with denominator 5 a weight of 32 and
        // an offset of 0 send a single 0 bit.
        const int lumaFlag = w[0] != (1 << img.luma_log_weight_denom) || o[0] != 0 ? 1 : 0;
        bits += write_u_1(l0 ? "SH: luma_weight_flag_l0" : "SH: luma_weight_flag_l1", lumaFlag, part);
        if (lumaFlag) {
            bits += write_se_v(l0 ? "SH: luma_weight_l0" : "SH: luma_weight_l1", w[0], part);
            bits += write_se_v(l0 ? "SH: luma_offset_l0" : "SH: luma_offset_l1", o[0], part);
        }
        int chromaFlag = 0;
        // Components 1 and 2 share one flag: if either differs from 1 << chroma_log_weight_denom
        // or has a non-zero offset, both components' weights and offsets are written.
        for (int j = 1; j <= 2; ++j)
            chromaFlag |= w[j] != (1 << img.chroma_log_weight_denom) || o[j] != 0 ? 1 : 0;
        bits += write_u_1(l0 ? "chroma_weight_flag_l0" : "chroma_weight_flag_l1", chromaFlag, part);
        if (chromaFlag)
            for (int j = 1; j <= 2; ++j) {
                bits += write_se_v(l0 ? "chroma_weight_l0" : "chroma_weight_l1", w[j], part);
                bits += write_se_v(l0 ? "chroma_offset_l0" : "chroma_offset_l1", o[j], part);
            }
    }
    return bits;
}

int WriteReorderingCommands(const std::vector<ReorderCommand> &commands, SlicePartition *part, int list)
{
    const bool l0 = list == 0;
    int bits = 0;
    for (const ReorderCommand &c : commands) {
        // Each command sends its kind, then one argument.
        bits += write_ue_v(l0 ? "SH: remapping_of_pic_num_idc_l0" : "SH: remapping_of_pic_num_idc_l1", c.kind,
                           part);
        // Kinds 0 and 1 send the picture-number difference less one, so a stored value of 1 goes
        // out as 0. Any other kind sends its value as a long-term index.
        if (c.kind == 0 || c.kind == 1)
            bits += write_ue_v(l0 ? "SH: abs_diff_pic_num_minus1_l0" : "SH: abs_diff_pic_num_minus1_l1",
                               c.value - 1, part);
        else
            bits += write_ue_v(l0 ? "SH: long_term_pic_idx_l0" : "SH: long_term_pic_idx_l1", c.value, part);
    }
    // Kind 3 closes the list, and it is written even when `commands` is empty.
    return bits +
           write_ue_v(l0 ? "SH: remapping_of_pic_num_idc_l0" : "SH: remapping_of_pic_num_idc_l1", 3, part);
}

} // namespace

int h264enc_slice_type_code(const EncoderImage &img)
{
    if (img.sp_mode == kSpMode)
        return 8;
    switch (img.pic_type) {
    case kTypeI:
        return 7;
    case kTypeP:
        return 5;
    case kTypeB:
    case kTypeStoredB:
        return 6;
    case kTypeSP:
        return 8;
    default:
        h264_fatal_error("Picture Type not supported!", 1);
    }
}

int h264enc_write_slice_header(EncoderRun &run)
{
    EncoderImage &img = run.img;
    const EncoderParams &input = run.input;
    Slice &slice = *img.current_slice;
    // The whole header goes into partition 0.
    SlicePartition *part = &slice.partArr[0];
    const int sliceType = h264enc_slice_type_code(img);
    // Code 8 (SP) counts as P, so SP slices get P's reference count, list-0 reordering and
    // weighted-prediction test.
    const bool isB = sliceType == 6, isP = sliceType == 5 || sliceType == 8;
    int bits = 0;
    // Macroblock-adaptive frames count the slice's start in macroblock pairs.
    const int w = img.WidthMbs();
    // Example: a picture 11 macroblocks wide with mb_index 25 (row 2, column 3) gives (25 / 22) *
    // 11 + 25 % 11 = 11 + 3 = 14, the pair at pair-row 1, column 3.
    const int firstMb = img.mbaff && w > 0 ? (img.mb_index / (2 * w)) * w + img.mb_index % w : img.mb_index;
    bits += write_ue_v("SH: first_mb_in_slice", firstMb, part);
    bits += write_ue_v("SH: slice_type", sliceType, part);
    bits += write_ue_v("SH: pic_parameter_set_id", 0, part);
    // frame_num is sent in 8 bits, so only the low byte of frame_in_gop survives.
    bits += write_u_v(8, "SH: frame_num", img.frame_in_gop & 0xFF, part);
    // The field flags go out only when an interlace option is set; otherwise the decoder sees a
    // frame.
    if (input.InterlaceCodingOption != 0) {
        bits += write_u_1("SH: field_pic_flag", img.field_picture ? 1 : 0, part);
        if (img.field_picture)
            bits += write_u_1("SH: bottom_field_flag", img.bottom_field ? 1 : 0, part);
    }
    if (img.idr_flag)
        bits += write_ue_v("SH: idr_pic_id", 0, part);
    if (img.poc_type == 0) {
        // Besides sending the low byte of the picture's POC (the bottom one for a bottom field),
        // this stores it in img.pic_order_cnt_lsb.
        img.pic_order_cnt_lsb = (img.field_picture && img.bottom_field ? img.bottompoc : img.toppoc) & 0xFF;
        bits += write_u_v(8, "SH: pic_order_cnt_lsb", img.pic_order_cnt_lsb, part);
        // The bottom-top difference is sent only for frames, and only under
        // pic_order_present_flag.
        if (img.pic_order_present_flag && !img.field_picture)
            bits += write_se_v("SH: delta_pic_order_cnt_bottom", img.bottompoc - img.toppoc, part);
    }
    if (img.poc_type == 1 && !img.delta_pic_order_always_zero_flag) {
        bits += write_se_v("SH: delta_pic_order_cnt[0]", img.delta_poc, part);
        if (img.pic_order_present_flag && !img.field_picture)
            bits += write_se_v("SH: delta_pic_order_cnt[1]", img.delta_poc_bottom, part);
    }
    // redundant_pic_cnt is never written: the decoder reads it only under a PPS flag this encoder
    // never sets, and UseRedundantSlice only announces redundant slices in the SPS.
    if (isB)
        bits += write_u_1("SH: direct_spatial_mv_pred_flag", input.DirectModeType ? 1 : 0, part);
    // The override flag is always 1, so each P, SP or B header carries its own reference counts
    // rather than relying on defaults.
    bits += write_u_1("SH: num_ref_idx_active_override_flag", 1, part);
    if (isP || isB) {
        bits += write_ue_v("SH: num_ref_pic_active_fwd_minus1", img.num_ref_minus1, part);
        if (isB)
            bits += write_ue_v("SH: num_ref_pic_active_bwd_minus1", img.stored_b_ref, part);
    }
    bits += h264enc_write_reordering(run, part);
    // The table is sent for P/SP slices with WeightedPrediction, or for B slices only when
    // WeightedBiprediction is exactly 1.
    if ((isP && input.WeightedPrediction) || (isB && input.WeightedBiprediction == 1))
        bits += h264enc_write_weight_table(img, part);
    bits += h264enc_write_ref_marking(img, part);
    // cabac_init_idc goes out for every non-I slice in CABAC mode (SymbolMode non-zero).
    if (input.SymbolMode != 0 && sliceType != 7)
        bits += write_ue_v("SH: cabac_init_idc", img.cabac_model, part);
    // QP is sent relative to 26; for example, qp 28 is sent as 2.
    bits += write_se_v("SH: slice_qp_delta", img.qp - 26, part);
    if (sliceType == 8) {
        // The switching flag is always 0. QS is sent relative to 26, like QP.
        bits += write_u_1("SH: sp_for_switch_flag", 0, part);
        bits += write_se_v("SH: slice_qs_delta", img.qpsp - 26, part);
    }
    if (input.LoopFilterParametersFlag) {
        // An idc of 1 turns the filter off, so no offsets follow.
        bits += write_ue_v("SH: disable_deblocking_filter_idc", img.lf_disable, part);
        if (img.lf_disable != 1) {
            // The picture keeps the offsets in table units, twice the values sent.
            bits += write_se_v("SH: slice_alpha_c0_offset_div2", img.lf_alpha_offset / 2, part);
            bits += write_se_v("SH: slice_beta_offset_div2", img.lf_beta_offset / 2, part);
        }
    }
    return bits;
}

int h264enc_write_reordering(EncoderRun &run, SlicePartition *part)
{
    EncoderImage &img = run.img;
    Slice &slice = *img.current_slice;
    int bits = 0;
    // Every non-I picture sends the list-0 flag, and only B pictures add list 1.
    if (img.pic_type != kTypeI) {
        bits += write_u_1("SH: ref_pic_list_reordering_flag_l0", slice.ref_pic_list_reordering_flag_l0, part);
        if (slice.ref_pic_list_reordering_flag_l0)
            bits += WriteReorderingCommands(slice.reorder_l0, part, 0);
    }
    if (IsB(img)) {
        bits += write_u_1("SH: ref_pic_list_reordering_flag_l1", slice.ref_pic_list_reordering_flag_l1, part);
        if (slice.ref_pic_list_reordering_flag_l1)
            bits += WriteReorderingCommands(slice.reorder_l1, part, 1);
    }
    // After writing, list 0's commands go to remap_reference_frames, or an empty list when its
    // flag is clear. This happens only when run.refs.fb is set. List-1 commands are never passed.
    if (run.refs.fb)
        remap_reference_frames(run.refs, img.frame_in_gop,
                               slice.ref_pic_list_reordering_flag_l0 ? slice.reorder_l0
                                                                     : std::vector<ReorderCommand>());
    return bits;
}

int h264enc_write_ref_marking(const EncoderImage &img, SlicePartition *part)
{
    // IDR pictures send only these two flags and no adaptive marking.
    if (img.idr_flag) {
        int bits = write_u_1("SH: no_output_of_prior_pics_flag", img.no_output_of_prior_pics_flag, part);
        return bits + write_u_1("SH: long_term_reference_flag", img.long_term_reference_flag, part);
    }
    // A non-empty mmco list switches on adaptive marking.
    const int adaptive = img.mmco.empty() ? 0 : 1;
    int bits = write_u_1("SH: adaptive_ref_pic_buffering_flag", adaptive, part);
    if (!adaptive)
        return bits;
    // The list must end in operation 0 (the end marker); otherwise the run ends with code 500.
    if (img.mmco.back().operation != 0)
        h264_fatal_error("Error encoding MMCO commands", 500);
    // Operations 1 and 3 carry a picture-number difference, 2, 3 and 6 a long-term index, and 4 a
    // maximum index. Writing stops after the first operation 0.
    for (const MmcoCommand &c : img.mmco) {
        bits += write_ue_v("SH: memory_management_control_operation", c.operation, part);
        if (c.operation == 1 || c.operation == 3)
            bits += write_ue_v("SH: difference_of_pic_nums_minus1", c.difference_of_pic_nums_minus1, part);
        if (c.operation == 2 || c.operation == 3 || c.operation == 6)
            bits += write_ue_v("SH: long_term_pic_idx", c.long_term_pic_idx, part);
        if (c.operation == 4)
            bits += write_ue_v("SH: max_long_term_pic_idx_plus1", c.max_long_term_pic_idx_plus1, part);
        if (c.operation == 0)
            break;
    }
    return bits;
}

int h264enc_write_weight_table(const EncoderImage &img, SlicePartition *part)
{
    int bits = write_ue_v("SH: luma_log_weight_denom", img.luma_log_weight_denom, part);
    bits += write_ue_v("SH: chroma_log_weight_denom", img.chroma_log_weight_denom, part);
    // List 0 covers num_ref_minus1 + 1 references, and a B slice adds list 1 with stored_b_ref +
    // 1.
    bits += WriteListWeights(img, part, 0, img.num_ref_minus1 + 1);
    if (IsB(img))
        bits += WriteListWeights(img, part, 1, img.stored_b_ref + 1);
    return bits;
}

int h264enc_write_partition_header(EncoderRun &run, int partition)
{
    Slice &slice = *run.img.current_slice;
    // `partition` selects the data partition whose header this is. These two numbers are written
    // at its start.
    SlicePartition *part = &slice.partArr[static_cast<size_t>(partition)];
    int bits = write_ue_v("DPB/DPC: slice_id", slice.picture_id, part);
    return bits + write_ue_v("DPB/DPC: slice_number", run.img.current_slice_nr, part);
}

} // namespace h264enc
