// Damaged streams over every coding mode, in both entropy coders: every slice less its last 1 to 4
// bytes (the rest kept), the stream cut at byte positions, and every reference picture deleted. Each run
// is judged against the intact decode: none may end silently with pictures that differ from it, nor show
// a damaged picture before its message; a run that ends with a message writes every picture decoded
// whole, counts them right and names the damage, not a missing field or an odd value. Pans of 96x64, 9
// source frames. ZN_H264_CUT_STEP sets the distance between cuts (default 1: every byte).
#include "cut_judge.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace cut_sweep_test {

namespace {

struct Mode
{
    const char *name;
    std::vector<std::string> settings;
};

const Mode kModes[] = {
    {"frames I B P", {"NumberBFrames = 1", "FrameSkip = 1"}},
    {"fields", {"InterlaceCodingOption = 2", "NumberBFrames = 1", "FrameSkip = 1"}},
    {"picture-adaptive", {"InterlaceCodingOption = 1", "NumberBFrames = 1", "FrameSkip = 1"}},
    {"macroblock-adaptive",
     {"InterlaceCodingOption = 3", "RDOptimization = 1", "NumberBFrames = 1", "FrameSkip = 1"}},
    {"slices of 3 macroblocks", {"NumberBFrames = 1", "FrameSkip = 1", "SliceMode = 1", "SliceArgument = 3"}},
    {"dispersed slice groups",
     {"NumberBFrames = 0", "FrameSkip = 0", "num_slice_groups_minus1 = 1", "FmoType = 1"}},
    {"raster slice groups with slices",
     {"NumberBFrames = 0", "FrameSkip = 0", "num_slice_groups_minus1 = 1", "FmoType = 5",
      "FmoChangeDirection = 0", "FmoChangeRate = 5", "SliceMode = 1", "SliceArgument = 4"}},
    {"SP pictures", {"NumberBFrames = 0", "FrameSkip = 0", "SPPicturePeriodicity = 2"}},
    {"weighted prediction",
     {"NumberBFrames = 1", "FrameSkip = 1", "WeightedPrediction = 1", "WeightedBiprediction = 1"}},
};

// Several slices a picture in every interlace mode: bottom-field slices after the first, and B pictures
// whose damage leaves a reference picture waiting for display order.
const Mode kSliceModes[] = {
    {"frames I B P, two slices a picture",
     {"NumberBFrames = 1", "FrameSkip = 1", "SliceMode = 1", "SliceArgument = 12"}},
    {"fields in slices of 4 macroblocks",
     {"InterlaceCodingOption = 2", "NumberBFrames = 1", "FrameSkip = 1", "SliceMode = 1",
      "SliceArgument = 4"}},
    {"picture-adaptive in slices of 5 macroblocks",
     {"InterlaceCodingOption = 1", "NumberBFrames = 1", "FrameSkip = 1", "SliceMode = 1",
      "SliceArgument = 5"}},
    {"macroblock-adaptive in slices of 6 macroblocks",
     {"InterlaceCodingOption = 3", "RDOptimization = 1", "NumberBFrames = 1", "FrameSkip = 1",
      "SliceMode = 1", "SliceArgument = 6"}},
    // Two B pictures between references, three references, an intra picture that is not IDR.
    {"fields I B B P, three references, intra period 2",
     {"InterlaceCodingOption = 2", "NumberBFrames = 2", "FrameSkip = 2", "NumberReferenceFrames = 3",
      "IntraPeriod = 2"}},
    {"frames I B B P, three references, intra period 2",
     {"NumberBFrames = 2", "FrameSkip = 2", "NumberReferenceFrames = 3", "IntraPeriod = 2"}},
};

size_t CutStep()
{
    const char *env = std::getenv("ZN_H264_CUT_STEP");
    const long step = env ? std::strtol(env, nullptr, 10) : 1;
    return step > 0 ? static_cast<size_t>(step) : 1;
}

// Every sweep over the modes' streams, in both entropy coders; the tallies, and what the runs said.
void Sweep(const Mode *modes, size_t count)
{
    const size_t step = CutStep();
    for (const int symbolMode : {0, 1}) {
        cutcheck::Tally ends, cuts, deleted;
        for (const Mode &m : std::vector<Mode>(modes, modes + count)) {
            const std::string name = zn::Format("%s, %s", m.name, symbolMode ? "CABAC" : "CAVLC");
            SCOPED_TRACE(name);
            std::vector<std::string> settings = m.settings;
            settings.push_back(zn::Format("SymbolMode = %d", symbolMode));
            const std::vector<uint8_t> stream = cutcheck::EncoderStream(96, 64, 9, settings);
            if (stream.empty())
                continue; // the failure is reported
            const cutcheck::Tally e = cutcheck::SweepSliceEnds(stream);
            const cutcheck::Tally c = cutcheck::SweepCuts(stream, 0, step);
            const cutcheck::Tally d = cutcheck::SweepDeletedReferences(stream);
            std::printf("%s (%zu bytes)\n  slice ends: %s\n  cuts: %s\n  deleted references: %s\n",
                        name.c_str(), stream.size(), e.Line().c_str(), c.Line().c_str(), d.Line().c_str());
            for (const cutcheck::Tally *t : {&e, &c, &d})
                for (const std::string &f : t->faults)
                    ADD_FAILURE() << f;
            ends.Add(e);
            cuts.Add(c);
            deleted.Add(d);
        }
        std::printf("%s, all modes\n  slice ends: %s\n  cuts every %zu bytes: %s\n  deleted references: %s\n",
                    symbolMode ? "CABAC" : "CAVLC", ends.Line().c_str(), step, cuts.Line().c_str(),
                    deleted.Line().c_str());
        cutcheck::Tally all = ends;
        all.Add(cuts);
        all.Add(deleted);
        std::printf("  what the runs said:\n%s", all.Messages().c_str());
        EXPECT_EQ(all.silent_differ, 0);
        EXPECT_EQ(all.shown_damaged, 0);
        EXPECT_EQ(all.extra_messages, 0);
        EXPECT_EQ(all.unwritten, 0);
        EXPECT_EQ(all.miscounted, 0);
        EXPECT_EQ(all.misnamed, 0);
        EXPECT_GT(deleted.told, 0);
    }
}

} // namespace

TEST(H264CutSweep, NoDamagedStreamIsShownAsWholeInAnyCodingMode)
{
    Sweep(kModes, std::size(kModes));
}

TEST(H264CutSweep, NoDamagedStreamIsShownAsWholeWithSeveralSlicesAPictureInEveryInterlaceMode)
{
    Sweep(kSliceModes, std::size(kSliceModes));
}

} // namespace cut_sweep_test
