// An append in place: to a file that takes nothing but appends (chattr +a), which refuses a rename over
// it, a cut and a punched hole, and to one a rename would change (other hard links, a folder that
// takes no new file). Such a file takes a write at its end and a reservation of room past it. So the
// new bytes are made whole first, off the file's disk, their room is reserved and synced, and only then
// are they appended: a full disk, a quota or a file-size limit refuses the save before the file
// changes, and no refusal leaves part of the new bytes after the old ones.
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

bool AppendOnly::Begin(int fd, const std::string &target, const char *prefix, bool onlyAppends, Outcome &out)
{
    m_fd = fd;
    m_target = target;
    m_onlyAppends = onlyAppends;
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
    m_firstHole = FirstHole(m_fd);
    if (!WithinSizeLimit(old + length, out))
        return false;
    if (length == 0)
        return true;
    struct statvfs disk
    {
    };
    m_block = fstatvfs(m_fd, &disk) == 0 && disk.f_bsize > 0 ? static_cast<off_t>(disk.f_bsize) : 4096;
    const off_t block = m_block;
    if (!HashBlocks(m_copy.Fd(), 0, length, block, m_hashes)) {
        out.Record(errno);
        return false;
    }
    // Refused before the disk is asked where its room plainly falls short: room reserved past the end
    // of such a file, and not all used, may stay taken.
    const off_t free = FreeBytesOf(m_fd);
    if (free >= 0) {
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
    if (!HoldsTheAppend(out))
        return false;
    m_appending = m_reserved = false;
    m_copy.Remove();
    CloseFile();
    return true;
}

// After the sync: the file, still under its name, holds the new bytes whole at its end, where it had
// its old length (another program that cut the file meanwhile leaves them at the end of what it left,
// which is saved too: the bytes appended are all there, after what the file then held). Another program
// that cut the file after them, wrote over them or renamed another file over its name leaves the append
// not saved, told as what it is; nothing is cut back then, since what follows the old length may be the
// other program's.
bool AppendOnly::HoldsTheAppend(Outcome &out)
{
    const off_t old = m_before.st_size, length = m_copy.Length();
    const bool readable = (fcntl(m_fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    const off_t held = LengthOnDisk(m_fd);
    const auto holdsAt = [&](off_t at) {
        std::vector<uint64_t> now;
        return at >= 0 && at + length <= held &&
               (!readable || (HashBlocks(m_fd, at, length, m_block, now) && now == m_hashes));
    };
    if (!(held >= old + length ? holdsAt(old) || (held > old + length && holdsAt(held - length))
                               : readable && holdsAt(held - length))) {
        out.Record(EAGAIN);
        out.left = FileLeft::Changed;
        m_appending = false;
        return false;
    }
    if (!NameLeadsTo(m_target, m_fd)) {
        out.Record(EAGAIN);
        out.replaced = true;
        m_appending = false;
        return false;
    }
    return true;
}

// Bytes appended are cut back where the file takes a cut (its attribute taken off meanwhile), and
// its length tells what it holds. Room reserved past the end and not used is punched where the file
// allows; what stays taken is told.
void AppendOnly::Abandon(Outcome &out)
{
    const off_t length = m_copy.Length();
    m_copy.Remove();
    if (m_fd < 0)
        return;
    if (m_appending)
        CutBack(m_fd, m_before.st_size, out, m_firstHole);
    if (m_reserved && out.left == FileLeft::AsItWas && !m_onlyAppends) {
        // A cut to the length it has frees what lies past it (ext4 punches nothing past the end); a
        // punch frees it where the disk keeps it through such a cut (FUSE).
        struct stat now
        {
        };
        if (fstat(m_fd, &now) == 0 && now.st_size == m_before.st_size)
            (void)!ftruncate(m_fd, m_before.st_size);
        const off_t end = RoundUp(m_before.st_size, m_block);
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end, length + m_block);
    }
    if (m_reserved)
        TellBlocksKept(m_fd, m_before, out);
    m_appending = m_reserved = false;
    CloseFile();
}

} // namespace zn::replace
