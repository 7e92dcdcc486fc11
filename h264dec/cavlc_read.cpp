// CAVLC readers. coeff_token, total_zeros and run_before are looked up in their code tables; the level
// is an Exp-Golomb-like prefix of zeros with a suffix whose length grows with the levels already read.
// The two escapes of suffix length 0 take their sign from the last suffix bit, 1 meaning positive:
// this program's encoder writes them that way, against the final standard's sign.
#include "h264dec/cavlc_read.h"

#include "h264dec/decoder_state.h"

#include <algorithm>
#include <vector>

namespace {

// Leading zeros before the next 1, by single-bit peeks; a peek past the data ends the count.
int CountLeadingZeros(const Bitstream *bs, int from)
{
    int zeros = 0;
    while (h264dec_show_bits(bs->streamBuffer, from + zeros, bs->byte_length, 1) == 0)
        ++zeros;
    return zeros;
}

void Advance(SyntaxSymbol *sym, Bitstream *bs)
{
    bs->bit_offset += sym->length;
    bs->counters->mb_bits_count += sym->length;
}

// The codes of one table grouped by their leading zeros. Once the zeros of the next bits are counted,
// only the few codes with as many zeros can match, and in a prefix-free table exactly one does; the
// plain search tries the codes of the whole table. A code of zeros only matches wherever the bits start
// with at least as many zeros as it is long, so it sits in every group that deep. Each group keeps the
// table's order, so its first match is the plain search's first match.
class CodeIndex
{
public:
    CodeIndex(const uint8_t *lentab, const uint8_t *codtab, int rows, int cols, int stride)
        : m_lentab(lentab), m_codtab(codtab), m_rows(rows), m_cols(cols), m_stride(stride)
    {
        for (int k = 0; k < rows * stride; ++k)
            m_longest = std::max<int>(m_longest, lentab[k]);
        if (m_longest > kMaxLength)
            return; // every look-up takes the plain search
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
                const int len = lentab[j * stride + i], code = codtab[j * stride + i];
                const Code c{static_cast<uint8_t>(len), static_cast<uint8_t>(code), static_cast<uint8_t>(i),
                             static_cast<uint8_t>(j)};
                if (len == 0 || code >= 1 << len)
                    continue; // no entry, or a code no bits of its length can match
                if (code == 0) {
                    for (int z = len; z <= m_longest; ++z)
                        m_groups[z].push_back(c);
                } else {
                    m_groups[len - BitWidth(code)].push_back(c);
                }
            }
    }

    // As h264dec_code_from_table; near the end of the data, where the longest code's bits are not all
    // there, by that plain search.
    int Find(SyntaxSymbol *sym, Bitstream *bs) const
    {
        const int peek = m_longest > kMaxLength ? -1
                                                : h264dec_show_bits(bs->streamBuffer, bs->bit_offset,
                                                                    bs->byte_length, m_longest);
        if (peek < 0)
            return h264dec_code_from_table(sym, bs, m_lentab, m_codtab, m_rows, m_cols, m_stride);
        const int zeros = m_longest - BitWidth(peek);
        for (const Code &c : m_groups[zeros])
            if (peek >> (m_longest - c.length) == c.code) {
                sym->value1 = c.column;
                sym->value2 = c.row;
                sym->length = c.length;
                bs->bit_offset += c.length;
                return 0;
            }
        return -1;
    }

    int Longest() const { return m_longest; }

private:
    static constexpr int kMaxLength = 16;
    struct Code
    {
        uint8_t length, code, column, row;
    };
    static int BitWidth(int v) { return v == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(v)); }

    const uint8_t *m_lentab, *m_codtab;
    int m_rows, m_cols, m_stride;
    int m_longest = 0;
    std::vector<Code> m_groups[kMaxLength + 1];
};

// The index of each row of a table: total_zeros by TotalCoeff, run_before by zeros left.
template <size_t Rows, size_t Width>
std::vector<CodeIndex> RowIndexes(const uint8_t (&lentab)[Rows][Width], const uint8_t (&codtab)[Rows][Width])
{
    std::vector<CodeIndex> rows;
    for (size_t r = 0; r < Rows; ++r)
        rows.emplace_back(lentab[r], codtab[r], 1, static_cast<int>(Width), static_cast<int>(Width));
    return rows;
}

// No code matches: a bad code, or, where fewer bits are left than the longest code has, a code the
// data ends inside of (-1, as for the other readers).
int ReadFromTable(SyntaxSymbol *sym, DataPartition *dp, const CodeIndex &index, const char *failure)
{
    Bitstream *bs = dp->bitstream.get();
    if (index.Find(sym, bs) < 0) {
        // Fewer bits than the longest code before the stop bit: the data ends inside the code.
        if (h264dec_stop_bit_offset(bs) - bs->bit_offset < index.Longest())
            return -1;
        h264_fatal_error(failure, kH264StreamErrorCode);
    }
    bs->counters->mb_bits_count += sym->length;
    return 1;
}

// One row of a table, chosen by value1.
int ReadRow(SyntaxSymbol *sym, DataPartition *dp, const std::vector<CodeIndex> &rows, const char *failure)
{
    const int row = sym->value1;
    if (row < 0 || row >= static_cast<int>(rows.size()))
        h264_fatal_error(failure, kH264StreamErrorCode);
    return ReadFromTable(sym, dp, rows[static_cast<size_t>(row)], failure);
}

} // namespace

int h264dec_read_element_cavlc(SyntaxSymbol *sym, H264DecoderState &, DataPartition *dp)
{
    return h264dec_read_vlc(sym, dp->bitstream.get());
}

int h264dec_read_element_vlc(SyntaxSymbol *sym, H264DecoderState &, DataPartition *dp)
{
    return h264dec_read_vlc(sym, dp->bitstream.get());
}

int h264dec_code_from_table(SyntaxSymbol *sym, Bitstream *bs, const uint8_t *lentab, const uint8_t *codtab,
                            int rows, int cols, int stride)
{
    // The next bits are read once, as many as the stream holds up to kPeek; a code longer than what
    // is left never matches, as a read past the end gives -1.
    constexpr int kPeek = 24;
    int avail = kPeek, peek = -1;
    while ((peek = h264dec_show_bits(bs->streamBuffer, bs->bit_offset, bs->byte_length, avail)) < 0 &&
           avail > 0)
        --avail;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            const int len = lentab[j * stride + i];
            if (len == 0)
                continue;
            const int bits = len > kPeek
                                 ? h264dec_show_bits(bs->streamBuffer, bs->bit_offset, bs->byte_length, len)
                             : len > avail ? -1
                                           : peek >> (avail - len);
            if (bits == codtab[j * stride + i]) {
                sym->value1 = i;
                sym->value2 = j;
                sym->length = len;
                bs->bit_offset += len;
                return 0;
            }
        }
    }
    return -1;
}

int h264dec_read_coeff_token(SyntaxSymbol *sym, DataPartition *dp)
{
    const int tab = sym->value1;
    if (tab == 3) {
        // nC >= 8: a fixed 6-bit code, TotalCoeff - 1 in the high four bits, TrailingOnes in the low two.
        Bitstream *bs = dp->bitstream.get();
        const int code = h264dec_show_bits(bs->streamBuffer, bs->bit_offset, bs->byte_length, 6);
        if (code < 0)
            return -1;
        sym->length = 6;
        sym->value2 = code & 3;
        sym->value1 = (code >> 2) + 1;
        if (code == 3) {
            sym->value1 = 0;
            sym->value2 = 0;
        }
        Advance(sym, bs);
        return 1;
    }
    if (tab < 0 || tab > 3)
        h264_fatal_error("ERROR: failed to find NumCoeff/TrailingOnes", kH264StreamErrorCode);
    // The tables are [TrailingOnes][TotalCoeff]: a match gives the column as TotalCoeff.
    static const CodeIndex tables[3] = {
        {&kCoeffTokenLength[0][0][0], &kCoeffTokenCode[0][0][0], 4, 17, 17},
        {&kCoeffTokenLength[1][0][0], &kCoeffTokenCode[1][0][0], 4, 17, 17},
        {&kCoeffTokenLength[2][0][0], &kCoeffTokenCode[2][0][0], 4, 17, 17},
    };
    return ReadFromTable(sym, dp, tables[tab], "ERROR: failed to find NumCoeff/TrailingOnes");
}

int h264dec_read_coeff_token_cdc(SyntaxSymbol *sym, DataPartition *dp)
{
    static const CodeIndex table(&kCoeffTokenChromaDcLength[0][0], &kCoeffTokenChromaDcCode[0][0], 4, 5, 5);
    return ReadFromTable(sym, dp, table, "ERROR: failed to find NumCoeff/TrailingOnes ChromaDC");
}

int h264dec_read_level_vlc0(SyntaxSymbol *sym, DataPartition *dp)
{
    Bitstream *bs = dp->bitstream.get();
    const int z = CountLeadingZeros(bs, bs->bit_offset);
    int level = 0;
    if (z < 14) {
        level = z / 2 + 1;
        if (z & 1)
            level = -level;
        sym->length = z + 1;
    } else if (z == 14 || z == 15) {
        const int suffixBits = z == 14 ? 4 : 12;
        const int s =
            h264dec_show_bits(bs->streamBuffer, bs->bit_offset + z + 1, bs->byte_length, suffixBits);
        if (s < 0)
            return -1;
        level = (z == 14 ? 8 : 16) + (s >> 1);
        if (!(s & 1))
            level = -level;
        sym->length = z == 14 ? 19 : 28;
    } else {
        // A prefix that runs through the stop bit is the data's end, not a bad code.
        if (bs->bit_offset + z >= h264dec_stop_bit_offset(bs))
            return -1;
        h264_fatal_error("ERROR reading Level code", kH264StreamErrorCode);
    }
    sym->info = level;
    Advance(sym, bs);
    return 1;
}

int h264dec_read_level_vlcn(SyntaxSymbol *sym, int vlc, DataPartition *dp)
{
    Bitstream *bs = dp->bitstream.get();
    const int z = CountLeadingZeros(bs, bs->bit_offset);
    int magnitude = 0;
    int signPos = 0;
    if (z < 15) {
        magnitude = (z << (vlc - 1)) + 1;
        if (vlc > 1) {
            const int suffix =
                h264dec_show_bits(bs->streamBuffer, bs->bit_offset + z + 1, bs->byte_length, vlc - 1);
            if (suffix < 0)
                return -1;
            magnitude += suffix;
        }
        signPos = z + vlc;
        sym->length = z + vlc + 1;
    } else {
        const int escape = h264dec_show_bits(bs->streamBuffer, bs->bit_offset + z + 1, bs->byte_length, 11);
        if (escape < 0)
            return -1;
        magnitude = escape + (15 << (vlc - 1)) + 1;
        signPos = z + 12;
        sym->length = z + 13;
    }
    const int sign = h264dec_show_bits(bs->streamBuffer, bs->bit_offset + signPos, bs->byte_length, 1);
    if (sign < 0)
        return -1;
    sym->info = sign ? -magnitude : magnitude;
    Advance(sym, bs);
    return 1;
}

int h264dec_read_total_zeros(SyntaxSymbol *sym, DataPartition *dp)
{
    static const std::vector<CodeIndex> rows = RowIndexes(kTotalZerosLength, kTotalZerosCode);
    return ReadRow(sym, dp, rows, "ERROR: failed to find Total Zeros");
}

int h264dec_read_total_zeros_cdc(SyntaxSymbol *sym, DataPartition *dp)
{
    static const std::vector<CodeIndex> rows = RowIndexes(kTotalZerosChromaDcLength, kTotalZerosChromaDcCode);
    return ReadRow(sym, dp, rows, "ERROR: failed to find Total Zeros");
}

int h264dec_read_run_before(SyntaxSymbol *sym, DataPartition *dp)
{
    static const std::vector<CodeIndex> rows = RowIndexes(kRunBeforeLength, kRunBeforeCode);
    return ReadRow(sym, dp, rows, "ERROR: failed to find Run");
}

int h264dec_slice_end_cavlc(H264DecoderState &dec, int)
{
    const int part = assignSE2partition[dec.slice.dp_mode][SE_MBTYPE];
    const Bitstream *bs = dec.slice.partitions[static_cast<size_t>(part)].bitstream.get();
    return h264dec_more_rbsp_data(bs->streamBuffer, bs->bit_offset, bs->byte_length) ? 0 : 1;
}
