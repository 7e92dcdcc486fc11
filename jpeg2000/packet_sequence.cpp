// Progression orders. The layer orders nest plain loops; the spatial ones walk the reference grid in
// steps fine enough to meet every precinct's corner and take a level's next precinct when the walk
// reaches it, so precincts of different sizes and sub-sampled components interleave by position.
#include "jpeg2000/packet_sequence.h"

#include "jpeg2000/local_services.h"

#include <algorithm>
#include <cstring>

namespace zn::j2k {

namespace {
// The layers, levels and components that one region of the progression covers; each end is
// exclusive.
struct Box
{
    int32_t layers = 0;
    int32_t min_level = 0, level_end = 0;
    int32_t min_component = 0, component_end = 0;
};

// Collects packets for successive regions into out until it holds limit entries. Each precinct's
// placed count and the per-level cursors carry over from one region to the next.
class Walker
{
public:
    Walker(sequence_input &in, int64_t limit) : m_in(in), m_limit(limit) {}

    void Region(int order, const progression_change *box);
    bool Full() const { return static_cast<int64_t>(out.size()) >= m_limit; }
    std::vector<packet_entry> out;

private:
    bool HasLevel(int c, int r) const
    {
        return r < static_cast<int>(m_in.components[size_t(c)].levels.size());
    }
    // Each placement raises placed, so a call for a layer below it is skipped as already placed by
    // this region or an earlier one.
    void Place(int precinct, int layer)
    {
        sequence_precinct &p = m_in.precincts[size_t(precinct)];
        if (layer >= p.placed && !Full()) {
            out.push_back(packet_entry{layer, precinct});
            ++p.placed;
        }
    }
    void PlaceRemaining(int precinct)
    {
        // Places every layer the precinct still lacks, up to the region's layer end.
        for (int l = m_in.precincts[size_t(precinct)].placed; l < m_box.layers && !Full(); ++l)
            Place(precinct, l);
    }
    void LevelPrecincts(int c, int r, int layer)
    {
        const sequence_level &lv = m_in.components[size_t(c)].levels[size_t(r)];
        // A level's precincts are numbered consecutively from first_precinct, precincts_across *
        // precincts_down of them.
        for (int i = 0; i < lv.precincts_across * lv.precincts_down && !Full(); ++i)
            Place(lv.first_precinct + i, layer);
    }
    int64_t StepX(int c, int r) const
    {
        const sequence_component &sc = m_in.components[size_t(c)];
        const int L = static_cast<int>(sc.levels.size()) - 1;
        // A precinct's width on the reference grid: the sub-sampling times 2 raised to the
        // precinct exponent plus the levels above r, capped at 2^40. With sub_x 2, ppx 7, L = 5
        // and r = 3, the step is 2 << 9 = 1024.
        return int64_t(sc.sub_x) << std::min(40, sc.levels[size_t(r)].ppx + L - r);
    }
    int64_t StepY(int c, int r) const
    {
        const sequence_component &sc = m_in.components[size_t(c)];
        const int L = static_cast<int>(sc.levels.size()) - 1;
        return int64_t(sc.sub_y) << std::min(40, sc.levels[size_t(r)].ppy + L - r);
    }
    // Takes the level's next precinct when the walk stands at its corner.
    void Visit(int c, int r, int64_t y, int64_t x, int64_t y_first, int64_t x_first)
    {
        if (!HasLevel(c, r))
            return;
        const sequence_level &lv = m_in.components[size_t(c)].levels[size_t(r)];
        // The cursor names the level's next precinct in raster order; precincts are taken strictly
        // in that order.
        int32_t &cursor = m_cursors[size_t(c)][size_t(r)];
        if (cursor >= lv.precincts_across * lv.precincts_down)
            return;
        const sequence_precinct &p = m_in.precincts[size_t(lv.first_precinct + cursor)];
        // The walk's first row and column stand in for corners that lie before them, so precincts
        // cut by the tile's top or left edge are met at once.
        if ((y == y_first || y == p.y) && (x == x_first || x == p.x)) {
            ++cursor;
            // In the position-led orders, all of a precinct's remaining layers go out together.
            PlaceRemaining(lv.first_precinct + cursor - 1);
        }
    }
    template <class Body> void Walk(int64_t ystep, int64_t xstep, Body body)
    {
        const int64_t y0 = m_in.tile.y0, x0 = m_in.tile.x0;
        // The walk starts at the tile origin rounded down to a multiple of the step. A zero step,
        // when no level is in range, makes a single pass along that axis.
        const int64_t yf = ystep > 0 ? (y0 / ystep) * ystep : y0, xf = xstep > 0 ? (x0 / xstep) * xstep : x0;
        for (int64_t y = yf; y < y0 + m_in.tile.height && !Full(); y += ystep) {
            for (int64_t x = xf; x < x0 + m_in.tile.width && !Full(); x += xstep) {
                body(y, x, yf, xf);
                if (xstep <= 0)
                    break;
            }
            if (ystep <= 0)
                break;
        }
    }
    void Spatial(int order);

    sequence_input &m_in;
    int64_t m_limit;
    Box m_box;
    std::vector<std::vector<int32_t>> m_cursors;
};

// Orders 2 and 3 need power-of-two sub-sampling, tested with x & (x - 1). No spatial order is
// allowed with overlapping tiles.
void CheckSpatial(const sequence_input &in, int order)
{
    if (order == 2 || order == 3)
        for (const sequence_component &sc : in.components)
            if ((sc.sub_x & (sc.sub_x - 1)) || (sc.sub_y & (sc.sub_y - 1)))
                local_error("Cannot use packet progressions where spatial progression dominates component "
                            "progression unless component sub-sampling factors are exact powers of 2!");
    if (in.overlap)
        local_error("Spatially oriented packet progressions not defined for overlapping tiles!");
}

void Walker::Spatial(int order)
{
    CheckSpatial(m_in, order);
    // Cursors restart for each spatial region, from the region's first component and level up.
    for (int c = m_box.min_component; c < static_cast<int>(m_in.components.size()); ++c)
        for (int r = m_box.min_level; HasLevel(c, r); ++r)
            m_cursors[size_t(c)][size_t(r)] = 0;
    // The smallest step over the chosen components and levels, so the walk meets every corner of
    // each; it stays 0 when none has the level.
    auto steps = [&](int c_first, int c_end, int r_first, int r_end, int64_t *ys, int64_t *xs) {
        *ys = *xs = 0;
        for (int c = c_first; c < c_end; ++c)
            for (int r = r_first; r < r_end; ++r)
                if (HasLevel(c, r)) {
                    int64_t sx = StepX(c, r), sy = StepY(c, r);
                    *xs = *xs == 0 ? sx : std::min(*xs, sx);
                    *ys = *ys == 0 ? sy : std::min(*ys, sy);
                }
    };
    const Box &b = m_box;
    int64_t ys = 0, xs = 0;
    // Order 2 walks once per level, order 3 once for all levels, and any other order once per
    // component.
    if (order == 2) {
        for (int r = b.min_level; r < b.level_end; ++r) {
            steps(b.min_component, b.component_end, r, r + 1, &ys, &xs);
            Walk(ys, xs, [&](int64_t y, int64_t x, int64_t yf, int64_t xf) {
                for (int c = b.min_component; c < b.component_end; ++c)
                    Visit(c, r, y, x, yf, xf);
            });
        }
    } else if (order == 3) {
        steps(b.min_component, b.component_end, b.min_level, b.level_end, &ys, &xs);
        Walk(ys, xs, [&](int64_t y, int64_t x, int64_t yf, int64_t xf) {
            for (int c = b.min_component; c < b.component_end; ++c)
                for (int r = b.min_level; r < b.level_end; ++r)
                    Visit(c, r, y, x, yf, xf);
        });
    } else {
        for (int c = b.min_component; c < b.component_end; ++c) {
            steps(c, c + 1, b.min_level, b.level_end, &ys, &xs);
            Walk(ys, xs, [&](int64_t y, int64_t x, int64_t yf, int64_t xf) {
                for (int r = b.min_level; r < b.level_end; ++r)
                    Visit(c, r, y, x, yf, xf);
            });
        }
    }
}

void Walker::Region(int order, const progression_change *box)
{
    int32_t levels = 0;
    for (const sequence_component &sc : m_in.components)
        levels = std::max(levels, static_cast<int32_t>(sc.levels.size()));
    const int32_t components = static_cast<int32_t>(m_in.components.size());
    // With no change record, the region spans every layer, level and component.
    m_box = Box{m_in.layers, 0, levels, 0, components};
    if (box) {
        m_box.layers = std::min(m_in.layers, box->layer_limit);
        m_box.min_level = std::max(0, box->min_level);
        m_box.level_end = std::min(levels, box->level_limit);
        m_box.min_component = std::max(0, box->min_component);
        m_box.component_end = std::min(components, box->component_limit);
    }
    // Cursors are made once per walker, one per component and level.
    if (m_cursors.empty())
        for (const sequence_component &sc : m_in.components)
            m_cursors.emplace_back(sc.levels.size(), 0);
    const Box &b = m_box;
    switch (order) {
    // Order 0 loops by layer, then level, then component, then precinct.
    case 0:
        for (int l = 0; l < b.layers && !Full(); ++l)
            for (int r = b.min_level; r < b.level_end; ++r)
                for (int c = b.min_component; c < b.component_end; ++c)
                    if (HasLevel(c, r))
                        LevelPrecincts(c, r, l);
        break;
    // Order 1 loops by level, then layer, then component, then precinct.
    case 1:
        for (int r = b.min_level; r < b.level_end && !Full(); ++r)
            for (int l = 0; l < b.layers && !Full(); ++l)
                for (int c = b.min_component; c < b.component_end; ++c)
                    if (HasLevel(c, r))
                        LevelPrecincts(c, r, l);
        break;
    default:
        Spatial(order);
        break;
    }
}
} // namespace

std::vector<packet_entry> build_packet_sequence(sequence_input &in, int64_t limit)
{
    // placed counts start from zero, so each call builds the sequence from its beginning.
    for (sequence_precinct &p : in.precincts)
        p.placed = 0;
    Walker w(in, limit);
    const int changes = static_cast<int>(in.changes.size());
    for (int region = 0; region <= changes && !w.Full(); ++region) {
        // Region 0 takes the main order, and each later region takes the order of the change
        // before it. Every region but the last is bounded by the change at its own index. The last
        // has no bound and places whatever is left.
        const int order = region == 0 ? in.order : in.changes[size_t(region - 1)].order;
        w.Region(order, region < changes ? &in.changes[size_t(region)] : nullptr);
    }
    return std::move(w.out);
}

void check_packet_progressions(const sequence_input &in)
{
    const int changes = static_cast<int>(in.changes.size());
    for (int region = 0; region <= changes; ++region) {
        // Orders and regions are paired as in build_packet_sequence; orders 0 and 1 need no check.
        const int order = region == 0 ? in.order : in.changes[size_t(region - 1)].order;
        if (order >= 2)
            CheckSpatial(in, order);
    }
}

const packet_entry *packet_schedule::at(int64_t k)
{
    if (k < 0)
        return nullptr;
    // A miss rebuilds the whole prefix with a limit of at least k + 1, at least twice the entries
    // held, and at least 1024. With 1024 held and k = 1500, the limit is 2048.
    if (k >= static_cast<int64_t>(m_prefix.size()) && !m_whole) {
        const int64_t limit = std::max({k + 1, 2 * static_cast<int64_t>(m_prefix.size()), int64_t(1024)});
        m_prefix = build_packet_sequence(m_in, limit);
        // A build that stops short of its limit has produced the full sequence, so no further
        // rebuild happens.
        m_whole = static_cast<int64_t>(m_prefix.size()) < limit;
    }
    return k < static_cast<int64_t>(m_prefix.size()) ? &m_prefix[size_t(k)] : nullptr;
}

int progression_order_code(const char *name)
{
    // The code is the index into this table, or -1 for a name not in it.
    static const char *const kNames[] = {"L", "RL", "RP", "PC", "CP"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, kNames[i]) == 0)
            return i;
    return -1;
}

const char *progression_order_name(int code)
{
    static const char *const kNames[] = {"L", "RL", "RP", "PC", "CP"};
    // Codes outside 0 to 4 give "?".
    return code >= 0 && code < 5 ? kNames[code] : "?";
}

} // namespace zn::j2k
