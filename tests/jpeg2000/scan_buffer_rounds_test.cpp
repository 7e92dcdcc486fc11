// The scan buffer forms layers round by round over the packets it holds, and writes each packet as it
// measured it. Two ways the measure and the packet written came apart, each ending the run with
// "Error made during packet simulation":
// - a precinct whose first layers went out in an earlier round (a layer- or resolution-first walk
//   puts its later layers in later elements) was written from the state its last simulation left,
//   past what the earlier packets had sent, so the packet came out empty;
// - with visual weights ("-Cvpw") a band admits passes below the layer's threshold, and the round
//   dropped those passes (and their code) by the unweighted threshold before writing them.
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/pnm_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace scan_buffer_rounds_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {
const char kMismatch[] = "Error made during packet simulation";

CodecSettings Levels(int levels, int tile_height = 0, int tile_width = 0)
{
    CodecSettings s;
    s.levels = levels;
    s.tile_height = tile_height;
    s.tile_width = tile_width;
    return s;
}

// Written, within the budget (0: none), whole by its own lengths and read by OpenJPEG.
void ExpectWrittenWhole(const j2ktest::Outcome &o, int64_t budget, const zntest::ScratchDir &dir)
{
    EXPECT_EQ(o.shown.find(kMismatch), std::string::npos) << o.shown;
    ASSERT_FALSE(o.refused) << o.shown;
    if (budget > 0) {
        EXPECT_LE(int64_t(o.bytes.size()), budget);
    }
    EXPECT_EQ(j2ktest::WholeStreamFault(o.bytes), "");
    std::string log;
    EXPECT_TRUE(j2ktest::OpenJpegReads(o.bytes, dir, 1, &log)) << log;
}

std::vector<std::string> WithFile(std::vector<std::string> args, const std::string &path)
{
    for (std::string &a : args)
        if (a == "w.txt")
            a = path;
    return args;
}
} // namespace

TEST(J2kScanBufferRounds, PacketsOfEveryRoundAreWrittenAsMeasured)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    std::ofstream(dir.File("w.txt")) << "(1 1)\n1 2 2 4\n";
    const struct
    {
        const char *name;
        int height, width;
        unsigned seed;
        CodecSettings settings;
        std::vector<std::string> args;
        std::vector<int64_t> budgets; // 0: no limit
    } cases[] = {
        {"precincts, layer first: later layers in the last round",
         104,
         72,
         210,
         Levels(3),
         {"-Cpp", "64x32", "32x16", "16x16", "8x16", "-Corder", "L", "-Cblk", "32x16", "-Clayers", "0.180",
          "+5", "1.080", "-Cscan_buffer_bytes", "2259", "-Beph"},
         {3744, 0}},
        {"precincts, resolution first",
         160,
         112,
         185,
         Levels(3),
         {"-Cpp", "32x64", "16x32", "8x16", "4x16", "-Corder", "RL", "-Cblk", "16x16", "-Clayers", "0.180",
          "+6", "1.080", "-Cscan_buffer_elements", "3", "-Bresync", "-Beph"},
         {8960, 0}},
        {"precincts, position first, visual weights",
         56,
         120,
         17,
         Levels(3),
         {"-Cpp", "32x64", "16x64", "8x32", "4x16", "-Corder", "PC", "-Cblk", "16x4", "-Clayers", "0.120",
          "0.840", "-Cvpw", "0.35", "w.txt", "-Cscan_buffer_elements", "3", "-Bresync"},
         {220, 270}},
        {"tiles, resolution first, visual weights",
         48,
         104,
         37,
         Levels(2, 16, 64),
         {"-Corder", "RP", "-Cblk", "16x8", "-Clayers", "0.140", "+5", "0.280", "-Cvpw", "0.25", "w.txt",
          "0.75", "w.txt", "-Cscan_buffer_bytes", "2275"},
         {406}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const memory_image image = j2ktest::NoisyWavePicture(c.height, c.width, c.seed);
        for (int64_t budget : c.budgets) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            ExpectWrittenWhole(
                j2ktest::EncodeOutcome(image, c.settings, WithFile(c.args, dir.File("w.txt")), budget, dir),
                budget, dir);
        }
    }
}

// The photographs the faults were first met on: the camera at 256 x 256 in precincts of two layers,
// a crop of it in one level of precincts, and a crop of the coins in tiles with visual weights, which
// failed at every budget from 1,500 to 3,000 bytes.
TEST(J2kScanBufferRounds, ThePhotographCasesAreWrittenWhole)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_TOOL("convert");
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("coins", "png");
    zntest::ScratchDir dir;
    std::ofstream(dir.File("w.txt")) << "(1 1)\n1 2 2 4\n";
    auto photo = [&](const char *name, const std::string &geometry) {
        const std::string pgm = dir.File(std::string(name) + ".pgm");
        zntest::Run("convert " + zntest::ShellQuote(zntest::PhotoPath(name, "png")) + " -colorspace Gray " +
                    geometry + " +repage -depth 8 " + zntest::ShellQuote(pgm));
        memory_image image;
        EXPECT_TRUE(j2ktest::ReadPnm(pgm, image));
        return image;
    };
    const struct
    {
        const char *name;
        const char *photo, *geometry;
        CodecSettings settings;
        std::vector<std::string> args;
        std::vector<int64_t> budgets;
    } cases[] = {
        {"camera 256 x 256, two layers",
         "camera",
         "-resize 256x256",
         Levels(2),
         {"-Cpp", "32x32", "16x16", "8x16", "-Clayers", "0.2", "+1", "-Cscan_buffer_elements", "1"},
         {20000, 0}},
        {"camera 200 x 150, no levels",
         "camera",
         "-crop 200x150+0+0",
         Levels(0),
         {"-Cpp", "32x32", "-Clayers", "0.350", "0.525", "-Cscan_buffer_bytes", "1014"},
         {3750}},
        {"coins 128 x 96, tiles of 32, visual weights",
         "coins",
         "-crop 128x96+0+0",
         Levels(2, 32, 32),
         {"-Cscan_buffer_bytes", "576", "-Cvpw", "0.3", "w.txt", "2.0", "w.txt"},
         {1500, 2000, 2500, 3000, 3500}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const memory_image image = photo(c.photo, c.geometry);
        for (int64_t budget : c.budgets) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            ExpectWrittenWhole(
                j2ktest::EncodeOutcome(image, c.settings, WithFile(c.args, dir.File("w.txt")), budget, dir),
                budget, dir);
        }
    }
}

} // namespace scan_buffer_rounds_test
