// Damaged copies of a stream judged against the intact decode (see the header).
#include "cut_judge.h"

#include "h264dec/decoder_state.h"
#include "h264dec/nal_dispatch.h"
#include "h264dec/nalu_input.h"
#include "h264dec/picture_control.h"
#include "h264dec/picture_output.h"
#include "h264dec/slice_header.h"
#include "h264enc/support/encoder_fixture.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

namespace cutcheck {

namespace {

// The memory source seen through a counter of the bytes it has given, so the intact decode can tell
// where each frame's last slice ends: picture control reads no further than that.
class Counting : public NaluSource
{
public:
    // Wraps the source and keeps its own count of bytes consumed; the wrapped source is owned here
    // and reached only through the three overrides.
    explicit Counting(std::unique_ptr<NaluSource> source) : m_source(std::move(source)) {}
    int GetByte() override
    {
        const int c = m_source->GetByte();
        // A negative return carries no byte, so it leaves the count unchanged.
        m_position += c >= 0;
        return c;
    }
    int Read(uint8_t *dst, int n) override
    {
        const int got = m_source->Read(dst, n);
        // A negative result is clamped to zero so that a failed read never moves the count
        // backwards.
        m_position += static_cast<size_t>(std::max(got, 0));
        return got;
    }
    bool SeekBack(int n) override
    {
        // The count moves back only when the wrapped source actually seeks, so it stays equal to
        // the bytes consumed.
        if (!m_source->SeekBack(n))
            return false;
        m_position -= static_cast<size_t>(n);
        return true;
    }
    size_t Position() const { return m_position; }

private:
    std::unique_ptr<NaluSource> m_source;
    size_t m_position = 0;
};

// Decodes the intact stream one picture at a time. Each time the picture decode returns 2, it
// records the byte count reached so far. The counters are cleared before the next picture.
std::set<size_t> FrameEnds(const std::vector<uint8_t> &stream)
{
    std::set<size_t> ends;
    H264DecoderState dec;
    h264test::RecordingSink sink;
    dec.sink = &sink;
    auto counting = std::make_unique<Counting>(NaluMemory(stream));
    // The raw pointer is taken before ownership moves into the decoder state. It stays usable
    // while `dec` lives, which covers the whole loop.
    const Counting *position = counting.get();
    dec.bitsfile = std::move(counting);
    try {
        // The loop stops at the first return other than 2. An abort also ends it, and the ends
        // found so far are still returned.
        while (h264dec_decode_picture(dec, false) == 2) {
            ends.insert(position->Position());
            dec_clear_picture_counters(dec);
        }
    } catch (const zn::RunAborted &) {
    }
    return ends;
}

// Where each slice unit's macroblock data starts: its payload's bytes of slice header (the data starts
// on a byte in CABAC, and a header seldom holds an emulation byte), after the unit's header byte.
std::vector<size_t> DataOffsets(const std::vector<uint8_t> &stream)
{
    // Holds one offset per slice unit, in the order the decoder reads them. SliceUnits pairs these
    // with its own slice list by index.
    std::vector<size_t> offsets;
    H264DecoderState dec;
    dec.bitsfile = NaluMemory(stream);
    NaluPtr nalu = dec_AllocNALU(kNaluCapacity);
    try {
        while (h264dec_next_slice_unit(dec, nalu.get())) {
            h264dec_read_slice_unit(dec, *nalu);
            // Rounds the header's bit length up to whole bytes and adds the unit header byte. For
            // example, a bit offset of 21 gives (21+7)/8 = 3, plus 1, so the data starts 4 bytes
            // after the header byte.
            offsets.push_back(1 + static_cast<size_t>(dec.slice.partitions[0].bitstream->bit_offset + 7) / 8);
            h264dec_update_poc_state(dec);
            ++dec.img.number;
        }
    } catch (const zn::RunAborted &) {
    }
    return offsets;
}

bool Same(const h264test::Picture &a, const h264test::Picture &b)
{
    // Pictures match only when the size and all three planes are equal.
    return a.w == b.w && a.h == b.h && a.y == b.y && a.u == b.u && a.v == b.v;
}

// Whether `shown` are the first pictures of `intact` (decoding order), or all of them when `all`.
bool Prefix(const std::vector<h264test::Picture> &intact, const std::vector<h264test::Picture> &shown,
            bool all)
{
    // More shown pictures than intact ones can never be a prefix. With `all`, the counts must also
    // be equal.
    if (shown.size() > intact.size() || (all && shown.size() != intact.size()))
        return false;
    for (size_t k = 0; k < shown.size(); ++k)
        if (!Same(intact[k], shown[k]))
            return false;
    return true;
}

// Whether `shown` (output order) is a subsequence of `intact`: the run shows nothing the intact decode
// does not.
bool Subsequence(const std::vector<h264test::Picture> &intact, const std::vector<h264test::Picture> &shown)
{
    // Works greedily. For each shown picture, it scans forward in `intact` to a match and then
    // steps past it, so each intact picture is used at most once. For intact A B C, shown A C
    // passes (matches at 0 and 2), while shown C A fails (after C, k reaches 3).
    size_t k = 0;
    for (const h264test::Picture &p : shown) {
        while (k < intact.size() && !Same(intact[k], p))
            ++k;
        if (k == intact.size())
            return false;
        ++k;
    }
    return true;
}

void Fault(Tally &t, const std::string &what)
{
    // Keeps at most 8 fault texts. The counters still count every case.
    if (t.faults.size() < 8)
        t.faults.push_back(what);
}

} // namespace

// Adds every counter and merges message counts by text. Faults go through Fault, so the 8-entry
// cap holds across merges too.
void Tally::Add(const Tally &t)
{
    runs += t.runs;
    told += t.told;
    silent_whole += t.silent_whole;
    silent_differ += t.silent_differ;
    shown_damaged += t.shown_damaged;
    extra_messages += t.extra_messages;
    unwritten += t.unwritten;
    miscounted += t.miscounted;
    misnamed += t.misnamed;
    for (const auto &[text, n] : t.messages)
        messages[text] += n;
    for (const std::string &f : t.faults)
        Fault(*this, f);
}

std::string Tally::Line() const
{
    return zn::Format("%d runs: %d told, %d silent and whole, %d silent with pictures that differ, %d told "
                      "after showing a damaged picture, %d with more than one message, %d told without "
                      "writing every whole picture, %d with a count that is not the pictures written, %d "
                      "misnamed",
                      runs, told, silent_whole, silent_differ, shown_damaged, extra_messages, unwritten,
                      miscounted, misnamed);
}

std::string Tally::Messages() const
{
    // Counts are negated so that the ascending sort lists the most frequent message first, with
    // ties in text order. For example, b:5, a:3, x:3 prints as b, a, x.
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto &[text, n] : messages)
        byCount.push_back({-n, text});
    std::sort(byCount.begin(), byCount.end());
    std::string out;
    for (const auto &[n, text] : byCount)
        out += zn::Format("    %6d  %s\n", -n, text.c_str());
    return out;
}

bool Misnamed(const std::string &message)
{
    // True when the message contains any of these phrases.
    for (const char *wrong :
         {"must be followed by its bottom field", "must start with its top field", " out of range ",
          "unexpected ", "Invalid Slice Type", "invalid (uninitialized)"})
        if (message.find(wrong) != std::string::npos)
            return true;
    return false;
}

std::vector<Unit> Units(const std::vector<uint8_t> &stream)
{
    std::vector<Unit> all;
    // Finds each 00 00 01 start code that still has a header byte after it. When a zero comes just
    // before it, `code` includes that zero as a four-byte start code. The type is the header's low
    // 5 bits and ref_idc is bits 5–6. For example, 00 00 00 01 65 matches at k=1, giving code 0,
    // header 4, type 5 and ref_idc 3.
    for (size_t k = 0; k + 3 < stream.size(); ++k)
        if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1)
            all.push_back({k > 0 && stream[k - 1] == 0 ? k - 1 : k, k + 3, 0, stream[k + 3] & 0x1f,
                           (stream[k + 3] >> 5) & 3});
    for (size_t u = 0; u < all.size(); ++u)
        all[u].end = u + 1 < all.size() ? all[u + 1].code : stream.size();
    return all;
}

std::vector<SliceUnit> SliceUnits(const std::vector<uint8_t> &stream)
{
    const std::set<size_t> frameEnds = FrameEnds(stream);
    const std::vector<size_t> data = DataOffsets(stream);
    std::vector<SliceUnit> slices;
    for (const Unit &u : Units(stream)) {
        // Keeps only slice units, the H.264 types 1 (non-IDR) and 5 (IDR).
        if (u.type != 1 && u.type != 5)
            continue;
        SliceUnit s;
        s.code = u.code;
        s.header = u.header;
        s.end = u.end;
        // A unit ends a frame when the intact decode recorded a picture ending exactly at its last
        // byte.
        s.ends_frame = frameEnds.count(s.end) > 0;
        // Pairs the k-th slice here with the k-th offset from DataOffsets. When no offset exists,
        // it falls back to the byte after the header. It is clamped so that `data` never passes
        // `end`.
        s.data = std::min(s.header + (slices.size() < data.size() ? data[slices.size()] : 1), s.end);
        s.reference = u.ref_idc != 0;
        slices.push_back(s);
    }
    return slices;
}

std::vector<uint8_t> SliceLessBytes(const std::vector<uint8_t> &stream, const SliceUnit &unit, size_t bytes)
{
    // Drops the last `bytes` bytes of the unit, including any trailing zeros, and keeps everything
    // before and after them. This needs bytes ≤ unit.end.
    std::vector<uint8_t> out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(unit.end - bytes));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(unit.end), stream.end());
    return out;
}

std::vector<uint8_t> SlicesDeleted(const std::vector<uint8_t> &stream, const SliceUnit &first,
                                   const SliceUnit &last)
{
    // Removes every byte from the first unit's start code through the last unit's end, so that no
    // start code of those units remains.
    std::vector<uint8_t> out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(first.code));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(last.end), stream.end());
    return out;
}

std::string Judge(const h264test::DecodeRunResult &intact, const std::vector<uint8_t> &damaged,
                  int whole_frames, const std::string &where, Tally &tally)
{
    // Returns the failure message, or an empty string for a silent run. A whole_frames of -1
    // expects the full intact decode, while n ≥ 0 expects exactly n whole pictures.
    const h264test::DecodeRunResult r = h264test::DecodeRun(damaged);
    ++tally.runs;
    const std::vector<h264test::Picture> &decoded = r.sink->decoded, &output = r.sink->output;
    if (r.failed) {
        ++tally.told;
        // Digits become '#', so messages that differ only in numbers are counted together. For
        // example, "after 12 whole pictures" is counted as "after # whole pictures".
        ++tally.messages[std::regex_replace(r.message, std::regex("[0-9]+"), "#")];
        if (r.messages_shown != 1) {
            ++tally.extra_messages;
            Fault(tally, where + zn::Format(": %d messages", r.messages_shown));
        }
        // A run that ends in a message may show fewer pictures, but each one must be intact: the
        // decoded ones a prefix of the intact decode, the output ones a subsequence of it.
        if (!Prefix(intact.sink->decoded, decoded, false) || !Subsequence(intact.sink->output, output)) {
            ++tally.shown_damaged;
            Fault(tally, where + ": a damaged picture shown before the message " + r.message);
        }
        // Damage ends the run as the stream's end does: every picture decoded whole is written.
        if (output.size() != decoded.size()) {
            ++tally.unwritten;
            Fault(tally,
                  where + zn::Format(": %zu of %zu whole pictures written, ", output.size(), decoded.size()) +
                      r.message);
        }
        std::smatch m;
        int count = -1;
        // Reads the picture count the message claims. The phrases for "no picture yet" mean 0, and
        // a message with neither phrase keeps -1 and is not checked.
        if (std::regex_search(r.message, m, std::regex("after ([0-9]+) whole picture")))
            count = std::stoi(m[1]);
        else if (std::regex_search(r.message,
                                   std::regex("(inside|before) its first picture|before any whole picture")))
            count = 0;
        if (count >= 0 && static_cast<size_t>(count) != output.size()) {
            ++tally.miscounted;
            Fault(tally, where + zn::Format(": %zu pictures written, ", output.size()) + r.message);
        }
        return r.message;
    }
    // With -1, a silent run must reproduce the whole intact decode and output. Otherwise it must
    // decode exactly whole_frames intact pictures and write all of them.
    const bool whole = whole_frames < 0
                           ? Prefix(intact.sink->decoded, decoded, true) &&
                                 Subsequence(intact.sink->output, output) &&
                                 output.size() == intact.sink->output.size()
                           : decoded.size() == static_cast<size_t>(whole_frames) &&
                                 Prefix(intact.sink->decoded, decoded, false) &&
                                 Subsequence(intact.sink->output, output) && output.size() == decoded.size();
    if (whole) {
        ++tally.silent_whole;
        return {};
    }
    // A silent run that does not meet the expectation above is a fault.
    ++tally.silent_differ;
    Fault(tally, where + zn::Format(": no message, %zu pictures decoded", decoded.size()));
    return {};
}

std::vector<uint8_t> EncoderStream(int w, int h, int frames, const std::vector<std::string> &settings)
{
    zntest::ScratchDir dir;
    if (!zntest::WriteFileBytes(dir.File("in.yuv"), enctest::SyntheticPan(w, h, frames, 1, 1))) {
        ADD_FAILURE() << "cannot write the source";
        return {};
    }
    auto v = enctest::DialogValues(dir.File("in.yuv"), w, h, frames, dir.File("out.264"));
    v.QPFirstFrame = v.QPRemainingFrame = 24;
    v.QPBPicture = 26;
    // The dialog's values count the frames to code: B pictures and skips are set there, not in the lines.
    v.NumberBFrames = v.FrameSkip = 0;
    for (const std::string &line : settings) {
        int value = 0;
        // These two setting lines are also copied into the dialog values, where a later line
        // overrides an earlier one. All lines still go to WriteSettings.
        if (std::sscanf(line.c_str(), "NumberBFrames = %d", &value) == 1)
            v.NumberBFrames = value;
        if (std::sscanf(line.c_str(), "FrameSkip = %d", &value) == 1)
            v.FrameSkip = value;
    }
    const enctest::EncodeResult e = enctest::Encode(enctest::WriteSettings(dir.Path(), v, settings));
    if (!e.ok) {
        ADD_FAILURE() << e.message;
        return {};
    }
    const std::vector<unsigned char> bytes = zntest::ReadFileBytes(dir.File("out.264"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

namespace {

void JudgeName(const std::string &message, const std::string &where, Tally &t)
{
    // A silent run's empty message contains none of the phrases, so only told runs can count as
    // misnamed.
    if (!Misnamed(message))
        return;
    ++t.misnamed;
    Fault(t, where + ": " + message);
}

// A damage that only a message may follow: a silent run is a fault even where it shows the intact
// pictures it holds.
void JudgeTold(const h264test::DecodeRunResult &intact, const std::vector<uint8_t> &damaged,
               const std::string &where, Tally &t)
{
    // Uses a separate tally so that a silent result can be reclassified before it is merged. With
    // whole_frames 0, a silent run counts as whole only when it decoded nothing, and that case is
    // then turned into a fault here.
    Tally one;
    JudgeName(Judge(intact, damaged, 0, where, one), where, one);
    if (one.silent_whole) {
        one.silent_whole = 0;
        ++one.silent_differ;
        Fault(one, where + ": no message for a damaged stream");
    }
    t.Add(one);
}

} // namespace

Tally SweepSliceEnds(const std::vector<uint8_t> &stream)
{
    Tally t;
    const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
    const std::vector<SliceUnit> units = SliceUnits(stream);
    for (size_t u = 0; u < units.size(); ++u)
        for (size_t bytes = 1; bytes <= 4 && units[u].header + bytes < units[u].end; ++bytes) {
            const std::string where = zn::Format("slice unit %zu less %zu bytes", u, bytes);
            JudgeName(Judge(intact, SliceLessBytes(stream, units[u], bytes), -1, where, t), where, t);
        }
    return t;
}

Tally SweepDeletedReferences(const std::vector<uint8_t> &stream)
{
    Tally t;
    const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
    const std::vector<SliceUnit> units = SliceUnits(stream);
    int frame = 0;
    // Groups slice units into frames, each ending at a unit that ends a frame. The last group ends
    // at the final unit even without that mark, and `frame` counts groups in decoding order.
    for (size_t first = 0; first < units.size(); ++frame) {
        size_t last = first;
        while (last + 1 < units.size() && !units[last].ends_frame)
            ++last;
        if (units[first].reference) {
            const std::vector<uint8_t> damaged = SlicesDeleted(stream, units[first], units[last]);
            const std::string where =
                zn::Format("reference picture %d (slice units %zu to %zu) deleted", frame, first, last);
            // Deleting the final frame leaves a valid, shorter stream, so exactly the `frame`
            // pictures before it must decode. With 5 frames, deleting frame 4 expects 4.
            if (last + 1 == units.size())
                Judge(intact, damaged, frame, where, t); // the stream is whole, one picture shorter
            else
                JudgeTold(intact, damaged, where, t);
        }
        first = last + 1;
    }
    return t;
}

Tally SweepFlips(const std::vector<uint8_t> &stream, size_t drop, bool last_of_frame, uint8_t mask)
{
    Tally t;
    const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
    const std::vector<SliceUnit> units = SliceUnits(stream);
    for (size_t u = 0; u < units.size(); ++u) {
        // Skips units with no data byte left after the drop, and units that do not end a frame
        // when `last_of_frame` is set.
        if ((last_of_frame && !units[u].ends_frame) || units[u].data + drop >= units[u].end)
            continue;
        const std::vector<uint8_t> shorter = SliceLessBytes(stream, units[u], drop);
        for (size_t k = units[u].data; k < units[u].end - drop; ++k) {
            std::vector<uint8_t> damaged = shorter;
            // A zero mask flips one bit chosen by position: k%8 = 0 flips 0x80 and k%8 = 3 flips
            // 0x10. Any other mask is applied as given.
            damaged[k] ^= mask ? mask : static_cast<uint8_t>(0x80 >> (k % 8));
            Judge(intact, damaged, -1,
                  zn::Format("slice unit %zu less %zu bytes, byte %zu changed", u, drop, k), t);
        }
    }
    return t;
}

Tally SweepCuts(const std::vector<uint8_t> &stream, size_t first, size_t step)
{
    Tally t;
    const h264test::DecodeRunResult intact = h264test::DecodeRun(stream);
    const std::vector<SliceUnit> units = SliceUnits(stream);
    const std::vector<Unit> all = Units(stream);
    // A step of 0 is treated as 1 so that the loop always advances.
    for (size_t cut = first; cut < stream.size(); cut += std::max<size_t>(step, 1)) {
        // Whole frames before the cut; -2 when the cut leaves part of a slice unit, or a frame without
        // its last slices, which the run must tell.
        int frames = 0;
        bool clean = true;
        // Counts the frames finished before the cut and stops at the first unit that is not wholly
        // before it. The cut is unclean when it lands after that unit's header byte, or when the
        // preceding unit left its frame unfinished. For example, with frame ends at 100 and 180
        // and a second header at 104, a cut at 150 gives 1 frame and is unclean.
        for (const SliceUnit &s : units) {
            if (s.end <= cut) {
                frames += s.ends_frame;
                continue;
            }
            if (s.header < cut)
                clean = false;
            else if (&s != &units.front() && !(&s - 1)->ends_frame && (&s - 1)->end <= cut)
                clean = false;
            break;
        }
        // A parameter set that lost bytes of its payload (up to its last nonzero byte, the stop bit's) is
        // cut as well, wherever it stands.
        for (const Unit &u : all)
            if ((u.type == 7 || u.type == 8) && u.header < cut && cut < u.end) {
                // Moves back past trailing zeros, so a cut that removes only those zeros stays
                // clean. For example, header 20, end 30 and zero bytes at 28–29 give data 28: a
                // cut at 28 is clean, while one at 27 is not.
                size_t data = u.end;
                while (data > u.header + 1 && stream[data - 1] == 0)
                    --data;
                clean = clean && cut >= data;
            }
        const std::vector<uint8_t> prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::string where = zn::Format("cut at byte %zu", cut);
        // A clean prefix must decode exactly `frames` pictures, silently or with a correct
        // message.
        if (clean)
            Judge(intact, prefix, frames, where, t);
        else // damage inside a frame or a parameter set: only a message will do
            JudgeTold(intact, prefix, where, t);
    }
    return t;
}

} // namespace cutcheck
