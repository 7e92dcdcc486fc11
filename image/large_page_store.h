// Storage for big pixel buffers. On a virtual machine every first touch of a 4 KiB page costs a
// fault that can take longer than filling the page; a decoded picture of several megabytes then
// spends more time faulting than being written. Buffers of a few megabytes therefore live in the
// platform's store of large blocks (platform/large_memory.h): on 2 MiB boundaries, kept when freed
// and handed out again at the same size. Small buffers stay with the ordinary heap. Only where memory
// comes from changes, never what it holds.
#pragma once

#include <cstddef>
#include <new>

// Raw storage of at least `bytes` bytes, and its release (with the same byte count).
void *AllocateLargePageStore(std::size_t bytes);
void FreeLargePageStore(void *p, std::size_t bytes) noexcept;

template <class T> struct LargePageAllocator
{
    using value_type = T;
    LargePageAllocator() = default;
    template <class U> LargePageAllocator(const LargePageAllocator<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(AllocateLargePageStore(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { FreeLargePageStore(p, n * sizeof(T)); }
    template <class U> bool operator==(const LargePageAllocator<U> &) const noexcept { return true; }
};
