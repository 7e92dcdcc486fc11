// A slice whose data ends early. A CAVLC slice that lost its last bytes used to decode as if it were
// whole: its reads ran on through the stop bit into zeros, and the picture's last macroblock ended the
// slice without asking whether data was left, so damaged pictures were shown without a word; where
// what was left ended on a whole macroblock the slice read as a shorter one, and the picture was
// dropped silently when the next one began. Now the run ends with one message and shows only what the
// intact stream shows. A CABAC slice ending a picture or a slice group was not asked either: it must
// read its end-of-slice bin there and have taken in exactly its data. Also: a later picture cut
// between its slices is said, and a byte stream cut before its first slice is called cut, not a file
// of RTP packets.
#include "cut_judge.h"
#include "h264/support/picture_model.h"
#include "h264/support/run_streams.h"
#include "h264dec/decoder_run.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace short_slice_test { // one namespace per test file: a folder compiles as one source

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t> &stream, size_t from, size_t to)
{
    return std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                stream.begin() + static_cast<std::ptrdiff_t>(to));
}

// The stream with one byte more at the end of a slice unit: its old stop bit becomes data.
std::vector<uint8_t> SliceWithByteMore(const std::vector<uint8_t> &stream, const cutcheck::SliceUnit &unit)
{
    std::vector<uint8_t> out = Slice(stream, 0, unit.end);
    out.push_back(0x80);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(unit.end), stream.end());
    return out;
}

// The run of `damaged` ends with one message, `says` (or one holding it, unless `exact`), after the
// intact decode's first `shown` pictures.
void ExpectTold(const h264test::DecodeRunResult &intact, const std::vector<uint8_t> &damaged,
                const std::string &says, size_t shown, bool exact)
{
    const h264test::DecodeRunResult r = h264test::DecodeRun(damaged);
    ASSERT_TRUE(r.failed);
    if (exact) {
        EXPECT_EQ(r.message, says);
    } else {
        EXPECT_NE(r.message.find(says), std::string::npos) << r.message;
    }
    EXPECT_EQ(r.messages_shown, 1);
    ASSERT_EQ(r.sink->decoded.size(), shown) << r.message;
    for (size_t k = 0; k < shown; ++k)
        EXPECT_EQ(h264test::FirstDifference(intact.sink->decoded[k], r.sink->decoded[k]), "") << k;
}

} // namespace

// The test-side writer's stream of 3x2 macroblocks, I0 P3 B1 B2 in CAVLC: four slice units of a few
// dozen bytes each. Each row damages one unit and names what the run must say; the pictures decoded
// before the message are the intact stream's.
TEST(H264ShortSlice, ACavlcSliceThatEndsEarlyEndsTheRunWithOneMessage)
{
    const std::vector<uint8_t> stream = h264test::IbbpStream(false);
    const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
    ASSERT_FALSE(intact.failed) << intact.message;
    ASSERT_EQ(intact.sink->decoded.size(), 4u);
    const std::vector<cutcheck::SliceUnit> units = cutcheck::SliceUnits(stream);
    ASSERT_EQ(units.size(), 4u);
    const struct
    {
        const char *name;
        std::vector<uint8_t> damaged;
        const char *says;
        size_t shown; // pictures decoded before the message
    } rows[] = {
        {"the I picture less its last byte", cutcheck::SliceLessBytes(stream, units[0], 1),
         "the slice data ends inside the macroblock (picture 0, macroblock ", 0},
        {"the P picture less its last byte", cutcheck::SliceLessBytes(stream, units[1], 1),
         "the slice data ends inside the macroblock (picture 1, macroblock ", 1},
        {"the P picture less its last 3 bytes", cutcheck::SliceLessBytes(stream, units[1], 3),
         "the slice data ends inside the macroblock (picture 1, macroblock ", 1},
        // What is left ends on a whole macroblock: the slice reads as one macroblock shorter.
        {"the first B picture less its last 2 bytes", cutcheck::SliceLessBytes(stream, units[2], 2),
         "Picture 2 lacks 1 of its 6 macroblocks, from macroblock 5 on: the data of a slice ends before "
         "its last macroblock",
         2},
        {"the I picture with a byte more", SliceWithByteMore(stream, units[0]),
         "the slice holds data after its last macroblock (picture 0, macroblock 5)", 0},
        // The header itself runs out of data: what it read beyond is no value to report.
        {"the stream cut after the last B picture's unit header", Slice(stream, 0, units[3].header + 1),
         "SH: the slice data ends inside the slice header: the slice is cut short (after 3 whole pictures)",
         3},
        {"the stream cut 2 bytes into the P picture", Slice(stream, 0, units[1].header + 2),
         "SH: the slice data ends inside the slice header: the slice is cut short (after 1 whole picture)",
         1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ExpectTold(intact, row.damaged, row.says, row.shown, false);
    }
}

// A CABAC slice's data was never checked to end at the picture's last macroblock, nor at a slice
// group's: the reader stopped there before the end-of-slice bin, so a slice with data left, or one
// whose arithmetic code had read past its stop bit into the alignment zeros, passed as whole. The
// test-side writer's 3x2 stream I0 P3 B1 B2, and the encoder's 3x2 I P P in two dispersed slice groups
// (a slice each) and in slices of 3 macroblocks.
TEST(H264ShortSlice, ACabacSliceMustEndAtItsLastMacroblock)
{
    const std::vector<uint8_t> ibbp = h264test::IbbpStream(true);
    const std::vector<uint8_t> groups =
        cutcheck::EncoderStream(48, 32, 3, {"SymbolMode = 1", "num_slice_groups_minus1 = 1", "FmoType = 1"});
    const std::vector<uint8_t> slices =
        cutcheck::EncoderStream(48, 32, 3, {"SymbolMode = 1", "SliceMode = 1", "SliceArgument = 3"});
    const struct
    {
        const char *name;
        const std::vector<uint8_t> &stream;
        int unit;
        int change; // 0: a byte more; > 0: that many bytes less; < 0: the last byte inverted
        const char *says;
        size_t shown;
    } rows[] = {
        {"the I picture with a byte more", ibbp, 0, 0,
         "the slice holds data after its last macroblock (picture 0, macroblock 5)", 0},
        // Pictures are named in decoding order, B pictures counted: B2 is picture 3.
        {"the last B picture with a byte more", ibbp, 3, 0,
         "the slice holds data after its last macroblock (picture 3, macroblock 5)", 3},
        {"the P picture with its last byte inverted", ibbp, 1, -1,
         "the slice holds data after its last macroblock (picture 1, macroblock 5)", 1},
        {"the P picture less its last byte", ibbp, 1, 1,
         "mvd: the slice data ends inside the macroblock (picture 1, macroblock 5)", 1},
        {"the first slice of 3 with a byte more", slices, 0, 0,
         "the slice holds data after its last macroblock (picture 0, macroblock 2)", 0},
        {"the last slice of the second picture with its last byte inverted", slices, 3, -1,
         "the slice holds data after its last macroblock (picture 1, macroblock 5)", 1},
        {"the I picture's first group with a byte more", groups, 0, 0,
         "the slice holds data after its last macroblock (picture 0, macroblock 5)", 0},
        {"the I picture's second group with a byte more", groups, 1, 0,
         "the slice holds data after its last macroblock (picture 0, macroblock 4)", 0},
        {"the first P picture's first group with its last byte inverted", groups, 2, -1,
         "coded_block_pattern: the slice data ends inside the macroblock (picture 1, macroblock 5)", 1},
        {"the last P picture's first group less its last byte", groups, 4, 1,
         "coefficients: the slice data ends inside the macroblock (picture 2, macroblock 5)", 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const h264test::DecodeRunResult intact = h264test::DecodeRun(row.stream);
        ASSERT_FALSE(intact.failed) << intact.message;
        const std::vector<cutcheck::SliceUnit> units = cutcheck::SliceUnits(row.stream);
        ASSERT_GT(units.size(), static_cast<size_t>(row.unit));
        const cutcheck::SliceUnit &unit = units[static_cast<size_t>(row.unit)];
        std::vector<uint8_t> damaged;
        if (row.change == 0) {
            damaged = SliceWithByteMore(row.stream, unit);
        } else if (row.change > 0) {
            damaged = cutcheck::SliceLessBytes(row.stream, unit, static_cast<size_t>(row.change));
        } else {
            damaged = row.stream;
            damaged[unit.end - 1] ^= 0xff;
        }
        ExpectTold(intact, damaged, row.says, row.shown, true);
    }
}

// Encoder streams in CABAC: every byte of the macroblock data of each picture's last slice, and of
// each slice group's, inverted in turn, with and without the slice's last 3 bytes (the slice headers
// are left alone: a header field changed to another legal value is no damage a decoder can see). A
// run that differs from the intact decode must be told, with one message and no damaged picture shown.
TEST(H264ShortSlice, CabacDamageInAPicturesOrAGroupsLastSliceIsTold)
{
    const struct
    {
        const char *name;
        std::vector<std::string> settings;
        bool last_of_frame; // only the frame's last slice: the others are not the last of anything
    } streams[] = {
        {"I B P frames", {"NumberBFrames = 1", "FrameSkip = 1"}, false},
        {"frames in slices of 3 macroblocks", {"SliceMode = 1", "SliceArgument = 3"}, true},
        {"macroblock-adaptive frames", {"InterlaceCodingOption = 3", "RDOptimization = 1"}, false},
        {"field pictures", {"InterlaceCodingOption = 2"}, false},
        {"two dispersed slice groups", {"num_slice_groups_minus1 = 1", "FmoType = 1"}, false},
        {"macroblock-adaptive frames in two dispersed slice groups",
         {"InterlaceCodingOption = 3", "RDOptimization = 1", "num_slice_groups_minus1 = 1", "FmoType = 1"},
         false},
        {"a box-out slice group growing by 2",
         {"num_slice_groups_minus1 = 1", "FmoType = 3", "FmoChangeRate = 2", "FmoTopLeftMB = 0",
          "FmoBottomRightMB = 2"},
         false},
    };
    for (const auto &s : streams)
        for (const size_t drop : {0, 3}) {
            const std::string name = zn::Format("%s, less %zu bytes", s.name, drop);
            SCOPED_TRACE(name);
            std::vector<std::string> settings = s.settings;
            settings.push_back("SymbolMode = 1");
            const std::vector<uint8_t> stream = cutcheck::EncoderStream(48, 32, 3, settings);
            ASSERT_FALSE(stream.empty());
            const cutcheck::Tally t = cutcheck::SweepFlips(stream, drop, s.last_of_frame);
            std::printf("%s: %s\n", name.c_str(), t.Line().c_str());
            for (const std::string &f : t.faults)
                ADD_FAILURE() << f;
            EXPECT_GE(t.runs, 100);
            EXPECT_EQ(t.silent_differ, 0);
            EXPECT_EQ(t.shown_damaged, 0);
            EXPECT_EQ(t.extra_messages, 0);
        }
}

// Encoder streams in CAVLC and CABAC, in frames, slices and fields: every slice unit less its last 1 to
// 4 bytes, the rest of the stream kept. No run may end silently with pictures that differ from the
// intact decode, nor show a damaged picture before its message. (The sweep over every coding mode and
// every cut position is the heavy test's.)
TEST(H264ShortSlice, EverySliceLessItsLastBytesIsToldInEitherEntropyCoder)
{
    const struct
    {
        const char *name;
        std::vector<std::string> settings;
    } streams[] = {
        {"I B P frames", {"NumberBFrames = 1", "FrameSkip = 1"}},
        {"slices of 5 macroblocks",
         {"NumberBFrames = 0", "FrameSkip = 0", "SliceMode = 1", "SliceArgument = 5"}},
        {"field pictures", {"NumberBFrames = 0", "FrameSkip = 0", "InterlaceCodingOption = 2"}},
    };
    for (const auto &s : streams)
        for (const int symbolMode : {0, 1}) {
            const std::string name = zn::Format("%s, %s", s.name, symbolMode ? "CABAC" : "CAVLC");
            SCOPED_TRACE(name);
            std::vector<std::string> settings = s.settings;
            settings.push_back(zn::Format("SymbolMode = %d", symbolMode));
            const std::vector<uint8_t> stream = cutcheck::EncoderStream(64, 64, 5, settings);
            ASSERT_FALSE(stream.empty());
            const cutcheck::Tally t = cutcheck::SweepSliceEnds(stream);
            std::printf("%s: %s\n", name.c_str(), t.Line().c_str());
            for (const std::string &f : t.faults)
                ADD_FAILURE() << f;
            EXPECT_GE(t.runs, 20);
            EXPECT_EQ(t.silent_differ, 0);
            EXPECT_EQ(t.shown_damaged, 0);
            EXPECT_EQ(t.extra_messages, 0);
        }
}

// A picture after the first cut between its slices, or after its first field, was dropped without a
// word (only a first picture cut so was said). Encoder streams of 64x64 in slices of 8 macroblocks
// (two a picture, or one a field), cut at the start code of picture 2's second slice unit.
TEST(H264ShortSlice, ALaterPictureCutBetweenItsSlicesIsSaid)
{
    const struct
    {
        const char *name;
        std::vector<std::string> settings;
        const char *says;
    } rows[] = {
        {"frames",
         {"SymbolMode = 0", "SliceMode = 1", "SliceArgument = 8"},
         "The byte stream is cut after 2 whole pictures: the byte stream ends inside the picture, before its "
         "last macroblock (picture 2, macroblock 7)"},
        {"fields",
         {"SymbolMode = 1", "SliceMode = 1", "SliceArgument = 8", "InterlaceCodingOption = 2"},
         "The byte stream is cut after 2 whole pictures: the byte stream ends after the first field of the "
         "picture (picture 2)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> settings = row.settings;
        settings.insert(settings.end(), {"NumberBFrames = 0", "FrameSkip = 0"});
        const std::vector<uint8_t> stream = cutcheck::EncoderStream(64, 64, 4, settings);
        ASSERT_FALSE(stream.empty());
        const std::vector<cutcheck::SliceUnit> units = cutcheck::SliceUnits(stream);
        ASSERT_EQ(units.size(), 8u);
        const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
        const h264test::DecodeRunResult r = h264test::DecodeRun(Slice(stream, 0, units[5].code));
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.message, row.says);
        EXPECT_EQ(r.messages_shown, 1);
        ASSERT_EQ(r.sink->decoded.size(), 2u);
        for (size_t k = 0; k < 2; ++k)
            EXPECT_EQ(h264test::FirstDifference(intact.sink->decoded[k], r.sink->decoded[k]), "") << k;
    }
}

// A byte stream cut before its first slice (parameter sets at most, as `head -c 20` leaves) is a cut
// stream: it used to be called a file that is no byte stream ("a file of RTP packets is not one").
// Where the cut falls inside a parameter set, that set's reader names the cut.
TEST(H264ShortSlice, AByteStreamCutBeforeItsFirstSliceIsCalledCut)
{
    zntest::ScratchDir dir;
    const std::string buckets = h264test::WriteLeakyBucketFile(dir.Path());
    ASSERT_FALSE(buckets.empty());
    const std::vector<uint8_t> stream = h264test::IntraStream(false);
    const std::vector<cutcheck::SliceUnit> units = cutcheck::SliceUnits(stream);
    ASSERT_FALSE(units.empty());
    ASSERT_GT(units[0].header, 20u) << "the fixture's parameter sets are shorter than the cuts";
    const std::string file = dir.File("cut.264");
    for (const size_t cut : {4, 5, 6, 10, 16, 20, 24}) {
        SCOPED_TRACE(zn::Format("cut at byte %zu", cut));
        ASSERT_TRUE(h264test::WriteBytes(file, Slice(stream, 0, std::min(cut, units[0].header))));
        zn::MessageRecorder boxes;
        std::string message;
        try {
            H264Decoder(file, "", buckets, false, false, nullptr);
        } catch (const zn::RunAborted &e) {
            message = e.what();
        }
        // Before the first slice, or inside a parameter set, whose fields then run past its data.
        const bool cutSeen =
            message == file + " is cut before its first picture: the byte stream ends before its "
                              "first slice" ||
            message.find("parameter set: the byte stream is cut") != std::string::npos;
        EXPECT_TRUE(cutSeen) << message;
        EXPECT_EQ(boxes.Count(), 1u);
    }
}

} // namespace short_slice_test
