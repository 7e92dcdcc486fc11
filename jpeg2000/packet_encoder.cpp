// Packet heads and bodies. The head's first bit is always 1: a packet is never signalled empty, so
// its length never depends on whether a block happens to contribute. A block that brings several
// codeword segments in one packet gets a length-indicator increment before each of them.
#include "jpeg2000/packet_encoder.h"

#include "jpeg2000/local_services.h"
#include "jpeg2000/stream_out.h"

#include <algorithm>

namespace zn::j2k {

// T is read as 512 * e + f with a nine-bit mantissa f, and the weight divides the value (f + 512)
// * 2^e. A weight above 1 is first halved into e, then the mantissa is divided and brought back
// into [512, 1024). For T = 5120 (e = 10, f = 0) and w = 4, e falls to 8 and d stays 512, giving
// 4096. With w = 0.5, d = 1024 is halved once and the result is 5632.
int band_threshold(int T, double w)
{
    // A zero weight admits no pass of the band.
    if (w == 0)
        return kNothingThreshold;
    if (T <= 0)
        return T;
    int e = T >> 9, f = T & 511;
    while (w > 1) {
        w /= 2;
        --e;
    }
    double d = (f + 512) / w;
    while (d >= 1024) {
        d /= 2;
        ++e;
    }
    // Exponents below 0 give the smallest positive threshold; those above 63 give the threshold
    // that admits nothing.
    if (e < 0)
        return 1;
    if (e > 63)
        return kNothingThreshold;
    return 512 * e + std::min(511, static_cast<int>(d - 512));
}

int empty_packet_head_bytes(const enc_precinct &P)
{
    // One bit for the packet plus one per band with blocks: three such bands give 4 bits, which
    // round up to 1 byte.
    int bits = 1;
    for (const enc_precinct_band &pb : P.bands)
        if (pb.blocks() > 0)
            ++bits; // the root's 0: no leaf below reaches the layer
    return (bits + 7) / 8;
}

void put_pass_count(packet_bits &bits, int m)
{
    // The prefix codes that ReadPassCount reads back: 0 for 1, 10 for 2, 11 plus two bits for 3 to
    // 5, 1111 plus five bits for 6 to 36, and nine 1 bits plus seven for 37 to 164. For m = 20 the
    // bits are 1111 and then 14 in five bits.
    if (m == 1) {
        bits.put_bit(0);
    } else if (m == 2) {
        bits.put_bits(0x2, 2);
    } else if (m <= 5) {
        bits.put_bits(0x3, 2);
        bits.put_bits(uint32_t(m - 3), 2);
    } else if (m <= 36) {
        bits.put_bits(0xF, 4);
        bits.put_bits(uint32_t(m - 6), 5);
    } else {
        bits.put_bits(0x1FF, 9);
        bits.put_bits(uint32_t(m - 37), 7);
    }
}

void save_tier2_state(enc_precinct &P)
{
    for (enc_precinct_band &pb : P.bands) {
        // The saved trees are made on the first save, with the same rows and columns as the live
        // ones.
        if (pb.saved_inclusion.empty() && pb.blocks() > 0) {
            pb.saved_inclusion = tag_tree_create(pb.rows, pb.columns);
            pb.saved_zero_planes = tag_tree_create(pb.rows, pb.columns);
        }
        // The trees and each block's included and lblock are what code_packet changes, so a save
        // before a trial and a restore after it leave the precinct as it was.
        pb.saved_inclusion.copy_state_from(pb.inclusion);
        pb.saved_zero_planes.copy_state_from(pb.zero_planes);
        for (int i = 0; i < pb.blocks(); ++i) {
            enc_block &b = pb.block(i);
            b.saved_included = b.included;
            b.saved_lblock = b.lblock;
        }
    }
}

void restore_tier2_state(enc_precinct &P)
{
    for (enc_precinct_band &pb : P.bands) {
        pb.inclusion.copy_state_from(pb.saved_inclusion);
        pb.zero_planes.copy_state_from(pb.saved_zero_planes);
        for (int i = 0; i < pb.blocks(); ++i) {
            enc_block &b = pb.block(i);
            b.included = b.saved_included;
            b.lblock = b.saved_lblock;
        }
    }
}

uint64_t tied_pass_rank(const enc_precinct &P, const enc_precinct_band &pb, int before, int i, int n)
{
    const std::vector<uint16_t> &fractions = pb.band->slope_fractions;
    // Each block owns pass_capacity entries of slope fractions. An index past the table counts as
    // fraction 0, the lowest rank.
    const size_t at = pb.block_index(i) * size_t(pb.band->code.pass_capacity) + size_t(n);
    // The ordinal counts blocks across the precinct's bands in order, starting at the precinct's
    // first_ordinal.
    return tied_pass_rank(at < fractions.size() ? fractions[at] : 0, P.first_ordinal + before + i, n);
}

int layer_admission::extended_passes(int64_t ordinal) const
{
    // Binary search over the pairs sorted by ordinal; the 0 in the probe sorts at or before any
    // entry with that ordinal.
    const auto at = std::lower_bound(extended.begin(), extended.end(), std::pair<int64_t, int>(ordinal, 0));
    return at != extended.end() && at->first == ordinal ? at->second : 0;
}

void layer_admission::set_extended(int64_t ordinal, int passes)
{
    // An existing name is updated, or erased for 0 passes. A new name is inserted at its sorted
    // place so extended stays ordered. 0 for an unnamed block changes nothing.
    const auto at = std::lower_bound(extended.begin(), extended.end(), std::pair<int64_t, int>(ordinal, 0));
    if (at != extended.end() && at->first == ordinal) {
        if (passes > 0)
            at->second = passes;
        else
            extended.erase(at);
    } else if (passes > 0) {
        extended.insert(at, {ordinal, passes});
    }
}

int code_packet(enc_precinct &P, int T, stream_out &out, bool simulate, int l, packet_bits &bits,
                const layer_admission *admission)
{
    const uint64_t tied = admission ? admission->tied : kNoTiedPasses;
    const bool extended = admission && !admission->extended.empty();
    // Passes each block of the precinct had before this layer (at most 91): the bodies follow the
    // whole head, so they are found again from these once the head is done.
    thread_local std::vector<uint8_t> before;
    // before is kept per thread and refilled on each call, with one entry per block of the
    // precinct in band order.
    before.clear();
    bits.reset();
    bits.put_bit(1);
    int32_t body = 0, blocks = 0;
    for (enc_precinct_band &pb : P.bands) {
        const int count = pb.blocks();
        blocks += count;
        if (count == 0)
            continue;
        // A negative visual weight leaves the band at T.
        const int Tb = pb.band->visual_weight >= 0 ? band_threshold(T, pb.band->visual_weight) : T;
        if (pb.inclusion.empty()) {
            pb.inclusion = tag_tree_create(pb.rows, pb.columns);
            pb.zero_planes = tag_tree_create(pb.rows, pb.columns);
        }
        // Layer 0 restarts the trees. Below, it also resets each block's included count and lblock
        // and records its empty bit-planes in the zero-plane tree.
        if (l == 0) {
            tag_tree_reset(pb.inclusion);
            tag_tree_reset(pb.zero_planes);
        }
        const size_t base = before.size();
        before.resize(base + size_t(count), 0);
        for (int i = 0; i < count; ++i) {
            enc_block &b = pb.block(i);
            if (l == 0) {
                b.lblock = 3;
                b.included = 0;
                tag_tree_set(pb.zero_planes, i, b.code.zero_planes);
            }
            int c = b.included;
            const int p = c;
            // The passes of empty planes carry no slope: the scan starts past them.
            for (pass_reader reader(b.code, std::max(p, int(b.code.first_record)));
                 reader.index() < b.code.passes; reader.next()) {
                const pass_fields r = reader.get();
                if (r.slope >= 1) {
                    if (r.slope < Tb && (r.slope != Tb - 1 || tied == kNoTiedPasses ||
                                         tied_pass_rank(P, pb, blocks - count, i, reader.index()) < tied))
                        break;
                    c = reader.index() + 1;
                }
            }
            // A named block can only gain passes here, never lose them.
            if (extended)
                c = std::max(c, admission->extended_passes(P.first_ordinal + (blocks - count) + i));
            // Every block's first layer is set in the inclusion tree before any block is coded,
            // because a tag tree's inner nodes hold the minimum of their leaves; hence the
            // separate coding loop below.
            if (c > 0 && p == 0)
                tag_tree_set(pb.inclusion, i, l);
            before[base + size_t(i)] = uint8_t(p);
            b.included = c;
        }
        for (int i = 0; i < count; ++i) {
            enc_block &b = pb.block(i);
            const int p = before[base + size_t(i)], c = b.included, n = c - p;
            if (p > 0)
                bits.put_bit(n > 0 ? 1 : 0);
            else
                tag_tree_encode(pb.inclusion, i, l + 1, bits);
            if (n <= 0)
                continue;
            const block_code &code = b.code;
            // Pass lengths are cumulative byte offsets, so start is where this contribution's
            // bytes begin.
            int first = p, start = p > 0 ? code.pass(p - 1).length : 0;
            if (p == 0) {
                // The threshold rises step by step until the leaf's value is fully sent.
                for (int t = 1; !tag_tree_encode(pb.zero_planes, i, t, bits); ++t) {
                }
                // The pass count then includes the three passes of each empty plane, as
                // read_packet_head expects.
                first = 3 * b.code.zero_planes;
            }
            put_pass_count(bits, c - first);
            int32_t segment_start = start;
            pass_reader reader(code, first);
            for (int k = first; k < c;) {
                pass_fields r = reader.get();
                // Extends the run to the first terminated pass or to the contribution's last pass.
                while (reader.index() < c - 1 && !r.terminated) {
                    reader.next();
                    r = reader.get();
                }
                const int end = reader.index();
                reader.next();
                const int passes = end - k + 1;
                const int32_t length = r.length - segment_start;
                int width = b.lblock + floor_log2(passes);
                // Each 1 bit widens the field for good. With lblock 3, one pass and length 20, the
                // width goes 3, 4, 5, so two 1 bits and then 0 are written.
                while (length >= (int64_t(1) << width)) {
                    bits.put_bit(1);
                    ++b.lblock;
                    ++width;
                }
                bits.put_bit(0);
                // Fields of 17 or more bits are refused, because read_packet_head accepts at most
                // 16.
                if (width >= 17)
                    local_error(
                        "Too many code bytes in a single bit-stream layer for one or more blocks!  Use "
                        "smaller code blocks or more layers (SNR progressive)!");
                bits.put_bits(uint32_t(length), width);
                segment_start = r.length;
                k = end + 1;
            }
            // body sums each block's bytes from start to the end of its last included pass.
            body += code.pass(c - 1).length - start;
        }
        // With a single layer no later packet reads the trees' state: give them back until the next
        // trial builds them again, so that only one precinct's trees are held at a time.
        if (P.layer_bytes.size() == 1 && l == 0) {
            pb.inclusion = tag_tree();
            pb.zero_planes = tag_tree();
        }
    }
    const int head = bits.flush();
    // A simulation passes on sizes and head but no body. included, lblock and the trees have still
    // moved on, which is why trials save and restore tier-2 state.
    out.start_packet(l, head, body, blocks, simulate ? 1 : 0);
    if (head > 0)
        out.put_head_bytes(bits.data(), head);
    if (simulate)
        return out.end_packet();
    // k walks the blocks in the same order that before was filled.
    size_t k = 0;
    for (enc_precinct_band &pb : P.bands)
        for (int i = 0; i < pb.blocks(); ++i, ++k) {
            const block_code &code = pb.block(i).code;
            const int p = before[k], c = pb.block(i).included;
            if (c <= p)
                continue;
            const int32_t start = p > 0 ? code.pass(p - 1).length : 0, end = code.pass(c - 1).length;
            // Body bytes are copied in the pieces the block's code hands out; a missing piece is
            // an error.
            for (int32_t at = start; at < end;) {
                int available = 0;
                const uint8_t *bytes = code.bytes_at(at, &available);
                if (!bytes || available <= 0)
                    local_error("A packet needs code bytes that the block coder no longer holds!");
                const int take = std::min<int32_t>(available, end - at);
                out.put_body_bytes(bytes, take);
                at += take;
            }
        }
    return out.end_packet();
}

} // namespace zn::j2k
