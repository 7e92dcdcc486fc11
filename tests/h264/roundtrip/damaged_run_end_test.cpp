// Runs that end on damage, judged against the intact decode of the same encoder stream and against the
// pictures the run wrote (output file, save file and document). A run that ended on damage used to lose
// the reference picture waiting for display order: "cut after 4 whole pictures", and 3 written. Damage in
// a bottom field was named as a field missing ("a top field must be followed by its bottom field") or
// as the odd value the zeros after the data made; a lost reference picture decoded silently and wrong.
// Now every whole picture is written, in display order, the damaged one never, and the message's count
// is the pictures written; a cut slice header and a field lacking macroblocks say so; a gap in frame_num
// is told once.
#include "cut_judge.h"
#include "h264/support/picture_model.h"
#include "h264/support/recording_host.h"
#include "h264/support/run_streams.h"
#include "h264dec/decoder_run.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace damaged_run_end_test { // one namespace per test file: a folder compiles as one source

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Prefix(const Bytes &stream, size_t end)
{
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end));
}

// The stream with [from, to) taken out.
Bytes Without(const Bytes &stream, size_t from, size_t to)
{
    Bytes out = Prefix(stream, from);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(to), stream.end());
    return out;
}

// Slice unit u keeps its header byte and `bytes` bytes after it; the rest of the stream follows.
Bytes SliceKeeps(const Bytes &stream, const cutcheck::SliceUnit &u, size_t bytes)
{
    return Without(stream, u.header + 1 + bytes, u.end);
}

// What the whole run made of a stream: its message and boxes, and the pictures it wrote to the output
// file, to the save file and to the document.
struct Written
{
    std::string message;
    size_t boxes = 0, displays = 0;
    std::vector<Bytes> output, saved;
};

std::vector<Bytes> Frames(const std::vector<unsigned char> &file, size_t frame)
{
    std::vector<Bytes> frames;
    for (size_t at = 0; at + frame <= file.size(); at += frame)
        frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + frame));
    if (file.size() % frame)
        ADD_FAILURE() << "a file of " << file.size() << " bytes holds no whole number of frames";
    return frames;
}

Written RunEntry(const Bytes &stream, int w, int h)
{
    zntest::ScratchDir dir;
    const std::string buckets = h264test::WriteLeakyBucketFile(dir.Path());
    EXPECT_TRUE(h264test::WriteBytes(dir.File("clip.264"), stream));
    Written r;
    h264test::RecordingHost host;
    host.save = std::make_unique<CYuvFileWriter>(dir.File("saved.yuv"));
    zn::MessageRecorder boxes;
    try {
        H264Decoder(dir.File("clip.264"), dir.File("out.yuv"), buckets, false, false, &host);
    } catch (const zn::RunAborted &e) {
        r.message = e.what();
        // The file name leads the run's own messages; the tables name the stream alike.
        const std::string file = dir.File("clip.264");
        if (r.message.rfind(file, 0) == 0)
            r.message = "The byte stream" + r.message.substr(file.size());
    }
    host.save.reset();
    r.boxes = boxes.Count();
    r.displays = host.displays.size();
    const size_t frame = static_cast<size_t>(w * h * 3 / 2);
    r.output = Frames(zntest::ReadFileBytes(dir.File("out.yuv")), frame);
    r.saved = Frames(zntest::ReadFileBytes(dir.File("saved.yuv")), frame);
    return r;
}

// The count of whole pictures a message gives, -1 when it gives none.
int Count(const std::string &message)
{
    std::smatch m;
    if (std::regex_search(message, m, std::regex("after ([0-9]+) whole picture")))
        return std::stoi(m[1]);
    if (std::regex_search(message, std::regex("(inside|before) its first picture|before any whole picture")))
        return 0;
    return -1;
}

// A damaged copy of an encoder stream and what its run must do: its message holds `says`, and the
// pictures decoded whole are the first `whole` of the intact stream in decoding order. A stream that
// is only shorter (`told` false) is whole: no message.
struct Damage
{
    std::string name;
    Bytes bytes;
    std::string says;
    size_t whole;
    bool told = true;
};

// The intact run of `stream`, and for each decoding-order picture its place in display order.
struct Intact
{
    Written written;
    std::vector<size_t> display; // by decoding order
};

Intact IntactRun(const Bytes &stream, int w, int h)
{
    Intact in;
    in.written = RunEntry(stream, w, h);
    EXPECT_EQ(in.written.message, "");
    const h264test::DecodeRunResult r = h264test::DecodeRun(stream);
    EXPECT_FALSE(r.failed) << r.message;
    for (const h264test::Picture &p : r.sink->decoded) {
        size_t k = 0;
        while (k < r.sink->output.size() && h264test::FirstDifference(r.sink->output[k], p) != "")
            ++k;
        EXPECT_LT(k, r.sink->output.size()) << "a decoded picture that is never output";
        in.display.push_back(k);
    }
    return in;
}

// Runs the damaged stream: one message that holds `says`, whose count (if it gives one) is the pictures
// written; the pictures written are the whole ones, in display order, as the intact run wrote them, to
// the output file, the save file and the document alike.
void Expect(const Intact &intact, const Damage &d, int w, int h)
{
    SCOPED_TRACE(d.name);
    const Written r = RunEntry(d.bytes, w, h);
    ASSERT_NE(r.message, "") << "no message";
    EXPECT_NE(r.message.find(d.says), std::string::npos) << r.message;
    EXPECT_FALSE(cutcheck::Misnamed(r.message)) << r.message;
    EXPECT_EQ(r.boxes, 1u);
    std::vector<size_t> shown(intact.display.begin(),
                              intact.display.begin() + static_cast<std::ptrdiff_t>(d.whole));
    std::sort(shown.begin(), shown.end());
    ASSERT_EQ(r.output.size(), shown.size()) << r.message;
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_TRUE(r.output[k] == intact.written.output[shown[k]]) << "picture " << k << " written";
    EXPECT_TRUE(r.saved == r.output);
    EXPECT_EQ(r.displays, r.output.size());
    if (Count(r.message) >= 0) {
        EXPECT_EQ(static_cast<size_t>(Count(r.message)), r.output.size()) << r.message;
    }
}

std::vector<std::string> With(std::vector<std::string> settings, int symbolMode)
{
    settings.push_back(zn::Format("SymbolMode = %d", symbolMode));
    return settings;
}

} // namespace

// I0 P2 B1 P4 B3 in decoding order, two slices a picture: damage in the last B picture leaves P4 whole
// and waiting for display order, which the run used to drop. Damage in P4 itself leaves P2 waiting only
// until P4 starts; a lost P4 is a gap in frame_num, told at B3.
TEST(H264DamagedRunEnd, TheReferencePictureWaitingForDisplayIsWrittenWhenDamageEndsTheRun)
{
    const int w = 64, h = 32;
    for (const int symbolMode : {0, 1}) {
        SCOPED_TRACE(symbolMode ? "CABAC" : "CAVLC");
        const Bytes stream = cutcheck::EncoderStream(
            w, h, 5,
            With({"NumberBFrames = 1", "FrameSkip = 1", "SliceMode = 1", "SliceArgument = 4"}, symbolMode));
        ASSERT_FALSE(stream.empty());
        const std::vector<cutcheck::SliceUnit> u = cutcheck::SliceUnits(stream);
        ASSERT_EQ(u.size(), 10u);
        const Intact intact = IntactRun(stream, w, h);
        ASSERT_EQ(intact.written.output.size(), 5u);
        ASSERT_EQ(intact.display, (std::vector<size_t>{0, 2, 1, 4, 3}));
        const std::string ends = "the slice data ends inside the macroblock";
        std::vector<Damage> rows = {
            {"cut at the last B picture's second slice", Prefix(stream, u[9].code),
             "The byte stream is cut after 4 whole pictures: the byte stream ends inside the picture", 4},
            {"the last B picture's second slice lost", Without(stream, u[9].code, u[9].end),
             "The byte stream is cut after 4 whole pictures: the byte stream ends inside the picture", 4},
            {"the last B picture's first slice less 1 byte", cutcheck::SliceLessBytes(stream, u[8], 1), ends,
             4},
            {"cut 2 bytes into the last B picture's second slice", Prefix(stream, u[9].header + 2),
             "SH: the slice data ends inside the slice header: the slice is cut short (after 4 whole "
             "pictures)",
             4},
            {"the last P picture's first slice less 1 byte", cutcheck::SliceLessBytes(stream, u[6], 1), ends,
             3},
            {"the last P picture lost", Without(stream, u[6].code, u[7].end),
             "The byte stream is damaged after 3 whole pictures: picture(s) missing before picture 3 "
             "(frame_num jumps from 1 to 3, and the sequence parameter set allows no gap)",
             3},
            {"cut at the last P picture", Prefix(stream, u[6].code), "", 3, false},
        };
        for (size_t bytes = 1; bytes <= 3; ++bytes)
            rows.push_back({zn::Format("the last B picture's second slice less %zu bytes", bytes),
                            cutcheck::SliceLessBytes(stream, u[9], bytes), "", 4});
        for (const Damage &d : rows) {
            if (!d.told) {
                // A stream cut between pictures is whole, one group shorter: no message, every picture.
                SCOPED_TRACE(d.name);
                const Written r = RunEntry(d.bytes, w, h);
                EXPECT_EQ(r.message, "");
                EXPECT_EQ(r.boxes, 0u);
                EXPECT_EQ(r.output.size(), d.whole);
                continue;
            }
            Expect(intact, d, w, h);
        }
    }
}

// Field pictures I P B P B in slices of 4 macroblocks: each field of 8 macroblocks has two slices. Every
// bottom-field slice less 1 to 4 bytes, keeping only 1 to 3 bytes, the stream cut 1 to 3 bytes into it,
// or lost.
TEST(H264DamagedRunEnd, DamageInABottomFieldIsToldAsACutSliceNotAsAMissingField)
{
    const int w = 64, h = 64;
    for (const int symbolMode : {0, 1}) {
        SCOPED_TRACE(symbolMode ? "CABAC" : "CAVLC");
        const Bytes stream =
            cutcheck::EncoderStream(w, h, 5,
                                    With({"InterlaceCodingOption = 2", "NumberBFrames = 1", "FrameSkip = 1",
                                          "SliceMode = 1", "SliceArgument = 4"},
                                         symbolMode));
        ASSERT_FALSE(stream.empty());
        const std::vector<cutcheck::SliceUnit> u = cutcheck::SliceUnits(stream);
        ASSERT_EQ(u.size(), 20u); // 5 pictures, 2 fields of 2 slices
        const Intact intact = IntactRun(stream, w, h);
        ASSERT_EQ(intact.written.output.size(), 5u);
        int rows = 0;
        for (size_t k = 0; k < u.size(); ++k) {
            if (k % 4 < 2)
                continue; // a top-field slice
            const size_t picture = k / 4;
            const std::string unit = zn::Format("picture %zu's bottom-field slice %zu", picture, k % 2 + 1);
            // A slice that loses its end: inside a macroblock, or on a whole one (the field lacks the rest).
            for (size_t bytes = 1; bytes <= 4; ++bytes, ++rows)
                Expect(intact,
                       {unit + zn::Format(" less %zu bytes", bytes),
                        cutcheck::SliceLessBytes(stream, u[k], bytes), "", picture},
                       w, h);
            for (size_t bytes = 1; bytes <= 3; ++bytes, rows += 2) {
                const std::string says = zn::Format(
                    "SH: the slice data ends inside the slice header: the slice is cut short (%s)",
                    picture == 0
                        ? "before any whole picture"
                        : zn::Format("after %zu whole picture%s", picture, picture == 1 ? "" : "s").c_str());
                Expect(intact,
                       {unit + zn::Format(" keeps %zu bytes", bytes), SliceKeeps(stream, u[k], bytes), says,
                        picture},
                       w, h);
                Expect(intact,
                       {unit + zn::Format(", the stream cut %zu bytes into it", bytes),
                        Prefix(stream, u[k].header + 1 + bytes), says, picture},
                       w, h);
            }
            // A whole slice lost: the field lacks its macroblocks, whichever of its slices is gone (the
            // second one used to be named a field missing); at the stream's end, the stream is cut. The
            // messages name the picture after the whole ones they count.
            const std::string lacks =
                k + 1 == u.size()
                    ? zn::Format(
                          "The byte stream is cut after %zu whole pictures: the byte stream ends inside the "
                          "picture, before its last macroblock (picture %zu, bottom field, macroblock 3)",
                          picture, picture)
                    : zn::Format("The bottom field of picture %zu lacks 4 of its 8 macroblocks, from "
                                 "macroblock %d on",
                                 picture, k % 2 ? 4 : 0);
            Expect(intact, {unit + " lost", Without(stream, u[k].code, u[k].end), lacks, picture}, w, h);
        }
        EXPECT_GE(rows, 60);
    }
}

// A reference picture deleted, all its slice units, from I P B P B P B in frames and in fields: the
// pictures after it would predict from the wrong ones. The gap in frame_num is told at the next picture,
// after the pictures before it have been written.
TEST(H264DamagedRunEnd, ALostReferencePictureIsToldAsAGapInFrameNum)
{
    const int w = 64, h = 32;
    for (const bool fields : {false, true})
        for (const int symbolMode : {0, 1}) {
            SCOPED_TRACE(zn::Format("%s, %s", fields ? "fields" : "frames", symbolMode ? "CABAC" : "CAVLC"));
            std::vector<std::string> settings = {"NumberBFrames = 1", "FrameSkip = 1"};
            if (fields)
                settings.push_back("InterlaceCodingOption = 2");
            const Bytes stream = cutcheck::EncoderStream(w, h, 7, With(settings, symbolMode));
            ASSERT_FALSE(stream.empty());
            const std::vector<cutcheck::SliceUnit> u = cutcheck::SliceUnits(stream);
            const size_t per = fields ? 2 : 1;
            ASSERT_EQ(u.size(), 7 * per);
            const Intact intact = IntactRun(stream, w, h);
            ASSERT_EQ(intact.display, (std::vector<size_t>{0, 2, 1, 4, 3, 6, 5}));
            // Decoding order I0 P2 B1 P4 B3 P6 B5: the reference pictures are 0, 1, 3 and 5.
            for (const size_t k : {0, 1, 3, 5}) {
                const Bytes damaged = Without(stream, u[k * per].code, u[k * per + per - 1].end);
                const std::string says =
                    k == 0 ? "The byte stream is damaged before its first picture: picture(s) missing before "
                             "picture 0 "
                             "(the stream starts with a predicted picture)"
                           : zn::Format(
                                 "The byte stream is damaged after %zu whole picture%s: picture(s) missing "
                                 "before picture ",
                                 k, k == 1 ? "" : "s");
                Expect(intact, {zn::Format("picture %zu deleted", k), damaged, says, k}, w, h);
            }
        }
}

} // namespace damaged_run_end_test

namespace damaged_run_end_test {

// Evolving slice groups send their picture parameter set again before each reference picture. A stream
// that ended inside such a set was read no further than its last slice: the run ended well, where a cut
// first set is told. Every cut inside every set sent after the first picture.
TEST(H264DamagedRunEnd, AStreamEndingInsideAParameterSetSentMidStreamIsTold)
{
    const int w = 64, h = 32;
    for (const int symbolMode : {0, 1}) {
        SCOPED_TRACE(symbolMode ? "CABAC" : "CAVLC");
        const Bytes stream = cutcheck::EncoderStream(w, h, 4,
                                                     With({"num_slice_groups_minus1 = 1", "FmoType = 4",
                                                           "FmoChangeDirection = 0", "FmoChangeRate = 2"},
                                                          symbolMode));
        ASSERT_FALSE(stream.empty());
        const Intact intact = IntactRun(stream, w, h);
        ASSERT_EQ(intact.written.output.size(), 4u);
        const std::vector<cutcheck::SliceUnit> slices = cutcheck::SliceUnits(stream);
        int cuts = 0;
        for (const cutcheck::Unit &u : cutcheck::Units(stream)) {
            // Whole pictures before the unit (a picture has a slice in each group).
            const size_t pictures = static_cast<size_t>(
                std::count_if(slices.begin(), slices.end(),
                              [&](const cutcheck::SliceUnit &s) { return s.ends_frame && s.end <= u.code; }));
            if (u.type != 8 || pictures == 0)
                continue;
            size_t data = u.end;
            while (stream[data - 1] == 0)
                --data;
            for (size_t cut = u.header + 1; cut < data; ++cut, ++cuts) {
                Expect(intact,
                       {zn::Format("cut at byte %zu of the set after picture %zu", cut - u.header, pictures),
                        Prefix(stream, cut),
                        "PPS: the data ends inside the picture parameter set: the byte stream is cut",
                        pictures},
                       w, h);
            }
        }
        EXPECT_GE(cuts, 3);
    }
}

} // namespace damaged_run_end_test
