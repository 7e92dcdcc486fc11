// The scan buffer forms layers round by round over the packets it holds, and writes each packet as it
// measured it. Two ways the measure and the packet written came apart, each ending the run with
// "Error made during packet simulation":
// - a precinct whose first layers went out in an earlier round (a layer- or resolution-first walk
//   puts its later layers in later elements) was written from the state its last simulation left,
//   past what the earlier packets had sent, so the packet came out empty;
// - with visual weights ("-Cvpw") a band admits passes below the layer's threshold, and the round
//   dropped those passes (and their code) by the unweighted threshold before writing them.
// And the tile-parts it starts: "-Comit_tile_length" wrote a zero length in every one of them (only
// the last tile-part of a stream may leave its length to the end marker), and a tile whose smaller
// components put it in two elements went out with the length of the first.
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/pnm_files.h"

#include "platform/messages.h"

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

memory_image FirstComponent(const memory_image &image)
{
    memory_image first;
    first.add_component(image.heights[0], image.widths[0]);
    first.planes[0] = image.planes[0];
    return first;
}

// A stream of `tiles` tile-parts that says its lengths: every tile-part but the last gives its length,
// which the file bears out; the last gives 0 exactly when `omitted`. Our decoder reads it without a
// word, and OpenJPEG reads it to our picture (to its first component where a smaller one follows: its
// picture files hold components of one size).
void ExpectLengthsSaid(const j2ktest::Outcome &o, const memory_image &image, bool reversible, int tiles,
                       bool omitted, const zntest::ScratchDir &dir)
{
    ASSERT_FALSE(o.refused) << o.shown;
    std::vector<j2ktest::TilePart> parts;
    EXPECT_EQ(j2ktest::WholeStreamFault(o.bytes, &parts), "");
    ASSERT_EQ(int(parts.size()), tiles);
    for (size_t k = 0; k + 1 < parts.size(); ++k)
        EXPECT_GT(parts[k].length, 0u) << "tile-part " << k << " (tile " << parts[k].tile << ")";
    EXPECT_EQ(parts.back().length == 0, omitted) << "the last tile-part, tile " << parts.back().tile;

    zn::MessageRecorder rec;
    memory_image ours = j2ktest::DecodeBytes(o.bytes);
    EXPECT_EQ(rec.Count(), 0u) << j2ktest::ShownText(rec);
    ASSERT_EQ(ours.components(), image.components());
    EXPECT_GT(j2ktest::Psnr(ours, image), 25.0); // every tile is there, not only the first
    if (image.components() > 1 && image.widths[1] != image.widths[0])
        ours = FirstComponent(ours);
    memory_image theirs;
    std::string log;
    ASSERT_TRUE(j2ktest::OpenJpegReads(o.bytes, dir, ours.components(), &log, &theirs)) << log;
    ASSERT_EQ(theirs.heights, ours.heights);
    ASSERT_EQ(theirs.widths, ours.widths);
    if (reversible) {
        EXPECT_EQ(j2ktest::MaxDifference(theirs, ours), 0);
    } else { // the irreversible arithmetic rounds differently
        EXPECT_LE(j2ktest::MaxDifference(theirs, ours), 2);
        EXPECT_GE(j2ktest::Psnr(theirs, ours), 50.0);
    }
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

// Tiles in 2 x 2, 3 x 1 and 1 x 3, written at once and through the scan buffer (bytes and elements),
// with and without the last length omitted and the tiles reversed, in one layer and in several,
// lossless and at a budget.
TEST(J2kScanBufferRounds, OnlyTheLastTilePartOmitsItsLength)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    const struct
    {
        const char *name;
        int height, width, tile_height, tile_width;
    } tilings[] = {
        {"2 x 2 tiles", 64, 64, 32, 32},
        {"3 x 1 tiles", 96, 40, 32, 40},
        {"1 x 3 tiles", 40, 96, 40, 32},
    };
    const std::vector<std::vector<std::string>> buffers = {
        {}, {"-Cscan_buffer_bytes", "400"}, {"-Cscan_buffer_elements", "1"}, {"-Cscan_buffer_elements", "2"}};
    const std::vector<std::vector<std::string>> layerings = {{}, {"-Clayers", "0.3", "+1", "1.2"}};
    int streams = 0;
    for (const auto &t : tilings) {
        SCOPED_TRACE(t.name);
        const memory_image image = j2ktest::NoisyWavePicture(t.height, t.width, 71);
        const int tiles = (t.height / t.tile_height) * (t.width / t.tile_width);
        for (const bool reversible : {true, false}) {
            CodecSettings s = Levels(2, t.tile_height, t.tile_width);
            s.reversible = reversible;
            const int64_t budget = reversible ? 0 : int64_t(t.height) * t.width / 8; // 1 bit a sample
            for (const auto &buffer : buffers)
                for (const auto &layers : layerings)
                    for (const bool omit : {false, true})
                        for (const bool reverse : {false, true}) {
                            std::vector<std::string> args = buffer;
                            args.insert(args.end(), layers.begin(), layers.end());
                            if (omit)
                                args.push_back("-Comit_tile_length");
                            if (reverse)
                                args.push_back("-Creverse_tiles");
                            std::string text = reversible ? "lossless:" : "at 1 bpp:";
                            for (const std::string &a : args)
                                text += " " + a;
                            SCOPED_TRACE(text);
                            ExpectLengthsSaid(j2ktest::EncodeOutcome(image, s, args, budget, dir), image,
                                              reversible, tiles, omit, dir);
                            ++streams;
                        }
        }
    }
    EXPECT_EQ(streams, 3 * 2 * 4 * 2 * 2 * 2);
}

// A second component at half size puts a tile's first precincts of that component lower than those
// of the first, so a position-first walk found two elements in one tile: its tile-part went out with
// the length of the first, and the stream's tile-parts no longer met (tiles of 24 x 40 on 64 x 64 at
// three levels). With several tiles each tile is one element.
TEST(J2kScanBufferRounds, ATileOfSmallerComponentsIsWrittenWithItsWholeLength)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    memory_image image = j2ktest::NoisyWavePicture(64, 64, 7);
    image.add_component(32, 32);
    image.planes.back() = j2ktest::NoisyWavePicture(32, 32, 8).planes[0];
    for (const char *order : {"PC", "CP", "RP"})
        for (const bool omit : {false, true}) {
            SCOPED_TRACE(std::string(order) + (omit ? ", last length omitted" : ""));
            CodecSettings s = Levels(3, 24, 40);
            s.reversible = true;
            std::vector<std::string> args = {"-Corder", order, "-Cscan_buffer_elements", "1"};
            if (omit)
                args.push_back("-Comit_tile_length");
            ExpectLengthsSaid(j2ktest::EncodeOutcome(image, s, args, 0, dir), image, true, 6, omit, dir);
        }
}

} // namespace scan_buffer_rounds_test
