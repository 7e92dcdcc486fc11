// Frames and fields.
#include "h264dec/picture_fields.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Even frame rows go to the top field and odd rows to the bottom. Rows and columns stop at the
// smallest plane, so a frame of 5 rows with fields of 3 rows fills rows 0 and 1 of each field and
// leaves its fifth row out.
void SplitPlane(const Array2D<uint8_t> &frame, Array2D<uint8_t> &top, Array2D<uint8_t> &bottom)
{
    const int rows = std::min({frame.Rows() / 2, top.Rows(), bottom.Rows()});
    const int cols = std::min({frame.Cols(), top.Cols(), bottom.Cols()});
    for (int r = 0; r < rows; ++r) {
        std::copy(frame[2 * r], frame[2 * r] + cols, top[r]);
        std::copy(frame[2 * r + 1], frame[2 * r + 1] + cols, bottom[r]);
    }
}

// This is the inverse of SplitPlane: field row r becomes frame row 2r (from the top field) and
// frame row 2r + 1 (from the bottom field), under the same size limits.
void MergePlane(const Array2D<uint8_t> &top, const Array2D<uint8_t> &bottom, Array2D<uint8_t> &frame)
{
    const int rows = std::min({frame.Rows() / 2, top.Rows(), bottom.Rows()});
    const int cols = std::min({frame.Cols(), top.Cols(), bottom.Cols()});
    for (int r = 0; r < rows; ++r) {
        std::copy(top[r], top[r] + cols, frame[2 * r]);
        std::copy(bottom[r], bottom[r] + cols, frame[2 * r + 1]);
    }
}

// Row by row through row pointers: the flags are set for every block of every reference picture.
// kStride fixes the distance between two blocks' vectors where it is known (2: the decoder's own
// arrays), so that the compiler can process a row in vector registers; 0 takes it from the array.
template <int kStride> void MovingFlagRows(ColocatedMotion &m, int cols, int rows)
{
    const int vc = kStride ? kStride : m.mv->Cols();
    for (int y = 0; y < rows; ++y) {
        const int *ref = (*m.ref)[y];
        // The vector arrays hold four blocks ahead of block 0 of each row, as the bx + 4 indexing
        // in dec_block_is_still also shows, so the row's vectors start 4 * vc ints in.
        const int *v = m.mv->Row(y) + 4 * vc;
        int *moving = (*m.moving)[y];
        for (int x = 0; x < cols; ++x) {
            // All three tests made, without a branch between them: a row then goes through as vectors.
            const bool still = (ref[x] == 0) & (std::abs(v[x * vc]) <= 1) & (std::abs(v[x * vc + 1]) <= 1);
            // A block is still only with reference 0 and both vector components within one of
            // zero, e.g. vector (1, -1); anything else is marked moving.
            moving[x] = still ? 0 : 1;
        }
    }
}

void MovingFlags(ColocatedMotion &m, int cols, int rows)
{
    // Stride 2 takes the fixed-stride loop; any other column count goes through the general one.
    if (m.mv->Cols() == 2)
        MovingFlagRows<2>(m, cols, rows);
    else
        MovingFlagRows<0>(m, cols, rows);
}

// A field row's vectors from a frame row: the vertical component counts field rows, half as many.
template <int kStride> void HalveRow(const int *from, int *to, int n, int fc, int vc)
{
    if (kStride) {
        fc = vc = kStride;
    }
    for (int x = 0; x < n; ++x) {
        to[x * fc] = from[x * vc];
        // Integer division truncates toward zero, so -3 becomes -1 and 3 becomes 1.
        to[x * fc + 1] = from[x * vc + 1] / 2;
    }
}

} // namespace

void dec_split_planes(const DecodedPlanes &frame, DecodedPlanes &top, DecodedPlanes &bottom)
{
    SplitPlane(frame.y, top.y, bottom.y);
    // Luma first, then as many of the two chroma planes as the frame holds; a frame without chroma
    // splits only its luma.
    for (int c = 0; c < 2 && c < frame.uv.Frames(); ++c)
        SplitPlane(frame.uv[c], top.uv[c], bottom.uv[c]);
}

void dec_merge_planes(const DecodedPlanes &top, const DecodedPlanes &bottom, DecodedPlanes &frame)
{
    MergePlane(top.y, bottom.y, frame.y);
    for (int c = 0; c < 2 && c < frame.uv.Frames(); ++c)
        MergePlane(top.uv[c], bottom.uv[c], frame.uv[c]);
}

bool dec_block_is_still(const ColocatedMotion &m, int bx, int by)
{
    // The single-block form of the test in MovingFlagRows, read at the same offset of four blocks.
    return (*m.ref)[by][bx] == 0 && std::abs((*m.mv)[bx + 4][by][0]) <= 1 &&
           std::abs((*m.mv)[bx + 4][by][1]) <= 1;
}

void dec_save_direct_motion(ColocatedMotion &frame, ColocatedMotion &top, ColocatedMotion &bottom,
                            bool from_frame, int block_cols, int frame_block_rows)
{
    // An odd count of frame block rows leaves the last row to neither field.
    const int fieldRows = frame_block_rows / 2;
    ColocatedMotion *fields[2] = {&top, &bottom};
    // From a frame, each field's vectors, references and flags are derived from the frame's;
    // otherwise the frame's are derived from the two fields.
    if (from_frame) {
        MovingFlags(frame, block_cols, frame_block_rows);
        for (ColocatedMotion *f : fields) {
            const int fc = f->mv->Cols(), vc = frame.mv->Cols();
            // Both fields take field row k from frame row 2k, the even row, with the vertical
            // component halved. The width includes the four leading blocks.
            for (int k = 0; k < fieldRows; ++k) {
                const int *from = frame.mv->Row(2 * k);
                int *to = f->mv->Row(k);
                if (fc == 2 && vc == 2)
                    HalveRow<2>(from, to, block_cols + 4, fc, vc);
                else
                    HalveRow<0>(from, to, block_cols + 4, fc, vc);
            }
            // Each 2x2 group of field blocks takes the reference of frame block (2k, c), doubled,
            // e.g. 1 becomes 2; -1, meaning no reference, stays -1.
            for (int k = 0; k + 1 < fieldRows; k += 2)
                for (int c = 0; c + 1 < block_cols; c += 2) {
                    const int v = (*frame.ref)[2 * k][c];
                    const int r = v == -1 ? -1 : 2 * v;
                    (*f->ref)[k][c] = (*f->ref)[k][c + 1] = (*f->ref)[k + 1][c] = (*f->ref)[k + 1][c + 1] = r;
                }
            // A field block moves where either of the two frame rows it covers moves.
            for (int k = 0; k < fieldRows; ++k) {
                const int *even = (*frame.moving)[2 * k], *odd = (*frame.moving)[2 * k + 1];
                int *to = (*f->moving)[k];
                for (int x = 0; x < block_cols; ++x)
                    to[x] = (even[x] != 0) | (odd[x] != 0);
            }
        }
        return;
    }
    // Each field's flags are computed from its own motion before they are merged below.
    MovingFlags(top, block_cols, fieldRows);
    MovingFlags(bottom, block_cols, fieldRows);
    const int fc = top.mv->Cols(), vc = frame.mv->Cols();
    // Frame rows 2k and 2k + 1 both take top-field row k, with the vertical component doubled; the
    // bottom field's vectors are not read.
    for (int k = 0; k < fieldRows; ++k) {
        const int *from = top.mv->Row(k);
        for (int row : {2 * k, 2 * k + 1}) {
            int *to = frame.mv->Row(row);
            for (int x = 0; x < block_cols + 4; ++x) {
                to[x * vc] = from[x * fc];
                to[x * vc + 1] = from[x * fc + 1] * 2;
            }
        }
    }
    // References come from the top field at every second row and column, halved (3 becomes 1, -1
    // stays). Each fills four frame rows and two columns, stopping at the frame's last row.
    for (int k = 0; k < fieldRows; k += 2)
        for (int c = 0; c + 1 < block_cols; c += 2) {
            const int v = (*top.ref)[k][c];
            const int r = v == -1 ? -1 : v / 2;
            for (int row = 2 * k; row < std::min(2 * k + 4, frame_block_rows); ++row)
                (*frame.ref)[row][c] = (*frame.ref)[row][c + 1] = r;
        }
    for (int k = 0; k < fieldRows; ++k)
        for (int x = 0; x < block_cols; ++x) {
            // Frame rows 2k and 2k + 1 are both marked moving where either field's block in row k
            // moves.
            const int m = (*top.moving)[k][x] || (*bottom.moving)[k][x] ? 1 : 0;
            (*frame.moving)[2 * k][x] = (*frame.moving)[2 * k + 1][x] = m;
        }
}

void dec_save_b_motion(const Array3D<int> &fwd_mv, const Array2D<int> &fwd_ref, ColocatedMotion &into,
                       int block_cols, int block_rows)
{
    // Forward references and vectors are copied block for block; only the vector arrays are
    // indexed four columns in.
    for (int y = 0; y < block_rows; ++y)
        for (int x = 0; x < block_cols; ++x) {
            (*into.ref)[y][x] = fwd_ref[y][x];
            for (int c = 0; c < 2; ++c)
                (*into.mv)[x + 4][y][c] = fwd_mv[x + 4][y][c];
        }
}
