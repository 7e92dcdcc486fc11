// Slice headers read back by the decoder's slice-header reader over a table of pictures: I, P, B, IDR
// and SP slices, order counts of types 0 and 1 (with the bottom-field fields), loop-filter fields,
// prediction weights (up to the bounds of their field), the CABAC model and reference marking; the
// header's bit count is the decoder's; an order count of 260 goes out as 4; the run errors of an unknown
// picture type and an unterminated marking list.
#include "h264dec/decoder_state.h"
#include "h264dec/nal_dispatch.h"
#include "h264enc/bit_writer.h"
#include "h264enc/nal_unit.h"
#include "h264enc/slice_header_write.h"
#include "h264enc/support/slice_fixture.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <functional>

namespace enc_slice_header_test { // one namespace per test file: a folder compiles as one source

namespace {

namespace enc = h264enc;

// One row of the header table. `params` edits the encoder settings before the parameter sets are
// built, `picture` sets the picture after the defaults of WriteAndRead, and `check` inspects the
// decoder state once the slice is read; it also gets an image carrying the encoder's
// pic_order_cnt_lsb.
struct HeaderCase
{
    const char *name;
    std::function<void(enc::EncoderParams &)> params;
    std::function<void(enc::EncoderImage &)> picture;
    std::function<void(const H264DecoderState &, const enc::EncoderImage &)> check;
};

// Writes the header of a slice starting at macroblock `first` into a stream behind the parameter sets
// and lets the decoder read it. Returns the writer's bit count.
int WriteAndRead(const HeaderCase &c, H264DecoderState &dec, enc::EncoderImage *image)
{
    // The probe run is built only to take its default encoder settings; the case edits a copy, so
    // its changes reach the parameter sets and the slice header alike.
    enctest::RunOptions o;
    auto probe = enctest::MakeRun(o);
    enc::EncoderParams p = probe->input;
    c.params(p);
    auto run = std::make_unique<enc::EncoderRun>();
    run->input = p;
    // Geometry, picture order and FMO are set up before the parameter sets are written and before
    // a slice is created.
    enc::init_image_geometry(p, run->img);
    enc::init_picture_order(p, run->img);
    enc::h264enc_fmo_init(run->fmo, p.SourceWidth / 16, p.SourceHeight / 16, enc::FmoSettingsOf(p));
    // The stream starts with the parameter sets, so the decoder has them active when it parses the
    // slice header that follows.
    std::vector<uint8_t> stream = enctest::ParameterSetUnits(*run);
    enc::EncoderImage &img = run->img;
    img.qp = 28;
    // The reference count comes from the edited settings, so three references give 2 here, which
    // the decoder reads back as num_ref_idx_active_fwd 3.
    img.num_ref_minus1 = p.NumberReferenceFrames - 1;
    c.picture(img);
    enc::Slice *slice = enc::create_slice(*run);
    // The returned count covers the header alone; the test body compares it with the decoder's bit
    // offset once the header is parsed.
    const int bits = enc::h264enc_write_slice_header(*run);
    // Trailing bits pad the payload to a whole byte, so `byte_count` covers every header bit.
    enc::write_rbsp_trailing_bits(slice->partArr[0].bitstream);
    const enc::Bitstream &bs = slice->partArr[0].bitstream;
    std::vector<uint8_t> payload(bs.StreamBuffer.begin(), bs.StreamBuffer.begin() + bs.byte_count);
    // Emulation-prevention bytes are inserted, and the returned end marks how much of the grown
    // payload to append.
    const int end = enc::escape_rbsp(payload, 0, static_cast<int>(payload.size()), 0);
    const bool isB = img.pic_type == enc::kTypeB || img.pic_type == enc::kTypeStoredB;
    // The NAL header byte is nal_ref_idc times 32 plus nal_unit_type: IDR gives 3 x 32 + 5 = 101,
    // B and stored B give 0 x 32 + 1 = 1, and every other type gives 2 x 32 + 1 = 65.
    const uint8_t header = static_cast<uint8_t>((img.idr_flag ? 3
                                                 : isB        ? 0
                                                              : 2) *
                                                    32 +
                                                (img.idr_flag ? 5 : 1));
    // A four-byte start code puts the slice unit after the parameter sets in byte-stream form.
    const uint8_t start[4] = {0, 0, 0, 1};
    stream.insert(stream.end(), start, start + 4);
    stream.push_back(header);
    stream.insert(stream.end(), payload.begin(), payload.begin() + end);
    h264dec_open_memory(dec, stream);
    // The buffer holds 65536 bytes, far more than one header.
    NaluPtr nalu = dec_AllocNALU(1 << 16);
    EXPECT_TRUE(h264dec_next_slice_unit(dec, nalu.get())) << c.name;
    // Reading the unit parses the header into `dec.img` and `dec.slice`, which the case's check
    // then inspects.
    h264dec_read_slice_unit(dec, *nalu);
    // The encoder's own lsb is handed out so a check can compare it with what the decoder read, as
    // the 260 case does.
    image->pic_order_cnt_lsb = img.pic_order_cnt_lsb;
    return bits;
}

TEST(SliceHeader, DecoderReadsTheFieldsBack)
{
    // Each row runs through WriteAndRead on a fresh decoder; the check runs only if the write did
    // not abort the run.
    const HeaderCase cases[] = {
        {"first I slice, CABAC", [](enc::EncoderParams &p) { p.SymbolMode = 1; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeI;
             img.idr_flag = 1;
             img.qp = 31;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.slice.start_mb_nr, 0);
             EXPECT_EQ(d.img.type, kPictureI);
             EXPECT_EQ(d.img.idr_flag, 1);
             EXPECT_EQ(d.img.idr_pic_id, 0);
             EXPECT_EQ(d.img.frame_num, 0);
             EXPECT_EQ(d.img.pic_order_cnt_lsb, 0);
             // The first case leaves the CABAC model at its default, and the decoder reads model
             // 0.
             EXPECT_EQ(d.img.model_number, 0);
             EXPECT_EQ(d.img.qp, 31);
             EXPECT_EQ(d.img.no_output_of_prior_pics_flag, 0);
             EXPECT_EQ(d.img.long_term_reference_flag, 0);
         }},
        {"P slice, CABAC model 2, three references, mid-picture",
         [](enc::EncoderParams &p) {
             p.SymbolMode = 1;
             p.NumberReferenceFrames = 3;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.cabac_model = 2;
             img.mb_index = 11;
             img.frame_in_gop = 3;
             img.toppoc = 6;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             // The slice starts at macroblock 11 because `mb_index` was 11 when the slice was
             // created.
             EXPECT_EQ(d.slice.start_mb_nr, 11);
             EXPECT_TRUE(IsPPicture(d.img.type));
             // frame_num follows `frame_in_gop`, 3 here.
             EXPECT_EQ(d.img.frame_num, 3);
             EXPECT_EQ(d.img.pic_order_cnt_lsb, 6);
             EXPECT_EQ(d.img.num_ref_idx_active_fwd, 3);
             EXPECT_EQ(d.slice.ref_pic_list_reordering_flag_l0, 0);
             EXPECT_EQ(d.img.adaptive_ref_pic_buffering_flag, 0);
             EXPECT_EQ(d.img.model_number, 2);
         }},
        {"B slice, temporal direct, two backward references",
         [](enc::EncoderParams &p) { p.DirectModeType = 0; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeB;
             img.stored_b_ref = 1;
             img.frame_in_gop = 2;
             img.toppoc = 2;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_TRUE(IsBPicture(d.img.type));
             EXPECT_EQ(d.img.direct_spatial_mv_pred_flag, 0);
             EXPECT_EQ(d.img.num_ref_idx_active_fwd, 1);
             // Two backward references against one forward are read from the stream, not from the
             // encoder's `NumberReferenceFrames`, which this case leaves alone.
             EXPECT_EQ(d.img.num_ref_idx_active_bwd, 2);
             EXPECT_EQ(d.slice.ref_pic_list_reordering_flag_l0, 0);
             EXPECT_EQ(d.slice.ref_pic_list_reordering_flag_l1, 0);
         }},
        {"stored B slice with spatial direct", [](enc::EncoderParams &p) { p.DirectModeType = 1; },
         [](enc::EncoderImage &img) { img.pic_type = enc::kTypeStoredB; },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_TRUE(IsBPicture(d.img.type));
             EXPECT_EQ(d.img.direct_spatial_mv_pred_flag, 1);
         }},
        {"SP slice", [](enc::EncoderParams &) {},
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.sp_mode = enc::kSpMode;
             img.qpsp = 33;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_TRUE(IsSPPicture(d.img.type));
             EXPECT_EQ(d.img.sp_switch, 0);
             EXPECT_EQ(d.img.qpsp, 33);
         }},
        {"order count type 1 with fields",
         [](enc::EncoderParams &p) {
             p.PicOrderCntType = 1;
             p.InterlaceCodingOption = 1;
             p.SourceWidth = 352; // field pictures need an even number of macroblock rows
             p.SourceHeight = 288;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeB;
             img.frame_in_gop = 1;
             img.delta_poc = 2;
             img.delta_poc_bottom = -1;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             // Type 1 order counts on a frame of an interlaced run: both deltas are read while
             // field_pic_flag stays 0.
             EXPECT_EQ(d.img.field_pic_flag, 0);
             EXPECT_EQ(d.img.delta_pic_order_cnt[0], 2);
             EXPECT_EQ(d.img.delta_pic_order_cnt[1], -1);
         }},
        {"order count type 0, frame of an interlaced run",
         [](enc::EncoderParams &p) {
             p.InterlaceCodingOption = 1;
             p.SourceWidth = 352; // field pictures need an even number of macroblock rows
             p.SourceHeight = 288;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.toppoc = 8;
             img.bottompoc = 9;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.pic_order_cnt_lsb, 8);
             // The bottom delta is bottompoc minus toppoc: 9 - 8 = 1.
             EXPECT_EQ(d.img.delta_pic_order_cnt_bottom, 1);
         }},
        {"bottom field picture",
         [](enc::EncoderParams &p) {
             p.InterlaceCodingOption = 1;
             p.SourceWidth = 352; // field pictures need an even number of macroblock rows
             p.SourceHeight = 288;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.field_picture = 1;
             img.bottom_field = 1;
             img.toppoc = 8;
             img.bottompoc = 9;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.field_pic_flag, 1);
             EXPECT_EQ(d.img.bottom_field_flag, 1);
             // A bottom field sends its own order count, bottompoc 9, as the lsb.
             EXPECT_EQ(d.img.pic_order_cnt_lsb, 9);
         }},
        {"order count 260 is sent as 4", [](enc::EncoderParams &) {},
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.toppoc = 260;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &e) {
             // 260 arrives as 4, which fits a wrap at 256: 260 - 256 = 4.
             EXPECT_EQ(d.img.pic_order_cnt_lsb, 4);
             // The encoder keeps the wrapped value too, as copied out by WriteAndRead.
             EXPECT_EQ(e.pic_order_cnt_lsb, 4);
         }},
        {"loop-filter offsets", [](enc::EncoderParams &p) { p.LoopFilterParametersFlag = 1; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.lf_disable = 2;
             img.lf_alpha_offset = 8; // table units: 4 sent
             img.lf_beta_offset = -6;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.slice.disable_deblocking_filter_idc, 2);
             // The decoder gives back 8 and -6, the values the encoder held, not the halved value
             // in the stream.
             EXPECT_EQ(d.slice.slice_alpha_c0_offset, 8);
             EXPECT_EQ(d.slice.slice_beta_offset, -6);
         }},
        {"loop filter off: no offsets", [](enc::EncoderParams &p) { p.LoopFilterParametersFlag = 1; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeI;
             img.lf_disable = 1;
             img.lf_alpha_offset = 8;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.slice.disable_deblocking_filter_idc, 1);
             // With idc 1 no offsets are sent, so the decoder keeps 0 although the encoder held 8.
             EXPECT_EQ(d.slice.slice_alpha_c0_offset, 0);
         }},
        {"weighted P slice",
         [](enc::EncoderParams &p) {
             p.WeightedPrediction = 1;
             p.NumberReferenceFrames = 2;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.luma_log_weight_denom = 5;
             img.chroma_log_weight_denom = 3;
             // Every weight starts at 1 << denom, 32 for luma (denom 5) and 8 for chroma (denom
             // 3); only the entries overridden below differ.
             for (int r = 0; r < 2; ++r)
                 for (int c = 0; c < 3; ++c)
                     img.wp_weight[0][r][c] = 1 << (c ? 3 : 5);
             img.wp_weight[0][1][0] = 40;
             img.wp_offset[0][1][0] = -3;
             img.wp_offset[0][0][2] = 7;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.luma_log_weight_denom, 5);
             EXPECT_EQ(d.img.chroma_log_weight_denom, 3);
             EXPECT_EQ(d.img.wp_weight[0][0][0], 32);
             EXPECT_EQ(d.img.wp_weight[0][1][0], 40);
             EXPECT_EQ(d.img.wp_offset[0][1][0], -3);
             EXPECT_EQ(d.img.wp_weight[0][0][2], 8);
             EXPECT_EQ(d.img.wp_offset[0][0][2], 7);
             // An offset never set stays 0 on both sides.
             EXPECT_EQ(d.img.wp_offset[0][1][1], 0);
         }},
        {"weighted P slice, luma weights at the bounds of se(v)",
         [](enc::EncoderParams &p) {
             p.WeightedPrediction = 1;
             p.NumberReferenceFrames = 2;
         },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.luma_log_weight_denom = img.chroma_log_weight_denom = 5;
             for (int r = 0; r < 2; ++r)
                 for (int c = 0; c < 3; ++c)
                     img.wp_weight[0][r][c] = 32;
             // The extremes of the signed field go out and come back unchanged.
             img.wp_weight[0][0][0] = enc::kMaxSe;
             img.wp_weight[0][1][0] = -enc::kMaxSe;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.wp_weight[0][0][0], enc::kMaxSe);
             EXPECT_EQ(d.img.wp_weight[0][1][0], -enc::kMaxSe);
             // Entries left at 32 are unaffected by their neighbours' extreme values.
             EXPECT_EQ(d.img.wp_weight[0][1][1], 32);
         }},
        {"weighted B slice, both lists", [](enc::EncoderParams &p) { p.WeightedBiprediction = 1; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeB;
             for (int l = 0; l < 2; ++l)
                 for (int c = 0; c < 3; ++c)
                     img.wp_weight[l][0][c] = 1;
             img.wp_weight[1][0][1] = 3;
             img.wp_offset[1][0][1] = -2;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.wp_weight[1][0][1], 3);
             EXPECT_EQ(d.img.wp_offset[1][0][1], -2);
             EXPECT_EQ(d.img.wp_weight[1][0][0], 1);
         }},
        {"redundant slices announced: no redundant_pic_cnt",
         [](enc::EncoderParams &p) { p.UseRedundantSlice = 1; },
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             img.qp = 40;
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.active_sps->redundant_slices_allowed_flag, 1);
             // The sequence announces redundant slices, yet the decoder reads a redundant_pic_cnt
             // of 0.
             EXPECT_EQ(d.img.redundant_pic_cnt, 0);
             EXPECT_EQ(d.img.qp, 40);
         }},
        {"reference marking commands", [](enc::EncoderParams &) {},
         [](enc::EncoderImage &img) {
             img.pic_type = enc::kTypeP;
             enc::MmcoCommand a;
             a.operation = 1;
             a.difference_of_pic_nums_minus1 = 2;
             enc::MmcoCommand b;
             b.operation = 4;
             b.max_long_term_pic_idx_plus1 = 1;
             // A default command ends the list; without it the write fails, as
             // MarkingListWithoutEndEndsTheRun shows.
             img.mmco = {a, b, enc::MmcoCommand()};
         },
         [](const H264DecoderState &d, const enc::EncoderImage &) {
             EXPECT_EQ(d.img.adaptive_ref_pic_buffering_flag, 1);
             // The terminator counts as one of the three entries the decoder keeps.
             ASSERT_EQ(d.img.mmco_list.size(), 3u);
             // The stream carries difference minus 1; the decoder adds 1 back: 2 + 1 = 3.
             EXPECT_EQ(d.img.mmco_list[0].difference_of_pic_nums, 3);
             EXPECT_EQ(d.img.mmco_list[1].max_long_term_pic_idx_plus1, 1);
         }},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        H264DecoderState dec;
        enc::EncoderImage img;
        // The recorder collects the messages a failing write would print.
        zn::MessageRecorder recorder;
        int bits = 0;
        try {
            bits = WriteAndRead(c, dec, &img);
        } catch (const zn::RunAborted &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        c.check(dec, img);
        // The decoder's read position after parsing equals the encoder's count, so both agree on
        // where the header ends.
        EXPECT_EQ(dec.slice.partitions[0].bitstream->bit_offset, bits);
    }
}

TEST(SliceHeader, SliceTypeCodes)
{
    enc::EncoderImage img;
    // Picture types 0 to 4 map to slice type codes 7, 5, 6, 8, 6; only the codes are checked, not
    // what each type stands for.
    const int expected[5] = {7, 5, 6, 8, 6};
    for (int t = 0; t < 5; ++t) {
        img.pic_type = t;
        EXPECT_EQ(enc::h264enc_slice_type_code(img), expected[t]);
    }
    img.pic_type = enc::kTypeI;
    img.sp_mode = enc::kSpMode;
    EXPECT_EQ(enc::h264enc_slice_type_code(img), 8);
    img.sp_mode = 0;
    // Type 5 lies past the table and ends the run with exit code 1.
    img.pic_type = 5;
    zn::MessageRecorder recorder;
    try {
        enc::h264enc_slice_type_code(img);
        // Reaching this line means no error was thrown, and the test fails.
        FAIL();
    } catch (const H264FatalError &e) {
        EXPECT_EQ(e.ExitCode(), 1);
        EXPECT_NE(std::string(e.what()).find("Picture Type not supported!"), std::string::npos);
    }
}

TEST(SliceHeader, MarkingListWithoutEndEndsTheRun)
{
    // One command and no default terminator after it, so the writer meets the end of the list
    // first.
    enc::EncoderImage img;
    enc::MmcoCommand a;
    a.operation = 1;
    img.mmco = {a};
    enc::SlicePartition part;
    zn::MessageRecorder recorder;
    try {
        enc::h264enc_write_ref_marking(img, &part);
        FAIL();
    } catch (const H264FatalError &e) {
        // An unterminated marking list ends the run with exit code 500.
        EXPECT_EQ(e.ExitCode(), 500);
        EXPECT_NE(std::string(e.what()).find("Error encoding MMCO commands"), std::string::npos);
    }
}

} // namespace

} // namespace enc_slice_header_test
