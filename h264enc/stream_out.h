// Annex B output: every NAL unit behind a start code (00 00 01, with a leading zero byte for units
// whose start code is long), written to the stream file as it is made; and the stream start and end of
// a run, which open the writer chosen by OutFileMode and send the two parameter sets first.
#pragma once

#include "h264dec/h264_shared.h"
#include "h264enc/rtp_out.h"
#include "platform/file.h"
#include "platform/file_replace.h"

#include <string>

namespace h264enc {

struct EncoderRun;

class AnnexBOutput
{
public:
    // Starts the stream in a temporary beside path. Failure ends the run ("Fatal: cannot open
    // bitstream file '%s', exit (-1)", code -1).
    void open(const std::string &path);
    // Writes one unit, header byte built from its fields; returns 8 x len + 24, plus 8 for the zero byte
    // of a start code longer than 3.
    int write_annexb_unit(NALU &nalu);
    // The stream takes the file's name; a run that never gets here keeps the old file.
    void close();
    bool IsOpen() const { return m_out.File() != nullptr; }
    // The file being written, for a caller that replaces it together with another.
    zn::FileReplacement &Replacement() { return m_out; }

private:
    zn::FileReplacement m_out;
};

// The writer chosen for a run.
struct StreamOutput
{
    int mode = 0; // OutFileMode: 0 Annex B, 1 RTP
    AnnexBOutput annexb;
    RtpOutput rtp;
    RtpCounters *rtp_counters = &ProcessRtpCounters();
    int WriteNalu(NALU &nalu);
    // The stream file of the writer of `mode`.
    zn::FileReplacement &Replacement() { return mode == 1 ? rtp.Replacement() : annexb.Replacement(); }
};

// Opens OutputFile with the writer of OutFileMode and writes the SPS and PPS units (their bits are in
// none of the run's totals). Returns 0.
int h264enc_start_stream(EncoderRun &run);
// The stream takes its name alone. A run replaces it together with its leaky-bucket file (init_buffer).
void h264enc_end_stream(EncoderRun &run);

} // namespace h264enc
