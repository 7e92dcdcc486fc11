// Large working blocks (picture planes, coefficient pyramids, pixel rows). A fresh block costs one
// page fault per 4 KB page on its first touch; on a 2048 x 2048 picture those faults cost a DCT
// Apply about a sixth of its time. Blocks of picture size therefore come from a store that keeps
// them when they are freed and hands them out again to the next Apply that asks for the same size,
// so a repeated Apply touches no new page. Large pages are asked for only where the kernel gives
// them without stopping to compact memory. Where memory comes from changes, never what it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

namespace zn {

// Below this a block comes from the ordinary heap: a 2 MB page would mostly lie outside it.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
// Freed large blocks kept for reuse, at most; beyond it the oldest go back to the system.
inline constexpr std::size_t kIdleLargeBlockBytes = std::size_t{768} << 20;

// Whether the kernel backs an advised block with 2 MB pages without compacting memory in the
// faulting thread: large pages only on request, and the request never waits for them. Where the
// request would make the first touch wait for compaction, that wait costs more than the faults it
// saves, and the hint is not given.
bool LargePagesWithoutStall() noexcept;
// The same rule on the first lines of the kernel's "enabled" and "defrag" settings files, each
// listing the choices with the one in force in brackets ("always [madvise] never").
bool LargePagesWithoutStall(std::string_view enabledLine, std::string_view defragLine) noexcept;

// Asks the kernel to back the whole 2 MB pages inside [p, p + bytes) with large pages when they are
// first touched, where LargePagesWithoutStall allows. Call it before the block is written. Only a
// hint: without it, or on a system that does not offer large pages, nothing changes.
void AdviseLargeBlock(void *p, std::size_t bytes) noexcept;

// A block of at least `bytes` bytes (bytes of 0 give a usable block too), zero-filled when `zeroed`.
// Blocks of kLargeBlockBytes and more start on a 2 MB boundary and come from the store of freed
// blocks when one of the same size is there. Throws std::bad_alloc.
void *AllocateLargeBlock(std::size_t bytes, bool zeroed);
// The same, null when memory runs out.
void *TryAllocateLargeBlock(std::size_t bytes, bool zeroed) noexcept;
// Frees a block of AllocateLargeBlock, or one of malloc/calloc (null does nothing). A large block
// is kept for reuse.
void FreeLargeBlock(void *p) noexcept;
// Gives every kept block back to the system (a document closes: its Applies are over).
void ReleaseIdleLargeBlocks() noexcept;
// Bytes held in kept blocks.
std::size_t IdleLargeBlockBytes() noexcept;

// The standard allocator on the store, for vectors of picture size.
template <class T> struct LargeBlockAllocator : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = LargeBlockAllocator<U>;
    };
    LargeBlockAllocator() = default;
    template <class U> LargeBlockAllocator(const LargeBlockAllocator<U> &) {}
    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(AllocateLargeBlock(n * sizeof(T), false));
    }
    void deallocate(T *p, std::size_t) noexcept { FreeLargeBlock(p); }
};

} // namespace zn
