// Codes one code-block completely: region-of-interest scaling, every bit-plane pass over the MQ
// coder, the drop in weighted squared error after each pass, the length at which each pass can be
// cut, and the slopes rate control chooses from. The code bytes go into the band's chain of heap
// blocks, block after block, and end up in stream order there.
#pragma once

#include "jpeg2000/block_encoder_passes.h"
#include "jpeg2000/codeword_heap.h"
#include "jpeg2000/rate_slopes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zn::j2k {

inline constexpr int kMaxPasses = 91;

// The entropy coder mode flags of a component, as signalled.
struct coder_modes
{
    bool lazy = false;
    bool reset = false;         // probability models reset before every pass
    bool terminate_all = false; // every pass ends a codeword segment
    bool causal = false;        // vertically causal contexts
    bool predictable = false;   // predictable (easy) terminations
    bool segmark = false;       // segmentation symbols after each cleanup pass

    int flags() const;
    static coder_modes from_flags(int flags);
};

// The block coder's work area of one component, sized for the nominal block.
class block_coder_work
{
public:
    block_coder_work(int nominal_height, int nominal_width, const coder_modes &modes);

    int nominal_height() const { return m_nominal_height; }
    int nominal_width() const { return m_nominal_width; }

    coder_modes modes;
    bool no_truncation = false;
    double slope_power = 1.0; // slope_code_power of the picture's largest region boost
    // Regions: a layer takes the passes that share a slope code one by one in slope order, so each
    // block's slope fractions are kept (in `fractions`, for the encoder to copy).
    bool order_ties = false;
    bool masking = false;
    float masking_exponent = 0.0f;
    float masking_constant = 1.0f; // the largest over the component's bands
    double ticks = -1.0;           // block coding seconds; negative: not timed

    // The work area proper; public for the passes' record.
    std::vector<int32_t> samples;
    std::vector<uint16_t> contexts;
    std::vector<block_cell> cells;
    std::vector<int32_t> activity;
    int32_t context_states[2 * kMqContextWords] = {};
    mq_encoder saved[kMaxPasses] = {};
    double distortion[kMaxPasses] = {};  // cumulative reduction after each pass
    double gains[kMaxPasses] = {};       // each pass's own reduction
    uint16_t fractions[kMaxPasses] = {}; // slope_fraction of each truncation point (order_ties)
    block_coding_record record;

private:
    int m_nominal_height, m_nominal_width;
};

// What the driver needs of a band, and where the band's code bytes continue.
struct band_code_state
{
    int orientation = 0;
    int K = 0; // fractional bits of the band's samples
    float weight = 1.0f;
    bool reversible = false;
    float masking_scale = 1.0f;
    float masking_constant = 10000.0f;
    bool activity_masking = false; // band 0: masking measures local activity, not values
    int pass_capacity = 0;
    code_byte_block *first_chunk = nullptr;
    code_byte_block *current_chunk = nullptr;
    int32_t fill = 0; // word index in the current chunk
    encoder_pass_function passes[3] = {};
};

// A block's region-of-interest treatment, as the region encoder hands it out. The boost every sample
// of the block shares (`common`) only weighs the block's error; the boosts above it (the range s)
// lift the block's samples apart, so that its region samples are coded before its background.
struct block_roi
{
    int shift = 0;  // s: the range of boosts in the block; planes its highest level is coded above its lowest
    int common = 0; // m: the boost every sample shares; the block's error weighs (2^m)^2
    uint8_t *const *rows = nullptr; // a level 0..s per sample, one pointer per block row; null: all 0
    bool mask_mode = false;
};

// Where a block's code lies while the heap chain holds it: from word start_word of start_block on,
// held_words words (the chain is walked to find its end, which only giving code back needs).
struct code_chain
{
    code_byte_block *start_block = nullptr;
    int32_t held_words = 0;
    int32_t start_word = 0; // a heap block has 8 words
};

// What a block is coded into: a record for every pass of the band's capacity, and its chain.
struct block_scratch
{
    pass_record *records = nullptr;
    code_chain chain;
};

// A coded block: where its code bytes lie and its pass records. The passes of the leading empty
// planes carry nothing (no bytes, no slope), so a block may keep its records from `first_record` on.
// When only the packet writer and the pruner's cuts read a block again, it keeps only the passes
// they look at: a possible cut (slope >= 1) or the end of a codeword segment. The others are neither
// places to stop nor segment ends, so no written byte depends on them; a mask of kept passes leads
// the store.
// A settled block's records are narrow, 4 bytes, whenever its lengths fit 16 bits (every 32x32
// block and nearly every 64x64 one): tens of thousands of blocks keep them until their last packet.
struct block_code
{
    // One of these per block, 12 bytes, and the block record puts its own bytes in the tail
    // padding. While the block is coded it reads and writes the coder's scratch; once it is coded, a
    // store of its own (owns_records): either the chain, when the heap still holds its code
    // (chained), or the count of the code bytes that end the store (the heap's blocks cost 1.75
    // bytes per code byte); then the mask and the records packed narrow or wide.
    union {
        block_scratch *scratch = nullptr;
        uint8_t *store;
    };
    uint8_t passes = 0; // N, at most 91
    int8_t zero_planes = 0;
    int8_t first_record = 0;
    uint8_t owns_records : 1 = 0;
    uint8_t chained : 1 = 0;    // the store starts with the code's chain
    uint8_t sparse : 1 = 0;     // then a kept-pass mask
    uint8_t wide : 1 = 0;       // the store's records are full pass_records
    uint8_t in_slab : 1 = 0;    // the store lies in the heap's slabs, which give it back
    uint8_t long_count : 1 = 0; // the code's byte count takes 4 bytes, not 2

    static constexpr int kChainBytes = sizeof(code_chain);
    static constexpr int kMaskBytes = 12;  // 96 bits cover the 91 passes
    static constexpr int kNarrowBytes = 4; // 16-bit length, slope + 1 in 15 bits, terminated
    static constexpr int kWideBytes = sizeof(pass_record);

    block_code() = default;
    block_code(block_code &&other) noexcept { *this = std::move(other); }
    block_code &operator=(block_code &&other) noexcept;
    ~block_code() { give_back_store(); }

    // Gives back a store of its own (a slab's store stays with the slab); the block then has none.
    void give_back_store();

    // Code bytes the store holds; -1 while the heap holds them.
    int32_t own_bytes() const;
    // The code from byte `at` on: a pointer and how many bytes follow it contiguously.
    const uint8_t *bytes_at(int at, int *available) const;

    // Pass n (0 <= n < passes) of the block.
    pass_record pass(int n) const
    {
        if (n < first_record)
            return pass_record{0, -1, 0};
        return owns_records ? stored_pass(n - first_record) : scratch->records[n - first_record];
    }

    // Where the heap chain holds the block's code (all null once the block holds it itself).
    code_chain chain() const;
    void set_chain(const code_chain &chain);

    // Sets the slope of pass n (first_record <= n < passes; a kept pass when the store is sparse).
    void set_slope(int n, int slope);

    // Records the store holds, the bytes they take with the chain and the mask, and the whole
    // store's bytes.
    int stored_records() const;
    int record_bytes() const;
    size_t store_bytes() const;
    // A step of the slabs' compaction: a store in them moves down to where the slabs put it.
    void compact_into(block_store_slabs &slabs);
    // Record i (from first_record) of the store; a pass a sparse store did not keep reads as no cut,
    // no end.
    pass_record stored_pass(int i) const;
};

// A pass record's fields unpacked: what a scan reads pass after pass, in registers rather than
// through the packed record.
struct pass_fields
{
    int32_t length;
    int32_t slope;
    bool terminated;
};

// A narrow record: length in bits 0..15, slope + 1 in bits 16..30, terminated in bit 31, in this
// order whatever the machine's byte order.
inline pass_fields narrow_pass_fields(const uint8_t *at)
{
    const uint32_t v = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    return pass_fields{int32_t(v & 0xffff), int32_t((v >> 16) & 0x7fff) - 1, (v >> 31) != 0};
}

// Reads a block's passes in order from pass n on, each in a few steps: a sparse store's mask is read
// once and its kept records are counted as the reader moves, where pass(n) counts them each time.
// The packet writer's scans for a threshold's passes go through here.
class pass_reader
{
public:
    pass_reader(const block_code &code, int n);

    int index() const { return m_n; }

    // Fields straight from the bytes, inline: a record built on the stack and handed back costs a
    // store and a reload on every pass.
    pass_fields get() const
    {
        const int i = m_n - m_code.first_record;
        if (i < 0)
            return pass_fields{0, -1, false};
        if (!m_code.owns_records) {
            const pass_record &r = m_code.scratch->records[i];
            return pass_fields{r.length, r.slope, r.terminated != 0};
        }
        if (!((m_mask[i >> 6] >> (i & 63)) & 1))
            return pass_fields{0, 0, false};
        return m_code.wide ? wide_fields(m_at) : narrow_pass_fields(m_at);
    }

    void next()
    {
        const int i = m_n - m_code.first_record;
        if (m_code.owns_records && i >= 0 && ((m_mask[i >> 6] >> (i & 63)) & 1))
            m_at += m_size;
        ++m_n;
    }

private:
    static pass_fields wide_fields(const uint8_t *at);

    const block_code &m_code;
    int m_n;
    const uint8_t *m_at = nullptr; // the next stored record
    uint64_t m_mask[2] = {~uint64_t(0), ~uint64_t(0)};
    int m_size = 0;
};

// Whether a record fits the narrow form.
inline bool fits_narrow_record(const pass_record &r)
{
    return r.length >= 0 && r.length <= 0xffff && r.slope >= -1 && r.slope <= 0x7ffe;
}

// Gives a just-coded block its own store: its records from pass `first` on (`records` holds every
// pass from 0), and, when `move_bytes`, its code bytes, whose heap words go back. `writer_only`: only
// the packet writer and pruning read the block from now on, so only the passes they look at are kept.
void settle_block_code(codeword_heap &heap, block_code &code, const pass_record *records, int first,
                       bool move_bytes, bool writer_only = false);

// Keeps a block's first `passes` passes and first `keep` code bytes and gives the rest back.
void shrink_block_code(codeword_heap &heap, block_code &code, int passes, int32_t keep);

// Gives back a block's code bytes from byte `keep` on (from the next word boundary); the block's
// code then ends there. Never reaches beyond the block's own words.
void release_code_from(codeword_heap &heap, block_code &code, int32_t keep);

// Pass capacity of a band of K fractional bits under a region boost B.
inline int pass_capacity_for(int K, int boost)
{
    int planes = 31 - K + boost;
    int n = 3 * (planes < 30 ? planes : 30) - 2;
    return n > 0 ? n : 0;
}

// Codes one block of `height` x `width` sign-magnitude samples (rows `row_pitch` apart). Adds the
// block's bytes per slope to `histogram`.
void encode_code_block(block_coder_work &work, band_code_state &band, block_code &block,
                       const int32_t *samples, int row_pitch, int height, int width, const block_roi *roi,
                       codeword_heap &heap, int32_t *histogram);

// Which passes end a codeword segment, from the first non-zero plane's cleanup pass `first` on.
void set_encoder_terminations(pass_record *records, int first, int n, const coder_modes &modes);

// The byte at `offset` of a block's code once the block is finished (stream order in memory).
inline const uint8_t *block_code_bytes(const code_byte_block *start, int start_word, int offset,
                                       const code_byte_block **holder, int *available)
{
    int at = 4 * start_word + offset;
    while (at >= 32 && start) {
        start = start->next;
        at -= 32;
    }
    if (holder)
        *holder = start;
    if (available)
        *available = 32 - at;
    return start ? reinterpret_cast<const uint8_t *>(start->words) + at : nullptr;
}

} // namespace zn::j2k
