// Region boosts the module's list offers (up to 30) against the block coder's limit of 30 bit-planes:
// a block lowers its background by the boost, and planes pushed below the last one the coder codes
// used to be dropped without a word, reversible coding included. Such a boost is refused before
// coding with a message naming the largest boost that fits; every boost that is taken decodes a
// reversible stream exactly.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "jpeg2000/module/jp2_apply.h"
#include "jpeg2000/module/jp2_dlg.h"
#include "jpeg2000/module/jp2_pages.h"
#include "jpeg2000/support/codec_messages.h"
#include "jpeg2000/support/pnm_files.h"
#include "jpeg2000/support/roi_checks.h"
#include "jpeg2000/support/test_codec.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "shell/dib_doc.h"
#include "shell/doc_commands.h"

#include <QComboBox>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace jp2_region_boost_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {

constexpr int kApply = Jpeg2000Dlg::IDC_APPLY;
// The boost the refusal names; -1 when the text has none.
int NamedCeiling(const std::string &shown)
{
    return j2ktest::NumberAfter(shown, j2ktest::kLargestBoost);
}

// The centre 256 x 256 of the camera photograph.
zn::j2k::memory_image Camera256()
{
    const zn::j2k::memory_image camera = j2ktest::GreyPhoto("camera");
    zn::j2k::memory_image crop;
    if (camera.components() != 1 || camera.heights[0] < 384 || camera.widths[0] < 384)
        return crop;
    crop.add_component(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            crop.planes[0][size_t(y) * 256 + size_t(x)] =
                camera.planes[0][size_t(y + 128) * size_t(camera.widths[0]) + size_t(x + 128)];
    return crop;
}

struct Jp2RegionBoost : ::testing::Test
{
    void SetUp() override { RegisterJpeg2000Module(); }

    // Lossless reversible coding with the circle of the boosting page at `boost`; true when it ran.
    bool ApplyWithBoost(Jpeg2000Dlg *dlg, int boost)
    {
        auto *factor = zn::FindControl<QComboBox>(dlg, 1585);
        EXPECT_NE(factor, nullptr);
        if (!factor)
            return false;
        const int index = factor->findText(QString::number(boost));
        EXPECT_GE(index, 0) << boost;
        factor->setCurrentIndex(index);
        emit factor->activated(index);
        EXPECT_EQ(dlg->Params().m_nRoiBoost, boost);
        messages.Clear();
        ModuleHarness::Click(dlg, kApply);
        return messages.Texts().empty();
    }

    zn::MessageRecorder messages;
    ModuleHarness h;
};

} // namespace

TEST_F(Jp2RegionBoost, ReversibleBoostsDecodeExactlyOrAreRefusedNamingTheLargestThatFits)
{
    ZN_REQUIRE_PHOTO("camera", "png");
    const zn::j2k::memory_image crop = Camera256();
    ASSERT_EQ(crop.components(), 1);
    const auto image = zntest::MakeGreyDib(
        256, 256, [&](int x, int y) { return crop.planes[0][size_t(y) * 256 + size_t(x)]; });
    CDibDoc *doc = h.OpenImage("camera", *image);
    auto *dlg = h.Open<Jpeg2000Dlg>(doc, zn::cmd::kJpeg2000);
    ModuleHarness::Click(dlg, 2167); // reversible
    ModuleHarness::Click(dlg, 2177); // lossless
    ModuleHarness::Click(dlg, 1581); // boost a circle (the page's defaults: radius 0.2, boost 5)
    ASSERT_EQ(dlg->Params().m_bRoi, 1);
    const std::vector<int> source = ModuleHarness::Greys(image.get());
    ASSERT_EQ(source, crop.planes[0]);
    const std::string stream = dlg->StreamPath();

    int ceiling = -1;
    for (int boost : {20, 30}) {
        SCOPED_TRACE(boost);
        const int chains = ModuleHarness::ChainCount(doc);
        const bool had_stream = std::filesystem::exists(stream);
        if (ApplyWithBoost(dlg, boost)) {
            EXPECT_EQ(ModuleHarness::ChainGreys(doc), source);
            continue;
        }
        // Shown as the codec's other refusals, before anything was coded: no result, no new stream.
        const std::string shown = j2ktest::ShownText(messages);
        EXPECT_TRUE(messages.Contains(zn::j2k::kInternalErrorHeader)) << shown;
        EXPECT_NE(shown.find("A region boost of " + std::to_string(boost) + " would lower the background"),
                  std::string::npos)
            << shown;
        const int named = NamedCeiling(shown);
        ASSERT_GT(named, 0) << shown;
        ASSERT_LT(named, boost);
        EXPECT_TRUE(ceiling < 0 || ceiling == named);
        ceiling = named;
        EXPECT_EQ(ModuleHarness::ChainCount(doc), chains);
        EXPECT_EQ(std::filesystem::exists(stream), had_stream);
        EXPECT_EQ(dlg->Reencode(), 1);
    }
    // Every offered boost up to the named one is taken and exact; the next offered one is refused.
    ASSERT_GT(ceiling, 0) << "neither boost was refused";
    std::printf("  reversible, 4 levels: the largest boost that fits is %d\n", ceiling);
    for (int boost : {2, 3, 4, 5, 10, 20, 30}) {
        SCOPED_TRACE(boost);
        const bool ran = ApplyWithBoost(dlg, boost);
        EXPECT_EQ(ran, boost <= ceiling) << j2ktest::ShownText(messages);
        if (ran) {
            EXPECT_EQ(ModuleHarness::ChainGreys(doc), source);
        }
    }
}

// The codec itself, as the argument vector reaches it: explicit regions and max-shift on the camera at
// 3 levels, reversible and every pass written. Boost 19 was exact and 20 lost 30 dB; the named
// ceiling is exact, one above it refused, with either method.
TEST(J2kRegionBoostCeiling, ExplicitAndMaxShiftRegionsAreRefusedAboveTheCeiling)
{
    ZN_REQUIRE_PHOTO("camera", "png");
    const zn::j2k::memory_image image = Camera256();
    ASSERT_EQ(image.components(), 1);
    j2ktest::CodecSettings s;
    s.levels = 3;
    s.reversible = true;
    for (bool max_shift : {false, true}) {
        SCOPED_TRACE(max_shift ? "max-shift" : "explicit");
        auto words = [&](int boost) {
            std::vector<std::string> w = {"-Rrgn", std::to_string(boost), "C", "0.5", "0.5", "0.2"};
            if (max_shift)
                w.push_back("-Rmax_shift");
            return w;
        };
        zntest::ScratchDir dir;
        zn::MessageRecorder rec;
        int ceiling = -1;
        try {
            j2ktest::EncodeImage(image, s, words(30), 0, dir.File("r.j2k"));
        } catch (const zn::RunAborted &) {
            ceiling = NamedCeiling(j2ktest::ShownText(rec));
        }
        ASSERT_GT(ceiling, 0) << j2ktest::ShownText(rec);
        std::printf("  %s: the largest boost that fits is %d\n", max_shift ? "max-shift" : "explicit",
                    ceiling);
        if (!max_shift) {
            EXPECT_EQ(ceiling, 19); // 19 was exact, 20 lost its background's lowest plane
        }
        for (int boost : {ceiling + 1, 24}) {
            rec.Clear();
            EXPECT_THROW(j2ktest::EncodeImage(image, s, words(boost), 0, dir.File("r.j2k")), zn::RunAborted);
            EXPECT_EQ(NamedCeiling(j2ktest::ShownText(rec)), ceiling);
        }
        rec.Clear();
        j2ktest::EncodeImage(image, s, words(ceiling), 0, dir.File("r.j2k"));
        EXPECT_TRUE(rec.Texts().empty()) << j2ktest::ShownText(rec);
        EXPECT_EQ(j2ktest::DecodeImage(dir.File("r.j2k")).planes, image.planes) << "boost " << ceiling;
    }
}

} // namespace jp2_region_boost_test
