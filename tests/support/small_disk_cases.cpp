// The small-disk table: each file system is made and mounted once, in a child of root's with a mount
// namespace of its own, which sets every case up as root, runs the save as the ordinary user in a
// grandchild, reads the outcome back and hands its rows and problems to the tests' process. The loop
// device goes with the namespace (mount -o loop clears it when the disk is unmounted).
#include "support/small_disk_cases.h"

#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zntest {

namespace {

using Bytes = std::vector<unsigned char>;

// The new contents must span several blocks of the larger disk block, or the sweep has nothing to
// sweep.
constexpr size_t kLeastNew = 24 * 1024;
const unsigned char kOldByte = 'o';
const unsigned char kOldSideByte = 'h';
constexpr size_t kOldSideLength = 300;

struct FileSystem
{
    const char *type; // mount's, and the mkfs program's suffix
    unsigned block;
    off_t baseSize; // of the image, before the room for the contents
    std::vector<std::string> options;
};

const std::vector<FileSystem> &FileSystems()
{
    // Few inodes, no discard of the image's blocks. ext2 has no extents: fallocate says EOPNOTSUPP.
    // ext4 gets the smallest journal, its inode tables written by mkfs, so that no kernel thread
    // writes to the disk after the mount.
    static const std::vector<FileSystem> systems = {
        {"ext2", 1024, 2 << 20, {"-b", "1024", "-N", "64", "-E", "nodiscard"}},
        {"ext4",
         4096,
         12 << 20,
         {"-b", "4096", "-N", "64", "-J", "size=4", "-E",
          "nodiscard,lazy_itable_init=0,lazy_journal_init=0"}},
    };
    return systems;
}

std::string FindProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// What the tests lack to mount small disks, or "".
std::string WhatSmallDisksLack()
{
    if (geteuid() != 0)
        return "the tests do not run as root, and only root mounts a disk";
    for (const char *program : {"mkfs.ext2", "mkfs.ext4", "mount"})
        if (FindProgram(program).empty())
            return std::string(program) + " is not installed (e2fsprogs, mount)";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    return std::string();
}

// Runs a program without a shell; its exit status, its output and errors in *out.
int RunProgram(const std::vector<std::string> &argv, std::string *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OneLine(std::string text)
{
    for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos;)
        text.replace(i, 2, " / ");
    for (char &c : text)
        if (c == '\n' || c == '|')
            c = c == '\n' ? '/' : '!';
    return text;
}

enum class Kind { HardLink, LockedFolder };

const char *KindText(Kind kind)
{
    return kind == Kind::HardLink ? "a file with a second hard link"
                                  : "a writable file in a folder the user cannot write (0555)";
}

// What a cell must end as, beyond being whole.
enum class Expect { Whole, Saved, Refused };

struct Cell
{
    const char *check;
    Kind kind;
    size_t oldLength;
    unsigned long long freeBlocks; // free to the ordinary user when the save starts
    Expect expect;
    const char *why; // the reason for the expectation
    bool fullTemporaryFolder = false;
    bool scattered = false; // the free room lies in single blocks between full ones
};

// One mounted disk and the case's names on it.
struct Disk
{
    const FileSystem *fs = nullptr;
    const ReplaceWriter *writer = nullptr;
    std::string root;     // the mounted disk, ending with '/'
    std::string dir;      // the case's folder on it
    std::string file;     // the name saved to
    std::string side;     // the file saved beside it, or ""
    std::string second;   // the file's second hard link
    std::string tmp;      // the ordinary user's temporary folder, off the disk
    std::string fullTmp;  // the same on a full tmpfs
    std::string fullRoot; // that tmpfs
    Bytes fresh, freshSide;
    Bytes oldSide;
    int rootFd = -1;
    int fillerFd = -1;
    off_t fillerSize = 0;
};

struct Room
{
    unsigned long long bfree = 0, bavail = 0; // blocks
};

Room RoomOf(const Disk &d)
{
    syncfs(d.rootFd);
    struct statvfs s
    {
    };
    if (fstatvfs(d.rootFd, &s) != 0)
        return {};
    return {s.f_bfree, s.f_bavail};
}

std::string KiB(const Disk &d, unsigned long long blocks)
{
    return zn::Format("%llu", blocks * d.fs->block / 1024);
}

// Sets the room free to the ordinary user by growing or cutting root's filler file; indirect blocks
// may leave it a block off. False when the filler can do no more.
bool SetFree(Disk &d, unsigned long long target)
{
    const off_t block = d.fs->block;
    for (int round = 0; round < 24; ++round) {
        const Room r = RoomOf(d);
        if (r.bavail == target)
            return true;
        if (r.bavail > target) {
            const std::vector<char> bytes(static_cast<size_t>((r.bavail - target) * block), 'f');
            const ssize_t n = pwrite(d.fillerFd, bytes.data(), bytes.size(), d.fillerSize);
            if (n <= 0)
                return false;
            d.fillerSize += n / block * block;
            if (n % block && ftruncate(d.fillerFd, d.fillerSize) != 0)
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
// reservation then needs a block map that the file's inode cannot hold. Only where the disk punches
// holes (ext4).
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

bool Fill(Disk &d)
{
    d.fillerFd = open((d.root + "filler").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (d.fillerFd < 0)
        return false;
    const std::vector<char> bytes(1 << 16, 'f');
    ssize_t n;
    while ((n = write(d.fillerFd, bytes.data(), bytes.size())) > 0)
        d.fillerSize += n;
    if (errno != ENOSPC)
        return false;
    d.fillerSize -= d.fillerSize % d.fs->block;
    return ftruncate(d.fillerFd, d.fillerSize) == 0;
}

bool Put(const std::string &path, const Bytes &bytes, mode_t mode)
{
    return WriteFileBytes(path, bytes) && chown(path.c_str(), OrdinaryUid(), OrdinaryGid()) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

bool EmptyFolder(const std::string &dir)
{
    std::error_code ec;
    for (const std::string &n : FolderNames(dir))
        if (std::filesystem::remove_all(dir + n, ec) == static_cast<std::uintmax_t>(-1))
            return false;
    return true;
}

// The case's folder and the temporary folders emptied, with room to set the next case up.
bool Clear(Disk &d, size_t oldLength)
{
    if (chmod(d.dir.c_str(), 0755) != 0 || !EmptyFolder(d.dir) || !EmptyFolder(d.tmp) ||
        !EmptyFolder(d.fullTmp))
        return false;
    const unsigned long long need = (oldLength + d.oldSide.size()) / d.fs->block + 8;
    return RoomOf(d).bavail >= need || SetFree(d, need);
}

bool Make(const Disk &d, const Cell &c)
{
    if (!Put(d.file, Bytes(c.oldLength, kOldByte), c.kind == Kind::HardLink ? 0640 : 0644) ||
        (!d.side.empty() && !Put(d.side, d.oldSide, 0644)))
        return false;
    if (c.kind == Kind::HardLink)
        return link(d.file.c_str(), d.second.c_str()) == 0;
    return chmod(d.dir.c_str(), 0555) == 0;
}

std::string SaveAsOrdinaryUser(const Disk &d, const std::string &tmp)
{
    return RunAsOrdinaryUser([&] {
        alarm(60); // a save that hangs fails its cell
        setenv("TMPDIR", tmp.c_str(), 1);
        return d.writer->save(d.file);
    });
}

enum class State { Old, New, Other, Missing };

struct Name
{
    const char *what;
    std::string path;
    const Bytes *old;
    const Bytes *fresh;
};

size_t CommonPrefix(const Bytes &a, const Bytes &b)
{
    return static_cast<size_t>(
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
}

// One cell: its table row, then a line "- ..." per problem found.
struct Outcome
{
    std::string row;
    std::string text; // "saved", "refused", "LOST"
    size_t problems = 0;
};

Outcome RunCell(Disk &d, const Cell &c)
{
    Outcome o;
    std::vector<std::string> problems;
    const Bytes old(c.oldLength, kOldByte);
    if (!Clear(d, c.oldLength) || !Make(d, c) || !SetFree(d, c.freeBlocks) || (c.scattered && !Scatter(d))) {
        o.row = zn::Format("| %s | %s | %s | %zu | | set-up failed: %s | |", d.fs->type, c.check,
                           KindText(c.kind), c.oldLength, std::strerror(errno));
        o.text = "set-up failed";
        o.problems = 1;
        o.row += "\n- the cell could not be set up";
        return o;
    }
    const Room before = RoomOf(d);
    const std::string tmp = c.fullTemporaryFolder ? d.fullTmp : d.tmp;
    const std::string joined = SaveAsOrdinaryUser(d, tmp);
    const Room after = RoomOf(d);
    const std::vector<std::string> boxes = SplitBoxes(joined);
    if (joined.rfind("child failed", 0) == 0)
        problems.push_back("the save's process: " + joined);

    std::vector<Name> names = {{"the file", d.file, &old, &d.fresh}};
    if (c.kind == Kind::HardLink)
        names.push_back({"its second link", d.second, &old, &d.fresh});
    if (!d.side.empty())
        names.push_back({"the file beside it", d.side, &d.oldSide, &d.freshSide});
    std::set<State> states;
    std::string each;
    for (const Name &n : names) {
        struct stat st
        {
        };
        const bool exists = stat(n.path.c_str(), &st) == 0;
        const Bytes bytes = exists ? ReadFileBytes(n.path) : Bytes();
        const State s = !exists             ? State::Missing
                        : bytes == *n.old   ? State::Old
                        : bytes == *n.fresh ? State::New
                                            : State::Other;
        states.insert(s);
        each += zn::Format("%s%s: %s", each.empty() ? "" : ", ", n.what,
                           s == State::Old       ? "old"
                           : s == State::New     ? "new"
                           : s == State::Missing ? "gone"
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
    o.text = saved ? "saved" : kept ? "refused" : "LOST";
    if (!saved && !kept && states.size() > 1)
        problems.push_back("the names disagree: " + each);
    if (c.kind == Kind::HardLink) {
        struct stat a
        {
        }, b{};
        if (stat(d.file.c_str(), &a) != 0 || stat(d.second.c_str(), &b) != 0 || a.st_ino != b.st_ino ||
            a.st_nlink != 2)
            problems.push_back("the file and its second link are no longer one file");
    }

    if (saved && !boxes.empty())
        problems.push_back(zn::Format("saved, yet %zu boxes", boxes.size()));
    if (!saved && boxes.size() != 1)
        problems.push_back(zn::Format("not saved, and %zu boxes", boxes.size()));
    if (kept && boxes.size() == 1)
        for (const std::string &words :
             {d.file, zn::WriteFailureReason(ENOSPC), std::string(". Nothing on the disk was changed.")})
            if (boxes[0].find(words) == std::string::npos)
                problems.push_back("the box does not say \"" + words + "\"");
    if (kept && (after.bfree != before.bfree || after.bavail != before.bavail))
        problems.push_back("refused, yet the disk's free room went from " + KiB(d, before.bfree) + " to " +
                           KiB(d, after.bfree) + " KiB (for the user from " + KiB(d, before.bavail) + " to " +
                           KiB(d, after.bavail) + ")");

    std::vector<std::string> expected;
    for (const Name &n : names)
        expected.push_back(n.path.substr(d.dir.size()));
    std::sort(expected.begin(), expected.end());
    for (const std::string &n : FolderNames(d.dir))
        if (!std::binary_search(expected.begin(), expected.end(), n))
            problems.push_back("left beside the file: " + n);
    for (const std::string &n : FolderNames(tmp))
        problems.push_back("left in TMPDIR: " + n);

    if (c.expect == Expect::Saved && !saved)
        problems.push_back(std::string("not saved, though ") + c.why);
    if (c.expect == Expect::Refused && !kept)
        problems.push_back(std::string("not refused with the old contents kept, though ") + c.why);

    std::string box;
    for (const std::string &b : boxes)
        box += (box.empty() ? "" : " || ") + OneLine(b);
    for (size_t at; (at = box.find(d.root)) != std::string::npos;) // the same row in every run
        box.replace(at, d.root.size(), "<disk>/");
    o.row = zn::Format("| %s | %s | %s | %zu | %s | %s | %s |", d.fs->type, c.check, KindText(c.kind),
                       c.oldLength, KiB(d, before.bavail).c_str(), o.text.c_str(),
                       box.empty() ? "none" : box.c_str());
    for (const std::string &p : problems)
        o.row += "\n- " + OneLine(p);
    o.problems = problems.size();
    return o;
}

unsigned long long BlocksFor(const Disk &d, long long bytes)
{
    return bytes <= 0 ? 0 : static_cast<unsigned long long>((bytes + d.fs->block - 1) / d.fs->block);
}

// Room for any honest way of saving over an old file of that length: the new contents beside it,
// or staged beside it and then taking the room they need over the old blocks, a few blocks to spare.
unsigned long long Plenty(const Disk &d, long long old)
{
    const long long n = static_cast<long long>(d.fresh.size());
    return BlocksFor(d, std::max(n + old, 2 * n - old) + static_cast<long long>(d.freshSide.size())) + 4;
}

std::vector<Cell> Cells(const Disk &d)
{
    const long long n = static_cast<long long>(d.fresh.size());
    const long long side = static_cast<long long>(d.freshSide.size());
    const long long delta = std::min<long long>(3 * d.fs->block + 77, n / 4);
    const size_t shorter = static_cast<size_t>(n - delta), longer = static_cast<size_t>(n + delta);
    // A short old file too: on ext2 one within the direct blocks (12), which the new contents outgrow,
    // so that they need an indirect block besides their data.
    const size_t shortest = static_cast<size_t>(std::min<long long>(11 * d.fs->block + 77, n / 4));
    std::vector<Cell> cells;
    for (const Kind kind : {Kind::HardLink, Kind::LockedFolder}) {
        for (const size_t old : {shorter, longer, shortest}) {
            const long long o = static_cast<long long>(old);
            const unsigned long long top = Plenty(d, o);
            std::set<unsigned long long> points{top};
            for (unsigned long long v = 0; v < top; v += std::max<unsigned long long>(1, top / 16))
                points.insert(v);
            // Where the new contents stop fitting: beside the old blocks, alone, and with a copy.
            for (const long long edge : {n - o, n, 2 * n - o, n + o})
                for (const long long step : {-2, -1, 0, 1, 2}) {
                    const long long v = static_cast<long long>(BlocksFor(d, edge)) + step;
                    if (v >= 0 && static_cast<unsigned long long>(v) <= top)
                        points.insert(static_cast<unsigned long long>(v));
                }
            for (const unsigned long long v : points)
                cells.push_back({"sweep", kind, old, v, v == top ? Expect::Saved : Expect::Whole,
                                 "the disk has room to spare"});
        }
    }
    if (std::string(d.fs->type) == "ext4")
        for (const Kind kind : {Kind::HardLink, Kind::LockedFolder})
            for (const bool scattered : {false, true})
                cells.push_back({scattered ? "too little room, scattered" : "too little room", kind, shortest,
                                 BlocksFor(d, n - static_cast<long long>(shortest)) / 2, Expect::Refused,
                                 "the disk has half the room the new contents need", false, scattered});
    for (const size_t old : {shorter, longer})
        cells.push_back({"full TMPDIR", Kind::LockedFolder, old, Plenty(d, static_cast<long long>(old)),
                         Expect::Saved, "the file's disk has room", true});
    for (const unsigned long long free : {BlocksFor(d, side) + (side ? 1 : 0), BlocksFor(d, n) / 2})
        cells.push_back({"fits old blocks", Kind::HardLink, longer, free, Expect::Saved,
                         "the new contents fit in the old file's blocks"});
    return cells;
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

// The whole run on one file system, in a child of root's: "unavailable: ..." when no disk can be
// mounted here, else the rows with their problems, then "# ..." lines that count the outcomes.
std::string OnSmallDisk(const FileSystem &fs, const ReplaceWriter &writer, size_t newLength,
                        const std::string &scratch)
{
    alarm(300);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("unavailable: no mount namespace: ") + std::strerror(errno) + "\n";
    // The image lives in memory: the disk's syncs (one per statvfs) then never wait for a real disk.
    const std::string images = scratch + "img/";
    const std::string image = images + fs.type + ".img";
    const off_t size = (fs.baseSize + 4 * static_cast<off_t>(newLength + kOldSideLength) + (1 << 20) - 1) /
                       (1 << 20) * (1 << 20);
    if (mkdir(images.c_str(), 0700) != 0 ||
        mount("tmpfs", images.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              zn::Format("size=%lldk,mode=0700", static_cast<long long>(size / 1024 + 1024)).c_str()) != 0)
        return std::string("set-up failed: no tmpfs for the image: ") + std::strerror(errno) + "\n";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return "set-up failed: no image\n";
    close(fd);
    std::string out;
    std::vector<std::string> mkfs = {FindProgram(std::string("mkfs.") + fs.type), "-q", "-F"};
    mkfs.insert(mkfs.end(), fs.options.begin(), fs.options.end());
    mkfs.push_back(image);
    if (RunProgram(mkfs, &out) != 0)
        return "unavailable: " + mkfs[0] + " failed: " + OneLine(out) + "\n";
    Disk d;
    d.fs = &fs;
    d.writer = &writer;
    d.root = scratch + "disk/";
    if (mkdir(d.root.c_str(), 0755) != 0)
        return "set-up failed: no folder\n";
    if (RunProgram({FindProgram("mount"), "-t", fs.type, "-o", "loop,nosuid,nodev", image, d.root}, &out) !=
        0)
        return "unavailable: the " + std::string(fs.type) + " image cannot be loop-mounted: " + OneLine(out) +
               "\n";
    d.dir = d.root + "f/";
    d.file = d.dir + writer.file;
    d.side = writer.side.empty() ? std::string() : d.dir + writer.side;
    d.second = d.dir + "second";
    d.tmp = scratch + "tmp/";
    d.oldSide = d.side.empty() ? Bytes() : Bytes(kOldSideLength, kOldSideByte);
    d.rootFd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.rootFd < 0 || chmod(d.root.c_str(), 0755) != 0 || mkdir(d.dir.c_str(), 0755) != 0 ||
        chown(d.dir.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 || mkdir(d.tmp.c_str(), 0700) != 0 ||
        chown(d.tmp.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 || !MountFullTmpfs(d, scratch + "full/"))
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";

    // The new contents as the writer makes them at this very name (a header names its sequence).
    const std::string reference = SaveAsOrdinaryUser(d, d.tmp);
    d.fresh = ReadFileBytes(d.file);
    d.freshSide = d.side.empty() ? Bytes() : ReadFileBytes(d.side);
    if (!reference.empty() || d.fresh.size() != newLength || (!d.side.empty() && d.freshSide.empty()))
        return "set-up failed: the writer did not save on the empty disk: " + OneLine(reference) + "\n";
    if (!EmptyFolder(d.dir) || !EmptyFolder(d.tmp) || !Fill(d))
        return "set-up failed: the disk could not be filled\n";

    std::string rows;
    std::map<std::string, std::map<std::string, int>> counts; // check and case: outcome counts
    for (const Cell &c : Cells(d)) {
        const Outcome o = RunCell(d, c);
        rows += o.row + "\n";
        std::map<std::string, int> &count = counts[std::string(c.check) + ", " + KindText(c.kind)];
        ++count[o.text];
        if (o.problems)
            ++count["with problems"];
    }
    for (const auto &[what, count] : counts) {
        std::string line = std::string("# ") + fs.type + " " + what + ":";
        for (const char *outcome : {"saved", "refused", "LOST", "set-up failed", "with problems"})
            line += zn::Format(" %d %s,", count.count(outcome) ? count.at(outcome) : 0, outcome);
        line.pop_back();
        rows += line + "\n";
    }
    close(d.fillerFd);
    close(d.rootFd);
    chmod(d.dir.c_str(), 0755);
    if (umount2(d.root.c_str(), 0) != 0)
        umount2(d.root.c_str(), MNT_DETACH);
    umount2(d.fullRoot.c_str(), MNT_DETACH);
    umount2(images.c_str(), MNT_DETACH);
    return rows;
}

// True while a loop device still reads an image in the folder.
bool LoopHolds(const std::string &folder)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/sys/block", ec)) {
        if (e.path().filename().string().rfind("loop", 0) != 0)
            continue;
        const Bytes backing = ReadFileBytes((e.path() / "loop" / "backing_file").string());
        std::string name(backing.begin(), backing.end());
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (name.rfind(folder, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

void RunSmallDiskCases(const ReplaceWriter &writer)
{
    ASSERT_FALSE(writer.append) << "the small disks take writers that replace a file";
    const std::string lack = WhatSmallDisksLack();
    if (!lack.empty()) {
        if (RunningUnderCi())
            FAIL() << "small disks cannot be mounted under CI: " << lack;
        GTEST_SKIP() << "small disks cannot be mounted: " << lack;
    }
    size_t newLength = 0;
    {
        ScratchDir dir;
        zn::MessageRecorder quiet;
        ASSERT_EQ(writer.save(dir.File(writer.file)), "") << "the writer fails where nothing is in its way";
        newLength = ReadFileBytes(dir.File(writer.file)).size();
    }
    ASSERT_GE(newLength, kLeastNew) << "the writer's new contents must span several disk blocks";

    const mode_t umaskBefore = umask(022);
    std::printf(
        "%s (new contents %zu bytes) on small disks as uid %u:\n"
        "| fs | check | case | old bytes | free KiB | outcome | box |\n|---|---|---|---|---|---|---|\n",
        writer.name.c_str(), newLength, static_cast<unsigned>(OrdinaryUid()));
    std::vector<std::string> summary;
    for (const FileSystem &fs : FileSystems()) {
        SCOPED_TRACE(writer.name + " on " + fs.type);
        ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string out =
            RunInChild([&] { return OnSmallDisk(fs, writer, newLength, scratch.Path()); });
        if (out.rfind("unavailable: ", 0) == 0) {
            umask(umaskBefore);
            if (RunningUnderCi())
                FAIL() << "small disks cannot be mounted under CI: " << out;
            GTEST_SKIP() << "small disks cannot be mounted: " << out;
        }
        // One failure per row, with all its problems.
        std::string row, problems;
        const auto failRow = [&] {
            if (!problems.empty())
                ADD_FAILURE() << "in the cell " << row << problems;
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (LoopHolds(images) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(LoopHolds(images)) << "a loop device still holds an image in " << images;
    }
    std::printf("\n");
    for (const std::string &line : summary)
        std::printf("%s\n", line.c_str());
    std::printf("\n");
    umask(umaskBefore);
}

} // namespace zntest
