// Seeded random encoder settings: MPEG-1 and MPEG-2, progressive, interlaced frames and field
// pictures, N 1 to 18, M 1 to 3, sizes 16x16 to 720x576, rates from the dialog's to the whole range a
// header declares, motion ranges from the dialog's and beyond, on pans across the photographs. Every
// stream must decode in our decoder to the encoder's reconstruction bit for bit, and in ffmpeg
// (without an error) and mpeg2dec within their inverse transforms (50 dB). The run prints how the
// produced rate follows the requested one, decade by decade. ZANTHO_MPGENC_SWEEP="first,count" runs
// other seeds (default "1,100"); the seeds are dealt in ten slices, each its own test, so that each
// stays a fraction of the time limit on one busy core and a machine with more cores runs them together.
#include "mpeg/mpgdec/decode_stream.h"
#include "mpeg/mpgenc/encoder_support.h"
#include "support/sweep_slices.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace mpgenc_sweep_test { // one namespace per test file: a folder compiles as one source

using namespace zntest;

namespace {

enum Coding { kMpeg1, kMpeg2Progressive, kInterlacedFrames, kFieldPictures };
const char *const kCodingNames[] = {"MPEG-1", "MPEG-2 progressive", "MPEG-2 interlaced frames",
                                    "MPEG-2 field pictures"};

struct Setting
{
    Coding coding = kMpeg1;
    MpegEncoderParams params;
    int width = 0, height = 0, frames = 0;
    int dx = 0, dy = 0, x0 = 0, y0 = 0;
    std::string photo, filter;

    std::string Describe() const
    {
        std::ostringstream s;
        s << kCodingNames[coding] << " " << width << "x" << height << " frames " << frames << " N "
          << params.N << " M " << params.M << " motion " << params.maxMotion << " rate " << params.bitRate
          << " top first " << params.topFieldFirst << " frame DCT " << params.frameDctI << params.frameDctP
          << params.frameDctB << " pan " << photo << " (" << dx << ", " << dy << ")" << filter;
        return s.str();
    }
};

// The photographs are shown at twice their 512x512 size.
constexpr int kPanArea = 1024;

Setting Draw(unsigned seed)
{
    std::mt19937 g(seed);
    auto pick = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    Setting s;
    s.coding = static_cast<Coding>(pick(0, 3));
    MpegEncoderParams &p = s.params;
    p.mpeg1 = s.coding == kMpeg1;
    p.progressive = s.coding <= kMpeg2Progressive;
    p.fieldPictures = s.coding == kFieldPictures;
    p.topFieldFirst = pick(0, 1);
    p.frameDctI = pick(0, 1);
    p.frameDctP = pick(0, 1);
    p.frameDctB = pick(0, 1);
    p.M = pick(1, 3);
    p.N = p.M * pick(1, 18 / p.M);

    s.width = 16 * pick(1, 45);
    s.height = 16 * pick(p.progressive ? 1 : 2, 36);
    const int area = s.width * s.height;
    // Longer runs on small pictures: reach past the first GOP where it is cheap.
    const int most = std::clamp(2000000 / area, 3, 2 * p.N + p.M + 1);
    s.frames = pick(std::max(1, most / 2), most);

    static const float kDialogRates[] = {128000.f,  384000.f,  768000.f,  1150000.f,
                                         2000000.f, 3500000.f, 5000000.f, 8000000.f};
    // Every rate the encoder takes: a quarter of the frame rate, 6.25 bit/s, up to (2^30 - 1) x 400, in
    // MPEG-1 (2^18 - 2) x 400; the header declares those below 400 as one unit.
    const double largestRate = p.mpeg1 ? 262142.0 * 400.0 : 1073741823.0 * 400.0;
    auto logUniform = [&g](double lo, double hi) {
        return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(g));
    };
    switch (pick(0, 2)) {
    case 0:
        p.bitRate = kDialogRates[pick(0, 7)];
        break;
    case 1:
        p.bitRate = static_cast<float>(logUniform(3e4, 1.5e7));
        break;
    default:
        p.bitRate = std::max(6.25f, static_cast<float>(logUniform(6.25, largestRate)));
        while (p.bitRate > largestRate) // the float nearest a rate may lie just past the field's range
            p.bitRate = std::nextafter(p.bitRate, 0.f);
        break;
    }

    // Motion ranges up to what the f_codes carry (7 in MPEG-1), the window search's cost kept down
    // on large pictures.
    static const int kDialogMotion[] = {1, 5, 10, 15, 20, 31};
    const int largest = p.mpeg1 ? 511 / p.M : 1023 / p.M;
    if (pick(0, 1))
        p.maxMotion = kDialogMotion[pick(0, 5)];
    else
        p.maxMotion = pick(1, area > 40000 ? std::min(largest, 48) : largest);

    static const char *const kPhotos[] = {"camera", "moon", "astronaut"};
    s.photo = kPhotos[pick(0, 2)];
    if (pick(0, 3) == 0)
        s.filter = ",noise=alls=" + std::to_string(pick(5, 30)) + ":allf=t";
    s.dx = pick(-12, 12);
    s.dy = pick(-12, 12);
    // The window stays inside the enlarged photograph on every frame.
    const int steps = std::max(1, s.frames - 1);
    const int roomX = kPanArea - s.width, roomY = kPanArea - s.height;
    s.dx = std::clamp(s.dx, -roomX / steps, roomX / steps);
    s.dy = std::clamp(s.dy, -roomY / steps, roomY / steps);
    const int spanX = std::abs(s.dx) * steps, spanY = std::abs(s.dy) * steps;
    s.x0 = pick(0, roomX - spanX) + (s.dx < 0 ? spanX : 0);
    s.y0 = pick(0, roomY - spanY) + (s.dy < 0 ? spanY : 0);
    return s;
}

std::pair<unsigned, unsigned> SeedRange()
{
    unsigned first = 1, count = 100;
    if (const char *env = std::getenv("ZANTHO_MPGENC_SWEEP"))
        std::sscanf(env, "%u,%u", &first, &count);
    return {first, count};
}

constexpr unsigned kSlices = 10;

// What the settings showed, over every slice this process ran: one under CTest, all of them when the
// program runs alone.
struct Tally
{
    int perCoding[4] = {0, 0, 0, 0};
    int settings = 0, frames = 0, exactFrames = 0, libmpeg2Frames = 0;
    double worst = 99.0, worstLibmpeg2 = 99.0;
    std::string worstSetting;
    std::map<int, std::vector<double>> producedOverRequested; // by decade of the requested rate
};

Tally &Totals()
{
    static Tally tally;
    return tally;
}

[[maybe_unused]] const ::testing::Environment *const kSummary = PrintAfterTheLastTest([] {
    Tally &t = Totals();
    if (t.settings == 0)
        return;
    std::printf("%d settings (%d MPEG-1, %d MPEG-2 progressive, %d interlaced frames, %d field pictures), "
                "%d frames, %d bit-exact in our decoder; worst ffmpeg PSNR %.2f dB at %s\n",
                t.settings, t.perCoding[0], t.perCoding[1], t.perCoding[2], t.perCoding[3], t.frames,
                t.exactFrames, t.worst, t.worstSetting.c_str());
    std::printf("%d frames within 50 dB of the reconstruction in mpeg2dec; worst mpeg2dec PSNR %.2f dB\n",
                t.libmpeg2Frames, t.worstLibmpeg2);
    std::printf("produced / requested rate by decade of the request: settings, within 10%%, least, "
                "median, largest\n");
    for (auto &[decade, ratios] : t.producedOverRequested) {
        std::sort(ratios.begin(), ratios.end());
        const long held =
            std::count_if(ratios.begin(), ratios.end(), [](double q) { return std::abs(q - 1) <= 0.1; });
        std::printf("  1e%-2d  %4zu  %4ld  %10.4g  %10.4g  %10.4g\n", decade, ratios.size(), held,
                    ratios.front(), ratios[ratios.size() / 2], ratios.back());
    }
});

class MpegEncoderSweep : public ::testing::TestWithParam<unsigned>
{
};

} // namespace

TEST_P(MpegEncoderSweep, RandomSettingsDecodeToTheReconstructionInOursFfmpegAndMpeg2dec)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    ZN_REQUIRE_TOOL("mpeg2dec");
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("moon", "png");
    ZN_REQUIRE_PHOTO("astronaut", "png");
    ScratchDir dir;
    Tally &t = Totals();
    const auto [first, count] = SeedRange();
    const auto [from, to] = SliceOf(first, count, GetParam(), kSlices);
    for (unsigned seed = from; seed < to; ++seed) {
        const Setting s = Draw(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + s.Describe());
        const std::vector<Frame420> pan =
            MakeColourPan(dir.Path(), s.width, s.height, s.frames, s.dx, s.dy, s.photo, s.filter, s.x0, s.y0);
        ASSERT_EQ(pan.size(), static_cast<size_t>(s.frames));
        const std::string out = dir.File("sweep.mpg");
        const EncodeResult r = EncodeFrames(s.params, s.width, s.height, pan, out, s.params.progressive);
        ASSERT_TRUE(r.ok);
        // Main level allows vertical f_codes up to 5 and 15 Mbit/s only: reported, and the stream goes on.
        for (const std::string &m : r.messages)
            EXPECT_TRUE(m.find("f_code greater than permitted in specified Level") != std::string::npos ||
                        m == "MpegEncoder: Bit rate is greater than permitted in specified Level")
                << m;
        // An interlaced picture is coded in whole macroblock pairs.
        const int codedHeight = s.params.progressive ? s.height : s.height - s.height % 32;
        ASSERT_EQ(r.recon.size(), static_cast<size_t>(s.frames));

        const DecodedStream ours = DecodeMpegFile(out);
        EXPECT_EQ(ours.error, "");
        ASSERT_EQ(ours.frames.size(), static_cast<size_t>(s.frames));
        const std::vector<Frame420> theirs = FfmpegDecode(out, s.width, codedHeight);
        EXPECT_EQ(FfmpegErrors(out), "");
        ASSERT_EQ(theirs.size(), static_cast<size_t>(s.frames));
        const std::vector<Frame420> libmpeg2 = Mpeg2decDecode(out, s.width, codedHeight);
        ASSERT_EQ(libmpeg2.size(), static_cast<size_t>(s.frames));
        for (int f = 0; f < s.frames; ++f) {
            const double other = Psnr(libmpeg2[f], r.recon[f], libmpeg2[f].size());
            EXPECT_GE(other, 50.0) << "mpeg2dec, frame " << f;
            t.libmpeg2Frames += other >= 50.0;
            t.worstLibmpeg2 = std::min(t.worstLibmpeg2, other);
            const bool exact =
                ours.frames[static_cast<size_t>(f)].Planes() == r.recon[static_cast<size_t>(f)];
            EXPECT_TRUE(exact) << "frame " << f;
            t.exactFrames += exact;
            const double psnr = Psnr(theirs[f], r.recon[f], theirs[f].size());
            EXPECT_GE(psnr, 50.0) << "frame " << f;
            if (psnr < t.worst) {
                t.worst = psnr;
                t.worstSetting =
                    "seed " + std::to_string(seed) + " frame " + std::to_string(f) + ": " + s.Describe();
            }
        }
        ++t.settings;
        ++t.perCoding[s.coding];
        t.frames += s.frames;
        const double produced = static_cast<double>(ReadFileBytes(out).size()) * 8.0 * 25.0 / s.frames;
        t.producedOverRequested[static_cast<int>(std::floor(std::log10(s.params.bitRate)))].push_back(
            produced / s.params.bitRate);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MpegEncoderSweep, ::testing::Range(0u, kSlices), SliceName);

} // namespace mpgenc_sweep_test
