// Settings no MPEG stream can carry, or that the GOP arithmetic cannot take, end the run with their
// message before a byte is written; the largest settings that do fit still code streams that our
// decoder rebuilds to the bit and ffmpeg reads without an error.
#include "mpeg/mpgdec/decode_stream.h"
#include "mpeg/mpgenc/encoder_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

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
// 0xB0 (and further down 0xB3, 0xB7); a bit rate of infinity was cast to an integer. Each now ends
// the run with one message and writes no file.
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
        {"bit rate 0", 64, 32, Rate(Params(1, 12, 3, 15), 0.f), {"MpegEncoder: bit_rate must be positive"}},
        {"bit rate NaN",
         64,
         32,
         Rate(Params(0, 12, 3, 15), std::nanf("")),
         {"MpegEncoder: bit_rate must be positive"}},
        {"bit rate 1e12",
         64,
         32,
         Rate(Params(0, 12, 3, 15), 1e12f),
         {"MpegEncoder: bit_rate must be less than 429 Gbit/s"}},
        {"MPEG-1 at 2e8 bit/s",
         64,
         32,
         Rate(Params(1, 12, 3, 15), 2e8f),
         {"MpegEncoder: bit_rate must be less than 104 Mbit/s (MPEG-1)"}},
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
// motion that needs the range.
TEST(MpegEncoderRefusals, TheLargestSettingsThatFitDecodeInOursAndInFfmpeg)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    struct Case
    {
        const char *name;
        int width, height, frames, dx, dy;
        MpegEncoderParams params;
        size_t levelWarnings; // MPEG-2 Main level limits, reported and passed
    };
    const Case cases[] = {
        {"MPEG-1 64x2800", 64, 2800, 3, 2, 3, Params(1, 3, 1, 15), 0},
        {"MPEG-2 64x2816", 64, 2816, 3, 2, 3, Params(0, 3, 1, 15), 1},
        {"MPEG-1 f_code 7 (M = 3, motion 170)", 192, 96, 7, 21, 5, Params(1, 6, 3, 170), 0},
        {"MPEG-2 f_code 8 (M = 3, motion 171)", 192, 96, 7, 21, 5, Params(0, 6, 3, 171), 5},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("fits.mpg");
        const std::vector<Frame420> frames = MovingTexture(c.width, c.height, c.frames, c.dx, c.dy);
        const EncodeResult r = EncodeFrames(c.params, c.width, c.height, frames, out);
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
        for (int f = 0; f < c.frames; ++f) {
            EXPECT_TRUE(ours[f] == r.recon[f]) << "frame " << f;
            EXPECT_GE(Psnr(theirs[f], r.recon[f], theirs[f].size()), 50.0) << "frame " << f;
            EXPECT_GE(Psnr(frames[f], r.recon[f], static_cast<size_t>(c.width) * c.height), 25.0)
                << "frame " << f;
        }
    }
}

} // namespace mpgenc_refusal_test
