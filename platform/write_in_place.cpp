// What the ways that write a file where it lies share: judging a cut back to the old length, and,
// for the two that write the new contents over the old (WriteOver, CloneOver), the open file, the
// staged copy closed whole, the disk's room and size limit, and the last step's cut and syncs.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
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
    struct stat st
    {
    };
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

void CutBack(int fd, off_t old, Outcome &out)
{
    errno = 0;
    const int error = ftruncate(fd, old) == 0 ? 0 : errno ? errno : EIO;
    // The sync is for the cut: its own failure may be an earlier write's (of the bytes the cut took off,
    // or of the old last block, which a cut rewrites), and tells nothing of the length.
    errno = 0;
    const bool synced = fsync(fd) == 0;
    const int syncError = errno ? errno : EIO;
    const off_t held = LengthOnDisk(fd);
    if (held == old)
        return;
    // A length the disk did not fail to set: another program changed the file meanwhile.
    out.Record(error ? error : !synced ? syncError : EAGAIN);
    if (held > old) {
        out.left = FileLeft::OldThenMore;
        out.more = held - old;
    } else {
        out.left = FileLeft::Mixed;
    }
}

OverWay::~OverWay()
{
    CloseFile();
}

void OverWay::CloseFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool OverWay::CloseCopy(Outcome &out)
{
    errno = 0;
    // Synced, as the new contents must be before any old byte changes: the copy is read back as the
    // file is written over, and a copy whose writes failed may read back as zeros once it leaves the
    // cache.
    if (!m_copy.CloseStream() || fsync(m_copy.Fd()) != 0 || fstat(m_fd, &m_before) != 0) {
        out.Record(errno);
        return false;
    }
    m_length = m_copy.Length();
    // A process that does not own the file cannot set its modification time back after a write that
    // is taken back.
    m_ownsTime = geteuid() == 0 || geteuid() == m_before.st_uid;
    struct statvfs vfs
    {
    };
    m_block = fstatvfs(m_fd, &vfs) == 0 && vfs.f_bsize > 0 ? static_cast<off_t>(vfs.f_bsize)
                                                           : std::max<off_t>(m_before.st_blksize, 512);
    return true;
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
    if (out.left != FileLeft::AsItWas || fstat(fd, &now) != 0 || now.st_blocks <= before.st_blocks)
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

bool OverWay::CopyToFile(off_t from, off_t to, off_t shift, Outcome &out, off_t *reached)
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

// The file cut to the new length and synced. A cut that fails is tried again (a disk that copies on
// write may need room to cut, and frees blocks as it commits), and the file's length decides: a cut
// may say it failed when it did cut. A sync that fails after old bytes were written over leaves the
// disk holding some of them, new or old: that is said, not taken for a cut. Every sync's result
// counts: a failed write is reported once for each open file, so a sync that passes it over leaves
// the next one saying nothing.
bool OverWay::CutToNewLength(Outcome &out)
{
    struct stat now
    {
    };
    int lost = 0; // the error of a sync that failed
    if (fstat(m_fd, &now) == 0 && now.st_size != m_length) {
        // To a block boundary first, freeing what lies past it without writing a block.
        if (m_length % m_block != 0 && now.st_size > RoundUp(m_length, m_block) &&
            ftruncate(m_fd, RoundUp(m_length, m_block)) == 0 && fsync(m_fd) != 0)
            lost = errno ? errno : EIO;
        for (int tries = 0;; ++tries) {
            errno = 0;
            if (ftruncate(m_fd, m_length) == 0 || (fstat(m_fd, &now) == 0 && now.st_size == m_length))
                break;
            const int error = errno ? errno : EIO;
            if (tries == 2) {
                out.Record(lost ? lost : error);
                out.left = lost                                               ? FileLeft::Unknown
                           : fstat(m_fd, &now) == 0 && now.st_size > m_length ? FileLeft::TooLong
                                                                              : FileLeft::Mixed;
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
        out.Record(EAGAIN);
        out.left = held > m_length ? FileLeft::TooLong : FileLeft::Mixed;
        return false;
    }
    return true;
}

} // namespace zn::replace
