// Headers that declare far more than the stream holds: a huge picture, tens of thousands of tiny
// tiles, 65535 layers, 32 levels, a tile-part longer than the file. Each must end quickly with a
// picture or a message; the work done before the data runs out follows the data, not the header.
// Tile-part headers that lie in a whole stream are told, and what arrived is shown.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/whole_stream.h"

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace lying_header_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;

namespace {
// A code-stream taken apart into its main-header segments (marker, body) and the tile-parts after.
struct Segments
{
    std::vector<std::pair<int, std::vector<uint8_t>>> header;
    std::vector<uint8_t> tail;

    std::vector<uint8_t> &body(int marker)
    {
        for (auto &[m, b] : header)
            if (m == marker)
                return b;
        throw std::runtime_error("no such segment");
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out{0xFF, 0x4F};
        for (const auto &[m, b] : header) {
            const size_t n = b.size() + 2;
            out.insert(out.end(), {0xFF, uint8_t(m), uint8_t(n >> 8), uint8_t(n)});
            out.insert(out.end(), b.begin(), b.end());
        }
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
};

Segments Split(const std::vector<uint8_t> &b)
{
    Segments s;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at + 1] != 0x90) {
        const size_t n = size_t(b[at + 2] << 8 | b[at + 3]);
        s.header.emplace_back(b[at + 1],
                              std::vector<uint8_t>(b.begin() + long(at + 4), b.begin() + long(at + 2 + n)));
        at += 2 + n;
    }
    s.tail.assign(b.begin() + long(at), b.end());
    return s;
}

void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// Field offsets in the bodies of our SIZ and COD segments; a QCD body holds its style byte (guard
// bits above bit 4), then one step of two bytes per band (exponent above bit 10).
constexpr int kSiz = 0x51, kCod = 0x52, kQcd = 0x5C;
constexpr size_t kWidth = 2, kHeight = 6, kTileWidth = 18, kTileHeight = 22;
constexpr size_t kLevels = 1, kOrder = 2, kLayers = 3;

j2ktest::DecodeOptions FuzzLimits()
{
    j2ktest::DecodeOptions o;
    o.max_pixels = 1 << 18; // as the fuzz target: the picture itself stays small
    o.max_components = 4;
    return o;
}

// A picture of width x height in tiles of tile_width x tile_height, the stream cut to `bytes` bytes.
std::function<void(Segments &)> TiledAndCut(uint32_t width, uint32_t height, uint32_t tile_width,
                                            uint32_t tile_height, size_t bytes)
{
    return [=](Segments &s) {
        Put32(s.body(kSiz), kWidth, width);
        Put32(s.body(kSiz), kHeight, height);
        Put32(s.body(kSiz), kTileWidth, tile_width);
        Put32(s.body(kSiz), kTileHeight, tile_height);
        const size_t header = s.bytes().size() - s.tail.size();
        s.tail.resize(bytes > header ? bytes - header : 0);
    };
}

// Found by fuzzing: 103 bytes declaring 2,097,152 x 32 samples in 79 tiles of 26,656 x 32 with 2 x 2
// precincts, its data ending in the first tile; and the same turned on its side.
const auto kWideTiles = TiledAndCut(2097152, 32, 26656, 32, 103);
const auto kTallTiles = TiledAndCut(32, 2097152, 32, 64288, 103);

// Step exponents giving band i of the stream first + i fraction bits (K = 32 - exponent - guard bits).
// Below 17 a band's samples do not fit 16 bits, and it keeps its block rows in whole words.
std::function<void(Segments &)> FractionBits(int first)
{
    return [=](Segments &s) {
        std::vector<uint8_t> &q = s.body(kQcd);
        const int guard = q[0] >> 5;
        for (size_t i = 0; 2 * i + 2 < q.size(); ++i) {
            const int exponent = 32 - guard - (first + int(i));
            q[1 + 2 * i] = uint8_t((exponent << 3) | (q[1 + 2 * i] & 7));
        }
    };
}

template <class A, class B> std::function<void(Segments &)> Both(A a, B b)
{
    return [=](Segments &s) {
        a(s);
        b(s);
    };
}
} // namespace

// Before, the decoder listed one packet per precinct and layer of every tile before reading any:
// 65535 layers over 2 x 2 precincts stalled it for seconds, and 256 such tiles for minutes.
TEST(J2kLyingHeaders, DeclaredPacketsBeyondTheDataEndQuickly)
{
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    const auto stream =
        j2ktest::EncodeImage(j2ktest::WavePicture(32, 32), settings, {"-Cpp", "2x2"}, 500, dir.File("a.j2k"));
    const Segments base = Split(stream);
    const memory_image picture = j2ktest::DecodeBytes(stream, FuzzLimits());

    enum Outcome { kSamePicture, kPicture, kPictureOrMessage, kMessage };
    struct Case
    {
        const char *name;
        std::function<void(Segments &)> edit;
        Outcome outcome;
    };
    auto layers = [](Segments &s) { Put16(s.body(kCod), kLayers, 65535); };
    auto image = [](uint32_t width, uint32_t height) {
        return [=](Segments &s) {
            Put32(s.body(kSiz), kWidth, width);
            Put32(s.body(kSiz), kHeight, height);
        };
    };
    auto tiles = [](uint32_t size) {
        return [=](Segments &s) {
            Put32(s.body(kSiz), kTileWidth, size);
            Put32(s.body(kSiz), kTileHeight, size);
        };
    };
    auto both = [](auto a, auto b) {
        return [=](Segments &s) {
            a(s);
            b(s);
        };
    };
    const Case cases[] = {
        // The packets the stream holds are its first layer: the rest are empty, the picture the same.
        {"65535 layers", layers, kSamePicture},
        {"256 tiles of 65535 layers", both(image(512, 512), layers), kPicture},
        {"spatial orders over 65535 layers", both(layers, [](Segments &s) { s.body(kCod)[kOrder] = 3; }),
         kPictureOrMessage},
        {"32 levels of 65535 layers", both(layers, [](Segments &s) { s.body(kCod)[kLevels] = 32; }),
         kPictureOrMessage},
        {"65025 one-sample tiles", both(image(255, 255), tiles(1)), kPictureOrMessage},
        {"65025 one-sample tiles of 65535 layers", both(both(image(255, 255), tiles(1)), layers),
         kPictureOrMessage},
        {"a picture of 2^31 - 1 squared", image(0x7FFFFFFF, 0x7FFFFFFF), kMessage},
        {"one tile of 2^31 - 1 squared", both(image(0x7FFFFFFF, 0x7FFFFFFF), tiles(0x7FFFFFFF)), kMessage},
        // Each declared tile built its whole structures, and each precinct sought its blocks from
        // the band's first: the picture cap stopped them after 3-10 s, without it they ran for
        // minutes. Too large for the cap, each now ends with its message at once.
        {"79 tiles of 26,656 x 32 in 2 x 2 precincts, 103 bytes", kWideTiles, kMessage},
        {"33 tiles of 32 x 64,288 in 2 x 2 precincts, 103 bytes", kTallTiles, kMessage},
        // Blocks of one sample (2 x 2 precincts) in bands too deep for 16-bit rows: each block took
        // a buffer of the nominal 64 x 64 samples, 16 KB a sample of the band's block row.
        {"79 tiles of 26,656 x 32, bands of 1 to 7 fraction bits", Both(kWideTiles, FractionBits(1)),
         kMessage},
        {"33 tiles of 32 x 64,288, bands of 8 to 14 fraction bits", Both(kTallTiles, FractionBits(8)),
         kMessage},
        {"one tile of 512 x 512, bands of 1 to 7 fraction bits",
         both(both(image(512, 512), tiles(512)), FractionBits(1)), kPicture},
        {"256 tiles, bands of 8 to 14 fraction bits", both(image(512, 512), FractionBits(8)), kPicture},
        {"one tile of 512 x 512, bands of 10 to 16 fraction bits",
         both(both(image(512, 512), tiles(512)), FractionBits(10)), kPicture},
    };
    for (const Case &c : cases) {
        Segments s = base;
        c.edit(s);
        bool decoded = false;
        memory_image out;
        try {
            out = j2ktest::DecodeBytes(s.bytes(), FuzzLimits());
            decoded = true;
        } catch (const zn::RunAborted &) {
        }
        switch (c.outcome) {
        case kSamePicture:
            ASSERT_TRUE(decoded) << c.name;
            EXPECT_EQ(j2ktest::MaxDifference(out, picture), 0) << c.name;
            break;
        case kPicture:
            EXPECT_TRUE(decoded) << c.name;
            break;
        case kMessage:
            EXPECT_FALSE(decoded) << c.name;
            break;
        case kPictureOrMessage:
            break;
        }
    }
}

// Takes a decoded picture row by row, holding none of it: its size, and the samples outside the first
// tile that are not the grey of an empty tile.
class FlatOutsideTheFirstTile : public image_line_writer
{
public:
    FlatOutsideTheFirstTile(int tile_height, int tile_width)
        : m_tile_height(tile_height), m_tile_width(tile_width)
    {}
    void put_line(int component, const int32_t *line, int width) override
    {
        components = std::max(components, component + 1);
        if (component != 0)
            return;
        widths.insert(width);
        for (int x = 0; x < width; ++x)
            if ((rows >= m_tile_height || x >= m_tile_width) && line[x] != 128)
                ++other;
        ++rows;
    }
    int components = 0;
    int64_t rows = 0, other = 0;
    std::set<int> widths;

private:
    int m_tile_height, m_tile_width;
};

// The two headers of 79 and 33 tiles without the picture cap, at full resolution and with two levels
// left out: only the first tile's data arrives, so only that tile is built, and of it only what its
// packets reach. The tiles after it are flat: their samples are known without a synthesis, and they
// write nothing into the rows waiting for the tiles to their right (the row cache held every row of
// the 2,097,152 samples of the wide picture, and the synthesis of the empty tiles took seconds).
TEST(J2kLyingHeaders, TilesTheDataNeverReachesDecodeFlatWithoutBeingBuilt)
{
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    const Segments base = Split(j2ktest::EncodeImage(j2ktest::WavePicture(32, 32), settings, {"-Cpp", "2x2"},
                                                     500, dir.File("a.j2k")));
    struct Case
    {
        const char *name;
        std::function<void(Segments &)> edit;
        int discard_levels;
        int height, width, tile_height, tile_width;
    };
    const Case cases[] = {
        {"wide", kWideTiles, 0, 32, 2097152, 32, 26656},
        {"tall", kTallTiles, 0, 2097152, 32, 64288, 32},
        {"wide, two levels left out", kWideTiles, 2, 8, 524288, 8, 6664},
        {"tall, two levels left out", kTallTiles, 2, 524288, 8, 16072, 8},
        // Bands whose samples do not fit 16 bits, of one-sample blocks: a band of the first tile
        // took 13,328 buffers of 64 x 64 samples (218 MB), now a strip of a block row.
        {"wide, bands of 1 to 7 fraction bits", Both(kWideTiles, FractionBits(1)), 0, 32, 2097152, 32, 26656},
        {"tall, bands of 8 to 14 fraction bits", Both(kTallTiles, FractionBits(8)), 0, 2097152, 32, 64288,
         32},
        {"wide, bands of 10 to 16 fraction bits", Both(kWideTiles, FractionBits(10)), 0, 32, 2097152, 32,
         26656},
        {"tall, bands of 10 to 16 fraction bits, two levels left out", Both(kTallTiles, FractionBits(10)), 2,
         524288, 8, 16072, 8},
    };
    for (const Case &c : cases) {
        Segments s = base;
        c.edit(s);
        ASSERT_EQ(s.bytes().size(), 103u) << c.name;
        j2ktest::DecodeOptions o;
        o.discard_levels = c.discard_levels;
        FlatOutsideTheFirstTile out(c.tile_height, c.tile_width);
        quiet.Clear();
        j2ktest::DecodeBytesInto(s.bytes(), out, o);
        // The data ends in the first tile: the picture is shown with the one message for a cut stream.
        EXPECT_EQ(j2ktest::ShownText(quiet),
                  "The code-stream is cut: the file ends before the stream does. What it holds is shown.")
            << c.name;
        EXPECT_EQ(out.components, 1) << c.name;
        EXPECT_EQ(out.rows, c.height) << c.name;
        EXPECT_EQ(out.widths, std::set<int>{c.width}) << c.name;
        EXPECT_EQ(out.other, 0) << c.name;
    }
}

// A tile-part whose length runs past the end of the file: its data ends with the file, and the
// packets after that are empty, rather than being read one by one from nothing.
TEST(J2kLyingHeaders, ATilePartLongerThanTheFileEndsWithTheFile)
{
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    const auto stream = j2ktest::EncodeImage(j2ktest::WavePicture(32, 32), settings,
                                             {"-Cpp", "2x2", "-Clayers", "0.5", "+20"}, 0, dir.File("a.j2k"));
    Segments s = Split(stream);
    ASSERT_GE(s.tail.size(), 10u);
    ASSERT_EQ(s.tail[1], 0x90);
    Put16(s.body(kCod), kLayers, 65535);
    Put32(s.tail, 6, 0x7FFFFFF0); // Psot
    const memory_image full = j2ktest::DecodeBytes(stream, FuzzLimits());
    for (size_t keep : {s.tail.size() / 4, s.tail.size() / 2, s.tail.size()}) {
        Segments cut = s;
        cut.tail.resize(keep);
        const memory_image out = j2ktest::DecodeBytes(cut.bytes(), FuzzLimits());
        if (keep == s.tail.size()) {
            EXPECT_EQ(j2ktest::MaxDifference(out, full), 0);
        }
    }
}

namespace {
using Bytes = std::vector<uint8_t>;

// The largest difference between a tile of `a` and the same tile of `b`, or of the flat grey of a tile
// that no data reached when `b` is null.
int TileDifference(const memory_image &a, const memory_image *b, int tile, int tile_size)
{
    const int width = a.widths[0], top = tile_size * (tile / (width / tile_size)),
              left = tile_size * (tile % (width / tile_size));
    int most = 0;
    for (int y = top; y < top + tile_size; ++y)
        for (int x = left; x < left + tile_size; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            most = std::max(most, std::abs(a.planes[0][i] - (b ? b->planes[0][i] : 128)));
        }
    return most;
}

const char kCut[] = "The code-stream is cut: the file ends before the stream does. What it holds is shown.";
const char kShown[] = "What the code-stream holds is shown.";

std::string NoTilePart(int tile)
{
    return zn::Format("The code-stream holds no tile-part of tile %d, though the file is not cut (tiles "
                      "without one: 1 of 4). They are shown empty. %s",
                      tile, kShown);
}
} // namespace

// Whole streams of four 32 x 32 tiles, each ending with its end marker, whose tile-part headers lie:
// each used to decode without a word, a tile flat grey. Now each lie is told once, by marker, field and
// value, and what arrived is shown: the other tiles exactly as the intact stream gives them. A stream
// that is merely cut keeps its one message.
TEST(J2kLyingHeaders, LyingTilePartsAreToldOnceAndWhatArrivedIsShown)
{
    zntest::ScratchDir dir;
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    settings.tile_height = settings.tile_width = 32;
    const memory_image image = j2ktest::NoisyWavePicture(64, 64, 7);
    const auto encoded = j2ktest::EncodeImage(image, settings, {}, 747, dir.File("t.j2k"));
    const Bytes whole(encoded.begin(), encoded.end());
    std::vector<j2ktest::TilePart> parts;
    ASSERT_EQ(j2ktest::WholeStreamFault(whole, &parts), "");
    ASSERT_EQ(parts.size(), 4u);
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(parts[size_t(t)].tile, t);
        ASSERT_GT(parts[size_t(t)].length, 60u) << "every tile has data";
    }
    zn::MessageRecorder rec;
    const memory_image intact = j2ktest::DecodeBytes(whole);
    ASSERT_EQ(j2ktest::ShownText(rec), "") << "the intact stream is silent";
    ASSERT_GT(j2ktest::Psnr(image, intact), 25.0);
    for (int t = 0; t < 4; ++t)
        ASSERT_GT(TileDifference(intact, nullptr, t, 32), 20) << "no tile of the intact stream is flat";

    const size_t sot = 0, isot = 4, psot = 6, tpsot = 10, tnsot = 11; // offsets from a tile-part's SOT
    auto put = [](Bytes &b, size_t at, uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k)
            b[at + size_t(k)] = uint8_t(value >> (8 * (bytes - 1 - k)));
    };
    const size_t second = parts[1].at;
    const uint32_t second_psot = uint32_t(parts[1].length);
    enum Tile { kSame, kFlat, kDamaged };
    struct Case
    {
        const char *name;
        std::function<void(Bytes &)> edit;
        std::vector<Tile> tiles;
        std::string told; // what the decoder shows, all of it; "" for the packet row, checked below
    };
    const Case cases[] = {
        {"a second tile-part that says tile 0 again",
         [&](Bytes &b) { put(b, second + isot, 0, 2); },
         {kSame, kFlat, kSame, kSame},
         zn::Format("SOT marker: a tile-part of tile 0 has TPsot 0, where 1 was due. The tile-part is passed "
                    "over. %s %s",
                    kShown, NoTilePart(1).c_str())},
        {"a tile-part length Psot = 12, shorter than its header",
         [&](Bytes &b) { put(b, second + psot, 12, 4); },
         {kSame, kFlat, kSame, kSame},
         zn::Format(
             "SOT marker: tile-part 0 of tile 1 has the length Psot 12, shorter than its own header of "
             "14 bytes. Its data is passed over. %s",
             kShown)},
        {"a tile-part numbered 200 of 0",
         [&](Bytes &b) {
             put(b, parts[2].at + tpsot, 200, 1);
             put(b, parts[2].at + tnsot, 0, 1);
         },
         {kSame, kSame, kFlat, kSame},
         zn::Format(
             "SOT marker: a tile-part of tile 2 has TPsot 200, where 0 was due. The tile-part is passed "
             "over. %s %s",
             kShown, NoTilePart(2).c_str())},
        {"a second tile-part of tile 0 beyond its count",
         [&](Bytes &b) {
             put(b, second + isot, 0, 2);
             put(b, second + tpsot, 1, 1);
         },
         {kSame, kFlat, kSame, kSame},
         zn::Format(
             "SOT marker: a tile-part of tile 0 has TPsot 1, but its tile has only TNsot 1 tile-parts. "
             "The tile-part is passed over. %s %s",
             kShown, NoTilePart(1).c_str())},
        {"a tile-part of tile 4 of four",
         [&](Bytes &b) { put(b, parts[3].at + isot, 4, 2); },
         {kSame, kSame, kSame, kFlat},
         zn::Format("SOT marker: a tile-part has Isot 4, but the image has only 4 tiles. The tile-part is "
                    "passed over. %s %s",
                    kShown, NoTilePart(3).c_str())},
        {"an SOT segment of 11 bytes",
         [&](Bytes &b) { put(b, second + sot + 2, 11, 2); },
         {kSame, kFlat, kSame, kSame},
         zn::Format(
             "SOT marker: a tile-part has the length Lsot 11; an SOT segment is 9 or 10 bytes long. The "
             "tile-part is passed over. %s %s",
             kShown, NoTilePart(1).c_str())},
        {"7 bytes between two tile-parts",
         [&](Bytes &b) { b.insert(b.begin() + long(parts[2].at), 7, 0x00); },
         {kSame, kSame, kSame, kSame},
         zn::Format("SOT marker: 7 bytes follow tile-part 0 of tile 1 beyond its length Psot %u, before the "
                    "next SOT marker. They are passed over. %s",
                    second_psot, kShown)},
        {"3 bytes before the end marker",
         [&](Bytes &b) { b.insert(b.end() - 2, 3, 0x5A); },
         {kSame, kSame, kSame, kSame},
         zn::Format("SOT marker: 3 bytes follow tile-part 0 of tile 3 beyond its length Psot %u, before the "
                    "next EOC marker. They are passed over. %s",
                    unsigned(parts[3].length), kShown)},
        // The second tile-part loses the last 5 bytes of its last packet, and its length says so: that
        // packet's head claims more than its tile-part holds.
        {"a packet claiming more than its tile-part holds",
         [&](Bytes &b) {
             b.erase(b.begin() + long(parts[2].at - 5), b.begin() + long(parts[2].at));
             put(b, second + psot, second_psot - 5, 4);
         },
         {kSame, kDamaged, kSame, kSame},
         ""},
        {"merely cut, inside the third tile-part",
         [&](Bytes &b) { b.resize(parts[2].at + parts[2].length / 2); },
         {kSame, kSame, kDamaged, kFlat},
         kCut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes lying = whole;
        c.edit(lying);
        rec.Clear();
        memory_image out;
        ASSERT_NO_THROW(out = j2ktest::DecodeBytes(lying)) << j2ktest::ShownText(rec);
        const std::string shown = j2ktest::ShownText(rec);
        if (!c.told.empty()) {
            EXPECT_EQ(shown, c.told);
        } else {
            // The claim and what remained, read off the words: 5 bytes apart.
            const std::string head = "SOT marker: a packet of tile 1 claims ";
            ASSERT_EQ(shown.rfind(head, 0), 0u) << shown;
            const long claimed = std::atol(shown.c_str() + head.size());
            const size_t only = shown.find("holds only ");
            ASSERT_NE(only, std::string::npos) << shown;
            const long arrived = std::atol(shown.c_str() + only + 11);
            EXPECT_EQ(claimed - arrived, 5);
            EXPECT_EQ(shown,
                      zn::Format("SOT marker: a packet of tile 1 claims %ld bytes of code, but tile-part 0 "
                                 "of that tile (length Psot %u) holds only %ld more. %s",
                                 claimed, second_psot - 5, arrived, kShown));
        }
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE("tile " + std::to_string(t));
            switch (c.tiles[size_t(t)]) {
            case kSame:
                EXPECT_EQ(TileDifference(out, &intact, t, 32), 0);
                break;
            case kFlat:
                EXPECT_EQ(TileDifference(out, nullptr, t, 32), 0);
                break;
            case kDamaged: // what arrived of it: neither the intact tile nor flat
                EXPECT_GT(TileDifference(out, &intact, t, 32), 0);
                EXPECT_GT(TileDifference(out, nullptr, t, 32), 0);
                break;
            }
        }
    }
    // The intact stream read under every decoding budget: packets, tile-parts and tiles the budget
    // leaves out are no fault of the stream's, and nothing is told.
    int spoken = 0;
    for (size_t budget = 1; budget <= whole.size(); ++budget) {
        rec.Clear();
        j2ktest::DecodeOptions o;
        o.truncation = int64_t(budget);
        j2ktest::DecodeBytes(whole, o);
        if (!j2ktest::ShownText(rec).empty() && spoken++ == 0)
            ADD_FAILURE() << "at a budget of " << budget << ": " << j2ktest::ShownText(rec);
    }
    EXPECT_EQ(spoken, 0);
}

// A tile-part that says where its tile's data is and carries none (its length ends at its SOD) leaves
// the tile as empty as a tile no tile-part reaches: the tile decodes flat, without being built, to the
// very picture the stream without that tile-part gives, and every other tile decodes as in the whole
// stream (tiles that do not overlap share no sample).
TEST(J2kLyingHeaders, ATileWhoseTilePartCarriesNoDataDecodesAsATileWithoutOne)
{
    zntest::ScratchDir dir;
    zn::MessageRecorder quiet;
    j2ktest::CodecSettings settings;
    settings.levels = 2;
    settings.tile_height = settings.tile_width = 32;
    const auto stream = j2ktest::EncodeImage(j2ktest::WavePicture(64, 64), settings,
                                             {"-Clayers", "0.2", "+2"}, 3000, dir.File("a.j2k"));
    const Segments base = Split(stream);
    // The tile-parts, each from its SOT over the length it gives; then what ends the stream.
    std::vector<std::vector<uint8_t>> parts;
    size_t at = 0;
    const std::vector<uint8_t> &t = base.tail;
    while (at + 12 <= t.size() && t[at] == 0xFF && t[at + 1] == 0x90) {
        const size_t psot =
            size_t(t[at + 6]) << 24 | size_t(t[at + 7]) << 16 | size_t(t[at + 8]) << 8 | t[at + 9];
        ASSERT_GE(psot, 14u);
        parts.emplace_back(t.begin() + long(at), t.begin() + long(at + psot));
        at += psot;
    }
    ASSERT_EQ(parts.size(), 4u);
    const std::vector<uint8_t> end(t.begin() + long(at), t.end());
    auto with = [&](const std::vector<std::vector<uint8_t>> &chosen) {
        Segments s = base;
        s.tail.clear();
        for (const auto &p : chosen)
            s.tail.insert(s.tail.end(), p.begin(), p.end());
        s.tail.insert(s.tail.end(), end.begin(), end.end());
        return s.bytes();
    };
    std::vector<uint8_t> empty = parts[1];
    const uint8_t kSod[] = {0xFF, 0x93};
    const auto sod = std::search(empty.begin(), empty.end(), std::begin(kSod), std::end(kSod));
    ASSERT_NE(sod, empty.end());
    empty.erase(sod + 2, empty.end());
    Put32(empty, 6, uint32_t(empty.size()));

    const memory_image whole = j2ktest::DecodeBytes(stream);
    const memory_image without = j2ktest::DecodeBytes(with({parts[0], parts[2], parts[3]}));
    const memory_image emptied = j2ktest::DecodeBytes(with({parts[0], empty, parts[2], parts[3]}));
    ASSERT_EQ(emptied.planes.size(), 1u);
    EXPECT_EQ(j2ktest::MaxDifference(emptied, without), 0);
    const std::vector<int32_t> &e = emptied.planes[0], &w = whole.planes[0];
    int other = 0, unlike = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const size_t i = size_t(y) * 64 + size_t(x);
            if (y < 32 && x >= 32)
                unlike += e[i] != e[32];
            else
                other += e[i] != w[i];
        }
    EXPECT_EQ(unlike, 0) << "tile 1 is flat";
    EXPECT_EQ(other, 0) << "the other tiles decode as in the whole stream";
}

} // namespace lying_header_test
