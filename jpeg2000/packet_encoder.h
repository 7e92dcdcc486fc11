// Tier-2 encoding: one packet of one precinct for one quality layer. For a slope threshold it
// decides which further passes of each block join the layer, codes the head (inclusion, empty
// bit-planes, pass counts, segment lengths) and hands head and body to the code-stream writer. The
// same routine only measures when simulating, so rate control can try thresholds and writing later
// repeats exactly what the last accepted trial did.
#pragma once

#include "jpeg2000/ebcot_encoder_records.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zn::j2k {

class stream_out;

// With regions, passes of different slope share a slope code, and a layer that cannot take every
// pass of the code just below its threshold may take some of them. They join in a fixed order: the
// steeper slope first (its slope_fraction), then the block met first (its ordinal: tiles, their
// precincts and bands in order), then the earlier pass. A larger rank joins first.
inline constexpr uint64_t kNoTiedPasses = ~uint64_t(0); // a cut no pass reaches
inline constexpr int64_t kLastBlockOrdinal = (int64_t(1) << 40) - 1;
inline uint64_t tied_pass_rank(uint16_t fraction, int64_t ordinal, int pass)
{
    return uint64_t(fraction) << 47 | uint64_t(kLastBlockOrdinal - ordinal) << 7 | uint64_t(127 - pass);
}
// The rank of pass n of block i of precinct band pb, whose precinct has `before` blocks ahead of pb.
uint64_t tied_pass_rank(const enc_precinct &P, const enc_precinct_band &pb, int before, int i, int n);

// What a layer takes besides the passes its threshold admits (regions): the passes of the code just
// below the threshold ranked at or above `tied`, and blocks taken further by name, each through a
// given number of passes. Either keeps a block's passes a run from its first on.
struct layer_admission
{
    uint64_t tied = kNoTiedPasses;
    std::vector<std::pair<int64_t, int>> extended; // (block ordinal, passes), sorted by ordinal

    // The passes block `ordinal` is taken through; 0 when it is not named.
    int extended_passes(int64_t ordinal) const;
    void set_extended(int64_t ordinal, int passes); // 0 drops the name
};

// Codes P's packet for `layer` at threshold T, with what `admission` adds. Returns its length in
// bytes (SOP and EPH included).
int code_packet(enc_precinct &P, int threshold, stream_out &out, bool simulate, int layer, packet_bits &bits,
                const layer_admission *admission = nullptr);

// The head of P's packet when no block of P has ever been included and none joins (threshold
// kNothingThreshold, any layer): the packet bit and one inclusion-tree bit per band with blocks. The
// least a packet of P costs, SOP and EPH aside.
int empty_packet_head_bytes(const enc_precinct &P);

// The threshold for a band of progressive visual weight w (a weight above 1 admits lower slopes).
int band_threshold(int threshold, double weight);

// The number-of-passes code: m = 1..164.
void put_pass_count(packet_bits &bits, int m);

// Copies every precinct-band's trees and every block's tier-2 state aside, and back (trials).
void save_tier2_state(enc_precinct &P);
void restore_tier2_state(enc_precinct &P);

} // namespace zn::j2k
