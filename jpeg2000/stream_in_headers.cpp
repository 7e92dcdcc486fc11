// Marker segments back into marker elements: the standard segments, the packed premarker segments,
// and the packet-head segments PPM and PPT. Every field is read only after its bytes are known to
// be there; a segment that is too short counts as a failed translation, and in the main header its
// fault is kept to be told if the values it should have given are asked for.
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/stream_in.h"

#include "platform/format.h"

#include <algorithm>
#include <cstring>

namespace zn::j2k {

namespace {
// Scans the whole vocabulary for the entry whose encoded marker and id both match, and the first
// match wins. Entries carry two bytes ahead of their readable text, which is why Put skips two
// characters. The fallback keeps that shape, so an unknown element reads as "<unknown>".
const char *DescriptionOf(uint8_t marker, uint8_t id)
{
    for (int i = 0; i < kMarkerVocabularySize; ++i)
        if (ElementMarker(kMarkerVocabulary[i]) == marker && ElementId(kMarkerVocabulary[i]) == id)
            return kMarkerVocabulary[i];
    return "  <unknown>"; // two bytes stand where the marker and id would be
}

// These are big-endian readers with no bounds check of their own; every caller compares the
// segment's size with its offsets first. For example, U16 of the bytes 0x12 0x34 gives 0x1234, and
// U32 joins two such halves.
int U8(const in_segment &s, size_t at)
{
    return s.bytes[at];
}
int U16(const in_segment &s, size_t at)
{
    return (s.bytes[at] << 8) | s.bytes[at + 1];
}
uint32_t U32(const in_segment &s, size_t at)
{
    return (uint32_t(U16(s, at)) << 16) | uint32_t(U16(s, at + 2));
}

// Groups rebuilt from segments; an existing group of the same marker and instance is replaced.
in_group &NewGroup(in_header &h, uint8_t marker, int32_t instance)
{
    // An existing group of this marker and instance is emptied and returned, so a later segment
    // replaces the earlier one's values rather than merging with them. A new group is appended to
    // h.groups, so the returned reference holds only until the next group is appended.
    if (in_group *g = h.find(marker, instance)) {
        g->elements.clear();
        return *g;
    }
    h.groups.push_back(in_group{marker, instance, {}});
    return h.groups.back();
}

// The element keeps the vocabulary text from two characters in, past its encoded marker and id. An
// element with the same id is overwritten in place, which keeps the group's order; otherwise the
// new element goes at the end.
void Put(in_group &g, uint8_t id, std::vector<int32_t> values)
{
    in_element e;
    e.marker = g.marker;
    e.id = id;
    e.description = DescriptionOf(g.marker, id) + 2;
    e.values = std::move(values);
    if (in_element *old = g.find(id))
        *old = std::move(e);
    else
        g.elements.push_back(std::move(e));
}

// Only the first segment of the marker is returned; any later ones stay unaccessed here.
in_segment *FirstOf(in_header &h, int marker)
{
    for (auto &s : h.segments)
        if (s.marker() == marker)
            return &s;
    return nullptr;
}

// A CME segment keeps its Rcme in bytes 4 and 5, after the marker and length. Any other segment,
// or a CME too short to hold the field, gives -1, which never equals a code of 0xFF00 or above.
int Rcme(const in_segment &s)
{
    return s.bytes.size() >= 6 && s.marker() == 0x64 ? U16(s, 4) : -1;
}

// A segment too short for its fixed fields, told by its length field.
std::string LengthFault(const in_segment &s, const char *marker, const char *length, int minimum)
{
    // There are two cases: a length field that promises more bytes than the stream held, or a
    // length field below the segment's minimum. For example, Lsiz 41 with only 30 bytes read gives
    // the first message, naming 43 bytes because the length leaves out the two marker bytes. A
    // negative length is shown as 0.
    const int l = s.length_field();
    if (l >= 2 && s.bytes.size() < size_t(l) + 2)
        return Format("%s marker: the code-stream ends %u bytes into it, before the %d bytes its length %s "
                      "gives!",
                      marker, unsigned(s.bytes.size()), l + 2, length);
    return Format("%s marker: its length %s is %d; a %s segment is at least %d bytes long!", marker, length,
                  std::max(l, 0), marker, minimum);
}
} // namespace

// Only a fault in the main header is kept, and only the first of each kind; a fault in a tile
// header is just counted by the callers.
void stream_in::NoteMainFault(const in_header &h, std::string *fault, std::string text)
{
    if (&h == &m_main && fault->empty())
        *fault = std::move(text);
}

// COD and COC share one fault, as do QCD and QCC; any other marker, or a kind with no fault
// recorded, gives null.
const std::string *stream_in::MainFault(uint8_t marker) const
{
    const std::string *f = marker == kSIZ                     ? &m_siz_fault
                           : marker == kCOD || marker == kCOC ? &m_cod_fault
                           : marker == kQCD || marker == kQCC ? &m_qcd_fault
                                                              : nullptr;
    return f && !f->empty() ? f : nullptr;
}

in_element *in_group::find(uint8_t id)
{
    for (auto &e : elements)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Groups match on both marker and instance; null means no group has been built for that pair yet.
in_group *in_header::find(uint8_t marker, int32_t instance)
{
    for (auto &g : groups)
        if (g.marker == marker && g.instance == instance)
            return &g;
    return nullptr;
}

// After the marker, length and Rcme, byte 6 holds the group's instance, and entries run to the
// segment's end. An entry's first byte has the id in its low six bits. With bit 0x40 set, one byte
// value follows; otherwise a width byte of 1, 2 or 4 follows, then a count of one byte (two with
// bit 0x80), then the values. For example, 0x41 0x05 gives id 1 with {5}, and 0x02 0x02 0x02 0x01
// 0x00 0x02 0x00 gives id 2 with {256, 512}.
bool stream_in::UnpackPremarker(in_header &h, in_segment &s)
{
    // The segment is marked accessed before any check, so one that fails here is not offered again
    // by UnpackPremarkers or by ParseHeader's final pass.
    s.accessed = 1;
    if (!s.complete() || s.bytes.size() <= 6)
        return false;
    size_t at = 6, end = s.bytes.size();
    in_group g{uint8_t(U16(s, 4) & 0xFF), U8(s, at++), {}};
    // Widths and counts are checked against the bytes left before any value is taken.
    while (at < end) {
        int byte = U8(s, at++);
        uint8_t id = uint8_t(byte & 0x3F);
        std::vector<int32_t> values;
        if (byte & 0x40) {
            if (at >= end)
                return false;
            values.push_back(U8(s, at++));
        } else {
            if (at >= end)
                return false;
            int width = U8(s, at++);
            if (width != 1 && width != 2 && width != 4)
                local_error("CME marker used to pack regular marker segments seems to be corrupt!");
            size_t count_bytes = (byte & 0x80) ? 2 : 1;
            if (at + count_bytes > end)
                return false;
            size_t count = count_bytes == 2 ? size_t(U16(s, at)) : size_t(U8(s, at));
            at += count_bytes;
            // A zero count is refused, and the bytes the values need are compared with the bytes
            // left, so no value is read past the segment's end.
            if (count == 0 || count * width > end - at)
                return false;
            for (size_t i = 0; i < count; ++i, at += width)
                values.push_back(width == 1 ? U8(s, at) : width == 2 ? U16(s, at) : int32_t(U32(s, at)));
        }
        // Id 0x3F with one value replaces the eight-bit instance taken from byte 6, and it is not
        // kept as an element.
        if (id == 0x3F && values.size() == 1) { // the full instance of a group beyond 8 bits
            g.instance = values[0];
            continue;
        }
        Put(g, id, std::move(values));
    }
    // Elements are gathered in a local group and moved in only after the whole segment has parsed.
    // A segment that fails midway therefore leaves any earlier group of the same marker and
    // instance untouched.
    in_group &target = NewGroup(h, g.marker, g.instance);
    target.elements = std::move(g.elements);
    return true;
}

// Only CME segments not yet accessed, whose Rcme is 0xFF00 plus rcme_low, are unpacked; each one
// that fails adds one to m_failures.
void stream_in::UnpackPremarkers(in_header &h, int rcme_low)
{
    for (auto &s : h.segments)
        if (!s.accessed && Rcme(s) == 0xFF00 + rcme_low && !UnpackPremarker(h, s))
            ++m_failures;
}

bool stream_in::TranslateSiz(in_header &h, in_segment &s)
{
    s.accessed = 1;
    // Eight 32-bit fields start at byte 6 and the component count sits at byte 38, followed by
    // three bytes per component from byte 40. So 40 bytes must be present before the count can be
    // read.
    if (!s.complete() || s.bytes.size() < 40) {
        NoteMainFault(h, &m_siz_fault, LengthFault(s, "SIZ", "Lsiz", 41));
        return false;
    }
    int c = U16(s, 38);
    if (c == 0) {
        NoteMainFault(h, &m_siz_fault, "SIZ marker: Csiz is 0; an image has at least one component!");
        return false;
    }
    // With c = 3 the components need 40 + 9 = 49 bytes, which is a length field of 47. A shorter
    // segment is refused before any group is made.
    if (s.bytes.size() < 40 + 3 * size_t(c)) {
        NoteMainFault(h, &m_siz_fault,
                      Format("SIZ marker: Csiz is %d, which needs the length Lsiz %d, but Lsiz is %d!", c,
                             38 + 3 * c, s.length_field()));
        return false;
    }
    in_group &g = NewGroup(h, kSIZ, 0);
    const uint8_t ids[8] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14};
    for (int i = 0; i < 8; ++i)
        Put(g, ids[i], {int32_t(U32(s, 6 + 4 * i))});
    Put(g, 0x21, {c});
    std::vector<int32_t> p, x, y;
    for (int i = 0; i < c; ++i) {
        // The first of each component's three bytes is kept one higher than stored; the other two
        // are kept as stored.
        p.push_back(U8(s, 40 + 3 * i) + 1);
        x.push_back(U8(s, 41 + 3 * i));
        y.push_back(U8(s, 42 + 3 * i));
    }
    Put(g, 0x23, p);
    Put(g, 0x24, x);
    Put(g, 0x25, y);
    return true;
}

bool stream_in::TranslateCod(in_header &h, int components)
{
    in_segment *cod = FirstOf(h, kCOD);
    if (!cod)
        return false;
    cod->accessed = 1;
    // Offsets follow the layout comment below: 14 bytes reach the MCT byte at 13. When bit 0 of
    // Scod is set, precinct sizes add levels + 1 bytes, so 5 levels need 20 bytes, a length field
    // of 18.
    if (!cod->complete() || cod->bytes.size() < 14) {
        NoteMainFault(h, &m_cod_fault, LengthFault(*cod, "COD", "Lcod", 12));
        return false;
    }
    int scod = U8(*cod, 4);
    bool precincts = scod & 1;
    int levels0 = U8(*cod, 5);
    if (precincts && cod->bytes.size() < 14 + size_t(levels0) + 1) {
        NoteMainFault(h, &m_cod_fault,
                      Format("COD marker: Scod announces precinct sizes, which for %d decomposition levels "
                             "make the length Lcod %d, but Lcod is %d!",
                             levels0, 13 + levels0, cod->length_field()));
        return false;
    }
    in_group &g = NewGroup(h, kCOD, 0);
    Put(g, 0x02, {U8(*cod, 6)});
    Put(g, 0x01, {U16(*cod, 7)});
    // Bits 1 and 2 of Scod are kept as separate 0/1 values.
    Put(g, 0x11, {(scod >> 1) & 1});
    Put(g, 0x12, {(scod >> 2) & 1});
    Put(g, 0x22, {U8(*cod, 13)});
    // Our COD: Scod L P Ly Ly XCB YCB style T MCT [precincts]; COC: C Scoc L XCB YCB style T [precincts].
    bool wide = components >= 256;
    // Each component gets a COC group with instance n. Its values come from the first complete,
    // long-enough COC whose component index equals n, or else from COD's own fields. The index
    // takes two bytes once there are 256 or more components, which moves every later offset by
    // one.
    for (int n = 0; n < components; ++n) {
        const in_segment *src = cod;
        size_t lev = 5, xcb = 9, ycb = 10, style = 11, rev = 12, pp = 14;
        bool pre = precincts;
        for (auto &s : h.segments) {
            if (s.marker() != kCOC || !s.complete())
                continue;
            size_t cbytes = wide ? 2 : 1;
            if (s.bytes.size() < 4 + cbytes + 6)
                continue;
            int index = wide ? U16(s, 4) : U8(s, 4);
            if (index != n)
                continue;
            size_t base = 4 + cbytes; // Scoc
            bool coc_pre = U8(s, base) & 1;
            // A COC whose precinct bytes run past its end is counted as a failure and passed over,
            // and the search continues to later COCs for the same component.
            if (coc_pre && s.bytes.size() < base + 6 + size_t(U8(s, base + 1)) + 1) {
                s.accessed = 1;
                ++m_failures;
                continue;
            }
            s.accessed = 1;
            src = &s;
            pre = coc_pre;
            lev = base + 1;
            xcb = base + 2;
            ycb = base + 3;
            style = base + 4;
            rev = base + 5;
            pp = base + 6;
            break;
        }
        in_group &c = NewGroup(h, kCOC, n);
        int levels = U8(*src, lev);
        Put(c, 0x01, {levels});
        Put(c, 0x03, {U8(*src, rev)});
        Put(c, 0x11, {U8(*src, xcb)});
        Put(c, 0x12, {U8(*src, ycb)});
        Put(c, 0x31, {U8(*src, style)});
        if (pre) {
            std::vector<int32_t> ppx, ppy;
            // ppx takes the low four bits and ppy the high four bits of each byte, for resolutions
            // 0 through levels; the length checks above cover all levels + 1 bytes.
            for (int r = 0; r <= levels; ++r) {
                ppx.push_back(U8(*src, pp + r) & 0x0F);
                ppy.push_back(U8(*src, pp + r) >> 4);
            }
            Put(c, 0x13, ppx);
            Put(c, 0x14, ppy);
        }
    }
    return true;
}

bool stream_in::TranslateQcd(in_header &h, int components)
{
    in_segment *qcd = FirstOf(h, kQCD);
    if (!qcd)
        return false;
    qcd->accessed = 1;
    // Sqcd at byte 4 needs at least five bytes, and its low five bits give the style, which must
    // be 0, 1 or 2.
    if (!qcd->complete() || qcd->bytes.size() < 5) {
        NoteMainFault(h, &m_qcd_fault, LengthFault(*qcd, "QCD", "Lqcd", 3));
        return false;
    }
    if ((U8(*qcd, 4) & 0x1F) > 2) {
        NoteMainFault(
            h, &m_qcd_fault,
            Format("QCD marker: Sqcd %d gives the quantization style %d; the styles are 0, 1 and 2!",
                   U8(*qcd, 4), U8(*qcd, 4) & 0x1F));
        return false;
    }
    // The QCD group itself holds a single element set to 0. The quantization values go into one
    // QCC group per component, taken from a matching QCC or else from QCD.
    Put(NewGroup(h, kQCD, 0), 0x01, {0});
    bool wide = components >= 256;
    for (int n = 0; n < components; ++n) {
        const in_segment *src = qcd;
        size_t sq = 4;
        for (auto &s : h.segments) {
            size_t cbytes = wide ? 2 : 1;
            if (s.marker() != kQCC || !s.complete() || s.bytes.size() < 4 + cbytes + 1)
                continue;
            int index = wide ? U16(s, 4) : U8(s, 4);
            if (index != n)
                continue;
            s.accessed = 1;
            // A QCC with a style above 2 is marked accessed and counted as a failure, and the
            // search continues for another QCC of the same component.
            if ((U8(s, 4 + cbytes) & 0x1F) > 2) {
                ++m_failures;
                continue;
            }
            src = &s;
            sq = 4 + cbytes;
            break;
        }
        in_group &g = NewGroup(h, kQCC, n);
        int sqcx = U8(*src, sq);
        Put(g, 0x01, {sqcx >> 5});
        // The top three bits of Sqcx are kept as element 0x01, and the values run from the next
        // byte to the segment's end. Style 0 keeps one byte per value; the other styles keep
        // 16-bit values and drop an odd last byte, so 5 value bytes give two values.
        size_t value_bytes = src->bytes.size() - sq - 1;
        std::vector<int32_t> values;
        if ((sqcx & 0x1F) == 0) {
            for (size_t i = 0; i < value_bytes; ++i)
                values.push_back(U8(*src, sq + 1 + i));
            Put(g, 0x11, values);
        } else {
            for (size_t i = 0; i + 1 < value_bytes; i += 2)
                values.push_back(U16(*src, sq + 1 + i));
            Put(g, 0x12, values);
        }
    }
    return true;
}

int stream_in::ComponentsFor(tile_part *tp)
{
    // The count comes from the tile's scope when a tile-part is given, and from the main header
    // (-1) otherwise.
    int32_t c = get_marker_val(tp ? tp->tile : -1, elt::CSiz, 0, 0);
    if (c < 0 || c > 0xFFFF)
        local_error("The code-stream announces %u image components; at most 65535 are possible!",
                    uint32_t(c));
    // Every header with a COD or QCD gets one group per component. A damaged stream could repeat
    // that in thousands of tile-parts; the total is bounded so such a stream costs bounded memory.
    m_component_groups += 2 * int64_t(c);
    if (m_component_groups > kMaxComponentGroups)
        local_error("The code-stream's headers describe more than %d component settings; it cannot be read!",
                    int(kMaxComponentGroups));
    return c;
}

// The order matters. Packet heads come first, then SIZ, because the component count decides how
// many COC and QCC groups are built and whether component indices take two bytes. Next come COD
// and COC, then QCD and QCC, and last every segment still not accessed.
void stream_in::ParseHeader(in_header &h, tile_part *tp)
{
    // Packet heads gathered in the headers.
    if (tp) {
        // Records gathered from the main header by ParsePpm go out one per tile-part, in parse
        // order. A tile-part uses its own packet-head segments only when none are left.
        if (!m_ppm.empty()) {
            tp->chunks = std::move(m_ppm.front());
            m_ppm.pop_front();
        } else {
            // The tile-part's own packet-head segments are taken by index byte 0, 1, 2 and so on,
            // stopping at the first index not found. Each chunk starts after the 5-byte prefix,
            // and each segment is erased once copied, so the final pass never sees it.
            for (int z = 0;; ++z) {
                auto it = std::find_if(h.segments.begin(), h.segments.end(), [z](const in_segment &s) {
                    return s.marker() == 0x61 && s.bytes.size() >= 5 && s.bytes[4] == z;
                });
                if (it == h.segments.end())
                    break;
                head_chunk chunk;
                chunk.bytes.assign(it->bytes.begin() + 5, it->bytes.end());
                tp->chunks.push_back(std::move(chunk));
                h.segments.erase(it);
            }
        }
    } else {
        ParsePpm();
    }
    // SIZ, then the component count every later step needs.
    bool siz = false;
    // Only the main header's SIZ is translated; the comma expression counts a failed translation
    // and leaves siz false. A SIZ in a tile header is marked accessed and counted as a failure.
    if (!tp)
        if (in_segment *s = FirstOf(h, kSIZ))
            siz = TranslateSiz(h, *s) || (++m_failures, false);
    if (tp)
        if (in_segment *s = FirstOf(h, kSIZ)) {
            s->accessed = 1;
            ++m_failures;
        }
    // Without a translated SIZ, a packed SIZ premarker may still supply the values.
    if (!siz)
        UnpackPremarkers(h, kSIZ);
    int components = ComponentsFor(tp);
    h.components = components;
    // A missing COD makes TranslateCod return false without a failure being counted; only a COD
    // that was present but refused counts. Either way, packed COD and COC premarkers are tried
    // next.
    if (!TranslateCod(h, components)) {
        if (FirstOf(h, kCOD))
            ++m_failures;
        UnpackPremarkers(h, kCOD);
        UnpackPremarkers(h, kCOC);
    }
    // Each component's Levels value is looked up in this scope once COD and COC have been handled;
    // the returned values are not kept.
    for (int n = 0; n < components; ++n)
        get_marker_val(tp ? tp->tile : -1, elt::Levels, n, 0);
    if (!TranslateQcd(h, components)) {
        if (FirstOf(h, kQCD))
            ++m_failures;
        UnpackPremarkers(h, kQCD);
        UnpackPremarkers(h, kQCC);
    }
    bool wide = components >= 256;
    for (auto &s : h.segments) {
        if (s.accessed)
            continue;
        // An extra SIZ in the main header is translated again, and because NewGroup empties the
        // group, its values replace the first SIZ's.
        if (s.marker() == kSIZ && !tp) {
            if (!TranslateSiz(h, s))
                ++m_failures;
        } else if (s.marker() == kRGN) {
            s.accessed = 1;
            size_t cbytes = wide ? 2 : 1;
            // An RGN must be exactly 6 + cbytes long: the component index, a style byte that must
            // be 0, and a boost byte. With fewer than 256 components that is 7 bytes, with index
            // at 4, style at 5 and boost at 6. A zero boost leaves the component's group empty.
            if (!s.complete() || s.bytes.size() != 6 + cbytes || U8(s, 4 + cbytes) != 0) {
                ++m_failures;
                continue;
            }
            int c = wide ? U16(s, 4) : U8(s, 4);
            in_group &g = NewGroup(h, kRGN, c);
            if (int boost = U8(s, 5 + cbytes))
                Put(g, 0x11, {boost});
        } else if (s.marker() == kPOC) {
            s.accessed = 1;
            size_t per = wide ? 9 : 7;
            int l = s.length_field();
            // Entries are 7 bytes, or 9 when component indices take two bytes, and the length
            // minus 2 must be a whole number of entries; a length of 16 gives two entries and 12
            // values. All entries go flat into element 0x01, and a later POC replaces an earlier
            // one.
            if (!s.complete() || l < 2 || (size_t(l) - 2) % per != 0) {
                ++m_failures;
                continue;
            }
            std::vector<int32_t> v;
            for (size_t at = 4; at + per <= s.bytes.size(); at += per) {
                size_t k = at;
                v.push_back(U8(s, k++));
                v.push_back(wide ? U16(s, k) : U8(s, k));
                k += wide ? 2 : 1;
                v.push_back(U16(s, k));
                k += 2;
                v.push_back(U8(s, k++));
                v.push_back(wide ? U16(s, k) : U8(s, k));
                k += wide ? 2 : 1;
                v.push_back(U8(s, k));
            }
            in_group &g = NewGroup(h, kPOC, 0);
            if (!v.empty())
                Put(g, 0x01, v);
        } else if (Rcme(s) >= 0xFF00) {
            if (!UnpackPremarker(h, s))
                ++m_failures;
        }
    }
}

void stream_in::ParsePpm()
{
    bool have_record = false;
    // At most 128 segments are read, in order of the index in the low seven bits of byte 4,
    // stopping at the first gap. Each segment is erased from the main header once read.
    for (int z = 0; z < 128; ++z) {
        auto it = std::find_if(m_main.segments.begin(), m_main.segments.end(), [z](const in_segment &s) {
            return s.marker() == 0x60 && s.bytes.size() >= 5 && (s.bytes[4] & 0x7F) == z;
        });
        if (it == m_main.segments.end())
            break;
        const std::vector<uint8_t> &b = it->bytes;
        // Bit 0x80 of the index byte makes the segment's first record continue the last record
        // gathered, but only when one exists. Every later record in the segment starts a new
        // record.
        bool continues = (b[4] & 0x80) && have_record;
        size_t at = 5;
        // Each record is a two-byte length and that many bytes, cut to what is left if the length
        // overruns. More than two bytes must remain, so a bare trailing length is not read. For
        // example, 00 03 a b c 00 02 d e gives records of three and two bytes.
        while (b.size() - at > 2) {
            size_t n = (size_t(b[at]) << 8) | b[at + 1];
            at += 2;
            n = std::min(n, b.size() - at);
            head_chunk chunk;
            chunk.bytes.assign(b.begin() + long(at), b.begin() + long(at + n));
            at += n;
            if (continues)
                m_ppm.back().push_back(std::move(chunk));
            else
                m_ppm.push_back(std::deque<head_chunk>{std::move(chunk)});
            continues = false;
            have_record = true;
        }
        m_main.segments.erase(it);
    }
}

} // namespace zn::j2k
