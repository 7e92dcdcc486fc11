// Slabs for the coded blocks' stores: a bump pointer through slabs of a fixed size, and a sliding
// compaction that walks the stores in placing order.
#include "jpeg2000/block_store_slabs.h"

#include "jpeg2000/codec_object.h"
#include "jpeg2000/local_services.h"

#include <cstring>

namespace zn::j2k {

void block_store_slabs::slab_free::operator()(uint8_t *slab) const
{
    local_free(slab);
}

uint8_t *block_store_slabs::place(size_t n)
{
    if (n > kLargestStore || m_compacting)
        return nullptr;
    if (m_slabs.empty() || m_fill + n > kSlabBytes) {
        if (!m_slabs.empty())
            ++m_slab;
        m_fill = 0;
        if (m_slab >= m_slabs.size()) {
            m_slabs.resize(m_slab + 1);
            m_slabs[m_slab].reset(static_cast<uint8_t *>(local_malloc(kCodewordMemory, kSlabBytes)));
        }
    }
    uint8_t *at = m_slabs[m_slab].get() + m_fill;
    m_fill += n;
    m_placed += int64_t(n);
    return at;
}

void block_store_slabs::begin_compaction()
{
    m_compacting = true;
    m_slab = 0;
    m_fill = 0;
    m_placed = 0;
    m_dead = 0;
}

uint8_t *block_store_slabs::keep(uint8_t *store, size_t n)
{
    // Every store lies in a slab at or after the cursor's, and after the cursor within its slab:
    // the stores come in placing order and the cursor has only packed what came before.
    if (m_fill + n > kSlabBytes) {
        ++m_slab;
        m_fill = 0;
    }
    uint8_t *at = m_slabs[m_slab].get() + m_fill;
    if (at != store)
        std::memmove(at, store, n);
    m_fill += n;
    m_placed += int64_t(n);
    return at;
}

void block_store_slabs::finish_compaction()
{
    m_compacting = false;
    if (m_slabs.empty())
        return;
    m_slabs.resize(m_slab + 1);
}

size_t block_store_slabs::slabs_held() const
{
    return m_slabs.size();
}

void block_store_slabs::clear()
{
    m_slabs.clear();
    m_slab = m_fill = 0;
    m_placed = m_dead = 0;
    m_compacting = false;
}

} // namespace zn::j2k
