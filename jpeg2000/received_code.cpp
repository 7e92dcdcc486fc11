// The received-code store. Bytes are only ever added at the end, so a piece can grow in place while
// no other block has stored since; a block that comes back later starts a new piece. A slab's count
// of wanted pieces falls as blocks are decoded or cut, and the slab goes back at zero unless it is
// the one still being filled.
#include "jpeg2000/received_code.h"

#include "jpeg2000/codec_object.h"
#include "jpeg2000/local_services.h"

#include <algorithm>
#include <cstring>

namespace zn::j2k {

void received_code::slab_free::operator()(uint8_t *slab) const
{
    local_free(slab);
}

received_code::piece_head received_code::Head(int64_t at) const
{
    uint64_t word = 0;
    std::memcpy(&word, At(at), sizeof word);
    piece_head h;
    h.next = static_cast<int64_t>(word >> kLengthBits) - 1;
    h.length = static_cast<int32_t>(word & ((uint64_t(1) << kLengthBits) - 1));
    return h;
}

void received_code::SetHead(int64_t at, const piece_head &h)
{
    const uint64_t word = (uint64_t(h.next + 1) << kLengthBits) | uint64_t(h.length);
    std::memcpy(At(at), &word, sizeof word);
}

uint8_t *received_code::room(code_pieces &pieces, int *room)
{
    // Bytes go into the newest slab; m_end may sit at its very end.
    int64_t slab_end = int64_t(m_slabs.size()) * kSlabBytes;
    if (pieces.last >= 0 && m_end < slab_end) {
        const piece_head last = Head(pieces.last);
        if (pieces.last + kHeadBytes + last.length == m_end) {
            *room = static_cast<int>(slab_end - m_end);
            return At(m_end);
        }
    }
    if (slab_end - m_end <= kHeadBytes) {
        // A new slab; the one left behind goes back if nothing in it is wanted any more.
        if (!m_slabs.empty() && m_live.back() == 0)
            m_slabs.back().reset();
        m_end = slab_end;
        m_slabs.emplace_back(static_cast<uint8_t *>(local_malloc(kCodewordMemory, size_t(kSlabBytes))));
        m_live.push_back(0);
        slab_end += kSlabBytes;
    }
    const int64_t at = m_end;
    SetHead(at, piece_head{-1, 0});
    if (pieces.last >= 0) {
        piece_head last = Head(pieces.last);
        last.next = at;
        SetHead(pieces.last, last);
    } else {
        pieces.first = at;
    }
    pieces.last = at;
    ++m_live[size_t(at / kSlabBytes)];
    m_end += kHeadBytes;
    *room = static_cast<int>(slab_end - m_end);
    return At(m_end);
}

void received_code::commit(code_pieces &pieces, int n)
{
    if (n <= 0 || pieces.last < 0)
        return;
    piece_head last = Head(pieces.last);
    last.length += n;
    SetHead(pieces.last, last);
    m_end += n;
}

void received_code::Drop(int64_t at)
{
    const size_t slab = size_t(at / kSlabBytes);
    if (--m_live[slab] == 0 && slab + 1 < m_slabs.size())
        m_slabs[slab].reset();
}

void received_code::release(code_pieces &pieces)
{
    for (int64_t at = pieces.first; at >= 0;) {
        const int64_t next = Head(at).next;
        Drop(at);
        at = next;
    }
    pieces = code_pieces{};
}

void received_code::keep(code_pieces &pieces, int32_t keep)
{
    if (keep <= 0) {
        release(pieces);
        return;
    }
    int32_t held = 0;
    for (int64_t at = pieces.first; at >= 0;) {
        piece_head h = Head(at);
        if (held + h.length >= keep) {
            const int64_t rest = h.next;
            h.length = keep - held;
            h.next = -1;
            SetHead(at, h);
            pieces.last = at;
            for (int64_t drop = rest; drop >= 0;) {
                const int64_t next = Head(drop).next;
                Drop(drop);
                drop = next;
            }
            return;
        }
        held += h.length;
        at = h.next;
    }
}

void received_code::read(const code_pieces &pieces, uint8_t *out, int32_t n) const
{
    for (int64_t at = pieces.first; at >= 0 && n > 0;) {
        const piece_head h = Head(at);
        const int32_t take = std::min(h.length, n);
        std::memcpy(out, At(at + kHeadBytes), size_t(take));
        out += take;
        n -= take;
        at = h.next;
    }
}

void received_code::clear()
{
    m_slabs.clear();
    m_live.clear();
    m_end = 0;
}

int64_t received_code::slabs_held() const
{
    return std::count_if(m_slabs.begin(), m_slabs.end(), [](const auto &s) { return s != nullptr; });
}

} // namespace zn::j2k
