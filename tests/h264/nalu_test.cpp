// NAL unit input: Annex B units from files and memory, emulation prevention, the stop bit, the RTP
// packet reader, and the unit dispatch up to the next slice.
#include "h264/support/h264_stream_writer.h"
#include "h264dec/decoder_state.h"
#include "h264dec/nal_dispatch.h"
#include "h264dec/nalu_input.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nalu_test { // one namespace per test file: a folder compiles as one source

namespace {

using Bytes = std::vector<uint8_t>;

// One result of GetAnnexbNALU. A negative return marks a refused position: it carries prefix
// length 0 and no bytes, whatever the unit object still holds.
struct UnitSeen
{
    // The value GetAnnexbNALU returned. For a found unit it is the prefix plus the unit bytes,
    // e.g. 4 + 2 = 6 for the first case below.
    int ret;
    int prefix_length;
    Bytes unit; // header byte and payload
};

// Calls GetAnnexbNALU until it returns 0 (end of input) and records every call, refusals included.
// The guard caps the loop at 100 calls, so a reader that never reports the end fails the test
// instead of hanging.
std::vector<UnitSeen> ReadAll(NaluSource &source, int capacity = kNaluCapacity)
{
    std::vector<UnitSeen> seen;
    NaluPtr nalu = dec_AllocNALU(capacity);
    for (int guard = 0; guard < 100; ++guard) {
        const int ret = GetAnnexbNALU(source, nalu.get());
        if (ret == 0)
            break;
        // The prefix length is taken only for found units; after a refusal the unit object is not
        // read.
        UnitSeen u{ret, ret < 0 ? 0 : nalu->prefix_length, {}};
        // Only the first len bytes are copied, because the buffer can be longer than the unit.
        if (ret > 0)
            u.unit.assign(nalu->buf.begin(), nalu->buf.begin() + nalu->len);
        seen.push_back(u);
    }
    return seen;
}

// A byte stream and the calls expected from it. The same table is checked against both the memory
// source and the file source.
struct AnnexbCase
{
    const char *name;
    Bytes stream;
    std::vector<UnitSeen> expected;
};

// A function-local static builds the table once, on first use, and the reference stays valid for
// every caller.
const std::vector<AnnexbCase> &AnnexbCases()
{
    // Streams shorter than a start code, or three zeros with no 01, give no units at all: the
    // first call already returns 0.
    static const std::vector<AnnexbCase> cases = {
        {"four-byte prefix, unit ends the file", {0, 0, 0, 1, 0x67, 0xAA}, {{6, 4, {0x67, 0xAA}}}},
        {"three-byte prefix, then a four-byte one",
         {0, 0, 1, 0x65, 0xBB, 0, 0, 0, 1, 0x68, 0xCC},
         {{5, 3, {0x65, 0xBB}}, {6, 4, {0x68, 0xCC}}}},
        // Two extra zeros before 00 00 01: no start code at the position; four bytes go, then the
        // next call finds "01 65 AA BB" and refuses it too, and the third finds the real start code.
        {"leading zeros refused",
         {0, 0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0, 0, 1, 0x66},
         {{-1, 0, {}}, {-1, 0, {}}, {4, 3, {0x66}}}},
        // A zero in front of a four-byte start code stays with the unit before it.
        {"zero before a four-byte start code",
         {0, 0, 1, 0x65, 0xAA, 0, 0, 0, 0, 1, 0x66},
         {{6, 3, {0x65, 0xAA, 0x00}}, {5, 4, {0x66}}}},
        {"empty unit between two start codes", {0, 0, 1, 0, 0, 1, 0x41}, {{3, 3, {}}, {4, 3, {0x41}}}},
        {"start code only", {0, 0, 0, 1}, {{4, 4, {}}}},
        {"empty file", {}, {}},
        {"one byte", {0}, {}},
        {"two bytes", {0, 0}, {}},
        {"three bytes, not a start code", {0, 0, 0}, {}},
    };
    return cases;
}

// The sizes are asserted first, so that the loop below never indexes past either vector.
void ExpectUnits(const AnnexbCase &c, const std::vector<UnitSeen> &seen)
{
    ASSERT_EQ(seen.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].ret, c.expected[i].ret) << c.name << " unit " << i;
        EXPECT_EQ(seen[i].prefix_length, c.expected[i].prefix_length) << c.name << " unit " << i;
        EXPECT_EQ(seen[i].unit, c.expected[i].unit) << c.name << " unit " << i;
    }
}

// Each case is read once from memory and once from a file written into a scratch directory; both
// must give the same calls.
TEST(AnnexB, UnitsFromMemoryAndFromFilesAgree)
{
    zntest::ScratchDir dir;
    for (const AnnexbCase &c : AnnexbCases()) {
        auto memory = NaluMemory(c.stream);
        ExpectUnits(c, ReadAll(*memory));

        // Every case reuses one file name and rewrites the file, so no earlier case's bytes
        // remain.
        const std::string path = dir.File("s.264");
        ASSERT_TRUE(zntest::WriteFileBytes(path, c.stream));
        auto file = OpenNaluFile(path);
        ASSERT_TRUE(file);
        ExpectUnits(c, ReadAll(*file));
    }
}

// The expected fields follow the header byte 0xE7 bit by bit: top bit 1 is the forbidden bit, the
// next two bits give nal_ref_idc 3, and the low five bits give type 7. The return of 5 is the
// 3-byte prefix plus len 2.
TEST(AnnexB, HeaderFieldsComeFromTheFirstByte)
{
    auto source = NaluMemory({0, 0, 1, 0xE7, 0x11});
    NaluPtr nalu = dec_AllocNALU(64);
    ASSERT_EQ(GetAnnexbNALU(*source, nalu.get()), 5);
    EXPECT_EQ(nalu->forbidden_bit, 1);
    EXPECT_EQ(nalu->nal_ref_idc, 3);
    EXPECT_EQ(nalu->nal_unit_type, 7);
    EXPECT_EQ(nalu->len, 2);
}

// A unit that overflows the buffer does not come back as a refusal. It throws H264FatalError
// carrying the stream error code, after exactly one message box that names the capacity.
TEST(AnnexB, AUnitLongerThanItsBufferEndsTheRunAsDamaged)
{
    zn::MessageRecorder boxes;
    Bytes stream = {0, 0, 1};
    stream.resize(3 + 40, 0x55);
    auto source = NaluMemory(stream);
    NaluPtr nalu = dec_AllocNALU(16);
    try {
        GetAnnexbNALU(*source, nalu.get());
        FAIL() << "a 40-byte unit fits a 16-byte buffer";
    } catch (const H264FatalError &e) {
        EXPECT_EQ(e.ExitCode(), kH264StreamErrorCode);
    }
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Texts()[0].find("longer than 16 bytes"), std::string::npos);

    // Exactly the capacity with its prefix still fits.
    Bytes fits = {0, 0, 1};
    // 16 bytes in all, prefix included, against a 16-byte buffer: the call returns 16 and len 13,
    // so the capacity is compared with prefix plus unit.
    fits.resize(16, 0x55);
    auto ok = NaluMemory(fits);
    EXPECT_EQ(GetAnnexbNALU(*ok, nalu.get()), 16);
    EXPECT_EQ(nalu->len, 13);
}

// The unit buffer grows as units need it. Units of lengths about its growth steps, long ones before
// short ones, come out whole, with zeros behind each, as they would from a buffer zeroed up front; a
// unit that just fits a large capacity still fits, one byte more is damaged.
TEST(AnnexB, UnitsOfAnyLengthComeOutWholeFromAGrowingBuffer)
{
    // Long units come before shorter ones, so bytes a longer unit left in the buffer would show up
    // behind a shorter one if the reader did not clear them.
    const int lengths[] = {2, 4095, 4096, 4097, 30000, 3, 9000, 1, 70000, 5};
    Bytes stream;
    std::vector<Bytes> units;
    for (size_t k = 0; k < std::size(lengths); ++k) {
        Bytes unit(static_cast<size_t>(lengths[k]));
        for (size_t i = 0; i < unit.size(); ++i)
            unit[i] = static_cast<uint8_t>(0x41 + (i * 7 + k) % 64); // never a start code
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
        units.push_back(unit);
    }
    auto source = NaluMemory(stream);
    NaluPtr nalu = dec_AllocNALU(kNaluCapacity);
    for (size_t k = 0; k < units.size(); ++k) {
        SCOPED_TRACE(lengths[k]);
        ASSERT_EQ(GetAnnexbNALU(*source, nalu.get()), 4 + lengths[k]);
        ASSERT_EQ(nalu->len, lengths[k]);
        // The buffer must keep at least 8 spare bytes behind each unit.
        ASSERT_GE(nalu->buf.size(), static_cast<size_t>(lengths[k]) + 8);
        EXPECT_TRUE(std::equal(units[k].begin(), units[k].end(), nalu->buf.begin()));
        // The bytes the start code of the next unit took are cleared again.
        const size_t behind = k + 1 < units.size() ? 4 : 0;
        for (size_t i = units[k].size(); i < units[k].size() + behind; ++i)
            EXPECT_EQ(nalu->buf[i], 0) << i;
    }
    // Once all units are taken, 0 reports the end of the input.
    EXPECT_EQ(GetAnnexbNALU(*source, nalu.get()), 0);

    // 50000 bytes in all (3 prefix + 49997) must fit a 50000-byte capacity; one byte more must
    // throw.
    const int capacity = 50000;
    for (const int extra : {0, 1}) {
        Bytes big = {0, 0, 1};
        big.resize(static_cast<size_t>(capacity + extra), 0x55);
        auto in = NaluMemory(big);
        NaluPtr unit = dec_AllocNALU(capacity);
        // The recorder sits inside the loop, so the overflow's message box is caught in its own
        // pass.
        zn::MessageRecorder boxes;
        if (extra == 0) {
            EXPECT_EQ(GetAnnexbNALU(*in, unit.get()), capacity);
            EXPECT_EQ(unit->len, capacity - 3);
        } else {
            EXPECT_THROW(GetAnnexbNALU(*in, unit.get()), H264FatalError);
        }
    }
}

// A source that cannot step back, as a pipe could not.
class NoSeekSource : public NaluSource
{
public:
    // Reading is forwarded to a memory source; only stepping back differs.
    explicit NoSeekSource(Bytes b) : m_inner(NaluMemory(std::move(b))) {}
    int GetByte() override { return m_inner->GetByte(); }
    int Read(uint8_t *dst, int n) override { return m_inner->Read(dst, n); }
    // Stepping back always fails, which drives the reader into its fatal path.
    bool SeekBack(int) override { return false; }

private:
    std::unique_ptr<NaluSource> m_inner;
};

// The end of the first unit is found by reading into the next four-byte start code. The reader
// then has to step back 4 bytes, and when it cannot, it ends with exit code 600 and that one
// message.
TEST(AnnexB, AFailedStepBackEndsTheRunWithCode600)
{
    zn::MessageRecorder boxes;
    NoSeekSource source({0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41});
    NaluPtr nalu = dec_AllocNALU(64);
    try {
        GetAnnexbNALU(source, nalu.get());
        FAIL();
    } catch (const H264FatalError &e) {
        EXPECT_EQ(e.ExitCode(), 600);
    }
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"GetAnnexbNALU: Cannot fseek -4 in the bit stream file"});
}

TEST(Rbsp, EmulationPreventionBytesAreRemovedAfterTheHeader)
{
    struct Case
    {
        Bytes in, out;
    };
    const Case cases[] = {
        {{0x65, 0, 0, 3, 1}, {0x65, 0, 0, 1}},
        {{0x65, 0, 0, 3, 3}, {0x65, 0, 0, 3}}, // the byte after an escape is copied untested
        {{0x65, 0, 0, 3, 0, 0, 3, 2}, {0x65, 0, 0, 0, 0, 2}},
        {{0x00, 0, 3, 1}, {0x00, 0, 3, 1}},                // the header byte never counts as a zero
        {{0x65, 0, 0, 4, 0, 0, 3}, {0x65, 0, 0, 4, 0, 0}}, // an escape at the very end is dropped
        {{0x65, 1, 0, 3, 0, 0, 3}, {0x65, 1, 0, 3, 0, 0}},
    };
    for (const Case &c : cases) {
        // h264dec_nalu_to_rbsp rewrites buf in place, updates len and returns the new length; both
        // are checked.
        NALU n;
        n.buf = c.in;
        n.len = static_cast<int>(c.in.size());
        EXPECT_EQ(h264dec_nalu_to_rbsp(&n), static_cast<int>(c.out.size()));
        EXPECT_EQ(Bytes(n.buf.begin(), n.buf.begin() + n.len), c.out);
    }
    uint8_t b[] = {1, 2};
    // With end 0 before begin 1 nothing is scanned, the result is 0 and the bytes stay as they
    // were.
    EXPECT_EQ(h264dec_ebsp_to_rbsp(b, 0, 1), 0); // end before begin: unchanged
}

// Random payloads are escaped by the unit writer and unescaped again; the bytes after the header
// must equal the original payload.
TEST(Rbsp, EscapingAndRemovalRoundTrip)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes rbsp(static_cast<size_t>(rng() % 60));
        for (uint8_t &b : rbsp)
            b = static_cast<uint8_t>(rng() % 5); // mostly small bytes: many escapes
        // The final 0x80 byte carries the stop bit and keeps the payload from ending in zeros.
        rbsp.push_back(0x80);
        Bytes unit = h264test::NalUnit(1, 1, rbsp, 3);
        NALU n;
        // The first three bytes (the start code) are dropped, leaving the header byte at index 0;
        // the comparison below therefore starts at index 1.
        n.buf.assign(unit.begin() + 3, unit.end());
        n.len = static_cast<int>(n.buf.size());
        h264dec_nalu_to_rbsp(&n);
        EXPECT_EQ(Bytes(n.buf.begin() + 1, n.buf.begin() + n.len), rbsp);
    }
}

// The length runs up to the last nonzero byte, which holds the stop bit. {0x12, 0x80, 0, 0} gives
// 2 and {0x40, 0} gives 1; trailing zero bytes never count.
TEST(Rbsp, PayloadEndsAtTheStopBit)
{
    const uint8_t a[] = {0x12, 0x80, 0x00, 0x00};
    EXPECT_EQ(h264dec_sodb_length(a, 4), 2);
    const uint8_t b[] = {0x12, 0x01};
    EXPECT_EQ(h264dec_sodb_length(b, 2), 2);
    const uint8_t c[] = {0x40, 0x00};
    EXPECT_EQ(h264dec_sodb_length(c, 2), 1);

    std::vector<std::string> log;
    // The log sink is swapped to capture the panic lines, and restored before any ASSERT can
    // return early and leave it in place.
    const zn::LogSink previous =
        zn::SetLogSink([&](zn::LogLevel, const std::string &t) { log.push_back(t); });
    const uint8_t zeros[] = {0, 0, 0};
    EXPECT_EQ(h264dec_sodb_length(zeros, 3), 0);
    EXPECT_EQ(h264dec_sodb_length(zeros, 0), 0);
    zn::SetLogSink(previous);
    // The two all-zero calls leave two log lines; only the first line's text is compared.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], " Panic: All zero data sequence in RBSP \n");
}

// The second argument is the number of leading zero bytes to test before the 01. The four-byte
// code tested with 2 zeros fails because its byte 2 is 0, not 1.
TEST(Rbsp, StartCodeTest)
{
    const uint8_t three[] = {0, 0, 1};
    const uint8_t four[] = {0, 0, 0, 1};
    const uint8_t other[] = {0, 1, 1};
    EXPECT_EQ(h264dec_is_start_code(three, 2), 1);
    EXPECT_EQ(h264dec_is_start_code(four, 3), 1);
    EXPECT_EQ(h264dec_is_start_code(four, 2), 0);
    EXPECT_EQ(h264dec_is_start_code(other, 2), 0);
}

// One packet in this program's RTP file layout: length and time little-endian, header bit fields
// from the low end of each byte.
Bytes RtpPacket(const Bytes &nal, int version = 2, int padding = 0, uint16_t seq = 0x1234)
{
    // Builds the packet byte by byte in the layout GetRTPNALU and RTPReadPacket read.
    Bytes p;
    // The length field counts the 12-byte RTP header plus the unit, written low byte first.
    const uint32_t len = static_cast<uint32_t>(nal.size() + 12);
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<uint8_t>(len >> (8 * i)));
    // Four 0xFF bytes fill the time field.
    for (int i = 0; i < 4; ++i)
        p.push_back(0xFF);
    // The version sits in the low two bits and the padding flag in bit 2.
    p.push_back(static_cast<uint8_t>(version + 4 * padding));
    // The marker flag sits in bit 0 and payload type 105 in the bits above it.
    p.push_back(static_cast<uint8_t>(1 + 2 * 105));
    p.push_back(static_cast<uint8_t>(seq & 0xFF));
    p.push_back(static_cast<uint8_t>(seq >> 8));
    // A timestamp of 0x2710 (10000) and SSRC 0x12345678, both low byte first, as the checks below
    // expect.
    const uint8_t rest[] = {0x10, 0x27, 0, 0, 0x78, 0x56, 0x34, 0x12};
    p.insert(p.end(), rest, rest + 8);
    p.insert(p.end(), nal.begin(), nal.end());
    return p;
}

TEST(Rtp, PacketsGiveTheirUnits)
{
    Bytes file = RtpPacket({0x67, 1, 2, 3});
    h264test::Append(file, RtpPacket({0x68, 9}));
    auto source = NaluMemory(file);
    NaluPtr nalu = dec_AllocNALU(1000);
    // GetRTPNALU returns the unit's length, 4 here, then 2, then 0 at the end of the file.
    ASSERT_EQ(GetRTPNALU(*source, nalu.get()), 4);
    EXPECT_EQ(nalu->nal_unit_type, 7);
    EXPECT_EQ(nalu->nal_ref_idc, 3);
    EXPECT_EQ(Bytes(nalu->buf.begin(), nalu->buf.begin() + 4), (Bytes{0x67, 1, 2, 3}));
    ASSERT_EQ(GetRTPNALU(*source, nalu.get()), 2);
    EXPECT_EQ(nalu->nal_unit_type, 8);
    EXPECT_EQ(GetRTPNALU(*source, nalu.get()), 0);

    RTPpacket p;
    auto one = NaluMemory(RtpPacket({0x65}, 2, 0, 0xBEEF));
    // 13 is the 12-byte header plus a 1-byte payload. DecomposeRTPpacket returns 0 when it accepts
    // the header and fills the fields.
    ASSERT_EQ(RTPReadPacket(&p, *one), 13);
    ASSERT_EQ(DecomposeRTPpacket(&p), 0);
    EXPECT_EQ(p.v, 2u);
    EXPECT_EQ(p.m, 1u);
    EXPECT_EQ(p.pt, 105u);
    EXPECT_EQ(p.seq, 0xBEEFu);
    EXPECT_EQ(p.timestamp, 10000u);
    EXPECT_EQ(p.ssrc, 0x12345678u);
    EXPECT_EQ(p.paylen, 1);
}

// Each bad packet makes GetRTPNALU return -1 rather than throw: version 1, padding set, a packet
// cut 2 bytes short, a length field of 5 below the header size, and a 4-byte unit for a 2-byte
// buffer.
TEST(Rtp, BadPacketsAreRefused)
{
    NaluPtr nalu = dec_AllocNALU(1000);
    auto version1 = NaluMemory(RtpPacket({0x65}, 1));
    EXPECT_EQ(GetRTPNALU(*version1, nalu.get()), -1);
    auto padded = NaluMemory(RtpPacket({0x65}, 2, 1));
    EXPECT_EQ(GetRTPNALU(*padded, nalu.get()), -1);
    Bytes truncated = RtpPacket({0x65, 1, 2});
    truncated.erase(truncated.end() - 2, truncated.end());
    auto cut = NaluMemory(truncated);
    EXPECT_EQ(GetRTPNALU(*cut, nalu.get()), -1);
    auto tooShort = NaluMemory({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0});
    EXPECT_EQ(GetRTPNALU(*tooShort, nalu.get()), -1);
    NaluPtr small = dec_AllocNALU(2);
    auto big = NaluMemory(RtpPacket({0x65, 1, 2, 3}));
    EXPECT_EQ(GetRTPNALU(*big, small.get()), -1);
}

TEST(Dispatch, NonSliceUnitsAreReadOrSkippedUpToTheSlice)
{
    using namespace h264test;
    // The first four bytes hold no start code: the first read is refused and logged, and reading
    // goes on to the units behind them.
    Bytes stream = {0x12, 0x34, 0x56, 0x78}; // no start code: refused, then the units follow
    const SPS sps = DefaultSps();
    const PPS pps = DefaultPps();
    Append(stream, NalUnit(0, NALU_TYPE_PD, {0x80}));
    Append(stream, NalUnit(0, NALU_TYPE_FILL, {0xFF, 0xFF, 0x80}));
    Append(stream, NalUnit(0, NALU_TYPE_DPA, {0x80}));
    Append(stream, NalUnit(0, NALU_TYPE_DPB, {0x80}));
    Append(stream, NalUnit(0, NALU_TYPE_DPC, {0x80}));
    Append(stream, NalUnit(0, 12, {0x80}));
    Append(stream, NalUnit(3, NALU_TYPE_SPS, SpsRbsp(sps)));
    Append(stream, NalUnit(3, NALU_TYPE_PPS, PpsRbsp(pps)));
    Append(stream, NalUnit(0, NALU_TYPE_SEI, SeiRbsp({{6, {0x80}}})));
    // A unit with the forbidden bit set is logged but still returned as the slice, so found is 1.
    Append(stream, {0, 0, 1, 0x80 | 0x65, 0x80}); // forbidden bit set on an IDR unit

    std::vector<std::string> log;
    const zn::LogSink previous =
        zn::SetLogSink([&](zn::LogLevel, const std::string &t) { log.push_back(t); });
    H264DecoderState dec;
    h264dec_open_memory(dec, stream);
    NaluPtr nalu = dec_AllocNALU(kNaluCapacity);
    // The first call reads and skips units until a slice and returns 1; the second finds no more
    // input and returns 0.
    const int found = h264dec_next_slice_unit(dec, nalu.get());
    const int after = h264dec_next_slice_unit(dec, nalu.get());
    zn::SetLogSink(previous);

    ASSERT_EQ(found, 1);
    EXPECT_EQ(after, 0);
    // The SPS and PPS units were parsed along the way and stored valid in slot 0 of their tables.
    EXPECT_EQ(dec.sps_table[0].Valid, 1);
    EXPECT_EQ(dec.pps_table[0].Valid, 1);
    // The lengths in these lines count the header byte with the payload, e.g. PD len 2 for header
    // plus 0x80.
    const std::vector<std::string> expected = {
        "GetAnnexbNALU: no Start Code at the begin of the NALU, return -1\n",
        "Error while getting the NALU in file format Annex B, exit\n",
        "Found NALU type 0, len 0 undefined, ignore NALU, moving on\n",
        "read_new_slice: Found NALU_TYPE_PD, len 2\n, ignored",
        "read_new_slice: Found NALU_TYPE_FILL, len 4\n",
        "Skipping these filling bits, proceeding w/ next NALU\n",
        "read_new_slice: Found unexpected NALU_TYPE_DPB, len 2\n",
        "ignoring... moving on with next NALU\n",
        "read_new_slice: Found NALU_TYPE_DPC, len 2\n",
        "ignoring... moving on with next NALU\n",
        "Found NALU type 12, len 2 undefined, ignore NALU, moving on\n",
        "read_new_slice: Found NALU_TYPE_SEI, len 5\n",
        "Found NALU w/ forbidden_bit set, bit error?  Let's try...\n",
    };
    EXPECT_EQ(log, expected);
}

// Opening a missing Annex B file throws with exit code 500, after one message box that names the
// path.
TEST(Dispatch, AMissingFileEndsTheRunWithCode500)
{
    zn::MessageRecorder boxes;
    H264DecoderState dec;
    dec.input.infile = "/nonexistent/clip.264";
    try {
        h264dec_open_annexb(dec);
        FAIL();
    } catch (const H264FatalError &e) {
        EXPECT_EQ(e.ExitCode(), 500);
    }
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Cannot open Annex B ByteStream file '/nonexistent/clip.264'"});
}

} // namespace

} // namespace nalu_test
