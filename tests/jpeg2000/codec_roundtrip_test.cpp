// The whole codec on memory images: lossless round trips are exact, lossy ones stay within their
// budget, and decoding a cut stream equals decoding the stream cut to the same length.
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/tier2_fixture.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace codec_roundtrip_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {
// A smooth picture with edges and some texture, 8 bits.
memory_image Picture(int height, int width, int components = 1, unsigned seed = 1)
{
    // Builds each component as a row-major plane of height by width samples. With these terms v
    // stays between 44 (128 - 60 - 20 - 4) and 232 (128 + 60 + 40 + 4), so the clamp to 0..255
    // only guards the 8-bit range. For example, at x = 0, y = 0, c = 0 and width 45: sin(0) is 0
    // and x is not past 22, so v = 108 plus noise from -4 to 4.
    memory_image image;
    // A fixed seed makes every call with the same arguments return the same picture, so encodes of
    // the same image are comparable.
    std::mt19937 rng(seed);
    for (int c = 0; c < components; ++c) {
        image.add_component(height, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Adding c to the sine's phase gives each component different content. The step at
                // width / 2 adds a vertical edge; the term rng() % 9 - 4 adds noise from -4 to 4.
                double v = 128 + 60 * std::sin(x * 0.07 + c) * std::cos(y * 0.05) +
                           (x > width / 2 ? 40 : -20) + int(rng() % 9) - 4;
                // The index is built in size_t so y * width cannot overflow int.
                image.planes[size_t(c)][size_t(y) * size_t(width) + size_t(x)] =
                    std::clamp(int(std::lround(v)), 0, 255);
            }
    }
    return image;
}
} // namespace

// Uses odd sizes (67 by 45) with three levels and 16 by 16 blocks. The reversible path must
// reproduce every sample exactly, not just come close.
TEST(J2kCodec, ReversibleRoundTripIsExact)
{
    zntest::ScratchDir dir;
    auto image = Picture(67, 45);
    CodecSettings s;
    s.reversible = true;
    s.levels = 3;
    // A budget of 0 is passed for the reversible stream; the byte count is only checked against a
    // floor.
    auto bytes = j2ktest::EncodeImage(image, s, {"-Cblk", "16"}, 0, dir.File("a.j2k"));
    // More than 100 bytes shows that coded data, not just headers, reached the file.
    ASSERT_GT(bytes.size(), 100u);
    auto out = j2ktest::DecodeImage(dir.File("a.j2k"));
    EXPECT_EQ(out.planes, image.planes);
}

// Encodes the same 96 by 80 picture at rising byte budgets. Each stream must fit its budget, end
// properly and decode better than the one before.
TEST(J2kCodec, LossyStaysWithinBudgetAndImproves)
{
    zntest::ScratchDir dir;
    auto image = Picture(96, 80);
    CodecSettings s;
    s.levels = 4;
    // Starting at 0 lets the first budget pass with any positive PSNR. After that, each PSNR must
    // beat the one before it.
    double previous = 0;
    // On 7680 samples, 300, 900 and 2500 bytes are roughly 0.31, 0.94 and 2.6 bits per sample.
    for (int budget : {300, 900, 2500}) {
        auto bytes = j2ktest::EncodeImage(image, s, {"-Cblk", "32"}, budget, dir.File("b.j2k"));
        EXPECT_LE(int(bytes.size()), budget);
        EXPECT_GE(bytes.size(), 2u);
        // 0xFF 0xD9 is the end-of-codestream marker. Even a budget-limited stream must close with
        // it.
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        auto out = j2ktest::DecodeImage(dir.File("b.j2k"));
        double psnr = j2ktest::Psnr(image, out);
        EXPECT_GT(psnr, previous) << budget;
        previous = psnr;
    }
    // After the loop, previous holds the PSNR at 2500 bytes, the largest budget.
    EXPECT_GT(previous, 33.0);
}

// Asking the decoder to stop at a byte count must give the same samples as decoding a file holding
// only that many bytes.
TEST(J2kCodec, DecodingAtARateEqualsDecodingTheFileCutThere)
{
    zntest::ScratchDir dir;
    auto image = Picture(120, 104);
    CodecSettings s;
    s.levels = 3;
    // Encodes with "-Clayers" so the stream has several quality layers and cut points fall inside
    // real layered data.
    auto bytes = j2ktest::EncodeImage(image, s, {"-Clayers", "-Cblk", "16"}, 4000, dir.File("full.j2k"));
    // The last cut, size - 1, drops only the final byte of the end marker. The fixed cuts up to
    // 2500 rely on the stream being at least that long.
    for (size_t cut : {size_t(150), size_t(400), size_t(1111), size_t(2500), bytes.size() - 1}) {
        j2ktest::DecodeOptions at_rate;
        at_rate.truncation = int64_t(cut);
        auto a = j2ktest::DecodeImage(dir.File("full.j2k"), at_rate);
        // Each pass overwrites cut.j2k with the stream's first cut bytes.
        zntest::WriteFileBytes(dir.File("cut.j2k"),
                               std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
        auto b = j2ktest::DecodeImage(dir.File("cut.j2k"));
        EXPECT_EQ(a.planes, b.planes) << cut;
    }
}

// The budget 128 * 128 * 3 / 8 is 6144 bytes, 3 bits per sample.
TEST(J2kCodec, LayersRaiseQualityAcrossTheDecodingRates)
{
    zntest::ScratchDir dir;
    auto image = Picture(128, 128);
    CodecSettings s;
    s.levels = 4;
    j2ktest::EncodeImage(image, s, {"-Clayers", "-Cblk", "32"}, 128 * 128 * 3 / 8, dir.File("l.j2k"));
    double previous = 0;
    // Rates are in bits per sample. Rate 0.1 truncates at 204 bytes (204.8 cast to int64_t), and
    // 3.0 at 6144, the whole budget. PSNR must rise strictly at each step.
    for (double rate : {0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0}) {
        j2ktest::DecodeOptions o;
        o.truncation = int64_t(128 * 128 * rate / 8);
        const double psnr = j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("l.j2k"), o));
        EXPECT_GT(psnr, previous) << rate;
        previous = psnr;
    }
}

TEST(J2kCodec, NoTruncationWritesEveryPass)
{
    zntest::ScratchDir dir;
    auto image = Picture(64, 80);
    CodecSettings rev;
    rev.reversible = true;
    rev.levels = 3;
    // Every pass goes out, layers or not, so a reversible stream is exact (a smaller budget writes the
    // same whole stream: J2kBudget).
    j2ktest::EncodeImage(image, rev, {"-Cno_trunc"}, 100000, dir.File("a.j2k"));
    // Decoding the reversible stream must be exact, which shows no pass was dropped.
    EXPECT_EQ(j2ktest::DecodeImage(dir.File("a.j2k")).planes, image.planes);
    // Adds layers with "0.5" "+2". Every pass still goes out, so the stream stays exact.
    j2ktest::EncodeImage(image, rev, {"-Cno_trunc", "-Clayers", "0.5", "+2"}, 100000, dir.File("b.j2k"));
    EXPECT_EQ(j2ktest::DecodeImage(dir.File("b.j2k")).planes, image.planes);
    CodecSettings lossy;
    lossy.levels = 3;
    auto c = j2ktest::EncodeImage(image, lossy, {"-Cno_trunc"}, 50000, dir.File("c.j2k"));
    auto d = j2ktest::EncodeImage(image, lossy, {"-Cno_trunc"}, 90000, dir.File("d.j2k"));
    // Lossy streams encoded at budgets of 50000 and 90000 bytes must be byte-for-byte identical,
    // so the budget has no effect under "-Cno_trunc".
    EXPECT_EQ(c, d);
    EXPECT_GT(j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("c.j2k"))), 40.0);
}

// Each mode combination is coded with two layers and 16 by 16 blocks within 2500 bytes. It must
// decode above 30 dB, give the same samples when the error-resilience option is on, and decode
// damaged data to a full-size plane.
TEST(J2kCodec, MultiSegmentModesRoundTripAndSurviveDamage)
{
    zntest::ScratchDir dir;
    auto image = Picture(96, 88, 1, 9);
    CodecSettings s;
    s.levels = 3;
    const std::vector<std::vector<std::string>> modes = {
        {"-Clazy"},
        {"-Cparallel"},
        {"-Cer_term"},
        {"-Clazy", "-Cer_term"},
        {"-Csegmark", "-Cer_term"},
        {"-Clazy", "-Cparallel", "-Csegmark", "-Cer_term", "-Ccausal"}};
    for (const auto &mode : modes) {
        std::string name;
        // name is only a label for failure output, the mode's words joined with spaces.
        for (const auto &w : mode)
            name += w + " ";
        auto args = mode;
        args.insert(args.end(), {"-Clayers", "0.4", "+2", "-Cblk", "16"});
        auto bytes = j2ktest::EncodeImage(image, s, args, 2500, dir.File("m.j2k"));
        EXPECT_LE(bytes.size(), 2500u) << name;
        auto plain = j2ktest::DecodeImage(dir.File("m.j2k"));
        EXPECT_GT(j2ktest::Psnr(image, plain), 30.0) << name;
        // Error resilience on an intact stream changes nothing.
        j2ktest::DecodeOptions er;
        er.args = {"-Cer", "4"};
        // "-Cer 4" on an undamaged stream must not alter any sample.
        EXPECT_EQ(j2ktest::DecodeImage(dir.File("m.j2k"), er).planes, plain.planes) << name;
        // Damaged body bytes decode without harm to the run; with checks, no worse than without.
        std::mt19937 rng(1);
        auto damaged = bytes;
        for (int k = 0; k < 6; ++k)
            damaged[300 + rng() % (damaged.size() - 400)] ^= uint8_t(1 << (rng() % 8));
        zntest::WriteFileBytes(dir.File("d.j2k"), std::vector<unsigned char>(damaged.begin(), damaged.end()));
        auto without = j2ktest::DecodeImage(dir.File("d.j2k"));
        auto with = j2ktest::DecodeImage(dir.File("d.j2k"), er);
        // Only the decoded plane sizes are checked: the damaged decode must finish without an
        // abort and fill the whole plane.
        EXPECT_EQ(with.planes[0].size(), image.planes[0].size()) << name;
        EXPECT_EQ(without.planes[0].size(), image.planes[0].size()) << name;
    }
}

// Uses 48 by 48 tiles on a 100 by 76 picture with "RP" order. The samples must not change with
// "-Cno_speedup" or "-Ccpu".
TEST(J2kCodec, DecoderSwitchesGiveTheSameSamples)
{
    zntest::ScratchDir dir;
    auto image = Picture(100, 76, 1, 4);
    CodecSettings s;
    s.levels = 4;
    s.tile_height = s.tile_width = 48;
    j2ktest::EncodeImage(image, s, {"-Clayers", "-Cblk", "16", "-Corder", "RP"}, 2000, dir.File("s.j2k"));
    auto plain = j2ktest::DecodeImage(dir.File("s.j2k"));
    j2ktest::DecodeOptions o;
    o.args = {"-Cno_speedup"};
    EXPECT_EQ(j2ktest::DecodeImage(dir.File("s.j2k"), o).planes, plain.planes);
    // The recorder is created here, after the "-Cno_speedup" decode, so it captures the messages
    // of the "-Ccpu" decode that follows.
    zn::MessageRecorder recorder;
    o.args = {"-Ccpu"};
    EXPECT_EQ(j2ktest::DecodeImage(dir.File("s.j2k"), o).planes, plain.planes);
    bool reported = false;
    for (const auto &t : recorder.Texts())
        reported |= t.find(">> CPU time for EBCOT decoder:") != std::string::npos;
    EXPECT_TRUE(reported);
}

// Encodes reversibly with three levels. Discarding d levels must give ceil(size / 2^d) samples
// each way and a smaller count through DecodeImage's third argument than the full decode.
TEST(J2kCodec, DiscardedLevelsDecodeSmallerPictures)
{
    zntest::ScratchDir dir;
    auto image = Picture(99, 70);
    CodecSettings s;
    s.levels = 3;
    s.reversible = true;
    j2ktest::EncodeImage(image, s, {"-Cblk", "16"}, 0, dir.File("r.j2k"));
    int32_t all = 0, fewer = 0;
    j2ktest::DecodeImage(dir.File("r.j2k"), {}, &all);
    for (int d = 1; d <= 3; ++d) {
        j2ktest::DecodeOptions o;
        o.discard_levels = d;
        auto out = j2ktest::DecodeImage(dir.File("r.j2k"), o, &fewer);
        // For 99 rows: d = 1 gives (99 + 1) >> 1 = 50, d = 2 gives 102 >> 2 = 25, and d = 3 gives
        // 106 >> 3 = 13. For 70 columns: 35, 18 and 9.
        EXPECT_EQ(out.heights[0], (99 + (1 << d) - 1) >> d);
        EXPECT_EQ(out.widths[0], (70 + (1 << d) - 1) >> d);
        EXPECT_LT(fewer, all) << "packets of discarded levels cost nothing";
    }
    zn::MessageRecorder recorder;
    j2ktest::DecodeOptions too_many;
    // Four is more than the three levels encoded, so the decode must abort with zn::RunAborted.
    too_many.discard_levels = 4;
    EXPECT_THROW(j2ktest::DecodeImage(dir.File("r.j2k"), too_many), zn::RunAborted);
}

// With precinct-first order, the reduced-memory scan buffer must keep each stream within budget,
// close it with 0xD9, report that it is in use, and stay within 3 dB of the unbuffered encode.
TEST(J2kCodec, ScanBufferWritesWhileThePictureArrives)
{
    zntest::ScratchDir dir;
    auto image = Picture(128, 96, 1, 5);
    CodecSettings s;
    s.levels = 3;
    const int budget = 3000;
    // Position-first packets: each element is a row of precincts of every level.
    auto whole = j2ktest::EncodeImage(image, s, {"-Corder", "PC", "-Cpp", "64x64", "32x32", "16x16", "8x8"},
                                      budget, dir.File("w.j2k"));
    // reference is the PSNR without any scan-buffer option, using the same order and precincts.
    const double reference = j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("w.j2k")));
    const std::vector<std::vector<std::string>> cases = {
        {"-Corder", "PC", "-Cpp", "64x64", "32x32", "16x16", "8x8", "-Cscan_buffer_elements", "1"},
        {"-Corder", "PC", "-Cpp", "64x64", "32x32", "16x16", "8x8", "-Cscan_buffer_elements", "2", "-Clayers",
         "0.3", "+2"},
        {"-Corder", "PC", "-Cpp", "128x64", "64x32", "32x16", "16x8", "-Cscan_buffer_bytes", "1500", "-Cblk",
         "16"},
    };
    for (const auto &args : cases) {
        zn::MessageRecorder recorder;
        auto bytes = j2ktest::EncodeImage(image, s, args, budget, dir.File("s.j2k"));
        EXPECT_LE(int(bytes.size()), budget) << args[1];
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        // The recorder is rebuilt for each case, so only that encode's messages are searched.
        EXPECT_TRUE(recorder.Contains("Reduced Memory Scan Buffer in use:"));
        const double psnr = j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("s.j2k")));
        EXPECT_GT(psnr, reference - 3.0) << args[1] << " " << args.size();
    }
    // A layer-first order leaves one element in effect: the stream is still whole and decodes.
    auto layer_first = j2ktest::EncodeImage(
        image, s, {"-Cpp", "64x64", "32x32", "16x16", "8x8", "-Cscan_buffer_elements", "1"}, budget,
        dir.File("l.j2k"));
    EXPECT_LE(int(layer_first.size()), budget);
    EXPECT_GT(j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("l.j2k"))), 15.0);
    // Tiles are elements of their own.
    CodecSettings tiled = s;
    tiled.tile_height = tiled.tile_width = 32;
    // tiled_reference is the 32 by 32 tiled encode without a scan buffer. The three-element
    // buffered encode must come within 3 dB of it.
    j2ktest::EncodeImage(image, tiled, {}, budget, dir.File("tw.j2k"));
    const double tiled_reference = j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("tw.j2k")));
    auto bytes =
        j2ktest::EncodeImage(image, tiled, {"-Cscan_buffer_elements", "3"}, budget, dir.File("t.j2k"));
    EXPECT_LE(int(bytes.size()), budget);
    EXPECT_GT(j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("t.j2k"))), tiled_reference - 3.0);
}

// Each option set the scan buffer cannot follow must abort the encode and show the listed message
// in the recorded text.
TEST(J2kCodec, ScanBufferRefusesPartitionsItCannotFollow)
{
    zntest::ScratchDir dir;
    auto image = Picture(64, 64);
    CodecSettings s;
    s.levels = 2;
    CodecSettings tiled = s;
    tiled.tile_height = tiled.tile_width = 32;
    const struct
    {
        CodecSettings settings;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {s, {"-Cscan_buffer_elements", "2"}, "should be used with either precinct or tiles!"},
        {s, {"-Cscan_buffer_elements", "2", "-Cpp", "32x32"}, "precinct heights which decrease octavely"},
        {s,
         {"-Cscan_buffer_elements", "2", "-Cpp", "32x32", "16x8", "8x4"},
         "precinct widths which either decrease"},
        {tiled, {"-Cscan_buffer_elements", "2", "-Cpp", "16x16"}, "either precincts or tiling, not both!"},
        {s, {"-Cscan_buffer_bytes"}, "requires a parameter to specify the reduced memory buffer size!"},
        {s, {"-Cscan_buffer_elements", "x"}, "Illegal scanner buffer size specifier, \"x\""},
    };
    // Each case gets a fresh recorder, so the search sees only that case's messages.
    for (const auto &c : cases) {
        zn::MessageRecorder recorder;
        EXPECT_THROW(j2ktest::EncodeImage(image, c.settings, c.args, 1000, dir.File("r.j2k")), zn::RunAborted)
            << c.message;
        EXPECT_NE(j2ktest::JoinedText(recorder).find(c.message), std::string::npos) << c.message;
    }
}

// Each feature must decode above its dB floor. Budget-limited cases must also fit their budget.
TEST(J2kCodec, FeaturesOnlyWeReadRoundTrip)
{
    zntest::ScratchDir dir;
    auto image = Picture(96, 112, 1, 6);
    CodecSettings s;
    s.levels = 3;
    const std::string weights = dir.File("weights.txt");
    // The file is written from character literals. It is passed twice to "-Cvpw" in the
    // "progressive weights" case.
    zntest::WriteFileBytes(weights, std::vector<unsigned char>{'(', '1', ' ', '1', ')', '\n', '1', ' ', '2',
                                                               ' ', '2', ' ', '4', '\n'});
    const struct
    {
        const char *name;
        std::vector<std::string> args;
        int64_t budget;
        double at_least; // dB
    } cases[] = {
        {"TCQ", {"-Qtcq"}, 0, 30.0},
        {"rate allocation", {"-Flra"}, 0, 30.0},
        {"visual masking", {"-Xmask", "0.7", "0.3"}, 2500, 25.0},
        {"masked distortion", {"-Cvis", "0.5"}, 2500, 25.0},
        {"progressive weights",
         {"-Clayers", "0.2", "+2", "-Cvpw", "0.3", weights, "0.8", weights},
         2500,
         28.0},
        {"no truncation", {"-Cno_trunc"}, 0, 30.0},
        {"blocks within cells", {"-Fframes", "32", "32", "2", "2", "-Cframes"}, 2500, 28.0},
    };
    for (const auto &c : cases) {
        auto bytes = j2ktest::EncodeImage(image, s, c.args, c.budget, dir.File("f.j2k"));
        // A budget of 0 checks no size limit, only the PSNR floor.
        if (c.budget > 0) {
            EXPECT_LE(int64_t(bytes.size()), c.budget) << c.name;
        }
        EXPECT_GT(j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("f.j2k"))), c.at_least) << c.name;
    }
}

TEST(J2kCodec, RegionOfInterestBeatsTheBackgroundAtALowRate)
{
    zntest::ScratchDir dir;
    auto image = Picture(128, 128, 1, 2);
    CodecSettings s;
    s.levels = 3;
    // Returns the mean squared error over samples either inside or outside the square whose rows
    // and columns run from 32 to 95. The inside holds 64 * 64 = 4096 samples and the outside holds
    // 16384 - 4096 = 12288, so n is never 0.
    auto region_error = [&](const memory_image &out, bool inside) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const bool in = y >= 32 && y < 96 && x >= 32 && x < 96;
                if (in != inside)
                    continue;
                const double d = out.planes[0][size_t(y * 128 + x)] - image.planes[0][size_t(y * 128 + x)];
                sum += d * d;
                ++n;
            }
        return sum / n;
    };
    for (const std::vector<std::string> &roi :
         {std::vector<std::string>{"-Rrgn", "12", "R", "0.25", "0.25", "0.5", "0.5"},
          std::vector<std::string>{"-Rrgn", "12", "C", "0.5", "0.5", "0.25"}}) {
        // 700 bytes on 16384 samples is about 0.34 bits per sample, low enough that the background
        // is visibly coarse.
        j2ktest::EncodeImage(image, s, roi, 700, dir.File("r.j2k"));
        auto out = j2ktest::DecodeImage(dir.File("r.j2k"));
        // The error inside the square must be under half the error outside. roi[2] ("R" or "C")
        // labels the shape on failure.
        EXPECT_LT(region_error(out, true), region_error(out, false) / 2) << roi[2];
    }
}

} // namespace codec_roundtrip_test
