// Dropping coded passes that rate allocation can never choose. Every block is coded to its last
// plane, but under a byte budget most of those bytes never reach the stream. A threshold t admits,
// in every block, the passes of its hull prefix whose slopes are all >= t; the bytes so admitted
// only grow as more blocks are coded. So the smallest threshold whose admitted bytes over the blocks
// coded SO FAR fit the budget is a lower bound of every threshold the allocation will choose: any
// lower one already overruns the budget on these blocks alone. Past that bound a block's code
// bytes are dead, and its pass records are kept only as far as the allocation's search still
// reads them to see that such a threshold overruns.
#pragma once

#include "jpeg2000/ebcot_encoder_records.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zn::j2k {

class codeword_heap;

// Turns pruning off (or on again) for the runs that follow; the streams must be the same either way.
void set_pass_pruning(bool enabled);
bool pass_pruning_enabled();
// Pass records dropped by pruning since the process started: shows that a run pruned at all.
int64_t pruned_pass_count();
// Dead bytes the blocks' store slabs may hold before a sweep compacts them (besides a 32nd of the
// live bytes); tests set 0 to compact after every sweep. Compactions run since the process started.
void set_store_compaction_floor(int64_t bytes);
int64_t store_compaction_count();

// The bytes a block's passes admit at each threshold, and the pruning they permit.
class pass_pruner
{
public:
    // `keep_fill`: a layer may take, past its threshold, passes of the code just below it and any
    // further pass that fits (regions). The code below the bound then keeps its bytes too, and every
    // block the bytes one layer could add to it: the budget's worth past its share at that code.
    explicit pass_pruner(int64_t budget, bool keep_fill = false);

    // Adds the band's coded block `index` to the tally of admitted bytes per threshold and prunes it
    // at the current bound.
    void add_block(enc_band &band, size_t index, codeword_heap &heap);
    // Recomputes the bound from the tally; when it rose enough since the last sweep, prunes every
    // block coded so far again. `force` sweeps whenever the bound rose at all.
    void update(codeword_heap &heap, bool force);
    int bound() const { return m_bound; }
    // The threshold prune_block keeps what it reads: the bound, or the code below it with fills.
    int kept_bound() const { return m_keep_fill ? std::max(m_bound - 1, 0) : m_bound; }

private:
    int ComputeBound() const;
    // Slides every coded block's store down over the dead bytes cuts left, in the order the blocks
    // were coded, which is the order their stores were placed.
    void CompactStores(codeword_heap &heap);

    int64_t m_budget;
    bool m_keep_fill;
    std::vector<int64_t> m_added; // bytes first admitted at each threshold
    int64_t m_total = 0;          // bytes admitted at threshold 0
    int m_bound = 0;
    int m_swept_bound = 0;
    size_t m_swept_blocks = 0;
    // The blocks coded so far, as runs of neighbours in a band (a block row at least): a large
    // picture has tens of thousands of blocks but only hundreds of block rows.
    struct block_run
    {
        enc_band *band;
        size_t first, count;
    };
    std::vector<block_run> m_runs;
    size_t m_blocks = 0;
};

// Keeps what any threshold of `bound` or more reads of the block, and what thresholds below it need
// to find their overrun; gives the rest back.
// `slack`: the block keeps that many bytes more past what the bound reads, and their passes.
void prune_block(enc_block &block, int bound, codeword_heap &heap, int64_t slack = 0);

} // namespace zn::j2k
