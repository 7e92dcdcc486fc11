// A stack of code-block sample buffers of one size, reused from block to block.
#pragma once

#include <cstdint>
#include <memory>

namespace zn::j2k {

class block_buffer_pool
{
public:
    // Buffers of rows x cols samples of `sample_bytes` bytes each: 4 for whole words, 2 for the
    // 16-bit rows of narrow_block_rows.h.
    block_buffer_pool(int rows, int cols, int sample_bytes = 4);
    ~block_buffer_pool() { terminate(); }
    block_buffer_pool(const block_buffer_pool &) = delete;
    block_buffer_pool &operator=(const block_buffer_pool &) = delete;

    // The most recently returned buffer (old contents kept), else a fresh zero-filled one.
    int32_t *get() { return static_cast<int32_t *>(Take(4)); }
    uint16_t *get_narrow() { return static_cast<uint16_t *>(Take(2)); }
    void put(void *buffer);
    void terminate();

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    int capacity() const { return m_capacity; }
    int created() const { return m_created; }
    int held() const { return m_held; }

private:
    void *Take(int sample_bytes);

    int32_t m_rows, m_cols;
    int32_t m_sample_bytes;
    int32_t m_capacity = 16;
    int32_t m_created = 0;
    int32_t m_held = 0;
    void **m_buffers = nullptr;
};

std::unique_ptr<block_buffer_pool> create_block_buffer_pool(int rows, int cols);

} // namespace zn::j2k
