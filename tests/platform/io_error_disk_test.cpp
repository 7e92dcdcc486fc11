// Saves that meet a real I/O error: ext4, xfs and btrfs on a loop device over a FUSE disk of the tests'
// own (support/failing_disk_server) whose chosen byte ranges fail every write with EIO, while the
// journal and the rest of the metadata still write: the disk's free blocks (what a save takes), or the
// old file's first two blocks (what a save in place writes over). The old picture (hard-linked, in a
// folder that takes no new file, another user's, a lone file renamed over; on xfs also one sharing its
// blocks with a reflinked copy) is saved over as the ordinary user by contents shorter across a block
// boundary, as long, longer, or appended to; a few saves also meet a write failing part-way over the
// file, their staged copy read back from the disk, the whole disk failing between Finish and Commit (with
// every cut of the file failing too, and a write over it besides), the read of what they wrote in
// place, once synced, failing (EIO), or their sync failing and the disk then no longer telling the
// file's length (statx and fstat failing): the disk's error, never another program's doing.
// A file root made append-only is appended to with its free blocks failing, the whole disk failing
// before Finish, its staged copy on a second failing disk (the user's temporary folder) read back, or
// the disk filled by another program between Finish and Commit.
// The disk is then read outside the kernel (debugfs, btrfs restore) or mounted again (xfs, and a disk
// whose journal failed). Every name must hold what the one box says it holds, the I/O error named, and
// a save told as done must hold the new contents whole: a sync whose failure is passed over shows here
// as a damaged file with no box. A count of bytes the box says may follow the old contents is judged
// too: a cut the disk did not record, taken for done, shows as a count smaller than what the file holds.
// Beside that table: a file on the FUSE disk itself, which takes no reservation and whose server alone
// knows the file's length, its filled holes unread after their failed sync, or its cut back answered
// and then lost, or its only name removed by another program while the server keeps it open; and an append of
// several pieces to ext4, another program's line landing between two of them before the append's sync fails.
#include "image/cdib.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/disk_support.h"
#include "support/replace_cases.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace io_error_disk_test {

namespace {

using Bytes = std::vector<unsigned char>;
using Ranges = std::vector<std::pair<long long, long long>>; // [begin, end) in bytes of the image

constexpr long kFuseMagic = 0x65735546;
constexpr long long kBlock = 4096;

struct FileSystem
{
    const char *name;
    const char *type; // mount's
    long long imageSize;
    std::string mkfs;    // the command, the image's path appended
    const char *options; // mount's
    std::vector<const char *> tools;
    bool reflinked = false; // the old file shares its blocks with a copy: the save goes the clone way
};

const FileSystem &Find(const std::string &name)
{
    // ext4: its inode tables and journal written by mkfs, so that nothing but the save writes after the
    // mount. btrfs: large enough for data and metadata to have block groups of their own. mkfs.xfs
    // makes no disk under 300 MB outside the environment of its own test suite.
    const std::string xfs =
        "TEST_DIR=/tmp TEST_DEV=/dev/null QA_CHECK_FS=0 mkfs.xfs -q -f -K -b size=4096 -m "
        "reflink=1 -i maxpct=1";
    static const std::vector<FileSystem> systems = {
        {"ext4",
         "ext4",
         16 << 20,
         "mkfs.ext4 -q -F -b 4096 -N 64 -J size=4 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0",
         "loop,nosuid,nodev",
         {"mkfs.ext4", "dumpe2fs", "debugfs", "e2fsck"}},
        {"xfs", "xfs", 20 << 20, xfs, "loop,nosuid,nodev", {"mkfs.xfs", "xfs_db"}},
        {"xfs_reflink", "xfs", 20 << 20, xfs, "loop,nosuid,nodev", {"mkfs.xfs", "xfs_db"}, true},
        {"btrfs",
         "btrfs",
         128 << 20,
         "mkfs.btrfs -q -f -K",
         "loop,nosuid,nodev,nodiscard",
         {"mkfs.btrfs", "btrfs"}},
    };
    for (const FileSystem &fs : systems)
        if (name == fs.name)
            return fs;
    return systems.front();
}

// ---- The cases ----

enum class Kind { HardLink, LockedFolder, OthersFile, LoneFile, AppendOnly };
enum class Length { Shorter, Same, Longer, Appended }; // the new contents against the old
// The old head: its first two blocks. CopysDisk: the free blocks of a second disk, the user's
// temporary folder's, where an append-only file's staged copy waits. Nothing: no block fails.
enum class Failing { FreeBlocks, OldHead, CopysDisk, Nothing };
enum class Writer { Replacement, Bmp, TextAppend };
// WriteFailsPartWay: the second write over the old file fails (EIO), the first having gone through.
// CopyLeavesCache: between Finish and Commit the staged copy is written back and its pages leave the
// cache, as memory pressure would have them: it is read back from the disk. DiskFailsAfterFinish:
// between Finish and Commit every block of the disk starts failing, its journal too;
// DiskFailsBeforeFinish: the same once the new contents are written, before Finish.
// SyncedByAnotherAfterFinish: after Finish every block of the disk starts failing as the save renames
// (the rename waits for it: ext4's journal, committed on its own thread, would otherwise meet the
// failure first on a busy machine, and refuse the rename), and another program syncs the disk between
// the rename and the save's sync of the folder: the journal meets the failure for that program, and
// then answers the save's sync of the folder with success.
// TailLeavesCache: the part past the old end, whose sync failed, leaves the cache before the save reads
// it back to take it back, as memory pressure would have it: ext4 then reads blocks it failed to write
// as zeros.
// CutSyncsFail: the two syncs after the cut that takes back the part past the old end fail (EIO): the
// first reports the failed write of that part, and ext4 then records nothing of the cut, nor, on a
// failing disk, may the second. The cache answers with the cut length; the disk may hold the longer.
// CutSyncedByAnother: that cut waits while another program syncs the disk, which records the length
// the save gave the file; the sync after the cut waits while every block of the disk starts failing
// and that program syncs it again: ext4's journal meets the failure for it, drops the cut, and then
// answers the save's sync with success. PartWayCutSyncedByAnother: the same for the cut after the second
// write over the old file failed (EIO), the first having gone through.
// DiskFillsAfterFinish: between Finish and Commit another program takes every block the user may.
// ReadBackFails: every read of the file once it has been synced fails (EIO), as a disk that fails when
// what was written is read back: the save's own check of what it wrote in place.
// CutsFailAfterFinish: the disk fails after Finish, and every cut of the file fails too (EIO), as where
// the journal met the failure first; the cache still answers with the length the save gave the file.
// PartWayCutFails: the same, and the second write over the old file fails (EIO) besides.
// The disk no longer answering for the file's length (statx and fstat fail with EIO), as a disk that
// shut down: SyncsFailThenLength, every sync of the file failing (EIO), from the cut that takes back
// the part written past its old end on; AppendSyncFailsThenLength, from the failed sync of an append on;
// RoomSyncFailsThenLength, from the failed sync of the room reserved for an append on.
enum class Twist {
    None,
    WriteFailsPartWay,
    CopyLeavesCache,
    DiskFailsAfterFinish,
    DiskFailsBeforeFinish,
    SyncedByAnotherAfterFinish,
    TailLeavesCache,
    CutSyncsFail,
    CutSyncedByAnother,
    PartWayCutSyncedByAnother,
    DiskFillsAfterFinish,
    ReadBackFails,
    CutsFailAfterFinish,
    PartWayCutFails,
    SyncsFailThenLength,
    AppendSyncFailsThenLength,
    RoomSyncFailsThenLength
};

bool LengthUntold(Twist t)
{
    return t == Twist::SyncsFailThenLength || t == Twist::AppendSyncFailsThenLength ||
           t == Twist::RoomSyncFailsThenLength;
}

bool CutSyncedByAnother(Twist t)
{
    return t == Twist::CutSyncedByAnother || t == Twist::PartWayCutSyncedByAnother;
}

bool DiskFails(Twist t)
{
    return t == Twist::DiskFailsAfterFinish || t == Twist::DiskFailsBeforeFinish ||
           t == Twist::SyncedByAnotherAfterFinish || CutSyncedByAnother(t) ||
           t == Twist::CutsFailAfterFinish || t == Twist::PartWayCutFails;
}

struct Cell
{
    Kind kind;
    Length length;
    Failing failing;
    Writer writer;
    Twist twist = Twist::None;
};

const char *KindText(Kind kind)
{
    switch (kind) {
    case Kind::HardLink:
        return "a file with a second hard link";
    case Kind::LockedFolder:
        return "a file in a folder that takes no new file";
    case Kind::OthersFile:
        return "another user's writable file, in a folder that takes no new file";
    case Kind::LoneFile:
        return "a lone file (renamed over)";
    case Kind::AppendOnly:
        return "a file that takes nothing but appends (chattr +a)";
    }
    return "";
}

const char *LengthText(Length length)
{
    switch (length) {
    case Length::Shorter:
        return "shorter, across a block";
    case Length::Same:
        return "as long";
    case Length::Longer:
        return "longer";
    case Length::Appended:
        return "appended to";
    }
    return "";
}

std::string WriterText(const Cell &c)
{
    const char *name = c.writer == Writer::Replacement ? "FileReplacement"
                       : c.writer == Writer::Bmp       ? "BMP save (SaveDibFile)"
                                                       : "text appended (ReplaceFileWithText)";
    switch (c.twist) {
    case Twist::None:
        break;
    case Twist::WriteFailsPartWay:
        return std::string(name) + ", its second write over the file failing";
    case Twist::CopyLeavesCache:
        return std::string(name) + ", its copy read back from the disk";
    case Twist::DiskFailsAfterFinish:
        return std::string(name) + ", the whole disk failing after Finish";
    case Twist::DiskFailsBeforeFinish:
        return std::string(name) + ", the whole disk failing before Finish";
    case Twist::SyncedByAnotherAfterFinish:
        return std::string(name) +
               ", the whole disk failing after Finish, synced by another before the save syncs the folder";
    case Twist::CutSyncsFail:
        return std::string(name) + ", the two syncs after its cut failing";
    case Twist::CutSyncedByAnother:
        return std::string(name) +
               ", the whole disk failing as its cut waits for its sync, synced by another";
    case Twist::PartWayCutSyncedByAnother:
        return std::string(name) + ", its second write over the file failing, the whole disk failing as its "
                                   "cut waits for its sync, synced by another";
    case Twist::TailLeavesCache:
        return std::string(name) + ", the part it failed to write read back from the disk";
    case Twist::DiskFillsAfterFinish:
        return std::string(name) + ", the disk filled by another after Finish";
    case Twist::ReadBackFails:
        return std::string(name) + ", its read-back failing";
    case Twist::CutsFailAfterFinish:
        return std::string(name) + ", the whole disk and every cut failing after Finish";
    case Twist::PartWayCutFails:
        return std::string(name) +
               ", the whole disk, every cut and its second write over failing after Finish";
    case Twist::SyncsFailThenLength:
        return std::string(name) + ", every sync failing, the length untold once cut back";
    case Twist::AppendSyncFailsThenLength:
        return std::string(name) + ", its sync failing, the length untold after";
    case Twist::RoomSyncFailsThenLength:
        return std::string(name) + ", its room's sync failing, the length untold after";
    }
    return name;
}

// Each cell shows a fault that a failed sync passed over would hide: a refusal before any old byte
// changes (free blocks failing), old bytes written over that never reached the disk (the old head),
// the copy read back from the disk, a write failing part-way over the file, the way of a lone file,
// another user's (whose part past the old end is written last) and an append. An append-only file's
// rows each see one step of its way: the append's sync (free blocks failing), the sync of the room
// reserved for it (the disk failing before Finish), the staged copy's sync (its own disk failing, the
// copy read back) and the reservation itself (the disk filled meanwhile). Where the disk no longer
// tells the file's length after a failed sync, what the save cannot know is said so: the cut back of
// the part written past the old end, the append's own bytes taken back, the room reserved for it.
const std::vector<Cell> &CellsOn(const FileSystem &fs)
{
    using K = Kind;
    using L = Length;
    using F = Failing;
    using W = Writer;
    using T = Twist;
    static const std::map<std::string, std::vector<Cell>> cells = {
        {"ext4",
         {{K::HardLink, L::Longer, F::FreeBlocks, W::Replacement},
          {K::HardLink, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement, T::TailLeavesCache},
          {K::OthersFile, L::Longer, F::FreeBlocks, W::Replacement, T::CutSyncsFail},
          {K::OthersFile, L::Longer, F::FreeBlocks, W::Replacement, T::CutSyncedByAnother},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement},
          {K::LockedFolder, L::Shorter, F::OldHead, W::Bmp},
          {K::HardLink, L::Same, F::OldHead, W::Replacement},
          {K::HardLink, L::Longer, F::OldHead, W::Replacement},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement, T::WriteFailsPartWay},
          {K::HardLink, L::Shorter, F::Nothing, W::Replacement, T::PartWayCutSyncedByAnother},
          {K::HardLink, L::Shorter, F::FreeBlocks, W::Replacement, T::CopyLeavesCache},
          {K::OthersFile, L::Longer, F::FreeBlocks, W::Replacement},
          {K::LoneFile, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LoneFile, L::Longer, F::OldHead, W::Replacement, T::DiskFailsAfterFinish},
          {K::LoneFile, L::Longer, F::OldHead, W::Replacement, T::SyncedByAnotherAfterFinish},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement, T::DiskFailsAfterFinish},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement, T::CutsFailAfterFinish},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement, T::PartWayCutFails},
          {K::HardLink, L::Appended, F::FreeBlocks, W::TextAppend},
          {K::AppendOnly, L::Appended, F::FreeBlocks, W::TextAppend},
          {K::AppendOnly, L::Appended, F::FreeBlocks, W::Replacement, T::DiskFailsBeforeFinish},
          {K::AppendOnly, L::Appended, F::CopysDisk, W::Replacement, T::CopyLeavesCache},
          {K::AppendOnly, L::Appended, F::Nothing, W::Replacement, T::DiskFillsAfterFinish},
          {K::HardLink, L::Shorter, F::Nothing, W::Replacement, T::ReadBackFails},
          {K::LockedFolder, L::Longer, F::Nothing, W::Bmp, T::ReadBackFails},
          {K::HardLink, L::Appended, F::Nothing, W::TextAppend, T::ReadBackFails},
          {K::AppendOnly, L::Appended, F::Nothing, W::TextAppend, T::ReadBackFails},
          {K::HardLink, L::Longer, F::Nothing, W::Replacement, T::SyncsFailThenLength},
          {K::HardLink, L::Appended, F::Nothing, W::TextAppend, T::AppendSyncFailsThenLength},
          {K::LockedFolder, L::Appended, F::Nothing, W::TextAppend, T::RoomSyncFailsThenLength}}},
        {"xfs",
         {{K::HardLink, L::Shorter, F::OldHead, W::Replacement},
          {K::HardLink, L::Longer, F::OldHead, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement, T::TailLeavesCache},
          {K::AppendOnly, L::Appended, F::FreeBlocks, W::TextAppend},
          {K::AppendOnly, L::Appended, F::FreeBlocks, W::Replacement, T::DiskFailsBeforeFinish},
          {K::AppendOnly, L::Appended, F::CopysDisk, W::Replacement, T::CopyLeavesCache},
          {K::AppendOnly, L::Appended, F::Nothing, W::Replacement, T::DiskFillsAfterFinish}}},
        {"xfs_reflink",
         {{K::HardLink, L::Longer, F::FreeBlocks, W::Replacement},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement},
          {K::HardLink, L::Shorter, F::OldHead, W::Replacement, T::DiskFailsAfterFinish},
          {K::LockedFolder, L::Shorter, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Shorter, F::Nothing, W::Replacement, T::ReadBackFails}}},
        {"btrfs",
         {{K::HardLink, L::Longer, F::FreeBlocks, W::Replacement},
          {K::HardLink, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Bmp},
          {K::LockedFolder, L::Longer, F::FreeBlocks, W::Replacement, T::TailLeavesCache},
          {K::HardLink, L::Longer, F::Nothing, W::Bmp, T::ReadBackFails}}},
    };
    return cells.at(fs.name);
}

// ---- The contents ----

struct Picture
{
    int side;
    int seed;
};

constexpr Picture kOld = {512, 3}; // 786,486 bytes: 192 blocks and 54 bytes

Picture PictureFor(Length length)
{
    switch (length) {
    case Length::Shorter:
        return {300, 7}; // 270,054 bytes: ends inside a block, 127 blocks before the old end
    case Length::Same:
        return {512, 7};
    case Length::Longer:
        return {600, 7}; // 1,080,054 bytes
    case Length::Appended:
        break;
    }
    return kOld;
}

// Saves a picture painted with a seed as a 24-bit BMP.
bool SavePicture(const std::string &path, Picture p)
{
    CDib dib;
    dib.Create24(p.side, p.side);
    for (int r = 0; r < p.side; ++r)
        for (int c = 0; c < 3 * p.side; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>(r * p.seed + c * 3 + p.seed);
    return dib.SaveDibFile(path);
}

// What an append adds: several blocks of text (or at least `bytes`), as an R(D) report grows.
std::string AppendedText(size_t bytes = 5 * kBlock)
{
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text += zn::Format("%5d  %10.4f  %10.4f  appended\n", line, 0.25 * line, 30.0 + 0.01 * line);
    return text;
}

struct Contents
{
    Bytes old;
    std::map<Length, Bytes> fresh;
};

// ---- The save, as the ordinary user ----

// What memory pressure does to a staged copy: the flusher writes it back, and its pages, clean once
// that is done with (whether or not the writes went through), leave the cache.
void CopyLeavesCache(dev_t device)
{
    for (const std::string &n : zntest::FolderNames("/proc/self/fd")) {
        const int fd = std::atoi(n.c_str());
        struct stat st
        {
        };
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_nlink == 0) {
            (void)!fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
    }
}

// What another program filling the disk does: it takes every block it may, in ever smaller pieces.
bool FillDisk(int fd)
{
    off_t at = 0;
    for (off_t piece = 64 << 20; piece >= kBlock;) {
        if (fallocate(fd, 0, at, piece) == 0)
            at += piece;
        else if (errno == ENOSPC)
            piece /= 2;
        else
            return false;
    }
    return true;
}

// What a disk told to fail every block does: the ranges written to its control file, which is closed.
bool FailEveryBlock(int control)
{
    return write(control, "0 1099511627776\n", 16) == 16 && close(control) == 0;
}

std::string Save(const Cell &c, const std::string &path, const Bytes &fresh, dev_t device, int twistFd,
                 int heldFd = -1);

// The cell's save with no twist of its own, its watched calls failed or held as `faults` says: '1' first
// where one of them came, or always where the other program tells instead (`othersTell`).
std::string SaveUnder(const Cell &c, const std::string &path, const Bytes &fresh, dev_t device, int twistFd,
                      const std::vector<zntest::CallFault> &faults, bool othersTell = false)
{
    zntest::StartCounting(faults);
    Cell plain = c;
    plain.twist = Twist::None;
    const std::string said = Save(plain, path, fresh, device, twistFd);
    const bool came = zntest::StopCounting().failed;
    return (came || othersTell ? "1" : "0") + said.substr(1);
}

// The boxes the save showed, joined, after a first character that is '1' where the cell's twist came
// about (a write failed part-way, the copy left the cache, the disk failed or filled) and '0' where it
// did not. device: the disk saved to, or the copy's where the cell fails that one. twistFd: for a disk that
// fails, the server's control file; for one that fills, the file that fills it. heldFd: where the save's
// sync of the folder waits for another program's sync of the disk.
std::string Save(const Cell &c, const std::string &path, const Bytes &fresh, dev_t device, int twistFd,
                 int heldFd)
{
    if (c.twist == Twist::ReadBackFails) {
        if (const std::string why = zntest::WatchDiskCallsAndReads(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        // The reads of the file after its first sync: no save in place reads it between that sync and
        // its check of what it wrote, but for new contents that wait in the file itself (a folder that
        // takes no new file, on a disk that clones), which are read back before their clone: there the
        // reads after that clone.
        struct statfs disk
        {
        };
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        const bool waitsInFile = c.kind == Kind::LockedFolder && statfs(folder.c_str(), &disk) == 0 &&
                                 (disk.f_type == 0x58465342 || disk.f_type == 0x9123683E); // xfs, btrfs
        std::vector<zntest::CallFault> faults;
        for (const char *call : {"pread", "read"}) {
            zntest::CallFault fault{call, "x.bmp", EIO};
            fault.after = waitsInFile ? "FICLONERANGE x.bmp x.bmp" : "fsync x.bmp";
            faults.push_back(fault);
        }
        return SaveUnder(c, path, fresh, device, twistFd, faults);
    }
    if (LengthUntold(c.twist)) {
        if (const std::string why = zntest::WatchDiskCallsReadsAndStats(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        // The looks at the file's length, failing from a call on, listed before the syncs that fail:
        // a call that a fault fails starts none of the faults after it in the list.
        const auto fromThen = [](const char *call, const char *after) {
            zntest::CallFault fault{call, "x.bmp", EIO};
            fault.after = after;
            return fault;
        };
        const char *from = c.twist == Twist::SyncsFailThenLength         ? "ftruncate x.bmp"
                           : c.twist == Twist::AppendSyncFailsThenLength ? "fsync x.bmp"
                                                                         : "fdatasync x.bmp";
        std::vector<zntest::CallFault> faults = {fromThen("statx", from), fromThen("fstat", from)};
        if (c.twist == Twist::SyncsFailThenLength) {
            faults.push_back({"fdatasync", "x.bmp", EIO});
            faults.push_back({"fsync", "x.bmp", EIO});
        } else {
            faults.push_back(
                {c.twist == Twist::AppendSyncFailsThenLength ? "fsync" : "fdatasync", "x.bmp", EIO, 1});
        }
        return SaveUnder(c, path, fresh, device, twistFd, faults);
    }
    if (c.twist == Twist::TailLeavesCache) {
        if (const std::string why = zntest::WatchDiskCallsAndReads(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        // The first read of the file once its sync failed waits while the other program drops its pages.
        // btrfs syncs the contents waiting in the file whole, the others the part past the old end.
        struct statfs disk
        {
        };
        const bool btrfs =
            statfs(path.substr(0, path.rfind('/') + 1).c_str(), &disk) == 0 && disk.f_type == 0x9123683E;
        zntest::CallFault hold{"pread", "x.bmp", 0, 1};
        hold.after = btrfs ? "fsync x.bmp" : "fdatasync x.bmp";
        hold.heldFd = heldFd;
        return SaveUnder(c, path, fresh, device, twistFd, {hold}, true);
    }
    if (CutSyncedByAnother(c.twist)) {
        // The other program syncs the disk while the cut waits, and fails the disk and syncs it again
        // while the sync after the cut waits. This process's descriptor of the control file goes
        // first, as for the rename's wait below.
        close(twistFd);
        if (const std::string why = zntest::WatchDiskCalls(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        zntest::CallFault cut{"ftruncate", "x.bmp", 0, 1};
        zntest::CallFault sync{"fsync", "x.bmp", 0, 1};
        sync.after = "ftruncate x.bmp";
        cut.heldFd = sync.heldFd = heldFd;
        std::vector<zntest::CallFault> faults = {cut, sync};
        if (c.twist == Twist::PartWayCutSyncedByAnother)
            faults.push_back({"pwrite64", "x.bmp", EIO, 1, 1}); // the second write over the file
        // Whether the cut and its sync waited for it, the other program tells.
        return SaveUnder(c, path, fresh, device, -1, faults, true);
    }
    if (c.twist == Twist::CutSyncsFail) {
        if (const std::string why = zntest::WatchDiskCalls(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        zntest::CallFault fault{"fsync", "x.bmp", EIO, 2};
        fault.after = "ftruncate x.bmp";
        return SaveUnder(c, path, fresh, device, twistFd, {fault});
    }
    if (c.writer == Writer::Bmp) {
        zn::MessageRecorder boxes;
        SavePicture(path, PictureFor(c.length));
        return "0" + zntest::JoinBoxes(boxes.Texts());
    }
    if (c.writer == Writer::TextAppend)
        return "0" + zn::ReplaceFileWithText(path, AppendedText(), true);
    zn::FileReplacement r;
    const bool append = c.length == Length::Appended;
    if (!r.Begin(path, "~zn",
                 append ? zn::FileReplacement::Start::OldContents : zn::FileReplacement::Start::Empty))
        return "0" + r.NotSavedText();
    const std::string text = append ? AppendedText() : std::string();
    const size_t length = append ? text.size() : fresh.size();
    if (std::fwrite(append ? static_cast<const void *>(text.data()) : fresh.data(), 1, length, r.File()) !=
        length)
        r.Fail(errno);
    bool twisted = false;
    if (c.twist == Twist::WriteFailsPartWay) {
        if (const std::string why = zntest::WatchDiskCalls(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        zntest::StartCounting({{"pwrite64", "x.bmp", EIO, 1, 1}}); // the second write over the file
    }
    if (c.twist == Twist::CutsFailAfterFinish || c.twist == Twist::PartWayCutFails) {
        if (const std::string why = zntest::WatchDiskCalls(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        std::vector<zntest::CallFault> faults = {{"ftruncate", "x.bmp", EIO}};
        if (c.twist == Twist::PartWayCutFails)
            faults.push_back({"pwrite64", "x.bmp", EIO, 1, 1});
        zntest::StartCounting(faults);
    }
    if (c.twist == Twist::DiskFailsBeforeFinish) {
        if (!FailEveryBlock(twistFd))
            return "0the disk could not be told to fail";
        twisted = true;
    }
    if (c.twist == Twist::SyncedByAnotherAfterFinish) {
        if (!r.Finish())
            return "0" + r.NotSavedText();
        // The other program fails the disk while the rename waits, and syncs it while the folder's
        // sync waits. This process's descriptor of the control file goes first: closed later, it
        // would take the ranges again and count the refused writes from naught.
        close(twistFd);
        if (const std::string why = zntest::WatchDiskCalls(device); !why.empty())
            return "0the calls cannot be watched: " + why;
        zntest::CallFault rename{"rename", "~zn", 0, 1};
        zntest::CallFault folder{"fsync", "f", 0, 1};
        rename.heldFd = folder.heldFd = heldFd;
        zntest::StartCounting({rename, folder});
        twisted = true; // the other program tells whether both came
    }
    if (c.twist == Twist::CopyLeavesCache || c.twist == Twist::DiskFailsAfterFinish ||
        c.twist == Twist::DiskFillsAfterFinish || c.twist == Twist::CutsFailAfterFinish ||
        c.twist == Twist::PartWayCutFails) {
        if (!r.Finish())
            return "0" + r.NotSavedText();
        if (c.twist == Twist::CopyLeavesCache)
            CopyLeavesCache(device);
        else if (c.twist == Twist::DiskFillsAfterFinish ? !FillDisk(twistFd) : !FailEveryBlock(twistFd))
            return std::string("0the disk could not be ") +
                   (c.twist == Twist::DiskFillsAfterFinish ? "filled" : "told to fail");
        twisted = true;
    }
    const bool saved = r.Commit();
    if (c.twist == Twist::WriteFailsPartWay)
        twisted = zntest::StopCounting().failed;
    else if (c.twist == Twist::CutsFailAfterFinish || c.twist == Twist::PartWayCutFails)
        twisted = zntest::StopCounting().failed && twisted;
    else if (c.twist == Twist::SyncedByAnotherAfterFinish)
        zntest::StopCounting();
    return (twisted ? "1" : "0") + (saved ? std::string() : r.NotSavedText());
}

// ---- The failing disk ----

std::string Sh(const std::string &command, int *rc = nullptr)
{
    std::string out;
    const int status = zntest::Run(command + " 2>&1", &out);
    if (rc)
        *rc = status;
    return out;
}

std::string Q(const std::string &s)
{
    return zntest::ShellQuote(s);
}

std::string OneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r' || c == '|')
            c = c == '|' ? '!' : ' ';
    return text.size() > 400 ? text.substr(0, 400) + "..." : text;
}

// The complement of keep within [0, size).
Ranges Outside(Ranges keep, long long size)
{
    std::sort(keep.begin(), keep.end());
    Ranges out;
    long long at = 0;
    for (const auto &[b, e] : keep) {
        if (b > at)
            out.emplace_back(at, std::min(b, size));
        at = std::max(at, e);
    }
    if (at < size)
        out.emplace_back(at, size);
    return out;
}

// ext4's free blocks, as dumpe2fs reads them off the unmounted image.
Ranges Ext4FreeRanges(const std::string &image, std::string *why)
{
    int rc = 0;
    const std::string out = Sh("dumpe2fs " + Q(image), &rc);
    long long block = 0;
    Ranges free;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Block size:", 0) == 0)
            block = std::atoll(line.c_str() + 11);
        const size_t at = line.find("  Free blocks: ");
        if (at == std::string::npos || line.find_first_not_of(' ') != at + 2)
            continue;
        std::istringstream list(line.substr(at + 15));
        for (std::string item; std::getline(list, item, ',');) {
            long long first = 0, last = 0;
            const int n = std::sscanf(item.c_str(), " %lld-%lld", &first, &last);
            if (n >= 1)
                free.emplace_back(first, (n == 2 ? last : first) + 1);
        }
    }
    if (rc != 0 || block <= 0 || free.empty()) {
        *why = "dumpe2fs read no free blocks: " + OneLine(out);
        return {};
    }
    for (auto &[b, e] : free) {
        b *= block;
        e *= block;
    }
    return free;
}

// xfs's free blocks, as xfs_db reads them off the unmounted image: each allocation group's free
// extents.
Ranges XfsFreeRanges(const std::string &image, std::string *why)
{
    int rc = 0;
    const std::string out =
        Sh("xfs_db -r -c 'sb 0' -c 'p agblocks blocksize' -c 'freesp -d' " + Q(image), &rc);
    long long agBlocks = 0, block = 0;
    Ranges free;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::sscanf(line.c_str(), "agblocks = %lld", &agBlocks);
        std::sscanf(line.c_str(), "blocksize = %lld", &block);
        // "agno agbno len", an extent a line (the histogram's lines have five fields)
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() == 3 && std::all_of(words.begin(), words.end(), [](const std::string &w) {
                return w.find_first_not_of("0123456789") == std::string::npos;
            })) {
            const long long at = std::atoll(words[0].c_str()) * agBlocks + std::atoll(words[1].c_str());
            free.emplace_back(at, at + std::atoll(words[2].c_str()));
        }
    }
    if (rc != 0 || agBlocks <= 0 || block <= 0 || free.empty()) {
        *why = "xfs_db read no free extents: " + OneLine(out);
        return {};
    }
    for (auto &[b, e] : free) {
        b *= block;
        e *= block;
    }
    return free;
}

// Every range of the btrfs image but its metadata and system block groups, the data extents (the old
// file's), the first MiB and the superblock's copy at 64 MiB: free room in the data block groups and
// room not yet given to any group.
Ranges BtrfsFailingRanges(const std::string &image, long long size, std::string *why)
{
    int rc = 0;
    const std::string chunks = Sh("btrfs inspect-internal dump-tree -t chunk " + Q(image), &rc);
    int rc2 = 0;
    const std::string extents = Sh("btrfs inspect-internal dump-tree -t extent " + Q(image), &rc2);
    if (rc != 0 || rc2 != 0) {
        *why = "btrfs inspect-internal dump-tree failed: " + OneLine(chunks + extents);
        return {};
    }
    struct Chunk
    {
        long long logical = 0, length = 0, physical = -1;
        bool data = false;
    };
    std::vector<Chunk> data;
    Ranges keep = {{0, 1 << 20}, {64LL << 20, (64LL << 20) + (64 << 10)}};
    Chunk c;
    bool inChunk = false;
    std::istringstream in(chunks);
    for (std::string line; std::getline(in, line);) {
        const size_t item = line.find("CHUNK_ITEM ");
        if (item != std::string::npos) {
            c = Chunk{};
            c.logical = std::atoll(line.c_str() + item + 11);
            inChunk = true;
            continue;
        }
        if (!inChunk)
            continue;
        const size_t length = line.find("length ");
        if (length != std::string::npos && line.find(" type ") != std::string::npos) {
            c.length = std::atoll(line.c_str() + length + 7);
            c.data =
                line.find("type DATA") != std::string::npos && line.find("METADATA") == std::string::npos;
        }
        const size_t stripe = line.find(" offset ");
        if (line.find("stripe ") != std::string::npos && stripe != std::string::npos) {
            const long long physical = std::atoll(line.c_str() + stripe + 8);
            if (c.data) {
                if (c.physical < 0) {
                    c.physical = physical;
                    data.push_back(c);
                }
            } else {
                keep.emplace_back(physical, physical + c.length);
            }
        }
        if (line.find("item ") != std::string::npos && line.find("CHUNK_ITEM") == std::string::npos)
            inChunk = false;
    }
    std::istringstream ex(extents);
    size_t dataExtents = 0;
    for (std::string line; std::getline(ex, line);) {
        const size_t key = line.find("key (");
        long long logical = 0, length = 0;
        if (key == std::string::npos ||
            std::sscanf(line.c_str() + key, "key (%lld EXTENT_ITEM %lld)", &logical, &length) != 2)
            continue;
        for (const Chunk &d : data)
            if (logical >= d.logical && logical < d.logical + d.length) {
                const long long at = d.physical + logical - d.logical;
                keep.emplace_back(at, at + length);
                ++dataExtents;
            }
    }
    if (data.empty() || dataExtents == 0) {
        *why = "dump-tree found no data block group or no data extent: " + OneLine(chunks);
        return {};
    }
    return Outside(keep, size);
}

// Where the file's bytes [0, end) lie on the disk, as the disk maps them (FIEMAP, synced first): byte
// ranges of the image, on a loop device that starts at the image's start.
Ranges PlacesOf(int fd, long long end, std::string *why)
{
    std::vector<char> buf(sizeof(fiemap) + 32 * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buf.data());
    map->fm_start = 0;
    map->fm_length = static_cast<uint64_t>(end);
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 32;
    Ranges places;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
        *why = std::string("FIEMAP: ") + std::strerror(errno);
        return places;
    }
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        const fiemap_extent &e = map->fm_extents[i];
        const long long from = static_cast<long long>(e.fe_logical);
        const long long to = std::min(end, from + static_cast<long long>(e.fe_length));
        if (to > from)
            places.emplace_back(static_cast<long long>(e.fe_physical),
                                static_cast<long long>(e.fe_physical) + to - from);
    }
    if (places.empty())
        *why = "FIEMAP placed none of the old file's first blocks";
    return places;
}

// What the tests lack for the failing disk, or "".
std::string WhatIsLacking(const FileSystem &fs)
{
    if (geteuid() != 0)
        return "the tests do not run as root, and only root mounts a disk";
    const std::string server = ZN_FAILING_DISK_SERVER;
    if (server.empty())
        return "the failing disk's server was not built (libfuse3-dev was missing)";
    if (access(server.c_str(), X_OK) != 0)
        return "no failing disk server at " + server;
    std::vector<const char *> tools = fs.tools;
    tools.push_back("mount");
    for (const char *tool : tools)
        if (zntest::FindProgram(tool).empty())
            return std::string(tool) + " is not installed (e2fsprogs, xfsprogs, btrfs-progs, mount)";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    return std::string();
}

bool WaitFor(const std::function<bool()> &done, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool whole =
        text.empty() || write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && whole;
}

struct Disk
{
    const FileSystem *fs = nullptr;
    std::string fuse;    // the FUSE server's mount
    std::string image;   // the served file, the loop device's
    std::string control; // the server's "fail"
    std::string root;    // the disk, mounted
    std::string work;    // root's scratch on a tmpfs
    std::string tmp;     // the ordinary user's temporary folder, off the disk
    std::string kept;    // where the server serves a file of its own: what it held, once unmounted
    std::string attr;    // there: the seconds the kernel keeps what the server tells of it, "" for 60
    pid_t server = -1;
};

// The server, a child of this process that dies with it, mounted: "" or why not.
std::string StartServer(Disk &d)
{
    const std::string log = d.work + std::filesystem::path(d.fuse).filename().string() + ".log";
    std::fflush(nullptr);
    const pid_t parent = getpid();
    d.server = fork();
    if (d.server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        if (!d.kept.empty()) {
            const std::string uid = std::to_string(zntest::OrdinaryUid());
            const std::string gid = std::to_string(zntest::OrdinaryGid());
            execl(ZN_FAILING_DISK_SERVER, ZN_FAILING_DISK_SERVER, "file", "x.bmp", uid.c_str(), gid.c_str(),
                  d.kept.c_str(), d.fuse.c_str(), d.attr.empty() ? nullptr : d.attr.c_str(), nullptr);
        }
        const std::string size = std::to_string(d.fs->imageSize);
        execl(ZN_FAILING_DISK_SERVER, ZN_FAILING_DISK_SERVER, size.c_str(), d.fuse.c_str(), nullptr);
        _exit(127);
    }
    if (d.server < 0)
        return "no fork";
    const bool up = WaitFor(
        [&] {
            struct statfs s
            {
            };
            int status = 0;
            if (waitpid(d.server, &status, WNOHANG) == d.server) {
                d.server = -1;
                return true;
            }
            return statfs(d.fuse.c_str(), &s) == 0 && s.f_type == kFuseMagic;
        },
        60); // a busy machine may keep the server from its start for many seconds
    if (up && d.server > 0)
        return std::string();
    const Bytes said = zntest::ReadFileBytes(log);
    return "the failing disk's server did not mount: " + OneLine(std::string(said.begin(), said.end()));
}

// What the save left in the user's temporary folder, each named as a problem and removed.
std::vector<std::string> StraysTakenFrom(const std::string &tmp)
{
    std::vector<std::string> problems;
    for (const std::string &n : zntest::FolderNames(tmp)) {
        problems.push_back("left in TMPDIR: " + n);
        std::filesystem::remove_all(tmp + n);
    }
    return problems;
}

void StopServer(Disk &d)
{
    zntest::WaitUntilNoLoopHolds(d.image);
    if (!WaitFor([&] { return umount2(d.fuse.c_str(), 0) == 0; }, 10))
        umount2(d.fuse.c_str(), MNT_DETACH);
    if (d.server <= 0)
        return;
    int status = 0;
    if (!WaitFor([&] { return waitpid(d.server, &status, WNOHANG) == d.server; }, 10)) {
        kill(d.server, SIGKILL);
        waitpid(d.server, &status, 0);
    }
}

// The image loop-mounted. mount -o loop takes again a loop device that still reads the image, and with
// it the disk a mount of it still holds: the last one must have let it go.
std::string Mount(const Disk &d)
{
    if (!zntest::WaitUntilNoLoopHolds(d.image))
        return "a loop device still held the image a minute after its unmount";
    int rc = 0;
    const std::string out = Sh("mount -t " + std::string(d.fs->type) + " -o " + d.fs->options + " " +
                                   Q(d.image) + " " + Q(d.root),
                               &rc);
    return rc == 0 ? std::string() : "mount failed: " + OneLine(out);
}

// Unmounts the disk and waits for its loop device to let the image go.
std::string Unmount(const Disk &d)
{
    if (!zntest::UnmountWhenIdle(d.root))
        return std::string("umount failed: ") + std::strerror(errno);
    return zntest::WaitUntilNoLoopHolds(d.image) ? std::string() : "the loop device kept the image a minute";
}

bool WriteOld(const std::string &path, const Bytes &old, mode_t mode, bool others)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool whole = write(fd, old.data(), old.size()) == static_cast<ssize_t>(old.size());
    const bool owned =
        (others || fchown(fd, zntest::OrdinaryUid(), zntest::OrdinaryGid()) == 0) && fchmod(fd, mode) == 0;
    return close(fd) == 0 && whole && owned;
}

// A copy of the file that shares its blocks (a reflink), made by root.
bool Reflink(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool cloned = in >= 0 && out >= 0 && ioctl(out, FICLONE, in) == 0;
    if (in >= 0)
        close(in);
    return out >= 0 && close(out) == 0 && cloned;
}

// What chattr +a does (root only).
bool MakeAppendOnly(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool made = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        close(fd);
    return made;
}

// A fresh disk with the case's old file, unmounted: "" or why not. *head gets where the old file's
// first two blocks lie.
std::string MakeOldFile(const Disk &d, Kind kind, const Bytes &old, Ranges *head)
{
    if (!WriteText(d.control, ""))
        return "the server's control file cannot be written";
    int rc = 0;
    std::string out = Sh(d.fs->mkfs + " " + Q(d.image), &rc);
    if (rc != 0)
        return "mkfs failed: " + OneLine(out);
    if (std::string why = Mount(d); !why.empty())
        return why;
    const std::string dir = d.root + "f/";
    const mode_t mode = kind == Kind::HardLink ? 0640 : kind == Kind::OthersFile ? 0666 : 0644;
    if (chmod(d.root.c_str(), 0755) != 0 || mkdir(dir.c_str(), 0755) != 0 ||
        chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        !WriteOld(dir + "x.bmp", old, mode, kind == Kind::OthersFile) ||
        (kind == Kind::HardLink && link((dir + "x.bmp").c_str(), (dir + "second").c_str()) != 0) ||
        (kind == Kind::AppendOnly && !MakeAppendOnly(dir + "x.bmp")) ||
        (d.fs->reflinked && !Reflink(dir + "x.bmp", dir + "twin")))
        return std::string("the old file could not be made: ") + std::strerror(errno);
    std::string why;
    const int fd = open((dir + "x.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    *head = fd >= 0 ? PlacesOf(fd, 2 * kBlock, &why) : Ranges{};
    if (fd >= 0)
        close(fd);
    if (head->empty())
        return "where the old file lies is not known: " + why;
    if ((kind == Kind::LockedFolder || kind == Kind::OthersFile) && chmod(dir.c_str(), 0555) != 0)
        return std::string("the folder could not be locked: ") + std::strerror(errno);
    return Unmount(d);
}

// What the unmounted disk holds at the names in f/: read outside the kernel (ext4, btrfs) or by a
// mount afresh (xfs, and a disk whose journal failed: the mount plays back what it committed). "" or
// why it could not be read; *check gets the file system checker's complaints.
std::string ReadDisk(const Disk &d, bool byMount, std::vector<std::pair<std::string, Bytes>> *files,
                     std::string *check)
{
    int rc = 0;
    const std::string out = d.work + "out/";
    Sh("rm -rf " + Q(out));
    if (mkdir(out.c_str(), 0700) != 0)
        return "no folder for what the disk holds";
    const std::string type = d.fs->type;
    if (type == "xfs" || byMount) {
        if (std::string why = Mount(d); !why.empty())
            return "the disk could not be mounted again: " + why;
        for (const std::string &n : zntest::FolderNames(d.root + "f"))
            files->emplace_back(n, zntest::ReadFileBytes(d.root + "f/" + n));
        return Unmount(d);
    }
    // A journal that aborted (ext4's, which may meet a failed write on its own thread before the save
    // does) leaves what it committed unwritten to its place: a mount plays it back, as the next boot
    // would, and the tools then read what the user will find.
    if (type == "ext4" && Sh("dumpe2fs -h " + Q(d.image)).find("needs_recovery") != std::string::npos) {
        if (std::string why = Mount(d); !why.empty())
            return "the disk could not be mounted to play back its journal: " + why;
        if (std::string why = Unmount(d); !why.empty())
            return why;
    }
    // A copy of the image off the FUSE disk, which the tools read faster.
    const std::string copy = d.work + "copy.img";
    const std::string copied = Sh("cp " + Q(d.image) + " " + Q(copy), &rc);
    if (rc != 0)
        return "the image could not be copied: " + OneLine(copied);
    const std::string said = Sh((type == "ext4" ? "e2fsck -fn " : "btrfs check --readonly ") + Q(copy), &rc);
    if (rc != 0)
        *check = (type == "ext4" ? "e2fsck -fn: " : "btrfs check: ") + OneLine(said);
    const std::string taken = type == "ext4" ? Sh("debugfs -R " + Q("rdump /f " + out) + " " + Q(copy), &rc)
                                             : Sh("btrfs restore " + Q(copy) + " " + Q(out), &rc);
    unlink(copy.c_str());
    std::vector<std::string> names = zntest::FolderNames(out + "f");
    if (rc != 0 || names.empty())
        return "nothing could be taken out of /f: " + OneLine(taken);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        files->emplace_back(n, zntest::ReadFileBytes(out + "f/" + n));
    return std::string();
}

// ---- What the disk holds against what the box says ----

std::string Describe(const Bytes &got, const Bytes &old, const Bytes &fresh)
{
    if (got == old)
        return "old";
    if (got == fresh)
        return "new";
    return zn::Format("%zu bytes: the first %zu old, the first %zu new", got.size(),
                      zntest::CommonPrefix(got, old), zntest::CommonPrefix(got, fresh));
}

// What a box says the file holds, by its words, and whether the bytes agree.
struct Claim
{
    const char *words;
    const char *says;
    std::function<bool(const Bytes &got, const Bytes &old, const Bytes &fresh)> holds;
};

const std::vector<Claim> &Claims()
{
    const auto startsWith = [](const Bytes &got, const Bytes &head) {
        return got.size() > head.size() && zntest::CommonPrefix(got, head) == head.size();
    };
    static const std::vector<Claim> claims = {
        {"Nothing on the disk was changed.", "the old contents",
         [](const Bytes &got, const Bytes &old, const Bytes &) { return got == old; }},
        {". The file is as it was, but ", "the old contents",
         [](const Bytes &got, const Bytes &old, const Bytes &) { return got == old; }},
        {"holds only what was written before the failure", "the start of the new contents",
         [](const Bytes &got, const Bytes &, const Bytes &fresh) {
             return got.size() < fresh.size() && zntest::CommonPrefix(got, fresh) == got.size();
         }},
        {"may hold part of the new contents and part of the old", "part of each, or either",
         [](const Bytes &, const Bytes &, const Bytes &) { return true; }},
        {"the disk failed when it was read back: it may hold these contents whole, or part of them and part "
         "of the old",
         "the new contents, or part of each",
         [](const Bytes &, const Bytes &, const Bytes &) { return true; }},
        // Said where no read showed what the file holds (a disk that fails every call).
        {"could not be cut back: it may hold part of the new contents and part of the old",
         "part of each, or either", [](const Bytes &, const Bytes &, const Bytes &) { return true; }},
        {"it holds the new contents with more bytes after them", "the new contents, then more",
         [startsWith](const Bytes &got, const Bytes &, const Bytes &fresh) {
             return startsWith(got, fresh);
         }},
        {"The file holds its old contents whole, then", "the old contents, then more",
         [startsWith](const Bytes &got, const Bytes &old, const Bytes &) { return startsWith(got, old); }},
        // Said where the sync of those bytes failed: the disk may keep fewer.
        {"The file holds its old contents whole, and may hold up to", "the old contents, then maybe more",
         [startsWith](const Bytes &got, const Bytes &old, const Bytes &) {
             return got == old || startsWith(got, old);
         }},
        {"The file holds its old contents whole, and may hold part of the new ones after them",
         "the old contents, then maybe more",
         [startsWith](const Bytes &got, const Bytes &old, const Bytes &) {
             return got == old || startsWith(got, old);
         }},
        {"it holds either the new contents or what it held before, whole", "the old contents or the new",
         [](const Bytes &got, const Bytes &old, const Bytes &fresh) { return got == old || got == fresh; }},
    };
    return claims;
}

// The free blocks of the unmounted disk, or where the file system keeps none apart, all but its
// metadata (btrfs).
Ranges FreeRanges(const Disk &d, std::string *why)
{
    const std::string type = d.fs->type;
    return type == "ext4"  ? Ext4FreeRanges(d.image, why)
           : type == "xfs" ? XfsFreeRanges(d.image, why)
                           : BtrfsFailingRanges(d.image, d.fs->imageSize, why);
}

// Fails the ranges of the disk's image, from the next mount on: false where the server does not take
// them.
bool SetFailing(const Disk &d, const Ranges &failing, long long *bytes)
{
    std::string ranges;
    for (const auto &[b, e] : failing) {
        ranges += zn::Format("%lld %lld\n", b, e - b);
        *bytes += e - b;
    }
    return WriteText(d.control, ranges);
}

// The second disk, a fresh one of the same kind, mounted with its free blocks failing and a temporary
// folder of the user's ("t/"): "" or why not.
std::string MakeCopysDisk(const Disk &t, long long *failingBytes)
{
    int rc = 0;
    const std::string made = Sh(t.fs->mkfs + " " + Q(t.image), &rc);
    if (rc != 0)
        return "mkfs of the copy's disk failed: " + OneLine(made);
    if (std::string why = Mount(t); !why.empty())
        return why;
    const std::string tmp = t.root + "t";
    if (mkdir(tmp.c_str(), 0700) != 0 ||
        chown(tmp.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
        return std::string("no temporary folder on the copy's disk: ") + std::strerror(errno);
    if (std::string why = Unmount(t); !why.empty())
        return why;
    std::string why;
    const Ranges failing = FreeRanges(t, &why);
    if (failing.empty())
        return why;
    if (!SetFailing(t, failing, failingBytes))
        return "the copy's disk's failing ranges could not be set";
    return Mount(t);
}

// The writes the disk's server refused since its ranges were set.
unsigned long long WritesRefused(const Disk &d)
{
    const Bytes report = zntest::ReadFileBytes(d.control);
    return std::strtoull(
        std::string(report.begin(), report.end()).c_str() + std::min<size_t>(report.size(), 7), nullptr, 10);
}

// Whether what the box says the file holds is what it holds: the first claim found in its words.
void CheckClaim(const std::string &box, const Bytes &got, const Bytes &old, const Bytes &fresh,
                std::vector<std::string> &problems)
{
    const Claim *claim = nullptr;
    for (const Claim &k : Claims())
        if (!claim && box.find(k.words) != std::string::npos)
            claim = &k;
    if (!claim)
        problems.push_back("the box does not say what the file holds");
    else if (!claim->holds(got, old, fresh))
        problems.push_back(std::string("the box says the file holds ") + claim->says + ", yet it holds " +
                           Describe(got, old, fresh));
    // A count of the bytes after the old contents is a claim of its own.
    const std::string then = "The file holds its old contents whole, then ";
    if (const size_t at = box.find(then); at != std::string::npos) {
        const unsigned long long more = std::strtoull(box.c_str() + at + then.size(), nullptr, 10);
        if (got.size() != old.size() + more)
            problems.push_back(zn::Format("the box says %llu bytes follow the old contents, yet the file "
                                          "holds %zu bytes in all",
                                          more, got.size()));
    }
    // So is a count of those it may hold: no more follow.
    const std::string upTo = "The file holds its old contents whole, and may hold up to ";
    if (const size_t at = box.find(upTo); at != std::string::npos && got.size() > old.size()) {
        const unsigned long long most = std::strtoull(box.c_str() + at + upTo.size(), nullptr, 10);
        if (got.size() - old.size() > most)
            problems.push_back(zn::Format("the box says up to %llu bytes may follow the old contents, yet "
                                          "%zu do",
                                          most, got.size() - old.size()));
    }
}

// One case: its table row, then a line "- ..." per problem. t: the copy's disk, for a cell that fails
// it.
std::string RunCase(Disk &d, Disk &t, const Cell &c, const Contents &contents)
{
    const Bytes &old = contents.old;
    const Bytes &fresh = contents.fresh.at(c.length);
    const std::string writer = WriterText(c);
    const bool copysDisk = c.failing == Failing::CopysDisk;
    const char *failingText =
        c.twist == Twist::DiskFailsAfterFinish || c.twist == Twist::SyncedByAnotherAfterFinish
            ? "every block, once finished"
        : c.twist == Twist::CutSyncedByAnother        ? "free blocks, then every block"
        : c.twist == Twist::PartWayCutSyncedByAnother ? "every block, once cut"
        : c.twist == Twist::DiskFailsBeforeFinish     ? "every block, once written"
        : c.failing == Failing::FreeBlocks            ? "free blocks"
        : c.failing == Failing::OldHead               ? "the old file's first 8 KiB"
        : copysDisk                                   ? "the free blocks of the copy's disk"
                                                      : "none";
    const auto failed = [&](const std::string &why) {
        return zn::Format("| %s | %s | %s | %s | %s | set-up failed | | |\n- %s\n", d.fs->name,
                          KindText(c.kind), LengthText(c.length), failingText, writer.c_str(), why.c_str());
    };
    Ranges head;
    if (std::string why = MakeOldFile(d, c.kind, old, &head); !why.empty())
        return failed(why);
    std::string why;
    long long failingBytes = 0;
    if (c.failing == Failing::FreeBlocks || c.failing == Failing::OldHead) {
        const Ranges failing = c.failing == Failing::OldHead ? head : FreeRanges(d, &why);
        if (failing.empty())
            return failed(why);
        if (!SetFailing(d, failing, &failingBytes))
            return failed("the failing ranges could not be set");
    }
    if (copysDisk) {
        if (t.server <= 0)
            return failed("the copy's disk has no server");
        if (std::string m = MakeCopysDisk(t, &failingBytes); !m.empty())
            return failed(m);
    }
    if (std::string m = Mount(d); !m.empty())
        return failed(m);

    const std::string path = d.root + "f/x.bmp";
    const std::string tmp = copysDisk ? t.root + "t/" : d.tmp;
    struct stat disk
    {
    };
    stat(copysDisk ? tmp.c_str() : d.root.c_str(), &disk);
    // The child may not open the control file: it is given a descriptor. The file that fills the disk
    // is root's, outside the folder saved to.
    const int twistFd = DiskFails(c.twist) ? open(d.control.c_str(), O_WRONLY)
                        : c.twist == Twist::DiskFillsAfterFinish
                            ? open((d.root + "filler").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                            : -1;
    // The other program, root: it fails the disk while the save waits at its rename and syncs the disk
    // while the save waits at its sync of the folder, or drops the file's pages from the cache while
    // the save waits to read it back. Its thread starts once the save's child is forked.
    int waits[2] = {-1, -1};
    bool othersDone = false;
    std::thread other;
    const bool withOther = (c.twist == Twist::SyncedByAnotherAfterFinish || CutSyncedByAnother(c.twist) ||
                            c.twist == Twist::TailLeavesCache) &&
                           socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, waits) == 0;
    const auto startOther = [&] {
        if (!withOther)
            return;
        other = std::thread([&] {
            char byte = 0;
            if (c.twist == Twist::TailLeavesCache) {
                if (read(waits[1], &byte, 1) == 1) {
                    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    othersDone = fd >= 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
                    if (fd >= 0)
                        close(fd);
                    (void)!write(waits[1], &byte, 1);
                }
                return;
            }
            const auto syncDisk = [&] {
                const int fd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!syncfs(fd);
                    close(fd);
                }
                return fd >= 0;
            };
            if (read(waits[1], &byte, 1) != 1)
                return;
            // The cut waits while the disk, still failing its free blocks alone, is synced: its journal
            // records the length the save gave the file.
            const bool before = !CutSyncedByAnother(c.twist) || syncDisk();
            if (CutSyncedByAnother(c.twist) &&
                (write(waits[1], &byte, 1) != 1 || read(waits[1], &byte, 1) != 1))
                return;
            // As the save's own process fails it elsewhere: through the control file's descriptor.
            const int control = dup(twistFd);
            const bool failing = control >= 0 && FailEveryBlock(control);
            // The rename waits for the failure, the folder's sync for the other's sync; the cut's sync
            // for both.
            if (c.twist == Twist::SyncedByAnotherAfterFinish &&
                (write(waits[1], &byte, 1) != 1 || read(waits[1], &byte, 1) != 1))
                return;
            othersDone = before && failing && syncDisk();
            (void)!write(waits[1], &byte, 1);
        });
    };
    const std::string said = zntest::RunAsOrdinaryUser(
        [&] {
            alarm(60);
            setenv("TMPDIR", tmp.c_str(), 1);
            return Save(c, path, fresh, disk.st_dev, twistFd, waits[0]);
        },
        startOther);
    if (withOther) {
        shutdown(waits[1], SHUT_RDWR);
        if (other.joinable()) // not where the fork failed
            other.join();
        close(waits[0]);
        close(waits[1]);
    }
    const bool twisted = !said.empty() && said[0] == '1' && (!withOther || othersDone);
    const std::string joined = said.empty() ? said : said.substr(1);
    const unsigned long long refused = WritesRefused(copysDisk ? t : d);
    // A disk whose journal meets the failure before the save does (ext4 commits on a thread of its
    // own, sooner or later on a busy machine) refuses every change after as read-only, though it is
    // still mounted for writing. Whether it does is asked of it before it is unmounted, and only where
    // a box says so: a change tried on a disk still failing could be what fails it.
    const bool saysReadOnly = said.find("The disk is read-only") != std::string::npos;
    const bool refusesChanges = saysReadOnly && [&] {
        const std::string probe = d.root + "probe";
        if (mkdir(probe.c_str(), 0700) == 0) {
            rmdir(probe.c_str());
            return false;
        }
        return errno == EROFS;
    }();
    if (twistFd >= 0)
        close(twistFd); // a disk told to fail goes on failing until it is unmounted
    std::vector<std::string> problems = StraysTakenFrom(tmp);
    if (std::string u = Unmount(d); !u.empty())
        problems.push_back(u);
    WriteText(d.control, "");
    if (copysDisk) {
        if (std::string u = Unmount(t); !u.empty())
            problems.push_back("the copy's disk: " + u);
        WriteText(t.control, "");
    }

    const std::vector<std::string> boxes = zntest::SplitBoxes(joined);
    std::vector<std::pair<std::string, Bytes>> files;
    std::string check;
    const std::string unread = ReadDisk(d, DiskFails(c.twist), &files, &check);
    if (!unread.empty())
        problems.push_back(unread);
    std::vector<std::string> expected = {"x.bmp"};
    if (c.kind == Kind::HardLink)
        expected.push_back("second");
    if (d.fs->reflinked)
        expected.push_back("twin");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    std::string held;
    const Bytes *saved = nullptr;
    for (const auto &[name, bytes] : files) {
        names.push_back(name);
        const std::string what = Describe(bytes, old, fresh);
        held += (held.empty() ? "" : ", ") + name + ": " + what;
        if (name == "twin") {
            if (bytes != old)
                problems.push_back("the reflinked copy no longer holds the old contents: " + what);
        } else if (name[0] == '~') {
            continue; // a temporary: judged below
        } else if (!saved) {
            saved = &bytes;
        } else if (bytes != *saved) {
            problems.push_back("the names hold different contents");
        }
    }
    // A disk that failed to record a rename keeps the temporary it had recorded, and the file
    // system no longer takes a change that would remove it: the box names it. So does a disk that
    // fails as a refused save drops its temporary (ext4's journal, on a busy machine, meets the
    // failure on a thread of its own before the save's sync does, and then refuses every change):
    // the box names what it kept, which holds nothing but what the save wrote.
    const bool oldOrNew =
        boxes.size() == 1 &&
        boxes.front().find("either the new contents or what it held before") != std::string::npos;
    const bool toldKept =
        boxes.size() == 1 && (oldOrNew || boxes.front().find("the disk would not remove "
                                                             "the save's temporar") != std::string::npos);
    if (oldOrNew && boxes.front().find(d.root + "f/~zn") == std::string::npos)
        problems.push_back("the box does not name the save's temporary");
    for (const auto &[n, bytes] : files) {
        if (n.rfind("~zn", 0) != 0)
            continue;
        if (!toldKept || boxes.front().find(d.root + "f/" + n) == std::string::npos)
            problems.push_back("the temporary " + n + " is left, yet the box does not name it");
        else if (zntest::CommonPrefix(bytes, fresh) != bytes.size())
            problems.push_back("the temporary " + n + " left holds what the save did not write");
    }
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) { return n.rfind("~zn", 0) == 0; }),
                names.end());
    if (unread.empty() && names != expected) {
        std::string list;
        for (const std::string &n : names)
            list += " " + n;
        problems.push_back("the folder holds" + list + " (a name lost, or something left behind)");
    }
    if (!check.empty())
        problems.push_back("the disk is not consistent after the save: " + check);
    // A save that clones never writes the old file's blocks, which a copy still shares.
    const bool writesFailing = !(d.fs->reflinked && c.failing == Failing::OldHead) ||
                               c.twist == Twist::DiskFailsAfterFinish ||
                               c.twist == Twist::SyncedByAnotherAfterFinish;
    const bool anyFailing = c.failing != Failing::Nothing;
    if (anyFailing && writesFailing && refused == 0)
        problems.push_back("the disk refused no write: the failing ranges missed the save's blocks");
    if (anyFailing && !writesFailing && refused > 0)
        problems.push_back(
            zn::Format("the save wrote the shared blocks of the old file (%llu writes refused)", refused));
    // A copy whose writes failed is refused before it can leave the cache; a write told to fail
    // part-way must have failed, and a disk told to fail or fill after Finish must have got there.
    if ((c.twist == Twist::WriteFailsPartWay || DiskFails(c.twist) ||
         c.twist == Twist::DiskFillsAfterFinish || c.twist == Twist::ReadBackFails ||
         c.twist == Twist::TailLeavesCache || c.twist == Twist::CutSyncsFail || LengthUntold(c.twist)) &&
        !twisted)
        problems.push_back(
            "the cell's failure never came: no write failed part-way, no read-back failed, or Finish failed");
    // The room Finish took for an append is the append's, whoever fills the disk after.
    if (c.twist == Twist::DiskFillsAfterFinish && twisted && !boxes.empty())
        problems.push_back("the append was refused after Finish: the room it was given went to another");
    // No sync after the cut went through: the file's length on the disk is not known.
    if (c.twist == Twist::CutSyncsFail && twisted && boxes.size() == 1 &&
        (boxes.front().find("The file is as it was") != std::string::npos ||
         boxes.front().find("Nothing on the disk was changed") != std::string::npos))
        problems.push_back("the box says the file is as it was, though no sync after its cut went through");
    if (saved && boxes.empty() && *saved != fresh)
        problems.push_back("no box, yet the file does not hold the new contents whole");
    if (boxes.size() > 1)
        problems.push_back(zn::Format("%zu boxes for one failed save", boxes.size()));
    // No other program touches the file: a box that names one hides the disk's own failure.
    if (joined.find("Another program") != std::string::npos)
        problems.push_back("the box names another program, yet none changed the file");
    // The room reserved for an append that the disk no longer answers for stays taken: told, not
    // "nothing changed".
    if (c.twist == Twist::RoomSyncFailsThenLength && twisted &&
        (boxes.size() != 1 || boxes.front().find("the disk kept") == std::string::npos))
        problems.push_back("the box does not tell the room the append's reservation keeps");
    // What failed is a read, after every write and sync went through: the box says so, and the disk
    // holds the new contents whole.
    if (c.twist == Twist::ReadBackFails && twisted) {
        if (boxes.size() != 1 ||
            boxes.front().find("the disk failed when it was read back") == std::string::npos)
            problems.push_back("the box does not tell the disk failed when the file was read back");
        if (saved && *saved != fresh)
            problems.push_back("the read-back failed, yet the file does not hold the new contents whole");
    }
    if (saved && !boxes.empty()) {
        const std::string &box = boxes.front();
        if (box.find("Input/output error") == std::string::npos && !refusesChanges)
            problems.push_back(saysReadOnly ? "the box says the disk is read-only, yet it takes a change"
                                            : "the box does not name the I/O error");
        if (box.find(path) == std::string::npos)
            problems.push_back("the box does not name the file");
        CheckClaim(box, *saved, old, fresh, problems);
    }
    std::string row = zn::Format("| %s | %s | %s | %s | %s | %s | %llu (%lld KiB failing) | %s |\n",
                                 d.fs->name, KindText(c.kind), LengthText(c.length), failingText,
                                 writer.c_str(), unread.empty() ? held.c_str() : "unread", refused,
                                 failingBytes / 1024, OneLine(joined).c_str());
    for (const std::string &p : problems)
        row += "- " + p + "\n";
    return row;
}

// The disk's places in the scratch folder, in a child of root's given a mount namespace of its own:
// "" or why not ("unavailable: ..." where it can have none).
std::string LayOut(Disk &d, const std::string &scratch)
{
    if (!zntest::MountsOfItsOwn())
        return std::string("unavailable: no mount namespace: ") + std::strerror(errno);
    // The loop device names its file by its real path.
    const std::string real = std::filesystem::weakly_canonical(scratch).string() + "/";
    d.work = real + "work/";
    d.fuse = real + "fuse";
    d.image = d.fuse + "/disk";
    d.control = d.fuse + "/fail";
    d.root = real + "disk/";
    d.tmp = real + "tmp/";
    // The scratch on a tmpfs: the offline copies and what is taken out never wait for a real disk.
    if (mkdir(d.work.c_str(), 0700) != 0 ||
        mount("tmpfs", d.work.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=400m,mode=0700") != 0 ||
        mkdir(d.fuse.c_str(), 0700) != 0 || mkdir(d.root.c_str(), 0755) != 0 ||
        mkdir(d.tmp.c_str(), 0700) != 0 ||
        chown(d.tmp.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
        return std::string("set-up failed: ") + std::strerror(errno);
    return std::string();
}

// Every case on one file system, in a child of root's with a mount namespace of its own. The alarm ends
// a table that hangs; under the sanitizers on a busy machine ext4's whole table took two minutes.
std::string OnFailingDisk(const FileSystem &fs, const std::string &scratch, const Contents &contents)
{
    alarm(zntest::kUnderSanitizers ? 300 : 150);
    Disk d;
    d.fs = &fs;
    if (std::string why = LayOut(d, scratch); !why.empty())
        return why + "\n";
    const std::string real = std::filesystem::weakly_canonical(scratch).string() + "/";
    if (std::string why = StartServer(d); !why.empty())
        return "unavailable: " + why + "\n";
    // The second disk, for the cells whose staged copy waits on a disk that fails.
    Disk t;
    t.fs = &fs;
    t.fuse = real + "fuse2";
    t.image = t.fuse + "/disk";
    t.control = t.fuse + "/fail";
    t.root = real + "disk2/";
    t.work = d.work;
    const std::vector<Cell> &cells = CellsOn(fs);
    if (std::any_of(cells.begin(), cells.end(),
                    [](const Cell &c) { return c.failing == Failing::CopysDisk; })) {
        if (mkdir(t.fuse.c_str(), 0700) != 0 || mkdir(t.root.c_str(), 0755) != 0)
            return std::string("set-up failed: ") + std::strerror(errno) + "\n";
        if (std::string why = StartServer(t); !why.empty())
            return "unavailable: " + why + "\n";
    }
    std::string rows;
    // ext4's journal, committed on its own thread (or for another program's sync, which a busy machine
    // runs often), may meet a failure before the save's step the cell fails the disk at, and refuse
    // that step (a write over the old bytes answered "read-only", say, on a slow machine): the box is judged all the same, and the cell is done again, a few times at most, for
    // the step it is there for.
    const auto onlyNotCome = [](const std::string &row) {
        const std::string notCome = "\n- the cell's failure never came";
        const size_t at = row.find("\n- ");
        return at != std::string::npos && row.compare(at, notCome.size(), notCome) == 0 &&
               row.find("\n- ", at + 1) == std::string::npos;
    };
    for (const Cell &c : cells) {
        std::string row = RunCase(d, t, c, contents);
        for (int again = 0; again < 4 && DiskFails(c.twist) && onlyNotCome(row); ++again)
            row = RunCase(d, t, c, contents);
        rows += row;
    }
    if (t.server > 0)
        StopServer(t);
    StopServer(d);
    umount2(d.work.c_str(), MNT_DETACH);
    return rows;
}

// ---- The failing disk's own file ----

// A file on the FUSE disk itself (the server's own file, in a folder that takes no new file from the
// user): a disk that takes no reservation, keeps no block map, and whose server alone knows the file's
// length. What the file holds is what the server kept once unmounted.
// HolesUnread: a sparse file saved over by contents as long, the sync of its filled holes failing
// (EIO), then every read of it: holes that cannot be read back are the disk's doing, left filled and
// told as room it kept. CutLost: a file saved over by longer contents, the sync of the part past its
// old end failing (EIO), the cut back answered as done but lost at its sync: the length the server
// has, not the one the cache was answered with, tells what the file holds.
enum class OwnFile { HolesUnread, CutLost };

// Bytes none of which is zero, by a seed.
Bytes Pattern(size_t size, size_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(1 + (i * seed + i / 4096) % 255);
    return b;
}

// The file replaced by `fresh`: "" where saved, else what the box says.
std::string Replace(const std::string &path, const Bytes &fresh)
{
    zn::FileReplacement r;
    if (!r.Begin(path, "~zn", zn::FileReplacement::Start::Empty))
        return r.NotSavedText();
    if (std::fwrite(fresh.data(), 1, fresh.size(), r.File()) != fresh.size())
        r.Fail(errno);
    return r.Commit() ? std::string() : r.NotSavedText();
}

// The one box of a failed save that met the disk's error alone: its problems, or none.
std::vector<std::string> DisksErrorProblems(const std::vector<std::string> &boxes, const std::string &path,
                                            const Bytes &got, const Bytes &old, const Bytes &fresh)
{
    if (boxes.size() != 1)
        return {zn::Format("%zu boxes, not one", boxes.size())};
    const std::string &box = boxes.front();
    std::vector<std::string> problems;
    if (box.find("Input/output error") == std::string::npos)
        problems.push_back("the box does not name the I/O error");
    if (box.find(path) == std::string::npos)
        problems.push_back("the box does not name the file");
    if (box.find("Another program") != std::string::npos)
        problems.push_back("the box names another program, yet none changed the file");
    CheckClaim(box, got, old, fresh, problems);
    long long more = -1;
    const long long past = static_cast<long long>(got.size()) - static_cast<long long>(old.size());
    const size_t then = box.find("whole, then ");
    if (then != std::string::npos && std::sscanf(box.c_str() + then, "whole, then %lld bytes", &more) == 1 &&
        more != past)
        problems.push_back(zn::Format(
            "the box tells %lld bytes after the old contents, yet the file holds %lld more", more, past));
    return problems;
}

std::string OwnFileRow(Disk &d, OwnFile c)
{
    const bool holes = c == OwnFile::HolesUnread;
    const char *what = holes ? "a sparse file, as long: its filled holes' sync fails, then every read of it"
                             : "longer: the sync past its old end fails, its cut back answered and lost";
    // 256 KiB whose middle half was never written, or 128 KiB written whole.
    Bytes old = Pattern(holes ? 256 << 10 : 128 << 10, 3);
    Ranges written = {{0, static_cast<long long>(old.size())}};
    if (holes) {
        std::fill(old.begin() + (64 << 10), old.begin() + (192 << 10), 0);
        written = {{0, 64 << 10}, {192 << 10, 256 << 10}};
    }
    const Bytes fresh = Pattern(holes ? 256 << 10 : 192 << 10, 7);
    d.kept = d.work + "kept";
    unlink(d.kept.c_str());
    if (std::string why = StartServer(d); !why.empty())
        return "unavailable: " + why + "\n";
    const std::string path = d.fuse + "/x.bmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool made = fd >= 0;
    for (const auto &[from, to] : written)
        made = made && pwrite(fd, old.data() + from, static_cast<size_t>(to - from), from) == to - from;
    made = fd >= 0 && close(fd) == 0 && made && (holes || WriteText(d.control, "lose cuts\n"));
    struct stat disk
    {
    };
    if (!made || stat(d.fuse.c_str(), &disk) != 0) {
        StopServer(d);
        return zn::Format("| %s | set-up failed | |\n- the old file could not be made: %s\n", what,
                          std::strerror(errno));
    }
    const std::string said = zntest::RunAsOrdinaryUser([&]() -> std::string {
        alarm(60);
        setenv("TMPDIR", d.tmp.c_str(), 1);
        if (const std::string why = zntest::WatchDiskCallsAndReads(disk.st_dev); !why.empty())
            return "0the calls cannot be watched: " + why;
        // The reads from the failed sync on, listed before it: a call that a fault fails starts none
        // of the faults after it in the list.
        std::vector<zntest::CallFault> faults;
        for (const char *call : {"pread", "read"}) {
            zntest::CallFault fault{call, "x.bmp", EIO};
            fault.after = "fdatasync x.bmp";
            if (holes)
                faults.push_back(fault);
        }
        faults.push_back({"fdatasync", "x.bmp", EIO, 1});
        zntest::StartCounting(faults);
        const std::string box = Replace(path, fresh);
        return (zntest::StopCounting().failed ? "1" : "0") + box;
    });
    std::vector<std::string> problems = StraysTakenFrom(d.tmp);
    StopServer(d);
    const Bytes got = zntest::ReadFileBytes(d.kept);
    const std::string box = said.empty() ? said : said.substr(1);
    if (said.empty() || said[0] != '1')
        problems.push_back("the row's failure never came: no sync failed");
    const std::vector<std::string> boxes = zntest::SplitBoxes(box);
    for (const std::string &p : DisksErrorProblems(boxes, path, got, old, fresh))
        problems.push_back(p);
    if (holes && got != old)
        problems.push_back("the file does not hold its old bytes: " + Describe(got, old, fresh));
    // The filled holes, unread, stay filled: the room they took is the disk's to tell, not nothing.
    if (holes && boxes.size() == 1 && boxes.front().find("the disk kept") == std::string::npos)
        problems.push_back("the box does not tell the room its filled holes keep");
    std::string row =
        zn::Format("| %s | %s | %s |\n", what, Describe(got, old, fresh).c_str(), OneLine(box).c_str());
    for (const std::string &p : problems)
        row += "- " + p + "\n";
    return row;
}

// Another program removes the file's only name while a save writes over it (held at its first sync):
// the server keeps the file, open, with no name, and the kernel's look at it (fstat) then fails. The
// name leads nowhere and no path leads to the file, so the box says the save failed and that where
// these contents are is not known, never that they are in the file under another name or at a place.
std::string RemovedRow(Disk &d)
{
    const char *what =
        "longer: its only name removed by another program before its first sync, the file kept";
    const Bytes old = Pattern(128 << 10, 3), fresh = Pattern(192 << 10, 7);
    d.kept = d.work + "kept";
    unlink(d.kept.c_str());
    d.attr = "0"; // the file as the server tells it after the removal, not as the kernel last heard
    const std::string why = StartServer(d);
    d.attr.clear();
    if (!why.empty())
        return "unavailable: " + why + "\n";
    const std::string path = d.fuse + "/x.bmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool made = fd >= 0 && pwrite(fd, old.data(), old.size(), 0) == static_cast<ssize_t>(old.size());
    struct stat disk
    {
    };
    int held[2] = {-1, -1};
    if (fd < 0 || close(fd) != 0 || !made || stat(d.fuse.c_str(), &disk) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0) {
        StopServer(d);
        return zn::Format("| %s | set-up failed | |\n- the old file could not be made: %s\n", what,
                          std::strerror(errno));
    }
    // The other program, root: once the save waits at its sync, the name goes. Its thread starts once
    // the save's child is forked.
    bool removed = false;
    std::thread other;
    const std::string said = zntest::RunAsOrdinaryUser(
        [&]() -> std::string {
            alarm(60);
            setenv("TMPDIR", d.tmp.c_str(), 1);
            if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty())
                return "the calls cannot be watched: " + why;
            zntest::CallFault hold{"fdatasync", "x.bmp", 0, 1};
            hold.heldFd = held[0];
            zntest::StartCounting({hold});
            const std::string box = Replace(path, fresh);
            zntest::StopCounting();
            return box;
        },
        [&] {
            other = std::thread([&] {
                char byte = 0;
                if (read(held[1], &byte, 1) == 1) {
                    removed = unlink(path.c_str()) == 0;
                    (void)!write(held[1], &byte, 1);
                }
            });
        });
    shutdown(held[1], SHUT_RDWR);
    if (other.joinable()) // not where the fork failed
        other.join();
    close(held[0]);
    close(held[1]);
    std::vector<std::string> problems = StraysTakenFrom(d.tmp);
    StopServer(d);
    const Bytes got = zntest::ReadFileBytes(d.kept);
    if (!removed)
        problems.push_back("the row's removal never came");
    const std::vector<std::string> boxes = zntest::SplitBoxes(said);
    if (boxes.size() != 1)
        problems.push_back(zn::Format("%zu boxes, not one", boxes.size()));
    else if (boxes.front().find(path +
                                " was not saved.\r\nThe file was moved, renamed or removed while it was "
                                "being saved: where these contents are is not known.") == std::string::npos)
        problems.push_back("the box does not say that where these contents are is not known");
    if (said.find("these contents are in it") != std::string::npos)
        problems.push_back("the box promises these contents in a file no path leads to");
    std::string row =
        zn::Format("| %s | %s | %s |\n", what, Describe(got, old, fresh).c_str(), OneLine(said).c_str());
    for (const std::string &p : problems)
        row += "- " + p + "\n";
    return row;
}

std::string OnTheDisksOwnFile(const std::string &scratch)
{
    alarm(120);
    Disk d;
    if (std::string why = LayOut(d, scratch); !why.empty())
        return why + "\n";
    std::string rows;
    for (OwnFile c : {OwnFile::HolesUnread, OwnFile::CutLost})
        rows += OwnFileRow(d, c);
    rows += RemovedRow(d);
    umount2(d.work.c_str(), MNT_DETACH);
    return rows;
}

// ---- An append of several pieces ----

// A report appended to in place (a hard-linked file on ext4) by 2.5 MiB of text, which the save writes
// in pieces of 1 MiB: another program's line appended between two of them (the save's second write held
// until it is), then the append's sync failing (EIO): nothing of the other program's is cut (the pieces
// after its line, the file's last bytes, may be), and the box says another program changed the file;
// with no other program, the sync failing: taken back whole;
// with no failure: saved whole.
struct LongAppend
{
    bool another;
    bool syncFails;
};

constexpr const char kTheirs[] = "another program's line, appended between the save's writes\n";

std::string LongAppendRow(Disk &d, LongAppend c, const Bytes &old, const std::string &text)
{
    const char *what = c.another     ? "another program appends between its pieces, then its sync fails"
                       : c.syncFails ? "its sync fails"
                                     : "nothing fails";
    const auto failed = [&](const std::string &why) {
        return zn::Format("| %s | set-up failed | |\n- %s\n", what, why.c_str());
    };
    Ranges head;
    if (std::string why = MakeOldFile(d, Kind::HardLink, old, &head); !why.empty())
        return failed(why);
    if (std::string why = Mount(d); !why.empty())
        return failed(why);
    const std::string path = d.root + "f/x.bmp";
    struct stat disk
    {
    };
    stat(d.root.c_str(), &disk);
    const std::string theirs = kTheirs;
    const std::string said = zntest::RunAsOrdinaryUser([&]() -> std::string {
        alarm(60);
        setenv("TMPDIR", d.tmp.c_str(), 1);
        int held[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0)
            return "0no socket";
        // The other program: a thread started before the watch, which takes the saving thread alone.
        bool appended = false;
        std::thread other([&] {
            char byte = 0;
            if (read(held[1], &byte, 1) != 1)
                return;
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            appended =
                fd >= 0 && write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
            if (fd >= 0)
                close(fd);
            (void)!write(held[1], &byte, 1);
        });
        std::string box;
        if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty()) {
            box = "the calls cannot be watched: " + why;
        } else {
            std::vector<zntest::CallFault> faults;
            if (c.another) {
                zntest::CallFault second{"pwrite", "x.bmp"};
                second.skip = 1;
                second.times = 1;
                second.heldFd = held[0];
                faults.push_back(second);
            }
            if (c.syncFails)
                faults.push_back({"fsync", "x.bmp", EIO, 1});
            zntest::StartCounting(faults);
            box = zn::ReplaceFileWithText(path, text, true);
            zntest::StopCounting();
        }
        shutdown(held[0], SHUT_RDWR); // the other program waits no more
        other.join();
        close(held[0]);
        close(held[1]);
        return (appended ? "1" : "0") + box;
    });
    std::vector<std::string> problems = StraysTakenFrom(d.tmp);
    if (std::string why = Unmount(d); !why.empty())
        problems.push_back(why);
    std::vector<std::pair<std::string, Bytes>> files;
    std::string check;
    if (std::string why = ReadDisk(d, false, &files, &check); !why.empty())
        problems.push_back(why);
    if (!check.empty())
        problems.push_back("the disk is not consistent after the save: " + check);
    Bytes whole = old;
    whole.insert(whole.end(), text.begin(), text.end());
    const Bytes got = files.empty() ? Bytes() : files.front().second;
    if (files.size() != 2 || files[0].first != "second" || files[1].first != "x.bmp" ||
        files[0].second != files[1].second)
        problems.push_back("the names are not the two of the file, holding the same");
    const std::string box = said.empty() ? said : said.substr(1);
    const std::vector<std::string> boxes = zntest::SplitBoxes(box);
    std::string held = Describe(got, old, whole);
    if (c.another) {
        // Where the other program's line landed, and the file without it.
        const auto at = std::search(got.begin(), got.end(), theirs.begin(), theirs.end());
        const auto from = static_cast<size_t>(at - got.begin());
        Bytes without = got;
        if (at != got.end())
            without.erase(without.begin() + static_cast<long>(from),
                          without.begin() + static_cast<long>(from + theirs.size()));
        held = at == got.end() ? held + ", without the other program's line"
                               : zn::Format("the old contents, then the append with the other program's line "
                                            "%zu bytes into it",
                                            from - old.size());
        if (said.empty() || said[0] != '1')
            problems.push_back("the other program's moment never came: the save's second write was not held");
        else if (at == got.end())
            problems.push_back("the other program's line was cut");
        // The append's pieces after the line are its own last bytes, which it may take back.
        else if ((without != whole && !(at + static_cast<long>(theirs.size()) == got.end() &&
                                        zntest::CommonPrefix(without, whole) == without.size())) ||
                 from <= old.size() || from >= whole.size())
            problems.push_back("the other program's line does not lie between the append's pieces: " + held);
        if (boxes.size() != 1 || boxes.front().find("Another program") == std::string::npos ||
            boxes.front().find("Input/output error") == std::string::npos)
            problems.push_back("the box does not tell the I/O error and another program's change");
    } else if (c.syncFails) {
        if (got != old)
            problems.push_back("the append failed, yet the file does not hold its old contents");
        if (boxes.size() != 1 ||
            boxes.front().find("Input/output error. Nothing on the disk was changed.") == std::string::npos)
            problems.push_back("the box does not tell the I/O error and the file as it was");
    } else {
        if (got != whole)
            problems.push_back("saved, yet the file does not hold the old contents and the append whole");
        if (!boxes.empty())
            problems.push_back("a box, yet nothing failed");
    }
    std::string row = zn::Format("| %s | %s | %s |\n", what, held.c_str(), OneLine(box).c_str());
    for (const std::string &p : problems)
        row += "- " + p + "\n";
    return row;
}

std::string WithLongAppends(const std::string &scratch, const Bytes &old, const std::string &text)
{
    alarm(150);
    Disk d;
    d.fs = &Find("ext4");
    if (std::string why = LayOut(d, scratch); !why.empty())
        return why + "\n";
    if (std::string why = StartServer(d); !why.empty())
        return "unavailable: " + why + "\n";
    std::string rows;
    for (LongAppend c : {LongAppend{true, true}, LongAppend{false, true}, LongAppend{false, false}})
        rows += LongAppendRow(d, c, old, text);
    StopServer(d);
    umount2(d.work.c_str(), MNT_DETACH);
    return rows;
}

// A child's table printed under its head, each row's problems a failure; `rows` rows expected. False
// where the child could not make its disk (it said "unavailable: ...").
bool PrintRows(const std::string &out, const std::string &head, size_t rows)
{
    if (out.rfind("unavailable: ", 0) == 0)
        return false;
    std::printf("%s", head.c_str());
    std::string row, problems;
    const auto failRow = [&] {
        if (!problems.empty())
            ADD_FAILURE() << "in " << row << problems;
        problems.clear();
    };
    size_t start = 0, seen = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        std::printf("%s\n", line.c_str());
        if (line.rfind("- ", 0) == 0) {
            problems += "\n" + line.substr(2);
            continue;
        }
        failRow();
        if (line.rfind("| ", 0) == 0) {
            row = line;
            ++seen;
        } else {
            ADD_FAILURE() << line;
        }
    }
    failRow();
    if (start < out.size())
        ADD_FAILURE() << out.substr(start);
    EXPECT_EQ(seen, rows) << "a case did not report";
    return true;
}

class SavingMeetsAnIoError : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SavingMeetsAnIoError, EveryNameHoldsWhatTheBoxSays)
{
    const FileSystem &fs = Find(GetParam());
    const std::string lack = WhatIsLacking(fs);
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the failing " << fs.name << " disk cannot be made under CI: " << lack;
        GTEST_SKIP() << "the failing " << fs.name << " disk cannot be made: " << lack;
    }
    Contents contents;
    {
        zntest::ScratchDir dir;
        zn::MessageRecorder quiet;
        ASSERT_TRUE(SavePicture(dir.File("old.bmp"), kOld));
        contents.old = zntest::ReadFileBytes(dir.File("old.bmp"));
        for (Length length : {Length::Shorter, Length::Same, Length::Longer}) {
            ASSERT_TRUE(SavePicture(dir.File("new.bmp"), PictureFor(length)));
            contents.fresh[length] = zntest::ReadFileBytes(dir.File("new.bmp"));
        }
        const std::string text = AppendedText();
        contents.fresh[Length::Appended] = contents.old;
        contents.fresh[Length::Appended].insert(contents.fresh[Length::Appended].end(), text.begin(),
                                                text.end());
    }
    ASSERT_EQ(contents.old.size(), 786486u);
    ASSERT_EQ(contents.fresh[Length::Shorter].size(), 270054u);
    ASSERT_EQ(contents.fresh[Length::Same].size(), contents.old.size());
    ASSERT_NE(contents.fresh[Length::Same], contents.old);
    ASSERT_EQ(contents.fresh[Length::Longer].size(), 1080054u);

    const mode_t umaskBefore = umask(022);
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out = zntest::RunInChild([&] { return OnFailingDisk(fs, scratch.Path(), contents); });
    umask(umaskBefore);
    const std::string head =
        zn::Format("Saves over a %zu-byte picture on %s whose chosen blocks fail every write with EIO:\n"
                   "| fs | case | new contents | failing | writer | the disk holds | writes refused | box |\n"
                   "|---|---|---|---|---|---|---|---|\n",
                   contents.old.size(), fs.name);
    if (!PrintRows(out, head, CellsOn(fs).size())) {
        if (zntest::RunningUnderCi())
            FAIL() << "the failing " << fs.name << " disk cannot be made under CI: " << out;
        GTEST_SKIP() << "the failing " << fs.name << " disk cannot be made: " << out;
    }
}

INSTANTIATE_TEST_SUITE_P(OnRealDisks, SavingMeetsAnIoError,
                         ::testing::Values("ext4", "xfs", "xfs_reflink", "btrfs"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// The child's table on the failing disk, printed; the test skipped (failed under CI) where the disk
// cannot be made. Last in a test: a skip here ends the test.
void OnTheFailingDisk(const char *what, const std::string &head, size_t rows,
                      const std::function<std::string(const std::string &scratch)> &run)
{
    const std::string lack = WhatIsLacking(Find("ext4"));
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << what << " cannot be made under CI: " << lack;
        GTEST_SKIP() << what << " cannot be made: " << lack;
    }
    const mode_t umaskBefore = umask(022);
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out = zntest::RunInChild([&] { return run(scratch.Path()); });
    umask(umaskBefore);
    if (!PrintRows(out, head, rows)) {
        if (zntest::RunningUnderCi())
            FAIL() << what << " cannot be made under CI: " << out;
        GTEST_SKIP() << what << " cannot be made: " << out;
    }
}

TEST(SavingOnTheFailingDiskItself, OnRealDisks)
{
    OnTheFailingDisk("the failing disk's own file",
                     "Saves over the FUSE disk's own file, in a folder that takes no new file, as the "
                     "ordinary user:\n| case | the file holds | box |\n|---|---|---|\n",
                     3u, OnTheDisksOwnFile);
}

TEST(LongAppendMeetsAnIoError, OnRealDisks)
{
    Bytes old;
    {
        zntest::ScratchDir dir;
        zn::MessageRecorder quiet;
        ASSERT_TRUE(SavePicture(dir.File("old.bmp"), kOld));
        old = zntest::ReadFileBytes(dir.File("old.bmp"));
    }
    const std::string text = AppendedText(5 << 19); // 2.5 MiB: three pieces
    OnTheFailingDisk("the ext4 disk",
                     "Appends of 2.5 MiB in place to a hard-linked file on ext4, as the ordinary user:\n"
                     "| case | the disk holds | box |\n|---|---|---|\n",
                     3u, [&](const std::string &scratch) { return WithLongAppends(scratch, old, text); });
}

} // namespace

} // namespace io_error_disk_test
