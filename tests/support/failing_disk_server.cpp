// A disk that fails where it is told to: a FUSE server of one file, "disk", an image held in memory,
// whose writes that touch a failing byte range fail with EIO (none written); reads never fail. The
// ranges are set through a second file, "fail": the lines "OFFSET LENGTH" written to it since it was
// last emptied become the failing ranges whenever a descriptor that wrote them is closed, and reading
// it gives "failed N", the writes refused since then. Usage: failing_disk_server SIZE MOUNTPOINT (stays
// in the foreground).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

const char kDisk[] = "/disk";
const char kFail[] = "/fail";

struct State
{
    std::vector<char> image;
    std::vector<std::pair<off_t, off_t>> failing; // [begin, end), sorted
    std::string pending;                          // the control file's text until it is closed
    unsigned long long failed = 0;
};

State &S()
{
    static State state;
    return state;
}

std::string Report()
{
    return "failed " + std::to_string(S().failed) + "\n";
}

bool Fails(off_t begin, off_t end)
{
    for (const auto &[b, e] : S().failing)
        if (b < end && begin < e)
            return true;
    return false;
}

void TakeRanges()
{
    std::vector<std::pair<off_t, off_t>> ranges;
    std::istringstream in(S().pending);
    long long offset = 0, length = 0;
    while (in >> offset >> length)
        if (length > 0)
            ranges.emplace_back(offset, offset + length);
    std::sort(ranges.begin(), ranges.end());
    S().failing = std::move(ranges);
    S().failed = 0;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (std::strcmp(path, kDisk) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(S().image.size());
    } else if (std::strcmp(path, kFail) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(S().pending.size());
    } else {
        return -ENOENT;
    }
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    for (const char *name : {".", "..", kDisk + 1, kFail + 1})
        fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// No page cache on either file: what the loop device reads is what the server holds, and a refused
// write is refused to the loop device itself.
int Open(const char *path, fuse_file_info *fi)
{
    if (std::strcmp(path, kDisk) != 0 && std::strcmp(path, kFail) != 0)
        return -ENOENT;
    fi->direct_io = 1;
    fi->fh = (fi->flags & O_ACCMODE) != O_RDONLY; // a descriptor that may write the ranges
    if (std::strcmp(path, kFail) == 0 && (fi->flags & O_TRUNC)) {
        S().pending.clear();
        S().failing.clear();
        S().failed = 0;
    }
    return 0;
}

int Read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    const std::string report = Report();
    const bool disk = std::strcmp(path, kDisk) == 0;
    const char *data = disk ? S().image.data() : report.data();
    const off_t length = static_cast<off_t>(disk ? S().image.size() : report.size());
    if (offset >= length)
        return 0;
    const size_t n = std::min(size, static_cast<size_t>(length - offset));
    std::memcpy(buf, data + offset, n);
    return static_cast<int>(n);
}

int Write(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *)
{
    if (std::strcmp(path, kFail) == 0) {
        S().pending.append(buf, size);
        return static_cast<int>(size);
    }
    const off_t length = static_cast<off_t>(S().image.size());
    if (offset >= length)
        return -ENOSPC;
    const size_t n = std::min(size, static_cast<size_t>(length - offset));
    if (Fails(offset, offset + static_cast<off_t>(n))) {
        ++S().failed;
        return -EIO;
    }
    std::memcpy(S().image.data() + offset, buf, n);
    return static_cast<int>(n);
}

// Each close of a descriptor that writes the control file: one shared with a child (which may not open
// the file itself) takes the ranges when the child closes its copy.
int Flush(const char *path, fuse_file_info *fi)
{
    if (std::strcmp(path, kFail) == 0 && fi->fh != 0 && !S().pending.empty())
        TakeRanges();
    return 0;
}

// The image's length is fixed: mkfs may set it again, nothing may change it.
int Truncate(const char *path, off_t size, fuse_file_info *)
{
    if (std::strcmp(path, kFail) == 0) {
        S().pending.clear();
        S().failing.clear();
        S().failed = 0;
        return 0;
    }
    return size == static_cast<off_t>(S().image.size()) ? 0 : -EPERM;
}

int Fsync(const char *, int, fuse_file_info *)
{
    return 0;
}

// Discards of the loop device punch holes here: the range reads as zeros.
int Fallocate(const char *path, int mode, off_t offset, off_t length, fuse_file_info *)
{
    if (std::strcmp(path, kDisk) != 0 || !(mode & FALLOC_FL_KEEP_SIZE) ||
        !(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)))
        return -EOPNOTSUPP;
    const off_t size = static_cast<off_t>(S().image.size());
    if (offset < size)
        std::memset(S().image.data() + offset, 0, static_cast<size_t>(std::min(length, size - offset)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE MOUNTPOINT\n", argv[0]);
        return 2;
    }
    const long long size = std::atoll(argv[1]);
    if (size <= 0) {
        std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[1]);
        return 2;
    }
    S().image.assign(static_cast<size_t>(size), 0);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.truncate = Truncate;
    ops.fsync = Fsync;
    ops.fallocate = Fallocate;
    // One thread: the state needs no lock, and the loop device sends one request at a time anyway.
    char fsname[] = "-ofsname=failingdisk";
    char *args[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-s"), fsname, argv[2], nullptr};
    return fuse_main(5, args, &ops, nullptr);
}
