// The decoder's picture of a tile, rebuilt from the code-stream's parameters: the same components,
// levels, bands, code-blocks and precincts the encoder had, plus what the packets have said so far
// of each block.
#pragma once

#include "jpeg2000/block_decode_driver.h"
#include "jpeg2000/ebcot_encoder_records.h"
#include "jpeg2000/packet_sequence.h"
#include "jpeg2000/precinct_partition.h"
#include "jpeg2000/tag_tree.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zn::j2k {

struct dec_band
{
    int32_t component = 0, level = 0, index = 0;
    int32_t orientation = 0;
    enc_rect rect;
    int32_t cell_height = 0, cell_width = 0;
    int32_t grid_y = 0, grid_x = 0;
    int32_t block_height = 0, block_width = 0;
    int32_t K = 0;
    decoder_pass_function passes[3] = {};
    int32_t roi_boost = 0;
    bool roi_max_shift = true;
    bool roi_active = false;
    int32_t pass_capacity = 0;
    int32_t blocks_across = 0, blocks_down = 0;
    std::vector<dec_block> blocks;
    // The block grid, which the blocks do not repeat (each block row's top and height, each block
    // column's left and width within the band, and each precinct's rows and columns of blocks), and
    // the precinct row and column (in the level's precinct grid, `precincts_across` wide) holding
    // each block row and column. The blocks are made with the first packet that includes any.
    partition_band grid;
    std::vector<int32_t> row_precinct, column_precinct;
    int32_t precincts_across = 0;

    int block_row(size_t index) const { return static_cast<int>(index / size_t(blocks_across)); }
    int block_column(size_t index) const { return static_cast<int>(index % size_t(blocks_across)); }
    // The block's precinct in its level's list.
    int precinct_of(size_t index) const
    {
        return row_precinct[size_t(block_row(index))] * precincts_across +
               column_precinct[size_t(block_column(index))];
    }
    // Delivery: the current block row and the rows delivered from it. A packed band keeps the block
    // row as 16-bit words; any other decodes its blocks side by side into a strip as wide as itself.
    std::vector<uint16_t> packed_rows;
    std::vector<int32_t> strip;
    bool packed = false;
    int32_t current_block_row = 0, row_in_block_row = 0;
    bool started = false;
    int32_t empty_rows = 0; // rows handed out while its tile had no packet
};

struct dec_precinct_band
{
    int32_t rows = 0, columns = 0;
    int32_t band_columns = 0;
    int32_t first_block = 0;
    dec_band *band = nullptr;
    tag_tree inclusion, zero_planes;

    int blocks() const { return rows * columns; }
    dec_block &block(int i)
    {
        return band->blocks[size_t(first_block + (i / columns) * band_columns + i % columns)];
    }
};

struct dec_precinct
{
    int32_t component = 0, level = 0, index = 0;
    int32_t y = 0, x = 0;
    std::vector<dec_precinct_band> bands;
    int32_t layers_read = 0;
    std::vector<int32_t> layer_bytes; // grows as its packets are read: layers come in order
    bool no_more_data = false;
    bool trees_released = false; // after its last packet
    bool bands_made = false;     // its bands' blocks, with its first packet that has data
};

struct dec_level
{
    int32_t level = 0;
    enc_rect rect;
    int32_t splits = 0;
    int32_t precinct_y = 0, precinct_x = 0;
    int32_t first_band = 0, last_band = -1;
    std::vector<dec_band> bands;
    int32_t ppx = 15, ppy = 15;
    int32_t precincts_across = 0, precincts_down = 0;
    // Its precincts: the first one's index in the tile's list, and each one's reference-grid corner.
    int32_t first_precinct = 0;
    std::vector<int32_t> corner_x, corner_y;
};

struct dec_component
{
    int32_t component = 0;
    enc_rect rect;
    int32_t sub_y = 1, sub_x = 1;
    int32_t levels = 0, kept_levels = 0;
    std::vector<dec_level> level_records;
    int32_t nominal_height = 64, nominal_width = 64;
    coder_modes modes;
    bool respect_cells = false;
    int32_t confidence_bits = 0;
    std::unique_ptr<block_decoder_work> work;
};

struct dec_tile
{
    int32_t index = 0;
    enc_rect rect;
    // Shaped: its components, levels and bands with their block sizes, what the row loop asks of
    // every tile. Built: also its blocks, precincts and packet sequence, made with its first packet,
    // so a header declaring tiles the stream never reaches costs only their shapes.
    bool shaped = false;
    bool built = false;
    // Before it is built: its packets read so far, none of which brought a byte (each one's length,
    // and whether it was read or, as resynchronisation markers told, missing), and whether its last
    // tile-part has ended.
    struct empty_packet
    {
        int32_t bytes;
        bool data;
    };
    std::vector<empty_packet> empty_packets;
    bool closed = false;
    bool overlap = false;
    std::vector<dec_component> components;
    int32_t components_to_decode = 0;
    int32_t layers = 1;
    int32_t packets = 0, packets_read = 0;
    packet_schedule sequence;
    int32_t order = 0;
    std::vector<progression_change> changes;
    // Every precinct of the tile in the packet sequence's numbering, levels of each component in
    // turn; a precinct has a record from its first packet on (null before). The records themselves,
    // in the order they were made (each on its own: an empty deque would cost every declared tile
    // over half a kilobyte).
    std::vector<dec_precinct *> precincts;
    std::vector<std::unique_ptr<dec_precinct>> records;
    // The first precinct index of each component's levels, in that order, with the component.
    struct level_start
    {
        int32_t first, component, level;
    };
    std::vector<level_start> level_starts;
};

} // namespace zn::j2k
