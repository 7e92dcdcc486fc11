// The save's own account of a file it writes in place: the length its own last call left, and the runs
// of its own bytes where it saw them land or read them back. The take-back sets a length only where
// the file is as long as the save left it, cuts only bytes it read back as its own, and the box is
// worded from the account alone.
#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/replace_ways.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zn::replace {

namespace {

// What a write of zeros puts, a piece at a time.
const char kZeros[kChunk] = {};

// Where the zeros that end [from, to) of fd begin: `to` where its last byte is not zero, `from` where all
// are zeros or the disk fails the read (its error tells nothing of whose they are).
off_t ZerosBackFrom(int fd, off_t from, off_t to)
{
    std::vector<char> piece(static_cast<size_t>(std::min<off_t>(kChunk, std::max<off_t>(to - from, 1))));
    for (off_t end = to; end > from;) {
        const off_t start = std::max(from, end - static_cast<off_t>(piece.size()));
        const size_t n = static_cast<size_t>(end - start);
        if (!ReadAllAt(fd, piece.data(), n, start))
            return errno == EAGAIN ? to : from;
        for (size_t i = n; i > 0; --i)
            if (piece[i - 1] != 0)
                return start + static_cast<off_t>(i);
        end = start;
    }
    return from;
}

// Whether each byte held is the save's, or a zero: how a disk reads a block it failed to write once its
// page has left the cache (ext4 and xfs leave its extent unwritten, btrfs drops it).
bool OwnOrLost(const std::vector<char> &mine, const std::vector<char> &held)
{
    for (size_t i = 0; i < held.size(); ++i)
        if (held[i] != mine[i] && held[i] != 0)
            return false;
    return true;
}

} // namespace

void OwnAccount::Start(int fd, int copy, const struct stat &before, const OldEnd &oldEnd, off_t block)
{
    *this = OwnAccount();
    m_fd = fd;
    m_copy = copy;
    m_old = m_left = before.st_size;
    m_blocks = before.st_blocks;
    m_block = block;
    m_oldEnd = oldEnd;
    m_readable = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

void OwnAccount::Landed(off_t at, off_t from, off_t length, off_t left)
{
    m_left = left;
    // One run for pieces that follow each other, in the file and in the new contents.
    if (!m_runs.empty()) {
        Run &last = m_runs.back();
        if (last.at + last.length == at && !last.unsynced && (last.from < 0) == (from < 0) &&
            (from < 0 || last.from + last.length == from)) {
            last.length += length;
            return;
        }
    }
    m_runs.push_back({at, from, length, false});
}

void OwnAccount::Grew(off_t length)
{
    if (length > m_left)
        Landed(m_left, -1, length - m_left, length);
}

bool OwnAccount::AsLeft()
{
    const off_t now = LengthNow(m_fd);
    if (now < 0 || now == m_left)
        return true; // nothing to tell by: the next call tells
    // Growth a failed write may have left is not known to be another program's.
    if (now < m_left || now > m_left + m_unseen)
        m_others = true;
    return false;
}

Landing OwnAccount::Append(const char *buf, size_t n, off_t from, bool goOn)
{
    bool moved = false;
    while (n > 0) {
        const size_t len = buf ? n : std::min(n, sizeof kZeros);
        iovec piece{const_cast<char *>(buf ? buf : kZeros), len};
        ssize_t w = -1;
        off_t at = -1;
        if (!m_plain) {
            w = pwritev2(m_fd, &piece, 1, -1, RWF_APPEND);
            // A kernel before 4.16, or a disk that will not: written at the length looked at just
            // before, so that only another program's write in the one call between goes unseen.
            m_plain = w < 0 && (errno == EOPNOTSUPP || errno == EINVAL);
        }
        if (m_plain) {
            at = LengthNow(m_fd);
            w = at < 0 ? -1 : pwrite(m_fd, piece.iov_base, len, at);
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            FindFailedLanding(buf, len, from, m_plain && at >= 0 ? at : m_left);
            return Landing::Failed;
        }
        if (!m_plain) {
            // The descriptor's offset is left at the end of what the write put at the file's end.
            const off_t end = lseek(m_fd, 0, SEEK_CUR);
            if (end < w) {
                // Where it landed is not known: its bytes may lie past the end the save left.
                errno = end < 0 ? errno : EIO;
                m_unseen += w;
                return Landing::Failed;
            }
            at = end - w;
        }
        moved = moved || at != m_left;
        m_others = m_others || moved;
        Landed(at, from, w, at + w);
        if (moved && !goOn)
            return Landing::Moved;
        if (buf)
            buf += w;
        if (from >= 0)
            from += w;
        n -= static_cast<size_t>(w);
    }
    return moved ? Landing::Moved : Landing::AsExpected;
}

Landing OwnAccount::AppendCopy(off_t from, off_t to, bool goOn, size_t piece)
{
    std::vector<char> buf(
        static_cast<size_t>(std::min<off_t>(static_cast<off_t>(piece), std::max<off_t>(to - from, 1))));
    bool moved = false;
    for (off_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - at));
        if (!ReadAllAt(m_copy, buf.data(), n, at))
            return Landing::Failed;
        const Landing landed = Append(buf.data(), n, at, goOn);
        if (landed == Landing::Failed || (landed == Landing::Moved && !goOn))
            return landed;
        moved = moved || landed == Landing::Moved;
        at += static_cast<off_t>(n);
    }
    return moved ? Landing::Moved : Landing::AsExpected;
}

Landing OwnAccount::Put(const char *buf, size_t n, off_t from, off_t at)
{
    off_t reached = at;
    const bool put = WriteAllAt(m_fd, buf ? buf : kZeros, n, at, &reached);
    if (reached > at) {
        Grew(at); // the zeros before it, where it lies past the end
        Landed(at, from, reached - at, std::max(m_left, reached));
    }
    if (put)
        return Landing::AsExpected;
    const size_t done = static_cast<size_t>(reached - at);
    FindFailedLanding(buf ? buf + done : nullptr, n - done, from < 0 ? -1 : from + static_cast<off_t>(done),
                      reached);
    return Landing::Failed;
}

// After a write of buf at `at` that failed: what it may still have left there (an NFS client takes the
// bytes and then reports the server full). Inside a length the save set, each byte is its own or the
// zeros it put there. Past the end, the bytes read back as the save's are its own; growth that cannot
// be read back (a file the user may only write, or zeros, which may be anybody's) is not known to be
// the save's, nor another program's.
void OwnAccount::FindFailedLanding(const char *buf, size_t n, off_t from, off_t at)
{
    const int error = errno;
    const off_t now = LengthNow(m_fd);
    if (at < m_left && buf) {
        Landed(at, from, std::min<off_t>(static_cast<off_t>(n), m_left - at), m_left);
        m_runs.back().unsynced = true;
    } else if (now > at && n > 0) {
        const size_t m = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(n), now - at));
        std::vector<char> held(n);
        if (!buf)
            buf = kZeros; // zeros come at most kChunk at a time
        if (!m_readable) {
            m_unseen += std::min<off_t>(now - m_left, static_cast<off_t>(n));
        } else if (ReadAllAt(m_fd, held.data(), m, at) &&
                   std::equal(held.begin(), held.begin() + static_cast<long>(m), buf)) {
            Grew(at);
            Landed(at, from, static_cast<off_t>(m), std::max(m_left, at + static_cast<off_t>(m)));
        } else if (now - at > static_cast<off_t>(n) &&
                   ReadAllAt(m_fd, held.data(), n, now - static_cast<off_t>(n)) &&
                   std::equal(held.begin(), held.end(), buf)) {
            // The whole piece as the file's last bytes, after bytes another program appended first.
            m_others = true;
            Landed(now - static_cast<off_t>(n), from, static_cast<off_t>(n), now);
        }
    }
    errno = error;
}

bool OwnAccount::Synced(Outcome &out, bool whole)
{
    if ((whole ? fsync(m_fd) : fdatasync(m_fd)) == 0)
        return true;
    out.Record(errno);
    for (Run &r : m_runs)
        r.unsynced = true;
    return false;
}

off_t OwnAccount::WholeAt(off_t length) const
{
    return m_runs.size() == 1 && m_runs[0].from == 0 && m_runs[0].length == length ? m_runs[0].at : -1;
}

off_t OwnAccount::OwnBelow(off_t end) const
{
    off_t own = 0;
    for (const Run &r : m_runs)
        own += std::max<off_t>(0, std::min(r.at + r.length, end) - r.at);
    return own;
}

// Back from `length` over runs of the save's own bytes, each read where it lies against the new
// contents, and over zeros it put there as far back as they read as zeros; a byte that is not the
// save's stops it. In a run a failed sync left unsure, zeros are the save's too. A file the user may
// only write cannot be read: runs seen to land there are taken for the save's.
off_t OwnAccount::OwnStart(off_t length)
{
    std::vector<char> mine, held;
    off_t cut = length;
    for (bool moved = true; moved;) {
        moved = false;
        for (auto r = m_runs.rbegin(); r != m_runs.rend(); ++r) {
            // The run that holds the byte just before the cut, read up to there.
            if (r->length <= 0 || r->at >= cut || r->at + r->length < cut)
                continue;
            if (r->from < 0) {
                const off_t zerosFrom = m_readable ? ZerosBackFrom(m_fd, r->at, cut) : r->at;
                if (zerosFrom < cut) {
                    cut = zerosFrom;
                    moved = true;
                    break;
                }
                continue;
            }
            bool ours = true;
            for (off_t at = r->at; m_readable && ours && at < cut;) {
                const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, cut - at));
                held.resize(n);
                mine.resize(n);
                if (!ReadAllAt(m_fd, held.data(), n, at))
                    ours = errno != EAGAIN; // the disk's read error tells nothing of whose they are
                else
                    ours = m_copy >= 0 && ReadAllAt(m_copy, mine.data(), n, r->from + (at - r->at)) &&
                           (mine == held || (r->unsynced && OwnOrLost(mine, held)));
                at += static_cast<off_t>(n);
            }
            if (ours) {
                cut = r->at;
                moved = true;
                break;
            }
        }
    }
    return cut;
}

void OwnAccount::Walk()
{
    m_walkedAt = LengthNow(m_fd);
    m_walkedFrom = m_walkedAt == m_left ? OwnStart(m_walkedAt) : -1;
}

// A cut from the length the save left, looked at just before and just after: where it moved between,
// another program wrote in that one call, and what it wrote then may be cut. The length decides after
// a sync: a cut may fail having cut, a FUSE server answers a cut at once and writes it only when
// synced, and a sync's own failure may be an earlier write's (ext4 reports it once, and then records
// nothing of the cut: a second sync records it, or fails for it; neither is believed over a disk that
// no longer records changes).
bool OwnAccount::CutTo(off_t to, Outcome &out)
{
    const off_t before = LengthNow(m_fd);
    if (before != m_left) {
        m_others = m_others || before >= 0;
        return false;
    }
    errno = 0;
    m_cut = true;
    const int error = ftruncate(m_fd, to) == 0 ? 0 : errno ? errno : EIO;
    const off_t after = LengthNow(m_fd);
    if (after >= 0 && after != to && (!error || after != before)) {
        m_others = true;
        m_window = Outcome::Window::Cut;
    }
    errno = 0;
    const bool synced = fsync(m_fd) == 0;
    const int syncError = errno ? errno : EIO;
    const bool recorded = (synced || fsync(m_fd) == 0) && StillRecords(m_fd, to);
    const off_t held = LengthOnDisk(m_fd);
    if (held < 0) {
        // A disk that no longer answers (shut down): whether the cut reached it is not known.
        out.Record(error ? error : !synced ? syncError : EIO);
        m_left = -1;
        return false;
    }
    if (!recorded && before > to) {
        // Whatever length the cache answers with, the disk may hold any from `to` up to the length before.
        out.Record(error ? error : syncError);
        m_left = std::max(held, before);
        m_unsure = true;
        return false;
    }
    m_left = held;
    // What lay past the cut is no longer the save's, whatever another program put there since.
    if (held == to || (!error && synced))
        for (Run &r : m_runs)
            r.length = std::max<off_t>(0, std::min(r.length, to - r.at));
    if (held == to)
        return true;
    if (!error && synced) {
        m_others = true; // a length the disk did not fail to set, after the look just after the cut
    } else {
        out.Record(error ? error : syncError);
    }
    return false;
}

// Room reserved past the end given back: punched past the block the end lies in (a punch sets no
// length), then, where the file still holds more blocks than before, a cut to the length it has (ext4
// may keep blocks past the end through a punch; a disk that copies on write would take a new last
// block for it). Each looked at just after, the first just before by the caller.
void OwnAccount::GiveBackRoom()
{
    const off_t end = RoundUp(m_left, m_block);
    if (m_reservedEnd <= end)
        return;
    // A block more than was reserved: a disk served in user space may keep one past it (fuse2fs).
    (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end,
                     RoundUp(m_reservedEnd, m_block) + m_block - end);
    struct stat now
    {
    };
    if (fstat(m_fd, &now) != 0 || now.st_size != m_left) {
        m_others = true;
        m_window = Outcome::Window::Zeroed;
        return;
    }
    if (now.st_blocks <= m_blocks || AlwaysCopiesOnWrite(m_fd))
        return;
    (void)!ftruncate(m_fd, m_left);
    if (LengthNow(m_fd) != m_left) {
        m_others = true;
        m_window = Outcome::Window::Cut;
    }
}

// Room reserved past the end that stays: as much of it as the file still holds past its length.
void OwnAccount::TellRoomKept(Outcome &out) const
{
    struct stat now
    {
    };
    if (m_reservedEnd <= 0)
        return;
    // A disk that no longer tells the file's length (a FUSE server gone) keeps all it reserved.
    const bool known = fstat(m_fd, &now) == 0;
    const off_t end = RoundUp(known ? std::max(now.st_size, m_old) : m_old, m_block);
    const off_t held =
        known ? static_cast<off_t>(now.st_blocks) * 512 - RoundUp(now.st_size, m_block) : m_reservedEnd;
    const off_t kept = std::min(RoundUp(m_reservedEnd, m_block) - end, held);
    if (kept > 0)
        out.roomKept = std::max(out.roomKept, kept);
}

// At or past the old length: bytes another program wrote over the old last block, or (where the disk keeps
// no map) a hole it made below the old end.
bool OwnAccount::OldEndChanged() const
{
    const OldEnd &before = m_oldEnd;
    if (before.at >= 0 && before.at + static_cast<off_t>(before.bytes.size()) == m_old) {
        std::vector<char> now(before.bytes.size());
        // Unread (the disk's error, or cut since) tells nothing here.
        if (ReadAllAt(m_fd, now.data(), now.size(), before.at) && now != before.bytes)
            return true;
    }
    // Such a disk may make holes of its own: only one below the old file's first is another program's.
    if (!before.mapped && before.firstHole >= 0) {
        const off_t hole = FirstHole(m_fd);
        return hole >= 0 && hole < std::min(before.firstHole, m_old);
    }
    return false;
}

void OwnAccount::TakeBack(Outcome &out, bool keepRoom)
{
    if (m_fd < 0)
        return;
    const off_t now = LengthNow(m_fd);
    off_t length = now;
    if (now < 0) {
        // A disk that no longer answers (a FUSE server gone): what lies past the old end is not known,
        // and the room taken stays taken.
        out.Record(errno);
        m_left = -1;
    } else if (AsLeft()) {
        const off_t from = m_walkedAt == now && m_walkedFrom >= 0 ? m_walkedFrom : OwnStart(now);
        // To a block boundary first where that is the old end's: it frees what lies past it without
        // writing a block, which a disk that copies on write would take anew.
        const off_t whole = RoundUp(m_old, m_block);
        if (from < now && (from != m_old || whole <= m_old || whole >= now || CutTo(whole, out)))
            (void)CutTo(from, out);
        // Stopped above the old end by a byte that is not the save's: another program's.
        if (m_left >= 0 && from > m_old && m_left == from)
            m_others = true;
        length = m_left;
    }
    // Room a give-back stopped short of, on seeing another program, is told as kept too.
    const bool giveBack = m_left >= 0 && !m_others && !keepRoom && LengthNow(m_fd) == m_left;
    if (giveBack)
        GiveBackRoom();
    if (!giveBack || m_others)
        TellRoomKept(out);
    Tell(out, length);
    m_reservedEnd = 0;
    m_walkedAt = m_walkedFrom = -1;
}

void OwnAccount::TellChanged(Outcome &out)
{
    m_others = true;
    Tell(out, LengthNow(m_fd));
}

void OwnAccount::Tell(Outcome &out, off_t length)
{
    if (m_window != Outcome::Window::None)
        out.window = m_window;
    const bool unsure =
        m_unsure || std::any_of(m_runs.begin(), m_runs.end(), [](const Run &r) { return r.unsynced; });
    if (length < 0) {
        if (out.left == FileLeft::AsItWas && (!m_runs.empty() || m_unseen > 0)) {
            out.left = FileLeft::OldThenMore;
            out.more = -1;
        }
        return;
    }
    // Bytes or a hole another program made below the old end (the old contents are told whole only
    // where they read so): where this save cut the file back, its cut may have lengthened a file that
    // program cut meanwhile, and what it holds is not known.
    if (length >= m_old && !m_others && OldEndChanged()) {
        m_others = true;
        if (m_cut && out.left == FileLeft::AsItWas)
            out.ChangedMeanwhile(FileLeft::Changed);
    }
    const off_t own = OwnBelow(length);
    if (m_others) {
        // Bytes a write landed where the save could not see are told as may-be, never as none.
        const off_t mayBe = own + std::min(m_unseen, std::max<off_t>(0, length - m_old));
        out.ChangedMeanwhile(out.left == FileLeft::AsItWas && mayBe > 0 ? FileLeft::OwnAmongOthers
                                                                        : out.left);
        if (out.left == FileLeft::OwnAmongOthers) {
            out.more = mayBe;
            out.moreUnsynced = unsure || mayBe > own;
        }
        return;
    }
    if (out.left != FileLeft::AsItWas || length == m_old)
        return;
    out.Record(EIO);
    out.left = length > m_old ? FileLeft::OldThenMore : FileLeft::Mixed;
    out.more = length - m_old;
    out.moreUnsynced = unsure;
    out.whoseUnknown = m_unseen > 0 && own < length - m_old;
}

} // namespace zn::replace
