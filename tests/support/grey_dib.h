// Synthetic grey test pictures as the 24-bit images the modules open.
#pragma once

#include "image/cdib.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace zntest {

// A 24-bit grey image; pixel(x, y) gives the level of column x in picture row y (0 = top), clamped.
inline std::unique_ptr<CDib> MakeGreyDib(int width, int height, const std::function<int(int x, int y)> &pixel)
{
    auto dib = std::make_unique<CDib>();
    dib->Create24(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = dib->StoredRow(height - 1 - y);
        for (int x = 0; x < width; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] =
                static_cast<uint8_t>(std::clamp(pixel(x, y), 0, 255));
    }
    return dib;
}

} // namespace zntest
