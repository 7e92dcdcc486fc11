// frame_num and lost reference pictures. A reference picture deleted from a stream used to decode
// silently: the pictures after it predicted from the wrong ones, a B picture came out first. Where the
// sequence parameter set allows no gap, a picture's frame_num is now the last reference picture's or the
// one after it (modulo MaxFrameNum); anything else ends the run with one message, after every whole
// picture before it has been output. Test-side streams of 2x2 macroblocks, in both entropy coders.
#include "h264/support/picture_model.h"
#include "h264/support/stream_plan.h"
#include "platform/format.h"

#include <gtest/gtest.h>

namespace frame_num_gap_test { // one namespace per test file: a folder compiles as one source

namespace {

using namespace h264test;

std::vector<MbSpec> Intra(int level)
{
    return {MbSpec::I16(level), MbSpec::I16(level + 3), MbSpec::I16(level - 2), MbSpec::I16(level + 1)};
}

std::vector<MbSpec> Inter()
{
    return {MbSpec::P(1, 0), MbSpec::P(0, 2), MbSpec::Skip(false), MbSpec::P(-1, 1)};
}

std::vector<MbSpec> BiPred()
{
    return {MbSpec::B(2, 0, 0, 0, 0), MbSpec::B(0, 1, 0, 0, 0), MbSpec::B(1, 0, 0, 1, 1),
            MbSpec::B(2, 1, 0, 0, 1)};
}

// A field of the 2x2 frame holds its first two macroblocks.
std::vector<MbSpec> Part(std::vector<MbSpec> mbs, int structure)
{
    mbs.resize(structure ? 2 : 4);
    return mbs;
}

PicturePlan I(int frame_num, int poc, int structure = 0)
{
    PicturePlan p = MakePicture(7, frame_num, poc, Part(Intra(4 + frame_num), structure), structure);
    p.idr = p.idr || (frame_num == 0 && poc == 1 && structure == 2); // the IDR pair's bottom field
    return p;
}

PicturePlan P(int frame_num, int poc, int structure = 0)
{
    return MakePicture(5, frame_num, poc, Part(Inter(), structure), structure);
}

// A non-reference B picture.
PicturePlan B(int frame_num, int poc)
{
    return MakePicture(6, frame_num, poc, BiPred(), 0, 0);
}

} // namespace

TEST(H264FrameNumGap, AGapInFrameNumIsToldOnceWhereTheParameterSetAllowsNone)
{
    const std::string kJump = "picture(s) missing before picture ";
    struct Row
    {
        const char *name;
        std::vector<PicturePlan> pictures;
        bool fields = false;
        int log2_max_frame_num_minus4 = 4;
        int gaps_allowed = 0; // required_frame_num_update_behaviour_flag
        std::string says;     // empty: the run ends well
        size_t written = 0;   // pictures output (all of them when the run ends well)
    };
    std::vector<PicturePlan> wrap;
    wrap.push_back(I(0, 0));
    for (int k = 1; k <= 17; ++k)
        wrap.push_back(P(k % 16, 2 * k));
    std::vector<PicturePlan> wrapSkip = wrap;
    wrapSkip.erase(wrapSkip.begin() + 16); // frame_num 15 → 1 across the wrap
    PicturePlan reset = P(1, 4);
    reset.header = [](SliceHeaderFields &h) {
        h.adaptive_ref_pic_buffering_flag = 1;
        h.mmco = {MmcoCommand{5}, MmcoCommand{0}};
    };
    const std::vector<Row> rows = {
        {"references step by one, non-reference B pictures take the next value",
         {I(0, 0), P(1, 6), B(2, 2), B(2, 4), P(2, 12), B(3, 8)},
         false,
         4,
         0,
         "",
         0},
        {"a lost non-reference picture leaves no gap", {I(0, 0), P(1, 4), P(2, 8)}, false, 4, 0, "", 0},
        {"a lost reference picture",
         {I(0, 0), P(1, 4), P(3, 12), P(4, 16)},
         false,
         4,
         0,
         "The byte stream is damaged after 2 whole pictures: " + kJump +
             "2 (frame_num jumps from 1 to 3, and the sequence parameter set allows no gap)",
         2},
        // The message names the pictures as its count does, in decoding order with the B pictures: the
        // lost one came before picture 3 (the reference pictures alone would make it picture 2).
        {"a lost reference picture after a B picture",
         {I(0, 0), P(1, 6), B(2, 2), P(3, 12)},
         false,
         4,
         0,
         "The byte stream is damaged after 3 whole pictures: " + kJump +
             "3 (frame_num jumps from 1 to 3, and the sequence parameter set allows no gap)",
         3},
        {"a lost reference picture before B pictures that refer to it",
         {I(0, 0), B(2, 2), B(2, 4), P(2, 8)},
         false,
         4,
         0,
         "The byte stream is damaged after 1 whole picture: " + kJump +
             "1 (frame_num jumps from 0 to 2, and the sequence parameter set allows no gap)",
         1},
        {"frame_num wraps at MaxFrameNum", wrap, false, 0, 0, "", 0},
        {"a gap across the wrap", wrapSkip, false, 0, 0,
         "The byte stream is damaged after 16 whole pictures: " + kJump +
             "16 (frame_num jumps from 15 to 1, and the sequence parameter set allows no gap)",
         16},
        {"an IDR picture starts the count again",
         {I(0, 0), P(1, 4), P(2, 8), I(0, 0), P(1, 4)},
         false,
         4,
         0,
         "",
         0},
        {"a memory-management reset counts as frame_num 0", {I(0, 0), reset, P(1, 8)}, false, 4, 0, "", 0},
        {"the two fields of a pair share frame_num",
         {I(0, 0, 1), I(0, 1, 2), P(1, 4, 1), P(1, 5, 2), P(2, 8, 1), P(2, 9, 2)},
         true,
         4,
         0,
         "",
         0},
        {"a lost field pair",
         {I(0, 0, 1), I(0, 1, 2), P(2, 8, 1), P(2, 9, 2)},
         true,
         4,
         0,
         "The byte stream is damaged after 1 whole picture: " + kJump +
             "1 (frame_num jumps from 0 to 2, and the sequence parameter set allows no gap)",
         1},
        {"the parameter set allows gaps", {I(0, 0), P(1, 4), P(3, 12)}, false, 4, 1, "", 0},
        {"an intra picture may open a stream at any frame_num", {I(5, 2), P(6, 6)}, false, 4, 0, "", 0},
        {"a stream that opens with a predicted picture",
         {P(1, 4), P(2, 8)},
         false,
         4,
         0,
         "The byte stream is damaged before its first picture: " + kJump +
             "0 (the stream starts with a predicted picture)",
         0},
    };
    for (const Row &row : rows)
        for (const bool cabac : {false, true}) {
            SCOPED_TRACE(zn::Format("%s, %s", row.name, cabac ? "CABAC" : "CAVLC"));
            StreamPlan plan;
            plan.frames_only = !row.fields;
            plan.num_ref_frames = 2;
            plan.pictures = row.pictures;
            plan.sets = [&row](SPS &sps, PPS &) {
                sps.log2_max_frame_num_minus4 = row.log2_max_frame_num_minus4;
                sps.log2_max_pic_order_cnt_lsb_minus4 = 12;
                sps.required_frame_num_update_behaviour_flag = row.gaps_allowed;
            };
            const DecodeRunResult r = DecodeRun(plan.Write(cabac));
            const size_t frames = row.fields ? row.pictures.size() / 2 : row.pictures.size();
            if (row.says.empty()) {
                EXPECT_FALSE(r.failed) << r.message;
                EXPECT_EQ(r.sink->output.size(), frames);
                continue;
            }
            ASSERT_TRUE(r.failed);
            EXPECT_EQ(r.message, row.says);
            EXPECT_EQ(r.messages_shown, 1);
            EXPECT_EQ(r.sink->decoded.size(), row.written);
            EXPECT_EQ(r.sink->output.size(), row.written);
        }
}

} // namespace frame_num_gap_test
