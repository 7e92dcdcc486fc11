// Whole encoding runs for the tests (see the header).
#include "h264enc/support/encoder_fixture.h"

#include "h264/support/h264_roundtrip.h"
#include "h264/support/picture_model.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace enctest {

// Runs ffmpeg to loop a still photo, enlarge it zoom times, crop a window starting at (16,16) that
// moves dx,dy pixels per frame, and scale it back to w x h. With zoom 2 and w 64, for example, a
// 128-wide window is cut at x=16+dx*n. Returns an empty string on success, else ffmpeg's output or
// "ffmpeg failed".
std::string MakePan(const std::string &photo, const std::string &out, int w, int h, int frames, int dx,
                    int dy, int zoom, const std::string &after)
{
    const std::string filter =
        zn::Format("scale=iw*%d:ih*%d,crop=%d:%d:x=16+%d*n:y=16+%d*n,scale=%d:%d:flags=bicubic", zoom, zoom,
                   w * zoom, h * zoom, dx, dy, w, h) +
        (after.empty() ? "" : "," + after);
    const std::string cmd = "ffmpeg -v error -y -loop 1 -i " + zntest::ShellQuote(photo) + " -vf " +
                            zntest::ShellQuote(filter) + zn::Format(" -frames:v %d", frames) +
                            " -pix_fmt yuv420p -f rawvideo " + zntest::ShellQuote(out);
    std::string output;
    // Standard error is merged into the captured output so it can be returned as the message.
    if (zntest::Run(cmd + " 2>&1", &output) != 0)
        return output.empty() ? "ffmpeg failed" : output;
    return "";
}

// Returns frames of planar 4:2:0 raw video, each being a w x h luma plane followed by two (w/2) x
// (h/2) chroma planes.
std::vector<uint8_t> SyntheticPan(int w, int h, int frames, int dx, int dy, unsigned seed)
{
    // A large picture of gradients, blocks and noise, then windows of it.
    const int bw = w + std::abs(dx) * frames + 64, bh = h + std::abs(dy) * frames + 64;
    std::mt19937 rng(seed);
    std::vector<uint8_t> big(static_cast<size_t>(bw) * bh * 3);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // Luma is a product of sines plus a stepped pattern of 0, 20 or 40 plus noise from -4
            // to 4, clamped to 0..255.
            const double v = 128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) +
                             ((x / 13 + y / 17) % 3) * 20 + static_cast<int>(rng() % 9) - 4;
            big[static_cast<size_t>(y) * bw + x] =
                static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
            // Chroma is stored at full resolution here and subsampled when frames are cut.
            big[static_cast<size_t>(bw) * bh + static_cast<size_t>(y) * bw + x] =
                static_cast<uint8_t>(128 + 40 * std::sin(x * 0.03 + y * 0.02));
            big[2 * static_cast<size_t>(bw) * bh + static_cast<size_t>(y) * bw + x] =
                static_cast<uint8_t>(128 + 40 * std::cos(x * 0.025 - y * 0.04));
        }
    std::vector<uint8_t> out;
    for (int k = 0; k < frames; ++k) {
        // Negative motion starts at the far end and steps back: dx=-3 with 10 frames gives ox=62
        // for k=0 and ox=35 for k=9, while positive motion starts at ox=32.
        const int ox = 32 + (dx >= 0 ? k * dx : (frames - k) * -dx),
                  oy = 32 + (dy >= 0 ? k * dy : (frames - k) * -dy);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(big[static_cast<size_t>(oy + y) * bw + ox + x]);
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    // Each chroma sample is the top-left sample of its 2x2 area, without
                    // filtering.
                    const size_t at =
                        static_cast<size_t>(c) * bw * bh + static_cast<size_t>(oy + 2 * y) * bw + ox + 2 * x;
                    out.push_back(big[at]);
                }
    }
    return out;
}

// Fills only the input, size, frame count and output fields; the rest keep their defaults.
h264enc::SettingsDialogValues DialogValues(const std::string &input, int w, int h, int frames,
                                           const std::string &output)
{
    h264enc::SettingsDialogValues v;
    v.input_file = input;
    v.width = w;
    v.height = h;
    v.sequence_frames = frames;
    v.output_file = output;
    return v;
}

// Appends each extra line after a newline and writes the text to the path given by
// SettingsFilePath(dir). The stream is a temporary, so the file is closed before the path is
// returned.
std::string WriteSettings(const std::string &dir, const h264enc::SettingsDialogValues &v,
                          const std::vector<std::string> &extra)
{
    std::string text = h264enc::SettingsFileText(v, dir);
    for (const std::string &line : extra)
        text += "\n" + line;
    const std::string path = h264enc::SettingsFilePath(dir);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Answers the encoder's message prompts from the scripted list. ok is set only if the encoder
// returns without RunAborted, and the recorded messages are kept in either case.
EncodeResult Encode(const std::string &settings, std::initializer_list<zn::MsgAnswer> answers)
{
    EncodeResult r;
    zn::MessageRecorder recorder;
    recorder.Script(answers);
    try {
        h264enc::H264Encoder(settings, &r.host);
        r.ok = true;
    } catch (const zn::RunAborted &e) {
        r.message = e.what();
    }
    r.messages = recorder.Messages();
    return r;
}

DecodeResult DecodeH264(const std::string &stream)
{
    DecodeResult r;
    const std::vector<unsigned char> bytes = zntest::ReadFileBytes(stream);
    h264test::DecodeRunResult run = h264test::DecodeRun(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    r.ok = !run.failed;
    r.message = run.message;
    // A run that decodes no picture is judged again by the program's run entry, and its verdict
    // and message replace the run's.
    if (r.ok && run.sink->output.empty()) {
        // A file without a picture is the program's run entry's to judge: it refuses one that is no byte
        // stream (an RTP packet file) with its message, and lets one pass whose partitions it skipped.
        zntest::ScratchDir scratch;
        const zntest::H264DecodeResult entry = zntest::DecodeH264ToYuv(stream, scratch.File("out.yuv"));
        r.ok = entry.ok;
        r.message = entry.message;
    }
    // Pictures are concatenated as Y, U, V per picture in output order.
    r.pictures = static_cast<int>(run.sink->output.size());
    for (const h264test::Picture &p : run.sink->output) {
        r.yuv.insert(r.yuv.end(), p.y.begin(), p.y.end());
        r.yuv.insert(r.yuv.end(), p.u.begin(), p.u.end());
        r.yuv.insert(r.yuv.end(), p.v.begin(), p.v.end());
    }
    return r;
}

namespace {

// Unsigned Exp-Golomb values from a NAL payload with its emulation prevention bytes removed.
struct UeReader
{
    // The payload with emulation prevention bytes removed, read from its most significant bit
    // first.
    std::vector<uint8_t> rbsp;
    size_t bit = 0;
    int Bit()
    {
        // Bits past the end read as 0.
        const int b = bit / 8 < rbsp.size() ? (rbsp[bit / 8] >> (7 - bit % 8)) & 1 : 0;
        ++bit;
        return b;
    }
    // Counts leading zeros (at most 32), reads that many more bits and returns 2^zeros-1 plus
    // them; bits 00111 give zeros=2, v=3 and a result of 6.
    int Ue()
    {
        int zeros = 0;
        while (Bit() == 0 && zeros < 32)
            ++zeros;
        int v = 0;
        for (int i = 0; i < zeros; ++i)
            v = (v << 1) | Bit();
        return (1 << zeros) - 1 + v;
    }
};

} // namespace

// Splits the stream at each 00 00 01 start code and reports each unit's type (low 5 bits of its
// header) and ref_idc (bits 5 and 6). For slice units of type 1, 2 and 5 it also reads the slice
// header's first two Exp-Golomb values, the first macroblock and the slice type.
std::vector<NalUnitSeen> ScanNalUnits(const std::vector<uint8_t> &s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            // Skips past the start code so its bytes are not scanned again.
            i += 2;
        }
    std::vector<NalUnitSeen> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            --end; // the zero byte of the next four-byte start code
        // A unit left empty after trimming is dropped.
        if (end <= starts[k])
            continue;
        NalUnitSeen u;
        u.type = s[starts[k]] & 31;
        u.ref_idc = (s[starts[k]] >> 5) & 3;
        if (u.type == 1 || u.type == 5 || u.type == 2) {
            UeReader r;
            for (size_t i = starts[k] + 1; i < end; ++i) {
                // A 03 after two zeros is an emulation prevention byte, and it is dropped only
                // when all three bytes lie after the header byte.
                if (i >= starts[k] + 3 && s[i] == 3 && s[i - 1] == 0 && s[i - 2] == 0)
                    continue;
                r.rbsp.push_back(s[i]);
            }
            u.first_mb = r.Ue();
            u.slice_type = r.Ue();
        }
        units.push_back(u);
    }
    return units;
}

// Sums the bytes of parameter set units of type 7 and 8, start codes included.
long long ParameterSetBytes(const std::vector<uint8_t> &s)
{
    std::vector<size_t> starts; // first byte of each start code
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A four-byte start code is counted from its leading zero.
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    long long bytes = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        size_t header = starts[k];
        // Steps over the zeros to the start code's 01, so the NAL header is the byte after it.
        while (header < end && s[header] == 0)
            ++header;
        // A start code with no header byte before the next unit or the end is skipped.
        if (header + 1 >= end)
            continue;
        const int type = s[header + 1] & 31;
        if (type == 7 || type == 8)
            bytes += static_cast<long long>(end - starts[k]);
    }
    return bytes;
}

// Returns the first index where the vectors differ. If one is a prefix of the other it returns the
// shorter length, and if they are identical it returns -1.
long long FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long long>(i);
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

} // namespace enctest
