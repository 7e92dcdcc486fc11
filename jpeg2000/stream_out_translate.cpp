// Translation of a header's marker elements into marker segments. Elements that fit a standard
// segment go there; a group that does not fit (a Part-2 option, trellis quantization, region
// coordinates) travels whole in a packed comment segment that the reader unpacks into the same
// elements. In a tile header only what differs from the main header is written.
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/stream_out.h"

#include <algorithm>
#include <functional>

namespace zn::j2k {

namespace {
// COD and COC groups make up the first family and QCD and QCC groups the second; a family is
// translated as a whole, or each of its groups falls back to a premarker.
bool InCodFamily(const element_group &g)
{
    return g.marker == kCOD || g.marker == kCOC;
}
bool InQcdFamily(const element_group &g)
{
    return g.marker == kQCD || g.marker == kQCC;
}
// Returns 1 for the COD family, 2 for the QCD family and 0 for any other group; the number indexes
// family_equal in DropWhatEqualsMain and selects groups in FamilyGroups.
int Family(const element_group &g)
{
    return InCodFamily(g) ? 1 : InQcdFamily(g) ? 2 : 0;
}

// Compares element lists position by position, by id and values only: precision, description and
// set counts are ignored, and the same ids in another order count as unequal.
bool Equal(const element_group &a, const element_group &b)
{
    if (a.elements.size() != b.elements.size())
        return false;
    for (size_t i = 0; i < a.elements.size(); ++i)
        if (a.elements[i].id != b.elements[i].id || a.elements[i].values != b.elements[i].values)
            return false;
    return true;
}

// A value of an element, 0 when the element is absent.
int32_t Value(const element_group *g, uint8_t id, int index = 0)
{
    const marker_element *e = g ? g->find(id) : nullptr;
    return e && index < static_cast<int>(e->values.size()) ? e->values[index] : 0;
}

int Count(const element_group *g, uint8_t id)
{
    const marker_element *e = g ? g->find(id) : nullptr;
    return e ? static_cast<int>(e->values.size()) : 0;
}

// An absent element passes, and so does an element with no values; otherwise every value must lie
// in 0..max.
bool Fits(const element_group *g, uint8_t id, int64_t max)
{
    const marker_element *e = g ? g->find(id) : nullptr;
    if (!e)
        return true;
    for (int32_t v : e->values)
        if (v < 0 || v > max)
            return false;
    return true;
}

// Builds a segment as 0xFF, the marker code and two placeholder length bytes; done fills in the
// length, which counts the length bytes but not the marker, e.g. three payload bytes give seven
// bytes in all and a length of 5.
struct SegmentBuilder
{
    std::vector<uint8_t> b;
    explicit SegmentBuilder(uint8_t marker) : b{0xFF, marker, 0, 0} {}
    // Keeps only the low 8 bits; u16 and u32 are built on it and write big-endian.
    void u8(int64_t v) { b.push_back(uint8_t(v)); }
    void u16(int64_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(int64_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    // Component indices take two bytes once the image has 256 or more components, and one byte
    // otherwise.
    void component(int64_t c, bool wide) { wide ? u16(c) : u8(c); }
    out_segment done(int32_t instance)
    {
        size_t length = b.size() - 2;
        if (length > 0xFFFF)
            local_error("A marker segment of %d bytes does not fit the 16-bit segment length!", int(length));
        b[2] = uint8_t(length >> 8);
        b[3] = uint8_t(length);
        return out_segment{instance, std::move(b)};
    }
};

// The per-component fields that COD carries for component 0 and COC for the others.
struct CodingFields
{
    int32_t levels, xcb, ycb, style, reversible;
    bool precincts;
    std::vector<int32_t> ppx, ppy;
    bool operator==(const CodingFields &) const = default;
};

// Dereferences g without a check, so callers pass a group that exists (TranslateCod only runs once
// COC 0 is known to be present). Empty elements were erased earlier, so a 0x13 element here has
// values, and CodFamilyFits made the 0x14 count equal to it, so the second find is not null.
CodingFields FieldsOf(const element_group *g)
{
    CodingFields f{
        Value(g, 0x01), Value(g, 0x11), Value(g, 0x12), Value(g, 0x31), Value(g, 0x03), false, {}, {}};
    if (const marker_element *x = g->find(0x13)) {
        f.precincts = true;
        f.ppx = x->values;
        f.ppy = g->find(0x14)->values;
    }
    return f;
}

// Writes the five per-component bytes in COC order; TranslateCod writes the same fields itself
// because the COD puts other bytes between them.
void PutCodingFields(SegmentBuilder &s, const CodingFields &f)
{
    s.u8(f.levels);
    s.u8(f.xcb);
    s.u8(f.ycb);
    s.u8(f.style);
    s.u8(f.reversible);
}

// Writes one byte per resolution, with the 0x13 value in the low nibble and the 0x14 value in the
// high one; e.g. 7 and 5 give 0x57. Both are limited to 15 by CodFamilyFits.
void PutPrecincts(SegmentBuilder &s, const CodingFields &f)
{
    if (f.precincts)
        for (size_t r = 0; r < f.ppx.size(); ++r)
            s.u8(f.ppx[r] | (f.ppy[r] << 4));
}

// Translates one header. New segments collect in m_made in the order they are made, and Run merges
// them into the header's segment list at the end.
class Translator
{
public:
    Translator(out_header &h, out_header *main, int components, bool quiet)
        : m_h(h), m_main(main), m_components(components), m_wide(components >= 256), m_quiet(quiet)
    {}

    // The order of steps matters. A tile is merged with the main header first, so every comparison
    // sees complete groups. Empty elements are stripped before comparing, so that they neither
    // make groups unequal nor fail a family's checks. The two families are translated before the
    // remaining groups, so a family that fails is packed group by group in the loop.
    int Run()
    {
        if (m_main)
            MergeWithMain();
        for (auto &g : m_h.groups)
            std::erase_if(g->elements, [](const marker_element &e) { return e.values.empty(); });
        if (m_main)
            DropWhatEqualsMain();
        TranslateCod();
        TranslateQcd();
        for (auto &g : m_h.groups) {
            if (g->translated)
                continue;
            // SIZ is only translated in the main header; a SIZ group in a tile header becomes a
            // premarker.
            if (g->marker == kSIZ && !m_main)
                TranslateSiz(*g);
            else if (g->marker == kRGN)
                TranslateRgn(*g);
            else if (g->marker == kPOC)
                TranslatePoc(*g);
            // Any group still untranslated, including each group of a family that did not fit,
            // becomes one packed comment segment.
            if (!g->translated) {
                m_made.push_back({g->instance, PackPremarker(*g)});
                g->translated = true;
                ++m_premarkers;
            }
        }
        // Each new segment went to the head of the list; comments added earlier stay at the tail.
        std::vector<out_segment> list(m_made.rbegin(), m_made.rend());
        for (auto &s : m_h.segments)
            list.push_back(std::move(s));
        m_h.segments = std::move(list);
        return m_premarkers;
    }

private:
    // Returns raw pointers in list order; they stay valid while groups are inserted, since the
    // groups themselves are owned through unique_ptr and do not move.
    std::vector<element_group *> FamilyGroups(out_header &h, int family)
    {
        std::vector<element_group *> out;
        for (auto &g : h.groups)
            if (Family(*g) == family)
                out.push_back(g.get());
        return out;
    }

    // A tile that changes any group of a family carries the whole family, since the reader takes a
    // tile's COD (or QCD) family from the tile alone.
    void MergeWithMain()
    {
        // Example: the main header has COD 0 and COC 0 and 1, and the tile sets only COC 1. The
        // tile then gains empty COD 0 and COC 0 groups, and the second loop fills these with the
        // main header's elements.
        for (int family : {1, 2}) {
            if (FamilyGroups(m_h, family).empty())
                continue;
            for (element_group *mg : FamilyGroups(*m_main, family))
                if (!m_h.find(mg->marker, mg->instance)) {
                    auto g = std::make_unique<element_group>();
                    g->marker = mg->marker;
                    g->instance = mg->instance;
                    // The new group goes to the front, keeping the list's most-recent-first order.
                    m_h.groups.insert(m_h.groups.begin(), std::move(g));
                }
        }
        // Runs over every tile group, not only the two families: each one gains the main header's
        // elements it lacks, placed so that ids stay increasing. Values the tile set itself win.
        for (auto &g : m_h.groups)
            if (element_group *mg = m_main->find(g->marker, g->instance))
                for (const marker_element &me : mg->elements)
                    if (!g->find(me.id)) {
                        auto at = std::find_if(g->elements.begin(), g->elements.end(),
                                               [&](const marker_element &x) { return x.id > me.id; });
                        g->elements.insert(at, me);
                    }
    }

    // A family is dropped only when every tile group in it equals its main-header counterpart; a
    // group with no counterpart keeps the family. Any other group is dropped on its own when it is
    // equal. Slot 0 of family_equal is never used.
    void DropWhatEqualsMain()
    {
        auto equal = [&](const element_group &g) {
            const element_group *mg = m_main->find(g.marker, g.instance);
            return mg && Equal(g, *mg);
        };
        std::vector<bool> family_equal = {false, true, true};
        for (auto &g : m_h.groups)
            if (int f = Family(*g))
                family_equal[f] = family_equal[f] && equal(*g);
        std::erase_if(m_h.groups, [&](const std::unique_ptr<element_group> &g) {
            int f = Family(*g);
            return f ? family_equal[f] : equal(*g);
        });
    }

    // After a failure the element loop still runs over the remaining groups, so the warnings name
    // every unknown element. COD must be instance 0, ids 0x11 and 0x12 must be flags (0 or 1), and
    // 0x01 must fit 16 bits. COC 0 is required because the COD takes component 0's fields from it.
    bool CodFamilyFits(const std::vector<element_group *> &family)
    {
        bool fits = true;
        bool have_coc0 = false;
        for (element_group *g : family) {
            for (const marker_element &e : g->elements) {
                bool known, count_ok;
                int n = static_cast<int>(e.values.size());
                if (g->marker == kCOD) {
                    known = e.id == 0x01 || e.id == 0x02 || e.id == 0x11 || e.id == 0x12 || e.id == 0x22;
                    count_ok = (e.id == 0x01 || e.id == 0x02) ? n == 1 : n <= 1;
                } else {
                    known = e.id == 0x01 || e.id == 0x03 || e.id == 0x11 || e.id == 0x12 || e.id == 0x31 ||
                            e.id == 0x13 || e.id == 0x14;
                    count_ok = (e.id == 0x13 || e.id == 0x14) || n == 1;
                }
                if (!known && !m_quiet)
                    local_printf(5, 72,
                                 g->marker == kCOD ? "Got COD %d will use premarker"
                                                   : "Got COC %d will use premarker",
                                 e.id);
                fits = fits && known && count_ok;
            }
            if (!fits)
                continue;
            if (g->marker == kCOD) {
                fits = g->instance == 0 && Fits(g, 0x01, 0xFFFF) && Fits(g, 0x02, 0xFF) && Fits(g, 0x11, 1) &&
                       Fits(g, 0x12, 1) && Fits(g, 0x22, 0xFF);
            } else {
                have_coc0 = have_coc0 || g->instance == 0;
                int levels = Value(g, 0x01);
                bool precincts_ok =
                    Count(g, 0x13) == Count(g, 0x14) && (Count(g, 0x13) == 0 || Count(g, 0x13) == levels + 1);
                fits = g->instance >= 0 && g->instance < m_components && Fits(g, 0x01, 0xFF) &&
                       Fits(g, 0x03, 0xFF) && Fits(g, 0x11, 0xFF) && Fits(g, 0x12, 0xFF) &&
                       Fits(g, 0x31, 0xFF) && Fits(g, 0x13, 15) && Fits(g, 0x14, 15) && precincts_ok;
            }
        }
        return fits && have_coc0;
    }

    // The first byte sets bit 1 when component 0 has precincts, bit 2 when COD 0x11 is set and bit
    // 4 when 0x12 is set. A missing COD group reads as zeros through Value.
    void TranslateCod()
    {
        auto family = FamilyGroups(m_h, 1);
        if (family.empty() || !CodFamilyFits(family))
            return;
        element_group *cod = m_h.find(kCOD, 0);
        element_group *coc0 = m_h.find(kCOC, 0);
        CodingFields f0 = FieldsOf(coc0);
        SegmentBuilder s(kCOD);
        s.u8((f0.precincts ? 1 : 0) | (Value(cod, 0x11) ? 2 : 0) | (Value(cod, 0x12) ? 4 : 0));
        s.u8(f0.levels);
        s.u8(Value(cod, 0x02));
        s.u16(Value(cod, 0x01));
        s.u8(f0.xcb);
        s.u8(f0.ycb);
        s.u8(f0.style);
        s.u8(f0.reversible);
        s.u8(Value(cod, 0x22));
        PutPrecincts(s, f0);
        m_made.push_back(s.done(0));
        // Every group of the family is marked translated, yet a COC is made only for a component
        // other than 0 whose fields differ from component 0's; the rest are covered by the COD
        // alone.
        for (element_group *g : family) {
            g->translated = true;
            if (g->marker != kCOC || g->instance == 0)
                continue;
            CodingFields f = FieldsOf(g);
            // Precinct sizes count too: a component that differs only there still needs its COC.
            if (f == f0)
                continue;
            SegmentBuilder c(kCOC);
            c.component(g->instance, m_wide);
            c.u8(f.precincts ? 1 : 0);
            PutCodingFields(c, f);
            PutPrecincts(c, f);
            m_made.push_back(c.done(g->instance));
        }
    }

    // QCD may carry only 0x01 with a single 0. In a QCC, 0x01 must fit 3 bits, since it is written
    // times 32; 0x11 and 0x12 exclude each other; and their values must fit a byte and 16 bits
    // respectively. A QCC for component 0 is required.
    bool QcdFamilyFits(const std::vector<element_group *> &family)
    {
        bool fits = true, have_qcc0 = false;
        for (element_group *g : family) {
            for (const marker_element &e : g->elements) {
                if (g->marker == kQCD) {
                    if (e.id != 0x01) {
                        if (!m_quiet)
                            local_printf(5, 72, "Got QCD %d don't understand it", e.id);
                        fits = false;
                    } else if (e.values.size() != 1 || e.values[0] != 0) {
                        fits = false; // not dead-zone quantization
                    }
                } else if (e.id != 0x01 && e.id != 0x11 && e.id != 0x12) {
                    if (!m_quiet)
                        local_printf(5, 72, "Got QCC %d don't understand it", e.id);
                    fits = false;
                }
            }
            if (!fits || g->marker != kQCC)
                continue;
            have_qcc0 = have_qcc0 || g->instance == 0;
            fits = g->instance >= 0 && g->instance < m_components && Count(g, 0x01) <= 1 &&
                   Fits(g, 0x01, 7) && !(Count(g, 0x11) && Count(g, 0x12)) && Fits(g, 0x11, 0xFF) &&
                   Fits(g, 0x12, 0xFFFF);
        }
        return fits && have_qcc0;
    }

    // The QCD group makes no segment itself: QCC 0 is written as the QCD and every other QCC as a
    // QCC, even when equal to component 0.
    void TranslateQcd()
    {
        auto family = FamilyGroups(m_h, 2);
        if (family.empty() || !QcdFamilyFits(family))
            return;
        for (element_group *g : family) {
            g->translated = true;
            if (g->marker != kQCC)
                continue;
            // Style 0 writes the 0x11 values as bytes; one 0x12 value gives style 1 and more give
            // style 2, written as 16-bit values. E.g. 0x01 = 2 with three 0x12 values gives a
            // first byte of 2*32+2 = 66, then six value bytes.
            bool derived = Count(g, 0x12) == 1;
            int style = Count(g, 0x12) ? (derived ? 1 : 2) : 0;
            SegmentBuilder s(g->instance == 0 ? kQCD : kQCC);
            if (g->instance != 0)
                s.component(g->instance, m_wide);
            s.u8(Value(g, 0x01) * 32 + style);
            if (const marker_element *e = g->find(style ? 0x12 : 0x11))
                for (int32_t v : e->values)
                    style ? s.u16(v) : s.u8(v);
            m_made.push_back(s.done(g->instance));
        }
    }

    // Accepts only the nine single-value ids plus the three per-component lists.
    void TranslateSiz(element_group &g)
    {
        static const uint8_t kSingles[] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21};
        for (const marker_element &e : g.elements)
            if (std::find(std::begin(kSingles), std::end(kSingles), e.id) == std::end(kSingles) &&
                e.id != 0x23 && e.id != 0x24 && e.id != 0x25)
                return;
        for (uint8_t id : kSingles)
            if (Count(&g, id) != 1)
                return;
        int c = Value(&g, 0x21);
        // The bound keeps the length, 38 + 3 bytes per component, within 16 bits: at most 21832
        // components (38 + 65496 = 65534).
        if (c <= 0 || c > (0xFFFF - 38) / 3 || Count(&g, 0x23) != c || Count(&g, 0x24) != c ||
            Count(&g, 0x25) != c)
            return;
        for (int i = 0; i < c; ++i) {
            int32_t precision = Value(&g, 0x23, i);
            if (precision < 1 || precision > 256 || Value(&g, 0x24, i) < 0 || Value(&g, 0x24, i) > 255 ||
                Value(&g, 0x25, i) < 0 || Value(&g, 0x25, i) > 255)
                return;
        }
        SegmentBuilder s(kSIZ);
        s.u16(0);
        for (uint8_t id : {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14})
            s.u32(static_cast<uint32_t>(Value(&g, id)));
        s.u16(c);
        for (int i = 0; i < c; ++i) {
            // Precision 1..256 is stored minus one so that it fits a byte, e.g. 8 is written as 7.
            s.u8(Value(&g, 0x23, i) - 1);
            s.u8(Value(&g, 0x24, i));
            s.u8(Value(&g, 0x25, i));
        }
        m_made.push_back(s.done(0));
        g.translated = true;
    }

    // Anything other than a single 0x11 value, or a boost outside 0..255, leaves the group for a
    // premarker. A group for a component that does not exist is marked translated without a
    // segment, so it vanishes.
    void TranslateRgn(element_group &g)
    {
        for (const marker_element &e : g.elements)
            if (e.id != 0x11 || e.values.size() != 1)
                return;
        if (g.instance < 0 || g.instance >= m_components) {
            g.translated = true; // a region of a component the image does not have
            return;
        }
        int32_t boost = Value(&g, 0x11);
        if (boost < 0 || boost > 255)
            return;
        g.translated = true;
        // A zero boost makes no segment in the main header, but in a tile header it is still
        // written.
        if (boost == 0 && !m_main)
            return;
        SegmentBuilder s(kRGN);
        s.component(g.instance, m_wide);
        s.u8(0);
        s.u8(boost);
        m_made.push_back(s.done(g.instance));
    }

    void TranslatePoc(element_group &g)
    {
        if (g.elements.empty()) {
            if (!m_main) // the main header has nothing to say; a tile must override
                g.translated = true;
            return;
        }
        const marker_element *e = g.find(0x01);
        // Entries come in sixes; each takes 7 bytes, or 9 when component indices are wide.
        if (g.elements.size() != 1 || !e || e->values.size() % 6 != 0)
            return;
        int64_t cmax = m_wide ? 0xFFFF : 0xFF;
        const int64_t limits[6] = {0xFF, cmax, 0xFFFF, 0xFF, cmax, 0xFF};
        for (size_t i = 0; i < e->values.size(); ++i)
            if (e->values[i] < 0 || e->values[i] > limits[i % 6])
                return;
        SegmentBuilder s(kPOC);
        for (size_t i = 0; i < e->values.size(); i += 6) {
            s.u8(e->values[i]);
            s.component(e->values[i + 1], m_wide);
            s.u16(e->values[i + 2]);
            s.u8(e->values[i + 3]);
            s.component(e->values[i + 4], m_wide);
            s.u8(e->values[i + 5]);
        }
        m_made.push_back(s.done(g.instance));
        g.translated = true;
    }

    out_header &m_h;
    out_header *m_main;
    int m_components;
    bool m_wide;
    bool m_quiet; // a projection: its warnings come when the header is written
    std::vector<out_segment> m_made;
    int m_premarkers = 0;
};
} // namespace

// Frames a segment with marker 0xFF64, two length bytes, then 0xFF, the group's marker code and
// the instance's low byte.
std::vector<uint8_t> PackPremarker(const element_group &g)
{
    std::vector<uint8_t> b = {0xFF, 0x64, 0, 0, 0xFF, g.marker, uint8_t(g.instance)};
    auto put = [&b](int64_t v, int width) {
        for (int k = width - 1; k >= 0; --k)
            b.push_back(uint8_t(v >> (8 * k)));
    };
    if (g.instance < 0 || g.instance > 0xFF) {
        // The instance byte keeps only 8 bits; a larger instance (a component from 256 on) follows in
        // full as an element of its own, id 0x3F, which no real element uses.
        b.push_back(0x3F);
        b.push_back(4);
        b.push_back(1);
        put(g.instance, 4);
    }
    // A single value of precision up to 8 is written as id|0x40 followed by the value byte.
    // Otherwise the element is written as the id (|0x80 once there are 256 or more values), a
    // width byte, the count in one or two bytes, and then each value big-endian. E.g. id 0x12 at
    // precision 16 with values 300 and 5 gives 12 02 02 01 2C 00 05.
    for (const marker_element &e : g.elements) {
        size_t n = e.values.size();
        if (n == 0)
            continue;
        // Byte width comes from precision: up to 8 bits takes 1 byte, up to 16 takes 2, and
        // anything wider takes 4.
        int w = e.precision <= 8 ? 1 : e.precision <= 16 ? 2 : 4;
        if (n == 1 && w == 1) {
            b.push_back(uint8_t(e.id | 0x40));
            put(e.values[0], 1);
            continue;
        }
        bool wide = n >= 256;
        b.push_back(uint8_t(e.id | (wide ? 0x80 : 0)));
        b.push_back(uint8_t(w));
        put(static_cast<int64_t>(n), wide ? 2 : 1);
        for (int32_t v : e.values)
            put(v, w);
    }
    // Counted as in SegmentBuilder::done: the length bytes are included and the leading 0xFF64 is
    // not.
    size_t length = b.size() - 2;
    if (length > 0xFFFF)
        local_error("The marker elements of a group with marker code 0xFF%02X do not fit in one comment "
                    "segment (%d bytes)!",
                    g.marker, int(length));
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    return b;
}

// A fresh Translator per call, so the count returned covers only the premarker segments made for
// this header.
int TranslateOutHeader(out_header &header, out_header *main, int components, const std::vector<int> &,
                       bool quiet)
{
    return Translator(header, main, components, quiet).Run();
}

} // namespace zn::j2k
