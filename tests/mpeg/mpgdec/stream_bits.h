// A bit writer for the test-side stream writers: bits most significant first, start codes on byte
// boundaries after zero stuffing, the differential DC codes of intra blocks and an MPEG-2 sequence
// header.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zntest {

class StreamBits
{
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = static_cast<uint8_t>((m_acc << 1) | ((value >> i) & 1));
            if (++m_n == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_n = 0;
            }
        }
    }
    void Align()
    {
        if (m_n)
            Put(0, 8 - m_n);
    }
    void StartCode(uint8_t code)
    {
        Align();
        Put(0x000001, 24);
        Put(code, 8);
    }
    // dct_dc_size code of |diff|'s bit count, then the differential (negative values offset).
    void PutDc(int diff, bool chroma)
    {
        static const uint16_t kLuma[12][2] = {{0x4, 3},  {0x0, 2},  {0x1, 2},   {0x5, 3},
                                              {0x6, 3},  {0xE, 4},  {0x1E, 5},  {0x3E, 6},
                                              {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x1FF, 9}};
        static const uint16_t kChroma[12][2] = {{0x0, 2},  {0x1, 2},   {0x2, 2},    {0x6, 3},
                                                {0xE, 4},  {0x1E, 5},  {0x3E, 6},   {0x7E, 7},
                                                {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10}};
        int size = 0;
        for (int a = std::abs(diff); a; a >>= 1)
            ++size;
        const uint16_t *code = chroma ? kChroma[size] : kLuma[size];
        Put(code[0], code[1]);
        if (size)
            Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    }
    // An MPEG-2 4:2:0 sequence header (default matrices, 25 frames/s, 4 Mbit/s) and its extension.
    void Mpeg2Sequence(int width, int height, bool progressive)
    {
        StartCode(0xB3);
        Put(static_cast<uint32_t>(width), 12);
        Put(static_cast<uint32_t>(height), 12);
        Put(1, 4);      // square samples
        Put(3, 4);      // 25 frames/s
        Put(10000, 18); // 4 Mbit/s
        Put(1, 1);
        Put(112, 10); // VBV buffer
        Put(0, 3);    // not constrained, default matrices
        StartCode(0xB5);
        Put(1, 4);    // sequence extension
        Put(0x48, 8); // main profile, main level
        Put(progressive ? 1 : 0, 1);
        Put(1, 2); // 4:2:0
        Put(0, 4); // size extensions
        Put(0, 12);
        Put(1, 1);
        Put(0, 8);
        Put(0, 1); // not low delay
        Put(0, 7);
    }
    std::vector<uint8_t> &Bytes() { return m_out; }

private:
    std::vector<uint8_t> m_out;
    uint8_t m_acc = 0;
    int m_n = 0;
};

} // namespace zntest
