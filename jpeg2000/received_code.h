// The decoder's store of received code bytes. Packets bring a code-block's code in pieces, one per
// layer that includes the block, interleaved with every other block's. The pieces are packed one
// after another into large slabs, each behind a small head that links the block's next piece, so a
// block's code costs its bytes and a few more per layer, with no rounding to fixed-size cells. A
// slab goes back as soon as no piece in it is still wanted: the store holds about what the stream
// holds of the blocks still waiting to be decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zn::j2k {

// Where one block's pieces are: the first and the last piece's head, -1 while it has none.
struct code_pieces
{
    int64_t first = -1, last = -1;
};

class received_code
{
public:
    static constexpr int32_t kSlabBytes = 1 << 18;

    received_code() = default;
    received_code(const received_code &) = delete;
    received_code &operator=(const received_code &) = delete;

    // Free room where the block's next bytes go (at least one byte); `commit` counts the bytes then
    // written there. Continues the block's last piece when nothing was stored since.
    uint8_t *room(code_pieces &pieces, int *room);
    void commit(code_pieces &pieces, int n);
    // Keeps the block's first `keep` bytes and gives up the rest.
    void keep(code_pieces &pieces, int32_t keep);
    void release(code_pieces &pieces);
    // Copies the block's first `n` bytes (all of them held) to `out`, in the order they came.
    void read(const code_pieces &pieces, uint8_t *out, int32_t n) const;
    void clear();
    // Calls f(bytes, n) for each of the block's pieces in order.
    template <class F> void for_each_piece(const code_pieces &pieces, F &&f) const
    {
        for (int64_t at = pieces.first; at >= 0;) {
            const piece_head h = Head(at);
            f(static_cast<const uint8_t *>(At(at + kHeadBytes)), h.length);
            at = h.next;
        }
    }

    // Slabs held now (for tests and memory accounting).
    int64_t slabs_held() const;

private:
    struct piece_head
    {
        int64_t next;
        int32_t length;
    };
    // The head is stored unaligned in one word: the length in the low kLengthBits (a piece never
    // leaves its slab) and the next piece's place plus one above them (0: none), which leaves
    // 2^44 bytes of stream; every block's code costs a head per layer, so it is kept small.
    static constexpr int32_t kHeadBytes = 8;
    static constexpr int kLengthBits = 20;
    static_assert(kSlabBytes <= (1 << kLengthBits));

    piece_head Head(int64_t at) const;
    void SetHead(int64_t at, const piece_head &head);
    void Drop(int64_t at);
    uint8_t *At(int64_t at) const { return m_slabs[size_t(at / kSlabBytes)].get() + at % kSlabBytes; }

    struct slab_free
    {
        void operator()(uint8_t *slab) const;
    };
    std::vector<std::unique_ptr<uint8_t[], slab_free>> m_slabs; // by slab number; given-up slabs are null
    std::vector<int32_t> m_live;                                // pieces still wanted, per slab
    int64_t m_end = 0;                                          // where the next byte is stored
};

} // namespace zn::j2k
