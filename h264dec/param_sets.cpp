// Parameter sets. Against the final standard the draft SPS has no constraint flags, carries level_idc
// and three slice flags before its id and no cropping (the PPS has it), and the draft PPS counts its
// explicit slice-group map by slice_group_id_cnt_minus1. Sets stay in the decoder's tables until a set
// with the same id replaces them; activation then copies what the picture needs.
#include "h264dec/param_sets.h"

#include "h264dec/cabac_read.h"
#include "h264dec/cavlc_read.h"
#include "h264dec/decoder_state.h"
#include "platform/format.h"
#include "platform/log.h"

namespace {

// The largest log2_max_frame_num_minus4 and log2_max_pic_order_cnt_lsb_minus4 accepted; at 12,
// activation gives MaxFrameNum = 1 << 16 = 65536.
constexpr int kMaxLog2Minus4 = 12;
// The limits are in macroblocks; the check compares the minus1 fields with >=, so 256 columns
// (4096 pixels) pass and 257 fail.
constexpr int kMaxWidthMbs = 4096 / 16;
constexpr int kMaxHeightMbs = 2304 / 16;

// A parameter set whose fields run past its stop bit is cut short: whichever value the zeros beyond it
// made wrong first, the message names the cut. `field` starts with the set's prefix, "SPS: " or "PPS: ".
void EndIfCut(const Bitstream *s, const char *field)
{
    // Nothing happens while the reader is still inside the set's data; only a read past the stop
    // bit turns the error into a report of a cut stream.
    if (!h264dec_past_stop_bit(s))
        return;
    // A prefix test: a field name that does not start with "SPS" is reported as the picture
    // parameter set.
    const bool sps = std::string(field).rfind("SPS", 0) == 0;
    h264_fatal_error(zn::Format("%s: the data ends inside the %s parameter set: the byte stream is cut",
                                sps ? "SPS" : "PPS", sps ? "sequence" : "picture"),
                     kH264StreamErrorCode);
}

// A cut stream is named before the field's own error, because values read from the zeros past the
// stop bit are not the stream's.
[[noreturn]] void SetError(const Bitstream *s, const char *field, const std::string &text)
{
    EndIfCut(s, field);
    h264_fatal_error(text, kH264StreamErrorCode);
}

// Both bounds are inclusive: with lo 0 and hi kMaxSps - 1, the values 0 to kMaxSps - 1 pass.
void CheckRange(const Bitstream *s, const char *field, int value, int lo, int hi)
{
    if (value < lo || value > hi)
        SetError(s, field, zn::Format("%s %d out of range %d..%d", field, value, lo, hi));
}

} // namespace

// The message for any nonzero profile_idc: the draft SPS read here starts with profile_idc 0.
std::string FinalSyntaxMessage(int profile_idc)
{
    return zn::Format(
        "This H.264 stream uses the final standard's syntax (profile_idc %d). Zantho decodes only "
        "the draft syntax of its own encoder.",
        profile_idc);
}

std::unique_ptr<SPS> dec_AllocSPS()
{
    return std::make_unique<SPS>();
}

PpsPtr dec_AllocPPS()
{
    // The slice_group_id array grows to the count the set announces (at most 60000 entries).
    return PpsPtr(new PPS);
}

// Reads the draft SPS fields in stream order, ends the run on a bad value, and returns the number
// of syntax bits read for this set.
int h264dec_read_sps(DataPartition *p, SPS *sps)
{
    Bitstream *s = p->bitstream.get();
    // The counter is reset so the returned count covers this set alone.
    s->counters->syntax_bits = 0;

    sps->profile_idc = h264dec_read_u(8, "SPS: profile_idc", s);
    if (sps->profile_idc != 0)
        h264_fatal_error(FinalSyntaxMessage(sps->profile_idc), kH264StreamErrorCode);
    sps->level_idc = h264dec_read_u(8, "SPS: level_idc", s);
    sps->more_than_one_slice_group_allowed_flag =
        h264dec_read_flag("SPS: more_than_one_slice_group_allowed_flag", s);
    sps->arbitrary_slice_order_allowed_flag = h264dec_read_flag("SPS: arbitrary_slice_order_allowed_flag", s);
    sps->redundant_slices_allowed_flag = h264dec_read_flag("SPS: redundant_slices_allowed_flag", s);
    sps->seq_parameter_set_id = h264dec_read_ue("SPS: seq_parameter_set_id", s);
    CheckRange(s, "SPS: seq_parameter_set_id", sps->seq_parameter_set_id, 0, kMaxSps - 1);
    sps->log2_max_frame_num_minus4 = h264dec_read_ue("SPS: log2_max_frame_num_minus4", s);
    CheckRange(s, "SPS: log2_max_frame_num_minus4", sps->log2_max_frame_num_minus4, 0, kMaxLog2Minus4);
    // The type is not range-checked here; activation ends the run for a type above 2, and type 2
    // reads no further fields.
    sps->pic_order_cnt_type = h264dec_read_ue("SPS: pic_order_count_type", s);

    if (sps->pic_order_cnt_type == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = h264dec_read_ue("SPS: log2_max_pic_order_cnt_lsb_minus4", s);
        CheckRange(s, "SPS: log2_max_pic_order_cnt_lsb_minus4", sps->log2_max_pic_order_cnt_lsb_minus4, 0,
                   kMaxLog2Minus4);
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = h264dec_read_flag("SPS: delta_pic_order_always_zero_flag", s);
        sps->offset_for_non_ref_pic = h264dec_read_se("SPS: offset_for_non_ref_pic", s);
        sps->offset_for_top_to_bottom_field = h264dec_read_se("SPS: offset_for_top_to_bottom_field", s);
        sps->num_ref_frames_in_pic_order_cnt_cycle =
            h264dec_read_ue("SPS: num_ref_frames_in_pic_order_cnt_cycle", s);
        // The loop below writes one offset_for_ref_frame entry per count, so the count is bounded
        // before the loop runs.
        CheckRange(s, "SPS: num_ref_frames_in_pic_order_cnt_cycle",
                   sps->num_ref_frames_in_pic_order_cnt_cycle, 0, kMaxPocCycle);
        for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
            sps->offset_for_ref_frame[static_cast<size_t>(i)] =
                h264dec_read_se("SPS: offset_for_ref_frame", s);
    }

    sps->num_ref_frames = h264dec_read_ue("SPS: num_ref_frames", s);
    sps->required_frame_num_update_behaviour_flag =
        h264dec_read_flag("SPS: required_frame_num_update_behaviour_flag", s);
    sps->frame_width_in_mbs_minus1 = h264dec_read_ue("SPS: frame_width_in_mbs_minus1", s);
    sps->frame_height_in_mbs_minus1 = h264dec_read_ue("SPS: frame_height_in_mbs_minus1", s);
    sps->frame_mbs_only_flag = h264dec_read_flag("SPS: frame_mbs_only_flag", s);
    // With frame_mbs_only_flag set, mb_adaptive_frame_field_flag is not read and keeps the value
    // the record was allocated with.
    if (!sps->frame_mbs_only_flag)
        sps->mb_adaptive_frame_field_flag = h264dec_read_flag("SPS: mb_adaptive_frame_field_flag", s);
    sps->direct_8x8_inference_flag = h264dec_read_flag("SPS: direct_8x8_inference_flag", s);
    sps->vui_parameters_present_flag = h264dec_read_flag("SPS: vui_parameters_present_flag", s);

    // The size checks come after every field is read, so SetError can report a set cut short
    // before it reports a bad size.
    const int heightMbs = sps->frame_height_in_mbs_minus1 + 1;
    if (sps->frame_width_in_mbs_minus1 >= kMaxWidthMbs || sps->frame_height_in_mbs_minus1 >= kMaxHeightMbs) {
        SetError(s, "SPS: ",
                 zn::Format("SPS: a picture of %d x %d macroblocks is larger than 4096 x 2304 pixels",
                            sps->frame_width_in_mbs_minus1 + 1, sps->frame_height_in_mbs_minus1 + 1));
    }
    // Field coding splits the rows between two fields: 45 rows (720 lines) fail here, 46 rows
    // pass.
    if (!sps->frame_mbs_only_flag && (heightMbs & 1)) {
        SetError(s, "SPS: ",
                 zn::Format("SPS: field pictures need an even number of macroblock rows, not %d", heightMbs));
    }

    EndIfCut(s, "SPS: ");
    // The VUI flag is only reported; the set is still marked valid.
    if (sps->vui_parameters_present_flag)
        zn::Log(zn::LogLevel::Info,
                "VUI sequence parameters present but not supported, ignored, proceeding to next NALU\n");
    // Activation accepts only entries whose Valid is 1, so this is set last, after every check has
    // passed.
    sps->Valid = 1;
    return s->counters->syntax_bits;
}

// Reads the draft PPS in stream order and returns the number of syntax bits read for this set,
// like the SPS reader.
int h264dec_read_pps(DataPartition *p, PPS *pps)
{
    Bitstream *s = p->bitstream.get();
    s->counters->syntax_bits = 0;

    pps->pic_parameter_set_id = h264dec_read_ue("PPS: pic_parameter_set_id", s);
    CheckRange(s, "PPS: pic_parameter_set_id", pps->pic_parameter_set_id, 0, kMaxPps - 1);
    pps->seq_parameter_set_id = h264dec_read_ue("PPS: seq_parameter_set_id", s);
    CheckRange(s, "PPS: seq_parameter_set_id", pps->seq_parameter_set_id, 0, kMaxSps - 1);
    pps->entropy_coding_mode = h264dec_read_flag("PPS: entropy_coding_mode", s);
    pps->pic_order_present_flag = h264dec_read_flag("PPS: pic_order_present_flag", s);
    pps->num_slice_groups_minus1 = h264dec_read_ue("PPS: num_slice_groups_minus1", s);
    CheckRange(s, "PPS: num_slice_groups_minus1", pps->num_slice_groups_minus1, 0, kMaxSliceGroups - 1);

    // The map type itself is not range-checked: type 1 and types above 6 read no map fields.
    if (pps->num_slice_groups_minus1 > 0) {
        pps->mb_slice_group_map_type = h264dec_read_ue("PPS: mb_slice_group_map_type", s);
        switch (pps->mb_slice_group_map_type) {
        case 0:
            // The range check above keeps i below kMaxSliceGroups - 1.
            for (int i = 0; i < pps->num_slice_groups_minus1; ++i)
                pps->run_length[static_cast<size_t>(i)] = h264dec_read_ue("PPS: run_length", s);
            break;
        case 2:
            for (int i = 0; i < pps->num_slice_groups_minus1; ++i) {
                pps->top_left_mb[static_cast<size_t>(i)] = h264dec_read_ue("PPS: top_left_mb", s);
                pps->bottom_right_mb[static_cast<size_t>(i)] = h264dec_read_ue("PPS: bottom_right_mb", s);
            }
            break;
        case 3:
        case 4:
        case 5:
            pps->slice_group_change_direction_flag =
                h264dec_read_flag("PPS: slice_group_change_direction_flag", s);
            pps->slice_group_change_rate_minus1 = h264dec_read_ue("PPS: slice_group_change_rate_minus1", s);
            break;
        // The explicit map holds slice_group_id_cnt_minus1 + 1 ids, each
        // SliceGroupIdBits(num_slice_groups_minus1) bits wide.
        case 6: {
            pps->slice_group_id_cnt_minus1 = h264dec_read_ue("PPS: slice_group_id_cnt_minus1", s);
            CheckRange(s, "PPS: slice_group_id_cnt_minus1", pps->slice_group_id_cnt_minus1, 0,
                       kMaxSliceGroupIds - 1);
            const int bits = SliceGroupIdBits(pps->num_slice_groups_minus1);
            // The array only grows, so it always holds at least the announced count.
            if (static_cast<int>(pps->slice_group_id.size()) < pps->slice_group_id_cnt_minus1 + 1)
                pps->slice_group_id.resize(static_cast<size_t>(pps->slice_group_id_cnt_minus1) + 1);
            for (int i = 0; i <= pps->slice_group_id_cnt_minus1; ++i)
                pps->slice_group_id[static_cast<size_t>(i)] = h264dec_read_u(bits, "PPS: slice_group_id", s);
            break;
        }
        default:
            break;
        }
    }

    // These fields follow the map fields for every map type.
    pps->num_ref_idx_l0_active_minus1 = h264dec_read_ue("PPS: num_ref_idx_l0_active_minus1", s);
    pps->num_ref_idx_l1_active_minus1 = h264dec_read_ue("PPS: num_ref_idx_l1_active_minus1", s);
    pps->weighted_pred_flag = h264dec_read_flag("PPS: wheighted prediction flag", s);
    pps->weighted_bipred_idc = h264dec_read_u(2, "PPS: weighted_bipred_idc", s);
    pps->pic_init_qp_minus26 = h264dec_read_se("PPS: pic_init_qp_minus26", s);
    pps->pic_init_qs_minus26 = h264dec_read_se("PPS: pic_init_qs_minus26", s);
    pps->chroma_qp_index_offset = h264dec_read_se("PPS: chroma_qp_index_offset", s);
    pps->deblocking_filter_parameters_present_flag =
        h264dec_read_flag("PPS: deblocking_filter_parameters_present_flag", s);
    pps->constrained_intra_pred_flag = h264dec_read_flag("PPS: constrained_intra_pred_flag", s);
    pps->vui_pic_parameters_flag = h264dec_read_flag("PPS: vui_pic_parameters_flag", s);
    // In the draft syntax the cropping rectangle belongs to the PPS.
    pps->frame_cropping_flag = h264dec_read_flag("PPS: frame_cropping_flag", s);
    if (pps->frame_cropping_flag) {
        pps->frame_cropping_rect_left_offset = h264dec_read_ue("PPS: frame_cropping_rect_left_offset", s);
        pps->frame_cropping_rect_right_offset = h264dec_read_ue("PPS: frame_cropping_rect_right_offset", s);
        pps->frame_cropping_rect_top_offset = h264dec_read_ue("PPS: frame_cropping_rect_top_offset", s);
        pps->frame_cropping_rect_bottom_offset = h264dec_read_ue("PPS: frame_cropping_rect_bottom_offset", s);
    }
    EndIfCut(s, "PPS: ");
    pps->Valid = 1;
    return s->counters->syntax_bits;
}

// Copies the whole record over any earlier set with this id; the id was range-checked by
// h264dec_read_sps.
int h264dec_store_sps(H264DecoderState &dec, int id, const SPS *sps)
{
    dec.sps_table[static_cast<size_t>(id)] = *sps;
    return id;
}

// Stores the set under its id, giving the table entry exactly slice_group_id_cnt_minus1 + 1 map
// entries.
void MakePPSavailable(H264DecoderState &dec, int id, PPS *pps)
{
    PPS &entry = dec.pps_table[static_cast<size_t>(id)];
    // The entry keeps only the map entries the set announces; the record's own array is not copied.
    const size_t count = static_cast<size_t>(pps->slice_group_id_cnt_minus1) + 1;
    std::vector<int> ids(pps->slice_group_id.begin(),
                         pps->slice_group_id.begin() +
                             static_cast<long>(std::min(count, pps->slice_group_id.size())));
    // When the parsed array is shorter than the count (a set without an explicit map), the missing
    // entries are filled with zeros.
    ids.resize(count, 0);
    std::vector<int> parsed;
    // The parsed array is moved out before the copy and moved back after it, so the assignment
    // copies every other field but not the map, and the caller's record keeps its array.
    parsed.swap(pps->slice_group_id);
    entry = *pps;
    parsed.swap(pps->slice_group_id);
    entry.slice_group_id = std::move(ids);
}

// The set's id comes from its own data, so storing happens only after parsing; the parsed record
// is freed when the function returns.
void h264dec_process_sps(H264DecoderState &dec, const NALU &nalu)
{
    std::vector<DataPartition> parts = AllocPartition(dec, 1, 0);
    h264dec_load_unit(parts[0].bitstream.get(), nalu);
    std::unique_ptr<SPS> sps = dec_AllocSPS();
    h264dec_read_sps(&parts[0], sps.get());
    h264dec_store_sps(dec, sps->seq_parameter_set_id, sps.get());
    dec_release_partitions(parts, 1);
}

// Same path as the SPS: load the unit into one partition, parse it, then store it under the id
// read from its data.
void h264dec_process_pps(H264DecoderState &dec, const NALU &nalu)
{
    std::vector<DataPartition> parts = AllocPartition(dec, 1, 0);
    h264dec_load_unit(parts[0].bitstream.get(), nalu);
    PpsPtr pps = dec_AllocPPS();
    h264dec_read_pps(&parts[0], pps.get());
    MakePPSavailable(dec, pps->pic_parameter_set_id, pps.get());
    dec_release_partitions(parts, 1);
}

void h264dec_activate_param_sets(H264DecoderState &dec, int pps_id)
{
    DecoderImage &img = dec.img;
    // A set that never arrived would decode as zeros; the run ends instead.
    if (pps_id < 0 || pps_id >= kMaxPps || dec.pps_table[static_cast<size_t>(pps_id)].Valid != 1) {
        h264_fatal_error(
            zn::Format("Trying to use an invalid (uninitialized) Picture Parameter Set with ID %d, "
                       "expect the unexpected...",
                       pps_id),
            kH264StreamErrorCode);
    }
    // The pointer refers into the table, so a later PPS with the same id changes what the active
    // set holds.
    dec.active_pps = &dec.pps_table[static_cast<size_t>(pps_id)];
    const int sps_id = dec.active_pps->seq_parameter_set_id;
    // The SPS id was range-checked when the PPS was read, so this index is within the table.
    if (dec.sps_table[static_cast<size_t>(sps_id)].Valid != 1) {
        h264_fatal_error(
            zn::Format("PicParset %d references an invalid (uninitialized) Sequence Parameter Set "
                       "with ID %d, expect the unexpected...",
                       pps_id, sps_id),
            kH264StreamErrorCode);
    }
    dec.active_sps = &dec.sps_table[static_cast<size_t>(sps_id)];
    const SPS &sps = *dec.active_sps;
    const PPS &pps = *dec.active_pps;

    // For example, log2_max_frame_num_minus4 = 0 gives MaxFrameNum 16, and 4 gives 256.
    img.MaxFrameNum = 1 << (sps.log2_max_frame_num_minus4 + 4);
    img.pic_order_cnt_type = sps.pic_order_cnt_type;
    // Types 0 and 2 pass this check; only type 1 copies the cycle fields below.
    if (img.pic_order_cnt_type > 2) {
        zn::LogF(zn::LogLevel::Info, "sps->pic_order_cnt_type %d, expected 1, expect the unexpected...\n",
                 sps.pic_order_cnt_type);
        h264_fatal_error("pic_order_cnt_type != 1", -1000);
    }
    if (img.pic_order_cnt_type == 1) {
        img.num_ref_frames_in_pic_order_cnt_cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
        // Only a cycle of exactly one reference frame with delta_pic_order_always_zero_flag clear
        // is decoded; other values end the run.
        if (img.num_ref_frames_in_pic_order_cnt_cycle != 1)
            h264_fatal_error("num_ref_frames_in_pic_order_cnt_cycle != 1", -1001);
        img.delta_pic_order_always_zero_flag = sps.delta_pic_order_always_zero_flag;
        if (img.delta_pic_order_always_zero_flag != 0)
            h264_fatal_error("delta_pic_order_always_zero_flag != 0", -1002);
        img.offset_for_non_ref_pic = sps.offset_for_non_ref_pic;
        img.offset_for_top_to_bottom_field = sps.offset_for_top_to_bottom_field;
        img.offset_for_ref_frame = sps.offset_for_ref_frame;
    }

    // Sizes in samples: frame_width_in_mbs_minus1 = 10 gives 176 luma and 88 chroma columns, since
    // chroma is half size in each direction.
    img.width = (sps.frame_width_in_mbs_minus1 + 1) * 16;
    img.height = (sps.frame_height_in_mbs_minus1 + 1) * 16;
    img.width_cr = img.width / 2;
    img.height_cr = img.height / 2;

    img.weighted_pred_flag = pps.weighted_pred_flag;
    img.weighted_bipred_idc = pps.weighted_bipred_idc;
    img.pic_order_present_flag = pps.pic_order_present_flag;
    img.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;

    // The entropy coding mode chooses both the slice-end test and the element reader of every
    // partition in the current slice.
    const bool cabac = pps.entropy_coding_mode == 1;
    dec.slice_end_test = cabac ? cabac_slice_end : h264dec_slice_end_cavlc;
    for (DataPartition &dp : dec.slice.partitions)
        dp.read_element = cabac ? cabac_read_element : h264dec_read_element_cavlc;
}
