// Pass pruning under a byte budget: the per-threshold tally of admitted bytes, its lower bound on
// the allocation's thresholds, and the cut of each block's code and records at that bound.
#include "jpeg2000/pass_pruning.h"

#include "jpeg2000/codeword_heap.h"

#include <algorithm>
#include <atomic>

namespace zn::j2k {

namespace {

std::atomic<bool> g_pruning{true};
std::atomic<int64_t> g_pruned_passes{0};
std::atomic<int64_t> g_compaction_floor{int64_t(block_store_slabs::kSlabBytes)};
std::atomic<int64_t> g_compactions{0};

constexpr int kThresholds = 32768;

} // namespace

void set_pass_pruning(bool enabled)
{
    g_pruning = enabled;
}

bool pass_pruning_enabled()
{
    return g_pruning;
}

int64_t pruned_pass_count()
{
    return g_pruned_passes;
}

void set_store_compaction_floor(int64_t bytes)
{
    g_compaction_floor = bytes;
}

int64_t store_compaction_count()
{
    return g_compactions;
}

pass_pruner::pass_pruner(int64_t budget, bool keep_fill)
    : m_budget(budget), m_keep_fill(keep_fill), m_added(size_t(kThresholds), 0)
{}

void pass_pruner::add_block(enc_band &band, size_t index, codeword_heap &heap)
{
    enc_block &block = band.blocks[index];
    // A block admits, for t in (m_{k+1}, m_k], its hull prefix up to hull pass k, where m_k is the
    // smallest slope of hull passes 1..k. Its bytes there are counted from below: the least length
    // of that pass or any later one, so that the tally never says more than the writer would take.
    const block_code &code = block.code;
    const int n = code.passes - code.first_record;
    std::vector<int32_t> least(size_t(std::max(n, 0)) + 1, INT32_MAX);
    for (int i = n - 1; i >= 0; --i)
        least[size_t(i)] = std::min(least[size_t(i) + 1], code.pass(code.first_record + i).length);
    int prefix_min = kThresholds - 1;
    int64_t before = 0;
    for (int i = 0; i < n; ++i) {
        const int slope = code.pass(code.first_record + i).slope;
        if (slope < 1)
            continue;
        prefix_min = std::min(prefix_min, slope);
        const int64_t bytes = least[size_t(i)];
        m_added[size_t(prefix_min)] += bytes - before;
        m_total += bytes - before;
        before = bytes;
    }
    if (!m_runs.empty() && m_runs.back().band == &band && m_runs.back().first + m_runs.back().count == index)
        ++m_runs.back().count;
    else
        m_runs.push_back({&band, index, 1});
    ++m_blocks;
    prune_block(block, kept_bound(), heap, m_keep_fill ? m_budget : 0);
}

int pass_pruner::ComputeBound() const
{
    int64_t admitted = m_total;
    for (int t = 0; t < kThresholds; ++t) {
        if (admitted <= m_budget)
            return t;
        admitted -= m_added[size_t(t)];
    }
    return kThresholds - 1;
}

void pass_pruner::update(codeword_heap &heap, bool force)
{
    m_bound = std::max(m_bound, ComputeBound());
    if (m_bound == m_swept_bound)
        return;
    // Sweeping every block costs a pass over all of them: do it when the blocks coded since the last
    // sweep have grown by an eighth, so that sweeps stay few while early blocks do not keep their
    // whole code for long.
    if (!force && m_blocks < m_swept_blocks + m_swept_blocks / 8 + 16)
        return;
    for (const block_run &run : m_runs)
        for (size_t i = run.first; i < run.first + run.count; ++i)
            prune_block(run.band->blocks[i], kept_bound(), heap, m_keep_fill ? m_budget : 0);
    m_swept_bound = m_bound;
    m_swept_blocks = m_blocks;
    const block_store_slabs &slabs = heap.stores();
    if (slabs.dead_bytes() > g_compaction_floor && slabs.dead_bytes() * 32 >= slabs.live_bytes())
        CompactStores(heap);
}

void pass_pruner::CompactStores(codeword_heap &heap)
{
    block_store_slabs &slabs = heap.stores();
    slabs.begin_compaction();
    for (const block_run &run : m_runs)
        for (size_t i = run.first; i < run.first + run.count; ++i)
            run.band->blocks[i].code.compact_into(slabs);
    slabs.finish_compaction();
    ++g_compactions;
}

void prune_block(enc_block &block, int bound, codeword_heap &heap, int64_t slack)
{
    block_code &code = block.code;
    // Thresholds below the bound overrun the budget; they still read passes up to what they admit at
    // bound - 1, which keeps every one of them overrunning. Bytes: only thresholds of the bound or
    // more are ever written. A threshold t admits the hull passes in order while their slopes stay >= t, as
    // the packet writer scans them; one scan finds both prefixes and the bytes.
    const int below = std::max(bound - 1, 0);
    int records = 0;
    bool written_ended = false;
    int32_t longest = 0, bytes = 0;
    for (pass_reader reader(code, code.first_record); reader.index() < code.passes; reader.next()) {
        const int n = reader.index();
        const pass_fields r = reader.get();
        longest = std::max(longest, int32_t(r.length));
        if (r.slope < 1)
            continue;
        written_ended = written_ended || r.slope < bound;
        if (!written_ended)
            bytes = longest;
        if (r.slope < below)
            break;
        records = n + 1;
    }
    // Past the bound's share, the passes whose code ends within the slack.
    if (slack > 0) {
        const int64_t reach = int64_t(bytes) + slack;
        int32_t farthest = 0;
        for (pass_reader reader(code, code.first_record); reader.index() < code.passes; reader.next()) {
            farthest = std::max(farthest, int32_t(reader.get().length));
            if (farthest > reach)
                break;
            records = std::max(records, reader.index() + 1);
            bytes = std::max(bytes, farthest);
        }
    }
    records = std::max(records, int(code.first_record));
    if (records < code.passes)
        g_pruned_passes += code.passes - records;
    shrink_block_code(heap, code, records, bytes);
}

} // namespace zn::j2k
