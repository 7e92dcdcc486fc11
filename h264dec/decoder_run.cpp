// The decoding run: set-up with the fixed buffer model, the picture loop with its two questions (a key
// pressed since the last picture, and the frame-by-frame step), the closing summary, and the
// comparison against a reference sequence that only tests select. The decoder object owns every
// record, so each path out of a run, a stop or an error, releases the same way.
#include "h264dec/decoder_run.h"

#include "h264dec/decoder_host.h"
#include "h264dec/decoder_state.h"
#include "h264dec/decoder_view_sink.h"
#include "h264dec/nal_dispatch.h"
#include "h264dec/nalu_input.h"
#include "h264dec/picture_control.h"
#include "h264dec/picture_output.h"
#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/keypoll.h"
#include "platform/log.h"
#include "platform/messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

const char *const kInterrupted = "H.264 Decoder interrupted by User\nContinue with rest of sequence?";

// One line per run for each kind of unit the decoder reads past by design.
void AppendAdvisories(H264DecoderState &dec, int &reported, H264DecoderHost *host)
{
    const int fresh = dec.advisories & ~reported;
    reported |= fresh;
    if (!host || !fresh)
        return;
    if (fresh & kAdvisoryPartitions)
        host->h264dec_append_text(
            "This stream holds data partitions (NAL unit types 2 to 4), which the decoder "
            "skips\r\n\r\n");
    if (fresh & kAdvisorySliceGroups)
        host->h264dec_append_text(
            "This stream uses several slice groups, which the decoder reads as one: its "
            "pictures may differ from the encoder's\r\n\r\n");
}

// What the views ask the reconstruction to paint.
void SetAnalysisChoices(H264DecoderState &dec, const H264DecoderHost *host)
{
    DecoderAnalysis &a = dec.analysis;
    if (!host) {
        a.paint = a.intra_shown = a.intra_colored = a.vectors_drawn = false;
        return;
    }
    const H264ViewChoices &ch = host->ViewChoices();
    a.paint = ch.AnyView();
    a.intra_shown = ch.intra;
    a.intra_colored = ch.intra_colored;
    a.vectors_drawn = ch.vectors || ch.BitsMvOverlay();
}

// The input seen through a window that counts how far it has moved, so a look ahead can return.
class CountingSource : public NaluSource
{
public:
    explicit CountingSource(NaluSource &source) : m_source(source) {}
    int GetByte() override
    {
        const int c = m_source.GetByte();
        if (c >= 0)
            ++m_moved;
        return c;
    }
    int Read(uint8_t *dst, int n) override
    {
        const int got = m_source.Read(dst, n);
        m_moved += got;
        return got;
    }
    bool SeekBack(int n) override
    {
        if (!m_source.SeekBack(n))
            return false;
        m_moved -= n;
        return true;
    }
    long long Moved() const { return m_moved; }

private:
    NaluSource &m_source;
    long long m_moved = 0;
};

// Whether another slice follows in the stream; the position is left where it was. A picture's decoding
// ends with its last macroblock, so this is how the run knows that the picture just decoded was the
// last one: the questions come between pictures only.
bool MoreSlices(H264DecoderState &dec, NaluPtr &scratch)
{
    if (!dec.bitsfile)
        return false;
    if (!scratch)
        scratch = dec_AllocNALU(kNaluCapacity);
    CountingSource source(*dec.bitsfile);
    bool found = false;
    for (;;) {
        const int ret = dec.input.FileFormat == 1 ? GetRTPNALU(source, scratch.get())
                                                  : GetAnnexbNALU(source, scratch.get());
        if (ret == 0)
            break;
        if (ret > 0 &&
            (scratch->nal_unit_type == NALU_TYPE_SLICE || scratch->nal_unit_type == NALU_TYPE_IDR)) {
            found = true;
            break;
        }
    }
    long long back = source.Moved();
    while (back > 0) {
        const int step = static_cast<int>(std::min<long long>(back, 1 << 30));
        if (!dec.bitsfile->SeekBack(step))
            break;
        back -= step;
    }
    return found;
}

// The squared differences come from the picture state's square table: a sample difference is at most
// 255 either way. An error-free plane is 60 dB, and *exact says so.
double Psnr(const DecoderImage &img, const uint8_t *a, const uint8_t *b, size_t n, bool *exact)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += img.quad[std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]))];
    *exact = n == 0 || sum / n < 1e-10;
    if (*exact)
        return 60.0;
    return 10.0 * std::log10(255.0 * 255.0 * n / sum);
}

// A run that found no picture says why, whichever entry ran it. A file without one slice after a start
// code is most often not a byte stream at all (the encoder's RTP packet files are one such): saying so
// beats a run that ends well with nothing. One that opens with a start code is a byte stream cut before
// its first slice, and an empty file is only empty. Skipped data partitions have had their own line.
void EndWithoutPicture(const H264DecoderState &dec)
{
    if (dec.advisories & kAdvisoryPartitions)
        return;
    if (dec.input_empty)
        h264_fatal_error(zn::Format("%s is empty", dec.input.infile.c_str()), kH264StreamErrorCode);
    if (dec.opens_with_start_code)
        h264_fatal_error(zn::Format("%s is cut before its first picture: the byte stream ends before its "
                                    "first slice",
                                    dec.input.infile.c_str()),
                         kH264StreamErrorCode);
    h264_fatal_error(zn::Format("%s holds no picture of an H.264 byte stream: the decoder reads byte "
                                "streams only, whose units follow start codes 00 00 01 (a file of "
                                "RTP packets is not one)",
                                dec.input.infile.c_str()),
                     kH264StreamErrorCode);
}

} // namespace

LeakyBucketResult h264dec_init_params(DecoderParams &input, const std::string &infile,
                                      const std::string &outfile, const std::string &leakyBucketFile)
{
    using zn::LogLevel;
    input = DecoderParams{};
    input.infile = infile;
    input.output_given = !outfile.empty();
    input.outfile = outfile;
    input.FileFormat = 0;
    input.ref_frames = 5;
    input.Rate_decoder = 500000;
    input.B_decoder = 104000;
    input.F_decoder = 73000;
    input.LeakyBucketParamFile = leakyBucketFile;

    const std::string dashes(74, '-');
    zn::Log(LogLevel::Info, dashes + "\n");
    zn::LogF(LogLevel::Info, " Input H.26L bitstream                  : %s \n", input.infile.c_str());
    zn::LogF(LogLevel::Info, " Output decoded YUV 4:2:0               : %s \n", input.outfile.c_str());
    zn::LogF(LogLevel::Info, " Output status file                     : %s \n", "log.dec");
    zn::Log(LogLevel::Info, dashes + "\n");
    zn::LogF(LogLevel::Info, " Rate_decoder        : %8ld \n", static_cast<long>(input.Rate_decoder));
    zn::LogF(LogLevel::Info, " B_decoder           : %8ld \n", static_cast<long>(input.B_decoder));
    zn::LogF(LogLevel::Info, " F_decoder           : %8ld \n", static_cast<long>(input.F_decoder));
    zn::LogF(LogLevel::Info, " LeakyBucketParamFile: %s \n", input.LeakyBucketParamFile.c_str());
    return check_leaky_buckets(input);
}

namespace {

// The output takes its name when the run ends (the stream's end, a stop, or an error after whole
// pictures went out); a run that wrote no picture keeps the old file. False, its box shown, when the
// output could not be saved.
bool EndOutput(zn::FileReplacement &out, const H264ViewSink &sink)
{
    if (!out.Active())
        return true;
    if (sink.PicturesWritten() == 0) {
        out.Abandon();
        return true;
    }
    if (out.Commit())
        return true;
    zn::ShowMessage(zn::Format("Cannot complete the output file %s", out.Path().c_str()) + "\r\n" +
                        out.NotSavedText(),
                    zn::MsgButtons::Ok, zn::MsgIcon::Error);
    return false;
}

} // namespace

std::string h264dec_summary(const PictureCounters &counters)
{
    return zn::Format("Number of Frames Decoded\t: %d", counters.decoded) +
           zn::Format("\r\n\tI: %d;    P: %d;    B: %d", counters.i, counters.p, counters.b);
}

void H264Decoder(const std::string &infile, const std::string &outfile, const std::string &leakyBucketFile,
                 bool frameByFrame, bool mbBitsShown, H264DecoderHost *host)
{
    H264DecoderState dec;
    h264dec_init_params(dec.input, infile, outfile, leakyBucketFile);
    zn::FileReplacement out;
    if (dec.input.output_given && !out.Begin(dec.input.outfile, "~yuv"))
        h264_fatal_error(zn::Format("Error open output file %s ", dec.input.outfile.c_str()) + "\r\n" +
                             out.NotSavedText(),
                         500);
    h264dec_open_annexb(dec);

    H264ViewSink sink(host, dec.input.output_given ? &out : nullptr);
    dec.sink = &sink;
    // A write that failed has shown its box: the run ends there.
    const auto endOnFailedOutput = [&] {
        if (sink.OutputFailed())
            throw zn::RunAborted("Cannot write the output file " + dec.input.outfile, zn::kMessageShown);
    };
    int advisories = 0;
    auto decode = [&] {
        SetAnalysisChoices(dec, host);
        int result = 0;
        try {
            result = h264dec_decode_picture(dec, true);
        } catch (...) {
            // A run error inside a picture that uses what the decoder reads past is most likely its
            // consequence: the line that says so must not be lost with the run.
            AppendAdvisories(dec, advisories, host);
            throw;
        }
        AppendAdvisories(dec, advisories, host);
        endOnFailedOutput();
        return result;
    };

    try {
        zn::ForgetKeyPresses();
        NaluPtr lookahead;
        const bool anyPicture = decode() != kEndOfStream;
        if (!anyPicture)
            EndWithoutPicture(dec);
        bool stopped = false; // by an answer No
        if (anyPicture && MoreSlices(dec, lookahead)) {
            // The last answer to either box; Cancel in the step box stops the steps until a Yes.
            std::optional<zn::MsgAnswer> last;
            for (;;) {
                if (mbBitsShown && host)
                    host->h264dec_append_text(
                        zn::Format("\r\nMax MB Bits Usage\t\t= %d [bits]\r\n", dec.analysis.mb_bits_max));
                dec_clear_picture_counters(dec);
                if (zn::TakeKeyPress()) {
                    last = zn::ShowMessage(kInterrupted, zn::MsgButtons::YesNo, zn::MsgIcon::Question);
                    stopped = *last == zn::MsgAnswer::No;
                    if (stopped)
                        break;
                }
                if (frameByFrame && last != zn::MsgAnswer::Cancel) {
                    const int frame = host ? h264dec_frame_number(*host) : dec.picture_counters.decoded + 1;
                    last = zn::ShowMessage(
                        zn::Format("Decode frame %1d in bitstream\n(Cancel to continue automatically)",
                                   frame),
                        zn::MsgButtons::YesNoCancel, zn::MsgIcon::Question, "Zantho");
                    stopped = *last == zn::MsgAnswer::No;
                    if (stopped)
                        break;
                }
                if (decode() == kEndOfStream || !MoreSlices(dec, lookahead))
                    break;
            }
        }
        // The units after the last slice are read as well (no picture follows): a parameter set cut
        // short there is told as the first one's is.
        if (anyPicture && !stopped)
            decode();
        h264dec_output_stored_picture(dec, dec.analysis.vis_pic_type);
        endOnFailedOutput();
    } catch (...) {
        // An error still outputs the whole pictures decoded (h264dec_decode_picture): they are saved.
        dec.sink = nullptr;
        EndOutput(out, sink);
        throw;
    }
    if (host)
        host->h264dec_append_text(h264dec_summary(dec.picture_counters));
    dec.sink = nullptr;
    if (!EndOutput(out, sink))
        throw zn::RunAborted("Cannot complete the output file " + dec.input.outfile, zn::kMessageShown);
}

bool H264DecodeFirstFrame(const std::string &infile, const std::string &leakyBucketFile, int &height,
                          int &width, std::vector<uint8_t> planes[3])
{
    H264DecoderState dec;
    h264dec_init_params(dec.input, infile, "", leakyBucketFile);
    h264dec_open_annexb(dec);
    if (h264dec_decode_picture(dec, false) == kEndOfStream) {
        EndWithoutPicture(dec);
        return false;
    }
    if (h264dec_copy_stored_picture(dec, planes, width, height))
        return true;
    // A non-reference first picture never becomes the stored picture: it is taken as decoded.
    const H264PictureRef p = h264dec_current_picture_ref(dec, 0);
    if (!h264dec_copy_picture(p, planes))
        return false;
    width = p.width;
    height = p.height;
    return true;
}

bool snr(DecoderSnr &record, const DecoderImage &img, const H264PictureRef &picture,
         const std::string &referenceFile, int frame)
{
    if (!picture.y || frame < 0)
        return false;
    const size_t luma = static_cast<size_t>(picture.width) * picture.height, chroma = luma / 4;
    zn::FilePtr ref(std::fopen(referenceFile.c_str(), "rb"));
    if (!ref || std::fseek(ref.get(), static_cast<long>((luma + 2 * chroma) * static_cast<size_t>(frame)),
                           SEEK_SET) != 0)
        return false;
    std::vector<uint8_t> y(luma), u(chroma), v(chroma);
    if (std::fread(y.data(), 1, luma, ref.get()) != luma ||
        std::fread(u.data(), 1, chroma, ref.get()) != chroma ||
        std::fread(v.data(), 1, chroma, ref.get()) != chroma)
        return false;
    const uint8_t *const planes[3][2] = {{picture.y, y.data()}, {picture.u, u.data()}, {picture.v, v.data()}};
    float *const current[3] = {&record.snr_y, &record.snr_u, &record.snr_v};
    float *const average[3] = {&record.snr_ya, &record.snr_ua, &record.snr_va};
    for (int c = 0; c < 3; ++c) {
        bool exact = false;
        *current[c] = static_cast<float>(Psnr(img, planes[c][0], planes[c][1], c ? chroma : luma, &exact));
        // The averages are over the pictures whose plane has errors: an error-free plane counted at its
        // 60 dB would pull down planes above it. Error-free in every picture so far, they stay at 60.
        if (!exact) {
            record.erred_sum[c] += *current[c];
            ++record.erred_pictures[c];
        }
        *average[c] = record.erred_pictures[c] > 0
                          ? static_cast<float>(record.erred_sum[c] / record.erred_pictures[c])
                          : *current[c];
    }
    if (record.frames == 0) {
        record.snr_y1 = record.snr_y;
        record.snr_u1 = record.snr_u;
        record.snr_v1 = record.snr_v;
    }
    ++record.frames;
    return true;
}
