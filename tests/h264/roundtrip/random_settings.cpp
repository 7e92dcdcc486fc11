// Seeded random settings round trips (see the header).
#include "random_settings.h"

#include "h264/support/h264_roundtrip.h"
#include "h264enc/intra_refresh.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace rtcheck {

namespace {

// Enough for six frames three apart with a second intra group, and for the longer runs of
// enhancement-layer sub-sequences (each I/P interval holds the sub-sequence's pictures too).
constexpr int kPanFrames = 48;

struct Draw
{
    std::mt19937 rng;
    explicit Draw(unsigned seed) : rng(seed) {}
    int In(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }
    bool Chance(int per_cent) { return static_cast<int>(rng() % 100) < per_cent; }
};

struct RandomRow
{
    int width = 48, height = 32, frames = 3, frame_skip = 0;
    bool combed = false; // a telecined pan: frames of two times between whole ones
    // Where random intra refresh starts its walk through the macroblocks. The walk goes on from run to
    // run in the program; each row sets it, so that a row runs alone as it ran among the others.
    long long refresh_walk = 0;
    std::vector<std::string> lines;
};

// One row's settings. Values outside the ranges, or clashing (B pictures beyond the skipped frames,
// macroblock-adaptive frames without rate-distortion decisions), are left to the settings soak.
// `second_group` gives every row a second intra group and a last frame number; `low_quantisers` codes
// every row with the variable-length codes at quantisers 0 and 1.
RandomRow DrawRow(Draw &d, bool larger, bool second_group, bool low_quantisers)
{
    RandomRow r;
    std::vector<std::string> &l = r.lines;
    auto set = [&l](const char *key, int v) { l.push_back(zn::Format("%s = %d", key, v)); };
    const int interlace = d.Chance(55) ? 0 : d.In(1, 3);
    r.width = 16 * (larger ? d.In(6, 11) : d.In(2, 5));
    r.height = interlace ? 32 * (larger ? d.In(3, 4) : d.In(1, 2)) : 16 * (larger ? d.In(6, 9) : d.In(2, 4));
    r.combed = interlace != 0 && d.Chance(60);
    r.frame_skip = d.In(0, 3);
    r.frames = d.In(2, 6);
    const int mbs = r.width * r.height / 256;
    set("InterlaceCodingOption", interlace);
    set("FrameSkip", r.frame_skip);
    const int bFrames = d.In(0, r.frame_skip);
    set("NumberBFrames", bFrames);
    set("IntraPeriod", d.Chance(70) ? 0 : d.In(1, 3));
    // Both entropy coders take every quantiser: the variable-length codes clip the levels their escape
    // cannot carry (the lowest quantisers' largest DC levels).
    const int cabac = d.In(0, 1) && !low_quantisers ? 1 : 0;
    auto quantiser = [&](int lo, int hi) {
        const int q = d.Chance(20) ? d.In(0, 51) : d.In(lo, hi);
        return low_quantisers ? q % 2 : q;
    };
    set("QPFirstFrame", quantiser(18, 40));
    set("QPRemainingFrame", quantiser(18, 40));
    set("QPBPicture", quantiser(18, 42));
    set("UseHadamard", d.In(0, 1));
    set("SearchRange", d.Chance(80) ? d.In(1, 16) : d.In(17, 39));
    const int references = d.Chance(50) ? 1 : d.In(2, 5);
    set("NumberReferenceFrames", references);
    set("AdditionalReferenceFrame", d.Chance(85) ? 0 : d.In(1, 4));
    set("MbLineIntraUpdate", d.Chance(85) ? 0 : d.In(1, 2));
    set("RandomIntraMBRefresh", d.Chance(70) ? 0 : d.In(1, mbs));
    for (const char *key : {"InterSearch16x16", "InterSearch16x8", "InterSearch8x16", "InterSearch8x8",
                            "InterSearch8x4", "InterSearch4x8", "InterSearch4x4"})
        set(key, d.Chance(85) ? 1 : 0);
    const int sliceMode = d.Chance(50) ? 0 : d.In(1, 4);
    set("SliceMode", sliceMode);
    set("SliceArgument", sliceMode == 2 ? d.In(40, 400) : d.In(1, mbs));
    const int groups = d.Chance(65) ? 0 : d.In(1, 3);
    set("num_slice_groups_minus1", groups);
    // Map types 0 and 2 are refused (not made by this encoder).
    static const int kMapTypes[] = {1, 3, 4, 5, 6};
    set("FmoType", groups ? kMapTypes[d.In(0, 4)] : 0);
    const int a = d.In(0, mbs - 1), b = d.In(0, mbs - 1);
    set("FmoTopLeftMB", std::min(a, b));
    set("FmoBottomRightMB", std::max(a, b));
    set("FmoChangeDirection", d.In(0, 1));
    set("FmoChangeRate", d.In(1, mbs));
    set("DirectModeType", d.In(0, 1));
    set("SPPicturePeriodicity", d.Chance(80) ? 0 : d.In(1, 3));
    set("QPSPPicture", low_quantisers ? d.In(18, 40) % 2 : d.In(18, 40));
    set("QPSP2Picture", low_quantisers ? d.In(18, 40) % 2 : d.In(18, 40));
    set("SymbolMode", cabac);
    // RTP packets, and with them the enhancement-layer sub-sequences and spare pictures of frame
    // coding. Data partitions, which the decoder passes over, stay with the settings soak.
    const int rtp = d.Chance(20) ? 1 : 0;
    set("OutFileMode", rtp);
    set("PartitionMode", 0);
    set("RestrictSearchRange", d.In(0, 2));
    const int rd = interlace == 3 ? d.In(1, 2) : d.Chance(60) ? 0 : d.In(1, 2);
    set("RDOptimization", rd);
    set("LossRateA", d.In(0, 20));
    set("LossRateB", d.In(0, 20));
    set("LossRateC", d.In(0, 20));
    set("NumberOfDecoders", d.In(1, 3));
    set("RestrictRefFrames", rd == 2 ? d.In(0, 1) : 0);
    set("UseConstrainedIntraPred", d.Chance(30) ? 1 : 0);
    set("ChangeQPStart", d.Chance(80) ? 0 : d.In(1, 4));
    set("ChangeQPP", low_quantisers ? d.In(18, 40) % 2 : d.In(18, 40));
    set("ChangeQPB", low_quantisers ? d.In(18, 42) % 2 : d.In(18, 42));
    const int weighted = interlace == 3 || d.Chance(80) ? 0 : 1;
    const int subSequence =
        rtp && !weighted && references > 1 && r.frames <= 3 && r.frame_skip <= 1 && d.Chance(40)
            ? d.In(1, references - 1)
            : 0;
    set("NumberFramesInEnhancementLayerSubSequence", subSequence);
    const int spare = rtp && interlace == 0 && d.Chance(40) ? 1 : 0;
    set("SparePictureOption", spare);
    set("SparePictureDetectionThr", d.In(0, 20));
    set("SparePicturePercentageThr", d.In(0, 100));
    // FramesToBeEncoded counts the first intra group only: the second group's pictures come from the
    // source frames after it, which the pan holds. A last frame number ends the first group early
    // (recounting its pictures and the B pictures before its last one); the second group then starts
    // after that frame.
    set("FramesToBeEncoded", (r.frames - 1) / (r.frame_skip + 1) + 1);
    // Up to four pictures: from three on, the second group has P pictures with B pictures before them
    // after the first group's B count was recounted for its last frame number.
    set("NumberOfFrameInSecondIGOP", !d.Chance(80) || second_group ? d.In(1, 4) : 0);
    set("LastFrameNumber", !d.Chance(75) || second_group ? d.In(1, (r.frame_skip + 1) * (r.frames - 1)) : 0);
    set("WeightedPrediction", weighted);
    set("WeightedBiprediction", interlace == 3 || d.Chance(80) ? 0 : d.In(1, 2));
    set("StoredBPictures", d.Chance(85) ? 0 : 1);
    // Type 2 only where pictures go out in coding order.
    set("PicOrderCntType", d.Chance(70) ? 0 : d.In(1, bFrames ? 1 : 2));
    const int filterFlag = d.In(0, 1);
    set("LoopFilterParametersFlag", filterFlag);
    set("LoopFilterDisable", d.Chance(80) ? 0 : 1);
    set("LoopFilterAlphaC0Offset", d.In(-6, 6));
    set("LoopFilterBetaOffset", d.In(-6, 6));
    set("ContextInitMethod", d.In(0, 1));
    set("FixedModelNumber", d.In(0, 2));
    set("UseRedundantSlice", d.Chance(90) ? 0 : 1);
    set("NumberofLeakyBuckets", d.In(2, 16));
    r.refresh_walk = d.In(0, 9999);
    return r;
}

// The RTP packet file as an Annex B stream (the decoder reads byte streams only): each record is a
// 4-byte length, a 4-byte time stamp and the packet, whose 12-byte RTP header precedes the NAL unit.
bool RtpToAnnexB(const std::string &rtp, const std::string &annexb)
{
    const std::vector<unsigned char> in = zntest::ReadFileBytes(rtp);
    std::vector<unsigned char> out;
    for (size_t at = 0; at < in.size();) {
        if (in.size() - at < 8)
            return false;
        const size_t length =
            in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<size_t>(in[at + 3]) << 24;
        at += 8;
        if (length < 12 || in.size() - at < length)
            return false;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), in.begin() + static_cast<long>(at + 12),
                   in.begin() + static_cast<long>(at + length));
        at += length;
    }
    return zntest::WriteFileBytes(annexb, out);
}

} // namespace

std::vector<unsigned> SeedsFromEnvironment(std::initializer_list<unsigned> otherwise)
{
    std::vector<unsigned> seeds;
    const char *text = std::getenv("ZN_H264_RANDOM_SEEDS");
    for (const char *p = text; p && *p;) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        seeds.push_back(static_cast<unsigned>(v));
        p = *end == ',' ? end + 1 : end;
    }
    if (seeds.empty())
        seeds.assign(otherwise);
    return seeds;
}

int RowsFromEnvironment(int otherwise)
{
    const char *text = std::getenv("ZN_H264_RANDOM_ROWS");
    const int rows = text ? std::atoi(text) : 0;
    return rows > 0 ? rows : otherwise;
}

namespace {

// The pans, one per size and kind, made once for the program.
std::string RandomPan(const RandomRow &row, zntest::ScratchDir &dir, std::string *err)
{
    static std::map<std::tuple<int, int, bool>, std::string> made;
    const auto key = std::make_tuple(row.width, row.height, row.combed);
    if (const auto it = made.find(key); it != made.end())
        return it->second;
    const std::string path = dir.File(zn::Format("pan_%dx%d_%d.yuv", row.width, row.height, row.combed));
    *err = enctest::MakePan(zntest::PhotoPath("astronaut", "png"), path, row.width, row.height, kPanFrames, 3,
                            1, 2, row.combed ? "telecine=pattern=23" : "");
    if (err->empty())
        made[key] = path;
    return path;
}

} // namespace

void RunRandomSettings(const std::vector<unsigned> &seeds, int rows)
{
    ZN_REQUIRE_TOOL("ffmpeg");
    if (zntest::PhotoPath("astronaut", "png").empty()) {
        if (zntest::RunningUnderCi()) {
            FAIL() << "sample photograph missing under CI (scripts/photos): astronaut";
        }
        GTEST_SKIP() << "sample photograph missing (run scripts/photos build/photos): astronaut";
    }
    static zntest::ScratchDir pans;
    zntest::ScratchDir dir;
    struct QuietLog
    {
        zn::LogSink old = zn::SetLogSink([](zn::LogLevel, const std::string &) {});
        ~QuietLog() { zn::SetLogSink(old); }
    } quiet;
    // Pictures up to 176x144 instead: slower, for a wider search by hand.
    const bool larger = std::getenv("ZN_H264_RANDOM_LARGER") != nullptr;
    // Every row with a second intra group and a last frame number: a search of that corner.
    const bool secondGroup = std::getenv("ZN_H264_RANDOM_SECOND_GROUP") != nullptr;
    // Every row with the variable-length codes at quantisers 0 and 1: a search of the level escape.
    const bool lowQuantisers = std::getenv("ZN_H264_RANDOM_LOW_QP") != nullptr;
    // One row alone (its index under each seed), as a failure names it.
    const char *onlyText = std::getenv("ZN_H264_RANDOM_ROW");
    const int only = onlyText ? std::atoi(onlyText) : -1;
    for (const unsigned seed : seeds) {
        Draw d(seed);
        int equal = 0;
        for (int k = 0; k < rows; ++k) {
            const RandomRow row = DrawRow(d, larger, secondGroup, lowQuantisers);
            if (only >= 0 && k != only)
                continue;
            std::string text = zn::Format("%dx%d, %d frames%s, refresh walk %lld; ", row.width, row.height,
                                          row.frames, row.combed ? ", telecined pan" : "", row.refresh_walk);
            for (const std::string &l : row.lines)
                text += l + "; ";
            const std::string where = zn::Format("seed %u, row %d: ", seed, k) + text;
            std::string err;
            const std::string pan = RandomPan(row, pans, &err);
            ASSERT_EQ(err, "") << where;
            auto v = enctest::DialogValues(pan, row.width, row.height, row.frames, dir.File("out.264"));
            v.FrameSkip = row.frame_skip;
            std::vector<std::string> lines = row.lines;
            lines.push_back("ReconFile = \"" + dir.File("rec.yuv") + "\"");
            std::remove(dir.File("rec.yuv").c_str());
            h264enc::intra_refresh_walk() = row.refresh_walk;
            const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, lines));
            if (!e.ok) {
                ADD_FAILURE() << where << "refused: " << e.message;
                continue;
            }
            std::string stream = dir.File("out.264");
            if (std::find(row.lines.begin(), row.lines.end(), "OutFileMode = 1") != row.lines.end()) {
                stream = dir.File("rtp.264");
                if (!RtpToAnnexB(dir.File("out.264"), stream)) {
                    ADD_FAILURE() << where << "the RTP packet file does not hold whole packets";
                    continue;
                }
            }
            const zntest::H264DecodeResult r = zntest::DecodeH264ToYuv(stream, dir.File("dec.yuv"));
            if (!r.ok) {
                ADD_FAILURE() << where << "the decoder stopped: " << r.message;
                continue;
            }
            const auto rec = zntest::ReadFileBytes(dir.File("rec.yuv"));
            const auto dec = zntest::ReadFileBytes(dir.File("dec.yuv"));
            const size_t pictureBytes = static_cast<size_t>(row.width) * row.height * 3 / 2;
            const long long at = enctest::FirstDifference(std::vector<uint8_t>(rec.begin(), rec.end()),
                                                          std::vector<uint8_t>(dec.begin(), dec.end()));
            if (rec.empty() || rec.size() != e.host.frames.size() * pictureBytes || at != -1) {
                ADD_FAILURE() << where << "reconstruction " << rec.size() << " bytes, decoded " << dec.size()
                              << ", first difference in picture "
                              << (at < 0 ? -1 : at / static_cast<long long>(pictureBytes));
                continue;
            }
            ++equal;
        }
        std::printf("random settings: seed %u, %d rows, %d round trips\n", seed, only >= 0 ? 1 : rows, equal);
    }
}

} // namespace rtcheck
