// Writing a file over where its blocks lie. Not atomic, so ordered to be safe: the new contents are
// whole in a staged copy, then every block they need on the file's disk is taken (reserved, holes
// filled, the part past the old end written) and synced, and only then are old bytes written over. An
// I/O error or a full disk therefore shows while the old file is still whole.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zn::replace {

WriteOver::~WriteOver()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteOver::Begin(int fd, const std::string &target, const char *prefix, bool untrusted, Outcome &out)
{
    m_untrusted = untrusted;
    // A FUSE disk may say it has room and then refuse the write, or even the unlink of a full staged
    // copy: the copy waits elsewhere.
    return Stage(fd, target, prefix, untrusted, out);
}

bool WriteOver::Finish(Outcome &out)
{
    if (!CloseCopy(out) || !WithinSizeLimit(m_length, out) || !HashNewContents(out))
        return false;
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
        // A disk that frees a dropped file's blocks as it commits (btrfs) counts them free only then.
        (void)!syncfs(m_fd);
        out.error = 0;
    }
}

// The room for the new contents on the file's disk, taken so that it can be given back: reserved past
// the file's end where the disk can reserve, and the part past the old end written (the old bytes are
// untouched); where it cannot, the old file's holes are filled with the zeros they read as. What was
// written is synced before Finish returns: a disk that fails to write it says so now, not after old
// bytes have been written over.
bool WriteOver::TakeRoom(Outcome &out)
{
    const off_t old = m_before.st_size;
    if (m_length == 0)
        return true;
    FindHoles(std::min(old, m_length));
    if (PlainlyTooLittleRoom(NeedBlocks() * static_cast<unsigned long long>(m_block))) {
        out.Record(ENOSPC);
        return false;
    }
    m_account.Start(m_fd, m_copy.Fd(), m_before, m_oldEnd, m_block);
    errno = 0;
    bool tailLater = false;
    // A FUSE disk's reservation is not a promise: its room is taken by writing.
    if (!m_untrusted && fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, m_length) == 0) {
        m_took = true;
        m_account.Reserved(m_length);
        // The part past the old end is written at the last step where the file's time could not be
        // set back (a process that does not own the file cannot): the reservation holds its room.
        tailLater = geteuid() != 0 && geteuid() != m_before.st_uid;
    } else if (!m_untrusted && errno != EOPNOTSUPP && errno != ENOSYS) {
        m_took = true; // a reservation that failed part-way may keep what it took
        m_account.Reserved(m_length);
        out.Record(errno);
        return false;
    } else if (!FillHoles(out)) {
        return false;
    }
    if (m_length > old && !tailLater && !WriteTail(out))
        return false;
    if ((m_tail || m_took) && !m_account.Synced(out))
        return false;
    return !m_untrusted || TryWritingOver(out);
}

// A FUSE disk may refuse a write over blocks the file holds when it has little room left (it counts
// every write against its free room): the first piece of the last step is tried here, its old bytes
// written back over themselves, so that a disk that will refuse refuses before any old byte changes.
// The old bytes go back only over a file as long as the save left it: over one another program cut
// meanwhile they would undo its cut. A cut that came between the look and the write is told with what
// the write left.
bool WriteOver::TryWritingOver(Outcome &out)
{
    const off_t head = std::min(m_before.st_size, m_length);
    if (head == 0)
        return true;
    std::vector<char> piece(static_cast<size_t>(std::min<off_t>(kChunk, head)));
    if (!ReadAllAt(m_fd, piece.data(), piece.size(), 0)) {
        if (errno != EAGAIN)
            return true;                         // a file the user may not read: nothing to try with
        out.ChangedMeanwhile(FileLeft::AsItWas); // cut below the piece since the room was taken
        return false;
    }
    const off_t expected = m_tail ? std::max(m_before.st_size, m_length) : m_before.st_size;
    const off_t now = LengthNow(m_fd);
    if (now >= 0 && now != expected) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    if (!WriteAllAt(m_fd, piece.data(), piece.size(), 0) || fdatasync(m_fd) != 0) {
        out.Record(errno);
        return false;
    }
    if (const off_t after = LengthNow(m_fd); after >= 0 && after != expected) {
        // Cut just before the write, which put old bytes back past the cut.
        out.ChangedMeanwhile(FileLeft::Changed);
        return false;
    }
    return true;
}

// The blocks the new contents need beyond those the old file holds, counted by the room the disk gives
// at a time (on ext4 made with clusters a whole cluster, which a file holds once any of its blocks
// holds data): the units of the new length that hold none of the old data below it, its growth and
// its holes. Where the holes are not known, the worst: every unit of the new length but those the file
// holds by its count that cannot all lie past that length, with the block map they add (a block of
// 4-byte entries for so many blocks, each block a unit), and on a disk that counts every write against
// its free room (FUSE), which no write of old bytes over themselves can try here, one piece's room on
// top.
unsigned long long WriteOver::NeedBlocks() const
{
    const off_t unit = AllocationUnit(m_fd, m_before, m_block);
    const auto units = [unit](off_t bytes) {
        return static_cast<unsigned long long>(RoundUp(bytes, unit) / unit);
    };
    const auto perUnit = static_cast<unsigned long long>(unit / m_block);
    if (m_holesUnknown) {
        const unsigned long long below = units(std::min(m_before.st_size, m_length));
        const unsigned long long past = units(m_before.st_size) - below;
        const unsigned long long held =
            static_cast<unsigned long long>(m_before.st_blocks) * 512 / static_cast<unsigned long long>(unit);
        unsigned long long need = units(m_length) - (held > past ? std::min(held - past, below) : 0);
        need += need * perUnit / static_cast<unsigned long long>(m_block / 4) + 2;
        if (m_untrusted)
            need += units(static_cast<off_t>(kChunk)) + 1;
        return need * perUnit;
    }
    // The units below the new end that old data lies in: the old contents there less their holes.
    unsigned long long holding = 0;
    off_t last = -1; // the last unit counted
    const auto count = [&](off_t from, off_t to) {
        if (from >= to)
            return;
        const off_t first = from / unit + (from / unit == last ? 1 : 0);
        last = (to - 1) / unit;
        holding += static_cast<unsigned long long>(std::max<off_t>(0, last - first + 1));
    };
    off_t at = 0;
    for (const auto &[from, to] : m_holes) {
        count(at, from);
        at = to;
    }
    count(at, std::min(m_before.st_size, m_length));
    return (units(m_length) - holding) * perUnit;
}

// The part of the new contents past the old end, written at the file's end as it is at each write: a
// write that lands elsewhere shows that another program cut the file (below the old end, or into what
// this save wrote) or appended to it, and the save writes nothing more. Where each piece landed is
// kept: a take-back cuts off only those bytes, and only where they are still the save's own.
bool WriteOver::WriteTail(Outcome &out)
{
    m_tail = true;
    // A disk that keeps the room of what was written through a cut (FUSE) gives it up to a punch.
    if (m_untrusted)
        m_account.Reserved(m_length);
    return LandedAsExpected(m_account.AppendCopy(m_before.st_size, m_length), out);
}

// What Finish took is given back: the save's own bytes cut off the file's end and the room it reserved
// past it, as far as the account shows them still the save's own (nothing another program cut, wrote
// or appended meanwhile is cut, punched or written over), and its holes punched again where no other
// program was seen and each still reads as the zeros written there; it keeps its modification time.
// What the disk would not give back, and what the save keeps once it has seen another program, is told.
void WriteOver::GiveBack(Outcome &out)
{
    if (!m_tail && !m_took)
        return;
    m_account.TakeBack(out);
    for (const auto &[from, to] : m_holes) {
        const Zeros hole = m_account.OthersSeen() ? Zeros::Unread
                           : m_readBack           ? ReadsAsZeros(m_fd, from, to)
                                                  : Zeros::All;
        if (hole == Zeros::Not)
            out.ChangedMeanwhile(out.left); // another program wrote there meanwhile
        // A hole that cannot be read back, or is no longer the save's to punch, is left filled: what
        // the disk kept is told below.
        if (hole == Zeros::All)
            (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    }
    SetTimeBack(out);
    TellBlocksKept(m_fd, m_before, out);
    m_tail = m_took = false;
}

// The old file's holes below end: they need room once written over. A disk that hides its holes
// (SEEK_HOLE finds none, yet the file holds fewer blocks than its length) has its zero blocks taken
// for holes, so that what is filled is punched again if the save is refused; where the file cannot be
// read for them (the user may only write it), where they lie is not known.
void WriteOver::FindHoles(off_t end)
{
    m_holes = HolesBelow(m_fd, end);
    m_holesUnknown = false;
    if (!m_holes.empty() ||
        static_cast<off_t>(m_before.st_blocks) * 512 >= RoundUp(m_before.st_size, m_block))
        return;
    std::vector<char> block(static_cast<size_t>(m_block));
    for (off_t at = 0; at < end; at += m_block) {
        const size_t n = static_cast<size_t>(std::min(m_block, end - at));
        if (!ReadAllAt(m_fd, block.data(), n, at)) {
            m_holes.clear();
            m_holesUnknown = true;
            return;
        }
        if (std::all_of(block.begin(), block.begin() + static_cast<long>(n), [](char c) { return c == 0; })) {
            if (!m_holes.empty() && m_holes.back().second == at)
                m_holes.back().second = at + static_cast<off_t>(n);
            else
                m_holes.emplace_back(at, at + static_cast<off_t>(n));
        }
    }
}

// Zeros over zeros: the bytes stay as they were, the blocks are taken. The length is looked at before
// each write: over a file another program cut below a hole, a write there would lengthen it again.
bool WriteOver::FillHoles(Outcome &out)
{
    static const char zeros[kChunk] = {};
    m_took = !m_holes.empty();
    for (const auto &[from, to] : m_holes) {
        for (off_t at = from; at < to;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, to - at));
            off_t reached = at;
            if (const off_t now = LengthNow(m_fd); now >= 0 && now != m_before.st_size) {
                out.ChangedMeanwhile(FileLeft::AsItWas);
                return false;
            }
            if (!WriteAllAt(m_fd, zeros, n, at, &reached)) {
                out.Record(errno);
                return false;
            }
            at = reached;
        }
    }
    return true;
}

// The new contents over the old bytes, [0, head), a piece at a time, the length looked at before each
// piece: over a file another program cut meanwhile, a write would lengthen it again. A write the disk
// failed is judged by what the file then holds there: where it holds the piece, the disk took it and
// the save goes on (its last step judges the whole); where the file's first bytes are still the old
// ones, nothing changed. Else it is cut where the writing stopped and synced; where that sync fails
// too, what the disk holds is not known.
bool WriteOver::WriteHead(Outcome &out)
{
    const off_t head = std::min(m_before.st_size, m_length);
    const off_t expected = m_tail ? std::max(m_before.st_size, m_length) : m_before.st_size;
    std::vector<char> piece(static_cast<size_t>(std::min<off_t>(kChunk, std::max<off_t>(head, 1)))),
        held(piece.size()), first;
    // The old file's first piece, to tell whether a first write that failed changed it.
    if (m_readBack && head > 0) {
        first.resize(static_cast<size_t>(std::min<off_t>(kChunk, head)));
        if (!ReadAllAt(m_fd, first.data(), first.size(), 0))
            first.clear();
    }
    off_t reached = 0;
    // The length looked at before each piece and after the last: one that moved since the look before
    // a piece was another program's cut or write in the call between, which that piece may have
    // written over.
    const auto moved = [&](off_t at) {
        const off_t now = LengthNow(m_fd);
        if (now < 0 || now == expected)
            return false;
        if (at == 0) {
            out.ChangedMeanwhile(FileLeft::AsItWas); // no old byte written over: given back
            return true;
        }
        m_tail = m_took = false;
        out.overOthers = true;
        out.ChangedMeanwhile(fsync(m_fd) != 0 ? FileLeft::Unknown : FileLeft::Changed);
        return true;
    };
    for (off_t at = 0; at < head;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, head - at));
        if (moved(at))
            return false;
        if (!ReadAllAt(m_copy.Fd(), piece.data(), n, at)) {
            out.Record(errno);
            if (reached == 0)
                return false; // Abandon takes back the room
            break;
        }
        errno = 0;
        if (WriteAllAt(m_fd, piece.data(), n, at, &reached)) {
            at += static_cast<off_t>(n);
            reached = at;
            continue;
        }
        const int error = errno ? errno : EIO;
        const size_t done = static_cast<size_t>(reached - at);
        if (m_readBack && ReadAllAt(m_fd, held.data(), n - done, reached) &&
            std::equal(held.begin(), held.begin() + static_cast<long>(n - done), piece.begin() + done)) {
            at += static_cast<off_t>(n); // the disk took it all the same
            reached = at;
            continue;
        }
        out.Record(error);
        if (reached == 0) {
            // Nothing written, as the file's first bytes show (a file the user may only write shows
            // nothing, and is taken to be as it was); where they are neither old nor new, what it holds
            // is not known, and it is not cut.
            if (!m_readBack || (!first.empty() && ReadAllAt(m_fd, held.data(), first.size(), 0) &&
                                std::equal(first.begin(), first.end(), held.begin())))
                return false; // Abandon takes back the room
            out.left = FileLeft::Unknown;
            return false;
        }
        break;
    }
    if (reached == head)
        return !moved(head);
    m_tail = m_took = false;
    // A file another program cut or lengthened meanwhile is not cut: its length is not the save's.
    if (moved(reached))
        return false;
    // What was written is said to be all the file holds only once the disk has it; a cut that fails
    // is judged only after a sync, since until then the cache says nothing of the disk (a disk whose
    // journal aborted keeps the old contents whole behind it), and one that says done only while the
    // disk still records changes.
    const bool cut = ftruncate(m_fd, reached) == 0;
    out.left = fsync(m_fd) != 0 || !StillRecords(m_fd, reached) ? FileLeft::Unknown
               : !cut                                           ? FileLeft::Mixed
               : LengthOnDisk(m_fd) != reached                  ? FileLeft::Mixed
                                                                : FileLeft::CutShort;
    return false;
}

// The last step: the new contents over the old ones, the file cut to their length and synced.
bool WriteOver::Commit(Outcome &out)
{
    // A file another program cut since its room was taken has no old byte written over: the give-back
    // finds it shorter and leaves it as the cut left it.
    if (const off_t now = LengthNow(m_fd);
        now >= 0 && now < (m_tail ? std::max(m_before.st_size, m_length) : m_before.st_size)) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    if (!m_tail && m_length > m_before.st_size) {
        // The part past the old end, in the room the reservation holds, left to this step where the
        // file's time could not be set back: still written and synced before any old byte.
        if (!WriteTail(out) || !m_account.Synced(out))
            return false; // Abandon cuts off what of it is this save's
    }
    if (!WriteHead(out))
        return false;
    m_tail = m_took = false;
    return CutToNewLength(std::max(m_before.st_size, m_length), out);
}

void WriteOver::Abandon(Outcome &out)
{
    // Whose the bytes at the file's end are is read against the copy before it goes (first, so that a
    // full disk has its room back for the cut).
    if (m_fd >= 0 && m_tail)
        m_account.Walk();
    m_copy.Remove();
    if (m_fd < 0)
        return;
    GiveBack(out);
    CloseFile();
}

} // namespace zn::replace
