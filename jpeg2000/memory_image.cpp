// Memory images as row reader and writer.
#include "jpeg2000/memory_image.h"

#include "jpeg2000/local_services.h"

#include <algorithm>

namespace zn::j2k {

void memory_image_reader::get_line(int c, int32_t *line, int width)
{
    // The row is refused when the component index is out of range, the width is not that
    // component's width, or all of its rows have already been read; local_error throws, so nothing
    // is copied.
    if (c < 0 || c >= m_image.components() || width != m_image.widths[size_t(c)] ||
        m_next[size_t(c)] >= m_image.heights[size_t(c)])
        local_error("The image reader was asked for a row that component %d does not have!", c);
    // Row k starts at k times width, and the counter advances only after its value is used: with
    // width 5, the third call reads from offset 10.
    const int32_t *row = m_image.planes[size_t(c)].data() + size_t(m_next[size_t(c)]++) * size_t(width);
    std::copy(row, row + width, line);
}

memory_image_writer::memory_image_writer(int precision, const std::vector<int32_t> &heights,
                                         const std::vector<int32_t> &widths)
    : m_next(heights.size(), 0)
{
    m_image.precision = precision;
    m_image.heights = heights;
    m_image.widths = widths;
    m_image.planes.resize(heights.size());
    for (size_t c = 0; c < heights.size(); ++c)
        m_image.planes[c].reserve(size_t(heights[c]) * size_t(widths[c]));
}

void memory_image_writer::put_line(int c, const int32_t *line, int width)
{
    if (c < 0 || c >= m_image.components() || width != m_image.widths[size_t(c)] ||
        m_next[size_t(c)] >= m_image.heights[size_t(c)])
        local_error("The image writer was given a row that component %d does not have!", c);
    ++m_next[size_t(c)];
    // The precision is capped at 30 so the shift stays inside int32_t; precision 8 gives 255.
    const int32_t top = (int32_t(1) << std::min(m_image.precision, 30)) - 1;
    std::vector<int32_t> &plane = m_image.planes[size_t(c)];
    const size_t at = plane.size();
    // The rows are appended in the order they come and then clamped in place.
    plane.insert(plane.end(), line, line + width);
    for (size_t i = at; i < plane.size(); ++i)
        plane[i] = std::clamp(plane[i], 0, top);
}

memory_image &memory_image_writer::image()
{
    // Each plane is padded with zeros to its full height times width, so a missing row reads as 0.
    for (size_t c = 0; c < m_image.planes.size(); ++c)
        m_image.planes[c].resize(size_t(m_image.heights[c]) * size_t(m_image.widths[c]), 0);
    return m_image;
}

} // namespace zn::j2k
