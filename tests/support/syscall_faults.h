// Fails one chosen call of a save that changes a disk, as SQLite's I/O-error tests fail theirs. Each
// such call of the watched thread stops in the kernel (seccomp user notification) until a supervisor
// thread lets it run or answers it with an error. A symbol of our own in front of write or fsync would
// miss most of them: glibc's stdio calls its own write inside libc, out of reach of interposition.
#pragma once

#include <cerrno>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zntest {

// Watches the calling thread's calls that change a disk: a write of any kind, fsync, fdatasync,
// syncfs, fallocate, ftruncate, copy_file_range, sendfile and a FICLONE / FICLONERANGE ioctl on a file
// of the disk `device`; every truncate, rename, link and unlink. An lseek for a hole or data and a
// FIEMAP ioctl stop too but are never counted: they run, or are answered as AnswerHolesAsZfs or
// AnswerMapEndingAt says. So does an lseek that asks where the descriptor is (SEEK_CUR by 0, how a save
// reads where a write at the file's end landed): never counted, it runs unless a CallFault naming
// "lseek" fails it (a fault of every call, "", takes none).
// The watch cannot be taken off: call it in a child process that ends after the save. "" once
// watching, else why not.
std::string WatchDiskCalls(dev_t device);

// The same, and the thread's reads of a file of `device` besides (read, pread64, readv, preadv,
// preadv2), as a disk that fails when a file is read back: a read is never counted (failAt and
// CountedCalls see the calls that change a disk alone), but a CallFault naming it fails or holds it.
std::string WatchDiskCallsAndReads(dev_t device);

// The same, and the thread's looks at a file besides, as a disk that no longer answers: fstat (glibc's
// is newfstatat of the descriptor with an empty path), "fstatat" (newfstatat of a path) and statx (of a
// descriptor or a path), a path named by its last part. Like a read, never counted; a CallFault naming
// one fails or holds it.
std::string WatchDiskCallsReadsAndStats(dev_t device);

// While on, the watched thread's disk `device` answers as ZFS does with compression, its default: an
// all-zero record (128 KiB, aligned; a last one shorter) is kept as a hole the moment it is written,
// so lseek's SEEK_HOLE and SEEK_DATA on a file of it find holes where zeros were just written and
// synced, the end of the file is one, and an offset at or past the end gives ENXIO; nor does ZFS keep
// an extent map: FS_IOC_FIEMAP fails with EOPNOTSUPP. Off (the default), both run on the disk itself.
void AnswerHolesAsZfs(bool on);

// While `end` is not negative, FS_IOC_FIEMAP on a file of the watched thread's disk lists the file's
// extents as the disk has them, but none from `end` on (one across it cut there, the last flagged
// so): a map that shows fewer extents than the file's bytes hold. AnswerHolesAsZfs answers first.
void AnswerMapEndingAt(off_t end);

// The error that stands for the process killed (SIGKILL) at the call, before it runs.
constexpr int kKilledAtCall = -1;

// An error with this added: the call runs first, and is then answered with the error all the same, as an
// NFS client answers a write it took into the file when the server is out of room.
constexpr int kAfterRunning = 1 << 20;

// From here on the watched calls are counted, and the failAt-th (from 1; 0 for none) fails with error
// without running (with kAfterRunning in error, after running); a FICLONERANGE failed with EIO first
// clones the first half of its range, as a disk that fails part-way through does. With kKilledAtCall
// the process dies there instead.
void StartCounting(unsigned failAt, int error);

// A call failed by what it is rather than by its number: of the calls whose name starts with `call`
// ("unlink" takes unlinkat too) and whose file's name starts with `name`, the first `skip` run and the
// `times` after them (0: every one, as a disk that keeps refusing does) are answered with `error`. A
// clone is named by the file it clones into, then the file it clones from ("FICLONERANGE x.bmp
// ~znAb12Cd"); with `fromAnother`, only clones from another file match; kAfterRunning in `error` lets
// the call run before it is answered with the error. With error 0, the calls
// matched wait and then run: `holdMs`, as a slow disk's do, or, with `heldFd` (a socket), until a byte
// comes on it, after one byte was sent to tell that the call waits. With `after` (a call and its file's
// name, "fsync x.bmp"), the fault takes calls only once a call that starts so has been watched: the
// reads after a file's sync, not those before; "lseek" after "pwritev2 x.bmp" is the look at where a
// write at the end landed. With `atEnd`, only writes that ask to go at the file's end as it is
// (pwritev2 with RWF_APPEND) match: plain writes of the same file run.
struct CallFault
{
    std::string call;
    std::string name;
    int error = 0;
    unsigned times = 0;
    unsigned skip = 0;
    bool fromAnother = false;
    unsigned holdMs = 0;
    int heldFd = -1;
    std::string after{};
    bool atEnd = false;
};

// From here on the watched calls are counted, and those the faults name fail without running (or
// wait); with failAt, the failAt-th call also fails with error (kKilledAtCall: the process dies).
void StartCounting(const std::vector<CallFault> &faults, unsigned failAt = 0, int error = 0);

// Every clone from another file into the file whose name starts with `into` refused outright
// (EINVAL), as btrfs refuses one between files that differ in keeping checksums.
inline CallFault CloneFromAnotherRefused(const std::string &into = "")
{
    CallFault refused{"FICLONERANGE", into, EINVAL};
    refused.fromAnother = true;
    return refused;
}

// Every write of the file whose name starts with `name` that asks to go at the file's end (pwritev2
// with RWF_APPEND) answered with `error`, as a kernel before 4.16 answers a flag it does not know
// (EOPNOTSUPP), or a disk that takes no such write (EINVAL); writes at an offset run.
inline CallFault WriteAtEndRefused(int error = EOPNOTSUPP, const std::string &name = "")
{
    CallFault refused{"pwritev2", name, error};
    refused.atEnd = true;
    return refused;
}

// The first look at where a write at the end of the file whose name is `name` landed (lseek SEEK_CUR
// by 0 after its first pwritev2) answered with `error`: the landing cannot be read.
inline CallFault LandingUnseen(const std::string &name, int error = EIO)
{
    CallFault unseen{"lseek", name, error, 1};
    unseen.after = "pwritev2 " + name;
    return unseen;
}

struct CountedCalls
{
    std::vector<std::string> calls; // in order, each "<call> <file's name>[ <second name>]"
    bool failed = false;            // the failAt-th call came and failed (without failAt: a fault's call)
};

// Stops counting: what was counted since StartCounting.
CountedCalls StopCounting();

} // namespace zntest
