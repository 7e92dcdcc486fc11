// The storage of big pixel buffers: every byte asked for is usable, big ones sit on huge-page
// boundaries, and a picture stored there behaves as any other.
#include "image/cdib.h"
#include "platform/large_memory.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace large_page_store_test {

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(LargePageStore, EveryByteOfEverySizeIsUsableAndBigOnesAreAligned)
{
    const std::size_t sizes[] = {0,        1, 4095, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 6 * kMiB + 12345,
                                 12 * kMiB};
    for (std::size_t bytes : sizes) {
        auto *p = static_cast<uint8_t *>(zn::AllocateLargeBlock(bytes, false));
        ASSERT_NE(p, nullptr) << bytes;
        if (bytes >= 4 * kMiB) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), 0u) << bytes;
        }
        std::memset(p, 0xA5, bytes); // the first and the last byte included
        if (bytes > 0) {
            EXPECT_EQ(p[bytes - 1], 0xA5) << bytes;
        }
        zn::FreeLargeBlock(p);
    }
    zn::FreeLargeBlock(nullptr);
}

TEST(LargePageStore, APictureInItIsZeroedCopiedAndReleasedAsBefore)
{
    CDib a, b;
    ASSERT_TRUE(a.Create24(2048, 1024)); // 6 MiB of rows: large-page storage
    for (int k = 0; k < a.GetHeight(); ++k)
        for (int i = 0; i < a.RowBytes(); ++i)
            ASSERT_EQ(a.StoredRow(k)[i], 0) << k << " " << i;
    a.StoredRow(0)[0] = 7;
    a.StoredRow(a.GetHeight() - 1)[a.RowBytes() - 1] = 9;
    b.CopyDib(&a);
    EXPECT_EQ(b.StoredRow(0)[0], 7);
    EXPECT_EQ(b.StoredRow(b.GetHeight() - 1)[b.RowBytes() - 1], 9);
    ASSERT_TRUE(a.Create24(16, 16)); // back to heap storage
    EXPECT_EQ(a.StoredRow(0)[0], 0);
    a.Clear();
    EXPECT_EQ(a.GetBits(), nullptr);
    EXPECT_EQ(b.StoredRow(0)[0], 7);
}

} // namespace large_page_store_test
