// The EBCOT encoder object: tile structures from the coding parameters, options, the work areas of
// the current tile, and the arrival of band rows, which codes a row of blocks as soon as it is full.
#include "jpeg2000/ebcot_encoder.h"

#include "jpeg2000/block_buffer_pool.h"
#include "jpeg2000/codeword_heap.h"
#include "jpeg2000/coding_tables.h"
#include "jpeg2000/command_line.h"
#include "jpeg2000/ebcot_encoder_options.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/narrow_block_rows.h"
#include "jpeg2000/pass_pruning.h"
#include "jpeg2000/precinct_partition.h"
#include "jpeg2000/progressive_weights.h"
#include "jpeg2000/scan_buffer.h"
#include "jpeg2000/stream_out.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zn::j2k {

namespace {
const char *const kEbcotEncoderUsage[] = {
    "-Cblk[+<tnum>] <ht>[x<wd>] [<ht>[x<wd>] [...]] (default = 64x64)",
    "Nominal code-block height and width, one size per component; the last size applies to the remaining "
    "components. Both dimensions must be powers of two of at least 4, with at most 4096 samples in a block.",
    "-Cpp[+<tnum>] <ht>[x<wd>] [<ht>[x<wd>] [...]] [*] ...",
    "Precinct partition sizes per component, separated by `*'. The first size is for the highest resolution "
    "level, the last repeats for all lower levels. Without this argument each level is one precinct.",
    "-Cframes[+<tnum>] [Y|N [Y|N [...]]] (default = ignore frames)",
    "Limit code-blocks to the cells (frames) of their band, per component.",
    "-Ccausal[+<tnum>] [Y|N [Y|N [...]]]",
    "Use vertically causal context formation, so that each stripe can be decoded without the one below.",
    "-Cparallel[+<tnum>] [Y|N [Y|N [...]]] (default = sequential coding)",
    "Reset the probability models and end the codeword segment at every coding pass, so that passes can be "
    "decoded in parallel.",
    "-Clazy[+<tnum>] [Y|N [Y|N [...]]] (default = full effort coding)",
    "Code the significance and refinement passes after the fourth bit-plane as raw bits (arithmetic coding "
    "bypass).",
    "-Csegmark[+<tnum>] [Y|N [Y|N [...]]] (default = no segmark)",
    "Code a segmentation symbol after every cleanup pass, which lets a decoder detect damaged data.",
    "-Cer_term[+<tnum>] [Y|N [Y|N [...]]]",
    "Use predictable terminations, which a decoder can check for errors; without lazy coding every pass is "
    "terminated.",
    "-Corder[+<tnum>] L|RL|RP|PC|CP [<minLEV> <minC> <LAYERS> <LEVS> <COMPS> ...]",
    "Packet progression order (layer, resolution, position or component first), optionally followed by "
    "groups of "
    "five limits and the order that applies to the packets outside them.",
    "-Cvis <exponent> (default = do not exploit visual masking)",
    "Weight the distortion of every 8x8 cell by a visual masking model with this exponent, between 0 and 1.",
    "-Clayers [<rate> [+<layers>] [<rate> [+<layers>] [...]]] (default = 1 layer)",
    "Quality layers at the given bit-rates, with extra layers spaced between them. Without parameters, 60 "
    "layers are spaced from 0.015 to 2 bits per pixel and up to the budget.",
    "-Cvpw <rate> <weights file> [<rate> <weights file> [...]] (default = no progressive weighting)",
    "Visual weights that change with the bit-rate: each file applies to the layers up to its rate.",
    "-Cno_trunc (default = use R-D optimized truncation for all layers)",
    "Write every coding pass of every block; the step sizes alone set the rate.",
    "-Creverse_tiles",
    "Write the tiles in reverse order.",
    "-Comit_tile_length",
    "Write the length of the last tile as 0.",
    "-Ccpu",
    "Report CPU time for block encoding engine.",
    "-Cscan_buffer_bytes",
    "Reduced-memory scan buffer: write the code-stream as the image arrives, buffering at most this many "
    "bytes.",
    "-Cscan_buffer_elements",
    "Reduced-memory scan buffer: write the code-stream as the image arrives, buffering at most this many "
    "elements (precinct rows or tiles).",
    nullptr,
};

// The last tile's work areas go back to the C library as holes between the code stores, which the
// layer forming and packet writing that follow cannot always use: the pages inside the holes are
// handed back to the system, so that what comes next does not sit on top of them. (Between tiles the
// next tile's work areas take the same sizes again.)
void ReturnFreePages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool NoParameters(command_line *args, const char *name, const char *message)
{
    const int count = args ? args->find(name, -1) : -1;
    if (count > 0)
        local_error("%s", message);
    return count == 0;
}
} // namespace

ebcot_encoder::ebcot_encoder() = default;
ebcot_encoder::~ebcot_encoder() = default;

std::unique_ptr<ebcot_encoder> create_ebcot_encoder()
{
    return std::make_unique<ebcot_encoder>();
}

usage_table ebcot_encoder::get_usage()
{
    return kEbcotEncoderUsage;
}

enc_band &ebcot_encoder::BandOf(int component, int level, int band)
{
    if (m_current < 0 || m_current >= static_cast<int>(m_tiles.size()) || component < 0 ||
        component >= m_components)
        local_error("Attempting to access a band of a tile or component that the block coder does not have!");
    enc_component &comp = m_tiles[size_t(m_current)]->components[size_t(component)];
    if (level < 0 || level > comp.levels)
        local_error("Attempting to access a band of a tile or component that the block coder does not have!");
    enc_level &lv = comp.level_records[size_t(level)];
    if (band < lv.first_band || band > lv.last_band)
        local_error("Attempting to access a band of a tile or component that the block coder does not have!");
    return lv.bands[size_t(band - lv.first_band)];
}

void ebcot_encoder::BuildTiles()
{
    int count = 0;
    while (m_info->get_tile_info(-1, count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        ++count;
    m_info->next_tile(1);
    for (int t = 0; t < count; ++t) {
        auto tile = std::make_unique<enc_tile>();
        tile->index = t;
        m_info->get_tile_info(-1, t, nullptr, nullptr, &tile->rect, nullptr, nullptr, nullptr);
        tile->components.resize(size_t(m_components));
        for (int c = 0; c < m_components; ++c) {
            enc_component &comp = tile->components[size_t(c)];
            comp.component = c;
            m_info->get_tile_info(c, t, nullptr, nullptr, &comp.rect, &comp.sub_x, &comp.sub_y, nullptr);
            enc_rect widened;
            int reversible = 0, frac = 0, index = 0;
            comp.levels = m_info->get_tile_component_info(c, &index, &widened, &reversible, &frac);
            if (comp.levels < 0 || comp.levels > 32)
                local_error(
                    "The block coder supports at most 32 decomposition levels; component %d asks for %d!", c,
                    comp.levels);
            if (widened.height != comp.rect.height || widened.width != comp.rect.width ||
                widened.y0 != comp.rect.y0 || widened.x0 != comp.rect.x0)
                tile->overlap = true;
            comp.level_records.resize(size_t(comp.levels + 1));
            for (int r = 0; r <= comp.levels; ++r) {
                enc_level &lv = comp.level_records[size_t(r)];
                lv.level = r;
                frame_geometry frame;
                int hp = 0;
                m_info->get_level_info(c, r, &lv.rect, &hp, &frame);
                lv.splits = r == 0 ? 0 : hp;
                lv.precinct_y = frame.anchor_row;
                lv.precinct_x = frame.anchor_col;
                level_band_range(r, lv.splits, &lv.first_band, &lv.last_band);
                for (int b = lv.first_band; b <= lv.last_band; ++b) {
                    enc_band band;
                    set_band_geometry(band, *m_info, c, r, b, lv.splits);
                    float step = 1.0f, weight = 1.0f;
                    int negative_exponent = 0, K = 0;
                    m_info->get_band_quant_info(c, r, b, &step, &negative_exponent, &weight, &K);
                    band.code.orientation = band.orientation;
                    band.code.K = K;
                    band.code.weight = weight;
                    band.code.reversible = reversible && negative_exponent == 0;
                    band.code.masking_scale = static_cast<float>(std::ldexp(1.0, K));
                    band.code.masking_constant = 10000.0f;
                    band.code.activity_masking = b == 0;
                    install_encoder_passes(band.code.passes);
                    lv.bands.push_back(std::move(band));
                }
            }
        }
        m_tiles.push_back(std::move(tile));
        m_info->next_tile(0);
    }
    m_info->next_tile(1);
}

void ebcot_encoder::ReadOptions(int scope)
{
    // Levels of each component in this scope: what the parameters declared, else tile 0's.
    std::vector<int> levels(static_cast<size_t>(m_components));
    for (int c = 0; c < m_components; ++c) {
        const int tile = scope < 0 ? 0 : scope;
        levels[size_t(c)] = m_tiles[size_t(tile)]->components[size_t(c)].levels;
        if (scope < 0 && m_out->marker_elt_count(-1, elt::Levels, c) > 0)
            levels[size_t(c)] = m_out->get_marker_val(-1, elt::Levels, c, 0);
    }
    scope_coding_options o = read_coding_options(m_args, scope, levels);
    if (scope < 0 || (m_args && m_args->tile_has_arguments(scope)))
        declare_coding_elements(*m_out, scope, o, levels);
    if (scope < 0)
        return;
    enc_tile &tile = *m_tiles[size_t(scope)];
    tile.order = o.order;
    tile.changes = o.changes;
    for (int c = 0; c < m_components; ++c) {
        enc_component &comp = tile.components[size_t(c)];
        const component_coding_options &cc = o.components[size_t(c)];
        comp.nominal_height = cc.block_height;
        comp.nominal_width = cc.block_width;
        comp.respect_cells = cc.respect_cells;
        comp.modes = coder_modes::from_flags(cc.flags);
        for (enc_level &lv : comp.level_records) {
            lv.ppx = cc.ppx.empty() ? 15 : cc.ppx[size_t(std::min(lv.level, int(cc.ppx.size()) - 1))];
            lv.ppy = cc.ppy.empty() ? 15 : cc.ppy[size_t(std::min(lv.level, int(cc.ppy.size()) - 1))];
        }
    }
}

void ebcot_encoder::BuildPartitions(enc_tile &tile)
{
    tile.precincts.clear();
    for (enc_component &comp : tile.components) {
        for (enc_level &lv : comp.level_records) {
            const partition_level_input in = make_partition_input(comp, lv);
            partition_level out;
            if (!build_level_partition(in, out))
                local_error(
                    "precinct partition dimensions too small for given decomposition; precinct size must be "
                    "sufficiently large that the partition occupies at least one full sample in each "
                    "subband!");
            apply_band_partition(lv, out);
            apply_precinct_partition(lv, out, comp.component);
            // Tier 2 builds the tag trees when it first codes a packet: block coding never needs
            // them, and a large picture has many. Each is dropped by moving an empty tree in:
            // copying one would keep the nodes' storage.
            for (enc_precinct &P : lv.precincts)
                for (enc_precinct_band &pb : P.bands) {
                    pb.inclusion = tag_tree();
                    pb.zero_planes = tag_tree();
                }
        }
    }
    for (enc_component &comp : tile.components)
        for (enc_level &lv : comp.level_records)
            for (enc_precinct &P : lv.precincts)
                tile.precincts.push_back(&P);
    tile.packets = static_cast<int32_t>(tile.precincts.size());
}

void ebcot_encoder::PrepareWorkArea(enc_tile &tile)
{
    m_pools.clear();
    size_t largest_block = 0;
    for (enc_component &comp : tile.components) {
        comp.work = std::make_unique<block_coder_work>(comp.nominal_height, comp.nominal_width, comp.modes);
        comp.work->no_truncation = comp.no_truncation;
        comp.work->slope_power = m_slope_power;
        comp.work->order_ties = m_order_ties;
        comp.work->masking = comp.masking;
        comp.work->masking_exponent = comp.masking_exponent;
        comp.work->ticks = m_ticks >= 0 ? 0.0 : -1.0;
        float largest = 1.0f;
        for (enc_level &lv : comp.level_records)
            for (enc_band &b : lv.bands)
                largest = std::max(largest, b.code.masking_constant);
        comp.work->masking_constant = largest;
        m_pools.push_back(std::make_unique<block_buffer_pool>(comp.nominal_height, comp.nominal_width));
        largest_block = std::max(largest_block, size_t(comp.nominal_height) * size_t(comp.nominal_width));
    }
    m_block_scratch.assign(largest_block, 0);
}

void ebcot_encoder::FreeWorkArea(enc_tile &tile)
{
    for (size_t c = 0; c < tile.components.size(); ++c) {
        enc_component &comp = tile.components[c];
        for (enc_level &lv : comp.level_records)
            for (enc_band &b : lv.bands) {
                ReleaseBlockRow(b);
                b.narrow = narrow_band_rows();
            }
        if (comp.work && comp.work->ticks > 0 && m_ticks >= 0)
            m_ticks += comp.work->ticks;
        comp.work.reset();
    }
    m_pools.clear();
    m_block_scratch = std::vector<int32_t>();
    if (!m_tiles.empty() && &tile == m_tiles.back().get())
        ReturnFreePages();
}

// A block row starts in 16-bit rows where the coder's reading of a sample allows it: visual masking
// weighs whole magnitudes, a region lifts the low bits of background samples into coded planes, and
// a band outside planes 1-30 is coded with a weight instead of its own planes.
void ebcot_encoder::StartBlockRow(const enc_component &comp, enc_band &band)
{
    const size_t c = size_t(comp.component);
    if (narrow_block_rows_enabled() && !comp.masking && !band.roi_active && band.code.K >= 1 &&
        band.code.K <= 30) {
        narrow_band_rows &rows = band.narrow;
        if (rows.store.empty()) {
            rows.window = narrow_window_for(band.code.K, band.code.reversible);
            rows.block_samples = size_t(comp.nominal_height) * size_t(comp.nominal_width);
            rows.store.assign(rows.block_samples * size_t(band.blocks_across), 0);
        }
        return;
    }
    band.block_buffers.assign(size_t(band.blocks_across), nullptr);
    for (int32_t *&buffer : band.block_buffers)
        buffer = m_pools[c]->get();
}

// A row the 16-bit window cannot hold: the rows stored so far widen exactly (the bits they dropped
// are never read) and the rest of the block row arrives in whole words.
void ebcot_encoder::WidenBlockRow(const enc_component &comp, enc_band &band, narrow_band_rows &rows)
{
    const size_t c = size_t(comp.component);
    const size_t first = size_t(band.current_block_row) * size_t(band.blocks_across);
    band.block_buffers.assign(size_t(band.blocks_across), nullptr);
    for (size_t k = 0; k < size_t(band.blocks_across); ++k) {
        band.block_buffers[k] = m_pools[c]->get();
        unpack_narrow_rows(rows.block(k), comp.nominal_width, band.rows_received,
                           band.block_rect(first + k).width, rows.window.shift, band.block_buffers[k],
                           comp.nominal_width);
    }
    count_widened_block_row(band.rows_received);
}

void ebcot_encoder::ReleaseBlockRow(enc_band &band)
{
    const size_t c = size_t(band.component);
    for (int32_t *buffer : band.block_buffers)
        if (buffer && c < m_pools.size())
            m_pools[c]->put(buffer);
    band.block_buffers.clear();
    if (band.current_block_row + 1 >= band.blocks_down) // the band's last block row: its store goes
        band.narrow = narrow_band_rows();
}

// The samples of block `column` of the band's current block row as the coder takes them: whole words,
// widened into the scratch block when the row is held in 16 bits.
const int32_t *ebcot_encoder::BlockSamples(const enc_component &comp, enc_band &band, int column,
                                           const enc_rect &r)
{
    if (!band.block_buffers.empty())
        return band.block_buffers[size_t(column)];
    narrow_band_rows &rows = band.narrow;
    unpack_narrow_rows(rows.block(size_t(column)), comp.nominal_width, r.height, r.width, rows.window.shift,
                       m_block_scratch.data(), comp.nominal_width);
    return m_block_scratch.data();
}

void ebcot_encoder::initialize(int components, int32_t budget, block_coder_params *info, roi_block_masks *roi,
                               stream_out *out, command_line *args)
{
    if (components < 1)
        local_error("The block coder needs at least one image component!");
    m_components = components;
    m_budget = budget;
    m_info = info;
    m_roi = roi;
    m_out = out;
    m_args = args;
    BuildTiles();
    if (m_tiles.empty())
        local_error("The coding parameters describe no tile to code!");
    m_slope_power = slope_code_power(roi ? roi->largest_boost() : 0);

    ReadOptions(-1);
    for (int t = 0; t < static_cast<int>(m_tiles.size()); ++t)
        ReadOptions(t);

    const char *const *p = nullptr;
    int count = args ? args->find("-Cvis", -1, &p) : -1;
    if (count >= 0) {
        float exponent = 0;
        char tail = 0;
        if (count != 1 || std::sscanf(p[0], "%f%c", &exponent, &tail) != 1 || !(exponent > 0) ||
            !(exponent < 1))
            local_error(
                "The `-Cvis' argument requires a positive real parameter, which must be strictly less than "
                "1.0!");
        for (auto &tile : m_tiles)
            for (enc_component &comp : tile->components) {
                comp.masking = true;
                comp.masking_exponent = exponent;
            }
    }
    if (NoParameters(args, "-Ccpu", "The `-Ccpu' argument takes no parameters!"))
        m_ticks = 0.0;
    count = args ? args->find("-Cvpw", -1, &p) : -1;
    if (count >= 0) {
        if (count == 0)
            local_error("The `-Cvpw' argument requires at least one parameter!");
        m_vpw = vpw_parse(count, p);
        m_vpw->code_power = m_slope_power;
    }
    m_no_truncation = NoParameters(args, "-Cno_trunc", "The `-Cno_trunc' argument takes no parameters!");
    const bool lra = NoParameters(args, "-Flra", "The `-Flra' argument takes no parameters!");
    const bool no_lra = NoParameters(args, "-Fno_lra", "The `-Fno_lra' argument takes no parameters!");
    m_no_truncation = m_no_truncation || (lra && !no_lra);
    const bool tcq = args && args->find("-Qtcq", -1) >= 0;
    // Without truncation every pass goes into the layers and the step sizes set the rate (rate
    // allocation still aims at the budget asked for); the stream is written whole, never cut there.
    if (m_no_truncation || tcq) {
        m_budget = 2147483647;
        if (m_out)
            m_out->write_whole();
        for (auto &tile : m_tiles)
            for (enc_component &comp : tile->components)
                comp.no_truncation = true;
    }
    m_reverse_tiles =
        NoParameters(args, "-Creverse_tiles", "The `-Creverse_tiles' argument takes no parameters!");
    m_omit_tile_length =
        NoParameters(args, "-Comit_tile_length", "The `-Comit_tile_length' argument takes no parameters!");

    for (auto &tile : m_tiles) {
        tile->layers = 1;
        BuildPartitions(*tile);
    }
    // The image size every rate refers to: per component the tiles down the first column and
    // along the first row; the largest over the components.
    for (int c = 0; c < m_components; ++c) {
        int64_t rows = 0, cols = 0;
        for (int t = 0;; ++t) {
            int column = 0, row = 0;
            enc_rect r;
            if (!m_info->get_tile_info(c, t, &column, &row, &r, nullptr, nullptr, nullptr))
                break;
            if (column == 0)
                rows += r.height;
            if (row == 0)
                cols += r.width;
        }
        m_image_rows = static_cast<int32_t>(std::max<int64_t>(m_image_rows, rows));
        m_image_cols = static_cast<int32_t>(std::max<int64_t>(m_image_cols, cols));
    }
    // The last layer keeps two bytes for the end-of-codestream marker.
    const int32_t final_target = m_budget == 2147483647 ? m_budget : m_budget - 2;
    m_layers = make_layer_table(args, int64_t(m_image_rows) * m_image_cols, final_target);
    scan_buffer_setup(*this);

    m_heap = create_codeword_heap();
    // Regions code their slopes coarser (slope_code_power), so passes of different slope share a code
    // and a region's steep passes can be long: a layer fills what its threshold leaves below its
    // target, pass by pass (ebcot_layer_fill.cpp). The scan buffer and progressive weights keep whole
    // codes.
    m_order_ties = m_slope_power != 1.0 && m_budget < 2147483647 && !m_vpw && !scan_buffer_active(*this);
    // Under a byte budget, passes no threshold can reach are dropped as coding goes. Progressive
    // weights move thresholds band by band after coding and the scan buffer writes as it goes: both
    // keep every pass.
    if (pass_pruning_enabled() && m_budget < 2147483647 && !m_vpw && !scan_buffer_active(*this))
        m_pruner = std::make_unique<pass_pruner>(m_budget, m_order_ties);
    mq_build_decoder_tables();
    build_coding_tables();
    m_current = 0;
    PrepareWorkArea(*m_tiles[0]);
}

void ebcot_encoder::get_block_dims(int component, int level, int band, int *height, int *width)
{
    enc_band &b = BandOf(component, level, band);
    if (height)
        *height = b.block_height;
    if (width)
        *width = b.block_width;
}

void ebcot_encoder::push_block_line(const int32_t *samples, int component, int level, int band_index,
                                    int width)
{
    if (width == 0)
        return;
    if (!m_settled) { // a budget the stream cannot fit is refused before any block is coded
        m_settled = true;
        SettleLayers();
    }
    enc_band &band = BandOf(component, level, band_index);
    if (width != band.rect.width)
        local_error("A row of %d samples was pushed into a band %d samples wide!", width, band.rect.width);
    if (band.current_block_row >= band.blocks_down)
        local_error("More rows were pushed into a band than it has!");
    enc_component &comp = m_tiles[size_t(m_current)]->components[size_t(component)];
    if (!band.coding_ready && !band.blocks.empty()) {
        int align = 0, max_shift = 0;
        int boost = m_roi ? m_roi->get_boost(component, level, &align, &max_shift) : 0;
        band.roi_active = boost != 0;
        band.roi_boost = boost;
        band.roi_mask_mode = max_shift;
        band.code.pass_capacity = pass_capacity_for(band.code.K, align ? 0 : boost);
        band.coding_ready = true;
    }
    if (band.rows_received == 0)
        StartBlockRow(comp, band);
    // Blocks of a row lie side by side: the first may be cut by the grid, the others are whole but
    // for the last.
    const size_t first = size_t(band.current_block_row) * size_t(band.blocks_across);
    const enc_rect first_rect = band.block_rect(first);
    const size_t at = size_t(band.rows_received) * size_t(comp.nominal_width);
    if (band.block_buffers.empty()) {
        narrow_band_rows &rows = band.narrow;
        bool fits = true;
        for (int k = 0, x = 0, w = first_rect.width; k < band.blocks_across;
             x += w, w = std::min(band.block_width, band.rect.width - x), ++k)
            fits = pack_narrow_row(samples + x, w, rows.window, rows.block(size_t(k)) + at) && fits;
        if (!fits)
            WidenBlockRow(comp, band, rows);
    }
    if (!band.block_buffers.empty())
        for (int k = 0, x = 0, w = first_rect.width; k < band.blocks_across;
             x += w, w = std::min(band.block_width, band.rect.width - x), ++k)
            std::memcpy(band.block_buffers[size_t(k)] + at, samples + x, sizeof(int32_t) * size_t(w));
    ++band.rows_received;
    ++band.scan_rows;
    if (band.rows_received == first_rect.height) {
        if (band.block_buffers.empty())
            count_narrow_block_row();
        CodeBlockRow(comp, band);
        ReleaseBlockRow(band);
        band.rows_received = 0;
        ++band.current_block_row;
        scan_buffer_after_block_row(*this, band);
    }
}

void ebcot_encoder::CodeBlockRow(enc_component &comp, enc_band &band)
{
    const size_t first = size_t(band.current_block_row) * size_t(band.blocks_across);
    for (int k = 0; k < band.blocks_across; ++k) {
        enc_block &b = band.blocks[first + size_t(k)];
        const enc_rect r = band.block_rect(first + size_t(k));
        block_roi roi;
        const block_roi *roi_ptr = nullptr;
        if (band.roi_active && m_roi) {
            m_roi_mask.assign(size_t(r.height) * size_t(r.width), 0);
            m_roi_rows.resize(size_t(r.height));
            for (int y = 0; y < r.height; ++y)
                m_roi_rows[size_t(y)] = m_roi_mask.data() + size_t(y) * size_t(r.width);
            // The region object gives the boost every sample of the block shares and returns the range
            // of boosts above it, leaving each sample's level within that range in the mask.
            int common = 0;
            const int range = m_roi->get_block_mask(comp.component, band.level, band.index, r.height, r.width,
                                                    r.y0, r.x0, &common, m_roi_rows.data());
            roi.common = common;
            roi.shift = range;
            roi.rows = m_roi_rows.data();
            roi.mask_mode = band.roi_mask_mode != 0;
            roi_ptr = &roi;
        }
        // The coder fills a record per pass of the band's capacity; the pruner cuts them under a
        // budget before the block settles into its own store.
        m_scratch_records.resize(size_t(std::max(band.code.pass_capacity, 1)));
        m_scratch = block_scratch{m_scratch_records.data(), {}};
        b.code.scratch = &m_scratch;
        encode_code_block(*comp.work, band.code, b.code, BlockSamples(comp, band, k, r), comp.nominal_width,
                          r.height, r.width, roi_ptr, *m_heap, m_histogram);
        b.code.first_record = 0;
        if (comp.work->order_ties && band.code.pass_capacity > 0) {
            const size_t capacity = size_t(band.code.pass_capacity);
            if (band.slope_fractions.empty())
                band.slope_fractions.assign(band.blocks.size() * capacity, 0);
            std::copy(comp.work->fractions, comp.work->fractions + b.code.passes,
                      band.slope_fractions.begin() + ptrdiff_t((first + size_t(k)) * capacity));
        }
        if (m_pruner)
            m_pruner->add_block(band, first + size_t(k), *m_heap);
        // The block keeps its records from its first non-empty plane on. The scan buffer hands code
        // back to the heap word by word as it writes; otherwise the code (what pruning left of it)
        // moves into the block's store too.
        // Without the scan buffer, only the pruner's cuts and the packet writer read the block
        // again, and the block keeps only the passes they look at.
        const bool scanning = scan_buffer_active(*this);
        // A layer filled past its threshold (regions) may stop a block between its cuts.
        settle_block_code(*m_heap, b.code, m_scratch_records.data(), 3 * b.code.zero_planes, !scanning,
                          !scanning && !m_order_ties);
    }
    if (m_pruner)
        m_pruner->update(*m_heap, false);
}

int ebcot_encoder::next_tile()
{
    if (m_current >= static_cast<int>(m_tiles.size()))
        return 0;
    FreeWorkArea(*m_tiles[size_t(m_current)]);
    if (m_roi)
        m_roi->next_tile();
    ++m_current;
    if (m_current >= static_cast<int>(m_tiles.size()))
        return 0;
    PrepareWorkArea(*m_tiles[size_t(m_current)]);
    return 1;
}

void ebcot_encoder::initialize(int components, int32_t budget, forward_info *info, roi_encoder *roi,
                               stream_out *out, command_line *args)
{
    m_own_info = make_block_coder_params(*info);
    m_own_roi = roi ? make_roi_block_masks(*roi) : nullptr;
    initialize(components, budget, m_own_info.get(), m_own_roi.get(), out, args);
}

void ebcot_encoder::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    if (!m_tiles.empty()) {
        if (m_current < static_cast<int>(m_tiles.size()))
            FreeWorkArea(*m_tiles[size_t(m_current)]);
        if (m_ticks >= 0) {
            const double pixels = std::max(1.0, double(m_image_rows) * double(m_image_cols));
            local_printf(4, 72, ">> CPU time for EBCOT encoder:\n%g seconds (%g micro-seconds per pixel)",
                         m_ticks, m_ticks * 1000000.0 / pixels);
        }
        if (m_pruner)
            m_pruner->update(*m_heap, true);
        SettleLayers();
        if (!scan_buffer_active(*this))
            FormAndWrite();
        else
            scan_buffer_finish(*this);
    }
    m_tiles.clear();
    m_pruner.reset();
    m_heap.reset();
    m_layers.clear();
    m_vpw.reset();
    m_scan.reset();
}

} // namespace zn::j2k
