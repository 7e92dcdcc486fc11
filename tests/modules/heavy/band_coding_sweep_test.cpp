// A seeded random sweep of whole DCT and subband runs, as a user can choose them: picture sizes the
// dialogs take (even sides, small and uneven multiples included), flat, checkerboard, noise, ramp,
// photo-like pictures and cuts of the sample photographs, every block size, decomposition and filter
// bank, both ends of the rate range, every method, quantiser family, prediction model, code and
// channel error choice. Each run must end without an unexpected message, and the MSE and PSNR it
// reports must be ImageMagick's on the saved pictures; a picture made only of constant bands must
// come back exactly whenever the target rate pays for their means; and a band the allocation left
// without a quantiser must decode at the loss it was priced at. How far the decoded MSE lies from
// the report's expectation is counted and printed. ZN_SWEEP_RUNS and ZN_SWEEP_SEED choose the sweep
// (default 250 runs of each coder from seed 20261212); its runs are dealt in ten slices, each its own
// test, so that each stays a fraction of the time limit on one busy core.
#include "image/cdib.h"
#include "image/znimage.h"
#include "modules/dct/dct_coder.h"
#include "modules/subband/subband_coder.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/random.h"
#include "support/band_report.h"
#include "support/grey_dib.h"
#include "support/photo_image.h"
#include "support/sweep_slices.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace band_coding_sweep_test { // one namespace per test file: a folder compiles as one source

namespace {

const std::string kTables = std::string(ZN_BUILD_DIR) + "/tables/";

struct Picture
{
    std::string kind;
    std::unique_ptr<CDib> dib;
    // Pictures that only constant bands carry must come back exactly whenever the target rate pays
    // for their means (16 bits each): every DCT collection is constant when all blocks of at least
    // this side are alike (0: never), and every band of the 2-tap tree, one of them not 0, when rows
    // and columns repeat +, -, -, +. A flat picture has no band that is not 0.
    int alikeBlocks = 0;
    bool twoTapConstant = false;
    bool flat = false;
};

const char *const kPhotos[] = {"camera", "coins", "moon"};

// A w x h cut of a photograph at a random place.
std::unique_ptr<CDib> PhotoCut(std::mt19937 &rng, const ZnImage &photo, int w, int h)
{
    const int x0 = static_cast<int>(rng() % static_cast<unsigned>(photo.Cols() - w + 1));
    const int y0 = static_cast<int>(rng() % static_cast<unsigned>(photo.Rows() - h + 1));
    return zntest::MakeGreyDib(w, h, [&photo, x0, y0](int x, int y) {
        return static_cast<int>(
            std::lround(photo.Data()[static_cast<size_t>(y0 + y) * photo.Cols() + x0 + x]));
    });
}

Picture MakePicture(std::mt19937 &rng, int w, int h, const std::vector<ZnImage> &photos)
{
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int lo = pick(256), hi = pick(256), cell = 1 + pick(8);
    switch (pick(10)) {
    case 0:
        return {"flat", zntest::MakeGreyDib(w, h, [lo](int, int) { return lo; }), 2, true, true};
    case 1:
        return {"board", zntest::MakeGreyDib(w, h, [lo, hi](int x, int y) { return (x + y) % 2 ? hi : lo; }),
                2};
    case 2:
        return {"offset board",
                zntest::MakeGreyDib(
                    w, h, [lo, hi](int x, int y) { return ((x + 1) / 2 + (y + 1) / 2) % 2 ? hi : lo; }),
                4, true};
    case 3:
        return {"cells " + std::to_string(cell), zntest::MakeGreyDib(w, h, [lo, hi, cell](int x, int y) {
                    return (x / cell + y / cell) % 2 ? hi : lo;
                })};
    case 4: {
        std::mt19937 noise(rng());
        return {"noise",
                zntest::MakeGreyDib(w, h, [&noise](int, int) { return static_cast<int>(noise() & 255); })};
    }
    case 5: {
        std::mt19937 noise(rng());
        std::normal_distribution<double> n(lo, 1 + hi / 8.0);
        return {"gaussian",
                zntest::MakeGreyDib(w, h, [&](int, int) { return static_cast<int>(std::lround(n(noise))); })};
    }
    case 6: {
        const int dir = pick(3);
        return {"ramp", zntest::MakeGreyDib(w, h, [w, h, dir](int x, int y) {
                    const double t = dir == 0   ? x / double(w)
                                     : dir == 1 ? y / double(h)
                                                : (x + y) / double(w + h);
                    return static_cast<int>(255 * t);
                })};
    }
    case 7:
        return {"extreme", zntest::MakeGreyDib(w, h, [lo](int, int) { return lo % 2 ? 255 : 0; }), 2, true,
                true};
    case 8: {
        const int k = pick(3);
        return {std::string("photo ") + kPhotos[k], PhotoCut(rng, photos[k], w, h)};
    }
    default:
        return {"photo-like", zntest::MakeGreyDib(w, h, [w, h](int x, int y) {
                    return static_cast<int>(
                        110 + 60 * std::sin(y * 0.05) * std::cos(x * 0.04) +
                        ((x / 24 + y / 20) % 3 == 0 ? 45 : 0) +
                        (x > w / 2 && y > h / 2 ? 12 * std::sin(x * 0.9) * std::sin(y * 0.7) : 0));
                })};
    }
}

// ImageMagick's MSE (grey levels squared) and PSNR of two 8-bit files.
double MagickMse(const std::string &a, const std::string &b)
{
    std::string out;
    zntest::Run("compare -metric MSE " + zntest::ShellQuote(a) + " " + zntest::ShellQuote(b) + " null: 2>&1",
                &out);
    const size_t open = out.find('(');
    return open == std::string::npos ? std::nan("") : 65025.0 * std::strtod(out.c_str() + open + 1, nullptr);
}

double MagickPsnr(const std::string &a, const std::string &b)
{
    std::string out;
    zntest::Run("compare -metric PSNR " + zntest::ShellQuote(a) + " " + zntest::ShellQuote(b) + " null: 2>&1",
                &out);
    if (out.rfind("inf", 0) == 0)
        return std::numeric_limits<double>::infinity();
    char *end = nullptr;
    const double v = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? std::nan("") : v;
}

// The number after a label of the result text ("  PSNR\t\t\t:" and friends); +inf for "Infinite".
double Printed(const std::string &text, const std::string &label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return std::nan("");
    const char *s = text.c_str() + at + label.size();
    while (*s == ' ')
        ++s;
    if (std::string(s).rfind("Infinite", 0) == 0)
        return std::numeric_limits<double>::infinity();
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    return end == s ? std::nan("") : v;
}

struct Tally
{
    int runs = 0, agree = 0, errorFree = 0, tooHighMessages = 0;
};

// How the decoded result compares with what the bit allocation priced: whole runs (the picture's MSE
// against "Expected m-s-e") and single bands, by method and by the band's point (no quantiser, its
// mean alone, a quantiser). A price below a floor counts as the floor (half a grey level squared
// for a picture, which rounding to grey levels alone costs; 0.05 for a band, the table's last digit).
struct PricingTally
{
    static constexpr int kWithout = 0, kMeanAlone = 1, kQuantised = 2;
    int runs = 0, runs2 = 0, runs10 = 0;
    int bands[2][3] = {}, bands2[2][3] = {}, bands10[2][3] = {};

    void Count(const std::string &text, double mse, int firstMethod, int otherMethod)
    {
        const double expected = zntest::ExpectedMse(text);
        if (expected < 0)
            return;
        ++runs;
        runs2 += mse > 2 * std::max(expected, 0.5);
        runs10 += mse > 10 * std::max(expected, 0.5);
        const auto priced = zntest::PricedBands(text), coded = zntest::CodedBands(text);
        for (size_t i = 0; i < priced.size() && i < coded.size(); ++i) {
            const int method = i == 0 ? firstMethod : otherMethod;
            const int point = priced[i].levels > 1 ? kQuantised : priced[i].rate > 0 ? kMeanAlone : kWithout;
            const double price = std::max(priced[i].distortion, 0.05);
            ++bands[method][point];
            bands2[method][point] += coded[i].distortion > 2 * price;
            bands10[method][point] += coded[i].distortion > 10 * price;
        }
    }
    void Print(const char *coder) const
    {
        std::printf("[ sweep ] %s: %d coded runs, decoded MSE above 2x the expected %d, above 10x %d\n",
                    coder, runs, runs2, runs10);
        const char *points[] = {"no quantiser", "mean alone", "quantiser"};
        for (int m = 0; m < 2; ++m)
            for (int p = 0; p < 3; ++p)
                std::printf("[ sweep ] %s %s bands, %s: %d, above 2x their price %d, above 10x %d\n", coder,
                            m ? "DPCM" : "PCM", points[p], bands[m][p], bands2[m][p], bands10[m][p]);
    }
};

void Choose(std::mt19937 &rng, BandCodingChoices *c)
{
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char *pdfs[] = {"gg050", "gg075", "gg100", "gg200"};
    static const float rates[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f};
    static const float probs[] = {0.005f, 0.001f, 0.0005f, 0.0001f};
    c->nFirstMethod = pick(2);
    c->nOtherMethod = pick(2);
    c->sFirstPdf = pdfs[pick(4)];
    c->sOtherPdf = pdfs[pick(4)];
    // The ends of the range half the time.
    c->fBitrate = pick(2) ? (pick(2) ? 0.25f : 4.0f) : rates[pick(10)];
    c->fErrorProb = pick(4) == 0 ? probs[pick(4)] : 0.0f;
    c->nPredModel = c->nFirstMethod == 1 || c->nOtherMethod == 1 ? 1 + pick(4) : 0;
}

// One run's checks: the figures agree with ImageMagick on the saved pictures, the printed ones to
// their last decimal.
template <class Result>
void CheckRun(const Result &r, const ZnImage &decoded, const std::string &source,
              const zntest::ScratchDir &dir, bool mustBeExact, Tally *t)
{
    CDib out;
    decoded.ZnImageToDib(&out);
    const std::string saved = dir.File("decoded.bmp");
    ASSERT_TRUE(out.SaveDibFile(saved));
    const double mse = MagickMse(source, saved), psnr = MagickPsnr(source, saved);
    ASSERT_FALSE(std::isnan(mse) || std::isnan(psnr)) << "compare failed";
    ++t->runs;
    bool ok = true;
    auto expect = [&ok](bool holds, const std::string &what) {
        if (!holds) {
            ok = false;
            ADD_FAILURE() << what;
        }
    };
    const bool exact = mse == 0;
    t->errorFree += exact;
    const std::string figures = " ours " + std::to_string(r.measures.mse) + "/" +
                                std::to_string(r.measures.psnr) + ", ImageMagick " + std::to_string(mse) +
                                "/" + std::to_string(psnr);
    expect(r.measures.errorFree == exact, "error-free differs:" + figures);
    expect(std::fabs(r.measures.mse - mse) <= 1e-4 * mse + 1e-6, "MSE differs:" + figures);
    expect(std::fabs(Printed(r.results, "  Mean Square Error\t\t:") - mse) <= 0.05 + 1e-3 * mse,
           "printed MSE differs:" + figures);
    if (exact) {
        expect(Printed(r.results, "  PSNR\t\t\t:") == std::numeric_limits<double>::infinity(),
               "printed PSNR not Infinite");
    } else {
        expect(std::fabs(r.measures.psnr - psnr) <= 0.01, "PSNR differs:" + figures);
        expect(std::fabs(Printed(r.results, "  PSNR\t\t\t:") - psnr) <= 0.05 + 1e-3,
               "printed PSNR differs:" + figures);
    }
    t->agree += ok;
    if (mustBeExact) {
        EXPECT_TRUE(exact) << "a picture of constant bands came back with MSE " << mse;
    }
}

// Collections of a picture of alike blocks that carry a mean: (odd, odd) ones for the one-sample
// board, at most all of them otherwise.
int DctMeans(const Picture &pic, int side)
{
    return pic.kind == "board" ? side * side / 4 : side * side;
}

// The allocation pays for n carried means when their bits stay within the target.
bool MeansFit(int n, int w, int h, float target)
{
    return 16.0 * n / (static_cast<double>(w) * h) <= target;
}

int Runs()
{
    const char *env = std::getenv("ZN_SWEEP_RUNS");
    return env ? std::max(1, std::atoi(env)) : 250;
}

unsigned Seed()
{
    const char *env = std::getenv("ZN_SWEEP_SEED");
    return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261212u;
}

// Sizes the dialogs take: even sides, the smallest ones and multiples of 2, 4 and 8 that stop a
// decomposition or a block size early.
int Side(std::mt19937 &rng)
{
    static const int sides[] = {2, 4, 6, 8, 10, 16, 18, 34, 50, 62, 64, 96, 98, 100, 102, 126, 128, 134};
    return sides[rng() % std::size(sides)];
}

// What a run draws: its picture, whether its bands are coded, the entropy choice and the coder's
// settings. DCT and subband runs alternate.
struct Draw
{
    int run = 0;
    bool isDct = false;
    int w = 0, h = 0;
    Picture pic;
    bool coding = false;
    int entropy = 0;
    DctParams dct;
    SbcParams sbc;
    std::string what;

    std::string Describe() const
    {
        const BandCodingChoices &p = isDct ? static_cast<const BandCodingChoices &>(dct) : sbc;
        return (testing::Message() << "run " << run << " " << what << " " << pic.kind << " " << w << "x" << h
                                   << " rate " << p.fBitrate << " p " << p.fErrorProb << " methods "
                                   << p.nFirstMethod << p.nOtherMethod << " " << p.sFirstPdf << " "
                                   << p.sOtherPdf << " model " << p.nPredModel << " entropy " << entropy
                                   << " coding " << coding)
            .GetString();
    }
};

Draw DrawRun(std::mt19937 &rng, int run, const std::vector<ZnImage> &photos)
{
    Draw d;
    d.run = run;
    d.isDct = run % 2 == 0;
    d.w = Side(rng);
    d.h = Side(rng);
    d.pic = MakePicture(rng, d.w, d.h, photos);
    d.coding = rng() % 8 != 0;
    d.entropy = static_cast<int>(rng() % 2);
    if (d.isDct) {
        Choose(rng, &d.dct);
        d.dct.nSize = 1 + static_cast<int>(rng() % static_cast<unsigned>(DctLargestSize(d.w, d.h)));
        d.dct.nDisplay = 1 + static_cast<int>(rng() % 2);
        d.what = "DCT " + std::to_string(DctBlockSide(d.dct.nSize));
    } else {
        Choose(rng, &d.sbc);
        d.sbc.nDecomp = 1 + static_cast<int>(rng() % 6);
        static const char *filters[] = {"02", "08a", "12a", "16b", "24c", "32e"};
        d.sbc.sFilter = filters[rng() % 6];
        d.what = "subband " + std::to_string(d.sbc.nDecomp) + "/" + d.sbc.sFilter;
    }
    return d;
}

// Channel errors come from the program's one generator, which the coders seed from the (pinned)
// clock at their first error in a process and then carry on. Each run restarts it from a seed of its
// own, so that what a run meets does not depend on the runs its process took before it.
void SeedChannel(int run)
{
    std::seed_seq seq{Seed(), static_cast<unsigned>(run)};
    uint32_t seed = 0;
    seq.generate(&seed, &seed + 1);
    zn::PinRandSeed(seed);
    zn::SeedRand(seed);
}

constexpr unsigned kSlices = 10;

struct Totals
{
    Tally dct, sbc;
    PricingTally dctPricing, sbcPricing;
};

Totals &Counted()
{
    static Totals totals;
    return totals;
}

[[maybe_unused]] const ::testing::Environment *const kSummary = zntest::PrintAfterTheLastTest([] {
    const Totals &t = Counted();
    if (t.dct.runs + t.sbc.runs == 0)
        return;
    std::printf(
        "[ sweep ] DCT: %d runs, %d agree with ImageMagick, %d error-free, %d too-high-target messages\n",
        t.dct.runs, t.dct.agree, t.dct.errorFree, t.dct.tooHighMessages);
    std::printf(
        "[ sweep ] subband: %d runs, %d agree with ImageMagick, %d error-free, %d too-high-target messages\n",
        t.sbc.runs, t.sbc.agree, t.sbc.errorFree, t.sbc.tooHighMessages);
    t.dctPricing.Print("DCT");
    t.sbcPricing.Print("subband");
});

class BandCodingSweep : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(BandCodingSweep, ReportedMeasuresAreImageMagicksOnTheSavedPictures)
{
    ZN_REQUIRE_TOOL("compare");
    std::vector<ZnImage> photos(std::size(kPhotos));
    for (size_t k = 0; k < std::size(kPhotos); ++k) {
        ZN_REQUIRE_PHOTO(kPhotos[k]);
        ASSERT_TRUE(zntest::LoadPhotoImage(kPhotos[k], &photos[k])) << kPhotos[k];
    }
    const auto [from, to] = zntest::SliceOf(0, 2 * static_cast<unsigned>(Runs()), GetParam(), kSlices);
    // The runs before the slice are drawn too, so that its runs draw what they draw in the whole sweep;
    // drawing costs little beside coding.
    std::mt19937 rng(Seed());
    for (int run = 0; run < static_cast<int>(from); ++run)
        DrawRun(rng, run, photos);
    zntest::ScratchDir dir;
    Totals &t = Counted();
    for (int run = static_cast<int>(from); run < static_cast<int>(to); ++run) {
        const Draw d = DrawRun(rng, run, photos);
        SCOPED_TRACE(d.Describe());
        const std::string source = dir.File("source.bmp");
        ASSERT_TRUE(d.pic.dib->SaveDibFile(source));
        SeedChannel(run);
        zn::MessageRecorder messages;
        ZnImage decoded, a, b;
        if (d.isDct) {
            const DctParams &p = d.dct;
            const int side = DctBlockSide(p.nSize);
            const DctRunResult r =
                DctCodeImage(p, d.coding, d.entropy, d.pic.dib.get(), "t", kTables, &decoded, &a, &b);
            CheckRun(r, decoded, source, dir,
                     d.coding && (d.pic.flat || (d.pic.alikeBlocks && side >= d.pic.alikeBlocks &&
                                                 MeansFit(DctMeans(d.pic, side), d.w, d.h, p.fBitrate))),
                     &t.dct);
            zntest::ExpectBandsWithoutQuantiserAtTheirPrice(r.results);
            t.dctPricing.Count(r.results, r.measures.mse, p.nFirstMethod, p.nOtherMethod);
        } else {
            const SbcParams &p = d.sbc;
            const SbcRunResult r =
                SbcCodeImage(p, d.coding, d.entropy, d.pic.dib.get(), "t", kTables, &decoded, &a, &b);
            CheckRun(r, decoded, source, dir,
                     d.pic.flat ||
                         (d.pic.twoTapConstant && p.sFilter == "02" && MeansFit(1, d.w, d.h, p.fBitrate)),
                     &t.sbc);
            zntest::ExpectBandsWithoutQuantiserAtTheirPrice(r.results);
            t.sbcPricing.Count(r.results, r.measures.mse, p.nFirstMethod, p.nOtherMethod);
        }
        // The only message a valid run may show: a target that the quantiser tables cannot spend.
        for (const std::string &m : messages.Texts()) {
            EXPECT_EQ(m, "SbcBitAlloc-Too high bitrate or too low distortion specified") << d.what;
            (d.isDct ? t.dct : t.sbc).tooHighMessages += 1;
        }
        if (::testing::Test::HasFatalFailure())
            break;
    }
    zn::UnpinRandSeed();
}

INSTANTIATE_TEST_SUITE_P(Sweep, BandCodingSweep, ::testing::Range(0u, kSlices), zntest::SliceName);

} // namespace

} // namespace band_coding_sweep_test
