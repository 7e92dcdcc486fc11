// Packing and widening band rows between 32-bit sign-magnitude words and 16-bit words.
#include "jpeg2000/narrow_block_rows.h"

#include "jpeg2000/block_layout.h"

#include <algorithm>
#include <atomic>

namespace zn::j2k {

namespace {
// Atomics, so the switch and the counts can be set and read from different threads without a data
// race.
std::atomic<bool> g_narrow{true};
std::atomic<int64_t> g_narrow_rows{0};
std::atomic<int64_t> g_widened_block_rows{0};
std::atomic<int64_t> g_widened_rows{0};
} // namespace

narrow_window narrow_window_for(int K, bool reversible)
{
    // The coder never codes below plane 1, and its distortion estimates read six planes under the
    // lowest plane it codes.
    const int last = std::clamp(K, 1, 30);
    // For an irreversible band with K = 10: last is 10, the lowest read plane and the shift are 4,
    // and the window holds planes 4..18.
    const int lowest_read = std::max(0, last - 6);
    narrow_window w;
    w.shift = reversible ? last : lowest_read;
    const uint32_t read = kMagnitudeMask & ~((1u << lowest_read) - 1);
    // The read bits the 15 window bits miss; in that example every read plane from 19 up.
    w.outside = read & ~(0x7FFFu << w.shift);
    return w;
}

bool pack_narrow_row(const int32_t *in, int width, const narrow_window &window, uint16_t *out)
{
    // Read as unsigned so that shifting the sign bit down is logical.
    const uint32_t *words = reinterpret_cast<const uint32_t *>(in);
    const int shift = window.shift;
    uint32_t spill = 0;
    for (int x = 0; x < width; ++x) {
        const uint32_t v = words[x];
        // Spills gather over the row, so one test at the end decides; every sample is still
        // written.
        spill |= v & window.outside;
        // The sign moves from bit 31 to bit 15, and the window's 15 magnitude bits go below it.
        out[x] = static_cast<uint16_t>(((v >> 16) & 0x8000u) | (((v & kMagnitudeMask) >> shift) & 0x7FFFu));
    }
    return spill == 0;
}

void unpack_narrow_rows(const uint16_t *in, int in_pitch, int rows, int width, int shift, int32_t *out,
                        int out_pitch)
{
    for (int y = 0; y < rows; ++y) {
        const uint16_t *row = in + size_t(y) * size_t(in_pitch);
        uint32_t *to = reinterpret_cast<uint32_t *>(out) + size_t(y) * size_t(out_pitch);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            // The sign returns to bit 31; the bits under `shift` come back zero.
            to[x] = ((v & 0x8000u) << 16) | ((v & 0x7FFFu) << shift);
        }
    }
}

void set_narrow_block_rows(bool enabled)
{
    g_narrow = enabled;
}

bool narrow_block_rows_enabled()
{
    return g_narrow;
}

int64_t narrow_block_row_count()
{
    return g_narrow_rows;
}

int64_t widened_block_row_count()
{
    return g_widened_block_rows;
}

int64_t widened_row_count()
{
    return g_widened_rows;
}

void count_narrow_block_row()
{
    ++g_narrow_rows;
}

void count_widened_block_row(int rows_held)
{
    ++g_widened_block_rows;
    // Adds the rows this block row held in 16 bits before it was widened.
    g_widened_rows += rows_held;
}

} // namespace zn::j2k
