// Test-side whole codec: every object of an encoder run and of a decoder run, created and set up in
// the module's order, with the row loops between a memory image and the pipeline. Tests, the
// benchmark and the fuzz target run the codec without a document through these two calls.
#pragma once

#include "jpeg2000/memory_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn::j2k {
class stream_out;
class stream_in;
} // namespace zn::j2k

namespace j2ktest {

struct CodecSettings
{
    int levels = 5;
    bool reversible = false;
    int guard_bits = 2;
    double base_step = 1.0 / 128;
    int tile_height = 0, tile_width = 0; // 0: one tile
    int top = 0, left = 0;               // image offset on the reference grid
};

// The options the settings stand for ("-Flev", "-Frev", "-Fguard_bits", "-Ftiles", "-Fref").
std::vector<std::string> SettingWords(const CodecSettings &s);

// Encodes `image` with the block coder's options in `args`; returns the code-stream file's bytes.
// `budget` in bytes (0: lossless, as the module asks for it). A failed write of the file throws
// zn::RunAborted with the writer's error at once.
std::vector<uint8_t> EncodeImage(const zn::j2k::memory_image &image, const CodecSettings &s,
                                 const std::vector<std::string> &args, int64_t budget,
                                 const std::string &path);

struct DecodeOptions
{
    int discard_levels = 0;
    int64_t truncation = 0; // bytes; 0: none
    std::vector<std::string> args;
    // Per component; 0: no limit (fuzzing sets limits). Checked once the decoder objects are set up,
    // so a header declaring a huge picture meets the decoder's own limits first.
    int64_t max_pixels = 0;
    int max_components = 0;
};
// What the fuzz target's first input byte chooses (discarded levels, error resilience, the plain
// decoding passes), with its limits: tests read its inputs as it does.
DecodeOptions FuzzTargetOptions(uint8_t option_byte);

// Decodes a code-stream file of our layout. `bytes_used` receives what the block decoder reports.
zn::j2k::memory_image DecodeImage(const std::string &path, const DecodeOptions &o = {},
                                  int32_t *bytes_used = nullptr);
// The same from bytes in memory.
zn::j2k::memory_image DecodeBytes(const std::vector<uint8_t> &bytes, const DecodeOptions &o = {},
                                  int32_t *bytes_used = nullptr);
// The same, each row handed to `writer` as it is decoded instead of kept: a picture too large to hold
// is looked at row by row.
void DecodeBytesInto(const std::vector<uint8_t> &bytes, zn::j2k::image_line_writer &writer,
                     const DecodeOptions &o = {});

// A smooth grey picture (a product of two slow waves): what the lying-header streams were made from.
zn::j2k::memory_image WavePicture(int height, int width);
// Waves, a checkerboard and noise of the seed: detail at every scale, so that every budget has passes
// to choose from.
zn::j2k::memory_image NoisyWavePicture(int height, int width, unsigned seed);

// Peak signal-to-noise ratio of two 8-bit images, over all components.
double Psnr(const zn::j2k::memory_image &a, const zn::j2k::memory_image &b);
// The same over the first component's centred square of side `side`: at 120 on a 512 x 512 picture it
// lies wholly inside a centred region circle of radius 0.2.
double CentrePsnr(const zn::j2k::memory_image &a, const zn::j2k::memory_image &b, int side = 120);
// Largest absolute sample difference.
int MaxDifference(const zn::j2k::memory_image &a, const zn::j2k::memory_image &b);

} // namespace j2ktest
