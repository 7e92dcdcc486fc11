// The block coders' view of forward_info, reverse_info and the region objects: the same accessors,
// in the block coders' rectangle and frame records.
#include "jpeg2000/block_coder_params.h"

#include "jpeg2000/forward_info.h"
#include "jpeg2000/region_of_interest.h"
#include "jpeg2000/reverse_info.h"

namespace zn::j2k {

namespace {
// Copies field by field, with no offset applied: rows, cols, first row, then first column, which
// is enc_rect's brace order.
enc_rect ToRect(const canvas_rect &r)
{
    return enc_rect{r.rows, r.cols, r.first_row, r.first_col};
}

frame_geometry ToFrame(const frame_info &f)
{
    // Brace initialisation follows frame_geometry's declaration order (height, width, anchors,
    // log2 values, SSO flags), so reordering either struct's fields would silently swap values
    // here.
    return frame_geometry{f.height,      f.width,      f.anchor_row, f.anchor_col,
                          f.log2_height, f.log2_width, f.vert_sso,   f.hor_sso};
}

// The accessors both parameter objects share.
template <class Info> class InfoParams : public block_coder_params
{
public:
    // Keeps only a reference, so the wrapped info object must outlive this adapter.
    explicit InfoParams(Info &info) : m_info(info) {}
    bool get_tile_info(int component, int tile, int *column, int *row, enc_rect *rect, int *sub_x, int *sub_y,
                       int *signed_precision) override
    {
        // A local rect is always handed to the wrapped call, so it never sees a null; the result
        // is converted only when the caller asked for it.
        canvas_rect r;
        // On false the caller's rect is left as it was.
        if (!m_info.get_tile_info(component, tile, column, row, &r, sub_x, sub_y, signed_precision))
            return false;
        if (rect)
            *rect = ToRect(r);
        return true;
    }
    int get_tile_component_info(int component, int *tile, enc_rect *rect, int *reversible,
                                int *fraction_bits) override
    {
        canvas_rect r;
        // The rect is copied whatever the level count is, so the caller gets the wrapped object's
        // rect even for zero levels.
        const int levels = m_info.get_tile_component_info(component, tile, &r, reversible, fraction_bits);
        if (rect)
            *rect = ToRect(r);
        return levels;
    }
    int next_tile(int reset) override { return m_info.next_tile(reset); }
    void get_level_info(int component, int level, enc_rect *rect, int *hp_descent,
                        frame_geometry *frame) override
    {
        // Both locals are filled every time, and each is converted only for a non-null
        // out-pointer.
        canvas_rect r;
        frame_info f;
        m_info.get_level_info(component, level, &r, hp_descent, &f);
        if (rect)
            *rect = ToRect(r);
        if (frame)
            *frame = ToFrame(f);
    }
    int get_band_info(int component, int level, int band, enc_rect *rect, frame_geometry *frame) override
    {
        canvas_rect r;
        frame_info f;
        const int rows = m_info.get_band_info(component, level, band, &r, &f);
        if (rect)
            *rect = ToRect(r);
        if (frame)
            *frame = ToFrame(f);
        // The band's row count is passed through unchanged.
        return rows;
    }

protected:
    Info &m_info;
};

class ForwardParams : public InfoParams<forward_info>
{
public:
    using InfoParams::InfoParams;
    void get_band_quant_info(int component, int level, int band, float *step, int *negative_exponent,
                             float *weight, int *K) override
    {
        // The forward side has a weight of its own, so the caller's pointer goes straight through.
        m_info.get_band_quant_info(component, level, band, step, negative_exponent, weight, K);
    }
};

class ReverseParams : public InfoParams<reverse_info>
{
public:
    using InfoParams::InfoParams;
    void get_band_quant_info(int component, int level, int band, float *step, int *negative_exponent,
                             float *weight, int *K) override
    {
        // reverse_info's call takes no weight argument, so weight is left out here and a neutral
        // 1.0 is reported instead when one is asked for.
        m_info.get_band_quant_info(component, level, band, step, negative_exponent, K);
        if (weight)
            *weight = 1.0f;
    }
};

class EncoderMasks : public roi_block_masks
{
public:
    explicit EncoderMasks(roi_encoder &roi) : m_roi(roi) {}
    int get_boost(int component, int level, int *align, int *max_shift) override
    {
        return m_roi.get_boost(component, level, 0, align, max_shift);
    }
    int get_block_mask(int component, int level, int band, int rows, int columns, int first_row,
                       int first_column, int *shift, uint8_t **row_pointers) override
    {
        return m_roi.get_block_mask(component, level, band, rows, columns, first_row, first_column, shift,
                                    row_pointers);
    }
    void next_tile() override { m_roi.next_tile(); }
    // Only the encoder side overrides this; DecoderMasks falls back to the base version, which
    // returns 0.
    int largest_boost() const override { return m_roi.largest_boost(); }

private:
    roi_encoder &m_roi;
};

class DecoderMasks : public roi_block_masks
{
public:
    explicit DecoderMasks(roi_decoder &roi) : m_roi(roi) {}
    // The level is ignored on the decoder side: align is always reported as 0, and only the
    // component and max_shift reach roi_decoder.
    int get_boost(int component, int, int *align, int *max_shift) override
    {
        if (align)
            *align = 0;
        return m_roi.get_boost(component, 0, 0, max_shift);
    }
    int get_block_mask(int component, int level, int band, int rows, int columns, int first_row,
                       int first_column, int *shift, uint8_t **row_pointers) override
    {
        return m_roi.get_block_mask(component, level, band, rows, columns, first_row, first_column, shift,
                                    row_pointers);
    }
    void next_tile() override { m_roi.next_tile(); }

private:
    roi_decoder &m_roi;
};
} // namespace

// Each overload chooses the adapter by argument type; the returned object keeps a reference to
// info, so info must stay alive as long as it is used.
std::unique_ptr<block_coder_params> make_block_coder_params(forward_info &info)
{
    return std::make_unique<ForwardParams>(info);
}

std::unique_ptr<block_coder_params> make_block_coder_params(reverse_info &info)
{
    return std::make_unique<ReverseParams>(info);
}

// The mask objects likewise keep a reference to the region object they wrap, for as long as they
// are used.
std::unique_ptr<roi_block_masks> make_roi_block_masks(roi_encoder &roi)
{
    return std::make_unique<EncoderMasks>(roi);
}

std::unique_ptr<roi_block_masks> make_roi_block_masks(roi_decoder &roi)
{
    return std::make_unique<DecoderMasks>(roi);
}

} // namespace zn::j2k
