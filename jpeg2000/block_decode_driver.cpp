// The block decoding driver and the delivery of a decoded block. A segment may span several
// layers' contributions; a pass can only be decoded once every byte up to its segment's end, or up
// to what arrived, is known, and past what arrived the MQ decoder reads 1-bits, which is what the
// encoder's truncation lengths assume.
#include "jpeg2000/block_decode_driver.h"

#include "jpeg2000/coding_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zn::j2k {

block_decoder_work::block_decoder_work(int nominal_height, int nominal_width, const coder_modes &m,
                                       bool plain, int bits)
    : modes(m), confidence_bits(bits), m_nominal_height(nominal_height), m_nominal_width(nominal_width),
      m_plain(plain)
{
    int stripes = (nominal_height + 3) / 4;
    samples.assign(size_t(stripes) * size_t(stripe_pitch(nominal_width)), 0);
    contexts.assign(size_t(context_words(nominal_height, nominal_width)), 0);
    record.samples = samples.data();
    record.contexts = contexts.data() + context_origin(nominal_width);
    if (!plain) {
        flags.assign(size_t(flag_words(nominal_height, nominal_width)), 0);
        record.flags = flags.data() + flag_origin(nominal_width);
        record.flag_pitch = flag_pitch(nominal_width);
    }
}

// A tile holds one record per code-block for its whole decoding (65536 at 8192 x 8192).
static_assert(sizeof(void *) != 8 || sizeof(dec_block) <= 40);
static_assert(sizeof(dec_pass_run) == 8);

dec_block &dec_block::operator=(dec_block &&other) noexcept
{
    if (this == &other)
        return *this;
    release_runs();
    code = other.code;
    if (other.run_count <= 1)
        m_run = other.m_run;
    else
        m_runs = other.m_runs;
    run_count = other.run_count;
    other.run_count = 0; // the other no longer owns the runs
    total_bytes = other.total_bytes;
    capacity = other.capacity, to_decode = other.to_decode, included = other.included;
    new_passes = other.new_passes, zero_planes = other.zero_planes, lblock = other.lblock;
    return *this;
}

dec_pass_run *dec_block::add_runs(int n)
{
    const int old = run_count;
    if (n <= 0)
        return runs() + old;
    const int total = old + n;
    if (total > 1) {
        auto *grown = new dec_pass_run[size_t(total)]();
        std::copy(runs(), runs() + old, grown);
        release_runs();
        m_runs = grown;
    } else {
        m_run = dec_pass_run{};
    }
    run_count = static_cast<int16_t>(total);
    return runs() + old;
}

void dec_block::release_runs()
{
    if (run_count > 1)
        delete[] m_runs;
    m_run = dec_pass_run{};
    run_count = 0;
}

int32_t dec_block::contribution(int pass) const
{
    const dec_pass_run *r = runs();
    int at = missing_passes();
    for (int i = 0; i < run_count && at <= pass; at += r[i++].passes)
        if (at == pass && (r[i].flags & kRunStartsContribution)) {
            int32_t sum = r[i].length;
            for (int k = i + 1; k < run_count && !(r[k].flags & kRunStartsContribution); ++k)
                sum += r[k].length;
            return sum;
        }
    return 0;
}

int32_t dec_block::last_contribution() const
{
    const dec_pass_run *r = runs();
    int32_t sum = 0;
    for (int i = run_count - 1; i >= 0; --i) {
        sum += r[i].length;
        if (r[i].flags & kRunStartsContribution)
            break;
    }
    return sum;
}

int dec_block::layer_of(int pass) const
{
    const dec_pass_run *r = runs();
    int at = missing_passes();
    for (int i = 0; i < run_count; at += r[i++].passes)
        if (pass >= at && pass < at + r[i].passes)
            return r[i].layer;
    return -1;
}

int32_t dec_block::bytes_below(int pass) const
{
    const dec_pass_run *r = runs();
    int32_t sum = 0;
    for (int i = 0, at = missing_passes(); i < run_count && at + r[i].passes <= pass; at += r[i++].passes)
        sum += r[i].length;
    return sum;
}

void set_pass_terminations(uint8_t *terminated, int zero_planes, int capacity, bool all, int planes)
{
    for (int p = 0; p < capacity; ++p)
        terminated[p] = pass_ends_segment(p, zero_planes, all, planes) ? 1 : 0;
}

void compute_segment_ends(block_decoder_work &work, const dec_block &b)
{
    // Work entries past what any decoding reads are never filled.
    const int limit = std::min<int>(b.capacity, kMaxPasses + 3);
    const int first = b.missing_passes(), n = std::min(b.included, b.capacity);
    set_pass_terminations(work.terminated, b.zero_planes, limit, work.modes.terminate_all,
                          work.modes.lazy ? 3 : 31);
    std::fill(work.segment_end, work.segment_end + limit, b.total_bytes);
    // A segment ends with its terminated pass; the passes before it in the segment share its end.
    // Passes after the last arrived termination end at what arrived.
    const dec_pass_run *r = b.runs();
    int at = first, open = first; // open: first pass whose segment end is not yet known
    int32_t running = 0;
    for (int i = 0; i < b.run_count && at < n; at += r[i++].passes) {
        running += r[i].length;
        const int last = at + r[i].passes - 1;
        if (!(r[i].flags & kRunEndsSegment) || last >= n)
            continue;
        const int32_t end = std::min(running, b.total_bytes);
        for (int p = open; p <= last && p < limit; ++p)
            work.segment_end[p] = end;
        open = last + 1;
    }
}

bool decode_block_passes(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                         dec_block &block, int height, int width, code_byte_block *chain, int K)
{
    block_decoding_record &r = work.record;
    const int first_plane = kHighestPlane - block.zero_planes;
    int groups = 30, count = block.to_decode;
    if (K >= 1)
        groups = 31 - K;
    else if (count > 87)
        count = 88;
    count = std::min(count, 3 * groups - 2);

    r.geometry = make_stripe_geometry(height, width, work.nominal_width());
    std::fill(work.samples.begin(), work.samples.end(), 0);
    r.causal = work.modes.causal ? 1 : 0;
    r.lazy_depth = work.modes.lazy ? 3 : 31;
    r.significance_table = significance_table_for(orientation);
    const bool check = work.modes.predictable && work.confidence_bits > 0;
    mq_decoder &d = r.decoder;
    mq_decoder_start(d, kNumContexts, r.context_states, chain, block.total_bytes, check ? 1 : 0);
    mq_load_contexts(r.context_states, initial_context_states, kNumContexts);
    clear_block_contexts(r.contexts, r.geometry);
    if (r.flags)
        clear_block_flags(r);
    r.first_coded_plane = -1;

    const int first_pass = 3 * block.zero_planes;
    if (first_pass < count && first_pass < block.capacity)
        mq_set_segment_end(d, work.segment_end[first_pass]);
    bool ok = true;
    for (int g = 0; g < groups && ok; ++g) {
        r.plane = kHighestPlane - g;
        if (r.plane > first_plane)
            continue;
        if (r.first_coded_plane < 0)
            r.first_coded_plane = r.plane;
        for (int j = 0; j < 3; ++j) {
            const int n = 3 * g + j;
            if (n >= count) {
                g = groups;
                break;
            }
            if (work.modes.reset)
                mq_load_contexts(r.context_states, initial_context_states, kNumContexts);
            passes[j](r);
            int total = 0;
            if (j == 0 && work.modes.segmark) {
                mq_decode_loop mq(d);
                int v = 0;
                for (int k = 0; k < 4; ++k)
                    v = (v << 1) | mq.decode(kUniformContext);
                if (work.confidence_bits > 0)
                    total += v == 10 ? 4 : -1000;
            }
            if (work.terminated[n]) {
                total += mq_finish_segment(d);
                if (n + 1 < block.capacity)
                    mq_set_segment_end(d, work.segment_end[n + 1]);
            }
            if (total < 0) {
                block.to_decode = n;
                ok = false;
                break;
            }
            work.confidence[n] = total;
        }
    }
    mq_decoder_raw_mode(d);
    return ok;
}

void append_code_bytes(received_code &code, dec_block &b, const uint8_t *bytes, int n)
{
    while (n > 0) {
        int room = 0;
        uint8_t *at = code_bytes_room(code, b, &room);
        const int take = std::min(room, n);
        std::copy(bytes, bytes + take, at);
        bytes += take;
        n -= take;
        commit_code_bytes(code, b, take);
    }
}

void keep_code_bytes(received_code &code, dec_block &b, int32_t keep)
{
    code.keep(b.code, keep);
    b.total_bytes = std::clamp(keep, 0, b.total_bytes);
}

code_byte_block *gather_code_chain(codeword_heap &heap, const received_code &code, const dec_block &b)
{
    code_byte_block *const chain = heap.get_block();
    code_byte_block *last = chain;
    for (int32_t at = 32; at < b.total_bytes; at += 32) {
        code_byte_block *fresh = heap.get_block();
        last->next = fresh;
        last = fresh;
    }
    // Bytes past the code are never decoded (segment ends stop the reader), but are made zero so
    // that a decoding never depends on what a heap block held before.
    code_byte_block *c = chain;
    int fill = 0, left = b.total_bytes;
    code.for_each_piece(b.code, [&](const uint8_t *bytes, int32_t n) {
        n = std::min(n, left);
        left -= n;
        while (n > 0) {
            if (fill == 32) {
                c = c->next;
                fill = 0;
            }
            const int take = std::min(n, 32 - fill);
            std::memcpy(reinterpret_cast<uint8_t *>(c->words) + fill, bytes, size_t(take));
            fill += take;
            bytes += take;
            n -= take;
        }
    });
    std::memset(reinterpret_cast<uint8_t *>(c->words) + fill, 0, size_t(32 - fill));
    for (code_byte_block *k = c->next; k; k = k->next)
        std::memset(k->words, 0, sizeof k->words);
    if constexpr (std::endian::native == std::endian::little)
        for (code_byte_block *k = chain; k; k = k->next)
            for (uint32_t &w : k->words)
                w = __builtin_bswap32(w);
    return chain;
}

void return_code_chain(codeword_heap &heap, code_byte_block *&chain)
{
    for (code_byte_block *c = chain; c;) {
        code_byte_block *next = c->next;
        heap.return_block(c);
        c = next;
    }
    chain = nullptr;
}

namespace {
void Deliver(const block_decoder_work &work, int height, int width, int32_t *out, int out_pitch)
{
    const stripe_geometry g = make_stripe_geometry(height, width, work.nominal_width());
    for (int y = 0; y < height; ++y) {
        const int32_t *in = work.samples.data() + (y >> 2) * g.pitch + (y & 3);
        int32_t *row = out + size_t(y) * size_t(out_pitch);
        for (int x = 0; x < width; ++x)
            row[x] = in[4 * x];
    }
}

void Fill(int height, int width, int32_t *out, int out_pitch, int32_t value)
{
    for (int y = 0; y < height; ++y)
        std::fill(out + size_t(y) * size_t(out_pitch), out + size_t(y) * size_t(out_pitch) + width, value);
}

// How many planes the region lifts a sample: max-shift lifts the background, which it knows by its
// magnitude, by the whole boost; explicit regions lift each sample up to the block's top level.
int RegionLift(const block_roi_mask &roi, int y, int x, uint32_t magnitude)
{
    const int s = roi.shift;
    if (roi.max_shift)
        return s <= 30 && magnitude < (1u << (31 - s)) ? s : 0;
    const int level = roi.rows && roi.rows[y] ? roi.rows[y][x] : 0;
    return level < s ? s - level : 0;
}

// Undoes the region shift and, in a block that had all its passes, places the final midpoint.
//
// A sample's plane p is decoded once the pass that visits it at p has run: the significance or
// refinement pass of p for a sample that is significant or has a significant neighbour, the cleanup
// pass of p for any other. A block that had all its passes (or all but a last cleanup that carried
// no bytes) has decoded its last cleanup plane, `lowest`, in every significant sample, and such a
// sample already carries a 1 just below its last decoded bit: the middle of what is still possible.
// Lifting a sample by its region level lifts that plane with it: the sample is then known down to
// plane lowest + lift. The quantiser's step lies at plane K, so bit K - 1 is the middle of the last
// step, and it belongs only where plane K - 1 was not decoded, lowest + lift >= K: every sample of an
// unshifted block and the background of a shifted one (significant samples have it already; a zero
// one stays below a step, which reads as zero). A region sample of a shifted block came down below K:
// its bit K - 1 is a decoded bit, and a 1 put over a decoded 0 would move it by half a step. Trellis-
// coded bands hold whole indices, nothing below the step: there the bit goes on every sample, since
// the trellis decoder takes only blocks where every sample carries it.
//
// Max-shift keeps only a region sample's top s bits, down to plane 31 - s: in a block that came down
// to its shifted last plane, what lies below that plane was dropped, not decoded as 0, and its middle
// is bit 30 - s (the step's middle where 31 - s is the band's K).
void ShiftAndMark(int height, int width, const block_roi_mask *roi, int lowest, int K, bool complete,
                  bool shifted_planes_decoded, int32_t *out, int out_pitch)
{
    const bool shifted = roi && roi->shift != 0;
    const bool mark = complete && K >= 1;
    if (!shifted && !mark)
        return;
    const uint32_t midpoint = mark ? 1u << (K - 1) : 0;
    const bool whole = roi && roi->whole_indices;
    const int kept = roi ? 31 - roi->shift : 31; // max-shift: a region sample's lowest kept plane
    const bool region_middle =
        shifted && roi->max_shift && !whole && shifted_planes_decoded && kept >= 1 && kept <= 30;
    const uint32_t below_kept = region_middle ? (1u << kept) - 1 : 0;
    for (int y = 0; y < height; ++y) {
        int32_t *row = out + size_t(y) * size_t(out_pitch);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = static_cast<uint32_t>(row[x]);
            uint32_t magnitude = v & kMagnitudeMask;
            const int lift = shifted ? RegionLift(*roi, y, x, magnitude) : 0;
            if (region_middle && lift == 0 && magnitude != 0)
                magnitude = (magnitude & ~below_kept) | (1u << (kept - 1));
            magnitude = (magnitude << lift) & kMagnitudeMask;
            if (lowest + lift >= K || whole)
                magnitude |= midpoint;
            row[x] = static_cast<int32_t>((v & 0x80000000u) | magnitude);
        }
    }
}
} // namespace

void decode_code_block(block_decoder_work &work, const decoder_pass_function passes[3], int orientation,
                       int K, dec_block &block, int height, int width, const block_roi_mask *roi,
                       int32_t *out, int out_pitch, codeword_heap &heap, received_code &code, int repeats)
{
    const int s = roi ? roi->shift : 0;
    const int Kr = K - s;
    if (block.run_count > 0 && block.to_decode > block.missing_passes()) {
        compute_segment_ends(work, block);
        // Given back however the decoding ends (a run error included).
        struct chain_owner
        {
            codeword_heap &heap;
            code_byte_block *chain;
            ~chain_owner() { return_code_chain(heap, chain); }
        } gathered{heap, gather_code_chain(heap, code, block)};
        const int wanted = block.to_decode;
        for (int i = 0; i < std::max(1, repeats); ++i) {
            block.to_decode = wanted;
            if (!decode_block_passes(work, passes, orientation, block, height, width, gathered.chain, Kr)) {
                // Keep the passes that the last confirmed terminations vouch for.
                int sum = 0, keep = 0;
                for (int n = block.to_decode - 1; n >= 0; --n) {
                    sum += work.confidence[n];
                    if (sum >= work.confidence_bits) {
                        keep = n + 1;
                        break;
                    }
                }
                block.to_decode = keep;
                decode_block_passes(work, passes, orientation, block, height, width, gathered.chain, Kr);
            }
        }
        Deliver(work, height, width, out, out_pitch);
        // Complete against the block's own passes: the band's capacity allows for its largest boost,
        // while a block's planes move only by its own range of boosts. Max-shift does not tell the
        // decoder that range: a block wholly inside or outside the region was coded unshifted, so its
        // passes also end at the unshifted count (a shifted block cut at exactly that count would
        // only gain the midpoint of planes it lacks).
        auto ends_at = [&](int passes) {
            passes = std::min<int>(block.capacity, passes);
            return block.to_decode == passes ||
                   (block.to_decode == passes - 1 && passes > 0 && block.contribution(passes - 1) == 0);
        };
        const int own = pass_capacity_for(std::max(Kr, 1), 0);
        const bool own_planes = block.to_decode >= std::min<int>(block.capacity, own) || ends_at(own);
        const bool complete =
            own_planes || (roi && roi->max_shift && s > 0 && ends_at(pass_capacity_for(std::max(K, 1), 0)));
        // The passes stop at plane Kr, or at plane 1 when the region lifts the block further.
        ShiftAndMark(height, width, roi, std::max(Kr, 1), K, complete, own_planes, out, out_pitch);
    } else {
        Fill(height, width, out, out_pitch, block.zero_planes != 0 ? 0 : absent_block_word(K));
    }
    code.release(block.code);
}

} // namespace zn::j2k
