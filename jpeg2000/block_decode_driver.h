// Decodes one code-block from the passes its packets brought: finds where each codeword segment
// ends, runs the passes over the MQ decoder, checks segment terminations and segmentation symbols
// when error resilience is asked for (dropping passes that fail), undoes the region scaling and
// delivers the block's samples in raster order.
#pragma once

#include "jpeg2000/block_decoder_passes.h"
#include "jpeg2000/block_encode_driver.h"
#include "jpeg2000/codeword_heap.h"
#include "jpeg2000/received_code.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zn::j2k {

// A pass as the packets described it.
struct dec_pass_record
{
    uint16_t layer; // layer that brought the pass (a stream has at most 65535)
    uint8_t terminated;
    int32_t contribution; // on the first pass of a layer's contribution: its bytes; else 0
    int32_t segment_end;  // terminated passes: end of the segment within the contribution
};

// A code-block on the decoder's side: its received code and what the packets said of it. Pass
// numbers count the passes of the missing planes too (three per plane), but those passes carry
// nothing, so records are held only from the first coded pass on.
struct dec_block
{
    int32_t y = 0, x = 0, height = 0, width = 0;
    code_pieces code; // received code bytes, in stream order
    // Records from the first coded pass on (records[0] is pass 3 * zero_planes), made when the block
    // is first included and dropped once it is decoded: only the blocks between those two moments
    // need them. Held: the passes that arrived and the one after them, never past the capacity;
    // further records would only repeat the last segment end, which the readers supply.
    std::unique_ptr<dec_pass_record[]> records;
    int32_t total_bytes = 0;  // received, usable or not
    int32_t usable_bytes = 0; // bytes of the passes to decode
    int32_t precinct = 0;     // its precinct in the tile's list: its data is in when that has every layer
    // Pass counts are below 3 * 62.
    int16_t capacity = 0;
    int16_t to_decode = 0; // passes whose bytes all arrived, missing-plane passes included
    int16_t included = 0;
    int16_t new_passes = 0;
    int16_t record_count = 0;
    int8_t zero_planes = 0;
    // Packed beside the segment length's bit count (at most 33): the block is one cache line.
    uint8_t lblock : 7 = 3;
    bool ends_computed : 1 = false;

    int missing_passes() const { return 3 * zero_planes; }
    dec_pass_record &record(int pass) { return records[size_t(pass - 3 * zero_planes)]; }
    const dec_pass_record &record(int pass) const { return records[size_t(pass - 3 * zero_planes)]; }
};

// The block decoder's work area of one tile-component, sized for the nominal block.
class block_decoder_work
{
public:
    block_decoder_work(int nominal_height, int nominal_width, const coder_modes &modes, bool plain,
                       int confidence_bits);

    int nominal_height() const { return m_nominal_height; }
    int nominal_width() const { return m_nominal_width; }
    bool plain() const { return m_plain; }

    coder_modes modes;
    int confidence_bits = 0; // effective: 0 unless the stream carries checkable terminations
    std::vector<int32_t> samples;
    std::vector<uint16_t> contexts;
    std::vector<int32_t> flags;
    int32_t confidence[kMaxPasses + 3] = {};
    block_decoding_record record;

private:
    int m_nominal_height, m_nominal_width;
    bool m_plain;
};

// Each pass's segment end, absolute within the block's code and never beyond what arrived.
void compute_segment_ends(dec_block &block);

// The block decoding driver: decodes `block.to_decode` passes of the gathered code `chain` down to
// plane `K` (after the region shift). On a failed check the pass count is cut and false is returned.
bool decode_block_passes(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                         dec_block &block, code_byte_block *chain, int K);

// What the region decoder says of a block: the shift and, without max-shift, a level per sample.
struct block_roi_mask
{
    int shift = 0; // the block's highest boost
    int base = 0;  // the boost every sample shares; mask levels lie above it
    bool max_shift = true;
    uint8_t *const *rows = nullptr; // one pointer per block row
};

// Decodes a block completely into `out` (row pitch `out_pitch`), with error-resilience dropping,
// region scaling and the final-plane rule. Its code is gathered from the store into heap blocks for
// the MQ decoder, and both go back afterwards. `repeats` decodes that many times (timing), with
// identical results.
void decode_code_block(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                       int K, dec_block &block, const block_roi_mask *roi, int32_t *out, int out_pitch,
                       codeword_heap &heap, received_code &code, int repeats = 1);

// Appends code bytes (stream order) to the block's received code.
void append_code_bytes(received_code &code, dec_block &block, const uint8_t *bytes, int n);
// The free room where the block's next code bytes go; commit_code_bytes counts the bytes then
// placed there.
inline uint8_t *code_bytes_room(received_code &code, dec_block &block, int *room)
{
    return code.room(block.code, room);
}
inline void commit_code_bytes(received_code &code, dec_block &block, int n)
{
    code.commit(block.code, n);
    block.total_bytes += n;
}
// Keeps the block's first `keep` code bytes (none when keep <= 0).
void keep_code_bytes(received_code &code, dec_block &block, int32_t keep);

// Gathers the block's received code into a chain of heap blocks in the MQ decoder's value order
// (first byte of each word most significant). The chain lives only while the block decodes, so
// the block does not hold it; return_code_chain gives it back and clears the pointer.
code_byte_block *gather_code_chain(codeword_heap &heap, const received_code &code, const dec_block &block);
void return_code_chain(codeword_heap &heap, code_byte_block *&chain);

} // namespace zn::j2k
