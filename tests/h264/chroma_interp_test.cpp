// Eighth-sample chroma of whole blocks: the fast kernel equals the per-sample reference at every
// fraction, inside the plane, over each border and far outside, with a readable height below the
// plane's (the field rows of a field macroblock), and the sample formula written here; both components
// at once equal each one alone.
#include "h264dec/chroma_interp.h"
#include "h264dec/reconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace chroma_interp_test {

Array2D<uint8_t> Plane(int w, int h, int kind, unsigned seed)
{
    std::mt19937 rng(seed);
    Array2D<uint8_t> a;
    a.Reset(h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            // 1: checkerboard, the steepest mix; 2: all 255, the largest weighted sum at every fraction.
            a[y][x] = static_cast<uint8_t>(kind == 1   ? ((x + y) % 2 ? 255 : 0)
                                           : kind == 2 ? 255
                                                       : rng() % 256);
    return a;
}

// Bilinear weights of the standard, coordinates clamped into width x height.
int Formula(const Array2D<uint8_t> &a, int width, int height, int X, int Y)
{
    const int fx = X & 7, fy = Y & 7, x = X >> 3, y = Y >> 3;
    auto at = [&](int xx, int yy) { return a[std::clamp(yy, 0, height - 1)][std::clamp(xx, 0, width - 1)]; };
    return ((8 - fx) * (8 - fy) * at(x, y) + fx * (8 - fy) * at(x + 1, y) + (8 - fx) * fy * at(x, y + 1) +
            fx * fy * at(x + 1, y + 1) + 32) >>
           6;
}

TEST(H264ChromaInterp, BlockKernelEqualsTheReferenceAndTheFormula)
{
    const int sizes[] = {2, 4, 8};
    for (int kind = 0; kind < 3; ++kind) {
        const Array2D<uint8_t> a = Plane(24, 20, kind, 5u + static_cast<unsigned>(kind));
        std::mt19937 rng(77);
        for (int t = 0; t < 600; ++t) {
            const int height = t % 4 == 3 ? 10 : 20;
            const int span = t % 5 == 4 ? 8000 : 8 * 40;
            const int X = static_cast<int>(rng() % static_cast<unsigned>(span)) - span / 2 + 8 * 12;
            const int Y = static_cast<int>(rng() % static_cast<unsigned>(span)) - span / 2 + 8 * 10;
            for (const int w : sizes)
                for (const int h : sizes) {
                    uint8_t ref[8 * 9], fast[8 * 9];
                    h264dec_chroma_pred_reference(a, 24, height, X, Y, w, h, ref, 9);
                    h264dec_chroma_pred_fast(a, 24, height, X, Y, w, h, fast, 9);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c) {
                            ASSERT_EQ(fast[9 * r + c], ref[9 * r + c])
                                << "at " << X << "," << Y << " size " << w << "x" << h;
                            ASSERT_EQ(ref[9 * r + c], Formula(a, 24, height, X + 8 * c, Y + 8 * r));
                        }
                }
        }
    }
}

// Blocks flush with the plane's last column and row, at whole and fractional positions in each
// direction: a whole-sample direction is read straight from the plane and must not reach past it (the
// plane is allocated to its exact size, so a sanitizer build sees a read beyond it).
TEST(H264ChromaInterp, BlocksFlushWithTheLastColumnAndRowEqualTheReference)
{
    const int sizes[] = {2, 4, 8};
    const int fractions[] = {0, 3, 7};
    for (int kind = 0; kind < 3; ++kind) {
        const Array2D<uint8_t> a = Plane(24, 20, kind, 9u + static_cast<unsigned>(kind));
        for (const int w : sizes)
            for (const int h : sizes)
                for (const int fx : fractions)
                    for (const int fy : fractions)
                        for (const int back : {0, 1}) {
                            // back 0: the block's last column (row) is the plane's; 1: one before it.
                            const int X = 8 * (24 - w - back) + fx, Y = 8 * (20 - h - back) + fy;
                            uint8_t ref[8 * 9], fast[8 * 9];
                            h264dec_chroma_pred_reference(a, 24, 20, X, Y, w, h, ref, 9);
                            h264dec_chroma_pred_fast(a, 24, 20, X, Y, w, h, fast, 9);
                            for (int r = 0; r < h; ++r)
                                for (int c = 0; c < w; ++c)
                                    ASSERT_EQ(fast[9 * r + c], ref[9 * r + c])
                                        << "size " << w << "x" << h << " fraction " << fx << "," << fy
                                        << " back " << back;
                        }
    }
}

// Both components at once equal the reference of each, with the AVX2 form and without: random and
// extreme planes, every fraction, inside, over each border, flush with the last column and row (where a
// read past the exactly sized plane shows in a sanitizer build) and below a field limit.
TEST(H264ChromaInterp, BothComponentsAtOnceEqualTheReferenceOfEach)
{
    struct Restore
    {
        ~Restore() { h264dec_chroma_use_avx2(true); }
    } restore;
    const int sizes[] = {2, 4, 8};
    for (const bool avx2 : {true, false}) {
        if (h264dec_chroma_use_avx2(avx2) != avx2)
            continue;
        for (int kind = 0; kind < 3; ++kind) {
            const Array2D<uint8_t> u = Plane(24, 20, kind, 40u + static_cast<unsigned>(kind));
            const Array2D<uint8_t> v = Plane(24, 20, (kind + 1) % 3, 50u + static_cast<unsigned>(kind));
            std::mt19937 rng(123);
            for (int t = 0; t < 900; ++t) {
                const int height = t % 4 == 3 ? 10 : 20;
                int X, Y;
                if (t % 3 == 2) {
                    // Flush with the plane's last column and row, or one sample before them.
                    X = 8 * (24 - 8 - static_cast<int>(rng() % 2)) + static_cast<int>(rng() % 8);
                    Y = 8 * (height - 8 - static_cast<int>(rng() % 2)) + static_cast<int>(rng() % 8);
                } else {
                    const int span = t % 5 == 4 ? 8000 : 8 * 40;
                    X = static_cast<int>(rng() % static_cast<unsigned>(span)) - span / 2 + 8 * 12;
                    Y = static_cast<int>(rng() % static_cast<unsigned>(span)) - span / 2 + 8 * 10;
                }
                for (const int w : sizes)
                    for (const int h : sizes) {
                        uint8_t ref[2][8 * 9], fast[2][8 * 11];
                        const int xs = t % 2 ? 8 * (8 - w) : 0, ys = t % 2 ? 8 * (8 - h) : 0;
                        h264dec_chroma_pred2_reference(u, v, 24, height, X + xs, Y + ys, w, h, ref[0], 9,
                                                       ref[1], 9);
                        h264dec_chroma_pred2_fast(u, v, 24, height, X + xs, Y + ys, w, h, fast[0], 9, fast[1],
                                                  11);
                        for (int c = 0; c < 2; ++c)
                            for (int r = 0; r < h; ++r)
                                for (int x = 0; x < w; ++x)
                                    ASSERT_EQ(fast[c][(c ? 11 : 9) * r + x], ref[c][9 * r + x])
                                        << "component " << c << " at " << X + xs << "," << Y + ys << " size "
                                        << w << "x" << h << (avx2 ? " (AVX2)" : "");
                    }
            }
        }
    }
}

} // namespace chroma_interp_test
