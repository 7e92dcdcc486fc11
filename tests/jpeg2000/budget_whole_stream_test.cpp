// A byte budget and the stream it gives. Every packet costs at least its head (one byte when nothing
// joins it) and the stream its end marker: a budget that held the headers but not the packets used
// to be "written" as a file cut inside a tile-part, without end marker, which OpenJPEG refuses and our
// decoder read as flat grey. Such a budget is now refused before coding, naming the least budget for
// the settings; every stream that is written is whole, and opj_decompress reads it.
// ZN_J2K_BUDGET_SWEEP="first,count" runs other seeds of the random option sweep (default "1,60").
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/whole_stream.h"

#include "jpeg2000/layer_targets.h"
#include "jpeg2000/narrow_block_rows.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace budget_whole_stream_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {
using j2ktest::kTooSmall;
using j2ktest::Outcome;

Outcome Encode(const memory_image &image, const CodecSettings &s, const std::vector<std::string> &args,
               int64_t budget, const zntest::ScratchDir &dir)
{
    return j2ktest::EncodeOutcome(image, s, args, budget, dir);
}

// A written stream: whole by its own lengths, read by OpenJPEG, and read by our decoder without a
// word: not that it is cut, nor of a tile-part or packet whose lengths disagree.
struct Verdict
{
    std::string fault, log, shown;
    bool read = false, said_cut = false;
};

Verdict Judge(const Outcome &o, int components, const zntest::ScratchDir &dir)
{
    Verdict v;
    v.fault = j2ktest::WholeStreamFault(o.bytes);
    v.read = j2ktest::OpenJpegReads(o.bytes, dir, components, &v.log);
    zn::MessageRecorder rec;
    j2ktest::DecodeBytes(o.bytes);
    v.shown = j2ktest::ShownText(rec);
    v.said_cut = v.shown.find("The code-stream is cut") != std::string::npos;
    return v;
}

void ExpectWhole(const Outcome &o, int64_t budget, int components, const zntest::ScratchDir &dir)
{
    ASSERT_FALSE(o.refused) << o.shown;
    EXPECT_LE(int64_t(o.bytes.size()), budget);
    const Verdict v = Judge(o, components, dir);
    EXPECT_EQ(v.fault, "");
    EXPECT_TRUE(v.read) << v.log;
    EXPECT_FALSE(v.said_cut);
    EXPECT_EQ(v.shown, "");
}

void ExpectRefusedNaming(const Outcome &o, int64_t least)
{
    ASSERT_TRUE(o.refused) << "written: " << o.bytes.size() << " bytes";
    EXPECT_NE(o.shown.find(kTooSmall), std::string::npos) << o.shown;
    EXPECT_EQ(o.least, least) << o.shown;
}

CodecSettings Levels(int levels, int tile = 0)
{
    CodecSettings s;
    s.levels = levels;
    s.tile_height = s.tile_width = tile;
    return s;
}

// The least budget for the settings, as a refusal at 1 byte names it.
int64_t LeastBudget(const memory_image &image, const CodecSettings &s, const std::vector<std::string> &args,
                    const zntest::ScratchDir &dir)
{
    const Outcome o = Encode(image, s, args, 1, dir);
    EXPECT_TRUE(o.refused);
    EXPECT_GE(o.least, kLeastAllowedBudget) << o.shown;
    return o.least;
}

// Budgets from 1 byte to well above the least: the refused ones all name the same least budget,
// which is the least one written; every one written is whole.
void CheckBudgetLadder(const memory_image &image, const CodecSettings &s,
                       const std::vector<std::string> &args, const zntest::ScratchDir &dir)
{
    const int64_t least = LeastBudget(image, s, args, dir);
    ASSERT_GT(least, 0);
    for (int64_t budget : {int64_t(1), int64_t(40), least / 2, least - 9, least - 1}) {
        if (budget < 1)
            continue;
        SCOPED_TRACE("refused at " + std::to_string(budget));
        ExpectRefusedNaming(Encode(image, s, args, budget, dir), least);
    }
    for (int64_t budget : {least, least + 1, least + 3, least + 40, least + 400, 3 * least}) {
        SCOPED_TRACE("written at " + std::to_string(budget));
        const Outcome o = Encode(image, s, args, budget, dir);
        ExpectWhole(o, budget, image.components(), dir);
        // Above the header allowance the least stream holds its headers, empty packets and EOC only:
        // the least budget is exactly what the smallest whole stream takes.
        if (budget == least && least > kLeastAllowedBudget) {
            EXPECT_EQ(int64_t(o.bytes.size()), least);
        }
    }
}

struct OptionSet
{
    memory_image image;
    CodecSettings settings;
    std::vector<std::string> args;
    int64_t budget = 0;
    int above_least = -1; // when not negative, the budget is this much above the least
    std::string text;     // the settings as words, for the trace
};

// Tiles, precincts, levels, block sizes, progressions, layers, markers and budgets, tiny ones included.
OptionSet RandomSet(unsigned seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    OptionSet o;
    const int height = pick(8, 160), width = pick(8, 160);
    o.image = j2ktest::NoisyWavePicture(height, width, seed);
    // Where other decoders read our streams differently (a packet for an empty resolution level of a
    // tile; a position-first walk over tiles off the precinct grid), OpenJPEG cannot judge the budget:
    // spatial orders get tiles of powers of two, and levels stop before a tile's level is empty.
    const char *orders[] = {"L", "RL", "RP", "PC", "CP"};
    const int order = pick(0, 4);
    if (pick(0, 2) > 0) {
        const bool aligned = order >= 2 || pick(0, 1);
        o.settings.tile_height = aligned ? 8 << pick(0, 4) : pick(8, height);
        o.settings.tile_width = aligned ? 8 << pick(0, 4) : pick(8, width);
    }
    const int th = o.settings.tile_height > 0 ? o.settings.tile_height : height;
    const int tw = o.settings.tile_width > 0 ? o.settings.tile_width : width;
    auto empty_level = [&](int levels) {
        for (int k = 1; k <= levels; ++k) {
            const int64_t d = int64_t(1) << k;
            for (int y = 0; y < height; y += th)
                if ((std::min(y + th, height) + d - 1) / d == (y + d - 1) / d)
                    return true;
            for (int x = 0; x < width; x += tw)
                if ((std::min(x + tw, width) + d - 1) / d == (x + d - 1) / d)
                    return true;
        }
        return false;
    };
    int most = 0;
    while (most < 6 && !empty_level(most + 1))
        ++most;
    o.settings.levels = pick(0, most);
    o.settings.reversible = pick(0, 3) == 0;
    const auto size = [](int log2) { return std::to_string(1 << log2); };
    int bh = pick(2, 6), bw = pick(2, 6);
    while (bh + bw > 12)
        (bh > bw ? bh : bw) -= 1;
    o.args = {"-Cblk", size(bh) + "x" + size(bw)};
    if (pick(0, 2) == 0) {
        o.args.push_back("-Cpp");
        for (int n = pick(1, 3), p = pick(3, 7); n > 0; --n, p = std::max(3, p - 1))
            o.args.push_back(size(p) + "x" + size(std::max(3, p + pick(-1, 1))));
    }
    o.args.insert(o.args.end(), {"-Corder", orders[order]});
    switch (pick(0, 4)) {
    case 0:
        o.args.push_back("-Clayers");
        break;
    case 1:
    case 2: {
        // Given rates whose byte targets rise, as the option asks.
        o.args.push_back("-Clayers");
        double rate = 0.01 * pick(2, 40);
        int64_t last = 0;
        for (int n = pick(1, 3); n > 0; --n, rate *= 1.5 + 0.5 * pick(0, 4)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", rate);
            const int64_t target =
                std::max<int64_t>(1, int64_t(double(height) * width * std::atof(text) / 8));
            if (target <= last)
                continue;
            last = target;
            o.args.push_back(text);
            if (pick(0, 1))
                o.args.push_back("+" + std::to_string(pick(0, 5)));
        }
        break;
    }
    default:
        break;
    }
    if (pick(0, 3) == 0)
        o.args.push_back("-Bresync");
    if (pick(0, 3) == 0)
        o.args.push_back("-Beph");
    const double pixels = double(height) * width;
    switch (pick(0, 3)) {
    case 0:
        o.budget = pick(1, 300);
        break;
    case 1:
        o.budget = int64_t(pixels * std::exp(std::log(0.02) * (1 - pick(0, 1000) / 1000.0)) / 8);
        break;
    case 2: // just above the least budget, where the last packets and the end marker are at stake
        o.above_least = pick(0, 300);
        break;
    default:
        o.budget = int64_t(pixels * (0.5 + 3.5 * pick(0, 1000) / 1000.0) / 8);
        break;
    }
    o.budget = std::max<int64_t>(o.budget, 1);
    for (const std::string &w : j2ktest::SettingWords(o.settings))
        o.text += w + " ";
    for (const std::string &w : o.args)
        o.text += w + " ";
    o.text +=
        "on " + std::to_string(height) + " x " + std::to_string(width) + " at " +
        (o.above_least >= 0 ? "the least + " + std::to_string(o.above_least) : std::to_string(o.budget));
    return o;
}

// ZN_J2K_BUDGET_SWEEP="first,count"; the default keeps CI to seconds.
void SweepSeeds(unsigned *first, int *count)
{
    *first = 1;
    *count = 60;
    if (const char *env = std::getenv("ZN_J2K_BUDGET_SWEEP"))
        std::sscanf(env, "%u,%d", first, count);
}
} // namespace

// The module's cases on the camera (512 x 512, 4 levels, 32 x 32 blocks): tiles of 16 at 0.5 bpp and
// tiles of 32 at 5,000 bytes, and 16 x 16 precincts in position-first order at 300 bytes.
TEST(J2kBudgetWholeStream, TheModuleCasesAreRefusedOrWrittenWhole)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_PHOTO("camera", "png");
    const memory_image camera = j2ktest::GreyPhoto("camera");
    ASSERT_EQ(camera.components(), 1);
    ASSERT_EQ(camera.heights[0], 512);
    ASSERT_EQ(camera.widths[0], 512);
    zntest::ScratchDir dir;
    const std::vector<std::string> module = {"-Cblk", "32", "-Bresync", "N"};
    std::vector<std::string> precincts = module;
    precincts.insert(precincts.end(), {"-Cpp", "16x16", "-Corder", "PC"});
    const struct
    {
        const char *name;
        CodecSettings settings;
        std::vector<std::string> args;
        int64_t budget;
        bool refused; // 1,024 tile headers and 5,120 packets do not fit 16,384 bytes
    } cases[] = {
        {"tiles of 16 at 0.5 bpp", Levels(4, 16), module, 16384, true},
        {"tiles of 32 at 5,000 bytes", Levels(4, 32), module, 5000, false},
        {"16 x 16 precincts, position first, at 300 bytes", Levels(4), precincts, 300, true},
    };
    set_narrow_block_rows(true); // so that every block row coded is counted
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t rows_before = narrow_block_row_count();
        const Outcome o = Encode(camera, c.settings, c.args, c.budget, dir);
        // Refused before coding: not one row of blocks was coded.
        EXPECT_EQ(narrow_block_row_count() == rows_before, o.refused);
        std::printf("  %s: %s\n", c.name,
                    o.refused ? ("refused, least " + std::to_string(o.least) + " bytes").c_str()
                              : ("written, " + std::to_string(o.bytes.size()) + " bytes").c_str());
        ASSERT_EQ(o.refused, c.refused) << o.shown;
        if (!o.refused) {
            ExpectWhole(o, c.budget, 1, dir);
            continue;
        }
        ExpectRefusedNaming(o, o.least);
        ASSERT_GT(o.least, c.budget);
        ExpectRefusedNaming(Encode(camera, c.settings, c.args, o.least - 1, dir), o.least);
        ExpectWhole(Encode(camera, c.settings, c.args, o.least, dir), o.least, 1, dir);
    }
}

TEST(J2kBudgetWholeStream, BudgetsFromBelowTheHeadersUpAreRefusedOrWhole)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::WavePicture(72, 88);
    CodecSettings odd_tiles = Levels(2);
    odd_tiles.tile_height = 24;
    odd_tiles.tile_width = 40;
    odd_tiles.reversible = true;
    const struct
    {
        const char *name;
        CodecSettings settings;
        std::vector<std::string> args;
    } cases[] = {
        {"one tile", Levels(3), {"-Cblk", "16"}},
        {"tiles of 16", Levels(2, 16), {"-Cblk", "16"}},
        {"tiles of 24 x 40, reversible, 60 layers", odd_tiles, {"-Clayers"}},
        {"8 x 8 precincts, position first", Levels(3), {"-Cpp", "8x8", "-Corder", "PC", "-Cblk", "8"}},
        {"precincts, resolution-position, SOP and EPH",
         Levels(3),
         {"-Cpp", "32x32", "16x16", "-Corder", "RP", "-Bresync", "-Beph"}},
        {"tiles, given layers, component first",
         Levels(2, 32),
         {"-Clayers", "0.3", "+3", "1.0", "-Corder", "CP"}},
        {"tiles reversed, last length omitted", Levels(2, 32), {"-Creverse_tiles", "-Comit_tile_length"}},
        {"scan buffer over tiles, layers, SOP",
         Levels(2, 32),
         {"-Cscan_buffer_bytes", "300", "-Clayers", "0.3", "+1", "-Bresync"}},
        {"scan buffer over precinct rows",
         Levels(2),
         {"-Corder", "PC", "-Cpp", "32x32", "16x16", "8x8", "-Cscan_buffer_elements", "2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CheckBudgetLadder(image, c.settings, c.args, dir);
    }
}

// Sixty layers (those that fit) over one precinct of 8 x 64 blocks, no decomposition, at 425 bytes:
// the layers below the last ended close under its target, and the last layer's packet, though nothing
// joined it, still took a head bit for every block already included: one byte more than the room, and
// the end marker lost its second byte.
TEST(J2kBudgetWholeStream, LayersJustBelowTheLastLeaveItRoomForItsPacketHeads)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::NoisyWavePicture(69, 42, 1385);
    const std::vector<std::string> args = {"-Cblk", "8x64", "-Corder", "RL", "-Clayers"};
    const Outcome o = Encode(image, Levels(0), args, 425, dir);
    ExpectWhole(o, 425, 1, dir);
    EXPECT_GT(o.bytes.size(), 400u); // the budget is still spent
}

// The scan buffer writes as the picture arrives, each round of elements under its own allowance. On a
// 67 x 45 picture in three tiles at 320 bytes the first two rounds spent their allowance whole and
// left the last tile 13 bytes for the 18 its header and empty packets take.
TEST(J2kBudgetWholeStream, ScanBufferRoundsLeaveTheLaterTilesTheirLeast)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    CodecSettings s = Levels(3);
    s.tile_height = 32;
    s.tile_width = 64;
    const Outcome o =
        Encode(j2ktest::WavePicture(67, 45), s, {"-Cscan_buffer_bytes", "294", "-Cblk", "16"}, 320, dir);
    ExpectWhole(o, 320, 1, dir);
}

// No-truncation mode ("-Cno_trunc", "-Flra", "-Qtcq"): the step sizes set the rate and every pass of
// every block is written. The writer used to cut that stream at the byte budget all the same: camera
// at 5,000 bytes with 3 levels was "written" as 5,000 bytes of an 80,740-byte tile-part, without its
// end marker, and a budget of 1 byte wrote 1 byte. Every budget, below the least and above the whole
// stream, now writes the same whole stream, which our decoder reads without saying it is cut and
// OpenJPEG reads too, but for the trellis-coded one (standard decoders have no trellis dequantiser;
// opj_decompress finds no QCD it knows in its main header, cut or whole).
TEST(J2kBudgetWholeStream, NoTruncationModeWritesTheWholeStreamAtEveryBudget)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    ZN_REQUIRE_PHOTO("camera", "png");
    const memory_image camera = j2ktest::GreyPhoto("camera");
    ASSERT_EQ(camera.components(), 1);
    const memory_image small = j2ktest::Crop(camera, 200, 220, 17, 33);
    ASSERT_EQ(small.components(), 1);
    CodecSettings reversible = Levels(3), tiles = Levels(2, 32);
    reversible.reversible = true;
    const struct
    {
        const char *name;
        const memory_image *image;
        CodecSettings settings;
        std::vector<std::string> args;
    } cases[] = {
        {"camera, 3 levels, -Cno_trunc", &camera, Levels(3), {"-Cno_trunc"}},
        {"camera, 3 levels, -Flra", &camera, Levels(3), {"-Flra"}},
        {"camera, 3 levels, -Qtcq", &camera, Levels(3), {"-Qtcq"}},
        {"17 x 33 in tiles of 32, -Cno_trunc", &small, tiles, {"-Cno_trunc"}},
        {"17 x 33 in tiles of 32, -Flra", &small, tiles, {"-Flra"}},
        {"17 x 33 in tiles of 32, -Qtcq", &small, tiles, {"-Qtcq"}},
        {"camera, reversible, layers", &camera, reversible, {"-Cno_trunc", "-Clayers", "0.1", "+2"}},
        {"camera, trellis, layers and markers",
         &camera,
         Levels(3),
         {"-Qtcq", "-Clayers", "0.2", "-Bresync", "-Beph"}},
        {"camera, scan buffer of 2 elements",
         &camera,
         Levels(3),
         {"-Cno_trunc", "-Cpp", "256", "128", "64", "32", "-Cscan_buffer_elements", "2"}},
        {"camera in tiles of 128, scan buffer of 3,000 bytes",
         &camera,
         Levels(3, 128),
         {"-Flra", "-Cscan_buffer_bytes", "3000"}},
    };
    zntest::ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = Encode(*c.image, c.settings, c.args, int64_t(1) << 26, dir);
        ASSERT_FALSE(whole.refused) << whole.shown;
        const int64_t size = int64_t(whole.bytes.size());
        const Verdict v = Judge(whole, 1, dir);
        EXPECT_EQ(v.fault, "");
        EXPECT_FALSE(v.said_cut);
        EXPECT_EQ(v.shown, "");
        const bool trellis = std::find(c.args.begin(), c.args.end(), "-Qtcq") != c.args.end();
        EXPECT_EQ(v.read, !trellis) << v.log;
        std::printf("  %s: the whole stream takes %lld bytes\n", c.name, static_cast<long long>(size));
        for (int64_t budget : {int64_t(1), int64_t(65), size / 10, size - 1, size, 2 * size}) {
            SCOPED_TRACE(budget);
            const Outcome o = Encode(*c.image, c.settings, c.args, budget, dir);
            ASSERT_FALSE(o.refused) << o.shown;
            EXPECT_TRUE(o.bytes == whole.bytes) << o.bytes.size() << " bytes, not the whole stream";
        }
    }
}

// Random option sets: every budget is refused naming the least (which is then written whole), or
// written whole; "whole" is judged by the stream's own lengths and by opj_decompress reading it.
TEST(J2kBudgetWholeStream, RandomOptionSetsAreRefusedOrWrittenWhole)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    unsigned first = 1;
    int count = 0;
    SweepSeeds(&first, &count);
    int refused = 0, written = 0, other = 0, unread = 0, cut = 0, spoken = 0;
    for (int k = 0; k < count; ++k) {
        const unsigned seed = first + unsigned(k);
        OptionSet set = RandomSet(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + set.text);
        if (set.above_least >= 0)
            set.budget = LeastBudget(set.image, set.settings, set.args, dir) + set.above_least;
        Outcome o = Encode(set.image, set.settings, set.args, set.budget, dir);
        int64_t budget = set.budget;
        if (o.refused) {
            if (o.least < 0) { // refused for another reason: the settings, not the budget
                ++other;
                std::printf("  seed %u refused otherwise: %s\n", seed, o.shown.c_str());
                continue;
            }
            ++refused;
            EXPECT_NE(o.shown.find(kTooSmall), std::string::npos) << o.shown;
            EXPECT_GT(o.least, set.budget);
            budget = o.least;
            o = Encode(set.image, set.settings, set.args, budget, dir);
            EXPECT_FALSE(o.refused) << "the least budget named is refused: " << o.shown;
            if (o.refused)
                continue;
        } else {
            ++written;
        }
        EXPECT_LE(int64_t(o.bytes.size()), budget);
        const Verdict v = Judge(o, 1, dir);
        EXPECT_EQ(v.fault, "");
        EXPECT_TRUE(v.read) << v.log;
        EXPECT_FALSE(v.said_cut);
        EXPECT_EQ(v.shown, "");
        cut += v.fault.empty() && !v.said_cut ? 0 : 1;
        spoken += v.shown.empty() ? 0 : 1;
        unread += v.read ? 0 : 1;
    }
    std::printf("  budget sweep, seeds %u..%u: %d sets, %d refused (each written whole at the least budget "
                "named), %d written, %d refused for their settings, %d cut, %d unread by OpenJPEG, %d "
                "decoded with a message\n",
                first, first + unsigned(count) - 1, count, refused, written, other, cut, unread, spoken);
    EXPECT_EQ(other, 0);
}

} // namespace budget_whole_stream_test
