// The two band tables of a DCT or subband result text read back: what the bit allocation priced for
// each band, and what coding and decoding gave.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zntest {

struct BandRow
{
    int band = 0; // from 1
    double variance = 0;
    int levels = 0; // 1: the band has no quantiser (decodes as 0, or at its carried mean)
    double rate = 0, distortion = 0;
};

// The rows of the table under `title` ("Results of bit allocation:" or "Results after coding and
// decoding:"); empty when the text has no such table.
inline std::vector<BandRow> BandTable(const std::string &text, const std::string &title)
{
    std::vector<BandRow> rows;
    size_t at = text.find(title);
    if (at == std::string::npos)
        return rows;
    const std::string rule = "--------\r\n";
    at = text.find(rule, at);
    if (at == std::string::npos)
        return rows;
    for (at += rule.size();;) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            break;
        BandRow r;
        if (std::sscanf(text.substr(at, end - at).c_str(), "%d %lf %d %lf %lf", &r.band, &r.variance,
                        &r.levels, &r.rate, &r.distortion) != 5)
            break;
        rows.push_back(r);
        at = end + 2;
    }
    return rows;
}

inline std::vector<BandRow> PricedBands(const std::string &text)
{
    return BandTable(text, "Results of bit allocation:");
}
inline std::vector<BandRow> CodedBands(const std::string &text)
{
    return BandTable(text, "Results after coding and decoding:");
}

// The bit allocation report's "Expected m-s-e"; -1 when there is none.
inline double ExpectedMse(const std::string &text)
{
    const std::string label = "  Expected m-s-e\t:";
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// A band left without a quantiser decodes as 0, or at its carried mean, whatever its method: the
// allocation must have priced it at that loss, to the tables' last digit.
inline void ExpectBandsWithoutQuantiserAtTheirPrice(const std::string &text)
{
    const auto priced = PricedBands(text), coded = CodedBands(text);
    ASSERT_EQ(priced.size(), coded.size()) << text;
    for (size_t i = 0; i < priced.size(); ++i)
        if (priced[i].levels == 1) {
            EXPECT_NEAR(coded[i].distortion, priced[i].distortion, 0.011 + 2e-3 * priced[i].distortion)
                << "band " << i + 1 << " decoded off its price";
        }
}

} // namespace zntest
