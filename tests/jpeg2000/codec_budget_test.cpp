// The byte budget: whatever the options (layers, trellis quantisation, rate allocation, regions, tiles,
// markers, comments), the code-stream file never grows beyond the budget, but in no-truncation mode
// (with "-Cno_trunc", "-Qtcq" or "-Flra"), where the step sizes set the rate and the stream is written
// whole at every budget.
#include "jpeg2000/support/test_codec.h"
#include "jpeg2000/support/tier2_fixture.h"
#include "jpeg2000/support/whole_stream.h"

#include "platform/errors.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace codec_budget_test { // one namespace per test file: a folder compiles as one source

using namespace zn::j2k;
using j2ktest::CodecSettings;

// A budgeted stream stays within its budget and spends it. No-truncation mode (and the trellis
// quantiser, and rate allocation, which imply it) is the exception: it keeps every pass, so its
// stream is the same whole stream at every budget (it used to be cut where the budget ended, without
// its end marker).
TEST(J2kBudget, NoOptionSetWritesBeyondTheBudgetButNoTruncationWritesWhole)
{
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::NoisyWavePicture(96, 112, 4);
    const std::string weights = dir.File("weights.txt");
    zntest::WriteFileBytes(weights, std::vector<unsigned char>{'(', '1', ' ', '1', ')', '\n', '1', ' ', '2',
                                                               ' ', '2', ' ', '4', '\n'});
    CodecSettings lossy, lossless, tiled;
    lossy.levels = 3;
    lossless.levels = 3;
    lossless.reversible = true;
    tiled.levels = 2;
    tiled.tile_height = tiled.tile_width = 48;
    const std::string comment(400, 'c');
    const struct
    {
        const char *name;
        const CodecSettings *settings;
        std::vector<std::string> args;
        bool whole = false; // no-truncation mode
    } sets[] = {
        {"plain", &lossy, {"-Cblk", "32", "-Bresync", "N"}},
        {"lossless", &lossless, {}},
        {"60 layers", &lossy, {"-Clayers"}},
        {"given layers", &lossy, {"-Clayers", "0.2", "+2", "0.6"}},
        {"no truncation", &lossy, {"-Cno_trunc"}, true},
        {"no truncation lossless", &lossless, {"-Cno_trunc", "-Clayers", "0.5", "+2"}, true},
        {"trellis", &lossy, {"-Qtcq"}, true},
        {"rate allocation", &lossy, {"-Flra"}, true},
        {"rate allocation off", &lossy, {"-Flra", "-Fno_lra"}},
        {"visual masking", &lossy, {"-Cvis", "0.5"}},
        {"masking nonlinearity", &lossy, {"-Xmask", "0.7", "0.3"}},
        {"progressive weights", &lossy, {"-Clayers", "0.2", "+2", "-Cvpw", "0.3", weights, "0.8", weights}},
        {"tiles", &tiled, {"-Comit_tile_length"}},
        {"tiles no truncation", &tiled, {"-Cno_trunc", "-Creverse_tiles"}, true},
        {"scan buffer", &tiled, {"-Cscan_buffer_bytes", "400", "-Clayers", "0.3", "+1"}},
        {"markers", &lossy, {"-Bresync", "-Beph", "-Clayers", "0.2", "+2"}},
        {"coder modes", &lossy, {"-Clazy", "-Cer_term", "-Csegmark"}},
        {"parallel no truncation", &lossy, {"-Cparallel", "-Cno_trunc"}, true},
        {"region", &lossy, {"-Rrgn", "5", "C", "0.5", "0.5", "0.2"}},
        {"max-shift", &lossy, {"-Rmax_shift", "-Rrgn", "16", "R", "0.2", "0.2", "0.5", "0.5"}},
        {"region no truncation", &lossy, {"-Cno_trunc", "-Rrgn", "5", "R", "0.2", "0.2", "0.5", "0.5"}, true},
        {"long comment", &lossy, {"-Bcomment", comment}},
    };
    zn::MessageRecorder recorder;
    const std::string path = dir.File("b.j2k");
    for (const auto &set : sets) {
        std::vector<uint8_t> whole;
        if (set.whole)
            whole = j2ktest::EncodeImage(image, *set.settings, set.args, 1 << 20, path);
        for (int64_t budget : {40, 250, 1344, 4000}) { // 1344 bytes: 1 bpp
            SCOPED_TRACE(std::string(set.name) + " at " + std::to_string(budget));
            std::remove(path.c_str());
            bool finished = true;
            try {
                j2ktest::EncodeImage(image, *set.settings, set.args, budget, path);
            } catch (const zn::RunAborted &) {
                finished = false; // a budget below the headers may be refused; the file still obeys it
            }
            const auto bytes = zntest::ReadFileBytes(path);
            if (set.whole) {
                ASSERT_TRUE(finished) << j2ktest::JoinedText(recorder);
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin(), whole.end()))
                    << bytes.size() << " bytes, the whole stream " << whole.size();
                EXPECT_EQ(j2ktest::WholeStreamFault(whole), "");
                continue;
            }
            EXPECT_LE(int64_t(bytes.size()), budget);
            if (budget >= 1344) {
                ASSERT_TRUE(finished) << j2ktest::JoinedText(recorder);
                // Spent, not merely respected.
                EXPECT_GE(int64_t(bytes.size()), budget / 2);
            }
            if (budget >= 1344) {
                const memory_image out = j2ktest::DecodeImage(path);
                EXPECT_EQ(out.heights, image.heights);
            }
        }
    }
}

// Without truncation the layers do not depend on the budget: every budget gives the same whole stream
// (it used to be that stream cut at the budget's byte).
TEST(J2kBudget, NoTruncationWritesTheSameWholeStreamAtEveryBudget)
{
    zntest::ScratchDir dir;
    const memory_image image = j2ktest::NoisyWavePicture(64, 80, 7);
    CodecSettings rev, lossy;
    rev.reversible = true;
    rev.levels = 3;
    lossy.levels = 3;
    for (const auto *s : {&rev, &lossy}) {
        SCOPED_TRACE(s->reversible ? "reversible" : "lossy");
        const auto whole = j2ktest::EncodeImage(image, *s, {"-Cno_trunc"}, 100000, dir.File("w.j2k"));
        ASSERT_LT(whole.size(), 100000u);
        ASSERT_GT(whole.size(), 1200u);
        EXPECT_EQ(j2ktest::WholeStreamFault(whole), "");
        if (s->reversible) {
            EXPECT_EQ(j2ktest::DecodeImage(dir.File("w.j2k")).planes, image.planes);
        } else {
            EXPECT_GT(j2ktest::Psnr(image, j2ktest::DecodeImage(dir.File("w.j2k"))), 40.0);
        }
        for (int64_t budget : {1, 300, 600, 1200}) {
            const auto again = j2ktest::EncodeImage(image, *s, {"-Cno_trunc"}, budget, dir.File("c.j2k"));
            EXPECT_TRUE(again == whole) << "at " << budget << " bytes: " << again.size() << " bytes";
        }
    }
}

} // namespace codec_budget_test
