// The ways of replacing a file. Renaming a whole temporary over the file is atomic. Writing in place
// is not, so it is ordered to be: the new contents are whole elsewhere, the disk has given (or been
// seen to give) every block they need, and only then are old bytes written over.
#include "platform/replace_ways.h"

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zn::replace {

namespace {

constexpr size_t kChunk = 1 << 16;

// A temporary about to replace `old` takes its owner, group and mode; false when it cannot (a file of
// another user, of a group the user is not in, or a set-group-ID bit the user may not set).
bool TakeIdentity(int fd, const struct stat &old)
{
    const mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, mode) != 0)
        return false;
    struct stat now
    {
    };
    return fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == mode;
}

// Whether this process may give a file the owner, group and mode of `old` (without making one to
// try: a temporary made and dropped leaves a name behind on a FUSE disk).
bool MayTakeIdentity(const struct stat &old)
{
    if (geteuid() == 0)
        return true;
    if (old.st_uid != geteuid())
        return false;
    if (old.st_gid == getegid())
        return true;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!groups.empty() && getgroups(static_cast<int>(groups.size()), groups.data()) < 0)
        return false;
    return std::find(groups.begin(), groups.end(), old.st_gid) != groups.end();
}

// What mkstemp says when the folder takes no new file, rather than that the disk or the name is at
// fault.
bool FolderTakesNoFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

// ---- Renamed over ----

RenameOver::Made RenameOver::Begin(const std::string &target, const char *prefix, const struct stat *old,
                                   bool append, Outcome &out)
{
    // Beside the file: a rename never crosses file systems. A bare name lives in the working folder.
    m_target = target;
    if (old && !MayTakeIdentity(*old))
        return Made::NeedsInPlace;
    const std::string dir = DirName(target);
    errno = 0;
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file) {
        const int error = errno;
        if (old && FolderTakesNoFile(error))
            return Made::NeedsInPlace;
        out.Record(error);
        return Made::Failed;
    }
    m_temp = t.path;
    m_file = t.file;
    m_hadOld = old != nullptr;
    if (old) {
        m_oldDev = old->st_dev;
        m_oldIno = old->st_ino;
    }
    if (!old) {
        m_mode = NewFileMode();
        return Made::Temporary;
    }
    // The rename must keep who owns the file and who may use it; what cannot take them is written in
    // place. The temporary stays private while it is written, and takes the mode when finished.
    m_mode = old->st_mode & 07777;
    if (!TakeIdentity(fileno(m_file), *old) || fchmod(fileno(m_file), S_IRUSR | S_IWUSR) != 0) {
        Drop();
        return Made::NeedsInPlace;
    }
    if (append && !CopyOldContents(out)) {
        Drop();
        if (out.error != EACCES)
            return Made::Failed;
        out.error = 0; // a file the user may write but not read is appended to in place
        return Made::NeedsInPlace;
    }
    return Made::Temporary;
}

// An append that goes through a temporary starts with what the file holds.
bool RenameOver::CopyOldContents(Outcome &out)
{
    errno = 0;
    const int in = OpenFileOnly(m_target.c_str(), O_RDONLY);
    if (in < 0) {
        out.Record(errno);
        return false;
    }
    char buf[kChunk];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        errno = 0;
        if (std::fwrite(buf, 1, static_cast<size_t>(n), m_file) != static_cast<size_t>(n)) {
            out.Record(errno);
            break;
        }
    }
    if (n < 0)
        out.Record(errno);
    close(in);
    return out.error == 0;
}

// The data and the mode reach the disk before the name moves.
bool RenameOver::Finish(Outcome &out)
{
    errno = 0;
    const int fd = fileno(m_file);
    if (std::ferror(m_file)) {
        out.Record(EIO); // a write failed that its writer did not report
        return false;
    }
    if (std::fflush(m_file) != 0 || fchmod(fd, m_mode) != 0 || fsync(fd) != 0) {
        out.Record(errno);
        return false;
    }
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed)
        out.Record(errno);
    return closed;
}

bool RenameOver::Commit(Outcome &out)
{
    // Only the file that was opened is replaced: a name that now leads to another file (or to one
    // where there was none) is left alone.
    struct stat now
    {
    };
    const bool there = stat(m_target.c_str(), &now) == 0;
    if (there != m_hadOld || (there && (now.st_dev != m_oldDev || now.st_ino != m_oldIno))) {
        out.Record(EAGAIN);
        return false;
    }
    errno = 0;
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        out.Record(errno);
        return false;
    }
    m_temp.clear(); // the name is the file's now
    return true;
}

void RenameOver::Drop()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty())
        std::remove(m_temp.c_str());
    m_temp.clear();
}

// ---- Written over from a staged copy ----

namespace {

// Disks that write every changed block to a new place (copy on write) whatever the file: writing over
// old bytes there takes as much room as writing new ones.
bool AlwaysCopiesOnWrite(const struct statfs &fs)
{
    constexpr unsigned long kBtrfs = 0x9123683E, kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kBtrfs || type == kBcachefs || type == kZfs;
}

// Disks that clone a range of a file within it whenever their blocks can be shared.
bool KnownToClone(const struct statfs &fs)
{
    constexpr unsigned long kBtrfs = 0x9123683E, kXfs = 0x58465342;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kBtrfs || type == kXfs;
}

bool IsFuse(const struct statfs &fs)
{
    return static_cast<unsigned long>(fs.f_type) == 0x65735546;
}

// Whether any block of [0, end) is shared with another file or range (a reflinked copy): writing over
// it then takes a new block, on any disk.
bool SharesBlocks(int fd, off_t end)
{
    constexpr unsigned kExtents = 64;
    std::vector<char> buf(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buf.data());
    for (uint64_t at = 0; at < static_cast<uint64_t>(end);) {
        std::fill(buf.begin(), buf.end(), 0);
        map->fm_start = at;
        map->fm_length = static_cast<uint64_t>(end) - at;
        map->fm_extent_count = kExtents;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent &e = map->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED)
                return true;
            at = e.fe_logical + e.fe_length;
            if (e.fe_flags & FIEMAP_EXTENT_LAST)
                return false;
        }
    }
    return false;
}

// FNV-1a over 8-byte words, the bytes that fill no word one at a time. Each step is a bijection of
// the hash, so two blocks of one length that differ in a single word never hash alike.
uint64_t BlockHash(const char *p, size_t n)
{
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        h = (h ^ word) * kPrime;
    }
    for (; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * kPrime;
    return h;
}

off_t RoundUp(off_t n, off_t block)
{
    return (n + block - 1) / block * block;
}

int CloneRange(int fd, off_t from, off_t length, off_t to)
{
    file_clone_range range{};
    range.src_fd = fd;
    range.src_offset = static_cast<uint64_t>(from);
    range.src_length = static_cast<uint64_t>(length);
    range.dest_offset = static_cast<uint64_t>(to);
    return ioctl(fd, FICLONERANGE, &range);
}

} // namespace

WriteOver::~WriteOver()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteOver::Begin(int fd, const std::string &target, const char *prefix, Outcome &out)
{
    m_fd = fd;
    struct statfs fs
    {
    };
    struct stat st
    {
    };
    if (fstatfs(fd, &fs) == 0 && IsFuse(fs) && fstat(fd, &st) == 0) {
        // A FUSE disk may say it has room and then refuse the write, or even the unlink of a full
        // staged copy: the copy waits elsewhere, and the file's own room is taken by writing it.
        m_disk = Disk::Untrusted;
        m_copy.AvoidDisk(st.st_dev);
    }
    if (!m_copy.Open(DirName(target), prefix)) {
        out.Record(errno);
        return false;
    }
    return true;
}

bool WriteOver::Finish(Outcome &out)
{
    errno = 0;
    if (!m_copy.CloseStream() || fstat(m_fd, &m_before) != 0) {
        out.Record(errno);
        return false;
    }
    m_length = m_copy.Length();
    // A process that does not own the file cannot set its modification time back after a write that
    // is taken back.
    m_ownsTime = geteuid() == 0 || geteuid() == m_before.st_uid;
    struct statfs fs
    {
    };
    if (m_disk != Disk::Untrusted && fstatfs(m_fd, &fs) == 0 &&
        (AlwaysCopiesOnWrite(fs) || SharesBlocks(m_fd, std::min(m_before.st_size, m_length)))) {
        m_disk = Disk::CopyOnWrite;
        m_knownToClone = KnownToClone(fs);
        m_alwaysCopies = AlwaysCopiesOnWrite(fs);
    }
    struct statvfs vfs
    {
    };
    m_block = fstatvfs(m_fd, &vfs) == 0 && vfs.f_bsize > 0 ? static_cast<off_t>(vfs.f_bsize)
                                                           : std::max<off_t>(m_before.st_blksize, 512);
    rlimit limit{};
    const off_t largest = m_disk == Disk::CopyOnWrite ? CloneAt() + RoundUp(m_length, m_block) : m_length;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(largest) > limit.rlim_cur) {
        out.Record(EFBIG);
        return false;
    }
    // On a disk that copies on write the clone needs room for the whole new contents: a staged copy
    // on the same disk would ask for it twice.
    if (m_disk == Disk::CopyOnWrite && !m_copy.MoveOffDisk(m_before.st_dev)) {
        out.Record(errno ? errno : ENOSPC);
        return false;
    }
    for (;;) {
        if (TakeRoom(out))
            return true;
        const int error = out.error;
        GiveBack(out);
        // The copy may sit on the file's own disk, holding the room the file needs: moved elsewhere
        // it gives that room back, and the file may then take it.
        const StagedCopy::Place was = m_copy.Where();
        if (!DiskIsFull(error) || out.left != FileLeft::AsItWas || out.roomKept > 0 ||
            !m_copy.MoveOffDisk(m_before.st_dev) || m_copy.Where() == was)
            return false;
        out.error = 0;
    }
}

// Where the clone way puts the new contents in the file before they take the place of the old: past
// the old end and past their own, on a block boundary, so that the two ranges never overlap.
off_t WriteOver::CloneAt() const
{
    return std::max(RoundUp(m_before.st_size, m_block), RoundUp(m_length, m_block));
}

// The room for the new contents on the file's disk, taken so that it can be given back: reserved past
// the file's end where the disk can reserve, and the part past the old end written (the old bytes are
// untouched); where it cannot, the old file's holes are filled with the zeros they read as. A disk
// that copies on write gets the whole new contents written past the old end instead.
bool WriteOver::TakeRoom(Outcome &out)
{
    const off_t old = m_before.st_size;
    if (m_length == 0)
        return true;
    if (m_disk == Disk::CopyOnWrite)
        return TakeRoomToClone(out);
    FindHoles(std::min(old, m_length));
    if (PlainlyTooLittleRoom(NeedBlocks())) {
        out.Record(ENOSPC);
        return false;
    }
    errno = 0;
    // A FUSE disk's reservation is not a promise: its room is taken by writing.
    if (m_disk != Disk::Untrusted && fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, m_length) == 0) {
        m_allocated = true;
        // The part past the old end is written at the last step where the file's time could not be
        // set back: the reservation already holds its room.
        if (!m_ownsTime)
            return true;
    } else if (m_disk != Disk::Untrusted && errno != EOPNOTSUPP && errno != ENOSYS) {
        m_allocated = true; // a reservation that failed part-way may keep what it took
        out.Record(errno);
        return false;
    } else if (!FillHoles(out)) {
        return false;
    }
    if (m_length > old) {
        m_tail = true;
        if (!CopyToFile(old, m_length, 0, out))
            return false;
    }
    return m_disk != Disk::Untrusted || TryWritingOver(out);
}

// A FUSE disk may refuse a write over blocks the file holds when it has little room left (it counts
// every write against its free room): the first piece of the last step is tried here, its old bytes
// written back over themselves, so that a disk that will refuse refuses before any old byte changes.
bool WriteOver::TryWritingOver(Outcome &out)
{
    const off_t head = std::min(m_before.st_size, m_length);
    if (head == 0)
        return true;
    std::vector<char> piece(static_cast<size_t>(std::min<off_t>(kChunk, head)));
    if (!ReadAllAt(m_fd, piece.data(), piece.size(), 0))
        return true; // a file the user may not read: nothing to try with
    if (!WriteAllAt(m_fd, piece.data(), piece.size(), 0)) {
        out.Record(errno);
        return false;
    }
    return true;
}

// The new contents, padded to a whole block, written past the old end: their room is taken there and
// a cut gives it back. The last step clones them over the old blocks (no byte is copied, no room is
// needed) and cuts the file. Whether the disk clones is tried here, on the new blocks alone.
bool WriteOver::TakeRoomToClone(Outcome &out)
{
    const off_t at = CloneAt(), whole = RoundUp(m_length, m_block);
    // The clone reads the file: a file the user may only write cannot be written over safely here.
    if ((fcntl(m_fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
        out.Record(EOPNOTSUPP);
        return false;
    }
    // Such a disk counts its room loosely (it frees blocks as it commits, and its metadata grows as it
    // writes): what it has free is read once it has settled, so that a refused save can tell what
    // the disk did not give back.
    (void)!syncfs(m_fd);
    // A disk that always copies keeps the room of its own records apart, and takes it from the room
    // it reports free as they grow: written to its last two blocks, it fails part-way and keeps what
    // the write took, often all of it, after the cut too.
    const unsigned long long spare = m_alwaysCopies ? 2 : 0;
    if (PlainlyTooLittleRoom(static_cast<unsigned long long>(whole / m_block) + spare)) {
        out.Record(ENOSPC);
        return false;
    }
    m_freeBefore = FreeBytes();
    m_tail = true;
    // A disk that shares blocks only with copies (xfs) writes over the rest in place, and a write
    // past a file's end takes room ahead of what it writes there: the range is reserved in one go
    // instead, and a reservation that fails has taken nothing and left the file's length as it was.
    // A disk that always copies is not reserved: the last block would share a piece of data with the
    // rest, kept whole for as long as the file once the cut rewrites that block.
    if (!m_alwaysCopies && fallocate(m_fd, 0, at, whole) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        out.Record(errno);
        return false;
    }
    // After the reservation, so that a save refused there has not read the whole old file.
    if (!HashOldBlocks(out))
        return false;
    static const char zeros[512] = {};
    errno = 0;
    // The last block goes to the disk on its own: cutting the file to the new length rewrites it, and
    // a disk that frees a piece of data only with all of it (btrfs) would keep the block it replaced
    // for as long as the rest of the file.
    const off_t body = m_length / m_block * m_block;
    if (!CopyToFile(0, body, at, out) || (body < m_length && body > 0 && fdatasync(m_fd) != 0) ||
        !CopyToFile(body, m_length, at, out)) {
        out.Record(errno);
        return false;
    }
    for (off_t pad = at + m_length; pad < at + whole;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(sizeof zeros, at + whole - pad));
        if (!WriteAllAt(m_fd, zeros, n, pad)) {
            out.Record(errno);
            return false;
        }
        pad += static_cast<off_t>(n);
    }
    // The data must be on the disk for the clone to share it. Where the disk is not known to clone
    // (btrfs always does, and xfs wherever blocks are shared), one block cloned past the end tells.
    if (fsync(m_fd) != 0) {
        out.Record(errno);
        return false;
    }
    if (!m_knownToClone) {
        if (CloneRange(m_fd, at, m_block, at + whole) != 0) {
            const int error = errno;
            out.Record(error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO ? error
                                                                                            : EOPNOTSUPP);
            return false;
        }
        if (ftruncate(m_fd, at + whole) != 0) {
            out.Record(errno);
            return false;
        }
    }
    m_cloneAt = at;
    return true;
}

// A hash of each old block the clone will replace, so that a clone that fails can be judged by what
// the file then holds.
bool WriteOver::HashOldBlocks(Outcome &out)
{
    m_oldHashes.clear();
    // Read a run of whole blocks at a time: a block a call would make a large file's save slow.
    const off_t run = std::max<off_t>(m_block, static_cast<off_t>(16 * kChunk) / m_block * m_block);
    std::vector<char> blocks(static_cast<size_t>(run));
    const off_t end = std::min(m_before.st_size, RoundUp(m_length, m_block));
    for (off_t at = 0; at < end; at += run) {
        const off_t n = std::min(run, end - at);
        if (!ReadAllAt(m_fd, blocks.data(), static_cast<size_t>(n), at)) {
            out.Record(errno);
            return false;
        }
        for (off_t b = 0; b < n; b += m_block)
            m_oldHashes.push_back(
                BlockHash(blocks.data() + b, static_cast<size_t>(std::min(m_block, n - b))));
    }
    return true;
}

// What a failed clone left: AsItWas where every block is still old, TooLong where every block is new
// (the clone went through), else Mixed.
FileLeft WriteOver::JudgeClone() const
{
    std::vector<char> now(static_cast<size_t>(m_block)), fresh(static_cast<size_t>(m_block));
    bool allOld = true, allNew = true;
    const off_t end = std::max(m_before.st_size, m_length);
    for (off_t at = 0, k = 0; at < end && (allOld || allNew); at += m_block, ++k) {
        const size_t n = static_cast<size_t>(std::min(m_block, end - at));
        if (!ReadAllAt(m_fd, now.data(), n, at))
            return FileLeft::Mixed;
        if (static_cast<size_t>(k) < m_oldHashes.size() ||
            at < std::min(m_before.st_size, RoundUp(m_length, m_block))) {
            const size_t oldN = static_cast<size_t>(std::min(m_block, m_before.st_size - at));
            if (static_cast<size_t>(k) >= m_oldHashes.size() ||
                m_oldHashes[static_cast<size_t>(k)] != BlockHash(now.data(), oldN))
                allOld = false;
        }
        if (at < m_length) {
            const size_t newN = static_cast<size_t>(std::min(m_block, m_length - at));
            if (!ReadAllAt(m_fd, fresh.data(), newN, m_cloneAt + at) ||
                !std::equal(now.begin(), now.begin() + static_cast<long>(newN), fresh.begin()))
                allNew = false;
        }
    }
    return allOld ? FileLeft::AsItWas : allNew ? FileLeft::TooLong : FileLeft::Mixed;
}

// The blocks the new contents need beyond those the old file holds: their growth and the old file's
// holes below their end.
unsigned long long WriteOver::NeedBlocks() const
{
    const auto blocks = [this](off_t bytes) {
        return static_cast<unsigned long long>(RoundUp(bytes, m_block) / m_block);
    };
    unsigned long long need = 0;
    if (m_length > m_before.st_size)
        need += blocks(m_length) - blocks(m_before.st_size);
    for (const auto &[from, to] : m_holes)
        need += blocks(to - from);
    return need;
}

// Whether the disk says it has less room free than `need` blocks of the file's disk. Such a save is
// refused before the disk is asked: a reservation that fails can leave the file's block map grown
// (ext4 keeps an extent block), which no cut gives back. A disk that gives no count of its blocks is
// asked all the same.
bool WriteOver::PlainlyTooLittleRoom(unsigned long long need) const
{
    const off_t free = FreeBytes();
    return free >= 0 &&
           need * static_cast<unsigned long long>(m_block) > static_cast<unsigned long long>(free);
}

// What the disk says is free to this process, in bytes; -1 where it gives no count.
off_t WriteOver::FreeBytes() const
{
    struct statvfs disk
    {
    };
    if (fstatvfs(m_fd, &disk) != 0 || disk.f_blocks == 0 || disk.f_frsize == 0)
        return -1;
    // A process that may use the blocks kept for the administrator counts them.
    return static_cast<off_t>((geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * disk.f_frsize);
}

// What Finish took is given back: the file cut to its old length (which also frees blocks reserved or
// written past it) and its holes punched again; it keeps its modification time. What the disk would
// not give back is told.
void WriteOver::GiveBack(Outcome &out)
{
    if (!m_tail && !m_allocated)
        return;
    const off_t old = m_before.st_size;
    // First to a block boundary, which frees what lies past it without writing a block; then to the
    // old length, which on a disk that copies on write takes a block to clear the end of the last
    // one: the room just freed.
    struct stat now
    {
    };
    if (old % m_block != 0 && fstat(m_fd, &now) == 0 && now.st_size > RoundUp(old, m_block) &&
        ftruncate(m_fd, RoundUp(old, m_block)) == 0)
        (void)!fsync(m_fd);
    if (m_disk == Disk::CopyOnWrite && fstat(m_fd, &now) == 0 && now.st_size == old) {
        // Nothing was written past the end: a cut to the same length would still clear the end of
        // the last block, and a block shared with a copy takes a new one for that. What was reserved
        // past the end is punched instead.
        const off_t end = RoundUp(old, m_block);
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end,
                         CloneAt() + RoundUp(m_length, m_block) - end);
    } else if (ftruncate(m_fd, old) != 0 && m_tail) {
        if (fstat(m_fd, &now) != 0 || now.st_size != old)
            out.left = FileLeft::Mixed; // the old contents, then part of the new
    }
    if (m_allocated || m_filled) {
        for (const auto &[from, to] : m_holes)
            (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
        // Blocks reserved past the end: a disk that keeps them through a cut to the same length
        // (FUSE) gives them up to a punch.
        const off_t end = RoundUp(old, m_block);
        if (m_length > end)
            (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end, m_length - end);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, m_before.st_mtim};
    if (futimens(m_fd, times) != 0 && fstat(m_fd, &now) == 0 &&
        (now.st_mtim.tv_sec != m_before.st_mtim.tv_sec || now.st_mtim.tv_nsec != m_before.st_mtim.tv_nsec))
        out.timeChanged = true;
    if (out.left == FileLeft::AsItWas && m_freeBefore >= 0) {
        (void)!syncfs(m_fd);
        const off_t free = FreeBytes();
        if (free >= 0 && free < m_freeBefore)
            out.roomKept = std::max(out.roomKept, m_freeBefore - free);
    }
    m_freeBefore = -1;
    if (out.left == FileLeft::AsItWas && fstat(m_fd, &now) == 0 && now.st_blocks > m_before.st_blocks) {
        // A disk that writes metadata late counts its blocks late: once more after a sync.
        (void)!fsync(m_fd);
        if (fstat(m_fd, &now) == 0 && now.st_blocks > m_before.st_blocks)
            out.roomKept =
                std::max(out.roomKept, static_cast<off_t>(now.st_blocks - m_before.st_blocks) * 512);
    }
    m_tail = false;
    m_allocated = false;
    m_cloneAt = 0;
}

// The old file's holes below end: they need room once written over. A disk that hides its holes
// (SEEK_HOLE finds none, yet the file holds fewer blocks than its length) has its zero blocks taken
// for holes, so that what is filled is punched again if the save is refused.
void WriteOver::FindHoles(off_t end)
{
    m_holes.clear();
    for (off_t at = 0; at < end;) {
        const off_t hole = lseek(m_fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end)
            break;
        off_t data = lseek(m_fd, hole, SEEK_DATA);
        data = data < 0 ? end : std::min(data, end);
        m_holes.emplace_back(hole, data);
        at = data;
    }
    if (!m_holes.empty() ||
        static_cast<off_t>(m_before.st_blocks) * 512 >= RoundUp(m_before.st_size, m_block))
        return;
    std::vector<char> block(static_cast<size_t>(m_block));
    for (off_t at = 0; at < end; at += m_block) {
        const size_t n = static_cast<size_t>(std::min(m_block, end - at));
        if (!ReadAllAt(m_fd, block.data(), n, at))
            break;
        if (std::all_of(block.begin(), block.begin() + static_cast<long>(n), [](char c) { return c == 0; })) {
            if (!m_holes.empty() && m_holes.back().second == at)
                m_holes.back().second = at + static_cast<off_t>(n);
            else
                m_holes.emplace_back(at, at + static_cast<off_t>(n));
        }
    }
}

// Zeros over zeros: the bytes stay as they were, the blocks are taken.
bool WriteOver::FillHoles(Outcome &out)
{
    static const char zeros[kChunk] = {};
    m_filled = !m_holes.empty();
    for (const auto &[from, to] : m_holes) {
        for (off_t at = from; at < to;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, to - at));
            off_t reached = at;
            if (!WriteAllAt(m_fd, zeros, n, at, &reached)) {
                out.Record(errno);
                return false;
            }
            at = reached;
        }
    }
    return true;
}

// Bytes [from, to) of the new contents to the file at the same offsets moved on by `shift`.
bool WriteOver::CopyToFile(off_t from, off_t to, off_t shift, Outcome &out, off_t *reached)
{
    off_t done = from + shift;
    errno = 0;
    const bool copied = CopyAt(m_copy.Fd(), m_fd, from, to, &done, shift);
    if (!copied)
        out.Record(errno);
    if (reached)
        *reached = done - shift;
    return copied;
}

// The last step: the new contents over the old ones, the file cut to their length and synced. A
// failure here leaves the file cut where the writing stopped.
bool WriteOver::Commit(Outcome &out)
{
    if (m_cloneAt > 0)
        return CommitClone(out);
    const off_t head = std::min(m_before.st_size, m_length);
    off_t reached = 0;
    if (!CopyToFile(0, head, 0, out, &reached)) {
        if (reached == 0)
            return false; // no old byte was written over: Abandon takes back the room
        m_tail = m_allocated = false;
        out.left = ftruncate(m_fd, reached) == 0 ? FileLeft::CutShort : FileLeft::Mixed;
        return false;
    }
    if (!m_tail && m_length > m_before.st_size) {
        // The part past the old end, in the room the reservation holds.
        m_tail = true;
        if (!CopyToFile(m_before.st_size, m_length, 0, out, &reached)) {
            m_tail = m_allocated = false;
            out.left = ftruncate(m_fd, reached) == 0 ? FileLeft::CutShort : FileLeft::Mixed;
            return false;
        }
    }
    m_tail = m_allocated = false;
    return CutAndSync(out);
}

bool WriteOver::CommitClone(Outcome &out)
{
    if (CloneRange(m_fd, m_cloneAt, RoundUp(m_length, m_block), 0) != 0) {
        out.Record(errno);
        const FileLeft left = JudgeClone();
        if (left == FileLeft::AsItWas)
            return false; // Abandon cuts off the new contents past the end
        if (left == FileLeft::Mixed) {
            m_tail = m_allocated = false;
            m_cloneAt = 0;
            out.left = FileLeft::Mixed;
            return false;
        }
        out.error = 0; // every block is new: the clone went through
    }
    m_tail = m_allocated = false;
    m_cloneAt = 0;
    return CutAndSync(out);
}

// The file cut to the new length and synced. A disk that copies on write may need room to cut, and may
// say it failed when it did cut: the file's length decides.
bool WriteOver::CutAndSync(Outcome &out)
{
    struct stat now
    {
    };
    if (fstat(m_fd, &now) == 0 && now.st_size != m_length) {
        // To a block boundary first, freeing what lies past it, then to the length (see GiveBack).
        if (m_length % m_block != 0 && now.st_size > RoundUp(m_length, m_block) &&
            ftruncate(m_fd, RoundUp(m_length, m_block)) == 0)
            (void)!fsync(m_fd);
        for (int tries = 0;; ++tries) {
            errno = 0;
            if (ftruncate(m_fd, m_length) == 0 || (fstat(m_fd, &now) == 0 && now.st_size == m_length))
                break;
            const int error = errno ? errno : EIO;
            if (tries == 2) {
                out.Record(error);
                out.left =
                    fstat(m_fd, &now) == 0 && now.st_size > m_length ? FileLeft::TooLong : FileLeft::Mixed;
                return false;
            }
            (void)!syncfs(m_fd); // a disk that frees blocks as it commits has more room afterwards
        }
    }
    if (fsync(m_fd) != 0) {
        out.Record(errno);
        out.left = FileLeft::CutShort;
        return false;
    }
    m_copy.Remove();
    close(m_fd);
    m_fd = -1;
    return true;
}

void WriteOver::Abandon(Outcome &out)
{
    m_copy.Remove();
    if (m_fd < 0)
        return;
    GiveBack(out);
    close(m_fd);
    m_fd = -1;
}

// ---- Written directly ----

WriteDirect::~WriteDirect()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteDirect::Begin(int fd, bool append, Outcome &out)
{
    struct stat st
    {
    };
    errno = 0;
    if (fstat(fd, &st) != 0 || !(m_file = fdopen(fd, append ? "ab" : "wb"))) {
        out.Record(errno);
        close(fd);
        return false;
    }
    m_before = st.st_size;
    m_regular = S_ISREG(st.st_mode);
    m_append = append;
    return true;
}

bool WriteDirect::Finish(Outcome &out)
{
    errno = 0;
    if (std::ferror(m_file)) {
        out.Record(EIO);
        return false;
    }
    if (std::fflush(m_file) != 0 || (m_regular && fsync(fileno(m_file)) != 0)) {
        out.Record(errno);
        return false;
    }
    m_finished = true;
    return true;
}

// An append not finished is cut back to the old length; a device keeps what it took.
void WriteDirect::Abandon(Outcome &out)
{
    if (!m_file)
        return;
    __fpurge(m_file); // what the stream still holds never reaches the file
    if (m_regular && m_append && !m_finished && ftruncate(fileno(m_file), m_before) != 0)
        out.left = FileLeft::Mixed;
    std::fclose(m_file);
    m_file = nullptr;
}

} // namespace zn::replace
