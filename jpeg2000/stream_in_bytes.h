// The code-stream file as the reader sees it: bytes by position. A file is read through a window
// of a few megabytes that follows the reading position, so the stream is never held whole beside
// the code bytes the block decoder keeps; bytes given in memory are held whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace zn::j2k {

class stream_in_bytes
{
public:
    // False when the file cannot be opened.
    bool open(const char *file_name);
    void assign(std::vector<uint8_t> bytes);
    void clear();

    // Bytes in the stream, fixed when it is opened.
    int64_t size() const { return m_size; }
    // The byte at `at`, 0 <= at < size(). A position behind the window is read again from the file,
    // so any order of access gives the same bytes; reading forward costs one file read per window.
    uint8_t operator[](int64_t at)
    {
        const uint64_t offset = uint64_t(at - m_base);
        return offset < m_window.size() ? m_window[offset] : Load(at);
    }

private:
    uint8_t Load(int64_t at);

    std::unique_ptr<FILE, int (*)(FILE *)> m_file{nullptr, &std::fclose};
    std::vector<uint8_t> m_window;
    int64_t m_base = 0;
    int64_t m_size = 0;
};

} // namespace zn::j2k
