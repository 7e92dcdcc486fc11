// Band block rows held in 16 bits must give the block coder exactly the bits it reads: the sign and
// the magnitude from the top plane down to six planes below the band's last coded plane. The words
// are checked bit by bit against that rule, and every coding mode is encoded with 16-bit rows and
// without: the streams must be the same byte for byte, including where a row does not fit and the
// block row turns back to whole words part way.
#include "jpeg2000/support/test_codec.h"

#include "jpeg2000/narrow_block_rows.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace narrow_block_rows_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

namespace {

struct RestoreNarrowRows
{
    ~RestoreNarrowRows() { set_narrow_block_rows(true); }
};

// Flat grey above row `quiet_rows`, then shading, a disc and noise of `noise` levels below it: the
// flat rows fit any window, the busy ones may not.
memory_image Picture(int height, int width, int components, int quiet_rows, int noise, int precision = 8)
{
    memory_image image;
    image.precision = precision;
    const int top = (1 << precision) - 1;
    std::mt19937 rng(5);
    for (int c = 0; c < components; ++c) {
        image.add_component(height, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double v = top / 2.0;
                if (y >= quiet_rows) {
                    v += top / 5.0 * std::sin(x * 0.07 + c) * std::cos(y * 0.05);
                    if ((x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) < 400)
                        v += top / 4.0;
                    v += int(rng() % unsigned(2 * noise + 1)) - noise;
                }
                image.planes[size_t(c)][size_t(y) * size_t(width) + size_t(x)] =
                    std::clamp(int(std::lround(v)), 0, top);
            }
    }
    return image;
}

} // namespace

TEST(J2kNarrowRows, PackedWordsKeepTheSignAndEveryMagnitudeBitTheCoderReads)
{
    std::mt19937 rng(17);
    for (int reversible = 0; reversible < 2; ++reversible)
        for (int K = 1; K <= 30; ++K) {
            SCOPED_TRACE("K " + std::to_string(K) + (reversible ? " reversible" : " irreversible"));
            const narrow_window window = narrow_window_for(K, reversible != 0);
            const int lowest_read = std::max(0, K - 6);
            // Random magnitudes of every length, the extremes, and negative zero.
            std::vector<int32_t> row;
            for (uint32_t v : {0u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 1u << K, (1u << K) | 0x80000000u})
                row.push_back(static_cast<int32_t>(v));
            for (int i = 0; i < 400; ++i) {
                const int bits = int(rng() % 32);
                uint32_t v = bits == 0 ? 0 : (rng() & (0x7FFFFFFFu >> (31 - std::min(bits, 31))));
                if (reversible && i % 2)
                    v &= ~((1u << K) - 1); // a reversible band's own samples: nothing below K
                row.push_back(static_cast<int32_t>(v | (rng() % 2 ? 0x80000000u : 0)));
            }
            for (int32_t word : row) {
                const uint32_t v = static_cast<uint32_t>(word);
                bool fits = true;
                for (int b = lowest_read; b <= 30; ++b)
                    if ((v >> b) & 1)
                        fits = fits && b >= window.shift && b < window.shift + 15;
                uint16_t packed = 0;
                ASSERT_EQ(pack_narrow_row(&word, 1, window, &packed), fits) << std::hex << v;
                if (!fits)
                    continue;
                int32_t back = 0;
                unpack_narrow_rows(&packed, 1, 1, 1, window.shift, &back, 1);
                const uint32_t read = 0x80000000u | (0x7FFFFFFFu & ~((1u << lowest_read) - 1));
                EXPECT_EQ(static_cast<uint32_t>(back) & read, v & read) << std::hex << v;
                EXPECT_EQ(static_cast<uint32_t>(back) & ~read, 0u) << std::hex << v;
            }
        }
    // A reversible band's window holds all 15 planes above K, so from K = 16 up no sample of its
    // own can spill; an irreversible band keeps nine planes above K.
    EXPECT_EQ(narrow_window_for(16, true).outside, 0x7FFFFFFFu & ~0x3FFu & ~(0x7FFFu << 16));
    EXPECT_EQ(narrow_window_for(21, false).outside, 1u << 30);
    EXPECT_EQ(narrow_window_for(18, false).outside, 0xFu << 27);
}

TEST(J2kNarrowRows, StreamsAreTheSameWithNarrowRowsOnAndOff)
{
    zntest::ScratchDir dir;
    RestoreNarrowRows restore;
    const CodecSettings lossy{.levels = 3}, reversible{.levels = 3, .reversible = true}, deep{.levels = 6};
    // Coefficients far above nine planes over K: rows spill.
    const CodecSettings fine{.levels = 2, .base_step = 1.0 / 8192};
    const CodecSettings tiled{.levels = 2, .tile_height = 80, .tile_width = 96, .top = 5, .left = 3};
    // What the band rows must do in each set: held in 16 bits (a coarse band may spill), always in
    // 16 bits, kept whole, or turned back to whole words part way through a block row.
    enum class Rows { Narrow, AllNarrow, Whole, Widened };
    const struct
    {
        const char *name;
        const CodecSettings *settings;
        int components, precision, quiet_rows;
        std::vector<std::string> args;
        std::vector<int64_t> budgets; // 0: lossless
        Rows rows;
    } sets[] = {
        {"irreversible", &lossy, 1, 8, 40, {"-Cblk", "32"}, {600, 4000}, Rows::Narrow},
        {"64 x 64 blocks, 6 levels", &deep, 1, 8, 40, {}, {3000}, Rows::Narrow},
        {"reversible, lossless", &reversible, 1, 8, 40, {"-Cblk", "32"}, {0}, Rows::AllNarrow},
        {"reversible at a rate",
         &reversible,
         1,
         8,
         40,
         {"-Cblk", "16", "-Clayers", "0.2", "+1"},
         {2000},
         Rows::Narrow},
        {"reversible, 16-bit samples", &reversible, 1, 16, 40, {"-Cblk", "32"}, {0}, Rows::AllNarrow},
        {"fine steps", &fine, 1, 8, 140, {"-Cblk", "32"}, {3000, 0}, Rows::Widened},
        {"visual masking", &lossy, 1, 8, 40, {"-Cblk", "32", "-Cvis", "0.5"}, {1500}, Rows::Whole},
        {"region",
         &lossy,
         1,
         8,
         40,
         {"-Cblk", "16", "-Rrgn", "5", "C", "0.5", "0.5", "0.2"},
         {1500},
         Rows::Whole},
        {"max-shift",
         &lossy,
         1,
         8,
         40,
         {"-Cblk", "16", "-Rmax_shift", "-Rrgn", "18", "R", "0.2", "0.2", "0.5", "0.5"},
         {4000},
         Rows::Whole},
        {"reversible region",
         &reversible,
         1,
         8,
         40,
         {"-Cblk", "32", "-Rrgn", "4", "C", "0.4", "0.6", "0.2"},
         {0},
         Rows::Whole},
        {"tiles", &tiled, 1, 8, 40, {"-Cblk", "16", "-Clayers", "0.3", "+1"}, {2500}, Rows::Narrow},
        {"coder modes",
         &lossy,
         1,
         8,
         40,
         {"-Cblk", "16", "-Clazy", "-Cer_term", "-Csegmark", "-Ccausal"},
         {2500},
         Rows::Narrow},
        // Block sizes differ per component: the one widening scratch serves the largest.
        {"colour, a block size each",
         &lossy,
         3,
         8,
         40,
         {"-Cblk", "16x64", "64x16", "32", "-Mycc"},
         {5000},
         Rows::Narrow},
        // Many layers: thresholds close together, where a changed distortion estimate shows first.
        {"60 layers", &lossy, 1, 8, 40, {"-Cblk", "16", "-Clayers"}, {1200, 6000}, Rows::Narrow},
        {"trellis", &lossy, 1, 8, 40, {"-Cblk", "32", "-Qtcq"}, {3000}, Rows::Narrow},
    };
    zn::MessageRecorder recorder;
    for (const auto &set : sets) {
        const memory_image image = Picture(176, 208, set.components, set.quiet_rows, 30, set.precision);
        for (int64_t budget : set.budgets) {
            SCOPED_TRACE(std::string(set.name) + " at " + std::to_string(budget));
            std::vector<uint8_t> streams[2];
            int64_t narrow = 0, widened = 0, widened_rows = 0;
            for (int on = 0; on < 2; ++on) {
                set_narrow_block_rows(on == 1);
                const int64_t narrow_before = narrow_block_row_count(),
                              widened_before = widened_block_row_count(), rows_before = widened_row_count();
                // Every set here encodes: a run that ended would throw out of the test.
                streams[on] = j2ktest::EncodeImage(image, *set.settings, set.args, budget,
                                                   dir.File(on ? "n.j2k" : "w.j2k"));
                if (on) {
                    narrow = narrow_block_row_count() - narrow_before;
                    widened = widened_block_row_count() - widened_before;
                    widened_rows = widened_row_count() - rows_before;
                } else {
                    EXPECT_EQ(narrow_block_row_count(), narrow_before);
                    EXPECT_EQ(widened_block_row_count(), widened_before);
                }
            }
            ASSERT_FALSE(streams[0].empty());
            EXPECT_TRUE(streams[0] == streams[1])
                << streams[0].size() << " bytes from whole words, " << streams[1].size() << " from 16 bits";
            switch (set.rows) {
            case Rows::Narrow:
                EXPECT_GT(narrow, 0);
                break;
            case Rows::AllNarrow:
                EXPECT_GT(narrow, 0);
                EXPECT_EQ(widened, 0);
                break;
            case Rows::Whole:
                EXPECT_EQ(narrow, 0);
                EXPECT_EQ(widened, 0);
                break;
            case Rows::Widened:
                EXPECT_GT(narrow, 0);       // the flat top still fits
                EXPECT_GT(widened_rows, 0); // rows already held in 16 bits were widened
                break;
            }
        }
    }
}

} // namespace narrow_block_rows_test
