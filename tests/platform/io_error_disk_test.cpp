// A save in place that meets a real I/O error: ext4 and btrfs on a loop device over a FUSE disk of the
// tests' own (support/failing_disk_server) whose free blocks fail every write with EIO, while the old
// file's blocks, the journal and the metadata still write. The old picture (hard-linked, or in a folder
// that takes no new file) is saved over with larger contents as the ordinary user; the disk is then
// read outside the kernel (debugfs, btrfs restore): every name holds the old contents or the new ones
// whole, and a refused save's box names the I/O error and says the disk was not changed.
#include "image/cdib.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/disk_support.h"
#include "support/replace_cases.h"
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
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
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

struct FileSystem
{
    const char *name;
    long long imageSize;
    std::string mkfs;    // the command, the image's path appended
    const char *options; // mount's
    std::vector<const char *> tools;
};

const FileSystem &Find(const std::string &name)
{
    // ext4: its inode tables and journal written by mkfs, so that nothing but the save writes after the
    // mount. btrfs: large enough for data and metadata to have block groups of their own.
    static const std::vector<FileSystem> systems = {
        {"ext4",
         16 << 20,
         "mkfs.ext4 -q -F -b 4096 -N 64 -J size=4 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0",
         "loop,nosuid,nodev",
         {"mkfs.ext4", "dumpe2fs", "debugfs", "e2fsck"}},
        {"btrfs", 128 << 20, "mkfs.btrfs -q -f -K", "loop,nosuid,nodev,nodiscard", {"mkfs.btrfs", "btrfs"}},
    };
    for (const FileSystem &fs : systems)
        if (name == fs.name)
            return fs;
    return systems.front();
}

enum class Kind { HardLink, LockedFolder };

struct Writer
{
    const char *name;
    std::function<std::string(const std::string &path, const Bytes &fresh)> save; // its boxes
};

// Saves a picture painted with a seed as a 24-bit BMP.
bool SavePicture(const std::string &path, int side, int seed)
{
    CDib dib;
    dib.Create24(side, side);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < 3 * side; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>(r * seed + c * 3 + seed);
    return dib.SaveDibFile(path);
}

constexpr int kOldSide = 512; // 786,486 bytes
constexpr int kNewSide = 600; // 1,080,054 bytes
constexpr int kNewSeed = 7;

const std::vector<Writer> &Writers()
{
    static const std::vector<Writer> writers = {
        {"FileReplacement",
         [](const std::string &path, const Bytes &fresh) {
             zn::FileReplacement r;
             if (!r.Begin(path))
                 return r.NotSavedText();
             if (std::fwrite(fresh.data(), 1, fresh.size(), r.File()) != fresh.size())
                 r.Fail(errno);
             return r.Commit() ? std::string() : r.NotSavedText();
         }},
        {"BMP save (SaveDibFile)",
         [](const std::string &path, const Bytes &) {
             zn::MessageRecorder boxes;
             SavePicture(path, kNewSide, kNewSeed);
             return zntest::JoinBoxes(boxes.Texts());
         }},
    };
    return writers;
}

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
            return std::string(tool) + " is not installed (e2fsprogs, btrfs-progs, mount)";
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
    pid_t server = -1;
};

// The server, a child of this process that dies with it, mounted: "" or why not.
std::string StartServer(Disk &d)
{
    const std::string log = d.work + "server.log";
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
        20);
    if (up && d.server > 0)
        return std::string();
    const Bytes said = zntest::ReadFileBytes(log);
    return "the failing disk's server did not mount: " + OneLine(std::string(said.begin(), said.end()));
}

void StopServer(Disk &d)
{
    WaitFor([&] { return !zntest::LoopHolds(d.image); }, 10);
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

std::string Mount(const Disk &d)
{
    int rc = 0;
    const std::string out = Sh("mount -t " + std::string(d.fs->name) + " -o " + d.fs->options + " " +
                                   Q(d.image) + " " + Q(d.root),
                               &rc);
    return rc == 0 ? std::string() : "mount failed: " + OneLine(out);
}

// Unmounts the disk and waits for its loop device to let the image go.
std::string Unmount(const Disk &d)
{
    if (umount2(d.root.c_str(), 0) != 0)
        return std::string("umount failed: ") + std::strerror(errno);
    return WaitFor([&] { return !zntest::LoopHolds(d.image); }, 10) ? std::string()
                                                                    : "the loop device kept the image 10 s";
}

bool WriteOld(const std::string &path, const Bytes &old, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool whole = write(fd, old.data(), old.size()) == static_cast<ssize_t>(old.size());
    const bool owned = fchown(fd, zntest::OrdinaryUid(), zntest::OrdinaryGid()) == 0 && fchmod(fd, mode) == 0;
    return close(fd) == 0 && whole && owned;
}

// A fresh disk with the case's old file, unmounted: "" or why not.
std::string MakeOldFile(const Disk &d, Kind kind, const Bytes &old)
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
    if (chmod(d.root.c_str(), 0755) != 0 || mkdir(dir.c_str(), 0755) != 0 ||
        chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        !WriteOld(dir + "x.bmp", old, kind == Kind::HardLink ? 0640 : 0644) ||
        (kind == Kind::HardLink && link((dir + "x.bmp").c_str(), (dir + "second").c_str()) != 0) ||
        (kind == Kind::LockedFolder && chmod(dir.c_str(), 0555) != 0))
        return std::string("the old file could not be made: ") + std::strerror(errno);
    return Unmount(d);
}

// What the unmounted disk holds at the names in f/, read outside the kernel: the names and their
// contents, "" or why it could not be read; *check gets the file system checker's complaints.
std::string ReadOffline(const Disk &d, std::vector<std::pair<std::string, Bytes>> *files, std::string *check)
{
    int rc = 0;
    const std::string out = d.work + "out/";
    Sh("rm -rf " + Q(out));
    if (mkdir(out.c_str(), 0700) != 0)
        return "no folder for what the disk holds";
    std::vector<std::string> names;
    if (std::string(d.fs->name) == "ext4") {
        const std::string said = Sh("e2fsck -fn " + Q(d.image), &rc);
        if (rc != 0)
            *check = "e2fsck -fn: " + OneLine(said);
        const std::string list = Sh("debugfs -R 'ls -p /f' " + Q(d.image), &rc);
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);) {
            // /inode/mode/uid/gid/name/size/
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string f; std::getline(parts, f, '/');)
                fields.push_back(f);
            if (fields.size() >= 6 && fields[5] != "." && fields[5] != "..")
                names.push_back(fields[5]);
        }
        if (names.empty())
            return "debugfs lists nothing in /f: " + OneLine(list);
        for (const std::string &n : names) {
            const std::string dumped =
                Sh("debugfs -R " + Q("dump /f/" + n + " " + out + n) + " " + Q(d.image));
            if (access((out + n).c_str(), F_OK) != 0)
                return "debugfs could not take out " + n + ": " + OneLine(dumped);
        }
    } else {
        const std::string copy = d.work + "copy.img";
        const std::string copied = Sh("cp " + Q(d.image) + " " + Q(copy), &rc);
        if (rc != 0)
            return "the image could not be copied: " + OneLine(copied);
        const std::string said = Sh("btrfs check --readonly " + Q(copy), &rc);
        if (rc != 0)
            *check = "btrfs check: " + OneLine(said);
        const std::string restored = Sh("btrfs restore " + Q(copy) + " " + Q(out), &rc);
        if (rc != 0)
            return "btrfs restore failed: " + OneLine(restored);
        names = zntest::FolderNames(out + "f");
        for (std::string &n : names) {
            const std::string from = out + "f/" + n;
            if (rename(from.c_str(), (out + n).c_str()) != 0)
                return "btrfs restore left no " + n;
        }
        unlink(copy.c_str());
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        files->emplace_back(n, zntest::ReadFileBytes(out + n));
    return std::string();
}

std::string Describe(const Bytes &got, const Bytes &old, const Bytes &fresh)
{
    if (got == old)
        return "old";
    if (got == fresh)
        return "new";
    const auto prefix = [&](const Bytes &b) {
        return static_cast<size_t>(
            std::mismatch(got.begin(), got.begin() + std::min(got.size(), b.size()), b.begin()).first -
            got.begin());
    };
    return zn::Format("LOST (%zu bytes: the first %zu old, the first %zu new)", got.size(), prefix(old),
                      prefix(fresh));
}

// One case: its table row, then a line "- ..." per problem.
std::string RunCase(Disk &d, Kind kind, const Writer &writer, const Bytes &old, const Bytes &fresh)
{
    const char *kindText = kind == Kind::HardLink ? "a file with a second hard link"
                                                  : "a file in a folder that takes no new file";
    const auto failed = [&](const std::string &why) {
        return zn::Format("| %s | %s | %s | set-up failed | | |\n- %s\n", d.fs->name, kindText, writer.name,
                          why.c_str());
    };
    if (std::string why = MakeOldFile(d, kind, old); !why.empty())
        return failed(why);
    std::string why;
    const Ranges failing = std::string(d.fs->name) == "ext4"
                               ? Ext4FreeRanges(d.image, &why)
                               : BtrfsFailingRanges(d.image, d.fs->imageSize, &why);
    if (failing.empty())
        return failed(why);
    std::string ranges;
    long long failingBytes = 0;
    for (const auto &[b, e] : failing) {
        ranges += zn::Format("%lld %lld\n", b, e - b);
        failingBytes += e - b;
    }
    if (!WriteText(d.control, ranges))
        return failed("the failing ranges could not be set");
    if (std::string m = Mount(d); !m.empty())
        return failed(m);

    const std::string path = d.root + "f/x.bmp";
    const std::string joined = zntest::RunAsOrdinaryUser([&] {
        alarm(60);
        setenv("TMPDIR", d.tmp.c_str(), 1);
        return writer.save(path, fresh);
    });
    const Bytes report = zntest::ReadFileBytes(d.control);
    const unsigned long long refused = std::strtoull(
        std::string(report.begin(), report.end()).c_str() + std::min<size_t>(report.size(), 7), nullptr, 10);
    std::vector<std::string> problems;
    for (const std::string &n : zntest::FolderNames(d.tmp)) {
        problems.push_back("left in TMPDIR: " + n);
        std::filesystem::remove_all(d.tmp + n);
    }
    if (std::string u = Unmount(d); !u.empty())
        problems.push_back(u);
    WriteText(d.control, "");

    const std::vector<std::string> boxes = zntest::SplitBoxes(joined);
    std::vector<std::pair<std::string, Bytes>> files;
    std::string check;
    const std::string unread = ReadOffline(d, &files, &check);
    std::string held;
    if (!unread.empty()) {
        problems.push_back(unread);
        held = "unread";
    }
    const std::vector<std::string> expected = kind == Kind::HardLink
                                                  ? std::vector<std::string>{"second", "x.bmp"}
                                                  : std::vector<std::string>{"x.bmp"};
    std::vector<std::string> names;
    bool allOld = unread.empty(), allNew = unread.empty();
    for (const auto &[name, bytes] : files) {
        names.push_back(name);
        const std::string what = Describe(bytes, old, fresh);
        held += (held.empty() ? "" : ", ") + name + ": " + what;
        allOld = allOld && what == "old";
        allNew = allNew && what == "new";
        if (what != "old" && what != "new")
            problems.push_back(name + " holds neither the old contents nor the new ones whole: " + what);
    }
    if (unread.empty() && names != expected) {
        std::string list;
        for (const std::string &n : names)
            list += " " + n;
        problems.push_back("the folder holds" + list + " (a name lost, or something left behind)");
    }
    for (const auto &[name, bytes] : files)
        if (bytes != files.front().second) {
            problems.push_back("the names hold different contents");
            break;
        }
    if (!check.empty())
        problems.push_back("the disk is not consistent after the save: " + check);
    if (refused == 0)
        problems.push_back("the disk refused no write: the failing ranges missed the save's blocks");
    if (allNew && !boxes.empty())
        problems.push_back("saved whole, yet a box says otherwise");
    if (allOld && boxes.empty())
        problems.push_back("the disk holds the old contents, yet the save showed no box");
    if (allOld && boxes.size() > 1)
        problems.push_back(zn::Format("%zu boxes for one failed save", boxes.size()));
    if (allOld && !boxes.empty()) {
        const std::string &box = boxes.front();
        if (box.find("Input/output error") == std::string::npos)
            problems.push_back("the box does not name the I/O error");
        if (box.find("Nothing on the disk was changed.") == std::string::npos)
            problems.push_back(
                "the file is as it was, but the box does not say nothing on the disk was changed");
        if (box.find("x.bmp") == std::string::npos)
            problems.push_back("the box does not name the file");
    }
    std::string row =
        zn::Format("| %s | %s | %s | %s | %llu (%lld KiB failing) | %s |\n", d.fs->name, kindText,
                   writer.name, held.c_str(), refused, failingBytes / 1024, OneLine(joined).c_str());
    for (const std::string &p : problems)
        row += "- " + p + "\n";
    return row;
}

// Every case on one file system, in a child of root's with a mount namespace of its own.
std::string OnFailingDisk(const FileSystem &fs, const std::string &scratch, const Bytes &old,
                          const Bytes &fresh)
{
    alarm(150);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("unavailable: no mount namespace: ") + std::strerror(errno) + "\n";
    Disk d;
    d.fs = &fs;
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
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";
    if (std::string why = StartServer(d); !why.empty())
        return "unavailable: " + why + "\n";
    std::string rows;
    for (Kind kind : {Kind::HardLink, Kind::LockedFolder})
        for (const Writer &w : Writers())
            rows += RunCase(d, kind, w, old, fresh);
    StopServer(d);
    umount2(d.work.c_str(), MNT_DETACH);
    return rows;
}

class SavingInPlaceMeetsAnIoError : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SavingInPlaceMeetsAnIoError, OldOrNewUnderEveryName)
{
    const FileSystem &fs = Find(GetParam());
    const std::string lack = WhatIsLacking(fs);
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the failing " << fs.name << " disk cannot be made under CI: " << lack;
        GTEST_SKIP() << "the failing " << fs.name << " disk cannot be made: " << lack;
    }
    Bytes old, fresh;
    {
        zntest::ScratchDir dir;
        zn::MessageRecorder quiet;
        ASSERT_TRUE(SavePicture(dir.File("old.bmp"), kOldSide, 3));
        ASSERT_TRUE(SavePicture(dir.File("new.bmp"), kNewSide, kNewSeed));
        old = zntest::ReadFileBytes(dir.File("old.bmp"));
        fresh = zntest::ReadFileBytes(dir.File("new.bmp"));
    }
    ASSERT_EQ(old.size(), 786486u);
    ASSERT_EQ(fresh.size(), 1080054u);

    const mode_t umaskBefore = umask(022);
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out = zntest::RunInChild([&] { return OnFailingDisk(fs, scratch.Path(), old, fresh); });
    umask(umaskBefore);
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << "the failing " << fs.name << " disk cannot be made under CI: " << out;
        GTEST_SKIP() << "the failing " << fs.name << " disk cannot be made: " << out;
    }
    std::printf("Saves over a %zu-byte file with %zu bytes on %s whose free blocks fail with EIO:\n"
                "| fs | case | writer | the disk holds | writes refused | box |\n"
                "|---|---|---|---|---|---|\n",
                old.size(), fresh.size(), fs.name);
    std::string row, problems;
    const auto failRow = [&] {
        if (!problems.empty())
            ADD_FAILURE() << "in " << row << problems;
        problems.clear();
    };
    size_t start = 0, rows = 0;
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
            ++rows;
        } else {
            ADD_FAILURE() << line;
        }
    }
    failRow();
    if (start < out.size())
        ADD_FAILURE() << out.substr(start);
    EXPECT_EQ(rows, 2 * Writers().size()) << "a case did not report";
}

INSTANTIATE_TEST_SUITE_P(Disk, SavingInPlaceMeetsAnIoError, ::testing::Values("ext4", "btrfs"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace

} // namespace io_error_disk_test
