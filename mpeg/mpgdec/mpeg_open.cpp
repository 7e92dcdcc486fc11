// The document opener for MPEG streams: checks the start code, decodes until the first frame is
// output (a field-coded start runs on to its first complete frame) and converts it to colour.
#include "mpeg/mpgdec/mpeg_open.h"

#include "image/cdib.h"
#include "mpeg/mpgdec/mpeg_decoder.h"
#include "platform/messages.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>

// Returns -1 after any failure, or the image's block size once the first frame has reached it; the
// decoder's frame sink is this image, so decoding stops as soon as one frame is output.
int PrepareDibforMpegFile(CDib *dib, const std::string &path)
{
    dib->m_path = path;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT)
            zn::ShowMessage("Sorry, MPEG File not Found");
        else if (errno == EACCES)
            zn::ShowMessage("Sorry, Access Denied to MPEG file");
        return -1;
    }
    dib->m_title = zn::FileName(path);
    unsigned char head[4] = {};
    size_t got = std::fread(head, 1, 4, f);
    std::fclose(f);
    // Only bytes 2 and 3 are tested: 0x01 then 0xBA marks a system stream and 0x01 then 0xB3 an
    // elementary stream, and anything else is refused.
    bool system = got == 4 && head[2] == 0x01 && head[3] == 0xBA;
    if (got < 4 || head[2] != 0x01 || (head[3] != 0xB3 && head[3] != 0xBA)) {
        dib->m_bValid = 0;
        zn::ShowMessage("Selected file is not an MPEG file");
        return -1;
    }

    zn::MpegFileInput input(path);
    zn::CMpegDecoder dec;
    dec.system_stream = system ? 1 : 0;
    dec.dib_sink = dib;
    try {
        dec.mpgdec_initbits(&input);
        if (!dec.gethdr()) {
            zn::ShowMessage("MpegDecoder - This is not a valid Mpeg file");
            return -1;
        }
        dec.mpgdec_initdecoder();
        if (!dib->Create24(dec.coded_width, dec.coded_height)) {
            zn::ShowMessage(
                "PrepareDibforMpegFile - Target memory space to small. This error should never occur");
            return -1;
        }
        dib->m_title = zn::TitleWithoutExtension(path);
        // Counts a frame unless the picture was a second field, and keeps I (1) or P (2) as the
        // anchor type for later pictures; a B picture leaves it unchanged.
        auto bookkeeping = [&] {
            if (!dec.second_field)
                ++dec.frame_count;
            if (dec.picture_coding_type == 1)
                dec.ref_picture_type = 1;
            else if (dec.picture_coding_type == 2)
                dec.ref_picture_type = 2;
        };
        dec.mpgdec_getpicture(0);
        bookkeeping();
        // A field-coded start needs a second picture before a frame is complete, so decoding
        // continues until the sink has received one.
        while (!dec.frames_output) {
            if (!dec.gethdr()) {
                // At the end code, a held frame is flushed only if at least one frame was counted.
                if (dec.frame_count)
                    dec.mpgdec_lastframe(dec.frame_count);
                break;
            }
            dec.mpgdec_getpicture(dec.frame_count);
            bookkeeping();
        }
    } catch (const zn::RunAborted &) {
        return -1; // its message has been shown
    }
    if (!dec.frames_output) {
        zn::ShowMessage("MpegDecoder - This is not a valid Mpeg file");
        return -1;
    }
    // Scales the header's bit rate value by 0.4, so 3750 becomes 1500; a variable-rate stream sets
    // no rate.
    if (!dec.vbr)
        dib->SetBitRate(static_cast<int>(dec.bit_rate_value * 0.4));
    dec.mpgdec_freedecoder();
    dib->m_bValid = 1;
    return dib->m_nBlockSize;
}
