// The code-stream reader on damaged, cut and unusual streams: resynchronisation on SOP and EPH,
// truncation, tile-part order, packet heads in PPT and PPM, comments and the closing warnings.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/j2k_elements.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/stream_in.h"
#include "jpeg2000/stream_out.h"

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace stream_in_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using Bytes = std::vector<uint8_t>;

namespace {
// SOC and the default module main header, as our writer makes it (no EOC).
Bytes MainHeader(std::vector<const char *> words = {}, const j2ktest::ModuleSettings &settings = {})
{
    zntest::ScratchDir dir;
    std::vector<const char *> argv = {"prog"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto args = create_command_line();
    args->parse(int(argv.size()), argv.data());
    auto out = create_stream_out();
    std::string path = dir.File("h.jp2");
    out->initialize(1 << 30, path.c_str(), args.get());
    j2ktest::DeclareModuleHeader(*out, settings);
    out->write_global_header();
    out->terminate();
    Bytes b = zntest::ReadFileBytes(path);
    if (b.size() >= 2) // drop the EOC
        b.resize(b.size() - 2);
    return b;
}

void Put16(Bytes &b, int v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A tile-part: SOT with the right Psot (unless given), header segments, SOD, data.
Bytes TilePart(int tile, int tpsot, int tnsot, const Bytes &segments, const Bytes &data, long psot = -1,
               int lsot = 10)
{
    Bytes b = {0xFF, 0x90};
    Put16(b, lsot);
    Put16(b, tile);
    long length = psot >= 0 ? psot : long((lsot == 9 ? 11 : 12) + segments.size() + 2 + data.size());
    Put16(b, int(length >> 16));
    Put16(b, int(length & 0xFFFF));
    b.push_back(uint8_t(tpsot));
    if (lsot != 9)
        b.push_back(uint8_t(tnsot));
    b.insert(b.end(), segments.begin(), segments.end());
    b.insert(b.end(), {0xFF, 0x93});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Sop(int n)
{
    return {0xFF, 0x91, 0x00, 0x04, uint8_t(n >> 8), uint8_t(n)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEoc = {0xFF, 0xD9};

// The default main header with the picture in four tiles, for streams of several tiles.
Bytes FourTileHeader(std::vector<const char *> words = {})
{
    j2ktest::ModuleSettings s;
    s.tile_width = s.tile_height = 128;
    return MainHeader(words, s);
}

struct Reader
{
    zn::MessageRecorder rec;
    J2kRun run;
    std::unique_ptr<stream_in> in = create_stream_in();
    explicit Reader(const Bytes &stream) { in->initialize_from_memory(stream); }
    // Reads one packet: head up to `head` bytes, body up to `body` bytes. Returns -1 when missing.
    int Packet(int head, int body, Bytes *got = nullptr, int *tile = nullptr, int *last = nullptr)
    {
        int t = -2;
        int present = in->start_packet(&t, nullptr);
        if (tile)
            *tile = t;
        Bytes buf(size_t(head + body) + 1);
        int h = in->get_head_bytes(buf.data(), head);
        int b = in->get_body_bytes(buf.data() + h, body);
        if (got)
            got->assign(buf.begin(), buf.begin() + h + b);
        int l = 0, bytes = 0;
        in->end_packet(&l, &bytes);
        if (last)
            *last = l;
        return present ? h + b : -1;
    }
};

// The message that ended the run ("" when none did), and how often the file was said to be cut. Every
// stream here ends inside its main header or is no cut: a cut is said without the words that what it
// holds is shown (the run mostly ends over what the header lacks).
std::string AbortMessage(const Bytes &stream, int *said_cut = nullptr)
{
    zn::MessageRecorder rec;
    J2kRun run;
    auto in = create_stream_in();
    std::string ended;
    try {
        in->initialize_from_memory(stream);
    } catch (const zn::RunAborted &e) {
        ended = e.what();
    }
    const std::vector<std::string> texts = rec.Texts();
    if (said_cut)
        *said_cut = 0;
    for (const std::string &t : texts)
        if (t.rfind("The code-stream is cut", 0) == 0) {
            EXPECT_EQ(t, "The code-stream is cut: the file ends before the stream does.");
            if (said_cut)
                ++*said_cut;
        }
    return ended;
}
} // namespace

TEST(J2kStreamIn, CutOrForeignStreamsEndTheRunWithTheirMessage)
{
    Bytes main = MainHeader();
    // A file that ends inside its main header is cut: said once, and the header it holds is read.
    int said_cut = 0;
    EXPECT_EQ(AbortMessage(main, &said_cut), "");
    EXPECT_EQ(said_cut, 1);
    EXPECT_EQ(
        AbortMessage(Bytes(main.begin(), main.begin() + 30), &said_cut),
        "SIZ marker: the code-stream ends 28 bytes into it, before the 43 bytes its length Lsiz gives!");
    EXPECT_EQ(said_cut, 1);
    EXPECT_EQ(AbortMessage({0xFF}, &said_cut), "Input codestream does not commence with the SOC marker!");
    EXPECT_EQ(said_cut, 1);
    // A main header ended by a marker other than the first tile-part's is no cut.
    EXPECT_EQ(AbortMessage(Cat({main, kEoc}), &said_cut),
              "Input codestream does not appear to contain an initial SOT marker!");
    EXPECT_EQ(said_cut, 0);
    EXPECT_EQ(AbortMessage({0xFF, 0xD8, 0xFF, 0xE0}, &said_cut),
              "Input codestream does not commence with the SOC marker!");
    EXPECT_EQ(said_cut, 0);
    EXPECT_EQ(AbortMessage({}), "Input codestream does not commence with the SOC marker!");
    // A premarker segment whose width byte is 3.
    Bytes bad = Cat({main, TilePart(0, 0, 1, {}, {}), kEoc});
    Bytes premarker = {0xFF, 0x64, 0x00, 0x0A, 0xFF, 0x5E, 0x00, 0x12, 0x03, 0x01, 0x00, 0x00};
    bad.insert(bad.begin() + 2 + 43, premarker.begin(), premarker.end());
    EXPECT_EQ(AbortMessage(bad), "CME marker used to pack regular marker segments seems to be corrupt!");
}

TEST(J2kStreamIn, LostSopTreatsOnePacketAsMissingAndReadingContinuesInStep)
{
    Bytes data;
    for (int p = 0; p < 8; ++p)
        data = Cat({data,
                    p == 5 ? Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66} : Sop(p),
                    {uint8_t(0x40 + p), 0xA0, uint8_t(p)}});
    Reader r(Cat({MainHeader({"-Bresync"}), TilePart(0, 0, 1, {}, data), kEoc}));
    for (int p = 0; p < 8; ++p) {
        Bytes got;
        int n = r.Packet(1, 2, &got);
        if (p == 5) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_EQ(n, 3) << p;
        EXPECT_EQ(got, (Bytes{uint8_t(0x40 + p), 0xA0, uint8_t(p)})) << p;
    }
    int tile = 0;
    EXPECT_EQ(r.in->start_packet(&tile, nullptr), 0);
    EXPECT_EQ(tile, -1);
}

TEST(J2kStreamIn, ABodyRunningIntoTheNextSopEndsThereAndTheNextPacketReadsNormally)
{
    Bytes data = Cat({Sop(0), {0x01, 0xB0, 0xB1}, Sop(1), {0x02, 0xC0, 0xC1, 0xC2}});
    Reader r(Cat({MainHeader({"-Bresync"}), TilePart(0, 0, 1, {}, data), kEoc}));
    Bytes got;
    EXPECT_EQ(r.Packet(1, 10, &got), 3); // asks for ten body bytes, gets two
    EXPECT_EQ(got, (Bytes{0x01, 0xB0, 0xB1}));
    EXPECT_EQ(r.Packet(1, 3, &got), 4);
    EXPECT_EQ(got, (Bytes{0x02, 0xC0, 0xC1, 0xC2}));
}

TEST(J2kStreamIn, EphMarksTheEndOfTheHead)
{
    Bytes data = Cat({{0x81, 0x82, 0xFF, 0x92, 0x10, 0x11}, {0x83, 0xFF, 0x92}, {0x84, 0xFF, 0x92, 0x12}});
    Reader r(Cat({MainHeader({"-Beph"}), TilePart(0, 0, 1, {}, data), kEoc}));
    Bytes got;
    EXPECT_EQ(r.Packet(8, 2, &got), 4); // the head stops at EPH although eight bytes were asked for
    EXPECT_EQ(got, (Bytes{0x81, 0x82, 0x10, 0x11}));
    EXPECT_EQ(r.Packet(1, 0, &got), 1); // an empty body still has its EPH, skipped at the packet's end
    EXPECT_EQ(r.Packet(1, 1, &got), 2);
    EXPECT_EQ(got, (Bytes{0x84, 0x12}));
}

TEST(J2kStreamIn, TruncationCutsTheDataAsAShorterFileWould)
{
    Bytes main = MainHeader();
    Bytes body(100);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i);
    Bytes stream = Cat({main, TilePart(0, 0, 1, {}, Cat({{0x80}, body})), kEoc});
    for (int extra : {0, 1, 31, 101, 500}) {
        Reader r(stream);
        r.in->set_truncation(int(main.size()) + 14 + extra);
        EXPECT_EQ(r.Packet(1, 200), std::min(extra, 101)) << extra;
    }
    // Fewer bytes than the headers already read: the tile-part's data goes, packets read as empty.
    Reader r(stream);
    r.in->set_truncation(10);
    EXPECT_EQ(r.Packet(1, 200), 0);
    EXPECT_THROW(r.in->set_truncation(10), zn::RunAborted);
    EXPECT_TRUE(r.rec.Contains("You may set a truncation size for the `stream_in' object only once!"));
}

// A budget that ends inside a tile-part header gives that header's bytes back and takes its data: the
// reading that goes on from there passes the cut data, up to the next tile-part's SOT, which is no
// fault of the stream's, and the tiles the budget leaves unread are no fault either. Nothing is told.
TEST(J2kStreamIn, ABudgetEndingInsideATilePartHeaderIsNoFaultOfTheStream)
{
    const Bytes main = FourTileHeader();
    const Bytes stream = Cat({main, TilePart(0, 0, 1, {}, {0x80, 0x01, 0x02}), TilePart(1, 0, 1, {}, {0x80}),
                              TilePart(2, 0, 1, {}, {0x80}), TilePart(3, 0, 1, {}, {0x80}), kEoc});
    for (int extra = 0; extra <= 14 + 3 + 14; ++extra) {
        SCOPED_TRACE(extra);
        Reader r(stream);
        r.in->set_truncation(int(main.size()) + extra);
        int tile = 0;
        for (int n = 0; n < 8 && tile >= 0; ++n)
            r.Packet(1, 1, nullptr, &tile);
        EXPECT_EQ(tile, -1);
        EXPECT_EQ(j2ktest::ShownText(r.rec), "");
    }
}

TEST(J2kStreamIn, PsotBelowItsHeaderGivesNoDataAndIsTold)
{
    Reader r(Cat({MainHeader(), TilePart(0, 0, 1, {}, {0x80, 0x01, 0x02}, 5), kEoc}));
    EXPECT_EQ(r.Packet(1, 2), 0);
    EXPECT_EQ(j2ktest::ShownText(r.rec),
              "SOT marker: tile-part 0 of tile 0 has the length Psot 5, shorter than its own header of 14 "
              "bytes. Its data is passed over. What the code-stream holds is shown.");
}

// A tile-part header that ends at the next SOT or at the end marker instead of its SOD is passed over
// and told once; the tile-part after it is read, and its tile counts as reached by none.
TEST(J2kStreamIn, ATilePartHeaderWithoutItsSodIsPassedOverAndTold)
{
    Bytes no_sod = TilePart(1, 0, 1, {}, {});
    no_sod.resize(no_sod.size() - 2); // its SOD
    const Bytes main = FourTileHeader(), first = TilePart(0, 0, 1, {}, {0x90});
    const struct
    {
        const char *next;
        Bytes stream;
        std::vector<int> tiles;
    } cases[] = {
        {"SOT", Cat({main, first, no_sod, TilePart(2, 0, 1, {}, {0x92}), no_sod, kEoc}), {0, 2}},
        {"EOC", Cat({main, first, no_sod, kEoc}), {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.next);
        Reader r(c.stream);
        std::vector<int> tiles;
        for (size_t i = 0; i < c.tiles.size(); ++i) {
            int tile = -1;
            EXPECT_EQ(r.Packet(1, 0, nullptr, &tile), 1);
            tiles.push_back(tile);
        }
        EXPECT_EQ(tiles, c.tiles);
        int tile = 0;
        EXPECT_EQ(r.in->start_packet(&tile, nullptr), 0);
        EXPECT_EQ(tile, -1);
        // A second such header repeats the words: it goes to the log.
        EXPECT_EQ(
            j2ktest::ShownText(r.rec),
            zn::Format("SOT marker: the header of tile-part 0 of tile 1 ends at an %s marker, without its "
                       "SOD marker. The tile-part is passed over. What the code-stream holds is shown. The "
                       "code-stream holds no tile-part of tile 1, though the file is not cut (tiles "
                       "without one: %d of 4). They are shown empty. What the code-stream holds is shown.",
                       c.next, 4 - int(c.tiles.size())));
    }
}

TEST(J2kStreamIn, MalformedAndOutOfOrderTilePartsAreSkipped)
{
    Bytes stream = Cat({FourTileHeader(), TilePart(0, 0, 2, {}, {0x90, 0x01}),
                        TilePart(0, 3, 2, {}, {0x91, 0x02}),         // TPsot 3 where 1 was due
                        TilePart(1, 0, 1, {}, {0x92, 0x03}, -1, 11), // Lsot 11
                        TilePart(0, 1, 2, {}, {0x93, 0x04}),         // the real second part of tile 0
                        TilePart(2, 0, 1, {}, {0x94, 0x05}, -1, 9),  // old style SOT
                        kEoc});
    Reader r(stream);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 3; ++i) {
        Bytes got;
        int tile = -1, last = 0;
        ASSERT_EQ(r.Packet(1, 1, &got, &tile, &last), 2);
        seen.push_back({tile, got[0]});
        if (i < 2) {
            EXPECT_EQ(last, i == 1 ? 1 : 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0x90}, {0, 0x93}, {2, 0x94}}));
    EXPECT_EQ(r.in->tile_has_markers(1), 0); // the Lsot-11 tile-part never counted
    // Each passed over with a word, and the tiles left without a tile-part told at the end.
    EXPECT_EQ(j2ktest::ShownText(r.rec),
              "SOT marker: a tile-part of tile 0 has TPsot 3, where 1 was due. The tile-part is passed over. "
              "What the code-stream holds is shown. SOT marker: a tile-part has the length Lsot 11; an SOT "
              "segment is 9 or 10 bytes long. The tile-part is passed over. What the code-stream holds is "
              "shown. The code-stream holds no tile-part of tile 1, though the file is not cut (tiles "
              "without one: 2 of 4). They are shown empty. What the code-stream holds is shown.");
}

TEST(J2kStreamIn, PacketHeadsFromPptAndPpm)
{
    // PPT: heads of two packets in the tile-part header (index 1 first in the file), bodies in the data.
    Bytes ppt1 = {0xFF, 0x61, 0x00, 0x04, 0x01, 0xB2};
    Bytes ppt0 = {0xFF, 0x61, 0x00, 0x04, 0x00, 0xB1};
    {
        Reader r(Cat({MainHeader(), TilePart(0, 0, 1, Cat({ppt1, ppt0}), {0x10, 0x20, 0x21}), kEoc}));
        Bytes got;
        EXPECT_EQ(r.Packet(1, 1, &got), 2);
        EXPECT_EQ(got, (Bytes{0xB1, 0x10}));
        EXPECT_EQ(r.Packet(1, 2, &got), 3);
        EXPECT_EQ(got, (Bytes{0xB2, 0x20, 0x21}));
    }
    // PPM: one 16-bit-counted run per tile-part.
    Bytes main = FourTileHeader();
    Bytes ppm = {0xFF, 0x60, 0x00, 0x0A, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x02, 0xC2, 0xC3};
    main.insert(main.begin() + 2 + 43, ppm.begin(), ppm.end()); // after SIZ
    Reader r(Cat({main, TilePart(0, 0, 1, {}, {0x30}), TilePart(1, 0, 1, {}, {0x40}), kEoc}));
    Bytes got;
    EXPECT_EQ(r.Packet(1, 1, &got), 2);
    EXPECT_EQ(got, (Bytes{0xC1, 0x30}));
    EXPECT_EQ(r.Packet(2, 1, &got), 3);
    EXPECT_EQ(got, (Bytes{0xC2, 0xC3, 0x40}));
}

TEST(J2kStreamIn, CommentsAndTileMarkers)
{
    Bytes main = FourTileHeader({"-Bcomment", "made by a test"});
    Bytes cod = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0x00};
    Reader r(Cat({main, TilePart(0, 0, 1, {}, {0x00}), TilePart(1, 0, 1, cod, {0x00}), kEoc}));
    int length = 0;
    const uint8_t *text = r.in->get_comment(1, 0, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text), size_t(length)), "made by a test");
    EXPECT_EQ(r.in->get_comment(1, 1, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(r.in->tile_has_markers(0), 0);
    EXPECT_EQ(r.in->tile_has_markers(1), 1);
    EXPECT_EQ(r.in->get_marker_val(1, elt::Levels, 0, 0), 2);
    EXPECT_EQ(r.in->get_marker_val(0, elt::Levels, 0, 0), 4);
    EXPECT_EQ(r.in->get_marker_val(7, elt::Levels, 0, 0), 4); // no such tile: the main header answers
    EXPECT_EQ(r.in->get_marker_val(1, elt::Reversible, 0, 0), 1);
}

TEST(J2kStreamIn, UnaccessedMarkersWarnOnceAndTheRestGoToTheLog)
{
    std::vector<std::string> logged;
    auto previous = zn::SetLogSink([&](zn::LogLevel, const std::string &t) { logged.push_back(t); });
    Bytes main = MainHeader();
    Bytes extra = {0xFF, 0x63, 0x00, 0x03, 0x00, 0xFF, 0x55, 0x00, 0x03, 0x00, 0xFF, 0x57, 0x00, 0x02};
    main.insert(main.begin() + 2 + 43, extra.begin(), extra.end());
    {
        Reader r(Cat({main, TilePart(0, 0, 1, {}, {0x00}), kEoc}));
        r.in->terminate();
        auto texts = r.rec.Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], "Warning: Marker code ff63 in global header was not accessed!");
    }
    EXPECT_EQ(logged.size(), 2u);
    zn::SetLogSink(previous);
}

TEST(J2kStreamIn, AShortSegmentIsAFailedTranslationNotARead)
{
    // A QCD whose length runs past the end of the stream: the reader keeps only the real bytes.
    Bytes main = MainHeader();
    Bytes stream = Cat({main, TilePart(0, 0, 1, {}, {0x00}), kEoc});
    size_t qcd = 2 + 43;
    ASSERT_EQ(stream[qcd + 1], 0x5C);
    stream[qcd + 2] = 0x7F; // Lqcd far beyond the file
    // The segment swallows the rest of the file, so the file ends inside its main header: it is said
    // to be cut, and the run ends cleanly over the coding style the swallowed bytes held.
    int said_cut = 0;
    EXPECT_EQ(AbortMessage(stream, &said_cut),
              "Attempting to access data from a non-existent marker element! "
              "The requested element has the description string, \"Number of "
              "decomposition levels\".");
    EXPECT_EQ(said_cut, 1);
}

} // namespace stream_in_test

namespace stream_in_test {

// The reader's window on a file several windows long serves the file's own bytes whatever the
// order of access: forward as packets are read, backward, and at random (windows reloaded).
TEST(J2kStreamInBytes, AFileReadThroughItsWindowGivesItsBytesInAnyOrder)
{
    zntest::ScratchDir dir;
    std::vector<unsigned char> bytes(size_t(5) << 20);
    uint32_t x = 12345;
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = dir.File("big.bin");
    ASSERT_TRUE(zntest::WriteFileBytes(path, bytes));
    stream_in_bytes file;
    ASSERT_TRUE(file.open(path.c_str()));
    ASSERT_EQ(file.size(), int64_t(bytes.size()));
    for (int64_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(file[i], bytes[size_t(i)]) << i;
    for (int64_t i = file.size() - 1; i >= 0; i -= 4093)
        ASSERT_EQ(file[i], bytes[size_t(i)]) << i;
    for (int k = 0; k < 2000; ++k) {
        const int64_t i = int64_t((x = x * 1664525u + 1013904223u) % bytes.size());
        ASSERT_EQ(file[i], bytes[size_t(i)]) << i;
    }
    EXPECT_FALSE(stream_in_bytes().open(dir.File("missing.jp2").c_str()));
}

} // namespace stream_in_test
