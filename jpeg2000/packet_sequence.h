// The order of a tile's packets in the code-stream: one entry per (layer, precinct), following the
// tile's progression order (LRCP, RLCP, RPCL, PCRL or CPRL, coded 0 to 4) and its progression
// changes. Encoder and decoder describe their tile in the plain form below and get the same list.
#pragma once

#include "jpeg2000/ebcot_encoder_records.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zn::j2k {

struct sequence_level
{
    int32_t precincts_across = 0, precincts_down = 0;
    int32_t ppx = 15, ppy = 15;
    int32_t first_precinct = 0; // index of its first precinct in the tile's flat list
};

struct sequence_component
{
    int32_t sub_x = 1, sub_y = 1;
    std::vector<sequence_level> levels; // 0..L
};

struct sequence_precinct
{
    int32_t x = 0, y = 0; // top-left corner on the reference grid
    int32_t placed = 0;
};

struct sequence_input
{
    int32_t layers = 1;
    enc_rect tile;
    bool overlap = false;
    int32_t order = 0;
    std::vector<progression_change> changes;
    std::vector<sequence_component> components;
    std::vector<sequence_precinct> precincts;
};

// The plain description of an encoder's or a decoder's tile (their records share these fields);
// corner(level record, p) gives the reference-grid corner (x, y) of the level's precinct p.
template <class Tile, class Corner> sequence_input make_sequence_input(const Tile &tile, Corner corner)
{
    sequence_input in;
    in.layers = tile.layers;
    in.tile = tile.rect;
    in.overlap = tile.overlap;
    in.order = tile.order;
    in.changes = tile.changes;
    size_t total = 0;
    for (const auto &comp : tile.components)
        for (const auto &lv : comp.level_records)
            total += size_t(lv.precincts_across) * size_t(lv.precincts_down);
    in.precincts.reserve(total);
    int32_t next = 0;
    for (const auto &comp : tile.components) {
        sequence_component sc;
        sc.sub_x = comp.sub_x;
        sc.sub_y = comp.sub_y;
        for (const auto &lv : comp.level_records) {
            sc.levels.push_back(sequence_level{lv.precincts_across, lv.precincts_down, lv.ppx, lv.ppy, next});
            const int32_t count = lv.precincts_across * lv.precincts_down;
            for (int32_t p = 0; p < count; ++p) {
                const auto [x, y] = corner(lv, p);
                in.precincts.push_back(sequence_precinct{x, y, 0});
            }
            next += count;
        }
        in.components.push_back(std::move(sc));
    }
    return in;
}

// The same for tiles whose levels hold their precinct records.
template <class Tile> sequence_input make_sequence_input(const Tile &tile)
{
    return make_sequence_input(tile, [](const auto &lv, int32_t p) {
        const auto &P = lv.precincts[size_t(p)];
        return std::pair<int32_t, int32_t>{P.x, P.y};
    });
}

// Builds the sequence; every packet of the tile appears exactly once. The two refusals (spatial
// orders over sub-sampling that is not a power of two, or over overlapping tiles) end the run.
// With a limit, the walk stops once that many entries are out: the start of the same sequence.
std::vector<packet_entry> build_packet_sequence(sequence_input &in, int64_t limit = INT64_MAX);

// The two refusals above, for every region of the tile, without walking it.
void check_packet_progressions(const sequence_input &in);

// The decoder's sequence, handed out a prefix at a time. A header may declare millions of packets
// (tiny precincts, thousands of layers) for a stream that ends after a few bytes; listing them all
// would cost precincts x layers before the first byte is read. The walk instead runs again, with
// twice the room, when an entry past the prefix is asked for, so the work follows the packets the
// stream really holds. The walk is deterministic: each prefix starts the whole sequence.
class packet_schedule
{
public:
    packet_schedule() = default;
    explicit packet_schedule(sequence_input in) : m_in(std::move(in)) {}

    // Entry k, or nullptr past the sequence's end.
    const packet_entry *at(int64_t k);

private:
    sequence_input m_in;
    std::vector<packet_entry> m_prefix;
    bool m_whole = false;
};

// "L", "RL", "RP", "PC", "CP" and back; -1 for an unknown name.
int progression_order_code(const char *name);
const char *progression_order_name(int code);

} // namespace zn::j2k
