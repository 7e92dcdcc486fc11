// Annex B writer and the stream start and end of a run.
#include "h264enc/stream_out.h"

#include "h264enc/enc_param_sets.h"
#include "h264enc/enc_run.h"
#include "h264enc/nal_unit.h"
#include "platform/format.h"

#include <cerrno>

namespace h264enc {

void AnnexBOutput::open(const std::string &path)
{
    // Begin writes into a temporary tied to path (suffix "~264"). On failure, NotSavedText is
    // appended to the message before the run ends.
    if (!m_out.Begin(path, "~264"))
        h264_fatal_error(zn::Format("Fatal: cannot open bitstream file '%s', exit (-1)\n", path.c_str()) +
                             m_out.NotSavedText(),
                         kH264StreamErrorCode);
}

int AnnexBOutput::write_annexb_unit(NALU &nalu)
{
    std::FILE *f = m_out.File();
    if (!f)
        h264_fatal_error("Fatal: bitstream file is not open, exit (-1)\n", kH264StreamErrorCode);
    int bits = 0;
    static const uint8_t zero = 0;
    static const uint8_t startCode[3] = {0, 0, 1};
    errno = 0;
    bool ok = true;
    // A prefix longer than 3 gets a leading zero byte, giving a 4-byte start code (8 extra bits).
    if (nalu.prefix_length > 3) {
        ok = std::fwrite(&zero, 1, 1, f) == 1;
        bits += 8;
    }
    ok = ok && std::fwrite(startCode, 1, 3, f) == 3;
    // A unit must have at least its header byte and no more than its buffer holds; otherwise it is
    // treated as a failed write.
    if (nalu.len < 1 || nalu.len > static_cast<int>(nalu.buf.size()))
        ok = false;
    if (ok) {
        // Byte 0 is overwritten with the header built from the unit's fields just before writing.
        nalu.buf[0] = NaluHeaderByte(nalu);
        ok = std::fwrite(nalu.buf.data(), 1, static_cast<size_t>(nalu.len), f) ==
             static_cast<size_t>(nalu.len);
    }
    // Flushing after each unit makes a write error show up at this unit. errno is read before the
    // file is abandoned and the run ends.
    if (!ok || std::fflush(f) != 0) {
        m_out.Fail(errno);
        m_out.Abandon(); // gone before the box is read
        h264_fatal_error(zn::Format("Fatal: cannot write %d bytes to bitstream file, exit (-1)\n", nalu.len) +
                             m_out.NotSavedText(),
                         kH264StreamErrorCode);
    }
    // Example: a 10-byte unit with a 4-byte start code returns 8 + 80 + 24 = 112 bits.
    return bits + 8 * nalu.len + 24;
}

void AnnexBOutput::close()
{
    // The file is committed only when a replacement is active, so closing an unopened writer does
    // nothing.
    if (m_out.Active() && !m_out.Commit())
        h264_fatal_error("Fatal: cannot close bitstream file, exit (-1)\n" + m_out.NotSavedText(),
                         kH264StreamErrorCode);
}

int StreamOutput::WriteNalu(NALU &nalu)
{
    // Mode 1 sends the unit through RTP with the run's counters; any other mode writes Annex B.
    if (mode == 1)
        return rtp.RTPWriteNALU(nalu, *rtp_counters);
    return annexb.write_annexb_unit(nalu);
}

int h264enc_start_stream(EncoderRun &run)
{
    run.out.mode = run.input.OutFileMode;
    switch (run.input.OutFileMode) {
    case 0:
        run.out.annexb.open(run.input.OutputFile);
        break;
    case 1:
        run.out.rtp.create_rtp_output(run.input.OutputFile);
        break;
    default:
        h264_fatal_error(zn::Format("Output File Mode %d not supported", run.input.OutFileMode), 1);
    }
    // The SPS goes out before the PPS; the bit counts returned by WriteNalu are discarded.
    NaluPtr sps = make_sps_nalu(run);
    run.out.WriteNalu(*sps);
    NaluPtr pps = make_pps_nalu(run);
    run.out.WriteNalu(*pps);
    return 0;
}

void h264enc_end_stream(EncoderRun &run)
{
    // The writer is chosen by the mode stored at stream start, not by re-reading the input.
    switch (run.out.mode) {
    case 0:
        run.out.annexb.close();
        break;
    case 1:
        run.out.rtp.close_rtp_output();
        break;
    default:
        h264_fatal_error(zn::Format("Output File Mode %d not supported", run.out.mode), 1);
    }
}

} // namespace h264enc
