// Tag trees and the packet head's bit buffer and bit reader.
#include "jpeg2000/tag_tree.h"

#include <algorithm>

namespace zn::j2k {

// Counts every level, halving rows and columns (rounded up) down to a single node: a 5 x 3 grid
// has 15 + 6 + 2 + 1 = 24 nodes. A grid without rows or columns keeps no nodes, and
// tag_tree_decode refuses such a tree.
tag_tree tag_tree_create(int rows, int columns)
{
    tag_tree tree;
    tree.m_rows = rows;
    tree.m_columns = columns;
    if (rows <= 0 || columns <= 0)
        return tree;
    size_t total = 0;
    for (int r = rows, c = columns;; r = (r + 1) / 2, c = (c + 1) / 2) {
        total += size_t(r) * size_t(c);
        if (r == 1 && c == 1)
            break;
    }
    tree.m_nodes.resize(total);
    return tree;
}

void tag_tree_reset(tag_tree &tree)
{
    std::fill(tree.m_nodes.begin(), tree.m_nodes.end(), tag_tree::node{});
}

// Levels lie one after another, each row-major and half the size of the one below (rounded up),
// so the parent of (y, x) is (y / 2, x / 2) one level up.
int tag_tree::Path(int leaf, size_t *path) const
{
    // For leaf 7 of a 5 x 3 grid the path is 7, 17, 21, 23: row 2 and column 1 at the bottom, then
    // offsets 15, 21 and 23 past the levels below. The grid halves at each level, so a 64-entry
    // array always holds the path.
    int r = m_rows, c = m_columns, depth = 0;
    size_t y = size_t(leaf / c), x = size_t(leaf % c), first = 0;
    for (;;) {
        path[depth++] = first + y * size_t(c) + x;
        if (r == 1 && c == 1)
            return depth;
        first += size_t(r) * size_t(c);
        r = (r + 1) / 2;
        c = (c + 1) / 2;
        y /= 2;
        x /= 2;
    }
}

void tag_tree_set(tag_tree &tree, int leaf, int32_t value)
{
    size_t path[64];
    const int depth = tree.Path(leaf, path);
    // This only lowers values. The walk stops at the first node already at or below `value`,
    // because every node above it is no larger.
    for (int k = 0; k < depth && value < tree.m_nodes[path[k]].value; ++k)
        tree.m_nodes[path[k]].value = value;
}

bool tag_tree_encode(tag_tree &tree, int leaf, int32_t threshold, packet_bits &bits)
{
    size_t path[64];
    const int depth = tree.Path(leaf, path);
    int floor = 0;
    // The walk goes from the root down, and `floor` passes a parent's bound to its child, whose
    // value is never smaller. A 0 means value > lower, a single 1 means value == lower, and
    // nothing is sent past the threshold. With root 0, leaf 2 and threshold 1, the bits are 1 and
    // then 0.
    for (int k = depth - 1; k >= 0; --k) {
        tag_tree::node &n = tree.m_nodes[path[k]];
        if (n.lower < floor)
            n.lower = uint32_t(floor);
        while (n.lower < threshold && n.lower < n.value) {
            bits.put_bit(0);
            ++n.lower;
        }
        if (n.lower < threshold && !n.known) {
            bits.put_bit(1);
            n.known = 1;
        }
        floor = n.lower;
    }
    // The loop leaves lower at min(value, threshold), so lower < threshold proves the value itself
    // lies below the threshold.
    return tree.m_nodes[size_t(leaf)].lower < threshold;
}

bool tag_tree_decode(tag_tree &tree, int leaf, int32_t threshold, packet_bit_reader &bits)
{
    if (leaf < 0 || int64_t(leaf) >= int64_t(tree.m_rows) * tree.m_columns || tree.m_nodes.empty())
        return false; // no such leaf (a tree already given up): nothing to read
    size_t path[64];
    const int depth = tree.Path(leaf, path);
    int floor = 0;
    // Decoder nodes start at kTagUnset, so lower < value holds until a 1 bit pins value to lower.
    for (int k = depth - 1; k >= 0; --k) {
        tag_tree::node &n = tree.m_nodes[path[k]];
        if (n.lower < floor)
            n.lower = uint32_t(floor);
        while (n.lower < threshold && n.lower < n.value) {
            int bit = bits.get_bit();
            if (bit < 0)
                return false;
            if (bit)
                n.value = n.lower;
            else
                ++n.lower;
        }
        floor = n.lower;
    }
    return tree.m_nodes[size_t(leaf)].value < threshold;
}

void tag_tree::copy_state_from(const tag_tree &other)
{
    // Between trees of the same shape this restores every node's value and bounds. The dimensions
    // stay as they are.
    std::copy_n(other.m_nodes.begin(), std::min(m_nodes.size(), other.m_nodes.size()), m_nodes.begin());
}

void packet_bits::reset()
{
    m_bytes.clear();
    m_byte = 0;
    m_free = 8;
}

void packet_bits::put_bit(int bit)
{
    // After a 0xFF byte only 7 bits fill the next byte, which leaves its top bit 0.
    m_byte = (m_byte << 1) | uint32_t(bit & 1);
    if (--m_free == 0) {
        m_bytes.push_back(static_cast<uint8_t>(m_byte));
        m_free = m_byte == 0xFF ? 7 : 8;
        m_byte = 0;
    }
}

void packet_bits::put_bits(uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i)
        put_bit(int((value >> i) & 1));
}

int packet_bits::flush()
{
    if (m_free != 8) {
        // Three bits 101 with five free become 0xA0. Just after an 0xFF byte, m_free is 7, so a
        // 0x00 byte is still written.
        m_bytes.push_back(static_cast<uint8_t>(m_byte << m_free));
        m_byte = 0;
        m_free = 8;
    }
    return size();
}

bool packet_bit_reader::Fetch()
{
    uint8_t b = 0;
    if (m_source.get_head_bytes(&b, 1) != 1)
        return false;
    m_byte = b;
    ++m_bytes;
    return true;
}

int packet_bit_reader::get_bit()
{
    if (m_failed)
        return -1;
    if (m_left == 0) {
        if (!Fetch()) {
            m_failed = true;
            return -1;
        }
        m_left = m_after_ff ? 7 : 8;
        m_after_ff = m_byte == 0xFF;
    }
    --m_left;
    int bit = int((m_byte >> m_left) & 1);
    // Taking the byte now makes bytes() count it, just as flush always writes a byte after a final
    // 0xFF. If Fetch fails, this bit is still returned and the next read reports the failure.
    if (m_left == 0 && m_after_ff && Fetch()) { // the stuffed byte is taken at once
        m_left = 7;
        m_after_ff = m_byte == 0xFF;
    }
    return bit;
}

int32_t packet_bit_reader::get_bits(int n)
{
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        int bit = get_bit();
        if (bit < 0)
            return -1;
        v = (v << 1) | bit;
    }
    return v;
}

} // namespace zn::j2k
