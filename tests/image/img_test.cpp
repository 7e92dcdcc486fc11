// The engine image record and its quality measures.
#include "image/img.h"
#include "platform/messages.h"

#include <cmath>
#include <gtest/gtest.h>

namespace img_test { // one namespace per test file: a folder compiles as one source

namespace {

struct FloatImg
{
    Img *img = nullptr;
    FloatImg(int rows, int cols) { AllocImg(&img, rows, cols, IMG_REP_FLOAT, IMG_SEQ_MONO); }
    ~FloatImg() { FreeImg(img); }
    float &operator[](int i) { return img->FloatPlane()[i]; }
};

} // namespace

TEST(MseSnrImg, IdenticalImagesAreErrorFreeAndKeepPsnr)
{
    // Each of the 16 samples is set the same in both images, so every difference is zero.
    FloatImg a(4, 4), b(4, 4);
    for (int i = 0; i < 16; ++i)
        a[i] = b[i] = static_cast<float>(i * 3);
    // The -1 and 123 starting values show which outputs the call writes and which it leaves alone.
    float mse[3] = {-1, -1, -1}, snr[3] = {-1, -1, -1}, psnr = 123.0f;
    // A zero error returns 1, fills SNR with the 100000 value and leaves PSNR as it was.
    EXPECT_EQ(MseSnrImg(mse, snr, &psnr, a.img, b.img, 0), 1);
    EXPECT_EQ(mse[0], 0.0f);
    EXPECT_EQ(snr[0], 100000.0f);
    EXPECT_EQ(psnr, 123.0f);
    // Only element 0 is written for single-plane images.
    EXPECT_EQ(mse[1], -1.0f);
    EXPECT_EQ(snr[2], -1.0f);
}

TEST(MseSnrImg, MseOfOneIsPsnr48_13)
{
    FloatImg a(2, 2), b(2, 2);
    float orig[4] = {10, 20, 30, 40};
    for (int i = 0; i < 4; ++i) {
        a[i] = orig[i];
        // The reconstruction alternates -1 and +1 around the original, so every squared error is 1
        // and MSE is (1+1+1+1)/4 = 1.
        b[i] = orig[i] + ((i % 2) ? 1.0f : -1.0f);
    }
    float mse[3], snr[3], psnr = 0;
    // A finite, nonzero error gives the ordinary return of 0, with PSNR written.
    ASSERT_EQ(MseSnrImg(mse, snr, &psnr, a.img, b.img, 0), 0);
    EXPECT_FLOAT_EQ(mse[0], 1.0f);
    EXPECT_NEAR(psnr, 48.13, 0.005);
    // PSNR here is 10*log10(255^2/MSE), which for MSE 1 is 10*log10(65025), about 48.13.
    EXPECT_NEAR(psnr, 10 * std::log10(65025.0), 1e-4);
    // variance of 10,20,30,40 is 125
    EXPECT_NEAR(snr[0], 10 * std::log10(125.0), 1e-4);
}

TEST(MseSnrImg, TinyNonzeroMseComputesSnrButNoPsnr)
{
    // The images are 10 samples wide, so the one error of 1e-5 squares to 1e-10 and divides down
    // to an MSE of 1e-11.
    FloatImg a(1, 10), b(1, 10);
    for (int i = 0; i < 10; ++i)
        a[i] = b[i] = static_cast<float>(i);
    // One sample off by 1e-5: MSE = 1e-11.
    b[0] = static_cast<float>(1e-5);
    float mse[3], snr[3], psnr = 7.0f;
    // Even a nonzero MSE this small returns 1 and leaves PSNR untouched, while SNR still gets a
    // finite value below the 100000 cap.
    EXPECT_EQ(MseSnrImg(mse, snr, &psnr, a.img, b.img, 0), 1);
    EXPECT_GT(mse[0], 0.0f);
    EXPECT_LT(snr[0], 100000.0f);
    EXPECT_EQ(psnr, 7.0f);
}

TEST(MseSnr, ConstantOriginalGivesMinusInfinity)
{
    uint8_t a[4] = {5, 5, 5, 5};
    uint8_t b[4] = {5, 6, 5, 5};
    float mse, snr;
    // The original is constant, so its variance is 0. One error of 1 gives MSE 1/4, and
    // 10*log10(0/0.25) is minus infinity.
    MseSnr(&mse, &snr, a, IMG_REP_BYTE, b, IMG_REP_BYTE, 0, 4);
    EXPECT_FLOAT_EQ(mse, 0.25f);
    EXPECT_TRUE(std::isinf(snr) && snr < 0);
}

TEST(MseSnr, MixedRepresentationsAndIndex)
{
    uint8_t a[4] = {0, 10, 20, 30};
    int32_t b[4] = {99, 12, 20, 30};
    float mse, snr;
    // Start index 1 with count 3 compares only elements 1 to 3, so the 0 against 99 never counts.
    // The errors 2, 0 and 0 give 4/3, read across byte and int buffers.
    MseSnr(&mse, &snr, a, IMG_REP_BYTE, b, IMG_REP_INT, 1, 3);
    EXPECT_FLOAT_EQ(mse, 4.0f / 3.0f);
}

TEST(MeanVari, PopulationVariance)
{
    int32_t v[5] = {-2, 0, 2, 4, 6};
    float mean, var;
    // The mean is 10/5 = 2. The squared deviations 16+4+0+4+16 = 40 are divided by all 5 values,
    // giving 8 rather than 40/4.
    MeanVari(&mean, &var, v, IMG_REP_INT, 0, 5);
    EXPECT_FLOAT_EQ(mean, 2.0f);
    EXPECT_FLOAT_EQ(var, 8.0f);
    zn::MessageRecorder rec;
    // Representation 7 is unknown. It gives the message and zeroes both outputs.
    MeanVari(&mean, &var, v, 7, 0, 5);
    EXPECT_TRUE(rec.Contains("MeanVari: Unknown buffer type"));
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(var, 0.0f);
}

TEST(AllocImg, ZeroSizeAndOddChroma)
{
    Img *img = nullptr;
    // A record with zero rows keeps its dimensions but gets no plane, even for a three-plane type.
    AllocImg(&img, 0, 7, IMG_REP_FLOAT, IMG_SEQ_RGB);
    EXPECT_EQ(img->rows, 0);
    EXPECT_EQ(img->cols, 7);
    EXPECT_EQ(img->plane[0], nullptr);
    FreeImg(img);

    // In a 3 x 5 YUV image each chroma plane holds (3*5)/2 samples, which integer division rounds
    // down to 7.
    AllocImg(&img, 3, 5, IMG_REP_BYTE, IMG_SEQ_YUV);
    ASSERT_NE(img->plane[1], nullptr);
    // 7 bytes of chroma each ((3*5)/2): writing them all must stay in bounds under the sanitizer.
    for (int i = 0; i < 7; ++i)
        img->BytePlane(1)[i] = img->BytePlane(2)[i] = 1;
    FreeImg(img);
}

TEST(AllocImg, InvalidArgumentsGiveMessagesAndNoPlanes)
{
    zn::MessageRecorder rec;
    Img *img = nullptr;
    AllocImg(&img, 2, 2, 5, IMG_SEQ_MONO);
    EXPECT_EQ(img->plane[0], nullptr);
    FreeImg(img);
    AllocImg(&img, 2, 2, IMG_REP_BYTE, 4);
    EXPECT_EQ(img->plane[0], nullptr);
    FreeImg(img);
    // Each invalid argument gives its AllocImg message. The third text comes from FreeImg on the
    // record with sequence type 4.
    EXPECT_EQ(rec.Texts(),
              (std::vector<std::string>{"Fatal: AllocImg, Invalid representation type",
                                        "Fatal: AllocImg, Invalid sequence type", "Invalid sequence type"}));
}

TEST(FreeImg, InvalidSequenceTypeWithNoPlanesIsReported)
{
    // An empty record of a type no image has: nothing to free, but the type is still wrong.
    zn::MessageRecorder rec;
    for (int type : {0, 4, -1}) {
        Img *img = nullptr;
        // With zero rows and columns AllocImg reports nothing, so each of the three messages comes
        // from FreeImg alone.
        AllocImg(&img, 0, 0, IMG_REP_BYTE, type);
        FreeImg(img);
    }
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>(3, "Invalid sequence type")));
}

TEST(CheckSelection, Table)
{
    struct Case
    {
        int sel, t1, t2, c1, c2, c3;
        std::vector<std::string> msgs;
    };
    // Each row gives the selection, the two image types, the three expected component flags and
    // the messages in order. A flag ends at 0 whenever a component is missing from either type,
    // and type 4 clears all three.
    const Case cases[] = {
        {0, 1, 1, 1, 0, 0, {}},
        {0, 3, 3, 1, 1, 1, {}},
        {0, 2, 0, 1, 1, 1, {}},
        {-4, 2, 1, 1, 0, 0, {}},
        {6, 3, 3, 0, 1, 1, {}},
        {2, 1, 3, 0, 0, 0, {"CheckSelection-U or G component not in both image type(s)"}},
        {7,
         1,
         1,
         1,
         0,
         0,
         {"CheckSelection-U or G component not in both image type(s)",
          "CheckSelection-V or B component not in both image type(s)"}},
        {0, 2, 3, 1, 1, 1, {"Sorry incompatible image types (YUV and RGB)"}},
        {1,
         4,
         1,
         0,
         0,
         0,
         {"Sorry wrong image type", "CheckSelection-Y or R component not in both image type(s)"}},
    };
    for (const Case &c : cases) {
        zn::MessageRecorder rec;
        int f1, f2, f3;
        CheckSelection(&f1, &f2, &f3, c.sel, c.t1, c.t2);
        // The selection and the types are streamed so that a failure names its row.
        EXPECT_EQ(f1, c.c1) << c.sel << " " << c.t1 << " " << c.t2;
        EXPECT_EQ(f2, c.c2) << c.sel << " " << c.t1 << " " << c.t2;
        EXPECT_EQ(f3, c.c3) << c.sel << " " << c.t1 << " " << c.t2;
        EXPECT_EQ(rec.Texts(), c.msgs) << c.sel << " " << c.t1 << " " << c.t2;
    }
}

TEST(MseSnrImg, DifferentSizesNeverReadBeyondTheSmallerImage)
{
    // The 8 x 8 original against a 2 x 2 reconstruction must give the dimension message, and reads
    // must stop at the smaller image's 4 samples.
    FloatImg a(8, 8), b(2, 2);
    for (int i = 0; i < 64; ++i)
        a[i] = 1;
    for (int i = 0; i < 4; ++i)
        b[i] = 1;
    zn::MessageRecorder rec;
    float mse[3], snr[3], psnr;
    MseSnrImg(mse, snr, &psnr, a.img, b.img, 0);
    EXPECT_TRUE(rec.Contains(
        "Fatal: \r\nMseSnrImg-Image dimensions not equal of\r\noriginal and reconstruction images"));
}

TEST(MseSnrImg, RgbAgainstYuvNeverReadsPastTheHalfChromaPlanes)
{
    Img *rgb = nullptr, *yuv = nullptr;
    AllocImg(&rgb, 4, 4, IMG_REP_BYTE, IMG_SEQ_RGB);
    AllocImg(&yuv, 4, 4, IMG_REP_BYTE, IMG_SEQ_YUV); // chroma planes of 8 bytes
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 16; ++i)
            rgb->BytePlane(k)[i] = static_cast<uint8_t>(i + k);
        // Planes after the first get only 8 samples, the size of a 4 x 4 YUV chroma plane.
        for (int i = 0; i < (k ? 8 : 16); ++i)
            yuv->BytePlane(k)[i] = static_cast<uint8_t>(i + k);
    }
    zn::MessageRecorder rec;
    float mse[3] = {-1, -1, -1}, snr[3], psnr = 0;
    // Incompatible types are reported, yet the chroma errors are still computed over the 8 samples
    // both planes hold.
    MseSnrImg(mse, snr, &psnr, rgb, yuv, 0);
    EXPECT_TRUE(rec.Contains("Sorry incompatible image types (YUV and RGB)"));
    // Only the 8 samples both chroma planes hold are compared: all equal.
    EXPECT_EQ(mse[1], 0.0f);
    EXPECT_EQ(mse[2], 0.0f);
    FreeImg(rgb);
    FreeImg(yuv);
}

} // namespace img_test
