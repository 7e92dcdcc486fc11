// Eighth-sample chroma prediction of whole blocks.
#include "h264dec/chroma_interp.h"

#include "h264dec/reconstruct.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZN_CHROMA_AVX2 1
#endif

void h264dec_chroma_pred_reference(const Array2D<uint8_t> &plane, int width, int height, int X, int Y, int w,
                                   int h, uint8_t *out, int stride)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y * stride + x] =
                static_cast<uint8_t>(h264dec_chroma_sample(plane, width, height, X + 8 * x, Y + 8 * y));
}

namespace {

// A row of W samples as one vector of 8-bit lanes and one of 16-bit lanes: every weighted sum fits
// 16 bits (64 x 255 + 32), so a whole row is mixed at once.
template <int W> struct Lanes;
template <> struct Lanes<8>
{
    typedef uint8_t U8 __attribute__((vector_size(8)));
    typedef uint16_t U16 __attribute__((vector_size(16)));
};
template <> struct Lanes<4>
{
    typedef uint8_t U8 __attribute__((vector_size(4)));
    typedef uint16_t U16 __attribute__((vector_size(8)));
};
template <> struct Lanes<2>
{
    typedef uint8_t U8 __attribute__((vector_size(2)));
    typedef uint16_t U16 __attribute__((vector_size(4)));
};

// All weights are non-negative, so the division by 64 of the definition is a shift.
template <int W>
void ChromaKernel(const uint8_t *s, ptrdiff_t ss, int h, int fx, int fy, uint8_t *out, int os)
{
    using U8 = typename Lanes<W>::U8;
    using U16 = typename Lanes<W>::U16;
    const uint16_t a = static_cast<uint16_t>((8 - fx) * (8 - fy)), b = static_cast<uint16_t>(fx * (8 - fy));
    const uint16_t c = static_cast<uint16_t>((8 - fx) * fy), d = static_cast<uint16_t>(fx * fy);
    auto load = [](const uint8_t *p) {
        U8 v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, U16);
    };
    for (int y = 0; y < h; ++y) {
        const uint8_t *r0 = s + y * ss, *r1 = r0 + ss;
        const U16 v = (a * load(r0) + b * load(r0 + 1) + c * load(r1) + d * load(r1 + 1) + 32) >> 6;
        const U8 o = __builtin_convertvector(v, U8);
        std::memcpy(out + y * os, &o, sizeof o);
    }
}

#if defined(__SSE2__)
// The same mix with SSE2 on x86, split into its two directions: a*p00 + b*p01 + c*p10 + d*p11 is
// (8 - fy) * H(row) + fy * H(next row) with H = (8 - fx) * p0 + fx * p1, exactly, and each row's H
// serves the row above it too. Each direction is one multiply, 8 * p0 + fx * (p1 - p0): every term and
// partial sum fits 16 signed bits (the largest, 8 * 8 * 255 + 32). A direction of fraction 0 is 8 * p0
// alone: it neither multiplies nor reads its neighbour (HX, HY say which directions mix).
template <int W, bool HX, bool HY>
void ChromaKernelSse2(const uint8_t *s, ptrdiff_t ss, int h, int fx, int fy, uint8_t *out, int os)
{
    const __m128i wx = _mm_set1_epi16(static_cast<short>(fx)), wy = _mm_set1_epi16(static_cast<short>(fy));
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
    auto load = [&](const uint8_t *p) {
        if constexpr (W == 8)
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    };
    auto mix = [](__m128i a, __m128i b, __m128i w) {
        return _mm_add_epi16(_mm_slli_epi16(a, 3), _mm_mullo_epi16(w, _mm_sub_epi16(b, a)));
    };
    auto across = [&](const uint8_t *r) {
        if constexpr (HX)
            return mix(load(r), load(r + 1), wx);
        return _mm_slli_epi16(load(r), 3);
    };
    __m128i above = HY ? across(s) : zero;
    for (int y = 0; y < h; ++y) {
        __m128i v;
        if constexpr (HY) {
            const __m128i below = across(s + (y + 1) * ss);
            v = mix(above, below, wy);
            above = below;
        } else {
            v = _mm_slli_epi16(across(s + y * ss), 3);
        }
        v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
        const __m128i packed = _mm_packus_epi16(v, v);
        if constexpr (W == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * os), packed);
        } else {
            const int32_t o = _mm_cvtsi128_si32(packed);
            std::memcpy(out + y * os, &o, sizeof o);
        }
    }
}
#endif

void ChromaKernelAny(const uint8_t *s, ptrdiff_t ss, int w, int h, int fx, int fy, uint8_t *out, int os)
{
#if defined(__SSE2__)
    if (fx == 0 && fy == 0 && w >= 4) {
        // A full-sample position is the plane itself.
        for (int y = 0; y < h; ++y)
            std::memcpy(out + y * os, s + y * ss, static_cast<size_t>(w));
        return;
    }
    if (w == 8 || w == 4) {
        using Fn = void (*)(const uint8_t *, ptrdiff_t, int, int, int, uint8_t *, int);
        static constexpr Fn kKernels[2][3] = {
            {&ChromaKernelSse2<4, true, true>, &ChromaKernelSse2<4, true, false>,
             &ChromaKernelSse2<4, false, true>},
            {&ChromaKernelSse2<8, true, true>, &ChromaKernelSse2<8, true, false>,
             &ChromaKernelSse2<8, false, true>}};
        kKernels[w == 8][fy == 0 ? 1 : fx == 0 ? 2 : 0](s, ss, h, fx, fy, out, os);
        return;
    }
#else
    if (w == 8)
        return ChromaKernel<8>(s, ss, h, fx, fy, out, os);
    if (w == 4)
        return ChromaKernel<4>(s, ss, h, fx, fy, out, os);
#endif
    ChromaKernel<2>(s, ss, h, fx, fy, out, os);
}

#if defined(ZN_CHROMA_AVX2)
// Both components of a w x h block (w 8 or 4) with AVX2: the two share the vector, so one register
// holds a row of each, Cb in the low half and Cr in the high. Each row's samples are interleaved with
// their right neighbours, p0 p1 p1 p2 ..., so that one multiply-add of byte pairs gives
// (8 - fx) * (8 - fy) * p0 + fx * (8 - fy) * p1 at once, and the row below adds its own pair with the
// weights (8 - fx) * fy and fx * fy: the four products of the definition, summed in 16 bits without
// saturation (at most 64 x 255). A direction of fraction 0 reads no neighbour along it.
#define ZN_AVX2 __attribute__((target("avx2")))

template <int W, bool HX, bool HY>
ZN_AVX2 void ChromaPairAvx2(const uint8_t *u, const uint8_t *v, ptrdiff_t ss, int h, int fx, int fy,
                            uint8_t *ou, int osu, uint8_t *ov, int osv)
{
    const __m256i top = _mm256_set1_epi16(static_cast<short>((8 - fx) * (8 - fy) | fx * (8 - fy) << 8));
    const __m256i bottom = _mm256_set1_epi16(static_cast<short>((8 - fx) * fy | fx * fy << 8));
    const __m256i round = _mm256_set1_epi16(32);
    auto half = [](const uint8_t *p) ZN_AVX2 {
        __m128i a, b;
        if constexpr (W == 8) {
            a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
            b = HX ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 1)) : _mm_setzero_si128();
        } else {
            int32_t x0, x1 = 0;
            std::memcpy(&x0, p, sizeof x0);
            if constexpr (HX)
                std::memcpy(&x1, p + 1, sizeof x1);
            a = _mm_cvtsi32_si128(x0);
            b = _mm_cvtsi32_si128(x1);
        }
        return _mm_unpacklo_epi8(a, b);
    };
    auto row = [&](int y) ZN_AVX2 {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(half(u + y * ss)), half(v + y * ss), 1);
    };
    __m256i above = row(0);
    for (int y = 0; y < h; ++y) {
        __m256i sum = _mm256_maddubs_epi16(above, top);
        if constexpr (HY) {
            const __m256i below = row(y + 1);
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(below, bottom));
            above = below;
        } else if (y + 1 < h) {
            above = row(y + 1);
        }
        sum = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
        const __m256i packed = _mm256_packus_epi16(sum, sum);
        const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
        if constexpr (W == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(ou + y * osu), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(ov + y * osv), hi);
        } else {
            const int32_t a = _mm_cvtsi128_si32(lo), b = _mm_cvtsi128_si32(hi);
            std::memcpy(ou + y * osu, &a, sizeof a);
            std::memcpy(ov + y * osv, &b, sizeof b);
        }
    }
}
#undef ZN_AVX2

bool g_chromaAvx2 = __builtin_cpu_supports("avx2") != 0;
#endif

} // namespace

void h264dec_chroma_pred2_reference(const Array2D<uint8_t> &u, const Array2D<uint8_t> &v, int width,
                                    int height, int X, int Y, int w, int h, uint8_t *out_u, int stride_u,
                                    uint8_t *out_v, int stride_v)
{
    h264dec_chroma_pred_reference(u, width, height, X, Y, w, h, out_u, stride_u);
    h264dec_chroma_pred_reference(v, width, height, X, Y, w, h, out_v, stride_v);
}

void h264dec_chroma_pred2_fast(const Array2D<uint8_t> &u, const Array2D<uint8_t> &v, int width, int height,
                               int X, int Y, int w, int h, uint8_t *out_u, int stride_u, uint8_t *out_v,
                               int stride_v)
{
#if defined(ZN_CHROMA_AVX2)
    const int fx = X & 7, fy = Y & 7;
    const int x0 = X >> 3, y0 = Y >> 3;
    // Inside both planes, with the neighbours a fraction mixes in; a whole-sample position is a copy,
    // and 2-wide blocks and the borders go component by component.
    const bool inside = x0 >= 0 && x0 + w - 1 + (fx ? 1 : 0) < width && y0 >= 0 &&
                        y0 + h - 1 + (fy ? 1 : 0) < height && u.Cols() == v.Cols();
    if (g_chromaAvx2 && inside && (w == 8 || w == 4) && (fx | fy) != 0) {
        using Fn = void (*)(const uint8_t *, const uint8_t *, ptrdiff_t, int, int, int, uint8_t *, int,
                            uint8_t *, int);
        static constexpr Fn kKernels[2][3] = {
            {&ChromaPairAvx2<4, true, true>, &ChromaPairAvx2<4, true, false>,
             &ChromaPairAvx2<4, false, true>},
            {&ChromaPairAvx2<8, true, true>, &ChromaPairAvx2<8, true, false>,
             &ChromaPairAvx2<8, false, true>}};
        const ptrdiff_t ss = u.Cols();
        kKernels[w == 8][fy == 0   ? 1
                         : fx == 0 ? 2
                                   : 0](u[0] + y0 * ss + x0, v[0] + y0 * ss + x0, ss, h, fx, fy, out_u,
                                        stride_u, out_v, stride_v);
        return;
    }
#endif
    h264dec_chroma_pred_fast(u, width, height, X, Y, w, h, out_u, stride_u);
    h264dec_chroma_pred_fast(v, width, height, X, Y, w, h, out_v, stride_v);
}

bool h264dec_chroma_use_avx2(bool on)
{
#if defined(ZN_CHROMA_AVX2)
    g_chromaAvx2 = on && __builtin_cpu_supports("avx2");
    return g_chromaAvx2;
#else
    (void)on;
    return false;
#endif
}

void h264dec_chroma_pred_fast(const Array2D<uint8_t> &plane, int width, int height, int X, int Y, int w,
                              int h, uint8_t *out, int stride)
{
    const int fx = X & 7, fy = Y & 7;
    const int x0 = X >> 3, y0 = Y >> 3;
#if defined(__SSE2__)
    // The row kernels read the right (lower) neighbour only along a direction with a fraction, so a
    // block at a whole-sample position by the plane's last column (row) needs no clamped copy.
    const int right = w >= 4 && fx == 0 ? 0 : 1, below = w >= 4 && fy == 0 ? 0 : 1;
#else
    const int right = 1, below = 1;
#endif
    if (x0 >= 0 && x0 + w - 1 + right < width && y0 >= 0 && y0 + h - 1 + below < height) {
        const ptrdiff_t ss = plane.Cols();
        ChromaKernelAny(plane[0] + y0 * ss + x0, ss, w, h, fx, fy, out, stride);
        return;
    }
    // At a border: the (w + 1) x (h + 1) neighbourhood, clamped into a copy. A sample with fx = 0
    // (fy = 0) gives its right (lower) neighbour weight 0, so the extra column (row) is never seen.
    constexpr int kStride = 9;
    uint8_t win[9 * kStride];
    int cols[9];
    for (int c = 0; c <= w; ++c)
        cols[c] = std::clamp(x0 + c, 0, width - 1);
    for (int r = 0; r <= h; ++r) {
        const uint8_t *row = plane[std::clamp(y0 + r, 0, height - 1)];
        for (int c = 0; c <= w; ++c)
            win[r * kStride + c] = row[cols[c]];
    }
    ChromaKernelAny(win, kStride, w, h, fx, fy, out, stride);
}
