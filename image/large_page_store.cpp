// Pixel rows in the platform's store of large blocks: big ones on 2 MiB boundaries and kept for
// reuse, small ones from the heap.
#include "image/large_page_store.h"

#include "platform/large_memory.h"

void *AllocateLargePageStore(std::size_t bytes)
{
    return zn::AllocateLargeBlock(bytes, false);
}

void FreeLargePageStore(void *p, std::size_t) noexcept
{
    zn::FreeLargeBlock(p);
}
