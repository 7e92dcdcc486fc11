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
#include <utility>
#include <vector>

namespace zn::j2k {

// What one codeword-segment length of a packet head covers: a run of passes of one layer's
// contribution, ending at a pass that ends a segment or at the end of the contribution. This is
// all the block decoder needs to find where each segment ends, and all that layer dropping needs
// to give a contribution back; a block with one layer and no extra terminations has one run.
struct dec_pass_run
{
    uint16_t layer; // layer that brought the passes (a stream has at most 65535)
    uint8_t passes; // at most 3 * 62
    uint8_t flags;  // kRunStartsContribution, kRunEndsSegment
    int32_t length; // code bytes of the run
};
inline constexpr uint8_t kRunStartsContribution = 1;
inline constexpr uint8_t kRunEndsSegment = 2;

// A code-block on the decoder's side: its received code and what the packets said of it. Pass
// numbers count the passes of the missing planes too (three per plane), but those passes carry
// nothing, so runs cover the passes from the first coded one (pass 3 * zero_planes) on.
struct dec_block
{
    dec_block() = default;
    dec_block(dec_block &&other) noexcept { *this = std::move(other); }
    dec_block &operator=(dec_block &&other) noexcept;
    dec_block(const dec_block &) = delete;
    dec_block &operator=(const dec_block &) = delete;
    ~dec_block() { release_runs(); }

    // Its place, size and precinct follow from its band's block grid, so it keeps none of them.
    code_pieces code; // received code bytes, in stream order

private:
    // The runs, made when the block is first included and dropped once it is decoded: only the
    // blocks between those two moments need them. Most blocks hold a single run, kept in place of
    // the pointer, so the tile's blocks cost no allocation each.
    union {
        dec_pass_run m_run{};
        dec_pass_run *m_runs;
    };

public:
    int32_t total_bytes = 0; // received, usable or not
    // Pass counts are below 3 * 62.
    int16_t capacity = 0;
    int16_t to_decode = 0; // passes whose bytes all arrived, missing-plane passes included
    int16_t included = 0;
    int16_t new_passes = 0;
    int16_t run_count = 0;
    int8_t zero_planes = 0;
    uint8_t lblock = 3; // the segment length's bit count, at most 33

    int missing_passes() const { return 3 * zero_planes; }
    const dec_pass_run *runs() const { return run_count <= 1 ? &m_run : m_runs; }
    dec_pass_run *runs() { return run_count <= 1 ? &m_run : m_runs; }
    // Room for `n` more runs at the end, exactly: layers add a few at a time.
    dec_pass_run *add_runs(int n);
    void release_runs();
    // The bytes of the contribution whose first pass is `pass`; 0 if none starts there.
    int32_t contribution(int pass) const;
    // The bytes of the last contribution.
    int32_t last_contribution() const;
    // The layer that brought `pass`; -1 if no run holds it.
    int layer_of(int pass) const;
    // The code bytes of the runs wholly below `pass`; usable_bytes: those of the passes to decode.
    int32_t bytes_below(int pass) const;
    int32_t usable_bytes() const { return bytes_below(to_decode); }
};

// Whether `pass` ends a codeword segment by the coder modes: with terminate-all every pass; else,
// after `planes` fully arithmetic-coded planes (lazy mode: 3), every refinement and cleanup pass.
// The missing planes' passes end none.
inline bool pass_ends_segment(int pass, int zero_planes, bool all, int planes)
{
    const int k = pass - 3 * zero_planes;
    if (k < 0)
        return false;
    const int c = k % 3;
    return all || (planes - k / 3 <= 0 && (c == 0 || c == 2));
}
inline bool pass_ends_segment(int pass, int zero_planes, const coder_modes &modes)
{
    return pass_ends_segment(pass, zero_planes, modes.terminate_all, modes.lazy ? 3 : 31);
}
// Marks, for passes 0 to capacity - 1, which end a codeword segment (1) and which do not (0).
void set_pass_terminations(uint8_t *terminated, int zero_planes, int capacity, bool all, int planes);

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
    // The block being decoded, by pass: whether it ends a segment and where its segment ends.
    uint8_t terminated[kMaxPasses + 3] = {};
    int32_t segment_end[kMaxPasses + 3] = {};
    block_decoding_record record;

private:
    int m_nominal_height, m_nominal_width;
    bool m_plain;
};

// Fills the work area's terminations and segment ends of the block's passes: each pass's segment end
// is absolute within the block's code and never beyond what arrived.
void compute_segment_ends(block_decoder_work &work, const dec_block &block);

// The block decoding driver: decodes `block.to_decode` passes of the gathered code `chain` down to
// plane `K` (after the region shift), with the segment ends compute_segment_ends left in `work`. On a
// failed check the pass count is cut and false is returned.
bool decode_block_passes(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                         dec_block &block, int height, int width, code_byte_block *chain, int K);

// What the region decoder says of a block: the shift and, without max-shift, a level per sample.
struct block_roi_mask
{
    int shift = 0; // s: the range of boosts in the block (max-shift: the boost)
    bool max_shift = true;
    uint8_t *const *rows = nullptr; // one pointer per block row
    // Trellis-coded band: its samples are whole indices, nothing below the step carries a value, and a
    // complete block marks every sample with the final midpoint, which the trellis decoder looks for.
    bool whole_indices = false;
};

// The word in every sample of a block that no packet included: half a step below K, which the
// dequantisers read as 0 (the bits below K are the fraction).
inline int32_t absent_block_word(int K)
{
    return K < 1 ? 0 : int32_t(1u << (K - 1));
}

// Decodes a block of height x width samples completely into `out` (row pitch `out_pitch`), with
// error-resilience dropping, region scaling and, in a complete block, the final midpoint where plane
// K - 1 was not decoded. Its code is gathered from the store into heap blocks for the MQ decoder, and
// both go back afterwards. `repeats` decodes that many times (timing), with identical results.
void decode_code_block(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                       int K, dec_block &block, int height, int width, const block_roi_mask *roi,
                       int32_t *out, int out_pitch, codeword_heap &heap, received_code &code,
                       int repeats = 1);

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
