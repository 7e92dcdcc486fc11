// Band block rows in 16 bits. A block row waits in memory until its last row arrives, and at large
// sizes the waiting rows of every band are much of the encoder's peak. The block coder reads only the
// sign and the magnitude bits from the top plane down to six below the band's last coded plane (the
// distortion tables look that far), so where those bits fit 15, a row is kept in half the room and
// each block is widened again just before it is coded. Whether they fit is checked row by row: a row
// that does not fit turns the block row back to 32-bit words, which is always exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn::j2k {

// The magnitude bits a 16-bit word keeps for a band: 15 bits from `shift` up.
struct narrow_window
{
    int shift = 0;
    uint32_t outside = 0; // bits the coder reads that the window cannot hold: a row with one stays wide
};

// The window for a band coded down to plane K. Reversible bands have no bits below K, so the window
// starts there and, from K = 16 up, holds every magnitude; irreversible ones start six planes lower
// and hold nine planes above K.
narrow_window narrow_window_for(int K, bool reversible);

// Packs `width` sign-magnitude words into 16 bits; false when one of them has a bit outside the
// window (`out` is then written in full but must not be used).
bool pack_narrow_row(const int32_t *in, int width, const narrow_window &window, uint16_t *out);
// Widens `rows` rows of `width` packed samples; the bits below the window come back as zero.
void unpack_narrow_rows(const uint16_t *in, int in_pitch, int rows, int width, int shift, int32_t *out,
                        int out_pitch);

// A band's block row kept in 16 bits: one nominal-size block after another, in one allocation kept
// from block row to block row. It is one piece so that, freed when the band is done, it is whole
// again for what comes after (the layers and packets), not a scatter of block-sized holes.
struct narrow_band_rows
{
    narrow_window window;
    size_t block_samples = 0;
    std::vector<uint16_t> store;

    uint16_t *block(size_t column) { return store.data() + column * block_samples; }
};

// A switch for tests (rows in 16 bits where exact, else always 32 bits) and counts: block rows coded
// from 16-bit rows, block rows turned back to 32 bits part way, and the 16-bit rows those held.
void set_narrow_block_rows(bool enabled);
bool narrow_block_rows_enabled();
int64_t narrow_block_row_count();
int64_t widened_block_row_count();
int64_t widened_row_count();
void count_narrow_block_row();
void count_widened_block_row(int rows_held);

} // namespace zn::j2k
