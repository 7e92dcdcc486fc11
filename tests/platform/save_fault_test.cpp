// A save whose calls that change the disk fail one at a time, as SQLite's I/O-error tests fail theirs:
// the Nth such call (a write, a sync, a reservation, a clone, a cut, a rename, an unlink) fails with
// ENOSPC, EIO and EFBIG (and runs first, then fails for room, as a write an NFS client took), for
// every N until the save makes fewer calls, on small ext4 and btrfs disks,
// over a lone file (renamed over) and over files written in place. The disk is mounted afresh after
// each save: every name must hold the old contents or the new, the box must say which, and nothing
// may be left behind. The same sweep kills the save's process at each call instead. Appends in place
// are also read for what they take of the disk: room reserved and refused is given back, and a quota
// too small for the lines leaves an append-only file as it was.
#include "image/cdib.h"
#include "image/yuv_writer.h"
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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kBlock = 4096;
constexpr size_t kNewLength = 3 * kBlock + 123;      // a few blocks, the last one partly
constexpr size_t kLargeLength = 3 * (1 << 16) + 123; // several of the pieces a save copies at a time
const unsigned char kOldByte = 'o';
constexpr unsigned kMostCalls = 400; // a save that makes more is taken for one that never ends
// The last: the call runs, and is then said to fail for room, as an NFS client says of a write it took
// when the server is full.
const int kErrors[] = {ENOSPC, EIO, EFBIG, ENOSPC | zntest::kAfterRunning};

// Under the sanitizers, which make every save's process several times slower to start, each call
// number fails with one of the errors, in turn; the plain build fails each with every error.
constexpr bool kThinSweep = zntest::kUnderSanitizers;

const char *ErrorName(int error)
{
    return error == (ENOSPC | zntest::kAfterRunning) ? "ENOSPC after running"
           : error == ENOSPC                         ? "ENOSPC"
           : error == EIO                            ? "EIO"
           : error == EFBIG                          ? "EFBIG"
           : error == zntest::kKilledAtCall          ? "SIGKILL"
                                                     : "?";
}

// ---- The writers ----

struct Saved
{
    bool committed = false;
    std::string box; // the box the save showed (or its text that the caller shows), "" for none
};

struct Writer
{
    std::string name;
    std::string file;
    size_t oldLength;
    std::function<Saved(const std::string &path)> save;
};

std::string NewText(size_t length = kNewLength)
{
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += zn::Format("line %05d of the new contents\n", line);
    text.resize(length);
    return text;
}

Saved AsText(const std::string &path)
{
    Saved s;
    s.box = zn::ReplaceFileWithText(path, NewText(), false);
    s.committed = s.box.empty();
    return s;
}

// Through the replacement's stream in flushed pieces, then back to its start to fill in a header, as
// a format writer that learns its lengths only at the end does.
Saved InPieces(const std::string &path)
{
    const std::string text = NewText();
    zn::FileReplacement file;
    if (!file.Begin(path))
        return {false, file.NotSavedText()};
    std::FILE *f = file.File();
    errno = 0;
    bool ok = std::fwrite("????????", 1, 8, f) == 8;
    for (size_t at = 8; ok && at < text.size(); at += 1500) {
        const size_t n = std::min<size_t>(1500, text.size() - at);
        ok = std::fwrite(text.data() + at, 1, n, f) == n && std::fflush(f) == 0;
    }
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(text.data(), 1, 8, f) == 8;
    if (!ok)
        file.Fail(errno);
    Saved s;
    s.committed = file.Commit();
    if (!s.committed)
        s.box = file.NotSavedText();
    return s;
}

Saved AsBmp(const std::string &path)
{
    zn::MessageRecorder boxes;
    CDib dib;
    dib.Create24(64, 48);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 3 * 64; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>(r * 5 + c);
    Saved s;
    s.committed = dib.SaveDibFile(path);
    s.box = zntest::JoinBoxes(boxes.Texts());
    return s;
}

// With `large`, also new contents of several of the pieces a save copies at a time, so that a write of
// them over the old ones, were one made, would be several writes a kill could fall between.
const std::vector<Writer> &Writers(bool large = false)
{
    static const std::vector<Writer> writers = {
        {"text, old shorter", "x.txt", kNewLength - kBlock - 77, AsText},
        {"text, old as long", "x.txt", kNewLength, AsText},
        {"text, old longer", "x.txt", kNewLength + kBlock + 77, AsText},
        {"in pieces, old 3x longer", "x.dat", 3 * kNewLength, InPieces},
        {"BMP (SaveDibFile), old shorter", "x.bmp", 4000, AsBmp},
    };
    static const std::vector<Writer> withLarge = [] {
        std::vector<Writer> all = writers;
        all.push_back(
            {"large text, old shorter", "x.txt", kLargeLength - 5 * kBlock, [](const std::string &path) {
                 Saved s;
                 s.box = zn::ReplaceFileWithText(path, NewText(kLargeLength), false);
                 s.committed = s.box.empty();
                 return s;
             }});
        return all;
    }();
    return large ? withLarge : writers;
}

// ---- The disk ----

enum class Way { LoneFile, HardLink, LockedFolder, WriteOnly };

const char *WayName(Way way)
{
    switch (way) {
    case Way::LoneFile:
        return "LoneFile";
    case Way::HardLink:
        return "HardLink";
    case Way::LockedFolder:
        return "LockedFolder";
    case Way::WriteOnly:
        return "WriteOnly";
    }
    return "";
}

void PrintTo(Way way, std::ostream *os)
{
    *os << WayName(way);
}

const char *WayText(Way way)
{
    switch (way) {
    case Way::LoneFile:
        return "a lone file (renamed over)";
    case Way::HardLink:
        return "a file with a second hard link";
    case Way::LockedFolder:
        return "a file in a folder the user cannot write (0555)";
    case Way::WriteOnly:
        return "a write-only file (0200) with a second hard link";
    }
    return "";
}

struct Disk
{
    std::string type;
    zntest::LoopDevice loop; // held, so that the image keeps it through each unmount
    std::string root;        // ends with '/'
    std::string dir;         // the case's folder
    std::string tmp;         // the user's temporary folder, on the same disk as a home's often is
    dev_t device = 0;        // of the mounted disk (btrfs takes a new one at each mount)
};

std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool Mount(Disk &d)
{
    struct stat st
    {
    };
    // The disk's last mount must have let the device go: a mount would give that one back.
    if (!d.loop.WaitUntilFree().empty() ||
        mount(d.loop.Node().c_str(), d.root.c_str(), d.type.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0 ||
        stat(d.root.c_str(), &st) != 0)
        return false;
    d.device = st.st_dev;
    return true;
}

// Unmounted and mounted again: what is read next comes from the disk, not from what the save left in
// memory.
bool Remount(Disk &d)
{
    return zntest::UnmountWhenIdle(d.root) && Mount(d);
}

bool EmptyFolder(const std::string &dir)
{
    std::error_code ec;
    for (const std::string &n : zntest::FolderNames(dir))
        if (std::filesystem::remove_all(dir + n, ec) == static_cast<std::uintmax_t>(-1))
            return false;
    return true;
}

// The old file set up for the way, the folders emptied.
bool SetUp(const Disk &d, Way way, const Writer &w)
{
    const std::string file = d.dir + w.file;
    const uid_t u = zntest::OrdinaryUid();
    const gid_t g = zntest::OrdinaryGid();
    if (chmod(d.dir.c_str(), 0755) != 0 || !EmptyFolder(d.dir) || !EmptyFolder(d.tmp) ||
        !zntest::WriteFileBytes(file, Bytes(w.oldLength, kOldByte)) || chown(file.c_str(), u, g) != 0 ||
        chmod(file.c_str(), way == Way::WriteOnly  ? 0200
                            : way == Way::HardLink ? 0640
                                                   : 0644) != 0)
        return false;
    if (way == Way::HardLink || way == Way::WriteOnly)
        return link(file.c_str(), (d.dir + "second").c_str()) == 0;
    if (way == Way::LockedFolder)
        return chmod(d.dir.c_str(), 0555) == 0;
    return true;
}

// ---- One save ----

constexpr char kField = '\x1d';
constexpr char kCallSep = '\x1f';

struct Run
{
    Saved saved;
    zntest::CountedCalls counted;
    std::string broken; // the save's process did not report, and why
};

// With refusedClone, every clone from another file into the file is refused outright (EINVAL), as
// btrfs refuses one between files that differ in keeping checksums.
Run SaveAsUser(const Disk &d, const Writer &w, unsigned failAt, int error, bool refusedClone = false)
{
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        alarm(60); // a save that hangs fails its row
        umask(022);
        setenv("TMPDIR", d.tmp.c_str(), 1);
        const std::string why = zntest::WatchDiskCalls(d.device);
        if (!why.empty())
            return "unwatched" + std::string(1, kField) + why;
        zntest::StartCounting(refusedClone
                                  ? std::vector<zntest::CallFault>{zntest::CloneFromAnotherRefused(w.file)}
                                  : std::vector<zntest::CallFault>{},
                              failAt, error);
        const Saved s = w.save(d.dir + w.file);
        const zntest::CountedCalls c = zntest::StopCounting();
        std::string calls;
        for (const std::string &call : c.calls)
            calls += (calls.empty() ? "" : std::string(1, kCallSep)) + call;
        return std::string(s.committed ? "1" : "0") + (c.failed ? "1" : "0") + kField + calls + kField +
               s.box;
    });
    Run r;
    const size_t a = out.find(kField), b = a == std::string::npos ? a : out.find(kField, a + 1);
    if (b == std::string::npos || a != 2) {
        r.broken = out;
        return r;
    }
    r.saved.committed = out[0] == '1';
    r.counted.failed = out[1] == '1';
    for (size_t at = a + 1; at < b;) {
        size_t end = out.find(kCallSep, at);
        if (end == std::string::npos || end > b)
            end = b;
        r.counted.calls.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    r.saved.box = out.substr(b + 1);
    return r;
}

// A temporary's random letters hidden, so that rows read alike from run to run.
std::string Tidy(std::string text, const Disk &d)
{
    for (size_t at; (at = text.find(d.root)) != std::string::npos;)
        text.replace(at, d.root.size(), "<disk>/");
    for (const std::string prefix : {"~zn", "~hdr", "~yuv"})
        for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size() + 1)
            text.replace(at + prefix.size(), std::min<size_t>(6, text.size() - at - prefix.size()), "*");
    // An unnamed file (O_TMPFILE) reads as "#<inode> (deleted)".
    for (size_t at = 0; (at = text.find('#', at)) != std::string::npos; ++at) {
        const size_t end = text.find_first_not_of("0123456789", at + 1);
        if (end != std::string::npos && end > at + 1 && text.compare(end, 10, " (deleted)") == 0)
            text.replace(at, end + 10 - at, "(unnamed)");
    }
    return text;
}

// What the names hold, once the disk is mounted afresh: "old" or "new" when they agree and are whole.
// With `newThenMore`, the new contents whole with bytes after them ("new, then ...") are taken too:
// a file longer than its new contents holds them between the clone and the cut; with `oldThenMore`,
// the old contents whole with bytes after them ("old, then ..."), as a file whose new contents wait in
// it past its old end holds them before the clone.
std::string Held(const Disk &d, Way way, const Writer &w, const Bytes &fresh,
                 std::vector<std::string> &problems, bool newThenMore = false, bool oldThenMore = false)
{
    const Bytes old(w.oldLength, kOldByte);
    std::vector<std::pair<std::string, std::string>> names = {{"the file", d.dir + w.file}};
    if (way == Way::HardLink || way == Way::WriteOnly)
        names.push_back({"its second link", d.dir + "second"});
    std::string all;
    bool agree = true, allWhole = true;
    for (const auto &[what, path] : names) {
        struct stat st
        {
        };
        std::string state;
        if (stat(path.c_str(), &st) != 0) {
            state = "gone";
        } else {
            const Bytes bytes = zntest::ReadFileBytes(path);
            const size_t asNew = zntest::CommonPrefix(bytes, fresh), asOld = zntest::CommonPrefix(bytes, old);
            state = bytes == old     ? "old"
                    : bytes == fresh ? "new"
                    : newThenMore && asNew == fresh.size()
                        ? zn::Format("new, then %zu bytes", bytes.size() - fresh.size())
                    : oldThenMore && asOld == old.size()
                        ? zn::Format("old, then %zu bytes", bytes.size() - old.size())
                        : zn::Format("%zu bytes: %zu of the new, %zu of the old", bytes.size(), asNew, asOld);
        }
        const bool whole = state == "old" || state == "new" || state.rfind("new, then ", 0) == 0 ||
                           state.rfind("old, then ", 0) == 0;
        allWhole = allWhole && whole;
        if (!whole)
            problems.push_back(what + " is not whole: " + state);
        agree = agree && (all.empty() || all == state);
        if (all.empty())
            all = state;
    }
    if (way == Way::HardLink || way == Way::WriteOnly) {
        struct stat a
        {
        }, b{};
        if (stat(names[0].second.c_str(), &a) != 0 || stat(names[1].second.c_str(), &b) != 0 ||
            a.st_ino != b.st_ino || a.st_nlink != 2)
            problems.push_back("the file and its second link are no longer one file");
    }
    if (!agree) {
        problems.push_back("the names disagree");
        return "mixed";
    }
    return allWhole ? all : "LOST";
}

// What a box may say only of a file that holds its old contents, and what none may say of a file
// that is whole in either (a box may say it "may hold" them: a failed sync leaves it unknown).
const char *const kSaysAsItWas[] = {". Nothing on the disk was changed.", ". The file is as it was, but "};
const char *const kSaysNotWhole[] = {"holds only what was written before the failure",
                                     "it holds part of the new contents and part of the old",
                                     "it holds the new contents with more bytes after them"};

void CheckBox(const Writer &w, const Disk &d, const Run &r, int error, const std::string &held,
              std::vector<std::string> &problems)
{
    const std::string &box = r.saved.box;
    const std::string path = d.dir + w.file;
    if (r.saved.committed && !box.empty())
        problems.push_back("saved, yet a box: " + zntest::TableCell(box));
    if (!r.saved.committed && box.empty())
        problems.push_back("not saved, yet no box");
    if (r.saved.committed && held != "new")
        problems.push_back("saved, yet the file holds " + held + " contents");
    if (!r.counted.failed && !r.saved.committed)
        problems.push_back("no call failed, yet not saved");
    if (box.empty())
        return;
    if (box.find(path + " was not saved") == std::string::npos)
        problems.push_back("the box does not say \"" + path + " was not saved\"");
    const std::string reason = zn::WriteFailureReason(error > 0 ? error & ~zntest::kAfterRunning : error);
    if (r.counted.failed && !r.saved.committed && box.find(reason) == std::string::npos)
        problems.push_back("the box does not name the reason \"" + reason + "\"");
    bool saysAsItWas = false;
    for (const char *words : kSaysAsItWas)
        saysAsItWas = saysAsItWas || box.find(words) != std::string::npos;
    if (held == "old" && !saysAsItWas)
        problems.push_back("the file is as it was, yet the box does not say so");
    if (held != "old" && saysAsItWas)
        problems.push_back("the box says the file is as it was, yet it holds " + held + " contents");
    for (const char *words : kSaysNotWhole)
        if ((held == "old" || held == "new") && box.find(words) != std::string::npos)
            problems.push_back("the box says \"" + std::string(words) + "\", yet the file holds the " + held +
                               " contents whole");
}

// Names left in a folder besides the expected ones.
void CheckLeft(const std::string &dir, const std::vector<std::string> &expected, const std::string &where,
               const Disk &d, std::vector<std::string> &problems)
{
    for (const std::string &n : zntest::FolderNames(dir))
        if (std::find(expected.begin(), expected.end(), n) == expected.end())
            problems.push_back("left " + where + ": " + Tidy(n, d));
}

// ---- One disk ----

std::string DiskLacks(const std::string &type)
{
    if (geteuid() != 0)
        return "the tests do not run as root, and only root mounts a disk";
    std::string out;
    if (zntest::Run("PATH=\"$PATH:/usr/sbin:/sbin\" command -v mkfs." + type, &out) != 0)
        return "mkfs." + type + " is not installed (" + (type == "btrfs" ? "btrfs-progs" : "e2fsprogs") + ")";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    return std::string();
}

std::string MakeFileSystem(const std::string &type, const std::string &image)
{
    const std::string options = type == "ext4" ? "-q -F -b 4096 -N 64 -J size=4 -E "
                                                 "nodiscard,lazy_itable_init=0,lazy_journal_init=0"
                                               : "-q -f -K";
    std::string out;
    if (zntest::Run("PATH=\"$PATH:/usr/sbin:/sbin\" mkfs." + type + " " + options + " " +
                        zntest::ShellQuote(image) + " 2>&1",
                    &out) != 0)
        return "mkfs." + type + " failed: " + zntest::TableCell(out);
    return std::string();
}

// A disk of the type made in an image in memory and mounted, in a mount namespace of this process's own,
// with the case's folder and the user's temporary folder on it; "" once mounted, else "unavailable:
// ..." where no disk can be mounted here, or "set-up failed: ...".
std::string MountDisk(const std::string &type, const std::string &scratch, Disk &d)
{
    if (!zntest::MountsOfItsOwn())
        return Errno("unavailable: no mount namespace");
    const std::string images = scratch + "img/";
    const std::string image = images + type + ".img";
    const off_t size = type == "btrfs" ? 128 << 20 : 24 << 20; // plenty of room for any save
    if (mkdir(images.c_str(), 0700) != 0 ||
        mount("tmpfs", images.c_str(), "tmpfs", MS_NOSUID,
              zn::Format("size=%lldk,mode=0700", static_cast<long long>(size / 1024 + 1024)).c_str()) != 0)
        return Errno("set-up failed: no tmpfs for the image");
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return Errno("set-up failed: no image");
    close(fd);
    if (const std::string why = MakeFileSystem(type, image); !why.empty())
        return "unavailable: " + why;
    d.type = type;
    d.root = scratch + "disk/";
    if (const std::string why = d.loop.Attach(image, images); !why.empty())
        return "unavailable: the image cannot be loop-mounted: " + why;
    if (mkdir(d.root.c_str(), 0755) != 0 || !Mount(d))
        return Errno("unavailable: the " + type + " image cannot be mounted");
    d.dir = d.root + "f/";
    d.tmp = d.root + "t/";
    const uid_t u = zntest::OrdinaryUid();
    const gid_t g = zntest::OrdinaryGid();
    if (chmod(d.root.c_str(), 0755) != 0 || mkdir(d.dir.c_str(), 0755) != 0 ||
        chown(d.dir.c_str(), u, g) != 0 || mkdir(d.tmp.c_str(), 0700) != 0 || chown(d.tmp.c_str(), u, g) != 0)
        return Errno("set-up failed: no folders on the disk");
    return std::string();
}

void UnmountDisk(Disk &d, const std::string &scratch)
{
    umount2(d.root.c_str(), MNT_DETACH);
    d.loop.Detach();
    umount2((scratch + "img/").c_str(), MNT_DETACH);
}

// Every writer, error and call number over one way on one disk, in a child of root's with a mount
// namespace of its own; with `killed`, the save's process is killed at each call number instead; with
// `refusedClone`, every clone from another file into the file is refused outright besides.
// "unavailable: ..." when no disk can be mounted here, else rows ("| ..."), each followed by its
// problems ("- ..."), and "# ..." lines that sum up each writer and error.
std::string OnDisk(const std::string &type, Way way, const std::map<std::string, Bytes> &fresh,
                   const std::string &scratch, bool killed, bool refusedClone)
{
    alarm(590);
    Disk d;
    if (const std::string why = MountDisk(type, scratch, d); !why.empty())
        return why + "\n";

    std::string rows;
    const auto started = std::chrono::steady_clock::now();
    size_t saves = 0;
    bool stop = false;
    // Each pass fails every call number with one error (0: the errors in turn).
    const std::vector<int> passes = killed       ? std::vector<int>{zntest::kKilledAtCall}
                                    : kThinSweep ? std::vector<int>{0}
                                                 : std::vector<int>(std::begin(kErrors), std::end(kErrors));
    for (const Writer &w : Writers(killed && refusedClone))
        for (const int pass : passes) {
            if (stop)
                break;
            // A file the user may only write shows nothing of a write the disk took and then said
            // failed: it is taken to be as it was (a known limit), so that error is not made there.
            if (way == Way::WriteOnly && pass > 0 && (pass & zntest::kAfterRunning))
                continue;
            std::map<std::string, int> count;
            std::string clean; // the calls of the save that no failure stopped
            int reached = 0;   // killed: 0 while the names hold the old contents, 1 once the new, then
                               // more bytes, 2 once the new contents alone
            for (unsigned n = 1; !stop; ++n) {
                int error = pass ? pass : kErrors[(n - 1) % std::size(kErrors)];
                if (way == Way::WriteOnly && error > 0)
                    error &= ~zntest::kAfterRunning;
                std::vector<std::string> problems;
                if (!SetUp(d, way, w)) {
                    rows += Errno("set-up failed: " + w.name) + "\n";
                    stop = true;
                    break;
                }
                const Run r = SaveAsUser(d, w, n, error, refusedClone);
                ++saves;
                if (!Remount(d)) {
                    rows += Errno("set-up failed: the disk could not be mounted again") + "\n";
                    stop = true;
                    break;
                }
                // A process killed at a call reports nothing: only what the disk holds tells.
                const bool died = killed && r.broken == zn::Format("child failed: status %d", SIGKILL);
                if (!r.broken.empty() && !died)
                    problems.push_back("the save's process: " + zntest::TableCell(r.broken));
                // A kill between the clone and the cut leaves the new contents whole with the old
                // file's last bytes after them, where the old file is the longer: no call can clone and
                // cut at once. Past the clone, a later kill never brings the old contents back.
                // After a refused clone the new contents wait past the old end: a kill leaves them
                // there, after the old contents whole, or after the new ones once cloned.
                const bool longer = w.oldLength > fresh.at(w.name).size();
                const std::string held = Held(d, way, w, fresh.at(w.name), problems,
                                              died && (longer || refusedClone), died && refusedClone);
                if (died) {
                    const int now = held == "old" || held.rfind("old, then ", 0) == 0 ? 0
                                    : held == "new"                                   ? 2
                                                                                      : 1;
                    if (now < reached)
                        problems.push_back("a kill at a later call left the file older: " + held);
                    reached = std::max(reached, now);
                    if (now == 1)
                        ++count["killed between the clone and the cut"];
                }
                if (r.broken.empty())
                    CheckBox(w, d, r, error, held, problems);
                std::vector<std::string> expected = {w.file};
                if (way == Way::HardLink || way == Way::WriteOnly)
                    expected.push_back("second");
                // A save renamed over writes a named temporary beside the file, which nothing is left to
                // remove once the program is killed. A save in place leaves nothing.
                if (died && way == Way::LoneFile)
                    for (const std::string &n : zntest::FolderNames(d.dir))
                        if (n.rfind("~", 0) == 0)
                            expected.push_back(n);
                CheckLeft(d.dir, expected, "beside the file", d, problems);
                CheckLeft(d.tmp, {}, "in TMPDIR", d, problems);
                // The save that made fewer calls than n failed none, and must have saved (CheckBox).
                const bool last = !died && (!r.broken.empty() || r.counted.calls.size() < n);
                if (n >= kMostCalls) {
                    problems.push_back(zn::Format("the save still makes %u calls or more", kMostCalls));
                    stop = true;
                }
                const std::string call = died ? std::string("killed there")
                                         : r.counted.failed
                                             ? Tidy(r.counted.calls[n - 1], d)
                                             : zn::Format("none (%zu made)", r.counted.calls.size());
                rows += zn::Format("| %s | %s | %s | %s | %u | %s | %s | %s | %s |\n", type.c_str(),
                                   WayName(way), w.name.c_str(), ErrorName(error), n, call.c_str(),
                                   held.c_str(), r.saved.committed ? "saved" : "not saved",
                                   r.saved.box.empty() ? "none"
                                                       : Tidy(zntest::TableCell(r.saved.box), d).c_str());
                for (const std::string &p : problems)
                    rows += "- " + zntest::TableCell(p) + "\n";
                ++count[r.saved.committed ? "saved" : "not saved"];
                if (!problems.empty())
                    ++count["with problems"];
                if (last) {
                    for (const std::string &c : r.counted.calls)
                        clean += (clean.empty() ? "" : ", ") + Tidy(c, d);
                    break;
                }
            }
            rows +=
                zn::Format("# %s %s, %s, %s: %d saved, %d not saved%s, %d with problems; a whole save: %s\n",
                           type.c_str(), WayName(way), w.name.c_str(),
                           killed ? "killed"
                           : pass ? ErrorName(pass)
                                  : "each error in turn",
                           count["saved"], count["not saved"],
                           killed ? zn::Format(" (%d killed between the clone and the cut)",
                                               count["killed between the clone and the cut"])
                                        .c_str()
                                  : "",
                           count["with problems"], clean.c_str());
        }
    rows += zn::Format("# %s %s: %zu saves in %.1f s\n", type.c_str(), WayName(way), saves,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    UnmountDisk(d, scratch);
    return rows;
}

// Prints a child's rows ("| ..."), each problem ("- ...") failing the test in its row, then the "# ..."
// lines that sum them up; once the child's namespace has gone, its loop device must have gone too.
void ReportRows(const std::string &out, const zntest::ScratchDir &scratch)
{
    std::vector<std::string> summary;
    std::string row, problems;
    const auto failRow = [&] {
        if (!problems.empty())
            ADD_FAILURE() << "in the row " << row << problems;
        problems.clear();
    };
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.rfind("- ", 0) == 0) {
            std::printf("%s\n", line.c_str());
            problems += "\n" + line.substr(2);
            continue;
        }
        failRow();
        if (line.rfind("| ", 0) == 0) {
            row = line;
            std::printf("%s\n", line.c_str());
        } else if (line.rfind("# ", 0) == 0) {
            summary.push_back(line);
        } else {
            ADD_FAILURE() << line;
        }
    }
    failRow();
    if (start < out.size())
        ADD_FAILURE() << out.substr(start);
    std::printf("\n");
    for (const std::string &line : summary)
        std::printf("%s\n", line.c_str());
    const std::string images = std::filesystem::weakly_canonical(scratch.Path()).string();
    EXPECT_TRUE(zntest::WaitUntilNoLoopHolds(images)) << "a loop device still holds an image in " << images;
}

// The table of one disk and way, its rows printed and each problem failing the test.
void CheckTable(const std::string &type, Way way, bool killed, bool refusedClone = false)
{
    if (const std::string lack = DiskLacks(type); !lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the " << type << " disk cannot be mounted under CI: " << lack;
        GTEST_SKIP() << "the " << type << " disk cannot be mounted: " << lack;
    }
    // Each writer's new contents, as it makes them where nothing is in its way.
    std::map<std::string, Bytes> fresh;
    {
        zntest::ScratchDir dir;
        for (const Writer &w : Writers(killed && refusedClone)) {
            const std::string path = dir.File(w.name);
            ASSERT_TRUE(w.save(path).committed) << w.name << " does not save where nothing is in its way";
            fresh[w.name] = zntest::ReadFileBytes(path);
            ASSERT_NE(fresh[w.name], Bytes(w.oldLength, kOldByte));
        }
    }
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out =
        zntest::RunInChild([&] { return OnDisk(type, way, fresh, scratch.Path(), killed, refusedClone); });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << "the " << type << " disk cannot be mounted under CI: " << out;
        GTEST_SKIP() << "the " << type << " disk cannot be mounted: " << out;
    }
    std::printf(
        "%s, over %s on %s (uid %u):\n"
        "| fs | way | writer | errno | N | call failed | file holds | save | box |\n"
        "|---|---|---|---|---|---|---|---|---|\n",
        killed ? "The save's process killed at each call that changes the disk in turn"
               : "Every call of a save that changes the disk failed in turn",
        (std::string(WayText(way)) + (refusedClone ? ", every clone from another file refused" : "")).c_str(),
        type.c_str(), static_cast<unsigned>(zntest::OrdinaryUid()));
    ReportRows(out, scratch);
}

// ---- A sequence's header left behind ----

// A sequence of 3 frames of 32 x 32 and its header, as a decoder writes them; the box it showed.
std::string SaveSequence(const std::string &path)
{
    zn::MessageRecorder boxes;
    {
        CYuvFileWriter w(path);
        std::vector<uint8_t> y(32 * 32, 90), u(16 * 16, 100), v(16 * 16, 150);
        uint8_t *planes[3] = {y.data(), u.data(), v.data()};
        for (int f = 0; f < 3; ++f)
            w.SaveYUVFrame(32, 32, planes);
    }
    return zntest::JoinBoxes(boxes.Texts());
}

// A hard-linked sequence whose frames the disk refuses as they take their room (written in place).
// Its header waits whole beside them, as a lone file in a temporary, whose drop the disk refuses once
// (as a FUSE disk near full does while the temporary's last close has not reached its server) or every
// time: the box names a temporary the disk keeps, which holds no room. Or the header is hard-linked
// too, written in place past its old end, and the disk refuses to cut it back (a quota that a cut
// needs room of): the box names the header and what it holds. Or both files are lone files, each
// renamed over from a temporary of its own, and the disk refuses every drop of a temporary while the
// frames fail as they are made whole, or the header's rename fails: the box names both temporaries.
// Rows as OnDisk's, read after a remount.
std::string SequenceRows(const std::string &scratch)
{
    alarm(120);
    Disk d;
    if (const std::string why = MountDisk("ext4", scratch, d); !why.empty())
        return why + "\n";
    const std::string file = d.dir + "x.yuv", second = d.dir + "second", header = d.dir + "x.hdr";
    const Bytes old(1000, kOldByte);
    const uid_t u = zntest::OrdinaryUid();
    const gid_t g = zntest::OrdinaryGid();
    struct Case
    {
        const char *name;
        std::vector<zntest::CallFault> faults; // the second refuses the drops of temporaries
        bool headerLinked;
        bool framesLinked = true;
    };
    const std::vector<Case> cases = {
        {"temporary's unlink refused once",
         {{"fallocate", "x.yuv", ENOSPC, 0}, {"unlink", "~hdr", ENOSPC, 1}},
         false},
        {"temporary's unlink refused every time",
         {{"fallocate", "x.yuv", ENOSPC, 0}, {"unlink", "~hdr", ENOSPC, 0}},
         false},
        {"header in place, its cut back refused",
         {{"fallocate", "x.yuv", ENOSPC, 0}, {"ftruncate", "x.hdr", EDQUOT, 0}},
         true},
        {"both renamed over, the frames' sync and every drop refused",
         {{"fsync", "~yuv", ENOSPC, 0}, {"unlink", "~", ENOSPC, 0}},
         false,
         false},
        {"both renamed over, the header's rename and every drop refused",
         {{"rename", "~hdr", ENOSPC, 0}, {"unlink", "~", ENOSPC, 0}},
         false,
         false},
    };
    std::string rows;
    for (const Case &c : cases) {
        std::vector<std::string> problems;
        // A header in place is shorter than the new one, so that its new contents take room past its end.
        const Bytes oldHeader(c.headerLinked ? 40 : 300, 'h');
        if (!EmptyFolder(d.dir) || !zntest::WriteFileBytes(file, old) || chown(file.c_str(), u, g) != 0 ||
            (c.framesLinked && link(file.c_str(), second.c_str()) != 0) ||
            !zntest::WriteFileBytes(header, oldHeader) || chown(header.c_str(), u, g) != 0 ||
            (c.headerLinked && link(header.c_str(), (d.dir + "hdr2").c_str()) != 0))
            return rows + Errno("set-up failed: the old sequence") + "\n";
        const std::string box = zntest::RunAsOrdinaryUser([&] {
            alarm(60);
            umask(022);
            setenv("TMPDIR", d.tmp.c_str(), 1);
            if (const std::string why = zntest::WatchDiskCalls(d.device); !why.empty())
                return "unwatched: " + why;
            zntest::StartCounting(c.faults);
            const std::string said = SaveSequence(file);
            zntest::StopCounting();
            return said;
        });
        if (!Remount(d))
            return rows + Errno("set-up failed: the disk could not be mounted again") + "\n";
        for (const auto &[what, path, bytes] :
             {std::tuple<const char *, std::string, const Bytes *>{"the frames", file, &old},
              {"their second link", second, &old}})
            if ((c.framesLinked || path != second) && zntest::ReadFileBytes(path) != *bytes)
                problems.push_back(std::string("not the old contents in ") + what);
        std::vector<std::string> words = {file + " was not saved.", zn::WriteFailureReason(ENOSPC)};
        const Bytes heldHeader = zntest::ReadFileBytes(header);
        if (!c.headerLinked) {
            if (heldHeader != oldHeader)
                problems.push_back("not the old contents in the header");
        } else if (heldHeader.size() < oldHeader.size() ||
                   !std::equal(oldHeader.begin(), oldHeader.end(), heldHeader.begin())) {
            problems.push_back("the header does not begin with its old contents whole");
        } else if (heldHeader.size() == oldHeader.size()) {
            words.push_back(". Nothing on the disk was changed.");
        } else {
            // What the disk holds, in the header's own words.
            words.push_back(header + " was not saved.");
            words.push_back(zn::WriteFailureReason(EDQUOT));
            words.push_back(zn::Format("holds its old contents whole, then %zu bytes",
                                       heldHeader.size() - oldHeader.size()));
        }
        std::vector<std::string> strays;
        for (const std::string &n : zntest::FolderNames(d.dir))
            if (n != "x.yuv" && n != "second" && n != "x.hdr" && n != "hdr2")
                strays.push_back(n);
        if (!c.headerLinked)
            words.push_back(strays.empty() ? std::string(". Nothing on the disk was changed.")
                            : strays.size() == 1
                                ? "the disk would not remove the save's temporary " + d.dir + strays[0]
                                : std::string("the disk would not remove the save's temporaries "));
        if (strays.size() > 1)
            for (const std::string &n : strays)
                words.push_back(d.dir + n);
        for (const std::string &w : words)
            if (box.find(w) == std::string::npos)
                problems.push_back("the box does not say \"" + Tidy(w, d) + "\"");
        std::string left;
        for (const std::string &n : strays) {
            if (!zntest::ReadFileBytes(d.dir + n).empty())
                problems.push_back("the temporary left, " + n + ", still holds what it was written");
            if (c.headerLinked || c.faults[1].times > 0)
                problems.push_back("left beside the file: " + n);
            left += (left.empty() ? "" : ", ") + Tidy(n, d);
        }
        if (!c.framesLinked && strays.size() != 2)
            problems.push_back(
                zn::Format("%zu temporaries left where the disk refused to drop both", strays.size()));
        rows += zn::Format("| ext4 | %s | %s | %zu | %s |\n", c.name, left.empty() ? "nothing" : left.c_str(),
                           heldHeader.size(), Tidy(zntest::TableCell(box), d).c_str());
        for (const std::string &p : problems)
            rows += "- " + zntest::TableCell(p) + "\n";
    }
    UnmountDisk(d, scratch);
    return rows;
}

// ---- An append to a file that takes nothing but appends ----

// The new contents appended to a file root made append-only (chattr +a), each call of the save that
// changes the disk failed in turn with each error. No cut takes back what reached such a file: it
// must hold its old contents, or them whole then part or all of the new, the box saying which, and
// stay append-only. Rows as OnDisk's, read after a remount.
std::string AppendOnlyRows(const std::string &scratch)
{
    alarm(300);
    Disk d;
    if (const std::string why = MountDisk("ext4", scratch, d); !why.empty())
        return why + "\n";
    const std::string file = d.dir + "x_RD.txt", quoted = zntest::ShellQuote(file), text = NewText();
    const Bytes old(3000, kOldByte);
    Bytes whole = old;
    whole.insert(whole.end(), text.begin(), text.end());
    const Writer w{"appended", "x_RD.txt", old.size(), [&](const std::string &path) {
                       Saved s;
                       s.box = zn::ReplaceFileWithText(path, text, true);
                       s.committed = s.box.empty();
                       return s;
                   }};
    const std::vector<int> passes =
        kThinSweep ? std::vector<int>{0} : std::vector<int>(std::begin(kErrors), std::end(kErrors));
    std::string rows;
    for (const int pass : passes)
        for (unsigned n = 1;; ++n) {
            const int error = pass ? pass : kErrors[(n - 1) % std::size(kErrors)];
            struct stat before
            {
            }, after{};
            zntest::Run("chattr -a " + quoted + " 2>/dev/null");
            if ((unlink(file.c_str()) != 0 && errno != ENOENT) || !zntest::WriteFileBytes(file, old) ||
                chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                zntest::Run("chattr +a " + quoted) != 0 || stat(file.c_str(), &before) != 0)
                return rows + Errno("set-up failed: the append-only file") + "\n";
            const Run r = SaveAsUser(d, w, n, error);
            if (!Remount(d))
                return rows + Errno("set-up failed: the disk could not be mounted again") + "\n";
            std::vector<std::string> problems;
            if (!r.broken.empty())
                problems.push_back("the save's process: " + zntest::TableCell(r.broken));
            const Bytes now = zntest::ReadFileBytes(file);
            const size_t more = now.size() - std::min(now.size(), old.size());
            const bool prefix = now.size() >= old.size() && zntest::CommonPrefix(now, whole) == now.size();
            std::string held = zn::Format("old, then %zu bytes of the new", more);
            if (!prefix)
                held = zn::Format("%zu other bytes", now.size());
            else if (more == 0)
                held = "old";
            else if (more == text.size())
                held = "old, then new";
            if (!prefix)
                problems.push_back("the file holds neither its old contents nor them then new bytes");
            const std::string &box = r.saved.box;
            if (r.saved.committed != box.empty())
                problems.push_back(r.saved.committed ? "saved, yet a box" : "not saved, yet no box");
            if (r.saved.committed && held != "old, then new")
                problems.push_back("saved, yet the file holds " + held);
            if (!r.saved.committed && r.broken.empty()) {
                std::vector<std::string> words = {file + " was not saved"};
                if (r.counted.failed)
                    words.push_back(
                        zn::WriteFailureReason(error > 0 ? error & ~zntest::kAfterRunning : error));
                // After a failed sync of them, the box may say only "up to" the bytes the disk kept.
                if (more > 0)
                    words.push_back(
                        zn::Format(box.find("and may hold up to") != std::string::npos
                                       ? "holds its old contents whole, and may hold up to %zu bytes"
                                       : "holds its old contents whole, then %zu bytes",
                                   more));
                for (const std::string &say : words)
                    if (prefix && box.find(say) == std::string::npos)
                        problems.push_back("the box does not say \"" + Tidy(say, d) + "\"");
                bool saysAsItWas = false;
                for (const char *say : kSaysAsItWas)
                    saysAsItWas = saysAsItWas || box.find(say) != std::string::npos;
                if (saysAsItWas != (more == 0))
                    problems.push_back(saysAsItWas ? "the box says the file is as it was"
                                                   : "the file is as it was, yet the box does not say so");
                // Room reserved past the end of such a file stays taken: the box must say so.
                if (more == 0 && stat(file.c_str(), &after) == 0 && after.st_blocks > before.st_blocks &&
                    box.find("the disk kept") == std::string::npos)
                    problems.push_back(
                        zn::Format("the file holds %lld bytes more of the disk, yet the box "
                                   "does not say the disk kept them",
                                   static_cast<long long>(after.st_blocks - before.st_blocks) * 512));
            }
            std::string attributes;
            zntest::Run("lsattr -d " + quoted + " 2>&1", &attributes);
            if (attributes.substr(0, attributes.find(' ')).find('a') == std::string::npos)
                problems.push_back("no longer append-only: " + zntest::TableCell(attributes));
            CheckLeft(d.dir, {w.file}, "beside the file", d, problems);
            CheckLeft(d.tmp, {}, "in TMPDIR", d, problems);
            const bool last = !r.broken.empty() || r.counted.calls.size() < n;
            if (n >= kMostCalls) {
                problems.push_back(zn::Format("the save still makes %u calls or more", kMostCalls));
                break;
            }
            rows += zn::Format("| ext4 | %s | %u | %s | %s | %s | %s |\n", ErrorName(error), n,
                               r.counted.failed ? Tidy(r.counted.calls[n - 1], d).c_str() : "none",
                               held.c_str(), r.saved.committed ? "saved" : "not saved",
                               box.empty() ? "none" : Tidy(zntest::TableCell(box), d).c_str());
            for (const std::string &p : problems)
                rows += "- " + zntest::TableCell(p) + "\n";
            if (last)
                break;
        }
    zntest::Run("chattr -a " + quoted + " 2>/dev/null");
    UnmountDisk(d, scratch);
    return rows;
}

// ---- Appends in place that take back what they took ----

// An append in place, by the ordinary user, with the faults given: "1" where their calls came (or it
// has none), then the box.
std::string AppendAsUser(const Disk &d, const std::string &file, const std::string &text,
                         const std::vector<zntest::CallFault> &faults)
{
    return zntest::RunAsOrdinaryUser([&] {
        alarm(60);
        umask(022);
        setenv("TMPDIR", d.tmp.c_str(), 1);
        if (const std::string why = zntest::WatchDiskCalls(d.device); !why.empty())
            return "unwatched: " + why;
        zntest::StartCounting(faults);
        const std::string box = zn::ReplaceFileWithText(file, text, true);
        return (zntest::StopCounting().failed || faults.empty() ? "1" : "0") + box;
    });
}

// What an append in place takes of the disk and gives back, on ext4, read after a remount. Its
// reservation's sync failing (EIO) refuses it once it holds room past the file's end: the room goes
// back (the file holds the blocks it held, the disk has the room it had) and the box says nothing
// changed. A file the user may only write cannot be read back: judged by where its lines landed, it
// is saved, appended to or written over. Rows: | case | file holds | blocks | box |.
std::string AppendInPlaceRows(const std::string &scratch)
{
    alarm(120);
    Disk d;
    if (const std::string why = MountDisk("ext4", scratch, d); !why.empty())
        return why + "\n";
    const std::string file = d.dir + "x_RD.txt";
    const Bytes old(3000, kOldByte);
    const std::string text = NewText(5 * kBlock + 123);
    struct Case
    {
        const char *name;
        mode_t mode;
        bool append;
        std::vector<zntest::CallFault> faults;
        const char *box; // what the box says, after "<file> was not saved.\r\n"; "" for saved
    };
    const std::vector<Case> cases = {
        {"hard-linked, the reservation's sync failing",
         0640,
         true,
         {{"fdatasync", "x_RD.txt", EIO, 1}},
         "Input/output error. Nothing on the disk was changed."},
        {"write-only (0200), hard-linked, appended to", 0200, true, {}, ""},
        {"write-only (0200), hard-linked, written over", 0200, false, {}, ""},
    };
    std::string rows;
    for (const Case &c : cases) {
        std::vector<std::string> problems;
        if (!EmptyFolder(d.dir) || !EmptyFolder(d.tmp) || !zntest::WriteFileBytes(file, old) ||
            chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
            chmod(file.c_str(), c.mode) != 0 || link(file.c_str(), (d.dir + "second").c_str()) != 0 ||
            !Remount(d))
            return rows + Errno("set-up failed: the old file") + "\n";
        struct stat before
        {
        }, after{};
        struct statvfs diskBefore
        {
        }, diskAfter{};
        if (stat(file.c_str(), &before) != 0 || statvfs(d.root.c_str(), &diskBefore) != 0)
            return rows + Errno("set-up failed: the old file's blocks") + "\n";
        const std::string said =
            c.append ? AppendAsUser(d, file, text, c.faults) : zntest::RunAsOrdinaryUser([&] {
                umask(022);
                setenv("TMPDIR", d.tmp.c_str(), 1);
                return "1" + zn::ReplaceFileWithText(file, text, false);
            });
        if (!Remount(d) || stat(file.c_str(), &after) != 0 || statvfs(d.root.c_str(), &diskAfter) != 0)
            return rows + Errno("set-up failed: the disk could not be mounted again") + "\n";
        const std::string box = said.empty() ? said : said.substr(1);
        if (said.empty() || said[0] != '1')
            problems.push_back("the fault never came: " + zntest::TableCell(said));
        Bytes whole = c.append ? old : Bytes();
        whole.insert(whole.end(), text.begin(), text.end());
        const Bytes now = zntest::ReadFileBytes(file);
        const std::string held = now == old     ? "old"
                                 : now == whole ? "new"
                                                : zn::Format("%zu other bytes", now.size());
        if (*c.box == '\0') {
            if (!box.empty() || held != "new")
                problems.push_back("not saved whole");
        } else {
            if (box != file + " was not saved.\r\n" + c.box)
                problems.push_back(std::string("the box does not say only \"") + c.box + "\"");
            if (held != "old")
                problems.push_back("refused, yet the file is not as it was");
            if (after.st_blocks != before.st_blocks || diskAfter.f_bfree != diskBefore.f_bfree)
                problems.push_back(zn::Format("the room it reserved was not given back: the file holds %lld "
                                              "blocks of 512 bytes (%lld before), the disk has %llu free "
                                              "(%llu before)",
                                              static_cast<long long>(after.st_blocks),
                                              static_cast<long long>(before.st_blocks),
                                              static_cast<unsigned long long>(diskAfter.f_bfree),
                                              static_cast<unsigned long long>(diskBefore.f_bfree)));
        }
        CheckLeft(d.tmp, {}, "in TMPDIR", d, problems);
        rows += zn::Format("| ext4 | %s | %s | %lld (%lld before) | %s |\n", c.name, held.c_str(),
                           static_cast<long long>(after.st_blocks), static_cast<long long>(before.st_blocks),
                           box.empty() ? "none" : Tidy(zntest::TableCell(box), d).c_str());
        for (const std::string &p : problems)
            rows += "- " + zntest::TableCell(p) + "\n";
    }
    UnmountDisk(d, scratch);
    return rows;
}

// An append to a file root made append-only (chattr +a), in a btrfs subvolume whose quota leaves the
// user 64 KiB, less than the lines take: its room is reserved before a byte is appended, so the quota
// refuses it whole, and the file, which takes no cut, holds its old contents (never part of the
// lines). Rows: | case | file holds | box |.
std::string AppendUnderAQuotaRows(const std::string &scratch)
{
    alarm(120);
    Disk d;
    if (const std::string why = MountDisk("btrfs", scratch, d); !why.empty())
        return why + "\n";
    const std::string sub = d.root + "q", file = sub + "/x_RD.txt", quoted = zntest::ShellQuote(file);
    const Bytes old(3000, kOldByte);
    const std::string text = NewText(256 * 1024);
    std::string out;
    if (zntest::Run("btrfs quota enable " + zntest::ShellQuote(d.root) + " 2>&1 && btrfs subvolume create " +
                        zntest::ShellQuote(sub) + " 2>&1 && btrfs quota rescan -w " +
                        zntest::ShellQuote(d.root) + " 2>&1",
                    &out) != 0 ||
        chown(sub.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        !zntest::WriteFileBytes(file, old) ||
        chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        zntest::Run("chattr +a " + quoted) != 0)
        return "set-up failed: the quota, the subvolume or the append-only file: " + zntest::TableCell(out) +
               "\n";
    // The subvolume's use, once committed, plus 64 KiB.
    sync();
    out.clear();
    unsigned long long used = 0;
    if (zntest::Run("btrfs qgroup show --raw -f " + zntest::ShellQuote(sub), &out) == 0)
        for (size_t at = 0; at < out.size();) {
            const size_t end = std::min(out.find('\n', at), out.size());
            char id[64] = {};
            unsigned long long referenced = 0;
            if (std::sscanf(out.substr(at, end - at).c_str(), "%63s %llu", id, &referenced) == 2 &&
                std::strncmp(id, "0/", 2) == 0)
                used = referenced;
            at = end + 1;
        }
    if (used == 0 || zntest::Run("btrfs qgroup limit " + std::to_string(used + (64 << 10)) + " " +
                                 zntest::ShellQuote(sub) + " 2>&1") != 0)
        return "set-up failed: the quota's limit: " + zntest::TableCell(out) + "\n";
    const std::string said = AppendAsUser(d, file, text, {});
    std::vector<std::string> problems;
    if (!Remount(d))
        return Errno("set-up failed: the disk could not be mounted again") + "\n";
    const std::string box = said.empty() ? said : said.substr(1);
    const Bytes now = zntest::ReadFileBytes(file);
    const std::string held = now == old ? "old"
                             : now.size() > old.size() && zntest::CommonPrefix(now, old) == old.size()
                                 ? zn::Format("old, then %zu bytes of the lines", now.size() - old.size())
                                 : zn::Format("%zu other bytes", now.size());
    if (held != "old")
        problems.push_back("the quota refused the lines, yet the file does not hold its old contents");
    if (box.find(file + " was not saved.\r\n" + zn::WriteFailureReason(EDQUOT)) == std::string::npos)
        problems.push_back("the box does not say the quota refused the save");
    zntest::Run("chattr -a " + quoted + " 2>/dev/null");
    std::string rows = zn::Format(
        "| btrfs | append-only, a quota 64 KiB past its use, %zu KiB of lines | %s | %s |\n",
        text.size() / 1024, held.c_str(), box.empty() ? "none" : Tidy(zntest::TableCell(box), d).c_str());
    for (const std::string &p : problems)
        rows += "- " + zntest::TableCell(p) + "\n";
    UnmountDisk(d, scratch);
    return rows;
}

std::string DiskAndWayName(const ::testing::TestParamInfo<std::tuple<std::string, Way>> &info)
{
    return std::get<0>(info.param) + "_" + WayName(std::get<1>(info.param));
}

} // namespace

// One test per disk and way, each its own CTest entry so that none nears the time limit.
class ASaveWhoseDiskCallsFailOneByOne : public ::testing::TestWithParam<std::tuple<std::string, Way>>
{
};

TEST_P(ASaveWhoseDiskCallsFailOneByOne, EndsOldOrNewAndSaysWhich)
{
    CheckTable(std::get<0>(GetParam()), std::get<1>(GetParam()), false);
}

INSTANTIATE_TEST_SUITE_P(OnRealDisks, ASaveWhoseDiskCallsFailOneByOne,
                         ::testing::Combine(::testing::Values(std::string("ext4"), std::string("btrfs")),
                                            ::testing::Values(Way::LoneFile, Way::HardLink, Way::LockedFolder,
                                                              Way::WriteOnly)),
                         DiskAndWayName);

// A program killed in the middle of a save (SIGKILL at each of its calls that change the disk, before
// the call runs) leaves every name old or new, whole. On a disk that copies on write the new contents
// wait in a file of their own, which goes with the process; a file written over on ext4 has no such
// file, and is not here.
class AKilledSave : public ::testing::TestWithParam<std::tuple<std::string, Way>>
{
};

TEST_P(AKilledSave, LeavesEveryNameOldOrNew)
{
    CheckTable(std::get<0>(GetParam()), std::get<1>(GetParam()), true);
}

// After the disk refuses outright to clone the new contents' own file into the file (every such clone
// answered EINVAL, as btrfs answers one between files that differ in keeping checksums), the new
// contents wait in the file itself and are cloned within it: a save whose calls then fail one by one
// ends old or new and says which, and a kill leaves the file beginning with its old contents whole
// (then what waited past them) or holding the new ones. Never part of each.
// The copy beside a hard-linked file, or in a folder of the user's on the disk for a file in a folder
// that takes none, are killed; the calls fail over the second alone, whose sweep is the longer.
class AKilledSaveAfterARefusedClone : public ::testing::TestWithParam<std::tuple<std::string, Way>>
{
};

TEST_P(AKilledSaveAfterARefusedClone, LeavesTheFileBeginningWithTheOldOrTheNewWhole)
{
    CheckTable(std::get<0>(GetParam()), std::get<1>(GetParam()), true, true);
}

INSTANTIATE_TEST_SUITE_P(OnRealDisks, AKilledSaveAfterARefusedClone,
                         ::testing::Values(std::make_tuple(std::string("btrfs"), Way::HardLink),
                                           std::make_tuple(std::string("btrfs"), Way::LockedFolder)),
                         DiskAndWayName);

TEST(SaveFaults, ASaveAfterARefusedCloneWhoseDiskCallsFailOneByOneEndsOldOrNewOnRealDisks)
{
    CheckTable("btrfs", Way::LockedFolder, false, true);
}

INSTANTIATE_TEST_SUITE_P(SaveKills, AKilledSave,
                         ::testing::Values(std::make_tuple(std::string("ext4"), Way::LoneFile),
                                           std::make_tuple(std::string("btrfs"), Way::LoneFile),
                                           std::make_tuple(std::string("btrfs"), Way::HardLink),
                                           std::make_tuple(std::string("btrfs"), Way::LockedFolder),
                                           std::make_tuple(std::string("btrfs"), Way::WriteOnly)),
                         DiskAndWayName);

namespace {

// Rows that a child of root's makes on a disk of the type in a scratch folder, printed under their
// heading and judged; skipped, and failed under CI, where the disk (or a tool: `lack`) cannot be had.
void RunDiskRows(const std::string &type, std::string lack,
                 const std::function<std::string(const std::string &)> &rows, const std::string &heading)
{
    if (lack.empty())
        lack = DiskLacks(type);
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the " << type << " disk cannot be mounted under CI: " << lack;
        GTEST_SKIP() << "the " << type << " disk cannot be mounted: " << lack;
    }
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out = zntest::RunInChild([&] { return rows(scratch.Path()); });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << "the " << type << " disk cannot be mounted under CI: " << out;
        GTEST_SKIP() << "the " << type << " disk cannot be mounted: " << out;
    }
    std::printf("%s", heading.c_str());
    ReportRows(out, scratch);
}

void RunExt4Rows(const std::string &lack, const std::function<std::string(const std::string &)> &rows,
                 const std::string &heading)
{
    RunDiskRows("ext4", lack, rows, heading);
}

} // namespace

// A refused sequence drops its header's temporary though the disk refuses the first unlink, and names
// it where the disk keeps refusing.
TEST(SaveFaults, ARefusedSequenceLeavesNothingOfItsHeaderUntold)
{
    RunExt4Rows(
        "", SequenceRows,
        zn::Format("A hard-linked sequence refused as its frames take their room, what its header took "
                   "not given back (uid %u):\n| fs | case | left beside | header bytes | box "
                   "|\n|---|---|---|---|---|\n",
                   static_cast<unsigned>(zntest::OrdinaryUid())));
}

// An append to an append-only file whose disk calls fail one by one ends with the file old, or old then
// new bytes that the box counts, and still append-only.
TEST(SaveFaults, AnAppendToAnAppendOnlyFileEndsOldOrOldThenNewAndSaysWhich)
{
    RunExt4Rows(zntest::HaveTool("chattr") ? "" : "chattr is not installed (e2fsprogs)", AppendOnlyRows,
                zn::Format("Every call of an append to an append-only file that changes the disk failed in "
                           "turn (uid %u):\n| fs | errno | N | call failed | file holds | save | box "
                           "|\n|---|---|---|---|---|---|---|\n",
                           static_cast<unsigned>(zntest::OrdinaryUid())));
}

// An append in place refused once it reserved its room gives the room back and says nothing changed;
// one to a file the user may only write is saved, as is a save written over such a file.
TEST(SaveFaults, AnAppendInPlaceGivesBackTheRoomItTookOrIsSavedOnRealDisks)
{
    RunExt4Rows(
        "", AppendInPlaceRows,
        zn::Format("Appends in place on ext4 (uid %u):\n| fs | case | file holds | blocks (512 bytes) | box "
                   "|\n|---|---|---|---|---|\n",
                   static_cast<unsigned>(zntest::OrdinaryUid())));
}

// An append-only file under a quota too small for the lines is left as it was.
TEST(SaveFaults, AnAppendUnderAQuotaTooSmallLeavesAnAppendOnlyFileAsItWasOnRealDisks)
{
    RunDiskRows(
        "btrfs", zntest::HaveTool("chattr") ? "" : "chattr is not installed (e2fsprogs)",
        AppendUnderAQuotaRows,
        zn::Format("An append to an append-only file under a quota (uid %u):\n| fs | case | file holds "
                   "| box |\n|---|---|---|---|\n",
                   static_cast<unsigned>(zntest::OrdinaryUid())));
}
