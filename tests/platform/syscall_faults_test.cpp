// The watch on a saving thread's disk calls, where it stands for a disk we do not have: ZFS, whose
// all-zero records are holes as soon as they are written and which keeps no extent map; a kernel that
// takes no write at the file's end (RWF_APPEND); a disk that fails the look at where a write landed.
#include "support/replace_cases.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace syscall_faults_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr off_t kRecord = 128 * 1024;
constexpr off_t kTail = 1000;                // a short last record, all zeros
constexpr off_t kSize = 3 * kRecord + kTail; // data, zeros, data, then the tail

std::string ErrorName(int error)
{
    switch (error) {
    case ENXIO:
        return "ENXIO";
    case EOPNOTSUPP:
        return "EOPNOTSUPP";
    case EINVAL:
        return "EINVAL";
    case EIO:
        return "EIO";
    case ENOSPC:
        return "ENOSPC";
    case EDQUOT:
        return "EDQUOT";
    default:
        return "errno " + std::to_string(error);
    }
}

// Every lseek asked of `fd` (each from offset 12345, to see that a failure leaves it there), as
// "<answer> at <offset after>" lines, then what FIEMAP and another ioctl say.
std::string Probe(int fd)
{
    const struct
    {
        int whence;
        off_t offset;
    } asks[] = {
        {SEEK_HOLE, 0},
        {SEEK_HOLE, 100},
        {SEEK_HOLE, kRecord + 5},
        {SEEK_HOLE, 2 * kRecord},
        {SEEK_HOLE, 3 * kRecord + 10},
        {SEEK_HOLE, kSize},
        {SEEK_DATA, 0},
        {SEEK_DATA, kRecord},
        {SEEK_DATA, 2 * kRecord + 7},
        {SEEK_DATA, 3 * kRecord},
        {SEEK_DATA, kSize + 1},
        {SEEK_END, 0},
        {SEEK_SET, 77},
    };
    std::string out;
    for (const auto &ask : asks) {
        lseek(fd, 12345, SEEK_SET);
        errno = 0;
        const off_t to = lseek(fd, ask.offset, ask.whence);
        const std::string answer = to < 0 ? ErrorName(errno) : std::to_string(to);
        out += std::to_string(ask.whence) + " " + std::to_string(ask.offset) + ": " + answer + " at " +
               std::to_string(lseek(fd, 0, SEEK_CUR)) + "\n";
    }
    std::vector<unsigned char> map(sizeof(fiemap));
    auto *extents = reinterpret_cast<fiemap *>(map.data());
    extents->fm_length = ~0ULL;
    out += "FIEMAP: " + (ioctl(fd, FS_IOC_FIEMAP, extents) == 0 ? std::string("mapped") : ErrorName(errno)) +
           "\n";
    int blockSize = 0;
    out +=
        "FIGETBSZ: " + (ioctl(fd, FIGETBSZ, &blockSize) == 0 ? std::string("answered") : ErrorName(errno)) +
        "\n";
    return out;
}

bool WriteAll(int fd, const std::vector<char> &bytes)
{
    return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// A call's answer as a row's cell: what it returned, or the error it was answered with.
std::string Answer(ssize_t result)
{
    return result < 0 ? ErrorName(errno) : std::to_string(result);
}

ssize_t WriteV2(int fd, const std::string &text, off_t offset, int flags)
{
    iovec piece{const_cast<char *>(text.data()), text.size()};
    return pwritev2(fd, &piece, 1, offset, flags);
}

std::string Contents(const std::string &path)
{
    const std::vector<unsigned char> bytes = zntest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Two files of the scratch folder, x.bin and y.bin, opened for reading and writing, each holding
// "0123456789"; the disk they lie on in *disk. "" or why not.
std::string TwoFiles(const zntest::ScratchDir &dir, int *x, int *y, dev_t *disk)
{
    *x = open(dir.File("x.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    *y = open(dir.File("y.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st
    {
    };
    if (*x < 0 || *y < 0 || WriteV2(*x, "0123456789", 0, 0) != 10 || WriteV2(*y, "0123456789", 0, 0) != 10 ||
        fstat(*x, &st) != 0)
        return "set-up failed";
    *disk = st.st_dev;
    return "";
}

} // namespace

// With the switch on, lseek finds holes where the bytes are zeros, records of 128 KiB at a time, and
// FIEMAP is refused; off (before it and after), the disk answers itself; a descriptor of another disk
// and a write-only one are answered as they should be; and neither lseek nor FIEMAP is ever counted,
// while a write and a sync between them still are.
TEST(SyscallFaults, DiskAnswersHolesAsZfs)
{
    const std::string out = zntest::RunInChild([] {
        zntest::ScratchDir dir;
        const std::string file = dir.File("x.bin");
        std::vector<char> bytes(static_cast<size_t>(kSize), 0);
        for (off_t at = 0; at < kRecord; ++at) {
            bytes[static_cast<size_t>(at)] = 'a';
            bytes[static_cast<size_t>(2 * kRecord + at)] = 'b';
        }
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int other = memfd_create("x.bin", MFD_CLOEXEC);
        if (fd < 0 || other < 0 || !WriteAll(fd, bytes) || !WriteAll(other, bytes) || fsync(fd) != 0)
            return std::string("set-up failed");
        struct stat disk
        {
        };
        stat(dir.Path().c_str(), &disk);
        const std::string real = Probe(fd);
        const std::string otherReal = Probe(other);
        if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty())
            return "unavailable: " + why;
        zntest::StartCounting(0, 0);
        std::string rows;
        rows += Probe(fd) == real ? "off: the disk's answers\n" : "off: " + Probe(fd);
        zntest::AnswerHolesAsZfs(true);
        rows += "on:\n" + Probe(fd);
        const int writeOnly = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        rows += Probe(writeOnly) == Probe(fd) ? "write-only: the same\n" : "write-only: " + Probe(writeOnly);
        rows += Probe(other) == otherReal ? "another disk: its answers\n" : "another disk: " + Probe(other);
        // Zeros over the first record, synced: a hole at once.
        const std::vector<char> zeros(static_cast<size_t>(kRecord), 0);
        const bool zeroed = pwrite(fd, zeros.data(), zeros.size(), 0) == kRecord && fsync(fd) == 0;
        rows += "zeroed, data from 0: " +
                (zeroed ? std::to_string(lseek(fd, 0, SEEK_DATA)) : std::string("not written")) + "\n";
        zntest::AnswerHolesAsZfs(false);
        const off_t hole = lseek(fd, 0, SEEK_HOLE);
        rows += hole == kSize ? "off again: the disk's answer\n"
                              : "off again: hole at " + std::to_string(hole) + "\n";
        for (const std::string &call : zntest::StopCounting().calls)
            rows += "counted: " + call + "\n";
        close(writeOnly);
        close(other);
        close(fd);
        return rows;
    });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << out;
        GTEST_SKIP() << out;
    }
    // A row of Probe: an answer, where the descriptor is after it (12345 where the call failed).
    const auto row = [](int whence, off_t offset, const std::string &answer) {
        const std::string at = answer == "ENXIO" ? "12345" : answer;
        return std::to_string(whence) + " " + std::to_string(offset) + ": " + answer + " at " + at + "\n";
    };
    const auto n = [](off_t offset) { return std::to_string(offset); };
    const std::string expected =
        "off: the disk's answers\n"
        "on:\n" +
        row(SEEK_HOLE, 0, n(kRecord)) + row(SEEK_HOLE, 100, n(kRecord)) +
        row(SEEK_HOLE, kRecord + 5, n(kRecord + 5)) + row(SEEK_HOLE, 2 * kRecord, n(3 * kRecord)) +
        row(SEEK_HOLE, 3 * kRecord + 10, n(3 * kRecord + 10)) + row(SEEK_HOLE, kSize, "ENXIO") +
        row(SEEK_DATA, 0, "0") + row(SEEK_DATA, kRecord, n(2 * kRecord)) +
        row(SEEK_DATA, 2 * kRecord + 7, n(2 * kRecord + 7)) + row(SEEK_DATA, 3 * kRecord, "ENXIO") +
        row(SEEK_DATA, kSize + 1, "ENXIO") + row(SEEK_END, 0, n(kSize)) + row(SEEK_SET, 77, "77") +
        "FIEMAP: EOPNOTSUPP\n"
        "FIGETBSZ: answered\n"
        "write-only: the same\n"
        "another disk: its answers\n"
        "zeroed, data from 0: " +
        n(2 * kRecord) +
        "\n"
        "off again: the disk's answer\n"
        "counted: pwrite64 x.bin\n"
        "counted: fsync x.bin\n";
    EXPECT_EQ(out, expected);
}

} // namespace syscall_faults_test

namespace syscall_faults_test {

// A kernel before 4.16 answers a write that asks for the file's end (pwritev2 with RWF_APPEND) with
// EOPNOTSUPP, and a disk that takes no such write with EINVAL: every such write of the file named is
// refused, without running, while its plain writes (at an offset, at the descriptor, a descriptor
// opened to append) and another file's writes at its end run. Each refused write is counted as any
// other.
TEST(SyscallFaults, AWriteAtTheEndIsRefusedWhilePlainWritesRun)
{
    for (const int error : {EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(ErrorName(error));
        const std::string out = zntest::RunInChild([error] {
            zntest::ScratchDir dir;
            int x = -1, y = -1;
            dev_t disk = 0;
            if (const std::string why = TwoFiles(dir, &x, &y, &disk); !why.empty())
                return why;
            const int appending = open(dir.File("x.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (const std::string why = zntest::WatchDiskCalls(disk); !why.empty())
                return "unavailable: " + why;
            zntest::StartCounting({zntest::WriteAtEndRefused(error, "x.bin")});
            std::string rows;
            rows += "at the end: " + Answer(WriteV2(x, "AA", -1, RWF_APPEND)) + "\n";
            rows += "at the end, an offset given: " + Answer(WriteV2(x, "AA", 3, RWF_APPEND)) + "\n";
            rows += "at an offset: " + Answer(WriteV2(x, "BB", 0, 0)) + "\n";
            rows += "at the descriptor: " + Answer(WriteV2(x, "CC", -1, 0)) + "\n";
            rows += "write: " + Answer(write(x, "DD", 2)) + "\n";
            rows += "pwrite: " + Answer(pwrite(x, "EE", 2, 8)) + "\n";
            rows += "a descriptor opened to append: " + Answer(write(appending, "FF", 2)) + "\n";
            rows += "another file at the end: " + Answer(WriteV2(y, "GG", -1, RWF_APPEND)) + "\n";
            const zntest::CountedCalls counted = zntest::StopCounting();
            for (const std::string &call : counted.calls)
                rows += "counted: " + call + "\n";
            rows += std::string(counted.failed ? "failed" : "none failed") + "\n";
            rows +=
                "x.bin: " + Contents(dir.File("x.bin")) + "\ny.bin: " + Contents(dir.File("y.bin")) + "\n";
            close(appending);
            close(x);
            close(y);
            return rows;
        });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                FAIL() << out;
            GTEST_SKIP() << out;
        }
        const std::string refused = ErrorName(error);
        EXPECT_EQ(out, "at the end: " + refused +
                           "\n"
                           "at the end, an offset given: " +
                           refused +
                           "\n"
                           "at an offset: 2\n"
                           "at the descriptor: 2\n"
                           "write: 2\n"
                           "pwrite: 2\n"
                           "a descriptor opened to append: 2\n"
                           "another file at the end: 2\n"
                           "counted: pwritev2 x.bin\n"
                           "counted: pwritev2 x.bin\n"
                           "counted: pwritev2 x.bin\n"
                           "counted: pwritev2 x.bin\n"
                           "counted: write x.bin\n"
                           "counted: pwrite64 x.bin\n"
                           "counted: write x.bin\n"
                           "counted: pwritev2 y.bin\n"
                           "failed\n"
                           "x.bin: CCDD4567EEFF\n"
                           "y.bin: 0123456789GG\n");
    }
}

// The look at where a write at the file's end landed (lseek SEEK_CUR by 0, after the file's pwritev2)
// fails once; before that write it runs, as do another file's look, a seek to the end, for a hole
// or by an offset, and the look after the failed one. No lseek is counted, nor taken by a fault of
// every call: the failAt-th call, and the call such a fault skips to, are the same as without them.
TEST(SyscallFaults, TheLookAtWhereAWriteLandedFailsUncounted)
{
    const std::string out = zntest::RunInChild([] {
        zntest::ScratchDir dir;
        int x = -1, y = -1;
        dev_t disk = 0;
        if (const std::string why = TwoFiles(dir, &x, &y, &disk); !why.empty())
            return why;
        lseek(x, 0, SEEK_SET);
        if (const std::string why = zntest::WatchDiskCalls(disk); !why.empty())
            return "unavailable: " + why;
        // The second call of x.bin fails for room, the third for the quota.
        zntest::StartCounting({zntest::LandingUnseen("x.bin"), {"", "x.bin", ENOSPC, 1, 1}}, 3, EDQUOT);
        std::string rows;
        rows += "before a write: " + Answer(lseek(x, 0, SEEK_CUR)) + "\n";
        rows += "at the end: " + Answer(WriteV2(x, "AAAA", -1, RWF_APPEND)) + "\n";
        rows += "another file's look: " + Answer(lseek(y, 0, SEEK_CUR)) + "\n";
        rows += "to the end: " + Answer(lseek(x, 0, SEEK_END)) + "\n";
        rows += "for a hole: " + Answer(lseek(x, 0, SEEK_HOLE)) + "\n";
        rows += "back by 4: " + Answer(lseek(x, -4, SEEK_CUR)) + "\n";
        rows += "where it landed: " + Answer(lseek(x, 0, SEEK_CUR)) + "\n";
        rows += "again: " + Answer(lseek(x, 0, SEEK_CUR)) + "\n";
        rows += "write: " + Answer(write(x, "BB", 2)) + "\n";
        rows += "sync: " + Answer(fsync(x)) + "\n";
        const zntest::CountedCalls counted = zntest::StopCounting();
        for (const std::string &call : counted.calls)
            rows += "counted: " + call + "\n";
        rows += std::string(counted.failed ? "failed" : "none failed") + "\n";
        rows += "x.bin: " + Contents(dir.File("x.bin")) + "\n";
        close(x);
        close(y);
        return rows;
    });
    if (out.rfind("unavailable: ", 0) == 0) {
        if (zntest::RunningUnderCi())
            FAIL() << out;
        GTEST_SKIP() << out;
    }
    EXPECT_EQ(out, "before a write: 0\n"
                   "at the end: 4\n"
                   "another file's look: 0\n"
                   "to the end: 14\n"
                   "for a hole: 14\n"
                   "back by 4: 10\n"
                   "where it landed: EIO\n"
                   "again: 10\n"
                   "write: ENOSPC\n"
                   "sync: EDQUOT\n"
                   "counted: pwritev2 x.bin\n"
                   "counted: write x.bin\n"
                   "counted: fsync x.bin\n"
                   "failed\n"
                   "x.bin: 0123456789AAAA\n");
}

} // namespace syscall_faults_test
