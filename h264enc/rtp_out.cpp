// RTP packet writer.
#include "h264enc/rtp_out.h"

#include "h264enc/nal_unit.h"
#include "platform/format.h"

#include <cerrno>

namespace h264enc {

namespace {
// Writes low byte first, so 0x01020304 becomes 04 03 02 01.
void PutLe32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}
} // namespace

// A function-local static, made at the first call and shared by every run of the process.
RtpCounters &ProcessRtpCounters()
{
    static RtpCounters counters;
    return counters;
}

// The first call ignores tr and starts both the timestamp and last_tr at 0. For example, a step
// from 250 to 2 gives d = -248, adjusted to 8, which adds 8000. A step back of 1 to 10 stays
// negative and lowers the timestamp modulo 2^32.
void advance_rtp_timestamp(RtpCounters &c, int tr)
{
    if (c.last_tr == -1) {
        c.timestamp = 0;
        c.last_tr = 0;
        return;
    }
    int d = tr - c.last_tr;
    if (d < -10)
        d += 256;
    c.timestamp += static_cast<uint32_t>(1000 * d);
    c.last_tr = tr;
}

std::vector<uint8_t> ComposeRtpRecord(NALU &nalu, RtpCounters &c)
{
    // Stored before the copy below, so the payload carries the header byte.
    nalu.buf[0] = NaluHeaderByte(nalu);
    const unsigned v = 2, p = 0, x = 0, cc = 0, pt = 105;
    const unsigned m = nalu.prefix_length == 4 ? 1 : 0;
    const uint32_t ssrc = 0x12345678;
    // The length field counts the 12 header bytes plus the unit. The reserve adds the 8 bytes of
    // the length and time fields.
    const int packetLength = nalu.len + 12;
    std::vector<uint8_t> rec;
    rec.reserve(static_cast<size_t>(packetLength) + 8);
    PutLe32(rec, static_cast<uint32_t>(packetLength));
    PutLe32(rec, 0xFFFFFFFFu);
    rec.push_back(static_cast<uint8_t>(v + 4 * p + 8 * x + 16 * cc));
    // With pt 105 this byte is 210, or 211 when the marker is set.
    rec.push_back(static_cast<uint8_t>(m + 2 * pt));
    rec.push_back(static_cast<uint8_t>(c.seq & 0xFF));
    rec.push_back(static_cast<uint8_t>((c.seq >> 8) & 0xFF));
    ++c.seq;
    PutLe32(rec, c.timestamp);
    PutLe32(rec, ssrc);
    rec.insert(rec.end(), nalu.buf.begin(), nalu.buf.begin() + nalu.len);
    return rec;
}

void RtpOutput::create_rtp_output(const std::string &path)
{
    if (!m_out.Begin(path, "~rtp"))
        h264_fatal_error(zn::Format("Fatal: cannot open bitstream file '%s', exit (-1)\n", path.c_str()) +
                             m_out.NotSavedText(),
                         kH264StreamErrorCode);
}

int RtpOutput::RTPWriteNALU(NALU &nalu, RtpCounters &c)
{
    const std::vector<uint8_t> rec = ComposeRtpRecord(nalu, c);
    std::FILE *f = m_out.File();
    // Cleared so that Fail receives fwrite's error, or 0 when there is no file.
    errno = 0;
    if (!f || std::fwrite(rec.data(), 1, rec.size(), f) != rec.size()) {
        m_out.Fail(errno);
        m_out.Abandon(); // gone before the box is read
        h264_fatal_error(zn::Format("Cannot write %d bytes of RTP packet to outfile, exit\n", nalu.len + 12) +
                             m_out.NotSavedText(),
                         kH264StreamErrorCode);
    }
    // The unit's size in bits, header and length fields excluded.
    return nalu.len * 8;
}

void RtpOutput::close_rtp_output()
{
    if (m_out.Active() && !m_out.Commit())
        h264_fatal_error("Fatal: cannot close bitstream file, exit (-1)\n" + m_out.NotSavedText(),
                         kH264StreamErrorCode);
}

} // namespace h264enc
