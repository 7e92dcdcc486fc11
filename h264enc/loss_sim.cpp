// Simulated receivers, macroblock by macroblock: the quarter-sample fetch from a receiver's own
// pictures, the residual of a coded candidate, its decoding in every receiver and the expected
// distortion the rate-distortion decision weighs. A receiver adds the encoder's residual to its own
// prediction, so while it has lost nothing it reconstructs exactly what the encoder did.
#include "h264enc/loss_sim.h"

#include "h264dec/dec_memory.h"
#include "h264dec/luma_interp.h"
#include "h264enc/enc_run.h"
#include "h264enc/enc_weights.h"
#include "h264enc/frame_store.h"
#include "h264enc/mb_predict.h"

#include <algorithm>

namespace h264enc {

// Each receiver's reference pictures, indexed [receiver][k] with k = 0 the newest.
// losssim_store_reference rotates a receiver's ring by one, so the oldest picture's storage is the
// one that is overwritten.
struct ReceiverReferences
{
    std::vector<std::vector<::Array2D<uint8_t>>> pictures; // [receiver][k], newest first
};

// Every state owns a ReceiverReferences from construction. Init and free reset the state by
// assigning a fresh one, which also replaces the ring holder.
LossSimState::LossSimState() : rings(std::make_unique<ReceiverReferences>()) {}
LossSimState::~LossSimState() = default;
LossSimState::LossSimState(LossSimState &&) noexcept = default;
LossSimState &LossSimState::operator=(LossSimState &&) noexcept = default;

namespace {

// The text that every allocation failure in this file reports.
constexpr const char *kAllocText = "init_global_buffers: decref";

// kModeSI4 counts as intra here, alongside the two ordinary intra modes.
bool IsIntraMode(int mode)
{
    return mode == kModeI4 || mode == kModeI16 || mode == kModeSI4;
}

int Clip255(int v)
{
    return std::clamp(v, 0, 255);
}

// The receiver reference a stored picture of the encoder is: its place in the frame store, newest first.
int SlotOf(const EncoderRun &run, const RefFrame *f)
{
    const auto &store = run.refs.frm.picbuf_short;
    for (size_t i = 0; i < store.size(); ++i)
        if (store[i].get() == f)
            return static_cast<int>(i);
    // -1 when f is not among the short-term pictures. A negative slot makes losssim_predict_block
    // refuse the block.
    return -1;
}

// Turns an encoder block source into receiver terms. Each used direction keeps its reference index
// and vector, but names its picture by frame-store slot, and that slot indexes the same place in
// every receiver's ring. Unused directions keep LossBlockSource's defaults.
LossBlockSource ToReceiverSource(const EncoderRun &run, const BlockSource &b)
{
    LossBlockSource s;
    for (int l = 0; l < 2; ++l) {
        if (!b.use[l])
            continue;
        s.use[l] = 1;
        s.slot[l] = static_cast<int8_t>(SlotOf(run, b.frame[l]));
        s.ref[l] = static_cast<int8_t>(b.ref[l]);
        s.mv[l][0] = b.mv[l][0];
        s.mv[l][1] = b.mv[l][1];
    }
    return s;
}

// The encoder's own prediction of a 4x4 block at picture position (px, py), [y][x].
void EncoderPrediction(const EncoderRun &run, const BlockSource &b, int px, int py, int out[4][4])
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int p[2] = {0, 0};
            // Coordinates are quarter samples: four times the sample position plus the vector. For
            // example px = 32, x = 1 and a horizontal vector of -3 give 4 * 33 - 3 = 129. An
            // unused direction leaves 0 in p.
            for (int l = 0; l < 2; ++l)
                if (b.use[l])
                    p[l] = luma_sample(*b.frame[l], 4 * (py + y) + b.mv[l][1], 4 * (px + x) + b.mv[l][0]);
            // Component 0 is luma; the chroma calls in mb_predict pass 1 + uv.
            out[y][x] = combine_prediction(run.img, b, p, 0);
        }
}

// Quarter q of the current macroblock into receiver d's current picture. A block whose reference the
// receiver does not hold (none that the encoder could name) takes the encoder's reconstruction.
void DecodeQuarter(EncoderRun &run, int d, int q, bool intra, int fw_mode, int bw_mode, int fw_ref,
                   int bw_ref)
{
    EncoderImage &img = run.img;
    LossSimState &st = run.losssim;
    Array2D<uint8_t> &to = st.current[static_cast<size_t>(d)];
    const Array2D<uint8_t> &rec = run.rec->y;
    const int mx = img.luma_x(), my = img.luma_y();
    // Quarters are 8x8 and numbered in raster order, so q = 3 starts at (8, 8) in the macroblock.
    const int x0 = 8 * (q % 2), y0 = 8 * (q / 2);
    for (int by = y0; by < y0 + 8; by += 4)
        for (int bx = x0; bx < x0 + 8; bx += 4) {
            int pred[4][4];
            // Intra macroblocks never try the inter path. An inter block whose source names a slot
            // the receiver lacks also falls back to copying the encoder's reconstruction.
            const bool inter = !intra && losssim_predict_block(
                                             run, d,
                                             ToReceiverSource(run, block_source(run, bx / 4, by / 4, fw_mode,
                                                                                bw_mode, fw_ref, bw_ref)),
                                             mx + bx, my + by, pred);
            // st.residual must already hold this candidate's residual for the quarter. Adding it
            // to a receiver prediction that equals the encoder's gives the encoder's sample back.
            // A receiver prediction that differs carries its error into the result, clipped to
            // 0..255.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    to[my + by + y][mx + bx + x] =
                        static_cast<uint8_t>(inter ? Clip255(pred[y][x] + st.residual[by + y][bx + x])
                                                   : rec[my + by + y][mx + bx + x]);
        }
}

bool MacroblockIsIntra(const EncoderRun &run)
{
    return run.img.pic_type == kTypeI ||
           IsIntraMode(run.img.mb_data[static_cast<size_t>(run.img.mb_index)].mb_mode);
}

// Residual of quarter q: reconstruction minus the encoder's inter prediction with the given modes.
void QuarterResidual(EncoderRun &run, int q, int fw_mode, int bw_mode, int fw_ref, int bw_ref)
{
    EncoderImage &img = run.img;
    LossSimState &st = run.losssim;
    const Array2D<uint8_t> &rec = run.rec->y;
    const int mx = img.luma_x(), my = img.luma_y();
    const int x0 = 8 * (q % 2), y0 = 8 * (q / 2);
    for (int by = y0; by < y0 + 8; by += 4)
        for (int bx = x0; bx < x0 + 8; bx += 4) {
            int pred[4][4];
            EncoderPrediction(run, block_source(run, bx / 4, by / 4, fw_mode, bw_mode, fw_ref, bw_ref),
                              mx + bx, my + by, pred);
            // The residual is stored at macroblock offsets [row][col], the same offsets
            // DecodeQuarter reads.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    st.residual[by + y][bx + x] = rec[my + by + y][mx + bx + x] - pred[y][x];
        }
}

// Squared error against the source over a region of the current macroblock, averaged over receivers.
double AverageError(const EncoderRun &run, int x0, int y0, int size)
{
    const LossSimState &st = run.losssim;
    const Array2D<uint8_t> &org = run.org->y;
    const int mx = run.img.luma_x() + x0, my = run.img.luma_y() + y0;
    long long sum = 0;
    for (const Array2D<uint8_t> &pic : st.current)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // The source and receiver planes are both indexed [row][col] at picture positions.
                const int e = org[my + y][mx + x] - pic[my + y][mx + x];
                sum += e * e;
            }
    // The divisor is the number of receivers, not of samples. The result is therefore a summed
    // squared error per receiver over size x size samples, which is directly comparable with
    // OwnError.
    return static_cast<double>(sum) / st.decoders;
}

// The encoder's own squared reconstruction error, summed over the region. It is used whenever
// receivers are not simulated.
double OwnError(const EncoderRun &run, int x0, int y0, int size)
{
    const int mx = run.img.luma_x() + x0, my = run.img.luma_y() + y0;
    long long sum = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int e = run.org->y[my + y][mx + x] - run.rec->y[my + y][mx + x];
            sum += e * e;
        }
    return static_cast<double>(sum);
}

} // namespace

// Simulation covers only frame pictures without macroblock-adaptive coding, and only when the
// picture size matches the size the state was set up with. Every other picture falls back to
// OwnError.
bool losssim_simulated(const EncoderRun &run)
{
    const LossSimState &st = run.losssim;
    return st.allocated() && !run.img.field_picture && !run.img.mbaff && run.rec_frame.Width() == st.width &&
           run.rec_frame.Height() == st.height;
}

// Builds receiver d's prediction of one 4x4 block from its own stored pictures. Returns false,
// leaving out untouched, when a used direction names a slot outside 0..stored-1; this includes -1
// for a picture the frame store does not hold.
bool losssim_predict_block(const EncoderRun &run, int d, const LossBlockSource &s, int px, int py,
                           int out[4][4])
{
    const LossSimState &st = run.losssim;
    // Zeroed so that an unused direction feeds 0 into combine_prediction.
    int p[2][4][4] = {};
    // Only use and ref are set in b, which is all this call hands combine_prediction besides the
    // samples. The samples come from the receiver's ring, not from b.frame.
    BlockSource b;
    for (int l = 0; l < 2; ++l) {
        if (!s.use[l])
            continue;
        if (s.slot[l] < 0 || s.slot[l] >= st.stored)
            return false;
        b.use[l] = true;
        b.ref[l] = s.ref[l];
        h264enc_losssim_fetch(st, d, s.slot[l], 4 * py + s.mv[l][1], 4 * px + s.mv[l][0], p[l]);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int v[2] = {p[0][y][x], p[1][y][x]};
            out[y][x] = combine_prediction(run.img, b, v, 0);
        }
    return true;
}

// Resets the state. For one or more receivers it then sizes, per receiver, a current and a best
// picture and a ring of max_ref + 1 references. It also sizes one block source per 4x4 block and
// per-macroblock loss and mode maps. With fewer than one receiver the state is left freshly
// constructed.
void h264enc_losssim_init(LossSimState &s, const EncoderParams &input, const EncoderImage &img)
{
    s = LossSimState();
    if (input.NumberOfDecoders < 1)
        return;
    const int n = input.NumberOfDecoders;
    s.width = img.width;
    s.height = img.height;
    s.ring_size = img.max_ref + 1;
    // Checks the byte count of n * (ring_size + 2) pictures (each ring plus its current and best
    // pictures) before any allocation. Exits when CheckedBytes reports a negative count.
    if (CheckedBytes(static_cast<long long>(n) * (s.ring_size + 2),
                     static_cast<long long>(img.width) * img.height, 1) < 0)
        out_of_memory_exit(kAllocText);
    try {
        s.current.resize(static_cast<size_t>(n));
        s.best.resize(static_cast<size_t>(n));
        s.rings->pictures.resize(static_cast<size_t>(n));
        // 16 sources per macroblock, one for each 4x4 block.
        s.sources.assign(static_cast<size_t>(img.mb_count) * 16, LossBlockSource());
    } catch (const std::bad_alloc &) {
        out_of_memory_exit(kAllocText);
    }
    for (int d = 0; d < n; ++d) {
        s.current[static_cast<size_t>(d)].allocate(img.height, img.width, kAllocText);
        s.best[static_cast<size_t>(d)].allocate(img.height, img.width, kAllocText);
        std::vector<::Array2D<uint8_t>> &ring = s.rings->pictures[static_cast<size_t>(d)];
        try {
            ring.resize(static_cast<size_t>(s.ring_size));
            for (::Array2D<uint8_t> &pic : ring)
                pic.Reset(img.height, img.width);
        } catch (const std::bad_alloc &) {
            out_of_memory_exit(kAllocText);
        }
    }
    // One entry per macroblock.
    s.loss.allocate(img.height / 16, img.width / 16, kAllocText);
    s.modes.allocate(img.height / 16, img.width / 16, kAllocText);
    s.decoders = n;
}

// Releases everything by assigning a freshly constructed state.
void h264enc_losssim_free(LossSimState &s)
{
    s = LossSimState();
}

// Quarter-sample fetch of a 4x4 block from receiver d's k-th newest reference at (x4, y4). The
// decoder kernel fills block as [x][y], so the loop transposes it into the [y][x] layout this file
// uses.
void h264enc_losssim_fetch(const LossSimState &s, int d, int k, int y4, int x4, int out[4][4])
{
    const ::Array2D<uint8_t> &pic = s.rings->pictures[static_cast<size_t>(d)][static_cast<size_t>(k)];
    const LumaPlaneView view{&pic, s.width, s.height - 1};
    int block[4][4]; // [x][y]
    h264dec_luma_block_fast(view, x4, y4, block);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            out[y][x] = block[x][y];
}

// Raw sample storage of receiver d's k-th newest reference; this overload is read-only and the
// next one is writable.
const uint8_t *losssim_reference(const LossSimState &s, int d, int k)
{
    return s.rings->pictures[static_cast<size_t>(d)][static_cast<size_t>(k)].Data();
}

uint8_t *losssim_reference(LossSimState &s, int d, int k)
{
    return s.rings->pictures[static_cast<size_t>(d)][static_cast<size_t>(k)].Data();
}

// Rotates the ring one step right, so the oldest picture's storage becomes entry 0 and every other
// picture moves one place older. The new picture is then copied there only when its dimensions
// match the state's.
void losssim_store_reference(LossSimState &s, int d, const Array2D<uint8_t> &picture)
{
    std::vector<::Array2D<uint8_t>> &ring = s.rings->pictures[static_cast<size_t>(d)];
    std::rotate(ring.rbegin(), ring.rbegin() + 1, ring.rend());
    if (picture.rows() == s.height && picture.cols() == s.width)
        std::copy(picture.data(), picture.data() + static_cast<size_t>(s.width) * s.height, ring[0].Data());
}

// Fills st.residual for the whole macroblock. With a 16x16 intra mode (i16_mode >= 0) it is taken
// against that mode's prediction. Any other intra macroblock gets zeros. An inter macroblock is
// done quarter by quarter against the encoder's inter prediction of each quarter's modes.
void h264enc_losssim_residual(EncoderRun &run, int i16_mode)
{
    LossSimState &st = run.losssim;
    if (i16_mode >= 0) {
        const int mx = run.img.luma_x(), my = run.img.luma_y();
        // luma16_intra_preds is indexed [mode][x][y], hence the swapped indices; i16_mode & 3
        // keeps the mode index within the four predictions.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                st.residual[y][x] =
                    run.rec->y[my + y][mx + x] - run.mbw.luma16_intra_preds[i16_mode & 3][x][y];
        return;
    }
    if (MacroblockIsIntra(run)) {
        // DecodeQuarter copies the reconstruction for intra macroblocks and never reads this
        // residual.
        for (auto &row : st.residual)
            std::fill(std::begin(row), std::end(row), 0);
        return;
    }
    for (int q = 0; q < 4; ++q) {
        int fw_mode, bw_mode, fw_ref, bw_ref;
        quarter_modes_and_refs(run, q, &fw_mode, &bw_mode, &fw_ref, &bw_ref);
        QuarterResidual(run, q, fw_mode, bw_mode, fw_ref, bw_ref);
    }
}

// Decodes one quarter in receiver d with the caller's modes. Whether it is intra comes from the
// macroblock, not from the modes.
void h264enc_losssim_decode_block(EncoderRun &run, int d, int q, int fw_mode, int bw_mode, int fw_ref,
                                  int bw_ref)
{
    DecodeQuarter(run, d, q, MacroblockIsIntra(run), fw_mode, bw_mode, fw_ref, bw_ref);
}

void h264enc_losssim_decode_mb(EncoderRun &run, int d)
{
    const bool intra = MacroblockIsIntra(run);
    // For intra macroblocks the mode lookup is skipped; the zero modes go unused because
    // DecodeQuarter copies the reconstruction.
    for (int q = 0; q < 4; ++q) {
        int fw_mode = 0, bw_mode = 0, fw_ref = 0, bw_ref = 0;
        if (!intra)
            quarter_modes_and_refs(run, q, &fw_mode, &bw_mode, &fw_ref, &bw_ref);
        DecodeQuarter(run, d, q, intra, fw_mode, bw_mode, fw_ref, bw_ref);
    }
}

// Decodes the current macroblock in every receiver and returns the per-receiver squared error
// against the source. The receivers' current pictures keep the decoded samples.
double losssim_expected_distortion(EncoderRun &run)
{
    if (!losssim_simulated(run))
        return OwnError(run, 0, 0, 16);
    h264enc_losssim_residual(run, -1);
    for (int d = 0; d < run.losssim.decoders; ++d)
        h264enc_losssim_decode_mb(run, d);
    return AverageError(run, 0, 0, 16);
}

// The per-quarter form used while choosing 8x8 modes. The residual and every receiver's samples of
// quarter q are overwritten with this candidate's, and it is always decoded as inter.
double losssim_expected_quarter_distortion(EncoderRun &run, int q, int fw_mode, int bw_mode, int fw_ref,
                                           int bw_ref)
{
    const int x0 = 8 * (q % 2), y0 = 8 * (q / 2);
    if (!losssim_simulated(run))
        return OwnError(run, x0, y0, 8);
    QuarterResidual(run, q, fw_mode, bw_mode, fw_ref, bw_ref);
    for (int d = 0; d < run.losssim.decoders; ++d)
        DecodeQuarter(run, d, q, false, fw_mode, bw_mode, fw_ref, bw_ref);
    return AverageError(run, x0, y0, 8);
}

// Runs once the macroblock's modes are final. It decodes the macroblock in each receiver and
// copies the 16x16 result into that receiver's best picture. For non-B pictures it also records
// the macroblock mode and each 4x4 block's receiver-side source; B pictures return after the copy.
void losssim_finish_macroblock(EncoderRun &run)
{
    if (!losssim_simulated(run))
        return;
    EncoderImage &img = run.img;
    LossSimState &st = run.losssim;
    h264enc_losssim_residual(run, -1);
    const int mx = img.luma_x(), my = img.luma_y();
    for (int d = 0; d < st.decoders; ++d) {
        h264enc_losssim_decode_mb(run, d);
        const Array2D<uint8_t> &from = st.current[static_cast<size_t>(d)];
        Array2D<uint8_t> &to = st.best[static_cast<size_t>(d)];
        for (int y = my; y < my + 16; ++y)
            std::copy(from[y] + mx, from[y] + mx + 16, to[y] + mx);
    }
    if (img.pic_type == kTypeB)
        return;
    const MacroblockRecord &mb = img.CurrentMb();
    st.modes[img.mb_y][img.mb_x] = static_cast<uint8_t>(mb.mb_mode);
    const bool intra = MacroblockIsIntra(run);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Sources are laid out one per 4x4 block in picture raster order, width / 4 per row.
            // For example, block (i, j) of macroblock (3, 2) in a 64-wide picture sits at (8 + j)
            // * 16 + 12 + i.
            LossBlockSource &s =
                st.sources[static_cast<size_t>((4 * img.mb_y + j) * (st.width / 4) + 4 * img.mb_x + i)];
            s = LossBlockSource();
            if (intra)
                continue;
            // The quarter holding block (i, j): i = 3, j = 1 gives q = 1.
            const int q = 2 * (j / 2) + i / 2;
            int fw_mode, bw_mode, fw_ref, bw_ref;
            quarter_modes_and_refs(run, q, &fw_mode, &bw_mode, &fw_ref, &bw_ref);
            s = ToReceiverSource(run, block_source(run, i, j, fw_mode, bw_mode, fw_ref, bw_ref));
        }
}

} // namespace h264enc
