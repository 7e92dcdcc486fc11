// What the ways that write a file where it lies share, besides their account of the save's own writes
// and take-back (own_account.cpp): the open file, its name found in its folder and its new contents
// staged and closed whole; the old file's last block read before; the read back of what was written;
// and, for the two that write the new contents over the old (WriteOver, CloneOver), the disk's room and
// size limit, and the last step's cut, syncs and judge.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zn::replace {

off_t LengthOnDisk(int fd)
{
    struct statx sx
    {
    };
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0 &&
        (sx.stx_mask & STATX_SIZE))
        return static_cast<off_t>(sx.stx_size);
    return LengthNow(fd);
}

off_t LengthNow(int fd)
{
    struct stat now
    {
    };
    return fstat(fd, &now) == 0 ? now.st_size : -1;
}

off_t FirstHole(int fd)
{
    return lseek(fd, 0, SEEK_HOLE);
}

std::vector<std::pair<off_t, off_t>> HolesBelow(int fd, off_t end)
{
    std::vector<std::pair<off_t, off_t>> holes;
    for (off_t at = 0; at < end;) {
        const off_t hole = lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end)
            break;
        const off_t data = lseek(fd, hole, SEEK_DATA);
        const off_t to = data < 0 || data > end ? end : data;
        if (to <= hole)
            break;
        holes.emplace_back(hole, to);
        at = to;
    }
    return holes;
}

namespace {

// The disk's block: the unit the old end is read in.
off_t BlockOf(int fd)
{
    struct statvfs disk
    {
    };
    return fstatvfs(fd, &disk) == 0 && disk.f_bsize > 0 ? static_cast<off_t>(disk.f_bsize) : 4096;
}

bool AllZeros(const char *p, size_t n)
{
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

} // namespace

OldEnd OldEndOf(int fd, off_t end, off_t block, bool readable)
{
    OldEnd last;
    last.mapped = KeepsBlockMap(fd);
    if (!last.mapped)
        last.firstHole = FirstHole(fd);
    // A file the user may only write tells nothing by its bytes.
    if (end <= 0 || !readable)
        return last;
    const off_t at = (end - 1) / block * block;
    last.bytes.resize(static_cast<size_t>(end - at));
    if (!ReadAllAt(fd, last.bytes.data(), last.bytes.size(), at)) {
        last.bytes.clear();
        return last;
    }
    last.at = at;
    return last;
}

bool LandedAsExpected(Landing landed, Outcome &out)
{
    if (landed == Landing::Moved)
        out.ChangedMeanwhile(FileLeft::AsItWas);
    else if (landed == Landing::Failed)
        out.Record(errno);
    return landed == Landing::AsExpected;
}

Zeros ReadsAsZeros(int fd, off_t from, off_t to)
{
    std::vector<char> piece(static_cast<size_t>(std::min<off_t>(kChunk, std::max<off_t>(to - from, 1))));
    for (off_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(piece.size()), to - at));
        if (!ReadAllAt(fd, piece.data(), n, at))
            return errno == EAGAIN ? Zeros::Not : Zeros::Unread;
        if (!AllZeros(piece.data(), n))
            return Zeros::Not;
        at += static_cast<off_t>(n);
    }
    return Zeros::All;
}

bool StillRecords(int fd, off_t below)
{
    const off_t data = lseek(fd, 0, SEEK_DATA);
    if (data < 0 || data >= below)
        return true;
    errno = 0;
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, data, 1) == 0 || (errno != EROFS && errno != EIO);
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

bool HashBlocks(int fd, off_t at, off_t length, off_t block, std::vector<uint64_t> &hashes,
                std::vector<bool> *withData)
{
    hashes.clear();
    if (withData)
        withData->clear();
    // Read a run of whole blocks at a time: a block a call would make a large file's save slow.
    const off_t run = std::max<off_t>(block, static_cast<off_t>(16 * kChunk) / block * block);
    std::vector<char> blocks(static_cast<size_t>(std::min(run, std::max<off_t>(length, 1))));
    for (off_t done = 0; done < length; done += run) {
        const off_t n = std::min(run, length - done);
        if (!ReadAllAt(fd, blocks.data(), static_cast<size_t>(n), at + done))
            return false;
        for (off_t b = 0; b < n; b += block) {
            const size_t m = static_cast<size_t>(std::min(block, n - b));
            hashes.push_back(BlockHash(blocks.data() + b, m));
            if (withData)
                withData->push_back(!AllZeros(blocks.data() + b, m));
        }
    }
    return true;
}

NameInFolder::~NameInFolder()
{
    if (m_dir >= 0)
        close(m_dir);
}

void NameInFolder::Open(const std::string &target)
{
    const std::string dir = DirName(target);
    m_name = target.substr(dir.size());
    m_dir = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool HoldsBytes(int fd, off_t at, off_t length, off_t block, const std::vector<uint64_t> &want, Outcome &out)
{
    std::vector<uint64_t> now;
    errno = 0;
    // A read past the end (EAGAIN) is a file cut short; any other error is the disk's.
    if (!HashBlocks(fd, at, length, block, now) && errno != EAGAIN) {
        out.Record(errno);
        out.left = FileLeft::Unverified;
        return false;
    }
    if (now != want) {
        out.ChangedMeanwhile(FileLeft::Changed);
        return false;
    }
    return true;
}

std::string PathNow(int fd)
{
    std::string path(4096, '\0');
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.empty() || path[0] != '/' ||
        (path.size() >= kDeleted.size() &&
         path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0))
        return std::string();
    // NFS keeps a removed file that is still open under a name of its own until the last close: no
    // place to find it later.
    if (path.compare(path.rfind('/') + 1, 4, ".nfs") == 0)
        return std::string();
    // The kernel names a file moved out of the bind mount it was opened through by what it reaches
    // ("/"), and a name may have changed since: only a path that leads to this very file is its place.
    struct stat named
    {
    }, held{};
    if (stat(path.c_str(), &named) != 0 || fstat(fd, &held) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return std::string();
    return path;
}

bool NameInFolder::LeadsTo(int fd, Outcome &out) const
{
    struct stat named
    {
    }, open{};
    if (m_dir < 0 || m_name.empty())
        return true; // nothing to tell by
    // A FUSE server that keeps a removed open file without a name may fail a look at it: the name
    // still tells whether it leads anywhere.
    const bool known = fstat(fd, &open) == 0;
    if (fstatat(m_dir, m_name.c_str(), &named, 0) == 0) {
        if (!known || (named.st_dev == open.st_dev && named.st_ino == open.st_ino))
            return true;
        out.Record(Outcome::kChangedError);
        out.replaced = true;
        return false;
    }
    if (errno != ENOENT)
        return true; // the folder cannot be read: nothing to tell by
    // No file has the name: the file was removed, or moved, or one of its names was removed and others
    // keep it. A link count of 0 is a removal; any other count, or none, proves no name (a FUSE disk
    // that hides a removed open file may count 1, as NFS does for its own name of it), so only a path
    // that leads to the file tells where it is.
    out.Record(Outcome::kChangedError);
    out.gone = true;
    out.removed = known && open.st_nlink == 0;
    out.movedTo = out.removed ? std::string() : PathNow(fd);
    return false;
}

InPlaceWay::~InPlaceWay()
{
    CloseFile();
}

void InPlaceWay::CloseFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void InPlaceWay::Take(int fd, const std::string &target)
{
    m_fd = fd;
    m_name.Open(target);
    m_block = BlockOf(fd);
    // A file the user may only write cannot be read back: its length, and where its blocks lie, are
    // judged.
    m_readBack = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

bool InPlaceWay::Stage(int fd, const std::string &target, const char *prefix, bool offDisk, Outcome &out)
{
    Take(fd, target);
    struct stat st
    {
    };
    if (offDisk && fstat(fd, &st) == 0)
        m_copy.AvoidDisk(st.st_dev);
    if (!m_copy.Open(DirName(target), prefix)) {
        out.Record(errno);
        return false;
    }
    return true;
}

bool InPlaceWay::CloseCopy(Outcome &out)
{
    errno = 0;
    // Synced, as the new contents must be before the file changes: the copy is read back as the file
    // is written, and a copy whose writes failed may read back as zeros once it leaves the cache.
    if (!m_copy.CloseStream() || fsync(m_copy.Fd()) != 0 || fstat(m_fd, &m_before) != 0) {
        out.Record(errno);
        return false;
    }
    m_length = m_copy.Length();
    m_oldEnd = OldEndOf(m_fd, m_before.st_size, m_block, m_readBack);
    return true;
}

bool InPlaceWay::HashNewContents(Outcome &out)
{
    if (HashBlocks(m_copy.Fd(), 0, m_length, m_block, m_newHashes, &m_newData))
        return true;
    out.Record(errno);
    return false;
}

bool WithinSizeLimit(off_t largest, Outcome &out)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(largest) > limit.rlim_cur) {
        out.Record(EFBIG);
        return false;
    }
    return true;
}

off_t FreeBytesOf(int fd)
{
    struct statvfs disk
    {
    };
    if (fstatvfs(fd, &disk) != 0 || disk.f_blocks == 0 || disk.f_frsize == 0)
        return -1;
    // A process that may use the blocks kept for the administrator counts them.
    return static_cast<off_t>((geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * disk.f_frsize);
}

// A disk that writes metadata late counts its blocks late: they are read once more after a sync, whose
// result tells nothing of the old bytes, which were never written over.
void TellBlocksKept(int fd, const struct stat &before, Outcome &out)
{
    struct stat now
    {
    };
    // Blocks another program's writes took are its own.
    if (out.left != FileLeft::AsItWas || out.changed || fstat(fd, &now) != 0 ||
        now.st_blocks <= before.st_blocks)
        return;
    (void)!fsync(fd);
    if (fstat(fd, &now) == 0 && now.st_blocks > before.st_blocks)
        out.roomKept = std::max(out.roomKept, static_cast<off_t>(now.st_blocks - before.st_blocks) * 512);
}

// Such a save is refused before the disk is asked: a reservation that fails can leave the file's block
// map grown (ext4 keeps an extent block), which no cut gives back.
bool OverWay::PlainlyTooLittleRoom(unsigned long long bytes) const
{
    const off_t free = FreeBytes();
    return free >= 0 && bytes > static_cast<unsigned long long>(free);
}

void OverWay::SetTimeBack(Outcome &out)
{
    const timespec times[2] = {{0, UTIME_OMIT}, m_before.st_mtim};
    struct stat now
    {
    };
    if (futimens(m_fd, times) != 0 && fstat(m_fd, &now) == 0 &&
        (now.st_mtim.tv_sec != m_before.st_mtim.tv_sec || now.st_mtim.tv_nsec != m_before.st_mtim.tv_nsec))
        out.timeChanged = true;
}

bool OverWay::LengthMoved(off_t least, off_t most, Outcome &out, int lost, bool refused)
{
    const off_t now = LengthNow(m_fd);
    if (now < 0 || (now >= least && now <= most))
        return false;
    if (refused) {
        out.error = 0; // the disk's refusal was the length's
        out.cloneRefused = false;
        out.ChangedMeanwhile(FileLeft::Changed);
        return true;
    }
    // What the save wrote over old bytes is synced before the file is told of: until then the disk
    // may hold some of them, new or old.
    if (lost || fsync(m_fd) != 0) {
        out.Record(lost ? lost : errno ? errno : EIO);
        out.ChangedMeanwhile(FileLeft::Unknown);
        return true;
    }
    out.ChangedMeanwhile(now < least ? FileLeft::Changed : FileLeft::TooLong);
    return true;
}

// The file cut to the new length and synced. A cut that fails is tried again (a disk that copies on
// write may need room to cut, and frees blocks as it commits), and the file's length decides: a cut
// may say it failed when it did cut. A sync that fails after old bytes were written over leaves the
// disk holding some of them, new or old: that is said, not taken for a cut. Every sync's result
// counts: a failed write is reported once for each open file, so a sync that passes it over leaves
// the next one saying nothing. The length is looked at just before each cut: a file shorter than the
// new contents was cut by another program, and no cut lengthens it with zeros; one longer than the
// save left it was lengthened by another program, and no cut takes its bytes.
bool OverWay::CutToNewLength(off_t left, Outcome &out)
{
    // The copy goes first: on a disk that copies on write, the last block, which the cut clears past the
    // new end, is then no longer shared with it and is not copied for that.
    m_copy.Remove();
    int lost = 0; // the error of a sync that failed
    if (LengthMoved(m_length, left, out))
        return false;
    const off_t now = LengthNow(m_fd);
    if (now >= 0 && now != m_length) {
        // To a block boundary first, freeing what lies past it without writing a block.
        const off_t whole = RoundUp(m_length, m_block);
        if (m_length % m_block != 0 && now > whole && ftruncate(m_fd, whole) == 0) {
            if (fsync(m_fd) != 0)
                lost = errno ? errno : EIO;
            left = whole;
        }
        for (int tries = 0;; ++tries) {
            if (LengthMoved(m_length, left, out, lost))
                return false;
            errno = 0;
            if (ftruncate(m_fd, m_length) == 0 || LengthNow(m_fd) == m_length)
                break;
            const int error = errno ? errno : EIO;
            if (tries == 2) {
                // Old bytes were written over since the last sync: until one passes, the length the
                // cache answers with says nothing of what the disk holds (a disk whose journal aborted
                // keeps the old contents whole behind it).
                if (!lost && fsync(m_fd) != 0)
                    lost = errno ? errno : EIO;
                const off_t held = lost ? -1 : LengthOnDisk(m_fd);
                out.Record(lost ? lost : error);
                out.left = lost ? FileLeft::Unknown : held > m_length ? FileLeft::TooLong : FileLeft::Mixed;
                return false;
            }
            // Only to free what the disk holds: a failed write of this file is told by its own sync.
            (void)!syncfs(m_fd);
        }
    }
    if (fsync(m_fd) != 0 && !lost)
        lost = errno ? errno : EIO;
    if (lost) {
        out.Record(lost);
        out.left = FileLeft::Unknown;
        return false;
    }
    // The length the disk recorded decides, not the one the cache answered the cut with. The disk
    // reported no failure: another program changed the file meanwhile (appended to it, say).
    const off_t held = LengthOnDisk(m_fd);
    if (held >= 0 && held != m_length) {
        out.ChangedMeanwhile(held > m_length ? FileLeft::TooLong : FileLeft::Mixed);
        return false;
    }
    // The bytes decide: whole as written is saved, whatever holes the disk shows (ZFS keeps an all-zero
    // record as one). Bytes that differ were written by another program, zeros too: told, and kept.
    if (m_readBack && !HoldsBytes(m_fd, 0, m_length, m_block, m_newHashes, out))
        return false;
    // A file that cannot be read back is judged by its length and where its blocks lie: a hole where
    // the new contents held data says another program cut or punched it meanwhile (no disk makes a
    // hole of data). Told, and kept.
    if (!m_readBack && HoleWhereNewDataWas()) {
        out.ChangedMeanwhile(FileLeft::Changed);
        return false;
    }
    if (!m_name.LeadsTo(m_fd, out))
        return false;
    CloseFile();
    return true;
}

// Whether the disk shows a hole below the new end where the new contents held a block that is not all
// zeros: written and synced by this save, such a block is gone only where another program cut it away.
bool OverWay::HoleWhereNewDataWas() const
{
    for (const auto &[hole, to] : HolesBelow(m_fd, m_length))
        // The blocks wholly inside the hole.
        for (off_t b = RoundUp(hole, m_block); b < to && std::min(b + m_block, m_length) <= to;
             b += m_block) {
            const size_t k = static_cast<size_t>(b / m_block);
            if (k < m_newData.size() && m_newData[k])
                return true;
        }
    return false;
}

} // namespace zn::replace
