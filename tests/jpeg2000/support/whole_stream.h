// Whether a code-stream is whole, read off its bytes and by an independent decoder: every tile-part
// as long as its length field says (only the last may say 0, running to the end marker), the end
// marker right after the last one, and opj_decompress
// reading it (after the header converter) without an error. A stream cut at the byte budget fails
// all three: its last tile-part runs past the end of the file and it has no end marker.
#pragma once

#include "jpeg2000/support/j2k_header_convert.h"
#include "jpeg2000/support/pnm_files.h"
#include "support/test_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace j2ktest {

struct TilePart
{
    size_t at = 0;     // the first byte of its SOT
    int tile = 0;      // Isot
    size_t length = 0; // Psot
};

// Empty when the stream is whole, else what is wrong with it; the tile-parts met on the way, in file
// order, go to *parts when asked for.
inline std::string WholeStreamFault(const std::vector<uint8_t> &b, std::vector<TilePart> *parts_met = nullptr)
{
    auto u16 = [&](size_t at) { return (size_t(b[at]) << 8) | b[at + 1]; };
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0x4F)
        return "no SOC";
    size_t at = 2;
    for (;;) { // main header segments up to the first SOT
        if (at + 4 > b.size())
            return "the main header is cut";
        if (b[at] != 0xFF)
            return "no marker at byte " + std::to_string(at) + " of the main header";
        if (b[at + 1] == 0x90)
            break;
        at += 2 + u16(at + 2);
    }
    int parts = 0;
    while (at + 2 <= b.size() && b[at] == 0xFF && b[at + 1] == 0x90) {
        if (at + 10 > b.size())
            return "tile-part " + std::to_string(parts) + ": its SOT is cut";
        const size_t psot = (u16(at + 6) << 16) | u16(at + 8);
        if (parts_met)
            parts_met->push_back({at, int(u16(at + 4)), psot});
        if (psot == 0) { // runs to the end of the stream: the end marker closes it
            // so no tile-part may follow. Past its header (segments up to SOD) no code byte puts
            // 0xFF before a byte above 0x8F, so an SOT there starts another tile-part.
            size_t data = at + 2 + u16(at + 2);
            while (data + 4 <= b.size() && b[data] == 0xFF && b[data + 1] != 0x93)
                data += 2 + u16(data + 2);
            for (size_t k = data; k + 1 < b.size(); ++k)
                if (b[k] == 0xFF && b[k + 1] == 0x90)
                    return "tile-part " + std::to_string(parts) + " at byte " + std::to_string(at) +
                           " has length 0 but another starts at byte " + std::to_string(k);
            at = b.size() >= 2 ? b.size() - 2 : 0;
            ++parts;
            break;
        }
        if (at + psot > b.size())
            return "tile-part " + std::to_string(parts) + " at byte " + std::to_string(at) + " says " +
                   std::to_string(psot) + " bytes, the file holds " + std::to_string(b.size() - at);
        at += psot;
        ++parts;
    }
    if (parts == 0)
        return "no tile-part";
    if (at + 2 != b.size() || b[at] != 0xFF || b[at + 1] != 0xD9)
        return "no end marker right after the last tile-part (byte " + std::to_string(at) + " of " +
               std::to_string(b.size()) + ")";
    return "";
}

// True when opj_decompress reads the stream (converted to the standard header layout) without an
// error; what it said goes to *log, and the picture it made to *picture when one is asked for.
inline bool OpenJpegReads(const std::vector<uint8_t> &ours, const zntest::ScratchDir &dir, int components,
                          std::string *log, zn::j2k::memory_image *picture = nullptr)
{
    std::vector<uint8_t> standard = ours;
    if (!ConvertHeaders(standard, HeaderLayout::Standard)) {
        *log = "the header converter cannot walk the stream";
        return false;
    }
    const std::string in = dir.File("whole.j2k"), out = dir.File(components == 3 ? "whole.ppm" : "whole.pgm");
    zntest::WriteFileBytes(in, std::vector<unsigned char>(standard.begin(), standard.end()));
    std::remove(out.c_str());
    log->clear();
    const int status = zntest::Run(
        "opj_decompress -i " + zntest::ShellQuote(in) + " -o " + zntest::ShellQuote(out) + " 2>&1", log);
    if (picture && !ReadPnm(out, *picture))
        return false;
    return status == 0 && log->find("[ERROR]") == std::string::npos && !zntest::ReadFileBytes(out).empty();
}

// The least budget a too-small-budget refusal names, or -1 when the text names none.
inline int64_t NamedLeastBudget(const std::string &shown)
{
    static const char kNeed[] = "These settings need at least ";
    const size_t at = shown.find(kNeed);
    return at == std::string::npos ? -1 : std::atoll(shown.c_str() + at + sizeof kNeed - 1);
}

} // namespace j2ktest
