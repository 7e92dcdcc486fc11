// A layer's share below its threshold, with regions. Region slopes are coded coarser than others
// (slope_code_power), so passes of different slope share a code, and a region's steepest passes can
// be long: the threshold that takes them overruns the layer's target while the one above leaves much
// of it unused. After its threshold the layer takes the passes of the next code one by one in rank
// order, then every further pass that still fits, in slope order, as a budget-filling stream would.
#include "jpeg2000/ebcot_encoder.h"

#include "jpeg2000/stream_out.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace zn::j2k {

namespace {
// One block's next pass the layer might take.
struct fill_candidate
{
    int slope;
    uint64_t rank;
    int pass;
    int from;        // passes the block already has
    int32_t growth;  // code bytes it adds to the block's share
    size_t precinct; // index into the layer's precinct list
    int64_t ordinal; // the block's
    const enc_precinct_band *band;
    int before, block; // the block: `block` of `band`, whose precinct has `before` blocks ahead of it
};

// Steeper first; within a code, the larger rank.
struct later_candidate
{
    bool operator()(const fill_candidate &a, const fill_candidate &b) const
    {
        return a.slope != b.slope ? a.slope < b.slope : a.rank < b.rank;
    }
};
} // namespace

int ebcot_encoder::TryPacket(enc_precinct &P, int layer, int T, const layer_admission &admission)
{
    if (layer > 0)
        save_tier2_state(P);
    const int n = code_packet(P, T, *m_out, true, layer, m_bits, &admission);
    if (layer > 0)
        restore_tier2_state(P);
    return n;
}

uint64_t ebcot_encoder::TiedCut(int layer, int T, int64_t target, int64_t committed)
{
    if (T < 2 || T > kLargestSlopeCode + 1)
        return kNoTiedPasses;
    // The passes the threshold leaves at code T - 1: in each block, those after what the layers before
    // and the threshold itself take, up to the first point below that code.
    std::vector<uint64_t> ranks;
    for (auto &tile : m_tiles)
        for (const enc_precinct *P : tile->precincts) {
            int before = 0;
            for (const enc_precinct_band &pb : P->bands) {
                for (int i = 0; i < pb.blocks(); ++i) {
                    const enc_block &b = pb.band->blocks[pb.block_index(i)];
                    // Layer 0 starts every block afresh; a trial may have left its count behind.
                    const int from = layer == 0 ? 0 : b.included;
                    for (pass_reader reader(b.code, std::max(from, int(b.code.first_record)));
                         reader.index() < b.code.passes; reader.next()) {
                        const int slope = reader.get().slope;
                        if (slope < 1 || slope >= T)
                            continue;
                        if (slope < T - 1)
                            break;
                        ranks.push_back(tied_pass_rank(*P, pb, before, i, reader.index()));
                    }
                }
                before += pb.blocks();
            }
        }
    if (ranks.empty())
        return kNoTiedPasses;
    std::sort(ranks.begin(), ranks.end(), std::greater<uint64_t>());
    // Taking the first k in rank order: the largest k whose layer fits. The threshold's search found
    // that all of them do not, or never tried where the slope histogram ruled that code out.
    auto fits = [&](size_t k) {
        layer_admission trial;
        trial.tied = ranks[k - 1];
        return committed + SimulateLayer(layer, T, false, &trial) <= target;
    };
    if (fits(ranks.size()))
        return ranks.back();
    size_t lo = 0, hi = ranks.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo == 0 ? kNoTiedPasses : ranks[lo - 1];
}

void ebcot_encoder::FillLayer(int layer, int T, int64_t target, int64_t committed, layer_admission &admission)
{
    struct precinct_entry
    {
        enc_precinct *P;
        int tile;
        int bytes;
    };
    std::vector<precinct_entry> precincts;
    std::priority_queue<fill_candidate, std::vector<fill_candidate>, later_candidate> queue;
    // The block's first truncation point after its first `from` passes.
    auto push_next = [&](size_t k, const enc_precinct_band &pb, int before, int i, int from) {
        const block_code &code = pb.band->blocks[pb.block_index(i)].code;
        const int32_t start = from > 0 ? code.pass(from - 1).length : 0;
        for (pass_reader reader(code, std::max(from, int(code.first_record))); reader.index() < code.passes;
             reader.next()) {
            const pass_fields r = reader.get();
            if (r.slope < 1)
                continue;
            const enc_precinct &P = *precincts[k].P;
            queue.push(fill_candidate{r.slope, tied_pass_rank(P, pb, before, i, reader.index()),
                                      reader.index(), from, std::max(0, r.length - start), k,
                                      P.first_ordinal + before + i, &pb, before, i});
            return;
        }
    };
    // The layer as its threshold and tied passes leave it: every packet, and how far it takes each block.
    int64_t total = committed;
    for (auto &tile : m_tiles) {
        const int header = m_out->start_tile(tile->index, 1, 0);
        if (layer == 0)
            total += header;
        for (enc_precinct *P : tile->precincts) {
            const int n = TryPacket(*P, layer, T, admission);
            precincts.push_back({P, tile->index, n});
            total += n;
            int before = 0;
            for (enc_precinct_band &pb : P->bands) {
                for (int i = 0; i < pb.blocks(); ++i)
                    push_next(precincts.size() - 1, pb, before, i, pb.block(i).included);
                before += pb.blocks();
            }
        }
    }
    // Takes the block through pass `pass` when that still fits: first its code bytes alone against what
    // is left, then its precinct's packet with it, head and all.
    auto take = [&](const fill_candidate &c, int pass, int32_t growth) {
        if (growth > target - total)
            return false;
        precinct_entry &e = precincts[c.precinct];
        const int named = admission.extended_passes(c.ordinal);
        admission.set_extended(c.ordinal, pass + 1);
        m_out->start_tile(e.tile, 1, 0);
        const int n = TryPacket(*e.P, layer, T, admission);
        if (total + n - e.bytes > target) {
            admission.set_extended(c.ordinal, named);
            return false;
        }
        total += n - e.bytes;
        e.bytes = n;
        push_next(c.precinct, *c.band, c.before, c.block, pass + 1);
        return true;
    };
    while (!queue.empty() && total < target) {
        const fill_candidate c = queue.top();
        queue.pop();
        if (take(c, c.pass, c.growth))
            continue;
        // The passes before a point off the hull still reduce the error (a region's block, lifted a
        // plane, has few points): the longest that fits, in the point's place.
        const block_code &code = c.band->band->blocks[c.band->block_index(c.block)].code;
        const int32_t start = c.from > 0 ? code.pass(c.from - 1).length : 0;
        for (int q = c.pass - 1; q >= std::max(c.from, int(code.first_record)); --q) {
            const pass_record r = code.pass(q);
            if (r.slope == 0 && take(c, q, std::max(0, r.length - start)))
                break;
        }
    }
}

void ebcot_encoder::AdmitBelowThreshold(int layer, int T, int64_t target, int64_t committed,
                                        layer_admission &admission)
{
    admission.tied = TiedCut(layer, T, target, committed);
    FillLayer(layer, T, target, committed, admission);
}

} // namespace zn::j2k
