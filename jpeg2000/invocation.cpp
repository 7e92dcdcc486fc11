// The encoder and decoder row loops. Components of different heights advance in sweeps, a
// component of half the height giving one row every second sweep, so rows of all components reach
// the pipeline interleaved as a line-based transform wants them. Tiles that overlap their
// neighbours share rows: the encoder reads such rows twice from its cache, the decoder averages
// the two reconstructions.
#include "jpeg2000/invocation.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/component_demix.h"
#include "jpeg2000/component_mix.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/stream_in.h"

#include "platform/messages.h"

#include <algorithm>

namespace zn::j2k {

namespace {
// Rounds v / 2^levels up for either sign: v = 5, levels = 1 gives (5 + 1) / 2 = 3, and v = -5
// gives -(5 / 2) = -2, the ceiling of -2.5.
int64_t CeilShiftLevels(int64_t v, int levels)
{
    const int64_t d = int64_t(1) << levels;
    return v >= 0 ? (v + d - 1) / d : -((-v) / d);
}

// Row r sits at slot r - first among the held buffers, so the caller must ask only for first <= r
// < first + held.
cache_row &HeldRow(component_row_state &s, int32_t r)
{
    return s.rows[size_t(r - s.first)];
}

// Appends a row buffer at the end of the held rows, reusing one dropped earlier.
cache_row &AppendRow(component_row_state &s)
{
    // Grows the buffer list only when every buffer is held; otherwise the slot at `held` is a
    // spare left behind by DropFront and keeps its old samples.
    if (s.held == static_cast<int32_t>(s.rows.size()))
        s.rows.emplace_back(size_t(s.width));
    return s.rows[size_t(s.held++)];
}

// The dropped buffer moves behind the held rows, where the next append takes it.
void DropFront(component_row_state &s)
{
    // The rotation moves the front buffer to slot held - 1, just behind the rows still held once
    // `held` drops by one, so buffers are recycled rather than freed.
    std::rotate(s.rows.begin(), s.rows.begin() + 1, s.rows.begin() + s.held);
    --s.held;
    ++s.first;
}
} // namespace

// Reads image rows strictly in order, appending every row between the last held one and r, so a
// row already read (for example one shared by overlapping tiles) comes from the cache and the
// reader is never rewound.
const cache_row &enc_row_cache(component_row_state &s, int c, int32_t r, image_line_reader &reader)
{
    if (r < s.first)
        local_error("The encoder's row cache was asked for row %d, which it has dropped already!", r);
    while (s.first + s.held <= r) {
        cache_row &row = AppendRow(s);
        reader.get_line(c, row.data(), s.width);
    }
    return HeldRow(s, r);
}

// Drops every held row up to `last`; the buffers stay allocated, so memory stays at the largest
// number of rows held at once.
void enc_drop_rows(component_row_state &s, int32_t last)
{
    while (s.held > 0 && s.first <= last)
        DropFront(s);
}

// Rows are appended in order up to r, like the encoder's cache, but nothing is read: the decoder
// writes the samples into them afterwards.
cache_row &dec_row_cache(component_row_state &s, int32_t r)
{
    if (r < s.first)
        local_error("The decoder's row cache was asked for row %d, which it has written out already!", r);
    while (s.first + s.held <= r) {
        // A new row comes cleared; one dropped earlier holds what it held.
        const bool spare = s.held < static_cast<int32_t>(s.rows.size());
        cache_row &row = AppendRow(s);
        // A spare buffer still holds a row that was already written out, so it is cleared before
        // the tile writes or averages into it.
        if (spare)
            std::fill(row.begin(), row.end(), 0);
    }
    return HeldRow(s, r);
}

namespace {
bool Covers(const flat_span &span, int32_t r)
{
    // Tests first_row <= r < first_row + rows.
    return r >= span.first_row && r - span.first_row < span.rows;
}

// Row r with its spans filled in (the spans of one row lie left to right, from the tiles of one row).
const int32_t *Assembled(component_row_state &s, int32_t r)
{
    // When no span covers row r, the held row is returned as it is, with no copy.
    const int32_t *row = HeldRow(s, r).data();
    bool any = false;
    for (const flat_span &span : s.spans)
        any = any || Covers(span, r);
    if (!any)
        return row;
    // Otherwise the row is rebuilt in s.line: samples from the held row fill the gaps between
    // spans and each span's value fills its columns. This needs the spans in left-to-right order,
    // and the returned pointer is only valid until the next call.
    s.line.resize(size_t(s.width));
    int32_t x = 0;
    for (const flat_span &span : s.spans)
        if (Covers(span, r)) {
            std::copy(row + x, row + span.x, s.line.begin() + x);
            std::fill_n(s.line.begin() + span.x, span.width, span.value);
            x = span.x + span.width;
        }
    std::copy(row + x, row + s.width, s.line.begin() + x);
    return s.line.data();
}

// Writes the spans into the held rows and forgets them.
void FillSpans(component_row_state &s)
{
    // Only the part of a span inside the held rows is written. A spanned tile still steps its rows
    // through dec_row_cache, so its rows are normally held at this point.
    for (const flat_span &span : s.spans)
        for (int32_t r = std::max(span.first_row, s.first);
             r < std::min(span.first_row + span.rows, s.first + s.held); ++r)
            std::fill_n(HeldRow(s, r).begin() + span.x, span.width, span.value);
    s.spans.clear();
}
} // namespace

void dec_emit_rows(component_row_state &s, int c, int32_t last, image_line_writer &writer)
{
    // Each emitted row goes out assembled with its spans and is then dropped; spans that end at or
    // before the new first row are finished and are removed.
    while (s.held > 0 && s.first <= last) {
        writer.put_line(c, Assembled(s, s.first), s.width);
        DropFront(s);
    }
    std::erase_if(s.spans, [&](const flat_span &span) { return span.first_row + span.rows <= s.first; });
}

namespace {
// The tile grid and each component's size on it, possibly at reduced resolution.
struct Layout
{
    int tile_rows = 0, tile_columns = 0, tiles = 0;
    int32_t largest_tile_width = 0;
};

// A component's height is the sum of the heights of the tiles in tile column 0, and its width is
// the sum of the widths of the tiles in tile row 0. The tile counts kept in the layout are those
// found for the last component.
Layout SetUp(coding_info &info, std::vector<component_row_state> &states, int discard)
{
    Layout l;
    int32_t tallest = 0;
    for (size_t c = 0; c < states.size(); ++c) {
        component_row_state &s = states[c];
        int rows = 0, columns = 0, t = 0;
        for (;; ++t) {
            int column = 0, row = 0;
            canvas_rect r;
            if (!info.get_tile_info(static_cast<int>(c), t, &column, &row, &r, nullptr, nullptr, nullptr))
                break;
            r = reduce_tile_rect(r, discard);
            if (column == 0) {
                s.height += r.rows;
                ++rows;
            }
            if (row == 0) {
                s.width += r.cols;
                ++columns;
            }
            l.largest_tile_width = std::max(l.largest_tile_width, r.cols);
        }
        l.tile_rows = rows;
        l.tile_columns = columns;
        l.tiles = t;
        tallest = std::max(tallest, s.height);
        // One entry per tile column: how many rows of the tile above, in that column, overlap the
        // current tile row.
        s.overlap_rows.assign(size_t(std::max(columns, 1)), 0);
    }
    for (component_row_state &s : states)
        s.rate = tallest > 0 ? float(s.height) / float(tallest) : 1.0f;
    return l;
}

// Geometry of tile t in every component at the start of the tile.
void StartTile(coding_info &info, std::vector<component_row_state> &states, int t, int discard)
{
    for (size_t c = 0; c < states.size(); ++c) {
        component_row_state &s = states[c];
        canvas_rect rect, widened;
        int precision = 0, reversible = 0, index = 0;
        info.get_tile_info(static_cast<int>(c), t, nullptr, nullptr, &rect, nullptr, nullptr, &precision);
        info.get_tile_component_info(static_cast<int>(c), &index, &widened, &reversible, &s.K);
        rect = reduce_tile_rect(rect, discard);
        widened = reduce_tile_rect(widened, discard);
        s.tile_height = rect.rows;
        s.tile_width = rect.cols;
        // The four margins say how far the widened rectangle reaches past the tile's own rectangle
        // on each side.
        s.top = rect.first_row - widened.first_row;
        s.left = rect.first_col - widened.first_col;
        s.bottom = (widened.first_row + widened.rows) - (rect.first_row + rect.rows);
        s.right = (widened.first_col + widened.cols) - (rect.first_col + rect.cols);
        // With a top margin the sweep starts one row above the tile (row -1); with a bottom margin
        // it ends one row below it (row tile_height).
        s.next = s.top ? -1 : 0;
        s.last = s.tile_height - 1 + (s.bottom ? 1 : 0);
        // Level offset -2^(precision-1), with the shift capped at 30: precision 8 gives -128.
        s.offset = precision > 0 ? -(int32_t(1) << std::min(precision - 1, 30)) : 0;
        s.phase = 0.0f;
    }
}

// Runs the sweeps of one tile: `row(c, r)` processes row r of component c.
template <class RowFunction> void Sweeps(std::vector<component_row_state> &states, RowFunction row)
{
    // Each sweep, every unfinished component subtracts its rate from its phase and takes a row
    // whenever the phase goes negative. At rate 0.5 the phase runs 0 → 0.5 (row), → 0 (none), →
    // 0.5 (row), so rows come every second sweep. The loop ends on a sweep in which every
    // component is past its last row.
    for (bool busy = true; busy;) {
        busy = false;
        for (size_t c = 0; c < states.size(); ++c) {
            component_row_state &s = states[c];
            if (s.next > s.last)
                continue;
            busy = true;
            s.phase -= s.rate;
            if (s.phase < 0) {
                s.phase += 1;
                row(static_cast<int>(c), s.next);
                ++s.next;
            }
        }
    }
}
} // namespace

canvas_rect reduce_tile_rect(const canvas_rect &r, int levels)
{
    if (levels <= 0)
        return r;
    canvas_rect out;
    // Each edge is mapped separately and the size is the difference of the mapped edges, so
    // neighbouring tiles still meet. Example: first_row 3, rows 5, levels 1 gives first 2, end
    // ceil(8 / 2) = 4, so 2 rows.
    out.first_row = static_cast<int32_t>(CeilShiftLevels(r.first_row, levels));
    out.first_col = static_cast<int32_t>(CeilShiftLevels(r.first_col, levels));
    out.rows = static_cast<int32_t>(CeilShiftLevels(int64_t(r.first_row) + r.rows, levels) - out.first_row);
    out.cols = static_cast<int32_t>(CeilShiftLevels(int64_t(r.first_col) + r.cols, levels) - out.first_col);
    return out;
}

namespace {
// Adapts component_mix to the line-sink interface by forwarding each call. The mix is held by
// reference and must outlive the sink.
class MixSink : public component_line_sink
{
public:
    explicit MixSink(component_mix &mix) : m_mix(mix) {}
    void push_line(const int32_t *line, int component, int width) override
    {
        m_mix.push_line(line, component, width);
    }
    void next_tile() override { m_mix.next_tile(); }

private:
    component_mix &m_mix;
};

// The same adapter for component_demix on the decoding side, including its flat-tile test.
class DemixSource : public component_line_source
{
public:
    explicit DemixSource(component_demix &demix) : m_demix(demix) {}
    void pull_line(int32_t *line, int component, int width) override
    {
        m_demix.pull_line(line, component, width);
    }
    void next_tile() override { m_demix.next_tile(); }
    bool flat_tile(const int32_t *rows, const int32_t *widths, int32_t *values) override
    {
        return m_demix.flat_tile(rows, widths, values);
    }

private:
    component_demix &m_demix;
};
} // namespace

std::unique_ptr<component_line_sink> as_line_sink(component_mix &mix)
{
    return std::make_unique<MixSink>(mix);
}

std::unique_ptr<component_line_source> as_line_source(component_demix &demix)
{
    return std::make_unique<DemixSource>(demix);
}

// Writes each component's rows and columns at dims[4c] and dims[4c + 1], leaving the other two
// entries of each group of four untouched. Returns the tile count found for the last component.
int reduced_image_dims(coding_info &info, int components, int discard, int *dims)
{
    int tiles = 0;
    for (int c = 0; c < components; ++c) {
        int64_t rows = 0, cols = 0;
        int t = 0;
        for (;; ++t) {
            int column = 0, row = 0;
            canvas_rect r;
            if (!info.get_tile_info(c, t, &column, &row, &r, nullptr, nullptr, nullptr))
                break;
            r = reduce_tile_rect(r, discard);
            if (column == 0)
                rows += r.rows;
            if (row == 0)
                cols += r.cols;
        }
        dims[4 * c] = static_cast<int>(rows);
        dims[4 * c + 1] = static_cast<int>(cols);
        tiles = t;
    }
    return tiles;
}

void encode_lines(coding_info &info, image_line_reader &reader, component_line_sink &mix, int components)
{
    std::vector<component_row_state> states(static_cast<size_t>(components));
    const Layout l = SetUp(info, states, 0);
    std::vector<int32_t> line(size_t(l.largest_tile_width) + 2);
    for (int tr = 0; tr < l.tile_rows; ++tr) {
        // Row indices are relative to the current tile row: rebasing `first` by the height of the
        // previous tile row turns that row's last rows into rows -1 and 0 of the new one.
        for (component_row_state &s : states) {
            if (tr > 0)
                s.first -= s.tile_height;
            s.column_offset = 0;
        }
        for (int tc = 0; tc < l.tile_columns; ++tc) {
            const int t = tr * l.tile_columns + tc;
            StartTile(info, states, t, 0);
            const bool last_column = tc == l.tile_columns - 1;
            Sweeps(states, [&](int c, int32_t r) {
                component_row_state &s = states[size_t(c)];
                // Rows are dropped only in the last tile column, because every column of a tile
                // row reads the same rows. Keeping rows after r - bottom - 1 keeps those the next
                // tile row reads after rebasing.
                if (last_column)
                    enc_drop_rows(s, r - s.bottom - 1);
                const cache_row &row = enc_row_cache(s, c, r, reader);
                const int n = s.left + s.tile_width + s.right;
                if (n > static_cast<int>(line.size()))
                    line.resize(size_t(n));
                const int from = s.column_offset - s.left;
                for (int i = 0; i < n; ++i) {
                    // Margin columns that lie outside the image repeat the nearest edge sample.
                    const int64_t x = int64_t(row[size_t(std::clamp(from + i, 0, s.width - 1))]) + s.offset;
                    // Applies the level offset, then scales by 2^K (shift capped at 31) or shifts
                    // right by -K with rounding: K = -2, x = 5 gives (5 + 2) >> 2 = 1.
                    line[size_t(i)] =
                        static_cast<int32_t>(s.K >= 0 ? x * (int64_t(1) << std::min(s.K, 31))
                                                      : (x + (int64_t(1) << (-s.K - 1))) >> -s.K);
                }
                mix.push_line(line.data(), c, n);
            });
            for (component_row_state &s : states)
                s.column_offset += s.tile_width;
            if (info.next_tile(0))
                mix.next_tile();
        }
    }
}

namespace {
// A decoded sample with its fraction bits and level offset taken off.
int64_t ImageSample(const component_row_state &s, int64_t x)
{
    // The inverse of the encoder's scaling: K = 2, x = 6 gives (6 + 2) >> 2 = 2. Subtracting the
    // negative offset then restores the unsigned range.
    return (s.K > 0 ? ((x + (int64_t(1) << (s.K - 1))) >> s.K) : x * (int64_t(1) << -s.K)) - s.offset;
}

// How the rows of a component's current tile reach the row cache.
enum class TileRows { kPulled, kFlat, kSpan };

// A tile without data decodes to flat rows. Where it neither averages with its neighbours' samples
// nor leaves samples for them to average with, it writes nothing: its columns become a span. A tile
// that reads what the tiles before it wrote needs their spans written out first.
std::vector<TileRows> PlanTile(std::vector<component_row_state> &states, component_line_source &demix, int tc,
                               std::vector<int32_t> &values)
{
    const size_t n = states.size();
    std::vector<int32_t> rows(n), widths(n);
    for (size_t c = 0; c < n; ++c) {
        // Counts include the margin rows and columns, which is what the sweeps will produce.
        rows[c] = states[c].last - states[c].next + 1;
        widths[c] = states[c].left + states[c].tile_width + states[c].right;
    }
    const bool flat = demix.flat_tile(rows.data(), widths.data(), values.data());
    std::vector<TileRows> how(n, TileRows::kPulled);
    for (size_t c = 0; c < n; ++c) {
        component_row_state &s = states[c];
        // A tile that reads neighbouring samples (through a margin above or on the left, or
        // through overlap from the tile on its left or above) needs any pending spans written into
        // the held rows first.
        const bool reads = s.top || s.left || s.overlap_columns || s.overlap_rows[size_t(tc)];
        if (reads)
            FillSpans(s);
        if (!flat)
            continue;
        how[c] = TileRows::kFlat;
        const int32_t x0 = std::max(s.column_offset, 0),
                      x1 = std::min(s.column_offset + s.tile_width, s.width);
        // A span is used only for a flat tile with no margins, no overlap on either side and a
        // non-empty clipped column range. Its first_row of 0 is relative to the tile row and is
        // rebased with the cache.
        if (reads || s.right || s.bottom || x1 <= x0 || s.tile_height <= 0)
            continue;
        how[c] = TileRows::kSpan;
        s.spans.push_back({0, s.tile_height, x0, x1 - x0, static_cast<int32_t>(ImageSample(s, values[c]))});
    }
    return how;
}
} // namespace

void decode_lines(coding_info &info, image_line_writer &writer, component_line_source &demix, int components,
                  int discard)
{
    std::vector<component_row_state> states(static_cast<size_t>(components));
    const Layout l = SetUp(info, states, discard);
    std::vector<int32_t> line(size_t(l.largest_tile_width) + 2);
    std::vector<int32_t> flat(static_cast<size_t>(components));
    for (int tr = 0; tr < l.tile_rows; ++tr) {
        // Spans are rebased together with the cache. overlap_columns is reset because a row's
        // first tile has no neighbour on its left.
        for (component_row_state &s : states) {
            if (tr > 0) {
                s.first -= s.tile_height;
                for (flat_span &span : s.spans)
                    span.first_row -= s.tile_height;
            }
            s.column_offset = 0;
            s.overlap_columns = 0;
        }
        for (int tc = 0; tc < l.tile_columns; ++tc) {
            const int t = tr * l.tile_columns + tc;
            StartTile(info, states, t, discard);
            const bool last_column = tc == l.tile_columns - 1;
            const std::vector<TileRows> how = PlanTile(states, demix, tc, flat);
            Sweeps(states, [&](int c, int32_t r) {
                component_row_state &s = states[size_t(c)];
                if (last_column)
                    dec_emit_rows(s, c, r - s.bottom - 1, writer);
                // Spanned rows are still stepped through the cache so that the held range
                // advances; their samples come from the span when they are emitted.
                cache_row &row = dec_row_cache(s, r);
                if (how[size_t(c)] == TileRows::kSpan)
                    return;
                const int n = s.left + s.tile_width + s.right;
                if (n > static_cast<int>(line.size()))
                    line.resize(size_t(n));
                if (how[size_t(c)] == TileRows::kFlat)
                    std::fill_n(line.begin(), n, flat[size_t(c)]);
                else
                    demix.pull_line(line.data(), c, n);
                const int from = s.column_offset - s.left;
                // overlap_rows[tc] is the tile above's bottom margin; rows r below it were also
                // written by that tile.
                const bool overlap_row = r < s.overlap_rows[size_t(tc)];
                for (int i = 0; i < n; ++i) {
                    const int64_t v = ImageSample(s, line[size_t(i)]);
                    const int at = from + i;
                    // Columns outside the image belong to no output sample and are discarded.
                    if (at < 0 || at >= s.width)
                        continue;
                    int32_t &out = row[size_t(at)];
                    const bool average = overlap_row || i < s.overlap_columns + s.left;
                    // Overlapped samples are averaged, rounding halves up: v = 3, out = 4 gives 4.
                    out = static_cast<int32_t>(average ? (v + out + 1) >> 1 : v);
                }
            });
            for (component_row_state &s : states) {
                s.column_offset += s.tile_width;
                // This tile's right and bottom margins become the overlap of the next tile to its
                // right and of the tile below it in this column.
                s.overlap_columns = s.right;
                s.overlap_rows[size_t(tc)] = s.bottom;
            }
            if (info.next_tile(0))
                demix.next_tile();
        }
    }
    // An unbounded last row flushes every row still held.
    for (size_t c = 0; c < states.size(); ++c)
        dec_emit_rows(states[c], static_cast<int>(c), INT32_MAX, writer);
}

bool check_encoder_arguments(command_line *args)
{
    if (!args)
        return false;
    // find gives -1 here when the argument is absent.
    const int no_trunc = args->find("-Cno_trunc", -1);
    const int iter = args->find("-iter", -1);
    if (iter >= 0 && no_trunc < 0)
        local_error(
            "The `-iter' argument must not be supplied without `-Cno_trunc', since otherwise the EBCOT "
            "coding algorithm and the compressor's invocation environment will both be implementing "
            "incompatible rate control algorithms!");
    const int tcq = args->find("-Qtcq", -1);
    if (tcq > 0)
        local_error("The `-Qtcq' argument takes no parameters!");
    // Returns true only when find gives 0 for -Qtcq; a positive result is reported as an error and
    // a negative one gives false.
    return tcq == 0;
}

bool dequantizer_is_tcq(stream_in &in)
{
    // When the header has no quantization-type element, the type is taken as 0.
    const int type = in.marker_elt_count(-1, elt::QuantizationType, 0) > 0
                         ? in.get_marker_val(-1, elt::QuantizationType, 0, 0)
                         : 0;
    // Type 0 gives false, type 2 gives true and type 1 shows a message and gives false; any other
    // value is reported as an invalid header.
    if (type == 0)
        return false;
    if (type == 2)
        return true;
    if (type == 1) {
        ShowMessage("(Jpeg2000Dlg - modify_dec_constructor: This message should not have appeared. Bug!");
        return false;
    }
    local_error("Invalid quantization flag in header!");
}

} // namespace zn::j2k
