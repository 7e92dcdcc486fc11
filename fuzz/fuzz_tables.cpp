// Fuzzes the three table readers (.fcs, .sqt, .sqp) and the fixed-length code of whatever quantiser
// is read. The first byte picks the reader; the rest is the file, written under the name that reader
// asks for in a private temporary folder, made and removed for each input.
#include "fuzz_temp_dir.h"
#include "image/tables.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const FuzzTempDir tmp;
    if (!tmp.ok())
        return 0;
    const std::string &dir = tmp.dir();
    switch (data[0] % 3) {
    case 0: {
        WriteFuzzFile(FiltFileName(dir, "qmf", "x"), data + 1, size - 1);
        Filt *f = nullptr;
        ReadFilt(&f, dir, "qmf", "x");
        FreeFilt(f);
        break;
    }
    case 1: {
        WriteFuzzFile(QuantFileName(dir, "s", "p", 2), data + 1, size - 1);
        Quant *q = nullptr;
        ReadQuant(&q, dir, "s", "p", 2);
        if (q)
            MakeFlcVlc(q);
        FreeQuant(q);
        break;
    }
    default: {
        WriteFuzzFile(PerfQuantFileName(dir, "s", "p", VLC_HUFFMAN), data + 1, size - 1);
        PerfQuant *p = nullptr;
        ReadPerfQuant(&p, dir, "s", "p", VLC_HUFFMAN);
        FreePerfQuant(p);
        break;
    }
    }
    return 0;
}
