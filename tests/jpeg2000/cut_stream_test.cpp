// A code-stream file that ends before its stream does (a tile-part running past the end of the file,
// a tile-part header cut inside, no end marker) is read for what it holds, just as a decoding budget
// of the same length reads the whole file, and the decoder says once that the stream is cut. Streams
// our encoder cut at its budget used to decode without a word, as a flat grey picture.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/test_codec.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace cut_stream_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
const char kCut[] = "The code-stream is cut: the file ends before the stream does. What it holds is shown.";
// Cut inside the main header, where the run mostly ends over what the header lacks and shows nothing.
const char kCutInHeader[] = "The code-stream is cut: the file ends before the stream does.";

struct TilePart
{
    size_t start, length; // from its SOT, as its length field says
};

// The tile-parts of a whole stream of ours, read off their SOT markers.
std::vector<TilePart> TileParts(const std::vector<uint8_t> &b)
{
    std::vector<TilePart> parts;
    size_t at = 2;
    while (at + 4 <= b.size() && !(b[at] == 0xFF && b[at + 1] == 0x90))
        at += 2 + ((size_t(b[at + 2]) << 8) | b[at + 3]);
    while (at + 10 <= b.size() && b[at] == 0xFF && b[at + 1] == 0x90) {
        const size_t psot =
            (size_t(b[at + 6]) << 24) | (size_t(b[at + 7]) << 16) | (size_t(b[at + 8]) << 8) | b[at + 9];
        parts.push_back({at, psot});
        at += psot;
    }
    return parts;
}

int Times(const zn::MessageRecorder &rec, const std::string &text)
{
    const auto &texts = rec.Texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// A picture in tiles of 32 and its stream at the budget.
std::vector<uint8_t> TiledStream(const memory_image &image, int levels, const std::vector<std::string> &args,
                                 int64_t budget, const zntest::ScratchDir &dir)
{
    j2ktest::CodecSettings s;
    s.levels = levels;
    s.tile_height = s.tile_width = 32;
    const auto bytes = j2ktest::EncodeImage(image, s, args, budget, dir.File("w.j2k"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

memory_image Decode(const std::vector<uint8_t> &bytes, int64_t truncation, int *cut_messages)
{
    zn::MessageRecorder rec;
    j2ktest::DecodeOptions o;
    o.truncation = truncation;
    const memory_image out = j2ktest::DecodeBytes(bytes, o);
    *cut_messages = Times(rec, kCut);
    return out;
}
} // namespace

TEST(J2kCutStream, ACutFileIsReadForWhatItHoldsAndSaidOnce)
{
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::WavePicture(64, 96);
    const std::vector<uint8_t> whole = TiledStream(image, 2, {"-Clayers", "0.5", "+2", "1.5"}, 1152, dir);
    const std::vector<TilePart> parts = TileParts(whole);
    ASSERT_EQ(parts.size(), 6u);
    ASSERT_EQ(parts.back().start + parts.back().length + 2, whole.size())
        << "the end marker closes the stream";
    for (const TilePart &p : parts)
        ASSERT_GT(p.length, 40u) << "every tile has packets with data";

    int said = 0;
    const memory_image full = Decode(whole, 0, &said);
    EXPECT_EQ(said, 0) << "a whole stream is not cut";
    const double full_psnr = j2ktest::Psnr(image, full);
    ASSERT_GT(full_psnr, 30.0);

    const struct
    {
        const char *name;
        size_t keep;
    } cuts[] = {
        {"inside the third tile-part's packets", parts[2].start + parts[2].length / 2},
        {"inside the last tile-part's packets", parts[5].start + parts[5].length - 9},
        {"inside the fourth tile-part's SOT", parts[3].start + 5},
        {"inside its SOD", parts[3].start + 13},
        {"right after its header", parts[3].start + 14},
        {"where the fourth tile-part would begin", parts[3].start},
        {"without the end marker", whole.size() - 2},
        {"with a lone 0xFF for the end marker", whole.size() - 1},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(c.keep));
        const memory_image shown = Decode(cut, 0, &said);
        EXPECT_EQ(said, 1);
        // What the file holds: the picture the whole stream gives when read to the same length, which
        // is no cut.
        const memory_image budgeted = Decode(whole, int64_t(c.keep), &said);
        EXPECT_EQ(said, 0);
        EXPECT_EQ(j2ktest::MaxDifference(shown, budgeted), 0);
        EXPECT_GT(j2ktest::Psnr(image, shown), 15.0) << "the tiles read are shown";
        if (c.keep >= whole.size() - 2) {
            EXPECT_EQ(j2ktest::MaxDifference(shown, full), 0) << "every packet was there";
        }
    }
}

// The module decodes from a file: the file's reading says it the same way, once for the run.
TEST(J2kCutStream, ACutFileOnDiskIsSaidOnce)
{
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::WavePicture(64, 64);
    const std::vector<uint8_t> whole = TiledStream(image, 3, {}, 800, dir);
    const std::string path = dir.File("cut.j2k");
    zntest::WriteFileBytes(path,
                           std::vector<unsigned char>(whole.begin(), whole.begin() + long(whole.size() / 2)));
    zn::MessageRecorder rec;
    const memory_image shown = j2ktest::DecodeImage(path);
    EXPECT_EQ(Times(rec, kCut), 1) << j2ktest::ShownText(rec);
    EXPECT_EQ(shown.heights, image.heights);
}

// A file that ends inside its main header, at every byte of it: said cut once, whether what the
// header holds still gives the picture (without tile data) or the run ends over what it lacks. Such
// files used to be refused as streams without a first tile-part. The message said that what the file
// holds is shown also where the run then ended with the message for an incomplete header segment.
TEST(J2kCutStream, AFileCutInsideItsMainHeaderIsSaidCutOnce)
{
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::WavePicture(64, 96);
    const struct
    {
        const char *name;
        int levels;
        std::vector<std::string> args;
    } cases[] = {
        {"tiles, layers", 2, {"-Clayers", "0.5", "+2", "1.5"}},
        {"region, SOP and EPH, component-first",
         3,
         {"-Rrgn", "5", "C", "0.5", "0.5", "0.2", "-Bresync", "-Beph", "-Corder", "CP"}},
        {"reversible precincts, short segments", 1, {"-Frev", "-Cpp", "16x16", "-Cblk", "8", "-Bold_sot"}},
    };
    int shown = 0, ended = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> whole = TiledStream(image, c.levels, c.args, 4000, dir);
        const std::vector<TilePart> parts = TileParts(whole);
        ASSERT_FALSE(parts.empty());
        for (size_t keep = 1; keep <= parts[0].start + 1; ++keep) {
            SCOPED_TRACE("the first " + std::to_string(keep) + " bytes");
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(keep));
            zn::MessageRecorder rec;
            try {
                const memory_image picture = j2ktest::DecodeBytes(cut);
                ++shown;
                EXPECT_EQ(picture.heights, image.heights);
                EXPECT_EQ(picture.widths, image.widths);
            } catch (const zn::RunAborted &) {
                ++ended;
            }
            EXPECT_EQ(Times(rec, kCutInHeader), 1) << j2ktest::ShownText(rec);
            EXPECT_EQ(Times(rec, kCut), 0) << j2ktest::ShownText(rec);
        }
    }
    std::printf("  cuts inside main headers: %d shown without tile data, %d ended\n", shown, ended);
    EXPECT_GT(shown, 0);
    EXPECT_GT(ended, 0);
}

} // namespace cut_stream_test
