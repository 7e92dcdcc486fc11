// The watch on a saving thread's disk calls, where it stands for a disk we do not have: ZFS, whose
// all-zero records are holes as soon as they are written and which keeps no extent map.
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
#include <unistd.h>
#include <vector>

namespace syscall_faults_test { // one namespace per test file: a folder compiles as one source

namespace {

constexpr off_t kRecord = 128 * 1024;
constexpr off_t kTail = 1000;                // a short last record, all zeros
constexpr off_t kSize = 3 * kRecord + kTail; // data, zeros, data, then the tail

std::string ErrorName(int error)
{
    return error == ENXIO ? "ENXIO" : error == EOPNOTSUPP ? "EOPNOTSUPP" : "errno " + std::to_string(error);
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
