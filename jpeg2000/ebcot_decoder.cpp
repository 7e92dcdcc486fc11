// The EBCOT decoder object: options, lazy packet reading in code-stream order, the precinct check
// that drops what will not be decoded, block decoding a block row at a time, and the row delivery.
#include "jpeg2000/ebcot_decoder.h"

#include "jpeg2000/block_buffer_pool.h"
#include "jpeg2000/block_layout.h"
#include "jpeg2000/codeword_heap.h"
#include "jpeg2000/coding_tables.h"
#include "jpeg2000/command_line.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/packet_decoder.h"
#include "jpeg2000/stream_in.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zn::j2k {

namespace {
const char *const kEbcotDecoderUsage[] = {
    "-Cno_speedup",
    "Prevent use of certain implementation tricks in critical block decoding functions, which interact "
    "directly "
    "with the internal MQ coder state.",
    "-Cer <confidence bits> [default = ignore error resilience info]",
    "Provision of this argument will generate an error unless the global header of the bit-stream indicates "
    "that "
    "the encoder has introduced some error resilience information. Passes whose segment checks fail are "
    "dropped, "
    "together with the passes before them until the given number of confidence bits is covered.",
    "-Ccpu",
    "Report CPU time for block decoding engine.  Note that the block decoding engine is invoked 5 times and "
    "the "
    "total amount of time spent in this routine is then divided by 5 in order to obtain more reliable "
    "results.",
    nullptr,
};

// Packed samples: the sign in the top bit, the magnitude from plane K - 1 up below it.
void PackBlock(const int32_t *samples, int pitch, int height, int width, int shift, uint16_t *out,
               int out_pitch)
{
    for (int y = 0; y < height; ++y) {
        const uint32_t *in = reinterpret_cast<const uint32_t *>(samples) + size_t(y) * size_t(pitch);
        uint16_t *row = out + size_t(y) * size_t(out_pitch);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint16_t>(((in[x] >> 16) & 0x8000u) | ((in[x] & kMagnitudeMask) >> shift));
    }
}

// The tallest block row of the band: the rows a band's block row holds at once.
int BlockRowHeight(const dec_band &band)
{
    int rows = 0;
    for (int32_t h : band.grid.row_height)
        rows = std::max<int>(rows, h);
    return rows;
}

void UnpackRow(const uint16_t *packed, int width, int shift, int32_t *out)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t v = packed[x];
        out[x] = static_cast<int32_t>(((v & 0x8000u) << 16) | ((v & 0x7FFFu) << shift));
    }
}
} // namespace

// The code-stream reader as the packet reader's byte source. A packet's first head byte may be looked
// at before the packet is read: it is handed out first then.
class ebcot_decoder::PacketSource : public packet_byte_source
{
public:
    explicit PacketSource(stream_in &in) : m_in(in) {}
    int get_head_bytes(uint8_t *buffer, int n) override
    {
        if (!m_held || n <= 0)
            return m_in.get_head_bytes(buffer, n);
        m_held = false;
        buffer[0] = m_byte;
        return 1 + (n > 1 ? m_in.get_head_bytes(buffer + 1, n - 1) : 0);
    }
    int get_body_bytes(uint8_t *buffer, int n) override { return m_in.get_body_bytes(buffer, n); }
    void body_short(int64_t claimed, int64_t arrived) override { m_in.packet_body_short(claimed, arrived); }
    // Whether the packet has a head byte (it is kept for the reading).
    bool peek_head_byte()
    {
        m_held = m_held || m_in.get_head_bytes(&m_byte, 1) == 1;
        return m_held;
    }
    void drop_head_byte() { m_held = false; }

private:
    stream_in &m_in;
    bool m_held = false;
    uint8_t m_byte = 0;
};

ebcot_decoder::ebcot_decoder() = default;
ebcot_decoder::~ebcot_decoder() = default;

std::unique_ptr<ebcot_decoder> create_ebcot_decoder()
{
    return std::make_unique<ebcot_decoder>();
}

usage_table ebcot_decoder::get_usage()
{
    return kEbcotDecoderUsage;
}

void ebcot_decoder::initialize(int components, int discard_levels, int components_to_decode,
                               block_coder_params *info, roi_block_masks *roi, stream_in *in,
                               command_line *args)
{
    if (components < 1 || discard_levels < 0)
        local_error(
            "The block decoder needs at least one component and a non-negative number of discarded levels!");
    m_components = components;
    m_discard = discard_levels;
    m_to_decode = std::clamp(components_to_decode, 0, components);
    m_info = info;
    m_roi = roi;
    m_in = in;
    m_args = args;
    m_source = std::make_unique<PacketSource>(*in);
    int count = 0;
    while (m_info->get_tile_info(-1, count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        if (++count > 65535)
            local_error("The code-stream describes more than 65535 tiles!");
    }
    if (count == 0)
        local_error("The code-stream describes no tile to decode!");
    // A tile's record is made when the tile is first needed and dropped once it is decoded: a header
    // may declare 65,535 tiles.
    m_tiles.resize(size_t(count));
    const char *const *p = nullptr;
    int n = args ? args->find("-Ccpu", -1) : -1;
    if (n > 0)
        local_error("The `-Ccpu' argument takes no parameters!");
    if (n == 0)
        m_ticks = 0.0;
    n = args ? args->find("-Cer", -1, &p) : -1;
    if (n >= 0) {
        int bits = 0;
        char tail = 0;
        if (n != 1 || std::sscanf(p[0], "%d%c", &bits, &tail) != 1 || bits < 1 || bits > 15)
            local_error(
                "The `-Cer' argument requires a single positive integer parameter, in the range 1 to 15!");
        m_confidence = bits;
    }
    n = args ? args->find("-Cno_speedup", -1) : -1;
    if (n > 0)
        local_error("The `-Cno_speedup' argument takes no parameters!");
    m_plain = n == 0;
    m_whole_indices = in->marker_elt_count(-1, elt::QuantizationType, 0) > 0 &&
                      in->get_marker_val(-1, elt::QuantizationType, 0, 0) == 2;
    for (int c = 0; c < components; ++c) {
        int64_t rows = 0, cols = 0;
        for (int t = 0; t < count; ++t) {
            int column = 0, row = 0;
            enc_rect r;
            m_info->get_tile_info(c, t, &column, &row, &r, nullptr, nullptr, nullptr);
            if (column == 0)
                rows += r.height;
            if (row == 0)
                cols += r.width;
        }
        m_image_rows = static_cast<int32_t>(std::max<int64_t>(m_image_rows, rows));
        m_image_cols = static_cast<int32_t>(std::max<int64_t>(m_image_cols, cols));
    }
    m_heap = create_codeword_heap();
    m_code = std::make_unique<received_code>();
    mq_build_decoder_tables();
    build_coding_tables();
    m_current = 0;
    m_info_cursor = 0;
    ShapeTile(Tile(0));
    alloc_tile_work_areas(Tile(0));
    m_bytes_used = in->global_header_bytes();
}

void ebcot_decoder::PrecinctCheck(dec_tile &tile, dec_precinct &P)
{
    release_precinct_trees(P);
    const dec_component &comp = tile.components[size_t(P.component)];
    if (P.component < tile.components_to_decode && P.level <= comp.kept_levels)
        return;
    int64_t sum = 0;
    for (int32_t &bytes : P.layer_bytes) {
        sum += bytes;
        bytes = 0;
    }
    for (dec_precinct_band &pb : P.bands)
        for (int i = 0; i < pb.blocks(); ++i) {
            dec_block &b = pb.block(i);
            m_code->release(b.code);
            b.total_bytes = 0;
        }
    m_bytes_used = static_cast<int32_t>(std::max<int64_t>(0, m_bytes_used - sum));
}

void ebcot_decoder::MarkRemainingEmpty(dec_tile &tile)
{
    // Every unread packet is empty, so each precinct has now had its last one; the sequence need
    // not be walked to say so.
    if (tile.packets_read >= tile.packets)
        return;
    for (dec_precinct *P : tile.precincts) // a precinct without a record has nothing to drop
        if (P && P->layers_read < tile.layers) {
            P->layers_read = tile.layers;
            PrecinctCheck(tile, *P);
        }
    tile.packets_read = tile.packets;
}

void ebcot_decoder::read_packets(dec_tile &current, int32_t n)
{
    while (current.packets_read <= n && current.packets_read < current.packets)
        if (!ReadPacket(current))
            break;
}

bool ebcot_decoder::ReadPacket(dec_tile &current)
{
    int t = -1, header = 0;
    const int data = m_in->start_packet(&t, &header);
    if (t < 0) {
        // The code-stream has ended: whatever was not read is empty. Tiles not built yet find
        // the same end when they become current; the sweep over all tiles happens once, or a
        // stream of thousands of tiles would cost their square.
        if (!m_stream_ended) {
            m_stream_ended = true;
            for (auto &tile : m_tiles)
                if (tile && tile->built && !tile->components.empty())
                    MarkRemainingEmpty(*tile);
        } else if (current.built && !current.components.empty()) {
            MarkRemainingEmpty(current);
        }
        return false;
    }
    if (t >= static_cast<int>(m_tiles.size()))
        local_error("The code-stream holds a tile-part of tile %d, but its image has only %d tiles!", t,
                    static_cast<int>(m_tiles.size()));
    if (t < m_current) { // decoded already: later tile-parts of it are skipped
        int bytes = 0;
        m_in->end_packet(nullptr, &bytes);
        return true;
    }
    dec_tile &tile = Tile(t);
    if (!tile.built) {
        int last = 0, bytes = 0;
        if (tile.closed) { // its last tile-part has ended without a byte of packet data
            m_in->end_packet(nullptr, &bytes);
            return true;
        }
        // A tile is built with its first packet that brings a byte: one whose tile-parts carry no
        // packet data stays unbuilt and decodes flat, as a tile that no tile-part reaches. The empty
        // packets are counted, and placed in its sequence if it is built after all.
        if (!data || !m_source->peek_head_byte()) {
            m_in->end_packet(&last, &bytes);
            m_bytes_used += header + bytes;
            tile.empty_packets.push_back(dec_tile::empty_packet{bytes, data != 0});
            tile.closed = last != 0;
            return true;
        }
        build_tile_structures(tile);
        PlaceEmptyPackets(tile);
    }
    const packet_entry *entry =
        tile.packets_read < tile.packets ? tile.sequence.at(tile.packets_read) : nullptr;
    if (!entry) {
        tile.packets = tile.packets_read;
        m_source->drop_head_byte();
        int bytes = 0;
        m_in->end_packet(nullptr, &bytes); // nothing of it is wanted: skip the tile-part's rest
        return true;
    }
    m_bytes_used += header;
    const packet_entry e = *entry;
    dec_precinct &P = PrecinctRecord(tile, e.precinct);
    if (data) {
        if (!P.bands_made && !P.trees_released)
            MakePrecinctBands(tile, P);
        read_packet(P, tile.components[size_t(P.component)].modes, e.layer, *m_source, *m_code);
    } else
        P.no_more_data = true;
    int last = 0, bytes = 0;
    m_in->end_packet(&last, &bytes);
    m_bytes_used += bytes;
    CountPacket(tile, P, e.layer, bytes);
    if (last)
        MarkRemainingEmpty(tile);
    return true;
}

void ebcot_decoder::CountPacket(dec_tile &tile, dec_precinct &P, int layer, int bytes)
{
    if (P.layer_bytes.size() <= size_t(layer))
        P.layer_bytes.resize(size_t(layer) + 1, 0);
    P.layer_bytes[size_t(layer)] = bytes;
    ++P.layers_read;
    const bool precinct_done = P.layers_read == tile.layers;
    ++tile.packets_read;
    if (precinct_done)
        PrecinctCheck(tile, P);
}

void ebcot_decoder::PlaceEmptyPackets(dec_tile &tile)
{
    // As they would have been read had the tile been built with the first: each takes the next entry
    // of the sequence and reads nothing (the bytes were counted as they came).
    class Nothing : public packet_byte_source
    {
    public:
        int get_head_bytes(uint8_t *, int) override { return 0; }
        int get_body_bytes(uint8_t *, int) override { return 0; }
    } nothing;
    for (const dec_tile::empty_packet &p : tile.empty_packets) {
        const packet_entry *entry =
            tile.packets_read < tile.packets ? tile.sequence.at(tile.packets_read) : nullptr;
        if (!entry) {
            tile.packets = tile.packets_read;
            break;
        }
        const packet_entry e = *entry;
        dec_precinct &P = PrecinctRecord(tile, e.precinct);
        if (p.data) {
            if (!P.bands_made && !P.trees_released)
                MakePrecinctBands(tile, P);
            read_packet(P, tile.components[size_t(P.component)].modes, e.layer, nothing, *m_code);
        } else {
            P.no_more_data = true;
        }
        CountPacket(tile, P, e.layer, p.bytes);
    }
    tile.empty_packets = {};
}

void ebcot_decoder::AwaitData(dec_tile &tile)
{
    // Packets of other tiles may come first; the tile is built with its own first packet. A tile the
    // stream ends before stays unbuilt, and every block of it is empty.
    while (!tile.built && !tile.closed && !m_stream_ended)
        ReadPacket(tile);
}

bool ebcot_decoder::tile_without_data()
{
    if (m_current >= static_cast<int>(m_tiles.size()))
        return false;
    dec_tile &tile = Tile(m_current);
    AwaitData(tile);
    return !tile.built;
}

void ebcot_decoder::read_tile_limited(int32_t limit)
{
    if (m_current >= static_cast<int>(m_tiles.size()))
        return;
    dec_tile &tile = Tile(m_current);
    AwaitData(tile);
    if (!tile.built)
        return;
    read_packets(tile, INT32_MAX - 1);
    if (m_bytes_used > limit)
        drop_layers(tile, m_bytes_used, limit, *m_code);
}

dec_band &ebcot_decoder::BandOf(int component, int level, int band)
{
    if (m_current < 0 || m_current >= static_cast<int>(m_tiles.size()) || component < 0 ||
        component >= m_components)
        local_error(
            "Attempting to access a band of a tile or component that the block decoder does not have!");
    dec_component &comp = Tile(m_current).components[size_t(component)];
    if (level < 0 || level > comp.levels)
        local_error(
            "Attempting to access a band of a tile or component that the block decoder does not have!");
    dec_level &lv = comp.level_records[size_t(level)];
    if (band < lv.first_band || band > lv.last_band)
        local_error(
            "Attempting to access a band of a tile or component that the block decoder does not have!");
    return lv.bands[size_t(band - lv.first_band)];
}

void ebcot_decoder::get_block_dims(int component, int level, int band, int *height, int *width)
{
    dec_band &b = BandOf(component, level, band);
    if (height)
        *height = b.block_height;
    if (width)
        *width = b.block_width;
}

void ebcot_decoder::DecodeBlock(dec_tile &tile, dec_component &comp, dec_band &band, size_t index,
                                int32_t *out, int out_pitch)
{
    const size_t row = size_t(band.block_row(index)), column = size_t(band.block_column(index));
    const int height = band.grid.row_height[row], width = band.grid.column_width[column];
    // Packets are read in stream order until the block's precinct has had its last one.
    // The block's precinct (its record may come with the packets read here; the list stays put).
    const dec_precinct *const &P = tile.precincts[size_t(
        comp.level_records[size_t(band.level)].first_precinct + band.precinct_of(index))];
    while ((P ? P->layers_read : 0) < tile.layers && tile.packets_read < tile.packets)
        read_packets(tile, tile.packets_read);
    // A band whose blocks no packet has included has none made: each decodes as an empty block.
    dec_block absent;
    dec_block &block = band.blocks.empty() ? absent : band.blocks[index];
    block_roi_mask roi;
    const block_roi_mask *roi_ptr = nullptr;
    if (band.roi_active && m_roi) {
        m_roi_mask.assign(size_t(height) * size_t(width), 0);
        m_roi_rows.resize(size_t(height));
        for (int y = 0; y < height; ++y)
            m_roi_rows[size_t(y)] = m_roi_mask.data() + size_t(y) * size_t(width);
        // The boost the block's samples share moved no plane in the encoder (it only weighed the
        // block's error); the range above it did, and the mask holds each sample's level within it.
        int common = 0;
        roi.shift =
            m_roi->get_block_mask(comp.component, band.level, band.index, height, width, band.grid.row_y[row],
                                  band.grid.column_x[column], &common, m_roi_rows.data());
        roi.max_shift = band.roi_max_shift;
        roi.whole_indices = m_whole_indices;
        roi.rows = m_roi_rows.data();
        roi_ptr = &roi;
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    decode_code_block(*comp.work, band.passes, band.orientation, band.K, block, height, width, roi_ptr, out,
                      out_pitch, *m_heap, *m_code, m_ticks >= 0 ? 5 : 1);
    block.release_runs();
    if (m_ticks >= 0)
        m_ticks += std::chrono::duration<double>(clock::now() - start).count();
}

dec_tile &ebcot_decoder::MakeTile(int t)
{
    std::unique_ptr<dec_tile> &tile = m_tiles[size_t(t)];
    tile = std::make_unique<dec_tile>();
    tile->index = t;
    return *tile;
}

std::vector<int32_t> ebcot_decoder::TakeStrip(int component, size_t words)
{
    std::vector<int32_t> strip;
    if (size_t(component) < m_spare_strips.size() && !m_spare_strips[size_t(component)].empty()) {
        strip = std::move(m_spare_strips[size_t(component)].back());
        m_spare_strips[size_t(component)].pop_back();
    }
    strip.clear(); // nothing of it is kept: every block writes its own samples
    strip.resize(words);
    return strip;
}

int ebcot_decoder::pull_block_line(int32_t *buffer, int component, int level, int band_index, int width)
{
    if (width == 0)
        return 0;
    dec_band &band = BandOf(component, level, band_index);
    dec_tile &tile = Tile(m_current);
    dec_component &comp = tile.components[size_t(component)];
    if (width != band.rect.width)
        local_error("A row of %d samples was asked of a band %d samples wide!", width, band.rect.width);
    AwaitData(tile);
    if (!tile.built) {
        if (band.empty_rows >= band.rect.height)
            local_error("More rows were asked of a band than it has!");
        std::fill(buffer, buffer + width, absent_block_word(band.K));
        // The rows handed out so far from the block row holding this one.
        const int64_t y = int64_t(band.rect.y0) + band.empty_rows++ - band.grid_y, h = band.block_height;
        return static_cast<int>((y % h + h) % h) + 1;
    }
    if (band.current_block_row >= band.blocks_down)
        local_error("More rows were asked of a band than it has!");
    if (!band.started) {
        band.started = true;
        // A band decoded down to plane K carries no bits below K - 1 (the midpoint the last plane
        // leaves), so where the planes above it and the sign fit 16 bits, the block row is held in
        // half the room, exactly. Regions lift samples below K - 1, so their bands keep whole words.
        band.packed = !band.roi_active && band.K >= 17 && band.K <= 31;
        band.row_in_block_row = 0;
    }
    const size_t first = size_t(band.current_block_row) * size_t(band.blocks_across);
    const int row = band.row_in_block_row;
    if (band.packed) {
        const int shift = band.K - 1;
        if (row == 0) {
            // Each block is decoded into a buffer of the pool, which goes back at once: a band holds
            // only its packed rows.
            block_buffer_pool &pool = *m_pools[size_t(component)];
            int32_t *samples = pool.get();
            for (int k = 0; k < band.blocks_across; ++k) {
                DecodeBlock(tile, comp, band, first + size_t(k), samples, comp.nominal_width);
                // Made after the band's first block: its decoding may read the band's whole
                // precinct, the moment the decoder holds the most code.
                if (band.packed_rows.empty())
                    band.packed_rows.assign(size_t(BlockRowHeight(band)) * size_t(width), 0);
                PackBlock(samples, comp.nominal_width, band.grid.row_height[size_t(band.current_block_row)],
                          band.grid.column_width[size_t(k)], shift,
                          band.packed_rows.data() + band.grid.column_x[size_t(k)], width);
            }
            pool.put(samples);
        }
        UnpackRow(band.packed_rows.data() + size_t(row) * size_t(width), width, shift, buffer);
    } else {
        // The blocks of a row are decoded side by side into one strip as wide as the band: its
        // memory follows the band's samples, however small its blocks.
        if (row == 0) {
            if (band.strip.empty())
                band.strip = TakeStrip(component, size_t(BlockRowHeight(band)) * size_t(width));
            for (int k = 0; k < band.blocks_across; ++k)
                DecodeBlock(tile, comp, band, first + size_t(k),
                            band.strip.data() + band.grid.column_x[size_t(k)], width);
        }
        std::memcpy(buffer, band.strip.data() + size_t(row) * size_t(width), sizeof(int32_t) * size_t(width));
    }
    const int delivered = ++band.row_in_block_row;
    if (band.row_in_block_row == band.grid.row_height[size_t(band.current_block_row)]) {
        band.row_in_block_row = 0;
        ++band.current_block_row;
    }
    return delivered;
}

int ebcot_decoder::next_tile()
{
    if (m_current >= static_cast<int>(m_tiles.size()))
        return 0;
    dec_tile &old = Tile(m_current);
    if (old.shaped)
        FreeTile(old);
    m_tiles[size_t(m_current)].reset();
    ++m_current;
    if (m_roi)
        m_roi->next_tile();
    // The row loop has moved the parameters' tile cursor to the new tile already.
    m_info_cursor = m_current;
    if (m_current < static_cast<int>(m_tiles.size())) {
        dec_tile &tile = Tile(m_current);
        if (!tile.shaped)
            ShapeTile(tile);
        alloc_tile_work_areas(tile);
        return 1;
    }
    return 0;
}

void ebcot_decoder::initialize(int components, int discard_levels, int components_to_decode,
                               reverse_info *info, roi_decoder *roi, stream_in *in, command_line *args)
{
    m_own_info = make_block_coder_params(*info);
    m_own_roi = roi ? make_roi_block_masks(*roi) : nullptr;
    initialize(components, discard_levels, components_to_decode, m_own_info.get(), m_own_roi.get(), in, args);
}

int32_t ebcot_decoder::terminate()
{
    if (m_terminated)
        return m_bytes_used;
    m_terminated = true;
    if (m_current < static_cast<int>(m_tiles.size()) && m_tiles[size_t(m_current)] &&
        m_tiles[size_t(m_current)]->shaped)
        FreeTile(*m_tiles[size_t(m_current)]);
    if (m_ticks >= 0) {
        const double seconds = m_ticks * 0.2;
        const double pixels = std::max(1.0, double(m_image_rows) * double(m_image_cols));
        local_printf(4, 72, ">> CPU time for EBCOT decoder:\n%g seconds (%g micro-seconds per pixel)",
                     seconds, seconds * 1000000.0 / pixels);
    }
    m_tiles.clear();
    m_pools.clear();
    m_spare_work.clear();
    m_spare_strips.clear();
    m_heap.reset();
    m_code.reset();
    return m_bytes_used;
}

} // namespace zn::j2k
