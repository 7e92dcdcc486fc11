// A byte budget too small for the headers. The layer targets set a fixed allowance aside for the
// main header, but Part-2 decompositions and colour transforms write far larger ones (over 700 bytes
// for a colour picture with a packet decomposition): such a budget used to be "written" as a file cut
// inside its headers, with no tile at all, which no decoder reads. The real main header, every tile's
// header, an empty packet for every packet and the end marker must fit, else the run ends with the
// too-small message, which names the least budget.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/whole_stream.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace budget_below_headers_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
const char kTooSmall[] = "Requested target bit-rate is probably too small to accommodate the global header, "
                         "let alone any coded subband samples!";

// A crop of a sample photograph ("ppm" keeps its colours, "pgm" makes it grey).
memory_image Crop(const std::string &name, const std::string &kind, int side, int x, int y)
{
    memory_image image;
    const std::string png = zntest::PhotoPath(name, "png");
    zntest::ScratchDir dir;
    const std::string out = dir.File("crop." + kind);
    zntest::Run("convert " + zntest::ShellQuote(png) + (kind == "pgm" ? " -colorspace Gray" : "") +
                " -depth 8 -crop " + std::to_string(side) + "x" + std::to_string(side) + "+" +
                std::to_string(x) + "+" + std::to_string(y) + " +repage " + zntest::ShellQuote(out));
    j2ktest::ReadPnm(out, image);
    return image;
}

// The smallest file that holds the main header, the tile header up to its SOD marker and EOC, read
// off the markers of a stream written at a generous budget (one tile).
int64_t HeadersOf(const std::vector<uint8_t> &stream)
{
    for (size_t i = 2; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0x93) // SOD: the tile's packets start behind it
            return int64_t(i) + 2 + 2;
    return -1;
}

struct Case
{
    const char *name;
    memory_image image;
    int levels;
    std::vector<std::string> args;
    std::vector<int64_t> refused;
};

bool Refused(const Case &c, int64_t budget, const std::string &path, std::string *shown)
{
    zn::MessageRecorder rec;
    j2ktest::CodecSettings s;
    s.levels = c.levels;
    try {
        j2ktest::EncodeImage(c.image, s, c.args, budget, path);
    } catch (const zn::RunAborted &) {
        *shown = j2ktest::ShownText(rec);
        return true;
    }
    return false;
}
} // namespace

// The camera at 8 levels with a packet decomposition has a 251-byte main header; the colour crop with
// a Part-2 decomposition and the colour transform one over 700 bytes. Below what the headers need the
// run is refused, naming the least budget, which adds the packets' heads; from there on the file holds
// its headers and every packet, and decodes.
TEST(J2kBudgetBelowHeaders, ABudgetThatCannotHoldTheHeadersIsRefused)
{
    ZN_REQUIRE_PHOTO("camera", "png");
    ZN_REQUIRE_PHOTO("astronaut", "png");
    const Case cases[] = {
        {"camera 256 x 256, 8 levels, packet",
         Crop("camera", "pgm", 256, 128, 128),
         8,
         {"-Fdecomp", "packet"},
         {40, 200, 250}},
        {"colour 64 x 64, 5 levels, 312, YCbCr",
         Crop("astronaut", "ppm", 64, 200, 100),
         5,
         {"-Fdecomp", "312", "-Mycc"},
         {250, 560, 630, 700}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.image.components(), 0);
        zntest::ScratchDir dir;
        const std::string path = dir.File("h.j2k");
        std::string shown;
        ASSERT_FALSE(Refused(c, 100000, path, &shown)) << shown;
        const int64_t headers = HeadersOf(zntest::ReadFileBytes(path));
        ASSERT_GT(headers, 0);
        ASSERT_TRUE(Refused(c, headers, path, &shown));
        const int64_t least = j2ktest::NamedLeastBudget(shown);
        std::printf("  %s: headers and EOC take %lld bytes, the least stream %lld\n", c.name,
                    static_cast<long long>(headers), static_cast<long long>(least));
        // Every packet has a head of at least one byte.
        ASSERT_GT(least, headers);
        std::vector<int64_t> budgets = c.refused;
        budgets.push_back(headers - 1);
        budgets.push_back(least - 1);
        for (int64_t budget : budgets) {
            SCOPED_TRACE(budget);
            EXPECT_TRUE(Refused(c, budget, path, &shown));
            EXPECT_NE(shown.find(kTooSmall), std::string::npos) << shown;
            EXPECT_EQ(j2ktest::NamedLeastBudget(shown), least) << shown;
        }
        for (int64_t budget : {least, least + 40}) {
            SCOPED_TRACE(budget);
            ASSERT_FALSE(Refused(c, budget, path, &shown)) << shown;
            const auto bytes = zntest::ReadFileBytes(path);
            EXPECT_LE(int64_t(bytes.size()), budget);
            EXPECT_EQ(j2ktest::WholeStreamFault(std::vector<uint8_t>(bytes.begin(), bytes.end())), "");
            const memory_image out = j2ktest::DecodeImage(path);
            EXPECT_EQ(out.heights, c.image.heights);
            EXPECT_EQ(out.widths, c.image.widths);
        }
    }
}

} // namespace budget_below_headers_test
