// Big buffers on 2 MiB boundaries, advised for huge pages; small ones from the heap.
#include "image/large_page_store.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below two huge pages the saving is small and the rounding would waste most of a page.
constexpr std::size_t kLargeBuffer = 2 * kHugePage;

std::size_t MappedBytes(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
} // namespace

void *AllocateLargePageStore(std::size_t bytes)
{
    if (bytes < kLargeBuffer) {
        void *p = std::malloc(bytes ? bytes : 1);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage)
        throw std::bad_alloc();
    // Map one huge page more than needed and give back the unaligned head and the tail.
    const std::size_t mapped = MappedBytes(bytes);
    void *raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::size_t tail = start + mapped + kHugePage - (aligned + mapped);
    if (tail > 0)
        munmap(reinterpret_cast<void *>(aligned + mapped), tail);
    auto *p = reinterpret_cast<void *>(aligned);
    madvise(p, mapped, MADV_HUGEPAGE); // advice only: without huge pages the buffer still works
    return p;
}

void FreeLargePageStore(void *p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kLargeBuffer)
        std::free(p);
    else
        munmap(p, MappedBytes(bytes));
}
