// Fuzzes the band factor files of "-Fsteps", "-Fweights" and the progressive visual weights: the
// reader on any text, then every band factor of a few decomposition shapes.
#include "fuzz_temp_dir.h"
#include "jpeg2000/factor_file.h"
#include "jpeg2000/local_services.h"

#include "platform/errors.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zn::j2k;
    const FuzzTempDir tmp;
    if (!tmp.ok())
        return 0;
    const std::string path = tmp.dir() + "factors";
    if (!WriteFuzzFile(path, data, size))
        return 0;
    J2kRun run;
    try {
        quant_factor_file file = read_quant_factor_file(path.c_str(), 4);
        for (const factor_segment &s : file.segments)
            for (int levels : {0, 1, 5})
                for (int level = 0; level <= levels; ++level)
                    for (int band = 0; band < 64; ++band)
                        segment_band_factor(s, levels, level, band);
    } catch (const zn::RunAborted &) {
    }
    return 0;
}
