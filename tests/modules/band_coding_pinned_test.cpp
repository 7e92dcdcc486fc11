// The DCT and subband coders on the sample photographs pinned by checksum: the decoded picture and
// the whole result text (both report tables and the measures), over block sizes, decompositions,
// filter banks, rates, methods, quantiser families and both kinds of code words. A change to the
// band coding for pictures it did not serve must leave every photograph's result as it was.
#include "coding_fixture.h"

#include "image/znimage.h"
#include "modules/dct/dct_coder.h"
#include "modules/subband/subband_coder.h"
#include "support/photo_image.h"
#include "support/test_support.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace band_coding_pinned_test { // one namespace per test file: a folder compiles as one source

namespace {

// The photograph cut to the largest part whose sides are multiples of 16, so every block size fits.
std::unique_ptr<CDib> PhotoCut(const std::string &name)
{
    ZnImage z;
    // A photograph that cannot be loaded gives null, which the caller asserts against with the
    // photograph's name.
    if (!zntest::LoadPhotoImage(name, &z))
        return nullptr;
    // Each side is rounded down to a multiple of 16, so 250 columns become 240. The row stride
    // stays the full width, so the cut keeps the top-left part. Each float sample is rounded to
    // the nearest grey level.
    const int cols = z.Cols();
    return zntest::MakeGreyDib(cols / 16 * 16, z.Rows() / 16 * 16, [&z, cols](int x, int y) {
        return static_cast<int>(std::lround(z.Data()[static_cast<size_t>(y) * cols + x]));
    });
}

// Two FNV-1a sums per run: one over the decoded picture, one over the result text.
struct Pinned
{
    uint64_t picture, text;
};

// Hashes the raw bytes of the decoded floats, so a change in any sample's last bit moves the pin.
// The text is hashed byte for byte, line endings included.
template <class Result> Pinned Checksums(const Result &r, const ZnImage &decoded)
{
    return {zntest::Fnv1a(decoded.Data(), sizeof(float) * decoded.Rows() * decoded.Cols()),
            zntest::Fnv1a(r.results.data(), r.results.size())};
}

struct DctCase
{
    // The size index as the DCT coder takes it, 1 to 4. In the module tests, 3 gives the 64
    // coefficients of 8 x 8 blocks.
    int size;
    float rate;
    int firstMethod, otherMethod;
    // The quantiser family for the coefficients after the first.
    const char *otherPdf;
    // Passed to the coder as its code-word switch: 0 for fixed-length code words, 1 for entropy
    // coding.
    int entropy;
};
// Case i is checked against pins.dct[i] of every photograph. Reordering or inserting a case shifts
// every pin after it.
constexpr DctCase kDctCases[] = {
    {1, 0.25f, 1, 0, "gg050", 1}, {2, 1.0f, 1, 0, "gg050", 1}, {3, 1.0f, 1, 0, "gg050", 1},
    {3, 0.25f, 0, 0, "gg100", 0}, {3, 4.0f, 1, 1, "gg075", 1}, {4, 2.0f, 1, 0, "gg200", 1},
    {4, 0.5f, 0, 0, "gg050", 0},
};

struct SbcCase
{
    int decomp;
    const char *filter;
    float rate;
    int firstMethod, otherMethod;
    int entropy;
};
// Indexed in step with pins.sbc, as the DCT cases are with pins.dct.
constexpr SbcCase kSbcCases[] = {
    {1, "02", 1.0f, 1, 0, 1},  {2, "08a", 0.25f, 1, 0, 1}, {3, "16b", 1.0f, 1, 0, 1},
    {3, "16b", 4.0f, 0, 0, 0}, {4, "12a", 0.5f, 1, 1, 1},  {5, "24c", 2.0f, 1, 0, 0},
    {6, "32e", 1.0f, 1, 0, 1},
};

struct PhotoPins
{
    const char *name;
    // The arrays are sized by the case tables. A pin left out of an initialiser is zero, and its
    // run fails, printing the value to fill in.
    Pinned dct[std::size(kDctCases)];
    Pinned sbc[std::size(kSbcCases)];
};

// One entry per photograph, each with its pins in case order: DCT first, then subband.
const PhotoPins kPins[] = {
    {
        "camera",
        {{0x4aa9545e98b8ff3dull, 0xbd6723f170b77c1bull},
         {0xc898081f398a02b2ull, 0x9115f6a9d19c98c8ull},
         {0xc1b6221f383264d2ull, 0x405b0566475e971full},
         {0x59cb5cd2c1da33c3ull, 0xf3c1fef78a459803ull},
         {0x9ab3d7eb5b830730ull, 0xbe4fcad640a31cfdull},
         {0x8a66156136a14b8eull, 0xcaa4cc5f6ea5e6e1ull},
         {0xbfece3a335e920f5ull, 0x02fd5967312e4ccbull}},
        {{0xa040ae8b2a404879ull, 0xb9d558991066460bull},
         {0x28b724f19711f545ull, 0xc92fb7690e76bbccull},
         {0xdcd5f8fabf7f951full, 0xc22eff3ffbc77e34ull},
         {0x74563fc3ee3a7d12ull, 0xe3ac7fcefc48eee3ull},
         {0xb173e930038fd2ffull, 0x1b5719028cb3d1b1ull},
         {0x0088dda919eef04bull, 0x7aacf7c1471d4f22ull},
         {0x237ef3ab8867b3fdull, 0xe2b87fef176b14e0ull}},
    },
    {
        "coins",
        {{0xcf3ce87e44f78a7dull, 0xf49528ca1de68abfull},
         {0xb2963bc2becca2ffull, 0xb6fbbe99ac3f101full},
         {0xb0d0b542ead0b43bull, 0x618d5ce89d53b646ull},
         {0xf715359bbc3423c0ull, 0xb0d5a970c1c28eeaull},
         {0xee13de9cccd023a6ull, 0x6c6163b00b5197a3ull},
         {0x85c3fa928c032ea8ull, 0xa710322194841567ull},
         {0x9b9b1160a0a82a07ull, 0x9da79d8afb0b2a19ull}},
        {{0x3f52ed62125ec1c1ull, 0x5699237f2f501a75ull},
         {0x094998d34deaa299ull, 0x60773fb0fe909867ull},
         {0xe114d0f275637e28ull, 0xa8d8420917f3e4a1ull},
         {0x675cb8910c7e0041ull, 0xa305b3ecc8498dcbull},
         {0x22e5f7c96920d93eull, 0x7a04872373f7c08full},
         {0xec24eb460a0c8c23ull, 0x2efc2656eba1c2fdull},
         {0x5463cc354a0975f7ull, 0xf2709be5c70e3639ull}},
    },
    {
        "moon",
        {{0xee4bf83bed8a1695ull, 0x39d324e338636514ull},
         {0xbc2ad7718995fd11ull, 0xfab78b969782e12full},
         {0xe6f26f8c6301d19bull, 0xe2467e9539cc6468ull},
         {0x3c6f64a7b25d039dull, 0xc8586129c6424d77ull},
         {0x9426f560d7ffed97ull, 0x49311aa636f30d2aull},
         {0xd7a440ff8a966571ull, 0xa12edcd386ad486dull},
         {0xe2722901273c9389ull, 0x0a7421477fc6ceb9ull}},
        {{0xf5730c82ffe5ffddull, 0x552d40aed55b26c4ull},
         {0xb25c7b7e41b6acf2ull, 0x44ed845b6caa1f2cull},
         {0xb360544e32f18222ull, 0x250150287ef99dc6ull},
         {0x244a5aef86fc9820ull, 0x080e43323a55d286ull},
         {0x98aa0d16e1ff063bull, 0x20cda81aaedd6359ull},
         {0x24f3c252ffd89ba6ull, 0xa4c396cac32b7049ull},
         {0x24fd514df0b34e47ull, 0xe9ae43810c9284e6ull}},
    },
};

void ExpectPinned(const Pinned &got, const Pinned &want)
{
    // The message prints the new sum in the same literal form as kPins, so a deliberate change can
    // be pinned by pasting it.
    EXPECT_EQ(got.picture, want.picture) << std::hex << "0x" << got.picture << "ull";
    EXPECT_EQ(got.text, want.text) << std::hex << "0x" << got.text << "ull";
}

TEST(BandCodingPinned, PhotographsKeepTheirResults)
{
    for (const PhotoPins &pins : kPins) {
        ZN_REQUIRE_PHOTO(pins.name);
        const auto photo = PhotoCut(pins.name);
        ASSERT_NE(photo, nullptr) << pins.name;
        // One recorder covers all fourteen runs on this photograph. Any message from any case
        // fails the check after the loops.
        zn::MessageRecorder messages;
        for (size_t i = 0; i < std::size(kDctCases); ++i) {
            const DctCase &c = kDctCases[i];
            SCOPED_TRACE(testing::Message() << pins.name << " DCT case " << i);
            DctParams p;
            p.nSize = c.size;
            p.fBitrate = c.rate;
            p.nFirstMethod = c.firstMethod;
            p.nOtherMethod = c.otherMethod;
            p.sOtherPdf = c.otherPdf;
            ZnImage decoded, a, b;
            // The coefficient images a and b are filled but not pinned. Only the decoded picture
            // and the result text are compared.
            const DctRunResult r = DctCodeImage(p, true, c.entropy, photo.get(), pins.name,
                                                codingtest::kTables, &decoded, &a, &b);
            ExpectPinned(Checksums(r, decoded), pins.dct[i]);
        }
        for (size_t i = 0; i < std::size(kSbcCases); ++i) {
            const SbcCase &c = kSbcCases[i];
            SCOPED_TRACE(testing::Message() << pins.name << " subband case " << i);
            SbcParams p;
            p.nDecomp = c.decomp;
            p.sFilter = c.filter;
            p.fBitrate = c.rate;
            p.nFirstMethod = c.firstMethod;
            p.nOtherMethod = c.otherMethod;
            ZnImage decoded, a, b;
            const SbcRunResult r = SbcCodeImage(p, true, c.entropy, photo.get(), pins.name,
                                                codingtest::kTables, &decoded, &a, &b);
            ExpectPinned(Checksums(r, decoded), pins.sbc[i]);
        }
        // Comparing with an empty vector, rather than checking empty(), lets gtest print every
        // message that arrived.
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{}) << pins.name;
    }
}

} // namespace

} // namespace band_coding_pinned_test
