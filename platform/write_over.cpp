// Writing a file over where its blocks lie. Not atomic, so ordered to be safe: the new contents are
// whole in a staged copy, then every block they need on the file's disk is taken (reserved, holes
// filled, the part past the old end written) and synced, and only then are old bytes written over. An
// I/O error or a full disk therefore shows while the old file is still whole.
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

WriteOver::~WriteOver()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteOver::Begin(int fd, const std::string &target, const char *prefix, bool untrusted, Outcome &out)
{
    m_fd = fd;
    m_name.Open(target);
    m_untrusted = untrusted;
    struct stat st
    {
    };
    // A FUSE disk may say it has room and then refuse the write, or even the unlink of a full staged
    // copy: the copy waits elsewhere.
    if (untrusted && fstat(fd, &st) == 0)
        m_copy.AvoidDisk(st.st_dev);
    if (!m_copy.Open(DirName(target), prefix)) {
        out.Record(errno);
        return false;
    }
    return true;
}

bool WriteOver::Finish(Outcome &out)
{
    if (!CloseCopy(out) || !WithinSizeLimit(m_length, out) || !HashNewContents(m_copy.Fd(), 0, out))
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
    errno = 0;
    bool tailLater = false;
    // A FUSE disk's reservation is not a promise: its room is taken by writing.
    if (!m_untrusted && fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, m_length) == 0) {
        m_allocated = true;
        // The part past the old end is written at the last step where the file's time could not be
        // set back: the reservation already holds its room.
        tailLater = !m_ownsTime;
    } else if (!m_untrusted && errno != EOPNOTSUPP && errno != ENOSYS) {
        m_allocated = true; // a reservation that failed part-way may keep what it took
        out.Record(errno);
        return false;
    } else if (!FillHoles(out)) {
        return false;
    }
    if (m_length > old && !tailLater && !WriteTail(out))
        return false;
    if ((m_tail || m_allocated || m_filled) && fdatasync(m_fd) != 0) {
        out.Record(errno);
        return false;
    }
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
    struct stat now
    {
    };
    if (fstat(m_fd, &now) == 0 && now.st_size != expected) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    if (!WriteAllAt(m_fd, piece.data(), piece.size(), 0) || fdatasync(m_fd) != 0) {
        out.Record(errno);
        return false;
    }
    if (fstat(m_fd, &now) == 0 && now.st_size != expected) {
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

// The part of the new contents past the old end, written only onto a file no longer than it was:
// another program's bytes appended there would be written over. (A file another program cut is written
// as before: the whole save, or a take-back to the cut its bytes show.) How far the writes reached is
// kept: a take-back cuts off no more than that.
bool WriteOver::WriteTail(Outcome &out)
{
    struct stat now
    {
    };
    if (fstat(m_fd, &now) == 0 && now.st_size > m_before.st_size) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    m_tail = true;
    m_tailEnd = m_before.st_size;
    return CopyToFile(m_before.st_size, m_length, 0, out, &m_tailEnd);
}

// Whether what the file holds past its old end, up to `length`, is what this save wrote there: bytes
// another program wrote over them, or appended in the instant between the look at the length and the
// first write, are its own. A file the user may only write, or a read the disk fails, tells nothing,
// and the bytes are taken for the save's.
bool WriteOver::TailIsOwn(off_t length) const
{
    const off_t old = m_before.st_size, end = std::min(length, m_tailEnd);
    if (end <= old || m_copy.Fd() < 0 || (fcntl(m_fd, F_GETFL) & O_ACCMODE) != O_RDWR)
        return true;
    std::vector<char> mine(static_cast<size_t>(std::min<off_t>(kChunk, end - old))), held(mine.size());
    for (off_t at = old; at < end;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(mine.size()), end - at));
        if (!ReadAllAt(m_copy.Fd(), mine.data(), n, at) || !ReadAllAt(m_fd, held.data(), n, at))
            return true;
        if (!std::equal(mine.begin(), mine.begin() + static_cast<long>(n), held.begin()))
            return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// What Finish took is given back: the file cut to its old length (which also frees blocks reserved or
// written past it) and its holes punched again; it keeps its modification time. What the disk would
// not give back is told. Only what this save wrote is removed: a file whose length another program
// changed meanwhile is not cut (a cut would lengthen a file it emptied with zeros, or take off what it
// appended), and a filled hole is punched again only where it still reads as the zeros written there.
void WriteOver::GiveBack(Outcome &out, bool tailOwn)
{
    if (!m_tail && !m_allocated && !m_filled)
        return;
    const off_t old = m_before.st_size;
    struct stat now
    {
    };
    const bool known = fstat(m_fd, &now) == 0;
    if (!known) {
        // A disk that no longer answers (a FUSE server gone): whether the part past the old end is still
        // there is not known, and the room taken stays taken.
        out.Record(errno);
        if (m_tail) {
            out.left = FileLeft::OldThenMore;
            out.more = -1;
        }
        out.roomKept = std::max(out.roomKept, RoundUp(m_length, m_block));
        m_tail = m_allocated = m_filled = false;
        return;
    } else if (m_tail && (now.st_size > m_tailEnd || !tailOwn || !TailIsOwn(now.st_size))) {
        // Bytes past what this save's writes reached, or over them, are another program's: a cut would
        // take them too. Where the save wrote nothing there, none of what the file holds is its own.
        out.ChangedMeanwhile(m_tailEnd > old ? FileLeft::Changed : FileLeft::AsItWas);
    } else if (m_tail) {
        CutBack(m_fd, old, out, m_oldEnd); // the old contents, then part of the new
    } else if (now.st_size != old) {
        out.ChangedMeanwhile(now.st_size < old ? FileLeft::Changed : FileLeft::AsItWas);
    } else {
        (void)!ftruncate(m_fd, old); // only frees what was reserved past the end
    }
    const bool readable = (fcntl(m_fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    std::vector<char> piece;
    for (const auto &[from, to] : m_holes) {
        const Hole hole = readable ? StillZeros(from, to, piece) : Hole::Zeros;
        if (hole == Hole::Written)
            out.ChangedMeanwhile(out.left); // another program wrote there meanwhile
        // A hole that cannot be read back is left filled: what the disk kept is told below.
        if (hole != Hole::Zeros)
            continue;
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    }
    // Blocks reserved past the end: a disk that keeps them through a cut to the same length (FUSE)
    // gives them up to a punch, past the end the file has now.
    const off_t end = RoundUp(fstat(m_fd, &now) == 0 ? std::max(old, now.st_size) : old, m_block);
    if (m_length > end)
        (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end, m_length - end);
    SetTimeBack(out);
    TellBlocksKept(m_fd, m_before, out);
    m_tail = m_allocated = m_filled = false;
}

// Whether [from, to) of the file still reads as zeros, the bytes a filled hole was given: Written where
// another program wrote there or cut it away, Unread where the disk failed the read (its own error,
// never taken for another program's doing).
WriteOver::Hole WriteOver::StillZeros(off_t from, off_t to, std::vector<char> &piece) const
{
    piece.resize(static_cast<size_t>(std::min<off_t>(kChunk, to - from)));
    for (off_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(piece.size()), to - at));
        if (!ReadAllAt(m_fd, piece.data(), n, at))
            return errno == EAGAIN ? Hole::Written : Hole::Unread;
        if (!std::all_of(piece.begin(), piece.begin() + static_cast<long>(n), [](char c) { return c == 0; }))
            return Hole::Written;
        at += static_cast<off_t>(n);
    }
    return Hole::Zeros;
}

// The old file's holes below end: they need room once written over. A disk that hides its holes
// (SEEK_HOLE finds none, yet the file holds fewer blocks than its length) has its zero blocks taken
// for holes, so that what is filled is punched again if the save is refused; where the file cannot be
// read for them (the user may only write it), where they lie is not known.
void WriteOver::FindHoles(off_t end)
{
    m_holes.clear();
    m_holesUnknown = false;
    for (off_t at = 0; at < end;) {
        const off_t hole = lseek(m_fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end)
            break;
        off_t data = lseek(m_fd, hole, SEEK_DATA);
        data = data < 0 ? end : std::min(data, end);
        m_holes.emplace_back(hole, data);
        at = data;
    }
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

// Zeros over zeros: the bytes stay as they were, the blocks are taken.
bool WriteOver::FillHoles(Outcome &out)
{
    static const char zeros[kChunk] = {};
    m_filled = !m_holes.empty();
    for (const auto &[from, to] : m_holes) {
        for (off_t at = from; at < to;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, to - at));
            off_t reached = at;
            if (!WriteAllAt(m_fd, zeros, n, at, &reached)) {
                out.Record(errno);
                return false;
            }
            at = reached;
        }
    }
    return true;
}

// The last step: the new contents over the old ones, the file cut to their length and synced. A
// failure here leaves the file cut where the writing stopped, synced; where that sync fails too, what
// the disk holds is not known.
bool WriteOver::Commit(Outcome &out)
{
    // A file another program cut since its room was taken has no old byte written over: the give-back
    // finds it shorter and leaves it as the cut left it.
    struct stat now
    {
    };
    if (fstat(m_fd, &now) == 0 &&
        now.st_size < (m_tail ? std::max(m_before.st_size, m_length) : m_before.st_size)) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    if (!m_tail && m_length > m_before.st_size) {
        // The part past the old end, in the room the reservation holds, left to this step where the
        // file's time could not be set back: still written and synced before any old byte.
        if (!WriteTail(out))
            return false; // Abandon cuts off what of it is this save's
        if (fdatasync(m_fd) != 0) {
            out.Record(errno);
            return false;
        }
    }
    const off_t head = std::min(m_before.st_size, m_length);
    off_t reached = 0;
    if (!CopyToFile(0, head, 0, out, &reached)) {
        if (reached == 0)
            return false; // no old byte was written over: Abandon takes back the room
        m_tail = m_allocated = m_filled = false;
        // What was written is said to be all the file holds only once the disk has it; a cut that fails
        // is judged only after a sync, since until then the cache says nothing of the disk (a disk
        // whose journal aborted keeps the old contents whole behind it).
        const bool cut = ftruncate(m_fd, reached) == 0;
        out.left = fsync(m_fd) != 0                ? FileLeft::Unknown
                   : !cut                          ? FileLeft::Mixed
                   : LengthOnDisk(m_fd) != reached ? FileLeft::Mixed
                                                   : FileLeft::CutShort;
        return false;
    }
    m_tail = m_allocated = m_filled = false;
    return CutAndSync(out);
}

bool WriteOver::CutAndSync(Outcome &out)
{
    if (!CutToNewLength(out))
        return false;
    m_copy.Remove();
    CloseFile();
    return true;
}

void WriteOver::Abandon(Outcome &out)
{
    // Whose the bytes past the old end are is read against the copy before it goes (first, so that a
    // full disk has its room back for the cut).
    struct stat now
    {
    };
    const bool tailOwn = m_fd < 0 || !m_tail || fstat(m_fd, &now) != 0 || TailIsOwn(now.st_size);
    m_copy.Remove();
    if (m_fd < 0)
        return;
    GiveBack(out, tailOwn);
    CloseFile();
}

} // namespace zn::replace
