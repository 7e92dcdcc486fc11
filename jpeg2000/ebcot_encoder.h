// The block-coding and rate-control stage of the encoder. Quantised band rows arrive per tile; each
// full row of code-blocks is coded at once and kept with its pass lengths and slopes. At the end the
// quality layers are formed under the byte budget and every tile's packets are written in its
// progression order.
#pragma once

#include "jpeg2000/block_coder_params.h"
#include "jpeg2000/codec_object.h"
#include "jpeg2000/coding_pipeline.h"
#include "jpeg2000/ebcot_encoder_records.h"
#include "jpeg2000/layer_targets.h"
#include "jpeg2000/packet_encoder.h"
#include "jpeg2000/progressive_weights.h"

#include <memory>
#include <vector>

namespace zn::j2k {

class command_line;
class stream_out;
class codeword_heap;
class block_buffer_pool;
class pass_pruner;
struct scan_buffer_state;

class forward_info;
class roi_encoder;

class ebcot_encoder : public block_line_sink
{
public:
    ebcot_encoder();
    ~ebcot_encoder();
    ebcot_encoder(const ebcot_encoder &) = delete;
    ebcot_encoder &operator=(const ebcot_encoder &) = delete;

    void initialize(int components, int32_t budget, block_coder_params *info, roi_block_masks *roi,
                    stream_out *out, command_line *args);
    // The encoder run's form: the parameter and region objects themselves (the region may be null).
    void initialize(int components, int32_t budget, forward_info *info, roi_encoder *roi, stream_out *out,
                    command_line *args);
    usage_table get_usage();
    // One row of band (level, band) of `component` in the current tile, `width` sign-magnitude words.
    void push_block_line(const int32_t *samples, int component, int level, int band, int width);
    // The pipeline's form of the row push: the quantiser's words.
    void push_block_line(uint32_t *words, int component, int level, int band, int width) override
    {
        push_block_line(reinterpret_cast<const int32_t *>(words), component, level, band, width);
    }
    int next_tile() override;
    void get_band_block_size(int component, int level, int band, int *height, int *width) override
    {
        get_block_dims(component, level, band, height, width);
    }
    void terminate();
    // Effective code-block height and width of a band of the current tile.
    void get_block_dims(int component, int level, int band, int *height, int *width);

    // Read-only views for tests and reports.
    const std::vector<std::unique_ptr<enc_tile>> &tiles() const { return m_tiles; }
    const std::vector<layer_record> &layers() const { return m_layers; }
    int32_t budget() const { return m_budget; }
    const int32_t *histogram() const { return m_histogram; }

private:
    friend void scan_buffer_setup(ebcot_encoder &e);
    friend bool scan_buffer_active(const ebcot_encoder &e);
    friend void scan_buffer_after_block_row(ebcot_encoder &e, enc_band &band);
    friend void scan_buffer_finish(ebcot_encoder &e);
    friend void scan_buffer_output(ebcot_encoder &e, scan_buffer_state &s, int last);
    void ReadOptions(int scope);
    void BuildTiles();
    void BuildPartitions(enc_tile &tile);
    void PrepareWorkArea(enc_tile &tile);
    void FreeWorkArea(enc_tile &tile);
    void CodeBlockRow(enc_component &comp, enc_band &band);
    void StartBlockRow(const enc_component &comp, enc_band &band);
    void WidenBlockRow(const enc_component &comp, enc_band &band, narrow_band_rows &rows);
    void ReleaseBlockRow(enc_band &band);
    const int32_t *BlockSamples(const enc_component &comp, enc_band &band, int column, const enc_rect &r);
    int32_t MinimumIncrement() const;
    void BuildSequences(int layers);
    // The least stream: `fixed` for the headers and EOC, `per_layer` for one empty packet per precinct.
    // False while the headers cannot be sized yet.
    bool StreamFloor(int64_t *fixed, int64_t *per_layer);
    // Forms the layer targets once, drops layers whose empty packets the budget cannot hold and ends
    // the run, naming the least budget, when not even one layer's fit. Before coding and again at the
    // end, when every header is known.
    void SettleLayers();
    int32_t WriteMainHeader();
    // Thresholds for every layer in turn, committed; returns the bytes of packets and tile headers.
    int64_t FormLayers();
    void FormAndWrite();
    int64_t SimulateLayer(int layer, int threshold, bool commit, const layer_admission *admission = nullptr);
    // Regions: what layer `layer`, searched to threshold T, takes besides while its total stays
    // within `target` (the layers before it committed `committed` bytes): first the passes of code
    // T - 1 one by one in rank order, then, one block's next pass at a time in slope order, every
    // pass that still fits. A pass that does not fit ends its block's share.
    void AdmitBelowThreshold(int layer, int T, int64_t target, int64_t committed, layer_admission &admission);
    uint64_t TiedCut(int layer, int T, int64_t target, int64_t committed);
    void FillLayer(int layer, int T, int64_t target, int64_t committed, layer_admission &admission);
    // Layer `layer`'s packet of P at threshold T with `admission`, measured and not kept.
    int TryPacket(enc_precinct &P, int layer, int T, const layer_admission &admission);
    void WriteTiles();
    void ApplyVpw(int32_t target);
    // What the file may still take: the writer's budget left, or without truncation (a budget of
    // 2147483647) that budget less what was written.
    int64_t BytesLeft() const;
    enc_band &BandOf(int component, int level, int band);

    int m_components = 0;
    int32_t m_budget = 0;
    block_coder_params *m_info = nullptr;
    roi_block_masks *m_roi = nullptr;
    stream_out *m_out = nullptr;
    command_line *m_args = nullptr;
    std::vector<std::unique_ptr<enc_tile>> m_tiles;
    int m_current = 0;
    int32_t m_image_rows = 0, m_image_cols = 0;
    std::vector<layer_record> m_layers;
    std::vector<layer_admission> m_admissions; // per layer: what it takes beyond its threshold
    std::unique_ptr<codeword_heap> m_heap;
    std::vector<std::unique_ptr<block_buffer_pool>> m_pools; // per component of the current tile
    std::vector<int32_t> m_block_scratch; // one nominal block, widened from 16 bits for the coder
    int32_t m_histogram[kSlopeBins] = {};
    bool m_reverse_tiles = false, m_omit_tile_length = false;
    double m_ticks = -1.0;
    bool m_no_truncation = false;
    double m_slope_power = 1.0; // slope_code_power of the largest region boost
    bool m_order_ties = false;  // regions under a budget: layers fill past their thresholds
    vpw_handle m_vpw;
    std::unique_ptr<scan_buffer_state> m_scan;
    std::unique_ptr<block_coder_params> m_own_info;
    std::unique_ptr<roi_block_masks> m_own_roi;
    packet_bits m_bits;
    std::vector<uint8_t> m_roi_mask;
    std::vector<uint8_t *> m_roi_rows;
    std::vector<pass_record> m_scratch_records;
    block_scratch m_scratch; // what the block being coded writes into
    std::unique_ptr<pass_pruner> m_pruner;
    bool m_terminated = false;
    bool m_settled = false;        // checked before the first block was coded
    bool m_targets_formed = false; // the layer targets are formed once
    bool m_targets_fit = true;     // the budget holds the header allowance
};

std::unique_ptr<ebcot_encoder> create_ebcot_encoder();

} // namespace zn::j2k
