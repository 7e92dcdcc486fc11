// Scalable MPEG-2 streams for tests: sequence header and extension, the sequence scalable extension,
// then per picture its header, coding extension and spatial scalable extension, and one slice per
// macroblock row whose macroblocks carry the modes the test gives.
#include "mpeg/mpgdec/scalable_stream.h"

#include "mpeg/mpgdec/stream_bits.h"

namespace zntest {

namespace {

void PutDigits(StreamBits &w, const std::string &digits)
{
    for (char ch : digits)
        if (ch == '0' || ch == '1')
            w.Put(ch == '1' ? 1 : 0, 1);
}

void PutSequence(StreamBits &w, int width, int height, int scalableMode)
{
    w.Mpeg2Sequence(width, height, true);
    if (scalableMode < 0)
        return;
    w.StartCode(0xB5);
    w.Put(5, 4); // sequence scalable extension
    w.Put(static_cast<uint32_t>(scalableMode), 2);
    w.Put(1, 4); // layer 1
    if (scalableMode == 1) {
        w.Put(static_cast<uint32_t>(width / 2), 14); // lower layer of half the size
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(height / 2), 14);
        w.Put((1 << 15) | (2 << 10) | (1 << 5) | 2, 20); // subsampled by 1/2 both ways
    }
}

void PutPictureHeaders(StreamBits &w, const CodedPicture &pic, int temporalReference)
{
    w.StartCode(0x00);
    w.Put(static_cast<uint32_t>(temporalReference), 10);
    w.Put(static_cast<uint32_t>(pic.type), 3);
    w.Put(0xFFFF, 16);
    if (pic.type >= 2)
        w.Put(7, 4); // full_pel_forward_vector 0, forward_f_code 7 (unused in MPEG-2)
    if (pic.type == 3)
        w.Put(7, 4);
    w.Put(0, 1); // no extra information
    w.StartCode(0xB5);
    w.Put(8, 4); // picture coding extension
    w.Put(pic.type >= 2 ? 1 : 15, 4);
    w.Put(pic.type >= 2 ? 1 : 15, 4);
    w.Put(pic.type == 3 ? 1 : 15, 4);
    w.Put(pic.type == 3 ? 1 : 15, 4);
    w.Put(0, 2); // DC precision 8 bits
    w.Put(3, 2); // frame picture
    w.Put(0, 1); // top_field_first
    w.Put(pic.framePredFrameDct ? 1 : 0, 1);
    w.Put(0, 5); // concealment, q_scale_type, intra_vlc_format, alternate_scan, repeat_first_field
    w.Put(1, 1); // chroma_420_type
    w.Put(1, 1); // progressive_frame
    w.Put(0, 1); // no composite display information
    if (pic.weightTable < 0)
        return;
    w.StartCode(0xB5);
    w.Put(9, 4);  // picture spatial scalable extension
    w.Put(0, 10); // lower layer temporal reference
    w.Put(1, 1);
    w.Put(0, 15); // lower layer offsets 0
    w.Put(1, 1);
    w.Put(0, 15);
    w.Put(static_cast<uint32_t>(pic.weightTable), 2);
    w.Put(3, 2); // lower layer progressive; deinterlaced field select
}

void PutNonIntraBlock(StreamBits &w, int level)
{
    if (level == 1) {
        w.Put(2, 2); // first coefficient (0, 1): "1", then its sign
    } else {
        w.Put(1, 6); // escape, run 0, 12-bit level
        w.Put(0, 6);
        w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
    }
    w.Put(2, 2); // end of block
}

} // namespace

std::vector<uint8_t> ScalableStream(int width, int height, int scalableMode,
                                    const std::vector<CodedPicture> &pictures, bool endCode)
{
    StreamBits w;
    PutSequence(w, width, height, scalableMode);
    const int mbWidth = width / 16;
    int temporalReference = 0;
    for (const CodedPicture &pic : pictures) {
        PutPictureHeaders(w, pic, temporalReference++);
        int pred[3] = {128, 128, 128};
        for (size_t mb = 0; mb < pic.macroblocks.size(); ++mb) {
            if (mb % static_cast<size_t>(mbWidth) == 0) {
                w.StartCode(static_cast<uint8_t>(mb / static_cast<size_t>(mbWidth) + 1));
                w.Put(8, 5); // quantiser_scale_code
                w.Put(0, 1);
                pred[0] = pred[1] = pred[2] = 128;
            }
            const CodedMacroblock &m = pic.macroblocks[mb];
            w.Put(1, 1); // address increment 1
            PutDigits(w, m.modes);
            if (m.intraLevel >= 0) {
                for (int b = 0; b < 6; ++b) {
                    const int c = b < 4 ? 0 : b - 3;
                    w.PutDc(m.intraLevel - pred[c], c != 0);
                    pred[c] = m.intraLevel;
                    w.Put(2, 2); // end of block
                }
            } else {
                for (int b = 0; b < m.codedBlocks; ++b)
                    PutNonIntraBlock(w, m.level);
                pred[0] = pred[1] = pred[2] = 128; // a non-intra macroblock resets the DC predictors
            }
        }
    }
    if (endCode)
        w.StartCode(0xB7);
    w.Align();
    return w.Bytes();
}

} // namespace zntest
