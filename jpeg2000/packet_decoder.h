// Tier-2 decoding: reads one packet of a precinct, head and body. The head says, per code-block,
// whether it contributes, how many leading bit-planes are empty, how many passes it adds and how
// many bytes each codeword segment holds; the body bytes join the block's received code. Running out of
// data is normal (a cut code-stream): the precinct is marked and its blocks keep the passes whose
// bytes arrived completely. Also here: cutting decoded layers down to a byte limit.
#pragma once

#include "jpeg2000/block_encode_driver.h"
#include "jpeg2000/ebcot_decoder_records.h"

namespace zn::j2k {

// The per-block part of a packet head. False when the head ran out or was inconsistent.
bool read_packet_head(dec_precinct &P, const coder_modes &modes, int layer, packet_bit_reader &bits);

// Reads P's packet for `layer`. The precinct's tag trees are made with its first packet; a precinct
// whose trees were released reads nothing more. `modes` are those of P's component.
void read_packet(dec_precinct &P, const coder_modes &modes, int layer, packet_byte_source &source,
                 received_code &code);

// P has had its last packet: its tag trees go (only packet heads read them).
void release_precinct_trees(dec_precinct &P);

// Gives back the code bytes of the highest layers of `tile` until `bytes_used` fits `limit`.
void drop_layers(dec_tile &tile, int32_t &bytes_used, int32_t limit, received_code &code);
void drop_precinct_layer(dec_precinct &P, int layer, int32_t &bytes_used, int32_t limit, received_code &code);

} // namespace zn::j2k
