// The module at a rate whose budget holds the tile headers but not the packets: a 512 x 512 picture
// in tiles of 16 at 0.5 bpp was "written" as a stream cut at exactly 16,384 bytes inside a tile-part,
// without end marker, and decoded as flat grey without a word. Apply now refuses it before coding
// with the codec's message naming the least budget, keeps the previous stream and shows no result;
// at a rate that holds it the stream is whole and OpenJPEG reads it.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "jpeg2000/module/jp2_apply.h"
#include "jpeg2000/module/jp2_dlg.h"
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/whole_stream.h"
#include "platform/messages.h"
#include "shell/dib_doc.h"
#include "shell/doc_commands.h"

#include <cmath>
#include <gtest/gtest.h>

namespace jp2_budget_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {
constexpr int kApply = Jpeg2000Dlg::IDC_APPLY;
constexpr int kTilingOn = 2181, kTiles16 = 2179, kTiles32 = 2180;
constexpr int kRate050 = 2162, kRate075 = 2163;

const char kTooSmall[] = "Requested target bit-rate is probably too small to accommodate the global header, "
                         "let alone any coded subband samples!";

std::vector<uint8_t> FileBytes(const std::string &path)
{
    const auto b = zntest::ReadFileBytes(path);
    return std::vector<uint8_t>(b.begin(), b.end());
}

struct Jp2Budget : ::testing::Test
{
    void SetUp() override { RegisterJpeg2000Module(); }

    // The stream of the last Apply is whole and OpenJPEG reads it.
    void ExpectWholeStream(Jpeg2000Dlg *dlg, int64_t budget)
    {
        const std::vector<uint8_t> bytes = FileBytes(dlg->StreamPath());
        EXPECT_LE(int64_t(bytes.size()), budget);
        EXPECT_EQ(j2ktest::WholeStreamFault(bytes), "");
        std::string log;
        EXPECT_TRUE(j2ktest::OpenJpegReads(bytes, h.Dir(), 1, &log)) << log;
    }

    zn::MessageRecorder messages;
    ModuleHarness h;
};
} // namespace

TEST_F(Jp2Budget, TilesOf16AtHalfABitPerPixelAreRefusedNamingTheLeastBudget)
{
    ZN_REQUIRE_TOOL("opj_decompress");
    const auto image = zntest::MakeGreyDib(512, 512, [](int x, int y) {
        return static_cast<int>(120 + 70 * std::sin(x * 0.09) * std::cos(y * 0.06) +
                                ((x / 13 + y / 17) % 2) * 30);
    });
    CDibDoc *doc = h.OpenImage("picture", *image);
    auto *dlg = h.Open<Jpeg2000Dlg>(doc, zn::cmd::kJpeg2000);
    ModuleHarness::Click(dlg, kApply);
    ASSERT_TRUE(messages.Texts().empty()) << j2ktest::ShownText(messages);
    const std::vector<uint8_t> untiled = FileBytes(dlg->StreamPath());
    const int chains = ModuleHarness::ChainCount(doc);

    ModuleHarness::Click(dlg, kTilingOn);
    ModuleHarness::Click(dlg, kTiles16);
    ASSERT_EQ(dlg->Params().m_nTileSize, 16);
    ModuleHarness::Click(dlg, kApply);
    const std::string shown = j2ktest::ShownText(messages);
    EXPECT_NE(shown.find(kTooSmall), std::string::npos) << shown;
    // 1,024 tile-part headers of 14 bytes and 5 one-byte packets per tile, besides the main header.
    const int64_t least = j2ktest::NamedLeastBudget(shown);
    EXPECT_GT(least, 1024 * (14 + 5)) << shown;
    EXPECT_LE(least, 24576) << "0.75 bpp holds it";
    EXPECT_EQ(ModuleHarness::ChainCount(doc), chains) << "no result";
    EXPECT_EQ(FileBytes(dlg->StreamPath()), untiled) << "the previous stream stays";
    EXPECT_EQ(dlg->Reencode(), 1);

    messages.Clear();
    ModuleHarness::Click(dlg, kRate075);
    ModuleHarness::Click(dlg, kApply);
    ASSERT_TRUE(messages.Texts().empty()) << j2ktest::ShownText(messages);
    EXPECT_EQ(ModuleHarness::ChainCount(doc), chains + 1);
    ExpectWholeStream(dlg, 24576);

    // Tiles of 32 fit half a bit per pixel.
    ModuleHarness::Click(dlg, kTiles32);
    ModuleHarness::Click(dlg, kRate050);
    ModuleHarness::Click(dlg, kApply);
    ASSERT_TRUE(messages.Texts().empty()) << j2ktest::ShownText(messages);
    ExpectWholeStream(dlg, 16384);
}

} // namespace jp2_budget_test
