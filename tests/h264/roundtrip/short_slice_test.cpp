// A slice whose data ends early. A CAVLC slice that lost its last bytes used to decode as if it were
// whole: its reads ran on through the stop bit into zeros, and the picture's last macroblock ended the
// slice without asking whether data was left, so damaged pictures were shown without a word; where
// what was left ended on a whole macroblock the slice read as a shorter one, and the picture was
// dropped silently when the next one began. Now the run ends with one message and shows only what the
// intact stream shows, as it does for CABAC. Also: a later picture cut between its slices is said,
// and a byte stream cut before its first slice is called cut, not a file of RTP packets.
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
        {"the stream cut after the last B picture's unit header", Slice(stream, 0, units[3].header + 1),
         "the slice data ends inside the macroblock (picture 2, macroblock 0)", 3},
        {"the stream cut 2 bytes into the P picture", Slice(stream, 0, units[1].header + 2),
         "the slice data ends inside the macroblock (picture 1, macroblock 0)", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const h264test::DecodeRunResult r = h264test::DecodeRun(row.damaged);
        ASSERT_TRUE(r.failed);
        EXPECT_NE(r.message.find(row.says), std::string::npos) << r.message;
        EXPECT_EQ(r.messages_shown, 1);
        ASSERT_EQ(r.sink->decoded.size(), row.shown);
        for (size_t k = 0; k < row.shown; ++k)
            EXPECT_EQ(h264test::FirstDifference(intact.sink->decoded[k], r.sink->decoded[k]), "") << k;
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
        const bool cut = message == file +
                                        " is cut before its first picture: the byte stream ends before its "
                                        "first slice" ||
                         message.find("parameter set: the byte stream is cut") != std::string::npos;
        EXPECT_TRUE(cut) << message;
        EXPECT_EQ(boxes.Count(), 1u);
    }
}

} // namespace short_slice_test
