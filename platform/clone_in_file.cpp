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
    // Nothing is written past the end of a file another program lengthened: its bytes there would be
    // written over, or taken for this save's when it is taken back.
    struct stat now
    {
    };
    if (fstat(m_fd, &now) == 0 && now.st_size > m_before.st_size) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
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
    if (fallocate(m_fd, m_alwaysCopies ? FALLOC_FL_KEEP_SIZE : 0, at, reserved) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        out.Record(errno);
        return false;
    }
    if (!HashOldBlocks(out))
        return false;
    static const char zeros[512] = {};
    errno = 0;
    // The last block goes to the disk on its own, for the same reason, where nothing was reserved.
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
    // The data must be on the disk for the clone to share it.
    if (fsync(m_fd) != 0) {
        out.Record(errno);
        return false;
    }
    return true;
}

// Whether the file's bytes between its old end and where the new contents wait, up to `length`, are the
// zeros this save's writes past them left there. A read the disk fails tells nothing.
bool CloneOver::GapIsZeros(off_t length) const
{
    const off_t from = m_before.st_size, to = std::min(length, InFileAt());
    const off_t dataEnd = DataEndIn(m_fd, from, to);
    return dataEnd == from || dataEnd < 0;
}

// What waited past the old end is cut off again, first to a block boundary (which frees what lies past
// it without writing a block), then to the old length. The sync between is only for the room: no old
// byte was written over.
void CloneOver::GiveBackInFile(Outcome &out)
{
    const off_t old = m_before.st_size;
    struct stat now
    {
    };
    // Longer than what waited in it, or bytes in the gap before it that the save never wrote (another
    // program's append in the instant before the save's first write there): a cut would take them too.
    if (fstat(m_fd, &now) == 0 && (now.st_size > SizeWhileStaged() || !GapIsZeros(now.st_size))) {
        out.ChangedMeanwhile(FileLeft::Changed);
        m_inFileAt = 0;
        return;
    }
    if (old % m_block != 0 && fstat(m_fd, &now) == 0 && now.st_size > RoundUp(old, m_block) &&
        ftruncate(m_fd, RoundUp(old, m_block)) == 0)
        (void)!fsync(m_fd);
    if (fstat(m_fd, &now) == 0 && now.st_size == old) {
        // Nothing was written past the end: a cut to the same length would still clear the end of the
        // last block, and a block shared with a copy takes a new one for that. What was reserved past
        // the end is punched instead.
        const off_t end = RoundUp(old, m_block);
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end,
                         InFileAt() + RoundUp(m_length, m_block) - end);
    } else {
        CutBack(m_fd, old, out, m_oldEnd);
    }
    SetTimeBack(out);
    m_inFileAt = 0;
}

} // namespace zn::replace
