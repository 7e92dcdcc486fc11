// Decoder coding passes, plain and speed-up. Both are one template: the speed-up set also keeps the
// group flag words up to date and uses them to pass over quiet groups, which are the bulk of the
// cleanup passes of the high planes. Skipping uses the MQ decoder's shortcut, so it decides exactly
// what eight single decisions would.
#include "jpeg2000/block_decoder_passes.h"

#include "jpeg2000/coding_tables.h"

#include <algorithm>
#include <optional>

namespace zn::j2k {

namespace {

// Makes the sample at row q significant at plane p. It stores the sign in bit 31, the decoded 1 at
// bit p, and the midpoint at bit p - 1; for example, p = 3 gives magnitude 12. With the speed-up
// set it also marks the flag words of the groups holding columns c - 1 and c + 1 as busy. A change
// in row 0 reaches the stripe above only without the causal mode, and one in row 3 always reaches
// the stripe below.
template <bool Fast>
inline void Significant(block_decoding_record &r, uint16_t *column, int32_t *x, int q, int s, int c, int p,
                        int negative)
{
    const uint32_t middle = p > 0 ? 3u << (p - 1) : 1u;
    x[q] = static_cast<int32_t>((negative ? 0x80000000u : 0u) | middle);
    column[q] |= kCtxSignificant;
    update_neighbours(column + q, q, r.geometry.pitch, negative != 0, r.causal != 0);
    if constexpr (Fast) {
        // For c = 0, g0 is -1, one word left of the stripe's first group; clear_block_flags clears
        // that word along with the rows above and below.
        const int g0 = (c - 1) >> 3, g1 = (c + 1) >> 3;
        int32_t *row = r.flags + s * r.flag_pitch;
        row[g0] = row[g1] = 1;
        if (q == 0 && !r.causal)
            row[g0 - r.flag_pitch] = row[g1 - r.flag_pitch] = 1;
        if (q == 3)
            row[g0 + r.flag_pitch] = row[g1 + r.flag_pitch] = 1;
    }
}

[[gnu::always_inline]] inline int DecodeSign(mq_decode_loop &mq, uint16_t w)
{
    // The table entry carries two things: its low four bits pick the sign context, and its top bit
    // flips the decoded bit.
    int32_t sc = sign_context_table[(w >> 11) & 0xF];
    return mq.decode(kSignContext + (sc & 0xF)) ^ static_cast<int>(static_cast<uint32_t>(sc) >> 31);
}

inline mq_decoder &ActiveDecoder(block_decoding_record &r)
{
    // Arithmetic decoding is started on first use only, so a later pass in the same segment
    // continues the decoder's state rather than restarting it.
    if (!r.decoder.mq_active)
        mq_decoder_begin(r.decoder);
    return r.decoder;
}

template <bool Fast>
inline void CleanupColumn(block_decoding_record &r, mq_decode_loop &mq, int s, int c, int p)
{
    const int base = s * r.geometry.pitch + 4 * c;
    uint16_t *cw = r.contexts + base;
    int32_t *x = r.samples + base;
    int q = 0;
    // Run mode applies when the column's context words are all clear. A decoded 0 leaves all four
    // rows insignificant. A 1 is followed by two uniform bits giving the first significant row (1
    // then 0 gives q = 2), and the rows after it are coded one by one.
    if (column_words(cw) == 0) {
        if (!mq.decode(kRunContext))
            return;
        q = mq.decode(kUniformContext) << 1;
        q |= mq.decode(kUniformContext);
        Significant<Fast>(r, cw, x, q, s, c, p, DecodeSign(mq, cw[q]));
        ++q;
    }
    for (; q < 4; ++q) {
        const uint16_t w = cw[q];
        // Samples already significant, visited by this plane's significance pass, or outside the
        // block are left alone.
        if (w & (kCtxSignificant | kCtxVisited | kCtxOutside))
            continue;
        if (mq.decode(kSignificanceContext + r.significance_table[w & kCtxNeighbours]))
            Significant<Fast>(r, cw, x, q, s, c, p, DecodeSign(mq, w));
    }
    // Clearing the visited marks here readies every sample for the next plane's significance pass.
    for (q = 0; q < 4; ++q)
        cw[q] = static_cast<uint16_t>(cw[q] & ~kCtxVisited);
}

template <bool Fast> void DecodeCleanup(block_decoding_record &r)
{
    const stripe_geometry &g = r.geometry;
    const int p = r.plane;
    mq_decode_loop mq(ActiveDecoder(r));
    for (int s = 0; s < g.stripes; ++s) {
        if constexpr (Fast) {
            const int32_t *flags = r.flags + s * r.flag_pitch;
            for (int group = 0; group < g.groups; ++group) {
                // A quiet group is passed over only when the shortcut confirms eight zero run
                // decisions; otherwise its columns are decoded one by one.
                if (flags[group] == 0 && mq.skip_zeros(kRunContext, 8))
                    continue;
                // The last group may be narrower: with width 20, group 2 covers columns 16 to 19.
                const int end = std::min(8 * group + 8, static_cast<int>(g.width));
                for (int c = 8 * group; c < end; ++c)
                    CleanupColumn<Fast>(r, mq, s, c, p);
            }
        } else {
            for (int c = 0; c < g.width; ++c)
                CleanupColumn<Fast>(r, mq, s, c, p);
        }
    }
}

// Runs `column` over every column of the block that may have work; the speed-up set passes over
// groups whose flag says all their context words are zero.
template <bool Fast, class Column> inline void ForColumns(block_decoding_record &r, Column column)
{
    const stripe_geometry &g = r.geometry;
    for (int s = 0; s < g.stripes; ++s) {
        const int32_t *flags = Fast ? r.flags + s * r.flag_pitch : nullptr;
        for (int group = 0; group < g.groups; ++group) {
            if constexpr (Fast)
                if (flags[group] == 0)
                    continue;
            const int end = std::min(8 * group + 8, static_cast<int>(g.width));
            for (int c = 8 * group; c < end; ++c)
                column(s, c);
        }
    }
}

// The significance and refinement passes, arithmetic-coded or raw: the same samples in the same
// order, only the way each bit arrives differs.
template <bool Fast, bool Raw> void SignificancePass(block_decoding_record &r)
{
    // This pass runs after its group's cleanup at r.plane, so it codes the plane below, which the
    // next group's cleanup then completes.
    const int p = r.plane - 1;
    mq_decoder &d = r.decoder;
    std::optional<mq_decode_loop> mq;
    if constexpr (!Raw)
        mq.emplace(ActiveDecoder(r));
    ForColumns<Fast>(r, [&](int s, int c) {
        const int base = s * r.geometry.pitch + 4 * c;
        uint16_t *cw = r.contexts + base;
        if (!(column_words(cw) & kLowBytes))
            return;
        int32_t *x = r.samples + base;
        for (int q = 0; q < 4; ++q) {
            const uint16_t w = cw[q];
            // Only insignificant, unvisited inside samples with a significant neighbour are coded
            // here. The visited mark makes the next cleanup skip them.
            if (!(w & kCtxNeighbours) || (w & (kCtxSignificant | kCtxVisited | kCtxOutside)))
                continue;
            cw[q] = static_cast<uint16_t>(w | kCtxVisited);
            if constexpr (Raw) {
                // In raw mode the first bit is significance and the second is the sign, both
                // without contexts.
                if (mq_decode_raw(d))
                    Significant<Fast>(r, cw, x, q, s, c, p, mq_decode_raw(d));
            } else {
                if (mq->decode(kSignificanceContext + r.significance_table[w & kCtxNeighbours]))
                    Significant<Fast>(r, cw, x, q, s, c, p, DecodeSign(*mq, w));
            }
        }
    });
}

// The refined magnitude: bit p becomes the decoded bit and the midpoint moves one plane down.
inline int32_t Refine(int32_t x, int p, int bit)
{
    // Bit p already holds the midpoint 1, so a decoded 0 clears it and a 1 keeps it. For example,
    // 12 refined at p = 2 gives 8 | 2 = 10 for a 0 and 14 for a 1.
    uint32_t v = static_cast<uint32_t>(x);
    v ^= static_cast<uint32_t>(1 - bit) << p;
    v |= p > 0 ? 1u << (p - 1) : 0u;
    return static_cast<int32_t>(v);
}

template <bool Fast, bool Raw> void RefinementPass(block_decoding_record &r)
{
    const int p = r.plane - 1;
    mq_decoder &d = r.decoder;
    std::optional<mq_decode_loop> mq;
    if constexpr (!Raw)
        mq.emplace(ActiveDecoder(r));
    ForColumns<Fast>(r, [&](int s, int c) {
        const int base = s * r.geometry.pitch + 4 * c;
        const uint16_t *cw = r.contexts + base;
        if (!(column_words(cw) & kSignificantBits))
            return;
        int32_t *x = r.samples + base;
        for (int q = 0; q < 4; ++q) {
            const uint16_t w = cw[q];
            // Samples that became significant in this plane's significance pass carry the visited
            // mark and are not refined.
            if ((w & (kCtxSignificant | kCtxVisited)) != kCtxSignificant)
                continue;
            if constexpr (Raw) {
                x[q] = Refine(x[q], p, mq_decode_raw(d));
            } else {
                // The first refinement after significance sees above = 3 and takes a
                // neighbour-based context. Every later one sees at least 5 and takes context + 2.
                const uint32_t above = (static_cast<uint32_t>(x[q]) & kMagnitudeMask) >> p;
                const int context = above > 3                   ? kRefinementContext + 2
                                    : (w & kCtxNeighbours) != 0 ? kRefinementContext + 1
                                                                : kRefinementContext;
                x[q] = Refine(x[q], p, mq->decode(context));
            }
        }
    });
}

template <bool Fast> void DecodeSignificance(block_decoding_record &r)
{
    // raw_passes_due decides each time the pass is called whether it reads raw bits or
    // arithmetic-coded ones.
    if (raw_passes_due(r))
        SignificancePass<Fast, true>(r);
    else
        SignificancePass<Fast, false>(r);
}

template <bool Fast> void DecodeRefinement(block_decoding_record &r)
{
    if (raw_passes_due(r))
        RefinementPass<Fast, true>(r);
    else
        RefinementPass<Fast, false>(r);
}
} // namespace

void clear_block_flags(block_decoding_record &r)
{
    const stripe_geometry &g = r.geometry;
    // Clearing starts one row above and one word before the first group, so the border writes in
    // Significant land in cleared memory.
    int32_t *start = r.flags - r.flag_pitch - 1;
    std::fill(start, start + (g.stripes + 2) * r.flag_pitch, 0);
    // Groups with fewer than eight columns or a stripe shorter than four rows start as busy. They
    // are therefore always decoded column by column and never given the eight-decision shortcut.
    for (int s = 0; s < g.stripes; ++s)
        for (int group = 0; group < g.groups; ++group)
            if (8 * group + 8 > g.width || 4 * s + 4 > g.height)
                r.flags[s * r.flag_pitch + group] = 1;
}

void install_decoder_passes(decoder_pass_function passes[3], bool plain)
{
    // The slots follow decode_block_passes' order: 0 is cleanup, 1 is significance, 2 is
    // refinement. The plain set never touches flag words, which a plain work area does not
    // allocate.
    if (plain) {
        passes[0] = DecodeCleanup<false>;
        passes[1] = DecodeSignificance<false>;
        passes[2] = DecodeRefinement<false>;
    } else {
        passes[0] = DecodeCleanup<true>;
        passes[1] = DecodeSignificance<true>;
        passes[2] = DecodeRefinement<true>;
    }
}

} // namespace zn::j2k
