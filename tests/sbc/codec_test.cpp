// Bit allocation and the subband codec: the greedy allocation's rules, the coding identities with
// the generated tables, rising quality with rate, missing tables, and the report tables.
#include "modules/sbc/sbc_dct.h"
#include "modules/sbc/subb.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/random.h"
#include "sbc_test_util.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace codec_test { // one namespace per test file: a folder compiles as one source

using namespace sbctest;

namespace {

const std::string kTables = std::string(ZN_BUILD_DIR) + "/tables/";

struct Curves
{
    std::vector<PerfQuant *> c;
    Curves(const std::vector<std::vector<std::pair<float, float>>> &points)
    {
        for (const auto &pts : points) {
            PerfQuant *p;
            AllocPerfQuant(&p, static_cast<int>(pts.size()));
            p->n = static_cast<int>(pts.size());
            for (size_t j = 0; j < pts.size(); ++j) {
                p->levels[j] = static_cast<int>(j);
                p->rate[j] = pts[j].first;
                p->distortion[j] = pts[j].second;
            }
            c.push_back(p);
        }
    }
    ~Curves()
    {
        for (PerfQuant *p : c)
            FreePerfQuant(p);
    }
};

// Everything one coding run of a decomposition needs, released at the end.
struct CodingRun
{
    Subb *sb = nullptr;
    std::vector<Quant *> quants;
    std::vector<float> vari, coef, rates, dists;
    std::vector<int> methods;
    std::vector<std::string> pdf;
    float expRate = 0, expDist = 0, rate = 0, dist = 0;

    CodingRun(Subb *s, int dpcmBand0) : sb(s)
    {
        const int n = sb->comp[0].count;
        quants.assign(n, nullptr);
        vari.assign(n, 0);
        coef.assign(4 * n, 0);
        rates.assign(n, 0);
        dists.assign(n, 0);
        methods.assign(n, SBC_PCM);
        if (dpcmBand0)
            methods[0] = SBC_DPCM;
        pdf.assign(n, "gg100");
        pdf[0] = "gg200";
    }
    ~CodingRun()
    {
        for (Quant *q : quants)
            FreeQuant(q);
        FreeSubb(sb);
    }
    void Select(int codeType, float target, const std::string &dir = kTables)
    {
        SbcSelQuant(&expRate, &expDist, quants.data(), vari.data(), coef.data(), sb, methods.data(), 3,
                    codeType, dir, "mlqpw", pdf, target);
    }
    void Code(float p = 0)
    {
        SbcCodec(&rate, &dist, rates.data(), dists.data(), sb, quants.data(), methods.data(), coef.data(), p);
    }
};

Subb *QmfSplit(Img *img, const char *bank)
{
    Filt *f = nullptr;
    ReadFilt(&f, kTables, "qmf", bank);
    EXPECT_NE(f, nullptr);
    int splits[3] = {1, 4, 16};
    Subb *sb = nullptr;
    SbcSplitModHigh(&sb, img, f, 3, splits, 0);
    FreeFilt(f);
    return sb;
}

Img *QmfMerge(Subb *sb, const char *bank)
{
    Filt *f = nullptr;
    ReadFilt(&f, kTables, "qmf", bank);
    Img *out = nullptr;
    SbcReconModHigh(&out, sb, f, 0);
    FreeFilt(f);
    return out;
}

class Tables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::is_directory(kTables)) << "tables not generated in " << kTables;
        zn::PinRandSeed(77);
        zn::SeedRand(77);
    }
    void TearDown() override { zn::UnpinRandSeed(); }
};

} // namespace

TEST(SbcBitAlloc, MovesTheSteepestBandAndKeepsTheCloserState)
{
    // Band 0: 1 bit buys 8; band 1: 1 bit buys 6, then another 6.
    Curves curves({{{0, 10}, {1, 2}, {2, 1}}, {{0, 12}, {1, 6}, {2, 0}}});
    std::vector<int> alloc = {0, 0};
    float rate, dist;
    EXPECT_EQ(SbcBitAlloc(&rate, &dist, alloc.data(), 2, curves.c.data(), 1, 1.0f), 2);
    // Step 1 (band 0) reaches R = 1; step 2 passes 1 with R = 2, farther from the target: undone.
    EXPECT_EQ(alloc, (std::vector<int>{1, 0}));
    EXPECT_FLOAT_EQ(rate, 1.0f);
    EXPECT_FLOAT_EQ(dist, 14.0f);

    // Halfway between the last two states (1.5 from 1 and from 2): back to the previous state.
    alloc = {0, 0};
    SbcBitAlloc(&rate, &dist, alloc.data(), 2, curves.c.data(), 1, 1.5f);
    EXPECT_EQ(alloc, (std::vector<int>{1, 0}));

    // Equal slopes: the lower-numbered band moves first.
    Curves tie({{{0, 4}, {1, 0}}, {{0, 4}, {1, 0}}});
    alloc = {0, 0};
    SbcBitAlloc(&rate, &dist, alloc.data(), 2, tie.c.data(), 1, 0.9f);
    EXPECT_EQ(alloc, (std::vector<int>{1, 0}));

    // A distortion target, and indices clamped into their curves.
    alloc = {-3, 9};
    SbcBitAlloc(&rate, &dist, alloc.data(), 2, curves.c.data(), 0, 5.0f);
    EXPECT_EQ(alloc, (std::vector<int>{1, 2}));
    EXPECT_FLOAT_EQ(dist, 2.0f);
}

TEST(SbcBitAlloc, TooHighATargetWalksEveryCurveToItsEnd)
{
    // Band 1's middle point lies above the lower hull and is skipped.
    Curves curves({{{0, 10}, {1, 2}, {2, 1}}, {{0, 12}, {1, 11}, {2, 0}}});
    std::vector<int> alloc = {0, 0};
    float rate, dist;
    zn::MessageRecorder rec;
    EXPECT_EQ(SbcBitAlloc(&rate, &dist, alloc.data(), 2, curves.c.data(), 1, 100.0f), 3);
    EXPECT_TRUE(rec.Contains("SbcBitAlloc-Too high bitrate or too low distortion specified"));
    EXPECT_EQ(alloc, (std::vector<int>{2, 2}));
    EXPECT_FLOAT_EQ(rate, 4.0f);
    EXPECT_FLOAT_EQ(dist, 1.0f);
}

TEST_F(Tables, FixedLengthCodesSpendExactlyTheExpectedRate)
{
    ImgPtr img = TestPicture(256, 256, 2);
    for (int dpcm : {0, 1}) {
        for (float target : {0.5f, 1.0f, 2.5f}) {
            CodingRun run(QmfSplit(img.get(), "16b"), dpcm);
            run.Select(VLC_FLC, target);
            run.Code();
            EXPECT_NEAR(run.rate, run.expRate, 1e-4) << "target " << target << " dpcm " << dpcm;
            EXPECT_NEAR(run.rate, target, 0.1) << target;
            // Every band spends its fixed-length code's length per sample.
            for (size_t i = 1; i < run.quants.size(); ++i)
                EXPECT_EQ(run.rates[i], run.quants[i]->rate);
        }
    }
}

TEST_F(Tables, QualityRisesWithTheTargetRate)
{
    ImgPtr img = TestPicture(256, 256, 6);
    const long n = 256 * 256;
    for (int split : {0, 1}) { // QMF tree, then 8 x 8 block DCT
        double last = 0;
        for (float target : {0.25f, 0.5f, 1.0f, 2.0f, 4.0f}) {
            Subb *sb = nullptr;
            if (split == 0)
                sb = QmfSplit(img.get(), "16b");
            else
                SbcSplitDct(&sb, img.get(), 8, 8, 0);
            CodingRun run(sb, 1);
            run.Select(VLC_FLC, target);
            run.Code();
            Img *out = nullptr;
            if (split == 0) {
                out = QmfMerge(run.sb, "16b");
            } else {
                SbcReconDct(&out, run.sb, 0);
            }
            ImgPtr rec(out);
            const double psnr = Psnr(img->FloatPlane(), rec->FloatPlane(), n);
            // The orthonormal DCT and its scaling make the plain sum of band errors the image's error.
            if (split == 1) {
                EXPECT_NEAR(Mse(img->FloatPlane(), rec->FloatPlane(), n), run.dist, 0.01 * run.dist);
            }
            EXPECT_GT(psnr, last + 0.5) << (split ? "dct" : "qmf") << " target " << target;
            last = psnr;
        }
        EXPECT_GT(last, 38.0); // the picture carries white noise of variance 9, costly at any rate
    }
}

TEST_F(Tables, HuffmanCodesWithChannelErrorsWarnPerBandAndStillCode)
{
    ImgPtr img = TestPicture(64, 64, 8);
    CodingRun run(QmfSplit(img.get(), "08a"), 0);
    run.Select(VLC_HUFFMAN, 2.0f);
    std::vector<float> before(run.sb->FloatPlane(), run.sb->FloatPlane() + 64 * 64);
    zn::MessageRecorder rec;
    run.Code(0.01f);
    size_t warnings = 0;
    for (const std::string &t : rec.Texts())
        warnings += t == "SbcCodec-Channel errors can only be used with FLCs";
    EXPECT_EQ(warnings, run.quants.size());
    EXPECT_NE(before, std::vector<float>(run.sb->FloatPlane(), run.sb->FloatPlane() + 64 * 64));
    EXPECT_GT(run.rate, 0);
}

TEST_F(Tables, AMissingTableEndsTheRunWithAMessage)
{
    ImgPtr img = TestPicture(64, 64, 1);
    zntest::ScratchDir scratch;
    // Performance tables without any quantiser file beside them.
    for (const char *f : {"mlqpw_gg100_flc.sqp", "mlqpw_gg200_flc.sqp"})
        std::filesystem::copy_file(kTables + f, scratch.File(f));
    {
        CodingRun run(QmfSplit(img.get(), "02"), 0);
        zn::MessageRecorder rec;
        EXPECT_THROW(run.Select(VLC_FLC, 1.0f, scratch.Path()), zn::RunAborted);
        EXPECT_TRUE(rec.Contains("Can't open Quantizer file"));
        for (Quant *q : run.quants)
            EXPECT_EQ(q, nullptr);
    }
    {
        CodingRun run(QmfSplit(img.get(), "02"), 0);
        zn::MessageRecorder rec;
        EXPECT_THROW(run.Select(VLC_HUFFMAN, 1.0f, scratch.Path()), zn::RunAborted);
        EXPECT_TRUE(rec.Contains("ReadPerfQuant-Can't open quantizer file"));
    }
    {
        // A quantiser list with a hole: nothing is coded.
        CodingRun run(QmfSplit(img.get(), "02"), 0);
        run.Select(VLC_FLC, 1.0f);
        FreeQuant(run.quants[3]);
        run.quants[3] = nullptr;
        std::vector<float> before(run.sb->FloatPlane(), run.sb->FloatPlane() + 64 * 64);
        try {
            run.Code();
            ADD_FAILURE() << "no error for a missing quantiser";
        } catch (const zn::RunAborted &e) {
            EXPECT_STREQ(e.what(), "SbcCodec-No quantizer for subband 4");
        }
        EXPECT_EQ(before, std::vector<float>(run.sb->FloatPlane(), run.sb->FloatPlane() + 64 * 64));
    }
}

// A band carries its mean, in steps of 1/64, when the mean outweighs the spread about it; a mean that
// rounds to 0 is not carried, and one past the 16 bits is clamped.
TEST(SbcBandMean, CarriedWhenItOutweighsTheSpread)
{
    struct Case
    {
        const char *what;
        float mean;
        float swing; // samples alternate mean + swing, mean - swing
        bool carried;
        float sent;
    };
    const Case cases[] = {
        {"constant", 3.3f, 0, true, 211.0f / 64},        {"negative", -127.5f, 0, true, -127.5f},
        {"small spread", 3.3f, 0.5f, true, 211.0f / 64}, {"spread above the mean", 3.3f, 3.5f, false, 0},
        {"rounds to zero", 0.007f, 0, false, 0},         {"zero", 0.0f, 0, false, 0},
        {"too large", 900.0f, 0, true, 32767.0f / 64},   {"too small", -900.0f, 0, true, -512.0f},
    };
    for (const Case &c : cases) {
        Subb *sb;
        AllocSubb(&sb, 6, 4, IMG_REP_FLOAT, IMG_SEQ_MONO);
        for (int i = 0; i < 24; ++i)
            sb->FloatPlane()[i] = c.mean + (i % 2 ? c.swing : -c.swing);
        float sent = -1;
        EXPECT_EQ(SbcBandMean(sb, 0, &sent), c.carried) << c.what;
        EXPECT_EQ(sent, c.sent) << c.what;
        FreeSubb(sb);
    }
}

// Every band exact from the start (all constant): the allocation has nothing to buy, and the target
// was not too high for it; no message. A walk that ends with error left keeps its message.
TEST(SbcBitAlloc, NothingToAllocateIsNotATooHighTarget)
{
    Curves exact({{{0.5f, 0}, {1.5f, 0}}, {{0, 0}, {1, 0}, {2, 0}}});
    std::vector<int> alloc = {0, 0};
    float rate = -1, dist = -1;
    zn::MessageRecorder rec;
    EXPECT_EQ(SbcBitAlloc(&rate, &dist, alloc.data(), 2, exact.c.data(), 1, 1.0f), 0);
    EXPECT_TRUE(rec.Texts().empty());
    EXPECT_EQ(alloc, (std::vector<int>{0, 0}));
    EXPECT_EQ(rate, 0.5f);
    EXPECT_EQ(dist, 0.0f);
}

// The fault: a band whose samples are all equal and not zero has no variance, got no quantiser and
// decoded as 0, so a one-sample checkerboard (every 8 x 8 block alike, every DCT collection constant)
// came back as flat grey at 0 bpp. Its value now travels in 16 bits, which the rate counts.
TEST_F(Tables, ConstantBandsDecodeAtTheirCarriedValue)
{
    ImgPtr img = FloatImage(64, 64);
    for (int i = 0; i < 64 * 64; ++i)
        img->FloatPlane()[i] = (i / 64 + i % 64) % 2 ? 255.0f : 0.0f;
    for (int codeType : {VLC_FLC, VLC_HUFFMAN}) {
        for (float target : {0.25f, 1.0f, 4.0f}) {
            SCOPED_TRACE(testing::Message() << "code " << codeType << " target " << target);
            Subb *sb = nullptr;
            SbcSplitDct(&sb, img.get(), 8, 8, 0);
            CodingRun run(sb, 1);
            std::vector<float> value(64);
            int carried = 0;
            for (int i = 0; i < 64; ++i)
                carried += SbcBandMean(run.sb, i, &value[i]);
            // An alternating row has odd DCT coefficients only: collections (odd, odd) carry a value.
            EXPECT_EQ(carried, 16);
            zn::MessageRecorder rec;
            run.Select(codeType, target);
            run.Code(codeType == VLC_FLC ? 0.005f : 0.0f); // values are side information: no errors
            EXPECT_EQ(rec.Texts(), std::vector<std::string>{});
            const float valueRate = 16.0f * 16 / (64 * 64);
            EXPECT_EQ(run.expRate, valueRate);
            EXPECT_EQ(run.rate, valueRate);
            EXPECT_LT(run.expDist, 1e-3f);
            EXPECT_LT(run.dist, 1e-3f);
            const SubbComponent &c = run.sb->comp[0];
            for (int i = 0; i < 64; ++i) {
                EXPECT_EQ(run.quants[i]->levels, 1) << i;
                EXPECT_EQ(run.rates[i], value[i] != 0 ? 16.0f / 64 : 0.0f) << i;
                for (int r = 0; r < c.bandRows[i]; ++r)
                    for (int k = 0; k < c.bandCols[i]; ++k)
                        ASSERT_EQ(run.sb->FloatPlane()[c.first[i] + r * 64 + k], value[i]) << i;
            }
            const std::string report = SbcPrintBitAlloc(run.sb, run.quants.data(), run.vari.data(),
                                                        run.methods.data(), "", run.pdf, target);
            EXPECT_NE(report.find("  Expected rate\t:    0.06 (bpp)\r\n  Expected m-s-e\t:     0.0\r\n"),
                      std::string::npos)
                << report;
            Img *out = nullptr;
            SbcReconDct(&out, run.sb, 0);
            ImgPtr rec2(out);
            for (int i = 0; i < 64 * 64; ++i)
                ASSERT_NEAR(rec2->FloatPlane()[i], img->FloatPlane()[i], 0.05) << i;
        }
    }
}

// A DPCM-coded band that is constant decodes at its value too: nothing is predicted from it.
TEST_F(Tables, ConstantDpcmBandDecodesAtItsValue)
{
    Subb *sb;
    AllocSubb(&sb, 8, 8, IMG_REP_FLOAT, IMG_SEQ_MONO);
    std::fill(sb->FloatPlane(), sb->FloatPlane() + 64, -41.3f);
    CodingRun run(sb, 1);
    zn::MessageRecorder rec;
    run.Select(VLC_HUFFMAN, 1.0f);
    run.Code();
    EXPECT_TRUE(rec.Texts().empty());
    EXPECT_EQ(run.rate, 16.0f / 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(run.sb->FloatPlane()[i], -2643.0f / 64) << i;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(run.coef[k], 0.0f);
}

// A band whose mean outweighs its small spread (a DCT collection of a ramp, where every block steps
// alike) lost its mean the same way: the quantiser sized to the spread cannot reach it, and the band
// decoded near 0. It is now coded about its carried mean, with PCM and with DPCM.
TEST_F(Tables, BandWhoseMeanOutweighsItsSpreadKeepsIt)
{
    for (int dpcm : {0, 1}) {
        Subb *sb;
        AllocSubb(&sb, 8, 8, IMG_REP_FLOAT, IMG_SEQ_MONO);
        for (int i = 0; i < 64; ++i)
            sb->FloatPlane()[i] = 31.3f + ((i / 8 + i) % 3) * 0.25f;
        const std::vector<float> before(sb->FloatPlane(), sb->FloatPlane() + 64);
        double mean = 0;
        for (float v : before)
            mean += v / 64.0;
        CodingRun run(sb, dpcm);
        zn::MessageRecorder rec;
        run.Select(VLC_HUFFMAN, 2.0f);
        run.Code();
        EXPECT_EQ(rec.Texts(), std::vector<std::string>{});
        EXPECT_EQ(run.quants[0]->offset, std::nearbyint(mean * 64) / 64) << dpcm;
        EXPECT_GE(run.rates[0], 16.0f / 64) << dpcm;
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(run.sb->FloatPlane()[i], before[i], 0.3) << dpcm << " " << i;
    }
}

// The mean is a step of the allocation like any quantiser's: point 0 of its curve counts the lost
// mean, point 1 pays 16 bits for it. A target that cannot pay for it leaves the band at 0, and the
// report expects that error.
TEST_F(Tables, MeanIsCarriedOnlyWhenTheTargetPaysForIt)
{
    struct Case
    {
        float target;
        bool carried;
    };
    for (const Case c : {Case{0.25f, true}, Case{0.1f, false}}) { // the mean costs 16 / 64 bpp
        Subb *sb;
        AllocSubb(&sb, 8, 8, IMG_REP_FLOAT, IMG_SEQ_MONO);
        std::fill(sb->FloatPlane(), sb->FloatPlane() + 64, 3.3f);
        CodingRun run(sb, 0);
        zn::MessageRecorder rec;
        run.Select(VLC_FLC, c.target);
        run.Code();
        EXPECT_EQ(rec.Texts(), std::vector<std::string>{}) << c.target;
        EXPECT_EQ(run.quants[0]->offset, c.carried ? 211.0f / 64 : 0.0f) << c.target;
        EXPECT_EQ(run.expRate, c.carried ? 0.25f : 0.0f) << c.target;
        EXPECT_EQ(run.rate, run.expRate) << c.target;
        EXPECT_NEAR(run.expDist, c.carried ? 0.0f : 3.3f * 3.3f, 1e-4) << c.target;
        EXPECT_NEAR(run.dist, run.expDist, 1e-4) << c.target;
        EXPECT_EQ(run.sb->FloatPlane()[37], c.carried ? 211.0f / 64 : 0.0f) << c.target;
    }
}

// The fault: a band left without a quantiser decodes as 0 (as its carried mean when it has one), but
// a DPCM band was priced at its prediction error alone. A checkerboard band that its predictor
// follows almost exactly was priced near 0, left without bits, and lost its whole energy; "mean
// alone" lost the whole spread about the mean the same way. Both points are now priced at what the
// decoder gives, for either method: the band's mean square, and its variance about its mean.
TEST_F(Tables, BandWithoutQuantiserIsPricedAtWhatItDecodesTo)
{
    struct Case
    {
        const char *what;
        float mean, swing; // a checkerboard of mean + swing and mean - swing
        float target;      // 0 buys nothing; 0.25 pays for the mean (16 bits over 64 samples)
        double loss;       // what decoding loses: the mean square, or the variance about the mean
        float rate;
    };
    const Case cases[] = {
        {"board about 0", 0, 80, 0, 80.0 * 80, 0},
        {"board on a mean, no bits", 30, 5, 0, 30.0 * 30 + 5 * 5, 0},
        {"board on a mean, the mean alone", 30, 5, 0.25f, 5.0 * 5, 0.25f},
    };
    for (const Case &c : cases)
        for (int dpcm : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << (dpcm ? " DPCM" : " PCM"));
            Subb *sb;
            AllocSubb(&sb, 8, 8, IMG_REP_FLOAT, IMG_SEQ_MONO);
            for (int i = 0; i < 64; ++i)
                sb->FloatPlane()[i] = c.mean + ((i / 8 + i % 8) % 2 ? c.swing : -c.swing);
            CodingRun run(sb, dpcm);
            zn::MessageRecorder rec;
            run.Select(VLC_FLC, c.target);
            run.Code();
            EXPECT_EQ(rec.Texts(), std::vector<std::string>{});
            ASSERT_EQ(run.quants[0]->levels, 1);
            EXPECT_EQ(run.expRate, c.rate);
            EXPECT_NEAR(run.expDist, c.loss, 1e-3 * c.loss);
            EXPECT_NEAR(run.quants[0]->distortion, c.loss, 1e-3 * c.loss);
            EXPECT_NEAR(run.dist, c.loss, 1e-3 * c.loss);
        }
}

// Float residue of a transform can leave a band of one value too small to carry (below half a step
// of 1/64). No quantiser reaches it: sized to no variance, every level is 0. Priced at what it
// decodes to, such a band must neither buy levels that change nothing nor call a target too high.
TEST_F(Tables, ResidueTooSmallToCarryBuysNothingAndAsksNothing)
{
    for (int dpcm : {0, 1})
        for (int codeType : {VLC_FLC, VLC_HUFFMAN}) {
            SCOPED_TRACE(testing::Message() << "dpcm " << dpcm << " code " << codeType);
            Subb *sb;
            AllocSubb(&sb, 8, 8, IMG_REP_FLOAT, IMG_SEQ_MONO);
            std::fill(sb->FloatPlane(), sb->FloatPlane() + 64, 0.005f);
            CodingRun run(sb, dpcm);
            zn::MessageRecorder rec;
            run.Select(codeType, 4.0f);
            run.Code();
            EXPECT_EQ(rec.Texts(), std::vector<std::string>{});
            EXPECT_EQ(run.quants[0]->levels, 1);
            EXPECT_EQ(run.expRate, 0.0f);
            EXPECT_EQ(run.rate, 0.0f);
            EXPECT_NEAR(run.expDist, 0.005 * 0.005, 1e-9);
            EXPECT_NEAR(run.dist, run.expDist, 1e-9);
        }
}

TEST(SbcReports, TablesHaveTheirFixedLayout)
{
    Subb *sb;
    AllocSubb(&sb, 4, 4, IMG_REP_FLOAT, IMG_SEQ_MONO);
    SubbComponent &c = sb->comp[0];
    c.count = 2;
    c.bandRows[0] = 2, c.bandCols[0] = 4, c.first[0] = 0;
    c.bandRows[1] = 2, c.bandCols[1] = 4, c.first[1] = 8;
    QuantPtr q0 = Uniform(4, 1.0f), q1 = Uniform(2, 1.0f);
    q0->rate = 2, q0->distortion = 0.5f;
    q1->rate = 1, q1->distortion = 1.25f;
    Quant *qs[2] = {q0.get(), q1.get()};
    const float vari[2] = {100, 10}, rates[2] = {2, 1}, dists[2] = {0.5f, 1.25f};
    const int methods[2] = {0, 0};
    const std::string heading = "  #sb     variance     #lev     rate     dist\r\n"
                                "  ------    ----------------    -------    -------    --------\r\n";
    EXPECT_EQ(SbcPrintBitAlloc(sb, qs, vari, methods, "", {}, 1.0f),
              "Results of bit allocation:\r\n" + heading +
                  "    1        100.00\t  4      2.00     0.50\r\n"
                  "    2         10.00\t  2      1.00     1.25\r\n"
                  "\r\n"
                  "  Total variance\t:   110.0\r\n  Expected rate\t:    1.50 (bpp)\r\n  Expected m-s-e\t:    "
                  " 1.8\r\n"
                  "\r\n");
    EXPECT_EQ(SbcPrintCodingResults(sb, qs, rates, dists, vari),
              "Results after coding and decoding:\r\n" + heading +
                  "    1        100.00\t  4      2.00     0.50\r\n"
                  "    2         10.00\t  2      1.00     1.25\r\n"
                  "            ----------------             ---------  -----------\r\n"
                  "               110.00                1.50     1.75\r\n"
                  "\r\n");
    FreeSubb(sb);
}

TEST(SbcCodec, LeavesARecordOfAnotherSampleTypeAlone)
{
    Subb *sb;
    AllocSubb(&sb, 4, 4, IMG_REP_BYTE, IMG_SEQ_MONO);
    static_cast<uint8_t *>(sb->plane[0])[5] = 200;
    QuantPtr q = Uniform(2, 1.0f);
    Quant *qs[1] = {q.get()};
    const int methods[1] = {SBC_PCM};
    const float coef[4] = {};
    float rate = -1, dist = -1, rates[1], dists[1];
    zn::MessageRecorder rec;
    SbcCodec(&rate, &dist, rates, dists, sb, qs, methods, coef, 0);
    EXPECT_TRUE(rec.Contains("SbcCodec-Only floating Y subband images are supported"));
    EXPECT_EQ(static_cast<uint8_t *>(sb->plane[0])[5], 200);
    EXPECT_EQ(rate, 0.0f);
    FreeSubb(sb);
}

} // namespace codec_test
