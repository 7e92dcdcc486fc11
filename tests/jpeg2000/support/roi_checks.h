// Test-side pieces of the region coding checks: a crop of a photograph, PSNR over part of a picture
// (a region, or what lies outside it), and whether opj_decompress reads one of our code-streams once
// its headers are in the standard layout.
#pragma once

#include "jpeg2000/memory_image.h"
#include "jpeg2000/support/j2k_header_convert.h"
#include "jpeg2000/support/pnm_files.h"
#include "support/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace j2ktest {

// The number a message gives right after `words`; -1 when it does not say them.
inline int NumberAfter(const std::string &shown, const std::string &words)
{
    const size_t at = shown.find(words);
    return at == std::string::npos ? -1 : std::atoi(shown.c_str() + at + words.size());
}

// What the refusal of a region boost that does not fit says before the largest that does.
inline constexpr char kLargestBoost[] = "The largest region boost that fits these coding parameters is ";

// The rectangle of a one-component picture at (top, left); an empty picture when it does not fit.
inline zn::j2k::memory_image Crop(const zn::j2k::memory_image &source, int top, int left, int height,
                                  int width)
{
    zn::j2k::memory_image crop;
    if (source.components() != 1 || top < 0 || left < 0 || top + height > source.heights[0] ||
        left + width > source.widths[0])
        return crop;
    crop.add_component(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            crop.planes[0][size_t(y) * size_t(width) + size_t(x)] =
                source.planes[0][size_t(y + top) * size_t(source.widths[0]) + size_t(x + left)];
    return crop;
}

// PSNR of the first components over the samples (row, column) where `keep` holds; 99 when they are
// equal there, 0 when it holds nowhere.
template <class Keep>
double PsnrWhere(const zn::j2k::memory_image &a, const zn::j2k::memory_image &b, Keep keep)
{
    double squared = 0;
    int count = 0;
    const int rows = a.heights[0], cols = a.widths[0];
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (keep(y, x)) {
                const size_t i = size_t(y) * size_t(cols) + size_t(x);
                const double d = double(a.planes[0][i]) - double(b.planes[0][i]);
                squared += d * d;
                ++count;
            }
    if (count == 0)
        return 0;
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squared);
}

// opj_decompress's picture of one of our streams; false, with the tool's words in `log`, when it
// refuses the stream or reports damage (which it does on its error stream, still ending with 0).
inline bool OpjReads(const std::vector<uint8_t> &ours, const zntest::ScratchDir &dir,
                     zn::j2k::memory_image &out, std::string &log)
{
    std::vector<uint8_t> standard = ours;
    if (!ConvertHeaders(standard, HeaderLayout::Standard)) {
        log = "the header converter cannot walk the stream";
        return false;
    }
    const std::string in = dir.File("standard.j2k"), pgm = dir.File("opj.pgm");
    zntest::WriteFileBytes(in, std::vector<unsigned char>(standard.begin(), standard.end()));
    std::remove(pgm.c_str());
    const int status = zntest::Run(
        "opj_decompress -i " + zntest::ShellQuote(in) + " -o " + zntest::ShellQuote(pgm) + " 2>&1", &log);
    return status == 0 && log.find("ERROR") == std::string::npos && ReadPnm(pgm, out);
}

} // namespace j2ktest
