// The code-stream writer's element store, options, tile-parts, packets and the byte budget.
#include "jpeg2000/stream_out.h"

#include "jpeg2000/command_line.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zn::j2k {

namespace {
// The table holds pairs of option pattern and explanation, ended by a null entry, and get_usage
// returns it.
const char *const kStreamOutUsage[] = {
    "-Bresync[+<tnum>] [Y|N]",
    "Insert resync (SOP) markers on packet boundaries, for the whole image or for one tile. Without a "
    "parameter, or with Y, the markers are used; N turns them off.",
    "-Beph[+<tnum>] [Y|N]",
    "Insert EPH markers on packet boundaries, right after each packet head; useful for codestreams whose "
    "packet heads are later moved. Parameters as for -Bresync.",
    "-Bold_sot",
    "Write tile-part headers in the old SOT style, without the byte that counts the tile-parts.",
    "-Bcomment comment",
    "Place a comment in the codestream; quote it when it has several words.",
    nullptr,
};
} // namespace

marker_element *element_group::find(uint8_t id)
{
    for (auto &e : elements)
        if (e.id == id)
            return &e;
    return nullptr;
}

const marker_element *element_group::find(uint8_t id) const
{
    for (auto &e : elements)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Groups are held through unique_ptr, so a returned pointer stays valid when InsertElement later
// puts new groups at the head of the list.
element_group *out_header::find(uint8_t marker, int32_t instance)
{
    for (auto &g : groups)
        if (g->marker == marker && g->instance == instance)
            return g.get();
    return nullptr;
}

std::unique_ptr<stream_out> create_stream_out()
{
    return std::make_unique<stream_out>();
}

stream_out::~stream_out() = default;

usage_table stream_out::get_usage()
{
    return kStreamOutUsage;
}

// The untiled option sets the main flag: no parameter means yes, a single parameter starting with
// Y or N means yes or no, and anything else is an error. Without the option, the flag keeps its
// value. The element is declared and set in the main header, and every tile-specific use also
// declares and sets it in that tile and marks the tile record's flag as set, so StartStream keeps
// it.
void stream_out::ReadMarkerFlag(command_line *args, const char *option, const char *message,
                                const char *element, bool *main_flag, bool sop)
{
    auto parse = [&](int count, const char *const *params) {
        if (count == 0)
            return true;
        if (count == 1 && (params[0][0] == 'Y' || params[0][0] == 'N'))
            return params[0][0] == 'Y';
        local_error("%s", message);
    };
    const char *const *params = nullptr;
    int count = args ? args->find(option, -1, &params) : -1;
    if (count >= 0)
        *main_flag = parse(count, params);
    declare_marker_elt(-1, element, 0, 1, 1);
    set_marker_val(-1, element, 0, *main_flag ? 1 : 0, 0);
    if (!args)
        return;
    int tile = -1;
    // Each search resumes one past the tile just found; the INT32_MAX check stops that sum from
    // overflowing.
    for (count = args->find_next_tile(option, 0, &tile, &params); count >= 0;
         count = args->find_next_tile(option, tile + 1, &tile, &params)) {
        bool flag = parse(count, params);
        declare_marker_elt(tile, element, 0, 1, 1);
        set_marker_val(tile, element, 0, flag ? 1 : 0, 0);
        tile_record *t = TileFor(tile);
        (sop ? t->sop : t->eph) = flag;
        (sop ? t->sop_set : t->eph_set) = true;
        if (tile == INT32_MAX)
            break;
    }
}

void stream_out::initialize(int32_t budget, const char *file_name, command_line *args)
{
    m_write_error = 0;
    // The stream owns the file it opens, and the deleter closes it with fclose.
    m_file = {std::fopen(file_name, "wb"), &std::fclose};
    if (!m_file)
        local_error("Unable to open output bit-stream file, \"%s\"!", file_name);
    StartStream(budget, args);
}

void stream_out::initialize(int32_t budget, std::FILE *file, command_line *args)
{
    m_write_error = 0;
    // The caller's stream: flushed at the end, and closed by the caller.
    m_file = {file, [](std::FILE *f) { return std::fflush(f); }};
    StartStream(budget, args);
}

void stream_out::StartStream(int32_t budget, command_line *args)
{
    const char *const *params = nullptr;
    int count = args ? args->find("-Bcomment", -1, &params) : -1;
    // -Bcomment takes exactly one parameter, which is added to the main header's segments as a CME
    // with Rcme 1.
    if (count >= 0) {
        if (count != 1)
            local_error("The `-Bcomment' argument requires a single string parameter!");
        add_comment(1, static_cast<int>(std::strlen(params[0])),
                    reinterpret_cast<const uint8_t *>(params[0]));
    }
    m_budget = budget;
    // -Bold_sot must appear without parameters: a positive count is an error, and a count of 0
    // turns the old SOT layout on.
    if (args && args->find("-Bold_sot", -1) > 0)
        local_error("The `-Bold_sot' argument takes no parameters!");
    m_old_sot = args && args->find("-Bold_sot", -1) == 0;
    ReadMarkerFlag(
        args, "-Bresync",
        "The `-Bresync' argument takes either no parameters or a single parameter consisting of one "
        "of the characters, `N' or `Y'!",
        elt::SopUsed, &m_main_sop, true);
    ReadMarkerFlag(
        args, "-Beph",
        "The `-Beph' argument takes either no parameters or a single parameter consisting of one of "
        "the characters, `N' or `Y'!",
        elt::EphUsed, &m_main_eph, false);
    // Tiles created before the flags were read took the main defaults of that moment. Each tile
    // not given its own flag by a tile-specific option now takes the main flags just read.
    for (auto &t : m_tiles) {
        if (!t->sop_set)
            t->sop = m_main_sop;
        if (!t->eph_set)
            t->eph = m_main_eph;
    }
}

void stream_out::add_comment(int rcme, int count, const uint8_t *bytes)
{
    // Rcme codes from 0xFF00 up are reserved for packed premarker segments, which the reader picks
    // out by that range.
    if (rcme >= 0xFF00)
        local_error("Real CME markers may not use Rcme codes in the range FF00 through FFFF; the current "
                    "implementation uses these codes to pack generic marker segments for which a conversion "
                    "to final codestream markers has not yet been implemented!");
    // The length field counts itself, the two Rcme bytes and the text, which is count + 4. It must
    // fit in 16 bits, so 65531 + 4 = 65535 is the largest.
    if (count < 0 || count > 0xFFFF - 4)
        local_error("A comment of %d bytes does not fit in one comment segment (at most 65531 bytes)!",
                    count);
    out_segment seg;
    // The segment holds the marker bytes, the length, the Rcme and then the text. It joins the
    // main header, which writes it after any SIZ segment.
    seg.bytes = {0xFF,         0x64, uint8_t((count + 4) >> 8), uint8_t(count + 4), uint8_t(rcme >> 8),
                 uint8_t(rcme)};
    seg.bytes.insert(seg.bytes.end(), bytes, bytes + count);
    m_main.segments.push_back(std::move(seg));
}

namespace {
// A new element with unset values in its group (made at the head of the list when new), in id order.
// False when the group already has the element.
bool InsertElement(out_header &header, const char *description, int instance, int precision, int count)
{
    // A new group goes to the head of the list, while elements within a group stay in ascending id
    // order; the new one goes before the first larger id. Values and set counts start at zero, so
    // Translate can spot unset values.
    const uint8_t marker = ElementMarker(description), id = ElementId(description);
    element_group *group = header.find(marker, instance);
    if (!group) {
        auto g = std::make_unique<element_group>();
        g->marker = marker;
        g->instance = instance;
        group = g.get();
        header.groups.insert(header.groups.begin(), std::move(g));
    }
    if (group->find(id))
        return false;
    marker_element e;
    e.marker = marker;
    e.id = id;
    e.description = description;
    e.precision = precision;
    e.values.assign(size_t(count), 0);
    e.set_counts.assign(size_t(count), 0);
    auto at = std::find_if(group->elements.begin(), group->elements.end(),
                           [id](const marker_element &x) { return x.id > id; });
    group->elements.insert(at, std::move(e));
    return true;
}

// Groups are copied one by one into new unique_ptrs, so changes to the copy never reach the
// original's groups.
out_header CopyOf(const out_header &h)
{
    out_header copy;
    for (const auto &g : h.groups)
        copy.groups.push_back(std::make_unique<element_group>(*g));
    copy.segments = h.segments;
    copy.header_bytes = h.header_bytes;
    copy.translated = h.translated;
    copy.components = h.components;
    return copy;
}

// This makes the same test as Translate without raising an error: it is true only when every value
// was set exactly once, and true for a header with no elements.
bool EverySetOnce(const out_header &h)
{
    for (const auto &g : h.groups)
        for (const marker_element &e : g->elements)
            for (int32_t n : e.set_counts)
                if (n != 1)
                    return false;
    return true;
}

int64_t SegmentBytes(const out_header &h)
{
    int64_t bytes = 0;
    for (const out_segment &s : h.segments)
        bytes += static_cast<int64_t>(s.bytes.size());
    return bytes;
}
} // namespace

// Finds a tile's record, or appends a new one that starts with the main flags as they stand now.
stream_out::tile_record *stream_out::TileFor(int tile)
{
    for (auto &t : m_tiles)
        if (t->tile == tile)
            return t.get();
    auto t = std::make_unique<tile_record>();
    t->tile = tile;
    t->sop = m_main_sop;
    t->eph = m_main_eph;
    m_tiles.push_back(std::move(t));
    return m_tiles.back().get();
}

// A negative tile means the main header. Without create, an unknown tile gives null instead of a
// new record.
out_header *stream_out::HeaderFor(int tile, bool create)
{
    if (tile < 0)
        return &m_main;
    if (create)
        return &TileFor(tile)->header;
    for (auto &t : m_tiles)
        if (t->tile == tile)
            return &t->header;
    return nullptr;
}

void stream_out::declare_marker_elt(int tile, const char *description, int instance, int precision, int count)
{
    out_header *header = HeaderFor(tile, true);
    // Once a header has been translated its segments are fixed, so new elements for it are
    // refused.
    if (header->translated)
        local_error("Attempting to declare a marker element in the global header or a tile header, which has "
                    "already been written to the codestream!  The marker element has the description \"%s\"!",
                    ElementText(description));
    // Precision runs from 1 to 32 bits and the count from 0 to 65535; a count of 0 declares an
    // element with no values.
    if (precision < 1 || precision > 32 || count < 0 || count > 0xFFFF)
        local_error(
            "Marker element \"%s\" declared with a precision of %d bits and %d values; precisions run "
            "from 1 to 32 bits and counts from 0 to 65535!",
            ElementText(description), precision, count);
    if (!InsertElement(*header, description, instance, precision, count))
        local_error(
            "Attempting to declare the marker element \"%s\" multiple times with the same instance and "
            "scope!",
            ElementText(description));
}

void stream_out::set_marker_val(int tile, const char *description, int instance, int32_t value, int index)
{
    // Unlike reading, setting does not fall back to the main header: the element must be declared
    // in this exact tile scope and instance.
    out_header *header = HeaderFor(tile, false);
    element_group *group = header ? header->find(ElementMarker(description), instance) : nullptr;
    marker_element *e = group ? group->find(ElementId(description)) : nullptr;
    if (!e)
        local_error(
            "Attempting to set a marker value inside a marker element which has not yet been declared in "
            "the same instance and scope!  Offending element has the description, \"%s\"!",
            ElementText(description));
    if (index < 0 || index >= static_cast<int>(e->values.size()))
        local_error("Attempting to set value %d of marker element \"%s\", which holds only %d values!", index,
                    ElementText(description), static_cast<int>(e->values.size()));
    // The set count rises on every call, so setting a value twice is caught later by Translate or
    // EverySetOnce. The precision test reads the value as unsigned: with precision 8, 300 >> 8 is
    // 1 and -1 >> 8 is 0xFFFFFF, so both are refused.
    ++e->set_counts[index];
    e->values[index] = value;
    if (e->precision < 32 && (static_cast<uint32_t>(value) >> e->precision) != 0)
        local_error("Attempting to set a value which exceeds the precision declared for a marker element!  "
                    "Possible cause of the problem is that a signed value has been simply typecast to an "
                    "unsigned quantity.  Problem encountered with a marker element having the description, "
                    "\"%s\".",
                    ElementText(description));
}

const marker_element *stream_out::Lookup(int tile, const char *description, int instance)
{
    // A tile's own element wins. When the tile has none, or the tile is negative, the main
    // header's element of the same instance is used.
    uint8_t marker = ElementMarker(description), id = ElementId(description);
    if (tile >= 0)
        if (out_header *h = HeaderFor(tile, false))
            if (element_group *g = h->find(marker, instance))
                if (const marker_element *e = g->find(id))
                    return e;
    element_group *g = m_main.find(marker, instance);
    return g ? g->find(id) : nullptr;
}

int stream_out::marker_elt_count(int tile, const char *description, int instance)
{
    const marker_element *e = Lookup(tile, description, instance);
    // Gives 0 both for an element declared nowhere in reach and for one declared with no values.
    return e ? static_cast<int>(e->values.size()) : 0;
}

int32_t stream_out::get_marker_val(int tile, const char *description, int instance, int index)
{
    const marker_element *e = Lookup(tile, description, instance);
    // Reading a value that was never set is an error rather than a default; CountsKnown makes the
    // same test without raising one.
    if (!e || index < 0 || index >= static_cast<int>(e->values.size()) || e->set_counts[index] == 0)
        local_error("The value requested from marker element \"%s\" via `stream_out__get_marker_val' has not "
                    "been set!  This is a dangerous function to use!",
                    ElementText(description));
    return e->values[index];
}

void stream_out::Translate(out_header &header, bool tile_header)
{
    // Every declared value must have been set exactly once before anything is translated, and the
    // error names the element's description.
    for (auto &g : header.groups)
        for (auto &e : g->elements)
            for (size_t i = 0; i < e.values.size(); ++i) {
                if (e.set_counts[i] == 0)
                    local_error(
                        "One or more declared marker element values not set.  Problem encountered in a "
                        "marker element with description, \"%s\"!",
                        ElementText(e.description));
                if (e.set_counts[i] > 1)
                    local_error("One or more declared marker element values set multiple times.  Problem "
                                "encountered in a marker element with description, \"%s\"!",
                                ElementText(e.description));
            }
    // A tile header's scope is found by matching its address against each record's header. The
    // component count and levels below then come from the tile's elements first and the main
    // header's otherwise.
    int scope = -1;
    if (tile_header)
        for (auto &t : m_tiles)
            if (&t->header == &header)
                scope = t->tile;
    int components = get_marker_val(scope, elt::CSiz, 0, 0);
    if (components < 0 || components > 0xFFFF)
        local_error("The number of image components, %d, is out of range!", components);
    std::vector<int> levels(components);
    for (int c = 0; c < components; ++c)
        levels[c] = get_marker_val(scope, elt::Levels, c, 0);
    header.components = components;
    // For a tile header, the main header is passed too, and the result is added to m_premarkers.
    // Marking the header translated makes declare_marker_elt refuse it afterwards.
    m_premarkers += TranslateOutHeader(header, tile_header ? &m_main : nullptr, components, levels);
    header.translated = true;
}

// What Translate asks for before it translates: the component count and every component's levels.
bool stream_out::CountsKnown(int tile, int *components)
{
    // Only an element's first value is checked, and an unset value gives false where
    // get_marker_val would raise an error.
    auto known = [&](const char *description, int instance, int32_t *value) {
        const marker_element *e = Lookup(tile, description, instance);
        if (!e || e->values.empty() || e->set_counts[0] == 0)
            return false;
        *value = e->values[0];
        return true;
    };
    int32_t n = 0, levels = 0;
    if (!known(elt::CSiz, 0, &n) || n < 0 || n > 0xFFFF)
        return false;
    for (int c = 0; c < n; ++c)
        if (!known(elt::Levels, c, &levels))
            return false;
    *components = n;
    return true;
}

bool stream_out::project_header_bytes(const std::vector<pending_value> &pending,
                                      const std::vector<int> &tiles, int64_t *main_bytes, int64_t *tile_bytes)
{
    int components = 0;
    if (!CountsKnown(-1, &components))
        return false;
    out_header projected;
    out_header *main = &m_main;
    // Before the main header is written, its size is projected from a copy. Pending values are
    // added only where no element exists, because InsertElement refuses duplicates and the
    // existing value stands. The copy must have every value set once, and its size is 2 bytes for
    // the opening marker plus its segments.
    if (!m_global_written) {
        projected = CopyOf(m_main);
        for (const pending_value &p : pending)
            if (InsertElement(projected, p.description, 0, p.precision, 1)) {
                marker_element *e =
                    projected.find(ElementMarker(p.description), 0)->find(ElementId(p.description));
                e->values[0] = p.value;
                e->set_counts[0] = 1;
            }
        if (!EverySetOnce(projected))
            return false;
        TranslateOutHeader(projected, nullptr, components, {}, true);
        projected.header_bytes = 2 + static_cast<int32_t>(SegmentBytes(projected));
        main = &projected;
    }
    *main_bytes = main->header_bytes;
    // Every tile-part costs at least its SOT segment plus the two-byte marker start_tile writes
    // after the headers: 12 + 2 = 14, or 11 + 2 = 13 in the old layout.
    const int base = m_old_sot ? 13 : 14;
    int64_t total = 0;
    for (int tile : tiles) {
        tile_record *record = nullptr;
        for (auto &t : m_tiles)
            if (t->tile == tile)
                record = t.get();
        // A tile with no record adds only the base. A translated tile adds the size start_tile
        // stored. Any other tile is translated on a copy against the main header or its
        // projection, and it needs every value set and its counts known; otherwise the whole
        // projection gives false.
        if (!record) {
            total += base;
        } else if (record->header.translated) {
            total += record->header.header_bytes;
        } else {
            int tile_components = 0;
            if (!EverySetOnce(record->header) || !CountsKnown(tile, &tile_components))
                return false;
            out_header copy = CopyOf(record->header);
            TranslateOutHeader(copy, main, tile_components, {}, true);
            total += base + SegmentBytes(copy);
        }
    }
    *tile_bytes = total;
    return true;
}

int stream_out::packet_marker_bytes(int tile) const
{
    // A tile record's flags override the main ones. A SOP segment costs 6 bytes and an EPH marker
    // 2, so both together add 8 bytes per packet.
    bool sop = m_main_sop, eph = m_main_eph;
    for (const auto &t : m_tiles)
        if (t->tile == tile) {
            sop = t->sop;
            eph = t->eph;
        }
    return (sop ? 6 : 0) + (eph ? 2 : 0);
}

void stream_out::Write(const uint8_t *bytes, size_t count)
{
    // The budget and the written total count every byte asked for, whether it is written or not.
    // Unless m_whole is set, only the part within budget reaches the file. With 10 bytes of budget
    // left, 25 bytes drive the budget to -15 and write 25 - 15 = 10; after that, nothing more is
    // written.
    m_budget -= static_cast<int64_t>(count);
    m_written += static_cast<int64_t>(count);
    int64_t fits =
        m_whole || m_budget >= 0 ? static_cast<int64_t>(count) : static_cast<int64_t>(count) + m_budget;
    // Only the first write error is kept, as errno, or EIO when errno is 0.
    if (fits > 0 && m_file &&
        std::fwrite(bytes, 1, static_cast<size_t>(fits), m_file.get()) != size_t(fits) && !m_write_error)
        m_write_error = errno ? errno : EIO;
}

void stream_out::Write16(int value)
{
    uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    Write(b, 2);
}

void stream_out::WriteHeaderSegments(const out_header &header)
{
    // SIZ segments are written first wherever they sit in the list, then every other segment in
    // list order; bytes[1] is each segment's marker byte.
    for (const auto &s : header.segments)
        if (s.bytes[1] == kSIZ)
            Write(s.bytes.data(), s.bytes.size());
    for (const auto &s : header.segments)
        if (s.bytes[1] != kSIZ)
            Write(s.bytes.data(), s.bytes.size());
}

void stream_out::write_global_header()
{
    // The main header is written only once, and later calls do nothing. Its size is 2 for the
    // opening marker plus every segment, the same figure project_header_bytes projects.
    if (m_global_written)
        return;
    Translate(m_main, false);
    m_global_written = true;
    m_main.header_bytes = 2;
    for (const auto &s : m_main.segments)
        m_main.header_bytes += static_cast<int32_t>(s.bytes.size());
    Write16(0xFF4F);
    WriteHeaderSegments(m_main);
}

int stream_out::global_header_bytes()
{
    // Returns 0 until the main header has been written.
    return m_global_written ? m_main.header_bytes : 0;
}

int stream_out::remaining_bytes()
{
    // The 64-bit budget may already be below zero, and it is clamped into int, so an overspent
    // stream reports a negative remainder.
    return static_cast<int>(std::clamp<int64_t>(m_budget, INT32_MIN, INT32_MAX));
}

int stream_out::start_tile(int tile, int simulate, int tile_part_length)
{
    // The tile index has 16 bits in the SOT segment, so it must be 0 to 65535.
    if (tile < 0 || tile > 0xFFFF)
        local_error("Tile index %d does not fit the 16-bit field of a tile-part header!", tile);
    int base = m_old_sot ? 13 : 14;
    int result = base;
    tile_record *record = nullptr;
    for (auto &t : m_tiles)
        if (t->tile == tile)
            record = t.get();
    if (record) {
        // A tile header is translated on its first start_tile, even a simulated one, and its size
        // is stored as base plus its segments. The same segments are written with every tile-part
        // of that tile, so the stored size applies to each.
        if (!record->header.translated) {
            Translate(record->header, true);
            record->header.header_bytes = base;
            for (const auto &s : record->header.segments)
                record->header.header_bytes += static_cast<int32_t>(s.bytes.size());
        }
        result = record->header.header_bytes;
        // The flags chosen here apply to every packet until the next start_tile.
        m_sop = record->sop;
        m_eph = record->eph;
    } else {
        m_sop = m_main_sop;
        m_eph = m_main_eph;
    }
    // A simulated start returns the size and writes nothing.
    if (simulate)
        return result;
    // The SOT segment holds the marker, a length of 10 (9 in the old layout), the 16-bit tile
    // index, the 32-bit tile-part length, a tile-part index of 0 and, in the new layout, one more
    // byte of 1. Tile 300 gives index bytes 0x01 0x2C.
    std::vector<uint8_t> sot = {0xFF,
                                0x90,
                                0x00,
                                uint8_t(m_old_sot ? 9 : 10),
                                uint8_t(tile >> 8),
                                uint8_t(tile),
                                uint8_t(uint32_t(tile_part_length) >> 24),
                                uint8_t(uint32_t(tile_part_length) >> 16),
                                uint8_t(uint32_t(tile_part_length) >> 8),
                                uint8_t(tile_part_length),
                                0x00};
    if (!m_old_sot)
        sot.push_back(0x01);
    Write(sot.data(), sot.size());
    if (record)
        WriteHeaderSegments(record->header);
    Write16(0xFF93);
    // SOP numbering restarts at 0 with each tile-part.
    m_sop_counter = 0;
    return result;
}

void stream_out::start_packet(int, int head_bytes, int body_bytes, int, int simulate)
{
    // Mode -1 measures and 1 writes; 0, set by end_packet, lets the put calls count down without
    // writing.
    m_packet_mode = simulate ? -1 : 1;
    m_head_expected = head_bytes;
    m_body_expected = body_bytes;
    m_packet_length = head_bytes + body_bytes;
    if (m_sop) {
        if (!simulate) {
            // The SOP's last two bytes are the counter's low 16 bits, so the counter wraps after
            // 65535. Simulated packets neither write it nor advance it, but their length still
            // includes the 6 bytes.
            uint8_t sop[6] = {0xFF, 0x91, 0x00, 0x04, uint8_t(m_sop_counter >> 8), uint8_t(m_sop_counter)};
            Write(sop, 6);
            ++m_sop_counter;
        }
        m_packet_length += 6;
    }
}

void stream_out::put_head_bytes(const uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    m_head_expected -= count;
    if (m_packet_mode > 0)
        Write(bytes, static_cast<size_t>(count));
    // The EPH marker follows the call that brings the remaining head count to exactly 0. A packet
    // with no head bytes never reaches this point because of the early return, so it gets no EPH.
    // In a simulated packet only the length grows.
    if (m_head_expected == 0 && m_eph) {
        m_packet_length += 2;
        if (m_packet_mode > 0)
            Write16(0xFF92);
    }
}

void stream_out::put_body_bytes(const uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    // Body bytes only count down and, in write mode, reach the file; no marker follows them.
    m_body_expected -= count;
    if (m_packet_mode > 0)
        Write(bytes, static_cast<size_t>(count));
}

int stream_out::end_packet()
{
    // Returns the packet's full size with SOP and EPH included, and leaves later put calls
    // counting only.
    m_packet_mode = 0;
    return m_packet_length;
}

void stream_out::terminate()
{
    if (m_file) {
        // The closing marker passes through Write like any other bytes, so it is cut once the
        // budget is spent.
        Write16(0xFFD9);
        // Buffered bytes meet the disk only here: a failure of the last flush or of the close counts.
        const bool flushed = std::fflush(m_file.get()) == 0;
        // errno is saved straight after the flush, before the deleter can change it.
        const int flush_error = errno;
        // Releasing first means the deleter runs exactly once here: fclose for a file initialize
        // opened, and fflush for a caller's stream, which stays open.
        const bool closed = m_file.get_deleter()(m_file.release()) == 0;
        if (!m_write_error && (!flushed || !closed))
            m_write_error = !flushed ? flush_error : (errno ? errno : EIO);
    }
    // Headers and tile records are dropped, so no element can be looked up after termination.
    m_main = out_header();
    m_tiles.clear();
}

} // namespace zn::j2k
