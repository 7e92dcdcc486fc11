// The code-stream reader: turns the main header and the tile-part headers back into the marker
// elements the encoder declared, then hands out packet bytes in code-stream order, using SOP and EPH
// markers to stay in step. It trusts nothing: every length is checked against the bytes really
// there, and a decoding budget makes a long stream read exactly like one cut at that length.
#pragma once

#include "jpeg2000/codec_object.h"
#include "jpeg2000/stream_in_bytes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zn::j2k {

struct in_segment
{
    std::vector<uint8_t> bytes; // as read: marker, length and whatever data the file held
    int accessed = 0;
    int marker() const { return bytes.size() >= 2 ? bytes[1] : 0; }
    int length_field() const { return bytes.size() >= 4 ? (bytes[2] << 8) | bytes[3] : -1; }
    bool complete() const { return length_field() >= 2 && bytes.size() == size_t(length_field()) + 2; }
};

struct in_element
{
    uint8_t marker = 0, id = 0;
    const char *description = "<unknown>";
    std::vector<int32_t> values;
};

struct in_group
{
    uint8_t marker = 0;
    int32_t instance = 0;
    std::vector<in_element> elements;
    in_element *find(uint8_t id);
};

struct in_header
{
    std::vector<in_group> groups;
    std::vector<in_segment> segments; // file order
    int64_t header_bytes = 0;
    int components = 0;
    in_group *find(uint8_t marker, int32_t instance);
};

struct head_chunk
{
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

class stream_in
{
public:
    stream_in() = default;
    ~stream_in();
    stream_in(const stream_in &) = delete;
    stream_in &operator=(const stream_in &) = delete;

    void initialize(const char *file_name);
    usage_table get_usage() { return nullptr; }
    const uint8_t *get_comment(int rcme, int n, int *length);
    void set_truncation(int bytes);
    int marker_elt_count(int tile, const char *description, int instance);
    int32_t get_marker_val(int tile, const char *description, int instance, int index);
    int tile_has_markers(int tile);
    int global_header_bytes();
    int start_packet(int *tile, int *header_bytes);
    int get_head_bytes(uint8_t *buffer, int n);
    int get_body_bytes(uint8_t *buffer, int n);
    // The packet's head claimed `claimed` body bytes and `arrived` came. Where its tile-part ended
    // first, though neither the file nor the decoding budget cut it, the user is told.
    void packet_body_short(int64_t claimed, int64_t arrived);
    void end_packet(int *last, int *bytes);
    void terminate();

    // The same reading over bytes already in memory (tests and fuzzing).
    void initialize_from_memory(std::vector<uint8_t> bytes);

private:
    struct tile_part
    {
        int32_t tile = 0;
        int tpsot = 0;
        int32_t tnsot = INT32_MAX;
        bool sop = false, eph = false;
        in_header header;
        int64_t data_start = 0, data_len = 0, data_pos = 0;
        int64_t psot = 0;
        bool psot_zero = false;
        bool cut_short = false; // its data was cut by the file's end or the decoding budget
        bool told = false;      // a fault of its length was told: what follows from it is not
        bool settled = false;   // its data lies behind the reading position
        bool finished = false;
        std::deque<head_chunk> chunks;
        uint16_t expected_sop = 0;
        tile_part *previous = nullptr;
        size_t order = 0; // its place in m_parts
    };

    void Start();
    int ReadByte();
    void NoteCut(bool inside_main_header = false);
    bool AtFileEnd() const;
    bool EndsWithEoc();
    void ReadSegments(in_header &h, int *delimiter);
    void ParseHeader(in_header &h, tile_part *tp);
    void ParsePpm();
    bool UnpackPremarker(in_header &h, in_segment &s);
    void UnpackPremarkers(in_header &h, int rcme_low);
    bool TranslateSiz(in_header &h, in_segment &s);
    bool TranslateCod(in_header &h, int components);
    bool TranslateQcd(in_header &h, int components);
    int ComponentsFor(tile_part *tp);
    tile_part *ReadTilePart(bool *end);
    bool HuntSot(bool *stream_end);
    tile_part *Rejected();
    void StreamEnded(bool whole);
    void NoteDataEnd(const tile_part &tp, bool marker_end);
    void CountTiles();
    void SettleLastTilePart();
    tile_part *FirstTilePartOf(int tile);
    void NextTilePart();
    void ReleaseHeader(in_header &h, int tile);
    void FinishTilePart();
    int DataByte(tile_part &tp, bool *marker_end);
    int ReadData(uint8_t *buffer, int n, bool head);
    bool SkipToEph();
    void SeekSop();
    const in_element *Lookup(int tile, const char *description, int instance, int index, bool fail);
    // Why the main header's SIZ, COD or QCD segment could not be read. A value it should have given
    // is then missing, and the fault is what a request for that value reports.
    void NoteMainFault(const in_header &h, std::string *fault, std::string text);
    const std::string *MainFault(uint8_t marker) const;

    stream_in_bytes m_data;
    int64_t m_pos = 0;
    in_header m_main;
    std::vector<std::unique_ptr<tile_part>> m_parts; // file order
    // Each tile's first and last tile-part read so far, by tile index: a stream may hold 65,535 tiles,
    // and a search of every tile-part for each would make the reading quadratic in the tiles.
    std::vector<tile_part *> m_first_of_tile, m_last_of_tile;
    tile_part *m_current = nullptr;
    tile_part *m_last_read = nullptr;
    bool m_stream_ended = false;
    bool m_truncation_set = false;
    int64_t m_bytes_left = 0;
    bool m_sot_read = false;
    bool m_eoc_seen = false;
    bool m_cut_noted = false;
    uint32_t m_tile_count = 0; // from SIZ; 0 when SIZ gives none this reader can trust
    bool m_quiet_hunt = false; // the bytes the next hunt passes belong to a tile-part already told of
    bool m_data_lie = false;   // the last data read stopped where its tile-part ended, uncut
    bool m_main_sop = false, m_main_eph = false;
    int m_missing = 0;
    bool m_eph_seen = false;
    int64_t m_packet_bytes = 0;
    bool m_new_tile_part = false;
    int m_failures = 0;
    std::deque<std::deque<head_chunk>> m_ppm;
    bool m_initialized = false;
    int64_t m_component_groups = 0;
    std::string m_siz_fault, m_cod_fault, m_qcd_fault;
    static constexpr int64_t kMaxComponentGroups = 4'000'000;
};

std::unique_ptr<stream_in> create_stream_in();

} // namespace zn::j2k
