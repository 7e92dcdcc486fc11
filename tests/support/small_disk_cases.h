// Saving in place on real small disks, each a file system image in memory mounted in a mount
// namespace of a child of root's: ext2, which takes no room ahead of a write (no fallocate); ext4,
// which does; btrfs, which writes every block anew (copy on write) and gives old blocks back only when
// it commits; xfs with the old file's blocks shared with a copy (a reflink), so that writing over them
// takes new ones; ext2 served by fuse2fs, a disk in user space; btrfs with mixed block groups, which
// refuses a write and even a cut with its global reserve still reported free; btrfs mounted nodatacow;
// overlayfs over btrfs; and btrfs that compresses what it writes. The free room is swept across the edges
// where the new contents stop fitting, and every outcome must be whole: the old contents or the new ones
// under every name, never a cut or mixed file.
#pragma once

#include "support/replace_cases.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zntest {

// The file systems of the table by name: "ext2", "ext4", "btrfs", "xfs", "fuse2fs", "btrfs_mixed",
// "btrfs_nodatacow", "overlay_btrfs" (and kCompressingSmallDisk, below). Each is its own
// test, so that CTest runs them side by side and none nears the time limit on one busy core:
//   class AThingOnSmallDisks : public zntest::SmallDiskTest {};
//   TEST_P(AThingOnSmallDisks, On) { zntest::RunSmallDiskCases(writer, GetParam()); }
//   INSTANTIATE_TEST_SUITE_P(Suite, AThingOnSmallDisks, zntest::SmallDisks(), zntest::SmallDiskName);
const std::vector<std::string> &SmallDiskNames();
inline auto SmallDisks()
{
    return ::testing::ValuesIn(SmallDiskNames());
}
// The disks the modules' own files are tried on: the first five. The disks added for the ways a save
// takes (btrfs with mixed block groups, btrfs mounted nodatacow, overlayfs over btrfs) are the image
// and sequence writers' alone: the modules' files go through the same replacement.
const std::vector<std::string> &ModuleSmallDiskNames();
inline auto SmallDisksForModules()
{
    return ::testing::ValuesIn(ModuleSmallDiskNames());
}
// btrfs mounted to compress what it writes: not among SmallDiskNames, since its cells need new contents
// that compress in part (a photograph's), which the writer's own test gives. Its cells: a hard-linked
// file and a write-only one half as long again as the new contents, the free room swept in sixteenths
// of their length and then plenty, each judged after a remount.
constexpr const char *kCompressingSmallDisk = "btrfs_zstd";
inline std::string SmallDiskName(const ::testing::TestParamInfo<std::string> &info)
{
    return info.param;
}
class SmallDiskTest : public ::testing::TestWithParam<std::string>
{
};

// Runs the writer (whose new contents must be several disk blocks long) over files written in place
// on one small disk, as the ordinary user with a temporary folder of its own off the disk. The cases:
// a file with a second hard link; a writable file in a folder that takes no new file (0555); another
// user's writable file (0666) in the user's own folder, which a temporary cannot be given. The old
// file a little shorter than the new contents, as long, a little longer, and (but for the other
// user's file) much shorter.
//  - the free room swept from none to plenty (the new and the old contents together, or the new
//    contents twice less the old; on a disk that copies on write the new contents once more),
//    densely only near the edges where the new contents stop fitting (under the sanitizers only the
//    edges themselves and the ends): each save ends saved (no box)
//    or refused (one box that says so, and the disk's free room as before, or the box says what the
//    disk kept and the room dropped), the file keeps its owner, mode and links, with nothing cut,
//    mixed or left behind (beside it, in the temporary folder, a FUSE disk's hidden names), and at
//    the top it is saved;
//  - less room than the new contents need: refused, the free room as before (on ext4 also with the
//    free room in single blocks; through FUSE, whose server counts its room its own way, whole);
//  - the user's temporary folder on a full tmpfs, the disk with room: saved;
//  - a hard-linked file whose new contents fit in its old blocks, the disk nearly full: saved (but
//    where writing over a block takes a new one, and through FUSE: whole); on btrfs, one as long as
//    the new contents marked no-copy-on-write while empty, and on btrfs mounted nodatacow: saved;
//  - a file-size limit between the old file's length and one and a half times it, room to spare:
//    saved where the new contents fit it (a hard link, a 0555 folder, another user's file), refused
//    with its own words where they do not; a limit below the old file's length, at the new contents
//    padded to a whole block: saved (a hard link), refused where the new contents must wait past the
//    old end of the file itself (a 0555 folder on a disk that copies on write);
//  - a write-only (0200) hard-linked file, room to spare: saved;
//  - through FUSE, a sparse hard-linked old file of 600 KiB holding three blocks, too little room to
//    fill its holes: refused, its bytes and its blocks as they were; the same file write-only, which
//    cannot be read for its holes, swept from no room to plenty: whole, saved at the top;
//  - with mixed block groups, the sweep goes on through the room the disk reports free up to 3 MiB.
// Those cells, and every cell of the last three disks, are judged after the disk is unmounted and
// mounted again (the cache then holds nothing of the save). Each cell that fails is listed at the end
// with why. The kernel may turn a small disk read-only of its own (btrfs near full, as it aborts a
// transaction; no cell asks for a read-only disk). A cell it happens in is judged after a remount as any
// other (its names old or new, its box true), but not for its room, its expected outcome or the reason
// its box gives, then done again on a fresh disk with the room past the floor its save had; a set-up it
// happens in is done again too. The table says each time, and takes up to five fresh disks: past them it
// names the cells it did not run, and why, and does not fail for them.
// Prints one table row per save. Needs root, the disk's mkfs program, mount and loop devices (fuse2fs
// and /dev/fuse for the FUSE disk): without them the test is skipped, and fails under CI; without
// /dev/fuse the FUSE disk is skipped under CI too, since a container may simply not offer it.
void RunSmallDiskCases(const ReplaceWriter &writer, const std::string &fileSystem);

// One disk of the table made and mounted alone, for other tables of saves on real disks: its image in
// memory (a tmpfs at scratch + "img/"), mounted at scratch + "disk/"; or "tmpfs" itself there,
// which Remount remounts in place (its pages are all it holds). Besides the table's loop disks and
// "fuse2fs", "ext4_bigalloc": ext4 that gives room in clusters of 64 KiB, mounted only this way. Only
// in a child of root's (RunInChild): Mount gives it a mount namespace of its own, whose end takes the
// loop device with it.
class SmallDiskAlone
{
public:
    SmallDiskAlone();
    ~SmallDiskAlone(); // unmounts
    SmallDiskAlone(const SmallDiskAlone &) = delete;
    SmallDiskAlone &operator=(const SmallDiskAlone &) = delete;
    // "" once mounted, else why not ("unavailable: ..." where this machine cannot make it). The image
    // is imageBytes long where given.
    std::string Mount(const std::string &fileSystem, const std::string &scratch, off_t imageBytes = 0);
    // Unmounted and mounted again: what is read next comes from the disk, not from the cache. "" or
    // why not (also a FUSE server that had to be killed, which loses what it had not yet written).
    // serverKilled: a FUSE disk's server is killed first, as a crash would end it, so that the disk
    // then shows only what was synced.
    std::string Remount(bool serverKilled = false);
    // Root's file "full" on the disk takes every block it still gives (root's reserve too); false
    // where the disk is not then full to the ordinary user. Unfill removes it.
    bool Fill();
    void Unfill();
    const std::string &Root() const; // ends with '/'

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};
// The names left in a folder besides the expected ones. A FUSE disk renames a file removed while open
// to .fuse_hidden… until its last close reaches the server, a moment after the process ends (seconds on
// a busy machine): such names are waited for, with waits doubling from 5 ms while they stay under
// patienceMs.
std::vector<std::string> LeftIn(const std::string &dir, const std::vector<std::string> &expected,
                                int patienceMs = 5000);

// What the tests lack to mount the named disk of the table (root, its mkfs, mount, loop devices), or "".
std::string SmallDiskLacks(const std::string &fileSystem);

// The writer (an append too) over files written in place on a small btrfs disk with quota groups on, the
// user's files and home folder in a subvolume of their own, the user's temporary folder off the disk: a
// hard link, a file in a folder that takes no new file (0555), and another user's file in such a folder.
// Each cell sets a limit on the subvolume, swept from what it holds to twice the new contents past it (on
// what it holds alone, beside a read-only snapshot, in a few cells), and is judged after the disk is
// mounted again: every name old or new, whole; a refusal's box names the quota, and where it says nothing
// changed the quota group counts what it counted before (where the group kept some, the box says what, and
// where boxes of refusals over one old file say the quota may keep its last block, the group keeps it in one
// of them at least: btrfs keeps it only where the limit left room to rewrite it); a failed save's box names
// every file it changed; nothing left behind. A refusal of an append, or of new
// contents that wait in the file itself (a folder that takes no new file), says the room the save needs
// ("about N KiB"), and that is enough: the same save, the limit raised to N KiB past what the subvolume
// then holds, is saved. An append also after earlier lines that end inside a block (which btrfs rewrites
// before it reserves past it) and at a block's end, the limit swept a block at a time up to the new block
// and the records its reservation adds. With the home folder on the disk, the new contents wait there: a
// file-size limit that the old and new contents together pass is met. Beside them: the home folder in
// another subvolume at its own limit (the file's own has none); the same with a file-size limit that only
// a copy outside the file fits (saved), for a file the user may only write (saved), with a limit that the
// file fits and the file's subvolume at half the new contents past what it holds (refused), and failing
// every write (saved); a cache marked no-copy-on-write, a no-copy-on-write file that a snapshot shares,
// and the home folder in the file's limited subvolume with the limit swept from one new copy to one and a
// half past what it holds, each cell beside the same with the home folder off the disk (where the new
// contents wait in the file itself): saved wherever that one was. `only`: just the cells of that check (or
// of those checks, between '|').
// Needs root, mkfs.btrfs and btrfs, mount and loop devices, as RunSmallDiskCases.
void RunQuotaCases(const ReplaceWriter &writer, const std::string &only = "");

} // namespace zntest
