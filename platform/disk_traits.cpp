// The disk's kind by its magic number, the file's own no-copy-on-write flag, shared blocks by FIEMAP,
// and btrfs's own reserve by its space report.
#include "platform/disk_traits.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace zn::replace {

namespace {

constexpr unsigned long kBtrfs = 0x9123683E, kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1, kXfs = 0x58465342,
                        kExt = 0xEF53, kTmpfs = 0x01021994, kRamfs = 0x858458F6, kFuse = 0x65735546;

} // namespace

namespace {

// Calls visit with each extent of fd's blocks in [0, end), in order, until it returns false. False
// where the disk does not map its blocks.
template <typename Visit> bool ForEachExtent(int fd, off_t end, uint32_t flags, Visit visit)
{
    constexpr unsigned kExtents = 64;
    std::vector<char> buf(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buf.data());
    for (uint64_t at = 0; at < static_cast<uint64_t>(end);) {
        std::fill(buf.begin(), buf.end(), 0);
        map->fm_start = at;
        map->fm_length = static_cast<uint64_t>(end) - at;
        map->fm_flags = flags;
        map->fm_extent_count = kExtents;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return false;
        if (map->fm_mapped_extents == 0)
            return true;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent &e = map->fm_extents[i];
            if (!visit(e) || (e.fe_flags & FIEMAP_EXTENT_LAST))
                return true;
            at = e.fe_logical + e.fe_length;
        }
    }
    return true;
}

} // namespace

bool KeepsBlockMap(int fd)
{
    return ForEachExtent(fd, 1, 0, [](const fiemap_extent &) { return false; });
}

bool SharesBlocks(int fd, off_t end)
{
    bool shared = false;
    ForEachExtent(fd, end, 0, [&](const fiemap_extent &e) {
        shared = (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0;
        return !shared;
    });
    return shared;
}

bool LastBlockIsInline(int fd, off_t size)
{
    bool inlined = false;
    if (size > 0)
        ForEachExtent(fd, size, 0, [&](const fiemap_extent &e) {
            inlined = (e.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0;
            return true;
        });
    return inlined;
}

bool AlwaysCopiesOnWrite(int fd)
{
    struct statfs fs
    {
    };
    if (fstatfs(fd, &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kBtrfs || type == kBcachefs || type == kZfs;
}

namespace {

// The physical ranges of fd's blocks in [0, end); false where the disk does not tell.
bool PhysicalRanges(int fd, off_t end, std::vector<std::pair<uint64_t, uint64_t>> *ranges)
{
    bool placed = true;
    // Synced first: a block not yet written has no place to compare.
    const bool mapped = ForEachExtent(fd, end, FIEMAP_FLAG_SYNC, [&](const fiemap_extent &e) {
        placed = !(e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_ENCODED));
        if (placed) // else no place of its own to compare
            ranges->emplace_back(e.fe_physical, e.fe_physical + e.fe_length);
        return placed;
    });
    return mapped && placed;
}

} // namespace

bool SharesBlocksWith(int fd, off_t end, int other)
{
    std::vector<std::pair<uint64_t, uint64_t>> mine, theirs;
    if (!PhysicalRanges(fd, end, &mine) || !PhysicalRanges(other, end, &theirs))
        return true; // not known: taken for shared
    for (const auto &[a, b] : mine)
        for (const auto &[c, d] : theirs)
            if (a < d && c < b)
                return true;
    return false;
}

bool ServedInUserSpace(int fd)
{
    struct statfs fs
    {
    };
    return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuse;
}

DiskWrites HowWrittenOver(int fd, off_t size)
{
    struct statfs fs
    {
    };
    if (fstatfs(fd, &fs) != 0)
        return DiskWrites::Unknown;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == kFuse)
        return DiskWrites::Untrusted;
    if (type == kBtrfs) {
        // A file that does not copy on write (chattr +C, or made on a nodatacow mount) is written over
        // where it lies, unless a block is shared: btrfs copies that one all the same.
        unsigned int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) && !SharesBlocks(fd, size))
            return DiskWrites::InPlace;
        return DiskWrites::CopyOnWrite;
    }
    if (type == kBcachefs || type == kZfs)
        return DiskWrites::CopyOnWrite;
    if (type == kExt || type == kXfs || type == kTmpfs || type == kRamfs)
        return SharesBlocks(fd, size) ? DiskWrites::CopyOnWrite : DiskWrites::InPlace;
    return SharesBlocks(fd, size) ? DiskWrites::CopyOnWrite : DiskWrites::Unknown;
}

off_t AllocationUnit(int fd, const struct stat &st, off_t block)
{
    struct statfs fs
    {
    };
    // Clusters come with extents: a file mapped block by block (ext2, ext3) holds its map's blocks too.
    const off_t held = static_cast<off_t>(st.st_blocks) * 512;
    unsigned int flags = 0;
    if (block <= 0 || held <= 0 || fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kExt ||
        ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || !(flags & FS_EXTENT_FL))
        return block;
    struct Extent
    {
        off_t from, to, shift; // in the file; where it lies on the disk less where it lies in the file
    };
    std::vector<Extent> data;
    if (!ForEachExtent(fd, std::numeric_limits<off_t>::max(), 0,
                       [&](const fiemap_extent &e) {
                           data.push_back({static_cast<off_t>(e.fe_logical),
                                           static_cast<off_t>(e.fe_logical + e.fe_length),
                                           static_cast<off_t>(e.fe_physical - e.fe_logical)});
                           return true;
                       }) ||
        data.empty())
        return block;
    // The blocks of its own records a file may hold besides its data: an attribute block, and an
    // extent tree's once it has more extents than the four its inode holds.
    const off_t records = 1 + (data.size() > 4 ? 2 + static_cast<off_t>(data.size()) / 64 : 0);
    for (off_t unit = block; unit <= (off_t{1} << 28); unit *= 2) {
        off_t units = 0, last = -1; // the units the data lies in, the last counted
        bool aligned = true;
        for (const Extent &e : data) {
            const off_t first = e.from / unit + (e.from / unit == last ? 1 : 0);
            last = std::max(last, (e.to - 1) / unit);
            units += std::max<off_t>(0, last - first + 1);
            aligned = aligned && e.shift % unit == 0;
        }
        const off_t reach = units * unit;
        if (reach > held || !aligned)
            break;
        if (unit == block ? held - reach <= records * block : held == reach)
            return unit;
    }
    return block;
}

namespace {

// The pointer blocks of a file mapped block by block whose first n blocks hold data: 12 pointers in the
// inode, then a tree under each of its single-, double- and triple-indirect pointers, `per` a block.
off_t IndirectBlocks(off_t n, off_t per)
{
    off_t count = 0;
    n -= 12;
    for (off_t span = per, depth = 1; n > 0 && depth <= 3; span *= per, ++depth) {
        const off_t here = std::min(n, span);
        for (off_t under = span; under >= per; under /= per)
            count += (here + under - 1) / under;
        n -= here;
    }
    return count;
}

// What xfs tells of itself (XFS_IOC_FSGEOMETRY_V1), of which its block and features are read.
struct XfsGeometry
{
    uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    uint32_t sunit, swidth;
    int32_t version;
    uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
constexpr unsigned long kXfsGeometry = _IOR('X', 100, XfsGeometry);
constexpr uint32_t kXfsChecksummed = 1u << 15, kXfsLargeExtentCounts = 1u << 23;

// The most levels a file's tree of extents reaches on xfs: from the most extents a file may have, the
// least records a block of the tree holds (half what fits past its header), and the three its root in
// the inode holds. A disk that does not say is taken for one with the most. (Measured on blocks of 1 and
// 4 KiB, with and without large extent counts: the least room that takes an append is its new blocks
// and one per level.)
off_t XfsMapLevels(int fd, off_t block)
{
    XfsGeometry geometry{};
    uint32_t flags = kXfsChecksummed | kXfsLargeExtentCounts;
    if (ioctl(fd, kXfsGeometry, &geometry) == 0) {
        flags = geometry.flags;
        block = geometry.blocksize;
    }
    const uint64_t header = (flags & kXfsChecksummed) ? 72 : 24, record = 16;
    if (static_cast<uint64_t>(block) < header + 4 * record)
        return 0;
    const uint64_t least = (static_cast<uint64_t>(block) - header) / record / 2;
    const uint64_t extents =
        (flags & kXfsLargeExtentCounts) ? (uint64_t{1} << 48) - 1 : (uint64_t{1} << 31) - 1;
    uint64_t blocks = (extents + least - 1) / least;
    off_t levels = 1;
    for (; blocks > 1; ++levels)
        blocks = blocks <= 3 ? 1 : (blocks + least - 1) / least;
    return levels;
}

} // namespace

off_t RoomForTheMap(int fd, off_t from, off_t to, off_t block)
{
    struct statfs fs
    {
    };
    if (block < 8 || to < from || fstatfs(fd, &fs) != 0)
        return 0;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == kXfs)
        return XfsMapLevels(fd, block) * block;
    unsigned int flags = 0;
    const bool told = (type == kExt || type == kFuse) && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (told ? (flags & FS_EXTENT_FL) != 0 : type != kFuse)
        return 0;
    const off_t per = block / 4;
    return (IndirectBlocks(RoundUp(to, block) / block, per) -
            IndirectBlocks(RoundUp(from, block) / block, per)) *
           block;
}

off_t RoomKeptForRecords(int fd)
{
    btrfs_ioctl_space_args probe{};
    if (ioctl(fd, BTRFS_IOC_SPACE_INFO, &probe) != 0 || probe.total_spaces == 0)
        return 0;
    const uint64_t n = probe.total_spaces;
    std::vector<char> buf(sizeof(btrfs_ioctl_space_args) + n * sizeof(btrfs_ioctl_space_info));
    auto *args = reinterpret_cast<btrfs_ioctl_space_args *>(buf.data());
    args->space_slots = n;
    if (ioctl(fd, BTRFS_IOC_SPACE_INFO, args) != 0)
        return 0;
    bool mixed = false;
    uint64_t reserve = 0;
    for (uint64_t i = 0; i < std::min<uint64_t>(n, args->total_spaces); ++i) {
        const btrfs_ioctl_space_info &s = args->spaces[i];
        if ((s.flags & BTRFS_BLOCK_GROUP_DATA) && (s.flags & BTRFS_BLOCK_GROUP_METADATA))
            mixed = true;
        if (s.flags & BTRFS_SPACE_INFO_GLOBAL_RSV)
            reserve = s.total_bytes; // what it keeps, whether or not it holds it yet
    }
    return mixed ? static_cast<off_t>(reserve) : 0;
}

int CloneRange(int from, off_t fromAt, off_t length, int to, off_t toAt)
{
    file_clone_range range{};
    range.src_fd = from;
    range.src_offset = static_cast<uint64_t>(fromAt);
    range.src_length = static_cast<uint64_t>(length);
    range.dest_offset = static_cast<uint64_t>(toAt);
    for (int tries = 0;; ++tries) {
        if (ioctl(to, FICLONERANGE, &range) == 0)
            return 0;
        if (errno != EAGAIN || tries > 0)
            return -1;
        (void)!syncfs(from);
    }
}

} // namespace zn::replace
