// Layer formation and packet writing at the end of an encoding. Each layer's threshold is chosen by
// simulating its packets on top of the layers below (bisection) or read off the slope histogram; the
// chosen simulation is kept, and writing later repeats it packet for packet, which is checked.
#include "jpeg2000/ebcot_encoder.h"

#include "jpeg2000/codeword_heap.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/marker_elements.h"
#include "jpeg2000/packet_encoder.h"
#include "jpeg2000/packet_sequence.h"
#include "jpeg2000/progressive_weights.h"
#include "jpeg2000/stream_out.h"

#include <algorithm>

namespace zn::j2k {

void ebcot_encoder::BuildSequences(int layers)
{
    for (auto &tile : m_tiles) {
        tile->layers = layers;
        tile->length = 0;
        sequence_input in = make_sequence_input(*tile);
        tile->sequence = build_packet_sequence(in);
        tile->packets = static_cast<int32_t>(tile->sequence.size());
        for (enc_precinct *P : tile->precincts)
            P->layer_bytes.assign(size_t(layers), 0);
    }
    int64_t ordinal = 0;
    for (auto &tile : m_tiles)
        for (enc_precinct *P : tile->precincts) {
            P->first_ordinal = ordinal;
            for (const enc_precinct_band &pb : P->bands)
                ordinal += pb.blocks();
        }
}

int32_t ebcot_encoder::MinimumIncrement() const
{
    int64_t precincts = 0;
    for (const auto &tile : m_tiles)
        precincts += static_cast<int64_t>(tile->precincts.size());
    return static_cast<int32_t>(std::min<int64_t>(32 * precincts, INT32_MAX / 2));
}

int64_t ebcot_encoder::BytesLeft() const
{
    return m_budget >= 2147483647 ? int64_t(m_budget) - m_out->bytes_written() : m_out->remaining_bytes();
}

void ebcot_encoder::ApplyVpw(int32_t target)
{
    if (m_vpw)
        vpw_apply(*m_vpw, m_tiles, m_components, target);
}

int64_t ebcot_encoder::SimulateLayer(int layer, int threshold, bool commit, const layer_admission *admission)
{
    int64_t total = 0;
    for (auto &tile : m_tiles) {
        const int header = m_out->start_tile(tile->index, 1, 0);
        int64_t bytes = layer == 0 ? header : 0;
        for (enc_precinct *P : tile->precincts) {
            if (!commit && layer > 0)
                save_tier2_state(*P);
            const int n = code_packet(*P, threshold, *m_out, true, layer, m_bits, admission);
            if (commit)
                P->layer_bytes[size_t(layer)] = n;
            else if (layer > 0)
                restore_tier2_state(*P);
            bytes += n;
        }
        if (commit)
            tile->length = static_cast<int32_t>(std::min<int64_t>(int64_t(tile->length) + bytes, INT32_MAX));
        total += bytes;
    }
    return total;
}

bool ebcot_encoder::StreamFloor(int64_t *fixed, int64_t *per_layer)
{
    std::vector<int> tiles;
    for (const auto &tile : m_tiles)
        tiles.push_back(tile->index);
    int64_t main = 0, tile_headers = 0;
    // The layer count goes into the main header last; its field is the same size whatever the count.
    if (!m_out->project_header_bytes({{elt::Layers, 16, 1}}, tiles, &main, &tile_headers))
        return false;
    *fixed = main + tile_headers + 2; // EOC
    *per_layer = 0;
    for (const auto &tile : m_tiles) {
        const int markers = m_out->packet_marker_bytes(tile->index);
        for (const enc_precinct *P : tile->precincts)
            *per_layer += empty_packet_head_bytes(*P) + markers;
    }
    return true;
}

void ebcot_encoder::SettleLayers()
{
    const bool scan = scan_buffer_active(*this);
    if (!m_targets_formed) { // the scan buffer forms them when it is set up
        m_targets_fit = form_layer_targets(m_layers, MinimumIncrement());
        m_targets_formed = true;
    }
    // Without truncation the step sizes set the rate and the stream is written whole.
    if (m_budget >= 2147483647)
        return;
    int64_t fixed = 0, per_layer = 0;
    if (!StreamFloor(&fixed, &per_layer))
        return; // sized again when the headers are written
    // Every packet costs at least its empty head: layers that could not all get one go (but the last,
    // the budget itself), so that a budget that holds one layer's packets gives a whole stream.
    if (!scan) {
        while (m_layers.size() > 1 && fixed + int64_t(m_layers.size()) * per_layer > m_budget)
            m_layers.erase(m_layers.end() - 2);
        m_layers[0].fixed = 1;
    }
    const int64_t layers = static_cast<int64_t>(m_layers.size());
    if (!m_targets_fit || fixed + layers * per_layer > m_budget)
        budget_below_headers(std::max(fixed + (scan ? layers : 1) * per_layer, kLeastAllowedBudget),
                             int64_t(m_image_rows) * m_image_cols);
}

int32_t ebcot_encoder::WriteMainHeader()
{
    m_out->write_global_header();
    const int32_t h = m_out->global_header_bytes();
    // The targets assumed a fixed allowance for the main header; its real size may be far larger
    // (Part-2 decompositions, colour transforms, comments). A file that cannot hold it, every tile's
    // header, an empty packet for every packet and the end marker would not decode at all. The
    // settled layers were sized from projections; here the real headers are counted.
    int64_t fixed = h + 2, per_layer = 0;
    for (const auto &tile : m_tiles) {
        fixed += m_out->start_tile(tile->index, 1, 0);
        const int markers = m_out->packet_marker_bytes(tile->index);
        for (const enc_precinct *P : tile->precincts)
            per_layer += empty_packet_head_bytes(*P) + markers;
    }
    const int64_t layers = static_cast<int64_t>(m_layers.size());
    if (m_budget < 2147483647 && fixed + layers * per_layer > m_budget)
        budget_below_headers(std::max(fixed + layers * per_layer, kLeastAllowedBudget),
                             int64_t(m_image_rows) * m_image_cols);
    for (layer_record &l : m_layers)
        l.target += kHeaderAllowance - h;
    return h;
}

int64_t ebcot_encoder::FormLayers()
{
    const int count = static_cast<int>(m_layers.size());
    m_admissions.assign(size_t(count), layer_admission{});
    int64_t committed = 0;
    int previous = kNothingThreshold;
    int64_t previous_actual = 0;
    for (int i = 0; i < count; ++i) {
        layer_record &layer = m_layers[size_t(i)];
        ApplyVpw(layer.target);
        auto simulate = [&](int t) { return committed + SimulateLayer(i, t, false); };
        int T;
        bool searched = true;
        if (layer.fixed || m_vpw) {
            T = bisect_threshold(m_histogram, previous, layer.target, m_vpw != nullptr, simulate);
        } else {
            T = estimate_threshold(m_histogram, previous,
                                   static_cast<int32_t>(std::min<int64_t>(previous_actual, INT32_MAX)),
                                   layer.target);
            T = std::clamp(T, 0, previous);
            // An estimate must not spend bytes the next given rate needs: then search instead.
            int32_t next_fixed = m_layers.back().target;
            for (int j = i + 1; j < count; ++j)
                if (m_layers[size_t(j)].fixed) {
                    next_fixed = m_layers[size_t(j)].target;
                    break;
                }
            searched = simulate(T) > next_fixed;
            if (searched)
                T = bisect_threshold(m_histogram, previous, layer.target, false, simulate);
        }
        layer_admission &admission = m_admissions[size_t(i)];
        admission = layer_admission{};
        if (searched && m_order_ties)
            AdmitBelowThreshold(i, T, layer.target, committed, admission);
        committed += SimulateLayer(i, T, true, &admission);
        layer.threshold = static_cast<int16_t>(T);
        layer.actual = static_cast<int32_t>(std::min<int64_t>(committed, INT32_MAX));
        previous = T;
        previous_actual = committed;
    }
    return committed;
}

void ebcot_encoder::FormAndWrite()
{
    const int count = static_cast<int>(m_layers.size());
    m_out->declare_marker_elt(-1, elt::Layers, 0, 16, 1);
    m_out->set_marker_val(-1, elt::Layers, 0, count, 0);
    const int32_t h = WriteMainHeader();
    if (m_vpw)
        vpw_set_limits(*m_vpw, m_image_rows, m_image_cols, h);
    BuildSequences(count);

    // Each layer's threshold only bounds what that layer adds: the layers after it still cost their
    // packet heads (a bit per block already included, SOP and EPH), and a layer close under the last
    // target can leave the last one without room for them, which would cut the stream. Then the
    // layers below the last give the excess back and are formed again; at worst they take nothing, and
    // the last layer alone fits, as the settled least budget guarantees.
    const int64_t room = m_layers.back().target;
    int64_t committed = FormLayers();
    for (int attempt = 0; committed > room && count > 1; ++attempt) {
        const size_t last = m_layers.size() - 1;
        const int64_t cap = attempt < 4 ? int64_t(m_layers[last - 1].actual) - (committed - room) : 0;
        for (size_t k = 0; k < last; ++k) {
            m_layers[k].target =
                static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(cap, m_layers[k].target)));
            m_layers[k].fixed = 1;
        }
        for (auto &tile : m_tiles)
            tile->length = 0;
        committed = FormLayers();
        if (cap <= 0)
            break;
    }
    WriteTiles();
}

void ebcot_encoder::WriteTiles()
{
    const int n = static_cast<int>(m_tiles.size());
    for (int k = 0; k < n; ++k) {
        enc_tile &tile = *m_tiles[size_t(m_reverse_tiles ? n - 1 - k : k)];
        const int32_t length = m_omit_tile_length && k == n - 1 ? 0 : tile.length;
        m_out->start_tile(tile.index, 0, length);
        for (const packet_entry &e : tile.sequence) {
            enc_precinct &P = *tile.precincts[size_t(e.precinct)];
            const layer_record &layer = m_layers[size_t(e.layer)];
            ApplyVpw(layer.target);
            const int written = code_packet(P, layer.threshold, *m_out, false, e.layer, m_bits,
                                            &m_admissions[size_t(e.layer)]);
            const int simulated = P.layer_bytes[size_t(e.layer)];
            if (written != simulated)
                local_error("Error made during packet simulation by `stream_out' object: simulated bytes = "
                            "%d; actual "
                            "bytes = %d!",
                            simulated, written);
        }
    }
}

} // namespace zn::j2k
