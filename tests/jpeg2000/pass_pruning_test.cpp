// Pass pruning drops, while blocks are still being coded, the passes and code bytes that no threshold
// of the byte budget can reach, and the blocks' store slabs are compacted over what it cut. It must
// never change a written stream: every option set here is encoded with pruning and without, and
// with the slabs compacted after every sweep, and the files must be the same byte for byte.
#include "jpeg2000/support/test_codec.h"

#include "jpeg2000/pass_pruning.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pass_pruning_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {

// Smooth shading, sharp-edged shapes and noise, so that blocks differ widely in how many bytes
// their passes cost and the allocation has real choices to make.
memory_image Picture(int height, int width, int components)
{
    memory_image image;
    std::mt19937 rng(11);
    for (int c = 0; c < components; ++c) {
        image.add_component(height, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 110 + 50 * std::sin(x * 0.05 + c) * std::cos(y * 0.09);
                if ((x - 70) * (x - 70) + (y - 60) * (y - 60) < 900)
                    v += 70;
                if (x > 150 && y > 100)
                    v += int(rng() % 61) - 30; // a noisy corner that eats bytes
                else
                    v += int(rng() % 7) - 3;
                image.planes[size_t(c)][size_t(y) * size_t(width) + size_t(x)] =
                    std::clamp(int(std::lround(v)), 0, 255);
            }
    }
    return image;
}

struct RestorePruning
{
    ~RestorePruning()
    {
        set_pass_pruning(true);
        set_store_compaction_floor(int64_t(block_store_slabs::kSlabBytes));
    }
};

} // namespace

TEST(J2kPassPruning, PrunedAndWholeEncodersWriteTheSameStreams)
{
    zntest::ScratchDir dir;
    RestorePruning restore;
    const std::string weights = dir.File("weights.txt");
    zntest::WriteFileBytes(weights, std::vector<unsigned char>{'(', '1', ' ', '1', ')', '\n', '1', ' ', '2',
                                                               ' ', '2', ' ', '4', '\n'});
    CodecSettings lossy, reversible, tiled, deep, flat;
    flat.levels = 0;
    lossy.levels = 3;
    reversible.levels = 3;
    reversible.reversible = true;
    tiled.levels = 2;
    tiled.tile_height = 80;
    tiled.tile_width = 96;
    tiled.top = 5;
    tiled.left = 3;
    deep.levels = 6;
    const struct
    {
        const char *name;
        const CodecSettings *settings;
        int components;
        std::vector<std::string> args;
    } sets[] = {
        {"one layer", &lossy, 1, {"-Cblk", "16"}},
        {"64 x 64 blocks, 6 levels", &deep, 1, {}},
        {"given layers", &lossy, 1, {"-Cblk", "16", "-Clayers", "0.1", "+2", "0.4", "0.7"}},
        {"60 layers", &lossy, 1, {"-Cblk", "16", "-Clayers"}},
        {"reversible at a rate", &reversible, 1, {"-Cblk", "16", "-Clayers", "0.2", "+1"}},
        {"band weights", &lossy, 1, {"-Cblk", "16", "-Fweights", weights}},
        {"visual masking", &lossy, 1, {"-Cblk", "32", "-Cvis", "0.5"}},
        {"masking nonlinearity", &lossy, 1, {"-Cblk", "16", "-Xmask", "0.7", "0.3"}},
        {"region", &lossy, 1, {"-Cblk", "16", "-Rrgn", "5", "C", "0.5", "0.5", "0.2"}},
        {"two regions",
         &lossy,
         1,
         {"-Cblk", "16", "-Rrgn", "3", "R", "0.1", "0.1", "0.5", "0.5", "7", "C", "0.6", "0.6", "0.15"}},
        // A region's layer fills past its threshold with passes far below it.
        {"region boosted 12, no levels",
         &flat,
         1,
         {"-Cblk", "32", "-Rrgn", "12", "R", "0.3", "0.2", "0.4", "0.5"}},
        {"max-shift",
         &lossy,
         1,
         {"-Cblk", "16", "-Rmax_shift", "-Rrgn", "18", "R", "0.2", "0.2", "0.5", "0.5"}},
        {"trellis", &lossy, 1, {"-Cblk", "16", "-Qtcq"}},
        {"tiles, reversed", &tiled, 1, {"-Cblk", "16", "-Creverse_tiles", "-Clayers", "0.3", "+1"}},
        {"coder modes", &lossy, 1, {"-Cblk", "16", "-Clazy", "-Cer_term", "-Csegmark", "-Ccausal"}},
        {"every pass terminated", &lossy, 1, {"-Cblk", "16", "-Cparallel"}},
        {"precincts, position first",
         &lossy,
         1,
         {"-Cblk", "16", "-Corder", "PC", "-Cpp", "64x64", "32x32", "16x16", "-Bresync", "-Beph"}},
        {"colour", &lossy, 3, {"-Cblk", "16", "-Mycc", "-Clayers", "0.2", "+1"}},
    };
    zn::MessageRecorder recorder;
    const int64_t pruned_before = pruned_pass_count();
    const int64_t compactions_before = store_compaction_count();
    for (const auto &set : sets) {
        const memory_image image = Picture(176, 208, set.components);
        for (int64_t budget : {300, 1500, 4500}) {
            SCOPED_TRACE(std::string(set.name) + " at " + std::to_string(budget));
            // Whole, pruned, and pruned with the store slabs compacted at every sweep.
            std::vector<uint8_t> streams[3];
            bool ended[3] = {false, false, false};
            for (int run = 0; run < 3; ++run) {
                set_pass_pruning(run >= 1);
                set_store_compaction_floor(run == 2 ? 0 : int64_t(block_store_slabs::kSlabBytes));
                const std::string path = dir.File("run" + std::to_string(run) + ".j2k");
                try {
                    j2ktest::EncodeImage(image, *set.settings, set.args, budget, path);
                } catch (const zn::RunAborted &) {
                    ended[run] = true;
                }
                streams[run] = zntest::ReadFileBytes(path);
            }
            // A budget below the least whole stream is refused before anything is written.
            ASSERT_TRUE(ended[0] || !streams[0].empty());
            for (int run = 1; run < 3; ++run) {
                EXPECT_EQ(ended[0], ended[run]) << "run " << run;
                EXPECT_TRUE(streams[0] == streams[run])
                    << streams[0].size() << " bytes whole, " << streams[run].size() << " in run " << run;
            }
        }
    }
    // The table only means something if pruning and compaction took place.
    EXPECT_GT(pruned_pass_count() - pruned_before, 1000);
    EXPECT_GT(store_compaction_count() - compactions_before, 100);
}

} // namespace pass_pruning_test
