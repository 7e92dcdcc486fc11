// Precinct and code-block partitions. A precinct boundary at level coordinate X lies at X / 2^s in
// a band s splits down, so in each band the precincts form a grid of (2^PPX >> s) samples whose
// origin is the level's origin carried down the band's branches; a block belongs to the precinct
// holding its first sample.
#include "jpeg2000/precinct_partition.h"

#include <algorithm>

namespace zn::j2k {

namespace {
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Carries a level coordinate down the band's branches: low-pass rounds up, high-pass down.
int32_t CarryDown(int32_t v, int band, int splits, bool vertical)
{
    for (int digit = splits - 1; digit >= 0; --digit) {
        int d = (band >> (2 * digit)) & 3;
        bool high = vertical ? (d & 2) != 0 : (d & 1) != 0;
        v = high ? v >> 1 : (v + 1) >> 1;
    }
    return v;
}

struct Axis
{
    int32_t start, length; // band extent
    int32_t grid, block;   // code-block grid origin and size
    int32_t origin, cell;  // precinct grid origin and size in the band
    int64_t first_cell;    // the level's first precinct cell
};

// Block starts and lengths along one axis, and each block's precinct (relative to the level's first).
void CutAxis(const Axis &a, std::vector<int32_t> &starts, std::vector<int32_t> &lengths,
             std::vector<int32_t> &cells)
{
    starts.clear();
    lengths.clear();
    cells.clear();
    if (a.length <= 0)
        return;
    int64_t at = a.start;
    const int64_t end = int64_t(a.start) + a.length;
    while (at < end) {
        int64_t next = a.grid + (FloorDiv(at - a.grid, a.block) + 1) * a.block;
        next = std::min(next, end);
        starts.push_back(static_cast<int32_t>(at - a.start));
        lengths.push_back(static_cast<int32_t>(next - at));
        cells.push_back(static_cast<int32_t>(FloorDiv(at - a.origin, a.cell) - a.first_cell));
        at = next;
    }
}

// Each precinct's first block and block count along one axis. The blocks' cells never decrease along
// it, so one walk serves every precinct: a scan from the first block for each would cost precincts x
// blocks, which a header of tiny precincts over a wide tile makes minutes.
void SpanCells(const std::vector<int32_t> &cells, int precincts, std::vector<int32_t> &first,
               std::vector<int32_t> &count)
{
    first.assign(size_t(precincts), 0);
    count.assign(size_t(precincts), 0);
    size_t at = 0;
    for (int p = 0; p < precincts; ++p) {
        while (at < cells.size() && cells[at] < p)
            ++at;
        first[size_t(p)] = static_cast<int32_t>(at);
        while (at < cells.size() && cells[at] == p)
            ++at;
        count[size_t(p)] = static_cast<int32_t>(at - size_t(first[size_t(p)]));
    }
}
} // namespace

bool level_block_size(const partition_level_input &in, int32_t *height, int32_t *width)
{
    const int s = in.level == 0 ? 0 : in.splits;
    const int64_t pw = int64_t(1) << in.ppx, ph = int64_t(1) << in.ppy;
    *width = static_cast<int32_t>(std::min<int64_t>(in.nominal_width, s > in.ppx ? 0 : pw >> s));
    *height = static_cast<int32_t>(std::min<int64_t>(in.nominal_height, s > in.ppy ? 0 : ph >> s));
    if (*width == 0 || *height == 0)
        return false;
    if (in.cell_width > 0)
        *width = std::min(*width, in.cell_width);
    if (in.cell_height > 0)
        *height = std::min(*height, in.cell_height);
    return true;
}

bool build_level_partition(const partition_level_input &in, partition_level &out)
{
    const int64_t pw = int64_t(1) << in.ppx, ph = int64_t(1) << in.ppy;
    const int64_t ex = FloorDiv(int64_t(in.rect.x0) - in.origin_x, pw) * pw;
    const int64_t ey = FloorDiv(int64_t(in.rect.y0) - in.origin_y, ph) * ph;
    const int64_t offset_x = int64_t(in.rect.x0) - in.origin_x - ex; // into the first cell
    const int64_t offset_y = int64_t(in.rect.y0) - in.origin_y - ey;
    out.precincts_across =
        static_cast<int32_t>(std::max<int64_t>(1, (in.rect.width + offset_x + pw - 1) / pw));
    out.precincts_down =
        static_cast<int32_t>(std::max<int64_t>(1, (in.rect.height + offset_y + ph - 1) / ph));
    const int64_t scale_x = int64_t(in.sub_x) << (in.levels - in.level);
    const int64_t scale_y = int64_t(in.sub_y) << (in.levels - in.level);
    out.precinct_x.clear();
    out.precinct_y.clear();
    for (int py = 0; py < out.precincts_down; ++py)
        for (int px = 0; px < out.precincts_across; ++px) {
            int64_t x = px == 0 ? in.rect.x0 : in.origin_x + ex + px * pw;
            int64_t y = py == 0 ? in.rect.y0 : in.origin_y + ey + py * ph;
            out.precinct_x.push_back(static_cast<int32_t>(x * scale_x));
            out.precinct_y.push_back(static_cast<int32_t>(y * scale_y));
        }

    if (!level_block_size(in, &out.block_height, &out.block_width))
        return false;
    const int s = in.level == 0 ? 0 : in.splits;
    const int64_t band_cell_w = pw >> std::min(s, in.ppx), band_cell_h = ph >> std::min(s, in.ppy);

    out.bands.assign(in.bands.size(), partition_band{});
    std::vector<int32_t> cx, cy;
    for (size_t k = 0; k < in.bands.size(); ++k) {
        const partition_band_input &b = in.bands[k];
        partition_band &pb = out.bands[k];
        const int32_t oxb = CarryDown(in.origin_x, b.index, s, false);
        const int32_t oyb = CarryDown(in.origin_y, b.index, s, true);
        const int64_t level_first_x = FloorDiv(int64_t(in.rect.x0) - in.origin_x, pw);
        const int64_t level_first_y = FloorDiv(int64_t(in.rect.y0) - in.origin_y, ph);
        CutAxis(Axis{b.rect.x0, b.rect.width, b.grid_x, out.block_width, oxb,
                     static_cast<int32_t>(band_cell_w), level_first_x},
                pb.column_x, pb.column_width, cx);
        CutAxis(Axis{b.rect.y0, b.rect.height, b.grid_y, out.block_height, oyb,
                     static_cast<int32_t>(band_cell_h), level_first_y},
                pb.row_y, pb.row_height, cy);
        pb.blocks_across = static_cast<int32_t>(pb.column_x.size());
        pb.blocks_down = static_cast<int32_t>(pb.row_y.size());
        // Precinct (py, px) holds the block rows whose cell is py and the block columns whose cell is px.
        SpanCells(cy, out.precincts_down, pb.row_first, pb.row_count);
        SpanCells(cx, out.precincts_across, pb.column_first, pb.column_count);
    }
    return true;
}

} // namespace zn::j2k
