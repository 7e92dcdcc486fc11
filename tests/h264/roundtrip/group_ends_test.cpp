// How intra groups end. A last frame number: ranked by the decoder's "Display Order" lines, the
// pictures must come in the order of the source frames the encoder coded them from, and those frames
// must be the ones the settings name. A second intra group in fields: its IDR frame's second field
// refers as the decoder's lists allow. Every run must decode to the reconstruction file. Synthetic
// sequences, no tools needed.
#include "h264/support/recording_host.h"
#include "h264dec/decoder_run.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>

namespace group_ends_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr int kW = 96, kH = 64, kPanFrames = 9;

std::vector<int> DisplayOrders(const std::string &text)
{
    static const std::regex kLine("Display Order\t\t: (-?\\d+)");
    std::vector<int> orders;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLine); it != std::sregex_iterator(); ++it)
        orders.push_back(std::stoi((*it)[1]));
    return orders;
}

struct Coded
{
    enctest::EncodeResult e;
    std::vector<int> coded;          // the encoder's source frames, in coding order
    std::vector<int> display_orders; // the decoder's, in decoding order
    bool round_trip = false;         // the decoded pictures equal the reconstruction file
};

// The synthetic pan of `frames` frames, made once in dir.
std::string PanFile(const zntest::ScratchDir &dir, int frames = kPanFrames)
{
    const std::string pan = dir.File(zn::Format("pan%d.yuv", frames));
    if (zntest::ReadFileBytes(pan).empty()) {
        const std::vector<uint8_t> seq = enctest::SyntheticPan(kW, kH, frames, 2, 1);
        EXPECT_TRUE(zntest::WriteFileBytes(pan, std::vector<unsigned char>(seq.begin(), seq.end())));
    }
    return pan;
}

// Codes `input` (kPanFrames frames) with the dialog's values and `lines`, and decodes the stream.
Coded CodeAndDecode(const zntest::ScratchDir &dir, const std::string &input,
                    const std::vector<std::string> &lines, int frame_skip)
{
    auto v = enctest::DialogValues(input, kW, kH, kPanFrames, dir.File("out.264"));
    v.FrameSkip = frame_skip;
    std::vector<std::string> all = lines;
    all.push_back("ReconFile = \"" + dir.File("rec.yuv") + "\"");
    std::remove(dir.File("rec.yuv").c_str());
    Coded c;
    c.e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, all));
    if (!c.e.ok)
        return c;
    for (const h264enc::H264FrameReport &f : c.e.host.frames)
        c.coded.push_back(f.source_frame);
    h264test::RecordingHost host;
    zn::MessageRecorder boxes;
    H264Decoder(dir.File("out.264"), dir.File("dec.yuv"), dir.File("H264LeakyBucketParam.cfg"), false, false,
                &host);
    EXPECT_EQ(boxes.Count(), 0u);
    c.display_orders = DisplayOrders(host.text);
    const auto rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
    const auto dec = zntest::ReadFileBytes(dir.File("dec.yuv"));
    c.round_trip = rec.size() == c.e.host.frames.size() * kW * kH * 3 / 2 && rec == dec;
    return c;
}

// With a last frame number the B pictures before the last P picture are recounted (more or fewer than
// NumberBFrames) and that picture's order count moves with them. Order counts of type 1 follow from
// frame_num, so the move must travel in the stream: without it the last P picture shared its display
// order with a B picture, or kept one that gave temporal direct and implicit weights wrong distances.
TEST(H264DisplayOrder, PocType1LastFrameNumberRanksEveryPictureByItsSourceFrame)
{
    const struct
    {
        const char *name;
        std::vector<std::string> lines;
    } cases[] = {
        {"three B pictures instead of two",
         {"FrameSkip = 3", "NumberBFrames = 2", "PicOrderCntType = 1", "FramesToBeEncoded = 3",
          "LastFrameNumber = 8"}},
        {"three B pictures instead of two, temporal direct, implicit weights, CAVLC",
         {"FrameSkip = 3", "NumberBFrames = 2", "PicOrderCntType = 1", "FramesToBeEncoded = 3",
          "LastFrameNumber = 8", "DirectModeType = 0", "WeightedBiprediction = 2", "SymbolMode = 0"}},
        {"one B picture instead of two, temporal direct",
         {"FrameSkip = 3", "NumberBFrames = 2", "PicOrderCntType = 1", "FramesToBeEncoded = 3",
          "LastFrameNumber = 6", "DirectModeType = 0"}},
        {"one B picture instead of three, implicit weights",
         {"FrameSkip = 3", "NumberBFrames = 3", "PicOrderCntType = 1", "FramesToBeEncoded = 3",
          "LastFrameNumber = 6", "WeightedBiprediction = 2"}},
        {"fields, three B pictures instead of two",
         {"InterlaceCodingOption = 2", "FrameSkip = 3", "NumberBFrames = 2", "PicOrderCntType = 1",
          "FramesToBeEncoded = 3", "LastFrameNumber = 8", "DirectModeType = 0"}},
    };
    zntest::ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Coded r = CodeAndDecode(dir, PanFile(dir), c.lines, 3);
        ASSERT_TRUE(r.e.ok) << r.e.message;
        const std::vector<int> &orders = r.display_orders;
        ASSERT_EQ(orders.size(), r.e.host.frames.size());
        std::vector<std::pair<int, int>> byOrder; // (display order, source frame), in decoding order
        for (size_t k = 0; k < orders.size(); ++k)
            byOrder.emplace_back(orders[k], r.e.host.frames[k].source_frame);
        std::sort(byOrder.begin(), byOrder.end());
        for (size_t k = 1; k < byOrder.size(); ++k) {
            EXPECT_LT(byOrder[k - 1].first, byOrder[k].first) << "two pictures of one display order";
            EXPECT_LT(byOrder[k - 1].second, byOrder[k].second)
                << "display order " << byOrder[k].first << " holds source frame " << byOrder[k].second
                << ", shown after source frame " << byOrder[k - 1].second;
        }
        EXPECT_TRUE(r.round_trip) << "the decoded pictures differ from the reconstruction file";
    }
}

// The B pictures recounted before a last frame number lie at the spacing they were counted with, on the
// frames between the previous P picture and the last frame. Their new count's spacing used to put the
// one B picture of "FrameSkip 3, LastFrameNumber 6" on frame 6, the last P picture's own frame, and
// leave frame 5 uncoded.
TEST(H264DisplayOrder, RecountedBPicturesFillTheGapBeforeTheLastFrameNumber)
{
    const struct
    {
        int skip, bFrames, last;
        std::vector<int> coded; // source frames in coding order
    } cases[] = {
        {3, 2, 6, {0, 4, 1, 2, 6, 5}},       {3, 3, 6, {0, 4, 1, 2, 3, 6, 5}},
        {3, 3, 7, {0, 4, 1, 2, 3, 7, 5, 6}}, {3, 2, 8, {0, 4, 1, 2, 8, 5, 6, 7}},
        {3, 1, 8, {0, 4, 2, 8, 6}},          {2, 1, 6, {0, 3, 1, 6, 4, 5}},
    };
    zntest::ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(
            zn::Format("FrameSkip %d, NumberBFrames %d, LastFrameNumber %d", c.skip, c.bFrames, c.last));
        const Coded r =
            CodeAndDecode(dir, PanFile(dir),
                          {zn::Format("FrameSkip = %d", c.skip), zn::Format("NumberBFrames = %d", c.bFrames),
                           zn::Format("LastFrameNumber = %d", c.last)},
                          c.skip);
        ASSERT_TRUE(r.e.ok) << r.e.message;
        EXPECT_EQ(r.coded, c.coded);
        EXPECT_TRUE(r.round_trip) << "the decoded pictures differ from the reconstruction file";
    }
}

// Frames of one picture whose top field is noise and whose bottom field is other noise.
std::vector<unsigned char> UnlikeFields()
{
    std::mt19937 rng(7);
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3 / 2);
    for (unsigned char &v : frame)
        v = static_cast<unsigned char>(rng() & 0xFF);
    std::vector<unsigned char> seq;
    for (int k = 0; k < kPanFrames; ++k)
        seq.insert(seq.end(), frame.begin(), frame.end());
    return seq;
}

// The decoder keeps its stored pictures across the IDR picture of a second intra group (nothing in the
// stream unmarks them), so the encoder's field store keeps them too: the second field of the IDR frame
// names as many references as the decoder lists. With every frame made of the same two unlike fields,
// the bottom field of the last frame before the group is a perfect match for the IDR frame's bottom
// field, which the motion search may take.
TEST(H264SecondIntraGroup, IdrFramesSecondFieldDecodesWhereAnEarlierFieldMatchesBest)
{
    zntest::ScratchDir dir;
    const std::string input = dir.File("fields.yuv");
    ASSERT_TRUE(zntest::WriteFileBytes(input, UnlikeFields()));
    for (const char *interlace : {"InterlaceCodingOption = 2", "InterlaceCodingOption = 1"}) {
        for (const char *symbols : {"SymbolMode = 0", "SymbolMode = 1"}) {
            SCOPED_TRACE(zn::Format("%s, %s", interlace, symbols));
            const Coded r = CodeAndDecode(dir, input,
                                          {interlace, symbols, "NumberBFrames = 0", "FramesToBeEncoded = 2",
                                           "NumberOfFrameInSecondIGOP = 2", "NumberReferenceFrames = 2"},
                                          0);
            ASSERT_TRUE(r.e.ok) << r.e.message;
            EXPECT_EQ(r.e.host.frames.size(), 4u);
            EXPECT_TRUE(r.round_trip) << "the decoded pictures differ from the reconstruction file";
        }
    }
}

// A last frame number recounts the B pictures before the first group's last P picture (one B picture
// became two here). The recount stayed in the settings, so the second intra group coded two B pictures
// per P picture with order counts stepped for one: a B picture took its P picture's display order and
// the decoder's output differed from the reconstruction file from the group's first B picture on. The
// second group's last picture is again the last frame number's (after the recount, without B pictures).
TEST(H264SecondIntraGroup, BCountRecountedForTheLastFrameNumberStaysInItsGroup)
{
    const struct
    {
        int skip, bFrames, last, second, panFrames;
        std::vector<int> coded; // source frames in coding order
    } cases[] = {
        {2, 1, 3, 2, 9, {0, 3, 1, 2, 4, 3}},
        {2, 1, 3, 3, 9, {0, 3, 1, 2, 4, 7, 5, 3}},
        {2, 1, 3, 4, 11, {0, 3, 1, 2, 4, 7, 5, 10, 8, 3}},
        {3, 2, 8, 3, 14, {0, 4, 1, 2, 8, 5, 6, 7, 9, 13, 10, 11, 8}},
    };
    const char *modes[] = {"InterlaceCodingOption = 0", "InterlaceCodingOption = 1",
                           "InterlaceCodingOption = 2", "InterlaceCodingOption = 3"};
    zntest::ScratchDir dir;
    for (int ci = 0; ci < static_cast<int>(std::size(cases)); ++ci)
        for (int mi = 0; mi < 4; ++mi) {
            const auto &c = cases[ci];
            // Each mode meets both entropy coders and both order-count types over the cases.
            const std::vector<std::string> lines = {
                modes[mi],
                "RDOptimization = 1",
                zn::Format("SymbolMode = %d", (ci + mi) % 2),
                zn::Format("PicOrderCntType = %d", (ci + ci / 2 + mi / 2) % 2),
                zn::Format("FrameSkip = %d", c.skip),
                zn::Format("NumberBFrames = %d", c.bFrames),
                zn::Format("LastFrameNumber = %d", c.last),
                zn::Format("NumberOfFrameInSecondIGOP = %d", c.second),
                "FramesToBeEncoded = 2"};
            std::string text;
            for (const std::string &l : lines)
                text += l + "; ";
            SCOPED_TRACE(text);
            const Coded r = CodeAndDecode(dir, PanFile(dir, c.panFrames), lines, c.skip);
            ASSERT_TRUE(r.e.ok) << r.e.message;
            const std::vector<int> &coded = r.coded;
            EXPECT_EQ(coded, c.coded);
            EXPECT_TRUE(r.round_trip) << "the decoded pictures differ from the reconstruction file";
            // Each group's pictures have display orders of their own (an IDR picture starts them again).
            // The decoder's text counts frames in frame units and field pairs in field units, so the
            // pictures of picture-adaptive coding, some frames and some field pairs, are not compared.
            ASSERT_EQ(r.display_orders.size(), coded.size());
            if (mi == 1)
                continue;
            const size_t secondStart =
                static_cast<size_t>(std::find(coded.begin() + 1, coded.end(), c.last + 1) - coded.begin());
            for (const auto &[from, to] :
                 {std::pair<size_t, size_t>{0, secondStart}, {secondStart, coded.size()}}) {
                std::vector<int> orders(r.display_orders.begin() + static_cast<long>(from),
                                        r.display_orders.begin() + static_cast<long>(to));
                std::sort(orders.begin(), orders.end());
                const auto twice = std::adjacent_find(orders.begin(), orders.end());
                EXPECT_TRUE(twice == orders.end()) << "two pictures of display order " << *twice;
            }
        }
}

} // namespace

} // namespace group_ends_test
