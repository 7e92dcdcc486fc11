// Eighth-sample chroma prediction of whole blocks: each sample is the bilinear mix of its four
// neighbours with weights (8 - fx, fx) x (8 - fy, fy), rounded, every coordinate clamped to the plane.
#pragma once

#include "h264dec/dec_memory.h"

#include <cstdint>

// The w x h block (w, h 2, 4 or 8) whose top-left sample sits at (X, Y) eighth samples, into
// out[y * stride + x]; width and height bound the plane's readable part. The reference takes every
// sample from h264dec_chroma_sample; the fast one mixes whole rows, straight from the plane when the
// block and the neighbours it mixes in (right and lower, along directions with a fraction) lie inside it.
void h264dec_chroma_pred_reference(const Array2D<uint8_t> &plane, int width, int height, int X, int Y, int w,
                                   int h, uint8_t *out, int stride);
void h264dec_chroma_pred_fast(const Array2D<uint8_t> &plane, int width, int height, int X, int Y, int w,
                              int h, uint8_t *out, int stride);

// Both components at once, for the two planes of one picture (equal sizes; width and height bound both):
// the reference is the single-plane reference twice; the fast one mixes a row of each in one register
// where the processor has AVX2 and the block lies inside, and is the single-plane fast one twice elsewhere.
void h264dec_chroma_pred2_reference(const Array2D<uint8_t> &u, const Array2D<uint8_t> &v, int width,
                                    int height, int X, int Y, int w, int h, uint8_t *out_u, int stride_u,
                                    uint8_t *out_v, int stride_v);
void h264dec_chroma_pred2_fast(const Array2D<uint8_t> &u, const Array2D<uint8_t> &v, int width, int height,
                               int X, int Y, int w, int h, uint8_t *out_u, int stride_u, uint8_t *out_v,
                               int stride_v);

// Tests turn the AVX2 form off to check the other; returns whether it is in use.
bool h264dec_chroma_use_avx2(bool on);
