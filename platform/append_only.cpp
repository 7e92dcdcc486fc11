// An append in place: to a file that takes nothing but appends (chattr +a), which refuses a rename over
// it, a cut and a punched hole, and to one a rename would change (other hard links, a folder that
// takes no new file). Such a file takes a write at its end and a reservation of room past it. So the
// new bytes are made whole first, off the file's disk, their room is reserved and synced, and only then
// are they appended: a full disk, a quota or a file-size limit refuses the save before the file
// changes, and no refusal leaves part of the new bytes after the old ones. Another program may append
// to the same file meanwhile (a log, another report): only bytes this save wrote are ever taken back.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zn::replace {

namespace {

// What btrfs charges a quota for the records of a reservation and an append, beyond the data's new
// blocks (measured: the least room that takes an append is those blocks plus 48 to 52 KiB, or plus 20
// to 24 KiB where the lines fit the old last block).
constexpr off_t kRecordsOfAnAppend = 52 << 10;

// A disk served in user space may want room free for each write it is sent, though the room past the
// end is reserved: fuse2fs takes the new bytes only with a request's blocks and one more free (measured),
// and the kernel sends 128 KiB at most by default.
constexpr off_t kLargestWriteRequest = 128 << 10;

} // namespace

AppendOnly::~AppendOnly()
{
    Outcome ignored;
    Abandon(ignored);
}

bool AppendOnly::Begin(int fd, const std::string &target, const char *prefix, bool onlyAppends, Outcome &out)
{
    m_onlyAppends = onlyAppends;
    // Off the file's disk, so that the copy never holds the room the append needs.
    return Stage(fd, target, prefix, true, out);
}

// A refusal for room says how much the append needs past the file's end: its blocks, those the file's
// map takes or the disk holds back for it, on a disk that always copies the records a reservation and
// a write add there, and through FUSE a write request's worth. A disk that always copies, asked to reserve
// past an end inside a block, first rewrites that last block: a quota that then refuses keeps the new
// block charged (the old one stays with the rest of its piece of data), though the file holds no more
// blocks than it did.
off_t AppendOnly::RoomNeeded(off_t need) const
{
    const off_t old = m_before.st_size;
    return need + RoomForTheMap(m_fd, old, old + m_length, m_block) +
           (AlwaysCopiesOnWrite(m_fd) ? kRecordsOfAnAppend : 0) +
           (ServedInUserSpace(m_fd) ? std::min(need, kLargestWriteRequest) + m_block : 0);
}

bool AppendOnly::RefuseForRoom(int error, off_t need, bool asked, Outcome &out)
{
    out.Record(error);
    if (DiskIsFull(error)) {
        out.appending = true;
        out.needed = RoomNeeded(need);
        if (AlwaysCopiesOnWrite(m_fd) && asked && error == EDQUOT && m_before.st_size % m_block != 0 &&
            !LastBlockIsInline(m_fd, m_before.st_size))
            out.quotaKept = m_block;
    }
    return false;
}

bool AppendOnly::Finish(Outcome &out)
{
    if (!CloseCopy(out))
        return false;
    const off_t old = m_before.st_size, length = m_length;
    if (!WithinSizeLimit(old + length, out))
        return false;
    if (length == 0)
        return true;
    m_account.Start(m_fd, m_copy.Fd(), m_before, m_oldEnd, m_block);
    if (!HashNewContents(out))
        return false;
    // Refused before the disk is asked where its room plainly falls short: room reserved past the end
    // of such a file, and not all used, may stay taken.
    const off_t unit = AllocationUnit(m_fd, m_before, m_block);
    const off_t need = RoundUp(old + length, unit) - RoundUp(old, unit);
    m_need = need;
    const off_t free = FreeBytes();
    if (free >= 0 && need > free)
        return RefuseForRoom(ENOSPC, need, false, out);
    errno = 0;
    if (fallocate(m_fd, FALLOC_FL_KEEP_SIZE, old, length) == 0) {
        m_reserved = true;
        m_account.Reserved(old + length);
        if (!m_account.Synced(out))
            return false;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
        m_reserved = true; // a reservation that failed part-way may keep what it took
        m_account.Reserved(old + length);
        return RefuseForRoom(errno, need, true, out);
    } else if (free >= 0 && RoomNeeded(need) > free) {
        // A disk that cannot reserve takes the room only as the append is written: all it needs there
        // (the file's map, a FUSE server's write request) is asked of its room now, so that the box
        // names it rather than a write failing and being taken back.
        return RefuseForRoom(ENOSPC, need, false, out);
    }
    return true;
}

bool AppendOnly::Commit(Outcome &out)
{
    m_appending = true;
    errno = 0;
    // At the file's end as it is at each write, a piece at a time: another program's append comes before
    // or after a piece, never inside one, and where each landed is kept.
    if (m_account.AppendCopy(0, m_length, true, 16 * kChunk) == Landing::Failed) {
        // A disk may take the reservation and still refuse the write for room (fuse2fs wants room free
        // for each write, even into blocks it reserved): the refusal names the room all the same.
        if (m_reserved && DiskIsFull(errno))
            return RefuseForRoom(errno, m_need, false, out);
        out.Record(errno);
        return false; // Abandon takes back what of the new bytes is this save's to take
    }
    if (!m_account.Synced(out, true) || !HoldsTheAppend(out))
        return false;
    m_copy.Remove();
    CloseFile();
    return true;
}

// After the sync: the new bytes lie whole where they landed, one piece right after another, whatever
// another program appended before or after them, and the name in the file's folder still leads to the
// file. Where they do not (another program cut the file or wrote over them), or the name leads to
// another file, the append is not saved, told as what it is, and nothing is taken back: what follows
// the old length may be the other program's, and bytes whole in a file renamed away are that file's
// now. A read the disk fails is told as the disk's error, not as another program's doing.
bool AppendOnly::HoldsTheAppend(Outcome &out)
{
    m_appending = m_reserved = false;
    if (m_length > 0) {
        const off_t at = m_account.WholeAt(m_length);
        if (at < 0 || LengthOnDisk(m_fd) < at + m_length) {
            // Told from the account: what of the new bytes the file still holds, among the other's.
            m_account.TellChanged(out);
            return false;
        }
        if (m_readBack && !HoldsBytes(m_fd, at, m_length, m_block, m_newHashes, out))
            return false;
    }
    return m_name.LeadsTo(m_fd, out);
}

// A failed append takes back its own bytes, and only where they are the file's last and the file is as
// long as its last write left it: the cut goes back from the file's end over the pieces this save wrote,
// where they landed and as they still read, and stops at a byte of another program's. Room reserved
// past the end that it did not use is given back where no other program's change was seen (never from a
// file that takes nothing but appends), and told as kept where it stays.
void AppendOnly::Abandon(Outcome &out)
{
    if (m_fd >= 0 && (m_appending || m_reserved))
        m_account.TakeBack(out, m_onlyAppends);
    m_copy.Remove();
    // Blocks the file gained while its length is what it was are what the disk kept of this save.
    if (m_reserved && LengthNow(m_fd) == m_before.st_size)
        TellBlocksKept(m_fd, m_before, out);
    m_appending = m_reserved = false;
    CloseFile();
}

} // namespace zn::replace
