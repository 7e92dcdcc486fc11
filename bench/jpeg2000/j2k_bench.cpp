// Encoding and decoding speed of our JPEG2000 codec against OpenJPEG on the camera picture (512 x 512),
// at 0.5 bpp and lossless, with the module's settings (4 levels, 32 x 32 code-blocks) against
// `opj_compress -n 5 -b 32,32 [-I -r 16] -threads 1`. Ours is engine CPU time from a picture in
// memory to the file and back; OpenJPEG's is the encode and decode time it prints. Medians of 5, given as
// throughput ours/OpenJPEG (above 1, ours is faster); the goal is at least 1.0, the first fence 1/3.
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/test_codec.h"

#include "support/test_support.h"

#include "bench/cpu_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The number after `key` in OpenJPEG's output, in milliseconds.
double Printed(const std::string &text, const std::string &key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size());
}
} // namespace

int main()
{
    const std::string png = zntest::PhotoPath("camera", "png");
    if (png.empty()) {
        std::fprintf(stderr, "camera picture missing: run scripts/photos <build>/photos\n");
        return 1;
    }
    zntest::ScratchDir dir;
    const std::string pgm = dir.File("camera.pgm");
    zntest::Run("convert " + zntest::ShellQuote(png) + " -colorspace Gray -depth 8 " +
                zntest::ShellQuote(pgm));
    zn::j2k::memory_image camera;
    if (!j2ktest::ReadPnm(pgm, camera)) {
        std::fprintf(stderr, "cannot read the camera picture\n");
        return 1;
    }
    struct Case
    {
        const char *name;
        bool lossless;
    };
    int status = 0;
    for (const Case &c : {Case{"0.5 bpp", false}, Case{"lossless", true}}) {
        j2ktest::CodecSettings s;
        s.levels = 4;
        s.reversible = c.lossless;
        const int64_t budget = c.lossless ? 0 : 16384;
        // Ours both as wall time (what OpenJPEG prints) and as CPU time; OpenJPEG's CPU time is its
        // whole process (start-up and picture file included), which a busy shared machine leaves
        // as the only steady pair.
        std::vector<double> enc, dec, enc_cpu, dec_cpu, opj_enc, opj_dec, opj_enc_cpu, opj_dec_cpu;
        for (int run = 0; run < 5; ++run) {
            auto w0 = std::chrono::steady_clock::now();
            const double t0 = znbench::OwnCpuSeconds();
            j2ktest::EncodeImage(camera, s, {"-Cblk", "32"}, budget, dir.File("ours.j2k"));
            auto w1 = std::chrono::steady_clock::now();
            const double t1 = znbench::OwnCpuSeconds();
            j2ktest::DecodeImage(dir.File("ours.j2k"));
            auto w2 = std::chrono::steady_clock::now();
            const double t2 = znbench::OwnCpuSeconds();
            enc.push_back(std::chrono::duration<double, std::milli>(w1 - w0).count());
            dec.push_back(std::chrono::duration<double, std::milli>(w2 - w1).count());
            enc_cpu.push_back(1000.0 * (t1 - t0));
            dec_cpu.push_back(1000.0 * (t2 - t1));
            std::string out;
            double c0 = znbench::ChildrenCpuSeconds();
            zntest::Run("opj_compress -i " + pgm + " -o " + dir.File("opj.j2k") +
                            " -n 5 -b 32,32 -threads 1" + (c.lossless ? "" : " -I -r 16") + " 2>&1",
                        &out);
            double c1 = znbench::ChildrenCpuSeconds();
            opj_enc.push_back(Printed(out, "encode time: "));
            opj_enc_cpu.push_back(1000.0 * (c1 - c0));
            zntest::Run("opj_decompress -i " + dir.File("opj.j2k") + " -o " + dir.File("opj.pgm") +
                            " -threads 1 2>&1",
                        &out);
            opj_dec.push_back(Printed(out, "decode time: "));
            opj_dec_cpu.push_back(1000.0 * (znbench::ChildrenCpuSeconds() - c1));
        }
        const double e = Median(enc), d = Median(dec), oe = Median(opj_enc), od = Median(opj_dec);
        const double ec = Median(enc_cpu), dc = Median(dec_cpu), oec = Median(opj_enc_cpu),
                     odc = Median(opj_dec_cpu);
        std::printf(
            "%-9s encode: ours %6.1f ms, OpenJPEG %6.1f ms, throughput ours/OpenJPEG %.2f;  CPU: ours "
            "%6.1f ms, OpenJPEG process %6.1f ms, throughput ours/OpenJPEG %.2f\n",
            c.name, e, oe, oe / e, ec, oec, oec / ec);
        std::printf(
            "%-9s decode: ours %6.1f ms, OpenJPEG %6.1f ms, throughput ours/OpenJPEG %.2f;  CPU: ours "
            "%6.1f ms, OpenJPEG process %6.1f ms, throughput ours/OpenJPEG %.2f\n",
            c.name, d, od, od / d, dc, odc, odc / dc);
        if (oe / e < 1.0 / 3.0 || od / d < 1.0 / 3.0)
            status = 1;
    }
    return status;
}
