// Messages of damaged code-stream headers: a hand-built main header per case, decoded through the
// module's decode (and the whole codec where a case needs several components). Each message names
// the marker and the field that is wrong, prints the field as the unsigned value the stream holds,
// and is never empty.
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/test_codec.h"

#include "image/cdib.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/module/jp2_apply.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

namespace header_messages_test { // one namespace per test file: a folder compiles as one source

namespace {

// A main header of our layout field by field, then one empty tile-part and the end marker. The
// defaults describe a valid 32 x 32 picture of one 8-bit component, 2 levels, irreversible.
struct Header
{
    uint32_t xsiz = 32, ysiz = 32, xosiz = 0, yosiz = 0;
    uint32_t xtsiz = 32, ytsiz = 32, xtosiz = 0, ytosiz = 0;
    std::vector<std::array<uint8_t, 3>> components = {{7, 1, 1}}; // Ssiz, XRsiz, YRsiz
    int csiz = -1;                                                // -1: the component entries given
    uint8_t scod = 0, levels = 2, progression = 0, xcb = 3, ycb = 3, style = 0, transform = 0, mct = 0;
    uint16_t layers = 1;
    uint8_t sqcd = 0x42; // 2 guard bits, expounded steps: one 16-bit value per band
    bool cod = true;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b = {0xFF, 0x4F};
        auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
        auto u16 = [&](uint32_t v) { u8(v >> 8), u8(v); };
        auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v); };
        u16(0xFF51);
        u16(uint32_t(38 + 3 * components.size()));
        u16(0);
        for (uint32_t v : {xsiz, ysiz, xosiz, yosiz, xtsiz, ytsiz, xtosiz, ytosiz})
            u32(v);
        u16(csiz < 0 ? uint32_t(components.size()) : uint32_t(csiz));
        for (const auto &c : components)
            u8(c[0]), u8(c[1]), u8(c[2]);
        if (cod) {
            u16(0xFF52), u16(12), u8(scod), u8(levels), u8(progression), u16(layers);
            u8(xcb), u8(ycb), u8(style), u8(transform), u8(mct);
        }
        const int bands = 3 * levels + 1, width = (sqcd & 0x1F) == 0 ? 1 : 2;
        u16(0xFF5C), u16(uint32_t(3 + width * bands)), u8(sqcd);
        for (int i = 0; i < bands; ++i)
            width == 1 ? u8(9) : u16(9 << 11); // exponent 9 (in the low bits of a byte when reversible)
        u16(0xFF90), u16(10), u16(0), u32(14), u8(0), u8(1), u16(0xFF93), u16(0xFFD9);
        return b;
    }
};

Header Components(int n, std::array<uint8_t, 3> entry = {7, 1, 1})
{
    Header h;
    h.components.assign(size_t(n), entry);
    return h;
}

// What a decoding showed and what its run ended with; both empty when a picture came out.
struct Outcome
{
    bool ended = false;
    std::string what, shown;
};

Outcome DecodeInModule(const std::vector<uint8_t> &bytes)
{
    zntest::ScratchDir dir;
    const std::string path = dir.File("damaged_BitStream.jp2");
    EXPECT_TRUE(zntest::WriteFileBytes(path, {bytes.begin(), bytes.end()}));
    zn::MessageRecorder rec;
    Outcome o;
    Jpeg2000Params p;
    p.m_fTruncRate = -1;
    CDib target;
    try {
        Jpeg2000Decode(p, path, &target);
    } catch (const zn::RunAborted &e) {
        o.ended = true;
        o.what = e.what();
    }
    o.shown = j2ktest::ShownText(rec);
    return o;
}

Outcome DecodeInCodec(const std::vector<uint8_t> &bytes)
{
    zn::MessageRecorder rec;
    Outcome o;
    try {
        j2ktest::DecodeBytes(bytes);
    } catch (const zn::RunAborted &e) {
        o.ended = true;
        o.what = e.what();
    }
    o.shown = j2ktest::ShownText(rec);
    return o;
}

struct Case
{
    const char *name;
    std::function<Header()> header;
    const char *message; // "": the header is sound and a picture comes out
    bool codec = false;  // through the whole codec instead of the module (several components)
};

const Case kCases[] = {
    {"a sound header", [] { return Header{}; }, ""},
    // The module decodes one component: a header with more ends with that message, never an empty one.
    {"16384 components", [] { return Components(16384); },
     "Jpeg2000Dlg (decoder) - Number of components should have been equal to 1"},
    {"3 components, one with vertical sub-sampling 0",
     [] {
         Header h = Components(3);
         h.components[2][2] = 0;
         return h;
     },
     "Jpeg2000Dlg (decoder) - Number of components should have been equal to 1"},
    {"3 components, one with horizontal sub-sampling 255",
     [] {
         Header h = Components(3);
         h.components[1][1] = 255;
         return h;
     },
     "Jpeg2000Dlg (decoder) - Number of components should have been equal to 1"},
    {"horizontal sub-sampling 0",
     [] {
         Header h;
         h.components[0][1] = 0;
         return h;
     },
     "SIZ marker: component 0 has horizontal sub-sampling XRsiz 0; it must be 1 to 255!"},
    {"vertical sub-sampling 255 is a valid factor",
     [] {
         Header h;
         h.components[0][2] = 255;
         return h;
     },
     ""},
    {"16384 components, the last with vertical sub-sampling 0",
     [] {
         Header h = Components(16384);
         h.components.back()[2] = 0;
         return h;
     },
     "SIZ marker: component 16383 has vertical sub-sampling YRsiz 0; it must be 1 to 255!", true},
    {"3 components, one with horizontal sub-sampling 255, decode",
     [] {
         Header h = Components(3);
         h.components[1][1] = 255;
         return h;
     },
     "", true},
    // Sizes of 2^31 and more, printed as the stream holds them.
    {"grid width 2^31",
     [] {
         Header h;
         h.xsiz = 0x80000000u;
         return h;
     },
     "SIZ marker: the grid width Xsiz is 2147483648; this decoder takes grids of up to 2147483647 "
     "columns!"},
    {"grid height 2^32 - 1",
     [] {
         Header h;
         h.ysiz = 0xFFFFFFFFu;
         return h;
     },
     "SIZ marker: the grid height Ysiz is 4294967295; this decoder takes grids of up to 2147483647 rows!"},
    {"a 32-column image at offset 2^31 (once the `-Fref' option's message)",
     [] {
         Header h;
         h.xosiz = 0x80000000u;
         h.xsiz = 0x80000020u;
         return h;
     },
     "SIZ marker: the grid width Xsiz is 2147483680; this decoder takes grids of up to 2147483647 "
     "columns!"},
    {"image offset beyond the grid",
     [] {
         Header h;
         h.yosiz = 0xFFFFFFF0u;
         return h;
     },
     "SIZ marker: the image offset YOsiz 4294967280 is not below the grid height Ysiz 32, so the image "
     "has no rows!"},
    {"tiling offset 2^32 - 1 (once the `-Ftile_ref' option's message)",
     [] {
         Header h;
         h.xtosiz = 0xFFFFFFFFu;
         return h;
     },
     "SIZ marker: the tiling offset XTOsiz 4294967295 lies beyond the image offset XOsiz 0; it must not "
     "exceed it!"},
    {"tiling offset beyond the image offset",
     [] {
         Header h;
         h.ytosiz = 5;
         h.yosiz = 4;
         h.ysiz = 36;
         return h;
     },
     "SIZ marker: the tiling offset YTOsiz 5 lies beyond the image offset YOsiz 4; it must not exceed "
     "it!"},
    {"an empty first tile (once the `-Fref' option's message)",
     [] {
         Header h;
         h.xosiz = 16;
         h.xsiz = 48;
         h.xtsiz = 8;
         return h;
     },
     "SIZ marker: the first tile column ends at XTOsiz + XTsiz = 8, at or before the image offset XOsiz "
     "16, so it holds no image!"},
    {"tile width 2^32 - 1",
     [] {
         Header h;
         h.xtsiz = 0xFFFFFFFFu;
         return h;
     },
     "SIZ marker: the tile width XTsiz is 4294967295; it must be 1 to 2147483647!"},
    {"tile height 0",
     [] {
         Header h;
         h.ytsiz = 0;
         return h;
     },
     "SIZ marker: the tile height YTsiz is 0; it must be 1 to 2147483647!"},
    {"2^31 - 1 one-row tiles",
     [] {
         Header h;
         h.ysiz = 0x7FFFFFFFu;
         h.ytsiz = 1;
         return h;
     },
     "SIZ marker: tiles of YTsiz 1 by XTsiz 32 cut the image into 2147483647 x 1 tiles; a code-stream "
     "holds at most 65535!"},
    {"a precision of 128 bits",
     [] {
         Header h;
         h.components[0][0] = 255;
         return h;
     },
     "SIZ marker: component 0 has Ssiz 255, a precision of 128 bits; this decoder takes 1 to 32 bits!"},
    {"a precision of 33 bits",
     [] {
         Header h;
         h.components[0][0] = 32;
         return h;
     },
     "SIZ marker: component 0 has Ssiz 32, a precision of 33 bits; this decoder takes 1 to 32 bits!"},
    // Segments present but malformed: the marker and field, not a missing element.
    {"no component",
     [] {
         Header h;
         h.csiz = 0;
         return h;
     },
     "SIZ marker: Csiz is 0; an image has at least one component!"},
    {"3 components announced, 1 described",
     [] {
         Header h;
         h.csiz = 3;
         return h;
     },
     "SIZ marker: Csiz is 3, which needs the length Lsiz 47, but Lsiz is 41!"},
    {"precinct sizes announced, none given",
     [] {
         Header h;
         h.scod = 1;
         h.levels = 32;
         return h;
     },
     "COD marker: Scod announces precinct sizes, which for 32 decomposition levels make the length Lcod "
     "45, but Lcod is 12!"},
    {"quantization style 31",
     [] {
         Header h;
         h.sqcd = 0x5F;
         return h;
     },
     "QCD marker: Sqcd 95 gives the quantization style 31; the styles are 0, 1 and 2!"},
    {"reversible transform with quantization steps",
     [] {
         Header h;
         h.transform = 1;
         return h;
     },
     "Image component 0 uses the reversible transform (COD or COC transformation 1), but its QCD or QCC "
     "marker gives quantization steps, not the range exponents of style 0!"},
    {"irreversible transform with range exponents",
     [] {
         Header h;
         h.sqcd = 0x40;
         return h;
     },
     "Image component 0 uses the irreversible transform (COD or COC transformation 0), but its QCD or "
     "QCC marker gives range exponents (style 0), not quantization steps!"},
    // A marker that is absent keeps the reader's own message: no such element in the stream.
    {"no COD marker",
     [] {
         Header h;
         h.cod = false;
         return h;
     },
     "Attempting to access data from a non-existent marker element!  The requested element has the "
     "description string, \"Number of decomposition levels\"."},
};

// The text a codec message shows, on one line.
std::string Shown(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = zn::j2k::WrapCodecText(1000, format, args);
    va_end(args);
    return text;
}

} // namespace

TEST(J2kHeaderMessages, SixtyFourBitValuesPrintWhole)
{
    EXPECT_EQ(Shown("%lld rows and %d columns", 4294967301LL, 7), "4294967301 rows and 7 columns");
    EXPECT_EQ(Shown("%ld bytes, %u", -5000000000L, 4294967295u), "-5000000000 bytes, 4294967295");
    EXPECT_EQ(Shown("%zu %.2f %c", size_t(1) << 40, 2.5, 'x'), "1099511627776 2.50 x");
}

TEST(J2kHeaderMessages, EachDamagedHeaderFieldIsNamedWithItsValue)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.header().Bytes();
        const Outcome o = c.codec ? DecodeInCodec(bytes) : DecodeInModule(bytes);
        if (!*c.message) {
            EXPECT_FALSE(o.ended) << o.what;
            EXPECT_EQ(o.shown, "");
            continue;
        }
        ASSERT_TRUE(o.ended);
        EXPECT_FALSE(o.what.empty());
        // The shown lines, joined, are the message the run ended with: a wrapped line breaks at blanks.
        std::string expected = c.message;
        for (size_t at; (at = expected.find("  ")) != std::string::npos;)
            expected.erase(at, 1);
        EXPECT_EQ(o.what, expected);
        EXPECT_NE(o.shown.find(expected), std::string::npos) << o.shown;
    }
}

} // namespace header_messages_test
