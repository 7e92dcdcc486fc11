// TIFF reader and writer. Fixtures are written with libtiff's plain strip interface in the test, so
// the reader is checked against a file layout the test controls byte by byte.
#include "image/cdib.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace tiff_test { // one namespace per test file: a folder compiles as one source

namespace {

using Bytes = std::vector<unsigned char>;

// Gives each pixel and channel a fixed byte, with different weights per channel so that swapped
// channels show up; the cast wraps at 256, e.g. Sample(2, 1, 2) = 2*23 + 1*69 + 100 = 215.
uint8_t Sample(int x, int y, int c)
{
    return static_cast<uint8_t>(x * (13 + 5 * c) + y * (7 + 31 * c) + 50 * c);
}

// An uncompressed RGB (or grey) TIFF, one row per strip; picture row 0 first.
bool WriteTiff(const std::string &path, int width, int height, int samples)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row per strip gives the StripOffsets entry one offset per row, which the damaged-file
    // test relies on when it takes the eighth offset of an 8-row file as the last strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(1));
    std::vector<uint8_t> line(static_cast<size_t>(width) * samples);
    bool ok = true;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c)
                line[x * samples + c] = Sample(x, y, c); // c: red, green, blue
        // The `&& ok` comes last, so every row is still written after a failed one;
        // TIFFWriteScanline returns -1 on error.
        ok = TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) >= 0 && ok;
    }
    // The directory is written at close, so the file is readable only after this call.
    TIFFClose(t);
    return ok;
}

// Reads 4 bytes at `at`, which must leave 4 bytes inside b.
uint32_t Le32(const Bytes &b, size_t at)
{
    return GetLE32(b.data() + at);
}

// Byte position of the IFD entry of a tag in a little-endian TIFF, or 0.
size_t FindEntry(const Bytes &b, uint16_t tag)
{
    // Bytes 4 to 7 of a TIFF header hold the first IFD's offset; the IFD starts with a 16-bit
    // entry count, then 12-byte entries of tag, type, count and value, so an entry's value field
    // sits at entry + 8.
    size_t ifd = Le32(b, 4);
    unsigned n = GetLE16(b.data() + ifd);
    for (unsigned i = 0; i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        if (GetLE16(b.data() + e) == tag)
            return e;
    }
    // 0 works as "not found" because the header fills bytes 0 to 7, so no entry can start there.
    return 0;
}

class TiffTest : public ::testing::Test
{
protected:
    zntest::ScratchDir dir;
    zn::MessageRecorder messages;
};

} // namespace

TEST_F(TiffTest, ThreeByTwoBecomesA24BitImageWith12ByteRows)
{
    std::string path = dir.File("small.tif");
    ASSERT_TRUE(WriteTiff(path, 3, 2, 3));
    CDib dib;
    int block = dib.LoadTifFile(path, false);
    EXPECT_EQ(block, 40 + 24);
    EXPECT_EQ(dib.m_title, "small");
    EXPECT_EQ(dib.m_path, path);
    const BITMAPINFOHEADER &h = *dib.GetInfoHeader();
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biSize, 40u);
    // The expected value is width times height (3 x 2 = 6), not the 24 stored bytes of two 12-byte
    // rows.
    EXPECT_EQ(h.biSizeImage, 6u);
    EXPECT_EQ(h.biClrUsed, 0u);
    // A 24-bit row is 3 x 3 = 9 bytes, padded to the next multiple of 4, which is 12.
    EXPECT_EQ(dib.RowBytes(), 12);
    EXPECT_EQ(dib.m_nPixelSize, 24);
    EXPECT_EQ(dib.GetPalette(), nullptr);
    for (int y = 0; y < 2; ++y) {
        const uint8_t *row = dib.StoredRow(1 - y); // stored row 0 is the bottom of the picture
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(row[3 * x + 2 - c], Sample(x, y, c)) << x << "," << y << "," << c;
        // The three padding bytes at the end of each row must be zero.
        EXPECT_EQ(row[9] | row[10] | row[11], 0);
    }

    ASSERT_GT(dib.LoadTifFile(path, true), 0);
    const uint8_t *p = dib.StoredRow(1); // top-left pixel
    // The weights 77, 150 and 29 add up to 256, so the shift divides by 256; for the top-left
    // pixel the channels are 0, 50 and 100, giving (2900 + 7500) >> 8 = 40.
    int g = (29 * Sample(0, 0, 2) + 150 * Sample(0, 0, 1) + 77 * Sample(0, 0, 0)) >> 8;
    EXPECT_TRUE(p[0] == g && p[1] == g && p[2] == g);
    EXPECT_EQ(messages.Count(), 0u);
}

TEST_F(TiffTest, WrittenFilesHoldTheTopRowFirst)
{
    struct Case
    {
        const char *name;
        bool palette;
        bool grey;
        uint16_t samples;
    };
    // With the grey flag, a 24-bit image is written with one sample per pixel, and the check below
    // expects that sample to be the red byte.
    const Case cases[] = {{"24-bit, grey flag", false, true, 1},
                          {"24-bit colour", false, false, 3},
                          {"8-bit palette", true, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 5, h = 3;
        CDib dib;
        RGBQUAD pal[256];
        for (int i = 0; i < 256; ++i)
            pal[i] = RGBQUAD{static_cast<uint8_t>(i / 2), static_cast<uint8_t>(i / 3),
                             static_cast<uint8_t>(255 - i), 0};
        // RGBQUAD holds blue, green, red, so each palette entry has red 255 - i.
        ASSERT_TRUE(c.palette ? dib.Create8(w, h, pal, 256) : dib.Create24(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Picture row y is stored bottom-up, at stored row h - 1 - y.
                uint8_t *p = dib.StoredRow(h - 1 - y);
                if (c.palette)
                    p[x] = static_cast<uint8_t>(40 * y + x);
                else
                    for (int k = 0; k < 3; ++k)
                        p[3 * x + k] = Sample(x, y, 2 - k);
            }
        std::string path = dir.File("out.tif");
        ASSERT_TRUE(dib.SaveTifFile(path, c.grey));

        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t bps = 0, spp = 0, photo = 0, comp = 0;
        uint32_t rps = 0;
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
        EXPECT_EQ(bps, 8);
        EXPECT_EQ(spp, c.samples);
        EXPECT_EQ(photo, c.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        EXPECT_EQ(comp, COMPRESSION_NONE);
        EXPECT_EQ(rps, 1u);
        // The scanline size follows the file's own samples per pixel: 5 bytes for one sample, 15
        // for three.
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0), 1);
            for (int x = 0; x < w; ++x) {
                // A palette image is saved as one grey sample per pixel, holding the entry's red
                // value; at y = 2, x = 4 the index is 84 and the expected byte is 171.
                if (c.palette)
                    ASSERT_EQ(line[x], pal[40 * y + x].rgbRed);
                else if (c.grey)
                    ASSERT_EQ(line[x], Sample(x, y, 0)); // the red byte
                else
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(line[3 * x + k], Sample(x, y, k));
            }
        }
        TIFFClose(t);
    }
    EXPECT_EQ(messages.Count(), 0u);
}

TEST_F(TiffTest, WriteFailuresAreReported)
{
    CDib dib;
    ASSERT_TRUE(dib.Create24(64, 64));
    EXPECT_FALSE(dib.SaveTifFile(dir.File("missing/folder/x.tif"), true));
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"(SaveTifFile) Saving TIFF file failed\r\n" +
                                                         dir.File("missing/folder/x.tif") +
                                                         " was not saved.\r\nNo such folder. Nothing on the "
                                                         "disk was changed."});
    messages.Clear();
    // Writes to /dev/full fail, and because libtiff writes its header straight away the failure
    // shows during the save; only the count of messages is checked here.
    EXPECT_FALSE(dib.SaveTifFile("/dev/full", true)); // libtiff writes its header at once
    EXPECT_EQ(messages.Count(), 1u);
    messages.Clear();
    {
        // A 64 x 64 24-bit image has 12,288 bytes of pixels, far more than the 2000-byte limit, so
        // a write fails partway through.
        zntest::FileSizeLimit limit(2000); // the disk fills up after a few rows
        EXPECT_FALSE(dib.SaveTifFile(dir.File("full.tif"), false));
    }
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"(SaveTifFile) Write error\r\n" + dir.File("full.tif") +
                                       " was not saved.\r\nThe file would be larger than this system allows. "
                                       "Nothing on the disk was changed."});
    // The failed save must leave no partial file, which matches the message's claim that nothing
    // was changed.
    EXPECT_FALSE(zn::FileExists(dir.File("full.tif")));
}

TEST_F(TiffTest, DamagedFilesAreRefusedQuietly)
{
    std::string goodPath = dir.File("good.tif");
    ASSERT_TRUE(WriteTiff(goodPath, 16, 8, 3));
    const Bytes good = zntest::ReadFileBytes(goodPath);
    // An 'I' at byte 0 means little-endian order, the only order FindEntry and Le32 read.
    ASSERT_EQ(good[0], 'I'); // little-endian, as libtiff writes on this machine
    // These are the standard tag numbers for image width, length, bits per sample, compression,
    // photometric, strip offsets and samples per pixel.
    const size_t width = FindEntry(good, 256), length = FindEntry(good, 257), bits = FindEntry(good, 258),
                 comp = FindEntry(good, 259), photo = FindEntry(good, 262), offsets = FindEntry(good, 273),
                 spp = FindEntry(good, 277);
    ASSERT_TRUE(width && length && bits && comp && photo && offsets && spp);
    // Eight strip offsets do not fit in the entry, so its value field points to an array; element
    // 7 is where the last strip starts, and keeping 5 bytes past it cuts that 48-byte strip short.
    const uint32_t lastStrip = Le32(good, Le32(good, offsets + 8) + 4 * 7);

    struct Case
    {
        const char *name;
        long keep; // bytes kept, -1: all
        size_t at; // 32-bit value to overwrite, 0: none
        uint32_t value;
    };
    // Each 32-bit overwrite lands on the entry's value field; in little-endian order a 16-bit
    // field takes the low half and the high half becomes zero.
    const Case cases[] = {
        {"empty", 0, 0, 0},
        {"byte order only", 2, 0, 0},
        {"header only", 8, 0, 0},
        {"cut in the first strip", 40, 0, 0},
        {"cut in the last strip", static_cast<long>(lastStrip) + 5, 0, 0},
        {"directory past the end", -1, 4, 0x7FFFFFF0u},
        {"width 0", -1, width + 8, 0},
        {"huge width", -1, width + 8, 0xFFFFFFFu},
        {"huge width and length", -1, length + 8, 0x7FFFFFFFu},
        {"width past the strips", -1, width + 8, 4000},
        {"length past the strips", -1, length + 8, 4000},
        {"3 bits per sample", -1, bits + 8, 3},
        {"LZW on raw data", -1, comp + 8, 5},
        {"unknown compression", -1, comp + 8, 0x7777},
        {"unknown photometric", -1, photo + 8, 99},
        {"no samples", -1, spp + 8, 0},
        {"strip offsets past the end", -1, offsets + 8, 0x7FFFFFF0u},
    };
    std::vector<std::string> logged;
    // This sink collects libtiff's warnings and errors; the previous sink is put back after the
    // loop.
    zn::LogSink previous = zn::SetLogSink([&](zn::LogLevel, const std::string &t) { logged.push_back(t); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        if (c.keep >= 0)
            b.resize(static_cast<size_t>(c.keep));
        if (c.at)
            PutLE32(b.data() + c.at, c.value);
        std::string path = dir.File("bad.tif");
        zntest::WriteFileBytes(path, b);
        messages.Clear();
        // Stderr is captured so the check below can require that libtiff printed nothing there.
        testing::internal::CaptureStderr();
        CDib dib;
        int r = dib.LoadTifFile(path, true);
        std::string stderrText = testing::internal::GetCapturedStderr();
        // Every damaged file must give -1, an invalid image and exactly one of the three messages.
        EXPECT_EQ(r, -1);
        EXPECT_FALSE(dib.IsValid());
        ASSERT_EQ(messages.Count(), 1u);
        const std::string m = messages.Texts()[0];
        EXPECT_TRUE(m == "Sorry, file is not in TIFF format" ||
                    m == "Sorry, this TIFF file is damaged or cannot be read." ||
                    m == "Sorry, the image in this TIFF file is too large.")
            << m;
        EXPECT_EQ(stderrText, ""); // libtiff speaks to the log only
    }
    zn::SetLogSink(previous);
    // At least one case must have reached the log.
    EXPECT_FALSE(logged.empty());
}

TEST_F(TiffTest, MissingFileIsSilent)
{
    CDib dib;
    // A missing file also returns -1 but shows no message, unlike a damaged one.
    EXPECT_EQ(dib.LoadTifFile(dir.File("none.tif"), true), -1);
    EXPECT_EQ(messages.Count(), 0u);
}

} // namespace tiff_test
