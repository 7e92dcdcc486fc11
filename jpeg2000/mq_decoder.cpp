// The MQ decoder: byte input with one byte of look-ahead, raw bits, segment ends and the checks that
// tell whether a segment ended where its encoder said it would (error resilience).
// Past a segment's end the decoder reads only 1-bits, as the standard's decoder does at a marker.
#include "jpeg2000/mq_coder.h"

#include <algorithm>

namespace zn::j2k {

// The next word of the code-block's chain into the decoder's copy, whose bytes are then read most
// significant first; false at the end of the chain.
bool mq_fetch_word(mq_decoder &d)
{
    // A null block is the end of the chain.
    if (!d.block)
        return false;
    d.word = d.block->words[d.word_index];
    d.word_bytes = 4;
    // Eight words per block, as the encoder writes them; the next block is taken only after word
    // 7.
    if (++d.word_index == 8) {
        d.block = d.block->next;
        d.word_index = 0;
    }
    return true;
}

namespace {
bool BytesLeftInChain(const mq_decoder &d)
{
    return d.word_bytes > 0 || d.block;
}

// The next byte of the current segment, or 0xFF (and end of data) once it is used up. Never reads
// beyond the segment or the chain.
[[gnu::always_inline]] inline uint32_t NextByte(mq_decoder &d)
{
    // The segment end is tested before fetching, so a segment ending on a word boundary fetches no
    // further word. Past the end, each call returns 0xFF, which ByteIn turns into a stream of
    // 1-bits for C.
    if (d.consumed >= d.segment_end || (d.word_bytes == 0 && !mq_fetch_word(d))) {
        d.end_of_data = 1;
        return 0xFF;
    }
    const uint32_t byte = d.word >> 24;
    d.word <<= 8;
    --d.word_bytes;
    ++d.consumed;
    d.last_byte = static_cast<int32_t>(byte);
    return byte;
}

// The byte input, inline where symbols are decided.
[[gnu::always_inline]] inline uint32_t ByteIn(uint32_t C, int *CT, mq_decoder &d)
{
    uint32_t result;
    // C takes the look-ahead byte and the next byte becomes the new look-ahead, so the decoder
    // reads one byte ahead of C; *CT is the bit count of the byte now added.
    if (d.B == 0xFF00) {
        result = C + 0xFF00;
        uint32_t x = NextByte(d);
        *CT = d.lookahead_bits;
        // A 0xFF after a 0xFF keeps only seven 1-bits and is counted; mq_finish_segment uses the
        // count to see how far past the segment's end the decoder read.
        if (x == 0xFF) {
            x = 0x7F;
            ++d.ff_after_ff;
        }
        d.B = x << 9;
        d.lookahead_bits = 7;
    } else {
        result = C + d.B;
        uint32_t x = NextByte(d);
        *CT = d.lookahead_bits;
        d.B = x << 8;
        d.lookahead_bits = 8;
    }
    return result;
}

void ResetRegisters(mq_decoder &d)
{
    d.C = 0;
    d.A = 0x8000;
    d.B = 0;
    d.CT = 0;
    d.lookahead_bits = 8;
    d.ff_after_ff = 0;
    d.mq_active = 0;
}

int CeilLog2(int length)
{
    // Smallest c with 2^c at least length, capped at 31: lengths 0 and 1 give 0, 20 gives 5.
    int c = 0;
    while (c < 31 && (1 << c) < length)
        ++c;
    return c;
}

void RenormaliseRef(mq_decoder &d)
{
    // One bit per round; a byte enters as soon as CT reaches 0.
    do {
        --d.CT;
        d.C <<= 1;
        if (d.CT == 0) {
            int ct;
            d.C = mq_byte_in(d.C, &ct, d);
            d.CT = ct;
        }
        d.A <<= 1;
    } while (d.A < 0x8000);
}
} // namespace

void mq_decoder_start(mq_decoder &d, int num_contexts, int32_t *contexts, const code_byte_block *first,
                      int default_segment_end, int check)
{
    ResetRegisters(d);
    d.check = check;
    d.num_contexts = num_contexts;
    d.contexts = contexts;
    d.first_block = first;
    d.block = first;
    d.word_index = 0;
    d.word = 0;
    d.word_bytes = 0;
    d.default_segment_end = default_segment_end;
    d.consumed = 0;
    d.segment_start = 0;
    // Until mq_set_segment_end is called, reads stop only at default_segment_end.
    d.segment_end = default_segment_end;
    d.end_of_data = 0;
    d.last_byte = 0;
    d.raw_byte = 0;
    d.raw_bits = 0;
    d.raw_after_ff = 0;
}

void mq_set_segment_end(mq_decoder &d, int end)
{
    // Counted from the bytes consumed so far, so mq_finish_segment measures only this segment's
    // length.
    d.segment_start = d.consumed;
    d.segment_end = end;
    d.end_of_data = 0;
}

uint32_t mq_byte_in(uint32_t C, int *CT, mq_decoder &d)
{
    return ByteIn(C, CT, d);
}

void mq_decoder_begin(mq_decoder &d)
{
    d.mq_active = 1;
    d.raw_bits = 0;
    d.raw_after_ff = 0;
    d.C = 0;
    d.B = 0;
    d.lookahead_bits = 8;
    d.ff_after_ff = 0;
    int b, ct;
    // Three transfers fill C. The first only loads the look-ahead; the second adds the first byte
    // and shifts it up by its bit count b; the third adds the second byte and shifts by 15 - b.
    // With no 0xFF, b and ct are 8 and CT ends at 8 - 7 = 1.
    d.C = mq_byte_in(d.C, &b, d);
    d.C = mq_byte_in(d.C, &ct, d) << b;
    d.C = mq_byte_in(d.C, &ct, d) << (15 - b);
    d.CT = ct - (15 - b);
    // CT is 0 when the second byte followed a 0xFF (ct 7), and one more byte must then enter at
    // once.
    if (d.CT == 0) {
        d.C = mq_byte_in(d.C, &ct, d);
        d.CT = ct;
    }
    d.A = 0x8000;
}

void mq_decoder_raw_mode(mq_decoder &d)
{
    d.mq_active = 0;
}

int mq_decode_raw(mq_decoder &d)
{
    if (d.raw_bits == 0) {
        bool stuffed = d.raw_after_ff;
        d.raw_byte = static_cast<int32_t>(NextByte(d));
        d.raw_bits = stuffed ? 7 : 8; // after 0xFF the top bit is the stuffed zero
        // A 0xFF that only marks the end of data does not stuff the next byte.
        d.raw_after_ff = d.raw_byte == 0xFF && !d.end_of_data;
    }
    --d.raw_bits;
    return (d.raw_byte >> d.raw_bits) & 1;
}

int mq_finish_segment(mq_decoder &d)
{
    // Returns a confidence, or -1000 on failure. It also moves past the segment and restores the
    // default end for the next one.
    int length = d.segment_end - d.segment_start;
    int confidence = 0;
    bool failed = false;
    if (!d.mq_active) {
        if (d.check) {
            // The raw padding must read 0, 1, 0, ... as TerminateRaw writes it; with three bits
            // left the low bits must be 010.
            int padding = d.raw_bits;
            for (int i = 0; i < padding; ++i)
                if (((d.raw_byte >> (padding - 1 - i)) & 1) != (i & 1))
                    failed = true;
            int unread = d.segment_end - d.consumed;
            bool ends_after_ff = d.raw_bits == 0 && d.raw_after_ff;
            // Passes when every byte was read, or when one is left only after a fully read 0xFF.
            if (!(unread == 0 || (unread == 1 && ends_after_ff)))
                failed = true;
            // Three padding bits and a 20-byte segment give 3 + 5 / 2 = 5.
            confidence = padding + CeilLog2(length) / 2;
        }
        d.raw_bits = 0;
        d.raw_after_ff = 0;
    }
    // Skips what the passes left unread, so the next segment starts at this one's end.
    while (d.consumed < d.segment_end && BytesLeftInChain(d))
        NextByte(d);
    // Even if the chain ended early, consumed jumps to segment_end, keeping positions in step with
    // the lengths the segments were given.
    d.consumed = d.segment_end > d.consumed ? d.segment_end : d.consumed;
    if (d.mq_active) {
        if (d.check) {
            uint32_t v = static_cast<uint32_t>(d.last_byte);
            // k is how often a 0xFF was read after a 0xFF; only 1 or 2 can pass.
            int k = d.ff_after_ff, b = d.lookahead_bits, n = 0;
            uint32_t u = v;
            if (k == 1) {
                failed = !(d.CT != 8 && b == 8);
                n = d.CT;
            } else if (k == 2) {
                if (d.CT == 8) {
                    failed = b != 7;
                } else if (b == 7) {
                    n = d.CT;
                    u = 0xFF;
                } else {
                    failed = d.CT != 7;
                    u = 0xFF;
                }
            } else {
                failed = true;
            }
            // The top n + 1 bits of C must all be zero.
            if (!failed && n >= 0 && n < 32 && (d.C >> (31 - n)) != 0)
                failed = true;
            if (!failed) {
                // f is the largest of 0..7 with 2^f - 1 within e, or 8 when e is 255. With n = 3
                // and u = 0xF0, top is 0xF7, e is 7 and f is 3.
                uint32_t top = (1u << n) + u - 1;
                int e = static_cast<int>((top < 255 ? top : 255) - u);
                int f = 8;
                if (e < 255)
                    for (f = 7; f > 0 && (1 << f) - 1 > e; --f) {
                    }
                confidence = f + CeilLog2(length) / 2;
            }
        }
        // Clears mq_active, so until mq_decoder_begin runs again the next finish treats its
        // segment as raw.
        ResetRegisters(d);
    }
    d.segment_start = d.consumed;
    d.segment_end = d.default_segment_end;
    d.end_of_data = 0;
    return failed ? -1000 : confidence;
}

int mq_decode_reference(mq_decoder &d, int context)
{
    int32_t &word = d.contexts[context];
    // The combined word is kept in step with the state, so this form and mq_decode_loop can share
    // contexts.
    int32_t &combined = d.contexts[context + kMqContextWords];
    uint32_t qe = mq_states[word >> 1].qe;
    int mps = word & 1, symbol;
    d.A -= qe;
    // Chigh below Qe falls in the lower subinterval; A below Qe there means the sizes are
    // exchanged and the MPS wins.
    if ((d.C >> 16) < qe) {
        if (d.A < qe) {
            symbol = mps;
            word = mq_next_after_mps[word];
        } else {
            symbol = 1 - mps;
            word = mq_next_after_lps[word];
        }
        d.A = qe;
        combined = mq_combined_probability[word];
        RenormaliseRef(d);
        return symbol;
    }
    d.C -= qe << 16;
    // With A still at least 0x8000 the MPS is decided without renormalisation, and the context
    // stays.
    if (d.A >= 0x8000)
        return mps;
    if (d.A < qe) {
        symbol = 1 - mps;
        word = mq_next_after_lps[word];
    } else {
        symbol = mps;
        word = mq_next_after_mps[word];
    }
    combined = mq_combined_probability[word];
    RenormaliseRef(d);
    return symbol;
}

mq_registers mq_renormalise_slow(mq_decoder &d, mq_registers r)
{
    // A's leading zeros within 16 bits give the doublings to 0x8000. A = 0x0300 gives 22 - 16 = 6,
    // which with CT = 4 runs as 4 shifts, a byte in (CT = 8), then 2 more.
    int shifts = __builtin_clz(r.A | 1) - 16;
    if (r.A == 0 || r.CT <= 0)
        shifts = 0;
    while (shifts > 0) {
        const int s = std::min(shifts, static_cast<int>(r.CT));
        r.C <<= s;
        r.A <<= s;
        r.CT -= s;
        shifts -= s;
        if (r.CT == 0) {
            int ct;
            r.C = ByteIn(r.C, &ct, d);
            r.CT = ct;
        }
    }
    while (r.A < 0x8000) { // only for registers a damaged start left out of their range
        --r.CT;
        r.C <<= 1;
        if (r.CT == 0) {
            int ct;
            r.C = ByteIn(r.C, &ct, d);
            r.CT = ct;
        }
        r.A <<= 1;
        // An A that has become 0 can never reach 0x8000, so the loop ends here.
        if (r.A == 0)
            break;
    }
    return r;
}

} // namespace zn::j2k
