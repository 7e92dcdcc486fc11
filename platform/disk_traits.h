// How a file's disk takes a write over old bytes, judged by what the disk and the file are and, where
// the disk's kind tells nothing, by what it does: a save written in place orders its steps by it.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zn::replace {

// The piece a save copies or writes at a time.
constexpr size_t kChunk = 1 << 16;

inline off_t RoundUp(off_t n, off_t block)
{
    return (n + block - 1) / block * block;
}

enum class DiskWrites {
    InPlace,     // old blocks are written over where they lie (ext4, xfs unshared, btrfs no-copy-on-write)
    CopyOnWrite, // every block written over takes a new one (btrfs, ZFS, bcachefs, blocks shared)
    Untrusted,   // FUSE: its answers about its room are not promises
    Unknown,     // another kind of disk (overlayfs, NFS, ...): a trial clone tells
};

// How the open regular file fd, `size` bytes long, is written over.
DiskWrites HowWrittenOver(int fd, off_t size);

// Whether the open file or folder fd lies on a disk served in user space (FUSE).
bool ServedInUserSpace(int fd);

// Whether the disk writes every changed block to a new place whatever the file (btrfs, ZFS, bcachefs).
bool AlwaysCopiesOnWrite(int fd);

// Whether the last data of fd (`size` bytes long) lies inline, inside the disk's records (a small file
// on btrfs) rather than in a block of its own.
bool LastBlockIsInline(int fd, off_t size);

// Whether the disk keeps a map of fd's blocks that it tells (FIEMAP): not ZFS, a FUSE disk or tmpfs.
bool KeepsBlockMap(int fd);

// Whether any block of [0, end) of fd is shared with another file or range (a reflinked copy).
bool SharesBlocks(int fd, off_t end);

// Whether any block of [0, end) of fd lies where a block of `other` lies: a clone from `other` has
// reached it. False where the disk does not say where its blocks lie.
bool SharesBlocksWith(int fd, off_t end, int other);

// The room, in bytes, that the disk gives the open regular file fd (whose stat is st) at a time:
// `block`, the disk's block, but on ext4 made with clusters (bigalloc) a cluster of blocks, which
// neither statfs nor stat tells (both give the block), nor the file's map (it lists blocks). What the
// file holds by its count does: whole clusters. The smallest unit that the units its data lies in
// account for exactly, the map's offsets agreeing (a cluster lies at the same offset in the file as
// on the disk). `block` where the blocks its data lies in account for that count, give or take its
// own records (an extent tree, an attribute block), and where nothing does.
off_t AllocationUnit(int fd, const struct stat &st, off_t block);

// The room, in bytes, besides the data's blocks that the disk takes or holds back for the file's map
// while the open regular file fd grows from `from` to `to` bytes (`block`, the disk's block): the
// indirect blocks of a file mapped block by block (ext2, ext3; through FUSE, which does not tell the
// map, taken as so mapped, as fuse2fs serves ext2), and on xfs a block for each level its tree of
// extents may reach, which a reservation asks for past the data's. 0 elsewhere.
off_t RoomForTheMap(int fd, off_t from, off_t to, off_t block);

// Bytes the disk keeps for its own records out of what it reports free, where data and records share
// its room (btrfs with mixed block groups: the global reserve); 0 elsewhere.
off_t RoomKeptForRecords(int fd);

// Clones `length` bytes of `from` at `fromAt` over `to` at `toAt` (FICLONERANGE). A disk that cannot
// yet clone blocks of a transaction not yet committed (ZFS says EAGAIN) is synced and asked again.
// -1, errno set, on failure.
int CloneRange(int from, off_t fromAt, off_t length, int to, off_t toAt);

} // namespace zn::replace
