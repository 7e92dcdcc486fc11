// A slice lost or cut short in a macroblock-adaptive frame. Such a frame's slices predict across their
// edges: chroma intra prediction and spatial direct take the pairs above and to the left whatever slice
// holds them. The slice after a lost one (or after one whose data ended on a whole macroblock) read
// samples that were never decoded, and the run ended on the mode that needed them, "unexpected
// HOR_PRED_8 chroma intra prediction mode", naming neither picture nor macroblock, where frame coding
// says that the picture lacks the lost macroblocks. Now the loss is told as in frame coding, when the
// slice after it starts, with the picture and the first macroblock missing; and the prediction-mode
// messages name the picture and macroblock as the others do.
#include "cut_judge.h"
#include "h264/support/picture_model.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace mbaff_loss_test { // one namespace per test file: a folder compiles as one source

namespace {

using Bytes = std::vector<uint8_t>;

// Encoder pans of 96x64 (6 pairs a row, two rows of pairs), I P B in macroblock-adaptive frames: I0 P2
// B1 P4 B3 P6 B5 P8 B7 in decoding order.
constexpr int kWidth = 96, kHeight = 64, kFrames = 9, kPairsARow = kWidth / 16;

// A stream in the entropy coder and slice layout given, its intact decode, and the slice units of each
// of its pictures in decoding order; `ok` when every picture decodes.
struct Coded
{
    Bytes stream;
    h264test::DecodeRunResult intact;
    std::vector<std::vector<cutcheck::SliceUnit>> pictures;
    bool ok = false;
};

Coded MbaffStream(int symbolMode, const std::vector<std::string> &slices)
{
    std::vector<std::string> settings = {"InterlaceCodingOption = 3", "RDOptimization = 1",
                                         "NumberBFrames = 1", "FrameSkip = 1",
                                         zn::Format("SymbolMode = %d", symbolMode)};
    settings.insert(settings.end(), slices.begin(), slices.end());
    Coded c;
    c.stream = cutcheck::EncoderStream(kWidth, kHeight, kFrames, settings);
    if (c.stream.empty())
        return c; // the failure is reported
    c.intact = h264test::DecodeRun(c.stream);
    c.pictures.emplace_back();
    for (const cutcheck::SliceUnit &u : cutcheck::SliceUnits(c.stream)) {
        c.pictures.back().push_back(u);
        if (u.ends_frame)
            c.pictures.emplace_back();
    }
    c.pictures.pop_back();
    c.ok = !c.intact.failed && c.intact.sink->decoded.size() == static_cast<size_t>(kFrames) &&
           c.pictures.size() == static_cast<size_t>(kFrames);
    EXPECT_TRUE(c.ok) << c.intact.message << ", " << c.pictures.size() << " pictures";
    return c;
}

// Raster address of the upper macroblock of pair `pair`.
int UpperMacroblock(int pair)
{
    return (pair / kPairsARow) * 2 * kPairsARow + pair % kPairsARow;
}

// The run of `damaged`, whose damage lies in picture `picture` (decoding order): one message that tells
// a loss in that picture and names it and a macroblock, never a prediction mode; the intact decode's
// first `picture` pictures decoded and all of them written (cutcheck::Judge); `says` when not empty is
// the whole message. A slice header cut short has no macroblock yet: its message names the picture by
// the whole pictures before it. Returns the message.
std::string ExpectLoss(const h264test::DecodeRunResult &intact, const Bytes &damaged, int picture,
                       const std::string &where, const std::string &says = "")
{
    SCOPED_TRACE(where);
    cutcheck::Tally t;
    const std::string message = cutcheck::Judge(intact, damaged, 0, where, t);
    EXPECT_EQ(t.told, 1) << "no message";
    for (const std::string &f : t.faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(t.Faults(), 0);
    EXPECT_FALSE(cutcheck::Misnamed(message)) << message;
    EXPECT_EQ(message.find("prediction mode"), std::string::npos) << message;
    std::smatch m;
    if (message.find("inside the slice header") != std::string::npos) {
        const std::string before =
            picture == 0 ? "(before any whole picture)"
                         : zn::Format("(after %d whole picture%s)", picture, picture == 1 ? "" : "s");
        EXPECT_NE(message.find(before), std::string::npos) << message;
    } else if (std::regex_search(message, m, std::regex("[Pp]icture ([0-9]+)"))) {
        EXPECT_EQ(std::stoi(m[1]), picture) << message;
        EXPECT_TRUE(std::regex_search(message, std::regex("macroblock [0-9]+"))) << message;
    } else {
        ADD_FAILURE() << "no picture named: " << message;
    }
    const h264test::DecodeRunResult r = h264test::DecodeRun(damaged);
    EXPECT_EQ(r.sink->decoded.size(), static_cast<size_t>(picture)) << message;
    EXPECT_EQ(r.sink->output.size(), static_cast<size_t>(picture)) << message;
    if (!says.empty()) {
        EXPECT_EQ(message, says);
    }
    return message;
}

// The layout's stream in each entropy coder, handed to `body` when it decodes whole.
void InBothCoders(const char *layout, const std::vector<std::string> &settings,
                  const std::function<void(const Coded &)> &body)
{
    for (const int symbolMode : {0, 1}) {
        SCOPED_TRACE(zn::Format("%s, %s", layout, symbolMode ? "CABAC" : "CAVLC"));
        const Coded c = MbaffStream(symbolMode, settings);
        if (c.ok)
            body(c);
    }
}

std::string Lacks(int picture, int pair)
{
    return zn::Format("Picture %d lacks 4 of its 24 macroblocks, from macroblock %d on: the data of a slice "
                      "ends before its last macroblock",
                      picture, UpperMacroblock(pair));
}

} // namespace

// Slices of two macroblock pairs (six a picture) and one slice a picture, in both entropy coders: in
// every picture the first, a middle and the last slice deleted, and each of them less its last 1 to 4
// bytes.
TEST(H264MbaffLoss, ASliceLostOrCutInAnMbaffPictureIsToldAsALossNotAsAPredictionMode)
{
    const struct
    {
        const char *name;
        std::vector<std::string> settings;
        size_t slices; // a picture
    } layouts[] = {
        {"two macroblock pairs a slice", {"SliceMode = 1", "SliceArgument = 4"}, 6},
        {"one slice a picture", {}, 1},
    };
    int runs = 0;
    for (const auto &layout : layouts)
        InBothCoders(layout.name, layout.settings, [&](const Coded &c) {
            for (int p = 0; p < kFrames; ++p) {
                const std::vector<cutcheck::SliceUnit> &units = c.pictures[static_cast<size_t>(p)];
                ASSERT_EQ(units.size(), layout.slices);
                std::vector<size_t> damaged = {0};
                if (units.size() > 1)
                    damaged.insert(damaged.end(), {units.size() / 2, units.size() - 1});
                for (const size_t s : damaged) {
                    const cutcheck::SliceUnit &u = units[s];
                    if (units.size() > 1) {
                        // The last slice of the last picture leaves a stream that ends inside it.
                        const bool streamEnd = s + 1 == units.size() && p + 1 == kFrames;
                        ExpectLoss(c.intact, cutcheck::SlicesDeleted(c.stream, u, u), p,
                                   zn::Format("picture %d, slice %zu deleted", p, s),
                                   streamEnd ? "" : Lacks(p, 2 * static_cast<int>(s)));
                        ++runs;
                    }
                    for (size_t bytes = 1; bytes <= 4; ++bytes, ++runs)
                        ExpectLoss(c.intact, cutcheck::SliceLessBytes(c.stream, u, bytes), p,
                                   zn::Format("picture %d, slice %zu less %zu bytes", p, s, bytes));
                }
            }
        });
    EXPECT_EQ(runs, 2 * kFrames * (3 * 5 + 4));
}

// Every slice unit of every picture deleted in turn, in slices of two and of three pairs and in two
// dispersed slice groups of two-pair slices (a group's slices predict from the pairs of the group coded
// before it, too): each deletion is told as the macroblocks the picture lacks, none as a prediction mode.
TEST(H264MbaffLoss, EveryDeletedSliceOfAnMbaffPictureIsToldAsMissingMacroblocks)
{
    const struct
    {
        const char *name;
        std::vector<std::string> settings;
    } layouts[] = {
        {"two pairs a slice", {"SliceMode = 1", "SliceArgument = 4"}},
        {"three pairs a slice", {"SliceMode = 1", "SliceArgument = 6"}},
        {"two dispersed slice groups of two-pair slices",
         {"num_slice_groups_minus1 = 1", "FmoType = 1", "SliceMode = 1", "SliceArgument = 4"}},
    };
    for (const auto &layout : layouts)
        InBothCoders(layout.name, layout.settings, [&](const Coded &c) {
            int runs = 0;
            for (int p = 0; p < kFrames; ++p)
                for (const cutcheck::SliceUnit &u : c.pictures[static_cast<size_t>(p)]) {
                    const std::string where =
                        zn::Format("picture %d, slice unit at byte %zu deleted", p, u.code);
                    const std::string message =
                        ExpectLoss(c.intact, cutcheck::SlicesDeleted(c.stream, u, u), p, where);
                    const bool streamEnd = &u == &c.pictures.back().back();
                    EXPECT_NE(message.find(streamEnd ? "the byte stream ends inside the picture" : " lacks "),
                              std::string::npos)
                        << where << ": " << message;
                    ++runs;
                }
            EXPECT_GE(runs, 3 * kFrames);
        });
}

} // namespace mbaff_loss_test
