// Saving an image over a file that is there: every save goes through the one replacement. A file with
// one name (the usual case) takes a temporary renamed over it; a file with a second hard link is
// written in place, its new contents made whole in a temporary first. The picture sizes give a small
// file (48 KiB), a large one (3 MiB) and, written in place, very large ones (72 and 192 MiB); an R(D)
// report of 1 MiB is added in place to the end of a 192 MiB file with a second link. The folder is
// $ZN_BENCH_DIR, else /tmp: the disk's sync is part of every save, so run it where the user's files live to
// see what a user waits for.
#include "image/cdib.h"
#include "platform/file_replace.h"
#include "platform/messages.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class Folder
{
public:
    Folder()
    {
        const char *base = std::getenv("ZN_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zn-save-bench-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_dir = pattern + "/";
    }
    ~Folder()
    {
        for (const char *name : {"one.bmp", "a.bmp", "b.bmp"})
            std::remove((m_dir + name).c_str());
        rmdir(m_dir.c_str());
    }
    std::string File(const char *name) const { return m_dir + name; }

private:
    std::string m_dir;
};

void Paint(CDib &dib, int side)
{
    dib.Create24(side, side);
    for (int k = 0; k < side; ++k) {
        uint8_t *p = dib.StoredRow(k);
        for (int x = 0; x < 3 * side; ++x)
            p[x] = static_cast<uint8_t>(x * 7 + k * 3);
    }
}

void SaveOver(benchmark::State &state, bool secondLink)
{
    const int side = static_cast<int>(state.range(0));
    const Folder folder;
    CDib dib;
    Paint(dib, side);
    const std::string path = folder.File(secondLink ? "a.bmp" : "one.bmp");
    zn::MessageRecorder boxes; // a failure would be a box, never a wait for an answer
    dib.SaveDibFile(path);
    if (secondLink)
        link(path.c_str(), folder.File("b.bmp").c_str());
    for (auto _ : state) {
        if (!dib.SaveDibFile(path)) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (54 + 3LL * side * side));
}

void BM_SaveOverSingleLinkFile(benchmark::State &state)
{
    SaveOver(state, false);
}

void BM_SaveOverHardLinkedFile(benchmark::State &state)
{
    SaveOver(state, true);
}

// Each report lands after the one before: the file grows by 1 MiB a save.
void BM_AppendToHardLinkedFile(benchmark::State &state)
{
    const Folder folder;
    CDib dib;
    Paint(dib, 8192);
    const std::string path = folder.File("a.bmp");
    zn::MessageRecorder boxes;
    dib.SaveDibFile(path);
    link(path.c_str(), folder.File("b.bmp").c_str());
    std::string report;
    for (int line = 0; report.size() < (1u << 20); ++line)
        report += "R(D) point " + std::to_string(line) + ": rate 1.2500 bpp, PSNR 33.21 dB\n";
    report.resize(1u << 20);
    for (auto _ : state) {
        if (!zn::ReplaceFileWithText(path, report, true).empty()) {
            state.SkipWithError("the append failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(report.size()));
}

} // namespace

BENCHMARK(BM_SaveOverSingleLinkFile)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveOverHardLinkedFile)
    ->Arg(128)
    ->Arg(1024)
    ->Arg(5000)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToHardLinkedFile)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
