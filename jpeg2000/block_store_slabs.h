// Where coded blocks keep their stores (pass records, then code bytes) until their last packet is
// written. Tens of thousands of small stores packed one after another into large slabs cost their
// bytes and nothing more: no allocator header each, and no holes where pruning cut a store short.
// Cutting leaves dead bytes in place; a compaction slides the live stores down over them, in the
// order they were placed, and gives the emptied slabs back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zn::j2k {

class block_store_slabs
{
public:
    // Small enough for the allocator to keep a slab given back for the next one, rather than
    // return it to the system and take it back zeroed.
    static constexpr size_t kSlabBytes = size_t(1) << 16;
    // A longer store gets an allocation of its own: it would waste much of a slab's tail.
    static constexpr size_t kLargestStore = kSlabBytes / 8;

    block_store_slabs() = default;
    block_store_slabs(const block_store_slabs &) = delete;
    block_store_slabs &operator=(const block_store_slabs &) = delete;

    // Room for a store of n bytes after every store placed so far; null when n is too long.
    uint8_t *place(size_t n);
    // Counts n bytes of a placed store as dead (a store cut short or given up).
    void give_up(size_t n) { m_dead += n; }

    // Compaction: begin, then `keep` every live store in the order they were placed (each returns the
    // store's new place; the bytes are moved there), then finish, which gives back every slab past
    // the last store kept. A store never moves up, so the moves overlap harmlessly.
    void begin_compaction();
    uint8_t *keep(uint8_t *store, size_t n);
    void finish_compaction();

    int64_t live_bytes() const { return m_placed - m_dead; }
    int64_t dead_bytes() const { return m_dead; }
    size_t slabs_held() const;
    void clear();

private:
    struct slab_free
    {
        void operator()(uint8_t *slab) const;
    };
    std::vector<std::unique_ptr<uint8_t[], slab_free>> m_slabs;
    size_t m_slab = 0; // the slab places go into, and how far it is filled
    size_t m_fill = 0;
    int64_t m_placed = 0, m_dead = 0;
    bool m_compacting = false;
};

} // namespace zn::j2k
