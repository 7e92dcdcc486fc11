// The code-block coding driver. Distortion is gathered per pass through the 8x8 cell counters the
// passes fill, scaled to the plane they coded and weighted per cell when visual masking is on; the
// code bytes go straight into shared heap blocks and are only touched again by the final byte swap.
#include "jpeg2000/block_encode_driver.h"

#include "jpeg2000/coding_tables.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zn::j2k {

int coder_modes::flags() const
{
    return (lazy ? 1 : 0) | (reset ? 2 : 0) | (terminate_all ? 4 : 0) | (causal ? 8 : 0) |
           (predictable ? 16 : 0) | (segmark ? 32 : 0);
}

coder_modes coder_modes::from_flags(int f)
{
    coder_modes m;
    m.lazy = f & 1;
    m.reset = f & 2;
    m.terminate_all = f & 4;
    m.causal = f & 8;
    m.predictable = f & 16;
    m.segmark = f & 32;
    return m;
}

block_coder_work::block_coder_work(int nominal_height, int nominal_width, const coder_modes &m)
    : modes(m), m_nominal_height(nominal_height), m_nominal_width(nominal_width)
{
    int stripes = (nominal_height + 3) / 4;
    samples.assign(size_t(stripes) * size_t(stripe_pitch(nominal_width)), 0);
    contexts.assign(size_t(context_words(nominal_height, nominal_width)), 0);
    record.cell_pitch = (nominal_width + 7) / 8;
    cells.assign(size_t((stripes + 1) / 2) * size_t(record.cell_pitch), block_cell{0, 1.0f});
    record.samples = samples.data();
    record.contexts = contexts.data() + context_origin(nominal_width);
    record.cells = cells.data();
}

namespace {
// Where a settled block's own code bytes begin: right after its records.
uint8_t *OwnBytes(const block_code &code)
{
    return code.store + code.record_bytes();
}

// The kept-pass mask of a sparse store, bits 0..95 (byte k holds bits 8k..8k+7).
void ReadMask(const uint8_t *store, uint64_t mask[2])
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t high = 0;
        std::memcpy(&mask[0], store, 8);
        std::memcpy(&high, store + 8, 4);
        mask[1] = high;
    } else {
        mask[0] = mask[1] = 0;
        for (int k = 0; k < block_code::kMaskBytes; ++k)
            mask[k >> 3] |= uint64_t(store[k]) << (8 * (k & 7));
    }
}

// Writes a record in the store's form (narrow_pass_fields reads the narrow one back).
void PutRecord(uint8_t *at, const pass_record &r, bool wide)
{
    if (wide) {
        std::memcpy(at, static_cast<const void *>(&r), sizeof(r));
        return;
    }
    const uint32_t v = uint32_t(r.length) | uint32_t(r.slope + 1) << 16 | uint32_t(r.terminated) << 31;
    for (int k = 0; k < 4; ++k)
        at[k] = uint8_t(v >> (8 * k));
}

pass_record GetRecord(const uint8_t *at, bool wide)
{
    pass_record r{0, 0, 0};
    if (wide) {
        std::memcpy(static_cast<void *>(&r), at, sizeof(r));
        return r;
    }
    const pass_fields f = narrow_pass_fields(at);
    r.length = f.length;
    r.slope = f.slope;
    r.terminated = f.terminated ? 1 : 0;
    return r;
}

int RecordSize(bool wide)
{
    return wide ? block_code::kWideBytes : block_code::kNarrowBytes;
}

// Bytes ahead of a store's mask: the chain when the heap holds the code, else the code's byte count.
int LeadBytes(const block_code &code)
{
    if (!code.owns_records)
        return 0;
    return code.chained ? block_code::kChainBytes : code.long_count ? 4 : 2;
}

// Where record i (from first_record) of a block's store lies; null when a sparse store left it out.
uint8_t *RecordAt(const block_code &code, int i)
{
    uint8_t *records = code.store + LeadBytes(code);
    if (!code.sparse)
        return records + size_t(i) * size_t(RecordSize(code.wide));
    uint64_t mask[2];
    ReadMask(records, mask);
    const uint64_t word = mask[i >> 6], bit = uint64_t(1) << (i & 63);
    if (!(word & bit))
        return nullptr;
    const int below = std::popcount(word & (bit - 1)) + (i >= 64 ? std::popcount(mask[0]) : 0);
    return records + block_code::kMaskBytes + size_t(below) * size_t(RecordSize(code.wide));
}

// Passes a writer-only block must keep: its possible cuts and its segment ends.
bool WriterReads(const pass_record &r)
{
    return r.slope >= 1 || r.terminated;
}

// The bytes the heap chain holds for a block (whole words).
int32_t HeldBytes(const code_chain &chain)
{
    return chain.start_block ? 4 * chain.held_words : 0;
}

// The heap block and word (1..8, or start_word when nothing is held) where a block's code ends.
code_byte_block *ChainEnd(const code_chain &chain, int *end_word)
{
    code_byte_block *b = chain.start_block;
    int w = chain.start_word + chain.held_words;
    for (; w > 8 && b; w -= 8)
        b = b->next;
    *end_word = w;
    return b;
}

// Words of a chain from (start, start_word) up to (end, end_word).
int32_t WordsBetween(const code_byte_block *start, int start_word, const code_byte_block *end, int end_word)
{
    int32_t words = -start_word;
    for (; start && start != end; start = start->next)
        words += 8;
    return words + end_word;
}

// Builds the block's store from its kept passes (`stored` records, all of them when there is no
// mask) with its code bytes after them, `bytes` of them copied from `code_bytes` (which may lie in
// the store being replaced), and gives the old store up; returns where the code bytes lie. The records go
// narrow when every one fits. A store only ever shrinks where it lies in a slab, so a cut rewrites it in
// place: records and bytes move down, never up.
uint8_t *PlaceStore(codeword_heap &heap, block_code &code, const code_chain *chain, const uint8_t *mask,
                    const pass_record *kept, int stored, const uint8_t *code_bytes, int32_t bytes)
{
    const bool wide = !std::all_of(kept, kept + stored, fits_narrow_record);
    const bool long_count = bytes > 0xffff;
    const size_t chain_bytes = chain ? size_t(block_code::kChainBytes) : long_count ? 4 : 2;
    const size_t head = chain_bytes + (mask ? size_t(block_code::kMaskBytes) : 0);
    const size_t size = head + size_t(stored) * size_t(RecordSize(wide)) + size_t(std::max(bytes, 0));
    const size_t old_size = code.store_bytes();
    block_store_slabs &slabs = heap.stores();
    std::unique_ptr<uint8_t[]> old_own; // a store of its own goes back once its bytes are copied
    uint8_t *at = nullptr;
    bool in_slab = false;
    // Slabs take stores in the order blocks settle, which is the order compaction walks them.
    if (code.owns_records && code.in_slab && size <= old_size) {
        at = code.store;
        in_slab = true;
        slabs.give_up(old_size - size);
    } else {
        at = code.owns_records ? nullptr : slabs.place(size);
        in_slab = at != nullptr;
        if (!at)
            at = new uint8_t[std::max<size_t>(size, 1)];
        if (code.owns_records && code.in_slab)
            slabs.give_up(old_size);
        else if (code.owns_records)
            old_own.reset(code.store);
    }
    if (chain)
        std::memcpy(at, static_cast<const void *>(chain), chain_bytes);
    else
        for (size_t k = 0; k < chain_bytes; ++k)
            at[k] = uint8_t(uint32_t(std::max(bytes, 0)) >> (8 * k));
    if (mask)
        std::memcpy(at + chain_bytes, mask, block_code::kMaskBytes);
    uint8_t *out = at + head;
    for (int i = 0; i < stored; ++i, out += RecordSize(wide))
        PutRecord(out, kept[i], wide);
    if (bytes > 0 && code_bytes)
        std::memmove(out, code_bytes, size_t(bytes));
    code.store = at;
    code.owns_records = 1;
    code.in_slab = in_slab;
    code.chained = chain != nullptr;
    code.long_count = !chain && long_count;
    code.sparse = mask != nullptr;
    code.wide = wide;
    return out;
}
} // namespace

block_code &block_code::operator=(block_code &&other) noexcept
{
    if (this == &other)
        return *this;
    give_back_store();
    if (other.owns_records)
        store = other.store;
    else
        scratch = other.scratch;
    passes = other.passes;
    zero_planes = other.zero_planes;
    first_record = other.first_record;
    owns_records = other.owns_records;
    chained = other.chained;
    long_count = other.long_count;
    in_slab = other.in_slab;
    sparse = other.sparse;
    wide = other.wide;
    other.scratch = nullptr;
    other.owns_records = false;
    other.chained = false;
    other.in_slab = false;
    other.sparse = false;
    other.wide = false;
    return *this;
}

void block_code::give_back_store()
{
    if (owns_records && !in_slab)
        delete[] store; // a slab's stores go back with the slab
    scratch = nullptr;
    owns_records = chained = in_slab = sparse = wide = long_count = 0;
}

int block_code::stored_records() const
{
    if (!owns_records)
        return passes - first_record;
    if (!sparse)
        return std::max(0, passes - first_record);
    uint64_t mask[2];
    ReadMask(store + LeadBytes(*this), mask);
    return std::popcount(mask[0]) + std::popcount(mask[1]);
}

size_t block_code::store_bytes() const
{
    return owns_records ? size_t(record_bytes()) + size_t(std::max(own_bytes(), 0)) : 0;
}

void block_code::compact_into(block_store_slabs &slabs)
{
    if (owns_records && in_slab)
        store = slabs.keep(store, store_bytes());
}

int block_code::record_bytes() const
{
    return LeadBytes(*this) + (sparse ? kMaskBytes : 0) + stored_records() * RecordSize(wide);
}

pass_record block_code::stored_pass(int i) const
{
    const uint8_t *at = RecordAt(*this, i);
    return at ? GetRecord(at, wide) : pass_record{0, 0, 0};
}

code_chain block_code::chain() const
{
    code_chain c;
    if (!owns_records && scratch)
        c = scratch->chain;
    else if (owns_records && chained)
        std::memcpy(static_cast<void *>(&c), store, sizeof(c));
    return c;
}

void block_code::set_chain(const code_chain &c)
{
    if (!owns_records && scratch)
        scratch->chain = c;
    else if (owns_records && chained)
        std::memcpy(store, static_cast<const void *>(&c), sizeof(c));
}

pass_reader::pass_reader(const block_code &code, int n) : m_code(code), m_n(n)
{
    if (!code.owns_records)
        return;
    m_size = RecordSize(code.wide);
    const uint8_t *records = code.store + LeadBytes(code);
    if (code.sparse) {
        ReadMask(records, m_mask);
        records += block_code::kMaskBytes;
    }
    // Records stored ahead of pass n.
    const int i = std::max(n - int(code.first_record), 0);
    int before = i;
    if (code.sparse)
        before = i >= 64
                     ? std::popcount(m_mask[0]) + std::popcount(m_mask[1] & ((uint64_t(1) << (i - 64)) - 1))
                     : std::popcount(m_mask[0] & ((uint64_t(1) << i) - 1));
    m_at = records + size_t(before) * size_t(m_size);
}

pass_fields pass_reader::wide_fields(const uint8_t *at)
{
    const pass_record r = GetRecord(at, true);
    return pass_fields{r.length, r.slope, r.terminated != 0};
}

void block_code::set_slope(int n, int slope)
{
    const int i = n - first_record;
    if (!owns_records) {
        scratch->records[i].slope = slope;
        return;
    }
    uint8_t *place = RecordAt(*this, i);
    if (!place)
        return;
    pass_record r = GetRecord(place, wide);
    r.slope = slope;
    if (!wide && !fits_narrow_record(r))
        return; // a narrow store only ever lowers slopes to -1, which fits
    PutRecord(place, r, wide);
}

int32_t block_code::own_bytes() const
{
    if (!owns_records || chained)
        return -1;
    uint32_t v = uint32_t(store[0]) | uint32_t(store[1]) << 8;
    if (long_count)
        v |= uint32_t(store[2]) << 16 | uint32_t(store[3]) << 24;
    return int32_t(v);
}

const uint8_t *block_code::bytes_at(int at, int *available) const
{
    const int32_t own = own_bytes();
    if (own >= 0) {
        *available = std::max(0, own - at);
        return OwnBytes(*this) + std::clamp(at, 0, int(own));
    }
    const code_chain c = chain();
    return block_code_bytes(c.start_block, c.start_word, at, nullptr, available);
}

void settle_block_code(codeword_heap &heap, block_code &code, const pass_record *records, int first,
                       bool move_bytes, bool writer_only)
{
    first = std::clamp(first, 0, int(code.passes));
    const code_chain chain = code.chain();
    int32_t bytes = 0;
    if (move_bytes) {
        for (int n = first; n < code.passes; ++n)
            bytes = std::max(bytes, records[n].length);
        bytes = std::min(bytes, HeldBytes(chain)); // pruning may have cut the chain short
    }
    const int count = code.passes - first;
    uint8_t mask[block_code::kMaskBytes] = {};
    pass_record kept[kMaxPasses];
    int stored = 0;
    if (writer_only)
        for (int i = 0; i < count; ++i)
            if (WriterReads(records[first + i])) {
                mask[i >> 3] |= uint8_t(1u << (i & 7));
                kept[stored++] = records[first + i];
            }
    // A mask pays for itself only when it leaves out more than it costs.
    const bool sparse = writer_only && (count - stored) * block_code::kNarrowBytes > block_code::kMaskBytes;
    // While the heap keeps the code, the store keeps where it lies.
    const code_chain *kept_chain = move_bytes ? nullptr : &chain;
    uint8_t *out = sparse
                       ? PlaceStore(heap, code, kept_chain, mask, kept, stored, nullptr, bytes)
                       : PlaceStore(heap, code, kept_chain, nullptr, records + first, count, nullptr, bytes);
    code.first_record = int8_t(first);
    if (!move_bytes)
        return;
    // The heap chain holds the code in 32-byte pieces; the store holds it contiguously.
    for (int32_t at = 0; at < bytes;) {
        int available = 0;
        const uint8_t *in = block_code_bytes(chain.start_block, chain.start_word, at, nullptr, &available);
        const int32_t take = std::min<int32_t>(available, bytes - at);
        std::copy(in, in + take, out + at);
        at += take;
    }
    if (chain.start_block && chain.held_words > 0) {
        int end_word = 0;
        code_byte_block *end = ChainEnd(chain, &end_word);
        heap.release_tail(chain.start_block, chain.start_word, end, end_word);
    }
}

void shrink_block_code(codeword_heap &heap, block_code &code, int passes, int32_t keep)
{
    passes = std::clamp(passes, int(code.first_record), int(code.passes));
    const int32_t own = code.own_bytes();
    if (own < 0) {
        code.passes = passes; // records stay where they are; only their count drops
        release_code_from(heap, code, keep);
        return;
    }
    const int32_t bytes = std::clamp(keep, 0, own);
    if (passes == code.passes && bytes == own)
        return;
    // A sparse store keeps its mask and the kept passes below the new count, in pass order.
    const int count = passes - code.first_record;
    uint8_t mask[block_code::kMaskBytes] = {};
    pass_record kept[kMaxPasses];
    int stored = 0;
    if (code.sparse) {
        std::memcpy(mask, code.store + LeadBytes(code), sizeof(mask));
        for (int i = count; i < 8 * int(sizeof(mask)); ++i)
            mask[i >> 3] &= uint8_t(~(1u << (i & 7)));
    }
    for (int i = 0; i < count; ++i)
        if (!code.sparse || (mask[i >> 3] >> (i & 7)) & 1)
            kept[stored++] = code.stored_pass(i);
    PlaceStore(heap, code, nullptr, code.sparse ? mask : nullptr, kept, stored, OwnBytes(code), bytes);
    code.passes = uint8_t(passes);
}

void release_code_from(codeword_heap &heap, block_code &code, int32_t keep)
{
    if (code.own_bytes() >= 0) {
        shrink_block_code(heap, code, code.passes, keep);
        return;
    }
    code_chain chain = code.chain();
    const int skip = (keep + 3) / 4;
    if (!chain.start_block || skip >= chain.held_words)
        return;
    code_byte_block *b = chain.start_block;
    int word = chain.start_word;
    for (int k = 0; k < skip; ++k)
        if (++word == 8) {
            b = b->next;
            word = 0;
            if (!b)
                return;
        }
    int end_word = 0;
    code_byte_block *end = ChainEnd(chain, &end_word);
    heap.release_tail(b, word, end, end_word);
    chain.held_words = skip;
    code.set_chain(chain);
}

void set_encoder_terminations(pass_record *records, int first, int n, const coder_modes &modes)
{
    int c = 0, planes = modes.lazy ? 3 : 31;
    for (int i = first; i < n; ++i) {
        int j = c == 3 ? 0 : c;
        if (c == 3)
            --planes;
        bool terminated = modes.terminate_all || i == n - 1 || (planes <= 0 && (j == 0 || c == 2));
        records[i].terminated = terminated ? 1 : 0;
        c = j + 1;
    }
}

namespace {
// Loads the block into the stripe layout with the region scaling applied; returns the OR of all
// magnitudes.
uint32_t LoadSamples(block_coder_work &work, const stripe_geometry &g, const int32_t *samples, int row_pitch,
                     const block_roi *roi)
{
    const int s = roi ? roi->shift : 0;
    uint32_t all = 0;
    for (int y = 0; y < g.height; ++y) {
        const int32_t *row = samples + size_t(y) * size_t(row_pitch);
        int32_t *out = work.samples.data() + (y >> 2) * g.pitch + (y & 3);
        for (int x = 0; x < g.width; ++x) {
            uint32_t v = static_cast<uint32_t>(row[x]);
            if (s != 0) {
                uint32_t sign = v & 0x80000000u, magnitude = v & kMagnitudeMask;
                int level = roi->rows && roi->rows[y] ? roi->rows[y][x] : 0;
                if (level < s)
                    magnitude = s - level >= 31 ? 0 : magnitude >> (s - level);
                else if (level == s && roi->mask_mode)
                    magnitude &= s >= 31 ? kMagnitudeMask : kMagnitudeMask & ~((1u << (31 - s)) - 1);
                v = sign | magnitude;
            }
            out[4 * x] = static_cast<int32_t>(v);
            all |= v & kMagnitudeMask;
        }
    }
    return all;
}

uint32_t Magnitude(int32_t v)
{
    return static_cast<uint32_t>(v) & kMagnitudeMask;
}

// Visual masking: a busy neighbourhood hides error, so its cells count for less. Band 0 looks at
// local activity (the sample against its neighbours) rather than at raw values.
void SetCellWeights(block_coder_work &work, const band_code_state &band, const stripe_geometry &g,
                    const int32_t *samples, int row_pitch)
{
    const int cell_rows = (g.stripes + 1) / 2, cell_cols = (g.width + 7) / 8;
    block_cell *cells = work.record.cells;
    const int pitch = work.record.cell_pitch;
    if (!work.masking) {
        for (int r = 0; r < cell_rows; ++r)
            for (int c = 0; c < cell_cols; ++c)
                cells[r * pitch + c].weight = 1.0f;
        return;
    }
    auto at = [&](int y, int x) { return Magnitude(samples[size_t(y) * size_t(row_pitch) + size_t(x)]); };
    std::vector<double> source(size_t(g.height) * size_t(g.width));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            double v = at(y, x);
            if (band.activity_masking) {
                int64_t self = at(y, x);
                auto neighbour = [&](int yy, int xx) -> int64_t {
                    if (yy < 0 || yy >= g.height || xx < 0 || xx >= g.width)
                        return (self + 4) >> 3;
                    return (int64_t(at(yy, xx)) + 4) >> 3;
                };
                int64_t sum =
                    neighbour(y - 1, x) + neighbour(y + 1, x) + neighbour(y, x - 1) + neighbour(y, x + 1);
                v = double(std::llabs(((self + 1) >> 1) - sum));
            }
            source[size_t(y) * size_t(g.width) + size_t(x)] = v;
        }
    const double e = work.masking_exponent;
    const double unit = std::pow(band.masking_scale / 2.0, e);
    const double b = band.masking_constant, c = work.masking_constant;
    for (int r = 0; r < cell_rows; ++r)
        for (int cc = 0; cc < cell_cols; ++cc) {
            double sum = 0;
            int count = 0;
            for (int y = 8 * r; y < std::min(8 * r + 8, int(g.height)); ++y)
                for (int x = 8 * cc; x < std::min(8 * cc + 8, int(g.width)); ++x, ++count)
                    sum += std::pow(source[size_t(y) * size_t(g.width) + size_t(x)], e);
            double t = count > 0 && unit > 0 ? sum / (count * unit) : 0.0;
            cells[r * pitch + cc].weight = static_cast<float>(c / ((b - 1) * t * t + 1));
        }
}

// In a block that mixes boosts, the region's reductions weigh 4^s times the background's, and so does
// the rounding of the distortion tables (a refinement is priced from six bits below its plane). A
// region refinement priced a little below zero then outweighs every background pass after it, the
// running total never climbs back above the block's first cut, and a budget holding every pass still
// drops the block's whole background. A pass priced as a loss is taken as bringing nothing, so each
// later pass is judged by its own gain.
void ClampBoostedGains(block_coder_work &work, int N)
{
    double D = 0;
    for (int n = 0; n < N; ++n) {
        work.gains[n] = std::max(work.gains[n], 0.0);
        D += work.gains[n];
        work.distortion[n] = D;
    }
}

// Every word of the block's code goes from value order (first byte most significant) to stream
// order in memory.
void SwapToStreamOrder(code_byte_block *block, int word, const code_byte_block *end_block, int end_word)
{
    while (block && !(block == end_block && word >= end_word)) {
        if constexpr (std::endian::native == std::endian::little)
            block->words[word] = __builtin_bswap32(block->words[word]);
        if (++word == 8) {
            if (block == end_block)
                break;
            block = block->next;
            word = 0;
        }
    }
}
} // namespace

void encode_code_block(block_coder_work &work, band_code_state &band, block_code &block,
                       const int32_t *samples, int row_pitch, int height, int width, const block_roi *roi,
                       codeword_heap &heap, int32_t *histogram)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point started_at = work.ticks >= 0 ? clock::now() : clock::time_point();

    // Region of interest: within a block, samples of higher boost keep their planes and the others drop
    // below them by the difference, so the block is coded down to K' = K - s. The boost all its samples
    // share does not move the planes (a block wholly inside a region still stops at the quantiser
    // step): it weighs the block's error by (2^m)^2, which puts the block ahead in the rate control.
    const bool boosted = roi && roi->shift != 0;
    int K = band.K - (boosted ? roi->shift : 0);
    double W = roi ? std::ldexp(1.0, 2 * roi->common) : 1.0;
    // Planes below 1 cannot be coded; the weight keeps the distortion scale of the planes asked for.
    if (K < 1) {
        W *= std::ldexp(1.0, 2 * (1 - K));
        K = 1;
    }
    int N = std::max(0, 3 * std::min(31 - K, 30) - 2);
    N = std::min(N, band.pass_capacity);
    const int last_plane_point = band.reversible ? std::max(0, N - 3) : -1;

    block_coding_record &r = work.record;
    r.geometry = make_stripe_geometry(height, width, work.nominal_width());
    r.causal = work.modes.causal ? 1 : 0;
    r.plane = kHighestPlane;
    r.first_coded_plane = kHighestPlane;
    r.lazy_depth = work.modes.lazy ? 3 : 31;
    r.significance_table = significance_table_for(band.orientation);
    r.significance_distortion = distortion_significance_lossy;
    r.refinement_distortion = distortion_refinement_lossy;
    const uint32_t all = LoadSamples(work, r.geometry, samples, row_pitch, boosted ? roi : nullptr);
    clear_block_contexts(r.contexts, r.geometry);
    SetCellWeights(work, band, r.geometry, samples, row_pitch);

    if (!band.current_chunk) {
        band.first_chunk = band.current_chunk = heap.get_block();
        band.fill = 0;
    }
    code_chain &chain = block.scratch->chain;
    chain.start_block = band.current_chunk;
    chain.start_word = band.fill;
    mq_encoder &coder = r.coder;
    mq_encoder_start(coder, kNumContexts, work.context_states, band.current_chunk, band.fill, &heap,
                     work.modes.predictable ? 1 : 0);
    mq_load_contexts(work.context_states, initial_context_states, kNumContexts);

    pass_record *records = block.scratch->records;
    for (int n = 0; n < band.pass_capacity; ++n)
        records[n] = pass_record{0, 0, 0};

    const int cell_rows = (r.geometry.stripes + 1) / 2, cell_cols = (width + 7) / 8;
    double S = double(band.weight) * W * std::ldexp(1.0, 41 - 2 * K);
    double D = 0;
    int Z = 0;
    bool coding = false;
    for (int k = 0; k <= 30 - K; ++k) {
        if (!coding) {
            if (((all >> (30 - k)) & 1) == 0) {
                ++Z;
            } else {
                coding = true;
                r.first_coded_plane = 30 - k;
                set_encoder_terminations(records, 3 * Z, N, work.modes);
            }
        }
        r.plane = 30 - k;
        for (int j = 0; j < 3; ++j) {
            const int n = 3 * k + j;
            if (n >= N)
                break;
            if (n == last_plane_point) {
                r.significance_distortion = distortion_significance_exact;
                r.refinement_distortion = distortion_refinement_exact;
            }
            if (coding) {
                if (work.modes.reset)
                    mq_load_contexts(work.context_states, initial_context_states, kNumContexts);
                for (int cr = 0; cr < cell_rows; ++cr)
                    for (int cc = 0; cc < cell_cols; ++cc)
                        r.cells[cr * r.cell_pitch + cc].distortion = 0;
                band.passes[j](r);
                const double scale = j == 0 ? 4 * S : S;
                double gain = 0;
                for (int cr = 0; cr < cell_rows; ++cr)
                    for (int cc = 0; cc < cell_cols; ++cc) {
                        const block_cell &cell = r.cells[cr * r.cell_pitch + cc];
                        const double cell_gain = double(cell.distortion) * scale * double(cell.weight);
                        D += cell_gain;
                        gain += cell_gain;
                    }
                work.gains[n] = gain;
                if (work.modes.segmark && j == 0)
                    for (int symbol : {1, 0, 1, 0})
                        mq_encode(coder, kUniformContext, symbol);
                work.saved[n] = coder;
                if (records[n].terminated)
                    records[n].length = mq_encoder_terminate(coder, 0);
            }
            work.distortion[n] = D;
            if (!coding)
                work.gains[n] = 0;
        }
        S *= 0.25;
    }
    mq_encoder_flush(coder);
    chain.held_words = WordsBetween(chain.start_block, chain.start_word, coder.block, coder.word_index);
    band.current_chunk = coder.block;
    band.fill = coder.word_index;

    // The shortest length at which each remaining pass still decodes.
    if (coding) {
        int upper = N > 0 ? records[N - 1].length : 0;
        std::vector<int> next_end(size_t(std::max(N, 1)));
        for (int n = N - 1; n >= 3 * Z; --n) {
            if (records[n].terminated)
                upper = records[n].length;
            next_end[size_t(n)] = upper;
        }
        int lower = 0;
        for (int n = 3 * Z; n < N; ++n) {
            if (records[n].terminated) {
                lower = records[n].length;
                continue;
            }
            records[n].length = mq_truncation_length(work.saved[n], chain.start_block, chain.start_word,
                                                     lower, next_end[size_t(n)]);
        }
    }

    if (boosted)
        ClampBoostedGains(work, N);
    uint16_t *fractions = work.order_ties ? work.fractions : nullptr;
    compute_slopes(records, work.distortion, N, work.gains, work.slope_power, fractions);
    if (histogram)
        add_to_histogram(histogram, records, N);
    apply_last_pass_rules(records, N, coding, band.reversible, work.no_truncation, fractions);
    const int32_t last_length = N > 0 ? records[N - 1].length : 0;
    for (int n = N; n < band.pass_capacity; ++n)
        records[n] = pass_record{last_length, -1, 0};
    block.passes = N;
    block.zero_planes = Z;

    if (work.ticks >= 0)
        work.ticks += std::chrono::duration<double>(clock::now() - started_at).count();
    SwapToStreamOrder(chain.start_block, chain.start_word, coder.block, coder.word_index);
}

} // namespace zn::j2k
