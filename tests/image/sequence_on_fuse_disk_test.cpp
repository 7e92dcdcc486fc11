// A decoded sequence saved over an old, longer one with its header, on ext2 served by fuse2fs, a disk
// in user space that keeps what it has not yet written in its own memory and counts every write
// against its free room. The free room is swept across the edges where the save stops fitting, and
// every cell is judged once the disk has been mounted again: each file old or new, and the box names
// every file left changed and every temporary left.
#include "image/yuv_writer.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/disk_support.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>

namespace sequence_on_fuse_disk_test {

namespace {

using Bytes = std::vector<unsigned char>;

// Frames of 32 x 32: the old sequence 160 of them (245,760 bytes), the new one 16.
constexpr int kOldFrames = 160, kNewFrames = 16;
// The sequence's name; the old pair is made under a shorter one, so that the old header, which names
// its sequence, is 5 bytes shorter than the new one and a header written in place grows past its end.
const char kName[] = "sequence", kOldName[] = "se";

enum class Kind { Linked, Locked, LockedHeaderAway };

const char *KindText(Kind kind)
{
    switch (kind) {
    case Kind::Linked:
        return "frames hard-linked, header beside them";
    case Kind::Locked:
        return "frames and header in a 0555 folder";
    case Kind::LockedHeaderAway:
        return "frames in a 0555 folder, header linked to a folder that takes new files";
    }
    return "";
}

std::string SaveFrames(const std::string &path, int frames)
{
    zn::MessageRecorder boxes;
    {
        CYuvFileWriter w(path);
        if (!w.IsOpen())
            return "not opened: " + std::to_string(w.OpenError());
        std::vector<uint8_t> y(32 * 32), u(16 * 16, 100), v(16 * 16, 150);
        uint8_t *planes[3] = {y.data(), u.data(), v.data()};
        for (int f = 0; f < frames; ++f) {
            std::fill(y.begin(), y.end(), static_cast<uint8_t>(f * 7 + (frames == kNewFrames ? 1 : 0)));
            w.SaveYUVFrame(32, 32, planes);
        }
    }
    return zntest::JoinBoxes(boxes.Texts());
}

struct Pair
{
    Bytes frames, header;
};

struct Room
{
    unsigned long long bfree = 0, bavail = 0; // bytes
};

Room RoomAt(const std::string &root)
{
    struct statvfs s
    {
    };
    if (statvfs(root.c_str(), &s) != 0)
        return {};
    return {s.f_bfree * s.f_frsize, s.f_bavail * s.f_frsize};
}

// Root's filler grown or cut until the ordinary user has `bytes` free (a block off at most: the
// filler's own block map); false when it cannot.
bool LeaveFree(const std::string &root, unsigned long long bytes)
{
    const std::string filler = root + "filler";
    const int fd = open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const off_t block = 1024;
    struct stat st
    {
    };
    bool done = fstat(fd, &st) == 0;
    off_t size = st.st_size;
    const std::vector<char> blocks(1 << 16, 'f');
    off_t piece = 1 << 16; // halved where the server refuses a write it counts against too little room
    for (int round = 0; done && round < 256; ++round) {
        const unsigned long long now = RoomAt(root).bavail;
        if (now / block == bytes / block)
            break;
        if (now > bytes) {
            const off_t grow = std::min<off_t>(static_cast<off_t>(now - bytes) / block * block, piece);
            const ssize_t n = pwrite(fd, blocks.data(), static_cast<size_t>(grow), size);
            if (n > 0)
                size += n;
            else if ((piece /= 2) < block)
                break; // as full as it goes
        } else {
            size = std::max<off_t>(0, size - static_cast<off_t>(bytes - now + block - 1) / block * block);
            done = ftruncate(fd, size) == 0;
        }
    }
    done = fsync(fd) == 0 && done;
    close(fd);
    return done;
}

bool Put(const std::string &path, const Bytes &bytes)
{
    return zntest::WriteFileBytes(path, bytes) &&
           chown(path.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) == 0 &&
           chmod(path.c_str(), 0644) == 0;
}

struct Table
{
    zntest::SmallDiskAlone &disk;
    std::string tmp;                 // the ordinary user's temporary folder, off the disk
    std::string locked, open;        // folders on the disk: 0555 at the save, and one that takes new files
    std::map<Kind, Pair> olds, news; // as the writer makes them at the cell's names
    size_t failures = 0;
};

std::string FramesPath(const Table &t, Kind kind)
{
    return (kind == Kind::Linked ? t.open : t.locked) + kName + ".yuv";
}

std::string HeaderPath(const Table &t, Kind kind)
{
    return (kind == Kind::Linked ? t.open : t.locked) + kName + ".hdr";
}

// The folders emptied: "" or what stayed. A name just read may be hidden by the server rather than
// removed until it has served that read's last close, which reaches it after the reader has gone on.
std::string Clear(const Table &t)
{
    std::string left;
    for (const std::string &dir : {t.locked, t.open, t.tmp}) {
        chmod(dir.c_str(), 0755);
        if (!zntest::EmptyFolderAndWait(dir))
            for (const std::string &n : zntest::FolderNames(dir))
                left += (left.empty() ? "" : ", ") + dir + n;
    }
    return left.empty() ? std::string() : "the folders could not be emptied: " + left + " stayed";
}

std::string Failed(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The pairs as the writer makes them at the names of a kind: the old one under the shorter name, then
// moved to the kind's names.
std::string MakePairs(Table &t, Kind kind)
{
    const std::string dir = kind == Kind::Linked ? t.open : t.locked;
    for (const auto &[name, frames, into] :
         {std::tuple<const char *, int, Pair *>{kOldName, kOldFrames, &t.olds[kind]},
          {kName, kNewFrames, &t.news[kind]}}) {
        if (const std::string why = Clear(t); !why.empty())
            return "set-up failed: " + why;
        if (!LeaveFree(t.disk.Root(), 4 << 20))
            return "set-up failed: " + Failed("the free room could not be set");
        const std::string yuv = dir + name + ".yuv", hdr = dir + name + ".hdr";
        const std::string said =
            zntest::RunAsOrdinaryUser([&, frames = frames] { return SaveFrames(yuv, frames); });
        into->frames = zntest::ReadFileBytes(yuv);
        into->header = zntest::ReadFileBytes(hdr);
        if (!said.empty() || into->frames.size() != static_cast<size_t>(frames) * 1536 ||
            into->header.empty())
            return "set-up failed: the writer did not save on the empty disk: " + zntest::TableCell(said);
    }
    if (t.olds[kind].header.size() + 5 != t.news[kind].header.size())
        return zn::Format("set-up failed: the old header is %zu bytes, the new %zu",
                          t.olds[kind].header.size(), t.news[kind].header.size());
    return std::string();
}

// The old pair at the kind's names: "" or why not.
std::string MakeOld(const Table &t, Kind kind)
{
    const Pair &old = t.olds.at(kind);
    const std::string frames = FramesPath(t, kind), header = HeaderPath(t, kind);
    if (const std::string why = Clear(t); !why.empty())
        return why;
    if (!Put(frames, old.frames))
        return Failed("the old frames could not be written");
    if (kind == Kind::Linked)
        return link(frames.c_str(), (t.open + "second").c_str()) != 0 ? Failed("no second link")
               : !Put(header, old.header) ? Failed("the old header could not be written")
                                          : std::string();
    if (kind == Kind::LockedHeaderAway) {
        const std::string away = t.open + kName + ".hdr";
        if (!Put(away, old.header) || symlink(away.c_str(), header.c_str()) != 0)
            return Failed("the old header could not be written and linked");
    } else if (!Put(header, old.header)) {
        return Failed("the old header could not be written");
    }
    return chmod(t.locked.c_str(), 0555) == 0 ? std::string() : Failed("the folder could not be locked");
}

enum class State { Old, New, Other, Missing };

State StateOf(const std::string &path, const Bytes &old, const Bytes &fresh, Bytes *held)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0)
        return State::Missing;
    *held = zntest::ReadFileBytes(path);
    return *held == old ? State::Old : *held == fresh ? State::New : State::Other;
}

const char *StateText(State s)
{
    return s == State::Old ? "old" : s == State::New ? "new" : s == State::Missing ? "gone" : "other";
}

// One cell: its row, then "- ..." per problem.
std::string RunCell(Table &t, Kind kind, bool killed, unsigned long long freeKiB, bool top, int run)
{
    const std::string root = t.disk.Root();
    const auto tidy = [&](std::string text) {
        for (size_t at; (at = text.find(root)) != std::string::npos;)
            text.replace(at, root.size(), "<disk>/");
        return zntest::TableCell(text);
    };
    // Room for the old pair first: the last cell may have left the disk full.
    std::string why = LeaveFree(root, 1 << 20) ? MakeOld(t, kind) : Failed("no room for the old pair");
    if (why.empty() && !LeaveFree(root, freeKiB * 1024))
        why = Failed("the free room could not be set");
    if (!why.empty()) {
        ++t.failures;
        return zn::Format(
            "| %d | %s | %s | %llu | set-up failed | | | |\n- the cell could not be set up: %s\n", run,
            KindText(kind), killed ? "server killed" : "unmounted", freeKiB, tidy(why).c_str());
    }
    const Room before = RoomAt(root);
    std::string row = zn::Format("| %d | %s | %s | %llu |", run, KindText(kind),
                                 killed ? "server killed" : "unmounted", before.bavail / 1024);
    const std::string frames = FramesPath(t, kind), header = HeaderPath(t, kind);
    const std::string joined = zntest::RunAsOrdinaryUser([&] {
        alarm(60);
        setenv("TMPDIR", t.tmp.c_str(), 1);
        setenv("HOME", t.tmp.c_str(), 1);
        return SaveFrames(frames, kNewFrames);
    });
    std::vector<std::string> problems;
    // The names each folder should hold.
    const std::set<std::string> inOpen =
        kind == Kind::Linked             ? std::set<std::string>{"sequence.yuv", "second", "sequence.hdr"}
        : kind == Kind::LockedHeaderAway ? std::set<std::string>{"sequence.hdr"}
                                         : std::set<std::string>{};
    const std::set<std::string> inLocked = kind == Kind::Linked
                                               ? std::set<std::string>{}
                                               : std::set<std::string>{"sequence.yuv", "sequence.hdr"};
    // A FUSE disk's hidden names go once their last close reaches the server.
    zntest::LeftIn(t.open, {inOpen.begin(), inOpen.end()});
    zntest::LeftIn(t.locked, {inLocked.begin(), inLocked.end()});
    if (const std::string why = t.disk.Remount(killed); !why.empty()) {
        ++t.failures;
        return row + " set-up failed | | | |\n- the disk could not be mounted again: " + why + "\n";
    }
    const Room after = RoomAt(root);
    const std::vector<std::string> boxes = zntest::SplitBoxes(joined);
    const Pair &old = t.olds.at(kind), &fresh = t.news.at(kind);
    Bytes heldFrames, heldHeader, heldSecond;
    const State f = StateOf(frames, old.frames, fresh.frames, &heldFrames);
    const State h = StateOf(header, old.header, fresh.header, &heldHeader);
    const State s =
        kind == Kind::Linked ? StateOf(t.open + "second", old.frames, fresh.frames, &heldSecond) : f;
    if (f == State::Other || f == State::Missing)
        problems.push_back(zn::Format("the frames are %s: %zu bytes", StateText(f), heldFrames.size()));
    if (s != f)
        problems.push_back("the frames' second link holds other bytes than the frames");
    if (h == State::Other || h == State::Missing)
        problems.push_back(zn::Format("the header is %s: %zu bytes, the old %zu, the new %zu", StateText(h),
                                      heldHeader.size(), old.header.size(), fresh.header.size()));
    if (kind == Kind::LockedHeaderAway) {
        struct stat st
        {
        };
        if (lstat(header.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            problems.push_back("the header's name in the 0555 folder is no longer a link");
    }
    const bool saved = f == State::New && h == State::New;
    const std::string box = boxes.empty() ? std::string() : boxes[0];
    if (saved && !boxes.empty())
        problems.push_back(zn::Format("saved, yet %zu boxes", boxes.size()));
    if (!saved && boxes.size() != 1)
        problems.push_back(zn::Format("not saved, and %zu boxes", boxes.size()));
    // The box names every file the save left changed (the header by its name beside the frames) and
    // every temporary it left.
    if (!boxes.empty()) {
        if (f != State::Old && box.find(frames) == std::string::npos)
            problems.push_back("the frames changed, yet the box does not name them");
        if (h != State::Old && box.find(header) == std::string::npos)
            problems.push_back("the header changed, yet the box does not name it");
    }
    std::vector<std::string> left;
    for (const auto &[dir, expected] :
         {std::pair<std::string, std::set<std::string>>{t.open, inOpen}, {t.locked, inLocked}})
        for (const std::string &n : zntest::FolderNames(dir))
            if (!expected.count(n)) {
                left.push_back(n);
                if (box.find(dir + n) == std::string::npos)
                    problems.push_back("left on the disk, and not named by the box: " + n);
            }
    for (const std::string &n : zntest::FolderNames(t.tmp))
        problems.push_back("left in TMPDIR: " + n);
    // A box that says nothing changed: every name old, nothing left, the room as it was.
    if (box.find("Nothing on the disk was changed.") != std::string::npos) {
        if (f != State::Old || h != State::Old)
            problems.push_back("the box says nothing changed, yet a file is not old");
        if (after.bfree != before.bfree)
            problems.push_back(
                zn::Format("the box says nothing changed, yet the free room went from %llu to %llu KiB",
                           before.bfree / 1024, after.bfree / 1024));
    }
    if (top && !saved)
        problems.push_back("not saved, though the disk has room to spare");
    std::string lefts;
    for (const std::string &n : left)
        lefts += (lefts.empty() ? "" : ", ") + (n[0] == '~' ? n.substr(0, 4) + "…" : n);
    row += zn::Format(" %s/%s | %zu | %s | %s |", StateText(f), StateText(h), heldHeader.size(),
                      lefts.empty() ? "nothing" : lefts.c_str(), box.empty() ? "none" : tidy(box).c_str());
    for (const std::string &p : problems)
        row += "\n- " + tidy(p);
    t.failures += problems.empty() ? 0 : 1;
    return row + "\n";
}

} // namespace

// On ext2 served by fuse2fs (8 MB, 1 KiB blocks), a sequence of 160 frames and its header saved over
// with 16 frames, the free room swept from none to plenty, each cell judged after the disk is mounted
// again: the frames (and their second link) and the header each old or new, whole; the box names every
// file left changed and every temporary left, and one that says nothing changed leaves the room as it
// was; with room to spare, saved. The sweep runs 10 times over (the server's timing varies).
TEST(SavingOverAFile, ASequenceAndItsHeaderOnAFuseDiskAreOldOrNewAfterARemountOnSmallDisks)
{
    if (const std::string lack = zntest::SmallDiskLacks("fuse2fs"); !lack.empty()) {
        if (zntest::RunningUnderCi() && access("/dev/fuse", F_OK) == 0)
            FAIL() << "the FUSE disk cannot be mounted under CI: " << lack;
        GTEST_SKIP() << "the FUSE disk cannot be mounted: " << lack;
    }
    if (access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here (also under CI, since a container may not offer FUSE)";
    const mode_t umaskBefore = umask(022);
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const auto started = std::chrono::steady_clock::now();
    const std::string out = zntest::RunInChild([&]() -> std::string {
        zntest::SmallDiskAlone disk;
        if (const std::string why = disk.Mount("fuse2fs", scratch.Path(), 8 << 20); !why.empty())
            return why + "\n";
        Table t{disk, scratch.Path() + "tmp/", disk.Root() + "l/", disk.Root() + "w/", {}, {}};
        for (const std::string &dir : {t.tmp, t.locked, t.open})
            if (mkdir(dir.c_str(), 0755) != 0 ||
                chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
                return std::string("set-up failed: no folders: ") + std::strerror(errno) + "\n";
        for (const Kind kind : {Kind::Linked, Kind::Locked, Kind::LockedHeaderAway})
            if (const std::string why = MakePairs(t, kind); !why.empty())
                return why + "\n";
        // Free to the user (the server keeps its reserve apart): none, where even the header's
        // temporary finds no room; the frames refused through 24 KiB; saved from 28 KiB; about 200 KiB;
        // plenty. Each run sweeps it again, the disk's end after the save taking turns by run:
        // unmounted (the server writes what it holds as it ends), or its server killed as a crash would
        // end it, so that only what the save synced is on the disk.
        const std::vector<unsigned long long> sweep = {0, 8, 16, 20, 24, 26, 28, 32, 200, 1024};
        std::string rows;
        for (int run = 1; run <= 10; ++run)
            for (const Kind kind : {Kind::Linked, Kind::Locked, Kind::LockedHeaderAway})
                for (const unsigned long long free : sweep)
                    rows += RunCell(t, kind, run % 2 == 0, free, free == sweep.back(), run);
        chmod(t.locked.c_str(), 0755);
        return rows + zn::Format("# %zu cells failed\n", t.failures);
    });
    umask(umaskBefore);
    if (out.rfind("unavailable: ", 0) == 0)
        GTEST_SKIP() << out;
    std::printf(
        "A sequence of %d frames and its header saved over with %d on fuse2fs, judged after a remount "
        "(uid %u):\n| run | case | disk | free KiB | frames/header | header bytes | left | box |\n"
        "|---|---|---|---|---|---|---|---|\n%s",
        kOldFrames, kNewFrames, static_cast<unsigned>(zntest::OrdinaryUid()), out.c_str());
    std::printf("# %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::string row;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.rfind("| ", 0) == 0)
            row = line;
        else if (line.rfind("- ", 0) == 0)
            ADD_FAILURE() << "in the cell " << row << ": " << line.substr(2);
        else if (line.rfind("# ", 0) != 0)
            ADD_FAILURE() << line;
    }
}

} // namespace sequence_on_fuse_disk_test
