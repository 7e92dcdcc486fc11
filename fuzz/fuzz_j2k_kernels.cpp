// Fuzzes the wavelet kernel readers: the input becomes a float and an integer kernel file, and also
// a signalled kernel for the decoder builder; each kernel that loads then transforms a short row.
#include "fuzz_temp_dir.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_kernels.h"
#include "jpeg2000/wavelet_transform.h"

#include "platform/errors.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Runs a nine-sample row through lift_analysis and then lift_synthesis, once with first 0 and once
// with 1.
void Exercise(const zn::j2k::wavelet_kernel &k)
{
    using namespace zn::j2k;
    for (int first = 0; first < 2; ++first) {
        float in[9] = {1, -2, 3, 7, 0, 5, -8, 2, 4}, lo[9], hi[9], back[9];
        lift_analysis(k, in, 9, first, lo, hi);
        lift_synthesis(k, lo, hi, 9, first, back);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zn::j2k;
    const FuzzTempDir tmp;
    if (!tmp.ok())
        return 0;
    const std::string root = tmp.dir() + "kernels";
    // Both kinds get the same input bytes as "kernel-000" in their own subfolder; a failed
    // create_directories shows up as a failed write, which ends the input.
    for (const char *kind : {"float_lifting", "int_lifting"}) {
        std::error_code failed;
        std::filesystem::create_directories(root + "/" + kind, failed);
        if (!WriteFuzzFile(root + "/" + kind + "/kernel-000", data, size))
            return 0;
    }
    for (int type : {kKernelFloatLifting, kKernelIntLifting}) {
        // Each attempt has its own J2kRun, and catching RunAborted lets a rejected kernel end only
        // that attempt.
        J2kRun run;
        try {
            wavelet_kernel k;
            k.type = type;
            load_kernel("0", root.c_str(), k);
            if (type == kKernelFloatLifting)
                Exercise(k);
        } catch (const zn::RunAborted &) {
        }
    }
    user_kernel_spec signalled;
    size_t p = 0;
    // Re-reads the input from its first byte and yields 0 once it runs out, so any input fills the
    // whole spec.
    auto next = [&]() -> int { return p < size ? data[p++] : 0; };
    // The moduli keep num_steps in 0..9, tap_count in 0..8 and shift in 0..33.
    signalled.num_steps = next() % 10;
    for (int s = 0; s < 8; ++s) {
        signalled.tap_count[s] = next() % 9;
        signalled.shift[s] = next() % 34;
        for (int t = 0; t < 7; ++t)
            signalled.taps[s][t] = int16_t(next() << 8 | next());
    }
    for (int type : {kKernelFloatLifting, kKernelIntLifting}) {
        J2kRun run;
        try {
            wavelet_kernel k;
            k.type = type;
            // Builds the kernel from the signalled spec alone, with nullptr as the first argument.
            build_decoder_kernel(nullptr, &signalled, k);
        } catch (const zn::RunAborted &) {
        }
    }
    return 0;
}
