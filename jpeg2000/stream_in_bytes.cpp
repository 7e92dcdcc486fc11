// The reader's window on the code-stream file. Packets are read in file order, with look-ahead of a
// few bytes for markers and look-back of at most a packet's head, so a window that starts a little
// behind the position asked for serves nearly every access without another file read.
#include "jpeg2000/stream_in_bytes.h"

#include <algorithm>

namespace zn::j2k {

namespace {
constexpr int64_t kWindowBytes = int64_t(1) << 18;
constexpr int64_t kBehindBytes = int64_t(1) << 16; // kept before the position that moved the window
} // namespace

bool stream_in_bytes::open(const char *file_name)
{
    clear();
    m_file.reset(std::fopen(file_name, "rb"));
    if (!m_file)
        return false;
    long size = -1;
    if (std::fseek(m_file.get(), 0, SEEK_END) == 0)
        size = std::ftell(m_file.get());
    if (size >= 0 && std::fseek(m_file.get(), 0, SEEK_SET) == 0) {
        m_size = size;
        return true;
    }
    // A pipe cannot seek: it is read whole, as bytes in memory.
    std::clearerr(m_file.get());
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file.get())) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    assign(std::move(bytes));
    return true;
}

void stream_in_bytes::assign(std::vector<uint8_t> bytes)
{
    clear();
    m_window = std::move(bytes);
    m_size = static_cast<int64_t>(m_window.size());
}

void stream_in_bytes::clear()
{
    m_file.reset();
    m_window.clear();
    m_window.shrink_to_fit();
    m_base = 0;
    m_size = 0;
}

uint8_t stream_in_bytes::Load(int64_t at)
{
    if (!m_file || at < 0 || at >= m_size)
        return 0; // callers check the size; a file without a window has no other bytes
    m_base = std::max<int64_t>(0, at - kBehindBytes);
    const int64_t n = std::min(kWindowBytes, m_size - m_base);
    m_window.resize(size_t(n));
    size_t got = 0;
    if (std::fseek(m_file.get(), long(m_base), SEEK_SET) == 0)
        got = std::fread(m_window.data(), 1, size_t(n), m_file.get());
    // A file that shrank since it was opened reads as zeros past its new end: damaged data, which
    // the packet reader handles like any other.
    std::fill(m_window.begin() + static_cast<std::ptrdiff_t>(got), m_window.end(), uint8_t(0));
    return m_window[size_t(at - m_base)];
}

} // namespace zn::j2k
