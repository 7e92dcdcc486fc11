// Whole encoding runs on a synthetic pan, decoded by our decoder: the reconstruction file must equal
// the decoder's output byte for byte.
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "platform/keypoll.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace enc_run_test { // one namespace per test file: a folder compiles as one source

namespace {

struct RunCase
{
    const char *name;
    std::vector<std::string> extra;
};

// gtest prints a parameter through this overload; printing the name alone keeps failure output
// short rather than dumping the vector of lines.
void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncoderRoundTrip : public ::testing::TestWithParam<RunCase>
{
};

// Writes a 5-frame 64x48 pan and encodes it with the case's lines. It decodes out.264 in memory,
// then requires one decoded picture per coded picture and the reconstruction to equal the
// decoder's output byte for byte.
TEST_P(EncoderRoundTrip, ReconstructionEqualsDecoderOutput)
{
    const RunCase &c = GetParam();
    zntest::ScratchDir dir;
    const int w = 64, h = 48, frames = 5;
    const std::string yuv = dir.File("in.yuv");
    const auto seq = enctest::SyntheticPan(w, h, frames, 2, 1);
    zntest::WriteFileBytes(yuv, std::vector<unsigned char>(seq.begin(), seq.end()));
    auto v = enctest::DialogValues(yuv, w, h, frames, dir.File("out.264"));
    // The case's lines go after the dialog's values, and a key given again takes the later value,
    // so a case can override any dialog setting. ReconFile comes last; the written settings leave
    // it empty (see the settings tests), and this line is what makes the encoder write rec.yuv.
    std::vector<std::string> extra = c.extra;
    extra.push_back("ReconFile = \"" + dir.File("rec.yuv") + "\"");
    const std::string settings = enctest::WriteSettings(dir.Path(), v, extra);
    const enctest::EncodeResult e = enctest::Encode(settings);
    ASSERT_TRUE(e.ok) << e.message;
    const enctest::DecodeResult d = enctest::DecodeH264(dir.File("out.264"));
    ASSERT_TRUE(d.ok) << d.message;
    const auto rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
    const std::vector<uint8_t> recon(rec.begin(), rec.end());
    // host.frames holds one entry per coded picture, so equal counts show that the decoder output
    // every picture the encoder produced.
    EXPECT_EQ(d.pictures, static_cast<int>(e.host.frames.size()));
    const long long diff = enctest::FirstDifference(recon, d.yuv);
    // diff is a byte offset into the concatenated 4:2:0 pictures of w*h*3/2 = 4608 bytes each, so
    // dividing names the picture. For example, offset 5000 lies in picture 1.
    EXPECT_EQ(diff, -1) << "recon " << recon.size() << " bytes, decoded " << d.yuv.size() << ", picture "
                        << (diff < 0 ? -1 : diff / (w * h * 3 / 2));
}

const RunCase kCases[] = {
    {"IntraOnlyCavlc", {"SymbolMode = 0", "IntraPeriod = 1", "NumberBFrames = 0"}},
    {"IntraOnlyCabac", {"SymbolMode = 1", "IntraPeriod = 1", "NumberBFrames = 0"}},
    {"IpppCavlc", {"SymbolMode = 0", "NumberBFrames = 0", "FrameSkip = 0"}},
    {"IpppCabac", {"SymbolMode = 1", "NumberBFrames = 0", "FrameSkip = 0"}},
    {"DefaultsCavlc", {"SymbolMode = 0"}},
    {"Defaults", {}},
};

// The generator gives test names such as
// Runs/EncoderRoundTrip.ReconstructionEqualsDecoderOutput/IpppCabac. gtest needs them unique and
// made of letters, digits and underscores, which the case names are.
INSTANTIATE_TEST_SUITE_P(Runs, EncoderRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A small run on a synthetic pan: the dialog's values for w x h and `frames`, plus extra lines.
struct SmallRun
{
    // The scratch folder holds in.yuv, the settings file and out.264. Stream reads from it, so the
    // run's files last as long as the SmallRun.
    zntest::ScratchDir dir;
    enctest::EncodeResult result;
    // Gives the display-order source frame of each coded picture, listed in coding order, which is
    // what the coding-order cases compare.
    std::vector<int> SourceFrames() const
    {
        std::vector<int> v;
        for (const auto &f : result.host.frames)
            v.push_back(f.source_frame);
        return v;
    }
    // Reads the whole output stream back for the NAL unit scans.
    std::vector<uint8_t> Stream() const
    {
        const auto b = zntest::ReadFileBytes(dir.File("out.264"));
        return std::vector<uint8_t>(b.begin(), b.end());
    }
};

// The 16x16 default is one macroblock per picture. frame_skip replaces the dialog's FrameSkip
// before the settings are written. answers go to Encode as the replies to questions the run asks;
// FrameAndReferenceLimits passes No.
std::unique_ptr<SmallRun> RunSmall(int frames, int frame_skip, std::vector<std::string> extra, int w = 16,
                                   int h = 16, std::initializer_list<zn::MsgAnswer> answers = {})
{
    auto r = std::make_unique<SmallRun>();
    const std::string yuv = r->dir.File("in.yuv");
    const auto seq = enctest::SyntheticPan(w, h, frames, 1, 1);
    zntest::WriteFileBytes(yuv, std::vector<unsigned char>(seq.begin(), seq.end()));
    auto v = enctest::DialogValues(yuv, w, h, frames, r->dir.File("out.264"));
    v.FrameSkip = frame_skip;
    r->result = enctest::Encode(enctest::WriteSettings(r->dir.Path(), v, extra), answers);
    return r;
}

// frames 10 and skip 1 give (10 - 1) / 2 + 1 = 5 I/P pictures at 0, 2, 4, 6, 8, each followed by
// the B between it and the one before. With skip 3, 9 frames give 0, 4, 8. The places of the B
// pictures inside a gap are as listed: two B in the gap 0..4 sit at 1 and 2, four B in the gap
// 0..8 at 2, 4, 6, 7. None follow the last I/P picture.
TEST(EncoderRun, CodingOrdersAndBPicturePlaces)
{
    struct
    {
        int frames, skip, b;
        std::vector<int> order;
    } cases[] = {
        {10, 1, 1, {0, 2, 1, 4, 3, 6, 5, 8, 7}},
        {9, 3, 1, {0, 4, 2, 8, 6}},
        {9, 3, 2, {0, 4, 1, 2, 8, 5, 6}},
        {9, 7, 4, {0, 8, 2, 4, 6, 7}},
    };
    for (const auto &c : cases) {
        const auto r = RunSmall(c.frames, c.skip, {zn::Format("NumberBFrames = %d", c.b)});
        ASSERT_TRUE(r->result.ok) << r->result.message;
        EXPECT_EQ(r->SourceFrames(), c.order) << "FrameSkip " << c.skip << ", " << c.b << " B";
    }
}

TEST(EncoderRun, ReferenceFramesAreCountedModuloTheStoreSize)
{
    // Each stored I/P frame is kept under a counter that wraps after max(AdditionalReferenceFrame + 1,
    // NumberReferenceFrames) + 1 values; non-reference B pictures are not kept.
    struct
    {
        int frames, skip;
        std::vector<std::string> lines;
        std::vector<int> counters;
    } cases[] = {
        {5,
         0,
         {"NumberBFrames = 0", "NumberReferenceFrames = 1", "AdditionalReferenceFrame = 0"},
         {0, 1, 0, 1, 0}},
        {6, 0, {"NumberBFrames = 0", "NumberReferenceFrames = 3"}, {0, 1, 2, 3, 0, 1}},
        {5,
         0,
         {"NumberBFrames = 0", "NumberReferenceFrames = 1", "AdditionalReferenceFrame = 2"},
         {0, 1, 2, 3, 0}},
        {7, 1, {"NumberBFrames = 1", "NumberReferenceFrames = 1"}, {0, 1, -1, 0, -1, 1, -1}},
    };
    // The first case wraps after max(0 + 1, 1) + 1 = 2 values: 0, 1, 0, 1, 0.
    // AdditionalReferenceFrame 2 wraps after max(3, 1) + 1 = 4 values: 0..3, then 0. In the B
    // case, coding order 0, 2, 1, 4, 3, 6, 5 gives -1 for each B, and the I/P pictures alone run
    // 0, 1, 0, 1.
    for (const auto &c : cases) {
        const auto r = RunSmall(c.frames, c.skip, c.lines);
        ASSERT_TRUE(r->result.ok) << r->result.message;
        std::vector<int> got;
        for (const auto &f : r->result.host.frames)
            got.push_back(f.reference_counter);
        // Every case has at least two lines, so lines[1] exists; the message names the reference
        // settings that differ between cases.
        EXPECT_EQ(got, c.counters) << c.lines[1] << (c.lines.size() > 2 ? ", " + c.lines[2] : "");
    }
}

TEST(EncoderRun, NalUnitTypesAndOneIdrWithIntraPeriod3)
{
    const auto r = RunSmall(9, 1, {"IntraPeriod = 3"});
    ASSERT_TRUE(r->result.ok) << r->result.message;
    // Types 7 and 8 are the sequence and picture parameter sets, and type 5 is the IDR slice, with
    // nal_ref_idc 3. After the two parameter sets each picture is one unit here, so unit i pairs
    // with host.frames[i - 2].
    const auto units = enctest::ScanNalUnits(r->Stream());
    ASSERT_GE(units.size(), 4u);
    EXPECT_EQ(units[0].type, 7);
    EXPECT_EQ(units[1].type, 8);
    EXPECT_EQ(units[2].type, 5);
    EXPECT_EQ(units[2].ref_idc, 3);
    const auto &frames = r->result.host.frames;
    ASSERT_EQ(units.size(), frames.size() + 2);
    int intra = 0;
    for (size_t i = 3; i < units.size(); ++i) {
        const auto &f = frames[i - 2];
        EXPECT_EQ(units[i].type, 1) << i;
        EXPECT_EQ(units[i].ref_idc, f.type_letters == "B" ? 0 : 2) << i;
        EXPECT_EQ(units[i].slice_type, f.type_letters == "B" ? 6 : f.type_letters == "I" ? 7 : 5) << i;
        intra += f.type_letters == "I";
    }
    EXPECT_EQ(intra, 1); // I/P pictures 0 and 3 of 0, 1, 2, 3, 4: the second I is not IDR
}

// PartitionMode 1 splits each slice into partitions A, B and C, which are NAL types 2, 3 and 4;
// the settings checks need UseConstrainedIntraPred 1 for it. After the parameter sets every unit
// must be a partition. One partition A per picture, starting at macroblock 0, shows each picture
// goes out as a single slice of its 4 macroblocks.
TEST(EncoderRun, DataPartitionsGoOutAsPartitionUnits)
{
    const auto r =
        RunSmall(5, 1, {"PartitionMode = 1", "SymbolMode = 0", "UseConstrainedIntraPred = 1"}, 32, 32);
    ASSERT_TRUE(r->result.ok) << r->result.message;
    const auto units = enctest::ScanNalUnits(r->Stream());
    ASSERT_GT(units.size(), 2u);
    int partitionA = 0;
    for (size_t i = 2; i < units.size(); ++i) {
        EXPECT_TRUE(units[i].type >= 2 && units[i].type <= 4) << "unit " << i << " type " << units[i].type;
        if (units[i].type == 2) {
            ++partitionA;
            EXPECT_EQ(units[i].first_mb, 0);
        }
    }
    EXPECT_EQ(partitionA, static_cast<int>(r->result.host.frames.size()));
}

TEST(EncoderRun, WithoutInterSearchEveryPMacroblockIsIntra)
{
    const auto r =
        RunSmall(4, 0,
                 {"NumberBFrames = 0", "InterSearch16x16 = 0", "InterSearch16x8 = 0", "InterSearch8x16 = 0",
                  "InterSearch8x8 = 0", "InterSearch8x4 = 0", "InterSearch4x8 = 0", "InterSearch4x4 = 0"},
                 32, 32);
    ASSERT_TRUE(r->result.ok) << r->result.message;
    ASSERT_EQ(r->result.host.frames.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(r->result.host.frames[i].type_letters, "P");
        EXPECT_EQ(r->result.host.frames[i].intra_mbs, 4) << i;
    }
    const enctest::DecodeResult d = enctest::DecodeH264(r->dir.File("out.264"));
    EXPECT_TRUE(d.ok) << d.message;
}

TEST(EncoderRun, DecodingAnRtpFileFailsWithTheDecodersMessage)
{
    // The encoder's packet file is no byte stream: the decoder finds no picture in it and says so, as it
    // does when the user opens the file, rather than passing it as a stream of no pictures.
    const auto r = RunSmall(3, 0, {"OutFileMode = 1", "NumberBFrames = 0"});
    ASSERT_TRUE(r->result.ok) << r->result.message;
    const std::string path = r->dir.File("out.264");
    const enctest::DecodeResult d = enctest::DecodeH264(path);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.pictures, 0);
    // find(...) == 0 requires the message to begin with the path and this text; the reason after
    // the colon is not checked.
    EXPECT_EQ(d.message.find(path + " holds no picture of an H.264 byte stream: "), 0u) << d.message;
}

// A plane coded without error has an infinite SNR, as its formula gives it. The run kept the previous
// picture's value there, which starts at 0, so a grey sequence (chroma 128 throughout, coded without
// error) reported its U and V planes at 0.0 dB, and their averages too. A flat mid-grey sequence has no
// error in any plane.
TEST(EncoderRun, ErrorFreePlanesReportAnInfiniteSnr)
{
    // Each frame is lumaBytes of Y followed by lumaBytes / 2 of U and V. The fill therefore covers
    // bytes [f * 1536 + 1024, (f + 1) * 1536), for example 1024..1535 in frame 0, and leaves the
    // pan's luma in place.
    const int w = 32, h = 32, frames = 3;
    const size_t lumaBytes = w * h, frameBytes = w * h * 3 / 2;
    std::vector<uint8_t> grey = enctest::SyntheticPan(w, h, frames, 2, 1);
    for (int f = 0; f < frames; ++f)
        std::fill(grey.begin() + static_cast<long>(f * frameBytes + lumaBytes),
                  grey.begin() + static_cast<long>((f + 1) * frameBytes), 128);
    const struct
    {
        const char *name;
        std::vector<uint8_t> sequence;
        // Tells whether luma is coded without error as well. The flat sequence expects an infinite
        // luma SNR, and the grey pan's moving luma is expected to carry some error.
        bool lumaErrorFree;
    } cases[] = {{"grey pan", grey, false},
                 {"flat mid-grey", std::vector<uint8_t>(frameBytes * frames, 128), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zntest::ScratchDir dir;
        ASSERT_TRUE(zntest::WriteFileBytes(dir.File("in.yuv"), c.sequence));
        auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
        const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, {}));
        ASSERT_TRUE(e.ok) << e.message;
        ASSERT_FALSE(e.host.frames.empty());
        for (const auto &f : e.host.frames) {
            EXPECT_EQ(std::isinf(f.snr_y), c.lumaErrorFree) << f.source_frame << ": " << f.snr_y;
            // The SNR must be positive either way: finite and above 0 for the pan, +inf for the
            // flat sequence.
            EXPECT_GT(f.snr_y, 0.0f) << f.source_frame;
            EXPECT_TRUE(std::isinf(f.snr_u) && f.snr_u > 0) << f.source_frame << ": " << f.snr_u;
            EXPECT_TRUE(std::isinf(f.snr_v) && f.snr_v > 0) << f.source_frame << ": " << f.snr_v;
        }
        // The run's averages are over the pictures whose plane has errors: infinite only for a plane
        // error-free in every picture, finite as soon as one picture has errors.
        ASSERT_EQ(e.host.statistics.size(), 1u);
        const h264enc::H264RunStatistics &s = e.host.statistics[0];
        EXPECT_EQ(std::isinf(s.snr_ya), c.lumaErrorFree) << s.snr_ya;
        EXPECT_GT(s.snr_ya, 0.0f);
        EXPECT_TRUE(std::isinf(s.snr_ua) && s.snr_ua > 0) << s.snr_ua;
        EXPECT_TRUE(std::isinf(s.snr_va) && s.snr_va > 0) << s.snr_va;
    }
}

// The key poller always reports a key press, so the run asks after its first picture whether to
// continue, and the recorded No stops it.
TEST(EncoderRun, FrameAndReferenceLimits)
{
    // 32768 frames pass the limit; a key press and No after the first picture stop the run.
    zn::KeyPoller old = zn::SetKeyPoller([] { return true; });
    const auto many =
        RunSmall(3, 0, {"NumberBFrames = 0", "FramesToBeEncoded = 32768"}, 16, 16, {zn::MsgAnswer::No});
    // The previous poller is put back straight after the run, so the always-pressed one does not
    // outlive this case.
    zn::SetKeyPoller(old);
    ASSERT_TRUE(many->result.ok) << many->result.message;
    EXPECT_EQ(many->result.host.frames.size(), 1u);
    ASSERT_EQ(many->result.messages.size(), 1u);
    EXPECT_EQ(many->result.messages[0].text,
              "H.264 Decoder interrupted by User\nContinue with rest of sequence?");
    // The stopped run's stream decodes, and its leaky-bucket file and report were written.
    const enctest::DecodeResult d = enctest::DecodeH264(many->dir.File("out.264"));
    EXPECT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.pictures, 1);
    EXPECT_EQ(zntest::ReadFileBytes(many->dir.File("H264LeakyBucketParam.cfg")).size(), 100u);
    EXPECT_EQ(many->result.host.statistics.size(), 1u);

    // 32769 is one past the accepted 32768. It is refused by FramesToBeEncoded alone, although the
    // input file holds only 3 frames.
    const auto tooMany = RunSmall(3, 0, {"NumberBFrames = 0", "FramesToBeEncoded = 32769"});
    EXPECT_FALSE(tooMany->result.ok);
    EXPECT_NE(tooMany->result.message.find("too many frames"), std::string::npos) << tooMany->result.message;

    // 5 references pass. 6 fails the range check with its long message, and 10 fails a separate
    // check with the short "too large" text; the settings tests give these codes 400 and -999.
    const auto five = RunSmall(3, 0, {"NumberBFrames = 0", "NumberReferenceFrames = 5"});
    EXPECT_TRUE(five->result.ok) << five->result.message;
    const auto six = RunSmall(3, 0, {"NumberBFrames = 0", "NumberReferenceFrames = 6"});
    EXPECT_FALSE(six->result.ok);
    EXPECT_NE(six->result.message.find("so counts up to 5 decode right"), std::string::npos)
        << six->result.message;
    const auto ten = RunSmall(3, 0, {"NumberBFrames = 0", "NumberReferenceFrames = 10"});
    EXPECT_FALSE(ten->result.ok);
    EXPECT_EQ(ten->result.message, "NumberReferenceFrames too large");
}

// FmoType 0 and 2 pass the settings checks, but the run ends when the slice-group map is built.
// The text, with its newline, must be both the result message and the one message shown.
TEST(EncoderRun, SliceGroupMapTypesZeroAndTwoEndTheRunWithTheirText)
{
    for (int type : {0, 2}) {
        const auto r = RunSmall(
            2, 0, {"NumberBFrames = 0", "num_slice_groups_minus1 = 1", zn::Format("FmoType = %d", type)}, 32,
            32);
        EXPECT_FALSE(r->result.ok);
        const std::string text = zn::Format("Type %d MBAmap generation not yet implemented\n", type);
        EXPECT_EQ(r->result.message, text);
        ASSERT_EQ(r->result.messages.size(), 1u) << r->result.message;
        EXPECT_EQ(r->result.messages[0].text, text);
    }
}

} // namespace

} // namespace enc_run_test
