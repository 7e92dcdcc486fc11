// Bit reading and variable-length symbols: Exp-Golomb codes and their mappings, the bit counters, the
// end-of-data test, and the CAVLC readers with their tables, which must equal the published tables
// typed below as code strings.
#include "h264/support/h264_stream_writer.h"
#include "h264dec/cavlc_read.h"
#include "h264dec/decoder_state.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vlc_test { // one namespace per test file: a folder compiles as one source

namespace {

using Bytes = std::vector<uint8_t>;

// A bitstream holding the bits of a string of '0' and '1' (spaces ignored), zero-padded.
struct Bits
{
    // The stream under test. Each Bits owns its own, so a test that needs two reads from the same
    // start builds two objects rather than rewinding one.
    Bitstream bs;
    // Writes one bit per '0' or '1' through BitWriter, so spaces may group a code for reading.
    // With withStopBit the writer's trailing bits follow. The buffer is then sized to exactly the
    // bytes written, and byte_length gives the readers that same limit.
    explicit Bits(const std::string &s, bool withStopBit = false)
    {
        h264test::BitWriter w;
        for (char c : s)
            if (c == '0' || c == '1')
                w.u(1, c == '1');
        if (withStopBit)
            w.trailing();
        // The buffer is allocated before the copy so that storage can take every written byte;
        // byte_length is set last.
        bs.AllocBuffer(static_cast<int>(w.Bytes().size()));
        std::copy(w.Bytes().begin(), w.Bytes().end(), bs.storage.begin());
        // byte_length is the data limit the readers test against. Bits with no stop bit are
        // zero-padded, so "10110011" is exactly one byte and "1 010 11 0101" is two.
        bs.byte_length = static_cast<int>(w.Bytes().size());
    }
};

// A partition over those bits, for the CAVLC readers.
struct Part
{
    DataPartition dp;
    // Same bit writing as Bits, but into a DataPartition, the form the CAVLC readers take. The 16
    // one bits appended below mean that a short code is always followed by data, and that no run
    // of zeros in the code reaches past the end.
    explicit Part(const std::string &s)
    {
        // The partition owns its bitstream through unique_ptr; the readers reach the bits only
        // through dp.bitstream.
        dp.bitstream = std::make_unique<Bitstream>();
        h264test::BitWriter w;
        for (char c : s)
            if (c == '0' || c == '1')
                w.u(1, c == '1');
        w.u(16, 0xFFFF); // data after the code word, so a reader can never run out
        dp.bitstream->AllocBuffer(static_cast<int>(w.Bytes().size()));
        std::copy(w.Bytes().begin(), w.Bytes().end(), dp.bitstream->storage.begin());
        dp.bitstream->byte_length = static_cast<int>(w.Bytes().size());
    }
    // Shortcut to the partition's stream, for checking bit_offset and counters after a read.
    Bitstream &bs() { return *dp.bitstream; }
};

// Counts only '0' and '1', matching what Bits and Part write: "1 010" gives 4. This lets a test's
// string, spaces included, give the expected code length and final offset.
int CountBits(const std::string &s)
{
    int n = 0;
    for (char c : s)
        n += c == '0' || c == '1';
    return n;
}

TEST(ExpGolomb, CodeWordsReadAsTheirNumbers)
{
    // One code word with its ue value, its se value and its length. The se column follows the
    // signed mapping of code number k: odd k gives (k+1)/2 and even k gives -k/2, so 7 gives 4 and
    // 16 gives -8.
    struct Case
    {
        const char *bits;
        int ue, se, length;
    };
    const Case cases[] = {
        {"1", 0, 0, 1},      {"010", 1, 1, 3},    {"011", 2, -1, 3},    {"00100", 3, 2, 5},
        {"00101", 4, -2, 5}, {"00111", 6, -3, 5}, {"0001000", 7, 4, 7}, {"000010001", 16, -8, 9},
    };
    // Two streams per case, because each read advances bit_offset and the ue and se reads must
    // both start at bit 0.
    for (const Case &c : cases) {
        Bits a(c.bits), b(c.bits);
        EXPECT_EQ(h264dec_read_ue("t", &a.bs), c.ue) << c.bits;
        // The length is twice the leading zeros plus one: "000010001" has 4 zeros and so 9 bits.
        EXPECT_EQ(a.bs.bit_offset, c.length) << c.bits;
        EXPECT_EQ(h264dec_read_se("t", &b.bs), c.se) << c.bits;
    }
}

TEST(ExpGolomb, WrittenValuesReadBack)
{
    // Writes many ue values and then se values into one stream, then reads them back in the same
    // order. The whole sequence depends on every read ending exactly where the next code begins.
    h264test::BitWriter w;
    std::vector<int> values;
    // The steps of 37 and 41 cover the ranges sparsely, so code words of every length up to 17
    // bits appear.
    for (int v = 0; v <= 65534; v += 37)
        values.push_back(v);
    for (int v : values)
        w.ue(static_cast<uint32_t>(v));
    for (int v = -32767; v <= 32767; v += 41)
        w.se(v);
    w.ue(0x7ffffffe); // 30 leading zeros: the longest code word accepted
    // The trailing bits end the payload, so the last long code word is inside the data and not cut
    // by the limit.
    w.trailing();
    Bitstream bs;
    // Here the stream is loaded through the decoder's own payload loader, not built by hand as
    // Bits does.
    h264dec_load_payload(&bs, w.Bytes().data(), static_cast<int>(w.Bytes().size()));
    for (int v : values)
        ASSERT_EQ(h264dec_read_ue("t", &bs), v);
    for (int v = -32767; v <= 32767; v += 41)
        ASSERT_EQ(h264dec_read_se("t", &bs), v);
    // For 0x7ffffffe, v+1 is 0x7fffffff, whose floor of log2 is 30. That gives 30 leading zeros
    // and a 61-bit code word, the limit the reader accepts.
    EXPECT_EQ(h264dec_read_ue("t", &bs), 0x7ffffffe);
}

TEST(ExpGolomb, ThirtyOneZerosFail)
{
    // Sixty-three bits of which only index 31 is set, so 31 zeros precede the first 1, one more
    // than the longest code word allowed.
    std::string code(63, '0');
    code[31] = '1';
    Bits b(code);
    // read_vlc finds the code word and then applies map_fn; h264dec_map_ue is set so that only the
    // length limit can fail.
    SyntaxSymbol sym;
    sym.map_fn = h264dec_map_ue;
    // The failing read returns -1 and leaves bit_offset at 0, so nothing of the rejected code word
    // is consumed.
    EXPECT_EQ(h264dec_read_vlc(&sym, &b.bs), -1);
    EXPECT_EQ(b.bs.bit_offset, 0);
    int info = 0;
    // The lower-level symbol finder, called on the raw buffer at offset 0 with the data length,
    // rejects the same code word.
    EXPECT_EQ(h264dec_get_vlc_symbol(b.bs.streamBuffer, 0, &info, b.bs.byte_length), -1);
}

TEST(Counters, EveryReadCountsItsBitsAndFailuresCountAsThePartSays)
{
    Bits b("1 010 11 0101", false); // ue 0, ue 1, u(2) 3, intra mode 5
    // A reference to the stream's counters, so each expectation below sees the live totals after
    // every read.
    BitCounters &c = *b.bs.counters;
    EXPECT_EQ(h264dec_read_ue("t", &b.bs), 0);
    EXPECT_EQ(h264dec_read_ue("t", &b.bs), 1);
    EXPECT_EQ(h264dec_read_u(2, "t", &b.bs), 3);
    // 1 + 3 + 2 bits from the two ue reads and the u(2) read: both counters rise together for
    // these reads.
    EXPECT_EQ(c.syntax_bits, 6);
    EXPECT_EQ(c.mb_bits_count, 6);
    SyntaxSymbol sym;
    // The intra mode reader takes four bits ("0101"); mb_bits_count goes from 6 to 10 while
    // syntax_bits stays at 6, so this reader counts only in mb_bits_count.
    EXPECT_EQ(h264dec_read_intra_mode(&sym, &b.bs), 1);
    EXPECT_EQ(sym.value1, 5);
    EXPECT_EQ(sym.length, 4);
    EXPECT_EQ(c.mb_bits_count, 10);
    EXPECT_EQ(c.syntax_bits, 6);

    // Past the data: the position stays past it, mb_bits_count is untouched, ue adds -1 and u its bit
    // count to syntax_bits, and both return 0.
    b.bs.bit_offset = b.bs.byte_length * 8 + 7;
    EXPECT_EQ(h264dec_read_ue("t", &b.bs), 0);
    EXPECT_EQ(c.syntax_bits, 5);
    EXPECT_EQ(h264dec_read_u(3, "t", &b.bs), 0);
    EXPECT_EQ(c.syntax_bits, 8);
    EXPECT_EQ(c.mb_bits_count, 10);
    // Neither failing read moves the position.
    EXPECT_EQ(b.bs.bit_offset, b.bs.byte_length * 8 + 7);
}

// A header cut short can end on a code word whose info bits lie beyond the data: the read fails. It used
// to leave the position where it was, before the stop bit, so the header seemed to end inside its data
// and a cut parameter set was taken as whole. Now the position moves past the data.
TEST(Counters, AHeaderReadThatRunsOutOfDataLeavesThePositionPastTheStopBit)
{
    // Twelve zeros and the stop bit make 13 bits, so two bytes. The ue read then expects twelve
    // info bits that lie beyond the data.
    Bits b("000000000000", true); // twelve zeros, the stop bit, and twelve info bits that are not there
    ASSERT_EQ(b.bs.byte_length, 2);
    EXPECT_FALSE(h264dec_past_stop_bit(&b.bs));
    // The failed read returns 0 but moves bit_offset to 2 * 8 + 7 = 23, inside the byte after the
    // data, so past_stop_bit now reports true.
    EXPECT_EQ(h264dec_read_ue("t", &b.bs), 0);
    EXPECT_EQ(b.bs.bit_offset, 2 * 8 + 7);
    EXPECT_TRUE(h264dec_past_stop_bit(&b.bs));
    // The same code word with its info bits in the data reads as ever.
    Bits whole("0000000000001000000000000", true);
    // Twelve zeros, a 1 and twelve zero info bits: 2^12 - 1 + 0 = 4095, read in 25 bits. That
    // stops just before the stop bit at index 25, which is not yet passed.
    EXPECT_EQ(h264dec_read_ue("t", &whole.bs), 4095);
    EXPECT_EQ(whole.bs.bit_offset, 25);
    EXPECT_FALSE(h264dec_past_stop_bit(&whole.bs));
}

TEST(BitAccess, ReadsMayEndInsideTheByteAfterTheData)
{
    // 10110011 is 0xB3. With one valid byte, a read may end at most 15 bits from the start, seven
    // bits into the byte after.
    Bits b("10110011"); // one valid byte
    uint32_t v = 0;
    // get_bits returns the number of bits read, 8 here; v takes the bits most significant first.
    EXPECT_EQ(h264dec_get_bits(b.bs.streamBuffer, 0, &v, 1, 8), 8);
    EXPECT_EQ(v, 0xB3u);
    EXPECT_EQ(h264dec_get_bits(b.bs.streamBuffer, 0, &v, 1, 15), 15);
    // Sixteen bits would end at bit 16, one past the limit of 8 * 1 + 7, so the read fails with
    // -1.
    EXPECT_EQ(h264dec_get_bits(b.bs.streamBuffer, 0, &v, 1, 16), -1);
    // Bit 14 ends a read at 15, which is allowed; bit 15 would end at 16 and is refused.
    EXPECT_EQ(h264dec_show_bits(b.bs.streamBuffer, 14, 1, 1), 0);
    EXPECT_EQ(h264dec_show_bits(b.bs.streamBuffer, 15, 1, 1), -1);
    // With a stated length of four bytes the limit is 39, so a 32-bit read from bit 0 fits.
    EXPECT_EQ(h264dec_get_bits(b.bs.streamBuffer, 0, &v, 4, 32), 32);
}

// The byte-wise read equals the bit-by-bit one at every offset and width, up to and past the limit
// one bit into the byte after the data.
TEST(BitAccess, ByteWiseReadEqualsTheBitByBitOne)
{
    // A fixed pattern of mixed bits; whatever its values, reads at every position must agree with
    // the reference.
    uint8_t buffer[16];
    for (int k = 0; k < 16; ++k)
        buffer[k] = static_cast<uint8_t>(0x9D * (k + 1) ^ (k * 37));
    // Up to 6 bytes, offsets up to one byte past the data, and widths from -1 to 32. The furthest
    // read ends at bit 56 + 32 = 88, inside the 16-byte array.
    for (int bytes = 0; bytes <= 6; ++bytes)
        for (int offset = 0; offset <= 8 * bytes + 8; ++offset)
            for (int n = -1; n <= 32; ++n) {
                // show_bits must return exactly what the reference returns, including its failure
                // results for bad widths and positions.
                ASSERT_EQ(h264dec_show_bits(buffer, offset, bytes, n),
                          h264dec_show_bits_reference(buffer, offset, bytes, n))
                    << bytes << " bytes, " << n << " bits at " << offset;
                uint32_t v = 0, w = 0;
                const int r = h264dec_get_bits(buffer, offset, &v, bytes, n);
                // get_bits' value is compared only for widths 0 to 31 and only when the read
                // succeeded; its return code is not compared here.
                if (n >= 0 && n <= 31 && r >= 0) {
                    w = static_cast<uint32_t>(h264dec_show_bits_reference(buffer, offset, bytes, n));
                    ASSERT_EQ(v, w) << bytes << " bytes, " << n << " bits at " << offset;
                }
            }
}

TEST(BitAccess, IntraModeReader)
{
    Bits one("1");
    SyntaxSymbol sym;
    // A single 1 sets value1 to -1 with length 1. A leading 0 is followed by three bits, so "0101"
    // gives 5 with length 4.
    ASSERT_EQ(h264dec_read_intra_mode(&sym, &one.bs), 1);
    EXPECT_EQ(sym.value1, -1);
    EXPECT_EQ(sym.length, 1);
    Bits five("0101");
    ASSERT_EQ(h264dec_read_intra_mode(&sym, &five.bs), 1);
    EXPECT_EQ(sym.value1, 5);
    EXPECT_EQ(sym.length, 4);
}

TEST(BitAccess, MoreRbspData)
{
    struct Case
    {
        Bytes bytes;
        int pos;
        int more;
    };
    // Each case is a data buffer, a bit position and the expected answer; the data length passed
    // is the size before padding.
    const Case cases[] = {
        {{0xFF, 0x80}, 8, 0}, // at the last byte: 1 then zeros is the stop bit
        {{0xFF, 0xA0}, 8, 1}, // a 1 below the stop bit position: data remains
        {{0xFF, 0x40}, 8, 1}, // the stop bit is still ahead
        {{0xFF, 0xC0}, 9, 0},
        {{0xFF, 0x80}, 0, 1},  // not in the last byte
        {{0xFF, 0x80}, 16, 0}, // past the data
        {{}, 0, 0},
    };
    for (const Case &c : cases) {
        Bytes buf = c.bytes;
        // Eight zero bytes of padding, so that the function can look past the data without leaving
        // the vector; the length argument still excludes them.
        buf.resize(buf.size() + 8, 0);
        EXPECT_EQ(h264dec_more_rbsp_data(buf.data(), c.pos, static_cast<int>(c.bytes.size())), c.more)
            << "pos " << c.pos;
    }
}

TEST(Mappings, CodedBlockPatternAndOlderRunLevelPairs)
{
    int v1 = 0, v2 = 0;
    // code numbers 0, 1, 2, 3 and 47 (length, info) -> (intra, inter)
    const int cases[][4] = {{1, 0, 47, 0}, {3, 0, 31, 16}, {3, 1, 15, 1}, {5, 0, 0, 2}, {11, 16, 41, 41}};
    for (const auto &c : cases) {
        h264dec_map_cbp_intra(c[0], c[1], &v1, &v2);
        EXPECT_EQ(v1, c[2]);
        h264dec_map_cbp_inter(c[0], c[1], &v1, &v2);
        EXPECT_EQ(v1, c[3]);
    }
    // Length 11 with info 17 is code number 48, one past the table, and the mapping returns -1.
    h264dec_map_cbp_intra(11, 17, &v1, &v2); // code number 48
    EXPECT_EQ(v1, -1);
    // Each column must hold every value 0 to 47 exactly once; a repeated value would leave fewer
    // than 48 counts equal to 1.
    for (int col = 0; col < 2; ++col) {
        std::vector<int> seen(48, 0);
        for (const auto &row : kCodedBlockPattern)
            ++seen[row[col]];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 48) << "column " << col << " is a permutation";
    }

    struct Pair
    {
        int len, info, level, run;
    };
    // Inputs are (length, info) pairs with the level and run each must map to; the worked sums in
    // the last three rows show how the escaped levels are built.
    const Pair inter[] = {
        {1, 0, 0, 0},
        {3, 0, 1, 0},
        {3, 1, -1, 0},
        {5, 2, 1, 2},
        {7, 0, 2, 0},
        {9, 14, 4, 0},
        {9, 15, -4, 0},
        {11, 0, 5, 0},             // base 4 + 0 + 2^0
        {11, 2, 3, 1},             // run 1: base 2 + 0 + 1
        {13, 33, -(4 + 1 + 2), 0}, // info/32 = 1, 2^(6-5) = 2, odd: negative
    };
    // Both outputs are checked, with the pair in the failure message so that a bad row can be
    // found.
    for (const Pair &p : inter) {
        h264dec_map_levrun_inter(p.len, p.info, &v1, &v2);
        EXPECT_EQ(v1, p.level) << p.len << "/" << p.info;
        EXPECT_EQ(v2, p.run) << p.len << "/" << p.info;
    }
    // The same check for the chroma 2x2 mapping, which gives other level and run values for the
    // same codes: (5,0) is level 2 here.
    const Pair chroma[] = {{1, 0, 0, 0}, {3, 1, -1, 0}, {5, 0, 2, 0},
                           {5, 2, 1, 1}, {7, 0, 3, 0},  {7, 2, 2, 1}};
    for (const Pair &p : chroma) {
        h264dec_map_levrun_c2x2(p.len, p.info, &v1, &v2);
        EXPECT_EQ(v1, p.level) << p.len << "/" << p.info;
        EXPECT_EQ(v2, p.run) << p.len << "/" << p.info;
    }
}

// ---------------------------------------------------------------------------------------------
// The published tables, typed as their code strings. coeff_token: one row per (TrailingOnes,
// TotalCoeff) with the codes for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8 and nC = -1 ("" where the
// pair does not exist).

struct CoeffTokenRow
{
    // t1 is TrailingOnes and tc is TotalCoeff; code holds one string per nC class, in the order
    // the test reads them.
    int t1, tc;
    const char *code[4];
};

// 62 rows: TotalCoeff 0 has one TrailingOnes value, 1 has two, 2 has three, and 3 to 16 have four
// each, so 1 + 2 + 3 + 14 * 4 = 62. The chroma DC column is "" above TotalCoeff 4.
const CoeffTokenRow kTable95[] = {
    {0, 0, {"1", "11", "1111", "01"}},
    {0, 1, {"000101", "001011", "001111", "000111"}},
    {1, 1, {"01", "10", "1110", "1"}},
    {0, 2, {"00000111", "000111", "001011", "000100"}},
    {1, 2, {"000100", "00111", "01111", "000110"}},
    {2, 2, {"001", "011", "1101", "001"}},
    {0, 3, {"000000111", "0000111", "001000", "000011"}},
    {1, 3, {"00000110", "001010", "01100", "0000011"}},
    {2, 3, {"0000101", "001001", "01110", "0000010"}},
    {3, 3, {"00011", "0101", "1100", "000101"}},
    {0, 4, {"0000000111", "00000111", "0001111", "000010"}},
    {1, 4, {"000000110", "000110", "01010", "00000011"}},
    {2, 4, {"00000101", "000101", "01011", "00000010"}},
    {3, 4, {"000011", "0100", "1011", "0000000"}},
    {0, 5, {"00000000111", "00000100", "0001011", ""}},
    {1, 5, {"0000000110", "0000110", "01000", ""}},
    {2, 5, {"000000101", "0000101", "01001", ""}},
    {3, 5, {"0000100", "00110", "1010", ""}},
    {0, 6, {"0000000001111", "000000111", "0001001", ""}},
    {1, 6, {"00000000110", "00000110", "001110", ""}},
    {2, 6, {"0000000101", "00000101", "001101", ""}},
    {3, 6, {"00000100", "001000", "1001", ""}},
    {0, 7, {"0000000001011", "00000001111", "0001000", ""}},
    {1, 7, {"0000000001110", "000000110", "001010", ""}},
    {2, 7, {"00000000101", "000000101", "001001", ""}},
    {3, 7, {"000000100", "000100", "1000", ""}},
    {0, 8, {"0000000001000", "00000001011", "00001111", ""}},
    {1, 8, {"0000000001010", "00000001110", "0001110", ""}},
    {2, 8, {"0000000001101", "00000001101", "0001101", ""}},
    {3, 8, {"0000000100", "0000100", "01101", ""}},
    {0, 9, {"00000000001111", "000000001111", "00001011", ""}},
    {1, 9, {"00000000001110", "00000001010", "00001110", ""}},
    {2, 9, {"0000000001001", "00000001001", "0001010", ""}},
    {3, 9, {"00000000100", "000000100", "001100", ""}},
    {0, 10, {"00000000001011", "000000001011", "000001111", ""}},
    {1, 10, {"00000000001010", "000000001110", "00001010", ""}},
    {2, 10, {"00000000001101", "000000001101", "00001101", ""}},
    {3, 10, {"0000000001100", "00000001100", "0001100", ""}},
    {0, 11, {"000000000001111", "000000001000", "000001011", ""}},
    {1, 11, {"000000000001110", "000000001010", "000001110", ""}},
    {2, 11, {"00000000001001", "000000001001", "00001001", ""}},
    {3, 11, {"00000000001100", "00000001000", "00001100", ""}},
    {0, 12, {"000000000001011", "0000000001111", "000001001", ""}},
    {1, 12, {"000000000001010", "0000000001110", "000001010", ""}},
    {2, 12, {"000000000001101", "0000000001101", "000001101", ""}},
    {3, 12, {"00000000001000", "000000001100", "00001000", ""}},
    {0, 13, {"0000000000001111", "0000000001011", "0000001101", ""}},
    {1, 13, {"000000000000001", "0000000001010", "000000111", ""}},
    {2, 13, {"000000000001001", "0000000001001", "000001000", ""}},
    {3, 13, {"000000000001100", "0000000001100", "000001100", ""}},
    {0, 14, {"0000000000001011", "0000000000111", "0000001001", ""}},
    {1, 14, {"0000000000001110", "00000000001011", "0000001100", ""}},
    {2, 14, {"0000000000001101", "0000000000110", "0000001011", ""}},
    {3, 14, {"000000000001000", "0000000001000", "0000001010", ""}},
    {0, 15, {"0000000000000111", "00000000001001", "0000000101", ""}},
    {1, 15, {"0000000000001010", "00000000001000", "0000001000", ""}},
    {2, 15, {"0000000000001001", "00000000001010", "0000000111", ""}},
    {3, 15, {"0000000000001100", "0000000000001", "0000000110", ""}},
    {0, 16, {"0000000000000100", "00000000000111", "0000000001", ""}},
    {1, 16, {"0000000000000110", "00000000000110", "0000000100", ""}},
    {2, 16, {"0000000000000101", "00000000000101", "0000000011", ""}},
    {3, 16, {"0000000000001000", "00000000000100", "0000000010", ""}},
};

// total_zeros for 4x4 blocks, by TotalCoeff 1..15, codes for total_zeros 0, 1, ...
const std::vector<std::vector<std::string>> kTables97and98 = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010",
     "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001",
     "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// total_zeros for chroma DC, by TotalCoeff 1..3.
const std::vector<std::vector<std::string>> kTable99 = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// run_before, by zerosLeft 1..6 and above 6.
const std::vector<std::vector<std::string>> kTable910 = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001",
     "000000001", "0000000001", "00000000001"},
};

// Reads a code string as a binary number; any character but '1' counts as 0, so "0101" gives 5.
int Value(const std::string &code)
{
    int v = 0;
    for (char c : code)
        v = v * 2 + (c == '1');
    return v;
}

// Compares one decoder table entry with a code string. The length carries the leading zeros that
// the value alone loses: "01" and "0001" both have value 1.
void ExpectEntry(const std::string &code, int length, int value, const std::string &where)
{
    // An empty string marks a pair with no code, so the decoder must store length 0 there.
    if (code.empty()) {
        EXPECT_EQ(length, 0) << where;
        return;
    }
    EXPECT_EQ(length, static_cast<int>(code.size())) << where;
    EXPECT_EQ(value, Value(code)) << where;
}

// No code of the set is a prefix of another.
void ExpectPrefixFree(const std::vector<std::string> &codes, const std::string &where)
{
    // Checks every ordered pair. rfind(x, 0) == 0 means "starts with", so two identical codes also
    // fail. Empty strings are skipped so that absent entries prefix nothing.
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = 0; j < codes.size(); ++j)
            if (i != j && !codes[i].empty() && !codes[j].empty()) {
                EXPECT_NE(codes[j].rfind(codes[i], 0), 0u)
                    << where << ": " << codes[i] << " prefixes " << codes[j];
            }
}

TEST(CavlcTables, CoeffTokenEqualsTheFinalText)
{
    // Classes 0 to 2 are checked for every row; chroma DC is checked only for TotalCoeff 0 to 4,
    // the size of its table.
    int rows = 0;
    for (const CoeffTokenRow &r : kTable95) {
        for (int k = 0; k < 3; ++k)
            ExpectEntry(r.code[k], kCoeffTokenLength[k][r.t1][r.tc], kCoeffTokenCode[k][r.t1][r.tc],
                        "class " + std::to_string(k) + " T1 " + std::to_string(r.t1) + " TC " +
                            std::to_string(r.tc));
        if (r.tc <= 4)
            ExpectEntry(r.code[3], kCoeffTokenChromaDcLength[r.t1][r.tc], kCoeffTokenChromaDcCode[r.t1][r.tc],
                        "chroma DC T1 " + std::to_string(r.t1) + " TC " + std::to_string(r.tc));
        ++rows;
    }
    // Counting rows guards against a row lost or added in the typed table.
    EXPECT_EQ(rows, 62);
    // Every pair the table lacks is marked impossible.
    for (int k = 0; k < 3; ++k)
        for (int t1 = 0; t1 < 4; ++t1)
            for (int tc = 0; tc < t1; ++tc)
                EXPECT_EQ(kCoeffTokenLength[k][t1][tc], 0);
    // Four columns here: the three nC classes and chroma DC, whose empty entries are skipped by
    // ExpectPrefixFree.
    for (int k = 0; k < 4; ++k) {
        std::vector<std::string> codes;
        for (const CoeffTokenRow &r : kTable95)
            codes.push_back(r.code[k]);
        ExpectPrefixFree(codes, "coeff_token column " + std::to_string(k));
    }
}

TEST(CavlcTables, TotalZerosAndRunBeforeEqualTheFinalText)
{
    // The row index is TotalCoeff - 1. TotalCoeff tc leaves room for total_zeros 0 to 16 - tc, so
    // row 0 has 16 codes and row 14 has 2.
    for (size_t row = 0; row < kTables97and98.size(); ++row) {
        const auto &codes = kTables97and98[row];
        EXPECT_EQ(codes.size(), 16 - row) << "TotalCoeff " << row + 1;
        // All 16 columns are compared, and those past the row's codes must be length 0.
        for (size_t tz = 0; tz < 16; ++tz)
            ExpectEntry(tz < codes.size() ? codes[tz] : "", kTotalZerosLength[row][tz],
                        kTotalZerosCode[row][tz],
                        "total_zeros TC " + std::to_string(row + 1) + " tz " + std::to_string(tz));
        ExpectPrefixFree(codes, "total_zeros TC " + std::to_string(row + 1));
    }
    for (size_t row = 0; row < kTable99.size(); ++row) {
        // Chroma DC has four coefficients, so four columns for each TotalCoeff of 1 to 3.
        for (size_t tz = 0; tz < 4; ++tz)
            ExpectEntry(tz < kTable99[row].size() ? kTable99[row][tz] : "",
                        kTotalZerosChromaDcLength[row][tz], kTotalZerosChromaDcCode[row][tz],
                        "chroma DC total_zeros TC " + std::to_string(row + 1));
        ExpectPrefixFree(kTable99[row], "chroma DC total_zeros");
    }
    // Row 6 is zerosLeft above 6, with runs 0 to 14; the shorter rows end early and their
    // remaining columns must be empty.
    for (size_t row = 0; row < kTable910.size(); ++row) {
        for (size_t run = 0; run < 16; ++run)
            ExpectEntry(run < kTable910[row].size() ? kTable910[row][run] : "", kRunBeforeLength[row][run],
                        kRunBeforeCode[row][run], "run_before zerosLeft " + std::to_string(row + 1));
        ExpectPrefixFree(kTable910[row], "run_before zerosLeft " + std::to_string(row + 1));
    }
}

TEST(CavlcReaders, EveryCodeReadsBackAsItsEntry)
{
    for (const CoeffTokenRow &r : kTable95) {
        for (int k = 0; k < 3; ++k) {
            // The code is followed by the partition's one bits, so a match must come from the
            // code's own bits and not from what follows.
            Part p(r.code[k]);
            SyntaxSymbol sym;
            // value1 passes the nC class in, and the reader overwrites it with TotalCoeff; value2
            // gets TrailingOnes.
            sym.value1 = k;
            ASSERT_EQ(h264dec_read_coeff_token(&sym, &p.dp), 1);
            EXPECT_EQ(sym.value1, r.tc);
            EXPECT_EQ(sym.value2, r.t1);
            // The reader consumes exactly the code, and mb_bits_count rises by the same count.
            EXPECT_EQ(p.bs().bit_offset, CountBits(r.code[k]));
            EXPECT_EQ(p.bs().counters->mb_bits_count, CountBits(r.code[k]));
        }
        // Only rows with a chroma DC code; "" dereferences to the terminator.
        if (*r.code[3]) {
            Part p(r.code[3]);
            SyntaxSymbol sym;
            ASSERT_EQ(h264dec_read_coeff_token_cdc(&sym, &p.dp), 1);
            EXPECT_EQ(sym.value1, r.tc);
            EXPECT_EQ(sym.value2, r.t1);
        }
    }
    for (size_t row = 0; row < kTables97and98.size(); ++row)
        for (size_t tz = 0; tz < kTables97and98[row].size(); ++tz) {
            Part p(kTables97and98[row][tz]);
            SyntaxSymbol sym;
            // value1 selects the table row (TotalCoeff - 1 or zerosLeft - 1) and comes back as the
            // decoded total_zeros or run.
            sym.value1 = static_cast<int>(row);
            ASSERT_EQ(h264dec_read_total_zeros(&sym, &p.dp), 1);
            EXPECT_EQ(sym.value1, static_cast<int>(tz));
        }
    for (size_t row = 0; row < kTable99.size(); ++row)
        for (size_t tz = 0; tz < kTable99[row].size(); ++tz) {
            Part p(kTable99[row][tz]);
            SyntaxSymbol sym;
            sym.value1 = static_cast<int>(row);
            ASSERT_EQ(h264dec_read_total_zeros_cdc(&sym, &p.dp), 1);
            EXPECT_EQ(sym.value1, static_cast<int>(tz));
        }
    for (size_t row = 0; row < kTable910.size(); ++row)
        for (size_t run = 0; run < kTable910[row].size(); ++run) {
            Part p(kTable910[row][run]);
            SyntaxSymbol sym;
            sym.value1 = static_cast<int>(row);
            ASSERT_EQ(h264dec_read_run_before(&sym, &p.dp), 1);
            EXPECT_EQ(sym.value1, static_cast<int>(run));
        }
}

TEST(CavlcReaders, CoeffTokenOfEightOrMoreIsAFixedSixBitCode)
{
    // Class 3 holds no table: the first four bits are TotalCoeff - 1 and the last two
    // TrailingOnes, so "000101" is TotalCoeff 2 with TrailingOnes 1. "000011" would read as
    // TotalCoeff 1 with three trailing ones, which cannot be, and is taken as no coefficients.
    const struct
    {
        const char *bits;
        int tc, t1;
    } cases[] = {{"000011", 0, 0}, {"000000", 1, 0}, {"111111", 16, 3}, {"000101", 2, 1}};
    for (const auto &c : cases) {
        Part p(c.bits);
        SyntaxSymbol sym;
        // Selector 3, the class read as a fixed-length code.
        sym.value1 = 3;
        ASSERT_EQ(h264dec_read_coeff_token(&sym, &p.dp), 1);
        EXPECT_EQ(sym.value1, c.tc) << c.bits;
        EXPECT_EQ(sym.value2, c.t1) << c.bits;
        // Always six bits, whatever the values.
        EXPECT_EQ(sym.length, 6);
    }
}

TEST(CavlcReaders, Levels)
{
    // The cases cover each suffix length's plain codes and, for suffix length 0, the escape
    // prefixes of 14 and 15 zeros with their 4- and 12-bit suffixes.
    const struct
    {
        int suffixLength;
        std::string bits;
        int level;
    } cases[] = {
        {0, "1", 1},
        {0, "01", -1},
        {0, "001", 2},
        {0, "0001", -2},
        {0, "0000000000001", 7},
        {0, "00000000000001", -7},
        // Escapes of suffix length 0: a last suffix bit of 1 is positive here.
        {0, std::string(14, '0') + "1" + "0001", 8},
        {0, std::string(14, '0') + "1" + "0000", -8},
        {0, std::string(14, '0') + "1" + "1111", 15},
        {0, std::string(15, '0') + "1" + "000000000011", 17},
        {0, std::string(15, '0') + "1" + "111111111110", -(16 + 2047)},
        {1,
         "1"
         "0",
         1},
        {1,
         "1"
         "1",
         -1},
        {1,
         "01"
         "0",
         2},
        {1,
         "001"
         "1",
         -3},
        {2,
         "1"
         "1"
         "0",
         2},
        {2,
         "01"
         "0"
         "1",
         -3},
        {3,
         "001"
         "11"
         "0",
         12},
        {1, std::string(15, '0') + "1" + "00000000101" + "1", -(5 + 15 + 1)},
        {2, std::string(15, '0') + "1" + "00000000000" + "0", 31},
    };
    for (const auto &c : cases) {
        Part p(c.bits);
        SyntaxSymbol sym;
        // Suffix length 0 has its own reader; the others share one that takes the suffix length.
        const int ok = c.suffixLength == 0 ? h264dec_read_level_vlc0(&sym, &p.dp)
                                           : h264dec_read_level_vlcn(&sym, c.suffixLength, &p.dp);
        ASSERT_EQ(ok, 1) << c.bits;
        // The level comes back in info, not value1; the length and the final offset must both
        // equal the code's bits.
        EXPECT_EQ(sym.info, c.level) << c.suffixLength << ": " << c.bits;
        EXPECT_EQ(sym.length, CountBits(c.bits)) << c.bits;
        EXPECT_EQ(p.bs().bit_offset, CountBits(c.bits)) << c.bits;
    }
}

TEST(CavlcReaders, CodesOutsideTheTablesEndTheRunWithOneBox)
{
    // The chroma DC coeff_token code is complete: only a read past the data misses it, and that is the
    // data ending inside the code: -1 without a box, which the macroblock reader reports.
    const struct
    {
        // Each case calls a reader with its selector in value1 on a code that is too long or fits
        // no entry.
        int (*read)(SyntaxSymbol *, DataPartition *);
        int selector;
        const char *bits;
        bool atEnd;
        const char *message;
    } cases[] = {
        {h264dec_read_coeff_token, 0, "0000000000000000", false,
         "ERROR: failed to find NumCoeff/TrailingOnes"},
        {h264dec_read_coeff_token_cdc, 0, "0000", true,
         "ERROR: failed to find NumCoeff/TrailingOnes ChromaDC"},
        {h264dec_read_total_zeros, 0, "000000000", false, "ERROR: failed to find Total Zeros"},
        {h264dec_read_total_zeros_cdc, 0, "0000", true, "ERROR: failed to find Total Zeros"},
        {h264dec_read_run_before, 6, "00000000000", false, "ERROR: failed to find Run"},
        {h264dec_read_level_vlc0, 0, "00000000000000001", false, "ERROR reading Level code"},
    };
    for (const auto &c : cases) {
        // Records the message boxes shown during this case, so each case sees only its own.
        zn::MessageRecorder boxes;
        Part p(c.bits);
        // The end-of-data cases start past the data, where the reader cannot match a code and must
        // fail quietly.
        if (c.atEnd)
            p.bs().bit_offset = p.bs().byte_length * 8 + 7;
        SyntaxSymbol sym;
        sym.value1 = c.selector;
        // The partition carries 16 one bits after the code: turn them into zeros for the misses, all but
        // the last, which stays the stop bit (a code that runs into it is the data's end, not a bad code).
        if (!c.atEnd) {
            // (bits + 7) / 8 is the first byte holding no code bit; from there to the end the
            // bytes are cleared, and the final byte is set to 0x01.
            std::fill(p.bs().storage.begin() + (CountBits(c.bits) + 7) / 8, p.bs().storage.end(), uint8_t(0));
            p.bs().streamBuffer[p.bs().byte_length - 1] = 0x01;
        }
        // At the data's end the reader returns -1 and shows nothing; the macroblock reader reports
        // it instead.
        if (c.atEnd) {
            EXPECT_EQ(c.read(&sym, &p.dp), -1) << c.message;
            EXPECT_TRUE(boxes.Texts().empty()) << c.message;
            continue;
        }
        // A code outside the table must throw H264FatalError with the stream error exit code; a
        // return from the read is a failure.
        try {
            c.read(&sym, &p.dp);
            ADD_FAILURE() << c.message;
        } catch (const H264FatalError &e) {
            EXPECT_EQ(e.ExitCode(), kH264StreamErrorCode);
        }
        // Exactly one box, with the reader's own message.
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    }
}

// The readers find a code through the table's codes grouped by leading zeros; the plain search over
// the whole table is the reference. Random bits with long runs of zeros, read from anywhere in one to
// four bytes, so that the data often ends inside the longest code: equal entries, lengths and offsets,
// and a failure exactly where the plain search finds nothing.
TEST(CavlcReaders, IndexedLookUpEqualsThePlainTableSearch)
{
    // Table entries are stored flat, rows by cols: coeff_token is 4 by 17 (TrailingOnes by
    // TotalCoeff) and chroma DC 4 by 5. The other tables are one row picked by the selector.
    struct Table
    {
        int (*read)(SyntaxSymbol *, DataPartition *);
        int selector;
        const uint8_t *length, *code;
        int rows, cols;
    };
    std::vector<Table> tables;
    for (int t = 0; t < 3; ++t)
        tables.push_back(
            {h264dec_read_coeff_token, t, &kCoeffTokenLength[t][0][0], &kCoeffTokenCode[t][0][0], 4, 17});
    tables.push_back({h264dec_read_coeff_token_cdc, 0, &kCoeffTokenChromaDcLength[0][0],
                      &kCoeffTokenChromaDcCode[0][0], 4, 5});
    for (int r = 0; r < 15; ++r)
        tables.push_back({h264dec_read_total_zeros, r, kTotalZerosLength[r], kTotalZerosCode[r], 1, 16});
    for (int r = 0; r < 3; ++r)
        tables.push_back({h264dec_read_total_zeros_cdc, r, kTotalZerosChromaDcLength[r],
                          kTotalZerosChromaDcCode[r], 1, 4});
    for (int r = 0; r < 7; ++r)
        tables.push_back({h264dec_read_run_before, r, kRunBeforeLength[r], kRunBeforeCode[r], 1, 16});
    std::mt19937 rng(7);
    int found = 0, missed = 0;
    // 29 tables at 600 trials each, so 17400 reads in all.
    for (const Table &t : tables)
        for (int n = 0; n < 600; ++n) {
            // One to four bytes. Bytes made as the AND of two or three random values have few one
            // bits, which gives long runs of zeros that reach the longest codes.
            Bytes bytes(1 + rng() % 4);
            const unsigned sparse = rng() % 3;
            for (uint8_t &b : bytes)
                b = static_cast<uint8_t>(sparse == 0   ? rng()
                                         : sparse == 1 ? rng() & rng()
                                                       : rng() & rng() & rng());
            // Any start bit inside the data, so that the data often ends inside a code.
            const int offset = static_cast<int>(rng() % (8 * bytes.size()));
            Bitstream plain;
            h264dec_load_payload(&plain, bytes.data(), static_cast<int>(bytes.size()));
            plain.bit_offset = offset;
            SyntaxSymbol want;
            // The reference: a linear search over the whole table, where 0 means a code was found.
            const bool wantFound =
                h264dec_code_from_table(&want, &plain, t.length, t.code, t.rows, t.cols, t.cols) == 0;
            DataPartition dp;
            dp.bitstream = std::make_unique<Bitstream>();
            h264dec_load_payload(dp.bitstream.get(), bytes.data(), static_cast<int>(bytes.size()));
            dp.bitstream->bit_offset = offset;
            SyntaxSymbol got;
            got.value1 = t.selector;
            // Swallows the boxes of reads that fail, so one case's messages do not reach the next.
            zn::MessageRecorder boxes;
            bool gotFound = true;
            try {
                // -1: no code matched where fewer bits than the table's longest code are left before
                // the stop bit.
                gotFound = t.read(&got, &dp) >= 0;
                // A quiet -1 is allowed only when fewer bits than the longest code remain before
                // the stop bit; anywhere else a miss must be a fatal error.
                if (!gotFound) {
                    int longest = 0;
                    for (int k = 0; k < t.rows * t.cols; ++k)
                        longest = std::max<int>(longest, t.length[k]);
                    EXPECT_LT(h264dec_stop_bit_offset(dp.bitstream.get()) - offset, longest)
                        << "table of selector " << t.selector << " at bit " << offset;
                }
            } catch (const H264FatalError &) {
                // A fatal error counts as not found, the same outcome as the plain search's miss.
                gotFound = false;
            }
            ASSERT_EQ(gotFound, wantFound) << "table of selector " << t.selector << " at bit " << offset;
            if (!wantFound) {
                ++missed;
                continue;
            }
            ++found;
            EXPECT_EQ(got.value1, want.value1);
            EXPECT_EQ(got.value2, want.value2);
            EXPECT_EQ(got.length, want.length);
            // A found code must leave both streams at the same position.
            EXPECT_EQ(dp.bitstream->bit_offset, plain.bit_offset);
        }
    // Both outcomes were met often.
    EXPECT_GT(found, 5000);
    // The thresholds show that the random data reached both outcomes and did not all land in one.
    EXPECT_GT(missed, 500);
}

TEST(CavlcReaders, AFixedPartPastTheDataFailsWithoutMoving)
{
    DataPartition dp;
    dp.bitstream = std::make_unique<Bitstream>();
    // One valid byte: a read may end at most at bit 8 * 1 + 7 = 15.
    const uint8_t byte = 0x01; // seven zeros and a 1: coeff_token class 3 needs six bits, then nothing
    h264dec_load_payload(dp.bitstream.get(), &byte, 1);
    // From bit 10, six bits would end at 16, one past that limit.
    dp.bitstream->bit_offset = 10;
    SyntaxSymbol sym;
    sym.value1 = 3;
    EXPECT_EQ(h264dec_read_coeff_token(&sym, &dp), -1);
    // The failed fixed-length read leaves bit_offset where it was.
    EXPECT_EQ(dp.bitstream->bit_offset, 10);
}

} // namespace

} // namespace vlc_test
