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
    if (!m_readBack) {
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
    m_account.Start(m_fd, m_copy.Fd(), m_before, m_oldEnd, m_block);
    errno = 0;
    const bool taken = fallocate(m_fd, m_alwaysCopies ? FALLOC_FL_KEEP_SIZE : 0, at, reserved) == 0;
    const int error = errno;
    if (taken || (error != EOPNOTSUPP && error != ENOSYS))
        m_account.Reserved(at + reserved);
    if (!m_alwaysCopies) {
        // A reservation that sets the length (xfs) makes what lies past the old end the save's zeros, as
        // far as they read so: whatever it answered, it may have lengthened the file part-way.
        const off_t now = LengthNow(m_fd);
        if (now > m_before.st_size && now <= at + reserved &&
            (taken ? now == at + reserved : ReadsAsZeros(m_fd, m_before.st_size, now) == Zeros::All))
            m_account.Grew(now);
    }
    if (!taken && error != EOPNOTSUPP && error != ENOSYS) {
        out.Record(error);
        return false;
    }
    // Longer than the reservation left it: another program's, and nothing is written over it.
    if (!m_account.AsLeft()) {
        out.ChangedMeanwhile(FileLeft::AsItWas); // what it left is told by the take-back
        return false;
    }
    if (!HashOldBlocks(out) || !PutWaiting(0, body, false, out))
        return false;
    // The last block goes to the disk on its own (see above).
    if (body < m_length && body > 0 && !m_account.Synced(out))
        return false;
    if (!PutWaiting(body, m_length, false, out) || !PutWaiting(m_length, whole, true, out))
        return false;
    // The data must be on the disk for the clone to share it.
    return m_account.Synced(out, true);
}

// Bytes [from, to) of the new contents (or as many zeros) put in turn at m_inFileAt + from, past the old
// end. A piece that starts at the end the save left goes at the file's end as it is then, so that
// where it lands shows whether another program cut or lengthened the file meanwhile; any other (the
// first, past the gap after the old end, or one inside a length a reservation set) goes where it
// belongs once a look shows the length the save left. The save stops at a piece that lands elsewhere
// or finds another length; the account keeps where each landed, and a take-back cuts off only that.
bool CloneOver::PutWaiting(off_t from, off_t to, bool zeros, Outcome &out)
{
    std::vector<char> buf(static_cast<size_t>(std::min<off_t>(kChunk, std::max<off_t>(to - from, 1))));
    for (off_t done = from; done < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - done));
        if (!zeros && !ReadAllAt(m_copy.Fd(), buf.data(), n, done)) {
            out.Record(errno);
            return false;
        }
        const char *bytes = zeros ? nullptr : buf.data();
        const off_t where = m_inFileAt + done;
        Landing landed = Landing::Moved;
        if (where == m_account.Left())
            landed = m_account.Append(bytes, n, zeros ? -1 : done);
        else if (m_account.AsLeft())
            landed = m_account.Put(bytes, n, zeros ? -1 : done, where);
        if (!LandedAsExpected(landed, out))
            return false;
        done += static_cast<off_t>(n);
    }
    return true;
}

} // namespace zn::replace
