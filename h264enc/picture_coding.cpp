// Picture coding (see the header).
#include "h264enc/picture_coding.h"

#include "h264enc/enc_deblock.h"
#include "h264enc/enc_param_sets.h"
#include "h264enc/enc_run.h"
#include "h264enc/enc_weights.h"
#include "h264enc/encoder_run_api.h"
#include "h264enc/field_coding.h"
#include "h264enc/frame_store.h"
#include "h264enc/intra_refresh.h"
#include "h264enc/mb_predict.h"
#include "h264enc/mbaff_picture.h"
#include "h264enc/nal_unit.h"
#include "h264enc/quarter_plane.h"
#include "h264enc/sei_state.h"
#include "h264enc/slice_coder.h"
#include "platform/format.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace h264enc {

namespace {

// A B picture between its references; a stored B picture takes a P picture's place (source frame,
// reference, display order) and is coded like a B picture.
bool IsNonReferenceB(const EncoderImage &img)
{
    return img.pic_type == kTypeB;
}

// Monotonic milliseconds, used only as differences between two calls to time one picture; the
// clock's epoch has no meaning of its own.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// True for the picture whose coding number is the last of FramesToBeEncoded; there
// LastFrameNumber, when positive, replaces the computed source frame.
bool LastIp(const EncoderRun &run)
{
    return run.img.number == run.input.FramesToBeEncoded - 1;
}

// Resets the per-picture slice, macroblock and intra counters, chooses the source frame and QP,
// clears the direction maps of B pictures, and updates the SEI state and a changing slice-group
// map.
void InitPicture(EncoderRun &run, PictureLoop &loop)
{
    EncoderImage &img = run.img;
    const EncoderParams &in = run.input;
    img.current_slice_nr = 0;
    img.slices_in_picture = 0;
    run.stats.slice_header_bits = 0;
    img.mb_index = img.mb_x = img.mb_y = 0;
    run.intra_mbs = 0;
    if (!IsNonReferenceB(img)) {
        // Reference pictures are spaced FrameSkip + 1 source frames apart from first_src: with
        // first_src 0, first_ip 0, FrameSkip 1 and number 3, the source frame is 6.
        img.src_frame = loop.first_src + (img.number - loop.first_ip) * (in.FrameSkip + 1);
        if (in.LastFrameNumber > 0 && LastIp(run))
            img.src_frame = in.LastFrameNumber;
        // The previous reference's source frame moves down one slot before the new one is
        // recorded.
        img.src_prev_ip = img.src_last_ip;
        img.src_last_ip = img.src_frame;
        if (img.pic_type == kTypeI)
            img.qp = in.QPFirstFrame;
        else
            img.qp = in.ChangeQPStart > 0 && img.src_frame >= in.ChangeQPStart ? in.ChangeQPP
                                                                               : in.QPRemainingFrame;
        // SP pictures override the QP chosen just above with both SP quantizers.
        if (img.sp_mode == kSpMode) {
            img.qp = in.QPSPPicture;
            img.qpsp = in.QPSP2Picture;
        }
        // The old intra line is kept before the new one is chosen.
        img.intra_line_prev = img.intra_line;
        // The intra-updated macroblock row steps every MbLineIntraUpdate pictures and wraps at the
        // row count: height 144 gives 9 rows, so with MbLineIntraUpdate 2 and five pictures since
        // first_ip it is row 2.
        if (in.MbLineIntraUpdate > 0)
            img.intra_line = ((img.number - loop.first_ip) / in.MbLineIntraUpdate) % (img.height / 16);
    } else {
        img.ip_distance = in.FrameSkip + 1;
        // prev and next are the source frames of the references on either side: FrameSkip 2 gives
        // distance 3, and with number - first_ip 2 and first_src 0 they are 3 and 6.
        const int prev = loop.first_src + (img.number - loop.first_ip - 1) * img.ip_distance;
        const int next = loop.first_src + (img.number - loop.first_ip) * img.ip_distance;
        // B pictures recounted to fill the gap before a last frame number keep the spacing they were
        // counted with: the spacing of their new count could put one on the last frame itself.
        const bool recounted = loop.recounted_b_spacing > 0;
        // The spacing is the distance over NumberBFrames + 1, rounded with exact halves going
        // down: 3 / 3 gives 1, and 5 / 2 = 2.5 gives 2.
        img.b_spacing =
            recounted
                ? loop.recounted_b_spacing
                : static_cast<int>(static_cast<double>(in.FrameSkip + 1) / (in.NumberBFrames + 1) + 0.49999);
        // Clamped to the frame before the next reference, or before LastFrameNumber when
        // recounted: with prev 3, spacing 1 and b_index 3 the sum 6 becomes 5.
        img.src_frame =
            std::min(prev + img.b_index * img.b_spacing, (recounted ? in.LastFrameNumber : next) - 1);
        // The forward reference list counts back from prev by the distance, at most max_ref
        // entries: prev 3, distance 3 gives 3, 0, -3.
        for (size_t i = 0; i < run.last_P_no.size() && i < static_cast<size_t>(img.max_ref); ++i)
            run.last_P_no[i] = i == 0 ? prev : run.last_P_no[i - 1] - img.ip_distance;
        // B pictures switch from QPBPicture to ChangeQPB by the same ChangeQPStart rule.
        img.qp = in.ChangeQPStart > 0 && img.src_frame >= in.ChangeQPStart ? in.ChangeQPB : in.QPBPicture;
    }
    if (img.pic_type == kTypeB || img.pic_type == kTypeStoredB) {
        MotionMaps &m = img.maps;
        // Reference -1 and a zero vector mark every block as unpredicted in either direction until
        // motion search fills it.
        std::fill(m.fw_ref_map.begin(), m.fw_ref_map.end(), -1);
        std::fill(m.bw_ref_map.begin(), m.bw_ref_map.end(), -1);
        std::fill(m.fw_mv_map.begin(), m.fw_mv_map.end(), std::array<int, 2>{0, 0});
        std::fill(m.bw_mv_map.begin(), m.bw_mv_map.end(), std::array<int, 2>{0, 0});
    }
    SeiRunValues v;
    v.FramesToBeEncoded = in.FramesToBeEncoded;
    v.NumberFramesInEnhancementLayerSubSequence = in.NumberFramesInEnhancementLayerSubSequence;
    v.NumberBFrames = in.NumberBFrames;
    sei_update_picture(run.sei, img.enh_layer, img.pic_type, img.number, loop.first_ip, v);
    sei_set_picture_values(run.sei, 0, 0, 0, -1);
    // Only reference pictures with more than one slice group and FmoType above 3 step the
    // slice-group map.
    if (!IsNonReferenceB(img) && in.num_slice_groups_minus1 > 0 && in.FmoType > 3) {
        h264enc_fmo_update(run.fmo);
        // The new map goes out ahead of the picture's slices; like the first parameter sets, its bits
        // are not the picture's.
        if (h264enc_fmo_needs_list(run.fmo))
            run.out.WriteNalu(*make_pps_nalu(run));
    }
    // Counts 16x16 macroblocks: 176x144 gives 99.
    img.mb_count = img.width * img.height / 256;
    // The temporal reference is half the top field's picture order count.
    img.tr = img.toppoc / 2;
}

} // namespace

// The mref and refbuf arrays are rebuilt after the new frame is added so that they take it in.
void store_new_reference(EncoderRun &run)
{
    FrameStores &fs = run.refs;
    add_short_term_frame(fs, run.img.ref_frame_num, run.img.number);
    set_mref_arrays(fs);
    set_refbuf_arrays(fs);
}

void h264enc_code_picture(EncoderRun &run, MacroblockCoder &coder)
{
    // Deblocking runs once over the whole reconstruction, after every slice of the picture has
    // been coded.
    h264enc_code_picture_slices(run, coder);
    deblock_picture(run.img, run.rec->y, &run.rec->uv);
}

void h264enc_make_reference(EncoderRun &run)
{
    EncoderImage &img = run.img;
    FrameStores &fs = run.refs;
    store_new_reference(run);
    // Fills the front frame of the short-term list: a quarter-sample luma plane interpolated from
    // the reconstruction, plus copies of both chroma planes and of whole-sample luma.
    RefFrame &f = *fs.fb->picbuf_short.front();
    interpolate_quarter_plane(run.rec->y, run.interp_work, f.mref);
    for (int c = 0; c < 2; ++c)
        std::copy(run.rec->uv[c].data(),
                  run.rec->uv[c].data() + static_cast<size_t>(run.rec->uv[c].rows()) * run.rec->uv[c].cols(),
                  f.mcef[c].data());
    std::copy(run.rec->y.data(), run.rec->y.data() + static_cast<size_t>(img.width) * img.height,
              f.Refbuf11.data());
}

void h264enc_write_picture_nal_units(EncoderRun &run, Picture &pic)
{
    EncoderImage &img = run.img;
    // Each partition of each slice becomes one NAL unit; its buffer is one byte longer than the
    // payload for the header byte.
    for (const std::unique_ptr<Slice> &slice : pic.slices)
        for (size_t p = 0; p < slice->partArr.size(); ++p) {
            const Bitstream &bs = slice->partArr[p].bitstream;
            NaluPtr nalu = AllocNALU(bs.byte_count + 1);
            nalu->prefix_length = 4;
            nalu->forbidden_bit = 0;
            // With data partitioning the partitions take consecutive types starting at
            // NALU_TYPE_DPA; a single partition is an IDR or plain slice.
            if (slice->partArr.size() > 1)
                nalu->nal_unit_type = NALU_TYPE_DPA + static_cast<int>(p);
            else
                nalu->nal_unit_type = img.idr_flag ? NALU_TYPE_IDR : NALU_TYPE_SLICE;
            // IDR pictures carry 3, plain B pictures 0 since nothing predicts from them, and every
            // other picture 2.
            nalu->nal_ref_idc = img.idr_flag ? 3 : IsNonReferenceB(img) ? 0 : 2;
            nalu->buf.resize(static_cast<size_t>(bs.byte_count) + 1);
            nalu->buf[0] = NaluHeaderByte(*nalu);
            std::copy(bs.StreamBuffer.begin(), bs.StreamBuffer.begin() + bs.byte_count,
                      nalu->buf.begin() + 1);
            nalu->len = bs.byte_count + 1;
            // The written bits accumulate in bit_counter, from which the picture's bit count is
            // later taken as a difference.
            run.stats.bit_counter += run.out.WriteNalu(*nalu);
        }
}

// Sum of squared sample differences over a's size, so b must be at least as large; each term is at
// most 65025, and the sum is kept in 64 bits.
long long h264enc_plane_sse(const Array2D<uint8_t> &a, const Array2D<uint8_t> &b)
{
    long long sum = 0;
    const size_t n = static_cast<size_t>(a.rows()) * static_cast<size_t>(a.cols());
    for (size_t i = 0; i < n; ++i) {
        const int d = a.data()[i] - b.data()[i];
        sum += d * d;
    }
    return sum;
}

namespace {

void UpdateMovingMap(EncoderRun &run)
{
    const EncoderParams &in = run.input;
    // Nothing is kept when DirectModeType is 0 or the run has neither B nor stored B pictures.
    if (in.DirectModeType == 0 || (in.NumberBFrames == 0 && in.StoredBPictures <= 0))
        return;
    const MotionMaps &m = run.img.maps;
    // A stored B picture leaves its forward motion for the pictures that follow.
    const bool storedB = run.img.pic_type == kTypeStoredB;
    const std::vector<int> &ref = storedB ? m.fw_ref_map : m.ref_map;
    const std::vector<std::array<int, 2>> &mv = storedB ? m.fw_mv_map : m.mv_map;
    // A block is marked moving unless it uses reference 0 with both vector components within 1:
    // (1, -1) gives 0, (2, 0) gives 1.
    run.moving_map.assign(ref.size(), 0);
    for (size_t i = 0; i < ref.size(); ++i)
        run.moving_map[i] = ref[i] != 0 || std::abs(mv[i][0]) > 1 || std::abs(mv[i][1]) > 1 ? 1 : 0;
}

// PSNR per plane is 10 log10(255 squared times samples over SSE); chroma planes have a quarter of
// the luma samples, hence the factor 4. At 176x144 an SSE equal to the 25344 luma samples gives
// about 48.13 dB.
void MeasureSnr(EncoderRun &run)
{
    EncoderImage &img = run.img;
    EncoderSnr &s = run.snr;
    const double n = static_cast<double>(img.width) * img.height;
    const long long sse[3] = {h264enc_plane_sse(run.org->y, run.rec->y),
                              h264enc_plane_sse(run.org->uv[0], run.rec->uv[0]),
                              h264enc_plane_sse(run.org->uv[1], run.rec->uv[1])};
    float *cur[3] = {&s.snr_y, &s.snr_u, &s.snr_v};
    // An error-free plane has the formula's value, infinite (the report prints "inf"): keeping the
    // previous picture's, or 0 at the start, reported a perfect plane as a poor one.
    for (int c = 0; c < 3; ++c)
        *cur[c] = sse[c] == 0
                      ? std::numeric_limits<float>::infinity()
                      : static_cast<float>(
                            10 * std::log10(65025.0 * n / ((c == 0 ? 1 : 4) * static_cast<double>(sse[c]))));
    // The first picture's SNR is kept apart, and the running sums restart there.
    if (img.number == 0) {
        s.snr_y1 = s.snr_y;
        s.snr_u1 = s.snr_u;
        s.snr_v1 = s.snr_v;
        std::fill(std::begin(s.erred_sum), std::end(s.erred_sum), 0.0);
        std::fill(std::begin(s.erred_pictures), std::end(s.erred_pictures), 0);
    }
    // The run's averages are over the pictures whose plane has errors: an error-free plane at any fixed
    // value would pull down the planes above it (QP 0 reaches past 64 dB), and one infinite term would
    // make the average infinite for good. A plane error-free in every picture averages infinite.
    float *average[3] = {&s.snr_ya, &s.snr_ua, &s.snr_va};
    for (int c = 0; c < 3; ++c) {
        if (!std::isinf(*cur[c])) {
            s.erred_sum[c] += *cur[c];
            ++s.erred_pictures[c];
        }
        *average[c] = s.erred_pictures[c] > 0 ? static_cast<float>(s.erred_sum[c] / s.erred_pictures[c])
                                              : std::numeric_limits<float>::infinity();
    }
}

void WritePlanes(EncoderRun &run, const PictureBuffers &p)
{
    std::FILE *f = run.recon_file.File();
    if (!f)
        return;
    // errno is cleared so Fail receives the error of these writes; after the first short write no
    // further plane is written.
    errno = 0;
    bool ok = std::fwrite(p.y.data(), 1, static_cast<size_t>(p.y.rows()) * p.y.cols(), f) ==
              static_cast<size_t>(p.y.rows()) * p.y.cols();
    for (int c = 0; c < 2 && ok; ++c)
        ok = std::fwrite(p.uv[c].data(), 1, static_cast<size_t>(p.uv[c].rows()) * p.uv[c].cols(), f) ==
             static_cast<size_t>(p.uv[c].rows()) * p.uv[c].cols();
    if (!ok) {
        run.recon_file.Fail(errno);
        run.recon_file.Abandon(); // gone before the box is read
        h264_fatal_error(
            zn::Format("Error writing the reconstruction file %s\r\n", run.input.ReconFile.c_str()) +
                run.recon_file.NotSavedText(),
            500);
    }
}

void CopyPlanes(const PictureBuffers &from, PictureBuffers &to)
{
    // The destination is reallocated only when its luma size differs from the source's.
    if (to.y.rows() != from.y.rows() || to.y.cols() != from.y.cols())
        to.allocate(from.Width(), from.Height(), "init_global_buffers: imgY_com");
    std::copy(from.y.data(), from.y.data() + static_cast<size_t>(from.y.rows()) * from.y.cols(), to.y.data());
    for (int c = 0; c < 2; ++c)
        std::copy(from.uv[c].data(),
                  from.uv[c].data() + static_cast<size_t>(from.uv[c].rows()) * from.uv[c].cols(),
                  to.uv[c].data());
}

// Display order: an I or P picture waits until the B pictures before it are written.
void ReconFileOutput(EncoderRun &run, PictureLoop &loop)
{
    // Plain B pictures are written at once; a reference picture first releases the one held before
    // it and is held itself. Coding order I0 P3 B1 B2 writes I0 when P3 arrives, then B1 and B2,
    // and P3 when the next reference or the final flush comes.
    if (!run.recon_file.Active())
        return;
    if (IsNonReferenceB(run.img)) {
        WritePlanes(run, *run.rec);
        return;
    }
    flush_recon_file(run, loop);
    CopyPlanes(*run.rec, run.recon_held);
    loop.recon_held = true;
}

void Report(EncoderRun &run, PictureLoop &loop, int bits, int ms, H264EncoderHost *host)
{
    EncoderImage &img = run.img;
    EncoderStats &st = run.stats;
    const EncoderSnr &s = run.snr;
    const char *fld = img.field_picture ? "FLD" : "FRM";
    H264FrameReport r;
    r.source_frame = loop.picture_number;
    r.bits = bits;
    r.qp = img.qp;
    r.snr_y = s.snr_y;
    r.snr_u = s.snr_u;
    r.snr_v = s.snr_v;
    r.milliseconds = ms;
    const ReferenceStore &frames = run.refs.frm;
    // Only reference pictures report a counter, and only when the front short-term frame is in
    // use.
    if (!IsNonReferenceB(img) && !frames.picbuf_short.empty() && frames.picbuf_short.front()->used)
        r.reference_counter = frames.picbuf_short.front()->pic_num;
    if (img.pic_type == kTypeI) {
        r.type_letters = "I";
        zn::LogF(zn::LogLevel::Info, "%3d(I)  %8d %4d %7.4f %7.4f %7.4f  %5d       %3s \n", r.source_frame,
                 bits, img.qp, s.snr_y, s.snr_u, s.snr_v, ms, fld);
        // Only the run's first picture: the first picture of a second intra group would otherwise
        // replace it with every bit written since, and the reported total would lose and repeat bits.
        if (img.number == 0) {
            // Resetting bit_counter makes bits_at_last_picture 0 after this picture, so the next
            // picture's bits count from zero.
            st.bits_first_picture = st.bit_counter;
            st.bit_counter = 0;
        } else {
            st.bits_p += bits;
        }
    } else if (img.pic_type == kTypeB) {
        r.type_letters = "B";
        zn::LogF(zn::LogLevel::Info, "%3d(B)  %8d %4d %7.4f %7.4f %7.4f  %5d       %3s \n", r.source_frame,
                 bits, img.qp, s.snr_y, s.snr_u, s.snr_v, ms, fld);
        st.bits_b += bits;
    } else if (img.pic_type == kTypeStoredB) {
        r.type_letters = "BS";
        zn::LogF(zn::LogLevel::Info, "%3d(BS) %8d %4d %7.4f %7.4f %7.4f  %5d       %3s   %3d\n",
                 r.source_frame, bits, img.qp, s.snr_y, s.snr_u, s.snr_v, ms, fld, run.intra_mbs);
        st.bits_p += bits;
    } else {
        r.type_letters = "P";
        r.intra_mbs = run.intra_mbs;
        zn::LogF(zn::LogLevel::Info, "%3d(P)  %8d %4d %7.4f %7.4f %7.4f  %5d       %3s   %3d\n",
                 r.source_frame, bits, img.qp, s.snr_y, s.snr_u, s.snr_v, ms, fld, run.intra_mbs);
        st.bits_p += bits;
    }
    // The host is optional; without one the report is only logged.
    if (host)
        host->h264enc_show_frame(r);
}

} // namespace

int source_frame_number(const EncoderRun &run, const PictureLoop &loop)
{
    const EncoderImage &img = run.img;
    // For plain B pictures this returns the src_frame set by InitPicture, so it has to follow that
    // call; reference pictures repeat InitPicture's formula.
    if (IsNonReferenceB(img))
        return img.src_frame;
    if (run.input.LastFrameNumber > 0 && LastIp(run))
        return run.input.LastFrameNumber;
    return loop.first_src + (img.number - loop.first_ip) * (run.input.FrameSkip + 1);
}

void ReadOneFrame(EncoderRun &run, int n, int header_length, PictureBuffers &planes)
{
    std::FILE *f = run.input_file.get();
    const int w = planes.Width(), h = planes.Height();
    // A 4:2:0 frame is 1.5 bytes per luma sample: 176x144 gives 38016 bytes.
    const long long frameBytes = static_cast<long long>(w) * h * 3 / 2;
    // The first seek to the header only checks the file can be positioned; failing it is fatal.
    if (!f || fseeko(f, header_length, SEEK_SET) != 0)
        h264_fatal_error("ReadOneFrame: cannot fseek to (Header size) in p_in", -1);
    // A frame beyond the end of the file would loop to picture zero; the read below finds it missing
    // anyway, so the skip is one seek.
    if (fseeko(f, static_cast<off_t>(header_length + frameBytes * n), SEEK_SET) != 0) {
        // A frame that cannot be seeked to is logged and reading starts again at picture zero.
        zn::LogF(
            zn::LogLevel::Info,
            "ReadOneFrame: cannot advance file pointer in p_in beyond frame %d, looping to picture zero\n",
            n);
        if (fseeko(f, header_length, SEEK_SET) != 0)
            h264_fatal_error("ReadOneFrame: cannot fseek to (Header size) in p_in", -1);
    }
    // Any short read is fatal; planes are read Y, U, V, each chroma plane a quarter of the luma
    // size.
    auto read = [&](uint8_t *to, size_t bytes) {
        if (std::fread(to, 1, bytes, f) != bytes)
            h264_fatal_error(
                zn::Format("ReadOneFrame: cannot read %d bytes from input file, unexpected EOF?, exiting",
                           static_cast<int>(bytes)),
                -1);
    };
    read(planes.y.data(), static_cast<size_t>(w) * h);
    read(planes.uv[0].data(), static_cast<size_t>(w) * h / 4);
    read(planes.uv[1].data(), static_cast<size_t>(w) * h / 4);
}

void flush_recon_file(EncoderRun &run, PictureLoop &loop)
{
    // The held picture is written only while the file is active, but the hold is released either
    // way.
    if (loop.recon_held && run.recon_file.Active())
        WritePlanes(run, run.recon_held);
    loop.recon_held = false;
}

int h264enc_encode_picture(EncoderRun &run, MacroblockCoder &coder, PictureLoop &loop, H264EncoderHost *host)
{
    EncoderImage &img = run.img;
    const long long start = NowMs();
    // The original and reconstruction pointers are reset to the frame buffers on every picture.
    run.org = &run.org_frame;
    run.rec = &run.rec_frame;
    // References are chosen before InitPicture, and the source frame is read only after
    // InitPicture has set src_frame for B pictures.
    select_frame_refs(run.refs, img, run.input.SourceHeight);
    InitPicture(run, loop);
    loop.picture_number = source_frame_number(run, loop);
    ReadOneFrame(run, loop.picture_number, run.input.InputHeaderLength, run.org_frame);
    if (IsNonReferenceB(img))
        ++loop.b_coded;

    h264enc_estimate_weights(run);
    run.stats.bits_frame_pass = 0;
    // Bits of this pass are counted through pass_bits into bits_frame_pass, reset here.
    run.stats.pass_bits = &run.stats.bits_frame_pass;
    set_mref_arrays(run.refs);
    img.field_picture = 0;
    // Option 3 selects macroblock-adaptive frame/field coding.
    img.mbaff = run.input.InterlaceCodingOption == 3 ? 1 : 0;
    intra_refresh_next_picture(run.refresh);
    // Frames, and macroblock-adaptive frames (which choose frame or field per macroblock pair), code
    // as one picture; field and picture-adaptive coding code fields.
    if (run.input.InterlaceCodingOption == 0 || run.input.InterlaceCodingOption == 3) {
        if (img.mbaff)
            mbaff_begin_picture(run);
        h264enc_code_picture(run, coder);
        // Only pictures other than plain B become references; MBAFF pictures also store their
        // fields and keep their co-located data.
        if (!IsNonReferenceB(img)) {
            h264enc_make_reference(run);
            if (img.mbaff) {
                mbaff_store_fields(run);
                mbaff_keep_colocated(run);
            }
        }
        h264enc_write_picture_nal_units(run, run.frame_pic);
    } else {
        h264enc_code_interlaced_picture(run, coder);
    }
    // A frame's count is the smaller of its fields'; a field pair leaves its second field's.
    run.previous_poc = img.field_picture ? img.bottompoc : std::min(img.toppoc, img.bottompoc);
    // All three pictures' slices are released after their NAL units are written.
    free_picture_slices(run.frame_pic);
    free_picture_slices(run.top_pic);
    free_picture_slices(run.bottom_pic);
    // The moving map comes only from pictures that can serve as references.
    if (!IsNonReferenceB(img))
        UpdateMovingMap(run);
    update_pixel_age_map(run);
    MeasureSnr(run);
    ReconFileOutput(run, loop);

    const int ms = static_cast<int>(NowMs() - start);
    loop.total_ms += ms;
    // The picture's bits are bit_counter's growth since the last picture, taken before Report
    // moves the first picture's bits out.
    const int bits = run.stats.bit_counter - run.stats.bits_at_last_picture;
    loop.last_bits = bits;
    run.picture_bits.push_back(bits);
    Report(run, loop, bits, ms, host);
    run.stats.bits_at_last_picture = run.stats.bit_counter;
    return img.number == loop.first_ip ? 0 : 1;
}

} // namespace h264enc
