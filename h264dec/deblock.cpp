// The in-loop deblocking filter. A macroblock's strengths come first, all at once: the rules that need
// no motion settle most edges, and the rest compare motion four blocks at a time. Then its edges are
// filtered, eight lines of an edge at a time, each line taking the filter its strength selects.
#include "h264dec/deblock.h"

#include "h264dec/macroblock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

const uint8_t kDeblockAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                   0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                   15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                   71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t kDeblockBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                                  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                                  11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// [indexA][strength]: 0 for strength 0, the clipping bound for 1..3, strength 4 repeating 3.
const uint8_t kDeblockClip[52][5] = {
    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},    {0, 0, 0, 1, 1},    {0, 0, 0, 1, 1},    {0, 0, 0, 1, 1},
    {0, 0, 0, 1, 1},     {0, 0, 1, 1, 1},    {0, 0, 1, 1, 1},    {0, 1, 1, 1, 1},    {0, 1, 1, 1, 1},
    {0, 1, 1, 1, 1},     {0, 1, 1, 1, 1},    {0, 1, 1, 2, 2},    {0, 1, 1, 2, 2},    {0, 1, 1, 2, 2},
    {0, 1, 1, 2, 2},     {0, 1, 2, 3, 3},    {0, 1, 2, 3, 3},    {0, 2, 2, 3, 3},    {0, 2, 2, 4, 4},
    {0, 2, 3, 4, 4},     {0, 2, 3, 4, 4},    {0, 3, 3, 5, 5},    {0, 3, 4, 6, 6},    {0, 3, 4, 6, 6},
    {0, 4, 5, 7, 7},     {0, 4, 5, 8, 8},    {0, 4, 6, 9, 9},    {0, 5, 7, 10, 10},  {0, 6, 8, 11, 11},
    {0, 6, 8, 13, 13},   {0, 7, 10, 14, 14}, {0, 8, 11, 16, 16}, {0, 9, 12, 18, 18}, {0, 10, 13, 20, 20},
    {0, 11, 15, 23, 23}, {0, 13, 17, 25, 25}};

namespace {

bool IsIntraMb(const DecoderMacroblock &mb)
{
    return mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16;
}

// The motion of a 4x4 block as the strength rules compare it: two reference indices and two vectors
// (P pictures leave the second list at zero).
enum { kRef0, kRef1, kMv0x, kMv0y, kMv1x, kMv1y, kFields };

// The one place the strength rules read the motion arrays: block (x, y) in block units.
inline void ReadBlockMotion(const DecoderImage &img, bool b, int x, int y, int32_t out[kFields])
{
    if (b) {
        const int *f = (*img.fwd_mv)[x + 4][y], *w = (*img.bwd_mv)[x + 4][y];
        out[kRef0] = (*img.fwd_ref)[y][x];
        out[kRef1] = (*img.bwd_ref)[y][x];
        out[kMv0x] = f[0];
        out[kMv0y] = f[1];
        out[kMv1x] = w[0];
        out[kMv1y] = w[1];
    } else {
        const int *v = (*img.mv)[x + 4][y];
        out[kRef0] = (*img.ref_idx_arr)[y][x];
        out[kRef1] = out[kMv1x] = out[kMv1y] = 0;
        out[kMv0x] = v[0];
        out[kMv0y] = v[1];
    }
}

// Sample k away from the edge on the P (k < 0: -1 is p0) or Q side (k >= 0: 0 is q0).
struct EdgeLine
{
    uint8_t *q0;
    int across; // step across the edge
    uint8_t &operator[](int k) const { return q0[k * across]; }
};

// One line of the filter; the values are read before any is written.
void FilterLine(const EdgeLine &s, int bS, int alpha, int beta, int c0, bool chroma)
{
    const int p0 = s[-1], p1 = s[-2], q0 = s[0], q1 = s[1];
    if (std::abs(p0 - q0) >= alpha || std::abs(q1 - q0) >= beta || std::abs(p1 - p0) >= beta)
        return;
    const int p2 = chroma ? 0 : s[-3], q2 = chroma ? 0 : s[2];
    bool ap = !chroma && std::abs(p2 - p0) < beta;
    bool aq = !chroma && std::abs(q2 - q0) < beta;
    if (bS == 4) {
        if (chroma) {
            s[-1] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            return;
        }
        const int p3 = s[-4], q3 = s[3];
        const bool small = std::abs(p0 - q0) < (alpha >> 2) + 2;
        ap = ap && small;
        aq = aq && small;
        if (aq) {
            s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            s[1] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            s[2] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
        if (ap) {
            s[-1] = static_cast<uint8_t>((q1 + 2 * q0 + 2 * p0 + 2 * p1 + p2 + 4) >> 3);
            s[-2] = static_cast<uint8_t>((q0 + p0 + p1 + p2 + 2) >> 2);
            s[-3] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            s[-1] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        return;
    }
    const int c = chroma ? c0 + 1 : c0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    const int delta = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -c, c);
    s[-1] = static_cast<uint8_t>(std::clamp(p0 + delta, 0, 255));
    s[0] = static_cast<uint8_t>(std::clamp(q0 - delta, 0, 255));
    if (ap)
        s[-2] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0) >> 1) - 2 * p1) >> 1, -c0, c0));
    if (aq)
        s[1] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0) >> 1) - 2 * q1) >> 1, -c0, c0));
}

} // namespace

void dec_edge_strength(int strength[4], const DecoderImage &img, const DecoderMacroblock &p,
                       const DecoderMacroblock &q, int dir, int edge, int block_y, int block_x)
{
    const int start = edge == 0 ? 4 : 3;
    const bool spsi = IsSPPicture(img.type) || img.type == kPictureSI;
    const bool b = IsBPicture(img.type);
    for (int i = 0; i < 4; ++i) {
        // Block Q inside q (column, row), and its neighbour across the edge.
        const int qc = dir == 0 ? edge : i, qr = dir == 0 ? i : edge;
        const int pc = dir == 0 ? (qc + 3) % 4 : qc, pr = dir == 0 ? qr : (qr + 3) % 4;
        const int xq = block_x + qc, yq = block_y + qr;
        const int xp = dir == 0 ? xq - 1 : xq, yp = dir == 0 ? yq : yq - 1;
        if (spsi || IsIntraMb(p) || IsIntraMb(q)) {
            strength[i] = start;
        } else if ((q.cbp_blocks >> (4 * qr + qc) & 1) || (p.cbp_blocks >> (4 * pr + pc) & 1)) {
            strength[i] = 2;
        } else {
            int32_t mp[kFields], mq[kFields];
            ReadBlockMotion(img, b, xp, yp, mp);
            ReadBlockMotion(img, b, xq, yq, mq);
            strength[i] = mp[kRef0] != mq[kRef0] || mp[kRef1] != mq[kRef1] ||
                                  std::abs(mp[kMv0x] - mq[kMv0x]) >= 4 ||
                                  std::abs(mp[kMv0y] - mq[kMv0y]) >= 4 ||
                                  std::abs(mp[kMv1x] - mq[kMv1x]) >= 4 || std::abs(mp[kMv1y] - mq[kMv1y]) >= 4
                              ? 1
                              : 0;
        }
    }
}

namespace {

// The four 4x4 blocks along a vertical edge (column `col`) or a horizontal one (row `row`) as four bits
// of a coded-block mask (bit 4 x row + column).
inline int ColumnBits(int cbp, int col)
{
    const int x = cbp >> col & 0x1111;
    return (x | x >> 3 | x >> 6 | x >> 9) & 15;
}
inline int RowBits(int cbp, int row)
{
    return cbp >> (4 * row) & 15;
}

typedef int32_t Quad __attribute__((vector_size(16)));

#if defined(__SSE2__)

// Four blocks side by side in one list: lane i holds block i's reference index and vector.
struct RowMotion
{
    __m128i ref, x, y;
};

inline __m128i LoadInts(const int *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Two-source shuffle of 32-bit lanes: lanes 0 and 1 from a, 2 and 3 from b.
template <int Order> inline __m128i Pick(__m128i a, __m128i b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), Order));
}

// One list's motion around a macroblock: the reference indices of a block row lie side by side, the
// vectors with their VC components interleaved (VC is 2 in the B lists, 3 in the P store). Both are
// addressed from the macroblock's top-left block.
template <int VC> struct ListRows
{
    const int *ref, *mv;
    ptrdiff_t refStride, mvStride;
    ListRows(const Array2D<int> &refs, const Array3D<int> &vectors, int bx, int by)
        : ref(refs[by] + bx), mv(vectors.Row(by) + (bx + 4) * VC), refStride(refs.Cols()),
          mvStride(vectors.RowStride())
    {}
    // Blocks x .. x + 3 (x relative to the macroblock, -1 reaching into the left neighbour) of row y,
    // the vector components split into lanes.
    RowMotion Load(int x, int y) const
    {
        RowMotion m;
        m.ref = LoadInts(ref + y * refStride + x);
        const int *v = mv + y * mvStride + x * VC;
        const __m128i a = LoadInts(v), b = LoadInts(v + 4);
        if (VC == 2) {
            m.x = Pick<_MM_SHUFFLE(2, 0, 2, 0)>(a, b);
            m.y = Pick<_MM_SHUFFLE(3, 1, 3, 1)>(a, b);
        } else {
            // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
            const __m128i c = LoadInts(v + 8);
            m.x = Pick<_MM_SHUFFLE(2, 0, 3, 0)>(a, Pick<_MM_SHUFFLE(1, 1, 2, 2)>(b, c));
            m.y = Pick<_MM_SHUFFLE(2, 0, 2, 0)>(Pick<_MM_SHUFFLE(0, 0, 1, 1)>(a, b),
                                                Pick<_MM_SHUFFLE(2, 2, 3, 3)>(b, c));
        }
        return m;
    }
};

// The row moved one block right with its first block repeated: lane i holds the P block of vertical
// edge i, edge 0 comparing the first block with itself where no left neighbour is compared.
inline RowMotion ShiftedRow(const RowMotion &own)
{
    constexpr int kOrder = _MM_SHUFFLE(2, 1, 0, 0);
    return RowMotion{_mm_shuffle_epi32(own.ref, kOrder), _mm_shuffle_epi32(own.x, kOrder),
                     _mm_shuffle_epi32(own.y, kOrder)};
}

// Lanes set where two rows of blocks move differently: another reference, or a vector component apart
// by 4 quarter samples or more. |d| >= 4 is one unsigned comparison, d + 3 > 6, made signed by moving
// both sides down by 2^31.
inline __m128i RowsDiffer(const RowMotion &a, const RowMotion &b)
{
    const __m128i bias = _mm_set1_epi32(INT32_MIN + 3), limit = _mm_set1_epi32(INT32_MIN + 6);
    auto far = [&](__m128i p, __m128i q) {
        return _mm_cmpgt_epi32(_mm_add_epi32(_mm_sub_epi32(p, q), bias), limit);
    };
    const __m128i sameRef = _mm_cmpeq_epi32(a.ref, b.ref);
    return _mm_or_si128(_mm_or_si128(far(a.x, b.x), far(a.y, b.y)),
                        _mm_xor_si128(sameRef, _mm_set1_epi32(-1)));
}

// One list's differences: horizontal edge r compares row r with the row above it; the vertical edges
// compare lane i of row r with the block to its left, which gives segment r of all four at once. The
// blocks to the left and above are read only when their edge compares motion; otherwise the
// macroblock's own stand in, so that every lane compared holds a value.
template <int VC>
[[gnu::always_inline]] inline void ListDiffers(const ListRows<VC> &l, bool left, bool above, __m128i hor[4],
                                               __m128i ver[4])
{
    RowMotion prev = l.Load(0, 0);
    const RowMotion first = prev;
    if (above)
        prev = l.Load(0, -1);
    for (int r = 0; r < 4; ++r) {
        const RowMotion row = r == 0 ? first : l.Load(0, r);
        hor[r] = _mm_or_si128(hor[r], RowsDiffer(row, prev));
        ver[r] = _mm_or_si128(ver[r], RowsDiffer(row, left ? l.Load(-1, r) : ShiftedRow(row)));
        prev = row;
    }
}

// The masks of blocks that move differently from their neighbour across an edge, in the layout of a
// coded-block mask (bit 4 x row + column, the block on the Q side): moved[0] for the vertical edges,
// moved[1] for the horizontal ones.
template <bool B>
void MotionMasks(const DecoderImage &img, int bx, int by, bool left, bool above, int moved[2])
{
    __m128i hor[4], ver[4];
    for (int r = 0; r < 4; ++r)
        hor[r] = ver[r] = _mm_setzero_si128();
    // The motion arrays hold two components per vector in the B lists and three in the P store.
    auto list = [&](const Array2D<int> &refs, const Array3D<int> &mv) {
        if (mv.Cols() == 2)
            ListDiffers(ListRows<2>(refs, mv, bx, by), left, above, hor, ver);
        else
            ListDiffers(ListRows<3>(refs, mv, bx, by), left, above, hor, ver);
    };
    if (B) {
        list(*img.fwd_ref, *img.fwd_mv);
        list(*img.bwd_ref, *img.bwd_mv);
    } else {
        list(*img.ref_idx_arr, *img.mv);
    }
    // Byte 4 r + i of the packed masks: block i of row r.
    auto bits = [](const __m128i m[4]) {
        return _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3])));
    };
    moved[0] = bits(ver);
    moved[1] = bits(hor);
}

#else

template <bool B>
void MotionMasks(const DecoderImage &img, int bx, int by, bool left, bool above, int moved[2])
{
    auto differs = [&](int xp, int yp, int xq, int yq) {
        int32_t mp[kFields], mq[kFields];
        ReadBlockMotion(img, B, xp, yp, mp);
        ReadBlockMotion(img, B, xq, yq, mq);
        bool d = false;
        for (int k = 0; k < kFields; ++k)
            d = d || (k < kMv0x ? mp[k] != mq[k] : std::abs(mp[k] - mq[k]) >= 4);
        return d ? 1 : 0;
    };
    moved[0] = moved[1] = 0;
    for (int edge = 0; edge < 4; ++edge)
        for (int i = 0; i < 4; ++i) {
            if (edge > 0 || left)
                moved[0] |= differs(bx + edge - 1, by + i, bx + edge, by + i) << (4 * i + edge);
            if (edge > 0 || above)
                moved[1] |= differs(bx + i, by + edge - 1, bx + i, by + edge) << (4 * edge + i);
        }
}

#endif

// Lane i holds bit i of the index.
constexpr Quad kBitLanes[16] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0},
                                {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
                                {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};

} // namespace

void dec_macroblock_strengths(int strength[2][4][4], const DecoderImage &img, int mb_y, int mb_x)
{
    const int wMbs = img.width / 16;
    const auto &mbs = *img.mb_data;
    const size_t at = static_cast<size_t>(mb_y * wMbs + mb_x);
    const DecoderMacroblock &q = mbs[at];
    const DecoderMacroblock *left = mb_x > 0 ? &mbs[at - 1] : nullptr;
    const DecoderMacroblock *above = mb_y > 0 ? &mbs[at - static_cast<size_t>(wMbs)] : nullptr;
    auto fill = [](int *s, int v) { s[0] = s[1] = s[2] = s[3] = v; };
    if (IsSPPicture(img.type) || img.type == kPictureSI || IsIntraMb(q)) {
        for (int dir = 0; dir < 2; ++dir) {
            fill(strength[dir][0], (dir == 0 ? left : above) ? 4 : 0);
            for (int edge = 1; edge < 4; ++edge)
                fill(strength[dir][edge], 3);
        }
        return;
    }
    // Whole-macroblock masks in the layout of a coded-block mask, bit 4 x row + column for the block on
    // the Q side of its segment: a vertical edge is a column of bits, a horizontal one a row. A segment
    // is coded where the block on either side has coefficients; "live" are the segments of edges that
    // exist and have no intra macroblock on either side.
    const bool leftIntra = left && IsIntraMb(*left), aboveIntra = above && IsIntraMb(*above);
    const bool leftLive = left && !leftIntra, aboveLive = above && !aboveIntra;
    const int cbp = q.cbp_blocks & 0xFFFF;
    const int live[2] = {leftLive ? 0xFFFF : 0xEEEE, aboveLive ? 0xFFFF : 0xFFF0};
    int coded[2] = {cbp | (cbp << 1 & 0xEEEE), cbp | (cbp << 4 & 0xFFF0)};
    if (leftLive)
        coded[0] |= left->cbp_blocks >> 3 & 0x1111; // its last column beside our first
    if (aboveLive)
        coded[1] |= above->cbp_blocks >> 12 & 0x000F; // its last row above our first
    // Only live segments with no coefficients on either side compare motion.
    const int motion[2] = {live[0] & ~coded[0], live[1] & ~coded[1]};
    int moved[2] = {0, 0};
    if (motion[0] | motion[1]) {
        const bool l = (motion[0] & 0x1111) != 0, a = (motion[1] & 0x000F) != 0;
        if (IsBPicture(img.type))
            MotionMasks<true>(img, 4 * mb_x, 4 * mb_y, l, a, moved);
        else
            MotionMasks<false>(img, 4 * mb_x, 4 * mb_y, l, a, moved);
    }
    // 2 where coded, else 1 where the motion differs.
    for (int dir = 0; dir < 2; ++dir) {
        const int two = coded[dir] & live[dir], one = moved[dir] & motion[dir];
        for (int edge = 0; edge < 4; ++edge) {
            const int t = dir == 0 ? ColumnBits(two, edge) : RowBits(two, edge);
            const int o = dir == 0 ? ColumnBits(one, edge) : RowBits(one, edge);
            const Quad v = kBitLanes[t] + kBitLanes[t] + kBitLanes[o];
            std::memcpy(strength[dir][edge], &v, sizeof v);
        }
    }
    if (leftIntra)
        fill(strength[0][0], 4);
    if (aboveIntra)
        fill(strength[1][0], 4);
}

void dec_edge_filter_reference(uint8_t *first, const int strength[4], int qp, int alpha_offset,
                               int beta_offset, int dir, int width, bool chroma)
{
    const int indexA = std::clamp(qp + alpha_offset, 0, 51), indexB = std::clamp(qp + beta_offset, 0, 51);
    const int samples = chroma ? 8 : 16;
    for (int n = 0; n < samples; ++n) {
        const int bS = strength[chroma ? n / 2 : n / 4];
        if (bS == 0)
            continue;
        uint8_t *q0 = first + (dir == 0 ? n * width : n);
        FilterLine(EdgeLine{q0, dir == 0 ? 1 : width}, bS, kDeblockAlpha[indexA], kDeblockBeta[indexB],
                   kDeblockClip[indexA][bS], chroma);
    }
}

#if defined(__SSE2__)
namespace {

// Eight lines of an edge side by side, one 16-bit lane per line (a luma edge is two such groups),
// v[0..7] = p3 p2 p1 p0 q0 q1 q2 q3: every intermediate value of both filters fits 16 bits. Both
// filters are computed for every lane and each lane keeps the one its strength and the thresholds
// choose, which is what the line-by-line reference does with branches.
inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// tc0: the clipping bound in lanes of strength 1..3, -1 elsewhere; strong: set in lanes of strength 4.
template <bool Chroma>
void FilterLanes(__m128i v[8], __m128i tc0, __m128i strong, __m128i alpha, __m128i beta)
{
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i dpq = AbsDiff(p0, q0);
    const __m128i on =
        _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(dpq, alpha), _mm_cmplt_epi16(AbsDiff(q1, q0), beta)),
                      _mm_cmplt_epi16(AbsDiff(p1, p0), beta));
    const __m128i normal = _mm_and_si128(on, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    const __m128i strongOn = _mm_and_si128(on, strong);
    const __m128i ap = Chroma ? zero : _mm_cmplt_epi16(AbsDiff(p2, p0), beta);
    const __m128i aq = Chroma ? zero : _mm_cmplt_epi16(AbsDiff(q2, q0), beta);

    // Strengths 1..3: masks are -1 where set, so subtracting one adds one.
    const __m128i c =
        Chroma ? _mm_sub_epi16(tc0, _mm_set1_epi16(-1)) : _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = Clamp(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), _mm_sub_epi16(zero, c), c);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i np0 = Clamp(_mm_add_epi16(p0, delta), zero, full);
    const __m128i nq0 = Clamp(_mm_sub_epi16(q0, delta), zero, full);
    // Strength 4 without the outer samples: p0' = (2 p1 + p0 + q1 + 2) >> 2.
    const __m128i p0w =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), _mm_add_epi16(p0, q1)), two), 2);
    const __m128i q0w =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), _mm_add_epi16(q0, p1)), two), 2);
    if (Chroma) {
        v[3] = Select(strongOn, p0w, Select(normal, np0, p0));
        v[4] = Select(strongOn, q0w, Select(normal, nq0, q0));
        return;
    }
    const __m128i avg = _mm_srai_epi16(_mm_add_epi16(p0, q0), 1); // no rounding term here
    const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
    const __m128i np1 = _mm_add_epi16(
        p1,
        Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_add_epi16(p1, p1)), 1), ntc0, tc0));
    const __m128i nq1 = _mm_add_epi16(
        q1,
        Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_add_epi16(q1, q1)), 1), ntc0, tc0));

    // Strength 4 with the outer samples, where the step is small enough to be no real edge.
    const __m128i small = _mm_cmplt_epi16(dpq, _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
    const __m128i sp = _mm_and_si128(strongOn, _mm_and_si128(ap, small));
    const __m128i sq = _mm_and_si128(strongOn, _mm_and_si128(aq, small));
    const __m128i pq0 = _mm_add_epi16(p0, q0);
    // p0' = (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3, p1' = (p2 + p1 + p0 + q0 + 2) >> 2,
    // p2' = (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3, and the mirror on the Q side.
    auto side = [&](__m128i x3, __m128i x2, __m128i x1, __m128i y1, __m128i out[3]) {
        const __m128i s = _mm_add_epi16(_mm_add_epi16(x2, x1), pq0); // x2 + x1 + p0 + q0
        out[0] =
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(s, s), _mm_sub_epi16(y1, x2)), four), 3);
        out[1] = _mm_srai_epi16(_mm_add_epi16(s, two), 2);
        out[2] = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x3, x3), _mm_add_epi16(_mm_add_epi16(x2, x2), s)),
                          four),
            3);
    };
    __m128i ps[3], qs[3];
    side(p3, p2, p1, q1, ps);
    side(q3, q2, q1, p1, qs);
    v[1] = Select(sp, ps[2], p2);
    v[2] = Select(sp, ps[1], Select(_mm_and_si128(normal, ap), np1, p1));
    v[3] = Select(strongOn, Select(sp, ps[0], p0w), Select(normal, np0, p0));
    v[4] = Select(strongOn, Select(sq, qs[0], q0w), Select(normal, nq0, q0));
    v[5] = Select(sq, qs[1], Select(_mm_and_si128(normal, aq), nq1, q1));
    v[6] = Select(sq, qs[2], q2);
}

// An 8x8 block of bytes, eight bytes per vector (the upper halves ignored), turned so that rows
// become columns: a vertical edge's lines become lanes.
void Transpose8x8(const __m128i in[8], __m128i out[8])
{
    const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]), a1 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]), a3 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int k = 0; k < 4; ++k) {
        out[2 * k] = c[k];
        out[2 * k + 1] = _mm_srli_si128(c[k], 8);
    }
}

inline __m128i Widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
inline __m128i LoadBytes8(const uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void StoreBytes8(uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i LoadBytes4(const uint8_t *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}
inline void StoreBytes4(uint8_t *p, __m128i v)
{
    const int32_t o = _mm_cvtsi128_si32(v);
    std::memcpy(p, &o, sizeof o);
}

// Eight lines of an edge from `first` (q0 of the first line): gathered into lanes, filtered, put back.
// A horizontal edge's lines are the columns of its sample rows; a vertical edge's are turned into
// lanes by a transpose. Chroma reads and writes p1..q1 only, luma p3..q3 (writing back p3 and q3
// unchanged).
template <bool Chroma>
void FilterEightLines(uint8_t *first, int dir, int width, __m128i tc0, __m128i strong, __m128i alpha,
                      __m128i beta)
{
    constexpr int lo = Chroma ? 2 : 0, hi = Chroma ? 6 : 8; // v[lo..hi-1] are read
    __m128i v[8] = {};
    if (dir == 1) {
        for (int k = lo; k < hi; ++k)
            v[k] = Widen(LoadBytes8(first + (k - 4) * width));
        FilterLanes<Chroma>(v, tc0, strong, alpha, beta);
        for (int k = lo + 1; k < hi - 1; ++k)
            StoreBytes8(first + (k - 4) * width, _mm_packus_epi16(v[k], v[k]));
        return;
    }
    __m128i rows[8], cols[8];
    for (int n = 0; n < 8; ++n)
        rows[n] = Chroma ? LoadBytes4(first + n * width - 2) : LoadBytes8(first + n * width - 4);
    Transpose8x8(rows, cols);
    for (int k = lo; k < hi; ++k)
        v[k] = Widen(cols[k - lo]);
    FilterLanes<Chroma>(v, tc0, strong, alpha, beta);
    for (int k = 0; k < 8; ++k)
        cols[k] = k < hi - lo ? _mm_packus_epi16(v[k + lo], v[k + lo]) : _mm_setzero_si128();
    Transpose8x8(cols, rows);
    for (int n = 0; n < 8; ++n)
        if (Chroma)
            StoreBytes4(first + n * width - 2, rows[n]);
        else
            StoreBytes8(first + n * width - 4, rows[n]);
}

#define ZN_DEBLOCK_AVX2 __attribute__((target("avx2")))

// The same filter on sixteen lines at once (a whole luma edge, or the chroma edge of both planes) in
// the 16-bit lanes of an AVX2 vector, written with vector operators; each step is the one of
// FilterLanes above.
typedef int16_t Lanes16 __attribute__((vector_size(32)));

ZN_DEBLOCK_AVX2 inline Lanes16 Max16(Lanes16 a, Lanes16 b)
{
    return a > b ? a : b;
}
ZN_DEBLOCK_AVX2 inline Lanes16 Min16(Lanes16 a, Lanes16 b)
{
    return a < b ? a : b;
}
ZN_DEBLOCK_AVX2 inline Lanes16 AbsDiff16(Lanes16 a, Lanes16 b)
{
    return Max16(a - b, b - a);
}
ZN_DEBLOCK_AVX2 inline Lanes16 Clamp16(Lanes16 v, Lanes16 lo, Lanes16 hi)
{
    return Min16(Max16(v, lo), hi);
}
ZN_DEBLOCK_AVX2 inline Lanes16 Select16(Lanes16 mask, Lanes16 a, Lanes16 b)
{
    return (mask & a) | (~mask & b);
}

template <bool Chroma>
ZN_DEBLOCK_AVX2 inline void FilterLanes16(Lanes16 v[8], Lanes16 tc0, Lanes16 strong, Lanes16 alpha,
                                          Lanes16 beta)
{
    const Lanes16 p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const Lanes16 zero = {};
    const Lanes16 dpq = AbsDiff16(p0, q0);
    const Lanes16 on = (dpq < alpha) & (AbsDiff16(q1, q0) < beta) & (AbsDiff16(p1, p0) < beta);
    const Lanes16 normal = on & (tc0 > -1);
    const Lanes16 strongOn = on & strong;
    const Lanes16 ap = Chroma ? zero : Lanes16(AbsDiff16(p2, p0) < beta);
    const Lanes16 aq = Chroma ? zero : Lanes16(AbsDiff16(q2, q0) < beta);
    const Lanes16 c = Chroma ? tc0 + 1 : tc0 - ap - aq;
    const Lanes16 delta = Clamp16((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, zero - c, c);
    const Lanes16 full = zero + 255;
    const Lanes16 np0 = Clamp16(p0 + delta, zero, full), nq0 = Clamp16(q0 - delta, zero, full);
    const Lanes16 p0w = (p1 + p1 + p0 + q1 + 2) >> 2, q0w = (q1 + q1 + q0 + p1 + 2) >> 2;
    if (Chroma) {
        v[3] = Select16(strongOn, p0w, Select16(normal, np0, p0));
        v[4] = Select16(strongOn, q0w, Select16(normal, nq0, q0));
        return;
    }
    const Lanes16 avg = (p0 + q0) >> 1;
    const Lanes16 ntc0 = zero - tc0;
    const Lanes16 np1 = p1 + Clamp16((p2 + avg - (p1 + p1)) >> 1, ntc0, tc0);
    const Lanes16 nq1 = q1 + Clamp16((q2 + avg - (q1 + q1)) >> 1, ntc0, tc0);
    const Lanes16 small = dpq < (alpha >> 2) + 2;
    const Lanes16 sp = strongOn & ap & small, sq = strongOn & aq & small;
    const Lanes16 pq0 = p0 + q0;
    const Lanes16 sP = p2 + p1 + pq0, sQ = q2 + q1 + pq0;
    v[1] = Select16(sp, (p3 + p3 + p2 + p2 + sP + 4) >> 3, p2);
    v[2] = Select16(sp, (sP + 2) >> 2, Select16(normal & ap, np1, p1));
    v[3] = Select16(strongOn, Select16(sp, (sP + sP + (q1 - p2) + 4) >> 3, p0w), Select16(normal, np0, p0));
    v[4] = Select16(strongOn, Select16(sq, (sQ + sQ + (p1 - q2) + 4) >> 3, q0w), Select16(normal, nq0, q0));
    v[5] = Select16(sq, (sQ + 2) >> 2, Select16(normal & aq, nq1, q1));
    v[6] = Select16(sq, (q3 + q3 + q2 + q2 + sQ + 4) >> 3, q2);
}

// Sixteen rows of eight bytes turned into eight columns of sixteen: column k holds byte k of every row.
ZN_DEBLOCK_AVX2 inline void Transpose16x8(const __m128i rows[16], __m128i cols[8])
{
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]); // two rows, byte by byte
    // b[2 g + h]: rows 4 g .. 4 g + 3, one 32-bit element per column of half h (columns 4 h .. 4 h + 3).
    for (int g = 0; g < 4; ++g) {
        b[2 * g] = _mm_unpacklo_epi16(a[2 * g], a[2 * g + 1]);
        b[2 * g + 1] = _mm_unpackhi_epi16(a[2 * g], a[2 * g + 1]);
    }
    // c[4 h + 2 r + k]: rows 8 r .. 8 r + 7 of columns 4 h + 2 k and 4 h + 2 k + 1, eight bytes each.
    for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 2; ++r) {
            c[4 * h + 2 * r] = _mm_unpacklo_epi32(b[4 * r + h], b[4 * r + 2 + h]);
            c[4 * h + 2 * r + 1] = _mm_unpackhi_epi32(b[4 * r + h], b[4 * r + 2 + h]);
        }
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) {
            cols[4 * h + 2 * k] = _mm_unpacklo_epi64(c[4 * h + k], c[4 * h + 2 + k]);
            cols[4 * h + 2 * k + 1] = _mm_unpackhi_epi64(c[4 * h + k], c[4 * h + 2 + k]);
        }
}

// Eight columns of sixteen bytes back into sixteen rows of eight: pairs[i] holds row 2 i in its low
// half and row 2 i + 1 in its high half.
ZN_DEBLOCK_AVX2 inline void Transpose8x16(const __m128i cols[8], __m128i pairs[8])
{
    __m128i a[8], b[8];
    // a[2 k + h]: rows 8 h .. 8 h + 7 of columns 2 k and 2 k + 1, two bytes per row.
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(cols[2 * k], cols[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(cols[2 * k], cols[2 * k + 1]);
    }
    // b[4 h + 2 m + q]: rows 8 h + 4 q .. + 3 of columns 4 m .. 4 m + 3, four bytes per row.
    for (int h = 0; h < 2; ++h)
        for (int m = 0; m < 2; ++m) {
            b[4 * h + 2 * m] = _mm_unpacklo_epi16(a[4 * m + h], a[4 * m + 2 + h]);
            b[4 * h + 2 * m + 1] = _mm_unpackhi_epi16(a[4 * m + h], a[4 * m + 2 + h]);
        }
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 2; ++q) {
            pairs[4 * h + 2 * q] = _mm_unpacklo_epi32(b[4 * h + q], b[4 * h + 2 + q]);
            pairs[4 * h + 2 * q + 1] = _mm_unpackhi_epi32(b[4 * h + q], b[4 * h + 2 + q]);
        }
}

ZN_DEBLOCK_AVX2 inline Lanes16 WidenAvx2(__m128i bytes)
{
    return Lanes16(_mm256_cvtepu8_epi16(bytes));
}
ZN_DEBLOCK_AVX2 inline __m128i NarrowAvx2(Lanes16 v)
{
    const __m256i x = __m256i(v);
    return _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

// A whole luma edge, sixteen lines in the lanes of one AVX2 vector. A horizontal edge's rows p3..q3
// widen straight into lanes and p2..q2 go back; a vertical edge's sixteen rows are turned into
// columns and back (p3 and q3 written back unchanged).
ZN_DEBLOCK_AVX2 void FilterLumaEdgeAvx2(uint8_t *first, int dir, int width, const int16_t segTc0[4],
                                        const int16_t segStrong[4], int alpha, int beta)
{
    Lanes16 tc0, strong;
    for (int n = 0; n < 16; ++n) {
        tc0[n] = segTc0[n / 4];
        strong[n] = segStrong[n / 4];
    }
    const Lanes16 zero = {};
    const Lanes16 alphaLanes = zero + static_cast<int16_t>(alpha),
                  betaLanes = zero + static_cast<int16_t>(beta);
    Lanes16 v[8];
    if (dir == 1) {
        for (int k = 0; k < 8; ++k)
            v[k] = WidenAvx2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first + (k - 4) * width)));
        FilterLanes16<false>(v, tc0, strong, alphaLanes, betaLanes);
        for (int k = 1; k < 7; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(first + (k - 4) * width), NarrowAvx2(v[k]));
        return;
    }
    __m128i rows[16], cols[8];
    for (int n = 0; n < 16; ++n)
        rows[n] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first + n * width - 4));
    Transpose16x8(rows, cols);
    for (int k = 0; k < 8; ++k)
        v[k] = WidenAvx2(cols[k]);
    FilterLanes16<false>(v, tc0, strong, alphaLanes, betaLanes);
    for (int k = 0; k < 8; ++k)
        cols[k] = NarrowAvx2(v[k]);
    Transpose8x16(cols, rows);
    for (int i = 0; i < 8; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(first + 2 * i * width - 4), rows[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(first + (2 * i + 1) * width - 4),
                         _mm_srli_si128(rows[i], 8));
    }
}

// The chroma edge of both planes, Cb's eight lines in the low lanes and Cr's in the high ones: they
// share the strengths and thresholds. Only p1..q1 are read and p0, q0 written.
ZN_DEBLOCK_AVX2 void FilterChromaEdgesAvx2(uint8_t *const planes[2], int dir, int width,
                                           const int16_t segTc0[4], const int16_t segStrong[4], int alpha,
                                           int beta)
{
    Lanes16 tc0, strong;
    for (int n = 0; n < 16; ++n) {
        tc0[n] = segTc0[n % 8 / 2];
        strong[n] = segStrong[n % 8 / 2];
    }
    const Lanes16 zero = {};
    const Lanes16 alphaLanes = zero + static_cast<int16_t>(alpha),
                  betaLanes = zero + static_cast<int16_t>(beta);
    Lanes16 v[8] = {};
    if (dir == 1) {
        auto load = [&](int c, int k) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(planes[c] + (k - 4) * width));
        };
        for (int k = 2; k < 6; ++k)
            v[k] = WidenAvx2(_mm_unpacklo_epi64(load(0, k), load(1, k)));
        FilterLanes16<true>(v, tc0, strong, alphaLanes, betaLanes);
        for (int k = 3; k < 5; ++k) {
            const __m128i x = NarrowAvx2(v[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(planes[0] + (k - 4) * width), x);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(planes[1] + (k - 4) * width), _mm_srli_si128(x, 8));
        }
        return;
    }
    // Row n of the sixteen: line n % 8 of plane n / 8, four samples p1..q1.
    __m128i rows[16], cols[8];
    for (int n = 0; n < 16; ++n) {
        int32_t b;
        std::memcpy(&b, planes[n / 8] + n % 8 * width - 2, sizeof b);
        rows[n] = _mm_cvtsi32_si128(b);
    }
    Transpose16x8(rows, cols);
    for (int k = 0; k < 4; ++k)
        v[k + 2] = WidenAvx2(cols[k]);
    FilterLanes16<true>(v, tc0, strong, alphaLanes, betaLanes);
    for (int k = 0; k < 8; ++k)
        cols[k] = k < 4 ? NarrowAvx2(v[k + 2]) : _mm_setzero_si128();
    Transpose8x16(cols, rows);
    for (int n = 0; n < 16; ++n) {
        const int32_t b = _mm_cvtsi128_si32(n % 2 ? _mm_srli_si128(rows[n / 2], 8) : rows[n / 2]);
        std::memcpy(planes[n / 8] + n % 8 * width - 2, &b, sizeof b);
    }
}

bool g_deblockAvx2 = __builtin_cpu_supports("avx2") != 0;

// Per segment: the clipping bound of strengths 1..3 (-1 elsewhere), and the strong mark of strength 4;
// the kernels spread them over the lines, two per segment for chroma, four for luma.
void SegmentBounds(const int strength[4], int indexA, int16_t segTc0[4], int16_t segStrong[4])
{
    for (int i = 0; i < 4; ++i) {
        const int bS = strength[i];
        segTc0[i] = static_cast<int16_t>(bS > 0 && bS < 4 ? kDeblockClip[indexA][bS] : -1);
        segStrong[i] = static_cast<int16_t>(bS == 4 ? -1 : 0);
    }
}

} // namespace

bool dec_deblock_use_avx2(bool on)
{
    g_deblockAvx2 = on && __builtin_cpu_supports("avx2");
    return g_deblockAvx2;
}

void dec_edge_filter(uint8_t *first, const int strength[4], int qp, int alpha_offset, int beta_offset,
                     int dir, int width, bool chroma)
{
    const int indexA = std::clamp(qp + alpha_offset, 0, 51), indexB = std::clamp(qp + beta_offset, 0, 51);
    const int alpha = kDeblockAlpha[indexA], beta = kDeblockBeta[indexB];
    if (alpha == 0 || beta == 0)
        return; // no difference is below a zero threshold
    int16_t segTc0[4], segStrong[4];
    SegmentBounds(strength, indexA, segTc0, segStrong);
    if (!chroma && g_deblockAvx2) {
        FilterLumaEdgeAvx2(first, dir, width, segTc0, segStrong, alpha, beta);
        return;
    }
    const __m128i alphaLanes = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betaLanes = _mm_set1_epi16(static_cast<int16_t>(beta));
    auto pairs = [](const int16_t seg[4]) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(seg));
        return _mm_unpacklo_epi16(x, x); // s0 s0 s1 s1 s2 s2 s3 s3
    };
    const __m128i tc0 = pairs(segTc0), strong = pairs(segStrong);
    if (chroma) {
        FilterEightLines<true>(first, dir, width, tc0, strong, alphaLanes, betaLanes);
        return;
    }
    for (int half = 0; half < 2; ++half) {
        if (!(strength[2 * half] | strength[2 * half + 1]))
            continue;
        const __m128i t = half ? _mm_unpackhi_epi32(tc0, tc0) : _mm_unpacklo_epi32(tc0, tc0);
        const __m128i s = half ? _mm_unpackhi_epi32(strong, strong) : _mm_unpacklo_epi32(strong, strong);
        FilterEightLines<false>(first + (dir == 0 ? 8 * half * width : 8 * half), dir, width, t, s,
                                alphaLanes, betaLanes);
    }
}

void dec_chroma_edges_filter(uint8_t *cb, uint8_t *cr, const int strength[4], int qp, int alpha_offset,
                             int beta_offset, int dir, int width)
{
    if (!g_deblockAvx2) {
        dec_edge_filter(cb, strength, qp, alpha_offset, beta_offset, dir, width, true);
        dec_edge_filter(cr, strength, qp, alpha_offset, beta_offset, dir, width, true);
        return;
    }
    const int indexA = std::clamp(qp + alpha_offset, 0, 51), indexB = std::clamp(qp + beta_offset, 0, 51);
    const int alpha = kDeblockAlpha[indexA], beta = kDeblockBeta[indexB];
    if (alpha == 0 || beta == 0)
        return;
    int16_t segTc0[4], segStrong[4];
    SegmentBounds(strength, indexA, segTc0, segStrong);
    uint8_t *const planes[2] = {cb, cr};
    FilterChromaEdgesAvx2(planes, dir, width, segTc0, segStrong, alpha, beta);
}

#else

bool dec_deblock_use_avx2(bool)
{
    return false;
}

void dec_edge_filter(uint8_t *first, const int strength[4], int qp, int alpha_offset, int beta_offset,
                     int dir, int width, bool chroma)
{
    dec_edge_filter_reference(first, strength, qp, alpha_offset, beta_offset, dir, width, chroma);
}

void dec_chroma_edges_filter(uint8_t *cb, uint8_t *cr, const int strength[4], int qp, int alpha_offset,
                             int beta_offset, int dir, int width)
{
    dec_edge_filter_reference(cb, strength, qp, alpha_offset, beta_offset, dir, width, true);
    dec_edge_filter_reference(cr, strength, qp, alpha_offset, beta_offset, dir, width, true);
}

#endif

void dec_deblock_macroblock(const DecoderImage &img, Array2D<uint8_t> &y, Array3D<uint8_t> *uv, int mb_y,
                            int mb_x)
{
    const int wMbs = img.width / 16;
    const auto &mbs = *img.mb_data;
    const DecoderMacroblock &q = mbs[static_cast<size_t>(mb_y * wMbs + mb_x)];
    if (q.filter_disable_idc)
        return;
    const int width = y.Cols();
    const bool haveChroma = uv && uv->HasFrames() && img.width_cr > 0;
    int strengths[2][4][4];
    dec_macroblock_strengths(strengths, img, mb_y, mb_x);
    for (int dir = 0; dir < 2; ++dir)
        for (int edge = 0; edge < 4; ++edge) {
            const int *strength = strengths[dir][edge];
            if (!(strength[0] | strength[1] | strength[2] | strength[3]))
                continue;
            const DecoderMacroblock &p =
                edge != 0
                    ? q
                    : mbs[static_cast<size_t>(dir == 0 ? mb_y * wMbs + mb_x - 1 : (mb_y - 1) * wMbs + mb_x)];
            const int qp = (p.qp + q.qp) >> 1;
            const int px = 16 * mb_x + (dir == 0 ? 4 * edge : 0), py = 16 * mb_y + (dir == 0 ? 0 : 4 * edge);
            dec_edge_filter(&y[py][px], strength, qp, q.filter_alpha_offset, q.filter_beta_offset, dir, width,
                            false);
            if (haveChroma && (edge == 0 || edge == 2)) {
                const int cqp = kChromaQp[std::clamp(qp, 0, 51)];
                const int cx = 8 * mb_x + (dir == 0 ? 2 * edge : 0),
                          cy = 8 * mb_y + (dir == 0 ? 0 : 2 * edge);
                dec_chroma_edges_filter(&(*uv)[0][cy][cx], &(*uv)[1][cy][cx], strength, cqp,
                                        q.filter_alpha_offset, q.filter_beta_offset, dir, (*uv)[0].Cols());
            }
        }
}

void dec_deblock_picture(const DecoderImage &img, Array2D<uint8_t> &y, Array3D<uint8_t> *uv)
{
    const int wMbs = img.width / 16, hMbs = img.height / 16;
    for (int my = 0; my < hMbs; ++my)
        for (int mx = 0; mx < wMbs; ++mx)
            dec_deblock_macroblock(img, y, uv, my, mx);
}
