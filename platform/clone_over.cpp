// Writing a file over on a disk that copies on write. There every block written over takes a new one,
// so the new contents are written once, into blocks of their own (a file of their own on the file's
// disk, synced), and take the old ones' place by one clone: the old file is untouched until then, and
// a refusal only drops that file. The new contents wait inside the file itself, past its end and in
// room reserved first, where no file can be made for them in the file's own subvolume (beside the
// file, in the temporary folder or in a folder of the user's own there) or the disk will not clone
// that file into this one. Old bytes are never written over where they lie.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn::replace {

namespace {

// Errors a clone gives before it touches the file: it did nothing.
bool RefusedOutright(int error)
{
    return error == EINVAL || error == EXDEV || error == EOPNOTSUPP || error == EBADF || error == EPERM ||
           error == EACCES || error == ETXTBSY || error == EISDIR;
}

} // namespace

CloneOver::~CloneOver()
{
    Outcome ignored;
    Abandon(ignored);
}

CloneOver::Made CloneOver::Begin(int fd, const std::string &target, const char *prefix, bool trial,
                                 Outcome &out)
{
    Take(fd, target);
    m_mayWaitInFile = m_readBack && !trial;
    m_alwaysCopies = AlwaysCopiesOnWrite(fd);
    if (LengthNow(fd) < 0) {
        out.Record(errno);
        return Made::Failed;
    }
    // A copy that fills a place of the user's may leave the disk for the file itself, which then needs
    // to be read; a disk that only a trial clone in the copy showed to clone is not asked to clone
    // within the file. Where the file could take the new contents in itself, a place in another
    // subvolume is passed over (Finish would move the copy off the disk for it: see there), but under a
    // file-size limit, which only a copy outside the file may fit.
    Outcome unlimited;
    m_copy.KeepOnDisk(fd, m_mayWaitInFile,
                      m_mayWaitInFile && WithinSizeLimit(std::numeric_limits<off_t>::max(), unlimited));
    m_onDisk = m_copy.Open(DirName(target), prefix);
    m_freeAtStart = m_onDisk ? FreeBytes() : -1; // for a refusal before the copy is whole
    // A disk too full to make a file beside it is too full to take the new contents inside the old one
    // too. A full place of the user's tells nothing of the file's own disk and quota.
    if (!m_onDisk && DiskIsFull(errno)) {
        out.Record(errno);
        return Made::Failed;
    }
    if (trial) {
        if (!(m_onDisk ? TrialClone() : TrialDedupe())) {
            // Not known to clone, and no clone seen: the file is written over where it lies.
            m_copy.Remove();
            m_fd = -1; // the caller's again
            return Made::DoesNotClone;
        }
        m_alwaysCopies = true; // what lies under it is not known: taken for the stricter kind
    }
    if (!m_onDisk) {
        m_copy.KeepAnywhere();
        if (!m_copy.Open(DirName(target), prefix)) {
            out.Record(errno);
            return Made::Failed;
        }
    }
    return Made::Staged;
}

bool CloneOver::Finish(Outcome &out)
{
    if (!CloseCopy(out) || !HashNewContents(out))
        return false;
    // A clone from another subvolume asks its quota group nothing of the room it adds to the file's: it
    // may stop part-way with old bytes already replaced. The new contents reach the file's own subvolume
    // first, by writes into room reserved there, which the quota group refuses whole.
    if (m_onDisk && m_copy.KeptOnDisk() && OutsideFilesSubvolume() && !m_copy.LeaveDisk()) {
        out.Record(errno);
        return false;
    }
    if (m_onDisk && !m_copy.KeptOnDisk()) {
        // The places of the user's on the disk filled, or lie in another subvolume: the new contents
        // wait in the file itself.
        m_onDisk = false;
        m_freeAtStart = -1;
    }
    if (m_onDisk) {
        // The copy is padded to a whole block where the old file is longer: a clone may end in a part
        // of a block only at the end of both files. The limit holds for what is written or made longer:
        // the copy, and the file only where the clone reaches past its old end (below it, the file's
        // old length is no write of this save).
        const off_t whole = RoundUp(m_length, m_block);
        const bool padded = m_before.st_size > m_length && whole != m_length;
        if (!WithinSizeLimit(padded ? whole : m_length, out))
            return false;
        errno = 0;
        if ((padded && ftruncate(m_copy.Fd(), whole) != 0) || fsync(m_copy.Fd()) != 0) {
            out.Record(errno);
            return false;
        }
    }
    if (!ReadFreeBefore(true)) {
        out.Record(errno);
        return false;
    }
    if (!m_onDisk)
        return StageInFile(out);
    return !m_readBack || HashOldBlocks(out);
}

// The last step: one clone of the new contents over the old blocks, then the file cut to their length
// and synced.
bool CloneOver::Commit(Outcome &out)
{
    // How long the save leaves the file before its cut: as the clone makes it, or with the new contents
    // waiting in it.
    const off_t left = std::max(SizeWhileStaged(), RoundUp(m_length, m_block));
    if (m_length > 0) {
        const int from = m_onDisk ? m_copy.Fd() : m_fd;
        const off_t fromAt = m_onDisk ? 0 : m_inFileAt;
        // New contents that waited in the file itself are cloned only as they were written: another
        // program's cut below the old end may have taken them too, and a clone of what is left would
        // put a hole over the old bytes it kept.
        if (from == m_fd && !StillWaiting(out))
            return false; // Abandon gives back what is this save's

        // Up to the copy's own end where the old file is no longer (the file then takes the new
        // length from the clone itself), else whole blocks.
        const off_t length = m_onDisk && m_before.st_size <= m_length ? m_length : RoundUp(m_length, m_block);
        if (CloneRange(from, fromAt, length, m_fd, 0) != 0) {
            const int error = errno;
            // A file whose length moved (another program cut it, or wrote past its end) fails a clone
            // for that: it changed, and what it holds is not this save's to cut back. A clone that
            // stopped part-way may have lengthened it towards the new length, no further.
            if (LengthMoved(SizeWhileStaged(), std::max(SizeWhileStaged(), m_length), out, 0, true)) {
                m_inFileAt = 0;
                return false;
            }
            FileLeft left = m_readBack ? JudgeClone(from, fromAt) : JudgeUnread(error, from);
            // A clone that stopped part-way has left the file neither old nor new: it is tried once
            // more, once the disk has committed what it can free, since only its end makes the file
            // whole again.
            if (left != FileLeft::AsItWas && left != FileLeft::TooLong) {
                (void)!syncfs(m_fd);
                if (CloneRange(from, fromAt, length, m_fd, 0) == 0)
                    left = FileLeft::TooLong;
            }
            out.Record(error);
            if (left == FileLeft::AsItWas) {
                SetTimeBack(out); // a clone marks the file changed before it starts
                if (RefusedOutright(error)) {
                    // The disk will not share blocks between these two files (one keeps checksums and
                    // the other not, say): the new contents wait in the file itself and are cloned
                    // within it, which differs from itself in nothing.
                    out.cloneRefused = true;
                    if (from != m_fd && WaitInFile(out))
                        return Commit(out);
                }
                return false; // Abandon drops the new contents
            }
            if (left != FileLeft::TooLong) {
                // Part new, part old: what waits past the old end goes at least, where the file is
                // still as long as the save left it.
                if (m_inFileAt > 0 && LengthNow(m_fd) == SizeWhileStaged() &&
                    ftruncate(m_fd, std::max(m_before.st_size, m_length)) == 0)
                    m_inFileAt = 0;
                out.left = left;
                return false;
            }
            out.error = 0; // every block is new: the clone went through
        }
    }
    m_inFileAt = 0;
    out.needed = 0;
    return CutToNewLength(left, out);
}

// Whether the new contents still wait whole past the file's old end, the file as long as the save left
// it: where not, another program changed it, and that is told.
bool CloneOver::StillWaiting(Outcome &out)
{
    std::vector<uint64_t> waiting;
    errno = 0;
    if (LengthNow(m_fd) != SizeWhileStaged()) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    if (HashBlocks(m_fd, m_inFileAt, m_length, m_block, waiting) && waiting == m_newHashes)
        return true;
    if (errno == EAGAIN || errno == 0)
        out.ChangedMeanwhile(FileLeft::AsItWas);
    else
        out.Record(errno); // the disk's own read error: nothing was cloned
    return false;
}

// The file's length while the new contents wait: past its old end where they wait in the file itself.
off_t CloneOver::SizeWhileStaged() const
{
    return m_inFileAt > 0 ? m_inFileAt + RoundUp(m_length, m_block) : m_before.st_size;
}

// Whether the copy, kept on the file's disk, lies in another subvolume of it, where the file could take
// the new contents in itself: a file that can be read, on a disk known to clone, within the size limit.
bool CloneOver::OutsideFilesSubvolume() const
{
    struct stat copy
    {
    };
    Outcome fits;
    return m_mayWaitInFile && fstat(m_copy.Fd(), &copy) == 0 && copy.st_dev != m_before.st_dev &&
           WithinSizeLimit(InFileAt() + RoundUp(m_length, m_block), fits);
}

// After the disk refused to clone the copy into the file, which is as it was: the copy moves off the
// disk (giving back its room, which the file now needs) and the new contents wait in the file itself.
// False, out says why, where they cannot: the file cannot be read for a clone within it, or the disk
// or the quota has not the room.
bool CloneOver::WaitInFile(Outcome &out)
{
    if (!m_mayWaitInFile || !m_copy.LeaveDisk())
        return false;
    out.error = 0;
    out.cloneRefused = false;
    m_onDisk = false;
    m_freeWithCopy = m_freeAtStart = -1;
    if (!ReadFreeBefore(false)) {
        out.Record(errno);
        return false;
    }
    return StageInFile(out);
}

void CloneOver::Abandon(Outcome &out)
{
    if (m_fd >= 0 && out.left == FileLeft::AsItWas) {
        if (m_freeWithCopy >= 0) {
            // What the copy's drop gives back is its own, whatever its blocks say: the room the disk
            // lost while the copy was there is what it kept.
            const off_t now = syncfs(m_fd) == 0 ? FreeBytes() : -1;
            if (now >= 0 && now < m_freeWithCopy)
                out.roomKept = std::max(out.roomKept, m_freeWithCopy - now);
        } else if (m_freeBefore < 0) {
            (void)ReadFreeBefore(false); // refused before its copy was whole
        }
    }
    // Whose the bytes at the file's end are is read against the copy before it goes.
    const bool staged = m_fd >= 0 && m_inFileAt > 0;
    if (staged)
        m_account.Walk();
    m_copy.Remove();
    m_freeWithCopy = m_freeAtStart = -1;
    if (m_fd < 0)
        return;
    if (staged) {
        // What waited past the old end is cut off again, as far as it is still this save's own.
        m_account.TakeBack(out);
        SetTimeBack(out);
        m_inFileAt = 0;
    }
    if (out.left == FileLeft::AsItWas && m_freeBefore >= 0) {
        // A dropped file's blocks come back once the disk has committed, and a disk that frees
        // closed files in the background (xfs) a moment later: a short while is given.
        off_t free = -1;
        for (int tries = 0; tries < 10; ++tries) {
            (void)!syncfs(m_fd);
            free = FreeBytes();
            if (free < 0 || free >= m_freeBefore)
                break;
            usleep(20000);
        }
        if (free >= 0 && free < m_freeBefore) {
            // The disk's count takes in what other programs wrote meanwhile. Where the new contents
            // waited in the file itself, what this save can have kept is the file's own.
            const off_t kept = m_freeBefore - free;
            out.roomKept = std::max(out.roomKept, m_onDisk ? kept : std::min(kept, KeptOfFile(staged)));
        }
    }
    m_freeBefore = -1;
    CloseFile();
}

// What the file itself kept of a refused save whose new contents waited in it: the blocks it holds
// past those it held, and where they waited past an old end inside a block, that block, which the disk
// rewrote first and whose old place may stay with the rest of its piece of data.
off_t CloneOver::KeptOfFile(bool staged) const
{
    struct stat now
    {
    };
    if (fstat(m_fd, &now) != 0)
        return std::numeric_limits<off_t>::max();
    const off_t grown = std::max<off_t>(0, static_cast<off_t>(now.st_blocks - m_before.st_blocks) * 512);
    return grown + (staged && m_before.st_size % m_block != 0 ? m_block : 0);
}

// The disk's free room for a refusal to tell what the disk kept, read once the disk has settled (such
// a disk frees blocks as it commits): when the copy is whole, or when a refusal comes before that,
// rather than at the start, since what another file of the same save took meanwhile (a sequence's
// header) is not this one's to tell. A whole copy on the disk stays in the reading, and a refusal reads
// again before it drops the copy: its blocks are not the room it took where the disk compresses them.
// A refusal before the copy is whole counts the copy's blocks as free (dropping it gives them back), but
// never more than was free when the copy was made, which no compression skews. False, errno set, where
// the disk would not settle.
bool CloneOver::ReadFreeBefore(bool copyWhole)
{
    struct stat copy
    {
    };
    const bool copyHere = m_onDisk && m_copy.Fd() >= 0;
    if (syncfs(m_fd) != 0 || (copyHere && fstat(m_copy.Fd(), &copy) != 0))
        return false;
    const off_t free = FreeBytes();
    if (copyHere && copyWhole) {
        m_freeWithCopy = free;
        return true;
    }
    m_freeBefore = free < 0 ? -1 : free + (copyHere ? static_cast<off_t>(copy.st_blocks) * 512 : 0);
    if (m_freeBefore >= 0 && m_freeAtStart >= 0)
        m_freeBefore = std::min(m_freeBefore, m_freeAtStart);
    return true;
}

// ---- Whether the disk clones ----

// One block cloned within the empty staged copy: the disk clones, and across files of that folder.
bool CloneOver::TrialClone()
{
    const int copy = m_copy.Fd();
    std::vector<char> block(static_cast<size_t>(m_block), 'z');
    const bool cloned = WriteAllAt(copy, block.data(), block.size(), 0) && fsync(copy) == 0 &&
                        CloneRange(copy, 0, m_block, copy, m_block) == 0;
    return ftruncate(copy, 0) == 0 && cloned;
}

// Where no file can be made on the disk: a dedupe of the file's first block against its second,
// which compares them and shares them only where they are the same, so that the file's bytes never
// change. A disk that dedupes ranges of a file shares its blocks, and clones them too.
bool CloneOver::TrialDedupe()
{
    if (!m_readBack || LengthNow(m_fd) < 2 * m_block)
        return false;
    std::vector<char> buf(sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
    auto *range = reinterpret_cast<file_dedupe_range *>(buf.data());
    range->src_offset = 0;
    range->src_length = static_cast<uint64_t>(m_block);
    range->dest_count = 1;
    range->info[0].dest_fd = m_fd;
    range->info[0].dest_offset = static_cast<uint64_t>(m_block);
    return ioctl(m_fd, FIDEDUPERANGE, range) == 0 && range->info[0].status >= 0;
}

// ---- What a failed clone left ----

// A hash of each old block the clone will replace, so that a clone that fails can be judged by what
// the file then holds.
bool CloneOver::HashOldBlocks(Outcome &out)
{
    errno = 0;
    if (HashBlocks(m_fd, 0, std::min(m_before.st_size, RoundUp(m_length, m_block)), m_block, m_oldHashes))
        return true;
    if (errno == EAGAIN) // shorter than when the save began: cut by another program
        out.ChangedMeanwhile(FileLeft::AsItWas);
    else
        out.Record(errno);
    return false;
}

// What a failed clone left: AsItWas where the file has its old length (or, staged within it, still
// holds them past its old end) and every block the clone reaches is still old, TooLong where every
// block is new (the clone went through), else Mixed.
FileLeft CloneOver::JudgeClone(int from, off_t fromAt) const
{
    const off_t now = LengthNow(m_fd);
    if (now < 0)
        return FileLeft::Mixed;
    const off_t reach = std::min(m_before.st_size, RoundUp(m_length, m_block)); // the old blocks hashed
    bool allOld = m_inFileAt > 0 || now == m_before.st_size;
    bool allNew = now >= m_length;
    std::vector<char> block(static_cast<size_t>(m_block)), fresh(static_cast<size_t>(m_block));
    for (off_t at = 0, k = 0; at < std::max(reach, m_length) && (allOld || allNew); at += m_block, ++k) {
        const off_t end = std::min(at + m_block, now);
        const size_t n = end > at ? static_cast<size_t>(end - at) : 0;
        if (n > 0 && !ReadAllAt(m_fd, block.data(), n, at))
            return FileLeft::Mixed;
        if (at < reach) {
            const size_t oldN = static_cast<size_t>(std::min(m_block, m_before.st_size - at));
            if (n < oldN || static_cast<size_t>(k) >= m_oldHashes.size() ||
                m_oldHashes[static_cast<size_t>(k)] != BlockHash(block.data(), oldN))
                allOld = false;
        }
        if (at < m_length) {
            const size_t newN = static_cast<size_t>(std::min(m_block, m_length - at));
            if (n < newN || !ReadAllAt(from, fresh.data(), newN, fromAt + at) ||
                !std::equal(block.begin(), block.begin() + static_cast<long>(newN), fresh.begin()))
                allNew = false;
        }
    }
    return allOld ? FileLeft::AsItWas : allNew ? FileLeft::TooLong : FileLeft::Mixed;
}

// A failed clone of a file the user may not read: it did nothing where it was refused outright, or
// where the file kept its length and none of its blocks lies where a block of the new contents does
// (a clone shares the blocks it reaches); else what it left is not known.
FileLeft CloneOver::JudgeUnread(int error, int from) const
{
    if (RefusedOutright(error))
        return FileLeft::AsItWas;
    if (!m_onDisk || LengthNow(m_fd) != m_before.st_size ||
        SharesBlocksWith(m_fd, std::max(m_before.st_size, m_length), from))
        return FileLeft::Unknown;
    return FileLeft::AsItWas;
}

} // namespace zn::replace
