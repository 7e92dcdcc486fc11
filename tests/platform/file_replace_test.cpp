// The one mechanism every save replaces a file with, run as an ordinary user over the table of files
// and folders a user may have made (support/replace_cases), and what it does when it writes in place:
// the file keeps every byte until the new contents are whole and their room taken, and an append
// is taken back.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/staged_copy.h"
#include "support/disk_support.h"
#include "support/file_size_limit.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// New contents of `length` bytes that no block of them repeats.
std::string Fresh(size_t length)
{
    std::string bytes(length, ' ');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return bytes;
}

std::string Save(zn::FileReplacement &file, const std::string &text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size())
        file.Fail(errno);
    return file.Commit() ? std::string() : file.NotSavedText();
}

// A folder of the ordinary user holding `name` with `old` in it, then locked (0555): the file can
// only be written in place.
std::string LockedFolderWith(const zntest::ScratchDir &dir, const std::string &name, const Bytes &old)
{
    const std::string folder = dir.File(name + ".folder/");
    EXPECT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(zntest::WriteFileBytes(folder + name, old));
    EXPECT_EQ(chown(folder.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    EXPECT_EQ(chown((folder + name).c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
    return folder + name;
}

} // namespace

TEST(FileReplacement, TheTableOfFilesAUserMayHave)
{
    zntest::RunReplaceCases(
        {"The replacement (FileReplacement)", "x.dat", "", false, [](const std::string &path) {
             zn::FileReplacement file;
             return file.Begin(path) ? Save(file, "new contents\n") : file.NotSavedText();
         }});
}

TEST(FileReplacement, TheTableOfFilesAUserMayHaveAppendedTo)
{
    zntest::RunReplaceCases(
        {"An append (ReplaceFileWithText)", "x.txt", "", true,
         [](const std::string &path) { return zn::ReplaceFileWithText(path, "a report\n", true); }});
}

// The table again with each case written in place failing on the way (a full disk, a file-size limit):
// nothing of the old file changes.
TEST(FileReplacement, TheTableOfFilesWrittenInPlaceWhenTheSaveFails)
{
    zntest::RunFailingReplaceCases(
        {"The replacement (FileReplacement)", "x.dat", "", false, [](const std::string &path) {
             zn::FileReplacement file;
             return file.Begin(path) ? Save(file, std::string(6000, 'n')) : file.NotSavedText();
         }});
}

// In place the file keeps its bytes, and its length, until its new contents are whole and their room
// is taken: written, flushed, finished, it is still the old file; only Commit writes over it, and
// cuts it to the new length.
TEST(FileReplacement, InPlaceTheFileKeepsItsBytesUntilTheNewContentsAreWhole)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        std::string r;
        {
            zn::FileReplacement file;
            r += file.Begin(path) && file.InPlace() ? "began in place;" : "no;";
        } // abandoned unwritten
        r += zntest::ReadFileBytes(path) == old ? "kept;" : "changed;";
        zn::FileReplacement file;
        if (!file.Begin(path))
            return r + file.NotSavedText();
        r += file.StagedIn() != zn::StagedCopy::Place::None ? "written elsewhere;" : "written over;";
        std::fwrite("short", 1, 5, file.File());
        std::fflush(file.File());
        r += zntest::ReadFileBytes(path) == old ? "kept;" : "changed;";
        r += file.Finish() && zntest::ReadFileBytes(path) == old ? "finished, kept;" : "finish changed;";
        return r + (file.Commit() ? "committed" : file.NotSavedText());
    });
    EXPECT_EQ(out, "began in place;kept;written elsewhere;kept;finished, kept;committed");
    EXPECT_EQ(zntest::ReadFileBytes(path), (Bytes{'s', 'h', 'o', 'r', 't'}));
    chmod(dir.File("x.dat.folder").c_str(), 0755);
}

// Where neither the file's folder nor the user's temporary folder takes a file, the new contents wait
// in memory, and a writer that seeks back over what it wrote (a TIFF directory) finds it there.
TEST(FileReplacement, InPlaceTheNewContentsWaitInMemoryWhereNoFolderTakesThem)
{
    zntest::ScratchDir dir;
    const std::string path = LockedFolderWith(dir, "x.dat", Bytes(3000, 'o'));
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        setenv("TMPDIR", path.c_str(), 1); // a file, not a folder
        zn::FileReplacement file;
        if (!file.Begin(path))
            return file.NotSavedText();
        std::FILE *f = file.File();
        std::fputs("by name", f);
        char back[3] = {};
        if (fseeko(f, 3, SEEK_SET) != 0 || std::fread(back, 1, 2, f) != 2 || fseeko(f, 0, SEEK_SET) != 0)
            return std::string("no seeking back");
        std::fputs("BY", f);
        const std::string where =
            std::string(file.StagedIn() == zn::StagedCopy::Place::Memory ? "in memory;" : "elsewhere;") +
            back + ";";
        return where + (file.Commit() ? "committed" : file.NotSavedText());
    });
    EXPECT_EQ(out, "in memory;na;committed");
    EXPECT_EQ(zntest::ReadFileBytes(path), (Bytes{'B', 'Y', ' ', 'n', 'a', 'm', 'e'}));
    chmod(dir.File("x.dat.folder").c_str(), 0755);
}

// A write that fails in place (a file-size limit, as a full disk) before the last step leaves the old
// file whole, and so does a limit the new length would pass when the room is taken; an append that
// fails is taken back whole. Only a failure while the new contents are written over the old ones
// (the limit lowered once the room is taken, standing for a device that fails) leaves the file
// changed: cut where the writing stopped, and the box says so.
TEST(FileReplacement, AFailureInPlaceChangesNothingUntilTheLastStep)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    std::string out = zntest::RunAsOrdinaryUser([&] {
        zntest::FileSizeLimit limit(1000);
        zn::FileReplacement file;
        return file.Begin(path) ? Save(file, std::string(5000, 'n')) : file.NotSavedText();
    });
    EXPECT_EQ(out, zn::NotSavedText(path, EFBIG));
    EXPECT_EQ(zntest::ReadFileBytes(path), old);

    // 5000 new bytes whole, then a limit set before the room is taken, or once it is taken.
    const auto limitThenCommit = [&](rlim_t bytes, bool roomTaken) {
        return zntest::RunAsOrdinaryUser([&] {
            zn::FileReplacement file;
            if (!file.Begin(path))
                return file.NotSavedText();
            std::fwrite(std::string(5000, 'n').data(), 1, 5000, file.File());
            if (roomTaken ? !file.Finish() : std::fflush(file.File()) != 0)
                return file.NotSavedText();
            zntest::FileSizeLimit limit(bytes);
            return file.Commit() ? std::string("saved") : file.NotSavedText();
        });
    };
    EXPECT_EQ(limitThenCommit(4000, false), zn::NotSavedText(path, EFBIG)); // the new length passes it
    EXPECT_EQ(zntest::ReadFileBytes(path), old);
    out = limitThenCommit(1000, true);
    EXPECT_EQ(out, path + " was not saved whole.\r\n" + zn::WriteFailureReason(EFBIG) +
                       ". It was written in place and holds only what was written before the failure.");
    EXPECT_EQ(zntest::ReadFileBytes(path), Bytes(1000, 'n'));

    chmod(dir.File("x.dat.folder").c_str(), 0755);
    const std::string report = LockedFolderWith(dir, "x.txt", Bytes(500, 'r'));
    out = zntest::RunAsOrdinaryUser([&] {
        zntest::FileSizeLimit limit(600);
        return zn::ReplaceFileWithText(report, std::string(1000, 'a'), true);
    });
    EXPECT_EQ(out, zn::NotSavedText(report, EFBIG));
    EXPECT_EQ(zntest::ReadFileBytes(report), Bytes(500, 'r'));
    chmod(dir.File("x.txt.folder").c_str(), 0755);
}

// A pipe at the name, or a link to one, is refused before anything opens it: no save waits for a
// reader, appends neither.
TEST(FileReplacement, APipeAtTheNameIsRefusedWithoutWaiting)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.File("link").c_str()), 0);
    for (const char *name : {"pipe", "link"}) {
        for (const auto start :
             {zn::FileReplacement::Start::Empty, zn::FileReplacement::Start::OldContents}) {
            zn::FileReplacement file;
            EXPECT_FALSE(file.Begin(dir.File(name), "~zn", start)) << name;
            EXPECT_EQ(file.Error(), ESPIPE) << name;
        }
    }
    EXPECT_EQ(zn::NotSavedText(dir.File("pipe"), ESPIPE),
              dir.File("pipe") +
                  " was not saved.\r\nA pipe or a socket has that name. Nothing on the disk was "
                  "changed.");
    EXPECT_EQ(zntest::FolderNames(dir.Path()), (std::vector<std::string>{"link", "pipe"}));
}

// With a reader holding it open a pipe would take the bytes: it is still refused, whether replaced
// or appended to.
TEST(FileReplacement, APipeWithAReaderIsStillNoFile)
{
    zntest::ScratchDir dir;
    const std::string pipe = dir.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const bool append : {false, true})
        EXPECT_EQ(zn::ReplaceFileWithText(pipe, "text", append), zn::NotSavedText(pipe, ESPIPE)) << append;
    close(reader);
}

// A dangling link's file is made where the link points, by the rename of a whole temporary: a
// replacement abandoned makes nothing, so the link dangles as it did.
TEST(FileReplacement, AnAbandonedSaveThroughADanglingLinkMakesNothing)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(symlink("made.dat", dir.File("x.dat").c_str()), 0);
    {
        zn::FileReplacement file;
        ASSERT_TRUE(file.Begin(dir.File("x.dat")));
        std::fputs("never whole", file.File());
        EXPECT_EQ(access(dir.File("made.dat").c_str(), F_OK), -1); // made only whole, by the rename
    }
    EXPECT_EQ(zntest::FolderNames(dir.Path()), std::vector<std::string>{"x.dat"});
    zn::FileReplacement file;
    ASSERT_TRUE(file.Begin(dir.File("x.dat")));
    EXPECT_EQ(Save(file, "made"), "");
    EXPECT_EQ(zntest::ReadFileBytes(dir.File("made.dat")), (Bytes{'m', 'a', 'd', 'e'}));
    struct stat st
    {
    };
    ASSERT_EQ(lstat(dir.File("x.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A staged copy whose disk fills hands what it holds to the next place and goes on: beside the file,
// then the user's temporary folder, then memory. Every byte arrives, seeks back included, and the
// places left keep nothing. Small tmpfs disks, mounted where only a child of root's sees them.
TEST(FileReplacement, AStagedCopyThatFillsItsDiskMovesOnWithEveryByte)
{
    if (geteuid() != 0) {
        if (zntest::RunningUnderCi())
            FAIL() << "needs root to mount small disks";
        GTEST_SKIP() << "needs root to mount small disks";
    }
    zntest::ScratchDir dir;
    const std::string beside = dir.File("beside/"), tmp = dir.File("tmp/");
    ASSERT_EQ(mkdir(beside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    Bytes bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    for (const bool tmpHasRoom : {true, false}) {
        const std::string out = zntest::RunInChild([&] {
            if (!zntest::MountsOfItsOwn() || mount("tmpfs", beside.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                mount("tmpfs", tmp.c_str(), "tmpfs", 0, tmpHasRoom ? "size=1m" : "size=32k") != 0)
                return std::string("no small disks");
            setenv("TMPDIR", tmp.c_str(), 1);
            zn::StagedCopy copy;
            if (!copy.Open(beside, "~t"))
                return std::string("not opened");
            std::string r = copy.Where() == zn::StagedCopy::Place::BesideTheFile ? "beside;" : "elsewhere;";
            std::FILE *f = copy.Stream();
            // The first bytes go in last, after a seek back, as a writer that fills in a header does.
            if (fseeko(f, 100, SEEK_SET) != 0 ||
                std::fwrite(bytes.data() + 100, 1, bytes.size() - 100, f) != bytes.size() - 100 ||
                fseeko(f, 0, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, 100, f) != 100 ||
                !copy.CloseStream())
                return r + "not written: " + std::strerror(errno);
            r += copy.Where() == zn::StagedCopy::Place::TempFolder ? "temporary folder;"
                 : copy.Where() == zn::StagedCopy::Place::Memory   ? "memory;"
                                                                   : "still beside;";
            Bytes back(bytes.size());
            r += copy.Length() == static_cast<off_t>(bytes.size()) &&
                         zn::ReadAllAt(copy.Fd(), reinterpret_cast<char *>(back.data()), back.size(), 0) &&
                         back == bytes
                     ? "whole;"
                     : "not whole;";
            r += zntest::FolderNames(beside).empty() ? "" : "left beside;";
            copy.Remove();
            r += zntest::FolderNames(beside).empty() && zntest::FolderNames(tmp).empty() ? "gone" : "left";
            return r;
        });
        EXPECT_EQ(out, tmpHasRoom ? "beside;temporary folder;whole;gone" : "beside;memory;whole;gone");
    }
}

// The staged copy's stream against a plain file: the same seeks, tells, reads and writes, in the same
// order, give the same answers and the same bytes. Glibc keeps a position of its own for a stream,
// which a written custom stream left behind: a seek relative to it after a read-ahead landed where
// the last flush began.
TEST(StagedCopy, TheStreamBehavesAsAFileDoes)
{
    enum Op { Write, Seek, Tell, Read, Flush };
    struct Step
    {
        Op op;
        long a = 0;     // bytes to write or read, or the seek's offset
        int whence = 0; // of a seek
    };
    std::vector<std::pair<const char *, std::vector<Step>>> table = {
        {"a write, a seek back, a short write, then a seek to where it is",
         {{Write, 4000},
          {Seek, 100, SEEK_SET},
          {Write, 11},
          {Seek, 0, SEEK_CUR},
          {Tell},
          {Write, 1},
          {Tell}}},
        {"a header filled in last",
         {{Seek, 100, SEEK_SET},
          {Write, 9000},
          {Seek, 0, SEEK_SET},
          {Write, 100},
          {Seek, 0, SEEK_END},
          {Tell}}},
        {"reads back between writes",
         {{Write, 5000},
          {Seek, 10, SEEK_SET},
          {Read, 20},
          {Tell},
          {Write, 30},
          {Seek, -10, SEEK_CUR},
          {Read, 40},
          {Tell},
          {Seek, 0, SEEK_END},
          {Write, 3},
          {Tell}}},
        {"seeks past the end and back",
         {{Write, 10},
          {Seek, 5000, SEEK_SET},
          {Write, 10},
          {Seek, -6000, SEEK_CUR},
          {Tell},
          {Seek, -20, SEEK_END},
          {Read, 100},
          {Tell}}},
        {"a tell in the middle of buffered writes",
         {{Write, 4095},
          {Tell},
          {Write, 2},
          {Tell},
          {Seek, 4090, SEEK_SET},
          {Write, 3},
          {Seek, 2, SEEK_CUR},
          {Write, 1},
          {Flush},
          {Tell},
          {Read, 10},
          {Tell}}},
    };
    // A seeded random walk of the same operations, as a further row.
    std::vector<Step> walk;
    unsigned state = 12345;
    const auto next = [&state](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int i = 0; i < 400; ++i) {
        const Op op = static_cast<Op>(next(5));
        if (op == Seek) {
            const int whence = static_cast<int>(next(3));
            walk.push_back({Seek, whence == SEEK_SET ? long(next(20000)) : long(next(8000)) - 4000, whence});
        } else {
            walk.push_back({op, long(next(op == Write ? 6000 : 3000))});
        }
    }
    table.emplace_back("a random walk", walk);

    zntest::ScratchDir dir;
    for (const auto &[name, steps] : table) {
        SCOPED_TRACE(name);
        zn::StagedCopy copy;
        ASSERT_TRUE(copy.Open(dir.Path(), "~t"));
        std::FILE *plain = std::fopen(dir.File("plain").c_str(), "w+b");
        ASSERT_NE(plain, nullptr);
        std::FILE *staged = copy.Stream();
        unsigned char fill = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            SCOPED_TRACE(zn::Format("step %zu", i));
            std::string a, b;
            switch (s.op) {
            case Write: {
                const std::string bytes(static_cast<size_t>(s.a), static_cast<char>(++fill));
                a = std::to_string(std::fwrite(bytes.data(), 1, bytes.size(), plain));
                b = std::to_string(std::fwrite(bytes.data(), 1, bytes.size(), staged));
                break;
            }
            case Seek:
                a = std::to_string(fseeko(plain, s.a, s.whence));
                b = std::to_string(fseeko(staged, s.a, s.whence));
                break;
            case Tell:
                a = std::to_string(ftello(plain));
                b = std::to_string(ftello(staged));
                break;
            case Read: {
                std::string x(static_cast<size_t>(s.a), '\0'), y = x;
                x.resize(std::fread(x.data(), 1, x.size(), plain));
                y.resize(std::fread(y.data(), 1, y.size(), staged));
                a = x;
                b = y;
                // A read that reaches the end leaves both streams at their end-of-file state; a
                // seek clears it, as a writer would before writing again.
                fseeko(plain, 0, SEEK_CUR);
                fseeko(staged, 0, SEEK_CUR);
                break;
            }
            case Flush:
                a = std::to_string(std::fflush(plain));
                b = std::to_string(std::fflush(staged));
                break;
            }
            ASSERT_EQ(b, a);
        }
        ASSERT_EQ(std::fclose(plain), 0);
        ASSERT_TRUE(copy.CloseStream());
        const Bytes want = zntest::ReadFileBytes(dir.File("plain"));
        Bytes got(static_cast<size_t>(copy.Length()));
        ASSERT_TRUE(zn::ReadAllAt(copy.Fd(), reinterpret_cast<char *>(got.data()), got.size(), 0));
        EXPECT_EQ(got, want);
    }
}

// A write that fails in the staged copy for a reason no other place cures (a file-size limit) fails
// as it would on a file: a short count, errno, the stream in error and never taken for whole, and no
// byte read from past the writer's buffer. The writer's bytes end at a page that is not mapped, so a
// read past them kills the child and fails the test. Sizes below, at and above the stream's buffer.
TEST(StagedCopy, AFailedWriteReadsNothingPastTheWritersBuffer)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    for (const size_t size : {size_t(100), size_t(4096), size_t(30000)}) {
        for (const rlim_t limit : {rlim_t(0), rlim_t(2048)}) {
            SCOPED_TRACE(
                zn::Format("%zu bytes a write, limit %llu", size, static_cast<unsigned long long>(limit)));
            const size_t writes = 8000 / size + 2; // well past the limit
            const std::string out = zntest::RunAsOrdinaryUser([&] {
                const long page = sysconf(_SC_PAGESIZE);
                const size_t span = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
                                    static_cast<size_t>(page);
                auto *map =
                    static_cast<char *>(mmap(nullptr, span + static_cast<size_t>(page),
                                             PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
                if (map == MAP_FAILED || mprotect(map + span, static_cast<size_t>(page), PROT_NONE) != 0)
                    return std::string("no guarded buffer");
                char *bytes = map + span - size; // ends where the unmapped page begins
                std::memset(bytes, 'n', size);
                zntest::FileSizeLimit cap(limit ? limit : RLIM_INFINITY);
                zn::FileReplacement file;
                if (!file.Begin(path))
                    return file.NotSavedText();
                size_t written = 0;
                for (size_t i = 0; i < writes && written == size * i; ++i) {
                    errno = 0;
                    written += std::fwrite(bytes, 1, size, file.File());
                }
                if (written != writes * size)
                    file.Fail(errno);
                std::string r = zn::Format("%s;", written == writes * size ? "all written" : "short");
                return r + (file.Commit() ? "saved" : file.NotSavedText());
            });
            if (limit) {
                EXPECT_EQ(out, "short;" + zn::NotSavedText(path, EFBIG));
                EXPECT_EQ(zntest::ReadFileBytes(path), old);
            } else {
                EXPECT_EQ(out, "all written;saved");
                EXPECT_EQ(zntest::ReadFileBytes(path), Bytes(writes * size, 'n'));
                ASSERT_TRUE(zntest::WriteFileBytes(path, old));
            }
            EXPECT_EQ(zntest::FolderNames(dir.File("x.dat.folder/")), std::vector<std::string>{"x.dat"});
        }
    }
    chmod(dir.File("x.dat.folder").c_str(), 0755);
}

// A stream in error is never committed, even where its writer missed the failed write.
TEST(StagedCopy, AStreamInErrorIsNeverCommitted)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    // The writer ignores the count, and may even clear the stream's error before it goes on.
    for (const char *after : {"nothing", "clearerr", "rewind"}) {
        SCOPED_TRACE(after);
        const std::string out = zntest::RunAsOrdinaryUser([&] {
            zn::FileReplacement file;
            if (!file.Begin(path))
                return file.NotSavedText();
            {
                zntest::FileSizeLimit cap(1024);
                const std::string bytes(5000, 'n');
                std::fwrite(bytes.data(), 1, bytes.size(), file.File());
                std::fflush(file.File());
            }
            if (std::string(after) == "clearerr")
                std::clearerr(file.File());
            if (std::string(after) == "rewind")
                std::rewind(file.File());
            std::fputs("more", file.File());
            return file.Commit() ? std::string("saved") : file.NotSavedText();
        });
        EXPECT_EQ(out, zn::NotSavedText(path, EFBIG));
        EXPECT_EQ(zntest::ReadFileBytes(path), old);
    }
    chmod(dir.File("x.dat.folder").c_str(), 0755);
}

// The rename replaces only the file that was opened: a file put at the name while the new contents
// were written is left alone, and the save is refused with its reason.
TEST(FileReplacement, AFilePutAtTheNameMeanwhileIsNotReplaced)
{
    zntest::ScratchDir dir;
    const std::string path = dir.File("x.dat");
    ASSERT_TRUE(zntest::WriteFileBytes(path, Bytes(100, 'o')));
    zn::FileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_FALSE(file.InPlace());
    std::fputs("new contents", file.File());
    ASSERT_TRUE(zntest::WriteFileBytes(dir.File("other"), Bytes(50, 'x')));
    ASSERT_EQ(std::rename(dir.File("other").c_str(), path.c_str()), 0);
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.NotSavedText(),
              path + " was not saved.\r\nThe file changed while it was being saved. Another program "
                     "changed it meanwhile: this save left nothing of its own in it.");
    EXPECT_EQ(zntest::ReadFileBytes(path), Bytes(50, 'x'));
    EXPECT_EQ(zntest::FolderNames(dir.Path()), std::vector<std::string>{"x.dat"});
}

// What a refused save's box says the disk holds besides the file: the room it kept, a modification time
// not set back, a temporary it would not remove, each told once, in one sentence; a temporary is told
// of a file that changed too.
TEST(FileReplacement, ARefusalsBoxTellsAllTheDiskKept)
{
    const std::string head = "/d/x.bmp was not saved.\r\nNo space left on the disk. ";
    zn::replace::Outcome out;
    out.error = ENOSPC;
    EXPECT_EQ(zn::NotSavedText("/d/x.bmp", out), head + "Nothing on the disk was changed.");
    out.strays = {"/d/~hdrAbCdEf"};
    EXPECT_EQ(zn::NotSavedText("/d/x.bmp", out),
              head +
                  "The file is as it was, but the disk would not remove the save's temporary /d/~hdrAbCdEf.");
    out.strays.push_back("/d/~yuv012345");
    EXPECT_EQ(zn::NotSavedText("/d/x.bmp", out),
              head + "The file is as it was, but the disk would not remove the save's temporaries "
                     "/d/~hdrAbCdEf and /d/~yuv012345.");
    out.strays.pop_back();
    out.roomKept = 4096;
    out.timeChanged = true;
    EXPECT_EQ(
        zn::NotSavedText("/d/x.bmp", out),
        head + "The file is as it was, but the disk kept 4 KiB that the save took and would not give back, "
               "its modification time could not be set back, and the disk would not remove the save's "
               "temporary /d/~hdrAbCdEf.");
    out.strays.clear();
    EXPECT_EQ(
        zn::NotSavedText("/d/x.bmp", out),
        head + "The file is as it was, but the disk kept 4 KiB that the save took and would not give back, "
               "and its modification time could not be set back.");
    out = {};
    out.error = ENOSPC;
    out.left = zn::FileLeft::CutShort;
    out.strays = {"/d/~hdrAbCdEf"};
    EXPECT_EQ(
        zn::NotSavedText("/d/x.bmp", out),
        "/d/x.bmp was not saved whole.\r\nNo space left on the disk. It was written in place and holds only "
        "what was written before the failure. Also, the disk would not remove the save's temporary "
        "/d/~hdrAbCdEf.");
}

// The small disk mounted, and the ordinary user's temporary folder ("tmp/" in scratch, off the disk)
// made: "" or why not.
std::string MountWithTemporaryFolder(zntest::SmallDiskAlone &disk, const std::string &fileSystem,
                                     const std::string &scratch)
{
    if (const std::string why = disk.Mount(fileSystem, scratch); !why.empty())
        return why;
    const std::string tmp = scratch + "tmp/";
    if (mkdir(tmp.c_str(), 0700) != 0 ||
        chown(tmp.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
        return std::string("set-up failed: no temporary folder: ") + std::strerror(errno);
    return "";
}

// The file and its folder made the ordinary user's, the file only writable where writeOnly, and a save of
// it kept in place: a second hard link (linked), or a folder that takes no new file; then the disk synced,
// and the file looked at (st). "" or why not.
std::string GivenToTheUser(const std::string &root, const std::string &dir, const std::string &file,
                           bool linked, struct stat &st, bool writeOnly = false)
{
    if (chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
        (writeOnly && chmod(file.c_str(), 0200) != 0) ||
        (linked ? link(file.c_str(), (dir + "second").c_str()) : chmod(dir.c_str(), 0555)) != 0)
        return std::string("set-up failed: ") + std::strerror(errno);
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = rootFd >= 0 && syncfs(rootFd) == 0;
    if (rootFd >= 0)
        close(rootFd);
    if (!synced || stat(file.c_str(), &st) != 0)
        return std::string("set-up failed: the disk could not be synced: ") + std::strerror(errno);
    return std::string();
}

// On ext4 that gives room in clusters (bigalloc, 64 KiB) a file holds whole clusters, though the disk
// tells a block of 4 KiB: on a full disk, new contents that fit the clusters the old file holds are
// written over it, as the user's own dd of them would be, and contents that need one cluster more are
// refused with the old file whole. Each file is written in place (a second hard link, a folder that
// takes no new file) or appended to (a file root made append-only), saved by the ordinary user with a
// temporary folder off the disk, and read back once the disk is mounted again.
TEST(FileReplacement, OnAFullDiskOfClustersWhatFitsTheFilesClustersIsSaved)
{
    std::string lack = zntest::SmallDiskLacks("ext4_bigalloc");
    if (lack.empty() && !zntest::HaveTool("chattr"))
        lack = "chattr is not installed (e2fsprogs)";
    if (!lack.empty()) {
        if (zntest::RunningUnderCi())
            FAIL() << "the ext4 disk with clusters cannot be made under CI: " << lack;
        GTEST_SKIP() << "the ext4 disk with clusters cannot be made: " << lack;
    }
    enum Kind { HardLink, LockedFolder, AppendOnly };
    const char *const saved = "saved; new", *const refused = "refused, nothing changed; old";
    const struct
    {
        const char *name;
        Kind kind;
        size_t oldLength, newLength; // appended: the bytes added
        const char *expected;
    } cells[] = {
        {"18,000 bytes over 10,000 in one cluster, hard-linked", HardLink, 10000, 18000, saved},
        {"30,000 bytes over 10,000 in one cluster, hard-linked", HardLink, 10000, 30000, saved},
        {"30,000 bytes over 10,000 in one cluster, in a 0555 folder", LockedFolder, 10000, 30000, saved},
        {"120,000 bytes over 70,000 in two clusters, hard-linked", HardLink, 70000, 120000, saved},
        {"6,000 bytes over 70,000 in two clusters, in a 0555 folder", LockedFolder, 70000, 6000, saved},
        {"20,000 bytes appended to 10,000 in one cluster, append-only", AppendOnly, 10000, 20000, saved},
        {"70,000 bytes over 10,000 in one cluster, hard-linked", HardLink, 10000, 70000, refused},
        {"140,000 bytes over 70,000 in two clusters, in a 0555 folder", LockedFolder, 70000, 140000, refused},
        {"60,000 bytes appended to 10,000 in one cluster, append-only", AppendOnly, 10000, 60000, refused},
    };
    zntest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string out = zntest::RunInChild([&]() -> std::string {
        zntest::SmallDiskAlone disk;
        const std::string tmp = scratch.Path() + "tmp/";
        if (const std::string why = MountWithTemporaryFolder(disk, "ext4_bigalloc", scratch.Path());
            !why.empty())
            return why;
        // Every old file first, then root fills the disk to its last cluster.
        std::vector<std::string> files;
        for (const auto &c : cells) {
            const std::string dir = disk.Root() + std::to_string(files.size()) + "/", file = dir + "x.dat";
            struct stat st
            {
            };
            if (mkdir(dir.c_str(), 0755) != 0 || !zntest::WriteFileBytes(file, Bytes(c.oldLength, 'o')) ||
                chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                (c.kind == HardLink && link(file.c_str(), (dir + "second").c_str()) != 0) ||
                (c.kind == LockedFolder && chmod(dir.c_str(), 0555) != 0) ||
                (c.kind == AppendOnly && zntest::Run("chattr +a " + zntest::ShellQuote(file)) != 0) ||
                stat(file.c_str(), &st) != 0)
                return std::string("set-up failed: ") + std::strerror(errno);
            if (static_cast<off_t>(st.st_blocks) * 512 !=
                (static_cast<off_t>(c.oldLength) + 65535) / 65536 * 65536)
                return zn::Format(
                    "set-up failed: the old file of %zu bytes holds %lld bytes, not whole clusters",
                    c.oldLength, static_cast<long long>(st.st_blocks) * 512);
            // The cluster, as the save learns it from what the file holds.
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const off_t unit = zn::replace::AllocationUnit(fd, st, 4096);
            close(fd);
            if (unit != 65536)
                return zn::Format("the cluster of a file of %zu bytes is taken for %lld bytes", c.oldLength,
                                  static_cast<long long>(unit));
            files.push_back(file);
        }
        if (!disk.Fill())
            return "set-up failed: the disk is not full";
        std::vector<std::string> boxes;
        for (size_t i = 0; i < files.size(); ++i)
            boxes.push_back(zntest::RunAsOrdinaryUser([&] {
                setenv("TMPDIR", tmp.c_str(), 1);
                if (cells[i].kind == AppendOnly)
                    return zn::ReplaceFileWithText(files[i], Fresh(cells[i].newLength), true);
                zn::FileReplacement file;
                return file.Begin(files[i]) ? Save(file, Fresh(cells[i].newLength)) : file.NotSavedText();
            }));
        if (const std::string why = disk.Remount(); !why.empty())
            return "the disk could not be mounted again: " + why;
        const auto readAll = [](const std::string &path) {
            const Bytes bytes = zntest::ReadFileBytes(path);
            return std::string(bytes.begin(), bytes.end());
        };
        std::string rows;
        for (size_t i = 0; i < files.size(); ++i) {
            const auto &c = cells[i];
            const std::string &box = boxes[i], file = files[i], dir = file.substr(0, file.rfind('/') + 1);
            const std::string old(c.oldLength, 'o'), now = readAll(file);
            // An append names the room it needs past the end: here its clusters, one of 64 KiB.
            const std::string noRoom =
                file + " was not saved.\r\nNo space left on the disk. " +
                (c.kind == AppendOnly
                     ? "Adding to the file where it lies needs about 64 KiB free past its end. "
                       "Save it under another name or in another folder, or free that room. "
                     : "") +
                "Nothing on the disk was changed.";
            const std::string wanted = (c.kind == AppendOnly ? old : "") + Fresh(c.newLength);
            rows += std::string(c.name) + ": " +
                    (box.empty()     ? "saved"
                     : box == noRoom ? "refused, nothing changed"
                                     : "BOX " + box) +
                    "; " +
                    (now == wanted ? "new"
                     : now == old  ? "old"
                                   : zn::Format("%zu other bytes", now.size()));
            if (c.kind == HardLink && readAll(dir + "second") != now)
                rows += "; its second link holds other bytes";
            for (const std::string &name : zntest::FolderNames(dir))
                if (name[0] == '~')
                    rows += "; a temporary was left: " + name;
            rows += "\n";
            chmod(dir.c_str(), 0755);
        }
        return rows;
    });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << out;
        GTEST_SKIP() << out;
    }
    std::string expected;
    for (const auto &c : cells)
        expected += std::string(c.name) + ": " + c.expected + "\n";
    EXPECT_EQ(out, expected);
}

namespace {

// Grows fd by `bytes` at its end: reserved where the disk reserves (no written room left behind a
// cache that writes late), else written.
bool GrowBy(int fd, off_t bytes)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return false;
    if (fallocate(fd, 0, st.st_size, bytes) == 0)
        return true;
    if (errno != EOPNOTSUPP)
        return false;
    const std::vector<char> filler(static_cast<size_t>(bytes), 'f');
    return pwrite(fd, filler.data(), filler.size(), st.st_size) == bytes;
}

// Root's file "full" that SmallDiskAlone::Fill made, cut until the ordinary user has a few blocks more
// than `room` free (a long file's cut frees blocks of its map too), then root's empty "full.fine", made
// before the disk filled, grown or cut until the user has exactly `room`: its few blocks need no map of
// their own. False where it cannot be done.
bool LeaveFree(const std::string &root, off_t room)
{
    const int full = open((root + "full").c_str(), O_RDWR | O_CLOEXEC);
    const int fine = open((root + "full.fine").c_str(), O_RDWR | O_CLOEXEC);
    struct statvfs disk
    {
    };
    const auto freeNow = [&] {
        return fsync(full) == 0 && fsync(fine) == 0 && syncfs(full) == 0 && fstatvfs(full, &disk) == 0
                   ? static_cast<off_t>(disk.f_bavail * disk.f_frsize)
                   : -1;
    };
    bool exact = false;
    for (int round = 0; full >= 0 && fine >= 0 && round < 32 && !exact; ++round) {
        const off_t free = freeNow(), block = static_cast<off_t>(disk.f_frsize);
        struct stat fullSt
        {
        }, fineSt{};
        if (free < 0 || fstat(full, &fullSt) != 0 || fstat(fine, &fineSt) != 0)
            break;
        exact = free == room;
        const bool done =
            exact                     ? true
            : free > room + 8 * block ? GrowBy(full, free - room - 4 * block)
            : free < room - fineSt.st_size
                ? ftruncate(full, std::max<off_t>(0, fullSt.st_size - (room + 4 * block - free))) == 0
            : free > room ? GrowBy(fine, free - room)
                          : ftruncate(fine, fineSt.st_size - (room - free)) == 0;
        if (!done)
            break;
    }
    if (full >= 0)
        close(full);
    if (fine >= 0)
        close(fine);
    return exact;
}

} // namespace

// A refused append names the room it needs past the file's end, and that room takes it: on a full
// disk an append to a hard-linked file of the ordinary user's is refused naming the room, then saved
// with exactly that much free to the user, read back once the disk is mounted again. Besides the new
// blocks, the room holds what the disk takes or holds back for the file's map: on xfs a block for each
// level its tree of extents may reach, held back while it reserves (even for lines that fit the old
// last block); on ext2 the indirect blocks the map gains, exactly; through fuse2fs those and a write
// request's worth, which it wants free for each write (also where it took the reservation and then
// refuses the write, with the room the new blocks need free); on ext4 nothing, exactly.
TEST(FileReplacement, ARefusedAppendNamesTheRoomThatTakesIt)
{
    constexpr long long kSavedFull = -1, kEnough = 0;
    const struct
    {
        const char *disk, *name;
        size_t added;  // to 10,000 bytes
        long long kib; // the room the refusal names, where it is exact; kEnough: only that it suffices
        long long freeKib = 0; // left free to the user at the first try; 0: none
    } cells[] = {
        {"xfs", "20,480 bytes", 20480, kEnough},
        {"xfs", "1,782,579 bytes", 1782579, kEnough},
        {"xfs", "200 bytes into the old last block", 200, kSavedFull},
        {"ext2", "20,480 bytes, an indirect block", 20480, 21},
        {"ext2", "1,782,579 bytes, double-indirect blocks", 1782579, 1749},
        {"ext2", "200 bytes into the old last block", 200, kSavedFull},
        {"fuse2fs", "20,480 bytes", 20480, kEnough},
        {"fuse2fs", "1,782,579 bytes", 1782579, kEnough},
        {"fuse2fs", "20,480 bytes, the room for them reserved, then the write refused", 20480, kEnough, 21},
        {"ext4", "20,480 bytes", 20480, 20},
        {"ext4", "1,782,579 bytes", 1782579, 1740},
        {"ext4", "200 bytes into the old last block", 200, kSavedFull},
    };
    const size_t oldLength = 10000;
    std::string got, expected, skipped;
    for (const std::string disk : {"xfs", "ext2", "fuse2fs", "ext4"}) {
        SCOPED_TRACE(disk);
        std::vector<size_t> mine;
        for (size_t i = 0; i < std::size(cells); ++i)
            if (cells[i].disk == disk)
                mine.push_back(i);
        zntest::ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string out = zntest::RunInChild([&]() -> std::string {
            zntest::SmallDiskAlone small;
            const std::string tmp = scratch.Path() + "tmp/";
            if (const std::string why = MountWithTemporaryFolder(small, disk, scratch.Path()); !why.empty())
                return why;
            std::vector<std::string> files;
            for (size_t i : mine) {
                const std::string dir = small.Root() + std::to_string(i) + "/", file = dir + "x.txt";
                if (mkdir(dir.c_str(), 0755) != 0 || !zntest::WriteFileBytes(file, Bytes(oldLength, 'o')) ||
                    chown(dir.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                    chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
                    link(file.c_str(), (dir + "second").c_str()) != 0)
                    return std::string("set-up failed: ") + std::strerror(errno);
                files.push_back(file);
            }
            const auto append = [&](size_t k) {
                return zntest::RunAsOrdinaryUser([&] {
                    setenv("TMPDIR", tmp.c_str(), 1);
                    return zn::ReplaceFileWithText(files[k], Fresh(cells[mine[k]].added), true);
                });
            };
            std::string rows;
            for (size_t k = 0; k < mine.size(); ++k) {
                const auto &c = cells[mine[k]];
                // xfs keeps back from any write the blocks its map may need: root's leave those free.
                struct statvfs room
                {
                };
                if (!zntest::WriteFileBytes(small.Root() + "full.fine", Bytes()) ||
                    (!small.Fill() && (statvfs(small.Root().c_str(), &room) != 0 || room.f_bavail > 8)))
                    return "set-up failed: the disk is not full";
                if (c.freeKib > 0 && !LeaveFree(small.Root(), c.freeKib * 1024))
                    return "set-up failed: the room to leave free could not be left";
                const std::string box = append(k);
                long long kib = -1;
                if (const size_t at = box.find("about "); at != std::string::npos)
                    kib = std::strtoll(box.c_str() + at + 6, nullptr, 10);
                const std::string refusal =
                    files[k] + " was not saved.\r\nNo space left on the disk. " +
                    zn::Format("Adding to the file where it lies needs about %lld KiB free past its end. ",
                               kib) +
                    "Save it under another name or in another folder, or free that room. Nothing on the disk "
                    "was changed.";
                std::printf("%s, %s: %s\n", disk.c_str(), c.name,
                            kib > 0 ? zn::Format("the refusal names %lld KiB", kib).c_str()
                                    : "no room named");
                rows += std::string(c.name) + ": ";
                if (box.empty()) {
                    rows += "saved on the full disk";
                } else if (kib <= 0 || box != refusal) {
                    rows += "BOX " + box;
                } else {
                    rows += c.kib > 0 && kib != c.kib ? zn::Format("refused naming %lld KiB", kib)
                                                      : std::string("refused naming the room");
                    if (!LeaveFree(small.Root(), kib * 1024))
                        rows += "; that room could not be left free";
                    else if (const std::string again = append(k); !again.empty())
                        rows += "; with that room free: BOX " + again;
                    else
                        rows += "; saved with that room free";
                }
                small.Unfill();
                unlink((small.Root() + "full.fine").c_str());
                rows += "\n";
            }
            if (const std::string why = small.Remount(); !why.empty())
                return "the disk could not be mounted again: " + why;
            std::string held;
            for (size_t k = 0; k < mine.size(); ++k) {
                const Bytes now = zntest::ReadFileBytes(files[k]);
                const std::string text(now.begin(), now.end());
                const std::string dir = files[k].substr(0, files[k].rfind('/') + 1);
                held += std::string(cells[mine[k]].name) + ": " +
                        (text == std::string(oldLength, 'o') + Fresh(cells[mine[k]].added) ? "new"
                         : text == std::string(oldLength, 'o')                             ? "old"
                                                               : zn::Format("%zu other bytes", text.size())) +
                        (zntest::ReadFileBytes(dir + "second") == now ? "" : "; its second link differs") +
                        "\n";
            }
            return rows + held;
        });
        if (out.rfind("unavailable: ", 0) == 0) {
            // No /dev/fuse is skipped under CI too: a container may simply not offer it.
            if (zntest::RunningUnderCi() && out.find("/dev/fuse") == std::string::npos)
                ADD_FAILURE() << out;
            skipped += disk + ": " + out + "\n";
            continue;
        }
        got += disk + ":\n" + out;
        std::string rows, held;
        for (size_t i : mine) {
            const auto &c = cells[i];
            rows += std::string(c.name) + ": " +
                    (c.kib == kSavedFull ? "saved on the full disk"
                                         : "refused naming the room; saved with that room free") +
                    "\n";
            held += std::string(c.name) + ": new\n";
        }
        expected += disk + ":\n" + rows + held;
    }
    EXPECT_EQ(got, expected);
    if (got.empty())
        GTEST_SKIP() << skipped;
}

namespace {

// An old file (a picture's worth of 'o' by default) of the ordinary user's in a folder that takes no
// new file, on a small disk of the type made for the test, saved over as that user by `save` (given the
// file's path and the disk's root, with TMPDIR off the disk and HOME where `home` says: "" off the
// disk too). Returns "unavailable: ..." or the save's rows, then what `held` (given the file's path)
// says once the disk has been unmounted and mounted again, what it holds then read from the disk.
std::string OnLockedFolderOf(const std::string &type, bool homeOnDisk,
                             const std::function<std::string(const std::string &, const std::string &)> &save,
                             const std::string &name = "x.bmp", const Bytes &old = Bytes(45289, 'o'),
                             const std::function<std::string(const std::string &)> &held = nullptr)
{
    zntest::ScratchDir scratch;
    chmod(scratch.Path().c_str(), 0755);
    return zntest::RunInChild([&]() -> std::string {
        zntest::SmallDiskAlone disk;
        if (const std::string why = disk.Mount(type, scratch.Path()); !why.empty())
            return why;
        const std::string tmp = scratch.Path() + "tmp/", dir = disk.Root() + "f/", home = disk.Root() + "u/";
        const std::string file = dir + name;
        for (const std::string &d : {tmp, dir, home})
            if (mkdir(d.c_str(), 0700) != 0 ||
                chown(d.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
                return std::string("set-up failed: ") + std::strerror(errno);
        if (!zntest::WriteFileBytes(file, old) ||
            chown(file.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0 ||
            chmod(dir.c_str(), 0555) != 0)
            return std::string("set-up failed: ") + std::strerror(errno);
        // The old file on the disk before the save: this disk's alone, not every disk of the machine's
        // (other tests' too, whose writeback a busy machine may take long over).
        const int rootFd = open(disk.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = rootFd >= 0 && syncfs(rootFd) == 0;
        if (rootFd >= 0)
            close(rootFd);
        if (!synced)
            return std::string("set-up failed: the disk could not be synced: ") + std::strerror(errno);
        const std::string rows = zntest::RunAsOrdinaryUser([&] {
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("HOME", (homeOnDisk ? home : tmp).c_str(), 1);
            unsetenv("XDG_CACHE_HOME");
            unsetenv("XDG_RUNTIME_DIR");
            return save(file, disk.Root());
        });
        if (!held || rows.rfind("unavailable: ", 0) == 0)
            return rows;
        const std::string why = disk.Remount();
        return rows + (why.empty() ? held(file) : "; the disk could not be mounted again: " + why);
    });
}

off_t FreeOf(const std::string &dir)
{
    struct statvfs room
    {
    };
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool read = fd >= 0 && syncfs(fd) == 0 && fstatvfs(fd, &room) == 0;
    if (fd >= 0)
        close(fd);
    return read ? static_cast<off_t>(room.f_bavail * room.f_frsize) : -1;
}

std::string
OnLockedFolderOfBtrfs(bool homeOnDisk,
                      const std::function<std::string(const std::string &, const std::string &)> &save)
{
    return OnLockedFolderOf("btrfs", homeOnDisk, save);
}

void SkipWithout(const std::string &type)
{
    const std::string lack = zntest::SmallDiskLacks(type);
    if (lack.empty())
        return;
    if (zntest::RunningUnderCi())
        FAIL() << "the " << type << " disk cannot be made under CI: " << lack;
    GTEST_SKIP() << "the " << type << " disk cannot be made: " << lack;
}

void SkipWithoutBtrfs()
{
    SkipWithout("btrfs");
}

} // namespace

// Another program of the user writes 432 KiB to the same disk while a save whose new contents wait in
// the file itself is taken back (its partner failed): the box counts only what the save kept, as the
// disk tells it once the other's file is taken off, never the other's writes.
TEST(FileReplacement, ARefusalWhoseNewContentsWaitedInTheFileCountsOnlyWhatItKeptOnRealDisks)
{
    SkipWithoutBtrfs();
    const std::string out =
        OnLockedFolderOfBtrfs(false, [](const std::string &file, const std::string &root) {
            const off_t before = FreeOf(root);
            zn::FileReplacement r;
            if (!r.Begin(file))
                return "not begun: " + r.NotSavedText();
            const std::string fresh = Fresh(57654);
            if (std::fwrite(fresh.data(), 1, fresh.size(), r.File()) != fresh.size() || !r.Finish())
                return "not finished: " + r.NotSavedText();
            const bool inFile = r.StagedIn() != zn::StagedCopy::Place::None; // a copy off the disk
            const std::string other = root + "u/other";
            if (!zntest::WriteFileBytes(other, Bytes(432 << 10, 'x')))
                return std::string("the other program could not write");
            r.Fail(EDQUOT);
            r.Abandon();
            struct stat st
            {
            };
            stat(other.c_str(), &st);
            const off_t lost = before - FreeOf(root) - static_cast<off_t>(st.st_blocks) * 512;
            return zn::Format(
                "waited in the file: %s; kept %lld KiB of the %lld the disk lost; %s", inFile ? "yes" : "no",
                static_cast<long long>(r.RoomKept() / 1024), static_cast<long long>(lost / 1024),
                r.NotSavedText().find("432") == std::string::npos ? "the box leaves the other's out"
                                                                  : "the box counts the other's");
        });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << out;
        GTEST_SKIP() << out;
    }
    std::printf("%s\n", out.c_str());
    long long kept = -1, lost = -1;
    const size_t at = out.find("kept ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "kept %lld KiB of the %lld", &kept, &lost), 2) << out;
    EXPECT_EQ(out.substr(0, 26), "waited in the file: yes; k") << out;
    EXPECT_LE(kept, std::max(lost, 0ll) + 4) << out;
    EXPECT_GE(kept, lost) << out;
    EXPECT_NE(out.find("the box leaves the other's out"), std::string::npos) << out;
}

// btrfs refuses a clone between two files it cannot share blocks between (EINVAL, as for files that
// differ in keeping checksums): the new contents then wait in the file itself and are cloned within
// it, whether they waited in a file of their own in the home folder or in the file from the start.
// Where the disk refuses that clone too, or the file cannot be read for one (the user may only write
// it), the save is refused, the file old, and the box gives the reason in words, never "Invalid
// argument". A save that makes more than 400 calls that change the disk is taken for one that never
// ends: every call past them fails (EIO), and its box then tells that instead.
TEST(FileReplacement, ACloneRefusedOutrightIsFollowedByTheNewContentsWaitingInTheFileOnRealDisks)
{
    constexpr unsigned kMostCalls = 400;
    SkipWithoutBtrfs();
    struct Case
    {
        const char *name;
        bool homeOnDisk;
        bool everyClone; // the clone within the file refused too
        const char *expected;
        bool writeOnly = false;
    };
    const Case cases[] = {
        {"the new contents in the home folder", true, false, "saved; new"},
        {"the new contents in the file", false, false, "saved; new"},
        {"every clone refused", true, true, "refused in words; old"},
        {"every clone refused, the new contents in the file", false, true, "refused in words; old"},
        {"a file the user may only write", true, false, "refused in words; old", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = OnLockedFolderOf(
            "btrfs", c.homeOnDisk,
            [&c](const std::string &file, const std::string &root) {
                struct stat disk
                {
                };
                stat(root.c_str(), &disk);
                if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty())
                    return "unavailable: " + why;
                if (c.writeOnly && chmod(file.c_str(), 0200) != 0)
                    return std::string("set-up failed: no write-only file");
                zntest::CallFault refused{"FICLONERANGE", "x.bmp", EINVAL};
                refused.fromAnother = !c.everyClone;
                zntest::StartCounting({refused, {"", "", EIO, 0, kMostCalls}});
                zn::FileReplacement r;
                const std::string fresh = Fresh(57654);
                std::string said = r.Begin(file) ? Save(r, fresh) : r.NotSavedText();
                const zntest::CountedCalls counted = zntest::StopCounting();
                const bool failed = counted.failed;
                if (!said.empty())
                    said = said.find(file + " was not saved.") != std::string::npos &&
                                   said.find("clone") != std::string::npos &&
                                   said.find(zn::WriteFailureReason(EINVAL)) == std::string::npos
                               ? "refused in words"
                               : "the box: " + said;
                return (said.empty() ? std::string("saved") : said) +
                       (failed || !c.homeOnDisk ? "" : " (no clone was refused)") +
                       (counted.calls.size() > kMostCalls
                            ? zn::Format(" (still saving after %u calls)", kMostCalls)
                            : "");
            },
            "x.bmp", Bytes(45289, 'o'),
            [](const std::string &file) {
                const std::string fresh = Fresh(57654);
                const Bytes now = zntest::ReadFileBytes(file);
                return std::string("; ") + (now == Bytes(fresh.begin(), fresh.end()) ? "new"
                                            : now == Bytes(45289, 'o')               ? "old"
                                                                                     : "other bytes");
            });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                FAIL() << out;
            GTEST_SKIP() << out;
        }
        EXPECT_EQ(out, c.expected);
    }
}

// While a save writes a file in place, a second save of it is refused at once and changes nothing; an
// append waits its turn and lands after the first save's contents; once the first has ended, the file
// takes saves again. An append waits 5 s at most: behind a save that holds the file 8 s, it is refused
// as another save's, and the file holds that save's contents alone. (Judged by what the append ends
// as, never by a clock: an append that waited on lands once the first ends.)
TEST(FileReplacement, ASecondSaveOfAFileBeingWrittenInPlaceIsRefusedAtOnce)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.txt", old);
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        zn::FileReplacement first;
        if (!first.Begin(path))
            return first.NotSavedText();
        std::fputs("the first save", first.File());
        std::string r;
        const std::string box = zn::ReplaceFileWithText(path, "the second save", false);
        r += box.find(path + " was not saved.\r\nAnother save is writing the file at this moment. Nothing "
                             "on the disk was changed.") != std::string::npos
                 ? "refused;"
                 : "the box: " + box + ";";
        r += zntest::ReadFileBytes(path) == old ? "kept;" : "changed;";
        // The first ends while an append waits for it.
        std::string firstSaid;
        std::thread ending([&] {
            usleep(300000);
            firstSaid = first.Commit() ? "the first saved;" : first.NotSavedText();
        });
        const std::string appended = zn::ReplaceFileWithText(path, ", an append", true);
        ending.join();
        r += firstSaid + (appended.empty() ? "appended;" : "the append's box: " + appended + ";");
        r += zn::ReplaceFileWithText(path, "a later save", false).empty() ? "a later saved;"
                                                                          : "refused later;";
        zn::FileReplacement slow;
        if (!slow.Begin(path))
            return r + slow.NotSavedText();
        std::fputs("a slow save", slow.File());
        std::string slowSaid;
        std::thread slowEnding([&] {
            sleep(8);
            slowSaid = slow.Commit() ? "the slow saved;" : slow.NotSavedText();
        });
        const std::string late = zn::ReplaceFileWithText(path, ", a late append", true);
        slowEnding.join();
        return r + slowSaid +
               (late.find(path +
                          " was not saved.\r\nAnother save is writing the file at this moment. Nothing "
                          "on the disk was changed.") != std::string::npos
                    ? "a late append refused"
                : late.empty() ? "a late append landed after the slow save"
                               : "the late append's box: " + late);
    });
    EXPECT_EQ(out,
              "refused;kept;the first saved;appended;a later saved;the slow saved;a late append refused");
    const std::string slowSave = "a slow save";
    EXPECT_EQ(zntest::ReadFileBytes(path), Bytes(slowSave.begin(), slowSave.end()));
    chmod(dir.File("x.txt.folder").c_str(), 0755);
}

// Another program's lock on the file (a reader's shared flock, an exclusive one, a POSIX lock over the
// whole file, an open-file-description lock) holds back none of the program's saves written in place:
// a replacement and an append are both saved whole, as they were before the program locked its own.
TEST(FileReplacement, AnotherProgramsLockHoldsBackNoSave)
{
    struct Lock
    {
        const char *name;
        std::function<bool(int)> take;
    };
    const auto posix = [](int cmd) {
        return [cmd](int fd) {
            struct flock l
            {
            };
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            return fcntl(fd, cmd, &l) == 0;
        };
    };
    const Lock locks[] = {
        {"flock shared", [](int fd) { return flock(fd, LOCK_SH) == 0; }},
        {"flock exclusive", [](int fd) { return flock(fd, LOCK_EX) == 0; }},
        {"POSIX lock", posix(F_SETLK)},
        {"open-file-description lock", posix(F_OFD_SETLK)},
    };
    std::string rows, expected;
    for (const Lock &lock : locks) {
        zntest::ScratchDir dir;
        const std::string path = LockedFolderWith(dir, "x.txt", Bytes(3000, 'o'));
        int ready[2], release[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        const pid_t other = fork();
        if (other == 0) {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char said = fd >= 0 && lock.take(fd) ? 'y' : 'n';
            (void)!write(ready[1], &said, 1);
            char byte;
            (void)!read(release[0], &byte, 1);
            _exit(0);
        }
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1);
        const std::string out =
            said != 'y' ? std::string("the lock was not taken") : zntest::RunAsOrdinaryUser([&] {
                const std::string a = zn::ReplaceFileWithText(path, "new", false);
                const std::string b = zn::ReplaceFileWithText(path, ", more", true);
                return (a.empty() ? std::string("saved") : "BOX " + a) + ", " +
                       (b.empty() ? std::string("appended") : "BOX " + b);
            });
        (void)!write(release[1], "r", 1);
        waitpid(other, nullptr, 0);
        for (const int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
        const Bytes now = zntest::ReadFileBytes(path);
        rows += std::string(lock.name) + ": " + out + "; " +
                (std::string(now.begin(), now.end()) == "new, more" ? "whole" : "other bytes") + "\n";
        expected += std::string(lock.name) + ": saved, appended; whole\n";
        chmod(dir.File("x.txt.folder").c_str(), 0755);
    }
    EXPECT_EQ(rows, expected);
}

namespace {

// Text of `length` bytes in numbered lines, each naming its save.
std::string Lines(size_t length, const std::string &whose)
{
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += zn::Format("%s save, line %05d\n", whose.c_str(), line);
    text.resize(length);
    return text;
}

// What a save run in a child process said, held at one of its disk calls while this process acted.
struct HeldSave
{
    bool held = false; // the call was reached within 30 s and waited while `meanwhile` ran
    std::string said;  // what `stage` or `save` returned, or "unavailable: ..." where calls cannot be watched
};

// Saves a file on the disk `disk` in a child process: `stage` runs first (a box where it fails), then
// `save` with the disk's calls counted and `hold` held. `meanwhile` runs here once the call is held, or
// once the child has gone on without it (told which); then the call goes on, or fails where one of
// `faults` fails it, and the child's word is read.
HeldSave RunHeldSave(dev_t disk, zntest::CallFault hold, const std::function<std::string()> &stage,
                     const std::function<std::string()> &save,
                     const std::function<void(bool held)> &meanwhile,
                     const std::vector<zntest::CallFault> &faults = {})
{
    HeldSave out;
    int held[2], result[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0 || pipe2(result, O_CLOEXEC) != 0) {
        out.said = std::string("set-up failed: ") + std::strerror(errno);
        return out;
    }
    const pid_t saver = fork();
    if (saver == 0) {
        close(held[1]);
        close(result[0]);
        std::string said = stage();
        if (!said.empty()) {
        } else if (const std::string why = hold.call.find("read") != std::string::npos
                                               ? zntest::WatchDiskCallsAndReads(disk)
                                               : zntest::WatchDiskCalls(disk);
                   !why.empty()) {
            said = "unavailable: " + why;
        } else {
            hold.heldFd = held[0];
            std::vector<zntest::CallFault> all = {hold};
            all.insert(all.end(), faults.begin(), faults.end());
            zntest::StartCounting(all);
            said = save();
            zntest::StopCounting();
        }
        (void)!write(result[1], said.data(), said.size());
        _exit(0);
    }
    close(held[0]);
    close(result[1]);
    pollfd waiting{held[1], POLLIN, 0};
    char byte = 0;
    out.held = poll(&waiting, 1, 30000) == 1 && read(held[1], &byte, 1) == 1;
    meanwhile(out.held);
    (void)!send(held[1], "r", 1, MSG_NOSIGNAL); // the child may have ended without the call
    char buf[4096];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;)
        out.said.append(buf, static_cast<size_t>(n));
    close(result[0]);
    close(held[1]);
    waitpid(saver, nullptr, 0);
    return out;
}

} // namespace

// Two of the program's processes save one text file at once (60,000 bytes in a folder that takes no
// new file, the new contents waiting in the home folder on the disk): the first, of 95,696 bytes, is
// held by a slow disk between its clone and its cut, and the second, of 29,693, comes meanwhile. The
// file ends as one save's whole contents, and the save that did not land says so: the second is told
// that another save is writing the file, and nothing changed.
TEST(FileReplacement, TwoSavesOfOneFileAtOnceEndAsOneOfThemWholeOnRealDisks)
{
    SkipWithoutBtrfs();
    const std::string first = Lines(95696, "the first"), second = Lines(29693, "the second");
    const std::string out = OnLockedFolderOf(
        "btrfs", true,
        [&](const std::string &file, const std::string &) -> std::string {
            struct stat disk
            {
            };
            if (stat(file.c_str(), &disk) != 0)
                return std::string("set-up failed: ") + std::strerror(errno);
            std::string secondSaid;
            // The first cut of any file after the clone: the copy's, before the file's own.
            const HeldSave run = RunHeldSave(
                disk.st_dev, zntest::CallFault{"ftruncate", "", 0, 1}, [] { return std::string(); },
                [&] { return zn::ReplaceFileWithText(file, first, false); },
                [&](bool) { secondSaid = zn::ReplaceFileWithText(file, second, false); });
            const bool wasHeld = run.held;
            const std::string &firstSaid = run.said;
            if (firstSaid.rfind("unavailable: ", 0) == 0)
                return firstSaid;
            const auto said = [&](const std::string &box) {
                return box.empty() ? "saved"
                       : box.find("Another save is writing the file at this moment. Nothing on the disk "
                                  "was changed.") != std::string::npos
                           ? "refused, another save writing"
                           : "the box: " + zntest::TableCell(box);
            };
            return std::string(wasHeld ? "" : "(the first was never held) ") + "first " + said(firstSaid) +
                   "; second " + said(secondSaid);
        },
        "x.txt", Bytes(60000, 'o'),
        [&](const std::string &file) {
            const Bytes now = zntest::ReadFileBytes(file);
            return std::string("; the file holds ") +
                   (now == Bytes(first.begin(), first.end())     ? "the first's contents"
                    : now == Bytes(second.begin(), second.end()) ? "the second's contents"
                                                                 : "other bytes");
        });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << out;
        GTEST_SKIP() << out;
    }
    EXPECT_EQ(out, "first saved; second refused, another save writing; the file holds the first's contents");
}

// Another program of the user appends lines to a file while the program saves it in place (a folder
// that takes no new file), on btrfs, xfs and ext4, each sync of the file slowed so that lines land
// between the cut and the check of the file's length. No box names a disk error that did not happen:
// a save is saved, or told to have met a file that changed while it was saved; the file begins with
// the new contents whole, unless the box says only that another program changed it (a clone that the
// moved length made fail).
TEST(FileReplacement, AppendsByAnotherProgramDuringASaveNameNoDiskErrorOnRealDisks)
{
    for (const std::string type : {"btrfs", "xfs", "ext4"}) {
        SCOPED_TRACE(type);
        SkipWithout(type);
        const std::string out = OnLockedFolderOf(
            type, true,
            [&](const std::string &file, const std::string &) -> std::string {
                struct stat disk
                {
                };
                if (stat(file.c_str(), &disk) != 0)
                    return std::string("set-up failed: ") + std::strerror(errno);
                const pid_t other = fork();
                if (other == 0) {
                    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    for (int line = 0; fd >= 0; ++line) {
                        const std::string text = zn::Format("appended by another program, line %06d\n", line);
                        (void)!write(fd, text.data(), text.size());
                        usleep(1000);
                    }
                    _exit(0);
                }
                if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty()) {
                    kill(other, SIGKILL);
                    waitpid(other, nullptr, 0);
                    return "unavailable: " + why;
                }
                zntest::CallFault slow{"fsync", "x.txt", 0};
                slow.holdMs = 20;
                std::string rows;
                bool nothingOwn = false, claimsNothing = false;
                for (int save = 0; save < 10; ++save) {
                    const std::string text = Lines(40000 + 3000 * static_cast<size_t>(save), "this");
                    zntest::StartCounting({slow});
                    const std::string box = zn::ReplaceFileWithText(file, text, false);
                    zntest::StopCounting();
                    const Bytes now = zntest::ReadFileBytes(file);
                    const bool begins =
                        now.size() >= text.size() && std::equal(text.begin(), text.end(), now.begin());
                    rows += box.empty() ? "saved"
                            : box.find(zn::WriteFailureReason(EAGAIN)) != std::string::npos &&
                                    box.find(zn::WriteFailureReason(EIO)) == std::string::npos
                                ? "changed meanwhile"
                                : "the box: " + zntest::TableCell(box);
                    // A box that says another program changed the file claims nothing of its contents;
                    // one that says the save left nothing of its own (lines appended before it wrote
                    // past the old end, which it does not write over) claims the file holds no byte of it.
                    // One that says how many bytes of the save's it still holds claims no more than those.
                    claimsNothing = box.find("Another program cut or wrote it") != std::string::npos ||
                                    box.find("bytes that this save wrote") != std::string::npos;
                    nothingOwn = box.find("this save left nothing of its own in it") != std::string::npos;
                    rows += begins || claimsNothing ? "\n"
                            : nothingOwn            ? ", this save leaving nothing of its own in it\n"
                                                    : ", yet the file does not begin with the new contents\n";
                }
                if (nothingOwn || claimsNothing)
                    rows += "the last save left nothing of its own in the file, or claims nothing of it\n";
                kill(other, SIGKILL);
                waitpid(other, nullptr, 0);
                return rows;
            },
            "x.txt", Bytes(50000, 'o'),
            [](const std::string &file) {
                const std::string last = Lines(40000 + 3000 * 9, "this");
                const Bytes now = zntest::ReadFileBytes(file);
                return now.size() >= last.size() && std::equal(last.begin(), last.end(), now.begin())
                           ? std::string("after a remount, the last save's contents first\n")
                           : std::string("after a remount, not the last save's contents first\n");
            });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                FAIL() << out;
            GTEST_SKIP() << out;
        }
        std::printf("%s:\n%s", type.c_str(), out.c_str());
        // Where the last save wrote nothing, or its box claims nothing of what the file holds (its first
        // write past the old end landed after another program's lines, which it cannot cut off), the file
        // after the remount need not begin with its contents.
        const bool lastLeftNothing =
            out.find("the last save left nothing of its own in the file, or claims nothing of it\n") !=
            std::string::npos;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string row = out.substr(at, end - at);
            EXPECT_TRUE(row == "saved" || row == "changed meanwhile" ||
                        row == "changed meanwhile, this save leaving nothing of its own in it" ||
                        row == "the last save left nothing of its own in the file, or claims nothing of it" ||
                        row == "after a remount, the last save's contents first" ||
                        (lastLeftNothing && row == "after a remount, not the last save's contents first"))
                << row;
        }
    }
}

// Another program of the user changes the file while the program saves it in place (a folder that
// takes no new file), at a step held until it has: it cuts the file short while btrfs syncs before the
// old blocks the clone replaces are read; on ext4 it appends to the file while the cut back of a save
// taken back once whole is synced (as a sequence's header is taken back when its frames fail), empties
// it just before that cut back (which then lengthens it again, with zeros where its bytes were), and
// appends to it or cuts it short while the last sync of a save holds it at its new length; it writes
// over the lines an append put at the file's end, once they are synced and before they are read back;
// it cuts the file to 20,000 bytes once a save's last sync is done, before what it wrote is read back
// (ext4, xfs, btrfs), and the file stays so: not lengthened to the end of a block.
// On btrfs with the home folder off the disk, whose new contents wait in the file itself past its old
// end, it appends past them once they are written, before their sync: the save then finds the file
// longer than it left it (or its sync fails, EIO, and the save is taken back), and cuts nothing off.
// No call fails but that sync: each box tells a file that changed while it was saved, never an I/O
// error it did not meet, and what the file holds without a cut that the disk refused; an appended line
// is still in the file once the disk is mounted again.
TEST(FileReplacement, ALengthAnotherProgramChangesDuringASaveIsToldAsAChangeOnRealDisks)
{
    enum class Step { Finish, Commit, TakenBack }; // the step whose call is held
    // What the other program does: appends a line, cuts the file to 1,000 bytes or to nothing, or
    // writes a line over the file's last bytes.
    enum class Does { Appends, Cuts, Empties, WritesOverItsEnd };
    struct Case
    {
        const char *name;
        const char *type;
        Step step;
        const char *held; // the call held, on the file
        Does does;
        const char *says;       // what the file holds, in the box's words
        const char *refusedCut; // the words of the same where the disk refused a cut
        bool append = false;    // the save appends its lines
        const char *after = ""; // the call held is the first after this one (CallFault::after)
        bool inFile = false;    // the home folder off the disk: the new contents wait in the file
        int fails = 0;          // the call held then fails with this error
        off_t cutTo = 0;        // Does::Cuts: to this many bytes (0: 1,000), and the file must stay so
    };
    const Case cases[] = {
        {"cut short while its old blocks are read", "btrfs", Step::Finish, "syncfs", Does::Cuts, "", ""},
        {"appended to while a save taken back is cut back", "ext4", Step::TakenBack, "fsync", Does::Appends,
         "Another program changed it meanwhile, and it still holds ",
         "that the disk would not let it cut off"},
        {"emptied just before a save taken back cuts it back", "ext4", Step::TakenBack, "ftruncate",
         Does::Empties, "Another program cut or wrote it while it was written in place", ""},
        {"appended to at its new length", "ext4", Step::Commit, "fsync", Does::Appends,
         "It was written in place: it holds the new contents with more bytes after them.",
         "could not be cut"},
        {"cut short at its new length", "ext4", Step::Commit, "fsync", Does::Cuts,
         "It was written in place and is now shorter than its new contents.", "could not be cut"},
        {"its appended lines written over before they are read back", "ext4", Step::Commit, "pread",
         Does::WritesOverItsEnd, "Another program cut or wrote it while it was written in place", "", true,
         "fsync x.txt"},
        {"appended to past its new contents waiting in it", "btrfs", Step::Finish, "fsync", Does::Appends,
         "Another program changed it meanwhile, and it still holds ", "", false, "", true},
        {"appended to past its new contents waiting in it, their sync failing", "btrfs", Step::Finish,
         "fsync", Does::Appends, "Another program changed it meanwhile, and it may still hold up to ", "",
         false, "", true, EIO},
        {"cut to 20,000 bytes once synced, before it is read back", "ext4", Step::Commit, "pread", Does::Cuts,
         "Another program cut or wrote it while it was written in place", "", false, "fsync x.txt", false, 0,
         20000},
        {"cut to 20,000 bytes once synced, before it is read back", "xfs", Step::Commit, "pread", Does::Cuts,
         "Another program cut or wrote it while it was written in place", "", false, "fsync x.txt", false, 0,
         20000},
        {"cut to 20,000 bytes once synced, before it is read back", "btrfs", Step::Commit, "pread",
         Does::Cuts, "Another program cut or wrote it while it was written in place", "", false,
         "fsync x.txt", false, 0, 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + c.name);
        SkipWithout(c.type);
        const std::string fresh = Lines(60000, "this");
        const std::string line = "written by another program\n";
        const std::string out = OnLockedFolderOf(
            c.type, c.type == std::string("btrfs") && !c.inFile,
            [&](const std::string &file, const std::string &) -> std::string {
                struct stat disk
                {
                };
                if (stat(file.c_str(), &disk) != 0)
                    return std::string("set-up failed: ") + std::strerror(errno);
                zn::FileReplacement r; // the child's
                std::string changed;
                zntest::CallFault hold{c.held, "x.txt", 0, 1};
                hold.after = c.after;
                const HeldSave run = RunHeldSave(
                    disk.st_dev, hold,
                    [&] {
                        return r.Begin(file, "~zn",
                                       c.append ? zn::FileReplacement::Start::OldContents
                                                : zn::FileReplacement::Start::Empty) &&
                                       std::fwrite(fresh.data(), 1, fresh.size(), r.File()) == fresh.size() &&
                                       (c.step == Step::Finish || r.Finish())
                                   ? std::string()
                                   : "not staged: " + r.NotSavedText();
                    },
                    [&] {
                        if (c.step == Step::TakenBack)
                            r.Abandon();
                        return c.step != Step::TakenBack && r.Commit() ? std::string("saved")
                                                                       : r.NotSavedText();
                    },
                    [&](bool held) {
                        if (!held)
                            return;
                        const int fd = open(file.c_str(),
                                            O_WRONLY | O_CLOEXEC | (c.does == Does::Appends ? O_APPEND : 0));
                        struct stat st
                        {
                        };
                        const auto whole = [&](ssize_t n) { return n == static_cast<ssize_t>(line.size()); };
                        bool done = false;
                        switch (c.does) {
                        case Does::Appends:
                            done = fd >= 0 && whole(write(fd, line.data(), line.size()));
                            break;
                        case Does::Cuts:
                        case Does::Empties:
                            done = truncate(file.c_str(), c.does != Does::Cuts ? 0
                                                          : c.cutTo            ? c.cutTo
                                                                               : 1000) == 0;
                            break;
                        case Does::WritesOverItsEnd:
                            done = fd >= 0 && fstat(fd, &st) == 0 &&
                                   whole(pwrite(fd, line.data(), line.size(),
                                                st.st_size - static_cast<off_t>(line.size())));
                            break;
                        }
                        if (!done)
                            changed =
                                std::string(" (the other program failed: ") + std::strerror(errno) + ")";
                        if (fd >= 0)
                            close(fd);
                    },
                    c.fails ? std::vector<zntest::CallFault>{{c.held, "x.txt", c.fails, 1}}
                            : std::vector<zntest::CallFault>{});
                const bool wasHeld = run.held;
                const std::string &said = run.said;
                if (said.rfind("unavailable: ", 0) == 0)
                    return said;
                const bool told =
                    said.find(zn::WriteFailureReason(c.fails ? c.fails : EAGAIN)) != std::string::npos &&
                    (c.fails || said.find(zn::WriteFailureReason(EIO)) == std::string::npos) &&
                    said.find(c.says) != std::string::npos &&
                    (!*c.refusedCut || said.find(c.refusedCut) == std::string::npos);
                return std::string(wasHeld ? "" : "(never held) ") +
                       (told ? "told as changed meanwhile" : "the box: " + zntest::TableCell(said)) + changed;
            },
            "x.txt", Bytes(50000, 'o'),
            [&](const std::string &file) {
                const Bytes now = zntest::ReadFileBytes(file);
                // Never lengthened past the cut, nor cut below it.
                if (c.cutTo > 0)
                    return now == Bytes(fresh.begin(), fresh.begin() + c.cutTo)
                               ? std::string("; it stays as cut")
                               : zn::Format("; %zu bytes, the first %zu of the new contents", now.size(),
                                            zntest::CommonPrefix(now, Bytes(fresh.begin(), fresh.end())));
                if (c.does != Does::Appends)
                    return std::string();
                return std::search(now.begin(), now.end(), line.begin(), line.end()) != now.end()
                           ? std::string("; its line stays")
                           : zn::Format("; its line is gone (%zu bytes)", now.size());
            });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                FAIL() << out;
            GTEST_SKIP() << out;
        }
        EXPECT_EQ(out, c.does == Does::Appends ? "told as changed meanwhile; its line stays"
                       : c.cutTo > 0           ? "told as changed meanwhile; it stays as cut"
                                               : "told as changed meanwhile");
    }
}

namespace {

// Where the file's map (FIEMAP) says its data ends; -1 where it does not say.
off_t MappedTo(const std::string &file)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<char> buf(sizeof(fiemap) + 256 * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buf.data());
    map->fm_length = ~0ULL;
    map->fm_extent_count = 256;
    const bool mapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0)
        close(fd);
    if (!mapped || map->fm_mapped_extents == 0)
        return -1;
    const fiemap_extent &last = map->fm_extents[map->fm_mapped_extents - 1];
    return static_cast<off_t>(last.fe_logical + last.fe_length);
}

} // namespace

// Holes a disk makes of its own accord, never a cut of another program's: ZFS keeps an all-zero record
// of 128 KiB as a hole the moment it is written and keeps no extent map (the saving thread's disk
// answers as ZFS does), and ext4 and xfs show room reserved and never written as data while its pages
// are cached and as a hole once they are dropped. On ext4, btrfs and xfs, as the ordinary user, a
// hard-linked file or one in a folder that takes no new file (0555), the user's folders off the disk:
// new contents that hold an all-zero record are saved whole; a save whose sync fails (EIO) over an old
// file that holds one, or over one of 1 MiB reserved whole and written only in its first and last 64
// KiB, read once, whose pages are dropped while its sync is held (as memory pressure would), leaves the
// old contents whole and tells only the disk's error. A file the user may only write (0200), which the
// save cannot read back, whose map (FIEMAP) lists the new contents' first 320 KiB alone on ext4 and xfs,
// is saved whole all the same: a map is no word of a cut. Each file read back once the disk is mounted
// again.
TEST(FileReplacement, AHoleTheDiskMakesOfItsOwnIsNoCutOfAnotherProgramsOnRealDisks)
{
    constexpr size_t kK = 1024, kRecord = 128 * kK;
    enum class Old { Plain, ZeroRecord, ReservedInParts };
    struct Cell
    {
        const char *name;
        const char *type;
        bool linked; // a second hard link; else a folder that takes no new file
        bool asZfs;
        Old old;
        size_t oldLength, newLength;
        bool newZeroRecord; // the new contents' second record all zeros
        const char *fails;  // the call that fails (EIO), "" for none
        bool dropPages;     // the file's pages dropped while that call is held
        const char *expected;
        off_t mapEndsAt = -1;   // the map answered with no extent from here on (AnswerMapEndingAt)
        bool writeOnly = false; // the file the user's to write, not to read (0200)
    };
    const char *const saved = "saved; new", *const refused = "refused for the disk's error; old";
    const Cell cells[] = {
        {"ZFS: a zero record in the new contents, hard-linked", "ext4", true, true, Old::Plain, 300 * kK,
         400 * kK, true, "", false, saved},
        {"ZFS: a zero record in the new contents, in a 0555 folder", "ext4", false, true, Old::Plain,
         300 * kK, 400 * kK, true, "", false, saved},
        {"ZFS: a zero record in the new contents, hard-linked", "btrfs", true, true, Old::Plain, 300 * kK,
         400 * kK, true, "", false, saved},
        {"ZFS: a zero record in the new contents, in a 0555 folder", "btrfs", false, true, Old::Plain,
         300 * kK, 400 * kK, true, "", false, saved},
        {"ZFS: a zero record in the old file, hard-linked, the sync failing", "ext4", true, true,
         Old::ZeroRecord, 400 * kK, 500 * kK, false, "fdatasync", false, refused},
        {"ZFS: a zero record in the old file, in a 0555 folder, the sync failing", "ext4", false, true,
         Old::ZeroRecord, 400 * kK, 500 * kK, false, "fdatasync", false, refused},
        {"ZFS: a zero record in the old file, in a 0555 folder, the sync failing", "btrfs", false, true,
         Old::ZeroRecord, 400 * kK, 500 * kK, false, "fsync", false, refused},
        {"room reserved, its pages dropped, hard-linked, the sync failing", "ext4", true, false,
         Old::ReservedInParts, 1024 * kK, 1088 * kK, false, "fdatasync", true, refused},
        {"room reserved, its pages dropped, hard-linked, the sync failing", "xfs", true, false,
         Old::ReservedInParts, 1024 * kK, 1088 * kK, false, "fdatasync", true, refused},
        {"a map of the new contents' first 320 KiB alone, a file the user may only write, in a 0555 folder",
         "ext4", false, false, Old::Plain, 300 * kK, 400 * kK, false, "", false, saved, 320 * kK, true},
        {"a map of the new contents' first 320 KiB alone, a file the user may only write, in a 0555 folder",
         "xfs", false, false, Old::Plain, 300 * kK, 400 * kK, false, "", false, saved, 320 * kK, true},
    };
    const auto oldOf = [&](const Cell &c) {
        Bytes old(c.oldLength, 'o');
        if (c.old == Old::ZeroRecord)
            std::fill(old.begin() + kRecord, old.begin() + 2 * kRecord, 0);
        if (c.old == Old::ReservedInParts)
            std::fill(old.begin() + 64 * kK, old.end() - 64 * kK, 0);
        return old;
    };
    const auto newOf = [&](const Cell &c) {
        std::string fresh = Fresh(c.newLength);
        if (c.newZeroRecord)
            std::fill(fresh.begin() + kRecord, fresh.begin() + 2 * kRecord, '\0');
        return fresh;
    };
    std::string rows, expected;
    for (const std::string type : {"ext4", "btrfs", "xfs"}) {
        SCOPED_TRACE(type);
        SkipWithout(type);
        zntest::ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string out = zntest::RunInChild([&]() -> std::string {
            zntest::SmallDiskAlone disk;
            if (const std::string why = disk.Mount(type, scratch.Path()); !why.empty())
                return why;
            const std::string tmp = scratch.Path() + "tmp/";
            if (mkdir(tmp.c_str(), 0700) != 0 ||
                chown(tmp.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()) != 0)
                return std::string("set-up failed: no temporary folder: ") + std::strerror(errno);
            std::string table;
            for (size_t i = 0; i < std::size(cells); ++i) {
                const Cell &c = cells[i];
                if (c.type != type)
                    continue;
                const std::string dir = disk.Root() + std::to_string(i) + "/", file = dir + "x.dat";
                const Bytes old = oldOf(c);
                const int fd = mkdir(dir.c_str(), 0755) == 0
                                   ? open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640)
                                   : -1;
                bool made = fd >= 0;
                // Reserved whole, then written only in its first and last 64 KiB: the rest stays room
                // reserved, which reads as zeros.
                if (made && c.old == Old::ReservedInParts)
                    made =
                        fallocate(fd, 0, 0, static_cast<off_t>(old.size())) == 0 &&
                        zn::WriteAllAt(fd, reinterpret_cast<const char *>(old.data()), 64 * kK, 0) &&
                        zn::WriteAllAt(fd, reinterpret_cast<const char *>(old.data()) + old.size() - 64 * kK,
                                       64 * kK, static_cast<off_t>(old.size() - 64 * kK));
                else if (made)
                    made = zn::WriteAllAt(fd, reinterpret_cast<const char *>(old.data()), old.size(), 0);
                made = made && fsync(fd) == 0;
                if (fd >= 0)
                    close(fd);
                if (!made)
                    return table + "set-up failed: " + std::strerror(errno);
                struct stat st
                {
                };
                if (const std::string why = GivenToTheUser(disk.Root(), dir, file, c.linked, st, c.writeOnly);
                    !why.empty())
                    return table + why;
                // Read once: the reserved room's pages are cached, and the disk tells it as data.
                if (c.old == Old::ReservedInParts) {
                    const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                    const bool asData = zntest::ReadFileBytes(file) == old && held >= 0 &&
                                        lseek(held, 0, SEEK_HOLE) == static_cast<off_t>(old.size());
                    if (held >= 0)
                        close(held);
                    if (!asData)
                        return table + "set-up failed: " + type +
                               " tells reserved room whose pages are cached as a hole";
                }
                const std::string fresh = newOf(c);
                const std::string said = zntest::RunAsOrdinaryUser([&] {
                    setenv("TMPDIR", tmp.c_str(), 1);
                    setenv("HOME", tmp.c_str(), 1);
                    unsetenv("XDG_CACHE_HOME");
                    unsetenv("XDG_RUNTIME_DIR");
                    const auto save = [&] {
                        zntest::AnswerHolesAsZfs(c.asZfs);
                        zntest::AnswerMapEndingAt(c.mapEndsAt);
                        zn::FileReplacement r;
                        std::string box = r.Begin(file) ? Save(r, fresh) : r.NotSavedText();
                        // The map the save saw, asked again: short of a file longer than it.
                        struct stat now
                        {
                        };
                        if (c.mapEndsAt >= 0 && stat(file.c_str(), &now) == 0 && now.st_size > c.mapEndsAt &&
                            MappedTo(file) != c.mapEndsAt)
                            box = "(the map was answered whole) " + box;
                        return box;
                    };
                    const zntest::CallFault fails{c.fails, "x.dat", EIO, 1};
                    if (c.dropPages) {
                        bool dropped = false;
                        const HeldSave run = RunHeldSave(
                            st.st_dev, {c.fails, "x.dat", 0, 1}, [] { return std::string(); }, save,
                            [&](bool held) {
                                const int fd = held ? open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
                                dropped = fd >= 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
                                if (fd >= 0)
                                    close(fd);
                            },
                            {fails});
                        return (dropped ? "" : "(its pages were not dropped at the call) ") + run.said;
                    }
                    if (const std::string why = zntest::WatchDiskCalls(st.st_dev); !why.empty())
                        return "unavailable: " + why;
                    zntest::StartCounting(*c.fails ? std::vector<zntest::CallFault>{fails}
                                                   : std::vector<zntest::CallFault>{});
                    const std::string box = save();
                    const bool failed = zntest::StopCounting().failed;
                    return *c.fails && !failed ? "(the call never failed) " + box : box;
                });
                if (said.rfind("unavailable: ", 0) == 0)
                    return said;
                if (const std::string why = disk.Remount(); !why.empty())
                    return table + "the disk could not be mounted again: " + why;
                const Bytes now = zntest::ReadFileBytes(file), wanted(fresh.begin(), fresh.end());
                const std::string held =
                    now == wanted ? "new"
                    : now == old
                        ? "old"
                        : zn::Format("%zu bytes, the first %zu of the new, %zu of the old", now.size(),
                                     zntest::CommonPrefix(now, wanted), zntest::CommonPrefix(now, old));
                // The disk's error alone, the file as it was.
                const bool refusedAsItWas =
                    said.rfind(file + " was not saved.\r\n" + zn::WriteFailureReason(EIO) + ". ", 0) == 0 &&
                    (said.find("Nothing on the disk was changed.") != std::string::npos ||
                     said.find(". The file is as it was, but ") != std::string::npos) &&
                    said.find("Another program") == std::string::npos;
                table += type + ", " + c.name + ": " +
                         (said.empty()     ? "saved"
                          : refusedAsItWas ? "refused for the disk's error"
                                           : "the box: " + zntest::TableCell(said)) +
                         "; " + held +
                         (c.linked && zntest::ReadFileBytes(dir + "second") != now
                              ? "; its second link holds other bytes"
                              : "") +
                         "\n";
                chmod(dir.c_str(), 0755);
            }
            return table;
        });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                FAIL() << out;
            GTEST_SKIP() << out;
        }
        rows += out;
        for (const Cell &c : cells)
            if (c.type == type)
                expected += type + ", " + c.name + ": " + c.expected + "\n";
    }
    std::printf("%s", rows.c_str());
    EXPECT_EQ(rows, expected);
}

namespace {

// A save written over a file in place by the ordinary user: a hard-linked file or one in a folder that
// takes no new file (0555), saved over with new contents longer than the old (their part past the old
// end goes at the file's end) or appended to.
struct InPlaceCell
{
    const char *name;
    bool linked; // a second hard link; else a 0555 folder
    bool append;
    bool clonedOnBtrfs = false; // on btrfs the new contents wait beside the file and are cloned
};

const InPlaceCell kInPlaceCells[] = {
    {"a longer save, hard-linked", true, false, true},
    {"a longer save in a 0555 folder", false, false},
    {"an append, hard-linked", true, true},
    {"an append in a 0555 folder", false, true},
};

constexpr size_t kInPlaceOld = 45289, kInPlaceNew = 200000, kInPlaceAppended = 30000;

const Bytes kInPlaceOldBytes(kInPlaceOld, 'o');

std::string InPlaceText(const InPlaceCell &c)
{
    return Fresh(c.append ? kInPlaceAppended : kInPlaceNew);
}

// What the file should hold once saved: the new contents, or the old ones and the lines appended.
Bytes InPlaceWanted(const InPlaceCell &c)
{
    const std::string text = InPlaceText(c);
    Bytes wanted = c.append ? kInPlaceOldBytes : Bytes();
    wanted.insert(wanted.end(), text.begin(), text.end());
    return wanted;
}

// The disks of these tables: a save in place writes over the file where it lies on ext4, xfs and tmpfs,
// and on btrfs the new contents wait past the old end of the file itself where no folder of the
// user's on the disk takes them.
const char *const kInPlaceDisks[] = {"ext4", "xfs", "tmpfs", "btrfs"};

// Each cell saved on a small disk of `type`, one folder each, as the ordinary user whose temporary and
// home folders lie off the disk, with the calls `faults` names failed on the saving thread; then the
// disk is mounted again, and `judge` gives each cell's row from its box, whether a fault took a call,
// and what the file holds (its second link too). The rows, or "unavailable: ...".
std::string SaveInPlaceOn(const std::string &type, const std::vector<zntest::CallFault> &faults,
                          const std::function<std::string(const InPlaceCell &, const std::string &box,
                                                          bool faulted, const Bytes &now)> &judge)
{
    zntest::ScratchDir scratch;
    chmod(scratch.Path().c_str(), 0755);
    return zntest::RunInChild([&]() -> std::string {
        zntest::SmallDiskAlone disk;
        if (const std::string why = MountWithTemporaryFolder(disk, type, scratch.Path()); !why.empty())
            return why;
        const std::string tmp = scratch.Path() + "tmp/";
        std::vector<std::string> files(std::size(kInPlaceCells)), boxes(std::size(kInPlaceCells));
        for (size_t i = 0; i < std::size(kInPlaceCells); ++i) {
            const InPlaceCell &c = kInPlaceCells[i];
            if (c.clonedOnBtrfs && type == "btrfs")
                continue;
            const std::string dir = disk.Root() + std::to_string(i) + "/", file = dir + "x.dat";
            if (mkdir(dir.c_str(), 0755) != 0 || !zntest::WriteFileBytes(file, kInPlaceOldBytes))
                return std::string("set-up failed: ") + std::strerror(errno);
            struct stat st
            {
            };
            if (const std::string why = GivenToTheUser(disk.Root(), dir, file, c.linked, st); !why.empty())
                return why;
            boxes[i] = zntest::RunAsOrdinaryUser([&] {
                setenv("TMPDIR", tmp.c_str(), 1);
                setenv("HOME", tmp.c_str(), 1);
                unsetenv("XDG_CACHE_HOME");
                unsetenv("XDG_RUNTIME_DIR");
                if (const std::string why = zntest::WatchDiskCalls(st.st_dev); !why.empty())
                    return "unavailable: " + why;
                zntest::StartCounting(faults);
                std::string box;
                if (c.append) {
                    box = zn::ReplaceFileWithText(file, InPlaceText(c), true);
                } else {
                    zn::FileReplacement r;
                    box = r.Begin(file) ? Save(r, InPlaceText(c)) : r.NotSavedText();
                }
                return (zntest::StopCounting().failed ? "F" : "N") + box;
            });
            if (boxes[i].rfind("unavailable: ", 0) == 0)
                return boxes[i];
            files[i] = file;
        }
        if (const std::string why = disk.Remount(); !why.empty())
            return "the disk could not be mounted again: " + why;
        std::string rows;
        for (size_t i = 0; i < std::size(kInPlaceCells); ++i) {
            if (files[i].empty())
                continue;
            const InPlaceCell &c = kInPlaceCells[i];
            const std::string &file = files[i], dir = file.substr(0, file.rfind('/') + 1);
            const Bytes now = zntest::ReadFileBytes(file);
            // A child that failed says so in place of a box.
            const std::string &said = boxes[i];
            const bool marked = !said.empty() && (said[0] == 'F' || said[0] == 'N');
            rows += type + ", " + c.name + ": " +
                    judge(c, marked ? said.substr(1) : said, said[0] == 'F', now) +
                    (c.linked && zntest::ReadFileBytes(dir + "second") != now
                         ? "; its second link holds other bytes"
                         : "") +
                    "\n";
            chmod(dir.c_str(), 0755);
        }
        return rows;
    });
}

// The rows of every disk of kInPlaceDisks this machine can make, each judged by `judge`, and the rows
// `expected` gives each cell; a disk that cannot be made is skipped (under CI it fails). False where
// none could be.
bool SaveInPlaceOnEveryDisk(const std::vector<zntest::CallFault> &faults,
                            const std::function<std::string(const InPlaceCell &, const std::string &box,
                                                            bool faulted, const Bytes &now)> &judge,
                            const std::function<std::string(const InPlaceCell &)> &expected,
                            std::string *rows, std::string *wanted, std::string *skipped)
{
    bool ran = false;
    for (const std::string type : kInPlaceDisks) {
        if (const std::string lack = zntest::SmallDiskLacks(type); !lack.empty()) {
            if (zntest::RunningUnderCi())
                ADD_FAILURE() << "the " << type << " disk cannot be made under CI: " << lack;
            *skipped += type + ": " + lack + "\n";
            continue;
        }
        const std::string out = SaveInPlaceOn(type, faults, judge);
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                ADD_FAILURE() << type << ": " << out;
            *skipped += type + ": " + out + "\n";
            continue;
        }
        ran = true;
        *rows += out;
        for (const InPlaceCell &c : kInPlaceCells)
            if (!(c.clonedOnBtrfs && type == "btrfs"))
                *wanted += type + ", " + c.name + ": " + expected(c) + "\n";
    }
    return ran;
}

} // namespace

// A kernel before 4.16 takes no write at the file's end (RWF_APPEND) and answers it EOPNOTSUPP; a disk
// may refuse one with EINVAL. Every such write refused, a save written over in place with new contents
// longer than the old (a hard-linked file, a file in a folder that takes no new file) and an append in
// place are saved all the same, on ext4, xfs, tmpfs and btrfs (but for the hard-linked save there,
// cloned from beside the file): the part past the old end is written at the length looked at just
// before. Read once the disk is mounted again, each file holds the new contents (or the old and the
// lines appended) whole. A refusal that the disk cannot promise the room would blame the disk for the
// kernel.
TEST(FileReplacement, AKernelThatRefusesWritesAtTheEndStillTakesASaveInPlaceOnRealDisks)
{
    std::string rows, expected, skipped;
    bool ran = false;
    for (const int error : {EOPNOTSUPP, EINVAL}) {
        const std::string refusal = error == EOPNOTSUPP ? "EOPNOTSUPP" : "EINVAL";
        const auto judge = [&](const InPlaceCell &c, const std::string &box, bool faulted, const Bytes &now) {
            const std::string said = box.empty() ? "saved"
                                     : box.find(zn::WriteFailureReason(EOPNOTSUPP)) != std::string::npos
                                         ? "refused: the disk cannot promise the room"
                                         : "the box: " + zntest::TableCell(box);
            const std::string held = now == InPlaceWanted(c) ? "whole"
                                     : now == kInPlaceOldBytes
                                         ? "old"
                                         : zn::Format("%zu other bytes, the first %zu of the old", now.size(),
                                                      zntest::CommonPrefix(now, kInPlaceOldBytes));
            return refusal + ", " + said + "; " + held +
                   (faulted ? "" : " (no write at the end was asked for)");
        };
        ran = SaveInPlaceOnEveryDisk(
                  {zntest::WriteAtEndRefused(error, "x.dat")}, judge,
                  [&](const InPlaceCell &) { return refusal + ", saved; whole"; }, &rows, &expected,
                  &skipped) ||
              ran;
    }
    if (!ran)
        GTEST_SKIP() << skipped;
    std::printf("%s", rows.c_str());
    EXPECT_EQ(rows, expected);
}

// The look at where a write at the file's end landed fails (EIO, lseek after the first write past
// the old end): a save written over in place with longer contents (a hard-linked file, a file in a
// folder that takes no new file) and an append in place, on ext4, xfs, tmpfs and btrfs, are not saved,
// and, once the disk is mounted again, the file begins with its old contents whole. Bytes after them
// are not known to be the save's: where the file holds any, the box says that it may hold them ("may
// hold up to N bytes" past them, or "N bytes that this save may have added ... cannot tell which"),
// never that nothing changed or that the file is as it was; where it holds the old bytes alone, any
// word of a failed save is true.
TEST(FileReplacement, AWriteWhoseLandingCannotBeSeenIsToldAsMayBeOnRealDisks)
{
    const std::string truthful = "not saved; the old contents whole, the box true of what follows them";
    const auto judge = [&](const InPlaceCell &, const std::string &box, bool faulted, const Bytes &now) {
        const std::string missed = faulted ? "" : " (no look at a landing failed)";
        if (box.empty())
            return "saved" + missed;
        if (now.size() < kInPlaceOld ||
            !std::equal(kInPlaceOldBytes.begin(), kInPlaceOldBytes.end(), now.begin()))
            return zn::Format("not saved; %zu bytes, the first %zu of the old", now.size(),
                              zntest::CommonPrefix(now, kInPlaceOldBytes)) +
                   missed;
        const size_t more = now.size() - kInPlaceOld;
        if (more == 0)
            return truthful + missed;
        long long upTo = -1;
        const size_t at = box.find("may hold up to ");
        if (at != std::string::npos)
            std::sscanf(box.c_str() + at, "may hold up to %lld bytes", &upTo);
        const bool mayHave =
            box.find(zn::Format("then %zu bytes that this save may have added as the disk failed, or another "
                                "program meanwhile: the save cannot tell which.",
                                more)) != std::string::npos ||
            upTo >= static_cast<long long>(more);
        const bool claimsNoChange = box.find("Nothing on the disk was changed") != std::string::npos ||
                                    box.find("as it was") != std::string::npos;
        return (mayHave && !claimsNoChange
                    ? truthful
                    : zn::Format("the old contents whole, then %zu bytes; the box: ", more) +
                          zntest::TableCell(box)) +
               missed;
    };
    std::string rows, expected, skipped;
    if (!SaveInPlaceOnEveryDisk(
            {zntest::LandingUnseen("x.dat")}, judge, [&](const InPlaceCell &) { return truthful; }, &rows,
            &expected, &skipped))
        GTEST_SKIP() << skipped;
    std::printf("%s", rows.c_str());
    EXPECT_EQ(rows, expected);
}
