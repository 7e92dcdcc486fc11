// Fuzzes whole-stream decoding through the decoder object: valid parameter sets chosen by the first
// byte (CAVLC or CABAC, frames, fields or MBAFF), then the rest as a byte stream of further units
// (slice headers, slice data, parameter sets, anything), decoded picture by picture as a run does.
#include "h264/support/mb_writer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    h264test::DecodePictures(h264test::WholeStreamFromBytes(data, size));
    return 0;
}
