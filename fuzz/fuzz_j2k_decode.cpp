// Fuzzes the whole JPEG2000 decoder: code-stream reader, tile structures, packet heads and bodies,
// block decoding and the row loop, on any bytes. The first byte chooses discarded levels, error
// resilience and the plain decoding passes; the rest is the code-stream (our header layout).
// A header may declare any picture: the decoder builds its structures against its own memory limit
// (run with -rss_limit_mb), and only the rows that follow are capped at 2^18 samples per component,
// which keeps runs per second up. The bytes the decoder reports having used must lie in the input.
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    int32_t used = 0;
    try {
        j2ktest::DecodeBytes(std::vector<uint8_t>(data + 1, data + size), j2ktest::FuzzTargetOptions(data[0]),
                             &used);
    } catch (const zn::RunAborted &) {
        // The run ended with its message: the expected outcome for damaged streams.
        return 0;
    }
    if (used < 0 || size_t(used) > size - 1)
        __builtin_trap(); // a count of bytes that were never read
    return 0;
}
