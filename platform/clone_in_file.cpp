// The new contents of a file on a copy-on-write disk wait inside the file itself, past its old end, in
// room reserved before anything is written there, wherever no copy of their own can wait in the file's
// own subvolume: no file can be made there (a folder that takes none, no folder of the user's own on
// that disk, or every such place full), the copy lies in another subvolume (whose quota group a clone
// would pass by), or the disk refused to clone the copy into the file. The clone then takes them from
// there, within the file, and a refusal cuts them off again.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zn::replace {

// Where the new contents wait in the file before they take the place of the old: past the old end
// and past their own, on a block boundary, so that the two ranges never overlap.
off_t CloneOver::InFileAt() const
{
    return std::max(RoundUp(m_before.st_size, m_block), RoundUp(m_length, m_block));
}

// The new contents' blocks and, on a disk that always copies, the records that the reservation and the
// clone add (measured on btrfs: 52 KiB past the contents' blocks, a quota's least).
off_t CloneOver::RoomBesideTheOld() const
{
    const off_t length = m_length > 0 ? m_length : m_copy.Length();
    return RoundUp(length, m_block) + (m_alwaysCopies ? static_cast<off_t>(64 << 10) : 0);
}

// The new contents, padded to a whole block, written past the old end of the file and synced: their
// room is taken there and a cut gives it back. Only where the room the disk will really give plainly
// covers them: a disk that cannot then cut the file back would leave them there.
bool CloneOver::StageInFile(Outcome &out)
{
    if (m_length == 0)
        return true;
    const off_t at = InFileAt(), whole = RoundUp(m_length, m_block);
    if (!WithinSizeLimit(at + whole, out))
        return false;
    // The clone reads the file: one the user may only write cannot be cloned within itself.
    if (!m_readable) {
        out.Record(EACCES);
        return false;
    }
    // A disk that always copies takes the room of its own records from the room it reports free as
    // they grow (two blocks past the contents), and where records and data share its room (mixed
    // block groups) it keeps a reserve of its own that data never gets.
    // That reserve is not all it keeps back: near full, a mixed disk refuses new data well before
    // its reported room is down to the reserve, since a write first reserves room for the records
    // it may add. Half the reserve again, with a floor, is kept clear for that.
    const unsigned long long reserve = static_cast<unsigned long long>(RoomKeptForRecords(m_fd));
    const unsigned long long forWrites = reserve > 0 ? std::max(reserve / 2, 768ull << 10) : 0;
    const unsigned long long spare =
        m_alwaysCopies ? 2 * static_cast<unsigned long long>(m_block) + reserve + forWrites : 0;
    // Refused for room, here or at the clone, the box says what the save needed.
    out.needed = RoomBesideTheOld();
    if (PlainlyTooLittleRoom(static_cast<unsigned long long>(whole) + spare)) {
        out.Record(ENOSPC);
        return false;
    }
    m_inFileAt = at;
    // The range is reserved before anything is written, so that a disk or a quota with too little
    // room refuses while the file is as it was (a reservation that fails has taken nothing), and the
    // writes below go only into room already taken. A disk that shares blocks only with copies (xfs)
    // writes over the rest in place, and a write past a file's end takes room ahead of what it writes
    // there. A disk that always copies keeps the file's length through it, and its last block, a part
    // of a block, is written on its own after the rest is on the disk: the cut to the new length
    // rewrites that block, and a disk that frees a piece of data only with all of it (btrfs) would keep
    // the rest of a shared piece for as long as the file. One reservation, since such a disk charges
    // each one's records to the quota: that block is written, not reserved, and a refusal there still
    // comes before any old byte changes. Abandon gives back what was reserved and written.
    const off_t body = m_length / m_block * m_block;
    const off_t reserved = m_alwaysCopies && body > 0 && body < whole ? body : whole;
    // Past the old end all is the save's while it reads as zeros: what the reservation may have
    // lengthened the file with, whatever it answered, and the gap before `at`.
    m_own = {{m_before.st_size, -1, at - m_before.st_size}, {at, -1, reserved}};
    if (fallocate(m_fd, m_alwaysCopies ? FALLOC_FL_KEEP_SIZE : 0, at, reserved) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        out.Record(errno);
        return false;
    }
    if (!HashOldBlocks(out) || !WriteWaiting(at, out))
        return false;
    // The data must be on the disk for the clone to share it.
    if (fsync(m_fd) != 0) {
        out.Record(errno);
        SyncFailedOver(m_own);
        return false;
    }
    return true;
}

// The new contents, then zeros to a whole block, written at `at`, past the old end. Where the
// reservation left the file its old length, the first write lands at `at` once the length is seen
// to be the old one, and the rest at the file's end as it is then, so that where each lands shows
// whether another program cut or lengthened the file meanwhile. Where it made the file as long as
// all of it (xfs), no write sets the length, which is looked at before each. The save stops at a
// write that lands elsewhere; where each landed is kept (and the gap before `at`, which is the
// save's zeros), and a take-back cuts off only that.
bool CloneOver::WriteWaiting(off_t at, Outcome &out)
{
    const off_t old = m_before.st_size, whole = RoundUp(m_length, m_block);
    const off_t body = m_length / m_block * m_block;
    struct stat now
    {
    };
    if (fstat(m_fd, &now) != 0) {
        out.Record(errno);
        return false;
    }
    const bool sized = now.st_size > old;
    off_t end = sized ? now.st_size : at;
    std::vector<char> buf(static_cast<size_t>(std::min<off_t>(kChunk, std::max<off_t>(whole, 1))));
    // Bytes [from, to) of the new contents, or as many zeros, put in turn at `at + from`.
    const auto put = [&](off_t from, off_t to, bool zeros) {
        for (off_t done = from; done < to;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - done));
            if (!zeros && !ReadAllAt(m_copy.Fd(), buf.data(), n, done)) {
                out.Record(errno);
                return false;
            }
            const char *bytes = zeros ? nullptr : buf.data();
            const off_t source = zeros ? -1 : done;
            const bool first = !sized && end == at;
            Landing landed;
            if (sized || first) {
                if (fstat(m_fd, &now) == 0 && now.st_size != (sized ? end : old)) {
                    out.ChangedMeanwhile(FileLeft::AsItWas); // what it left is told by the take-back
                    return false;
                }
                landed = PutAt(m_fd, bytes, n, source, at + done, m_own);
            } else {
                landed = AppendAtEnd(m_fd, bytes, n, source, end, m_own);
            }
            if (landed == Landing::Moved) {
                out.ChangedMeanwhile(FileLeft::AsItWas);
                return false;
            }
            if (landed == Landing::Failed) {
                out.Record(errno);
                return false;
            }
            if (first)
                end = at + static_cast<off_t>(n);
            done += static_cast<off_t>(n);
        }
        return true;
    };
    bool written = put(0, body, false);
    // The last block goes to the disk on its own (see StageInFile).
    if (written && body < m_length && body > 0 && fdatasync(m_fd) != 0) {
        out.Record(errno);
        SyncFailedOver(m_own);
        written = false;
    }
    return written && put(body, m_length, false) && put(m_length, whole, true);
}

// What waited past the old end is cut off again: back from the file's end over the runs of the save's
// own bytes (`ownFrom`, found at `length` while the copy was there to read them against), first to a
// block boundary (which frees what lies past it without writing a block), then to the old length. The
// sync between is only for the room: no old byte was written over. A file another program cut below
// its old end is not lengthened, and bytes of another program's at its end are not cut.
void CloneOver::GiveBackInFile(Outcome &out, off_t length, off_t ownFrom)
{
    const off_t old = m_before.st_size;
    struct stat now
    {
    };
    if (fstat(m_fd, &now) != 0) {
        m_inFileAt = 0;
        return;
    }
    if (length != now.st_size)
        ownFrom = OwnBytesStart(m_fd, m_copy.Fd(), m_own, now.st_size);
    const bool ownBelow = std::any_of(m_own.begin(), m_own.end(), [&](const OwnRun &r) {
        return r.length > 0 && r.from >= 0 && r.at < std::min(ownFrom, static_cast<off_t>(now.st_size));
    });
    if (now.st_size == old) {
        // Nothing was written past the end: a cut to the same length would still clear the end of the
        // last block, and a block shared with a copy takes a new one for that. What was reserved past
        // the end is punched instead.
        const off_t end = RoundUp(old, m_block);
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end,
                         InFileAt() + RoundUp(m_length, m_block) - end);
        TellOldEndChanged(m_fd, old, m_oldEnd, out);
    } else if (ownFrom < now.st_size) {
        if (ownFrom == old && old % m_block != 0 && now.st_size > RoundUp(old, m_block) &&
            ftruncate(m_fd, RoundUp(old, m_block)) == 0)
            (void)!fsync(m_fd);
        CutOffOwn(m_fd, ownFrom, old, ownBelow, out, m_oldEnd);
    } else {
        // Shorter than the old file, or ending in bytes that are not the save's: another program's.
        out.ChangedMeanwhile(now.st_size < old || ownBelow ? FileLeft::Changed : FileLeft::AsItWas);
    }
    SetTimeBack(out);
    m_inFileAt = 0;
    m_own.clear();
}

} // namespace zn::replace
