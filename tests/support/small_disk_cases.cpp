// The small-disk table: the file system is made and mounted once, in a child of root's with a mount
// namespace of its own, which sets every case up as root, runs the save as the ordinary user in a
// grandchild, reads the outcome back and hands its rows and problems to the tests' process. The
// image keeps one loop device of the child's own through every remount (cleared once the child lets
// it go and no mount holds it), and a remount waits until the disk's last mount has let the device
// go; the FUSE server is the child's own child, unmounted and reaped before it returns.
#include "support/small_disk_cases.h"

#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/disk_support.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace zntest {

namespace {

using Bytes = std::vector<unsigned char>;

// Under the sanitizers, which run every save several times slower, the sweep takes the edges
// themselves and its ends: the plain build takes the blocks around each edge too.
constexpr bool kThinSweep = zntest::kUnderSanitizers;

// The new contents must span several blocks of the larger disk block, or the sweep has nothing to
// sweep.
constexpr size_t kLeastNew = 24 * 1024;
const unsigned char kOldByte = 'o';
const unsigned char kOldSideByte = 'h';
constexpr size_t kOldSideLength = 300;
// The other user of the other user's file: neither root nor the ordinary user.
constexpr uid_t kOtherUid = 65533;
constexpr gid_t kOtherGid = 65533;
constexpr long kFuseMagic = 0x65735546;

// Overlay: a btrfs loop disk holding the lower, upper and work folders, the case's names made in the
// merged folder (and so in the upper one).
enum class Mounter { Loop, Fuse, Overlay };

struct FileSystem
{
    const char *name; // the test's; mount's type for a loop disk
    const char *mkfs;
    Mounter mounter;
    unsigned block;
    off_t baseSize;                   // of the image, before the room for the contents
    std::vector<std::string> options; // mkfs's, before the image
    std::vector<std::string> env;     // mkfs's environment besides the tests'
    // Writing over a block takes a new one: the sweep goes up to the new contents once more.
    bool copiesOnWrite = false;
    // The old file shares its blocks with a copy of root's elsewhere on the disk.
    bool cloned = false;
    // Cutting a file frees no block of an extent it still partly holds (btrfs): the filler's last
    // room is in one-block files, which are made and removed.
    bool pieces = false;
    bool punchesHoles = false;
    // Growing a file by writing leaves room taken past its end for a while (xfs): the filler grows
    // by fallocate.
    bool growsByFallocate = false;
    // A refused save of a lone file gives back all it took: its box never says the disk kept room.
    bool givesAllBack = false;
    // Writes data over its own blocks though it copies its trees (btrfs mounted nodatacow): a file
    // whose new contents fit its unshared blocks is saved on a full disk.
    bool writesDataInPlace = false;
    const char *type = nullptr;    // mount's type, when not the name
    const char *mountOptions = ""; // mount's options besides loop, nosuid and nodev
    // Each save is judged once the disk has been unmounted and mounted again, from what it holds
    // rather than from the cache.
    bool remountEachCell = false;
    // The sweep goes on to this much room the disk reports (KiB), past the few blocks around the
    // edges: btrfs with mixed block groups keeps its global reserve inside what it reports free.
    unsigned long long reportedSweepKiB = 0;
    // Every change of room near full is slow (btrfs flushes its reservations): the sweep takes the
    // edges themselves and its ends, and old files about as long as the new contents.
    bool thinSweep = false;
    // Near full it may make no new file, keeping the room of its records apart, with room still free
    // for data: a save refused there, cleanly and for want of room, passes a cell that expects it
    // saved. The saves it does make are counted in the table.
    bool makesNoFileNearFull = false;
    // Tried with the modules' writers too, not only the image and sequence writers. The disks added
    // for the ways a save takes (mixed block groups, nodatacow, overlayfs) are left to those: the
    // modules' files go through the same replacement, and the table keeps within the run's time.
    bool forModuleWriters = true;
    // The user's files lie in a btrfs subvolume with quota groups on, and the table is the quota's
    // (RunQuotaCases): the disk has room to spare, and each cell sets a limit on the subvolume.
    bool quota = false;
    // Compresses what it writes: a file's blocks are not the room it takes, and new contents may be
    // saved in less room than their length.
    bool compresses = false;
    // Only mounted alone (SmallDiskAlone), for cells of its own: in no table.
    bool alone = false;
};

const char *MountType(const FileSystem &fs)
{
    return fs.type ? fs.type : fs.name;
}

const std::vector<FileSystem> &FileSystems()
{
    // Few inodes, no discard of the image's blocks. ext2 has no extents: fallocate says EOPNOTSUPP.
    // ext4 gets the smallest journal, its inode tables written by mkfs, so that no kernel thread
    // writes to the disk after the mount. btrfs gets room enough for its metadata to have chunks of
    // their own, so that its data fills first and a full disk still cuts a file. mkfs.xfs makes no disk under
    // 300 MB outside the environment of its own test suite, and a small one is all the sweep needs.
    const std::vector<std::string> ext2 = {"-q", "-F", "-b", "1024", "-N", "64", "-E", "nodiscard"};
    static const std::vector<FileSystem> systems = {
        {"ext2", "mkfs.ext2", Mounter::Loop, 1024, 2 << 20, ext2, {}},
        {"ext4",
         "mkfs.ext4",
         Mounter::Loop,
         4096,
         12 << 20,
         {"-q", "-F", "-b", "4096", "-N", "64", "-J", "size=4", "-E",
          "nodiscard,lazy_itable_init=0,lazy_journal_init=0"},
         {},
         false,
         false,
         false,
         true},
        {"btrfs",
         "mkfs.btrfs",
         Mounter::Loop,
         4096,
         128 << 20,
         {"-q", "-f", "-K"},
         {},
         true,
         false,
         false,
         false,
         true,
         true},
        {"xfs",
         "mkfs.xfs",
         Mounter::Loop,
         4096,
         20 << 20,
         {"-q", "-f", "-K", "-b", "size=4096", "-m", "reflink=1", "-i", "maxpct=1"},
         {"TEST_DIR=/tmp", "TEST_DEV=/dev/null", "QA_CHECK_FS=0"},
         true,
         true,
         false,
         false,
         true,
         true},
        {"fuse2fs", "mkfs.ext2", Mounter::Fuse, 1024, 2 << 20, ext2, {}},
        // Data and metadata share one pool, from which the global reserve is kept: the disk refuses a
        // write, and even a cut, with a MiB or more still reported free. Filled by one-block files,
        // since a cut may be refused.
        {.name = "btrfs_mixed",
         .mkfs = "mkfs.btrfs",
         .mounter = Mounter::Loop,
         .block = 4096,
         .baseSize = 48 << 20,
         .options = {"-q", "-f", "-K", "--mixed"},
         .env = {},
         .copiesOnWrite = true,
         .pieces = true,
         .givesAllBack = true,
         .type = "btrfs",
         .remountEachCell = true,
         .reportedSweepKiB = 3 << 10,
         .thinSweep = true,
         .makesNoFileNearFull = true,
         .forModuleWriters = false},
        {.name = "btrfs_nodatacow",
         .mkfs = "mkfs.btrfs",
         .mounter = Mounter::Loop,
         .block = 4096,
         .baseSize = 128 << 20,
         .options = {"-q", "-f", "-K"},
         .env = {},
         .copiesOnWrite = true,
         .growsByFallocate = true,
         .givesAllBack = true,
         .writesDataInPlace = true,
         .type = "btrfs",
         .mountOptions = "nodatacow",
         .remountEachCell = true,
         .forModuleWriters = false},
        // btrfs mounted to compress what it writes (zstd), with cells of its own: the filler is
        // reserved, never written, so that it takes the room it says.
        {.name = "btrfs_zstd",
         .mkfs = "mkfs.btrfs",
         .mounter = Mounter::Loop,
         .block = 4096,
         .baseSize = 128 << 20,
         .options = {"-q", "-f", "-K"},
         .env = {},
         .copiesOnWrite = true,
         .growsByFallocate = true,
         .givesAllBack = true,
         .type = "btrfs",
         .mountOptions = "compress=zstd",
         .remountEachCell = true,
         .forModuleWriters = false,
         .compresses = true},
        {.name = "overlay_btrfs",
         .mkfs = "mkfs.btrfs",
         .mounter = Mounter::Overlay,
         .block = 4096,
         .baseSize = 128 << 20,
         .options = {"-q", "-f", "-K"},
         .env = {},
         .copiesOnWrite = true,
         .growsByFallocate = true,
         .givesAllBack = true,
         .type = "btrfs",
         .remountEachCell = true,
         .forModuleWriters = false},
        // Quota groups on, room to spare. A refusal may keep a block: a file's new contents reserved
        // past an end within a block have that block rewritten first (zeros past the end), and the
        // block it replaced stays with the rest of its piece of data. The box says so.
        {.name = "btrfs_quota",
         .mkfs = "mkfs.btrfs",
         .mounter = Mounter::Loop,
         .block = 4096,
         .baseSize = 128 << 20,
         .options = {"-q", "-f", "-K"},
         .env = {},
         .copiesOnWrite = true,
         .type = "btrfs",
         .remountEachCell = true,
         .forModuleWriters = false,
         .quota = true},
        // ext4 that gives room in clusters of 16 blocks (bigalloc): a file holds whole clusters, while
        // the disk's block, as statfs and stat tell it, stays 4 KiB.
        {.name = "ext4_bigalloc",
         .mkfs = "mkfs.ext4",
         .mounter = Mounter::Loop,
         .block = 4096,
         .baseSize = 12 << 20,
         .options = {"-q", "-F", "-b", "4096", "-O", "bigalloc", "-C", "65536", "-N", "64", "-J", "size=4",
                     "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0"},
         .env = {},
         .type = "ext4",
         .forModuleWriters = false,
         .alone = true},
    };
    return systems;
}

const FileSystem *FindFileSystem(const std::string &name)
{
    for (const FileSystem &fs : FileSystems())
        if (name == fs.name)
            return &fs;
    return nullptr;
}

// What the tests lack to mount the small disk, or "".
std::string WhatTheDiskLacks(const FileSystem &fs)
{
    if (geteuid() != 0)
        return "the tests do not run as root, and only root mounts a disk";
    if (FindProgram(fs.mkfs).empty())
        return std::string(fs.mkfs) + " is not installed (e2fsprogs, btrfs-progs, xfsprogs)";
    if (fs.mounter == Mounter::Fuse)
        return FindProgram("fuse2fs").empty() ? "fuse2fs is not installed (fuse2fs)" : "";
    if (fs.quota && FindProgram("btrfs").empty())
        return "btrfs is not installed (btrfs-progs)";
    if (FindProgram("mount").empty())
        return "mount is not installed (mount)";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    return std::string();
}

// Starts a program without a shell, its output and errors to the descriptor; its process id, or -1.
// It dies with the process that started it.
pid_t StartProgram(const std::vector<std::string> &argv, int outFd, const std::vector<std::string> &env = {})
{
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    dup2(outFd, 1);
    dup2(outFd, 2);
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Runs a program to its end; its exit status, its output and errors in *out.
int RunProgram(const std::vector<std::string> &argv, std::string *out,
               const std::vector<std::string> &env = {})
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = StartProgram(argv, fds[1], env);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Kind {
    HardLink,
    LockedFolder,
    OtherOwner,
    WriteOnly,
    OtherInLockedFolder,
    OtherByAclInLockedFolder,
    WriteOnlyInLockedFolder
};

const char *KindText(Kind kind)
{
    switch (kind) {
    case Kind::HardLink:
        return "a file with a second hard link";
    case Kind::LockedFolder:
        return "a writable file in a folder the user cannot write (0555)";
    case Kind::OtherOwner:
        return "another user's writable file (0666)";
    case Kind::WriteOnly:
        return "a write-only file (0200) with a second hard link";
    case Kind::OtherInLockedFolder:
        return "another user's writable file (0666) in a folder the user cannot write (0555)";
    case Kind::OtherByAclInLockedFolder:
        return "another user's file (0640) the user may write by its access list, in a folder the user "
               "cannot write (0555)";
    case Kind::WriteOnlyInLockedFolder:
        return "a write-only file (0200) in a folder the user cannot write (0555)";
    }
    return "";
}

mode_t ModeOf(Kind kind)
{
    switch (kind) {
    case Kind::HardLink:
        return 0640;
    case Kind::LockedFolder:
        return 0644;
    case Kind::OtherOwner:
        return 0666;
    case Kind::WriteOnly:
        return 0200;
    case Kind::OtherInLockedFolder:
        return 0666;
    case Kind::OtherByAclInLockedFolder:
        return 0660; // the group's bits show the access list's mask
    case Kind::WriteOnlyInLockedFolder:
        return 0200;
    }
    return 0;
}

bool Linked(Kind kind)
{
    return kind == Kind::HardLink || kind == Kind::WriteOnly;
}

bool OfAnotherUser(Kind kind)
{
    return kind == Kind::OtherOwner || kind == Kind::OtherInLockedFolder ||
           kind == Kind::OtherByAclInLockedFolder;
}

bool InLockedFolder(Kind kind)
{
    return kind == Kind::LockedFolder || kind == Kind::OtherInLockedFolder ||
           kind == Kind::OtherByAclInLockedFolder || kind == Kind::WriteOnlyInLockedFolder;
}

// What a cell must end as, beyond being whole.
enum class Expect { Whole, Saved, Refused };

struct Cell
{
    const char *check;
    Kind kind;
    size_t oldLength;
    unsigned long long freeBlocks; // free to the ordinary user when the save starts, past the floor
    Expect expect;
    const char *why; // the reason for the expectation
    bool fullTemporaryFolder = false;
    bool scattered = false;   // the free room lies in single blocks between full ones
    int reason = ENOSPC;      // the reason a refusal's box gives
    rlim_t fileSizeLimit = 0; // the save's RLIMIT_FSIZE, or none
    bool noCow = false;       // the file marked no-copy-on-write (FS_NOCOW_FL) while it was empty
    bool sparse = false;      // the old file holds a few blocks among holes
    // Judged after the disk is unmounted and mounted again (the cells not of the table's first days
    // and every cell of a disk that asks for it).
    bool remount = false;
    // A quota disk's limit on the user's subvolume, in bytes past what it holds when the save starts;
    // -1 for none.
    long long quota = -1;
    bool exclusive = false;  // the limit is on what the subvolume alone holds, beside a read-only snapshot
    bool homeOnDisk = false; // the user's home folder lies on the disk, in that subvolume
    // The user's home folder lies in another subvolume of the disk, whose quota group the limit is on
    // (the file's own subvolume has none).
    bool homeAway = false;
    bool cacheNoCow = false; // the home folder's cache is marked no-copy-on-write (chattr +C)
    // The home folder's cache is marked to compress (chattr +c): its new files cannot take the
    // no-copy-on-write flag.
    bool cacheCompressed = false;
    // A limit on the other subvolume of the quota disk (which holds the home folder where homeAway
    // says, and the temporary folder where tmpAway says), in bytes past what it holds; -1 for none.
    long long awayQuota = -1;
    bool tmpAway = false; // the user's temporary folder lies in that other subvolume
    // The disk refuses outright to clone one file into another (the tests' watcher answers EINVAL),
    // or is mounted nodatasum for the save, so that the copies it makes keep no checksums and the old
    // file, written before, does: btrfs refuses to clone between them.
    bool refuseClones = false;
    // Every write into a file of the other subvolume of the quota disk fails (EIO, the tests' watcher):
    // a save that has the room it needs in the file's own never notices.
    bool awayFails = false;
    bool nodatasum = false;
    bool snapshot = false; // a read-only snapshot of the file's subvolume shares its blocks
    // Saved wherever the cell before it, the same with the home folder off the disk, was saved: the
    // new contents then waited in the file itself, as the previous way of saving always had them.
    bool likeTheCellBefore = false;
    // A refusal for the quota says the room the save needs ("about N KiB"), and that room is enough:
    // the same save, the limit raised to N KiB past what the subvolume then holds, is saved.
    bool needIsEnough = false;
};

constexpr size_t kSparseLength = 600 * 1024;

// The old contents: the old byte throughout, or for a sparse file three blocks of it among holes.
Bytes OldContents(const Cell &c, unsigned block)
{
    if (!c.sparse)
        return Bytes(c.oldLength, kOldByte);
    Bytes bytes(c.oldLength, 0);
    for (const size_t at : {size_t{0}, c.oldLength / 2 / block * block, c.oldLength - block})
        std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + block),
                  kOldByte);
    return bytes;
}

// The kernel's log, where root may read it: what it says of one device, since last asked (read from
// Skip on). A disk turned read-only as it was unmounted (an abort at the last commit) shows only there.
class KernelLog
{
public:
    KernelLog() = default;
    ~KernelLog()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    KernelLog(const KernelLog &) = delete;
    KernelLog &operator=(const KernelLog &) = delete;
    // The device's lines of errors, aborts and read-only since the last call, "; "-joined; whether one
    // says read-only or aborted in *turned.
    std::string Read(const std::string &device, bool *turned)
    {
        std::string said;
        char record[2048];
        for (;;) {
            const ssize_t n = m_fd >= 0 ? read(m_fd, record, sizeof record - 1) : -1;
            if (n < 0 && errno == EPIPE)
                continue; // records overwritten before they were read
            if (n <= 0)
                break;
            std::string line(record, static_cast<size_t>(n));
            line = line.substr(line.find(';') + 1);
            line = line.substr(0, line.find('\n'));
            if (device.empty() || (line.find("(device " + device + ")") == std::string::npos &&
                                   line.find("(device " + device + " ") == std::string::npos &&
                                   line.find("(" + device + ")") == std::string::npos))
                continue;
            const bool readOnly = line.find("read-only") != std::string::npos ||
                                  line.find("readonly") != std::string::npos ||
                                  line.find("abort") != std::string::npos;
            if (readOnly || line.find("error") != std::string::npos)
                said += (said.empty() ? "" : "; ") + line;
            *turned = *turned || readOnly;
        }
        return said;
    }

    // Read from now on: what it said of a device just taken was of its last holder.
    void Skip()
    {
        if (m_fd < 0)
            m_fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            lseek(m_fd, 0, SEEK_END);
    }

private:
    int m_fd = -1;
};

// One mounted disk and the case's names on it.
struct Disk
{
    const FileSystem *fs = nullptr;
    const ReplaceWriter *writer = nullptr;
    std::string root;     // the mounted disk, ending with '/'
    std::string image;    // its image
    LoopDevice loop;      // the image's, held from the first mount on
    std::string lower;    // under an overlay, the btrfs disk that holds its folders, ending with '/'
    std::string scratch;  // the run's folder
    pid_t server = -1;    // the FUSE server
    std::string dir;      // the case's folder on it
    std::string file;     // the name saved to
    std::string side;     // the file saved beside it, or ""
    std::string second;   // the file's second hard link
    std::string copies;   // root's folder of the copy that shares the old file's blocks
    std::string copy;     // that copy
    std::string pieceDir; // the filler's one-block files
    std::string tmp;      // the ordinary user's temporary folder, off the disk
    std::string fullTmp;  // the same on a full tmpfs
    std::string fullRoot; // that tmpfs
    std::string home;     // on a quota disk: the user's home folder there, in the user's subvolume
    std::string qgroup;   // and that subvolume's quota group ("0/<id>")
    std::string away;     // the user's home folder in another subvolume of the quota disk
    std::string awayQgroup;
    Bytes fresh, freshSide;
    Bytes oldSide;
    int rootFd = -1;
    int fillerFd = -1;
    off_t fillerSize = 0;
    std::vector<std::pair<std::string, unsigned>> pieces; // and their blocks
    unsigned long long pieceNumber = 0;
    std::string tail;
    // The room the disk still reports when it takes no more (btrfs keeps some for itself): the sweep
    // counts from there.
    unsigned long long floor = 0;
    // Where it makes no new file (btrfs: well above the floor).
    unsigned long long makeFloor = 0;
    // Found read-only as it was unmounted, which a mount again would hide.
    bool foundReadOnly = false;
    KernelLog kernel; // read from the loop device's attach on
    // The kernel turned the disk read-only since the table last took note (TakeTurned), and what its
    // log said of it.
    bool turned = false;
    std::string turnedSaid;
};

// The table mounts every disk read-write and no cell asks for less: a disk read-only now is the
// kernel's doing (btrfs turns one so when it aborts a transaction).
bool ReadOnlyNow(const Disk &d)
{
    struct statvfs s
    {
    };
    if (d.rootFd >= 0 && fstatvfs(d.rootFd, &s) == 0 && (s.f_flag & ST_RDONLY))
        return true;
    // An overlay stays read-write over a lower disk that went read-only.
    return !d.lower.empty() && statvfs(d.lower.c_str(), &s) == 0 && (s.f_flag & ST_RDONLY);
}

// Whether the kernel has turned the disk read-only of its own (now, as it was last unmounted, or as its
// log says) since the table last took note.
bool Turned(Disk &d)
{
    bool turned = ReadOnlyNow(d) || d.foundReadOnly;
    d.foundReadOnly = false;
    const std::string &node = d.loop.Node();
    const std::string said = d.kernel.Read(node.substr(node.rfind('/') + 1), &turned);
    if (turned && !said.empty())
        d.turnedSaid += (d.turnedSaid.empty() ? "" : "; ") + said;
    d.turned = d.turned || turned;
    return d.turned;
}

// What the kernel did, as a table says it, or "" where it turned nothing read-only; the note taken.
std::string TakeTurned(Disk &d)
{
    Turned(d);
    const std::string said = d.turned ? "the kernel turned the disk read-only" +
                                            (d.turnedSaid.empty() ? "" : ": " + TableCell(d.turnedSaid))
                                      : std::string();
    d.turned = false;
    d.turnedSaid.clear();
    return said;
}

struct Room
{
    unsigned long long bfree = 0, bavail = 0; // blocks
    bool operator==(const Room &o) const { return bfree == o.bfree && bavail == o.bavail; }
};

// xfs frees a removed file's blocks in the background, a while after the unlink or the last close
// (longer on a busy machine). Root asks it to finish that now, as a scan for blocks held past files'
// ends does before it returns.
struct XfsEofBlocks
{
    std::uint32_t version = 1, flags = 0, uid = 0, gid = 0, projectId = 0, pad32 = 0;
    std::uint64_t minFileSize = 0, pad64[12] = {};
};
constexpr unsigned long kXfsFreeEofBlocks = _IOR('X', 58, XfsEofBlocks);

Room RoomOf(const Disk &d)
{
    syncfs(d.rootFd);
    if (std::strcmp(d.fs->name, "xfs") == 0) {
        XfsEofBlocks all;
        (void)!ioctl(d.rootFd, kXfsFreeEofBlocks, &all);
    }
    struct statvfs s
    {
    };
    if (fstatvfs(d.rootFd, &s) != 0)
        return {};
    return {s.f_bfree, s.f_bavail};
}

// What a btrfs disk's extents hold, read from its image once the disk has synced: the bytes of its
// extents of data, and the blocks of its own trees; -1 each where they cannot be read.
struct Extents
{
    long long data = -1, treeBlocks = -1;
};

Extents ExtentsOf(const Disk &d)
{
    syncfs(d.rootFd);
    std::string out;
    const std::string btrfs = FindProgram("btrfs");
    if (btrfs.empty() ||
        RunProgram({btrfs, "inspect-internal", "dump-tree", "--noscan", "-t", "extent", d.image}, &out) != 0)
        return {};
    Extents e{0, 0};
    // A leaf's items, one to a line ("item N key (start TYPE length) ..."); a node's keys only point.
    size_t lines = 0;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        unsigned item = 0;
        unsigned long long start = 0, length = 0;
        char type[32] = {};
        if (std::sscanf(line.c_str(), " item %u key (%llu %31s %llu)", &item, &start, type, &length) != 4)
            continue;
        ++lines;
        if (std::strcmp(type, "EXTENT_ITEM") == 0)
            e.data += static_cast<long long>(length);
        else if (std::strcmp(type, "METADATA_ITEM") == 0)
            ++e.treeBlocks;
    }
    return lines > 0 ? e : Extents{};
}

// The room once the disk has settled: btrfs gives freed blocks back at its next commit, and a sync
// may find one still running; a FUSE disk frees a file removed while open once its server has served
// the last close, which a busy machine may hold back for seconds. Read again, waits doubling from
// 5 ms to 2.5 s, while it differs from what is expected.
Room SettledRoom(const Disk &d, const Room &expected)
{
    Room r = RoomOf(d);
    for (int wait = 5; !(r == expected) && wait <= 2560; wait *= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        r = RoomOf(d);
    }
    return r;
}

std::string KiB(const Disk &d, unsigned long long blocks)
{
    return zn::Format("%llu", blocks * d.fs->block / 1024);
}

// The room past the floor, as the table shows it.
std::string UsableKiB(const Disk &d, unsigned long long bavail)
{
    return bavail >= d.floor ? KiB(d, bavail - d.floor) : "-" + KiB(d, d.floor - bavail);
}

// The filler's room past its bulk: small files, made and removed (a full btrfs removes a file but
// cuts none), then a tail file that takes the last blocks a write of data still gets where a new file
// gets none. Near full each new file costs btrfs a flush of its reservations: runs of blocks go in
// larger pieces, the last ones in one-block pieces.
constexpr unsigned kLargePiece = 16;

bool AddPiece(Disk &d, unsigned blocks = 1)
{
    const std::string path = d.pieceDir + std::to_string(d.pieceNumber++);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> bytes(static_cast<size_t>(d.fs->block) * blocks, 'f');
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!whole) {
        unlink(path.c_str());
        return false;
    }
    d.pieces.push_back({path, blocks});
    return true;
}

// Adds pieces for up to that many blocks; those it could not add.
unsigned long long AddPieces(Disk &d, unsigned long long blocks)
{
    while (blocks >= kLargePiece && AddPiece(d, kLargePiece))
        blocks -= kLargePiece;
    while (blocks > 0 && AddPiece(d))
        --blocks;
    return blocks;
}

// Removes the last piece; its blocks, or 0.
unsigned DropPiece(Disk &d)
{
    if (d.pieces.empty())
        return 0;
    const auto [path, blocks] = d.pieces.back();
    d.pieces.pop_back();
    return unlink(path.c_str()) == 0 ? blocks : 0;
}

// Appends blocks to the tail; false when the disk takes no more.
bool GrowTail(Disk &d, unsigned long long blocks)
{
    const int fd = open(d.tail.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> bytes(d.fs->block, 'f');
    bool room = true;
    for (; blocks > 0 && room; --blocks)
        room = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return room;
}

bool GrowFiller(Disk &d, off_t bytes)
{
    const off_t block = d.fs->block;
    if (d.fs->growsByFallocate) {
        if (fallocate(d.fillerFd, 0, d.fillerSize, bytes) != 0)
            return false;
        d.fillerSize += bytes;
        return true;
    }
    const std::vector<char> filler(static_cast<size_t>(bytes), 'f');
    const ssize_t n = pwrite(d.fillerFd, filler.data(), filler.size(), d.fillerSize);
    if (n <= 0)
        return false;
    d.fillerSize += n / block * block;
    return n % block == 0 || ftruncate(d.fillerFd, d.fillerSize) == 0;
}

// An empty tail in place of the full one. A full btrfs makes no new file: a piece or two go first.
bool RenewTail(Disk &d)
{
    if (unlink(d.tail.c_str()) != 0)
        return false;
    while (!GrowTail(d, 0))
        if (!DropPiece(d))
            return false;
    return true;
}

// Sets the room free to the ordinary user (counted from the floor) by growing or cutting root's
// filler; indirect blocks and metadata may leave it a block off. False when the filler can do no
// more.
bool SetFree(Disk &d, unsigned long long free)
{
    const unsigned long long target = d.floor + free;
    const off_t block = d.fs->block;
    bool grewTail = false;
    for (int round = 0; round < 24; ++round) {
        const Room r = RoomOf(d);
        if (r.bavail == target)
            return true;
        if (d.fs->pieces) {
            if (r.bavail > target) {
                const unsigned long long k = AddPieces(d, r.bavail - target);
                if (k > 0 && !GrowTail(d, k))
                    return true; // as full as it goes
                grewTail = grewTail || k > 0;
            } else if (grewTail) {
                return true; // the tail's own records took a block or two more
            } else if (struct stat st{}; stat(d.tail.c_str(), &st) == 0 && st.st_size > 0) {
                // Made again at once, while there is room for a new file.
                if (!RenewTail(d))
                    return false;
            } else {
                for (unsigned long long k = target - r.bavail; k > 0;) {
                    const unsigned dropped = DropPiece(d);
                    if (dropped == 0)
                        return false;
                    k -= std::min<unsigned long long>(k, dropped);
                }
            }
        } else if (r.bavail > target) {
            if (!GrowFiller(d, static_cast<off_t>(r.bavail - target) * block))
                return false;
        } else {
            if (d.fillerSize == 0)
                return false;
            d.fillerSize = std::max<off_t>(0, d.fillerSize - static_cast<off_t>(target - r.bavail) * block);
            if (ftruncate(d.fillerFd, d.fillerSize) != 0)
                return false;
        }
    }
    return true; // a block off at most
}

// Scatters the free room: the filler grows by what is free, then every other block of the stretch
// before its old end is punched out again, until the same room is free in single blocks. A
// reservation then needs a block map that the file's inode cannot hold.
bool Scatter(Disk &d)
{
    const off_t block = d.fs->block;
    const unsigned long long target = RoomOf(d).bavail;
    const off_t end = d.fillerSize / block;
    const std::vector<char> bytes(static_cast<size_t>(target) * static_cast<size_t>(block), 'f');
    if (pwrite(d.fillerFd, bytes.data(), bytes.size(), d.fillerSize) != static_cast<ssize_t>(bytes.size()))
        return false;
    d.fillerSize += static_cast<off_t>(bytes.size());
    for (off_t k = end - 1; RoomOf(d).bavail < target; k -= 2)
        if (k < 0 || fallocate(d.fillerFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, k * block, block) != 0)
            return false;
    return true;
}

// Fills the disk to the last block it gives. Where cutting a file frees nothing, the filler leaves
// the room the cells need (reserve blocks) to one-block files, which fill the disk the rest of the
// way.
bool Fill(Disk &d, unsigned long long reserve)
{
    d.fillerFd = open((d.root + "filler").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (d.fillerFd < 0)
        return false;
    const off_t block = d.fs->block;
    if (d.fs->pieces) {
        // btrfs refuses a write while it still reports room (it keeps some for its own trees), and
        // a full btrfs cannot even cut a file: the bulk stops well short, the pieces go the rest.
        if (mkdir(d.pieceDir.c_str(), 0700) != 0 || !GrowTail(d, 0))
            return false;
        const std::vector<char> bytes(1 << 18, 'f');
        while (RoomOf(d).bavail > reserve + (4 << 20) / block + bytes.size() / block) {
            if (write(d.fillerFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return false;
            d.fillerSize += static_cast<off_t>(bytes.size());
        }
        while (AddPiece(d, kLargePiece)) {
        }
        while (AddPiece(d)) {
        }
        d.makeFloor = RoomOf(d).bavail;
        while (GrowTail(d, 1)) {
        }
        d.floor = RoomOf(d).bavail;
        return RenewTail(d);
    } else if (d.fs->growsByFallocate) {
        // Reserved, never written: a disk near full that must write its data first (btrfs) is slow.
        for (off_t step = 1 << 20; step >= block; step /= 2)
            while (fallocate(d.fillerFd, 0, d.fillerSize, step) == 0)
                d.fillerSize += step;
        if (errno != ENOSPC)
            return false;
    } else {
        const std::vector<char> bytes(1 << 16, 'f');
        ssize_t n;
        while ((n = write(d.fillerFd, bytes.data(), bytes.size())) > 0)
            d.fillerSize += n;
        if (errno != ENOSPC)
            return false;
        d.fillerSize -= d.fillerSize % block;
        if (ftruncate(d.fillerFd, d.fillerSize) != 0)
            return false;
        // A write asks for more room than its data (xfs keeps room for the map of data not yet placed,
        // as much as a busy machine's write-back leaves it to place): what the writes could not take,
        // a reservation may, as a save's does. Taken here too, or every cell has that much more room.
        for (off_t step = 1 << 20; step >= block; step /= 2)
            while (fallocate(d.fillerFd, 0, d.fillerSize, step) == 0)
                d.fillerSize += step;
    }
    d.floor = d.makeFloor = RoomOf(d).bavail;
    return true;
}

bool Put(const std::string &path, const Bytes &bytes, mode_t mode, uid_t uid, gid_t gid)
{
    return WriteFileBytes(path, bytes) && chown(path.c_str(), uid, gid) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

// Emptied, a FUSE disk's hidden names waited out.
bool EmptyFolder(const std::string &dir)
{
    return EmptyFolderAndWait(dir);
}

// The case's folder and the temporary folders emptied, with room to set the next case up.
bool Clear(Disk &d, size_t oldLength)
{
    if (chmod(d.dir.c_str(), 0755) != 0 || !EmptyFolder(d.dir) || !EmptyFolder(d.tmp) ||
        !EmptyFolder(d.fullTmp) || (d.fs->cloned && !EmptyFolder(d.copies)) ||
        (!d.home.empty() && !EmptyFolder(d.home)) || (!d.away.empty() && !EmptyFolder(d.away)))
        return false;
    // xfs asks for far more than a file's blocks before it makes one (room for its trees' growth).
    const unsigned long long need =
        (oldLength + d.oldSide.size()) / d.fs->block + (d.fs->copiesOnWrite ? 96 : 8);
    return RoomOf(d).bavail >= d.makeFloor + need || SetFree(d, d.makeFloor - d.floor + need);
}

// The old file written block by block over what is not a hole, marked no-copy-on-write first where
// the cell asks (btrfs takes the mark only while the file is empty).
bool PutOld(const Disk &d, const Cell &c)
{
    const Bytes bytes = OldContents(c, d.fs->block);
    const int fd = open(d.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool done = true;
    if (c.noCow) {
        int flags = 0;
        done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags |= FS_NOCOW_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    for (size_t at = 0; done && at < bytes.size(); at += d.fs->block) {
        const size_t n = std::min<size_t>(d.fs->block, bytes.size() - at);
        if (std::any_of(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n),
                        [](unsigned char b) { return b != 0; }))
            done = pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    done = done && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
    if (close(fd) != 0)
        return false;
    return done;
}

bool Make(const Disk &d, const Cell &c)
{
    const bool other = OfAnotherUser(c.kind);
    if (!PutOld(d, c) ||
        chown(d.file.c_str(), other ? kOtherUid : OrdinaryUid(), other ? kOtherGid : OrdinaryGid()) != 0 ||
        chmod(d.file.c_str(), ModeOf(c.kind)) != 0 ||
        (!d.side.empty() && !Put(d.side, d.oldSide, 0644, OrdinaryUid(), OrdinaryGid())))
        return false;
    if (d.fs->cloned) {
        const int from = open(d.file.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open(d.copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool shared = from >= 0 && to >= 0 && ioctl(to, FICLONE, from) == 0;
        close(from);
        close(to);
        if (!shared)
            return false;
    }
    if (c.kind == Kind::OtherByAclInLockedFolder) {
        std::string out;
        if (chmod(d.file.c_str(), 0640) != 0 ||
            RunProgram({FindProgram("setfacl"), "-m",
                        zn::Format("u:%u:rw", static_cast<unsigned>(OrdinaryUid())), d.file},
                       &out) != 0)
            return false;
    }
    if (c.cacheNoCow || c.cacheCompressed) {
        // As users mark a cache: its new files take the flag.
        const std::string cache = (c.homeAway ? d.away : d.home) + ".cache";
        const int fd =
            mkdir(cache.c_str(), 0700) == 0 ? open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        int flags = 0;
        const int flag = c.cacheNoCow ? FS_NOCOW_FL : FS_COMPR_FL;
        const bool marked = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags |= flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            close(fd);
        if (!marked || chown(cache.c_str(), OrdinaryUid(), OrdinaryGid()) != 0)
            return false;
    }
    if (Linked(c.kind))
        return link(d.file.c_str(), d.second.c_str()) == 0;
    if (InLockedFolder(c.kind))
        return chmod(d.dir.c_str(), 0555) == 0;
    return true;
}

// The file's access list as the disk keeps it (the extended attribute's bytes), "" where it has none.
std::string AccessListOf(const std::string &path)
{
    std::string bytes(4096, '\0');
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// The user's temporary folder is tmp, and so is the home folder unless one is given: a folder of the
// user's own on the disk is a place a save may use.
// With refuseClones, every clone of one file into another on the file's disk is refused (EINVAL), as
// btrfs refuses a clone between files that differ in keeping checksums; with awayFails, every write
// into a file of the quota disk's other subvolume fails (EIO).
std::string SaveAsOrdinaryUser(const Disk &d, const std::string &tmp, rlim_t fileSizeLimit = 0,
                               const std::string &home = "", bool refuseClones = false,
                               bool awayFails = false)
{
    return RunAsOrdinaryUser([&] {
        alarm(60); // a save that hangs fails its cell
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("HOME", (home.empty() ? tmp : home).c_str(), 1);
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_RUNTIME_DIR");
        if (fileSizeLimit) {
            // A write past the limit fails with EFBIG rather than ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return std::string("child failed: no file-size limit");
        }
        if (refuseClones || awayFails) {
            // A subvolume has a device number of its own: the watcher sees the calls on that one.
            struct stat st
            {
            };
            if (stat((awayFails ? d.away : d.dir).c_str(), &st) != 0)
                return std::string("child failed: no folder");
            if (const std::string why = WatchDiskCalls(st.st_dev); !why.empty())
                return "child failed: no watch of the save's calls: " + why;
            StartCounting({refuseClones ? CloneFromAnotherRefused() : CallFault{"pwrite", "", EIO}});
        }
        return d.writer->save(d.file);
    });
}

// OldThenMore: the old contents whole, then exactly as many bytes as the box says the disk would not
// let the save cut off (btrfs may refuse a cut near a quota's limit).
enum class State { Old, New, OldThenMore, Other, Missing };

struct Name
{
    const char *what;
    std::string path;
    const Bytes *old;
    const Bytes *fresh;
};

} // namespace

std::vector<std::string> LeftIn(const std::string &dir, const std::vector<std::string> &expected,
                                int patienceMs)
{
    std::vector<std::string> left;
    for (int wait = 5;; wait *= 2) {
        left.clear();
        bool hidden = false;
        for (const std::string &n : FolderNames(dir))
            if (std::find(expected.begin(), expected.end(), n) == expected.end()) {
                left.push_back(n);
                hidden = hidden || n.rfind(".fuse_hidden", 0) == 0;
            }
        if (!hidden || wait > patienceMs)
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

namespace {

// A table takes up to this many fresh disks where the kernel turns one read-only.
constexpr int kFreshDisks = 5;

// One cell: its table row, then a line "- ..." per problem found.
struct Outcome
{
    std::string row;
    std::string text; // "saved", "refused", "LOST"
    size_t problems = 0;
    bool saysQuotaKeeps = false; // the box says the quota may keep a block
    bool quotaKeptIt = false;    // and the quota group grew by it
    // The kernel turned the disk read-only in the cell: judged all the same where the save ran, but
    // not for what the lost transaction explains, and to be done again on a fresh disk.
    bool aborted = false;
    bool tried = false; // the save ran
    long long room = 0; // blocks free past the floor as it started
};

// Unmounts the disk and mounts it again: what it holds is then read from the disk, not the cache. A
// FUSE disk's server may be killed first (serverKilled).
std::string Remount(Disk &d, bool serverKilled = false);

// What the user's subvolume of a quota disk holds, in bytes, as its quota group counts it once the
// disk has committed: in all, and not shared with another subvolume (a snapshot).
struct QuotaUse
{
    unsigned long long referenced = 0, exclusive = 0;
    bool operator==(const QuotaUse &o) const
    {
        return referenced == o.referenced && exclusive == o.exclusive;
    }
};

bool ReadQuotaUse(const Disk &d, QuotaUse *use, const std::string &qgroup = "")
{
    const std::string &group = qgroup.empty() ? d.qgroup : qgroup;
    std::string out;
    if (syncfs(d.rootFd) != 0 ||
        RunProgram({FindProgram("btrfs"), "qgroup", "show", "--raw", d.root}, &out) != 0)
        return false;
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        char id[64] = {};
        unsigned long long rfer = 0, excl = 0;
        if (std::sscanf(out.substr(at, end - at).c_str(), "%63s %llu %llu", id, &rfer, &excl) == 3 &&
            group == id) {
            *use = {rfer, excl};
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string QuotaText(const QuotaUse &u)
{
    return zn::Format("%llu bytes (%llu its own)", u.referenced, u.exclusive);
}

// The cell's limit on the user's subvolume (on what it holds alone, beside a read-only snapshot taken
// now, where the cell asks), set past what it holds by the cell's bytes; false where it cannot be.
// A quota group's limit (bytes, or "none") on what its subvolume holds, or holds alone. Set through
// the top of the disk: a change asked through the subvolume itself needs room there.
bool LimitGroup(const Disk &d, const std::string &group, const std::string &limit, bool exclusive)
{
    std::string out;
    std::vector<std::string> args = {FindProgram("btrfs"), "qgroup", "limit", limit, group, d.root};
    if (exclusive)
        args.insert(args.begin() + 3, "-e");
    return RunProgram(args, &out) == 0;
}

bool SetLimit(const Disk &d, const std::string &group, long long past, bool exclusive)
{
    QuotaUse use;
    return ReadQuotaUse(d, &use, group) &&
           LimitGroup(d, group, std::to_string((exclusive ? use.exclusive : use.referenced) + past),
                      exclusive);
}

bool SetQuota(const Disk &d, const Cell &c)
{
    std::string out;
    if ((c.exclusive || c.snapshot) &&
        RunProgram({FindProgram("btrfs"), "subvolume", "snapshot", "-r", d.root + "home", d.root + "snap"},
                   &out) != 0)
        return false;
    return (c.quota < 0 || SetLimit(d, d.qgroup, c.quota, c.exclusive)) &&
           (c.awayQuota < 0 || SetLimit(d, d.awayQgroup, c.awayQuota, false));
}

// The limits lifted.
void LiftQuota(const Disk &d, const Cell &c)
{
    for (const bool away : {false, true})
        if ((away ? c.awayQuota : c.quota) >= 0)
            LimitGroup(d, away ? d.awayQgroup : d.qgroup, "none", c.exclusive && !away);
}

// The disk mounted again in place with or without checksums for the files it makes next.
bool SetChecksums(const Disk &d, bool on)
{
    return mount(nullptr, d.root.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                 on ? "datasum" : "nodatasum") == 0;
}

// The snapshot deleted, once the cell is judged, and its blocks freed before the next cell reads the
// disk's room: btrfs cleans a deleted subvolume in the background, some while later.
void DropSnapshot(const Disk &d, const Cell &c)
{
    std::string out;
    if (!c.exclusive && !c.snapshot)
        return;
    const std::string btrfs = FindProgram("btrfs");
    RunProgram({btrfs, "subvolume", "delete", "--commit-after", d.root + "snap"}, &out);
    RunProgram({btrfs, "subvolume", "sync", d.root}, &out);
}

// The room a box says the save needs ("about N KiB"), in bytes; -1 where it names none.
long long NeededInBox(const std::string &box)
{
    for (size_t at = 0; (at = box.find("about ", at)) != std::string::npos; at += 6) {
        char *end = nullptr;
        const unsigned long long kib = std::strtoull(box.c_str() + at + 6, &end, 10);
        if (end != box.c_str() + at + 6 && std::strncmp(end, " KiB", 4) == 0)
            return static_cast<long long>(kib) * 1024;
    }
    return -1;
}

// The most a box says the quota keeps, in what follows `from`: "N KiB" where it names a number, else a
// few blocks.
unsigned long long QuotaKeepsAtMost(const std::string &box, size_t from)
{
    for (size_t at = box.find(" KiB", from); at != std::string::npos; at = box.find(" KiB", at + 4)) {
        size_t digits = at;
        while (digits > from && std::isdigit(static_cast<unsigned char>(box[digits - 1])))
            --digits;
        if (digits < at)
            return std::strtoull(box.c_str() + digits, nullptr, 10) * 1024;
    }
    return 16 << 10;
}

// The same save once more, the limit `need` bytes past what the user's subvolume then holds (as the
// table counts free room), judged after a remount: "" where every name holds its new contents and no
// box was shown, else what it ended as.
std::string SavedWithTheRoom(Disk &d, const Cell &c, long long need, const std::string &tmp,
                             const std::string &home, const std::vector<Name> &names)
{
    if (!SetLimit(d, d.qgroup, need, false))
        return "the limit could not be set to the room the box asks";
    const std::string joined = SaveAsOrdinaryUser(d, tmp, c.fileSizeLimit, home, c.refuseClones, c.awayFails);
    LimitGroup(d, d.qgroup, "none", false);
    if (const std::string why = Remount(d); !why.empty())
        return "the disk could not be mounted again: " + why;
    std::string ended;
    for (const Name &n : names) {
        const Bytes bytes = ReadFileBytes(n.path);
        if (bytes != *n.fresh)
            ended += zn::Format("%s%s %s", ended.empty() ? "" : ", ", n.what,
                                bytes == *n.old ? "old" : "neither old nor new");
    }
    if (ended.empty() && joined.empty())
        return "";
    return (ended.empty() ? std::string("saved") : ended) +
           (joined.empty() ? std::string(", no box") : ", box " + TableCell(joined));
}

// sameRoom: where not negative, the room past the floor to give the save in place of the cell's (what
// it had on a disk the kernel turned read-only, on the fresh one).
Outcome RunCell(Disk &d, const Cell &c, long long sameRoom = -1)
{
    Outcome o;
    std::vector<std::string> problems;
    const Bytes old = OldContents(c, d.fs->block);
    const bool quota = c.quota >= 0;
    const bool limited = quota || c.awayQuota >= 0;
    const unsigned long long freeBlocks =
        sameRoom >= 0 ? static_cast<unsigned long long>(sameRoom) : c.freeBlocks;
    if (!Clear(d, c.oldLength) || !Make(d, c) || (!d.fs->quota && !SetFree(d, freeBlocks)) ||
        (c.scattered && !Scatter(d)) || ((limited || c.snapshot) && !SetQuota(d, c)) ||
        (c.nodatasum && !SetChecksums(d, false))) {
        const int error = errno;
        if (limited || c.snapshot) {
            LiftQuota(d, c);
            DropSnapshot(d, c);
        }
        o.row = zn::Format("| %s | %s | %s | %zu | | set-up failed: %s | |", d.fs->name, c.check,
                           KindText(c.kind), c.oldLength, std::strerror(error));
        o.text = "set-up failed";
        o.aborted = Turned(d);
        o.problems = o.aborted ? 0 : 1;
        if (!o.aborted)
            o.row += "\n- the cell could not be set up";
        return o;
    }
    // A disk that keeps the room of its own records apart may make no new file with room still free
    // for data (btrfs with mixed block groups, whose small disk is near full in every cell): the new
    // contents then have no place of their own on it, and a clean refusal is all a save can do.
    const bool makesNoFile = d.fs->makesNoFileNearFull;
    const Room before = RoomOf(d);
    const Extents extentsBefore = makesNoFile ? ExtentsOf(d) : Extents{};
    o.room = static_cast<long long>(before.bavail) - static_cast<long long>(d.floor);
    if (Turned(d)) {
        // Nothing was saved: nothing to judge.
        if (limited || c.snapshot) {
            LiftQuota(d, c);
            DropSnapshot(d, c);
        }
        const std::string asked = d.fs->quota ? std::string() : " for " + KiB(d, freeBlocks) + " KiB free";
        o.row = zn::Format(
            "| %s | %s | %s | %zu | | not tried: the disk turned read-only as the cell was set up%s | |",
            d.fs->name, c.check, KindText(c.kind), c.oldLength, asked.c_str());
        o.text = "set-up failed";
        o.aborted = true;
        return o;
    }
    QuotaUse quotaBefore;
    if (quota && !ReadQuotaUse(d, &quotaBefore))
        problems.push_back("the subvolume's quota group could not be read before the save");
    struct stat oldStat
    {
    };
    stat(d.file.c_str(), &oldStat);
    const std::string accessList = AccessListOf(d.file);
    const std::string tmp = c.fullTemporaryFolder ? d.fullTmp : c.tmpAway ? d.away : d.tmp;
    const std::string home = c.homeOnDisk ? d.home : c.homeAway ? d.away : "";
    const std::string joined = SaveAsOrdinaryUser(d, tmp, c.fileSizeLimit, home, c.refuseClones, c.awayFails);
    o.tried = true;
    if (limited)
        LiftQuota(d, c);
    if (c.nodatasum && !SetChecksums(d, true))
        problems.push_back(std::string("the disk could not be given its checksums back: ") +
                           std::strerror(errno));
    const std::vector<std::string> boxes = SplitBoxes(joined);
    if (joined.rfind("child failed", 0) == 0)
        problems.push_back("the save's process: " + joined);
    // A disk the kernel turned read-only shows, once mounted again, what its last transaction held:
    // the cell is judged from that.
    if (c.remount || d.fs->remountEachCell || (syncfs(d.rootFd), Turned(d))) {
        LeftIn(d.dir, {}); // a FUSE disk's hidden names go once their last close reaches the server
        const std::string why = Remount(d);
        if (!why.empty()) {
            o.row = zn::Format("| %s | %s | %s | %zu | | set-up failed: %s | |", d.fs->name, c.check,
                               KindText(c.kind), c.oldLength, why.c_str());
            o.text = "set-up failed";
            o.aborted = Turned(d);
            o.problems = o.aborted ? 0 : 1;
            if (!o.aborted)
                o.row += "\n- the disk could not be mounted again";
            return o;
        }
    }
    // Where it did (also as it was unmounted, at its last commit), the room, the expected outcome and
    // the reason a box gives are the kernel's; what the names hold and what the box says of them are
    // still the save's.
    std::vector<std::string> roomProblems;
    const auto unlessTurned = [&](const std::string &p) { roomProblems.push_back(p); };

    // An append's new contents are the old ones and what it adds.
    Bytes appended = old;
    appended.insert(appended.end(), d.fresh.begin(), d.fresh.end());
    const Bytes &fresh = d.writer->append ? appended : d.fresh;
    std::vector<Name> names = {{"the file", d.file, &old, &fresh}};
    if (Linked(c.kind))
        names.push_back({"its second link", d.second, &old, &fresh});
    if (!d.side.empty())
        names.push_back({"the file beside it", d.side, &d.oldSide, &d.freshSide});
    std::set<State> states;
    std::vector<State> stateOf;
    std::string each;
    const std::string then = "The file holds its old contents whole, then ";
    const size_t thenAt = boxes.size() == 1 ? boxes[0].find(then) : std::string::npos;
    const size_t more =
        thenAt == std::string::npos ? 0 : std::strtoull(boxes[0].c_str() + thenAt + then.size(), nullptr, 10);
    for (const Name &n : names) {
        struct stat st
        {
        };
        const bool exists = stat(n.path.c_str(), &st) == 0;
        const Bytes bytes = exists ? ReadFileBytes(n.path) : Bytes();
        const bool oldThenMore = more > 0 && bytes.size() == n.old->size() + more &&
                                 CommonPrefix(bytes, *n.old) == n.old->size();
        const State s = !exists             ? State::Missing
                        : bytes == *n.old   ? State::Old
                        : bytes == *n.fresh ? State::New
                        : oldThenMore       ? State::OldThenMore
                                            : State::Other;
        states.insert(s);
        stateOf.push_back(s);
        each += zn::Format("%s%s: %s", each.empty() ? "" : ", ", n.what,
                           s == State::Old       ? "old"
                           : s == State::New     ? "new"
                           : s == State::Missing ? "gone"
                           : s == State::OldThenMore
                               ? zn::Format("old, then %zu bytes", more).c_str()
                               : "cut");
        if (s == State::Missing)
            problems.push_back(std::string(n.what) + " is gone");
        if (s == State::Other)
            problems.push_back(
                zn::Format("%s holds %zu bytes: the first %zu of the new %zu, the first %zu of the "
                           "old %zu",
                           n.what, bytes.size(), CommonPrefix(bytes, *n.fresh), n.fresh->size(),
                           CommonPrefix(bytes, *n.old), n.old->size()));
    }
    const bool saved = states == std::set<State>{State::New};
    const bool kept = states == std::set<State>{State::Old};
    // A refusal whose box tells exactly what the disk would not let it take back.
    const bool toldMore = states.count(State::OldThenMore) > 0 &&
                          std::all_of(states.begin(), states.end(),
                                      [](State s) { return s == State::Old || s == State::OldThenMore; });
    o.text = saved ? "saved" : kept || toldMore ? "refused" : "LOST";
    if (!saved && !kept && !toldMore && states.size() > 1)
        problems.push_back("the names disagree: " + each);

    // The file is still what the user made it.
    struct stat st
    {
    };
    const uid_t owner = OfAnotherUser(c.kind) ? kOtherUid : OrdinaryUid();
    if (stat(d.file.c_str(), &st) == 0 && (st.st_uid != owner || (st.st_mode & 07777) != ModeOf(c.kind)))
        problems.push_back(zn::Format("the file is now uid %u mode %04o, not uid %u mode %04o",
                                      static_cast<unsigned>(st.st_uid),
                                      static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(owner),
                                      static_cast<unsigned>(ModeOf(c.kind))));
    if (Linked(c.kind)) {
        struct stat a
        {
        }, b{};
        if (stat(d.file.c_str(), &a) != 0 || stat(d.second.c_str(), &b) != 0 || a.st_ino != b.st_ino ||
            a.st_nlink != 2)
            problems.push_back("the file and its second link are no longer one file");
    }
    if (d.fs->cloned && ReadFileBytes(d.copy) != old)
        problems.push_back("root's copy that shared the old file's blocks no longer holds the old contents");
    if (AccessListOf(d.file) != accessList)
        problems.push_back("the file's access list changed");
    if (c.snapshot && ReadFileBytes(d.root + "snap/" + d.file.substr(d.root.size() + 5)) != old)
        problems.push_back("the snapshot's copy of the file no longer holds the old contents");

    // What the quota group counts once the refusal has committed: btrfs may keep a block it rewrote
    // before it refused (the partial last block of a file whose room past its end was asked for).
    QuotaUse quotaAfter;
    const bool quotaRead = quota && kept && boxes.size() == 1 && ReadQuotaUse(d, &quotaAfter);
    const unsigned long long quotaGained = quotaRead && quotaAfter.referenced > quotaBefore.referenced
                                               ? quotaAfter.referenced - quotaBefore.referenced
                                               : 0;
    // A box may say that the quota keeps some (a block the disk rewrote, its own records), with or
    // without a number.
    const size_t butAt =
        kept && boxes.size() == 1 ? boxes[0].find(". The file is as it was, but ") : std::string::npos;
    const bool saysQuotaKeeps =
        butAt != std::string::npos && boxes[0].find("quota", butAt) != std::string::npos;
    // A box exactly when the save failed, its words what the file holds and what the disk kept.
    // Waited for while it settles: the room as before, or less what the box says the disk kept.
    Room settled = before;
    if (kept && boxes.size() == 1) {
        const std::string says = "but the disk kept ";
        const size_t at = boxes[0].find(says);
        unsigned long long keptBlocks = 0;
        if (at != std::string::npos)
            keptBlocks = std::strtoull(boxes[0].c_str() + at + says.size(), nullptr, 10) * 1024 / d.fs->block;
        else if (saysQuotaKeeps)
            keptBlocks = std::min(quotaGained, QuotaKeepsAtMost(boxes[0], butAt)) / d.fs->block;
        settled.bfree -= std::min(settled.bfree, keptBlocks);
        settled.bavail -= std::min(settled.bavail, keptBlocks);
    }
    const Room after = kept ? SettledRoom(d, settled) : RoomOf(d);
    const bool roomKept = after.bfree < before.bfree || after.bavail < before.bavail;
    if (saved && !boxes.empty())
        problems.push_back(zn::Format("saved, yet %zu boxes", boxes.size()));
    if (!saved && boxes.size() != 1)
        problems.push_back(zn::Format("not saved, and %zu boxes", boxes.size()));
    const std::string room = "the disk's free room went from " + KiB(d, before.bfree) + " to " +
                             KiB(d, after.bfree) + " KiB (for the user from " + KiB(d, before.bavail) +
                             " to " + KiB(d, after.bavail) + ")";
    if (kept && boxes.size() == 1) {
        const std::string &box = boxes[0];
        const bool saysKept = box.find(". The file is as it was, but the disk kept ") != std::string::npos;
        // Only the file's owner sets its time back: another user's file written past its end (where
        // the disk reserves no room) is told to have a new time.
        const bool saysTime = box.find("its modification time could not be set back") != std::string::npos;
        if (saysTime && !OfAnotherUser(c.kind))
            unlessTurned(
                "the box says the modification time could not be set back, for a file of the user's");
        // A cell that must be saved already fails when refused, for whatever reason; a disk that makes
        // no file gives its own first.
        const bool noRoomFirst = makesNoFile && box.find(zn::WriteFailureReason(ENOSPC)) != std::string::npos;
        const std::string reason = c.expect == Expect::Saved || noRoomFirst || c.reason == EDQUOT
                                       ? std::string()
                                       : zn::WriteFailureReason(c.reason);
        for (const std::string &words :
             {d.file + " was not saved.", reason,
              std::string(saysKept || saysTime || saysQuotaKeeps ? ". The file is as it was, but "
                                                                 : ". Nothing on the disk was changed.")})
            if (box.find(words) == std::string::npos)
                (words == reason ? roomProblems : problems)
                    .push_back("the box does not say \"" + TableCell(words) + "\"");
        if (saysKept && d.fs->givesAllBack && d.side.empty())
            unlessTurned("the box says the disk kept room, where a refused save can give it all back");
        if (saysKept && !roomKept)
            unlessTurned("the box says the disk kept room, yet " + room);
        // A disk whose records share the data's room reshapes its trees on its own after a save that
        // made and dropped names and checksums there: a leaf split when a commit (another program's
        // sync) falls between, and not merged again. There the data is judged: its extents to the byte
        // as before, and the room moved by no more than the trees' blocks did, or one block where a
        // commit fell between the readings.
        bool roomAsBefore = saysKept || after == settled;
        std::string extents;
        if (!roomAsBefore && makesNoFile) {
            const Extents now = ExtentsOf(d);
            const auto apart = [](long long a, long long b) {
                return static_cast<unsigned long long>(std::llabs(a - b));
            };
            const unsigned long long trees = apart(now.treeBlocks, extentsBefore.treeBlocks) + 1;
            roomAsBefore =
                extentsBefore.data >= 0 && now.data == extentsBefore.data &&
                apart(static_cast<long long>(after.bfree), static_cast<long long>(settled.bfree)) <= trees &&
                apart(static_cast<long long>(after.bavail), static_cast<long long>(settled.bavail)) <= trees;
            extents = zn::Format(
                "; its extents of data went from %lld to %lld bytes, its trees from %lld to %lld blocks",
                extentsBefore.data, now.data, extentsBefore.treeBlocks, now.treeBlocks);
        }
        if (!roomAsBefore)
            unlessTurned("refused, yet " + room + extents);
        if (saysKept && (after.bfree > before.bfree || after.bavail > before.bavail))
            unlessTurned("refused, yet " + room);
        if (!saysKept && c.sparse && stat(d.file.c_str(), &st) == 0 && st.st_blocks != oldStat.st_blocks)
            problems.push_back(zn::Format("refused, yet the sparse file went from %lld to %lld blocks of 512",
                                          static_cast<long long>(oldStat.st_blocks),
                                          static_cast<long long>(st.st_blocks)));
    }
    if (!saved && !kept && !toldMore && boxes.size() == 1 &&
        boxes[0].find(d.file + " was not saved whole.") == std::string::npos)
        problems.push_back("the file is not whole, yet the box does not say \"was not saved whole.\"");
    // A quota is named as one, not as a full disk (which this one is not).
    if (!saved && boxes.size() == 1 && c.reason == EDQUOT) {
        if (boxes[0].find("quota") == std::string::npos)
            unlessTurned("the box does not name the quota");
        if (boxes[0].find("No space left") != std::string::npos)
            unlessTurned("the box says there is no space left, where the disk has room to spare");
    }
    // A failed save's box names every file it changed (a link is named by the file).
    if (!saved && boxes.size() == 1)
        for (size_t k = 0; k < names.size(); ++k)
            if (stateOf[k] != State::Old && names[k].path != d.second &&
                boxes[0].find(names[k].path) == std::string::npos)
                problems.push_back(std::string(names[k].what) + " changed, yet the box does not name it");
    // A refusal leaves the quota's count as it was, or more by what its box says the disk kept.
    // Where it kept some, the box says so ("Nothing on the disk was changed" is false there). Whether
    // the quota kept a block the box says it may keep is told for the sweep (OnSmallDisk).
    if (quota && kept && boxes.size() == 1 && saysQuotaKeeps) {
        o.saysQuotaKeeps = true;
        o.quotaKeptIt = quotaRead && quotaAfter.referenced >=
                                         quotaBefore.referenced +
                                             QuotaKeepsAtMost(boxes[0], boxes[0].find("quota", butAt));
    }
    if (quota && kept && boxes.size() == 1) {
        const std::string says = "but the disk kept ";
        const size_t at = boxes[0].find(says);
        const unsigned long long keptBytes =
            at != std::string::npos ? std::strtoull(boxes[0].c_str() + at + says.size(), nullptr, 10) * 1024
            : saysQuotaKeeps        ? QuotaKeepsAtMost(boxes[0], butAt)
                                    : 0;
        if (!quotaRead)
            unlessTurned("the subvolume's quota group could not be read after the save");
        else if (keptBytes == 0 ? !(quotaAfter == quotaBefore)
                                : quotaAfter.referenced > quotaBefore.referenced + keptBytes ||
                                      quotaAfter.referenced < quotaBefore.referenced)
            unlessTurned(std::string(boxes[0].find("Nothing on the disk was changed") != std::string::npos
                                         ? "the box says nothing on the disk was changed"
                                         : "refused") +
                         ", yet the subvolume's quota group went from " + QuotaText(quotaBefore) + " to " +
                         QuotaText(quotaAfter));
    }

    // Nothing left behind (on the disk, unless a read-only disk kept the save from taking it away).
    std::vector<std::string> expected;
    for (const Name &n : names)
        expected.push_back(n.path.substr(d.dir.size()));
    for (const std::string &n : LeftIn(d.dir, expected))
        unlessTurned("left beside the file: " + n);
    for (const std::string &n : FolderNames(tmp))
        (c.tmpAway ? roomProblems : problems).push_back("left in TMPDIR: " + n);
    if (!home.empty()) {
        const bool cache = c.cacheNoCow || c.cacheCompressed;
        for (const std::string &n : FolderNames(home))
            if (n != ".cache" || !cache)
                unlessTurned("left in the home folder: " + n);
        if (cache)
            for (const std::string &n : FolderNames(home + ".cache"))
                unlessTurned("left in the home folder's cache: " + n);
    }
    if (d.fs->cloned)
        for (const std::string &n : LeftIn(d.copies, {d.copy.substr(d.copies.size())}))
            unlessTurned("left beside root's copy: " + n);

    const bool refusedForNoFile = makesNoFile && !saved && kept && boxes.size() == 1 &&
                                  boxes[0].find(zn::WriteFailureReason(ENOSPC)) != std::string::npos;
    if (c.expect == Expect::Saved && !saved && !refusedForNoFile)
        unlessTurned(std::string("not saved, though ") + c.why);
    if (c.expect == Expect::Refused && !kept)
        problems.push_back(std::string("not refused with the old contents kept, though ") + c.why);
    // Refused for the quota: the box says the room the save needs, and with that room it is saved.
    if (c.needIsEnough && kept && boxes.size() == 1 && !Turned(d) &&
        boxes[0].find(zn::WriteFailureReason(EDQUOT)) != std::string::npos) {
        const long long need = NeededInBox(boxes[0]);
        if (need < 0)
            problems.push_back("refused for the quota, yet the box does not say the room the save needs");
        else if (const std::string ended = SavedWithTheRoom(d, c, need, tmp, home, names); !ended.empty())
            unlessTurned(zn::Format("the box asks for about %lld KiB, yet with the limit that much past "
                                    "what the subvolume held the same save ended: ",
                                    need / 1024) +
                         ended);
    }

    std::string box;
    for (const std::string &b : boxes)
        box += (box.empty() ? "" : " || ") + TableCell(b);
    for (size_t at; (at = box.find(d.root)) != std::string::npos;) // the same row in every run
        box.replace(at, d.root.size(), "<disk>/");
    std::string free = !d.fs->quota ? UsableKiB(d, before.bavail)
                       : quota      ? zn::Format("limit +%lld", c.quota / 1024)
                                    : "no limit";
    if (c.awayQuota >= 0)
        free += zn::Format(", %s +%lld", c.tmpAway ? "temporary folder" : "home", c.awayQuota / 1024);
    o.row = zn::Format("| %s | %s | %s | %zu | %s | %s | %s |", d.fs->name, c.check, KindText(c.kind),
                       c.oldLength, free.c_str(), o.text.c_str(), box.empty() ? "none" : box.c_str());
    o.aborted = Turned(d);
    if (!o.aborted)
        problems.insert(problems.end(), roomProblems.begin(), roomProblems.end());
    for (const std::string &p : problems)
        o.row += "\n- " + TableCell(p);
    if (o.aborted)
        for (const std::string &p : roomProblems)
            o.row += "\n= not held against the save, the disk having turned read-only: " + TableCell(p);
    o.problems = problems.size();
    DropSnapshot(d, c);
    return o;
}

unsigned long long BlocksFor(const Disk &d, long long bytes)
{
    return bytes <= 0 ? 0 : static_cast<unsigned long long>((bytes + d.fs->block - 1) / d.fs->block);
}

// Room for any honest way of saving over an old file of that length: the new contents beside it,
// or staged beside it and then taking the room they need over the old blocks, a few blocks to spare.
// Where writing over a block takes a new one, the new contents once more, and room for the disk's
// own bookkeeping (xfs takes 32 blocks at a time for the blocks it copies).
unsigned long long Plenty(const Disk &d, long long old)
{
    const long long n = static_cast<long long>(d.fresh.size());
    const long long most = std::max(n + old, 2 * n - old) + static_cast<long long>(d.freshSide.size());
    return d.fs->copiesOnWrite ? BlocksFor(d, most + n) + 40 : BlocksFor(d, most) + 4;
}

// On a quota disk: the limit swept from what the user's subvolume holds to twice the new contents past
// it, densely below about one new copy (and a little for the disk's own records), where a save must
// be refused cleanly, and at the top saved. The files: a hard link, whose copy waits beside it, and a
// file in a folder that takes no new file, the user's or another user's, whose new contents wait in
// the file itself, or in the user's home folder where that lies on the disk. A few limits on what the
// subvolume alone holds, beside a read-only snapshot; and a file-size limit that only a copy outside
// the file fits, with the home folder on the disk (saved) or off it (refused).
std::vector<Cell> QuotaCells(const Disk &d)
{
    const long long n = static_cast<long long>(d.fresh.size());
    const size_t old = static_cast<size_t>(n - std::min<long long>(3 * d.fs->block + 77, n / 4));
    const long long top = 2 * n + (256 << 10);
    const std::vector<long long> limits = {0, n / 2, n + (16 << 10), n + (64 << 10), top};
    std::vector<Cell> cells;
    const auto add = [&](const char *check, Kind kind, long long limit, Expect expect, const char *why) {
        Cell c{check, kind, old, 0, expect, why};
        c.reason = EDQUOT;
        c.quota = limit;
        c.remount = true;
        cells.push_back(c);
        return &cells.back();
    };
    // A refusal there says the room the save needs, and that room is enough: for an append, and for
    // new contents that wait in the file itself (a folder that takes no new file, the home folder off
    // the disk).
    for (const Kind kind : {Kind::HardLink, Kind::LockedFolder, Kind::OtherInLockedFolder})
        for (const long long limit : limits)
            add("quota", kind, limit, limit == top ? Expect::Saved : Expect::Whole,
                "the quota has room to spare")
                ->needIsEnough = d.writer->append || kind != Kind::HardLink;
    // An append after earlier lines that end inside a block, which btrfs rewrites (and keeps the block
    // it replaced) before it reserves past it, or at a block's end; the new lines crossing into a new
    // block. The limit swept a block at a time from nothing past the new block and the records its
    // reservation adds, then plenty: a refusal says the room it needs, and what the quota kept.
    if (d.writer->append) {
        const long long block = d.fs->block;
        std::vector<long long> sweep;
        for (long long limit = 0; limit <= block + (68 << 10); limit += block)
            sweep.push_back(limit);
        sweep.push_back(top);
        for (const long long earlier : {25 * block - std::max(n / 2, 1ll), 25 * block})
            for (const long long limit : sweep) {
                Cell *c = add("quota, earlier lines before it", Kind::LockedFolder, limit,
                              limit == top ? Expect::Saved : Expect::Whole, "the quota has room to spare");
                c->oldLength = static_cast<size_t>(earlier);
                c->needIsEnough = true;
            }
    }
    for (const long long limit : {0ll, n + (64 << 10), top})
        add("quota on its own blocks", Kind::LockedFolder, limit,
            limit == top ? Expect::Saved : Expect::Whole, "the quota has room to spare")
            ->exclusive = true;
    for (const long long limit : {0ll, n / 2, top})
        if (!d.writer->append)
            add("quota, home on the disk", Kind::LockedFolder, limit,
                limit == top ? Expect::Saved : Expect::Whole, "the quota has room to spare")
                ->homeOnDisk = true;
    // The new contents waiting in a folder of the user's on the disk never refuse a save that the
    // file's own subvolume can take: the home folder in another subvolume at its own limit (used up,
    // or a little past), for the user's file and for another user's that its access list lets the user
    // write; a cache marked no-copy-on-write; a no-copy-on-write file that a snapshot shares, its copy
    // in an ordinary home folder. An append has no copy to place.
    if (!d.writer->append) {
        for (const Kind kind : {Kind::LockedFolder, Kind::OtherByAclInLockedFolder})
            for (const long long limit : {0ll, 64ll << 10, 200ll << 10}) {
                Cell *c = add("home at its own quota", kind, -1, Expect::Saved,
                              "the file's own subvolume has no limit");
                c->homeAway = true;
                c->awayQuota = limit;
            }
        // The home folder in another subvolume, whose quota group a clone into the file would pass by:
        // a copy there is cloned from only where the file cannot take the new contents in itself (a
        // file-size limit that only a copy outside the file fits, a file the user may only write).
        // Where it can, they reach the file's own subvolume by writes that its quota counts: with half
        // of them past what it holds, refused (a copy there, which a file-size limit lets the save
        // make, is not cloned from); with no limit, the other subvolume is not even written to, every
        // write there failing.
        const rlim_t oldAndNew = static_cast<rlim_t>(2 * (static_cast<long long>(old) + n));
        for (const long long limit : {n / 2, top}) {
            Cell *c = add("home elsewhere, file-size limit the file fits", Kind::LockedFolder, limit,
                          limit == top ? Expect::Saved : Expect::Refused,
                          limit == top ? "the quota has room to spare"
                                       : "the file's subvolume has no room for the new contents");
            c->homeAway = true;
            c->fileSizeLimit = oldAndNew;
        }
        Cell *onlyTheCopy = add("home elsewhere, file-size limit only the copy fits", Kind::LockedFolder, -1,
                                Expect::Saved, "the copy in the home folder fits the file-size limit");
        onlyTheCopy->homeAway = true;
        onlyTheCopy->fileSizeLimit = old + old / 2;
        onlyTheCopy->reason = EFBIG;
        add("home elsewhere", Kind::WriteOnlyInLockedFolder, -1, Expect::Saved,
            "the copy in the home folder is cloned into the file")
            ->homeAway = true;
        Cell *failing = add("home elsewhere failing every write", Kind::LockedFolder, -1, Expect::Saved,
                            "the file's own subvolume has room for the new contents in the file itself");
        failing->homeAway = failing->awayFails = true;
        Cell cache{"cache marked no-copy-on-write", Kind::LockedFolder, old, 0, Expect::Saved,
                   "the disk has room to spare"};
        cache.homeOnDisk = cache.cacheNoCow = cache.remount = true;
        cells.push_back(cache);
        Cell shared{"no-copy-on-write file a snapshot shares",
                    Kind::LockedFolder,
                    old,
                    0,
                    Expect::Saved,
                    "the disk has room to spare"};
        shared.homeOnDisk = shared.noCow = shared.snapshot = shared.remount = true;
        cells.push_back(shared);
        // Both subvolumes under quotas: the home folder and its cache in another subvolume at its own
        // limit (used up, a little past, none), the file's subvolume limited from a third of the new
        // contents past what it holds to twice them (another user's file more thinly), then plenty. A
        // clone from the other subvolume would ask the file's quota group nothing until it stopped
        // part-way: every name old or new, and at the top saved.
        for (const Kind kind : {Kind::LockedFolder, Kind::OtherByAclInLockedFolder})
            for (const long long home : {0ll, 200ll << 10, -1ll})
                for (long long sixths = 2; sixths <= 13; ++sixths) {
                    if (kind != Kind::LockedFolder && sixths % 2 == 1 && sixths != 13)
                        continue;
                    const bool plenty = sixths == 13;
                    Cell *c = add("both subvolumes under quotas", kind, plenty ? top : n * sixths / 6,
                                  plenty ? Expect::Saved : Expect::Whole, "the quota has room to spare");
                    c->oldLength = static_cast<size_t>(n * 3 / 8);
                    c->homeAway = true;
                    c->awayQuota = home;
                }
        // A clone of the copy into the file that the disk refuses outright (the tests' watcher, or a copy
        // made without the checksums the old file keeps): the new contents wait in the file itself and
        // are cloned within it. The file's subvolume limited below and above the new contents, or not at
        // all; the home folder in it or in another subvolume.
        for (const bool nodatasum : {false, true})
            for (const bool away : {false, true})
                for (const long long limit : {0ll, n / 2, n + (64 << 10), top, -1ll}) {
                    const char *check = nodatasum ? (away ? "copy without checksums, home elsewhere"
                                                          : "copy without checksums, home on the disk")
                                        : away    ? "clone refused, home elsewhere"
                                                  : "clone refused, home on the disk";
                    const bool room = limit == top || limit < 0;
                    Cell *c = add(check, Kind::LockedFolder, limit, room ? Expect::Saved : Expect::Whole,
                                  "the file's subvolume has room for the new contents in the file itself");
                    c->refuseClones = !nodatasum;
                    c->nodatasum = nodatasum;
                    c->homeOnDisk = !away;
                    c->homeAway = away;
                }
        // The copy takes the file's no-copy-on-write flag (btrfs refuses a clone between files that
        // differ in it), passing over a place where it cannot (a cache marked to compress): with a
        // file-size limit that only a copy outside the file fits, a no-copy-on-write file that a
        // snapshot shares (and so is cloned over, not written over) is saved.
        for (const bool compressed : {false, true}) {
            Cell c{compressed ? "no-copy-on-write file a snapshot shares, file-size limit, cache compressed"
                              : "no-copy-on-write file a snapshot shares, file-size limit",
                   Kind::LockedFolder,
                   old,
                   0,
                   Expect::Saved,
                   "the copy in the home folder takes the file's flag and fits the file-size limit"};
            c.noCow = c.snapshot = c.homeOnDisk = c.remount = true;
            c.cacheCompressed = compressed;
            c.fileSizeLimit = old + old / 2;
            c.reason = EFBIG;
            cells.push_back(c);
        }
        // A place of the user's that fills hands the copy on to the next one on the disk: the temporary
        // folder in another subvolume at its limit, the home folder in the file's own, a file-size limit
        // that only a copy outside the file fits. At its limit the temporary folder makes no file; new
        // contents of 160 KiB or more meet a limit 128 KiB past what it holds, where the copy is made
        // (btrfs asks 80 KiB of the quota for a new file's records) and fills as it is written.
        Cell full{"temporary folder at its own quota, file-size limit",
                  Kind::LockedFolder,
                  old,
                  0,
                  Expect::Saved,
                  "the home folder takes the copy, which fits the file-size limit"};
        full.tmpAway = full.homeOnDisk = full.remount = true;
        full.awayQuota = n >= (160 << 10) ? 128 << 10 : 0;
        full.fileSizeLimit = old + old / 2;
        full.reason = EFBIG;
        cells.push_back(full);
        // The home folder in the file's own limited subvolume, the limit swept from one new copy past
        // what it holds to one and a half, each beside the same with the home folder off the disk. Small
        // new contents fit neither way there (the disk's own records take their part of the limit): only
        // the ends.
        const size_t small = static_cast<size_t>(n / 4);
        const long long step = n >= (128 << 10) ? 1 : 10;
        for (long long twentieth = 20; twentieth <= 30; twentieth += step)
            for (const bool home : {false, true}) {
                Cell *c = add("home in the limited subvolume", Kind::LockedFolder, n * twentieth / 20,
                              Expect::Whole, "");
                c->oldLength = small;
                c->homeOnDisk = c->likeTheCellBefore = home;
            }
    }
    // An append is written where the file lies, whatever its folder: it has no copy to place.
    for (const bool home : {false, true}) {
        if (d.writer->append)
            break;
        Cell c{home ? "file-size limit, home on the disk" : "file-size limit",
               Kind::LockedFolder,
               old,
               0,
               home ? Expect::Saved : Expect::Refused,
               home ? "the new contents fit the file-size limit in a copy in the home folder"
                    : "the old and the new contents together pass the file-size limit"};
        c.fileSizeLimit = old + old / 2;
        c.reason = EFBIG;
        c.homeOnDisk = home;
        c.remount = true;
        cells.push_back(c);
    }
    return cells;
}

// On a disk that compresses, the new contents take less room than their length and no file's block
// count tells the room it took: a hard-linked file and a write-only one, half as long again as the new
// contents, with the free room swept in sixteenths of their length and then plenty.
std::vector<Cell> CompressedCells(const Disk &d)
{
    const long long n = static_cast<long long>(d.fresh.size());
    const size_t old = static_cast<size_t>(n + n / 2);
    const unsigned long long b = BlocksFor(d, n), top = Plenty(d, static_cast<long long>(old));
    std::vector<Cell> cells;
    for (const Kind kind : {Kind::HardLink, Kind::WriteOnly})
        for (unsigned long long sixteenths = 1; sixteenths <= 17; ++sixteenths) {
            const unsigned long long free = sixteenths == 17 ? top : b * sixteenths / 16;
            cells.push_back({"compressed", kind, old, free, free == top ? Expect::Saved : Expect::Whole,
                             "the disk has room to spare"});
        }
    return cells;
}

std::vector<Cell> Cells(const Disk &d)
{
    if (d.fs->quota)
        return QuotaCells(d);
    if (d.fs->compresses)
        return CompressedCells(d);
    const long long n = static_cast<long long>(d.fresh.size());
    const long long side = static_cast<long long>(d.freshSide.size());
    const long long delta = std::min<long long>(3 * d.fs->block + 77, n / 4);
    const size_t shorter = static_cast<size_t>(n - delta), longer = static_cast<size_t>(n + delta);
    // A short old file too: on ext2 one within the direct blocks (12), which the new contents outgrow,
    // so that they need an indirect block besides their data.
    const size_t shortest = static_cast<size_t>(std::min<long long>(11 * d.fs->block + 77, n / 4));
    std::vector<Cell> cells;
    for (const Kind kind : {Kind::HardLink, Kind::LockedFolder, Kind::OtherOwner}) {
        // The other user's file stages its copy as the hard link's does (its folder takes one): its
        // edges are looked at closely, not as widely.
        const bool thin = kThinSweep || d.fs->thinSweep;
        const long long reach = thin ? 0 : kind == Kind::OtherOwner ? 1 : 2;
        std::vector<size_t> olds = {shorter, static_cast<size_t>(n), longer};
        if (kind != Kind::OtherOwner && !d.fs->thinSweep)
            olds.push_back(shortest);
        for (const size_t old : olds) {
            const long long o = static_cast<long long>(old);
            const unsigned long long top = Plenty(d, o);
            // A few points across; the edges are where faults hide.
            std::set<unsigned long long> points{0, top};
            if (!thin)
                points.insert({top / 3, 2 * top / 3});
            // Where the new contents stop fitting: beside the old blocks, alone, and with a copy;
            // where writing over a block takes a new one, also with the copy and the whole new
            // contents anew.
            std::vector<long long> edges = {n - o, n, 2 * n - o, n + o};
            if (d.fs->copiesOnWrite)
                edges.push_back(2 * n);
            for (const long long edge : edges)
                for (long long step = -reach; step <= reach; ++step) {
                    const long long v = static_cast<long long>(BlocksFor(d, edge)) + step;
                    if (v >= 0 && static_cast<unsigned long long>(v) <= top)
                        points.insert(static_cast<unsigned long long>(v));
                }
            for (const unsigned long long v : points)
                cells.push_back({"sweep", kind, old, v, v == top ? Expect::Saved : Expect::Whole,
                                 "the disk has room to spare"});
        }
    }
    // A FUSE disk counts its room as its server does (fuse2fs against every write, even over blocks the
    // file holds): there a cell need only end whole.
    const bool countsTrue = d.fs->mounter != Mounter::Fuse;
    for (const Kind kind : {Kind::HardLink, Kind::LockedFolder})
        for (const bool scattered : {false, true})
            if (!scattered || d.fs->punchesHoles)
                cells.push_back({scattered ? "too little room, scattered" : "too little room", kind, shortest,
                                 BlocksFor(d, n - static_cast<long long>(shortest)) / 2,
                                 countsTrue ? Expect::Refused : Expect::Whole,
                                 "the disk has half the room the new contents need", false, scattered});
    for (const size_t old : {shorter, longer})
        cells.push_back({"full TMPDIR", Kind::LockedFolder, old, Plenty(d, static_cast<long long>(old)),
                         Expect::Saved, "the file's disk has room", true});
    for (const unsigned long long free : {BlocksFor(d, side) + (side ? 1 : 0), BlocksFor(d, n) / 2})
        cells.push_back(
            {"fits old blocks", Kind::HardLink, longer, free,
             (d.fs->copiesOnWrite && !d.fs->writesDataInPlace) || !countsTrue ? Expect::Whole : Expect::Saved,
             "the new contents fit in the old file's blocks"});

    // The cells below are judged from what the disk holds once mounted again.
    const auto add = [&](Cell c) {
        c.remount = true;
        cells.push_back(c);
    };
    // Where btrfs writes data over its own blocks (the file marked so while empty, or the disk mounted
    // so), a file as long as the new contents takes no new room for them.
    if (d.fs->writesDataInPlace || std::string(d.fs->name) == "btrfs")
        // The file beside it is renamed over: it takes new blocks of its own.
        for (const unsigned long long free : {side ? BlocksFor(d, side) + 2 : 0ull, BlocksFor(d, side) + 4}) {
            Cell c{d.fs->writesDataInPlace ? "fits own blocks" : "fits own blocks, no-copy flag",
                   Kind::HardLink,
                   static_cast<size_t>(n),
                   free,
                   Expect::Saved,
                   "the new contents fit in the old file's blocks, which are not shared"};
            c.noCow = !d.fs->writesDataInPlace;
            add(c);
        }
    // A file-size limit between the old file's length and twice it: the new contents within it are
    // saved, whatever the way the old file is written over; past it, refused. On a disk that copies
    // on write a folder that takes no new file leaves the new contents no place on the disk but past
    // the old end of the file itself, and the limit then holds for the two together: refused with
    // its own words.
    const size_t much = static_cast<size_t>(2 * n + 77);
    for (const auto &[kind, old] : std::vector<std::pair<Kind, size_t>>{{Kind::HardLink, longer},
                                                                        {Kind::HardLink, much},
                                                                        {Kind::LockedFolder, much},
                                                                        {Kind::OtherOwner, much}}) {
        const bool inFile =
            kind == Kind::LockedFolder && (d.fs->copiesOnWrite || d.fs->cloned) && !d.fs->writesDataInPlace;
        Cell c{"file-size limit",
               kind,
               old,
               Plenty(d, static_cast<long long>(old)),
               inFile ? Expect::Refused : Expect::Saved,
               inFile ? "the old and the new contents together pass the file-size limit"
                      : "the new contents fit the file-size limit"};
        c.fileSizeLimit = old + old / 2;
        if (inFile)
            c.reason = EFBIG;
        add(c);
    }
    // A limit below the old file's length that the new contents padded to a whole block still fit: a
    // file written over is never made longer than that, so the save goes through; where the new
    // contents must wait past the old end of the file itself, refused.
    const size_t padded = static_cast<size_t>(BlocksFor(d, n) * d.fs->block);
    for (const Kind kind : {Kind::HardLink, Kind::LockedFolder}) {
        const bool inFile =
            kind == Kind::LockedFolder && (d.fs->copiesOnWrite || d.fs->cloned) && !d.fs->writesDataInPlace;
        Cell c{"file-size limit below the old length",
               kind,
               much,
               Plenty(d, static_cast<long long>(much)),
               inFile ? Expect::Refused : Expect::Saved,
               inFile ? "the old and the new contents together pass the file-size limit"
                      : "the new contents, padded to a whole block, fit the file-size limit"};
        c.fileSizeLimit = padded;
        if (inFile)
            c.reason = EFBIG;
        add(c);
    }
    Cell past{"file-size limit", Kind::HardLink,
              shortest,          Plenty(d, static_cast<long long>(shortest)),
              Expect::Refused,   "the new contents pass the file-size limit"};
    past.fileSizeLimit = shortest + shortest / 2;
    past.reason = EFBIG;
    add(past);
    for (const size_t old : {shorter, longer})
        add({"write-only", Kind::WriteOnly, old, Plenty(d, static_cast<long long>(old)), Expect::Saved,
             "the disk has room to spare"});
    // A sparse old file through FUSE: a refusal must not leave its holes filled.
    if (d.fs->mounter == Mounter::Fuse) {
        for (const unsigned long long free : {0ull, BlocksFor(d, n) / 4}) {
            Cell c{"sparse old file", Kind::HardLink,
                   kSparseLength,     free,
                   Expect::Refused,   "the disk has too little room to fill the old file's holes"};
            c.sparse = true;
            add(c);
        }
        // The same file write-only, which cannot be read for its holes, swept through the room: below
        // what filling them needs, across it, and up to two pieces of 64 KiB past the new contents
        // (the server counts each write against its room, even over blocks the file holds).
        const unsigned long long b = BlocksFor(d, n), piece = BlocksFor(d, 64 << 10);
        const unsigned long long top = Plenty(d, static_cast<long long>(kSparseLength));
        for (const unsigned long long free :
             {0ull, b / 4, b / 2, b, b + piece / 2, b + piece, b + 2 * piece, top}) {
            Cell c{"sparse old file",
                   Kind::WriteOnly,
                   kSparseLength,
                   free,
                   free == top ? Expect::Saved : Expect::Whole,
                   "the disk has room to spare"};
            c.sparse = true;
            add(c);
        }
    }
    // With mixed block groups the disk refuses writes and cuts with room still reported free: the
    // sweep goes on through it.
    if (d.fs->reportedSweepKiB) {
        const unsigned long long step = (kThinSweep ? 768 : 384) * 1024 / d.fs->block;
        const unsigned long long end = d.fs->reportedSweepKiB * 1024 / d.fs->block;
        for (const Kind kind : {Kind::HardLink, Kind::LockedFolder, Kind::OtherOwner})
            for (const size_t old : {shorter, static_cast<size_t>(n), longer})
                for (unsigned long long v = d.floor + step; v <= end; v += step)
                    add({"reported free", kind, old, v - d.floor, Expect::Whole,
                         "the disk keeps its reserve"});
    }
    return cells;
}

// The most room any cell asks for, past the old file's.
unsigned long long MostRoom(const Disk &d)
{
    const long long n = static_cast<long long>(d.fresh.size());
    return std::max(Plenty(d, n + std::min<long long>(3 * d.fs->block + 77, n / 4)) + BlocksFor(d, 2 * n) +
                        16,
                    d.fs->reportedSweepKiB * 1024 / d.fs->block + 16);
}

// A small tmpfs at dir, filled to its last byte by root, with the ordinary user's folder in it.
bool MountFullTmpfs(Disk &d, const std::string &dir)
{
    d.fullRoot = dir;
    d.fullTmp = dir + "t/";
    if (mkdir(dir.c_str(), 0755) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0 ||
        mkdir(d.fullTmp.c_str(), 0700) != 0 || chown(d.fullTmp.c_str(), OrdinaryUid(), OrdinaryGid()) != 0)
        return false;
    const int fd = open((dir + "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> bytes(4096, 'f');
    while (write(fd, bytes.data(), bytes.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

// A tmpfs made at dir for an image of `bytes`, which takes the image's loop device's node too (so it
// takes devices); false, errno set, if not.
bool MountImageFolder(const std::string &dir, off_t bytes)
{
    return mkdir(dir.c_str(), 0700) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID,
                 zn::Format("size=%lldk,mode=0700", static_cast<long long>(bytes / 1024 + 1024)).c_str()) ==
               0;
}

// How long a FUSE server may take to mount its disk, or to write what it holds and end once unmounted.
constexpr int kServerPatience = 60;

// Serves the image at root with fuse2fs, a child of this process, for every user; "" once it is
// mounted, else why not.
std::string MountFuse(const std::string &image, const std::string &root, const std::string &log,
                      pid_t *server)
{
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    *server = StartProgram(
        {FindProgram("fuse2fs"), "-f", image, root, "-o", "allow_other,default_permissions,nosuid,nodev"},
        fd);
    close(fd);
    if (*server < 0)
        return "fuse2fs could not be started";
    // A busy machine may keep a server from its start for many seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kServerPatience);
    while (std::chrono::steady_clock::now() < until) {
        struct statfs s
        {
        };
        if (statfs(root.c_str(), &s) == 0 && s.f_type == kFuseMagic)
            return std::string();
        int status = 0;
        if (waitpid(*server, &status, WNOHANG) == *server) {
            *server = -1;
            const Bytes said = ReadFileBytes(log);
            return "fuse2fs ended: " + TableCell(std::string(said.begin(), said.end()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return zn::Format("fuse2fs did not mount the image in %d s", kServerPatience);
}

// Unmounts the FUSE disk and waits for its server to end. fuse2fs writes what it holds in memory only
// as it ends (or on a sync): a server that has to be killed loses it, and the disk mounted again then
// shows what no save left. That is told ("" for a server that ended by itself), so that a cell judged
// after it is the test's failure, not the save's.
std::string UnmountFuse(const std::string &root, pid_t server)
{
    UnmountWhenIdle(root);
    if (server <= 0)
        return std::string();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kServerPatience);
    int status = 0;
    while (waitpid(server, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(server, SIGKILL);
            waitpid(server, &status, 0);
            return zn::Format("fuse2fs did not end within %d s of the unmount and was killed: what it held "
                              "unwritten is lost",
                              kServerPatience);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? std::string()
               : zn::Format("fuse2fs ended with status %d at the unmount", status);
}

// Mounts the image at the disk's root (under an overlay, at its lower folder, with the overlay at the
// root) and opens the root and the filler, if there is one; "" once mounted, else why not.
std::string MountDisk(Disk &d)
{
    const FileSystem &fs = *d.fs;
    if (fs.mounter == Mounter::Fuse) {
        const std::string why = MountFuse(d.image, d.root, d.scratch + "fuse2fs.log", &d.server);
        if (!why.empty())
            return "the ext2 image cannot be served by FUSE: " + why;
    } else {
        // The image's own loop device, attached once and held: mount -o loop would take a device at each
        // mount, and may take again one that the last unmount has not yet let go (mount reuses a device
        // that reads the same image), whose disk, options and cache that mount then gets back.
        if (!d.loop.Attached()) {
            const std::string nodes = d.image.substr(0, d.image.rfind('/') + 1);
            if (const std::string why = d.loop.Attach(d.image, nodes); !why.empty())
                return "the " + std::string(fs.name) + " image has no loop device: " + why;
            d.kernel.Skip();
        }
        if (const std::string why = d.loop.WaitUntilFree(); !why.empty())
            return why;
        std::string out;
        const std::string at = fs.mounter == Mounter::Overlay ? d.lower : d.root;
        const std::string options =
            std::string("nosuid,nodev") + (*fs.mountOptions ? "," : "") + fs.mountOptions;
        if (RunProgram({FindProgram("mount"), "-t", MountType(fs), "-o", options, d.loop.Node(), at}, &out) !=
            0)
            return "the " + std::string(fs.name) + " image cannot be loop-mounted: " + TableCell(out);
        if (fs.mounter == Mounter::Overlay) {
            for (const char *folder : {"l", "u", "w"})
                if (mkdir((d.lower + folder).c_str(), 0755) != 0 && errno != EEXIST)
                    return std::string("no folders for the overlay: ") + std::strerror(errno);
            const std::string data =
                "lowerdir=" + d.lower + "l,upperdir=" + d.lower + "u,workdir=" + d.lower + "w";
            if (mount("overlay", d.root.c_str(), "overlay", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
                return std::string("no overlay over the btrfs disk: ") + std::strerror(errno);
        }
    }
    d.rootFd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.rootFd < 0)
        return std::string("the disk's root does not open: ") + std::strerror(errno);
    if (d.fillerFd == -2 && (d.fillerFd = open((d.root + "filler").c_str(), O_RDWR | O_CLOEXEC)) < 0)
        return std::string("the filler does not open: ") + std::strerror(errno);
    return std::string();
}

// Closes the root and the filler (-2: to be opened again) and unmounts the disk; "" or what a FUSE
// server lost.
std::string UnmountDisk(Disk &d)
{
    d.foundReadOnly = d.foundReadOnly || ReadOnlyNow(d);
    close(d.rootFd);
    d.rootFd = -1;
    if (d.fillerFd >= 0) {
        close(d.fillerFd);
        d.fillerFd = -2;
    }
    if (d.fs->mounter == Mounter::Fuse) {
        const std::string lost = UnmountFuse(d.root, d.server);
        d.server = -1;
        return lost;
    }
    for (const std::string &at : {d.root, d.lower})
        if (!at.empty())
            UnmountWhenIdle(at);
    return std::string();
}

std::string Remount(Disk &d, bool serverKilled)
{
    if (serverKilled && d.server > 0) {
        // As a crash ends it: what it held unwritten is lost, and the disk shows what a save synced.
        int status = 0;
        kill(d.server, SIGKILL);
        waitpid(d.server, &status, 0);
        d.server = -1;
    }
    const std::string lost = UnmountDisk(d);
    const std::string why = MountDisk(d);
    return lost.empty() ? why : lost;
}

// The disk made on its image and mounted, the case's folders on it, the writer's new contents saved
// once at the file's name (the reference) and the disk filled: "", "unavailable: ..." where this
// machine makes no such disk, or "set-up failed: ...".
std::string MakeDisk(Disk &d, size_t newLength)
{
    const FileSystem &fs = *d.fs;
    std::string out;
    std::vector<std::string> mkfs = {FindProgram(fs.mkfs)};
    mkfs.insert(mkfs.end(), fs.options.begin(), fs.options.end());
    mkfs.push_back(d.image);
    if (RunProgram(mkfs, &out, fs.env) != 0)
        return "unavailable: " + mkfs[0] + " failed: " + TableCell(out) + "\n";
    if (const std::string why = MountDisk(d); !why.empty())
        return "unavailable: " + why + "\n";
    if (fs.quota) {
        // The user's files and home folder in a subvolume of their own, counted by its quota group.
        const std::string btrfs = FindProgram("btrfs");
        std::string id;
        if (RunProgram({btrfs, "quota", "enable", d.root}, &out) != 0 ||
            RunProgram({btrfs, "subvolume", "create", d.root + "home"}, &out) != 0 ||
            RunProgram({btrfs, "inspect-internal", "rootid", d.root + "home"}, &id) != 0)
            return "unavailable: no subvolume with quota groups: " + TableCell(out) + "\n";
        d.qgroup = "0/" + id.substr(0, id.find('\n'));
        if (mkdir(d.home.c_str(), 0700) != 0 || chown(d.home.c_str(), OrdinaryUid(), OrdinaryGid()) != 0)
            return std::string("set-up failed: no home folder: ") + std::strerror(errno) + "\n";
        // A home folder elsewhere on the disk: a subvolume with a quota group of its own.
        std::string awayId;
        if (RunProgram({btrfs, "subvolume", "create", d.root + "away"}, &out) != 0 ||
            RunProgram({btrfs, "inspect-internal", "rootid", d.root + "away"}, &awayId) != 0)
            return "unavailable: no second subvolume: " + TableCell(out) + "\n";
        d.awayQgroup = "0/" + awayId.substr(0, awayId.find('\n'));
        if (mkdir(d.away.c_str(), 0700) != 0 || chown(d.away.c_str(), OrdinaryUid(), OrdinaryGid()) != 0)
            return std::string("set-up failed: no home folder elsewhere: ") + std::strerror(errno) + "\n";
    }
    if (d.rootFd < 0 || chmod(d.root.c_str(), 0755) != 0 || mkdir(d.dir.c_str(), 0755) != 0 ||
        chown(d.dir.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 || mkdir(d.copies.c_str(), 0700) != 0)
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";
    // The new contents as the writer makes them at this very name (a header names its sequence).
    const std::string reference = SaveAsOrdinaryUser(d, d.tmp);
    d.fresh = ReadFileBytes(d.file);
    d.freshSide = d.side.empty() ? Bytes() : ReadFileBytes(d.side);
    if (!reference.empty() || d.fresh.size() != newLength || (!d.side.empty() && d.freshSide.empty()))
        return "set-up failed: the writer did not save on the empty disk: " + TableCell(reference) + "\n";
    // errno is not what a folder left full says (remove_all leaves its own).
    if (!EmptyFolder(d.dir) || !EmptyFolder(d.tmp))
        return "set-up failed: the reference save's files could not be removed\n";
    if (!fs.quota && !Fill(d, MostRoom(d)))
        return std::string("set-up failed: the disk could not be filled: ") + std::strerror(errno) + "\n";
    return std::string();
}

// The whole run on one file system, in a child of root's: "unavailable: ..." when no disk can be
// mounted here, else the rows with their problems ("= " lines say what the table did of its own),
// then "# ..." lines that count the outcomes.
std::string OnSmallDisk(const FileSystem &fs, const ReplaceWriter &writer, size_t newLength,
                        const std::string &scratch, const std::string &only = "")
{
    alarm(500);
    if (!MountsOfItsOwn())
        return std::string("unavailable: no mount namespace: ") + std::strerror(errno) + "\n";
    // The image lives in memory: the disk's syncs (one per statvfs) then never wait for a real disk.
    const std::string images = scratch + "img/";
    const off_t size = (fs.baseSize + 6 * static_cast<off_t>(newLength + kOldSideLength) + (1 << 20) - 1) /
                       (1 << 20) * (1 << 20);
    Disk d;
    d.fs = &fs;
    d.writer = &writer;
    d.root = scratch + "disk/";
    d.image = images + fs.name + ".img";
    d.scratch = scratch;
    d.lower = fs.mounter == Mounter::Overlay ? scratch + "lower/" : std::string();
    d.dir = d.root + (fs.quota ? "home/f/" : "f/");
    d.home = fs.quota ? d.root + "home/u/" : std::string();
    d.away = fs.quota ? d.root + "away/u/" : std::string();
    d.file = d.dir + writer.file;
    d.side = writer.side.empty() ? std::string() : d.dir + writer.side;
    d.second = d.dir + "second";
    d.copies = d.root + "c/";
    d.copy = d.copies + "copy";
    d.pieceDir = d.root + "p/";
    d.tail = d.root + "tail";
    d.tmp = scratch + "tmp/";
    d.oldSide = d.side.empty() ? Bytes() : Bytes(kOldSideLength, kOldSideByte);
    if (!MountImageFolder(images, size))
        return std::string("set-up failed: no tmpfs for the image: ") + std::strerror(errno) + "\n";
    const int fd = open(d.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return "set-up failed: no image\n";
    close(fd);
    if (mkdir(d.root.c_str(), 0755) != 0 || (!d.lower.empty() && mkdir(d.lower.c_str(), 0755) != 0) ||
        mkdir(d.tmp.c_str(), 0700) != 0 || chown(d.tmp.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 ||
        !MountFullTmpfs(d, scratch + "full/"))
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";

    // The kernel may turn a small disk read-only of its own (btrfs near full, as it aborts a
    // transaction), and the disk is then of no more use. The cell it happened in is judged all the
    // same, then done again on a fresh disk; so is a set-up. Up to kFreshDisks a table: past them the
    // cells left are named, and not run.
    std::string rows;
    int freshDisks = 0, aborts = 0;
    std::string noMoreDisks; // why the cells left are not run
    // The disk made (again, where fresh), afresh while the kernel turns it read-only meanwhile: "" once
    // ready or out of fresh disks, else why not.
    const auto setUp = [&](bool fresh) -> std::string {
        for (;;) {
            if (fresh) {
                if (freshDisks == kFreshDisks) {
                    noMoreDisks = zn::Format("the kernel turned the disk read-only, and the %d fresh disks a "
                                             "table takes are used up",
                                             kFreshDisks);
                    return std::string();
                }
                ++freshDisks;
                UnmountDisk(d);
                d.fillerFd = -1;
                d.fillerSize = 0;
                d.pieces.clear();
                d.pieceNumber = 0;
                d.floor = d.makeFloor = 0;
                if (d.loop.Attached())
                    if (const std::string why = d.loop.WaitUntilFree(); !why.empty())
                        return "set-up failed: no fresh disk: " + why + "\n";
                TakeTurned(d); // the old disk's, told already
            }
            std::string why = MakeDisk(d, newLength);
            const std::string turned = TakeTurned(d);
            if (turned.empty()) {
                if (why.empty() || !fresh)
                    return why;
                for (const std::string said : {"unavailable: ", "set-up failed: "})
                    if (why.rfind(said, 0) == 0)
                        why.erase(0, said.size());
                return "set-up failed: no fresh disk: " + why;
            }
            ++aborts;
            rows += "= while the disk was set up, " + turned + "\n";
            if (!why.empty())
                rows += "= and its set-up ended: " + TableCell(why.substr(0, why.size() - 1)) + "\n";
            fresh = true;
        }
    };
    const auto started = std::chrono::steady_clock::now();
    const std::string setUpFailed = setUp(false);
    if (setUpFailed.rfind("unavailable: ", 0) == 0)
        return setUpFailed;
    rows += setUpFailed;
    int notRun = 0;
    const auto tellNotRun = [&](const Cell &c) {
        rows += zn::Format("= not run: %s, %s, %zu old bytes, %s KiB free: %s\n", c.check, KindText(c.kind),
                           c.oldLength, KiB(d, c.freeBlocks).c_str(), noMoreDisks.c_str());
        ++notRun;
    };

    std::map<std::string, std::map<std::string, int>> counts; // check and case: outcome counts
    size_t cells = 0;
    std::string before; // the outcome of the cell before
    // A box that says the quota may keep a block (one the disk rewrote before it refused) says what the
    // disk does: of the refusals over one old file that say so, in one at least the quota group grew by
    // that block (btrfs keeps it only where the limit leaves room for the rewrite itself, not in every
    // such refusal). Told after the last such cell.
    std::string sweep;           // the check, case and old length of the cells since the last told
    int saysKeeps = 0, kept = 0; // of those cells: boxes that say the quota may keep a block; and did
    const auto tellSweep = [&] {
        if (saysKeeps > 0 && kept == 0)
            rows += zn::Format("- of the refusals over this old file, %d say the quota may keep its last "
                               "block, yet in none did the quota group grow by it\n",
                               saysKeeps);
        saysKeeps = kept = 0;
    };
    if (setUpFailed.empty())
        for (const Cell &c : Cells(d)) {
            if (!only.empty() &&
                ("|" + only + "|").find("|" + std::string(c.check) + "|") == std::string::npos)
                continue;
            if (!noMoreDisks.empty()) {
                tellNotRun(c);
                continue;
            }
            const std::string cellSweep = zn::Format("%s, %s, %zu", c.check, KindText(c.kind), c.oldLength);
            if (cellSweep != sweep)
                tellSweep();
            sweep = cellSweep;
            Outcome o = RunCell(d, c);
            std::string failed;
            // The same cell, with the room past the floor the save had, on a fresh disk (whose floor
            // may lie a block or two apart).
            long long sameRoom = -1;
            while (o.aborted && failed.empty() && noMoreDisks.empty()) {
                ++aborts;
                rows += o.row + "\n= " + TakeTurned(d) + "\n";
                if (o.tried && !fs.quota && sameRoom < 0)
                    sameRoom = std::max(0ll, o.room);
                failed = setUp(true);
                if (failed.empty() && noMoreDisks.empty()) {
                    rows += zn::Format("= done again on fresh disk %d\n", freshDisks);
                    o = RunCell(d, c, sameRoom);
                }
            }
            if (sameRoom >= 0 && o.tried && !o.aborted && (o.room > sameRoom + 1 || o.room < sameRoom - 1))
                rows += zn::Format(
                    "= on the fresh disk the save had %s KiB where first it had %s\n",
                    UsableKiB(d, static_cast<unsigned long long>(static_cast<long long>(d.floor) + o.room))
                        .c_str(),
                    KiB(d, sameRoom).c_str());
            if (!failed.empty()) {
                rows += failed;
                break;
            }
            if (!noMoreDisks.empty()) {
                tellNotRun(c);
                continue;
            }
            saysKeeps += o.saysQuotaKeeps ? 1 : 0;
            kept += o.quotaKeptIt ? 1 : 0;
            if (c.likeTheCellBefore && before == "saved" && o.text != "saved") {
                o.row += "\n- not saved, though the same save with the home folder off the disk was";
                ++o.problems;
            }
            before = o.text;
            rows += o.row + "\n";
            std::map<std::string, int> &count = counts[std::string(c.check) + ", " + KindText(c.kind)];
            ++count[o.text];
            if (o.problems)
                ++count["with problems"];
            ++cells;
        }
    tellSweep();
    for (const auto &[what, count] : counts) {
        std::string line = std::string("# ") + fs.name + " " + what + ":";
        for (const char *outcome : {"saved", "refused", "LOST", "set-up failed", "with problems"})
            line += zn::Format(" %d %s,", count.count(outcome) ? count.at(outcome) : 0, outcome);
        line.pop_back();
        rows += line + "\n";
    }
    rows +=
        zn::Format("# %s: %zu cells in %.1f s, the sweep counted from %s KiB the disk keeps\n", fs.name,
                   cells, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                   KiB(d, d.floor).c_str());
    if (aborts > 0)
        rows += zn::Format("# %s: the kernel turned the disk read-only %d time%s, %d fresh disk%s taken\n",
                           fs.name, aborts, aborts > 1 ? "s" : "", freshDisks, freshDisks > 1 ? "s" : "");
    if (notRun > 0)
        rows += zn::Format("# %s: %d cells not run: %s\n", fs.name, notRun, noMoreDisks.c_str());
    chmod(d.dir.c_str(), 0755);
    UnmountDisk(d);
    umount2(d.fullRoot.c_str(), MNT_DETACH);
    umount2(images.c_str(), MNT_DETACH);
    return rows;
}

} // namespace

const std::vector<std::string> &SmallDiskNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const FileSystem &fs : FileSystems())
            if (!fs.quota && !fs.compresses && !fs.alone)
                all.push_back(fs.name);
        return all;
    }();
    return names;
}

const std::vector<std::string> &ModuleSmallDiskNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> some;
        for (const FileSystem &fs : FileSystems())
            if (fs.forModuleWriters)
                some.push_back(fs.name);
        return some;
    }();
    return names;
}

struct SmallDiskAlone::Held
{
    Disk disk;
    std::string images;
    bool memory = false; // a tmpfs: no image, and remounted in place, since its pages are the disk
};

namespace {

const char kMemoryOptions[] = "size=16m,mode=0755";

} // namespace

SmallDiskAlone::SmallDiskAlone() = default;

SmallDiskAlone::~SmallDiskAlone()
{
    if (!m_held)
        return;
    if (m_held->memory) {
        close(m_held->disk.rootFd);
        umount2(m_held->disk.root.c_str(), MNT_DETACH);
        return;
    }
    if (m_held->disk.rootFd >= 0)
        UnmountDisk(m_held->disk);
    umount2(m_held->images.c_str(), MNT_DETACH);
}

std::string SmallDiskAlone::Mount(const std::string &fileSystem, const std::string &scratch, off_t imageBytes)
{
    if (!MountsOfItsOwn())
        return std::string("unavailable: no mount namespace: ") + std::strerror(errno);
    if (fileSystem == "tmpfs") {
        m_held = std::make_unique<Held>();
        m_held->memory = true;
        Disk &d = m_held->disk;
        d.root = scratch + "disk/";
        if (mkdir(d.root.c_str(), 0755) != 0 ||
            mount("tmpfs", d.root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kMemoryOptions) != 0)
            return std::string("unavailable: no tmpfs: ") + std::strerror(errno);
        d.rootFd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return d.rootFd >= 0 ? std::string()
                             : std::string("the tmpfs does not open: ") + std::strerror(errno);
    }
    const FileSystem *fs = FindFileSystem(fileSystem);
    if (!fs || fs->mounter == Mounter::Overlay)
        return "unavailable: no loop or FUSE disk " + fileSystem + " in the table";
    if (const std::string lack = WhatTheDiskLacks(*fs); !lack.empty())
        return "unavailable: " + lack;
    if (fs->mounter == Mounter::Fuse && access("/dev/fuse", F_OK) != 0)
        return "unavailable: no /dev/fuse";
    m_held = std::make_unique<Held>();
    m_held->images = scratch + "img/";
    const std::string image = m_held->images + fs->name + ".img";
    const off_t size = imageBytes > 0 ? imageBytes : fs->baseSize + (4 << 20);
    if (!MountImageFolder(m_held->images, size))
        return std::string("no tmpfs for the image: ") + std::strerror(errno);
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0)
        close(fd);
    if (!sized)
        return std::string("no image: ") + std::strerror(errno);
    std::string out;
    std::vector<std::string> mkfs = {FindProgram(fs->mkfs)};
    mkfs.insert(mkfs.end(), fs->options.begin(), fs->options.end());
    mkfs.push_back(image);
    if (RunProgram(mkfs, &out, fs->env) != 0)
        return "unavailable: " + mkfs[0] + " failed: " + TableCell(out);
    Disk &d = m_held->disk;
    d.fs = fs;
    d.image = image;
    d.scratch = scratch;
    d.root = scratch + "disk/";
    if (mkdir(d.root.c_str(), 0755) != 0)
        return std::string("no folder for the disk: ") + std::strerror(errno);
    const std::string why = MountDisk(d);
    if (!why.empty())
        return "unavailable: " + why;
    return chmod(d.root.c_str(), 0755) == 0 ? std::string() : std::string("chmod: ") + std::strerror(errno);
}

std::string SmallDiskAlone::Remount(bool serverKilled)
{
    if (m_held && m_held->memory)
        return mount(nullptr, m_held->disk.root.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                     kMemoryOptions) == 0
                   ? std::string()
                   : std::string("tmpfs remount: ") + std::strerror(errno);
    return m_held ? zntest::Remount(m_held->disk, serverKilled) : std::string("not mounted");
}

bool SmallDiskAlone::Fill()
{
    if (!m_held)
        return false;
    const int fd = open((Root() + "full").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> bytes(1 << 16, 'f');
    for (size_t n = bytes.size(); n >= 512; n /= 2)
        while (write(fd, bytes.data(), n) == static_cast<ssize_t>(n)) {
        }
    const bool synced = fsync(fd) == 0;
    close(fd);
    struct statvfs room
    {
    };
    return synced && statvfs(Root().c_str(), &room) == 0 && room.f_bavail == 0;
}

void SmallDiskAlone::Unfill()
{
    if (m_held)
        unlink((Root() + "full").c_str());
}

const std::string &SmallDiskAlone::Root() const
{
    static const std::string none;
    return m_held ? m_held->disk.root : none;
}

std::string SmallDiskLacks(const std::string &fileSystem)
{
    if (fileSystem == "tmpfs")
        return geteuid() == 0 ? "" : "not root (a tmpfs is mounted in a mount namespace of root's)";
    const FileSystem *fs = FindFileSystem(fileSystem);
    return fs ? WhatTheDiskLacks(*fs) : "no disk " + fileSystem + " in the table";
}

namespace {

// The table of one disk, printed, with a failure per cell that fails.
void RunTable(const ReplaceWriter &writer, const FileSystem *fs, const std::string &only = "")
{
    if (fs->mounter == Mounter::Fuse && access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here: the FUSE disk is not tried (also under CI, since a container "
                        "may not offer FUSE)";
    const std::string lack = WhatTheDiskLacks(*fs);
    if (!lack.empty()) {
        if (RunningUnderCi())
            FAIL() << "the " << fs->name << " small disk cannot be mounted under CI: " << lack;
        GTEST_SKIP() << "the " << fs->name << " small disk cannot be mounted: " << lack;
    }
    size_t newLength = 0;
    {
        ScratchDir dir;
        zn::MessageRecorder quiet;
        ASSERT_EQ(writer.save(dir.File(writer.file)), "") << "the writer fails where nothing is in its way";
        newLength = ReadFileBytes(dir.File(writer.file)).size();
    }
    if (!writer.append) {
        ASSERT_GE(newLength, kLeastNew) << "the writer's new contents must span several disk blocks";
    }

    const mode_t umaskBefore = umask(022);
    std::printf(
        "%s (new contents %zu bytes) on a small %s disk as uid %u:\n"
        "| fs | check | case | old bytes | free KiB | outcome | box |\n|---|---|---|---|---|---|---|\n",
        writer.name.c_str(), newLength, fs->name, static_cast<unsigned>(OrdinaryUid()));
    std::vector<std::string> summary;
    SCOPED_TRACE(writer.name + " on " + fs->name);
    ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out =
        RunInChild([&] { return OnSmallDisk(*fs, writer, newLength, scratch.Path(), only); });
    umask(umaskBefore);
    if (out.rfind("unavailable: ", 0) == 0) {
        if (RunningUnderCi())
            FAIL() << "the " << fs->name << " small disk cannot be mounted under CI: " << out;
        GTEST_SKIP() << "the " << fs->name << " small disk cannot be mounted: " << out;
    }
    // One failure per row, with all its problems.
    std::string row, problems;
    std::vector<std::string> failing;
    const auto failRow = [&] {
        if (!problems.empty()) {
            ADD_FAILURE() << "in the cell " << row << problems;
            failing.push_back(row + problems);
        }
        problems.clear();
    };
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.rfind("- ", 0) != 0)
            failRow();
        if (line.rfind("| ", 0) == 0) {
            row = line;
            std::printf("%s\n", line.c_str());
        } else if (line.rfind("= ", 0) == 0) {
            std::printf("%s\n", line.c_str());
        } else if (line.rfind("- ", 0) == 0) {
            std::printf("%s\n", line.c_str());
            problems += "\n" + line.substr(2);
        } else if (line.rfind("# ", 0) == 0) {
            summary.push_back(line);
        } else {
            ADD_FAILURE() << line;
        }
    }
    failRow();
    if (start < out.size())
        ADD_FAILURE() << out.substr(start);
    // The namespace has gone with the child: its loop device must follow.
    const std::string images = std::filesystem::weakly_canonical(scratch.Path()).string();
    EXPECT_TRUE(WaitUntilNoLoopHolds(images)) << "a loop device still holds an image in " << images;
    std::printf("\n");
    for (const std::string &line : summary)
        std::printf("%s\n", line.c_str());
    std::printf("\n");
    if (!failing.empty()) {
        std::printf("%zu cells on %s FAIL, each with why:\n", failing.size(), fs->name);
        for (const std::string &f : failing) {
            std::string text = f;
            for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5)
                text.replace(at, 1, "\n    ");
            std::printf("FAIL %s\n", text.c_str());
        }
        std::printf("\n");
    }
}

} // namespace

void RunSmallDiskCases(const ReplaceWriter &writer, const std::string &fileSystem)
{
    ASSERT_FALSE(writer.append) << "the small disks take writers that replace a file";
    const FileSystem *fs = FindFileSystem(fileSystem);
    ASSERT_TRUE(fs && !fs->quota) << "no small disk " << fileSystem;
    RunTable(writer, fs);
}

void RunQuotaCases(const ReplaceWriter &writer, const std::string &only)
{
    RunTable(writer, FindFileSystem("btrfs_quota"), only);
}

} // namespace zntest
