// The test-side whole codec: the module's encoder and decoder runs over memory images.
#include "jpeg2000/support/test_codec.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/component_demix.h"
#include "jpeg2000/component_mix.h"
#include "jpeg2000/constructors.h"
#include "jpeg2000/ebcot_decoder.h"
#include "jpeg2000/ebcot_encoder.h"
#include "jpeg2000/forward_info.h"
#include "jpeg2000/invocation.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/region_of_interest.h"
#include "jpeg2000/reverse_info.h"
#include "jpeg2000/stream_in.h"
#include "jpeg2000/stream_out.h"
#include "jpeg2000/wavelet_analysis.h"
#include "jpeg2000/wavelet_synthesis.h"

#include "platform/errors.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace zn::j2k;

namespace j2ktest {

// Turns test settings into the encoder's command-line words, then builds and runs a whole encoder
// or decoder pipeline over memory images. Encode parses those words, creates each object through a
// constructor, initializes them so each one receives pointers to the objects it feeds, pushes the
// rows through, terminates them and reads the written file back. Decode does the same from a file
// or from bytes and either keeps the picture or hands each row to a caller's writer. The public
// entry points wrap both in run_within_memory. Picture generators and error measures follow.
std::vector<std::string> SettingWords(const CodecSettings &s)
{
    // Levels are always given; the other words appear only when a setting leaves its default.
    // Example: 5 levels, reversible, tiles 64 by 32 gives "-Flev 5 -Frev -Ftiles 64 32", height
    // first. A positive tile_height emits the tile_width beside it, even when that width is 0.
    std::vector<std::string> w = {"-Flev", std::to_string(s.levels)};
    if (s.reversible)
        w.push_back("-Frev");
    if (s.guard_bits != 2)
        w.insert(w.end(), {"-Fguard_bits", std::to_string(s.guard_bits)});
    if (s.tile_height > 0)
        w.insert(w.end(), {"-Ftiles", std::to_string(s.tile_height), std::to_string(s.tile_width)});
    if (s.top > 0 || s.left > 0)
        w.insert(w.end(), {"-Fref", std::to_string(s.top), std::to_string(s.left)});
    return w;
}

namespace {
// Builds an argv-style array whose first entry is the program name, followed by the given words.
struct Arguments
{
    std::vector<std::string> words;
    std::vector<const char *> pointers;
    Arguments(const char *program, const std::vector<std::string> &args)
    {
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        // The pointers are taken only after words is complete, since growing words could move the
        // strings they point into.
        for (const std::string &w : words)
            pointers.push_back(w.c_str());
    }
};
} // namespace

namespace {
std::vector<uint8_t> Encode(const memory_image &image, const CodecSettings &s,
                            const std::vector<std::string> &args, int64_t budget, const std::string &path)
{
    J2kRun run;
    // The settings' words come first, so the caller's args follow them on the command line.
    std::vector<std::string> words = SettingWords(s);
    words.insert(words.end(), args.begin(), args.end());
    Arguments a("Jpeg2000Encoder", words);
    auto cl = create_command_line();
    cl->parse(static_cast<int>(a.pointers.size()), a.pointers.data());
    const int n = image.components();
    // A non-positive budget becomes 12.5 bytes per sample. Example: 256 x 256 with one component
    // gives 819200. Every count is taken from the first component's size.
    if (budget <= 0)
        budget = int64_t(double(image.heights[0]) * image.widths[0] * n * 12.5);
    // The stream and block coder take the budget as int32_t, so it is capped just below INT32_MAX.
    budget = std::min<int64_t>(budget, INT32_MAX - 1);
    enc_constructor make;
    make_enc_constructor(make, cl.get());
    make.image_reader = [&image] { return std::make_unique<memory_image_reader>(image); };
    auto out = make.stream();
    out->initialize(static_cast<int32_t>(budget), path.c_str(), cl.get());
    // The component count is declared and set on the writer before any pipeline object is
    // initialized.
    out->declare_marker_elt(-1, elt::CSiz, 0, 16, 1);
    out->set_marker_val(-1, elt::CSiz, 0, n, 0);
    std::vector<int> precisions(size_t(n), image.precision);
    std::vector<canvas_rect> dims;
    for (int c = 0; c < n; ++c)
        dims.push_back(canvas_rect{image.heights[size_t(c)], image.widths[size_t(c)], 0, 0});
    auto info = make.info();
    info->initialize(n, precisions.data(), dims.data(), float(s.base_step), 0, 0, out.get(), cl.get());
    auto mix = make.mix();
    auto analysis = make.analysis();
    // The mix is handed the analysis object before that object is initialized. The analysis comes
    // last because it needs the quantizer and block coder, which in turn need info and roi.
    mix->initialize(n, info.get(), analysis.get(), out.get(), cl.get());
    auto roi = make.roi();
    roi->initialize(n, info.get(), out.get(), cl.get());
    auto ebcot = make.ebcot();
    ebcot->initialize(n, static_cast<int32_t>(budget), info.get(), roi.get(), out.get(), cl.get());
    auto quantizer = make.quant();
    quantizer->initialize(n, info.get(), ebcot.get(), out.get());
    analysis->initialize(n, info.get(), quantizer.get(), ebcot.get(), out.get(), cl.get());
    auto reader = make.image_reader();
    auto sink = as_line_sink(*mix);
    // Pulls each row from the memory reader and pushes it into the mix, the head of the pipeline.
    encode_lines(*info, *reader, *sink, n);
    mix->terminate();
    analysis->terminate();
    quantizer->terminate();
    ebcot->terminate();
    roi->terminate();
    info->terminate(1);
    out->terminate();
    cl->terminate(1);
    // A stream that did not reach its file is not read back: a full device reads as endless zeros.
    if (const int error = out->write_error())
        throw zn::RunAborted("The code-stream could not be written to \"" + path +
                             "\": " + std::strerror(error));
    // Reaches here only when the writer reported no error, so the file holds the whole stream.
    auto bytes = zntest::ReadFileBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Reads from path when it is non-null, else from bytes; into, when given, receives the rows
// instead of a kept picture.
memory_image Decode(const std::string *path, const std::vector<uint8_t> *bytes, const DecodeOptions &o,
                    int32_t *bytes_used, image_line_writer *into = nullptr)
{
    J2kRun run;
    Arguments a("Jpeg2000Decoder", o.args);
    auto cl = create_command_line();
    cl->parse(static_cast<int>(a.pointers.size()), a.pointers.data());
    dec_constructor make;
    make_dec_constructor(make, cl.get());
    auto in = make.stream();
    if (path)
        in->initialize(path->c_str());
    else
        in->initialize_from_memory(*bytes);
    // Truncation is capped at INT32_MAX because set_truncation takes an int; 0 or less leaves the
    // stream uncut.
    if (o.truncation > 0)
        in->set_truncation(static_cast<int>(std::min<int64_t>(o.truncation, INT32_MAX)));
    // Called with the opened stream, after any truncation has been set.
    modify_dec_constructor(make, *in);
    const int n = in->get_marker_val(-1, elt::CSiz, 0, 0);
    // Fewer than one component is always refused; the upper limit applies only when max_components
    // is positive.
    if (n < 1 || (o.max_components > 0 && n > o.max_components))
        local_error("The test decoder takes 1 to %d components; the stream has %d!", o.max_components, n);
    auto info = make.info();
    info->initialize(n, in.get(), cl.get());
    // Four entries per component; entries 0 and 1 are read as height and width.
    std::vector<int> dims(size_t(4 * n));
    reduced_image_dims(*info, n, o.discard_levels, dims.data());
    int precision = 8;
    // precision starts at 8 and is passed to get_tile_info for the first tile.
    info->get_tile_info(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &precision);
    auto roi = make.roi();
    roi->initialize(o.discard_levels, n, info.get(), in.get(), cl.get());
    auto ebcot = make.ebcot();
    ebcot->initialize(n, o.discard_levels, n, info.get(), roi.get(), in.get(), cl.get());
    auto dequantizer = make.dequant();
    dequantizer->initialize(n, info.get(), ebcot.get(), in.get(), cl.get());
    auto synthesis = make.synthesis();
    synthesis->initialize(o.discard_levels, n, info.get(), dequantizer.get(), ebcot.get(), in.get(),
                          cl.get());
    auto demix = make.demix();
    demix->initialize(o.discard_levels, n, n, info.get(), synthesis.get(), in.get());
    // The decoder has built its first tile's structures against its own limits by now; the test's
    // limit is on the picture it holds in memory and decodes row by row.
    for (int c = 0; c < n; ++c)
        if (dims[size_t(4 * c)] < 0 || dims[size_t(4 * c + 1)] < 0 ||
            (o.max_pixels > 0 && int64_t(dims[size_t(4 * c)]) * dims[size_t(4 * c + 1)] > o.max_pixels))
            local_error("The stream's picture is larger than the test decoder takes!");
    std::vector<int32_t> heights, widths;
    for (int c = 0; c < n; ++c) {
        heights.push_back(dims[size_t(4 * c)]);
        widths.push_back(dims[size_t(4 * c + 1)]);
    }
    // The lambda captures heights, widths and precision by reference, so it may only be called
    // while Decode is running. Precision is clamped to 1..30 after its sign is dropped. Example:
    // -12 gives 12.
    make.image_writer = [&] {
        return std::make_unique<memory_image_writer>(std::clamp(std::abs(precision), 1, 30), heights, widths);
    };
    // With a caller's writer no memory writer is made, and Decode returns an empty image.
    auto writer = into ? nullptr : make.image_writer();
    cl->terminate(1);
    auto source = as_line_source(*demix);
    decode_lines(*info, into ? *into : *writer, *source, n, o.discard_levels);
    demix->terminate();
    synthesis->terminate();
    dequantizer->terminate();
    // The block decoder's terminate gives the count reported through bytes_used.
    const int32_t used = ebcot->terminate();
    if (bytes_used)
        *bytes_used = used;
    roi->terminate();
    info->terminate();
    in->terminate();
    if (into)
        return {};
    // Moves the picture out of the writer made above, which is known to be a memory_image_writer.
    return std::move(static_cast<memory_image_writer &>(*writer).image());
}
} // namespace

// Exhausted memory ends a run with its message here as in the module.
std::vector<uint8_t> EncodeImage(const memory_image &image, const CodecSettings &s,
                                 const std::vector<std::string> &args, int64_t budget,
                                 const std::string &path)
{
    return run_within_memory([&] { return Encode(image, s, args, budget, path); });
}

memory_image DecodeImage(const std::string &path, const DecodeOptions &o, int32_t *bytes_used)
{
    return run_within_memory([&] { return Decode(&path, nullptr, o, bytes_used); });
}

memory_image DecodeBytes(const std::vector<uint8_t> &bytes, const DecodeOptions &o, int32_t *bytes_used)
{
    return run_within_memory([&] { return Decode(nullptr, &bytes, o, bytes_used); });
}

void DecodeBytesInto(const std::vector<uint8_t> &bytes, image_line_writer &writer, const DecodeOptions &o)
{
    run_within_memory([&] { return Decode(nullptr, &bytes, o, nullptr, &writer); });
}

// Example: byte 0x0E gives 2 discarded levels and args "-Cer 3 -Cno_speedup". Only the low four
// bits are read.
DecodeOptions FuzzTargetOptions(uint8_t option_byte)
{
    DecodeOptions o;
    o.discard_levels = option_byte & 3;
    if (option_byte & 4)
        o.args = {"-Cer", "3"};
    if (option_byte & 8)
        o.args.push_back("-Cno_speedup");
    // 1 << 18 is 262144 samples per component.
    o.max_pixels = 1 << 18;
    o.max_components = 4;
    return o;
}

memory_image WavePicture(int height, int width)
{
    memory_image image;
    image.add_component(height, width);
    // 128 plus a wave product bounded by 100 stays within 28..228, so the mask leaves the value
    // unchanged.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.planes[0][size_t(y) * size_t(width) + size_t(x)] =
                int(128 + 100 * std::sin(0.1 * x) * std::cos(0.07 * y)) & 255;
    return image;
}

memory_image NoisyWavePicture(int height, int width, unsigned seed)
{
    memory_image image;
    image.add_component(height, width);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A wave of amplitude 60, plus 25 on alternate cells 9 columns wide and 7 rows high,
            // plus noise in -7..7; clamped to 0..255. The same seed always gives the same picture.
            double v = 128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + ((x / 9 + y / 7) % 2) * 25 +
                       int(rng() % 15) - 7;
            image.planes[0][size_t(y) * size_t(width) + size_t(x)] = std::clamp(int(std::lround(v)), 0, 255);
        }
    return image;
}

double Psnr(const memory_image &a, const memory_image &b)
{
    double sum = 0;
    size_t count = 0;
    // Only components and sample positions present in both images are compared.
    for (int c = 0; c < a.components() && c < b.components(); ++c)
        for (size_t i = 0; i < a.planes[size_t(c)].size() && i < b.planes[size_t(c)].size(); ++i) {
            const double d = a.planes[size_t(c)][i] - b.planes[size_t(c)][i];
            sum += d * d;
            ++count;
        }
    const double mse = count ? sum / double(count) : 0;
    // Identical samples, or nothing compared (mse 0), give 99.
    return mse < 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double CentrePsnr(const memory_image &a, const memory_image &b, int side)
{
    // The square must fit inside the first component, since no bounds are checked. Example: 512 x
    // 512 with side 120 gives top = left = 196.
    const int h = a.heights[0], w = a.widths[0], top = (h - side) / 2, left = (w - side) / 2;
    double sum = 0;
    for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x) {
            const double d = a.planes[0][size_t(y) * size_t(w) + size_t(x)] -
                             b.planes[0][size_t(y) * size_t(w) + size_t(x)];
            sum += d * d;
        }
    const double mse = sum / (double(side) * side);
    return mse < 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int MaxDifference(const memory_image &a, const memory_image &b)
{
    int worst = 0;
    // Compares only the components and samples both images hold; 0 when none are shared.
    for (int c = 0; c < a.components() && c < b.components(); ++c)
        for (size_t i = 0; i < a.planes[size_t(c)].size() && i < b.planes[size_t(c)].size(); ++i)
            worst = std::max(worst, std::abs(a.planes[size_t(c)][i] - b.planes[size_t(c)][i]));
    return worst;
}

} // namespace j2ktest
