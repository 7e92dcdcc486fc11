// Settings no MPEG stream can carry, or that the GOP arithmetic or the rate control cannot take, end
// the run with their message before a byte is written; the largest and least settings that do fit
// still code streams that our decoder rebuilds to the bit and ffmpeg and mpeg2dec read, and the rate
// control holds every accepted bit rate.
#include "mpeg/mpgdec/decode_stream.h"
#include "mpeg/mpgenc/encoder_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace mpgenc_refusal_test { // one namespace per test file: a folder compiles as one source

using namespace zntest;

namespace {

// A texture moving by (dx, dy) pels per frame: smooth waves with a pseudo-random grain, so that the
// motion search has one right answer and the blocks carry coefficients.
std::vector<Frame420> MovingTexture(int w, int h, int frames, int dx, int dy)
{
    auto world = [](int x, int y) {
        const uint32_t grain =
            (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
        return 128 + ((x * 3 + y * 5) % 64) - 32 + static_cast<int>((grain >> 13) % 24) - 12;
    };
    std::vector<Frame420> out;
    for (int t = 0; t < frames; ++t) {
        Frame420 f(static_cast<size_t>(w) * h * 3 / 2, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(world(x + 1000 - t * dx, y + 1000 - t * dy));
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const size_t at = static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2) + x;
                f[at] = static_cast<uint8_t>(100 + (x + y) % 40);
                f[at + static_cast<size_t>(w) * h / 4] = static_cast<uint8_t>(150 - (x + 2 * y) % 30);
            }
        out.push_back(std::move(f));
    }
    return out;
}

MpegEncoderParams Params(int mpeg1, int N, int M, int motion)
{
    MpegEncoderParams p;
    p.mpeg1 = mpeg1;
    p.N = N;
    p.M = M;
    p.maxMotion = motion;
    return p;
}

MpegEncoderParams Rate(MpegEncoderParams p, float bitRate)
{
    p.bitRate = bitRate;
    return p;
}

MpegEncoderParams Interlaced(MpegEncoderParams p)
{
    p.progressive = 0;
    return p;
}

MpegEncoderParams Fields(MpegEncoderParams p)
{
    p.progressive = 0;
    p.fieldPictures = 1;
    return p;
}

// The sequence header counts the rate in units of 400 bit/s, rounded up: MPEG-2 in 30 bits, MPEG-1 in 18
// of which the all-ones value 0x3FFFF marks a variable-rate stream.
constexpr double kLargestRate = 1073741823.0 * 400.0;
constexpr double kLargestRateMpeg1 = 262142.0 * 400.0;

// The dialog passes the rate as a float: the largest float at or below a bound, and the next one up.
float AtMost(double bound)
{
    float f = static_cast<float>(bound);
    while (static_cast<double>(f) > bound)
        f = std::nextafter(f, 0.f);
    return f;
}

float Above(double bound)
{
    return std::nextafter(AtMost(bound), INFINITY);
}

// The rate a stream declares, read as the standards lay it out: 18 bits after the sequence header's
// sizes, aspect and frame-rate codes, and in MPEG-2 12 more bits in the sequence extension.
double DeclaredBitRate(const std::vector<unsigned char> &b)
{
    auto bits = [&b](size_t from, int bitOffset, int count) {
        uint64_t v = 0;
        for (int i = bitOffset; i < bitOffset + count; ++i)
            v = v << 1 | ((b[from + static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1);
        return v;
    };
    uint64_t units = 0;
    for (size_t i = 0; i + 12 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        if (b[i + 3] == 0xB3)
            units |= bits(i + 4, 32, 18);
        else if (b[i + 3] == 0xB5 && bits(i + 4, 0, 4) == 1) // the sequence extension
            units |= bits(i + 4, 19, 12) << 18;
    }
    return 400.0 * static_cast<double>(units);
}

// Our decoder's frames as 4:2:0 planes.
std::vector<Frame420> OurFrames(const std::string &path, std::string *error)
{
    const DecodedStream ours = DecodeMpegFile(path);
    *error = ours.error;
    std::vector<Frame420> frames;
    for (const DecodedFrame &d : ours.frames)
        frames.push_back(d.Planes());
    return frames;
}

} // namespace

// N = 0 divided by zero in the GOP arithmetic; MPEG-1 with f_code 8 wrote 0 into the 3-bit field;
// a 40x32 source declared 40 columns and coded 32; an MPEG-1 picture of 2816 lines wrote slice code
// 0xB0 (and further down 0xB3, 0xB7); a bit rate of infinity was cast to an integer; below 6.25 bit/s
// the rate control divided by a reaction parameter of 0 (1 bit/s wrote more than 128 kbit/s); MPEG-1
// at 104857200 bit/s declared a variable-rate stream. Each now ends the run with one message and
// writes no file.
TEST(MpegEncoderRefusals, SettingsNoStreamCarriesEndTheRunWithTheirMessageAndWriteNothing)
{
    const std::string frameSize = "MpegEncoder: the frame size %s is not a multiple of 16 in both directions";
    auto sized = [&](const char *size) {
        std::string s = frameSize;
        return s.replace(s.find("%s"), 2, size);
    };
    struct Case
    {
        const char *name;
        int width, height;
        MpegEncoderParams params;
        std::vector<std::string> messages;
    };
    const std::string kPositive = "MpegEncoder: bit_rate must be positive";
    const std::string kBelow429G = "MpegEncoder: bit_rate must be less than 429 Gbit/s";
    const std::string kBelow104M = "MpegEncoder: bit_rate must be less than 104 Mbit/s (MPEG-1)";
    const std::string kRange = "MpegEncoder: bit_rate must be between 6.25 and 429496729200 bit/s";
    const std::string kRangeMpeg1 = "MpegEncoder: bit_rate must be between 6.25 and 104856800 bit/s (MPEG-1)";
    auto rated = [](const char *name, int mpeg1, float rate, const std::string &message) {
        return Case{name, 64, 32, Rate(Params(mpeg1, 12, 3, 15), rate), {message}};
    };
    const Case cases[] = {
        {"N = 0", 64, 32, Params(1, 0, 1, 15), {"MpegEncoder - implementation error: N must be positive"}},
        {"N = -3", 64, 32, Params(0, -3, 3, 15), {"MpegEncoder - implementation error: N must be positive"}},
        {"M = 0", 64, 32, Params(1, 12, 0, 15), {"MpegEncoder - implementation error: M must be positive"}},
        {"N = 4, M = 3 (temporal references would leave the GOP)",
         64,
         32,
         Params(1, 4, 3, 15),
         {"MpegEncoder - implementation error: N must be an integer multiple of M"}},
        {"M = 4",
         64,
         32,
         Params(0, 12, 4, 15),
         {"MpegEncoder - M must be between 1 and 3 in this implementation"}},
        {"MPEG-1, M = 3, motion 171: f_code 8",
         64,
         32,
         Params(1, 12, 3, 171),
         {"MpegEncoder: f_code must be le less than 8"}},
        {"MPEG-1, M = 1, motion 512: f_code 8",
         64,
         32,
         Params(1, 12, 1, 512),
         {"MpegEncoder: f_code must be le less than 8"}},
        {"MPEG-2, M = 3, motion 683: no f_code",
         64,
         32,
         Params(0, 12, 3, 683),
         {"find_f_code-implementation error: sx too large", "MpegEncoder: f_code must be between 1 and 9"}},
        {"MPEG-2, motion 0", 64, 32, Params(0, 12, 3, 0), {"MpegEncoder: search window must be positive"}},
        {"MPEG-1, motion -5: the stream no longer matched the reconstruction",
         64,
         32,
         Params(1, 12, 3, -5),
         {"MpegEncoder: search window must be positive"}},
        rated("bit rate 0", 1, 0.f, kPositive),
        rated("bit rate NaN", 0, std::nanf(""), kPositive),
        rated("bit rate 1e12", 0, 1e12f, kBelow429G),
        rated("MPEG-2, the next rate above (2^30 - 1) x 400 bit/s", 0, Above(kLargestRate), kBelow429G),
        rated("MPEG-1 at 2e8 bit/s", 1, 2e8f, kBelow104M),
        rated("MPEG-1 at 104857200 bit/s: the field would be 0x3FFFF, the variable-rate code", 1, 104857200.f,
              kBelow104M),
        rated("MPEG-1, the next rate above 0x3FFFE x 400 bit/s", 1, Above(kLargestRateMpeg1), kBelow104M),
        rated("MPEG-2 at 6 bit/s: a reaction parameter of 0", 0, 6.f, kRange),
        rated("MPEG-1 at 1 bit/s", 1, 1.f, kRangeMpeg1),
        rated("MPEG-1 at the smallest positive float", 1, std::nextafter(0.f, 1.f), kRangeMpeg1),
        {"40x32 source", 40, 32, Params(1, 12, 3, 15), {sized("40x32")}},
        {"32x40 source", 32, 40, Params(0, 12, 3, 15), {sized("32x40")}},
        {"64x2816 MPEG-1",
         64,
         2816,
         Params(1, 12, 3, 15),
         {"MpegEncoder: vertical size must be at most 2800 (MPEG-1); MPEG-2 codes taller pictures"}},
        {"64x4096 MPEG-1",
         64,
         4096,
         Params(1, 12, 3, 15),
         {"MpegEncoder: vertical size must be less than 4096 (MPEG-1)"}},
        {"4096x16 MPEG-1",
         4096,
         16,
         Params(1, 12, 3, 15),
         {"MpegEncoder: horizontal_size must be less than 4096 (MPEG-1)"}},
        {"4096x16 MPEG-2",
         4096,
         16,
         Params(0, 12, 3, 15),
         {"MpegEncoder: horizontal_size must not be a multiple of 4096"}},
        {"16x4096 MPEG-2",
         16,
         4096,
         Params(0, 12, 3, 15),
         {"MpegEncoder: vertical_size must not be a multiple of 4096"}},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("refused.mpg");
        const std::vector<Frame420> frames(2, Frame420(static_cast<size_t>(c.width) * c.height * 3 / 2, 100));
        const EncodeResult r = EncodeFrames(c.params, c.width, c.height, frames, out);
        EXPECT_TRUE(r.aborted);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_TRUE(r.reports.empty());
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The edges of what fits: an MPEG-1 picture of 2800 lines (last slice code 0xAF), the MPEG-2 picture of
// 2816 lines with its slice row extension, f_code 7 in MPEG-1 and f_code 8 in MPEG-2, each with
// motion that needs the range; and the least and largest bit rates, whose budgets once wrapped in 32
// bits (4e11 bit/s coded worse than 8 Mbit/s) or divided by a reaction parameter of 0.
TEST(MpegEncoderRefusals, TheLargestAndLeastSettingsThatFitDecodeInOursFfmpegAndMpeg2dec)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    ZN_REQUIRE_TOOL("mpeg2dec");
    struct Case
    {
        const char *name;
        int width, height, frames, dx, dy;
        MpegEncoderParams params;
        size_t levelWarnings;   // MPEG-2 Main level limits, reported and passed
        double leastSourcePsnr; // the coarsest quantiser still keeps the picture
    };
    const Case cases[] = {
        {"MPEG-1 64x2800", 64, 2800, 3, 2, 3, Params(1, 3, 1, 15), 0, 25.0},
        {"MPEG-2 64x2816", 64, 2816, 3, 2, 3, Params(0, 3, 1, 15), 1, 25.0},
        {"MPEG-1 f_code 7 (M = 3, motion 170)", 192, 96, 7, 21, 5, Params(1, 6, 3, 170), 0, 25.0},
        {"MPEG-2 f_code 8 (M = 3, motion 171)", 192, 96, 7, 21, 5, Params(0, 6, 3, 171), 5, 25.0},
        {"MPEG-2 at the largest rate", 64, 64, 7, 2, 1, Rate(Params(0, 6, 3, 15), AtMost(kLargestRate)), 1,
         25.0},
        {"MPEG-2 field pictures at the largest rate", 64, 64, 7, 2, 1,
         Rate(Fields(Params(0, 6, 3, 15)), AtMost(kLargestRate)), 1, 25.0},
        {"MPEG-1 at the largest rate", 64, 64, 7, 2, 1, Rate(Params(1, 6, 3, 15), AtMost(kLargestRateMpeg1)),
         0, 25.0},
        {"MPEG-2 at 400 bit/s", 64, 64, 7, 2, 1, Rate(Params(0, 6, 3, 15), 400.f), 0, 20.0},
        {"MPEG-2 field pictures at 400 bit/s", 64, 64, 7, 2, 1, Rate(Fields(Params(0, 6, 3, 15)), 400.f), 0,
         20.0},
        {"MPEG-1 at 400 bit/s", 64, 64, 7, 2, 1, Rate(Params(1, 6, 3, 15), 400.f), 0, 20.0},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("fits.mpg");
        const std::vector<Frame420> frames = MovingTexture(c.width, c.height, c.frames, c.dx, c.dy);
        const EncodeResult r = EncodeFrames(c.params, c.width, c.height, frames, out, c.params.progressive);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.messages.size(), c.levelWarnings);
        for (const std::string &m : r.messages)
            EXPECT_NE(m.find("permitted in specified Level"), std::string::npos) << m;
        ASSERT_EQ(r.recon.size(), static_cast<size_t>(c.frames));

        std::string error;
        const std::vector<Frame420> ours = OurFrames(out, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(ours.size(), static_cast<size_t>(c.frames));
        EXPECT_EQ(FfmpegErrors(out), "");
        const std::vector<Frame420> theirs = FfmpegDecode(out, c.width, c.height);
        ASSERT_EQ(theirs.size(), static_cast<size_t>(c.frames));
        const std::vector<Frame420> libmpeg2 = Mpeg2decDecode(out, c.width, c.height);
        ASSERT_EQ(libmpeg2.size(), static_cast<size_t>(c.frames));
        for (int f = 0; f < c.frames; ++f) {
            EXPECT_TRUE(ours[f] == r.recon[f]) << "frame " << f;
            EXPECT_GE(Psnr(theirs[f], r.recon[f], theirs[f].size()), 50.0) << "frame " << f;
            EXPECT_GE(Psnr(libmpeg2[f], r.recon[f], libmpeg2[f].size()), 50.0) << "frame " << f;
            EXPECT_GE(Psnr(frames[f], r.recon[f], static_cast<size_t>(c.width) * c.height), c.leastSourcePsnr)
                << "frame " << f;
        }
        // The header declares the rate rounded up to its unit of 400 bit/s.
        EXPECT_EQ(DeclaredBitRate(ReadFileBytes(out)), 400.0 * std::ceil(c.params.bitRate / 400.0));
    }
}

// Rates below 400 bit/s were all refused, though the header declares them rounded up to its unit.
// What the rate control cannot take is only a reaction parameter (2 x bit_rate / frame rate, rounded)
// of 0, which it divides by: below a quarter of the frame rate, 6.25 bit/s at the encoder's 25 frames/s,
// frame and field pictures alike. Each rate from there codes a stream that ours rebuilds to the
// reconstruction and ffmpeg and mpeg2dec read, whose header declares the rate rounded up to its unit
// (ffprobe reads it too), and that is no larger than at 400 bit/s.
TEST(MpegEncoderRate, RatesBelow400BitPerSecondAreCodedDownToAQuarterOfTheFrameRate)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    ZN_REQUIRE_TOOL("ffprobe");
    ZN_REQUIRE_TOOL("mpeg2dec");
    const MpegEncoderParams mpeg1 = Params(1, 6, 3, 15), progressive = Params(0, 6, 3, 15),
                            interlaced = Interlaced(progressive), fields = Fields(progressive);
    const float least = 6.25f, below = std::nextafter(least, 0.f), above = std::nextafter(least, INFINITY);
    // What reads a coded stream besides ours and mpeg2dec: an ffmpeg run costs far more than the
    // coding, so ffmpeg reads a stream of each coding and each form of the declared rate.
    enum Readers {
        kRefused,
        kMpeg2dec,
        kFfmpegToo,
        kStrictToo, // ffmpeg's strict check and ffprobe's reading of the declared rate as well
    };
    struct Case
    {
        const char *coding;
        MpegEncoderParams params;
        float rate;
        Readers readers;
    };
    const Case cases[] = {
        {"MPEG-1", mpeg1, below, kRefused},
        {"MPEG-1", mpeg1, least, kStrictToo},
        {"MPEG-1", mpeg1, above, kMpeg2dec},
        {"MPEG-1", mpeg1, 399.f, kFfmpegToo},
        {"MPEG-2 progressive", progressive, below, kRefused},
        {"MPEG-2 progressive", progressive, least, kFfmpegToo},
        {"MPEG-2 progressive", progressive, above, kMpeg2dec},
        {"MPEG-2 progressive", progressive, 25.f, kFfmpegToo},
        {"MPEG-2 interlaced frames", interlaced, below, kRefused},
        {"MPEG-2 interlaced frames", interlaced, least, kFfmpegToo},
        {"MPEG-2 interlaced frames", interlaced, above, kMpeg2dec},
        {"MPEG-2 interlaced frames", interlaced, 100.f, kMpeg2dec},
        {"MPEG-2 field pictures", fields, below, kRefused},
        {"MPEG-2 field pictures", fields, least, kStrictToo},
        {"MPEG-2 field pictures", fields, above, kMpeg2dec},
        {"MPEG-2 field pictures", fields, 399.99f, kMpeg2dec},
        {"MPEG-2 field pictures", fields, 400.5f, kStrictToo},
    };
    const int w = 32, h = 32, n = 7;
    const std::vector<Frame420> frames = MovingTexture(w, h, n, 2, 1);
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.coding) + " at " + std::to_string(c.rate) + " bit/s");
        const std::string out = dir.File("low.mpg");
        std::filesystem::remove(out);
        const EncodeResult r = EncodeFrames(Rate(c.params, c.rate), w, h, frames, out, c.params.progressive);
        if (c.readers == kRefused) {
            EXPECT_TRUE(r.aborted);
            EXPECT_EQ(r.messages,
                      std::vector<std::string>{
                          c.params.mpeg1
                              ? "MpegEncoder: bit_rate must be between 6.25 and 104856800 bit/s (MPEG-1)"
                              : "MpegEncoder: bit_rate must be between 6.25 and 429496729200 bit/s"});
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.messages.empty());
        ASSERT_EQ(r.recon.size(), static_cast<size_t>(n));
        const double declared = 400.0 * std::ceil(static_cast<double>(c.rate) / 400.0);
        EXPECT_EQ(DeclaredBitRate(ReadFileBytes(out)), declared);
        if (c.readers == kStrictToo) {
            EXPECT_EQ(FfmpegErrors(out), "");
            // ffprobe gives an MPEG-1 header's rate as the stream's, an MPEG-2 one's as its buffer's most.
            std::string probed;
            zntest::Run("ffprobe -v error -show_entries stream=bit_rate:stream_side_data=max_bitrate "
                        "-of default=nw=1 " +
                            ShellQuote(out),
                        &probed);
            const std::string rate = std::to_string(static_cast<int>(declared)) + "\n";
            EXPECT_EQ(probed, c.params.mpeg1 ? "bit_rate=" + rate : "bit_rate=N/A\nmax_bitrate=" + rate);
        }

        std::string error;
        const std::vector<Frame420> ours = OurFrames(out, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(ours.size(), static_cast<size_t>(n));
        const std::vector<Frame420> theirs = c.readers >= kFfmpegToo ? FfmpegDecode(out, w, h) : r.recon;
        ASSERT_EQ(theirs.size(), static_cast<size_t>(n));
        const std::vector<Frame420> libmpeg2 = Mpeg2decDecode(out, w, h);
        ASSERT_EQ(libmpeg2.size(), static_cast<size_t>(n));
        for (int f = 0; f < n; ++f) {
            EXPECT_TRUE(ours[f] == r.recon[f]) << "frame " << f;
            EXPECT_GE(Psnr(theirs[f], r.recon[f], theirs[f].size()), 50.0) << "frame " << f;
            EXPECT_GE(Psnr(libmpeg2[f], r.recon[f], libmpeg2[f].size()), 50.0) << "frame " << f;
            EXPECT_GE(Psnr(frames[f], r.recon[f], static_cast<size_t>(w) * h), 20.0) << "frame " << f;
        }

        const size_t size = ReadFileBytes(out).size();
        ASSERT_TRUE(EncodeFrames(Rate(c.params, 400.f), w, h, frames, out, c.params.progressive).ok);
        EXPECT_LE(size, ReadFileBytes(out).size());
    }
}

// The rate control's 32-bit budgets wrapped from about 1.5e9 bit/s (4e11 bit/s coded worse than
// 8 Mbit/s), and its reaction parameter was 0 below 6.25 bit/s. Over the least accepted rate and a log
// sweep from 400 bit/s every stream decodes in ours to the reconstruction; the least rate gives the smallest
// stream and the largest the best picture; and in between the produced rate follows the request wherever the
// picture lets it, between what the coarsest and the finest quantiser cost.
TEST(MpegEncoderRate, AcceptedRatesFromTheLeastToTheLargestNeitherWrapNorDivideByZero)
{
    const int w = 64, h = 64, n = 13, steps = 20;
    const std::vector<Frame420> frames = MovingTexture(w, h, n, 2, 1);
    struct Coding
    {
        const char *name;
        MpegEncoderParams params;
        double largest;
    };
    const Coding codings[] = {
        {"MPEG-1", Params(1, 6, 3, 15), kLargestRateMpeg1},
        {"MPEG-2 progressive", Params(0, 6, 3, 15), kLargestRate},
        {"MPEG-2 interlaced frames", Interlaced(Params(0, 6, 3, 15)), kLargestRate},
        {"MPEG-2 field pictures", Fields(Params(0, 6, 3, 15)), kLargestRate},
    };
    ScratchDir dir;
    for (const Coding &c : codings) {
        SCOPED_TRACE(c.name);
        std::vector<double> requested, produced, psnr;
        for (int i = -1; i <= steps; ++i) {
            MpegEncoderParams p = c.params;
            p.bitRate = i < 0 ? 6.25f
                        : i == steps
                            ? AtMost(c.largest)
                            : static_cast<float>(400.0 * std::pow(c.largest / 400.0, double(i) / steps));
            SCOPED_TRACE("rate " + std::to_string(p.bitRate));
            const std::string out = dir.File("rate.mpg");
            const EncodeResult r = EncodeFrames(p, w, h, frames, out, p.progressive);
            ASSERT_TRUE(r.ok);
            std::string error;
            const std::vector<Frame420> ours = OurFrames(out, &error);
            EXPECT_EQ(error, "");
            ASSERT_EQ(ours.size(), static_cast<size_t>(n));
            ASSERT_EQ(r.recon.size(), static_cast<size_t>(n));
            double sum = 0;
            for (int f = 0; f < n; ++f) {
                EXPECT_TRUE(ours[f] == r.recon[f]) << "frame " << f;
                sum += Psnr(frames[f], r.recon[f], static_cast<size_t>(w) * h);
            }
            requested.push_back(p.bitRate);
            produced.push_back(static_cast<double>(ReadFileBytes(out).size()) * 8.0 * 25.0 / n);
            psnr.push_back(sum / n);
        }
        const double least = produced.front(), most = produced.back();
        for (size_t i = 0; i < requested.size(); ++i) {
            SCOPED_TRACE("rate " + std::to_string(requested[i]));
            EXPECT_LE(least, produced[i]);
            EXPECT_GE(psnr.back(), psnr[i] - 0.1);
            EXPECT_NEAR(produced[i] / std::clamp(requested[i], least, most), 1.0, 0.1);
        }
    }
}

} // namespace mpgenc_refusal_test
