// An append to a file that takes nothing but appends (chattr +a). Such a file refuses a rename over it,
// a cut and a punched hole; it takes a write at its end and a reservation of room past it. So the
// new bytes are made whole first, off the file's disk, their room is reserved and synced, and only then
// are they appended: a full disk, a quota or a file-size limit refuses the save before the file
// changes.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zn::replace {

AppendOnly::~AppendOnly()
{
    Outcome ignored;
    Abandon(ignored);
}

void AppendOnly::CloseFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool AppendOnly::Begin(int fd, const std::string &target, const char *prefix, Outcome &out)
{
    m_fd = fd;
    struct stat st
    {
    };
    // Off the file's disk, so that the copy never holds the room the append needs.
    if (fstat(fd, &st) == 0)
        m_copy.AvoidDisk(st.st_dev);
    if (!m_copy.Open(DirName(target), prefix)) {
        out.Record(errno);
        return false;
    }
    return true;
}

bool AppendOnly::Finish(Outcome &out)
{
    errno = 0;
    if (!m_copy.CloseStream() || fsync(m_copy.Fd()) != 0 || fstat(m_fd, &m_before) != 0) {
        out.Record(errno);
        return false;
    }
    const off_t old = m_before.st_size, length = m_copy.Length();
    if (!WithinSizeLimit(old + length, out))
        return false;
    if (length == 0)
        return true;
    // Refused before the disk is asked where its room plainly falls short: room reserved past the end
    // of such a file, and not all used, stays taken.
    struct statvfs disk
    {
    };
    const off_t free = FreeBytesOf(m_fd);
    if (free >= 0 && fstatvfs(m_fd, &disk) == 0) {
        const off_t block = static_cast<off_t>(disk.f_bsize > 0 ? disk.f_bsize : disk.f_frsize);
        const off_t unit = AllocationUnit(m_fd, m_before, block);
        if (RoundUp(old + length, unit) - RoundUp(old, unit) > free) {
            out.Record(ENOSPC);
            return false;
        }
    }
    errno = 0;
    if (fallocate(m_fd, FALLOC_FL_KEEP_SIZE, old, length) == 0) {
        m_reserved = true;
        if (fdatasync(m_fd) != 0) {
            out.Record(errno);
            return false;
        }
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
        m_reserved = true; // a reservation that failed part-way may keep what it took
        out.Record(errno);
        return false;
    }
    return true;
}

bool AppendOnly::Commit(Outcome &out)
{
    const off_t old = m_before.st_size;
    m_appending = true;
    // The descriptor appends (O_APPEND) whatever offset a write names: those named follow the end.
    if (!CopyAt(m_copy.Fd(), m_fd, 0, m_copy.Length(), nullptr, old) || fsync(m_fd) != 0) {
        out.Record(errno);
        return false; // Abandon judges what the file holds
    }
    m_appending = m_reserved = false;
    m_copy.Remove();
    CloseFile();
    return true;
}

// Bytes appended are cut back where the file takes a cut (its attribute taken off meanwhile), and
// its length tells what it holds. A file left as it was may still hold room reserved past its end,
// which no cut gives back: that is told.
void AppendOnly::Abandon(Outcome &out)
{
    m_copy.Remove();
    if (m_fd < 0)
        return;
    if (m_appending)
        CutBack(m_fd, m_before.st_size, out);
    if (m_reserved)
        TellBlocksKept(m_fd, m_before, out);
    m_appending = m_reserved = false;
    CloseFile();
}

} // namespace zn::replace
