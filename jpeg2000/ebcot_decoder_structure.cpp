// The decoder's tile structures: levels, bands, precinct and code-block partitions, precinct-bands
// with their tag trees, code-blocks with room for their passes, and the packet sequence. Every value
// from the code-stream is checked, and the structures' size against a memory cap, before anything
// is allocated.
#include "jpeg2000/ebcot_decoder.h"

#include "jpeg2000/block_buffer_pool.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/packet_decoder.h"
#include "jpeg2000/packet_sequence.h"
#include "jpeg2000/precinct_partition.h"
#include "jpeg2000/stream_in.h"

#include <algorithm>

namespace zn::j2k {

namespace {
// Returns the element's value at `index` for this tile and instance when the stream holds more
// than `index` values of it, and `fallback` otherwise. For example, an absent Xcb gives 4, which
// makes code-blocks 64 samples wide.
int32_t ValueOr(stream_in &in, int tile, const char *description, int instance, int index, int32_t fallback)
{
    return in.marker_elt_count(tile, description, instance) > index
               ? in.get_marker_val(tile, description, instance, index)
               : fallback;
}

// Ceiling division for a numerator that is not negative, with 0 for a divisor that is not
// positive. For example, 10 and 4 give (10 + 3) / 4 = 3.
int64_t CeilDivPositive(int64_t a, int64_t b)
{
    return b <= 0 ? 0 : (a + b - 1) / b;
}

// a x b for counts that are not negative, held at just above the memory cap: a header can declare
// counts whose true product no 64-bit integer holds, and the estimate must still exceed the cap then.
int64_t CappedProduct(int64_t a, int64_t b)
{
    // One above the cap, so a saturated product always fails the cap test.
    constexpr int64_t over = ebcot_decoder::kMemoryCap + 1;
    if (a <= 0 || b <= 0)
        return 0;
    // Comparing a with over / b finds an overflowing product before it is multiplied. For example,
    // 2^40 x 2^40 returns `over` without multiplying.
    return a > over / b ? over : std::min(a * b, over);
}

// Never returns: local_error is declared no-return here, so callers may go on as if the check
// passed. The message gives the cap in megabytes.
[[noreturn]] void TooBig(int tile)
{
    local_error("The code-stream's partitions of tile %d would need more than %lld MB of decoder memory; the "
                "stream is "
                "damaged or asks for far too many precincts or code-blocks!",
                tile, static_cast<long long>(ebcot_decoder::kMemoryCap >> 20));
}

// The level's precinct grid and its bands' block grids, from its partition. The precinct records,
// the blocks and each precinct's share of them are made with the first packet that reaches them.
void ApplyPartition(dec_level &lv, partition_level &out)
{
    lv.precincts_across = out.precincts_across;
    lv.precincts_down = out.precincts_down;
    for (size_t k = 0; k < lv.bands.size(); ++k) {
        dec_band &band = lv.bands[k];
        partition_band &pb = out.bands[k];
        band.blocks_across = pb.blocks_across;
        band.blocks_down = pb.blocks_down;
        band.precincts_across = out.precincts_across;
        // Every block lies in exactly one precinct: its rows and columns take that precinct's.
        band.row_precinct.assign(pb.row_y.size(), 0);
        band.column_precinct.assign(pb.column_x.size(), 0);
        // Rows take precinct numbers only when the band has some block column, and columns only
        // when it has some block row. A band with no blocks in one direction therefore keeps all
        // zeros.
        const bool rows =
            std::any_of(pb.row_count.begin(), pb.row_count.end(), [](int32_t n) { return n > 0; });
        const bool columns =
            std::any_of(pb.column_count.begin(), pb.column_count.end(), [](int32_t n) { return n > 0; });
        for (size_t py = 0; py < pb.row_first.size() && columns; ++py)
            for (int32_t r = pb.row_first[py]; r < pb.row_first[py] + pb.row_count[py]; ++r)
                band.row_precinct[size_t(r)] = static_cast<int32_t>(py);
        for (size_t px = 0; px < pb.column_first.size() && rows; ++px)
            for (int32_t c = pb.column_first[px]; c < pb.column_first[px] + pb.column_count[px]; ++c)
                band.column_precinct[size_t(c)] = static_cast<int32_t>(px);
        // pb is moved only after its row and column lists have been read; out.bands is not used
        // again.
        band.grid = std::move(pb);
    }
    // The corner lists are moved out of the partition, so `out` holds no corners after this.
    lv.corner_x = std::move(out.precinct_x);
    lv.corner_y = std::move(out.precinct_y);
}

// The memory the tile's partitions would take, against the cap, before anything is built. Every term
// is capped, and the sum is checked after each one, so the estimate stays far from the 64-bit limit
// whatever the header says.
void CheckPartitionMemory(const dec_tile &tile)
{
    // Running total in bytes. `add` caps each term and calls TooBig as soon as the sum passes the
    // cap.
    int64_t bytes = 0;
    auto add = [&](int64_t count, int64_t each) {
        bytes += CappedProduct(count, each);
        if (bytes > ebcot_decoder::kMemoryCap)
            TooBig(tile.index);
    };
    for (const dec_component &comp : tile.components)
        for (const dec_level &lv : comp.level_records) {
            // Precinct sizes come from exponents that BuildComponent has already held to 0..15, so
            // the shifts stay small.
            const int64_t pw = int64_t(1) << lv.ppx, ph = int64_t(1) << lv.ppy;
            // The precinct count is ceil(width / pw) + 1 times ceil(height / ph) + 1; the + 1
            // allows for a grid that does not start on a precinct edge. For example, a 256 x 256
            // level with 2^15 precincts counts 2 x 2 = 4. Each precinct is charged its record, 12
            // bytes per layer and one precinct-band record per band.
            add(CappedProduct(CeilDivPositive(lv.rect.width, pw) + 1,
                              CeilDivPositive(lv.rect.height, ph) + 1),
                int64_t(sizeof(dec_precinct)) + int64_t(tile.layers) * 12 +
                    int64_t(lv.bands.size()) * int64_t(sizeof(dec_precinct_band)));
            for (const dec_band &b : lv.bands) {
                // A code-block is never larger than its precinct, so the nominal size is clamped
                // to the precinct size.
                const int64_t bw = std::min<int64_t>(comp.nominal_width, pw),
                              bh = std::min<int64_t>(comp.nominal_height, ph);
                // The block count is the smaller of two estimates: one with 4 x 4 blocks and one
                // with the clamped size. For a 100-wide band with 64-wide blocks, the second gives
                // ceil(100 / 64) + 1 = 3 columns.
                const int64_t blocks = std::min(CappedProduct(CeilDivPositive(b.rect.width, 4) + 1,
                                                              CeilDivPositive(b.rect.height, 4) + 1),
                                                CappedProduct(CeilDivPositive(b.rect.width, bw) + 1,
                                                              CeilDivPositive(b.rect.height, bh) + 1));
                add(blocks, int64_t(sizeof(dec_block)) + 94 * int64_t(sizeof(dec_pass_run)) + 64);
            }
        }
}

// Describes the tile to the packet sequence. Each precinct's position is read from its level's
// corner lists.
sequence_input SequenceInput(const dec_tile &tile)
{
    return make_sequence_input(tile, [](const dec_level &lv, int32_t p) {
        return std::pair<int32_t, int32_t>{lv.corner_x[size_t(p)], lv.corner_y[size_t(p)]};
    });
}
} // namespace

// m_info is only ever stepped forward. To go back, next_tile(1) is called and the cursor is taken
// as 0, and then next_tile(0) steps forward. For example, from cursor 5 to tile 2 this is one
// reset and two steps.
void ebcot_decoder::MoveInfoTo(int tile)
{
    if (tile < m_info_cursor) {
        m_info->next_tile(1);
        m_info_cursor = 0;
    }
    while (m_info_cursor < tile) {
        m_info->next_tile(0);
        ++m_info_cursor;
    }
}

void ebcot_decoder::BuildComponent(dec_tile &tile, dec_component &comp)
{
    const int c = comp.component;
    // Fills the component's rectangle within this tile and its subsampling factors.
    m_info->get_tile_info(c, tile.index, nullptr, nullptr, &comp.rect, &comp.sub_x, &comp.sub_y, nullptr);
    enc_rect widened;
    int reversible = 0, frac = 0, index = 0;
    comp.levels = m_info->get_tile_component_info(c, &index, &widened, &reversible, &frac);
    if (comp.levels < 0 || comp.levels > 32)
        local_error("The code-stream gives component %d %d decomposition levels; at most 32 are supported!",
                    c, comp.levels);
    // A widened rectangle that differs from the component's own in any edge or size marks the
    // whole tile as overlapping.
    if (widened.height != comp.rect.height || widened.width != comp.rect.width ||
        widened.y0 != comp.rect.y0 || widened.x0 != comp.rect.x0)
        tile.overlap = true;
    // Discarded levels come off the top. For example, 5 levels with 2 discarded keep 3, and
    // discarding 6 is refused.
    comp.kept_levels = comp.levels - m_discard;
    if (comp.kept_levels < 0)
        local_error(
            "The current codestream does not support sufficient resolution scalability for the requested "
            "reduction in resolution.  At most %d resolution levels may be discarded!",
            comp.levels);
    // Code-block exponents default to 4 when the stream gives none.
    const int xcb = ValueOr(*m_in, tile.index, elt::Xcb, c, 0, 4),
              ycb = ValueOr(*m_in, tile.index, elt::Ycb, c, 0, 4);
    // Exponents run from 0 to 8 and may sum to at most 8, so a block holds at most 2^(8 + 4) =
    // 4096 samples. For example, xcb = 4 and ycb = 3 give blocks 64 wide and 32 high.
    if (xcb < 0 || ycb < 0 || xcb > 8 || ycb > 8 || xcb + ycb > 8)
        local_error("The code-stream gives component %d code-blocks of 2^%d x 2^%d samples; code-block "
                    "dimensions run "
                    "from 4 to 1024 with at most 4096 samples!",
                    c, ycb + 2, xcb + 2);
    comp.nominal_height = 1 << (ycb + 2);
    comp.nominal_width = 1 << (xcb + 2);
    // Precinct exponents are listed per level. Levels beyond the listed ones fall back to 15
    // below.
    const int nppx = m_in->marker_elt_count(tile.index, elt::Ppx, c);
    const int nppy = m_in->marker_elt_count(tile.index, elt::Ppy, c);
    comp.respect_cells = m_in->marker_elt_count(tile.index, elt::RespectCells, c) > 0 &&
                         m_in->get_marker_val(tile.index, elt::RespectCells, c, 0) != 0;
    const int flags = ValueOr(*m_in, tile.index, elt::CoderFlags, c, 0, 0);
    comp.modes = coder_modes::from_flags(flags);
    // Confidence bits apply only when the segmark or predictable mode is on; otherwise they are 0.
    comp.confidence_bits = comp.modes.segmark || comp.modes.predictable ? m_confidence : 0;

    // Level records run from 0 up to `levels`, one more record than there are decomposition
    // levels.
    comp.level_records.resize(size_t(comp.levels + 1));
    for (int r = 0; r <= comp.levels; ++r) {
        dec_level &lv = comp.level_records[size_t(r)];
        lv.level = r;
        frame_geometry frame;
        int hp = 0;
        m_info->get_level_info(c, r, &lv.rect, &hp, &frame);
        // Level 0 has no splits, whatever get_level_info reports for it.
        lv.splits = r == 0 ? 0 : hp;
        if (lv.splits < 0 || lv.splits > 3)
            local_error("The code-stream gives level %d of component %d %d splits; at most 3 are supported!",
                        r, c, lv.splits);
        lv.precinct_y = frame.anchor_row;
        lv.precinct_x = frame.anchor_col;
        lv.ppx = r < nppx ? m_in->get_marker_val(tile.index, elt::Ppx, c, r) : 15;
        lv.ppy = r < nppy ? m_in->get_marker_val(tile.index, elt::Ppy, c, r) : 15;
        if (lv.ppx < 0 || lv.ppx > 15 || lv.ppy < 0 || lv.ppy > 15)
            local_error("The code-stream gives precinct exponents outside 0..15 for component %d!", c);
        // level_band_range gives an inclusive range. A last band below the first gives an empty
        // level, which the max below keeps from reserving a negative count.
        level_band_range(r, lv.splits, &lv.first_band, &lv.last_band);
        // Reserving the full count keeps push_back from reallocating. This matters because
        // MakePrecinctBands keeps pointers to these band records.
        lv.bands.reserve(size_t(std::max(lv.last_band - lv.first_band + 1, 0))); // bands are not moved
        for (int b = lv.first_band; b <= lv.last_band; ++b) {
            dec_band band;
            set_band_geometry(band, *m_info, c, r, b, lv.splits);
            float step = 1.0f;
            int negative_exponent = 0;
            m_info->get_band_quant_info(c, r, b, &step, &negative_exponent, nullptr, &band.K);
            // K must lie in -8..31; the pass capacity below is derived from it.
            if (band.K < -8 || band.K > 31)
                local_error(
                    "The code-stream's step exponents leave band %d of level %d of component %d with %d "
                    "fraction bits; a 32-bit sample holds 31 magnitude bits!",
                    b, r, c, band.K);
            // Each band's pass functions depend on whether plain decoding was chosen.
            install_decoder_passes(band.passes, m_plain);
            lv.bands.push_back(std::move(band));
        }
    }
}

void ebcot_decoder::BuildPartitions(dec_tile &tile)
{
    // Precincts are numbered in one run across every component and then every level. level_starts
    // therefore ascends by `first`, which PrecinctRecord's binary search relies on.
    tile.level_starts.clear();
    int32_t first = 0;
    for (dec_component &comp : tile.components)
        for (dec_level &lv : comp.level_records) {
            partition_level out;
            build_level_partition(make_partition_input(comp, lv), out); // its block size was checked
            ApplyPartition(lv, out);
            lv.first_precinct = first;
            tile.level_starts.push_back(dec_tile::level_start{first, comp.component, lv.level});
            // A level with no precincts adds a start equal to the next level's. The search below
            // then skips it.
            first += lv.precincts_across * lv.precincts_down; // the memory cap keeps this within 32 bits
        }
    tile.records.clear();
    // Every precinct slot starts empty; records are made on demand by PrecinctRecord.
    tile.precincts.assign(size_t(first), nullptr);
}

dec_precinct &ebcot_decoder::PrecinctRecord(dec_tile &tile, int32_t index)
{
    // A precinct that already has a record is returned as it is, so each index gets at most one
    // record.
    if (dec_precinct *P = tile.precincts[size_t(index)])
        return *P;
    // upper_bound finds the first level starting after the index, and prev steps back to the level
    // that holds it. For example, with starts 0, 4 and 20, index 7 lands on the level starting at
    // 4, as its local precinct 3. The index must be below the tile's precinct count.
    const auto start =
        std::prev(std::upper_bound(tile.level_starts.begin(), tile.level_starts.end(), index,
                                   [](int32_t i, const dec_tile::level_start &s) { return i < s.first; }));
    const dec_level &lv = tile.components[size_t(start->component)].level_records[size_t(start->level)];
    // Each record is held by its own unique_ptr, so its address stays fixed as `records` grows.
    // The pointer stored in `precincts` therefore stays valid.
    dec_precinct &P = *tile.records.emplace_back(std::make_unique<dec_precinct>());
    P.component = start->component;
    P.level = start->level;
    P.index = index - start->first;
    P.x = lv.corner_x[size_t(P.index)];
    P.y = lv.corner_y[size_t(P.index)];
    tile.precincts[size_t(index)] = &P;
    return P;
}

void ebcot_decoder::ShapeTile(dec_tile &tile)
{
    // m_info answers for its current tile, so it is moved to this one. It is moved back at the end
    // of this method.
    MoveInfoTo(tile.index);
    m_info->get_tile_info(-1, tile.index, nullptr, nullptr, &tile.rect, nullptr, nullptr, nullptr);
    tile.components.resize(size_t(m_components));
    tile.components_to_decode = m_to_decode;
    for (int c = 0; c < m_components; ++c) {
        tile.components[size_t(c)].component = c;
        BuildComponent(tile, tile.components[size_t(c)]);
    }
    // Layers default to 1 and must lie between 1 and 65535.
    tile.layers = ValueOr(*m_in, tile.index, elt::Layers, 0, 0, 1);
    if (tile.layers < 1 || tile.layers > 65535)
        local_error("The code-stream gives tile %d %d quality layers; a tile has 1 to 65535!", tile.index,
                    tile.layers);
    tile.order = ValueOr(*m_in, tile.index, elt::Progression, 0, 0, 0);
    if (tile.order < 0 || tile.order > 4)
        local_error("The code-stream gives tile %d the progression order %d; the orders run from 0 to 4!",
                    tile.index, tile.order);
    const int changes = m_in->marker_elt_count(tile.index, elt::ProgressionChanges, 0);
    tile.changes.clear();
    // Progression changes come in groups of six values. A trailing group of fewer than six is
    // ignored.
    for (int k = 0; k + 6 <= changes; k += 6) {
        int32_t v[6];
        for (int i = 0; i < 6; ++i)
            v[i] = m_in->get_marker_val(tile.index, elt::ProgressionChanges, 0, k + i);
        // Each of the six values must not be negative, and the last one, the order, must not
        // exceed 4.
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || v[4] < 0 || v[5] < 0 || v[5] > 4)
            local_error("The code-stream holds a progression change of tile %d that is not valid!",
                        tile.index);
        tile.changes.push_back(progression_change{v[0], v[1], v[2], v[3], v[4], v[5]});
    }
    // Whatever the header may refuse is refused now, whether or not the tile's packets ever come.
    CheckPartitionMemory(tile);
    for (dec_component &comp : tile.components)
        for (dec_level &lv : comp.level_records) {
            int32_t height = 0, width = 0;
            // Every band of a level gets the one block size the level's partition allows. A level
            // whose precincts are too small for that is refused.
            if (!level_block_size(make_partition_input(comp, lv), &height, &width))
                local_error(
                    "Precinct partition dimensions too small for given decomposition; precinct size must be "
                    "sufficiently large that the partition occupies at least one full sample in each "
                    "subband!");
            for (dec_band &band : lv.bands) {
                band.block_height = height;
                band.block_width = width;
            }
        }
    // The tile's progression changes are checked against its description before any packet is
    // read.
    check_packet_progressions(SequenceInput(tile));

    for (dec_component &comp : tile.components)
        for (dec_level &lv : comp.level_records)
            for (dec_band &band : lv.bands) {
                int max_shift = 0, align = 0;
                const int boost = m_roi ? m_roi->get_boost(comp.component, lv.level, &align, &max_shift) : 0;
                band.roi_active = boost != 0;
                band.roi_boost = boost;
                band.roi_max_shift = max_shift != 0;
                // Capacity is 3 x (31 + boost - K) - 2, clamped to 0..184. For example, K = 10
                // with no boost gives 61, and a boost of 40 with K = 0 would give 211, which is
                // clamped to 184.
                band.pass_capacity = std::clamp(3 * (31 + boost - band.K) - 2, 0, 3 * 62 - 2);
            }
    tile.shaped = true;
    // Returns m_info to the tile being decoded, so other callers see it unmoved.
    MoveInfoTo(m_current);
}

void ebcot_decoder::build_tile_structures(dec_tile &tile)
{
    // A tile may already have been shaped while it was only declared; its shape is then reused.
    if (!tile.shaped)
        ShapeTile(tile);
    BuildPartitions(tile);

    // The packet sequence, over the same plain description the encoder uses; its entries are
    // listed as the packets are read. The memory cap keeps precincts x layers within 32 bits.
    sequence_input in = SequenceInput(tile);
    // Every precinct has one packet per layer.
    tile.packets = static_cast<int32_t>(int64_t(in.precincts.size()) * tile.layers);
    tile.sequence = packet_schedule(std::move(in));
    tile.packets_read = 0;

    tile.built = true;
}

void ebcot_decoder::MakePrecinctBands(dec_tile &tile, dec_precinct &P)
{
    dec_level &lv = tile.components[size_t(P.component)].level_records[size_t(P.level)];
    P.bands.resize(lv.bands.size());
    for (size_t k = 0; k < lv.bands.size(); ++k) {
        dec_band &band = lv.bands[k];
        // The precinct's share of the band's blocks: its rows and columns of blocks, and its first
        // block's index.
        const partition_precinct_band pp = band.grid.precinct(P.index, lv.precincts_across);
        dec_precinct_band &pb = P.bands[k];
        pb.rows = pp.rows;
        pb.columns = pp.columns;
        pb.band_columns = band.blocks_across;
        pb.first_block = pp.first_block;
        pb.band = &band;
        // A band's blocks are all made at once, with the first precinct that covers any of them.
        // Each starts with the band's pass capacity, which fits 16 bits because it is at most 184.
        if (pb.blocks() > 0 && band.blocks.empty()) {
            band.blocks.resize(size_t(band.blocks_across) * size_t(band.blocks_down));
            for (dec_block &b : band.blocks)
                b.capacity = static_cast<int16_t>(band.pass_capacity);
        }
    }
    P.bands_made = true;
}

void ebcot_decoder::alloc_tile_work_areas(dec_tile &tile)
{
    // Pools follow the current component count, but spare work areas only grow, so one stays kept
    // for a later tile with more components.
    m_pools.resize(tile.components.size());
    m_spare_work.resize(std::max(m_spare_work.size(), tile.components.size()));
    for (size_t c = 0; c < tile.components.size(); ++c) {
        dec_component &comp = tile.components[c];
        std::unique_ptr<block_decoder_work> &spare = m_spare_work[c];
        // A spare work area is reused only if its block size and plain mode match. Its modes and
        // confidence bits are set again, since these can change from tile to tile.
        if (spare && spare->nominal_height() == comp.nominal_height &&
            spare->nominal_width() == comp.nominal_width && spare->plain() == m_plain) {
            comp.work = std::move(spare);
            comp.work->modes = comp.modes;
            comp.work->confidence_bits = comp.confidence_bits;
        } else {
            comp.work = std::make_unique<block_decoder_work>(comp.nominal_height, comp.nominal_width,
                                                             comp.modes, m_plain, comp.confidence_bits);
        }
        // A pool hands out buffers with old contents anyway, so one of the right size carries over.
        std::unique_ptr<block_buffer_pool> &pool = m_pools[c];
        // A pool is rebuilt only when its block size changes.
        if (!pool || pool->rows() != comp.nominal_height || pool->cols() != comp.nominal_width)
            pool = std::make_unique<block_buffer_pool>(comp.nominal_height, comp.nominal_width);
    }
}

void ebcot_decoder::FreeTile(dec_tile &tile)
{
    m_spare_strips.resize(std::max(m_spare_strips.size(), tile.components.size()));
    for (size_t c = 0; c < tile.components.size(); ++c) {
        dec_component &comp = tile.components[c];
        for (dec_level &lv : comp.level_records)
            for (dec_band &b : lv.bands) {
                // Strips go to the component's spare list, from which TakeStrip can reuse them in
                // the next tile.
                if (!b.strip.empty())
                    m_spare_strips[c].push_back(std::move(b.strip));
                // Assigning a new empty vector gives the packed rows' memory back, where clear()
                // would keep it.
                b.packed_rows = std::vector<uint16_t>();
                for (dec_block &block : b.blocks) {
                    // Every block's code is handed back to the received-code store.
                    m_code->release(block.code);
                }
            }
        if (c >= m_spare_work.size())
            m_spare_work.resize(c + 1);
        // The component's work area is kept as the spare for the next tile.
        m_spare_work[c] = std::move(comp.work);
    }
    // Afterwards the tile keeps no components, precincts, records or packet sequence; their memory
    // is released.
    tile.components.clear();
    tile.precincts = {};
    tile.records.clear();
    tile.sequence = packet_schedule();
}

} // namespace zn::j2k
