// The store of large working blocks and the large-page hint (see large_memory.h).
#include "platform/large_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Under the address checker big blocks come from the heap, and the part of a block beyond what was
// asked for, like a whole kept block, is marked unusable: overruns and uses after free are caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZN_LARGE_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZN_LARGE_BLOCKS_FROM_HEAP 1
#endif
#endif
#if defined(ZN_LARGE_BLOCKS_FROM_HEAP)
#include <sanitizer/asan_interface.h>
#define ZN_MARK_UNUSABLE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZN_MARK_USABLE(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZN_MARK_UNUSABLE(p, n) ((void)(p), (void)(n))
#define ZN_MARK_USABLE(p, n) ((void)(p), (void)(n))
#endif

namespace zn {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The choice in force in one of the kernel's large-page settings: the word in brackets.
std::string_view Selected(std::string_view line)
{
    const std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {};
    return line.substr(open + 1, close - open - 1);
}

std::string FirstLine(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Block
{
    void *p;
    std::size_t bytes; // as mapped: a multiple of the 2 MB page
};

// Blocks handed out (by address) and blocks kept for reuse (oldest first).
struct Store
{
    std::mutex lock;
    std::unordered_map<void *, std::size_t> live;
    std::vector<Block> idle;
    std::size_t idleBytes = 0;
};
Store &TheStore()
{
    static Store *store = new Store; // never destroyed: blocks may be freed during exit
    return *store;
}

std::size_t Mapped(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void *MapBlock(std::size_t mapped)
{
#if defined(ZN_LARGE_BLOCKS_FROM_HEAP) || !defined(__linux__)
    return std::aligned_alloc(kHugePage, mapped);
#else
    // Map one page more than needed and give back the unaligned head and the tail: blocks on 2 MB
    // boundaries can be backed by large pages from their first byte.
    void *raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::size_t tail = start + mapped + kHugePage - (aligned + mapped);
    if (tail > 0)
        munmap(reinterpret_cast<void *>(aligned + mapped), tail);
    void *p = reinterpret_cast<void *>(aligned);
    AdviseLargeBlock(p, mapped);
    return p;
#endif
}

void UnmapBlock(const Block &b) noexcept
{
#if defined(ZN_LARGE_BLOCKS_FROM_HEAP) || !defined(__linux__)
    ZN_MARK_USABLE(b.p, b.bytes);
    std::free(b.p);
#else
    munmap(b.p, b.bytes);
#endif
}

} // namespace

bool LargePagesWithoutStall(std::string_view enabledLine, std::string_view defragLine) noexcept
{
    // "always" backs every block without being asked, and "never" offers nothing: only on request
    // ("madvise") does the hint decide. It then must not make the first touch compact memory, which
    // "always", "madvise" and "defer+madvise" all do for an advised block; "defer" leaves compaction
    // to the background and "never" gives a large page only when one is free.
    const std::string_view defrag = Selected(defragLine);
    return Selected(enabledLine) == "madvise" && (defrag == "defer" || defrag == "never");
}

bool LargePagesWithoutStall() noexcept
{
    static const bool without = [] {
        try {
            return LargePagesWithoutStall(FirstLine("/sys/kernel/mm/transparent_hugepage/enabled"),
                                          FirstLine("/sys/kernel/mm/transparent_hugepage/defrag"));
        } catch (...) {
            return false;
        }
    }();
    return without;
}

void AdviseLargeBlock(void *p, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!p || bytes < kLargeBlockBytes || !LargePagesWithoutStall())
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // a refusal only loses the hint
#else
    (void)p;
    (void)bytes;
#endif
}

void *AllocateLargeBlock(std::size_t bytes, bool zeroed)
{
    if (bytes < kLargeBlockBytes) {
        void *p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage)
        throw std::bad_alloc();
    const std::size_t mapped = Mapped(bytes);
    Store &s = TheStore();
    void *p = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // The most recently freed block of the size: its pages are the likeliest to be in the caches.
        for (std::size_t k = s.idle.size(); k-- > 0;)
            if (s.idle[k].bytes == mapped) {
                p = s.idle[k].p;
                s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(k));
                s.idleBytes -= mapped;
                break;
            }
        if (p) {
            try {
                s.live.emplace(p, mapped);
            } catch (...) {
                s.idle.push_back({p, mapped}); // the room it had is free again
                s.idleBytes += mapped;
                throw;
            }
        }
    }
    if (p) {
        ZN_MARK_USABLE(p, bytes);
        if (zeroed)
            std::memset(p, 0, bytes);
        return p;
    }
    p = MapBlock(mapped);
    if (!p) {
        ReleaseIdleLargeBlocks(); // kept blocks of other sizes may be what stands in the way
        p = MapBlock(mapped);
        if (!p)
            throw std::bad_alloc();
    }
#if defined(ZN_LARGE_BLOCKS_FROM_HEAP) || !defined(__linux__)
    if (zeroed)
        std::memset(p, 0, bytes);
#endif
    ZN_MARK_UNUSABLE(static_cast<char *>(p) + bytes, mapped - bytes);
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        s.live.emplace(p, mapped);
    } catch (...) {
        UnmapBlock({p, mapped});
        throw;
    }
    return p; // a fresh mapping reads as zeros
}

void *TryAllocateLargeBlock(std::size_t bytes, bool zeroed) noexcept
{
    try {
        return AllocateLargeBlock(bytes, zeroed);
    } catch (...) {
        return nullptr;
    }
}

void FreeLargeBlock(void *p) noexcept
{
    if (!p)
        return;
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.live.find(p);
    if (it == s.live.end()) {
        std::free(p); // a heap block
        return;
    }
    const Block b{p, it->second};
    s.live.erase(it);
    if (b.bytes > kIdleLargeBlockBytes) {
        UnmapBlock(b);
    } else {
        try {
            s.idle.push_back(b);
            s.idleBytes += b.bytes;
            ZN_MARK_UNUSABLE(b.p, b.bytes);
        } catch (...) {
            UnmapBlock(b); // no room to keep it
        }
    }
    std::size_t drop = 0;
    for (; s.idleBytes > kIdleLargeBlockBytes; ++drop) {
        s.idleBytes -= s.idle[drop].bytes;
        UnmapBlock(s.idle[drop]);
    }
    s.idle.erase(s.idle.begin(), s.idle.begin() + static_cast<std::ptrdiff_t>(drop));
}

void ReleaseIdleLargeBlocks() noexcept
{
    Store &s = TheStore();
    std::vector<Block> idle;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        idle.swap(s.idle);
        s.idleBytes = 0;
    }
    for (const Block &b : idle)
        UnmapBlock(b);
}

std::size_t IdleLargeBlockBytes() noexcept
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.idleBytes;
}

} // namespace zn
