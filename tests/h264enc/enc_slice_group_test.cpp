// The encoder's slice-group map: one group in raster order, the dispersed and box maps, the map types
// that are not generated, and the evolving maps growing by the change rate per picture.
#include "h264dec/decoder_state.h"
#include "h264dec/param_sets.h"
#include "h264enc/slice_group_map.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace enc_slice_group_test { // one namespace per test file: a folder compiles as one source

namespace {

namespace enc = h264enc;

TEST(SliceGroupMap, OneGroupQcif)
{
    enc::EncoderFmo f;
    enc::h264enc_fmo_init(f, 11, 9, {});
    EXPECT_EQ(f.map.units, 99);
    EXPECT_EQ(std::count(f.map.MBAmap.begin(), f.map.MBAmap.end(), 0), 99);
    enc::h264enc_fmo_start_picture(f);
    EXPECT_EQ(enc::h264enc_fmo_slice_start(f, 0), 0);
    EXPECT_EQ(enc::h264enc_fmo_next_mb(f, 97), 98);
    EXPECT_EQ(enc::h264enc_fmo_next_mb(f, 98), -1);
    EXPECT_EQ(enc::h264enc_fmo_last_mb(f, 0), 98);
    EXPECT_EQ(enc::h264enc_fmo_first_mb(f, 1), -1);
    EXPECT_EQ(enc::h264enc_fmo_group_done(f, 0), 0);
    EXPECT_EQ(enc::h264enc_fmo_set_slice_end(f, 98), -1);
    EXPECT_EQ(enc::h264enc_fmo_group_done(f, 0), 1);
    EXPECT_EQ(enc::slice_group_picture_done(), 0);
    enc::h264enc_fmo_start_picture(f);
    EXPECT_EQ(enc::h264enc_fmo_slice_start(f, 0), 0);
    EXPECT_EQ(slice_group_of_mb(f.map, 50), 0);
    // A field picture walks only the first half of the map.
    f.field_picture = true;
    EXPECT_EQ(enc::h264enc_fmo_next_mb(f, 48), -1);
}

TEST(SliceGroupMap, DispersedRowsAlternate)
{
    enc::EncoderFmo f;
    enc::FmoSettings s;
    s.num_slice_groups_minus1 = 1;
    s.type = 1;
    enc::h264enc_fmo_init(f, 4, 3, s);
    EXPECT_EQ(f.map.MBAmap, std::vector<int>({1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0}));
    enc::h264enc_fmo_start_picture(f);
    EXPECT_EQ(enc::h264enc_fmo_slice_start(f, 0), 1);
    EXPECT_EQ(enc::h264enc_fmo_next_mb(f, 1), 3);
    EXPECT_EQ(enc::h264enc_fmo_next_mb(f, 3), 4);
    EXPECT_EQ(enc::h264enc_fmo_slice_start(f, 1), 0);
}

TEST(SliceGroupMap, BoxIncludesItsBorders)
{
    enc::EncoderFmo f;
    enc::FmoSettings s;
    s.num_slice_groups_minus1 = 1;
    s.type = 3;
    s.top_left_mb = 6;      // column 1, row 1 of a 5-wide map
    s.bottom_right_mb = 13; // column 3, row 2
    enc::h264enc_fmo_init(f, 5, 4, s);
    const std::vector<int> expect = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(f.map.MBAmap, expect);
}

TEST(SliceGroupMap, UngeneratedAndUnknownTypesEndTheRun)
{
    for (int type : {0, 2, 7}) {
        zn::MessageRecorder rec;
        enc::EncoderFmo f;
        enc::FmoSettings s;
        s.num_slice_groups_minus1 = 1;
        s.type = type;
        try {
            enc::h264enc_fmo_init(f, 11, 9, s);
            FAIL() << type;
        } catch (const H264FatalError &e) {
            EXPECT_EQ(e.ExitCode(), -1);
        }
        EXPECT_EQ(rec.Count(), 1u);
    }
}

TEST(SliceGroupMap, EvolvingMapsGrowByTheChangeRateAndStartOver)
{
    for (int type : {4, 5, 6}) {
        for (int dir : {0, 1}) {
            enc::EncoderFmo f;
            enc::FmoSettings s;
            s.num_slice_groups_minus1 = 1;
            s.type = type;
            s.change_direction = dir;
            s.change_rate = 4; // five macroblocks per picture
            enc::h264enc_fmo_init(f, 11, 9, s);
            EXPECT_EQ(std::count(f.map.MBAmap.begin(), f.map.MBAmap.end(), 0), 0);
            std::vector<int> previous = f.map.MBAmap;
            for (int pic = 1; pic <= 20; ++pic) {
                enc::h264enc_fmo_update(f);
                const int inGroup0 =
                    static_cast<int>(std::count(f.map.MBAmap.begin(), f.map.MBAmap.end(), 0));
                EXPECT_EQ(inGroup0, std::min(5 * pic, 99)) << type << " " << dir << " " << pic;
                // Growth only: a macroblock in group 0 stays there.
                for (size_t i = 0; i < previous.size(); ++i) {
                    if (previous[i] == 0) {
                        ASSERT_EQ(f.map.MBAmap[i], 0);
                    }
                }
                previous = f.map.MBAmap;
            }
            enc::h264enc_fmo_update(f); // the map was complete: start over
            EXPECT_EQ(std::count(f.map.MBAmap.begin(), f.map.MBAmap.end(), 0), 5);
        }
    }
}

// The map sums the units of a picture in 64 bits, so the largest rate a settings file holds (2^31 - 1,
// where rate + 1 overflowed an int) makes the map whole at the first picture, and again at each.
TEST(SliceGroupMap, ChangeRateOverflowingAnIntMakesTheMapWholeAtOnce)
{
    for (int type : {4, 5, 6}) {
        enc::EncoderFmo f;
        enc::FmoSettings s;
        s.num_slice_groups_minus1 = 1;
        s.type = type;
        s.change_rate = std::numeric_limits<int>::max();
        enc::h264enc_fmo_init(f, 11, 9, s);
        for (int pic = 1; pic <= 3; ++pic) {
            enc::h264enc_fmo_update(f);
            EXPECT_EQ(std::count(f.map.MBAmap.begin(), f.map.MBAmap.end(), 0), 99) << type << " " << pic;
        }
    }
}

// A whole run with that rate (map type 6, where a real run met the overflow): the map is whole from the
// first picture, and the decoder's pictures equal the encoder's reconstruction.
TEST(SliceGroupMap, AWipeWhoseChangeRatePlusOneOverflowedAnIntRoundTrips)
{
    const int w = 48, h = 32, frames = 3;
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), enctest::SyntheticPan(w, h, frames, 1, 1)));
    auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
    v.FrameSkip = 0;
    v.NumberBFrames = 0;
    const std::vector<std::string> extra = {"num_slice_groups_minus1 = 1", "FmoType = 6",
                                            "FmoChangeRate = 2147483647",
                                            "ReconFile = \"" + dir.File("rec.yuv") + "\""};
    const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, extra));
    ASSERT_TRUE(e.ok) << e.message;
    const enctest::DecodeResult d = enctest::DecodeH264(dir.File("out.264"));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.pictures, frames);
    const std::vector<unsigned char> rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
    EXPECT_EQ(enctest::FirstDifference(std::vector<uint8_t>(rec.begin(), rec.end()), d.yuv), -1);
}

// The stream's first picture parameter set, read back by the decoder.
PPS FirstPps(const std::vector<unsigned char> &stream)
{
    const unsigned char code[] = {0, 0, 0, 1, 0x68};
    const auto at = std::search(stream.begin(), stream.end(), std::begin(code), std::end(code));
    NALU n;
    if (at == stream.end())
        return PPS();
    const auto next = std::search(at + 4, stream.end(), std::begin(code), std::begin(code) + 4);
    n.buf.assign(at + 4, next);
    n.len = static_cast<int>(n.buf.size());
    n.capacity = n.len;
    n.nal_unit_type = 8;
    n.nal_ref_idc = 3;
    H264DecoderState dec;
    h264dec_process_pps(dec, n);
    return dec.pps_table[0];
}

// Box-out and raster maps send their change rate as ue(v), which holds at most 65534: the rate of
// 2^31 - 1 ended the run at the parameter set ("ue(v): value 2147483647 cannot be coded") and left the
// sequence parameter set alone in the file. Every rate from the picture's units on fills the map at the
// first picture, so the stream carries the smallest of them, and the decoder's pictures equal the
// encoder's reconstruction.
TEST(SliceGroupMap, GrowingMapsSendAChangeRateTheCodeCannotHoldAsTheWholeMap)
{
    const int w = 48, h = 32, frames = 3, units = 6;
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), enctest::SyntheticPan(w, h, frames, 1, 1)));
    const struct
    {
        int type, direction, rate, sent;
    } cases[] = {
        {4, 0, std::numeric_limits<int>::max(), units - 1},
        {4, 1, std::numeric_limits<int>::max(), units - 1},
        {5, 0, std::numeric_limits<int>::max(), units - 1},
        {5, 1, std::numeric_limits<int>::max(), units - 1},
        {5, 0, 65535, units - 1},
        {4, 0, units - 1, units - 1},
        {5, 1, units - 2, units - 2}, // grows over two pictures: sent as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(
            zn::Format("FmoType %d, FmoChangeDirection %d, FmoChangeRate %d", c.type, c.direction, c.rate));
        auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
        v.FrameSkip = 0;
        v.NumberBFrames = 0;
        const std::vector<std::string> extra = {
            "num_slice_groups_minus1 = 1", zn::Format("FmoType = %d", c.type),
            zn::Format("FmoChangeDirection = %d", c.direction), zn::Format("FmoChangeRate = %d", c.rate),
            "ReconFile = \"" + dir.File("rec.yuv") + "\""};
        const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, extra));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<unsigned char> stream = zntest::ReadFileBytes(dir.File("out.264"));
        const PPS pps = FirstPps(stream);
        ASSERT_EQ(pps.Valid, 1);
        EXPECT_EQ(pps.mb_slice_group_map_type, c.type);
        EXPECT_EQ(pps.slice_group_change_rate_minus1, c.sent);
        const enctest::DecodeResult d = enctest::DecodeH264(dir.File("out.264"));
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_EQ(d.pictures, frames);
        const std::vector<unsigned char> rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
        EXPECT_EQ(enctest::FirstDifference(std::vector<uint8_t>(rec.begin(), rec.end()), d.yuv), -1);
    }
}

TEST(SliceGroupMap, EvolvingMapShapes)
{
    enc::FmoSettings s;
    s.num_slice_groups_minus1 = 1;
    s.change_rate = 2;
    enc::EncoderFmo f;
    // Raster from the first macroblock, and back from the last.
    s.type = 5;
    enc::h264enc_fmo_init(f, 4, 2, s);
    enc::h264enc_fmo_update(f);
    EXPECT_EQ(f.map.MBAmap, std::vector<int>({0, 0, 0, 1, 1, 1, 1, 1}));
    s.change_direction = 1;
    enc::h264enc_fmo_init(f, 4, 2, s);
    enc::h264enc_fmo_update(f);
    EXPECT_EQ(f.map.MBAmap, std::vector<int>({1, 1, 1, 1, 1, 0, 0, 0}));
    // Wipe: column by column.
    s.type = 6;
    s.change_direction = 0;
    enc::h264enc_fmo_init(f, 4, 2, s);
    enc::h264enc_fmo_update(f);
    EXPECT_EQ(f.map.MBAmap, std::vector<int>({0, 0, 1, 1, 0, 1, 1, 1}));
    // Box-out starts at the centre macroblock.
    s.type = 4;
    s.change_rate = 0;
    enc::h264enc_fmo_init(f, 5, 5, s);
    enc::h264enc_fmo_update(f);
    EXPECT_EQ(f.map.MBAmap[12], 0);
}

} // namespace

} // namespace enc_slice_group_test
