// Fuzzes the decoder's leaky-bucket check: the whole input is the parameter file (a count and records
// of rate, buffer size and fullness, most significant byte first); the decoder's rate is fixed.
#include "fuzz_temp_dir.h"
#include "h264dec/decoder_records.h"
#include "h264dec/leaky_buckets.h"
#include "platform/errors.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzTempDir tmp;
    if (!tmp.ok())
        return 0;
    const std::string file = tmp.dir() + "H264LeakyBucketParam.cfg";
    WriteFuzzFile(file, data, size);
    DecoderParams input;
    input.LeakyBucketParamFile = file;
    try {
        check_leaky_buckets(input);
    } catch (const zn::RunAborted &) {
        // an incomplete file ends the run
    }
    return 0;
}
