// The buffer pool: a code-block buffer is allocated once and then passed from block to block.
#include "jpeg2000/block_buffer_pool.h"

#include "jpeg2000/codec_object.h"
#include "jpeg2000/local_services.h"

namespace zn::j2k {

std::unique_ptr<block_buffer_pool> create_block_buffer_pool(int rows, int cols)
{
    return std::make_unique<block_buffer_pool>(rows, cols);
}

block_buffer_pool::block_buffer_pool(int rows, int cols, int sample_bytes)
    : m_rows(rows < 0 ? 0 : rows), m_cols(cols < 0 ? 0 : cols), m_sample_bytes(sample_bytes == 2 ? 2 : 4)
{
    m_buffers = static_cast<void **>(local_malloc(kCodingMemory, sizeof(void *) * m_capacity));
}

void *block_buffer_pool::Take(int sample_bytes)
{
    if (sample_bytes != m_sample_bytes)
        local_error("A block buffer of %d-byte samples was asked of a pool of %d-byte samples!", sample_bytes,
                    m_sample_bytes);
    if (m_held == 0) {
        if (m_created == m_capacity) {
            m_capacity = 2 * m_capacity + 1;
            m_buffers = static_cast<void **>(local_realloc(m_buffers, sizeof(void *) * m_capacity));
        }
        m_buffers[m_held++] =
            local_malloc(kCodingMemory, size_t(m_sample_bytes) * static_cast<size_t>(m_rows) * m_cols);
        ++m_created;
    }
    void *buffer = m_buffers[--m_held];
    m_buffers[m_held] = nullptr;
    return buffer;
}

void block_buffer_pool::put(void *buffer)
{
    if (buffer && m_held < m_capacity)
        m_buffers[m_held++] = buffer;
}

void block_buffer_pool::terminate()
{
    if (!m_buffers)
        return;
    for (int i = 0; i < m_held; ++i)
        local_free(m_buffers[i]);
    local_free(m_buffers);
    m_buffers = nullptr;
    m_held = 0;
}

} // namespace zn::j2k
