// Horizontal stages: each analysis row is split into its low-pass and high-pass halves and pushed to
// the two children; each synthesis row is merged from one row pulled from each child. A row is
// transformed completely when it comes, so a horizontal stage holds one row per band.
#include "jpeg2000/local_services.h"
#include "jpeg2000/wavelet_stages.h"

#include <algorithm>

namespace zn::j2k {

namespace {

// What both directions of both implementations share: the row geometry and the band rows.
class horizontal_stage : public transform_stage
{
public:
    horizontal_stage(bool float_path, int component, int level)
        : transform_stage(INFO__HORIZONTAL, float_path, component, level, -1)
    {}
    // The base is initialised first and the children last. In between, the band widths and lifting
    // frames are set from this level's horizontal direction and the region's columns.
    void initialize(const component_transform_setup &setup, const region_rect &region,
                    const stage_frames &frames) override
    {
        transform_stage::initialize(setup, region, frames);
        m_dir = direction_of(setup, level, false);
        m_frames.frames = m_dir.frames;
        m_frames.size = frames.width;
        m_frames.anchor = frames.anchor_col;
        m_frames.sso_extension = m_dir.sso_extension;
        // parity_count gives the low band's width for the region's first column and width. The
        // high band takes the rest, so the two widths always add up to region.cols.
        m_low_count = parity_count(region.first_col, region.cols, 0);
        m_high_count = region.cols - m_low_count;
        // Rows are made on first use: an integer stage never touches its float rows, and only a
        // float stage that meets integer rows needs the conversion row.
        m_room = size_t(std::max(region.cols, 1));
        m_fast_float = m_fast_int = false;
        // The planned paths are used only with lifting kernels and regions that have rows. prepare
        // reports whether a row can go through them, and each stage prepares only the sample type
        // it runs on.
        if (!m_dir.conv && region.rows > 0) {
            if (float_flag)
                m_fast_float =
                    m_float_rows.prepare(*m_dir.kernel, region.cols, region.first_col, m_frames, true);
            else
                m_fast_int = m_int_rows.prepare(*m_dir.kernel, region.cols, region.first_col, m_frames, true);
        }
        initialize_children(setup, frames, false);
    }

protected:
    stage_direction m_dir;
    lifting_frames m_frames;
    int m_low_count = 0, m_high_count = 0;
    // Row k grows to m_room on first use and never shrinks. A pointer taken from it stays valid
    // until a later initialize with a wider region makes the row grow.
    float *Floats(int k)
    {
        if (m_float[k].size() < m_room)
            m_float[k].resize(m_room);
        return m_float[k].data();
    }
    int32_t *Ints(int k)
    {
        if (m_int[k].size() < m_room)
            m_int[k].resize(m_room);
        return m_int[k].data();
    }

    size_t m_room = 1;
    std::vector<float> m_float[3]; // low, high, and the row converted from integers
    // These are the integer low and high rows. An integer stage never needs a conversion row.
    std::vector<int32_t> m_int[2];
    // Rows of one segment go through the planned lifting; rows cut into frames through the plain one.
    row_lifting<float> m_float_rows;
    row_lifting<int32_t> m_int_rows;
    bool m_fast_float = false, m_fast_int = false;
};

class hor_analysis_lifting : public horizontal_stage
{
public:
    using horizontal_stage::horizontal_stage;
    // A float stage given integer rows copies them into row 2 and takes the float path. Otherwise
    // the row is split into the integer low and high rows.
    void push_int_line(const int32_t *row, int length) override
    {
        check_length(length);
        if (float_flag) {
            std::copy(row, row + length, Floats(2));
            push_float_line(Floats(2), length);
            return;
        }
        if (m_fast_int)
            m_int_rows.analyse(row, Ints(0), Ints(1));
        else
            lift_analysis(*m_dir.kernel, row, length, m_region.first_col, Ints(0), Ints(1), m_frames);
        // The low row is pushed before the high row, each with its own band width.
        low->push_int_line(Ints(0), m_low_count);
        high->push_int_line(Ints(1), m_high_count);
    }
    void push_float_line(const float *row, int length) override
    {
        check_length(length);
        if (m_fast_float)
            m_float_rows.analyse(row, Floats(0), Floats(1));
        else
            lift_analysis(*m_dir.kernel, row, length, m_region.first_col, Floats(0), Floats(1), true,
                          m_frames);
        low->push_float_line(Floats(0), m_low_count);
        high->push_float_line(Floats(1), m_high_count);
    }
};

// Convolution always works on floats, so integer rows are converted first. conv_analysis refuses
// an odd first column when the filters have even length or point-symmetric extension is used.
class hor_analysis_conv : public horizontal_stage
{
public:
    using horizontal_stage::horizontal_stage;
    void push_int_line(const int32_t *row, int length) override
    {
        check_length(length);
        std::copy(row, row + length, Floats(2));
        push_float_line(Floats(2), length);
    }
    void push_float_line(const float *row, int length) override
    {
        check_length(length);
        conv_analysis(*m_dir.kernel, row, length, m_region.first_col, Floats(0), Floats(1),
                      m_dir.point_symmetric);
        low->push_float_line(Floats(0), m_low_count);
        high->push_float_line(Floats(1), m_high_count);
    }
};

class hor_synthesis_lifting : public horizontal_stage
{
public:
    using horizontal_stage::horizontal_stage;
    // Each output row needs one row from each child, pulled low first and then high. A float stage
    // pulls a float row into row 2 and rounds it into the caller's integer row.
    void pull_int_line(int32_t *row, int length) override
    {
        check_length(length);
        if (float_flag) {
            pull_float_line(Floats(2), length);
            round_samples(Floats(2), row, length);
            return;
        }
        low->pull_int_line(Ints(0), m_low_count);
        high->pull_int_line(Ints(1), m_high_count);
        if (m_fast_int)
            m_int_rows.synthesise(Ints(0), Ints(1), row);
        else
            lift_synthesis(*m_dir.kernel, Ints(0), Ints(1), length, m_region.first_col, row, m_frames);
    }
    void pull_float_line(float *row, int length) override
    {
        check_length(length);
        // The band rows land in rows 0 and 1 and are overwritten by the next pull, so each output
        // row is synthesised before returning.
        low->pull_float_line(Floats(0), m_low_count);
        high->pull_float_line(Floats(1), m_high_count);
        if (m_fast_float)
            m_float_rows.synthesise(Floats(0), Floats(1), row);
        else
            lift_synthesis(*m_dir.kernel, Floats(0), Floats(1), length, m_region.first_col, row, true,
                           m_frames);
    }
};

class hor_synthesis_conv : public horizontal_stage
{
public:
    using horizontal_stage::horizontal_stage;
    // This stage always synthesises in floats and then rounds into the integer row.
    void pull_int_line(int32_t *row, int length) override
    {
        check_length(length);
        pull_float_line(Floats(2), length);
        round_samples(Floats(2), row, length);
    }
    void pull_float_line(float *row, int length) override
    {
        check_length(length);
        low->pull_float_line(Floats(0), m_low_count);
        high->pull_float_line(Floats(1), m_high_count);
        conv_synthesis(*m_dir.kernel, Floats(0), Floats(1), length, m_region.first_col, row,
                       m_dir.point_symmetric);
    }
};

} // namespace

// float_path picks the sample type the lifting stage works in.
std::unique_ptr<transform_stage> make_horizontal_lifting(bool float_path, int component, int level,
                                                         bool synthesis)
{
    if (synthesis)
        return std::make_unique<hor_synthesis_lifting>(float_path, component, level);
    return std::make_unique<hor_analysis_lifting>(float_path, component, level);
}

// Convolution stages are always made float, to match their float-only row methods.
std::unique_ptr<transform_stage> make_horizontal_conv(int component, int level, bool synthesis)
{
    if (synthesis)
        return std::make_unique<hor_synthesis_conv>(true, component, level);
    return std::make_unique<hor_analysis_conv>(true, component, level);
}

} // namespace zn::j2k
