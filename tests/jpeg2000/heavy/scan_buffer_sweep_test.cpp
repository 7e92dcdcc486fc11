// The scan buffer over random option sets (precincts in every progression, tiles, 1 to 8 layers,
// visual weights, element and byte limits, SOP and EPH, the last tile length omitted, tiles asked
// for in reverse) at budgets from the least to unlimited: every budget is written whole, which
// OpenJPEG reads and our decoder reads without a word, or refused naming the least; none ends in a
// packet that came out other than it was measured.
// ZN_J2K_SCAN_SWEEP="first,count" runs other seeds (default "1,40"); ZN_J2K_SCAN_PHOTOS=1 codes crops of
// the photographs.
#include "jpeg2000/support/budget_outcome.h"
#include "jpeg2000/support/pnm_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace scan_buffer_sweep_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {
const char kMismatch[] = "Error made during packet simulation";

struct ScanSet
{
    memory_image image;
    CodecSettings settings;
    std::vector<std::string> args;
    std::string text;
};

// Weights files for "-Cvpw": one level block, four level blocks, and a band left out.
void WriteWeightFiles(const zntest::ScratchDir &dir)
{
    std::ofstream(dir.File("w1.txt")) << "(1 1)\n1 2 2 4\n";
    std::ofstream(dir.File("w2.txt")) << "(1 1)\n1 0.5 0.5 0.25\n1 1 1 2\n1 2 2 1\n1 1 1 1\n";
    std::ofstream(dir.File("w3.txt")) << "(1 1)\n1 1 1 0\n";
}

ScanSet RandomScanSet(unsigned seed, const zntest::ScratchDir &dir)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto p2 = [](int log2) { return std::to_string(1 << log2); };
    ScanSet o;
    const bool tiles = pick(0, 1) == 1;
    // Sizes in multiples of 8 and at most three levels: no tile's level is empty, where other
    // decoders would read our streams differently.
    const int height = 8 * pick(3, 25), width = 8 * pick(3, 25);
    o.image = j2ktest::NoisyWavePicture(height, width, seed);
    o.settings.levels = pick(0, 3);
    const char *orders[] = {"L", "RL", "RP", "PC", "CP"};
    if (tiles) {
        o.settings.tile_height = 8 << pick(1, 3);
        o.settings.tile_width = 8 << pick(1, 3);
    } else {
        // Precinct heights halve from level to level, widths halve or stay.
        o.args.push_back("-Cpp");
        int h = pick(o.settings.levels + 2, 6), w = pick(o.settings.levels + 2, 6);
        for (int r = 0; r <= o.settings.levels; ++r, --h, w -= pick(0, 1))
            o.args.push_back(p2(h) + "x" + p2(w));
    }
    o.args.insert(o.args.end(),
                  {"-Corder", orders[pick(0, 4)], "-Cblk", p2(pick(2, 5)) + "x" + p2(pick(2, 5))});
    if (int layers = pick(1, 8); layers > 1) {
        o.args.push_back("-Clayers");
        double rate = 0.02 * pick(1, 10);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", rate);
        o.args.push_back(text);
        if (layers > 2)
            o.args.push_back("+" + std::to_string(layers - 2));
        std::snprintf(text, sizeof text, "%.3f", rate * (2 + pick(0, 8)));
        o.args.push_back(text);
    }
    if (pick(0, 2) == 0) {
        WriteWeightFiles(dir);
        o.args.push_back("-Cvpw");
        double rate = 0.05 * pick(1, 8);
        for (int n = pick(1, 2); n > 0; --n, rate *= 3) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", rate);
            o.args.push_back(text);
            o.args.push_back(dir.File("w" + std::to_string(pick(1, 3)) + ".txt"));
        }
    }
    if (pick(0, 1))
        o.args.insert(o.args.end(), {"-Cscan_buffer_elements", std::to_string(pick(1, 4))});
    else
        o.args.insert(o.args.end(), {"-Cscan_buffer_bytes", std::to_string(pick(60, 3000))});
    if (pick(0, 3) == 0)
        o.args.push_back("-Bresync");
    if (pick(0, 3) == 0)
        o.args.push_back("-Beph");
    // ZN_J2K_SCAN_PHOTOS=1: crops of the photographs in place of the made picture.
    const char *photos[] = {"camera", "coins", "moon"};
    const char *photo = photos[pick(0, 2)];
    const int top = pick(0, 96), left = pick(0, 96);
    if (std::getenv("ZN_J2K_SCAN_PHOTOS") && !zntest::PhotoPath(photo, "png").empty()) {
        const memory_image whole = j2ktest::GreyPhoto(photo);
        o.image = memory_image{};
        o.image.add_component(height, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                o.image.planes[0][size_t(y) * size_t(width) + size_t(x)] =
                    whole.planes[0][size_t(y + top) * size_t(whole.widths[0]) + size_t(x + left)];
        o.text = std::string(photo) + " at " + std::to_string(top) + "," + std::to_string(left) + ": ";
    }
    // Only the last tile-part may leave its length out, whichever tile that is.
    if (pick(0, 2) == 0)
        o.args.push_back("-Comit_tile_length");
    if (pick(0, 3) == 0)
        o.args.push_back("-Creverse_tiles");
    for (const std::string &w : j2ktest::SettingWords(o.settings))
        o.text += w + " ";
    for (const std::string &w : o.args)
        o.text += (w.find('/') != std::string::npos ? w.substr(w.rfind('/') + 1) : w) + " ";
    o.text += "on " + std::to_string(height) + " x " + std::to_string(width);
    return o;
}

void SweepSeeds(unsigned *first, int *count)
{
    *first = 1;
    *count = 40;
    if (const char *env = std::getenv("ZN_J2K_SCAN_SWEEP"))
        std::sscanf(env, "%u,%d", first, count);
}
} // namespace

TEST(J2kScanBufferSweep, EveryBudgetFromTheLeastUpIsWrittenWholeOrRefusedNamingIt)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    zntest::ScratchDir dir;
    unsigned first = 1;
    int count = 0;
    SweepSeeds(&first, &count);
    int sets = 0, other = 0, runs = 0, written = 0, refused = 0, mismatched = 0, broken = 0, spoken = 0;
    for (int k = 0; k < count; ++k) {
        const unsigned seed = first + unsigned(k);
        const ScanSet set = RandomScanSet(seed, dir);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + set.text);
        const j2ktest::Outcome at_one = j2ktest::EncodeOutcome(set.image, set.settings, set.args, 1, dir);
        if (at_one.least < 0) { // refused for its settings, whatever the budget
            ++other;
            std::printf("  seed %u refused otherwise: %s\n", seed, at_one.shown.c_str());
            continue;
        }
        ++sets;
        const int64_t least = at_one.least, pixels = int64_t(set.image.heights[0]) * set.image.widths[0];
        // 0 asks for no limit.
        for (int64_t budget : {least, least + 1, least + 17, least + least / 3, 2 * least, pixels / 8,
                               pixels / 2, int64_t(0)}) {
            if (budget > 0 && budget < least)
                continue;
            ++runs;
            const j2ktest::Outcome o = j2ktest::EncodeOutcome(set.image, set.settings, set.args, budget, dir);
            SCOPED_TRACE("budget " + std::to_string(budget));
            if (o.shown.find(kMismatch) != std::string::npos) {
                ++mismatched;
                ADD_FAILURE() << o.shown;
                continue;
            }
            if (o.refused) {
                ++refused;
                EXPECT_NE(o.shown.find(j2ktest::kTooSmall), std::string::npos) << o.shown;
                EXPECT_EQ(o.least, least) << o.shown;
                continue;
            }
            ++written;
            std::string log;
            const std::string fault = j2ktest::WholeStreamFault(o.bytes);
            const bool read = j2ktest::OpenJpegReads(o.bytes, dir, 1, &log);
            if (budget > 0) {
                EXPECT_LE(int64_t(o.bytes.size()), budget);
            }
            EXPECT_EQ(fault, "");
            EXPECT_TRUE(read) << log;
            broken += !fault.empty() || !read;
            // Our decoder reads it without a word: nothing cut, no tile-part or packet told of.
            zn::MessageRecorder rec;
            j2ktest::DecodeBytes(o.bytes);
            const std::string shown = j2ktest::ShownText(rec);
            EXPECT_EQ(shown, "");
            spoken += !shown.empty();
        }
    }
    std::printf(
        "  %d sets (%d refused for their settings), %d runs: %d written, %d refused naming the least, "
        "%d measured wrong, %d not whole or unread, %d decoded with a message\n",
        sets, other, runs, written, refused, mismatched, broken, spoken);
    EXPECT_GT(sets, count / 2);
}

} // namespace scan_buffer_sweep_test
