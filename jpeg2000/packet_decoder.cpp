// Packet heads, bodies and layer dropping on the decoder's side. The head reader returns a status:
// a head that runs out of bytes, or says something impossible, ends at once and marks its precinct,
// which then reads no more bodies.
#include "jpeg2000/packet_decoder.h"

#include "platform/messages.h"

#include <algorithm>

namespace zn::j2k {

namespace {
// The number-of-passes code; -1 when the head ran out.
int ReadPassCount(packet_bit_reader &bits)
{
    // Decodes the prefix code that put_pass_count writes. A 0 bit means 1 pass and "10" means 2.
    // "11" plus two bits below 3 gives 3 to 5. Two more 1 bits open a five-bit field for 6 to 36,
    // and a five-bit 31 opens a seven-bit field for 37 to 164. For example, the bits 1,1,0,1 give
    // v = 1 and so 4 passes. Any failed read returns -1 at once.
    int b = bits.get_bit();
    if (b <= 0)
        return b < 0 ? -1 : 1;
    if ((b = bits.get_bit()) <= 0)
        return b < 0 ? -1 : 2;
    int v = bits.get_bits(2);
    if (v < 0)
        return -1;
    if (v < 3)
        return 3 + v;
    if ((v = bits.get_bits(5)) < 0)
        return -1;
    if (v < 31)
        return 6 + v;
    if ((v = bits.get_bits(7)) < 0)
        return -1;
    return 37 + v;
}

} // namespace

bool read_packet_head(dec_precinct &P, const coder_modes &modes, int l, packet_bit_reader &bits)
{
    for (dec_precinct_band &pb : P.bands) {
        if (pb.blocks() > 0 && (pb.inclusion.empty() || pb.zero_planes.empty()))
            return false; // its trees are gone: the precinct has had its last packet
        for (int i = 0; i < pb.blocks(); ++i) {
            dec_block &b = pb.block(i);
            // Passes the block already holds from earlier layers. 0 means the block has never been
            // included, which selects the tag-tree path for both inclusion and empty bit-planes.
            const int i0 = b.included;
            bool contributes;
            if (i0 > 0) {
                int bit = bits.get_bit();
                if (bit < 0)
                    return false;
                contributes = bit == 1;
            } else {
                // Decoding the inclusion tree against l + 1 answers whether the block's first
                // layer is at most l, that is, whether it joins in this layer.
                contributes = tag_tree_decode(pb.inclusion, i, l + 1, bits);
                if (bits.failed())
                    return false;
            }
            if (!contributes)
                continue;
            if (i0 == 0) {
                int g = 1;
                // Raises the threshold one step at a time until the zero-plane tree resolves the
                // leaf; its value is then g - 1. The loop gives up once 3 * g reaches the block's
                // pass capacity.
                for (; !tag_tree_decode(pb.zero_planes, i, g, bits); ++g)
                    if (bits.failed() || 3 * g >= b.capacity)
                        return false;
                if (bits.failed())
                    return false;
                b.zero_planes = g - 1;
                if (3 * b.zero_planes >= b.capacity)
                    return false;
            }
            const int n = ReadPassCount(bits);
            if (n < 0)
                return false;
            // On first inclusion, pass indices still count the three passes of each empty plane,
            // so the coded count is moved past them: zero_planes = 2 and n = 4 give f = 10,
            // covering passes 6 to 9.
            int f = n + (i0 == 0 ? 3 * b.zero_planes : 0);
            // The contribution is clipped so that included never exceeds the block's capacity.
            if (i0 + f > b.capacity)
                f = b.capacity - i0;
            if (f > 0) {
                // One length per run of passes up to a segment's end or the contribution's end; the
                // block takes the runs once all their lengths are read.
                const int start = i0 == 0 ? 3 * b.zero_planes : i0, end = i0 + f;
                dec_pass_run runs[3 * 62];
                int count = 0;
                for (int k = start; k < end;) {
                    int last = k;
                    // A run ends at the first pass that closes a codeword segment under the coder
                    // modes, or at the contribution's last pass, so each run carries exactly one
                    // length.
                    while (last < end - 1 && !pass_ends_segment(last, b.zero_planes, modes))
                        ++last;
                    int bit;
                    // Each 1 bit raises the block's lblock for good before the length is read. An
                    // lblock past 32 is taken as a broken head.
                    while ((bit = bits.get_bit()) == 1)
                        if (++b.lblock > 32)
                            return false;
                    if (bit < 0)
                        return false;
                    // The length field is lblock bits plus floor(log2) of the passes in the run:
                    // with lblock 3 and a run of 3 passes it is 4 bits wide.
                    const int width = b.lblock + floor_log2(last - k + 1);
                    // Wider fields are refused; code_packet stops before writing a field of 17
                    // bits.
                    if (width > 16)
                        return false;
                    int32_t length = bits.get_bits(width);
                    if (length < 0)
                        return false;
                    const bool ends = pass_ends_segment(last, b.zero_planes, modes);
                    dec_pass_run &run = runs[count];
                    run.layer = static_cast<uint16_t>(l);
                    run.passes = static_cast<uint8_t>(last - k + 1);
                    // Flags mark the contribution's first run and every run that closes a codeword
                    // segment.
                    run.flags = static_cast<uint8_t>((count == 0 ? kRunStartsContribution : 0) |
                                                     (ends ? kRunEndsSegment : 0));
                    run.length = length;
                    ++count;
                    k = last + 1;
                }
                // Runs reach the block only after every length of this block is read, so a head
                // that fails midway adds no partial runs for this block.
                std::copy(runs, runs + count, b.add_runs(count));
            }
            // new_passes tells read_packet how many passes the body must supply for this block;
            // read_packet clears it once the bytes are read.
            b.new_passes = std::max(f, 0);
        }
    }
    return true;
}

void read_packet(dec_precinct &P, const coder_modes &modes, int l, packet_byte_source &source,
                 received_code &code)
{
    if (P.trees_released) { // a packet past the precinct's last: nothing in it can be placed
        P.no_more_data = true;
        return;
    }
    for (dec_precinct_band &pb : P.bands) {
        // Trees live only while their precinct's packets are read, not for the whole tile.
        if (pb.inclusion.empty() && pb.blocks() > 0) {
            // Trees are built when the precinct's first packet arrives and reset on layer 0. Other
            // layers keep the state the earlier heads left in them.
            pb.inclusion = tag_tree_create(pb.rows, pb.columns);
            pb.zero_planes = tag_tree_create(pb.rows, pb.columns);
        } else if (l == 0) {
            tag_tree_reset(pb.inclusion);
            tag_tree_reset(pb.zero_planes);
        }
    }
    // Layer 0 starts every block over: runs dropped, counts and zero planes cleared, and lblock
    // back to 3, as the encoder does for the same fields.
    if (l == 0)
        for (dec_precinct_band &pb : P.bands) {
            for (int i = 0; i < pb.blocks(); ++i) {
                dec_block &b = pb.block(i);
                b.release_runs(); // runs follow the missing planes
                b.to_decode = b.included = b.new_passes = b.zero_planes = 0;
                b.lblock = 3;
            }
        }
    packet_bit_reader bits(source);
    // The packet's first bit: 0 means an empty packet with no block fields and no body.
    const int first = bits.get_bit();
    // Once no_more_data is set, this call and every later one for the precinct return at the check
    // below without reading a body.
    if (first < 0 || (first == 1 && !read_packet_head(P, modes, l, bits)))
        P.no_more_data = true;
    if (P.no_more_data || first != 1) {
        // Passes the head announced are withdrawn, so no block counts passes whose bytes were
        // never read.
        for (dec_precinct_band &pb : P.bands)
            for (int i = 0; i < pb.blocks(); ++i)
                pb.block(i).new_passes = 0;
        return;
    }
    bool ran_out = false;
    int64_t claimed = 0, arrived = 0; // the body's bytes, as the head gives them and as they came
    for (dec_precinct_band &pb : P.bands)
        for (int i = 0; i < pb.blocks(); ++i) {
            dec_block &b = pb.block(i);
            const int n = b.new_passes;
            if (n <= 0)
                continue;
            // The byte count of the contribution just added by the head. It is summed into claimed
            // even when the bytes do not all arrive.
            const int32_t wanted = b.last_contribution();
            claimed += wanted;
            int32_t read = 0;
            while (!ran_out && read < wanted) {
                int room = 0;
                // Bytes go straight into the block's received code, in pieces as large as the room
                // it offers. A short or negative read ends reading for every later block of the
                // packet.
                uint8_t *at = code_bytes_room(code, b, &room);
                const int take = static_cast<int>(std::min<int32_t>(room, wanted - read));
                const int got = source.get_body_bytes(at, take);
                commit_code_bytes(code, b, std::max(got, 0));
                read += std::max(got, 0);
                if (got < take)
                    ran_out = true;
            }
            arrived += read;
            // Passes become decodable only if all their bytes came and no earlier pass was short
            // (to_decode still equals included). Otherwise they are still counted in included, so
            // later heads stay in step, but they are never decoded.
            if (read == wanted && b.to_decode == b.included)
                b.to_decode += n;
            b.included += n;
            b.new_passes = 0;
        }
    // Reports how many body bytes the heads claimed against how many arrived.
    if (ran_out)
        source.body_short(claimed, arrived);
}

void release_precinct_trees(dec_precinct &P)
{
    for (dec_precinct_band &pb : P.bands) {
        // Replacing the trees with empty ones frees them. read_packet checks trees_released first,
        // so they are never rebuilt.
        pb.inclusion = tag_tree();
        pb.zero_planes = tag_tree();
    }
    P.trees_released = true;
}

void drop_precinct_layer(dec_precinct &P, int k, int32_t &bytes_used, int32_t limit, received_code &code)
{
    // A layer this precinct never read has nothing to give back.
    if (P.layers_read <= k)
        return;
    int32_t removed = 0;
    // Walks bands and blocks from last to first, so the last-coded blocks lose their passes first.
    for (auto pb = P.bands.rbegin(); pb != P.bands.rend(); ++pb)
        for (int i = pb->blocks() - 1; i >= 0; --i) {
            dec_block &b = pb->block(i);
            // Only blocks whose last decodable pass belongs to layer k or above, and that hold
            // more than their missing passes, lose anything.
            if (b.to_decode <= b.missing_passes() || b.layer_of(b.to_decode - 1) < k)
                continue;
            // Stops as soon as the bytes removed so far cover the excess over the limit; the layer
            // then stays counted in layers_read.
            if (removed >= bytes_used - limit) {
                bytes_used -= removed;
                return;
            }
            int first = b.to_decode - 1;
            // Backs up over passes whose contribution is 0 to the nearest pass with bytes.
            // to_decode falls to that pass, and its contribution is counted as removed.
            while (first > b.missing_passes() && b.contribution(first) == 0)
                --first;
            const int32_t size = b.contribution(first);
            b.to_decode = first;
            // The received code keeps only the bytes the remaining passes use.
            keep_code_bytes(code, b, b.usable_bytes());
            removed += size;
        }
    // After every block has been visited, the precinct counts one layer fewer, and bytes_used
    // loses that layer's recorded size where one is recorded.
    --P.layers_read;
    if (k < static_cast<int>(P.layer_bytes.size()))
        bytes_used -= P.layer_bytes[size_t(k)];
}

void drop_layers(dec_tile &tile, int32_t &bytes_used, int32_t limit, received_code &code)
{
    if (bytes_used <= limit)
        return;
    // The most layers any precinct read sets the layer where dropping starts.
    int layers = 0;
    for (const dec_precinct *P : tile.precincts)
        if (P)
            layers = std::max(layers, P->layers_read);
    if (layers == 1)
        ShowMessage("Parsing stream: problem because it has only one layer (not SNR scalable)");
    // Drops layer by layer from the top and, within a layer, precinct by precinct from the last,
    // stopping as soon as bytes_used fits the limit.
    for (int k = layers - 1; k >= 0 && bytes_used > limit; --k)
        for (auto it = tile.precincts.rbegin(); it != tile.precincts.rend() && bytes_used > limit; ++it)
            if (*it) // a precinct without a record had no packet
                drop_precinct_layer(**it, k, bytes_used, limit, code);
}

} // namespace zn::j2k
