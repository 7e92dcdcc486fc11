// Tiles on the reference grid, the resolution regions of a tile-component, and perfect
// reconstruction of a tiled image, tile by tile.
#include "jpeg2000/precinct_partition.h"
#include "jpeg2000/support/band_row_store.h"
#include "jpeg2000/tile_partition.h"
#include "platform/errors.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <random>

namespace tile_partition_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

TEST(J2kTiles, SixtyFourSquareTilesOnAHundredByOneFifty)
{
    canvas_tiling c;
    c.height = 100;
    c.width = 150;
    c.tile_height = c.tile_width = 64;
    tile_partition p = build_tile_partition(c);
    EXPECT_EQ(p.rows, 2);
    EXPECT_EQ(p.columns, 3);
    ASSERT_EQ(p.tiles.size(), 6u);
    EXPECT_EQ(p.tiles[5].height, 36);
    EXPECT_EQ(p.tiles[5].width, 22);
    EXPECT_EQ(p.tiles[5].y0, 64);
    EXPECT_EQ(p.tiles[5].x0, 128);
    EXPECT_EQ(p.tiles[4].row, 1);
    EXPECT_EQ(p.tiles[4].column, 1);
    // Without tiling one tile covers the image.
    c.tile_height = c.tile_width = 0;
    c.top = 3;
    c.left = 5;
    p = build_tile_partition(c);
    ASSERT_EQ(p.tiles.size(), 1u);
    EXPECT_EQ(p.tiles[0].height, 100);
    EXPECT_EQ(p.tiles[0].y0, 3);
}

TEST(J2kTiles, BadGeometryEndsTheRun)
{
    struct Case
    {
        canvas_tiling c;
        const char *message;
    } cases[] = {
        {{-1, 0, 10, 10, 0, 0, 0, 0}, "The `-Fref' argument requires"},
        {{0, 0, 10, 10, -4, 4, 0, 0}, "The `-Ftiles' argument requires positive"},
        {{0, 0, 10, 10, 4, 4, -1, 0}, "The `-Ftile_ref' argument requires"},
        {{2, 2, 10, 10, 4, 4, 3, 0}, "The tiling reference point must lie between"},
        {{9, 0, 10, 10, 4, 4, 0, 0}, "displaced so far from the origin"},
        {{0, 0, 0, 10, 4, 4, 0, 0}, "The image has no samples"},
        {{0, 0, 100000, 100000, 1, 1, 0, 0}, "Too many tiles"},
    };
    for (const Case &k : cases) {
        zn::MessageRecorder rec;
        try {
            build_tile_partition(k.c);
            ADD_FAILURE() << k.message;
        } catch (const zn::RunAborted &e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
}

// The resolution regions by ceiling division equal the low-low children of the transform.
TEST(J2kTiles, LevelRegionsMatchTheLowLowChildren)
{
    std::mt19937 rng(4);
    for (int trial = 0; trial < 200; ++trial) {
        region_rect full{int(rng() % 40) + 1, int(rng() % 40) + 1, int(rng() % 70), int(rng() % 70)};
        int levels = int(rng() % 7);
        region_rect child = full;
        for (int level = levels; level >= 0; --level) {
            region_rect r = level_region(full, levels, level);
            EXPECT_EQ(r.rows, child.rows);
            EXPECT_EQ(r.cols, child.cols);
            EXPECT_EQ(r.first_row, child.first_row);
            EXPECT_EQ(r.first_col, child.first_col);
            child = child_region(child, 0, 0);
        }
    }
}

// Every tile of an offset, tiled image comes back exactly from the reversible transform.
TEST(J2kTiles, TiledImageReconstructsPerfectly)
{
    wavelet_kernel k;
    k.type = kKernelIntLifting;
    load_kernel("W5X3", nullptr, k);
    canvas_tiling c{3, 5, 45, 38, 16, 20, 1, 2};
    tile_partition p = build_tile_partition(c);
    std::mt19937 rng(6);
    for (const tile_info &t : p.tiles) {
        component_transform_setup s;
        s.reversible = true;
        s.levels = 3;
        s.vertical = s.horizontal = &k;
        region_rect r{t.height, t.width, t.y0, t.x0};
        std::vector<int32_t> in(static_cast<size_t>(t.height * t.width)), out(in.size());
        for (auto &v : in)
            v = int32_t(rng() % 256) - 128;
        zntest::BandRowStore store;
        analyse_component(s, 0, r, in.data(), store);
        synthesise_component(s, 0, r, store, out.data());
        EXPECT_EQ(out, in) << "tile " << t.index;
    }
}

// The encoder keeps no rectangle per code-block: it recomputes each one from the band's block
// grid. That must give exactly the blocks the shared partition cuts (bands starting off the grid,
// on it, before its origin, narrower than a block, precinct cells narrowing the blocks).
TEST(J2kTiles, BlockRectangleFromTheBandGridMatchesThePartition)
{
    std::mt19937 rng(11);
    auto pick = [&rng](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    for (int trial = 0; trial < 400; ++trial) {
        partition_level_input in;
        in.level = in.levels = in.splits = 0;
        in.rect = enc_rect{pick(1, 300), pick(1, 300), pick(0, 200), pick(0, 200)};
        in.nominal_height = 1 << pick(2, 6);
        in.nominal_width = 1 << pick(2, 6);
        in.ppx = pick(2, 15);
        in.ppy = pick(2, 15);
        in.origin_x = pick(0, in.rect.x0);
        in.origin_y = pick(0, in.rect.y0);
        partition_band_input band{0, in.rect, pick(0, 250), pick(0, 250)};
        in.bands.push_back(band);
        partition_level out;
        ASSERT_TRUE(build_level_partition(in, out));
        enc_band b;
        b.rect = band.rect;
        b.grid_y = band.grid_y;
        b.grid_x = band.grid_x;
        b.block_height = out.block_height;
        b.block_width = out.block_width;
        b.blocks_across = out.bands[0].blocks_across;
        b.blocks_down = out.bands[0].blocks_down;
        const partition_band &pb = out.bands[0];
        ASSERT_EQ(pb.row_y.size(), size_t(b.blocks_down));
        ASSERT_EQ(pb.column_x.size(), size_t(b.blocks_across));
        for (size_t i = 0; i < size_t(b.blocks_across) * size_t(b.blocks_down); ++i) {
            const size_t r = i / size_t(b.blocks_across), c = i % size_t(b.blocks_across);
            const enc_rect want{pb.row_height[r], pb.column_width[c], pb.row_y[r], pb.column_x[c]},
                got = b.block_rect(i);
            ASSERT_EQ(got.y0, want.y0) << "trial " << trial << " block " << i;
            ASSERT_EQ(got.x0, want.x0) << "trial " << trial << " block " << i;
            ASSERT_EQ(got.height, want.height) << "trial " << trial << " block " << i;
            ASSERT_EQ(got.width, want.width) << "trial " << trial << " block " << i;
        }
    }
}

// Each precinct's blocks come from one walk along each axis (a scan from the first block for every
// precinct made a header of 2x2 precincts over a tile 26,656 samples wide cost minutes). Against the
// closed form at a level without splits: a block belongs to the precinct cell holding its first
// sample, counted from the cell of the level's first sample; every block lies in exactly one precinct.
TEST(J2kTiles, EachPrecinctHoldsTheBlocksWhoseFirstSampleLiesInItsCell)
{
    std::mt19937 rng(76);
    auto pick = [&rng](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (int trial = 0; trial < 400; ++trial) {
        partition_level_input in;
        in.level = in.levels = in.splits = 0;
        in.rect = enc_rect{pick(1, 200), pick(1, 600), pick(0, 300), pick(0, 300)};
        in.nominal_height = 1 << pick(0, 4);
        in.nominal_width = 1 << pick(0, 4);
        in.ppx = pick(0, 6);
        in.ppy = pick(0, 6);
        in.origin_x = pick(0, in.rect.x0);
        in.origin_y = pick(0, in.rect.y0);
        in.bands.push_back(partition_band_input{0, in.rect, pick(0, 250), pick(0, 250)});
        partition_level out;
        ASSERT_TRUE(build_level_partition(in, out));
        const partition_band &pb = out.bands[0];
        const int64_t pw = int64_t(1) << in.ppx, ph = int64_t(1) << in.ppy;
        std::vector<int> owners(size_t(pb.blocks_across) * size_t(pb.blocks_down), 0);
        for (int p = 0; p < out.precincts_across * out.precincts_down; ++p) {
            const partition_precinct_band pp = pb.precinct(p, out.precincts_across);
            for (int k = 0; k < pp.rows * pp.columns; ++k) {
                const size_t i =
                    size_t(pp.first_block + (k / pp.columns) * pb.blocks_across + k % pp.columns);
                ASSERT_LT(i, owners.size()) << "trial " << trial;
                ++owners[i];
                const size_t r = i / size_t(pb.blocks_across), c = i % size_t(pb.blocks_across);
                const int64_t y = in.rect.y0 + pb.row_y[r], x = in.rect.x0 + pb.column_x[c];
                EXPECT_EQ(floor_div(y - in.origin_y, ph) - floor_div(in.rect.y0 - in.origin_y, ph),
                          p / out.precincts_across)
                    << "trial " << trial << " precinct " << p << " block " << i;
                EXPECT_EQ(floor_div(x - in.origin_x, pw) - floor_div(in.rect.x0 - in.origin_x, pw),
                          p % out.precincts_across)
                    << "trial " << trial << " precinct " << p << " block " << i;
            }
        }
        for (size_t i = 0; i < owners.size(); ++i)
            ASSERT_EQ(owners[i], 1) << "trial " << trial << " block " << i;
    }
}

} // namespace tile_partition_test
