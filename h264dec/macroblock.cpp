// Macroblock syntax: position and neighbours, skip runs and flags, the field flag of MBAFF pairs, the
// type and its interpretation into modes, sub-types, intra modes and the skipped P macroblock.
#include "h264dec/macroblock.h"

#include "h264dec/cabac_read.h"
#include "h264dec/cavlc_read.h"
#include "h264dec/fmo.h"
#include "platform/format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// coded_block_pattern of the intra 16x16 types, chosen by (type offset) / 4. The first three code
// no luma blocks, with chroma 0, 1 or 2 in bits 4 and 5. The last three also set all four luma
// bits (15 = 0b1111). A P type of 20 gives (20 - 7) / 4 = 3, so pattern 15, and prediction mode
// (20 - 7) % 4 = 1.
const int kIntra16Pattern[6] = {0, 16, 32, 15, 31, 47};

// Direction pairs of the B 16x8 and 8x16 types 4..21, by (type - 4) / 2.
const int kBPartitionDirections[9][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 2},
                                         {1, 2}, {2, 0}, {2, 1}, {2, 2}};

// Sub-modes of the P sub-types 0..4 by value read: 0..3 are the four partition sizes, all with
// direction 0, and 4 is the intra sub-type with direction -1.
const int kPSubMode[5] = {kSub8x8, kSub8x4, kSub4x8, kSub4x4, kSubIntra};
const int kPSubDir[5] = {0, 0, 0, 0, -1};
// The B sub-types 0..13 in the same way, directions 0, 1 or 2 as h264dec_init_b_macroblock reads
// them. Value 0 takes sub-mode 0, which that function gives no reference in either list; value 5,
// for example, sets sub-mode 6 with direction 0.
const int kBSubMode[14] = {0, 4, 4, 4, 5, 6, 5, 6, 5, 6, 7, 7, 7, 11};
const int kBSubDir[14] = {2, 0, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2, -1};

// True only for an index inside the macroblock array whose record carries the current slice
// number. A position off the picture, or a record still at -1 from the picture start, reads as
// outside.
bool SameSlice(const H264DecoderState &dec, int index)
{
    return h264dec_mb_in_slice(dec, index);
}

// No bounds check: the index must already lie inside mb_data.
DecoderMacroblock *MbAt(H264DecoderState &dec, int index)
{
    return &(*dec.img.mb_data)[static_cast<size_t>(index)];
}

// In an MBAFF frame addresses go pair by pair. With w = 11 and c = 23, mb_x = (23 % 22) / 2 = 0
// and mb_y = 2 * (23 / 22) + 1 = 3: the lower macroblock of the first pair in pair row 1.
// Otherwise the order is plain raster, so c = 23 gives (1, 2). Block positions are four per
// macroblock, chroma sample positions eight.
void SetPosition(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    const int w = WidthMbs(img), c = img.current_mb_nr;
    if (img.MbaffFrameFlag) {
        img.mb_x = (c % (2 * w)) / 2;
        img.mb_y = 2 * (c / (2 * w)) + (c % 2);
    } else {
        img.mb_x = c % w;
        img.mb_y = c / w;
    }
    img.block_y = 4 * img.mb_y;
    img.pix_y = 16 * img.mb_y;
    img.pix_x = 16 * img.mb_x;
    img.pix_c_y = 8 * img.mb_y;
    img.block_x = 4 * img.mb_x;
    img.pix_c_x = 8 * img.mb_x;
}

bool QuadrantIntra(const H264DecoderState &dec, int index, int quadrant)
{
    return h264dec_quadrant_intra(dec, index, quadrant);
}

// Any negative result of an entropy read is reported as the slice data running out, under the
// element's name.
void CheckRead(H264DecoderState &dec, int result, const char *what)
{
    if (result < 0)
        h264dec_macroblock_error(dec, std::string(what) + ": " + kSliceDataEnds);
}

// The element that decides whether a macroblock is skipped: CABAC skip flag, or the CAVLC run.
void ReadFieldFlag(H264DecoderState &dec)
{
    SyntaxSymbol sym;
    sym.kind = SE_MBTYPE;
    // The left and pair-above neighbours are refreshed for the current index before the flag is
    // read.
    h264dec_set_cabac_neighbours(dec);
    h264dec_read_mb_element(dec, sym, SE_MBTYPE, cabac_read_field_flag, "mb_field_decoding_flag");
    // Any nonzero value read sets the flag to 1.
    dec.img.mb_field_flag = sym.value1 ? 1 : 0;
}

// All sixteen blocks of a skipped P macroblock take reference 0 and one vector. The vector is zero
// when the macroblock above or to the left is off the picture or in another slice, or when either
// has reference 0 with a zero vector. Otherwise it is the 16x16 prediction for reference 0.
void SkippedPMotion(H264DecoderState &dec, DecoderMacroblock &mb)
{
    DecoderImage &img = dec.img;
    const bool up = img.mb_y > 0 && SameSlice(dec, h264dec_above_index(img));
    const bool left = img.mb_x > 0 && SameSlice(dec, img.mb_index - 1);
    Array2D<int> &refs = *img.ref_idx_arr;
    Array3D<int> &mv = *img.mv;
    const int x = img.block_x, y = img.block_y;
    bool zero = !up || !left;
    if (!zero) {
        // The neighbours tested are the first block of the row above (row y - 1, column x) and the
        // first of the column to the left (column x - 1, row y). In the vector array those blocks'
        // columns sit four further right, hence x + 4 and x + 3.
        const bool upZero = refs[y - 1][x] == 0 && mv[x + 4][y - 1][0] == 0 && mv[x + 4][y - 1][1] == 0;
        const bool leftZero = refs[y][x - 1] == 0 && mv[x + 3][y][0] == 0 && mv[x + 3][y][1] == 0;
        zero = upZero || leftZero;
    }
    int px = 0, py = 0;
    if (!zero)
        h264dec_predict_vector(dec, &px, &py, 0, refs, mv, 0, 0, 16, 16);
    // Components 0 and 1 of each block are written through a row pointer, block column x + 4 + i
    // lying i * cols ints past v.
    const int cols = mv.Cols();
    for (int j = 0; j < 4; ++j) {
        int *v = mv.Row(y + j) + (x + 4) * cols;
        int *r = refs[y + j] + x;
        for (int i = 0; i < 4; ++i) {
            v[i * cols] = px;
            v[i * cols + 1] = py;
            r[i] = 0;
        }
    }
    (void)mb;
}

// Every macroblock starts with no vector differences (the entropy coder's neighbour context reads
// them). A plain memset of these 256 bytes compiles to a string store whose start-up costs more
// than the clearing; sixteen 16-byte stores do the same in a few cycles.
void ClearVectorDifferences(DecoderMacroblock &mb)
{
    // The loop below clears whole 16-byte stores only, so the array's size must be a multiple of
    // 16.
    static_assert(sizeof mb.mvd % 16 == 0, "whole 16-byte stores");
#if defined(__SSE2__)
    auto *p = reinterpret_cast<unsigned char *>(mb.mvd);
    const __m128i zero = _mm_setzero_si128();
    // Unrolled, or the compiler turns the loop back into the memset.
#pragma GCC unroll 16
    for (size_t k = 0; k < sizeof mb.mvd; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + k), zero);
#else
    std::memset(mb.mvd, 0, sizeof mb.mvd);
#endif
}

// Clears the residual levels and this macroblock's coefficient counts for a macroblock read with
// no residual. coef_zero records that coef is already clear, so consecutive cleared macroblocks do
// the memset once.
void ClearLevels(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    if (!img.coef_zero)
        std::memset(img.coef, 0, sizeof img.coef);
    img.coef_zero = true;
    // The 4 x 6 counts of this macroblock become 0, replacing the -1 each count holds from the
    // picture start.
    if (img.nzcoeff) {
        // The column is looked up once: stores to int counts could otherwise alias the image's fields.
        const auto counts = (*img.nzcoeff)[img.mb_x][img.mb_y];
        for (int i = 0; i < 4; ++i)
            std::fill_n(counts[i], 6, 0);
    }
}

// Blocks of a macroblock that is not intra 4x4 read as DC (mode 2) to the intra prediction of the
// macroblocks after it. The modes are stored by block column: one run of four per column.
void ResetIntraModes(Array2D<int> &modes, int x0, int y0)
{
    for (int i = 1; i <= 4; ++i)
        std::fill_n(modes[x0 + i] + y0 + 1, 4, 2);
}

// Four blocks of a row from the values of its two quadrants.
void FillQuadrantRow(int *row, const int value[2])
{
    row[0] = row[1] = value[0];
    row[2] = row[3] = value[1];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool h264dec_mb_in_slice(const H264DecoderState &dec, int index)
{
    // An index outside the array reads as another slice.
    const auto &mbs = *dec.img.mb_data;
    return index >= 0 && index < static_cast<int>(mbs.size()) &&
           mbs[static_cast<size_t>(index)].slice_number == dec.img.current_slice_nr;
}

// Decoded means started in this picture. dec_start_picture_arrays sets every slice_number to -1,
// and h264dec_start_macroblock sets the current slice.
bool h264dec_mb_decoded(const DecoderImage &img, int index)
{
    const auto &mbs = *img.mb_data;
    return index >= 0 && index < static_cast<int>(mbs.size()) &&
           mbs[static_cast<size_t>(index)].slice_number >= 0;
}

bool h264dec_quadrant_intra(const H264DecoderState &dec, int index, int quadrant)
{
    // A missing intra_block array, or an index outside it, counts as intra, so constrained intra
    // prediction keeps that neighbour usable.
    if (!dec.img.intra_block || index < 0 || index >= static_cast<int>(dec.img.intra_block->size()))
        return true;
    return (*dec.img.intra_block)[static_cast<size_t>(index)][static_cast<size_t>(quadrant)] != 0;
}

DecoderMacroblock &h264dec_current_mb(H264DecoderState &dec)
{
    // Relies on h264dec_set_mb_index having checked mb_index against the array.
    return (*dec.img.mb_data)[static_cast<size_t>(dec.img.mb_index)];
}

std::string h264dec_macroblock_place(const H264DecoderState &dec)
{
    return zn::Format("%s, macroblock %d", h264dec_picture_name(dec).c_str(), dec.img.mb_index);
}

void h264dec_macroblock_error(const H264DecoderState &dec, const std::string &what, int code)
{
    // A CAVLC slice cut short reads on through its stop bit into zeros: whichever element those bits
    // upset first is a symptom, and the message names the cause.
    std::string text = what;
    // Only a CAVLC message that does not already name the slice end changes. If partition 0's
    // reader has passed its stop bit, the text becomes kSliceDataEnds and the code becomes the
    // stream error code.
    if (!h264dec_is_cabac(dec) && text.find(kSliceDataEnds) == std::string::npos) {
        const std::vector<DataPartition> &parts = dec.slice.partitions;
        const Bitstream *bs = parts.empty() ? nullptr : parts[0].bitstream.get();
        if (bs && h264dec_past_stop_bit(bs)) {
            text = kSliceDataEnds;
            code = kH264StreamErrorCode;
        }
    }
    h264_fatal_error(zn::Format("%s (%s)", text.c_str(), h264dec_macroblock_place(dec).c_str()), code);
}

int h264dec_above_index(const DecoderImage &img)
{
    // Gives the macroblock one raster row up. A lower macroblock of a pair seen as a field (odd
    // current_mb_nr under mbaff_field_view) steps two rows: with 11 macroblocks a row, index 30
    // gives 30 - 11 - 11 = 8.
    const int w = img.width / 16;
    const bool lowerField = img.mbaff_field_view && img.current_mb_nr % 2 == 1;
    return img.mb_index - w - (lowerField ? w : 0);
}

bool h264dec_is_cabac(const H264DecoderState &dec)
{
    // With no active picture parameter set the slice reads as CAVLC.
    return dec.active_pps && dec.active_pps->entropy_coding_mode == 1;
}

DataPartition &h264dec_partition(H264DecoderState &dec, int kind)
{
    // Chooses the data partition that carries elements of this kind under the slice's partitioning
    // mode.
    return dec.slice.partitions[static_cast<size_t>(assignSE2partition[dec.slice.dp_mode][kind])];
}

void h264dec_read_mb_element(H264DecoderState &dec, SyntaxSymbol &sym, int kind, CabacReadFn cabac_fn,
                             const char *what)
{
    // CABAC reads run cabac_fn and fail once the arithmetic decoder has passed the data. CAVLC
    // reads ignore cabac_fn, so null may be passed for CAVLC-only elements, and map_fn defaults to
    // h264dec_map_ue unless the caller set another.
    DataPartition &dp = h264dec_partition(dec, kind);
    sym.kind = kind;
    if (h264dec_is_cabac(dec)) {
        sym.read_fn = cabac_fn;
        cabac_read_element(&sym, dec, &dp);
        CheckRead(dec, cabac_past_data(&dp.cabac) ? -1 : 1, what);
        return;
    }
    if (!sym.map_fn)
        sym.map_fn = h264dec_map_ue;
    CheckRead(dec, h264dec_read_vlc(&sym, dp.bitstream.get()), what);
}

// ---------------------------------------------------------------------------------------------
// Picture and slice set-up

void dec_alloc_macroblock_arrays(H264DecoderState &dec, int width, int height)
{
    // Arrays are rebuilt only on a size change or when none exist; the img pointers are bound
    // again on every call. For 176 x 144 this gives 44 x 36 blocks, 11 x 9 macroblocks, vector
    // arrays 48 block columns wide and field copies 18 block rows high. Orientation follows the
    // indexing: reference arrays [y][x], intra_modes, si_block and nzcoeff [x][y], field_mb
    // [mb_y][mb_x].
    MacroblockArrays &a = dec.mb_arrays;
    DecoderImage &img = dec.img;
    if (a.width != width || a.height != height || a.mb_data.empty()) {
        const int bw = width / 4, bh = height / 4, mbw = width / 16, mbh = height / 16;
        a.width = width;
        a.height = height;
        a.mb_data.assign(static_cast<size_t>(mbw * mbh), DecoderMacroblock{});
        dec_get_mem3Dint(a.mv, bw + 4, bh, 3);
        dec_get_mem3Dint(a.fwd_mv, bw + 4, bh, 2);
        dec_get_mem3Dint(a.bwd_mv, bw + 4, bh, 2);
        dec_get_mem3Dint(a.direct_fwd_mv, bw + 4, bh, 2);
        dec_get_mem3Dint(a.direct_bwd_mv, bw + 4, bh, 2);
        dec_get_mem2Dint(a.ref_idx_arr, bh, bw);
        dec_get_mem2Dint(a.fwd_ref, bh, bw);
        dec_get_mem2Dint(a.bwd_ref, bh, bw);
        dec_get_mem2Dint(a.moving_block, bh, bw);
        dec_get_mem2Dint(a.intra_modes, bw + 1, bh + 1);
        dec_get_mem2Dint(a.field_mb, mbh, mbw);
        dec_get_mem2Dint(a.si_block, mbw, mbh);
        dec_get_mem4Dint(a.nzcoeff, mbw, mbh, 4, 6);
        // Every quadrant starts as intra; the flag set after the loop makes the next picture start
        // clear the field copies' modes.
        a.intra_block.assign(static_cast<size_t>(mbw * mbh), std::array<int, 4>{1, 1, 1, 1});
        for (MbaffFieldCopy &f : a.field_copy) {
            const int fh = bh / 2;
            dec_get_mem3Dint(f.mv, bw + 4, fh, 3);
            dec_get_mem3Dint(f.fwd_mv, bw + 4, fh, 2);
            dec_get_mem3Dint(f.bwd_mv, bw + 4, fh, 2);
            dec_get_mem3Dint(f.direct_fwd_mv, bw + 4, fh, 2);
            dec_get_mem3Dint(f.direct_bwd_mv, bw + 4, fh, 2);
            dec_get_mem2Dint(f.ref_idx_arr, fh, bw);
            dec_get_mem2Dint(f.fwd_ref, fh, bw);
            dec_get_mem2Dint(f.bwd_ref, fh, bw);
            dec_get_mem2Dint(f.intra_modes, bw + 1, fh + 1);
            dec_get_mem2Dint(f.moving_block, fh, bw);
        }
        a.field_modes_touched = true;
    }
    img.mb_data = &a.mb_data;
    img.mv = &a.mv;
    img.fwd_mv = &a.fwd_mv;
    img.bwd_mv = &a.bwd_mv;
    img.direct_fwd_mv = &a.direct_fwd_mv;
    img.direct_bwd_mv = &a.direct_bwd_mv;
    img.ref_idx_arr = &a.ref_idx_arr;
    img.fwd_ref = &a.fwd_ref;
    img.bwd_ref = &a.bwd_ref;
    img.moving_block = &a.moving_block;
    img.intra_modes = &a.intra_modes;
    img.field_mb = &a.field_mb;
    img.si_block = &a.si_block;
    img.nzcoeff = &a.nzcoeff;
    img.intra_block = &a.intra_block;
}

void dec_start_picture_arrays(H264DecoderState &dec)
{
    MacroblockArrays &a = dec.mb_arrays;
    static_assert(std::is_trivially_copyable_v<DecoderMacroblock> &&
                      std::is_standard_layout_v<DecoderMacroblock>,
                  "the record is reset by a copy of its leading bytes");
    // The template record: default fields, plus slice number -1 and the lost mark.
    static const DecoderMacroblock fresh = [] {
        DecoderMacroblock mb;
        mb.slice_number = -1; // outside every slice: no neighbour predicts from it
        mb.lost_flag = 1;     // concealed unless it is decoded
        return mb;
    }();
    // Only the bytes before mvd are copied, so mvd and every field after it keep their values;
    // h264dec_start_macroblock clears mvd itself.
    for (DecoderMacroblock &mb : a.mb_data)
        std::memcpy(static_cast<void *>(&mb), &fresh, offsetof(DecoderMacroblock, mvd));
    // Every count of every macroblock column, one block each.
    for (int x = 0; x < a.nzcoeff.Count(); ++x) {
        Array3D<int> &column = a.nzcoeff[x];
        std::fill_n(column.Data(), static_cast<size_t>(column.Frames()) * column.Rows() * column.Cols(), -1);
    }
    // Every block starts the picture unusable for prediction: the border outside the picture, and the
    // macroblocks not decoded yet, which with slice groups may lie above and to the right of one that
    // is (their samples are not there). A macroblock's own blocks become usable when it is read.
    const bool fields = a.field_modes_touched;
    // The frame modes are cleared every picture. The field copies' modes are cleared only when an
    // MBAFF macroblock or a reallocation has touched them since the last clear.
    a.field_modes_touched = false;
    for (Array2D<int> *modes : {&a.intra_modes, &a.field_copy[0].intra_modes, &a.field_copy[1].intra_modes}) {
        if (modes != &a.intra_modes && !fields)
            continue;
        for (int x = 0; x < modes->Rows(); ++x)
            std::fill((*modes)[x], (*modes)[x] + modes->Cols(), -1);
    }
    // Under constrained intra prediction every quadrant starts as 1, and h264dec_read_macroblock
    // sets an inter macroblock's four to 0. Without the flag they start as 0 and are never
    // consulted.
    const int flag = dec.img.constrained_intra_pred_flag ? 1 : 0;
    for (auto &q : a.intra_block)
        q = {flag, flag, flag, flag};
    // Spatial direct and the reference-index contexts of a pair's lower field macroblock read the
    // references above by position in adaptive frames. With slice groups the pair above may come later
    // in the picture: it must read as no reference, not as an earlier picture's. (A B picture keeps the
    // P references: they are its co-located data.)
    const DecoderImage &img = dec.img;
    // Only MBAFF frames need the references above cleared.
    if (!img.MbaffFrameFlag || img.structure != kFrame)
        return;
    const bool b = IsBPicture(img.type);
    const std::vector<Array2D<int> *> refsAbove =
        b ? std::vector<Array2D<int> *>{&a.fwd_ref,
                                        &a.bwd_ref,
                                        &a.field_copy[0].fwd_ref,
                                        &a.field_copy[0].bwd_ref,
                                        &a.field_copy[1].fwd_ref,
                                        &a.field_copy[1].bwd_ref}
          : std::vector<Array2D<int> *>{&a.ref_idx_arr, &a.field_copy[0].ref_idx_arr,
                                        &a.field_copy[1].ref_idx_arr};
    for (Array2D<int> *refs : refsAbove)
        for (int r = 0; r < refs->Rows(); ++r)
            std::fill((*refs)[r], (*refs)[r] + refs->Cols(), -1);
}

void h264dec_init_contexts(H264DecoderState &dec)
{
    const bool islice = dec.img.type == kPictureI;
    // Contexts come from the I-slice choice, the model number and the slice QP;
    // h264dec_start_slice_data calls this for CABAC slices only.
    cabac_init_motion_contexts(dec.slice.motion_contexts.get(), islice, dec.img.model_number, dec.img.qp);
    cabac_init_texture_contexts(dec.slice.texture_contexts.get(), islice, dec.img.model_number, dec.img.qp);
}

void h264dec_start_slice_data(H264DecoderState &dec, int header_bits)
{
    // -1 means no CAVLC skip run has been read yet; in a CABAC B slice it also means no skip was
    // found.
    dec.img.skip_run = -1;
    dec.cabac_coefficients = CabacCoefficientBuffer{};
    if (!h264dec_is_cabac(dec))
        return;
    h264dec_init_contexts(dec);
    DataPartition &dp = dec.slice.partitions[0];
    Bitstream *bs = dp.bitstream.get();
    // Arithmetic decoding starts at the first whole byte after the header: 35 header bits start it
    // at byte 5.
    cabac_start_decoding(&dp.cabac, bs->streamBuffer, bs->byte_length, (header_bits + 7) / 8,
                         &bs->read_length);
}

// ---------------------------------------------------------------------------------------------
// Position and neighbours

void h264dec_set_mb_index(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    const int c = img.current_mb_nr, w = WidthMbs(img);
    // MBAFF maps the pair-ordered address to the raster index. An index outside the array is an
    // error before anything is read.
    img.mb_index = img.MbaffFrameFlag ? MbaffRasterIndex(c, w) : c;
    if (img.mb_index < 0 || !img.mb_data || img.mb_index >= static_cast<int>(img.mb_data->size()))
        h264dec_macroblock_error(dec, "Macroblock address outside the picture");
}

void h264dec_check_neighbours(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    const int m = img.mb_index, w = WidthMbs(img);
    // neighbours is a 3x3 grid around the macroblock. [1][1] is the macroblock itself, [1][0]
    // left, [0][1] above, [0][0] above-left and [0][2] above-right, each set only within the
    // slice. Border intra modes of an unusable neighbour become -1, so mode prediction falls back
    // to DC.
    DecoderMacroblock &mb = *MbAt(dec, m);
    for (auto &row : mb.neighbours)
        std::fill(std::begin(row), std::end(row), nullptr);
    mb.neighbours[1][1] = &mb;
    Array2D<int> &modes = *img.intra_modes;
    const bool constrained = img.constrained_intra_pred_flag != 0;
    const bool fieldMb = img.MbaffFrameFlag && img.mb_field_flag;
    if (img.pix_x >= 16) {
        const bool same = SameSlice(dec, m - 1);
        // The left macroblock's quadrant 1 borders the upper two block rows, its quadrant 3 the
        // lower two. Column block_x of intra_modes is the column just left of this macroblock.
        if (!same || (constrained && !QuadrantIntra(dec, m - 1, 1)))
            modes[img.block_x][img.block_y + 1] = modes[img.block_x][img.block_y + 2] = -1;
        if (!same || (constrained && !QuadrantIntra(dec, m - 1, 3)))
            modes[img.block_x][img.block_y + 3] = modes[img.block_x][img.block_y + 4] = -1;
        if (same)
            mb.neighbours[1][0] = MbAt(dec, m - 1);
    }
    // A field macroblock of an MBAFF frame needs two macroblock rows above it.
    const bool aboveInside = img.pix_y >= (fieldMb ? 32 : 16);
    const int a = m - w;
    if (aboveInside) {
        const bool same = SameSlice(dec, a);
        // The above macroblock's lower quadrants 2 and 3 border this macroblock's left and right
        // block-column pairs.
        if (!same || (constrained && !QuadrantIntra(dec, a, 2)))
            modes[img.block_x + 1][img.block_y] = modes[img.block_x + 2][img.block_y] = -1;
        if (!same || (constrained && !QuadrantIntra(dec, a, 3)))
            modes[img.block_x + 3][img.block_y] = modes[img.block_x + 4][img.block_y] = -1;
        if (same)
            mb.neighbours[0][1] = MbAt(dec, a);
        if (img.pix_x >= 16 && SameSlice(dec, a - 1))
            mb.neighbours[0][0] = MbAt(dec, a - 1);
    }
    // The above-right neighbour is never set in MBAFF frames.
    if (img.pix_y >= 16 && img.pix_x < img.width - 16 && SameSlice(dec, a + 1) && !img.MbaffFrameFlag)
        mb.neighbours[0][2] = MbAt(dec, a + 1);
}

void h264dec_set_cabac_neighbours(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    const int m = img.mb_index, w = WidthMbs(img);
    DecoderMacroblock &mb = *MbAt(dec, m);
    // cabac_left is the macroblock to the left. cabac_up is the one two raster rows up, set only
    // from pix_y 32 and within the slice.
    mb.cabac_left = img.pix_x >= 16 && SameSlice(dec, m - 1) ? MbAt(dec, m - 1) : nullptr;
    mb.cabac_up = img.pix_y >= 32 && SameSlice(dec, m - 2 * w) ? MbAt(dec, m - 2 * w) : nullptr;
}

void h264dec_start_macroblock(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    // Must follow h264dec_set_mb_index. In MBAFF frames the neighbours wait for the field flag:
    // h264dec_read_macroblock checks them once it is read.
    SetPosition(dec);
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    mb.slice_number = img.current_slice_nr;
    if (img.MbaffFrameFlag)
        dec.mb_arrays.field_modes_touched = true;
    if (!img.MbaffFrameFlag)
        h264dec_check_neighbours(dec);
    mb.qp = img.qp;
    mb.mb_type = 0;
    mb.qp_delta = 0;
    mb.coded_block_pattern = 0;
    mb.cbp_blocks = 0;
    mb.cbp_bits = 0;
    // Mode 2 stays unless an intra chroma mode is read.
    mb.chroma_pred_mode = 2;
    ClearVectorDifferences(mb);
    mb.filter_disable_idc = dec.slice.disable_deblocking_filter_idc;
    mb.filter_alpha_offset = dec.slice.slice_alpha_c0_offset;
    mb.filter_beta_offset = dec.slice.slice_beta_offset;
}

// ---------------------------------------------------------------------------------------------
// Type interpretation

void h264dec_interpret_mb_p(DecoderImage &img, DecoderMacroblock &mb)
{
    // Values up to 3 keep their number as type and sub-mode, with direction 0. 4 and 5 become 8x8,
    // with 5 marking every reference zero; 6 is intra 4x4; 7 to 30 are intra 16x16 with pattern
    // and mode from a - 7. all_ref_zero is reset for every macroblock.
    const int a = mb.mb_type;
    img.all_ref_zero = 0;
    if (a <= 3) {
        mb.mb_type = a;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = a;
            mb.sub_pred_dir[k] = 0;
        }
    } else if (a <= 5) {
        mb.mb_type = kMb8x8;
        img.all_ref_zero = a == 5;
    } else if (a == 6) {
        mb.mb_type = kMbIntra4x4;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = kSubIntra;
            mb.sub_pred_dir[k] = -1;
        }
    } else {
        mb.mb_type = kMbIntra16x16;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = 0;
            mb.sub_pred_dir[k] = -1;
        }
        mb.coded_block_pattern = kIntra16Pattern[(a - 7) / 4];
        mb.i16_pred_mode = (a - 7) % 4;
    }
}

void h264dec_interpret_mb_i(DecoderImage &, DecoderMacroblock &mb)
{
    // Type 0 is intra 4x4, and 1 to 24 are intra 16x16: b = 13 gives pattern index 3, so 15, with
    // mode 0.
    const int b = mb.mb_type;
    if (b == 0) {
        mb.mb_type = kMbIntra4x4;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = kSubIntra;
            mb.sub_pred_dir[k] = -1;
        }
        return;
    }
    mb.mb_type = kMbIntra16x16;
    for (int k = 0; k < 4; ++k) {
        mb.sub_mode[k] = 0;
        mb.sub_pred_dir[k] = -1;
    }
    mb.coded_block_pattern = kIntra16Pattern[(b - 1) / 4];
    mb.i16_pred_mode = (b - 1) % 4;
}

void h264dec_interpret_mb_b(DecoderImage &, DecoderMacroblock &mb)
{
    // Type 0 is direct with both lists; 1 to 3 are 16x16 with direction b - 1. For 4 to 21, b = 9
    // gives pair (9 - 4) / 2 = 2, {0, 1}, and being odd, 8x16: the left quadrants forward, the
    // right backward. 22 is 8x8, with sub-types read later.
    const int b = mb.mb_type;
    auto all = [&mb](int mode, int dir) {
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = mode;
            mb.sub_pred_dir[k] = dir;
        }
    };
    if (b == 0) {
        mb.mb_type = kMbSkipOrDirect;
        all(0, 2);
    } else if (b <= 3) {
        mb.mb_type = kMb16x16;
        all(1, b - 1);
    } else if (b <= 21) {
        const int *pair = kBPartitionDirections[(b - 4) / 2];
        if (b % 2 == 0) { // 16x8: upper quadrants 0, 1, lower 2, 3
            mb.mb_type = kMb16x8;
            all(2, 0);
            mb.sub_pred_dir[0] = mb.sub_pred_dir[1] = pair[0];
            mb.sub_pred_dir[2] = mb.sub_pred_dir[3] = pair[1];
        } else { // 8x16: left quadrants 0, 2, right 1, 3
            mb.mb_type = kMb8x16;
            all(3, 0);
            mb.sub_pred_dir[0] = mb.sub_pred_dir[2] = pair[0];
            mb.sub_pred_dir[1] = mb.sub_pred_dir[3] = pair[1];
        }
    } else if (b == 22) {
        mb.mb_type = kMb8x8;
    } else if (b == 23) {
        mb.mb_type = kMbIntra4x4;
        all(kSubIntra, -1);
    } else {
        mb.mb_type = kMbIntra16x16;
        all(0, -1);
        mb.coded_block_pattern = kIntra16Pattern[(b - 24) / 4];
        mb.i16_pred_mode = (b - 24) % 4;
    }
}

void h264dec_interpret_mb_si(DecoderImage &img, DecoderMacroblock &mb)
{
    const int b = mb.mb_type;
    if (b == 0) {
        mb.mb_type = kMbSI;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mode[k] = kSubIntra;
            mb.sub_pred_dir[k] = -1;
        }
        if (img.si_block)
            (*img.si_block)[img.mb_x][img.mb_y] = 1;
        return;
    }
    mb.mb_type = b - 1;
    h264dec_interpret_mb_i(img, mb);
}

void h264dec_set_sub_mode(DecoderImage &img, DecoderMacroblock &mb, int value, int quadrant)
{
    // The value must already be checked: at most 13 for B, 4 otherwise.
    if (IsBPicture(img.type)) {
        mb.sub_mode[quadrant] = kBSubMode[value];
        mb.sub_pred_dir[quadrant] = kBSubDir[value];
    } else {
        mb.sub_mode[quadrant] = kPSubMode[value];
        mb.sub_pred_dir[quadrant] = kPSubDir[value];
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation before motion reading

void h264dec_init_macroblock(H264DecoderState &dec)
{
    // Vectors are cleared and references set by quadrant. Intra quadrants get -1 and inter
    // quadrants of an 8x8 macroblock get interRef, which is 1 in a field picture once number
    // exceeds 1 and 0 otherwise. All other quadrants get 0.
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    Array3D<int> &mv = *img.mv;
    Array2D<int> &refs = *img.ref_idx_arr;
    const int x0 = img.block_x, y0 = img.block_y;
    const bool intra = mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16 || mb.mb_type == kMbSI;
    const int interRef = img.structure != kFrame ? (img.number > 1 ? 1 : 0) : 0;
    int quadrantRef[4];
    for (int q = 0; q < 4; ++q)
        quadrantRef[q] = intra || (mb.mb_type == kMb8x8 && mb.sub_mode[q] == kSubIntra) ? -1
                         : mb.mb_type == kMb8x8                                         ? interRef
                                                                                        : 0;
    const int cols = mv.Cols();
    for (int j = 0; j < 4; ++j) {
        int *v = mv.Row(y0 + j) + (x0 + 4) * cols;
        for (int i = 0; i < 4; ++i)
            v[i * cols] = v[i * cols + 1] = 0;
        FillQuadrantRow(refs[y0 + j] + x0, quadrantRef + 2 * (j / 2));
    }
    ResetIntraModes(*img.intra_modes, x0, y0);
    // Component 2 of the first block's vector entry takes the picture number, doubled in a field
    // view.
    mv[x0 + 4][y0][2] = img.mbaff_field_view ? 2 * img.number : img.number;
}

void h264dec_init_b_macroblock(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    const int x0 = img.block_x, y0 = img.block_y;
    const bool noMotion = mb.mb_type == kMbSkipOrDirect || mb.mb_type == kMbIntra4x4 ||
                          mb.mb_type == kMbIntra16x16 || mb.mb_type == kMbSI;
    // Forward references are 2 in field pictures, else 0; backward ones are 0. For an 8x16 type 9
    // frame macroblock the left quadrants get forward 0 and backward -1, the right ones forward -1
    // and backward 0.
    const int fwdRef = img.structure != kFrame ? 2 : 0;
    // The four vector arrays hold two components per block: a macroblock row is 8 ints side by side.
    for (Array3D<int> *a : {img.fwd_mv, img.bwd_mv, img.direct_fwd_mv, img.direct_bwd_mv})
        for (int j = 0; j < 4; ++j)
            std::memset(a->Row(y0 + j) + 2 * (x0 + 4), 0, 8 * sizeof(int));
    // A direction a quadrant does not use has no reference (-1); a direct quadrant's come later.
    int fwdQ[4], bwdQ[4];
    for (int q = 0; q < 4; ++q) {
        const int d = mb.sub_pred_dir[q], s = mb.sub_mode[q];
        const bool none = noMotion || s == 0;
        fwdQ[q] = none || (d != 0 && d != 2) ? -1 : fwdRef;
        bwdQ[q] = none || (d != 1 && d != 2) ? -1 : 0;
    }
    for (int j = 0; j < 4; ++j) {
        FillQuadrantRow((*img.fwd_ref)[y0 + j] + x0, fwdQ + 2 * (j / 2));
        FillQuadrantRow((*img.bwd_ref)[y0 + j] + x0, bwdQ + 2 * (j / 2));
    }
    ResetIntraModes(*img.intra_modes, x0, y0);
}

// ---------------------------------------------------------------------------------------------
// Intra modes

void h264dec_read_intra_modes(H264DecoderState &dec)
{
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    // Each intra quadrant is read in z-order. The predicted mode is the smaller of the modes above
    // and to the left, or 2 when either is -1.
    const int kind = IsBPicture(img.type) ? SE_BFRAME : SE_INTRAPREDMODE;
    bool chroma = mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16;
    Array2D<int> &modes = *img.intra_modes;
    for (int q = 0; q < 4; ++q) {
        if (mb.sub_mode[q] != kSubIntra)
            continue;
        chroma = true;
        for (int k = 0; k < 4; ++k) {
            // q = 3, k = 2 gives sx = 2 and sy = 3.
            const int sx = 2 * (q % 2) + k % 2, sy = 2 * (q / 2) + k / 2;
            const int bx = img.block_x + sx, by = img.block_y + sy;
            SyntaxSymbol sym;
            sym.kind = kind;
            img.subblock_x = sx;
            img.subblock_y = sy;
            if (h264dec_is_cabac(dec)) {
                h264dec_read_mb_element(dec, sym, kind, cabac_read_intra_mode, "intra4x4_pred_mode");
            } else {
                DataPartition &dp = h264dec_partition(dec, kind);
                CheckRead(dec, h264dec_read_intra_mode(&sym, dp.bitstream.get()), "intra4x4_pred_mode");
            }
            const int up = modes[bx + 1][by], left = modes[bx][by + 1];
            const int predicted = up < 0 || left < 0 ? 2 : std::min(up, left);
            const int v = sym.value1;
            // A value of -1 takes the predicted mode; others skip over it. With predicted 1: -1
            // gives 1, 0 gives 0, 1 gives 2.
            modes[bx + 1][by + 1] = v == -1 ? predicted : v >= predicted ? v + 1 : v;
        }
    }
    // The chroma mode is read for an intra 4x4 or 16x16 macroblock, or any intra quadrant, and
    // must lie in 0..3.
    if (!chroma)
        return;
    SyntaxSymbol sym;
    h264dec_read_mb_element(dec, sym, kind, cabac_read_chroma_mode, "intra_chroma_pred_mode");
    if (sym.value1 < 0 || sym.value1 > 3)
        h264dec_macroblock_error(dec, "illegal chroma intra pred mode!", 600);
    mb.chroma_pred_mode = sym.value1;
}

// ---------------------------------------------------------------------------------------------
// The macroblock

int h264dec_read_macroblock(H264DecoderState &dec)
{
    // Reads the skip, field flag and type, interprets the type, reads sub-types, sets the blocks'
    // initial motion, then reads intra modes, motion and residual. Each return path calls
    // view.End() and then h264dec_sync_mbaff_copies, in that order.
    DecoderImage &img = dec.img;
    DecoderMacroblock &mb = h264dec_current_mb(dec);
    const int w = WidthMbs(img);
    const bool cabac = h264dec_is_cabac(dec);
    const bool mbaff = img.MbaffFrameFlag && img.structure == kFrame;
    const bool upper = img.current_mb_nr % 2 == 0;
    const int type = img.type;
    const bool isB = IsBPicture(type);
    const int typeKind = isB ? SE_BFRAME : SE_MBTYPE;
    DataPartition &typePart = h264dec_partition(dec, typeKind);

    // The upper macroblock of a pair starts as a frame macroblock until a flag says otherwise.
    if (img.MbaffFrameFlag && upper)
        img.mb_field_flag = 0;
    bool upperSkipped = false;
    if (mbaff && !upper) {
        // In the raster index the pair's upper macroblock is one row up. It counts as skipped with
        // mb_type 0, and in B also coded_block_pattern 0 from the skip read.
        const DecoderMacroblock &u = *MbAt(dec, img.mb_index - w);
        upperSkipped = u.mb_type == 0 && (!isB || u.coded_block_pattern == 0);
    }
    mb.qp = img.qp;

    auto readType = [&](int add) {
        SyntaxSymbol sym;
        h264dec_read_mb_element(dec, sym, typeKind, cabac_read_mb_type, "mb_type");
        // CAVLC P slices pass 1, so that type 0 stays for the skipped macroblock.
        mb.mb_type = sym.value1 + add;
    };

    if (type == kPictureI || type == kPictureSI) {
        if (img.MbaffFrameFlag) {
            if (upper)
                ReadFieldFlag(dec);
            h264dec_check_neighbours(dec);
        }
        readType(0);
        // lost_flag clears only when the type's partition is undamaged.
        if (!typePart.bitstream->error_flag)
            mb.lost_flag = 0;
    } else if (cabac) {
        if (img.MbaffFrameFlag)
            h264dec_check_neighbours(dec);
        SyntaxSymbol sym;
        h264dec_read_mb_element(dec, sym, typeKind, cabac_read_skip_flag, "mb_skip_flag");
        mb.mb_type = sym.value1;
        if (isB) {
            // A B skip read gives a second value, kept as coded_block_pattern. Both zero sets
            // skip_run to 0, which later separates a skipped B macroblock from a direct one.
            mb.coded_block_pattern = sym.value2;
            if (sym.value1 == 0 && sym.value2 == 0)
                img.skip_run = 0;
        }
        if (!typePart.bitstream->error_flag)
            mb.lost_flag = 0;
        if (mbaff) {
            // A skipped upper P macroblock takes its flag from the lower one: frame when that is
            // skipped too, else the lower's own flag read ahead. Other upper macroblocks, and a
            // non-skipped lower whose upper was skipped, read it here.
            if (upper && mb.mb_type == 0 && !isB) {
                SyntaxSymbol peek;
                peek.kind = typeKind;
                img.mb_field_flag = cabac_peek_next_skip(&peek, dec, &typePart) ? 0 : (peek.value1 ? 1 : 0);
            } else if (upper || (upperSkipped && mb.mb_type != 0)) {
                ReadFieldFlag(dec);
            }
        }
        if (mb.mb_type != 0)
            readType(0);
    } else {
        // One run covers several macroblocks. A run of 2 skips two macroblocks; the third finds 0,
        // reads a type and resets skip_run to -1, so the fourth reads a new run. A run of 0 reads
        // the type at once.
        if (img.skip_run == -1) {
            SyntaxSymbol sym;
            h264dec_read_mb_element(dec, sym, typeKind, nullptr, "mb_skip_run");
            img.skip_run = sym.value1;
            if (img.skip_run > img.mb_limit)
                h264dec_macroblock_error(dec, "mb_skip_run runs past the picture");
        }
        if (img.skip_run > 0) {
            --img.skip_run;
            mb.mb_type = 0;
            mb.lost_flag = 0;
            if (mbaff && upper) {
                // An upper skipped macroblock that ends the run reads the pair's field flag; any
                // other stays frame.
                if (img.skip_run == 0) {
                    SyntaxSymbol sym;
                    h264dec_read_mb_element(dec, sym, typeKind, nullptr, "mb_field_decoding_flag");
                    img.mb_field_flag = sym.value1 ? 1 : 0;
                } else {
                    img.mb_field_flag = 0;
                }
            }
        } else {
            // Read for a non-skipped upper macroblock, or for a lower one whose upper was skipped.
            if (mbaff && (upper || upperSkipped)) {
                SyntaxSymbol sym;
                h264dec_read_mb_element(dec, sym, typeKind, nullptr, "mb_field_decoding_flag");
                img.mb_field_flag = sym.value1 ? 1 : 0;
            }
            readType(isB ? 0 : 1);
            if (!typePart.bitstream->error_flag)
                mb.lost_flag = 0;
            img.skip_run = -1;
        }
        if (img.MbaffFrameFlag)
            h264dec_check_neighbours(dec);
    }

    mb.mb_field = img.mb_field_flag;
    if (mbaff && mb.mb_field)
        h264dec_mbaff_field_borders(dec);
    if (img.field_mb)
        (*img.field_mb)[img.mb_y][img.mb_x] = img.mb_field_flag;
    // Cleared here; h264dec_interpret_mb_si sets it again for an SI macroblock.
    if (img.si_block)
        (*img.si_block)[img.mb_x][img.mb_y] = 0;

    // Types beyond the tables would index past them.
    const int value = mb.mb_type;
    // Highest table entries: I 24, SI 25, B 47, P 30 (P's CAVLC values are shifted up by one).
    const int limit = type == kPictureI || type == kPictureSI ? 24 : isB ? 47 : 30;
    if (value < 0 || value > (type == kPictureSI ? 25 : limit))
        h264dec_macroblock_error(dec, zn::Format("mb_type %d beyond the table", value));
    if (type == kPictureI)
        h264dec_interpret_mb_i(img, mb);
    else if (type == kPictureSI)
        h264dec_interpret_mb_si(img, mb);
    else if (isB)
        h264dec_interpret_mb_b(img, mb);
    else
        h264dec_interpret_mb_p(img, mb);

    // With 3 reference frames the cycle is 8 for a field macroblock and 4 for a frame one.
    if (img.MbaffFrameFlag) {
        if (mb.mb_field) {
            img.ref_buffer_cycle = 2 * dec.input.ref_frames + 2;
            img.num_ref_idx_active_fwd *= 2;
        } else {
            img.ref_buffer_cycle = dec.input.ref_frames + 1;
        }
    }

    if (mb.mb_type == kMb8x8) {
        for (int q = 0; q < 4; ++q) {
            SyntaxSymbol sym;
            h264dec_read_mb_element(dec, sym, typeKind, cabac_read_sub_mb_type, "sub_mb_type");
            // Each of the four quadrants reads its own sub-type; a value beyond 13 (B) or 4
            // (otherwise) is an error.
            if (sym.value1 < 0 || sym.value1 > (isB ? 13 : 4))
                h264dec_macroblock_error(dec, zn::Format("sub_mb_type %d beyond the table", sym.value1));
            h264dec_set_sub_mode(img, mb, sym.value1, q);
        }
    }

    // An intra macroblock whose intra pattern was in a lost partition cannot be rebuilt: it is taken as
    // skipped (direct in B pictures) instead, in every picture but the first.
    if ((mb.mb_type == kMbIntra4x4 || mb.mb_type == kMbIntra16x16) && img.number != 0 &&
        h264dec_partition(dec, SE_CBP_INTRA).bitstream->error_flag) {
        mb.mb_type = kMbSkipOrDirect;
        mb.lost_flag = 1;
        for (int q = 0; q < 4; ++q)
            mb.sub_mode[q] = mb.sub_pred_dir[q] = 0;
    }

    // Under constrained intra prediction an inter macroblock of a P or B picture marks its
    // quadrants 0. h264dec_check_neighbours then treats them as unusable for intra prediction.
    if (img.constrained_intra_pred_flag && (IsPPicture(type) || isB) && mb.mb_type != kMbIntra4x4 &&
        mb.mb_type != kMbIntra16x16 && img.intra_block &&
        img.mb_index < static_cast<int>(img.intra_block->size()))
        (*img.intra_block)[static_cast<size_t>(img.mb_index)] = {0, 0, 0, 0};

    MbaffFieldView view(dec, img.MbaffFrameFlag && img.structure == kFrame && mb.mb_field);
    if (isB)
        h264dec_init_b_macroblock(dec);
    else
        h264dec_init_macroblock(dec);

    if (mb.mb_type == kMbSkipOrDirect) {
        // A B macroblock is skipped when skip_run is 0 or more: CAVLC within a run, or CABAC with
        // both skip values zero. CABAC resets skip_run so the next macroblock is not taken as
        // skipped. A direct B macroblock with skip_run -1 goes on to read its residual.
        if (isB && img.skip_run >= 0) {
            mb.coded_block_pattern = 0;
            ClearLevels(dec);
            if (cabac)
                img.skip_run = -1;
            view.End();
            h264dec_sync_mbaff_copies(dec);
            return 1;
        }
        if (!isB) {
            mb.coded_block_pattern = 0;
            ClearLevels(dec);
            SkippedPMotion(dec, mb);
            view.End();
            h264dec_sync_mbaff_copies(dec);
            return 1;
        }
    }

    // Returns at once when no quadrant is intra; motion is read only for inter macroblocks other
    // than skipped or direct.
    h264dec_read_intra_modes(dec);
    if (mb.mb_type != kMbSkipOrDirect && mb.mb_type != kMbIntra4x4 && mb.mb_type != kMbIntra16x16 &&
        mb.mb_type != kMbSI)
        h264dec_read_motion_info(dec);
    h264dec_read_residual(dec);
    view.End();
    h264dec_sync_mbaff_copies(dec);
    return 1;
}

namespace {

// The CAVLC slice's data as the macroblock reader leaves it; null for CABAC, and for a partition known
// to be damaged, which is concealed rather than read to its end.
const Bitstream *CavlcData(const H264DecoderState &dec)
{
    // The partition 0 reader, unless the slice is CABAC or the partition is missing or marked in
    // error.
    const Bitstream *bs = dec.slice.partitions[0].bitstream.get();
    return h264dec_is_cabac(dec) || !bs || bs->error_flag ? nullptr : bs;
}

// The CABAC partition that carries the end-of-slice bin, while it is read; null for CAVLC, and for a
// partition known to be damaged.
const DataPartition *CabacEndData(H264DecoderState &dec)
{
    if (!h264dec_is_cabac(dec))
        return nullptr;
    const DataPartition &dp = h264dec_partition(dec, IsBPicture(dec.img.type) ? SE_BFRAME : SE_MBTYPE);
    const Bitstream *bs = dp.bitstream.get();
    // Also null before the arithmetic decoder has a stream position.
    return bs && !bs->error_flag && dp.cabac.stream_pos ? &dp : nullptr;
}

// A CABAC slice has just read its end-of-slice bin as 1. The coder's flush makes the stop bit the last
// bit the decoder's register takes in at that bin, so a whole slice has taken in exactly its data:
// fewer bits leave data after the last macroblock, more were read past the slice's end.
void CheckCabacEnd(H264DecoderState &dec)
{
    const DataPartition *dp = CabacEndData(dec);
    if (!dp)
        return;
    // Bits the decoder has taken in: with stream_pos 40 and 5 bits left, 8 * 40 - 5 = 315, whole
    // when the stop bit lies at 314.
    const long long taken = 8LL * *dp->cabac.stream_pos - dp->cabac.bits_left;
    const long long end = h264dec_stop_bit_offset(dp->bitstream.get()) + 1LL;
    if (taken > end)
        h264dec_macroblock_error(dec, kSliceDataEnds);
    if (taken < end)
        h264dec_macroblock_error(dec, kDataAfterLastMacroblock);
}

// A slice that has no macroblock left must have no data left either: CAVLC macroblocks end at the
// stop bit, CABAC ones with an end-of-slice bin of 1 there (read after the lower macroblock of a pair).
void CheckNoDataLeft(H264DecoderState &dec, int eos_bit)
{
    // A CAVLC slice must test as ended. A CABAC end bin of 1 must likewise come with the end test
    // passing and every bit taken in.
    if (CavlcData(dec) && !dec.slice_end_test(dec, 1))
        h264dec_macroblock_error(dec, kDataAfterLastMacroblock);
    if (eos_bit && CabacEndData(dec)) {
        if (!dec.slice_end_test(dec, 1))
            h264dec_macroblock_error(dec, kDataAfterLastMacroblock);
        CheckCabacEnd(dec);
    }
}

} // namespace

int h264dec_exit_macroblock(H264DecoderState &dec, int eos_bit)
{
    DecoderImage &img = dec.img;
    // A CAVLC slice cut short reads on through its stop bit into zeros: the macroblock that did so is
    // damaged, and the picture must not be shown as whole.
    if (const Bitstream *bs = CavlcData(dec); bs && h264dec_past_stop_bit(bs))
        h264dec_macroblock_error(dec, kSliceDataEnds);
    // Returns 1 when the slice ends here, 0 to read another macroblock. At the picture's last
    // macroblock next_header becomes 2 unless it is already 1.
    if (img.current_mb_nr == h264dec_last_mb_of_picture(dec, img.structure)) {
        CheckNoDataLeft(dec, eos_bit);
        if (dec.slice.next_header != 1)
            dec.slice.next_header = 2;
        return 1;
    }
    img.current_mb_nr = h264dec_next_mb_in_group(dec, img.current_mb_nr, img.structure);
    // -1 means the slice group has no macroblock left.
    if (img.current_mb_nr == -1) {
        CheckNoDataLeft(dec, eos_bit);
        return 1;
    }
    if (!dec.slice_end_test(dec, eos_bit))
        return 0;
    CheckCabacEnd(dec);
    if (img.type == kPictureI || img.type == kPictureSI || h264dec_is_cabac(dec))
        return 1;
    // A CAVLC P or B slice whose data has ended may still be in a skip run: with 2 left, the next
    // two macroblocks carry no bits, so reading goes on.
    return img.skip_run <= 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// MBAFF look-ahead

int cabac_peek_next_skip(SyntaxSymbol *sym, H264DecoderState &dec, DataPartition *dp)
{
    DecoderImage &img = dec.img;
    // Reads the lower macroblock's skip flag, and its field flag when it is not skipped, then
    // restores the arithmetic decoder, stream position, mb_type and field contexts, field flag and
    // bit count. It moves back to the upper macroblock and returns 1 when the lower one is
    // skipped.
    const CabacDecoder saved = dp->cabac;
    const int savedPos = *dp->cabac.stream_pos;
    MotionInfo &mi = *dec.slice.motion_contexts;
    CabacContext savedType[4][11], savedField[4];
    std::copy(&mi.mb_type_contexts[0][0], &mi.mb_type_contexts[0][0] + 44, &savedType[0][0]);
    std::copy(std::begin(mi.mb_aff_contexts), std::end(mi.mb_aff_contexts), savedField);
    const int savedFieldFlag = img.mb_field_flag;
    const int savedBits = dec.counters.mb_bits_count;

    ++img.current_mb_nr;
    h264dec_set_mb_index(dec);
    SetPosition(dec);
    DecoderMacroblock &lower = h264dec_current_mb(dec);
    // The lower macroblock joins the slice first, so the neighbour checks made for it treat it as
    // inside.
    lower.slice_number = img.current_slice_nr;
    h264dec_check_neighbours(dec);
    SyntaxSymbol skip;
    skip.kind = sym->kind;
    skip.read_fn = cabac_read_skip_flag;
    cabac_read_element(&skip, dec, dp);
    // In B pictures both skip values must be zero for the lower macroblock to count as skipped.
    const bool skipped = IsBPicture(img.type) ? (skip.value1 == 0 && skip.value2 == 0) : skip.value1 == 0;
    sym->value1 = 0;
    if (!skipped) {
        h264dec_set_cabac_neighbours(dec);
        SyntaxSymbol field;
        field.kind = sym->kind;
        field.read_fn = cabac_read_field_flag;
        cabac_read_element(&field, dec, dp);
        sym->value1 = field.value1;
    }

    // Restoring the copies makes the real reads of both macroblocks start from the state before
    // the look-ahead.
    dp->cabac = saved;
    *dp->cabac.stream_pos = savedPos;
    std::copy(&savedType[0][0], &savedType[0][0] + 44, &mi.mb_type_contexts[0][0]);
    std::copy(std::begin(savedField), std::end(savedField), mi.mb_aff_contexts);
    img.mb_field_flag = savedFieldFlag;
    dec.counters.mb_bits_count = savedBits;
    --img.current_mb_nr;
    h264dec_set_mb_index(dec);
    SetPosition(dec);
    h264dec_check_neighbours(dec);
    return skipped ? 1 : 0;
}
