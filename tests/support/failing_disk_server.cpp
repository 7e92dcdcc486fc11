// A disk that fails where it is told to: a FUSE server of one file, "disk", an image held in memory,
// whose writes that touch a failing byte range fail with EIO (none written); reads never fail. The
// ranges are set through a second file, "fail": the lines "OFFSET LENGTH" written to it since it was
// last emptied become the failing ranges whenever a descriptor that wrote them is closed, and reading
// it gives "failed N", the writes refused since then. Usage: failing_disk_server SIZE MOUNTPOINT (stays
// in the foreground).
// Or the disk a user's file lies on itself: failing_disk_server file NAME UID GID KEPT MOUNTPOINT serves
// NAME instead of "disk", an ordinary file of that user's (0644, empty at first, of any length), in a
// folder of the user's that takes no new file (0555), mounted for every user with the kernel checking
// modes. Its writes fail in the ranges as the image's do; it takes no reservation (fallocate:
// EOPNOTSUPP), counts as its blocks the 4 KiB pieces written (a hole is a piece never written), and
// writes what the file holds to KEPT when unmounted, for a look after the fact. The kernel keeps what the
// server tells of the file 60 s, or ATTR seconds where a last argument gives them. A line "lose cuts" among the
// ranges makes each cut of the file answered as done, and told as done until the next sync, which fails (EIO)
// and finds the file as long as before: a server that writes a cut only when synced, and loses it.
// A removal of the user's file takes its name at once, with no hidden name: the file, still open, is
// written through its descriptors, and the kernel's look at it (fstat) fails (ESTALE).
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

constexpr off_t kPiece = 4096;

struct State
{
    std::vector<char> image;
    std::vector<std::pair<off_t, off_t>> failing; // [begin, end), sorted
    std::string pending;                          // the control file's text until it is closed
    unsigned long long failed = 0;
    // The user's file, where one is served.
    std::string file; // "/NAME", or ""
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<bool> held; // of each piece of the file, whether it was written
    bool loseCuts = false;
    off_t cutTold = -1; // a cut answered but not yet synced (and then lost), or -1
    bool unnamed = false; // the user's file removed: reached only through a descriptor open on it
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
    S().loseCuts = false;
    for (std::string line; std::getline(in, line);) {
        long long offset = 0, length = 0;
        if (line == "lose cuts")
            S().loseCuts = true;
        else if (std::sscanf(line.c_str(), "%lld %lld", &offset, &length) == 2 && length > 0)
            ranges.emplace_back(offset, offset + length);
    }
    std::sort(ranges.begin(), ranges.end());
    S().failing = std::move(ranges);
    S().failed = 0;
}

// The path names `name`: a request through a descriptor of the removed user's file has none.
bool Is(const char *path, const char *name)
{
    return path && std::strcmp(path, name) == 0;
}

// The served file: "disk", or the user's.
bool IsDisk(const char *path)
{
    if (!path) // the user's file, removed, through a descriptor
        return S().unnamed;
    return std::strcmp(path, S().file.empty() ? kDisk : S().file.c_str()) == 0 && !S().unnamed;
}

bool IsFile(const char *path)
{
    return !S().file.empty() && (path ? !S().unnamed && S().file == path : S().unnamed);
}

// The user's file's length as told: a cut not yet lost shows.
off_t FileLength()
{
    return S().cutTold >= 0 ? S().cutTold : static_cast<off_t>(S().image.size());
}

// The user's file set to `length`: the pieces past it no longer held.
void SetLength(off_t length)
{
    S().image.resize(static_cast<size_t>(length));
    S().held.resize(static_cast<size_t>((length + kPiece - 1) / kPiece));
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (Is(path, "/")) {
        st->st_mode = S_IFDIR | (S().file.empty() ? 0755 : 0555);
        st->st_nlink = 2;
        st->st_uid = S().uid;
        st->st_gid = S().gid;
    } else if (IsFile(path)) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_uid = S().uid;
        st->st_gid = S().gid;
        st->st_size = FileLength();
        st->st_blksize = kPiece;
        st->st_blocks =
            static_cast<blkcnt_t>(std::count(S().held.begin(), S().held.end(), true)) * (kPiece / 512);
    } else if (S().file.empty() && Is(path, kDisk)) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(S().image.size());
    } else if (Is(path, kFail)) {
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
    if (!Is(path, "/"))
        return -ENOENT;
    const char *disk = S().file.empty() ? kDisk + 1 : S().file.c_str() + 1;
    for (const char *name : {".", "..", disk, kFail + 1})
        if (name != disk || !S().unnamed)
            fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// No page cache on either file: what the loop device reads is what the server holds, and a refused
// write is refused to the loop device itself.
int Open(const char *path, fuse_file_info *fi)
{
    if (!IsDisk(path) && !Is(path, kFail))
        return -ENOENT;
    fi->direct_io = 1;
    fi->fh = (fi->flags & O_ACCMODE) != O_RDONLY; // a descriptor that may write the ranges
    if (Is(path, kFail) && (fi->flags & O_TRUNC)) {
        S().pending.clear();
        S().failing.clear();
        S().failed = 0;
    }
    return 0;
}

int Read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    const std::string report = Report();
    const bool disk = IsDisk(path);
    const char *data = disk ? S().image.data() : report.data();
    const off_t length =
        IsFile(path) ? FileLength() : static_cast<off_t>(disk ? S().image.size() : report.size());
    if (offset >= length)
        return 0;
    const size_t n = std::min(size, static_cast<size_t>(length - offset));
    std::memcpy(buf, data + offset, n);
    return static_cast<int>(n);
}

int Write(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *)
{
    if (Is(path, kFail)) {
        S().pending.append(buf, size);
        return static_cast<int>(size);
    }
    if (!IsDisk(path))
        return -ENOENT;
    const off_t end = offset + static_cast<off_t>(size);
    if (IsFile(path) && end > static_cast<off_t>(S().image.size())) {
        if (Fails(offset, end)) {
            ++S().failed;
            return -EIO;
        }
        SetLength(end);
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
    if (IsFile(path))
        for (off_t p = offset / kPiece; p * kPiece < offset + static_cast<off_t>(n); ++p)
            S().held[static_cast<size_t>(p)] = true;
    return static_cast<int>(n);
}

// Each close of a descriptor that writes the control file: one shared with a child (which may not open
// the file itself) takes the ranges when the child closes its copy.
int Flush(const char *path, fuse_file_info *fi)
{
    if (Is(path, kFail) && fi->fh != 0 && !S().pending.empty())
        TakeRanges();
    return 0;
}

// A removed file is the server's to keep while open: libfuse neither hides it nor renames it (and,
// with no path left to ask by, fails a look at it that comes with no descriptor: fstat).
void *Init(fuse_conn_info *, fuse_config *cfg)
{
    cfg->hard_remove = 1;
    return nullptr;
}

int Unlink(const char *path)
{
    if (!IsFile(path))
        return -EPERM;
    S().unnamed = true;
    return 0;
}

// The image's length is fixed: mkfs may set it again, nothing may change it. The user's file takes any
// length, or tells a cut it will lose.
int Truncate(const char *path, off_t size, fuse_file_info *)
{
    if (Is(path, kFail)) {
        S().pending.clear();
        S().failing.clear();
        S().failed = 0;
        return 0;
    }
    if (IsFile(path)) {
        if (S().loseCuts && size < static_cast<off_t>(S().image.size()))
            S().cutTold = size;
        else
            SetLength(size);
        return 0;
    }
    return size == static_cast<off_t>(S().image.size()) ? 0 : -EPERM;
}

int Fsync(const char *path, int, fuse_file_info *)
{
    if (IsFile(path) && S().cutTold >= 0) {
        S().cutTold = -1;
        return -EIO;
    }
    return 0;
}

// Discards of the loop device punch holes here: the range reads as zeros.
int Fallocate(const char *path, int mode, off_t offset, off_t length, fuse_file_info *)
{
    if (!Is(path, kDisk) || !S().file.empty() || !(mode & FALLOC_FL_KEEP_SIZE) ||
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
    const bool file = (argc == 7 || argc == 8) && std::strcmp(argv[1], "file") == 0;
    if (argc != 3 && !file) {
        std::fprintf(stderr, "usage: %s SIZE MOUNTPOINT\n       %s file NAME UID GID KEPT MOUNTPOINT [ATTR]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const long long size = file ? 0 : std::atoll(argv[1]);
    if (!file && size <= 0) {
        std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[1]);
        return 2;
    }
    S().image.assign(static_cast<size_t>(size), 0);
    if (file) {
        S().file = std::string("/") + argv[2];
        S().uid = static_cast<uid_t>(std::atol(argv[3]));
        S().gid = static_cast<gid_t>(std::atol(argv[4]));
    }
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
    ops.unlink = Unlink;
    ops.init = Init;
    // One thread: the state needs no lock, and the loop device sends one request at a time anyway.
    char fsname[] = "-ofsname=failingdisk";
    // The user's file: for every user, modes checked by the kernel; the length a cut was answered with
    // stays in the kernel's cache far longer than a save takes, as a server's answer may, unless told
    // otherwise.
    std::string shared = "-oallow_other,default_permissions,attr_timeout=";
    shared += argc == 8 ? argv[7] : "60";
    char *args[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-s"),
                    fsname,  file ? shared.data() : argv[2],  file ? argv[6] : nullptr,
                    nullptr};
    const int ended = fuse_main(file ? 6 : 5, args, &ops, nullptr);
    if (file) {
        std::FILE *kept = std::fopen(argv[5], "wb");
        const bool whole =
            kept && std::fwrite(S().image.data(), 1, S().image.size(), kept) == S().image.size();
        if (!kept || std::fclose(kept) != 0 || !whole)
            return 1;
    }
    return ended;
}
