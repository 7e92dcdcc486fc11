// The end of a stream: the last reference picture waits for a successor that never comes, so the run
// must put it out itself. Streams of the encoder that end (in decoding order) on a B group, on a P
// picture and on an I picture, coded from ffmpeg's test pattern one second apart (neighbours differ by
// some 20 dB): ffprobe counts the pictures put out, and ffmpeg's PSNR against the source pictures,
// matched one to one and shifted by one either way, shows that they come in display order. And a
// stream that ends early, cut inside a slice or inside its first picture.
#include "h264/support/picture_model.h"
#include "h264/support/recording_host.h"
#include "h264dec/decoder_run.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "roundtrip_checks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace stream_end_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr int kW = 176, kH = 144;
constexpr size_t kPicture = kW * kH * 3 / 2;

int FfprobeFrames(const std::string &yuv)
{
    std::string out;
    const int status = zntest::Run(zn::Format("ffprobe -v error -f rawvideo -pixel_format yuv420p "
                                              "-video_size %dx%d -count_frames -select_streams v:0 "
                                              "-show_entries stream=nb_read_frames -of csv=p=0 ",
                                              kW, kH) +
                                       zntest::ShellQuote(yuv),
                                   &out);
    return status == 0 && !out.empty() ? std::stoi(out) : -1;
}

// The pictures from `first` on, as a file of their own.
std::string Tail(const zntest::ScratchDir &dir, const std::string &yuv, size_t first, const std::string &name)
{
    const std::vector<unsigned char> all = zntest::ReadFileBytes(yuv);
    const std::vector<unsigned char> tail(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first * kPicture)), all.end());
    EXPECT_TRUE(zntest::WriteFileBytes(dir.File(name), tail));
    return dir.File(name);
}

TEST(H264StreamEnd, EveryPictureIsPutOutInDisplayOrderWhateverTheStreamEndsOn)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    ZN_REQUIRE_TOOL("ffprobe");
    const struct
    {
        const char *name;
        int frames, bFrames, skip, intraPeriod;
        int lastSliceType; // of the last unit in decoding order: 6 B, 5 P, 7 I
    } rows[] = {
        {"ends on a B group", 9, 1, 1, 0, 6},
        {"ends on a P picture", 6, 0, 0, 0, 5},
        {"ends on an I picture", 7, 0, 0, 3, 7},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        zntest::ScratchDir dir;
        const std::string source = dir.File("source.yuv");
        ASSERT_EQ(zntest::Run(zn::Format("ffmpeg -v error -f lavfi -i testsrc=size=%dx%d:rate=1 -frames:v %d "
                                         "-pix_fmt yuv420p -f rawvideo ",
                                         kW, kH, row.frames) +
                              zntest::ShellQuote(source)),
                  0);
        const int sourceFrames = FfprobeFrames(source);
        ASSERT_EQ(sourceFrames, row.frames);

        auto v = enctest::DialogValues(source, kW, kH, row.frames, dir.File("clip.264"));
        v.NumberBFrames = row.bFrames;
        v.FrameSkip = row.skip;
        v.IntraPeriod = row.intraPeriod;
        v.QPFirstFrame = v.QPRemainingFrame = v.QPBPicture = 16;
        const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, {}));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<unsigned char> bytes = zntest::ReadFileBytes(dir.File("clip.264"));
        const std::vector<enctest::NalUnitSeen> units =
            enctest::ScanNalUnits(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_FALSE(units.empty());
        ASSERT_EQ(units.back().slice_type % 5, row.lastSliceType % 5) << "the stream does not end as named";

        // The whole run, as the dialog starts it, with the leaky-bucket file the encoder left.
        h264test::RecordingHost host;
        zn::MessageRecorder boxes;
        const std::string decoded = dir.File("decoded.yuv");
        H264Decoder(dir.File("clip.264"), decoded, dir.File("H264LeakyBucketParam.cfg"), false, false, &host);
        EXPECT_EQ(boxes.Count(), 0u);
        EXPECT_EQ(FfprobeFrames(decoded), sourceFrames);
        EXPECT_EQ(host.displays.size(), static_cast<size_t>(sourceFrames));

        const std::vector<std::array<double, 3>> same =
            rtcheck::FfmpegPsnr(source, decoded, kW, kH, dir.File("same.log"));
        const std::vector<std::array<double, 3>> ahead =
            rtcheck::FfmpegPsnr(Tail(dir, source, 1, "source1.yuv"), decoded, kW, kH, dir.File("ahead.log"));
        const std::vector<std::array<double, 3>> behind = rtcheck::FfmpegPsnr(
            source, Tail(dir, decoded, 1, "decoded1.yuv"), kW, kH, dir.File("behind.log"));
        ASSERT_EQ(same.size(), static_cast<size_t>(sourceFrames));
        // ffmpeg repeats the last picture of the shorter input: only the first n - 1 pairs count.
        ASSERT_GE(ahead.size(), same.size() - 1);
        ASSERT_GE(behind.size(), same.size() - 1);
        for (size_t k = 0; k < same.size(); ++k) {
            EXPECT_GT(same[k][0], 35.0) << "picture " << k;
            // Picture k is closer to source picture k than to its neighbours in display order.
            if (k + 1 < same.size()) {
                EXPECT_GT(same[k][0], ahead[k][0] + 3.0) << "picture " << k << " against source " << k + 1;
            }
            if (k > 0) {
                EXPECT_GT(same[k][0], behind[k - 1][0] + 3.0)
                    << "picture " << k << " against source " << k - 1;
            }
        }
    }
}

// The encoder's streams cut inside a slice, as a file copied short is: the run ends with one message and
// the pictures before the cut slice come out as the whole stream gives them. A CABAC slice used to
// decode the zeros past its data into a garbled band and end as a success; a CAVLC slice read on
// through its stop bit, or ended on a whole macroblock and was dropped, both without a word. Now either
// ends with a message that names the data's end: inside a macroblock, or (where what is left ends on a
// whole macroblock) the picture cut before its last macroblock.
TEST(H264StreamEnd, AStreamCutInsideASliceEndsTheRunInEitherEntropyCoder)
{
    const int w = 64, h = 48, frames = 3;
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), enctest::SyntheticPan(w, h, frames, 1, 1)));
    for (const int symbolMode : {0, 1}) {
        const char *coder = symbolMode ? "CABAC" : "CAVLC";
        auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
        v.NumberBFrames = 0;
        v.FrameSkip = 0;
        v.QPFirstFrame = v.QPRemainingFrame = 20;
        const enctest::EncodeResult e = enctest::Encode(
            enctest::WriteSettings(dir.Path(), v, {zn::Format("SymbolMode = %d", symbolMode)}));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<unsigned char> file = zntest::ReadFileBytes(dir.File("out.264"));
        const std::vector<uint8_t> stream(file.begin(), file.end());
        const h264test::DecodeRunResult whole = h264test::DecodeRun(stream);
        ASSERT_FALSE(whole.failed) << whole.message;
        ASSERT_EQ(whole.sink->output.size(), static_cast<size_t>(frames));
        // Slice units (types 1 and 5) from their start codes; each runs to the next start code.
        std::vector<size_t> starts, ends;
        for (size_t k = 0; k + 3 < stream.size(); ++k)
            if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1) {
                if (!starts.empty() && ends.size() < starts.size())
                    ends.push_back(k > 0 && stream[k - 1] == 0 ? k - 1 : k);
                if ((stream[k + 3] & 0x1f) == 1 || (stream[k + 3] & 0x1f) == 5)
                    starts.push_back(k + 3);
            }
        if (ends.size() < starts.size())
            ends.push_back(stream.size());
        ASSERT_EQ(starts.size(), static_cast<size_t>(frames)) << coder;
        int cuts = 0;
        for (size_t s = 0; s < starts.size(); ++s)
            for (size_t cut = starts[s] + 8; cut < ends[s]; ++cut, ++cuts) {
                const h264test::DecodeRunResult r = h264test::DecodeRun(
                    std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
                const std::string where =
                    zn::Format("%s picture %zu cut at byte %zu of its slice unit", coder, s, cut - starts[s]);
                ASSERT_GE(r.sink->output.size(), s) << where;
                for (size_t k = 0; k < s; ++k)
                    EXPECT_EQ(h264test::FirstDifference(whole.sink->output[k], r.sink->output[k]), "")
                        << where;
                ASSERT_TRUE(r.failed) << where;
                const bool named =
                    r.message.find("the slice data ends inside the macroblock") != std::string::npos ||
                    r.message.find("before its last macroblock") != std::string::npos;
                EXPECT_TRUE(named) << where << ": " << r.message;
                if (symbolMode == 1) {
                    EXPECT_NE(r.message.find("the slice data ends inside the macroblock"), std::string::npos)
                        << where << ": " << r.message;
                }
                EXPECT_EQ(r.messages_shown, 1) << where;
                EXPECT_EQ(r.sink->output.size(), s) << where;
            }
        EXPECT_GT(cuts, 100) << coder;
    }
}

// What the decoder's run entry makes of a file: its error (empty when the run ended well), the message
// boxes it showed and the bytes it wrote.
struct RunVerdict
{
    std::string message;
    size_t boxes = 0, output = 0;
};

RunVerdict RunEntry(const zntest::ScratchDir &dir, const std::vector<unsigned char> &bytes)
{
    RunVerdict v;
    const std::string stream = dir.File("cut.264"), decoded = dir.File("cut.yuv");
    EXPECT_TRUE(zntest::WriteFileBytes(stream, bytes));
    std::remove(decoded.c_str()); // a run that outputs no picture keeps the file an earlier run wrote
    zn::MessageRecorder boxes;
    try {
        H264Decoder(stream, decoded, dir.File("H264LeakyBucketParam.cfg"), false, false, nullptr);
    } catch (const zn::RunAborted &e) {
        v.message = e.what();
    }
    v.boxes = boxes.Count();
    v.output = zntest::ReadFileBytes(decoded).size();
    return v;
}

// A byte stream cut inside its first picture used to be called a file that is no byte stream ("a file of
// RTP packets is not one") when the cut fell between two of its slices, or where what is left of a CAVLC
// slice ends on a whole macroblock: the picture was dropped as unfinished and the run found no picture.
// Now the run names the file as cut inside its first picture and says where, as a picture cut inside its
// slice data is reported; the RTP message stays for a file without start codes. Encoder streams in
// slices of four macroblocks, in frames and in field pictures, cut at every slice unit's start and
// header and through its data, in both entropy coders.
TEST(H264StreamEnd, AStreamCutInsideItsFirstPictureIsReportedAsCutNotAsAnRtpFile)
{
    const int w = 64, h = 64, frames = 2;
    zntest::ScratchDir dir;
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), enctest::SyntheticPan(w, h, frames, 1, 1)));
    const struct
    {
        const char *name;
        int symbolMode;
        bool fields;
    } streams[] = {
        {"CAVLC frames", 0, false},
        {"CABAC frames", 1, false},
        {"CAVLC fields", 0, true},
        {"CABAC fields", 1, true},
    };
    // The first picture has 16 macroblocks, or 8 in each field: four slice units of 4 macroblocks.
    const int units = 4, perPicture = 4;
    for (const auto &s : streams) {
        SCOPED_TRACE(s.name);
        auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
        v.NumberBFrames = 0;
        v.FrameSkip = 0;
        v.QPFirstFrame = v.QPRemainingFrame = 24;
        const enctest::EncodeResult e = enctest::Encode(
            enctest::WriteSettings(dir.Path(), v,
                                   {zn::Format("SymbolMode = %d", s.symbolMode),
                                    zn::Format("InterlaceCodingOption = %d", s.fields ? 1 : 0),
                                    "SliceMode = 1", "SliceArgument = 4"}));
        ASSERT_TRUE(e.ok) << e.message;
        const std::vector<unsigned char> stream = zntest::ReadFileBytes(dir.File("out.264"));
        const RunVerdict whole = RunEntry(dir, stream);
        ASSERT_EQ(whole.message, "");
        ASSERT_EQ(whole.output, static_cast<size_t>(frames * w * h * 3 / 2));

        // The slice units: where each starts (its start code) and its header byte.
        std::vector<size_t> codes, headers;
        for (size_t k = 0; k + 3 < stream.size(); ++k)
            if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1 &&
                ((stream[k + 3] & 0x1f) == 1 || (stream[k + 3] & 0x1f) == 5)) {
                codes.push_back(k > 0 && stream[k - 1] == 0 ? k - 1 : k);
                headers.push_back(k + 3);
            }
        ASSERT_GT(codes.size(), static_cast<size_t>(units));
        // What the run says when the stream stops at the start code of unit u of the first picture.
        auto between = [&](int u) {
            const std::string file = dir.File("cut.264") + " is cut inside its first picture: ";
            const int inField = s.fields ? u % (units / 2) : u;
            if (inField == 0)
                return file + "the byte stream ends after the first field of the picture (picture 0)";
            const char *picture = !s.fields        ? "picture 0"
                                  : u >= units / 2 ? "picture 0, bottom field"
                                                   : "picture 0, top field";
            return file + zn::Format("the byte stream ends inside the picture, before its last macroblock "
                                     "(%s, macroblock %d)",
                                     picture, perPicture * inField - 1);
        };
        int cuts = 0, calledCut = 0;
        for (int u = 0; u < units; ++u)
            for (size_t at = codes[u]; at < codes[u + 1]; at += at < headers[u] + 12 ? 1 : 5, ++cuts) {
                const std::string where = zn::Format("unit %d cut at byte %d", u,
                                                     static_cast<int>(at) - static_cast<int>(headers[u]));
                const RunVerdict r =
                    RunEntry(dir, std::vector<unsigned char>(stream.begin(), stream.begin() + at));
                EXPECT_EQ(r.boxes, 1u) << where;
                EXPECT_EQ(r.output, 0u) << where;
                if (u == 0 && at <= headers[0]) {
                    // Nothing of a slice is left: the file holds parameter sets only.
                    EXPECT_EQ(r.message, dir.File("cut.264") + " is cut before its first picture: the byte "
                                                               "stream ends before its first slice")
                        << where;
                    continue;
                }
                calledCut += r.message.find(" is cut inside its first picture: ") != std::string::npos;
                EXPECT_EQ(r.message.find("RTP"), std::string::npos) << where << ": " << r.message;
                EXPECT_EQ(r.message.find("holds no picture"), std::string::npos)
                    << where << ": " << r.message;
                // At a unit's start code the slices before it are whole; inside a unit the message is its
                // reader's, or the picture's where what is left reads as whole macroblocks.
                if (at <= headers[u]) {
                    EXPECT_EQ(r.message, between(u)) << where;
                }
            }
        EXPECT_GT(cuts, 100);
        std::printf("%s: %d cuts inside the first picture, %d of them called cut by the run\n", s.name, cuts,
                    calledCut);
    }

    // A file of RTP packets of the same units has no start code: it keeps its message.
    auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
    v.NumberBFrames = 0;
    v.FrameSkip = 0;
    const enctest::EncodeResult e = enctest::Encode(
        enctest::WriteSettings(dir.Path(), v, {"OutFileMode = 1", "SliceMode = 1", "SliceArgument = 4"}));
    ASSERT_TRUE(e.ok) << e.message;
    const RunVerdict rtp = RunEntry(dir, zntest::ReadFileBytes(dir.File("out.264")));
    EXPECT_EQ(rtp.message, dir.File("cut.264") +
                               " holds no picture of an H.264 byte stream: the decoder reads byte "
                               "streams only, whose units follow start codes 00 00 01 (a file of "
                               "RTP packets is not one)");
    EXPECT_EQ(rtp.boxes, 1u);
}

} // namespace

} // namespace stream_end_test
