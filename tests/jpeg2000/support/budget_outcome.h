// One encoder run at a byte budget, as the budget tests judge it: the stream written, or the
// refusal and the least budget it names.
#pragma once

#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/whole_stream.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

namespace j2ktest {

inline const char kTooSmall[] = "Requested target bit-rate is probably too small to accommodate the global "
                                "header, let alone any coded subband samples!";

struct Outcome
{
    bool refused = false;
    int64_t least = -1; // named by the refusal
    std::string shown;
    std::vector<uint8_t> bytes;
};

inline Outcome EncodeOutcome(const zn::j2k::memory_image &image, const CodecSettings &s,
                             const std::vector<std::string> &args, int64_t budget,
                             const zntest::ScratchDir &dir)
{
    zn::MessageRecorder rec;
    Outcome o;
    const std::string path = dir.File("b.j2k");
    std::remove(path.c_str());
    try {
        auto bytes = EncodeImage(image, s, args, budget, path);
        o.bytes.assign(bytes.begin(), bytes.end());
    } catch (const zn::RunAborted &) {
        o.refused = true;
    }
    o.shown = ShownText(rec);
    o.least = NamedLeastBudget(o.shown);
    return o;
}

} // namespace j2ktest
