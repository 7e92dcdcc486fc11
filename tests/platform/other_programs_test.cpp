// Another program meets a save of a file written where it lies (a folder that takes no new file, a file
// that takes only appends): a lock it holds on the file, a second save of the program's own appended
// at once, a cut of the file meanwhile, another user's rename over the file, its folder renamed or a
// file renamed over it, bytes it appends while a save fails or all along, and a read lease it holds on
// the file. Every save runs as an ordinary user on a small disk made for the test, and is judged once
// the disk has been unmounted and mounted again, by the file first: every byte another program wrote is
// still where it put it and no cut of its is lengthened with zeros (but in the one-call windows the
// README names), and a box says only what the file then holds.
#include "image/cdib.h"
#include "image/yuv_writer.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/disk_support.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace other_programs_test {

namespace {

// Another unprivileged user, neither root nor the ordinary user.
constexpr uid_t kOtherUid = 65533;
constexpr gid_t kOtherGid = 65533;
// Cells between two remounts: a small ext4 has 64 inodes.
constexpr size_t kBatch = 12;

#define ZN_SKIP_OR_FAIL(why)                                                                                 \
    do {                                                                                                     \
        if (zntest::RunningUnderCi())                                                                        \
            FAIL() << (why);                                                                                 \
        GTEST_SKIP() << (why);                                                                               \
    } while (0)

// New contents of `length` bytes that no block of them repeats.
std::string Fresh(size_t length)
{
    std::string bytes(length, ' ');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return bytes;
}

// Text of `length` bytes in numbered lines, each naming its save.
std::string Lines(size_t length, const std::string &whose)
{
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += zn::Format("%s, line %05d\n", whose.c_str(), line);
    text.resize(length);
    return text;
}

std::string Contents(const std::string &path)
{
    const std::vector<unsigned char> bytes = zntest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Put(const std::string &path, const std::string &text, uid_t uid, gid_t gid)
{
    return zntest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end())) &&
           chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), 0644) == 0;
}

std::string Failed(const std::string &what)
{
    return "set-up failed: " + what + ": " + std::strerror(errno);
}

// A process of its own running fn as uid and gid (keeping root's rights with uid 0), which says what fn
// returned once it has returned. A save that never ends is ended after 90 s.
struct Child
{
    pid_t pid = -1;
    int out = -1;
};

Child Start(uid_t uid, gid_t gid, const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(2);
        alarm(90);
        const std::string out = fn();
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// The child has said what it had to say, or ended, within ms.
bool Done(const Child &c, int ms)
{
    pollfd said{c.out, POLLIN, 0};
    return c.pid < 0 || poll(&said, 1, ms) == 1;
}

std::string Await(Child &c)
{
    if (c.pid < 0)
        return "child failed: not started";
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c = {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()> &fn)
{
    Child c = Start(uid, gid, fn);
    return Await(c);
}

// Where the users' saves keep their temporaries: off the disk, and the ordinary user's home folder on it.
struct Places
{
    std::string tmp;      // the ordinary user's, off the disk
    std::string home;     // the ordinary user's, on the disk
    std::string otherTmp; // the other user's, off the disk
};

// The disk's device as it is mounted now: a remount may give btrfs another.
dev_t DeviceOf(const std::string &path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

void SaveEnvironment(const std::string &tmp, const std::string &home)
{
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_RUNTIME_DIR");
}

// How a cell ends: the kinds the tables count. OthersLost: a byte another program wrote is gone (or a
// cut of its was lengthened with zeros), whatever the box says.
enum class Verdict { Saved, TrueBox, FalseBox, NotWhole, NotRun, OthersLost };

const char *VerdictName(Verdict v)
{
    switch (v) {
    case Verdict::Saved:
        return "saved";
    case Verdict::TrueBox:
        return "refused with a true box";
    case Verdict::FalseBox:
        return "false box";
    case Verdict::NotWhole:
        return "file not whole";
    case Verdict::NotRun:
        return "not run";
    case Verdict::OthersLost:
        return "another program's bytes lost";
    }
    return "";
}

// What another program did to the file while a save of it ran, recorded as it did it: bytes it wrote,
// where they landed (an append's at the end it found; -1: appended, where is not known), or a cut to
// `at` bytes. `window`: done in the one call between the save's look at the file's length and its next
// call that cuts, punches or sets the length, where bytes appended may be cut or zeroed unseen and a
// cut lengthened again with zeros.
struct OthersAct
{
    off_t at = 0;
    std::string bytes;
    bool cut = false;
    bool window = false;
};

// A file a save wrote, read back after the remount: what it held, what the save wanted in it, and what
// else it may hold whole (another program's doing, a report appended to a file another program cut);
// what another program did to it meanwhile; its path as the box names it, where a box names more than one.
struct Judged
{
    std::string now, old, wanted;
    std::vector<std::string> alsoWhole;
    std::vector<std::string> alsoSaved;
    std::vector<OthersAct> others = {};
    std::string path = {};
};

bool Among(const std::string &now, const std::vector<std::string> &texts)
{
    return std::find(texts.begin(), texts.end(), now) != texts.end();
}

bool Says(const std::string &box, const char *words)
{
    return box.find(words) != std::string::npos;
}

// Whether the box tells that another program (or another save, or a rename) changed the file, or that
// the file changed while it was saved: a box without such words puts what the file holds down to the
// disk, or to the save, alone.
bool TellsAnother(const std::string &box)
{
    for (const char *words : {"nother program", "Another save", "was replaced while", "was moved",
                              "was removed while", "moved, renamed or removed"})
        if (Says(box, words))
            return true;
    // The reason a save gives where a change of the file came first.
    return box.find(zn::WriteFailureReason(EAGAIN)) != std::string::npos;
}

// Why the file has lost what another program wrote: a byte of its not where it put it, or a cut of its
// lengthened with zeros that nobody wrote; "" where nothing is lost. Lost in a one-call window is not
// counted where `windows` (the README lets it go unseen there), nor bytes written over where the box
// says the save may have written over what another program wrote.
std::string OthersLostIn(const Judged &j, const std::string &box, bool windows = true)
{
    const std::string &now = j.now;
    const bool writtenOver = Says(box, "may have written over what it wrote");
    size_t span = now.size();
    for (const OthersAct &a : j.others)
        span = std::max(span, static_cast<size_t>(std::max<off_t>(a.at, 0)) + a.bytes.size());
    // Each byte's last writer among the acts, a later cut taking what lies past it.
    std::vector<int> want(span, -1);
    std::vector<size_t> by(span, 0);
    std::string why;
    for (size_t i = 0; i < j.others.size(); ++i) {
        const OthersAct &a = j.others[i];
        if (a.cut) {
            for (size_t b = static_cast<size_t>(a.at); b < span; ++b)
                want[b] = -1;
        } else if (a.at < 0) {
            // Appended, where is not known: whole somewhere past the old contents' start.
            if (!a.bytes.empty() && now.find(a.bytes) == std::string::npos && !(windows && a.window) &&
                !writtenOver)
                why = zn::Format("another program's %zu bytes appended are not in the file", a.bytes.size());
        } else {
            for (size_t b = 0; b < a.bytes.size(); ++b) {
                want[static_cast<size_t>(a.at) + b] = static_cast<unsigned char>(a.bytes[b]);
                by[static_cast<size_t>(a.at) + b] = i;
            }
        }
    }
    size_t lost = 0, first = 0, cutOff = 0;
    for (size_t b = 0; b < span; ++b) {
        if (want[b] < 0)
            continue;
        const bool held = b < now.size();
        if (held && static_cast<unsigned char>(now[b]) == want[b])
            continue;
        if ((windows && j.others[by[b]].window) || (held && writtenOver))
            continue;
        if (lost++ == 0)
            first = b;
        cutOff += !held;
    }
    if (lost > 0)
        return zn::Format("%zu bytes another program wrote are lost (%zu of them cut off), the first at %zu",
                          lost, cutOff, first);
    // A cut of another program's is never lengthened again with zeros: past it, a zero is another
    // program's, or the save's own where its new contents hold one.
    for (const OthersAct &a : j.others) {
        if (!a.cut || (windows && a.window))
            continue;
        size_t zeros = 0;
        for (size_t b = static_cast<size_t>(a.at); b < now.size(); ++b)
            zeros += now[b] == 0 && want[b] < 0 && !(b < j.wanted.size() && j.wanted[b] == 0);
        if (zeros > 0)
            return zn::Format("another program's cut to %lld bytes was lengthened again with %zu zeros",
                              static_cast<long long>(a.at), zeros);
    }
    return why;
}

// Whether the file holds a run of the save's own new bytes: a piece of kOwnPiece bytes of its new
// contents (past what they share with the old) that is neither in the old contents nor in what another
// program wrote, found anywhere in the file (a save's bytes may wait past the old end, or land after
// another program's).
constexpr size_t kOwnPiece = 32;

std::vector<uint64_t> PieceHashes(const std::string &text)
{
    std::vector<uint64_t> hashes;
    if (text.size() < kOwnPiece)
        return hashes;
    constexpr uint64_t kBase = 1099511628211ull;
    uint64_t power = 1, h = 0;
    for (size_t i = 0; i < kOwnPiece; ++i) {
        power *= kBase;
        h = h * kBase + static_cast<unsigned char>(text[i]) + 1;
    }
    hashes.reserve(text.size() - kOwnPiece + 1);
    hashes.push_back(h);
    for (size_t i = kOwnPiece; i < text.size(); ++i) {
        h = h * kBase + static_cast<unsigned char>(text[i]) + 1 -
            power * (static_cast<unsigned char>(text[i - kOwnPiece]) + 1);
        hashes.push_back(h);
    }
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

bool HoldsOwn(const Judged &j)
{
    const size_t shared = zntest::CommonPrefix(std::vector<unsigned char>(j.old.begin(), j.old.end()),
                                               std::vector<unsigned char>(j.wanted.begin(), j.wanted.end()));
    if (j.wanted.size() < shared + kOwnPiece)
        return false;
    const std::vector<uint64_t> inNow = PieceHashes(j.now), inOld = PieceHashes(j.old);
    std::string othersBytes;
    for (const OthersAct &a : j.others)
        othersBytes += a.bytes + '\x01';
    const std::vector<uint64_t> inOthers = PieceHashes(othersBytes);
    const std::string own = j.wanted.substr(shared);
    for (size_t at = 0; at + kOwnPiece <= own.size(); at += kOwnPiece) {
        const std::string piece = own.substr(at, kOwnPiece);
        if (std::all_of(piece.begin(), piece.end(), [](char c) { return c == 0; }))
            continue;
        const uint64_t h = PieceHashes(piece).front();
        if (std::binary_search(inNow.begin(), inNow.end(), h) &&
            !std::binary_search(inOld.begin(), inOld.end(), h) &&
            !std::binary_search(inOthers.begin(), inOthers.end(), h))
            return true;
    }
    return false;
}

// Why the box is false of the files, or "". Its words are read for what they claim: saved (no box),
// nothing changed, the file as it was or keeping what it held (the file byte for byte the old one),
// nothing of this save's own in it (no run of its new contents in the file), its old contents whole
// (the file starts with them, and is as long as it says), part of the new contents, a disk error (none
// is made here but `madeError`), another save at work, these contents in it or not. Where another
// program changed a byte (but only in a one-call window), the box must say so, never the disk alone.
std::string BoxFalseBecause(const std::string &box, const std::vector<Judged> &files, bool anotherSave,
                            bool changed, int madeError = 0)
{
    const auto has = [&](const char *words) { return Says(box, words); };
    const Judged &f = files.front();
    if (box.empty())
        return std::all_of(files.begin(), files.end(),
                           [](const Judged &j) { return j.now == j.wanted || Among(j.now, j.alsoSaved); })
                   ? ""
                   : "told saved, but a file does not hold its new contents";
    for (const int error : {EIO, EINVAL})
        if (error != madeError && box.find(zn::WriteFailureReason(error)) != std::string::npos)
            return "names a disk error that did not happen";
    if (!anotherSave && has("Another save is writing the file"))
        return "names another save of the program";
    if (!changed && box.find(zn::WriteFailureReason(EAGAIN)) != std::string::npos)
        return "says the file changed, and nothing changed it";
    // A change made in a one-call window counts where the file still shows it.
    const bool othersChanged = std::any_of(files.begin(), files.end(), [&](const Judged &j) {
        return std::any_of(j.others.begin(), j.others.end(), [&](const OthersAct &a) {
            Judged alone = j;
            alone.others = {a};
            return !a.window || OthersLostIn(alone, box, false).empty();
        });
    });
    if (othersChanged && !TellsAnother(box))
        return "another program changed the file, and the box does not say so";
    if ((has("Nothing on the disk was changed") || has("The file is as it was")) &&
        !std::all_of(files.begin(), files.end(), [](const Judged &j) { return j.now == j.old; }))
        return "says nothing changed, and the file is not as it was";
    if (has("keeps what it held")) {
        bool named = false;
        for (const Judged &j : files)
            if (!j.path.empty() && box.find(j.path + " keeps what it held") != std::string::npos) {
                named = true;
                if (j.now != j.old)
                    return "says the file keeps what it held, and it does not";
            }
        if (!named && f.now != f.old)
            return "says the file keeps what it held, and it does not";
    }
    if (has("this save left nothing of its own in it") && HoldsOwn(f))
        return "says the save left nothing of its own, and the file holds some of its new contents";
    if (has("that this save wrote.") && !has("may still hold up to") && !HoldsOwn(f))
        return "says the file holds bytes of this save's, and it holds none";
    if (has("holds its old contents whole") && f.now.compare(0, f.old.size(), f.old) != 0)
        return "says the file holds its old contents whole, and it does not";
    if (const size_t at = box.find("holds its old contents whole, then "); at != std::string::npos) {
        const long long more = std::atoll(box.c_str() + at + 35);
        if (f.now.size() != f.old.size() + static_cast<size_t>(more))
            return "says how many bytes follow the old contents, and more or fewer do";
    }
    if (const size_t at = box.find("may hold up to ");
        at != std::string::npos && has("holds its old contents whole")) {
        const long long more = std::atoll(box.c_str() + at + 15);
        if (f.now.size() > f.old.size() + static_cast<size_t>(more))
            return "says at most how many bytes follow the old contents, and more do";
    }
    if (has("holds only what was written before the failure") &&
        !(f.now.size() < f.wanted.size() && f.wanted.compare(0, f.now.size(), f.now) == 0))
        return "says the file holds only what was written, and it holds more";
    if (has("is now shorter than its new contents") && f.now.size() >= f.wanted.size())
        return "says the file is shorter than its new contents, and it is not";
    if (has("holds the new contents with more bytes after them") &&
        !(f.now.size() > f.wanted.size() && f.now.compare(0, f.wanted.size(), f.wanted) == 0))
        return "says the file holds the new contents and more, and it does not";
    if (has("either the new contents or what it held before, whole") && f.now != f.wanted && f.now != f.old)
        return "says the file is old or new, and it is neither";
    if (has("these contents are not in it") && f.now == f.wanted)
        return "says these contents are not in the file, and they are";
    if (has("these contents are in it there") && f.now != f.wanted)
        return "says these contents are in the file, and they are not";
    return "";
}

// Why the last cell judged was found false or losing another program's bytes, for its row.
std::string g_judgedWhy;

Verdict Judge(const std::string &box, const std::vector<Judged> &files, bool anotherSave = false,
              bool changed = false, int madeError = 0)
{
    // The file first: another program's bytes lost fail the cell whatever the box says.
    for (const Judged &j : files)
        if (const std::string lost = OthersLostIn(j, box); !lost.empty()) {
            g_judgedWhy = lost;
            return Verdict::OthersLost;
        }
    if (const std::string why = BoxFalseBecause(box, files, anotherSave, changed, madeError); !why.empty()) {
        g_judgedWhy = why;
        return Verdict::FalseBox;
    }
    if (box.empty())
        return Verdict::Saved;
    for (const Judged &j : files)
        if (j.now != j.old && j.now != j.wanted && !Among(j.now, j.alsoWhole))
            return Verdict::NotWhole;
    return Verdict::TrueBox;
}

// What a file holds, by the names of the contents it may hold.
std::string Holds(const std::string &now, const std::vector<std::pair<std::string, std::string>> &named)
{
    for (const auto &[name, text] : named)
        if (now == text)
            return name;
    if (now.empty())
        return "nothing";
    if (std::all_of(now.begin(), now.end(), [](char c) { return c == 0; }))
        return zn::Format("%zu zero bytes", now.size());
    for (const auto &[name, text] : named)
        if (now.size() < text.size() && text.compare(0, now.size(), now) == 0)
            return zn::Format("the first %zu bytes of %s", now.size(), name.c_str());
    for (const auto &[name, text] : named)
        if (now.size() > text.size() && now.compare(0, text.size(), text) == 0)
            return zn::Format("%s, then %zu bytes (%zu of them zeros)", name.c_str(),
                              now.size() - text.size(),
                              static_cast<size_t>(
                                  std::count(now.begin() + static_cast<long>(text.size()), now.end(), '\0')));
    // Else how far it is from the first contents named, byte by byte.
    const std::string &first = named.front().second;
    size_t differ = 0, zeros = 0;
    for (size_t i = 0; i < now.size(); ++i)
        if (i >= first.size() || now[i] != first[i]) {
            ++differ;
            zeros += now[i] == 0;
        }
    return zn::Format("%zu bytes, %zu of them not as in %s (%zu of those zeros)", now.size(), differ,
                      named.front().first.c_str(), zeros);
}

// A box as one table cell, the file's path left out.
std::string BoxCell(std::string box, const std::string &path)
{
    if (box.empty())
        return "saved";
    for (size_t at; (at = box.find(path)) != std::string::npos;)
        box.replace(at, path.size(), "<file>");
    for (char &c : box)
        if (c == zntest::kBoxSeparator)
            c = '#';
    return zntest::TableCell(box);
}

// One cell of a table: `run` makes its files in its own folder (the ordinary user's, 0755) as root and
// runs its saves in children, returning what they said; `judge`, once the disk has been mounted again,
// gives the row's box and what the file holds, the verdict, and whether the row is as expected.
struct Row
{
    std::string box, holds;
    Verdict verdict = Verdict::NotRun;
    bool expected = false;
};

struct Cell
{
    std::string name;
    std::function<std::string(const std::string &dir)> run;
    std::function<Row(const std::string &dir, const std::string &said)> judge;
};

// Clears the append-only flag of every file in the folder, so that it can be removed.
void Unlock(const std::string &dir)
{
    chmod(dir.c_str(), 0755);
    for (const std::string &name : zntest::FolderNames(dir)) {
        const int fd = open((dir + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL)) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            close(fd);
    }
}

// Runs the cells on a small disk of the type, mounted alone in a child of root's: in batches, each cell
// set up and saved in turn, then the disk unmounted and mounted again, each cell of the batch judged and
// its folder removed. A cell's run may add cells (a sweep over the calls an uncut save made). Returns
// "unavailable: ..." or the rows, each "<verdict>\t<expected 1/0>\t<disk> | <cell> | <box> | <holds>".
std::string OnDisk(const std::string &type, const std::string &label,
                   const std::function<void(std::vector<Cell> &cells, const Places &)> &make,
                   off_t imageBytes = 0)
{
    zntest::ScratchDir scratch;
    chmod(scratch.Path().c_str(), 0755);
    return zntest::RunInChild([&]() -> std::string {
        zntest::SmallDiskAlone disk;
        if (const std::string why = disk.Mount(type, scratch.Path(), imageBytes); !why.empty())
            return why.rfind("unavailable: ", 0) == 0 ? why : "set-up failed: " + why;
        Places places{scratch.Path() + "tmp/", disk.Root() + "u/", scratch.Path() + "other/"};
        for (const auto &[dir, uid, gid] :
             {std::tuple{places.tmp, zntest::OrdinaryUid(), zntest::OrdinaryGid()},
              std::tuple{places.home, zntest::OrdinaryUid(), zntest::OrdinaryGid()},
              std::tuple{places.otherTmp, kOtherUid, kOtherGid}})
            if (mkdir(dir.c_str(), 0700) != 0 || chown(dir.c_str(), uid, gid) != 0)
                return Failed("the users' folders");
        std::vector<Cell> cells;
        make(cells, places);
        std::string rows;
        for (size_t first = 0, next = 0; first < cells.size(); first = next) {
            std::vector<std::string> said;
            for (next = first; next < cells.size() && next < first + kBatch; ++next) {
                const std::string dir = disk.Root() + zn::Format("c%zu/", next);
                if (mkdir(dir.c_str(), 0755) != 0 ||
                    chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
                    return Failed("a cell's folder");
                const auto run = cells[next].run; // it may add cells
                said.push_back(run(dir));
            }
            if (const std::string why = disk.Remount(); !why.empty())
                return "set-up failed: the disk could not be mounted again: " + why;
            for (size_t i = first; i < next; ++i) {
                const std::string dir = disk.Root() + zn::Format("c%zu/", i);
                const std::string &s = said[i - first];
                Row row;
                if (s.rfind("unavailable: ", 0) == 0)
                    return s;
                if (s.rfind("set-up failed", 0) == 0 || s.rfind("child failed", 0) == 0)
                    row.box = zntest::TableCell(s);
                else {
                    g_judgedWhy.clear();
                    row = cells[i].judge(dir, s);
                    // Another program's bytes lost fail the cell whatever its table expects.
                    if (row.verdict == Verdict::OthersLost)
                        row.expected = false;
                    if ((row.verdict == Verdict::OthersLost || row.verdict == Verdict::FalseBox) &&
                        !g_judgedWhy.empty())
                        row.holds += " (" + g_judgedWhy + ")";
                }
                rows += zn::Format("%d\t%d\t", static_cast<int>(row.verdict), row.expected ? 1 : 0) + label +
                        " | " + cells[i].name + " | " + row.box + " | " + row.holds + "\n";
                Unlock(dir);
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        }
        return rows;
    });
}

// Prints the rows and a line that counts them by verdict; each row not as expected fails.
void TellRows(const std::string &section, const std::string &label, const std::string &out)
{
    std::map<int, int> counted;
    std::vector<std::string> unexpected;
    size_t cells = 0;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) {
            unexpected.push_back(line);
            continue;
        }
        const int verdict = std::atoi(line.c_str());
        const std::string row = line.substr(tab2 + 1);
        ++counted[verdict];
        ++cells;
        std::printf("%s\n", row.c_str());
        if (line[tab1 + 1] != '1')
            unexpected.push_back(
                zn::Format("cell %zu (%s)", cells, VerdictName(static_cast<Verdict>(verdict))));
    }
    std::printf("%s, %s: %zu cells: %d saved, %d refused with a true box, %d false boxes, %d not whole%s%s\n",
                section.c_str(), label.c_str(), cells, counted[0], counted[1], counted[2], counted[3],
                counted[4] ? zn::Format(", %d not run", counted[4]).c_str() : "",
                counted[5] ? zn::Format(", %d losing another program's bytes", counted[5]).c_str() : "");
    EXPECT_NE(cells, 0u) << out;
    for (const std::string &u : unexpected)
        ADD_FAILURE() << "not as expected: " << u;
}

std::string DiskName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// What keeps the disk from being made here, or "".
std::string Lacks(const std::string &type)
{
    std::string lack = zntest::SmallDiskLacks(type);
    if (lack.empty() && !zntest::HaveTool("chattr"))
        lack = "chattr is not installed (e2fsprogs)";
    if (lack.empty() && !zntest::HaveTool("setfacl"))
        lack = "setfacl is not installed (acl)";
    return lack;
}

#define ZN_REQUIRE_DISK(type)                                                                                \
    do {                                                                                                     \
        if ((type) == "fuse2fs" && access("/dev/fuse", F_OK) != 0)                                           \
            GTEST_SKIP() << "no /dev/fuse here (a container may not offer FUSE)";                            \
        if (const std::string lack = Lacks(type); !lack.empty())                                             \
            ZN_SKIP_OR_FAIL("the " + std::string(type) + " disk cannot be made: " + lack);                   \
    } while (0)

// Runs a table of cells on a small disk of the type and tells its rows, as `label`; a disk that cannot
// be made here skips the test (fails it under CI).
void RunTable(const std::string &section, const std::string &type, const std::string &label,
              const std::function<std::string(const std::string &)> &table)
{
    ZN_REQUIRE_DISK(type);
    const std::string out = table(type);
    if (out.rfind("unavailable: ", 0) == 0)
        ZN_SKIP_OR_FAIL(out);
    TellRows(section, label, out);
}

// ---- A lock another program holds on the file.

enum class Lock { Shared, Exclusive, Posix, Ofd };

struct LockKind
{
    Lock lock;
    const char *name;
};

const LockKind kLocks[] = {
    {Lock::Shared, "flock LOCK_SH"},
    {Lock::Exclusive, "flock LOCK_EX"},
    {Lock::Posix, "a POSIX write lock (F_SETLK)"},
    {Lock::Ofd, "an OFD write lock (F_OFD_SETLK)"},
};

// Another program, holding something on the file (a lock, a lease) until let go. `told`, where the
// holder says more after it holds, is read for that.
struct Holder
{
    pid_t pid = -1;
    int release = -1;
    int told = -1;
    bool held = false;
};

// The other program, a child running hold(ready, release): it writes 'L' on ready once it holds (any
// other byte where it could not), may write more there, and lets go once release is closed here.
Holder HoldInChild(const std::function<void(int ready, int release)> &hold)
{
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return {};
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return {};
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        hold(ready[1], release[0]);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 'L';
    return {pid, release[1], ready[0], held};
}

Holder HoldLock(const std::string &path, Lock lock)
{
    return HoldInChild([&](int ready, int release) {
        const bool byFlock = lock == Lock::Shared || lock == Lock::Exclusive;
        int fd = open(path.c_str(), (byFlock ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0 && !byFlock)
            fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); // a file that takes only appends
        struct flock whole
        {
        };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const bool held = fd >= 0 && (lock == Lock::Shared      ? flock(fd, LOCK_SH | LOCK_NB) == 0
                                      : lock == Lock::Exclusive ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                      : lock == Lock::Posix     ? fcntl(fd, F_SETLK, &whole) == 0
                                                                : fcntl(fd, F_OFD_SETLK, &whole) == 0);
        const char byte = held ? 'L' : 'x';
        (void)!write(ready, &byte, 1);
        char until = 0;
        (void)!read(release, &until, 1);
    });
}

void LetGo(Holder &h)
{
    if (h.release >= 0)
        close(h.release);
    if (h.pid > 0)
        waitpid(h.pid, nullptr, 0);
    if (h.told >= 0)
        close(h.told);
    h = {};
}

// A picture of 128 x 118, 45,366 bytes as a BMP.
void Paint(CDib &dib)
{
    dib.Create24(128, 118);
    for (int r = 0; r < 118; ++r)
        for (int c = 0; c < 3 * 128; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>((r * 7 + c / 3 * 3 + 11) & 0xFF);
}

// A decoded sequence of 8 frames of 64 x 64 (49,152 bytes) and its header, as the decoders write them;
// a writer that cannot be made is told as the MPEG decoder's dialog tells it.
std::string SaveSequence(const std::string &path)
{
    zn::MessageRecorder boxes;
    {
        CYuvFileWriter w(path);
        if (!w.IsOpen())
            return zn::NotSavedText(path, w.OpenError());
        std::vector<uint8_t> y(64 * 64), u(32 * 32, 100), v(32 * 32, 150);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 3);
        uint8_t *planes[3] = {y.data(), u.data(), v.data()};
        for (int f = 0; f < 8; ++f)
            w.SaveYUVFrame(64, 64, planes);
    }
    return zntest::JoinBoxes(boxes.Texts());
}

std::string SaveBmp(const std::string &path)
{
    zn::MessageRecorder boxes;
    CDib dib;
    Paint(dib);
    dib.SaveDibFile(path);
    return zntest::JoinBoxes(boxes.Texts());
}

enum class Kind { PictureText, Bmp, Report, AppendOnly, SequenceLocked, HeaderLocked };

struct SaveKind
{
    Kind kind;
    const char *name;
};

const SaveKind kSaves[] = {
    {Kind::PictureText, "a picture's 45,289 bytes (ReplaceFileWithText)"},
    {Kind::Bmp, "a picture (the BMP writer)"},
    {Kind::Report, "an R(D) report appended"},
    {Kind::AppendOnly, "an R(D) report appended to an append-only file"},
    {Kind::SequenceLocked, "a sequence and its header, the sequence locked"},
    {Kind::HeaderLocked, "a sequence and its header, the header locked"},
};

const std::string kOldPicture(30000, 'o'), kOldSequence(30000, 's'), kOldHeader = "an old header\n";

std::string OldReport()
{
    return Lines(20000, "the old report");
}

std::string NewReport()
{
    return Lines(3000, "a new report");
}

struct Written
{
    std::string bmp, yuv, hdr;
    std::string refYuv; // where the sequence was saved, named in its header

    // The header the writer makes for the sequence saved at path.
    std::string HeaderFor(const std::string &path) const
    {
        std::string header = hdr;
        for (size_t at; (at = header.find(refYuv)) != std::string::npos;)
            header.replace(at, refYuv.size(), path);
        return header;
    }
};

// What the writers make (the picture, the sequence and its header), saved off the disk: the header
// names its sequence's path.
Written WhatTheWritersMake(const Places &places)
{
    const std::string ref = places.tmp + "ref/";
    mkdir(ref.c_str(), 0755);
    SaveBmp(ref + "x.bmp");
    SaveSequence(ref + "x.yuv");
    return {Contents(ref + "x.bmp"), Contents(ref + "x.yuv"), Contents(ref + "x.hdr"), ref + "x.yuv"};
}

std::string LockedBy(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        const Written written = WhatTheWritersMake(places);
        const std::string &bmp = written.bmp, &yuv = written.yuv;
        for (const LockKind &lock : kLocks)
            for (const SaveKind &save : kSaves) {
                if (save.kind == Kind::AppendOnly && type != "ext4")
                    continue;
                const Kind kind = save.kind;
                const bool sequence = kind == Kind::SequenceLocked || kind == Kind::HeaderLocked;
                const bool report = kind == Kind::Report || kind == Kind::AppendOnly;
                const std::string name = sequence ? "x.yuv" : report ? "x.txt" : "x.bmp";
                const std::string old = sequence ? kOldSequence : report ? OldReport() : kOldPicture;
                const std::string wanted = kind == Kind::PictureText ? Fresh(45289)
                                           : kind == Kind::Bmp       ? bmp
                                           : report                  ? OldReport() + NewReport()
                                                                     : yuv;
                cells.push_back(
                    {std::string(lock.name) + ", " + save.name,
                     [=](const std::string &dir) -> std::string {
                         const std::string path = dir + name, header = dir + "x.hdr";
                         if (!Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                             (sequence &&
                              !Put(header, kOldHeader, zntest::OrdinaryUid(), zntest::OrdinaryGid())))
                             return Failed("the old file");
                         if (kind == Kind::AppendOnly
                                 ? zntest::Run("chattr +a " + zntest::ShellQuote(path)) != 0
                                 : chmod(dir.c_str(), 0555) != 0)
                             return Failed("the file's folder or flag");
                         sync();
                         Holder h = HoldLock(kind == Kind::HeaderLocked ? header : path, lock.lock);
                         if (!h.held) {
                             LetGo(h);
                             return Failed("the other program's lock");
                         }
                         const std::string said =
                             RunAs(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&]() -> std::string {
                                 SaveEnvironment(places.tmp, places.tmp);
                                 switch (kind) {
                                 case Kind::PictureText:
                                     return zn::ReplaceFileWithText(path, Fresh(45289), false);
                                 case Kind::Bmp:
                                     return SaveBmp(path);
                                 case Kind::Report:
                                 case Kind::AppendOnly:
                                     return zn::ReplaceFileWithText(path, NewReport(), true);
                                 default:
                                     return SaveSequence(path);
                                 }
                             });
                         LetGo(h);
                         return said;
                     },
                     [=](const std::string &dir, const std::string &said) {
                         const std::string path = dir + name;
                         std::vector<Judged> files = {{Contents(path), old, wanted, {}, {}}};
                         std::string headerHolds;
                         if (sequence) {
                             const std::string newHeader = written.HeaderFor(path);
                             files.push_back({Contents(dir + "x.hdr"), kOldHeader, newHeader, {}, {}});
                             headerHolds = "; the header: " +
                                           Holds(files.back().now,
                                                 {{"the new one", newHeader}, {"the old one", kOldHeader}});
                         }
                         Row row;
                         row.box = BoxCell(said, path);
                         row.holds =
                             Holds(files[0].now, {{"the new contents", wanted}, {"the old contents", old}}) +
                             headerHolds;
                         row.verdict = Judge(said, files);
                         row.expected = row.verdict == Verdict::Saved;
                         return row;
                     }});
            }
    });
}

class ALockOfAnotherProgram : public ::testing::TestWithParam<std::string>
{
};

// Another program holds a lock on the file (flock shared or exclusive, a POSIX or an OFD write lock on
// the whole file) and writes nothing: a lock of its own is no save of this program's, and every save
// is saved whole (the picture, a report appended, an append to an append-only file, a sequence with its
// header, locked one or the other). The file is in a folder that takes no new file (but the append-only
// one), so it is written where it lies.
TEST_P(ALockOfAnotherProgram, IsNoSaveOfThisProgramsOnSmallDisks)
{
    RunTable("a lock of another program", GetParam(), GetParam(), LockedBy);
}

INSTANTIATE_TEST_SUITE_P(Disks, ALockOfAnotherProgram,
                         ::testing::Values("ext4", "btrfs", "xfs", "tmpfs", "fuse2fs"), DiskName);

// ---- Two reports appended at once.

std::string FirstReport()
{
    return Lines(3000, "the first report");
}

std::string SecondReport()
{
    return Lines(2500, "the second report");
}

// The first append's process, its disk calls watched, is held at its first sync of the file (fsync or
// fdatasync, each once) until a byte comes on `held`.
std::string AppendHeldAtItsSync(const std::string &path, const Places &places, int held)
{
    SaveEnvironment(places.tmp, places.tmp);
    if (const std::string why = zntest::WatchDiskCalls(DeviceOf(path)); !why.empty())
        return "unavailable: " + why;
    zntest::CallFault fsync{"fsync", "x.txt", 0, 1}, fdatasync{"fdatasync", "x.txt", 0, 1};
    fsync.heldFd = fdatasync.heldFd = held;
    zntest::StartCounting({fsync, fdatasync});
    const std::string said = zn::ReplaceFileWithText(path, FirstReport(), true);
    zntest::StopCounting();
    return said;
}

std::string TwoAppendsOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        for (const bool appendOnly : {false, true}) {
            if (appendOnly && type != "ext4")
                continue;
            const std::string old = OldReport(), first = FirstReport(), second = SecondReport();
            cells.push_back(
                {appendOnly ? "two reports appended at once to an append-only file"
                            : "two reports appended at once in a 0555 folder",
                 [=](const std::string &dir) -> std::string {
                     const std::string path = dir + "x.txt";
                     if (!Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                         (appendOnly ? zntest::Run("chattr +a " + zntest::ShellQuote(path)) != 0
                                     : chmod(dir.c_str(), 0555) != 0))
                         return Failed("the old file");
                     sync();
                     int held[2];
                     if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0)
                         return Failed("no socket");
                     Child a = Start(zntest::OrdinaryUid(), zntest::OrdinaryGid(),
                                     [&] { return AppendHeldAtItsSync(path, places, held[0]); });
                     close(held[0]);
                     pollfd waiting{held[1], POLLIN, 0};
                     char byte = 0;
                     const bool wasHeld = poll(&waiting, 1, 30000) == 1 && read(held[1], &byte, 1) == 1;
                     Child b = Start(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&] {
                         SaveEnvironment(places.tmp, places.tmp);
                         return zn::ReplaceFileWithText(path, second, true);
                     });
                     const bool endedWhileHeld = Done(b, 300);
                     // Let the first go, and every later sync of it.
                     for (byte = 'r'; wasHeld && write(held[1], &byte, 1) == 1;) {
                         pollfd either[2] = {{held[1], POLLIN, 0}, {a.out, POLLIN, 0}};
                         if (poll(either, 2, 30000) != 1 || !(either[0].revents & POLLIN) ||
                             read(held[1], &byte, 1) != 1)
                             break;
                         byte = 'r';
                     }
                     const std::string firstSaid = Await(a), secondSaid = Await(b);
                     close(held[1]);
                     if (firstSaid.rfind("unavailable: ", 0) == 0)
                         return firstSaid;
                     return std::string(wasHeld ? "" : "the first was never held\x1d") +
                            (endedWhileHeld ? "the second ended while the first was held\x1d"
                                            : "the second waited for the first\x1d") +
                            firstSaid + '\x1f' + secondSaid;
                 },
                 [=](const std::string &dir, const std::string &said) {
                     const std::string path = dir + "x.txt", now = Contents(path);
                     const size_t cut = said.find('\x1f');
                     std::string notes = said.substr(0, cut), firstSaid, secondSaid;
                     const size_t lastNote = notes.rfind('\x1d');
                     firstSaid = notes.substr(lastNote + 1);
                     notes = notes.substr(0, lastNote);
                     std::replace(notes.begin(), notes.end(), '\x1d', ';');
                     if (cut != std::string::npos)
                         secondSaid = said.substr(cut + 1);
                     const std::string both = old + first + second;
                     // Each save's box is judged as if alone: the other's report counted in what the file
                     // may hold, and "as it was" what it would hold had this save done nothing.
                     const Judged forFirst{now,
                                           secondSaid.empty() ? old + second : old,
                                           old + first,
                                           {old + first + second, old + second + first},
                                           {both, old + second + first},
                                           secondSaid.empty() ? std::vector<OthersAct>{{-1, second}}
                                                              : std::vector<OthersAct>{}};
                     const Judged forSecond{now,
                                            firstSaid.empty() ? old + first : old,
                                            old + first + second,
                                            {old + first, old + second},
                                            {old + second, old + second + first},
                                            firstSaid.empty() ? std::vector<OthersAct>{{-1, first}}
                                                              : std::vector<OthersAct>{}};
                     Row row;
                     row.box = "first: " + BoxCell(firstSaid, path) +
                               "; second: " + BoxCell(secondSaid, path) + " (" + notes + ")";
                     row.holds =
                         Holds(now, {{"the old, the first and the second report", both},
                                     {"the old, the second and the first report", old + second + first},
                                     {"the old and the first report", old + first},
                                     {"the old and the second report", old + second},
                                     {"the old report", old}});
                     const Verdict v1 = Judge(firstSaid, {forFirst}, true, true),
                                   v2 = Judge(secondSaid, {forSecond}, true, true);
                     row.verdict =
                         v1 == Verdict::OthersLost || v2 == Verdict::OthersLost        ? Verdict::OthersLost
                         : v1 == Verdict::FalseBox || v2 == Verdict::FalseBox          ? Verdict::FalseBox
                         : v1 == Verdict::Saved && v2 == Verdict::Saved && now == both ? Verdict::Saved
                         : now == both || now == old + first || now == old + second || now == old
                             ? Verdict::TrueBox
                             : Verdict::NotWhole;
                     row.expected = row.verdict == Verdict::Saved;
                     return row;
                 }});
        }
    });
}

class TwoAppendsAtOnce : public ::testing::TestWithParam<std::string>
{
};

// Two of the program's processes append an R(D) report to one file written where it lies (a folder
// that takes no new file; an append-only file on ext4): the second starts while the first is held in
// its sync. Both are saved, the file the old report, then the first, then the second, whole; the second
// may wait for the first.
TEST_P(TwoAppendsAtOnce, AreBothSavedInTurnOnSmallDisks)
{
    RunTable("two appends at once", GetParam(), GetParam(), TwoAppendsOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, TwoAppendsAtOnce, ::testing::Values("ext4", "btrfs"), DiskName);

// ---- Another program cuts the file to nothing during a save.

// What another program of the user does at the save's held call: cuts the file to `cutTo` bytes, or
// lengthens it by 8 KiB with the end it finds: by a cut that lengthens (ftruncate), or by zeros
// written there (`dd conv=notrunc`).
enum class Cutter { Cuts, LengthensByCut, WritesZerosPastEnd };
constexpr size_t kLengthenedBy = 8192;

// The save as the ordinary user, its disk calls counted, held before the n-th (from 1; 0: never) while
// another program of the user (a process that opened the file beforehand) cuts or lengthens the file.
// Returns what it said, then '\x1f' and the calls it made, one a line, then '\x1e' and where the other
// program's lengthening began (the end it found).
std::string SaveCutAt(const std::string &path, unsigned n, const Places &places, bool homeOnDisk,
                      const std::function<std::string()> &save, off_t cutTo = 0, Cutter does = Cutter::Cuts)
{
    return RunAs(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&]() -> std::string {
        SaveEnvironment(places.tmp, homeOnDisk ? places.home : places.tmp);
        int held[2], told[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0 || pipe2(told, O_CLOEXEC) != 0)
            return Failed("no socket");
        // Before the watch, which a child of the watched thread would take with it.
        const pid_t cutter = fork();
        if (cutter == 0) {
            close(held[0]);
            close(told[0]);
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            char byte = 0;
            if (read(held[1], &byte, 1) == 1) {
                struct stat st
                {
                };
                const off_t end = fstat(fd, &st) == 0 ? st.st_size : -1;
                if (does == Cutter::Cuts)
                    (void)!ftruncate(fd, cutTo);
                else if (does == Cutter::LengthensByCut)
                    (void)!ftruncate(fd, end + static_cast<off_t>(kLengthenedBy));
                else
                    (void)!pwrite(fd, std::string(kLengthenedBy, '\0').data(), kLengthenedBy, end);
                (void)!write(told[1], &end, sizeof end);
                byte = 'r';
                (void)!write(held[1], &byte, 1);
            }
            _exit(0);
        }
        close(held[1]);
        close(told[1]);
        if (const std::string why = zntest::WatchDiskCalls(DeviceOf(path)); !why.empty()) {
            close(held[0]);
            close(told[0]);
            waitpid(cutter, nullptr, 0);
            return "unavailable: " + why;
        }
        zntest::CallFault cut{"", "", 0, 1, n ? n - 1 : 0};
        cut.heldFd = held[0];
        zntest::StartCounting(n ? std::vector<zntest::CallFault>{cut} : std::vector<zntest::CallFault>{});
        const std::string said = save();
        const zntest::CountedCalls counted = zntest::StopCounting();
        close(held[0]);
        waitpid(cutter, nullptr, 0);
        off_t end = -1;
        if (read(told[0], &end, sizeof end) != static_cast<ssize_t>(sizeof end))
            end = -1;
        close(told[0]);
        std::string calls;
        for (const std::string &call : counted.calls)
            calls += call + "\n";
        if (n > counted.calls.size())
            return "set-up failed: the cut never came: " + zntest::TableCell(said);
        return said + '\x1f' + calls + '\x1e' + std::to_string(end);
    });
}

// Where the other program found the file's end at its act (SaveCutAt), or -1.
off_t OthersEndOf(const std::string &s)
{
    const size_t at = s.rfind('\x1e');
    return at == std::string::npos ? -1 : std::atoll(s.c_str() + at + 1);
}

std::string SaidOf(const std::string &s)
{
    return s.substr(0, s.find('\x1f'));
}

std::vector<std::string> CallsOf(const std::string &s)
{
    std::vector<std::string> calls;
    const size_t at = s.find('\x1f');
    for (size_t from = at == std::string::npos ? s.size() : at + 1, end;
         (end = s.find('\n', from)) != std::string::npos; from = end + 1)
        calls.push_back(s.substr(from, end - from));
    return calls;
}

// The number of the save's last sync of the file (from 1), 0 where it made none.
size_t LastSync(const std::vector<std::string> &calls, const std::string &name)
{
    size_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == "fsync " + name || calls[i] == "fdatasync " + name)
            last = i + 1;
    return last;
}

// Every n-th of the sweep's cells, from 1 to the last sync: all of them where `every` is 1.
std::string CutOn(const std::string &type, bool homeOnDisk, const std::string &label, unsigned every)
{
    return OnDisk(type, label, [&](std::vector<Cell> &cells, const Places &places) {
        const std::string old = Lines(60000, "the old contents"), fresh = Lines(95696, "the new contents");
        const std::string report = Lines(3000, "an R(D) report");
        struct Way
        {
            const char *name;
            bool append;
        };
        for (const Way way : {Way{"a save", false}, Way{"a report appended", true}}) {
            const std::string wanted = way.append ? old + report : fresh;
            const std::string text = way.append ? report : fresh;
            const bool append = way.append;
            const auto save = [=](const std::string &path) {
                return [=] { return zn::ReplaceFileWithText(path, text, append); };
            };
            const auto setUp = [=](const std::string &dir) {
                const std::string path = dir + "x.txt";
                if (!Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                    chmod(dir.c_str(), 0555) != 0)
                    return false;
                sync();
                return true;
            };
            const auto judge = [=](const std::string &dir, const std::string &said,
                                   const std::vector<OthersAct> &others = {}) {
                const std::string path = dir + "x.txt", now = Contents(path);
                const std::string box = SaidOf(said);
                std::vector<std::string> alsoSaved;
                if (append)
                    alsoSaved.push_back(report); // appended whole to the file the other program cut
                Row row;
                row.box = BoxCell(box, path);
                row.holds = Holds(now, {{"the new contents", wanted},
                                        {"the old contents", old},
                                        {"the report alone (appended to the cut file)", report}});
                row.verdict =
                    Judge(box, {{now, old, wanted, {std::string(), report}, alsoSaved, others}}, false, true);
                row.expected = row.verdict != Verdict::FalseBox;
                return row;
            };
            // The uncut save counts the calls; its cell adds the sweep's.
            cells.push_back(
                {std::string(way.name) + ", uncut",
                 [=, &cells](const std::string &dir) -> std::string {
                     if (!setUp(dir))
                         return Failed("the old file");
                     const std::string said =
                         SaveCutAt(dir + "x.txt", 0, places, homeOnDisk, save(dir + "x.txt"));
                     const std::vector<std::string> calls = CallsOf(said);
                     const size_t last = LastSync(calls, "x.txt");
                     for (size_t n = 1; n <= last; ++n) {
                         if (n != last && (n - 1) % every != 0)
                             continue;
                         // Only a cut that lands on a write of the file itself can leave it
                         // part new: before any other call the save sees it and writes
                         // nothing more. Zeros (the contents are text) are nobody's but a
                         // save's that lengthened the cut file: only a cut in the one call
                         // between the save's look at the length and its cut to the new length
                         // may leave them, and the box then tells them.
                         const bool onAWrite = calls[n - 1].rfind("pwrite", 0) == 0 ||
                                               calls[n - 1].rfind("write x.txt", 0) == 0;
                         const bool onTheLastCut = calls[n - 1].rfind("ftruncate x.txt", 0) == 0;
                         cells.push_back(
                             {zn::Format("%s, cut before call %zu of %zu (%s)", way.name, n, last,
                                         calls[n - 1].c_str()),
                              [=](const std::string &d) -> std::string {
                                  if (!setUp(d))
                                      return Failed("the old file");
                                  return SaveCutAt(d + "x.txt", static_cast<unsigned>(n), places, homeOnDisk,
                                                   save(d + "x.txt"));
                              },
                              [=](const std::string &d, const std::string &said) {
                                  // A cut just before a call that sets the length after the save's
                                  // look at it (a cut, a reservation that lengthens, a write at a
                                  // length looked at) falls in that call's window.
                                  const bool window = onTheLastCut || onAWrite ||
                                                      calls[n - 1].rfind("fallocate x.txt", 0) == 0;
                                  Row row = judge(d, said, {{0, "", true, window}});
                                  const bool zerosTold =
                                      onTheLastCut &&
                                      SaidOf(said).find("zeros where it was cut short") != std::string::npos;
                                  row.expected =
                                      row.expected &&
                                      (Contents(d + "x.txt").find('\0') == std::string::npos || zerosTold) &&
                                      (row.verdict != Verdict::NotWhole || onAWrite || zerosTold);
                                  return row;
                              }});
                     }
                     // New contents that wait in the file itself (past its old end, cloned
                     // within it) cut part-way: before the second write there, which
                     // lengthens the file again past a hole where the first write's bytes
                     // were. They are not cloned; the file goes back to the other program's
                     // cut, byte for byte: never empty, never its old length padded with
                     // zeros, nor the end of the block the cut ended in.
                     const size_t second = [&] {
                         for (size_t i = 0, writes = 0; i < calls.size(); ++i)
                             if (calls[i].rfind("pwrite", 0) == 0 &&
                                 calls[i].find(" x.txt") != std::string::npos && ++writes == 2)
                                 return i + 1;
                         return size_t{0};
                     }();
                     const bool inFile =
                         std::find(calls.begin(), calls.end(), "FICLONERANGE x.txt x.txt") != calls.end();
                     for (const off_t cutTo : {off_t{8192}, off_t{20000}}) {
                         if (!inFile || append || second == 0)
                             break;
                         const std::string cut = old.substr(0, static_cast<size_t>(cutTo));
                         cells.push_back(
                             {zn::Format("%s, cut to %s bytes before call %zu of %zu (%s)", way.name,
                                         cutTo == 8192 ? "8,192" : "20,000", second, last,
                                         calls[second - 1].c_str()),
                              [=](const std::string &d) -> std::string {
                                  if (!setUp(d))
                                      return Failed("the old file");
                                  return SaveCutAt(d + "x.txt", static_cast<unsigned>(second), places,
                                                   homeOnDisk, save(d + "x.txt"), cutTo);
                              },
                              [=](const std::string &d, const std::string &said) {
                                  const std::string now = Contents(d + "x.txt"), box = SaidOf(said);
                                  Row row;
                                  row.box = BoxCell(box, d + "x.txt");
                                  row.holds = Holds(now, {{"the old contents cut", cut},
                                                          {"the new contents", wanted},
                                                          {"the old contents", old}});
                                  row.verdict =
                                      Judge(box, {{now, old, wanted, {cut}, {}, {{cutTo, "", true, false}}}},
                                            false, true);
                                  row.expected = row.verdict == Verdict::TrueBox && now == cut;
                                  return row;
                              }});
                     }
                     // New contents that wait in the file itself, nothing failing: another program
                     // lengthens the file by 8 KiB (a cut that lengthens, or zeros written past its
                     // end) before each of the save's calls. Its zeros stay where it put them (but
                     // where the save's own cut to a length came next), and the box tells its change:
                     // never the file cut back to its old 60,000 bytes and told as it was, or as
                     // holding nothing of the save's.
                     for (const Cutter does : {Cutter::LengthensByCut, Cutter::WritesZerosPastEnd}) {
                         if (!inFile || append)
                             break;
                         for (size_t n = 1; n <= last; ++n) {
                             // The save's cuts, and its write at a length looked at (the first of the
                             // contents waiting in the file), each come in a window after that look.
                             const bool window = calls[n - 1].rfind("ftruncate x.txt", 0) == 0 ||
                                                 calls[n - 1].rfind("pwrite64 x.txt", 0) == 0;
                             cells.push_back(
                                 {zn::Format("%s, another program lengthens it by 8 KiB (%s) before call %zu "
                                             "of %zu (%s)",
                                             way.name,
                                             does == Cutter::LengthensByCut ? "ftruncate"
                                                                            : "zeros written past its end",
                                             n, last, calls[n - 1].c_str()),
                                  [=](const std::string &d) -> std::string {
                                      if (!setUp(d))
                                          return Failed("the old file");
                                      return SaveCutAt(d + "x.txt", static_cast<unsigned>(n), places,
                                                       homeOnDisk, save(d + "x.txt"), 0, does);
                                  },
                                  [=](const std::string &d, const std::string &said) {
                                      const off_t end = OthersEndOf(said);
                                      Row row = judge(
                                          d, said, {{end, std::string(kLengthenedBy, '\0'), false, window}});
                                      row.expected = end >= 0 && row.verdict != Verdict::FalseBox &&
                                                     row.verdict != Verdict::OthersLost;
                                      return row;
                                  }});
                         }
                     }
                     if (!homeOnDisk && !append && type == "btrfs" && (!inFile || second == 0))
                         return "set-up failed: the new contents did not wait in the file: " +
                                zntest::TableCell(said);
                     return last == 0 ? "set-up failed: the save made no sync of the file: " +
                                            zntest::TableCell(said)
                                      : said;
                 },
                 [=](const std::string &dir, const std::string &said) {
                     Row row = judge(dir, said);
                     row.expected = row.verdict == Verdict::Saved;
                     return row;
                 }});
        }
    });
}

struct CutDisk
{
    std::string type;
    bool homeOnDisk;
    std::string label;
};

void PrintTo(const CutDisk &d, std::ostream *os)
{
    *os << d.label;
}

class ACutByAnotherProgram : public ::testing::TestWithParam<CutDisk>
{
};

// Another program cuts the file to nothing (60,000 old bytes in a folder that takes no new file) just
// before the save's n-th disk call, for every n up to the save's last sync of the file (counted by an
// uncut save first): a save of 95,696 bytes, and an R(D) report appended. A save is never told saved
// unless the file holds exactly its new contents (a report may be appended whole to the cut file); a box
// says nothing changed, or the file is as it was, only where the file holds its old contents; no box
// names a disk error that did not happen. The save never lengthens the cut file with zeros but where
// the cut lands on its cut to the new length, the one call after its look at the length, and then the
// box tells them; it leaves the file part new only where the cut landed on one of its writes. Where the
// new contents wait in the file
// itself (btrfs, home off the disk), a cut to 8,192 or 20,000 bytes after their first write there: not
// cloned, and the file goes back to the cut, byte for byte (20,000 bytes, not to the end of that block);
// and, nothing failing, the file lengthened by 8 KiB (a cut that lengthens, or zeros written past its
// end) before each of the save's calls: those zeros stay where the other program put them (but where
// the save's cut or its write at a length looked at came next), never cut back with the file told as it
// was or as holding nothing of the save's where it holds some.
TEST_P(ACutByAnotherProgram, IsNeverToldAsSavedOrUnchangedOnSmallDisks)
{
    const CutDisk d = GetParam();
    RunTable("a cut by another program", d.type, d.label,
             [&](const std::string &type) { return CutOn(type, d.homeOnDisk, d.label, 1); });
}

INSTANTIATE_TEST_SUITE_P(Disks, ACutByAnotherProgram,
                         ::testing::Values(CutDisk{"ext4", true, "ext4"}, CutDisk{"xfs", true, "xfs"},
                                           CutDisk{"btrfs", true, "btrfs, home on the disk"},
                                           CutDisk{"btrfs", false, "btrfs, home off the disk"}),
                         [](const ::testing::TestParamInfo<CutDisk> &info) {
                             return info.param.type + (info.param.homeOnDisk ? "" : "_homeOff");
                         });

// ---- Another user renames over the file while it is written in place.

std::string OwnersContents()
{
    return Lines(30000, "the owner's contents");
}

std::string OthersContents()
{
    return Lines(95696, "the other user's contents");
}

// The other user's save, its disk calls counted, held before the k-th (from 1; 0: never) until a byte
// comes on `held`. What it said, then '\x1f' and the calls.
std::string OthersSave(const std::string &path, unsigned k, const Places &places, int held)
{
    SaveEnvironment(places.otherTmp, places.otherTmp);
    if (const std::string why = zntest::WatchDiskCalls(DeviceOf(path)); !why.empty())
        return "unavailable: " + why;
    zntest::CallFault hold{"", "", 0, 1, k ? k - 1 : 0};
    hold.heldFd = held;
    zntest::StartCounting(k ? std::vector<zntest::CallFault>{hold} : std::vector<zntest::CallFault>{});
    const std::string said = zn::ReplaceFileWithText(path, OthersContents(), false);
    std::string calls;
    for (const std::string &call : zntest::StopCounting().calls)
        calls += call + "\n";
    return said + '\x1f' + calls;
}

std::string RenamedOverOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        const std::string old = Lines(60000, "the old contents"), owners = OwnersContents(),
                          others = OthersContents();
        // The owner's file in the owner's folder, which the other user may write but not make files in.
        const auto setUp = [=](const std::string &dir) {
            const std::string path = dir + "x.txt";
            return Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) &&
                   zntest::Run("setfacl -m u:" + std::to_string(kOtherUid) + ":rw " +
                               zntest::ShellQuote(path)) == 0;
        };
        const auto judge = [=](const std::string &dir, const std::string &said) {
            const std::string path = dir + "x.txt", now = Contents(path);
            const size_t note = said.find('\x1d');
            const std::string notes = note == std::string::npos ? "" : said.substr(0, note);
            const std::string rest = note == std::string::npos ? said : said.substr(note + 1);
            const size_t ownerAt = rest.find('\x1e');
            const std::string othersBox = SaidOf(rest),
                              ownersBox = ownerAt == std::string::npos ? "" : rest.substr(ownerAt + 1);
            Row row;
            row.box = "the other's: " + BoxCell(othersBox, path) +
                      (ownerAt == std::string::npos ? "" : "; the owner's: " + BoxCell(ownersBox, path)) +
                      (notes.empty() ? "" : " (" + notes + ")");
            row.holds = Holds(now, {{"the owner's contents", owners},
                                    {"the other user's contents", others},
                                    {"the old contents", old}});
            row.verdict = Judge(othersBox, {{now, old, others, {owners}, {}}}, false, true);
            if (row.verdict != Verdict::FalseBox && !ownersBox.empty())
                row.verdict = now == owners || now == old ? Verdict::TrueBox : Verdict::NotWhole;
            row.expected =
                ownerAt == std::string::npos
                    ? row.verdict == Verdict::Saved
                    : ownersBox.empty() && now == owners &&
                          othersBox.rfind(path + " was not saved.\r\nThe file was replaced while it was "
                                                 "being saved: these contents are not in it.",
                                          0) == 0;
            return row;
        };
        cells.push_back(
            {"the other user's save alone",
             [=, &cells](const std::string &dir) -> std::string {
                 if (!setUp(dir))
                     return Failed("the owner's file");
                 sync();
                 const std::string path = dir + "x.txt";
                 const std::string said =
                     RunAs(kOtherUid, kOtherGid, [&] { return OthersSave(path, 0, places, -1); });
                 const std::vector<std::string> calls = CallsOf(said);
                 for (size_t k = 1; k <= calls.size(); ++k)
                     cells.push_back(
                         {zn::Format("the owner renames over it at the other's call %zu of %zu (%s)", k,
                                     calls.size(), calls[k - 1].c_str()),
                          [=](const std::string &d) -> std::string {
                              if (!setUp(d))
                                  return Failed("the owner's file");
                              sync();
                              const std::string p = d + "x.txt";
                              int held[2];
                              if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0)
                                  return Failed("no socket");
                              Child other = Start(kOtherUid, kOtherGid, [&] {
                                  return OthersSave(p, static_cast<unsigned>(k), places, held[0]);
                              });
                              close(held[0]);
                              pollfd waiting{held[1], POLLIN, 0};
                              char byte = 0;
                              const bool wasHeld =
                                  poll(&waiting, 1, 30000) == 1 && read(held[1], &byte, 1) == 1;
                              Child owner = Start(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&] {
                                  SaveEnvironment(places.tmp, places.tmp);
                                  return zn::ReplaceFileWithText(p, owners, false);
                              });
                              // It waits for nothing of the other's, but may wait long for a
                              // busy machine's disk.
                              const bool ownerEnded = Done(owner, 30000);
                              byte = 'r';
                              (void)!write(held[1], &byte, 1);
                              const std::string othersSaid = Await(other), ownersSaid = Await(owner);
                              close(held[1]);
                              if (othersSaid.rfind("unavailable: ", 0) == 0)
                                  return othersSaid;
                              std::string notes = wasHeld ? "" : "the other's save was never held";
                              if (!ownerEnded)
                                  notes += std::string(notes.empty() ? "" : "; ") +
                                           "the owner's save waited for the other's";
                              return notes + '\x1d' + othersSaid + '\x1e' + ownersSaid;
                          },
                          judge});
                 return said;
             },
             judge});
    });
}

class ARenameByTheOwner : public ::testing::TestWithParam<std::string>
{
};

// The owner renames a new file over the name (a save of its own) while another user, who may write
// the file (an access list) but make no file in its folder, saves it in place, held at each of its
// disk calls in turn: the other's save is never told saved, its box says the file was replaced and
// these contents are not in it, and the name holds the owner's contents whole.
TEST_P(ARenameByTheOwner, TellsTheOtherUsersSaveItWasReplacedOnSmallDisks)
{
    RunTable("a rename by the owner", GetParam(), GetParam(), RenamedOverOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, ARenameByTheOwner, ::testing::Values("ext4", "btrfs"), DiskName);

// ---- Another program acts while a save of the ordinary user's waits at one of its disk calls.

// Marks a fault's call as one that waits until this process has acted (SaveWhile).
constexpr int kHeldHere = -2;

zntest::CallFault Held(const char *call, const char *name)
{
    zntest::CallFault f{call, name, 0, 1};
    f.heldFd = kHeldHere;
    return f;
}

zntest::CallFault Fails(const char *call, const char *name, int error)
{
    return zntest::CallFault{call, name, error, 1};
}

// Text another program writes: numbered lines of its own.
std::string OthersLines(size_t length)
{
    return Lines(length, "another program");
}

// `text` written into the file as another program writes (a descriptor of its own): at `at`, or
// appended (O_APPEND) where `at` is -1. What it wrote, and where it landed.
OthersAct WriteAsAnother(const std::string &path, const std::string &text, off_t at = -1, bool window = false)
{
    OthersAct act{at, "", false, window};
    // What it writes over bytes that already read so is no change of its: only the span it changes is
    // its own (zeros written over the zeros a save padded a block with are the save's still).
    std::string was;
    if (at >= 0) {
        const std::string held = Contents(path);
        if (static_cast<size_t>(at) < held.size())
            was = held.substr(static_cast<size_t>(at), text.size());
    }
    const int fd = open(path.c_str(), O_WRONLY | (at < 0 ? O_APPEND : 0) | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = zn::WriteSome(fd, text.data(), text.size(), at);
        if (n > 0) {
            act.bytes = text.substr(0, static_cast<size_t>(n));
            if (at < 0)
                act.at = lseek(fd, 0, SEEK_CUR) - n;
        }
        close(fd);
    }
    size_t from = 0, to = act.bytes.size();
    while (from < to && from < was.size() && was[from] == act.bytes[from])
        ++from;
    while (to > from && to <= was.size() && was[to - 1] == act.bytes[to - 1])
        --to;
    act.bytes = act.bytes.substr(from, to - from);
    act.at += static_cast<off_t>(from);
    return act;
}

// The file cut to `length` bytes as another program cuts it.
OthersAct CutAsAnother(const std::string &path, off_t length, bool window = false)
{
    (void)!truncate(path.c_str(), length);
    return {length, "", true, window};
}

// What `fallocate --dig-holes` does: every all-zero block of 4 KiB punched out of the file, its length
// kept. Not a byte changes; only the disk's map does.
void DigHoles(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<char> block(4096);
    for (off_t at = 0; fd >= 0 && pread(fd, block.data(), block.size(), at) == 4096; at += 4096)
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; }))
            (void)!fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, 4096);
    if (fd >= 0)
        close(fd);
}

// The ordinary user's file of `text` (zeros in [from, to)), written around [from, to): a hole there.
bool PutAround(const std::string &path, const std::string &text, off_t from, off_t to)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const size_t head = static_cast<size_t>(from), tail = static_cast<size_t>(to);
    const bool written =
        pwrite(fd, text.data(), head, 0) == static_cast<ssize_t>(head) &&
        pwrite(fd, text.data() + tail, text.size() - tail, to) == static_cast<ssize_t>(text.size() - tail) &&
        ftruncate(fd, static_cast<off_t>(text.size())) == 0 && // a hole that ends the file
        fchown(fd, zntest::OrdinaryUid(), zntest::OrdinaryGid()) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && written;
}

// Another program's file of `text`, the ordinary user's, renamed over `path` (also in a folder that
// takes no new file from the user: the other program may).
void RenameOverAsAnother(const std::string &path, const std::string &text)
{
    const std::string made = zn::DirName(path) + "other.new";
    if (Put(made, text, zntest::OrdinaryUid(), zntest::OrdinaryGid()))
        (void)!rename(made.c_str(), path.c_str());
}

// How a save watched by SaveWhile waits for another program: its reads of the file watched too (a fault
// may hold one), and whether a held call may never come (a call one way of saving makes and another need
// not), the save then judged with the other program not having acted.
struct Watching
{
    bool reads = false;
    bool mayNotCome = false;
};

// The save as the ordinary user, its disk calls on the disk of `path` watched and counted, with
// `faults`: those whose heldFd is kHeldHere wait at their call until the next of `moments` has run here
// (the first held call the first moment, and so on; a call held after the last runs on), as another
// program's doings. What the save said, then '\x1f' and the calls, one a line; "set-up failed: ..."
// where a moment never came (unless `watching` allows it).
std::string SaveWhileMoments(const std::string &path, const Places &places,
                             std::vector<zntest::CallFault> faults,
                             const std::vector<std::function<void()>> &moments,
                             const std::function<std::string()> &save, Watching watching = {})
{
    int held[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0)
        return Failed("no socket");
    const dev_t device = DeviceOf(path);
    Child c = Start(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&]() -> std::string {
        SaveEnvironment(places.tmp, places.tmp);
        if (const std::string why =
                watching.reads ? zntest::WatchDiskCallsAndReads(device) : zntest::WatchDiskCalls(device);
            !why.empty())
            return "unavailable: " + why;
        for (zntest::CallFault &f : faults)
            if (f.heldFd == kHeldHere)
                f.heldFd = held[0];
        zntest::StartCounting(faults);
        const std::string said = save();
        std::string calls;
        for (const std::string &call : zntest::StopCounting().calls)
            calls += call + "\n";
        return said + '\x1f' + calls;
    });
    close(held[0]);
    size_t acted = 0;
    for (;;) {
        pollfd either[2] = {{held[1], POLLIN, 0}, {c.out, POLLIN, 0}};
        if (poll(either, 2, 60000) <= 0 || !(either[0].revents & POLLIN))
            break; // the save has ended (or said what it had to)
        char byte = 0;
        if (read(held[1], &byte, 1) != 1)
            break;
        if (acted < moments.size())
            moments[acted++]();
        byte = 'r';
        if (write(held[1], &byte, 1) != 1)
            break;
    }
    const std::string said = Await(c);
    close(held[1]);
    if (said.rfind("unavailable: ", 0) == 0 || said.rfind("child failed", 0) == 0 ||
        acted == moments.size() || watching.mayNotCome)
        return said;
    return "set-up failed: the other program's moment never came: " + zntest::TableCell(SaidOf(said));
}

// The same with one moment, or none (null).
std::string SaveWhile(const std::string &path, const Places &places, std::vector<zntest::CallFault> faults,
                      const std::function<void()> &meanwhile, const std::function<std::string()> &save)
{
    return SaveWhileMoments(path, places, std::move(faults),
                            meanwhile ? std::vector<std::function<void()>>{meanwhile}
                                      : std::vector<std::function<void()>>{},
                            save);
}

// The number of the last call (from 1) on the file named `name`, 0 where none was.
size_t LastCallOn(const std::vector<std::string> &calls, const std::string &name)
{
    size_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const size_t space = calls[i].find(' ');
        if (space != std::string::npos && calls[i].compare(space + 1, std::string::npos, name) == 0)
            last = i + 1;
    }
    return last;
}

// ---- Another program renames the folder, or renames a file over the name, while a save writes in place.

enum class Saving { Report, Text, Bmp, Sequence };
enum class Meanwhile { FolderRenamed, RenamedOver, HeaderRenamedOver, RenamedAway, MovedAway };

struct InPlaceSave
{
    Saving saving;
    bool linked; // a second name (y.*) beside the file, in a folder that takes new files; else 0555
    const char *name;
};

const InPlaceSave kInPlaceSaves[] = {
    {Saving::Report, false, "an R(D) report appended in a 0555 folder"},
    {Saving::Report, true, "an R(D) report appended to a file with a second name"},
    {Saving::Text, false, "a picture's 45,289 bytes saved over in a 0555 folder (ReplaceFileWithText)"},
    {Saving::Bmp, true, "a picture saved over a file with a second name (the BMP writer)"},
    {Saving::Sequence, false, "a sequence and its header saved over in a 0555 folder"},
};

const char *MeanwhileName(Meanwhile m)
{
    switch (m) {
    case Meanwhile::FolderRenamed:
        return "another program renames the folder";
    case Meanwhile::RenamedOver:
        return "another program renames a file over the name";
    case Meanwhile::HeaderRenamedOver:
        return "another program renames a file over the header's name";
    case Meanwhile::RenamedAway:
        return "another program renames the file to z.* in its folder";
    case Meanwhile::MovedAway:
        return "another program moves the file to z.* in the folder above";
    }
    return "";
}

// Where another program renamed or moved the file away to, in the cell's folder `dir`.
std::string MovedPath(Meanwhile m, const std::string &dir, const std::string &ext)
{
    return dir + (m == Meanwhile::RenamedAway ? "f/z" : "z") + ext;
}

std::string ReplacedBox(const std::string &path)
{
    return path + " was not saved.\r\nThe file was replaced while it was being saved: these contents are not "
                  "in it.";
}

// A file another program takes from under a save's name, no other name of it left there.
enum class Gone { Removed, OutOfBind, NfsName };

const char *GoneName(Gone g)
{
    switch (g) {
    case Gone::Removed:
        return "another program removes its only name";
    case Gone::OutOfBind:
        return "saved through a bind mount of its folder, another program moves the file out of that folder";
    case Gone::NfsName:
        return "another program renames the file to .nfs… (as NFS names a removed file still open)";
    }
    return "";
}

// Where the file went, in the cell's folder `dir` (none where removed).
std::string GonePath(Gone g, const std::string &dir)
{
    return g == Gone::OutOfBind ? dir + "z.txt" : dir + "f/.nfs000000000000002a00000001";
}

std::string RenamedMeanwhileOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        const Written written = WhatTheWritersMake(places);
        const std::string &bmp = written.bmp, &yuv = written.yuv;
        const std::string others = OthersLines(5000);
        for (const InPlaceSave &s : kInPlaceSaves) {
            const Saving saving = s.saving;
            const bool linked = s.linked;
            const std::string ext = saving == Saving::Report || saving == Saving::Text ? ".txt"
                                    : saving == Saving::Bmp                            ? ".bmp"
                                                                                       : ".yuv";
            const std::string old = saving == Saving::Report ? OldReport()
                                    : saving == Saving::Text ? Lines(30000, "the old contents")
                                    : saving == Saving::Bmp  ? kOldPicture
                                                             : kOldSequence;
            const std::string wanted = saving == Saving::Report ? OldReport() + NewReport()
                                       : saving == Saving::Text ? Fresh(45289)
                                       : saving == Saving::Bmp  ? bmp
                                                                : yuv;
            const auto setUp = [=](const std::string &dir) {
                const std::string f = dir + "f/", path = f + "x" + ext;
                if (mkdir(f.c_str(), 0755) != 0 ||
                    chown(f.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                    !Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                    (saving == Saving::Sequence &&
                     !Put(f + "x.hdr", kOldHeader, zntest::OrdinaryUid(), zntest::OrdinaryGid())) ||
                    (linked ? link(path.c_str(), (f + "y" + ext).c_str()) != 0 : chmod(f.c_str(), 0555) != 0))
                    return false;
                sync();
                return true;
            };
            const auto save = [=](const std::string &path) -> std::function<std::string()> {
                return [=] {
                    switch (saving) {
                    case Saving::Report:
                        return zn::ReplaceFileWithText(path, NewReport(), true);
                    case Saving::Text:
                        return zn::ReplaceFileWithText(path, Fresh(45289), false);
                    case Saving::Bmp:
                        return SaveBmp(path);
                    case Saving::Sequence:
                        return SaveSequence(path);
                    }
                    return std::string();
                };
            };
            // k: the call held (0 for the save alone).
            const auto judge = [=](Meanwhile m, size_t k) {
                return [=](const std::string &dir, const std::string &said) {
                    const std::string f = dir + (k && m == Meanwhile::FolderRenamed ? "g/" : "f/");
                    const bool away = k && (m == Meanwhile::RenamedAway || m == Meanwhile::MovedAway);
                    // The file is judged where it went.
                    const std::string path = away ? MovedPath(m, dir, ext) : f + "x" + ext,
                                      asSaved = dir + "f/x" + ext, box = SaidOf(said);
                    const std::string now = Contents(path), second = linked ? Contents(f + "y" + ext) : "";
                    const std::vector<std::pair<std::string, std::string>> named = {
                        {"the new contents", wanted},
                        {"the old contents", old},
                        {"the other program's file", others}};
                    Row row;
                    row.box = BoxCell(box, asSaved);
                    row.holds =
                        Holds(now, named) + (linked ? "; its second name: " + Holds(second, named) : "");
                    std::vector<Judged> files = {{now, old, wanted, {others}, {}}};
                    if (linked)
                        files.push_back({second, old, wanted, {}, {}});
                    const std::string newHeader = written.HeaderFor(asSaved);
                    if (saving == Saving::Sequence) {
                        files.push_back({Contents(f + "x.hdr"), kOldHeader, newHeader, {others}, {}});
                        row.holds += "; the header: " +
                                     Holds(files.back().now, {{"the new one", newHeader},
                                                              {"the old one", kOldHeader},
                                                              {"the other program's file", others}});
                    }
                    row.verdict = Judge(box, files, false, true);
                    if (!k || m == Meanwhile::FolderRenamed) {
                        // The file found by the folder it was opened in, under the folder's new name.
                        row.expected = row.verdict == Verdict::Saved && now == wanted &&
                                       (!linked || second == wanted) &&
                                       (saving != Saving::Sequence || files.back().now == newHeader);
                    } else if (away) {
                        // The save wrote its file whole through the descriptor it opened: the box says
                        // where the file is now and that these contents are in it there, never that it
                        // was replaced.
                        row.expected =
                            row.verdict == Verdict::TrueBox && now == wanted &&
                            (!linked || second == wanted) &&
                            box.find(asSaved + " was not saved.\r\nThe file was moved to " + path +
                                     " while it was being saved: these contents are in it there.") !=
                                std::string::npos &&
                            box.find("The file was replaced") == std::string::npos;
                    } else if (m == Meanwhile::RenamedOver) {
                        // These contents are not under the name, and what the save wrote under the other
                        // name stays whole: an append's lines after the old ones, never zeros.
                        row.expected =
                            row.verdict == Verdict::TrueBox && now == others &&
                            box.find(ReplacedBox(asSaved)) != std::string::npos &&
                            (!linked || second == wanted || (saving != Saving::Report && second == old));
                    } else {
                        // The header named as replaced; the sequence keeps what it held (with the room
                        // the disk kept of its save, where it kept some).
                        const std::string header = dir + "f/x.hdr";
                        const bool keeps = box.find(asSaved + " keeps what it held.") != std::string::npos ||
                                           box.find(asSaved + " keeps what it held, but the disk kept ") !=
                                               std::string::npos;
                        row.expected = row.verdict == Verdict::TrueBox && now == old &&
                                       files.back().now == others &&
                                       box.find(ReplacedBox(header)) != std::string::npos && keeps &&
                                       box.find(asSaved + " was not saved") == std::string::npos;
                    }
                    return row;
                };
            };
            const std::string target = "x" + ext;
            cells.push_back(
                {std::string(s.name) + ", alone",
                 [=, &cells](const std::string &dir) -> std::string {
                     if (!setUp(dir))
                         return Failed("the old file");
                     const std::string path = dir + "f/x" + ext;
                     const std::string said = SaveWhile(path, places, {}, nullptr, save(path));
                     const std::vector<std::string> calls = CallsOf(said);
                     std::vector<Meanwhile> ways =
                         saving == Saving::Sequence
                             ? std::vector<Meanwhile>{Meanwhile::FolderRenamed, Meanwhile::HeaderRenamedOver}
                             : std::vector<Meanwhile>{Meanwhile::FolderRenamed, Meanwhile::RenamedOver};
                     ways.push_back(Meanwhile::RenamedAway);
                     ways.push_back(Meanwhile::MovedAway);
                     // Every call up to the last on the file (the header, where it is renamed over): the
                     // save's judge of its name comes after them.
                     for (const Meanwhile m : ways) {
                         const size_t last =
                             LastCallOn(calls, m == Meanwhile::HeaderRenamedOver ? "x.hdr" : target);
                         for (size_t k = 1; k <= last; ++k)
                             cells.push_back(
                                 {zn::Format("%s, %s before call %zu of %zu (%s)", s.name, MeanwhileName(m),
                                             k, last, calls[k - 1].c_str()),
                                  [=](const std::string &d) -> std::string {
                                      if (!setUp(d))
                                          return Failed("the old file");
                                      const std::string p = d + "f/x" + ext;
                                      zntest::CallFault hold{"", "", 0, 1, static_cast<unsigned>(k - 1)};
                                      hold.heldFd = kHeldHere;
                                      return SaveWhile(
                                          p, places, {hold},
                                          [=] {
                                              if (m == Meanwhile::FolderRenamed)
                                                  (void)!rename((d + "f").c_str(), (d + "g").c_str());
                                              else if (m == Meanwhile::RenamedAway ||
                                                       m == Meanwhile::MovedAway)
                                                  (void)!rename(p.c_str(), MovedPath(m, d, ext).c_str());
                                              else
                                                  RenameOverAsAnother(
                                                      m == Meanwhile::RenamedOver ? p : d + "f/x.hdr",
                                                      others);
                                          },
                                          save(p));
                                  },
                                  judge(m, k)});
                     }
                     return calls.empty()
                                ? "set-up failed: the save made no disk call: " + zntest::TableCell(said)
                                : said;
                 },
                 judge(Meanwhile::FolderRenamed, 0)});
        }
        // A lone file in a folder that takes new files, saved by a temporary renamed over it: the folder
        // renamed before the temporary's sync, or before its rename. The save, which finds no file under
        // the name it would rename over, leaves no temporary in the folder under its new name (or names
        // the one it could not remove), and the file keeps its old contents.
        const std::string old = Lines(30000, "the old contents"), fresh = Fresh(45289);
        for (const char *call : {"fsync", "rename"}) {
            const std::string name = zn::Format(
                "a picture's 45,289 bytes saved by a rename (a lone file in a 0755 folder), %s before the "
                "temporary's %s",
                MeanwhileName(Meanwhile::FolderRenamed), call);
            cells.push_back(
                {name,
                 [=](const std::string &d) -> std::string {
                     const std::string f = d + "f/", path = f + "x.txt";
                     if (mkdir(f.c_str(), 0755) != 0 ||
                         chown(f.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                         !Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()))
                         return Failed("the old file");
                     sync();
                     return SaveWhile(
                         path, places, {Held(call, "~zn")},
                         [=] { (void)!rename((d + "f").c_str(), (d + "g").c_str()); },
                         [=] { return zn::ReplaceFileWithText(path, fresh, false); });
                 },
                 [=](const std::string &d, const std::string &said) {
                     const std::string g = d + "g/", now = Contents(g + "x.txt"), box = SaidOf(said);
                     std::vector<std::string> strays;
                     bool named = true;
                     for (const std::string &n : zntest::FolderNames(g))
                         if (n.rfind("~zn", 0) == 0) {
                             strays.push_back(n);
                             named = named && box.find(n) != std::string::npos;
                         }
                     Row row;
                     row.box = BoxCell(box, d + "f/x.txt");
                     row.holds = Holds(now, {{"the new contents", fresh}, {"the old contents", old}}) +
                                 (strays.empty() ? "" : zn::Format("; %zu temporaries left", strays.size()));
                     row.verdict = Judge(box, {{now, old, fresh, {}, {}}}, false, true);
                     row.expected = row.verdict == Verdict::TrueBox && now == old && named;
                     return row;
                 }});
        }
        // A picture's text saved over in a 0555 folder, held before its sync while another program
        // removes the file's only name, moves the file out of the bind mount of the folder the save
        // went through (the kernel then names it "/"), or renames it as NFS renames a removed file
        // still open. A box names a place only where the file is: it says removed where the file has
        // no name left, and else that where these contents are is not known.
        for (const Gone gone : {Gone::Removed, Gone::OutOfBind, Gone::NfsName})
            cells.push_back(
                {std::string("a picture's 45,289 bytes saved over in a 0555 folder (ReplaceFileWithText), ") +
                     GoneName(gone) + " before its fsync",
                 [=](const std::string &d) -> std::string {
                     const std::string f = d + "f/", b = d + "b/";
                     if (mkdir(f.c_str(), 0755) != 0 ||
                         chown(f.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                         !Put(f + "x.txt", old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                         chmod(f.c_str(), 0555) != 0)
                         return Failed("the old file");
                     const bool bound = gone == Gone::OutOfBind;
                     if (bound && (mkdir(b.c_str(), 0755) != 0 ||
                                   mount(f.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0))
                         return Failed("the bind mount");
                     sync();
                     const std::string path = (bound ? b : f) + "x.txt";
                     const std::string said = SaveWhile(
                         path, places, {Held("fsync", "x.txt")},
                         [=] {
                             if (gone == Gone::Removed)
                                 (void)!unlink((f + "x.txt").c_str());
                             else
                                 (void)!rename((f + "x.txt").c_str(), GonePath(gone, d).c_str());
                         },
                         [=] { return zn::ReplaceFileWithText(path, fresh, false); });
                     if (bound && umount2(b.c_str(), 0) != 0)
                         return Failed("the bind mount's unmount");
                     return said;
                 },
                 [=](const std::string &d, const std::string &said) {
                     const std::string asSaved = d + (gone == Gone::OutOfBind ? "b/" : "f/") + "x.txt";
                     const std::string moved = gone == Gone::Removed ? "" : GonePath(gone, d);
                     const std::string now = moved.empty() ? "" : Contents(moved), box = SaidOf(said);
                     const bool nameLeft = access((d + "f/x.txt").c_str(), F_OK) == 0;
                     Row row;
                     row.box = BoxCell(box, asSaved);
                     row.holds = moved.empty()
                                     ? (nameLeft ? "a file is still under its name" : "no file")
                                     : Holds(now, {{"the new contents", fresh}, {"the old contents", old}});
                     // A file removed is whole nowhere: nothing is what it holds.
                     row.verdict =
                         Judge(box, {{now, old, fresh, {moved.empty() ? "" : old}, {}}}, false, true);
                     const std::string head = asSaved + " was not saved.\r\n";
                     row.expected =
                         row.verdict == Verdict::TrueBox && !nameLeft &&
                         (gone == Gone::Removed
                              ? box.find(head +
                                         "The file was removed while it was being saved: these contents "
                                         "went with it.") != std::string::npos
                              : now == fresh &&
                                    box.find(head + "The file was moved, renamed or removed while it "
                                                    "was being saved: where these contents are is "
                                                    "not known.") != std::string::npos);
                     return row;
                 }});
    });
}

class ARenameMeanwhile : public ::testing::TestWithParam<std::string>
{
};

// Another program renames the file's folder, or renames a file of its own over the file's name (over
// the header's, for a sequence), while a save writes the file in place (an R(D) report appended, a
// text or a picture saved over, a sequence with its header), held before each of the save's disk calls
// on the file in turn. A folder renamed is no file replaced: saved, the file under the folder's new
// name holding the new contents. A file renamed over the name: the box says the file was replaced and
// these contents are not in it, and what the save wrote under the file's second name stays whole (an
// append's lines after the old report, never zeros); over the header's name, the box names the header
// and says the sequence keeps what it held, which it does. The file renamed within its folder or moved
// to the folder above: the box says where it is now and that these contents are in it there, which they
// are, whole. A lone file saved by a rename, its folder renamed before the temporary's sync or rename:
// no temporary is left in the folder under its new name that the box does not name. A file whose only
// name another program removes is told as removed, its contents gone with it; one moved out of the bind
// mount the save went through, or renamed as NFS names a removed file still open, is told as gone to
// a place not known, never to a path that does not lead to it.
TEST_P(ARenameMeanwhile, IsToldAsWhatItIsOnSmallDisks)
{
    RunTable("a rename meanwhile", GetParam(), GetParam(), RenamedMeanwhileOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, ARenameMeanwhile, ::testing::Values("ext4", "btrfs", "xfs", "fuse2fs"),
                         DiskName);

// ---- Another program's bytes meet a save that is refused or fails.

// DigsHoles: every all-zero block punched out (no byte changes). WritesZeroRecord: 128 KiB of zeros
// written over the old file at 128 KiB, which a disk that keeps no map tells only as a hole.
// ZerosOldEnd, PunchesOldEnd: zeros written (`dd conv=notrunc`) or a hole punched (`fallocate -p`)
// over the old file's last block, its length kept. ZerosNewEnd: zeros over the new contents' last
// block, their length kept. WritesInMiddle: 64 bytes written into the middle of the new contents.
// Nothing: no other program at all (the disk's own doing alone).
enum class Act {
    Appends,
    Empties,
    Cuts,
    WritesInHole,
    DigsHoles,
    WritesZeroRecord,
    WritesInTail,
    WritesNearEnd,
    ZerosOldEnd,
    PunchesOldEnd,
    ZerosNewEnd,
    WritesInMiddle,
    CutsThenAppends, // cuts the file (to the row's cutTo), then appends its bytes
    AppendsAgain,    // a second append, of bytes of its own
    ZerosLastBlock,  // zeros over the file's last block as it is then, its length kept
    Nothing
};

// Where WritesInMiddle writes, and how much.
constexpr off_t kMiddleAt = 150000;
constexpr size_t kMiddle = 64;

// Where another program writes into the part of the new contents past the old end: 1,000 bytes past it.
constexpr size_t kOthersInTailAt = 1000;

// Where another program cuts the file: a whole number of blocks, so that none of what it leaves is part
// of a block past which the save wrote.
constexpr off_t kCutTo = 8192;

// The old file where a row gives it: `length` bytes of text, zeros in [zerosFrom, zerosTo), written,
// or a hole there.
struct OldFile
{
    size_t length = 0; // 0: the table's own
    off_t zerosFrom = 0, zerosTo = 0;
    bool hole = false;
};

// What a row's box says of room the disk kept: anything true; nothing, where the fault refused the
// reservation without running it (blocks the file gained are the other program's); room reserved past
// the other program's end, which the file still holds after the remount.
// Told: room the file holds past what its length needs after the remount (a block or more) is told.
enum class Kept { Any, None, PastTheEnd, Told };

// One row: the save (an append, or a save over the file), what the other program does at the call the
// first fault holds, the faults (those with heldFd kHeldHere wait for it), and what the file then holds.
struct RefusedSave
{
    std::string name;
    bool append;
    Act act;
    std::vector<zntest::CallFault> faults;
    int error; // the error made
    enum {
        OldThenOthers,
        OldSavedOthers,
        Empty,
        OldCut,
        OldOthersInHole,
        OldNewTailOthers, // the old contents, the new ones' part past the old end, the other's bytes
        OldCutOrProbed,   // the old contents cut, or (the probe's bytes past the cut) a longer start of them
        Old,              // the old contents, byte for byte
        OldZeroRecord,    // the old contents with the other program's zero record
        NewCutThenZeros,  // the new contents as the other program cut them, then zeros to their length
        OldTailWritten, // the old contents, the new ones' part past the old end with the other's bytes in it
        OldWrittenNearEnd,  // the old contents with the other program's bytes over their last ones
        OldZerosAtEnd,      // the old contents with zeros over their last block
        NewZerosAtEnd,      // the new contents with zeros over their last block
        NewWrittenInMiddle, // the new contents with the other program's 64 bytes in their middle
        NewSaved,           // the new contents, saved
        OldTailStartOthers, // the old contents, the first piece of the new ones past the old end, the other's
        OldOthersTail,      // the old contents, the other's bytes, the new ones' part past the old end
        AsJudged            // whatever the shared judge finds true, another program's bytes kept
    } holds;
    bool nothingOwnBox; // the box says this save left nothing of its own in it
    Kept kept = Kept::Any;
    size_t length = 0;    // of the new contents; 0: the new report, or 95,696 bytes
    size_t others = 2000; // the bytes another program appends
    OldFile old{};
    bool asZfs = false;       // the saving thread's disk answers for its holes as ZFS does
    bool writeOnly = false;   // the file the user's to write, not to read (0200)
    bool toldChanged = false; // the box must tell another program's change
    size_t zerosAtEnd = 0;    // the new contents end in so many zeros (a picture's black rows)
    size_t mostWrites = 0;    // where not 0: the save's writes of the file, at the most
    Act then = Act::Nothing;  // a second act, before each call after the first held one in turn (a cell each)
    off_t cutTo = kCutTo;     // where Cuts and CutsThenAppends cut the file
    bool window = false;      // the first act falls in the one-call window of the call it is held at
    bool watchReads = false;  // the save's reads of the file are watched too (a fault may hold one)
    bool rootsFolder = false; // the file's folder is root's (0755), not a 0555 folder of the user's
    bool mayNotCome = false;  // the held call may not come (a way of taking back that need not make it)
    std::vector<const char *> never = {}; // words the box must not hold
    std::vector<const char *> says = {};  // words the box must hold, one of them
    bool toldIfLost = false; // another program's bytes lost in the window are told ("may be cut", "may
                             // read as zeros")
};

// Text another program appends a second time: numbered lines of their own.
std::string OthersLinesAgain(size_t length)
{
    return Lines(length, "another program again");
}

// A count as the tables write it: 8,192.
std::string Thousands(long long n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// What another program does, in words.
std::string ActText(const RefusedSave &r, Act act)
{
    switch (act) {
    case Act::Appends:
        return "another program appends " + Thousands(static_cast<long long>(r.others)) + " bytes";
    case Act::AppendsAgain:
        return "another program appends " + Thousands(static_cast<long long>(r.others)) + " bytes more";
    case Act::Empties:
        return "another program empties the file";
    case Act::Cuts:
        return "another program cuts the file to " + Thousands(r.cutTo) + " bytes";
    case Act::CutsThenAppends:
        return "another program cuts the file to " + Thousands(r.cutTo) + " bytes and appends " +
               Thousands(static_cast<long long>(r.others)) + " bytes";
    case Act::DigsHoles:
        return "another program digs holes where it holds zeros";
    case Act::WritesZeroRecord:
        return "another program writes 128 KiB of zeros over it at 128 KiB";
    case Act::WritesInTail:
        return "another program writes 2,000 bytes 1,000 bytes past the old end";
    case Act::WritesNearEnd:
        return "another program writes 2,000 bytes over the old ones 10 bytes before the end";
    case Act::ZerosOldEnd:
        return "another program writes zeros over the old file's last block";
    case Act::PunchesOldEnd:
        return "another program punches the old file's last block";
    case Act::ZerosNewEnd:
        return "another program writes zeros over the new contents' last block";
    case Act::ZerosLastBlock:
        return "another program writes zeros over the file's last block";
    case Act::WritesInMiddle:
        return "another program writes 64 bytes at 150,000";
    case Act::WritesInHole:
        return "another program writes 4 KiB into its hole";
    case Act::Nothing:
        return "no other program";
    }
    return "";
}

// The last block of `length` bytes, where another program writes zeros over it or punches it.
off_t LastBlockOf(size_t length)
{
    return static_cast<off_t>((length - 1) / 4096 * 4096);
}

// A fault at a call, as another program's moment or the disk's, from the n-th such call on (from 0).
zntest::CallFault From(zntest::CallFault f, unsigned skip)
{
    f.skip = skip;
    return f;
}

// A zero record another program writes: where, and how long.
constexpr off_t kZeroRecordAt = 128 << 10;
constexpr size_t kZeroRecord = 128 << 10;

// The hole of a sparse old file (written around it), and the 4 KiB another program writes inside it.
constexpr off_t kHoleFrom = 16384, kHoleTo = 32768, kOthersInHoleAt = 20480;
constexpr size_t kOthersInHole = 4096;

// A save over of 400,000 bytes to a file the user may only write, 300,000 bytes, that another program
// cuts before the save's first call (`first`), a later sync failing (`sync`): nothing of it can be read
// to show the cut, and no take-back lengthens it again.
RefusedSave WriteOnlyCutFirst(const char *name, zntest::CallFault first, zntest::CallFault sync)
{
    return {.name = name,
            .append = false,
            .act = Act::Cuts,
            .faults = {std::move(first), std::move(sync)},
            .error = EIO,
            .holds = RefusedSave::OldCut,
            .nothingOwnBox = false,
            .length = 400000,
            .old = {300000},
            .writeOnly = true,
            .toldChanged = true};
}

// A fault at a call, taking calls only once a call that starts with `after` has come.
zntest::CallFault After(zntest::CallFault f, const char *after)
{
    f.after = after;
    return f;
}

// Rows of the one account a take-back keeps (where the save saw its own bytes land or read them back,
// the length its own last call left), each failing where one of its decisions is dropped.
std::vector<RefusedSave> AccountRows(const std::string &type)
{
    std::vector<RefusedSave> rows;
    const bool btrfs = type == "btrfs", tmpfs = type == "tmpfs";
    // Written over where its blocks lie: the part past the old end first, then the old bytes.
    const bool overWhereItLies = type == "ext4" || type == "xfs" || tmpfs;
    // Another program appends 8,192 bytes before the save's write past the old end, which the landing
    // shows (the save takes its own bytes back), then 8,192 bytes more before a later call of the save,
    // each a cell: nothing of the second append is zeroed by a punch of room the save reserved, nor cut
    // but by the save's own cut in its window.
    if (overWhereItLies)
        rows.push_back({.name = "a save over, nothing failing, held at its write past the old end",
                        .append = false,
                        .act = Act::Appends,
                        .faults = {Held("pwrite", "x.txt")},
                        .error = 0,
                        .holds = RefusedSave::AsJudged,
                        .nothingOwnBox = false,
                        .others = 8192,
                        .toldChanged = true,
                        .then = Act::AppendsAgain});
    if (tmpfs)
        return rows;
    // A file the user may only write, its folder root's (so it is written in place): another program
    // appends just before the save's write past the old end, which then fails writing nothing. What a
    // failed write may have added cannot be read back, so it is never the save's to cut: the other
    // program's bytes stay, and the box tells its change.
    // (btrfs refuses a save over of such a file outright: the contents cannot wait in a file that cannot
    // be read.)
    for (const bool append : {true, false})
        for (const size_t n : {size_t{100}, size_t{4096}, size_t{8192}})
            for (const int error : {EIO, ENOSPC})
                if (append || !btrfs)
                    rows.push_back(
                        {.name = zn::Format("%s a file the user may only write, its folder root's, whose "
                                            "write past the old end fails (%s)",
                                            append ? "an append to" : "a save over of 95,696 bytes to",
                                            error == EIO ? "EIO" : "no space"),
                         .append = append,
                         .act = Act::Appends,
                         .faults = {Held("pwrite", "x.txt"), Fails("pwrite", "x.txt", error)},
                         .error = error,
                         .holds = RefusedSave::OldThenOthers,
                         .nothingOwnBox = false,
                         .others = n,
                         .writeOnly = true,
                         .toldChanged = true,
                         .rootsFolder = true});
    // An append over a file another program cuts to 5,000 bytes (or appends 100 bytes to) before the
    // append's first write, every sync after it failing: the box never says the file holds its old
    // contents whole where it does not, nor puts the other program's bytes down to the disk.
    for (const Act act : {Act::Cuts, Act::Appends}) {
        zntest::CallFault fsync{"fsync", "x.txt", EIO, 0}, fdatasync{"fdatasync", "x.txt", EIO, 0};
        rows.push_back(
            {.name = "an append whose every sync after its first write fails (EIO)",
             .append = true,
             .act = act,
             .faults = {Held("pwrite", "x.txt"), After(fsync, "pwrite"), After(fdatasync, "pwrite")},
             .error = EIO,
             .holds = RefusedSave::AsJudged,
             .nothingOwnBox = false,
             .others = 100,
             .toldChanged = true,
             .cutTo = 5000,
             .never = {act == Act::Cuts ? "holds its old contents whole"
                                        : "that the disk would not let it cut off"}});
    }
    // Another program cuts the file to 290,000 bytes and appends 90 just before the save's first write
    // past the old end (300,000): a box says the save left nothing of its own only where the file holds
    // none of its new contents. (On btrfs that write, of the contents waiting in the file, is put at the
    // length looked at just before: the cut and append fall in its window.)
    rows.push_back({.name =
                        "a save over of 400,000 bytes, the old file 300,000 bytes, held at its first write "
                        "past the old end, nothing failing",
                    .append = false,
                    .act = Act::CutsThenAppends,
                    .faults = {Held("pwrite", "x.txt")},
                    .error = 0,
                    .holds = RefusedSave::AsJudged,
                    .nothingOwnBox = false,
                    .length = 400000,
                    .others = 90,
                    .old = {300000},
                    .toldChanged = !btrfs,
                    .cutTo = 290000,
                    .window = btrfs});
    // The landing of the save's write past the old end shows another program's append, and the
    // take-back's cut of the save's own part fails: the file keeps that part, and the box never says the
    // save left nothing of its own. (On btrfs the first write where the contents wait in the file is
    // put at a length looked at; the second lands where the file ends.)
    for (const int error : {EIO, ENOSPC}) {
        if (error == ENOSPC && !btrfs)
            continue;
        rows.push_back(
            {.name = zn::Format("a save over of 100,000 bytes, the old file 60,000 bytes, whose "
                                "take-back's cut of its own bytes fails (%s)",
                                error == EIO ? "EIO" : "no space"),
             .append = false,
             .act = Act::Appends,
             .faults = {From(Held("pwrite", "x.txt"), btrfs ? 1 : 0), Fails("ftruncate", "x.txt", error)},
             .error = error,
             .holds = btrfs ? RefusedSave::AsJudged : RefusedSave::OldOthersTail,
             .nothingOwnBox = false,
             .length = 100000,
             .toldChanged = true,
             .never = {"left nothing of its own"}});
    }
    // A save shorter than the old file (100,001 bytes over 300,000): another program appends 100 bytes
    // just before the sync after the cut to a block boundary, and that sync fails. Its bytes are kept,
    // or (cut by the cut to the new length) the box tells its change, never the disk's alone.
    rows.push_back({.name =
                        "a save over of 100,001 bytes, the old file 300,000 bytes, whose sync after its cut "
                        "to a block boundary fails (EIO)",
                    .append = false,
                    .act = Act::Appends,
                    .faults = {After(Held("fsync", "x.txt"), "ftruncate x.txt"),
                               After(Fails("fsync", "x.txt", EIO), "ftruncate x.txt")},
                    .error = EIO,
                    .holds = RefusedSave::AsJudged,
                    .nothingOwnBox = false,
                    .length = 100001,
                    .others = 100,
                    .old = {300000},
                    .toldChanged = true,
                    .window = true});
    // The write past the old end fails, and the take-back gives back the room reserved: another program
    // appends just before its punch past the old end, or its cut to the length it left (ext4 keeps room
    // reserved past the end through a punch, and gives it up only to a cut). A punch's zeros are told
    // from the look just after it, never "nothing changed"; what a cut takes in its one call cannot be
    // seen after it (the README names that window), and is accepted unseen.
    for (const char *call : {"ftruncate", "fallocate"}) {
        const bool punch = call == std::string("fallocate");
        rows.push_back(
            {.name = zn::Format("a save over whose write past the old end fails (EIO), held at the "
                                "take-back's first %s after it",
                                call),
             .append = false,
             .act = Act::Appends,
             .faults = {After(Held(call, "x.txt"), "pwrite"), Fails("pwrite", "x.txt", EIO)},
             .error = EIO,
             .holds = RefusedSave::AsJudged,
             .nothingOwnBox = false,
             .kept = punch ? Kept::Told : Kept::Any,
             .toldChanged = punch,
             .window = true,
             .mayNotCome = true,
             .never = punch ? std::vector<const char *>{"Nothing on the disk was changed"}
                            : std::vector<const char *>{},
             .toldIfLost = punch});
    }
    if (btrfs) {
        // Another program appends just before the reservation of the contents that wait in the file (30,000
        // bytes over 60,000 wait from the old end's block on): they are not written over its bytes, nor
        // its bytes cut.
        rows.push_back({.name =
                            "a save over of 30,000 bytes, its contents waiting in the file, held at their "
                            "reservation, nothing failing",
                        .append = false,
                        .act = Act::Appends,
                        .faults = {Held("fallocate", "x.txt")},
                        .error = 0,
                        .holds = RefusedSave::OldThenOthers,
                        .nothingOwnBox = false,
                        .length = 30000,
                        .others = 8192,
                        .toldChanged = true});
        // Another program cuts the file below its old end during the take-back's syncs, once the sync of
        // the contents waiting in the file failed: the file is never lengthened again with zeros.
        for (const unsigned skip : {0u, 1u})
            rows.push_back(
                {.name = zn::Format("a save over whose sync of its contents waiting in the file fails "
                                    "(EIO), held at the take-back's %s sync",
                                    skip == 0 ? "first" : "second"),
                 .append = false,
                 .act = Act::Cuts,
                 .faults = {Fails("fsync", "x.txt", EIO), From(Held("fsync", "x.txt"), skip)},
                 .error = EIO,
                 .holds = RefusedSave::AsJudged,
                 .nothingOwnBox = false,
                 .toldChanged = true});
        // Zeros another program writes over the file's last block after the sync of the contents waiting
        // there are its own: the clone then refused, they are not cut as the save's.
        rows.push_back(
            {.name = "a save over whose clone of its contents waiting in the file is refused (no space)",
             .append = false,
             .act = Act::ZerosLastBlock,
             .faults = {Held("FICLONERANGE", "x.txt"), Fails("FICLONERANGE", "x.txt", ENOSPC)},
             .error = ENOSPC,
             .holds = RefusedSave::AsJudged,
             .nothingOwnBox = false,
             .toldChanged = true});
    } else {
        // A take-back never cuts an append its own look saw: the sync after the write past the old end
        // fails, and another program appends 8,192 bytes while the take-back reads its own bytes back.
        zntest::CallFault readBack{"pread", "x.txt", 0, 1};
        readBack.heldFd = kHeldHere;
        rows.push_back({.name =
                            "a save over whose sync of its room fails (EIO), held at the take-back's first "
                            "read of the file",
                        .append = false,
                        .act = Act::Appends,
                        .faults = {After(readBack, "fdatasync x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::OldNewTailOthers,
                        .nothingOwnBox = false,
                        .others = 8192,
                        .toldChanged = true,
                        .watchReads = true});
        // Another program appends just before the write past the old end, and the look at where that
        // write landed fails: the save's bytes may lie after the other program's, and are told as may-be,
        // never as none.
        rows.push_back({.name = "a save over whose look at where its write past the old end landed fails "
                                "(EIO), held at that write",
                        .append = false,
                        .act = Act::Appends,
                        .faults = {Held("pwrite", "x.txt"), zntest::LandingUnseen("x.txt")},
                        .error = EIO,
                        .holds = RefusedSave::AsJudged,
                        .nothingOwnBox = false,
                        .others = 8192,
                        .toldChanged = true,
                        .never = {"left nothing of its own"},
                        .says = {"may still hold up to"}});
        // Another program cuts the file and appends just before the first write over the old bytes: the
        // box says the save may have written over what it wrote.
        rows.push_back({.name = "a save over of 30,000 bytes, held at its first write over the old bytes, "
                                "nothing failing",
                        .append = false,
                        .act = Act::CutsThenAppends,
                        .faults = {Held("pwrite64", "x.txt")},
                        .error = 0,
                        .holds = RefusedSave::AsJudged,
                        .nothingOwnBox = false,
                        .length = 30000,
                        .toldChanged = true,
                        .says = {"may have written over what it wrote"}});
        if (type == "ext4") {
            // Another program cuts the file to 8,192 bytes and appends 150,000 just before the second
            // write over the old bytes (200,000 over 200,000): that write may take some of them, but the
            // look before the next one sees the change, and no later piece is written over the rest.
            rows.push_back({.name = "a save over of 200,000 bytes, the old file 200,000 bytes, held at its "
                                    "second write over the old bytes, nothing failing",
                            .append = false,
                            .act = Act::CutsThenAppends,
                            .faults = {From(Held("pwrite64", "x.txt"), 1)},
                            .error = 0,
                            .holds = RefusedSave::AsJudged,
                            .nothingOwnBox = false,
                            .length = 200000,
                            .others = 150000,
                            .old = {200000},
                            .toldChanged = true,
                            .says = {"may have written over what it wrote"}});
            // Another program appends 8,192 bytes just before the write past the old end, which the disk
            // then takes at the end after them and says failed (no space): the save's whole piece is read
            // back there as its own and cut off, and the box says it left nothing of its own.
            rows.push_back({.name = "a save over whose write past the old end is done and then said to fail "
                                    "(no space)",
                            .append = false,
                            .act = Act::Appends,
                            .faults = {Held("pwrite", "x.txt"),
                                       Fails("pwrite", "x.txt", ENOSPC | zntest::kAfterRunning)},
                            .error = ENOSPC,
                            .holds = RefusedSave::OldThenOthers,
                            .nothingOwnBox = true,
                            .others = 8192,
                            .toldChanged = true});
            // The sync of the room fails, and the take-back's cut to a block boundary fails without
            // cutting, another program having appended 8,192 bytes just before it: the look just after
            // that cut sees them, and the box tells another program's change and the cut's window, never
            // the old contents and more as the save's alone.
            rows.push_back({.name = "a save over whose sync of its room fails (EIO), and whose take-back's "
                                    "cut to a block boundary fails (EIO)",
                            .append = false,
                            .act = Act::Appends,
                            .faults = {Fails("fdatasync", "x.txt", EIO), Held("ftruncate", "x.txt"),
                                       Fails("ftruncate", "x.txt", EIO)},
                            .error = EIO,
                            .holds = RefusedSave::OldNewTailOthers,
                            .nothingOwnBox = false,
                            .others = 8192,
                            .toldChanged = true,
                            .says = {"what it wrote then may be cut"}});
            // The write past the old end fails, and the take-back's cut to the length it left (which
            // gives back room ext4 keeps past the end through a punch) fails without cutting, another
            // program having appended just before it: the look just after that cut sees the append, and
            // the box never says nothing changed.
            rows.push_back(
                {.name = "a save over whose write past the old end fails (EIO), and whose "
                         "take-back's cut that gives back its room fails (EIO)",
                 .append = false,
                 .act = Act::Appends,
                 .faults = {After(Held("ftruncate", "x.txt"), "pwrite"),
                            After(Fails("ftruncate", "x.txt", EIO), "pwrite"), Fails("pwrite", "x.txt", EIO)},
                 .error = EIO,
                 .holds = RefusedSave::OldThenOthers,
                 .nothingOwnBox = false,
                 .kept = Kept::Told,
                 .toldChanged = true,
                 .never = {"Nothing on the disk was changed"}});
        }
        // Zeros another program writes over the new last block after the sync of the part past the old
        // end are its own, not the save's (that run was synced): the first write over the old bytes then
        // failing, they are not cut with "nothing changed".
        rows.push_back({.name = "a save over whose first write over the old bytes fails (EIO)",
                        .append = false,
                        .act = Act::ZerosLastBlock,
                        .faults = {Held("pwrite64", "x.txt"), Fails("pwrite64", "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::AsJudged,
                        .nothingOwnBox = false,
                        .toldChanged = true});
    }
    // A look at the length before each write whose landing the save cannot see (the contents waiting in
    // the file, zeros filling a hole), a hole filled kept once another program is seen, and the box an
    // append cut before its sync is told with.
    if (btrfs) {
        // Another program appends 8 KiB once the contents' room is reserved past the old end, while the
        // save reads the old blocks it will clone over: the first write of the contents waiting in the
        // file (put where they wait, past the old end's block) is not made over its bytes.
        zntest::CallFault hashRead{"pread", "x.txt", 0, 1};
        hashRead.heldFd = kHeldHere;
        rows.push_back({.name = "a save over of 30,000 bytes, its contents waiting in the file, held at its "
                                "first read of the file after their reservation, nothing failing",
                        .append = false,
                        .act = Act::Appends,
                        .faults = {After(hashRead, "fallocate x.txt")},
                        .error = 0,
                        .holds = RefusedSave::OldThenOthers,
                        .nothingOwnBox = false,
                        .length = 30000,
                        .others = 8192,
                        .toldChanged = true,
                        .watchReads = true});
    }
    if (type == "ext4") {
        // An append whose lines landed whole, cut by another program before its sync: to 8,192 bytes,
        // inside the old report, the box says the save left nothing of its own; to 1,000 bytes past the
        // old report, that the file still holds those 1,000 bytes of the save's. A file the user may
        // only write, whose lines cannot be read back, is never told saved.
        for (const off_t cutTo : {kCutTo, static_cast<off_t>(OldReport().size()) + 1000})
            rows.push_back({.name = "an append, nothing failing, held at its sync",
                            .append = true,
                            .act = Act::Cuts,
                            .faults = {Held("fsync", "x.txt")},
                            .error = 0,
                            .holds = cutTo == kCutTo ? RefusedSave::OldCut : RefusedSave::AsJudged,
                            .nothingOwnBox = cutTo == kCutTo,
                            .toldChanged = true,
                            .cutTo = cutTo,
                            .says = {cutTo == kCutTo ? "this save left nothing of its own in it"
                                                     : "it still holds 1000 bytes that this save wrote"}});
        rows.push_back({.name = "an append to a file the user may only write, its folder root's, nothing "
                                "failing, held at its sync",
                        .append = true,
                        .act = Act::Cuts,
                        .faults = {Held("fsync", "x.txt")},
                        .error = 0,
                        .holds = RefusedSave::OldCut,
                        .nothingOwnBox = true,
                        .writeOnly = true,
                        .toldChanged = true,
                        .rootsFolder = true});
        // A disk that cannot reserve room (an ext4 file without extents refuses the reservation): the old
        // file's hole, [16 KiB, 32 KiB), is filled with zeros first. Cut to 8,192 bytes before the
        // filling, the file is not lengthened again with those zeros. Cut into the hole to 20,000 bytes
        // and appended 2,000 bytes to once the hole is filled, a file the user may only write (whose
        // hole cannot be read back) keeps them: the filled hole is no longer the save's to punch.
        const zntest::CallFault noRoom = Fails("fallocate", "x.txt", EOPNOTSUPP);
        rows.push_back({.name =
                            "a save over, the old file 60,000 bytes with a hole, whose reservation the disk "
                            "cannot make",
                        .append = false,
                        .act = Act::Cuts,
                        .faults = {Held("fallocate", "x.txt"), noRoom},
                        .error = 0,
                        .holds = RefusedSave::OldCut,
                        .nothingOwnBox = true,
                        .old = {60000, kHoleFrom, kHoleTo, true},
                        .toldChanged = true});
        rows.push_back({.name =
                            "a save over of a file the user may only write, the old file 60,000 bytes "
                            "with a hole, whose reservation the disk cannot make, held at the sync of its "
                            "filled hole and its part past the old end",
                        .append = false,
                        .act = Act::CutsThenAppends,
                        .faults = {noRoom, Held("fdatasync", "x.txt")},
                        .error = 0,
                        .holds = RefusedSave::AsJudged,
                        .nothingOwnBox = true,
                        .old = {60000, kHoleFrom, kHoleTo, true},
                        .writeOnly = true,
                        .toldChanged = true,
                        .cutTo = 20000});
    }
    return rows;
}

std::vector<RefusedSave> RefusedSaves(const std::string &type)
{
    if (type == "tmpfs")
        return AccountRows(type);
    // The append's write, by either call a writer makes it with.
    const zntest::CallFault write = Held("write", "x.txt"), pwrite = Held("pwrite", "x.txt");
    // A disk that takes no reservation (FUSE): the old file's holes are filled with zeros, synced, and
    // punched again on a failure only where they still read as zeros.
    if (type == "fuse2fs") {
        // The probe of a save over: the first old bytes written back over themselves before any old
        // byte changes. A cut just before its write (after its look at the length) is told with what
        // the write left; the box never says the save left nothing of its own where the probe's bytes
        // lie past the cut. Shorter new contents (no part past the old end, no hole): the probe's write
        // is the save's first of the file; longer ones: its second, after the part past the old end.
        zntest::CallFault probe = Held("pwrite", "x.txt");
        probe.skip = 1;
        return {{"a sparse file saved over, the sync of its filled holes failing (EIO)",
                 false,
                 Act::WritesInHole,
                 {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                 EIO,
                 RefusedSave::OldOthersInHole,
                 false},
                {"a save over of 30,000 bytes, held at its probe's write of old bytes",
                 false,
                 Act::Cuts,
                 {pwrite},
                 0,
                 RefusedSave::OldCutOrProbed,
                 false,
                 Kept::Any,
                 30000},
                {"a save over of 95,696 bytes, held at its probe's write of old bytes",
                 false,
                 Act::Cuts,
                 {probe},
                 0,
                 RefusedSave::OldCutOrProbed,
                 false},
                {.name = "an append whose sync fails (EIO), the old file 60,000 bytes",
                 .append = true,
                 .act = Act::ZerosOldEnd,
                 .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
                 .error = EIO,
                 .holds = RefusedSave::OldZerosAtEnd,
                 .nothingOwnBox = false,
                 .old = {60000},
                 .toldChanged = true},
                WriteOnlyCutFirst("a save over of 400,000 bytes to a file the user may only write, whose "
                                  "sync fails (EIO), the old file 300,000 bytes, cut before its first call",
                                  Held("pwrite", "x.txt"), Fails("fsync", "x.txt", EIO))};
    }
    std::vector<RefusedSave> rows = {
        {"an append whose reservation is refused (no space)",
         true,
         Act::Appends,
         {Held("fallocate", "x.txt"), Fails("fallocate", "x.txt", ENOSPC)},
         ENOSPC,
         RefusedSave::OldThenOthers,
         true,
         Kept::None},
        {"an append whose reservation is refused (quota)",
         true,
         Act::Appends,
         {Held("fallocate", "x.txt"), Fails("fallocate", "x.txt", EDQUOT)},
         EDQUOT,
         RefusedSave::OldThenOthers,
         true,
         Kept::None},
        {"an append whose reservation's sync fails (EIO)",
         true,
         Act::Appends,
         {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
         EIO,
         RefusedSave::OldThenOthers,
         true},
        // Reserved two blocks past the other program's end: nothing past that end is the save's to give
        // back, and what stays reserved there is told.
        {"an append of 12,000 bytes whose reservation's sync fails (EIO)",
         true,
         Act::Appends,
         {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
         EIO,
         RefusedSave::OldThenOthers,
         true,
         Kept::PastTheEnd,
         12000},
        {"an append whose write fails (no space)",
         true,
         Act::Appends,
         {write, pwrite, Fails("write", "x.txt", ENOSPC), Fails("pwrite", "x.txt", ENOSPC)},
         ENOSPC,
         RefusedSave::OldThenOthers,
         true},
        {"an append whose sync fails (EIO), the other program's bytes before its own",
         true,
         Act::Appends,
         {write, pwrite, Fails("fsync", "x.txt", EIO)},
         EIO,
         RefusedSave::OldThenOthers,
         true},
        // Written over the old file's last bytes: not a cut, nor this save's to undo, and told.
        {.name = "an append whose sync fails (EIO), the old file 60,000 bytes",
         .append = true,
         .act = Act::WritesNearEnd,
         .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         .error = EIO,
         .holds = RefusedSave::OldWrittenNearEnd,
         .nothingOwnBox = false,
         .old = {60000},
         .toldChanged = true},
        {"an append whose sync fails (EIO), the other program's bytes after its own",
         true,
         Act::Appends,
         {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         EIO,
         RefusedSave::OldSavedOthers,
         false},
        // Holes dug where zeros were change the map, not a byte: the old file stays whole, and no box
        // blames another program.
        {.name = "an append whose sync fails (EIO), the old file 100 KiB of text, 64 KiB of zeros, 1,000 "
                 "bytes of text",
         .append = true,
         .act = Act::DigsHoles,
         .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         .error = EIO,
         .holds = RefusedSave::Old,
         .nothingOwnBox = false,
         .old = {168936, 100 << 10, 164 << 10}},
        {.name = "an append whose sync fails (EIO), the old file 524,864 bytes, zeros in [256 KiB, 512 KiB)",
         .append = true,
         .act = Act::DigsHoles,
         .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         .error = EIO,
         .holds = RefusedSave::Old,
         .nothingOwnBox = false,
         .old = {524864, 256 << 10, 512 << 10}},
        // An old hole is no cut either, however long.
        {.name = "an append whose sync fails (EIO), the old file 600 KiB, its last 400 KiB a hole",
         .append = true,
         .act = Act::DigsHoles,
         .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         .error = EIO,
         .holds = RefusedSave::Old,
         .nothingOwnBox = false,
         .old = {600 << 10, 200 << 10, 600 << 10, true}},
        // Where the disk keeps no map, a record of zeros written is a hole at once: the file is told as
        // changed, and not cut there.
        {.name = "on a disk that keeps no map (as ZFS answers), an append whose sync fails (EIO)",
         .append = true,
         .act = Act::WritesZeroRecord,
         .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
         .error = EIO,
         .holds = RefusedSave::OldZeroRecord,
         .nothingOwnBox = false,
         .old = {300 << 10},
         .asZfs = true,
         .toldChanged = true},
    };
    // Zeros or a hole another program makes over the old file's last block, its length kept, before a
    // call that fails: its bytes, kept and told, never a cut (the file keeps its 60,000 bytes, or for a
    // hole 61,440, a whole number of blocks). An append, and a longer save over (100,000 bytes), whose
    // room's sync fails (on btrfs the sync of its contents waiting in the file).
    const char *const roomSync = type == "btrfs" ? "fsync" : "fdatasync";
    for (const Act act : {Act::ZerosOldEnd, Act::PunchesOldEnd}) {
        const size_t oldLength = act == Act::ZerosOldEnd ? 60000 : 61440;
        rows.push_back({.name = act == Act::ZerosOldEnd
                                    ? "an append whose sync fails (EIO), the old file 60,000 bytes"
                                    : "an append whose sync fails (EIO), the old file 61,440 bytes",
                        .append = true,
                        .act = act,
                        .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::OldZerosAtEnd,
                        .nothingOwnBox = false,
                        .old = {oldLength},
                        .toldChanged = true});
        rows.push_back({.name = act == Act::ZerosOldEnd
                                    ? "a save over of 100,000 bytes whose sync of its room fails "
                                      "(EIO), the old file 60,000 bytes"
                                    : "a save over of 100,000 bytes whose sync of its room fails "
                                      "(EIO), the old file 61,440 bytes",
                        .append = false,
                        .act = act,
                        .faults = {Held(roomSync, "x.txt"), Fails(roomSync, "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::OldZerosAtEnd,
                        .nothingOwnBox = false,
                        .length = 100000,
                        .old = {oldLength},
                        .toldChanged = true});
    }
    // A good save whose new contents another program changes, their length kept, just before the
    // save's last sync (on btrfs the second sync of the file: the first is of the contents waiting in
    // it): zeros over their last block, or 64 bytes in the middle of contents that end in 100,000 zeros.
    // Told, and kept: the file is never cut below its new length, nor back to where its data ends.
    const zntest::CallFault lastSync = From(Held("fsync", "x.txt"), type == "btrfs" ? 1 : 0);
    rows.push_back({.name = "a save over of 100,000 bytes, the old file 60,000 bytes, nothing failing",
                    .append = false,
                    .act = Act::ZerosNewEnd,
                    .faults = {lastSync},
                    .error = 0,
                    .holds = RefusedSave::NewZerosAtEnd,
                    .nothingOwnBox = false,
                    .length = 100000,
                    .old = {60000},
                    .toldChanged = true});
    rows.push_back({.name = "a save over of 300,000 bytes whose last 100,000 are zeros, nothing failing",
                    .append = false,
                    .act = Act::WritesInMiddle,
                    .faults = {lastSync},
                    .error = 0,
                    .holds = RefusedSave::NewWrittenInMiddle,
                    .nothingOwnBox = false,
                    .length = 300000,
                    .toldChanged = true,
                    .zerosAtEnd = 100000});
    // A write the disk takes and then says failed (an NFS client's answer when its server is full), no
    // other program: the bytes it left are the save's own. Past the old end (an append, a save over's
    // first write there; on btrfs its first write of the contents waiting in the file) they are taken
    // back and no box blames another program.
    rows.push_back({.name = "an append whose write is done and then said to fail (no space)",
                    .append = true,
                    .act = Act::Nothing,
                    .faults = {Fails("pwrite", "x.txt", ENOSPC | zntest::kAfterRunning)},
                    .error = ENOSPC,
                    .holds = RefusedSave::Old,
                    .nothingOwnBox = false});
    rows.push_back({.name =
                        "a save over of 100,000 bytes whose first write past the old end is done and then "
                        "said to fail (no space)",
                    .append = false,
                    .act = Act::Nothing,
                    .faults = {Fails("pwrite", "x.txt", ENOSPC | zntest::kAfterRunning)},
                    .error = ENOSPC,
                    .holds = RefusedSave::Old,
                    .nothingOwnBox = false,
                    .length = 100000});
    // Another program appends between two writes past the old end (300,000 bytes over 60,000, whose part
    // past the old end takes several writes): the second lands after its bytes, the save writes nothing
    // more and cuts off only that write, and the box tells the other program's change.
    rows.push_back({.name = "a save over of 300,000 bytes whose sync of its room fails (EIO), held at its "
                            "second write past the old end",
                    .append = false,
                    .act = Act::Appends,
                    .faults = {From(Held("pwrite", "x.txt"), 1), Fails(roomSync, "x.txt", EIO)},
                    .error = EIO,
                    .holds = RefusedSave::OldTailStartOthers,
                    .nothingOwnBox = false,
                    .length = 300000,
                    .others = 8192,
                    .toldChanged = true,
                    .mostWrites = 2});
    // A cut before the save's first call, its room's sync failing later: where its first write past the
    // old end would land shows the cut, which nothing written lengthens again (a file that ends in 5 MiB
    // of zeros held as data, whose bytes show no cut).
    rows.push_back({.name = "a save over of 5,600,000 bytes whose sync of its room fails (EIO), the old file "
                            "300,000 bytes of text then 5 MiB of zeros, cut before its first call",
                    .append = false,
                    .act = Act::Cuts,
                    .faults = {Held("fallocate", "x.txt"), Fails(roomSync, "x.txt", EIO)},
                    .error = EIO,
                    .holds = RefusedSave::OldCut,
                    .nothingOwnBox = false,
                    .length = 5600000,
                    .old = {300000 + (5 << 20), 300000, 300000 + (5 << 20)},
                    .toldChanged = true});
    // btrfs: the new contents wait in the file past its old end (no folder on the disk takes them).
    for (const int error : {EIO, ENOSPC})
        if (type == "btrfs")
            rows.push_back({.name = error == EIO ? "a save over whose first write past the old end, of its "
                                                   "contents waiting in the file, fails (EIO)"
                                                 : "a save over whose first write past the old end, of its "
                                                   "contents waiting in the file, fails (no space)",
                            .append = false,
                            .act = Act::Appends,
                            .faults = {Held("pwrite", "x.txt"), Fails("pwrite", "x.txt", error)},
                            .error = error,
                            .holds = RefusedSave::OldThenOthers,
                            .nothingOwnBox = false,
                            .others = 8192});
    if (type == "btrfs")
        rows.push_back({.name =
                            "a save over of 200,000 bytes whose sync of its contents waiting in the file "
                            "fails (EIO), the old file 100 KiB of text, 64 KiB of zeros, 1,000 bytes of text",
                        .append = false,
                        .act = Act::DigsHoles,
                        .faults = {Held("fsync", "x.txt"), Fails("fsync", "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::Old,
                        .nothingOwnBox = false,
                        .length = 200000,
                        .old = {168936, 100 << 10, 164 << 10}});
    // Saved over in place where the disk writes over old blocks (btrfs clones instead).
    if (type != "btrfs") {
        rows.push_back({"a save over whose reservation is refused (no space)",
                        false,
                        Act::Empties,
                        {Held("fallocate", "x.txt"), Fails("fallocate", "x.txt", ENOSPC)},
                        ENOSPC,
                        RefusedSave::Empty,
                        false,
                        Kept::None});
        rows.push_back({"a save over whose reservation is refused (no space)",
                        false,
                        Act::Appends,
                        {Held("fallocate", "x.txt"), Fails("fallocate", "x.txt", ENOSPC)},
                        ENOSPC,
                        RefusedSave::OldThenOthers,
                        true,
                        Kept::None});
        // Appended to before the part past the old end is written: that part would be written over the
        // other program's bytes, so nothing is, and the save leaves nothing of its own.
        rows.push_back({"a save over, nothing failing",
                        false,
                        Act::Appends,
                        {Held("fallocate", "x.txt")},
                        0,
                        RefusedSave::OldThenOthers,
                        true});
        // Cut while the part past the old end is written: that write lengthens the file again with zeros
        // where the old bytes were, and the bytes show the cut that the save taken back goes back to.
        rows.push_back({"a save over whose sync of its room fails (EIO), cut at its write past the old end",
                        false,
                        Act::Cuts,
                        {Held("pwrite", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        EIO,
                        RefusedSave::OldCut,
                        false});
        // Written into the part past the old end: those bytes are no longer all the save's, and none of
        // that part is cut.
        rows.push_back({"a save over whose sync of its room fails (EIO)",
                        false,
                        Act::WritesInTail,
                        {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        EIO,
                        RefusedSave::OldTailWritten,
                        false});
        // The part past the old end written, then the other program's bytes after it: nothing is cut.
        rows.push_back({"a save over whose sync of its room fails (EIO)",
                        false,
                        Act::Appends,
                        {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        EIO,
                        RefusedSave::OldNewTailOthers,
                        false});
        // Cut before the part past the old end is written: that write leaves a hole where the old
        // bytes were, and the save taken back leaves the file as the other program cut it.
        rows.push_back({"a save over whose sync of its room fails (EIO)",
                        false,
                        Act::Cuts,
                        {Held("fallocate", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        EIO,
                        RefusedSave::OldCut,
                        false});
        // Appended to just before the part past the old end is written, and that write fails: the
        // other program's bytes stay.
        for (const int error : {EIO, ENOSPC})
            rows.push_back({.name = error == EIO
                                        ? "a save over whose write past the old end fails (EIO)"
                                        : "a save over whose write past the old end fails (no space)",
                            .append = false,
                            .act = Act::Appends,
                            .faults = {Held("pwrite", "x.txt"), Fails("pwrite", "x.txt", error)},
                            .error = error,
                            .holds = RefusedSave::OldThenOthers,
                            .nothingOwnBox = false,
                            .others = 8192});
        rows.push_back({.name =
                            "a save over of 200,000 bytes whose sync of its room fails (EIO), the old file "
                            "100 KiB of text, 64 KiB of zeros, 1,000 bytes of text",
                        .append = false,
                        .act = Act::DigsHoles,
                        .faults = {Held("fdatasync", "x.txt"), Fails("fdatasync", "x.txt", EIO)},
                        .error = EIO,
                        .holds = RefusedSave::Old,
                        .nothingOwnBox = false,
                        .length = 200000,
                        .old = {168936, 100 << 10, 164 << 10}});
        rows.push_back({.name = "a save over of 200,000 bytes whose write past the old end fails (no space), "
                                "the old file 100 KiB of text, 64 KiB of zeros, 1,000 bytes of text",
                        .append = false,
                        .act = Act::DigsHoles,
                        .faults = {Held("pwrite", "x.txt"), Fails("pwrite", "x.txt", ENOSPC)},
                        .error = ENOSPC,
                        .holds = RefusedSave::Old,
                        .nothingOwnBox = false,
                        .length = 200000,
                        .old = {168936, 100 << 10, 164 << 10}});
        // A file the user may only write cannot be read back: cut just before the save's last cut (its
        // cut to the new length, which lengthens it again with zeros), it is told as changed, and no
        // cut back follows the disk's map where no byte can be read to show the other program's cut.
        // The same cut before the first call of a file the user may only write (nothing of it can be read
        // to show the cut, and nothing needs to).
        rows.push_back(WriteOnlyCutFirst("a save over of 400,000 bytes to a file the user may only write, "
                                         "whose sync of its room fails (EIO), the old file 300,000 bytes, "
                                         "cut before its first call",
                                         Held("fallocate", "x.txt"), Fails("fdatasync", "x.txt", EIO)));
        // The first write over the old bytes done and then said to fail: the file holds it, the save
        // goes on, and its last step's read back finds the new contents whole.
        rows.push_back({.name =
                            "a save over of 30,000 bytes whose first write over the old bytes is done and "
                            "then said to fail (no space)",
                        .append = false,
                        .act = Act::Nothing,
                        .faults = {Fails("pwrite", "x.txt", ENOSPC | zntest::kAfterRunning)},
                        .error = ENOSPC,
                        .holds = RefusedSave::NewSaved,
                        .nothingOwnBox = false,
                        .length = 30000});
        zntest::CallFault lastCut = Held("ftruncate", "x.txt");
        lastCut.skip = 1;
        rows.push_back({.name =
                            "a save over of 30,000 bytes to a file the user may only write, held at its last "
                            "cut",
                        .append = false,
                        .act = Act::Cuts,
                        .faults = {lastCut},
                        .error = 0,
                        .holds = RefusedSave::NewCutThenZeros,
                        .nothingOwnBox = false,
                        .length = 30000,
                        .writeOnly = true,
                        .toldChanged = true,
                        .window = true});
    }
    for (RefusedSave &row : AccountRows(type))
        rows.push_back(std::move(row));
    return rows;
}

// The cell of one row. With r.then and no `thenAt`, the row's save is first run with the first moment
// alone, and its calls add a cell for each call after the first held one: the second moment held
// before it (thenAt, from 1).
Cell RefusedCell(const std::string &type, const Places &places, const RefusedSave &r, size_t thenAt,
                 const std::string &thenCall, std::vector<Cell> *cells)
{
    const std::string others = OthersLines(r.others);
    const std::string oldName = r.append ? "the old report" : "the old contents";
    std::string old = r.old.length ? Lines(r.old.length, oldName)
                      : r.append   ? OldReport()
                                   : Lines(60000, oldName);
    const bool sparse = r.act == Act::WritesInHole;
    const off_t holeFrom = sparse ? kHoleFrom : r.old.zerosFrom, holeTo = sparse ? kHoleTo : r.old.zerosTo;
    std::fill(old.begin() + holeFrom, old.begin() + holeTo, '\0');
    const bool around = sparse || r.old.hole;
    std::string zeroRecord = old;
    if (r.act == Act::WritesZeroRecord)
        zeroRecord.replace(kZeroRecordAt, kZeroRecord, kZeroRecord, '\0');
    std::string othersInHole = old;
    if (sparse)
        othersInHole.replace(kOthersInHoleAt, kOthersInHole, OthersLines(kOthersInHole));
    std::string text = r.append ? Lines(r.length ? r.length : 3000, "a new report")
                                : Lines(r.length ? r.length : 95696, "the new contents");
    std::fill(text.end() - static_cast<long>(r.zerosAtEnd), text.end(), '\0');
    // Another program's zeros over the old or the new contents' last block, and its bytes in the
    // middle of the new ones.
    std::string oldZerosAtEnd = old, newZerosAtEnd = text, newWrittenInMiddle = text;
    oldZerosAtEnd.replace(static_cast<size_t>(LastBlockOf(old.size())),
                          old.size() - static_cast<size_t>(LastBlockOf(old.size())),
                          old.size() - static_cast<size_t>(LastBlockOf(old.size())), '\0');
    newZerosAtEnd.replace(static_cast<size_t>(LastBlockOf(text.size())),
                          text.size() - static_cast<size_t>(LastBlockOf(text.size())),
                          text.size() - static_cast<size_t>(LastBlockOf(text.size())), '\0');
    if (text.size() > static_cast<size_t>(kMiddleAt) + kMiddle)
        newWrittenInMiddle.replace(static_cast<size_t>(kMiddleAt), kMiddle, OthersLines(kMiddle));
    // The old contents, the first write of the new ones past the old end (on btrfs, past the
    // end of both, where they wait in the file), then the other program's bytes.
    const size_t waitAt = (std::max(old.size(), text.size()) + 4095) / 4096 * 4096;
    const std::string tailStartOthers =
        type == "btrfs" ? old + std::string(waitAt - old.size(), '\0') +
                              text.substr(0, std::min<size_t>(text.size(), 65536)) + others
        : text.size() > old.size() ? old + text.substr(old.size(), 65536) + others
                                   : std::string();
    // The part of the new contents past the old end, which a save over writes first.
    const std::string tail = text.size() > old.size() ? text.substr(old.size()) : std::string();
    std::string tailWritten = old + tail;
    if (r.act == Act::WritesInTail && tail.size() >= kOthersInTailAt + others.size())
        tailWritten.replace(old.size() + kOthersInTailAt, others.size(), others);
    // The other program's bytes over the old file's last ones, 10 bytes before its end.
    const off_t nearEndAt = static_cast<off_t>(old.size()) - static_cast<off_t>(others.size()) - 10;
    std::string writtenNearEnd = old;
    if (r.act == Act::WritesNearEnd)
        writtenNearEnd.replace(static_cast<size_t>(nearEndAt), others.size(), others);
    const bool append = r.append;
    const RefusedSave row = r;
    // What the other program did, recorded as it did it, for the judge.
    const auto acts = std::make_shared<std::vector<OthersAct>>();
    const auto actOn = [=](const std::string &path, Act act, bool window) {
        struct stat st
        {
        };
        const off_t end = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        switch (act) {
        case Act::Appends:
            acts->push_back(WriteAsAnother(path, others, -1, window));
            break;
        case Act::AppendsAgain:
            acts->push_back(WriteAsAnother(path, OthersLinesAgain(row.others), -1, window));
            break;
        case Act::WritesInHole:
            acts->push_back(WriteAsAnother(path, othersInHole.substr(kOthersInHoleAt, kOthersInHole),
                                           kOthersInHoleAt, window));
            break;
        case Act::DigsHoles:
            DigHoles(path); // no byte changes
            break;
        case Act::WritesZeroRecord:
            acts->push_back(WriteAsAnother(path, std::string(kZeroRecord, '\0'), kZeroRecordAt, window));
            break;
        case Act::WritesNearEnd:
            acts->push_back(WriteAsAnother(path, others, nearEndAt, window));
            break;
        case Act::ZerosOldEnd:
        case Act::ZerosNewEnd:
        case Act::ZerosLastBlock: {
            const size_t length = act == Act::ZerosOldEnd   ? old.size()
                                  : act == Act::ZerosNewEnd ? text.size()
                                                            : static_cast<size_t>(end);
            acts->push_back(WriteAsAnother(path, std::string(length - LastBlockOf(length), '\0'),
                                           LastBlockOf(length), window));
            break;
        }
        case Act::PunchesOldEnd: {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, LastBlockOf(old.size()),
                              4096) == 0)
                    acts->push_back({LastBlockOf(old.size()), std::string(4096, '\0'), false, window});
                close(fd);
            }
            break;
        }
        case Act::WritesInMiddle:
            acts->push_back(WriteAsAnother(path, OthersLines(kMiddle), kMiddleAt, window));
            break;
        case Act::WritesInTail:
            acts->push_back(
                WriteAsAnother(path, others, static_cast<off_t>(old.size() + kOthersInTailAt), window));
            break;
        case Act::Cuts:
        case Act::Empties:
            acts->push_back(CutAsAnother(path, act == Act::Cuts ? row.cutTo : 0, window));
            break;
        case Act::CutsThenAppends:
            acts->push_back(CutAsAnother(path, row.cutTo, window));
            acts->push_back(WriteAsAnother(path, others, -1, window));
            break;
        case Act::Nothing:
            break;
        }
    };
    // The second moment, held before call thenAt of the save: a cut there is in its window.
    const bool thenWindow = thenCall.rfind("ftruncate", 0) == 0;
    const std::string name = zn::Format("%s, %s at it", r.name.c_str(), ActText(r, r.act).c_str()) +
                             (thenAt == 0 ? std::string()
                                          : zn::Format(", then %s before call %zu (%s)",
                                                       ActText(r, r.then).c_str(), thenAt, thenCall.c_str()));
    return Cell{
        name,
        [=](const std::string &dir) -> std::string {
            const std::string path = dir + "x.txt";
            if (!(around ? PutAround(path, old, holeFrom, holeTo)
                         : Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid())) ||
                (row.writeOnly && chmod(path.c_str(), 0200) != 0) ||
                (row.rootsFolder ? chown(dir.c_str(), 0, 0) != 0 || chmod(dir.c_str(), 0755) != 0
                                 : chmod(dir.c_str(), 0555) != 0))
                return Failed("the old file");
            sync();
            acts->clear();
            std::vector<std::function<void()>> moments;
            if (row.act != Act::Nothing)
                moments.push_back([=] { actOn(path, row.act, row.window); });
            std::vector<zntest::CallFault> faults = row.faults;
            if (thenAt > 0) {
                zntest::CallFault then{"", "", 0, 1, static_cast<unsigned>(thenAt - 1)};
                then.heldFd = kHeldHere;
                faults.push_back(then);
                moments.push_back([=] { actOn(path, row.then, thenWindow); });
            }
            const std::string said = SaveWhileMoments(path, places, faults, moments,
                                                      [=] {
                                                          zntest::AnswerHolesAsZfs(row.asZfs);
                                                          return zn::ReplaceFileWithText(path, text, append);
                                                      },
                                                      {row.watchReads, row.mayNotCome});
            if (row.then == Act::Nothing || thenAt > 0 || !cells || row.faults.empty())
                return said;
            // The second moment before each call after the first held one, up to the last on the
            // file, each a cell of its own.
            const std::vector<std::string> calls = CallsOf(said);
            const zntest::CallFault &first = row.faults.front();
            size_t held = 0;
            for (size_t i = 0, seen = 0; i < calls.size() && held == 0; ++i)
                if (calls[i].rfind(first.call, 0) == 0 &&
                    calls[i].compare(calls[i].find(' ') + 1, first.name.size(), first.name) == 0 &&
                    seen++ == first.skip)
                    held = i + 1;
            const size_t last = LastCallOn(calls, "x.txt");
            if (held == 0 || last <= held)
                return "set-up failed: no call after the held one: " + zntest::TableCell(SaidOf(said));
            for (size_t k = held + 1; k <= last; ++k)
                cells->push_back(RefusedCell(type, places, row, k, calls[k - 1], nullptr));
            return said;
        },
        [=](const std::string &dir, const std::string &said) {
            const std::string path = dir + "x.txt", now = Contents(path), box = SaidOf(said);
            const std::string wanted = append ? old + text : text;
            const std::string newCutThenZeros =
                text.size() > static_cast<size_t>(kCutTo)
                    ? text.substr(0, kCutTo) + std::string(text.size() - kCutTo, '\0')
                    : text;
            Row out;
            out.box = BoxCell(box, path);
            out.holds = Holds(
                now,
                {{"the new contents", wanted},
                 {"the old contents", old},
                 {"the old contents, then the other program's bytes", old + others},
                 {"the old contents, the new ones, then the other program's bytes", old + text + others},
                 {"the old contents, the new ones' part past the old end, then the other "
                  "program's bytes",
                  old + tail + others},
                 {"the old contents cut to 8,192 bytes", old.substr(0, kCutTo)},
                 {"the old contents, the other program's 4 KiB in the hole", othersInHole},
                 {"the old contents, the other program's zero record in them", zeroRecord},
                 {"the old contents, the new ones' part past the old end with the other "
                  "program's bytes in it",
                  tailWritten},
                 {"the old contents with the other program's bytes over their last ones", writtenNearEnd},
                 {"the new contents cut to 8,192 bytes", text.substr(0, kCutTo)},
                 {"the new contents cut to 8,192 bytes, then zeros to their length", newCutThenZeros},
                 {"the old contents with zeros over their last block", oldZerosAtEnd},
                 {"the new contents with zeros over their last block", newZerosAtEnd},
                 {"the new contents with the other program's 64 bytes in them", newWrittenInMiddle},
                 {"the old contents, the first write of the new ones past the old end, then "
                  "the other program's bytes",
                  tailStartOthers}});
            // The old contents cut, then their own bytes written back past the cut (a probe's).
            const bool oldStart = now.size() >= static_cast<size_t>(kCutTo) && now.size() <= old.size() &&
                                  old.compare(0, now.size(), now) == 0;
            std::vector<std::string> whole = {old + others,
                                              old + text + others,
                                              "",
                                              old.substr(0, kCutTo),
                                              othersInHole,
                                              old + tail + others,
                                              text.substr(0, kCutTo),
                                              zeroRecord,
                                              newCutThenZeros,
                                              tailWritten,
                                              writtenNearEnd,
                                              oldZerosAtEnd,
                                              newZerosAtEnd,
                                              newWrittenInMiddle,
                                              tailStartOthers};
            if (row.holds == RefusedSave::OldCutOrProbed && oldStart)
                whole.push_back(now);
            // Holes dug change no byte: a box that blames another program is false.
            const bool digs = row.act == Act::DigsHoles;
            out.verdict = Judge(box, {{now, old, wanted, whole, {}, *acts}}, false,
                                !digs && row.act != Act::Nothing, row.error);
            // Never a byte of the other program's cut off or zeroed, nothing lengthened.
            bool holds = false;
            switch (row.holds) {
            case RefusedSave::OldThenOthers:
                holds = now == old + others;
                break;
            case RefusedSave::OldSavedOthers:
                holds = now == old + text + others;
                break;
            case RefusedSave::Empty:
                holds = now.empty();
                break;
            case RefusedSave::OldCut:
                holds = now == old.substr(0, kCutTo);
                break;
            case RefusedSave::OldOthersInHole:
                holds = now == othersInHole;
                break;
            case RefusedSave::OldNewTailOthers:
                holds = !tail.empty() && now == old + tail + others;
                break;
            case RefusedSave::OldCutOrProbed:
                holds = oldStart;
                break;
            case RefusedSave::Old:
                holds = now == old;
                break;
            case RefusedSave::OldZeroRecord:
                holds = now == zeroRecord;
                break;
            case RefusedSave::OldWrittenNearEnd:
                holds = row.act == Act::WritesNearEnd && now == writtenNearEnd && now != old;
                break;
            case RefusedSave::OldTailWritten:
                holds = row.act == Act::WritesInTail && now == tailWritten && now != old + tail;
                break;
            case RefusedSave::NewCutThenZeros:
                holds = now == newCutThenZeros;
                break;
            case RefusedSave::OldZerosAtEnd:
                holds = now == oldZerosAtEnd && now != old;
                break;
            case RefusedSave::NewZerosAtEnd:
                holds = now == newZerosAtEnd && now != text;
                break;
            case RefusedSave::NewWrittenInMiddle:
                holds = now == newWrittenInMiddle && now != text;
                break;
            case RefusedSave::NewSaved:
                holds = now == wanted;
                break;
            case RefusedSave::OldTailStartOthers:
                holds = !tailStartOthers.empty() && now == tailStartOthers;
                break;
            case RefusedSave::OldOthersTail:
                holds = !tail.empty() && now == old + others + tail;
                break;
            case RefusedSave::AsJudged:
                holds = true; // the shared judge has read the file for the other program's bytes
                break;
            }
            const bool nothingOwn = box.find("this save left nothing of its own in it") != std::string::npos;
            // Bytes past the other program's cut are the save's doing, whosever they were.
            if (nothingOwn && row.holds == RefusedSave::OldCutOrProbed)
                holds = holds && now == old.substr(0, kCutTo);
            // Room the box says the disk kept: none where the reservation never ran, and where
            // it stays reserved past the other program's end, blocks the file holds past what
            // its length needs.
            const size_t keptAt = box.find("the disk kept ");
            const long long keptKiB = keptAt == std::string::npos ? 0 : std::atoll(box.c_str() + keptAt + 14);
            struct stat st
            {
            };
            struct statvfs vfs
            {
            };
            const long long past =
                stat(path.c_str(), &st) == 0 && statvfs(path.c_str(), &vfs) == 0 && vfs.f_bsize > 0
                    ? static_cast<long long>(st.st_blocks) * 512 -
                          (static_cast<long long>(st.st_size) + static_cast<long long>(vfs.f_bsize) - 1) /
                              static_cast<long long>(vfs.f_bsize) * static_cast<long long>(vfs.f_bsize)
                    : -1;
            if (keptAt != std::string::npos || row.kept == Kept::PastTheEnd || row.kept == Kept::Told)
                out.holds += zn::Format("; %lld bytes held past what its length needs", past);
            const bool keptTrue = row.kept == Kept::None         ? keptAt == std::string::npos
                                  : row.kept == Kept::PastTheEnd ? keptKiB > 0 && past >= keptKiB * 1024
                                  : row.kept == Kept::Told ? past < static_cast<long long>(vfs.f_bsize) ||
                                                                 (keptKiB > 0 && past >= keptKiB * 1024)
                                                           : true;
            // "Another program ..." or "... or another program meanwhile".
            const bool blames = box.find("nother program") != std::string::npos;
            size_t writes = 0;
            for (const std::string &call : CallsOf(said))
                writes += call.rfind("pwrite", 0) == 0 && call.find(" x.txt") != std::string::npos;
            // With no other program, nothing may be blamed on one, and a file as it was may
            // be said to be so.
            const bool alone = row.act == Act::Nothing;
            // The save's bytes after the other program's are neither the old file nor the new one.
            const bool othersThenTail =
                row.holds == RefusedSave::OldOthersTail && out.verdict == Verdict::NotWhole;
            out.expected =
                (othersThenTail ||
                 out.verdict == (row.holds == RefusedSave::NewSaved ? Verdict::Saved : Verdict::TrueBox)) &&
                holds && keptTrue &&
                (digs || alone ? !blames
                               : box.find("Nothing on the disk was changed") == std::string::npos) &&
                (!row.nothingOwnBox || nothingOwn) && (!row.toldChanged || blames) &&
                (row.mostWrites == 0 || writes <= row.mostWrites);
            // Judged by the file alone: refused with a true box, or (where the other program
            // acted only in a window the save cannot see) saved.
            if (row.holds == RefusedSave::AsJudged)
                out.expected = holds &&
                               (out.verdict == Verdict::TrueBox || out.verdict == Verdict::NotWhole ||
                                (out.verdict == Verdict::Saved && row.window)) &&
                               keptTrue && (!row.toldChanged || blames || acts->empty()) &&
                               (box.find("Nothing on the disk was changed") == std::string::npos ||
                                (row.window && !row.toldChanged));
            for (const char *words : row.never)
                if (box.find(words) != std::string::npos) {
                    out.expected = false;
                    out.holds += zn::Format(" (the box says \"%s\")", words);
                }
            if (!row.says.empty() && std::none_of(row.says.begin(), row.says.end(), [&](const char *words) {
                    return box.find(words) != std::string::npos;
                })) {
                out.expected = false;
                out.holds += zn::Format(" (the box does not say \"%s\")", row.says.front());
            }
            // Lost inside a window is allowed only where the box tells what another program
            // wrote then may be cut or read as zeros.
            if (row.toldIfLost && !OthersLostIn({now, old, wanted, {}, {}, *acts}, box, false).empty() &&
                box.find("what it wrote then may be cut") == std::string::npos &&
                box.find("what it wrote then may read as zeros") == std::string::npos) {
                out.expected = false;
                out.holds += " (another program's bytes lost in the window, and the box does not say so)";
            }
            return out;
        }};
}

std::string RefusedWithOthersOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        for (const RefusedSave &r : RefusedSaves(type))
            cells.push_back(RefusedCell(type, places, r, 0, "", &cells));
    });
}

class AnotherProgramsBytes : public ::testing::TestWithParam<std::string>
{
};

// Another program appends 2,000 bytes to the file (or empties it, or cuts it to 8,192 bytes, or on a FUSE
// disk writes 4 KiB into a hole of it that the save filled) while the ordinary user's save of it waits at
// one disk call (in a 0555 folder), and then a call fails (a reservation refused for room or a quota, a
// sync or a write failing): an R(D) report appended in place, and a save over the file in place. The save
// takes back only what it wrote: the other program's bytes are never zeroed or cut off (also after the
// part of the new contents past the old end), an emptied file is not lengthened, and the box never says
// nothing changed; where the file holds nothing of the save's it says so ("this save left nothing of its
// own in it"), never where it holds some. A reservation refused outright kept nothing, and the box says
// so; one that stays reserved past the other program's end is told, and the file holds it after the
// remount. On a FUSE disk, a cut just before the probe's write of old bytes is told with what that write
// left. Another program that appends 8,192 bytes just before a save over writes past the old end (on
// btrfs, its contents waiting in the file), and that write fails (EIO, no space): its bytes stay. Another
// program that digs holes where the file holds zeros (an old file of 100 KiB of text, 64 KiB of zeros and
// 1,000 bytes of text, one with zeros in its second 256 KiB) changes no byte: a save taken back leaves the
// old file whole, and no box blames another program; nor is an old file's own hole (its last 400 KiB) a cut.
// Where the disk keeps no map (answered as ZFS does), another program's record of zeros over the old file is
// told as its change and cut nowhere. A file the user may only write, cut by another program just before the
// save's cut to the new length, is told as changed and left as the other program cut it.
// The account a take-back keeps (what it saw land or read back as its own, the length its own last call
// left): a write-only file in a folder of root's, whose write past the old end fails after another
// program's append of 100 bytes, 4 or 8 KiB, keeps those bytes; an append over a file cut to 5,000 bytes
// (or appended to) before its first write, every sync failing, is never told as holding its old contents
// whole nor as the disk's doing; a cut to 290,000 bytes with 90 bytes appended before the first write
// past the old end (300,000) is told as left with nothing of the save's only where nothing is; a take-back
// whose cut of its own bytes fails after a landing showed another program's append never says it left
// nothing; 100 bytes appended before a failing sync after the cut to a block boundary (100,001 bytes over
// 300,000) are kept, or told as another program's; an append just before a take-back's cut or punch of
// its room is kept or told as cut or zeroed in that call, never "nothing changed"; a take-back that reads
// its own bytes back while another program appends 8 KiB keeps them; a cut and an append just before the
// first write over old bytes are told as maybe written over; zeros written over the new last block after
// its sync are not cut as the save's; a second append of 8 KiB before each later call of a take-back
// (ext4, xfs, tmpfs) loses no byte to a punch; on btrfs, an append just before the reservation of the
// contents waiting in the file is neither written over nor cut, and a cut below the old end during the
// take-back's syncs is never lengthened again with zeros. On ext4: another program that cuts the file to
// 8,192 bytes and appends 150,000 just before the second write over the old bytes (200,000 over 200,000)
// loses no byte to a later piece, and the box says the save may have written over what it wrote. A write
// past the old end that the disk takes after another program's append of 8 KiB and then says failed (no
// space) is cut off whole, and the box says the save left nothing of its own. Another program that appends
// just before the take-back's cut to a block boundary, or its cut that gives back room, which then fails
// without cutting, keeps its bytes, and the box tells its change and that cut's window, never the old
// contents and more as the save's alone nor "nothing changed". On btrfs, 8 KiB appended while the save
// reads the old blocks after reserving room for the contents waiting in the file are not written over. An
// append cut before its sync is told as leaving nothing of the save's (cut to 8,192 bytes, inside the old
// report) or as still holding the 1,000 bytes of it left (cut 1,000 bytes past the old report), and one
// to a file the user may only write is never told saved. Where the disk cannot reserve room (an ext4 file
// without extents), so that the save fills the old file's hole with zeros: a cut to 8,192 bytes before
// the filling is not lengthened again with them, and 2,000 bytes appended after a cut into the filled
// hole of a file the user may only write are not punched with it.
TEST_P(AnotherProgramsBytes, AreNeverTakenBackByAFailedSaveOnSmallDisks)
{
    RunTable("another program's bytes at a failed save", GetParam(), GetParam(), RefusedWithOthersOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, AnotherProgramsBytes,
                         ::testing::Values("ext4", "btrfs", "xfs", "fuse2fs", "tmpfs"), DiskName);

// ---- Another program appends lines all along while a report is appended.

// Another program (a process of its own) appending a line every millisecond or so, each by one write,
// until Stop, which tells where each line landed.
struct Appender
{
    pid_t pid = -1;
    int stop = -1;
    int told = -1;
};

std::string AllAlongLine(int n)
{
    return zn::Format("another program, line %05d\n", n);
}

Appender StartAppending(const std::string &path)
{
    int stop[2], told[2];
    if (pipe2(stop, O_CLOEXEC) != 0)
        return {};
    if (pipe2(told, O_CLOEXEC) != 0) {
        close(stop[0]);
        close(stop[1]);
        return {};
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(stop[1]);
        close(told[0]);
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        std::vector<off_t> landed;
        for (int n = 0; fd >= 0; ++n) {
            const std::string line = AllAlongLine(n);
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
            landed.push_back(lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(line.size()));
            pollfd stopped{stop[0], POLLIN, 0};
            if (poll(&stopped, 1, 1) != 0)
                break;
        }
        const char *bytes = reinterpret_cast<const char *>(landed.data());
        for (size_t done = 0, all = landed.size() * sizeof(off_t); done < all;) {
            const ssize_t w = write(told[1], bytes + done, all - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(stop[0]);
    close(told[1]);
    return {pid, stop[1], told[0]};
}

// Stops the appender: where each of its lines landed, as another program's doings.
std::vector<OthersAct> Stop(Appender &a)
{
    if (a.stop >= 0)
        close(a.stop);
    std::string bytes;
    char buf[4096];
    for (ssize_t n; a.told >= 0 && (n = read(a.told, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
    if (a.told >= 0)
        close(a.told);
    if (a.pid > 0)
        waitpid(a.pid, nullptr, 0);
    a = {};
    std::vector<OthersAct> acts;
    for (size_t i = 0; (i + 1) * sizeof(off_t) <= bytes.size(); ++i) {
        off_t at = 0;
        std::memcpy(&at, bytes.data() + i * sizeof(off_t), sizeof at);
        acts.push_back({at, AllAlongLine(static_cast<int>(i))});
    }
    return acts;
}

// Where the report lies whole among another program's lines after the old report: its offset, or npos.
size_t AmongOthersLines(const std::string &now, const std::string &old, const std::string &report)
{
    if (now.compare(0, old.size(), old) != 0)
        return std::string::npos;
    const size_t at = now.find(report, old.size());
    if (at == std::string::npos)
        return at;
    // What is left, without the report, is the other program's lines in order.
    const std::string rest = now.substr(old.size(), at - old.size()) + now.substr(at + report.size());
    std::string expected;
    for (int n = 0; expected.size() < rest.size(); ++n)
        expected += AllAlongLine(n);
    return rest == expected ? at : std::string::npos;
}

std::string AppendedAllAlongOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        const std::string old = OldReport(), report = NewReport();
        enum class Where { Folder0555, Linked, AppendOnly };
        for (const Where where : {Where::Folder0555, Where::Linked, Where::AppendOnly})
            for (const unsigned ms : {50u, 300u}) {
                if (where == Where::AppendOnly && type != "ext4")
                    continue;
                // Where the other program's lines landed, told by it at its end.
                const auto lines = std::make_shared<std::vector<OthersAct>>();
                cells.push_back(
                    {zn::Format("%s, each sync of it %u ms long",
                                where == Where::Folder0555 ? "an R(D) report appended in a 0555 folder"
                                : where == Where::Linked
                                    ? "an R(D) report appended to a file with a second name"
                                    : "an R(D) report appended to an append-only file",
                                ms),
                     [=](const std::string &dir) -> std::string {
                         const std::string path = dir + "x.txt";
                         if (!Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                             (where == Where::Folder0555 ? chmod(dir.c_str(), 0555) != 0
                              : where == Where::Linked
                                  ? link(path.c_str(), (dir + "y.txt").c_str()) != 0
                                  : zntest::Run("chattr +a " + zntest::ShellQuote(path)) != 0))
                             return Failed("the old file");
                         sync();
                         zntest::CallFault fsync{"fsync", "x.txt"}, fdatasync{"fdatasync", "x.txt"};
                         fsync.holdMs = fdatasync.holdMs = ms;
                         Appender other = StartAppending(path);
                         const std::string said = SaveWhile(path, places, {fsync, fdatasync}, nullptr, [=] {
                             return zn::ReplaceFileWithText(path, report, true);
                         });
                         // Lines after the report's too, however busy the machine.
                         struct stat st
                         {
                         };
                         const off_t ended = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
                         for (int waited = 0;
                              waited < 5000 && stat(path.c_str(), &st) == 0 && st.st_size == ended;
                              waited += 5)
                             usleep(5000);
                         *lines = Stop(other);
                         return said;
                     },
                     [=](const std::string &dir, const std::string &said) {
                         const std::string path = dir + "x.txt", now = Contents(path), box = SaidOf(said);
                         const size_t at = AmongOthersLines(now, old, report);
                         Row row;
                         row.box = BoxCell(box, path);
                         row.holds =
                             at == std::string::npos
                                 ? Holds(now, {{"the old report", old}})
                                 : zn::Format("the old report, %zu bytes of the other program's lines, the "
                                              "new report whole, %zu bytes of the other program's lines",
                                              at - old.size(), now.size() - at - report.size());
                         std::vector<std::string> whole;
                         if (at != std::string::npos)
                             whole.push_back(now);
                         row.verdict =
                             Judge(box, {{now, old, old + report, whole, whole, *lines}}, false, true);
                         row.expected = row.verdict == Verdict::Saved && at != std::string::npos &&
                                        at + report.size() < now.size();
                         return row;
                     }});
            }
    });
}

class LinesAppendedAllAlong : public ::testing::TestWithParam<std::string>
{
};

// Another program appends a line every millisecond or so, each by one write, while an R(D) report is
// appended in place (a 0555 folder, a second name, an append-only file) and each of the save's syncs of
// the file takes 50 or 300 ms, as on a slow disk: the report lands whole among the other program's
// lines, and is saved.
TEST_P(LinesAppendedAllAlong, LeaveTheReportSavedWholeAmongThemOnSmallDisks)
{
    RunTable("lines appended all along", GetParam(), GetParam(), AppendedAllAlongOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, LinesAppendedAllAlong, ::testing::Values("ext4", "btrfs", "xfs", "fuse2fs"),
                         DiskName);

// ---- A read lease another program holds on the file.

// Another program (root's, which may take a lease on any file) holding a read lease on the file, as a
// file server does for its clients: told by the kernel to let go (SIGIO) when the file is opened for
// writing, it lets go letGoMs later, or (letGoMs < 0) holds on until let go here.
Holder HoldLease(const std::string &path, int letGoMs)
{
    return HoldInChild([&](int ready, int release) {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'L' : 'x';
        (void)!write(ready, &byte, 1);
        if (byte == 'L') {
            const timespec patience{60, 0};
            if (sigtimedwait(&io, nullptr, &patience) == SIGIO) {
                byte = 't';
                (void)!write(ready, &byte, 1);
                if (letGoMs >= 0) {
                    usleep(static_cast<useconds_t>(letGoMs) * 1000);
                    (void)!fcntl(fd, F_SETLEASE, F_UNLCK);
                }
            }
        }
        (void)!read(release, &byte, 1);
    });
}

std::string LeasedOn(const std::string &type)
{
    return OnDisk(type, type, [&](std::vector<Cell> &cells, const Places &places) {
        struct LeasedSave
        {
            const char *name;
            bool append, inPlace;
        };
        const LeasedSave saves[] = {
            {"a picture's 45,289 bytes saved by a rename", false, false},
            {"a picture's 45,289 bytes saved over in a 0555 folder", false, true},
            {"an R(D) report appended in a 0555 folder", true, true},
        };
        // A holder that lets go soon, one that lets go near the end of the save's patience, one that
        // holds on.
        for (const int letGoMs : {200, 3000, -1})
            for (const LeasedSave &s : saves) {
                const bool letsGo = letGoMs >= 0;
                const bool append = s.append, inPlace = s.inPlace;
                const std::string old = append ? OldReport() : Lines(30000, "the old contents");
                const std::string text = append ? NewReport() : Fresh(45289);
                const std::string wanted = append ? old + text : text;
                cells.push_back(
                    {zn::Format("%s, another program's read lease %s", s.name,
                                letGoMs == 200    ? "let go 200 ms after it is told"
                                : letGoMs == 3000 ? "let go 3 s after it is told"
                                                  : "held on"),
                     [=](const std::string &dir) -> std::string {
                         const std::string path = dir + "x.txt";
                         if (!Put(path, old, zntest::OrdinaryUid(), zntest::OrdinaryGid()) ||
                             (inPlace && chmod(dir.c_str(), 0555) != 0))
                             return Failed("the old file");
                         sync();
                         Holder lease = HoldLease(path, letGoMs);
                         if (!lease.held) {
                             LetGo(lease);
                             return Failed("the other program's lease");
                         }
                         Child c = Start(zntest::OrdinaryUid(), zntest::OrdinaryGid(), [&] {
                             SaveEnvironment(places.tmp, places.tmp);
                             return zn::ReplaceFileWithText(path, text, append);
                         });
                         // A save that waits on for the lease is told apart from a refused one.
                         const bool ended = Done(c, 20000);
                         pollfd told{lease.told, POLLIN, 0};
                         const bool wasTold = poll(&told, 1, 5000) == 1;
                         LetGo(lease);
                         const std::string said = Await(c);
                         return std::string(wasTold ? "" : "the holder was never told to let go; ") +
                                (ended ? "" : "the save waited past 20 s; ") + '\x1d' + said;
                     },
                     [=](const std::string &dir, const std::string &said) {
                         const std::string path = dir + "x.txt", now = Contents(path);
                         const size_t cut = said.find('\x1d');
                         const std::string notes = said.substr(0, cut), box = said.substr(cut + 1);
                         Row row;
                         row.box = BoxCell(box, path) + (notes.empty() ? "" : " (" + notes + ")");
                         row.holds = Holds(now, {{"the new contents", wanted}, {"the old contents", old}});
                         row.verdict = Judge(box, {{now, old, wanted, {}, {}}});
                         row.expected =
                             notes.empty() &&
                             (letsGo ? row.verdict == Verdict::Saved
                                     : row.verdict == Verdict::TrueBox && now == old &&
                                           box.rfind(
                                               path + " was not saved.\r\nAnother program holds a lease on "
                                                      "the file and did not let it go within 5 seconds",
                                               0) == 0 &&
                                           box.find("Nothing on the disk was changed") != std::string::npos);
                         return row;
                     }});
            }
    });
}

class AReadLeaseOfAnotherProgram : public ::testing::TestWithParam<std::string>
{
};

// Another program holds a read lease on the file (as a file server does for its clients) while the
// ordinary user saves it: by a rename, over it in place, or appending a report. A holder that lets go
// when the kernel tells it to (200 ms later, or 3 s later, within the save's 5 s): saved. One that
// holds on: refused, the file as it was,
// and the box says another program holds a lease on the file and did not let it go within 5 seconds
// (the save does not wait on for the kernel's own break, 45 s by default).
TEST_P(AReadLeaseOfAnotherProgram, IsWaitedForABoundedTimeOnSmallDisks)
{
    RunTable("a read lease of another program", GetParam(), GetParam(), LeasedOn);
}

INSTANTIATE_TEST_SUITE_P(Disks, AReadLeaseOfAnotherProgram, ::testing::Values("ext4", "btrfs", "xfs"),
                         DiskName);

} // namespace

} // namespace other_programs_test
