// The ways of replacing a file. Renaming a whole temporary over the file is atomic. Writing in place
// is not, so it is ordered to be: the new contents are whole elsewhere, the disk has given (or been
// seen to give) every block they need, and only then are old bytes written over.
#include "platform/replace_ways.h"

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zn::replace {

namespace {

constexpr size_t kChunk = 1 << 16;

// A temporary about to replace `old` takes its owner, group and mode; false when it cannot (a file of
// another user, of a group the user is not in, or a set-group-ID bit the user may not set).
bool TakeIdentity(int fd, const struct stat &old)
{
    const mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, mode) != 0)
        return false;
    struct stat now
    {
    };
    return fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == mode;
}

// What mkstemp says when the folder takes no new file, rather than that the disk or the name is at
// fault.
bool FolderTakesNoFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

// ---- Renamed over ----

RenameOver::Made RenameOver::Begin(const std::string &target, const char *prefix, const struct stat *old,
                                   bool append, Outcome &out)
{
    // Beside the file: a rename never crosses file systems. A bare name lives in the working folder.
    m_target = target;
    const std::string dir = DirName(target);
    errno = 0;
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file) {
        const int error = errno;
        if (old && FolderTakesNoFile(error))
            return Made::NeedsInPlace;
        out.Record(error);
        return Made::Failed;
    }
    m_temp = t.path;
    m_file = t.file;
    if (!old) {
        m_mode = NewFileMode();
        return Made::Temporary;
    }
    // The rename must keep who owns the file and who may use it; what cannot take them is written in
    // place. The temporary stays private while it is written, and takes the mode when finished.
    m_mode = old->st_mode & 07777;
    if (!TakeIdentity(fileno(m_file), *old) || fchmod(fileno(m_file), S_IRUSR | S_IWUSR) != 0) {
        Drop();
        return Made::NeedsInPlace;
    }
    if (append && !CopyOldContents(out)) {
        Drop();
        if (out.error != EACCES)
            return Made::Failed;
        out.error = 0; // a file the user may write but not read is appended to in place
        return Made::NeedsInPlace;
    }
    return Made::Temporary;
}

// An append that goes through a temporary starts with what the file holds.
bool RenameOver::CopyOldContents(Outcome &out)
{
    errno = 0;
    const int in = OpenFileOnly(m_target.c_str(), O_RDONLY);
    if (in < 0) {
        out.Record(errno);
        return false;
    }
    char buf[kChunk];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        errno = 0;
        if (std::fwrite(buf, 1, static_cast<size_t>(n), m_file) != static_cast<size_t>(n)) {
            out.Record(errno);
            break;
        }
    }
    if (n < 0)
        out.Record(errno);
    close(in);
    return out.error == 0;
}

// The data and the mode reach the disk before the name moves.
bool RenameOver::Finish(Outcome &out)
{
    errno = 0;
    const int fd = fileno(m_file);
    if (std::fflush(m_file) != 0 || fchmod(fd, m_mode) != 0 || fsync(fd) != 0) {
        out.Record(errno);
        return false;
    }
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed)
        out.Record(errno);
    return closed;
}

bool RenameOver::Commit(Outcome &out)
{
    errno = 0;
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        out.Record(errno);
        return false;
    }
    m_temp.clear(); // the name is the file's now
    return true;
}

void RenameOver::Drop()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty())
        std::remove(m_temp.c_str());
    m_temp.clear();
}

// ---- Written over from a staged copy ----

WriteOver::~WriteOver()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteOver::Begin(int fd, const std::string &target, const char *prefix, Outcome &out)
{
    m_fd = fd;
    if (!m_copy.Open(DirName(target), prefix)) {
        out.Record(errno);
        return false;
    }
    return true;
}

bool WriteOver::Finish(Outcome &out)
{
    errno = 0;
    if (!m_copy.CloseStream() || fstat(m_fd, &m_before) != 0) {
        out.Record(errno);
        return false;
    }
    m_length = m_copy.Length();
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(m_length) > limit.rlim_cur) {
        out.Record(EFBIG);
        return false;
    }
    for (;;) {
        if (TakeRoom(out))
            return true;
        const int error = out.error;
        GiveBack(out);
        // The copy may sit on the file's own disk, holding the room the file needs: moved elsewhere
        // it gives that room back, and the file may then take it.
        const StagedCopy::Place was = m_copy.Where();
        if (!DiskIsFull(error) || out.left != FileLeft::AsItWas || !m_copy.MoveOffDisk(m_before.st_dev) ||
            m_copy.Where() == was)
            return false;
        out.error = 0;
    }
}

// The room for the new contents on the file's disk, taken so that it can be given back: reserved past
// the file's end where the disk can reserve, and the part past the old end written (the old bytes are
// untouched); where it cannot, the old file's holes are filled with the zeros they read as.
bool WriteOver::TakeRoom(Outcome &out)
{
    const off_t old = m_before.st_size;
    if (m_length == 0)
        return true;
    FindHoles(std::min(old, m_length));
    if (PlainlyTooLittleRoom()) {
        out.Record(ENOSPC);
        return false;
    }
    errno = 0;
    if (fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, m_length) == 0) {
        m_allocated = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
        m_allocated = true; // a reservation that failed part-way may keep what it took
        out.Record(errno);
        return false;
    } else if (!FillHoles(out)) {
        return false;
    }
    if (m_length <= old)
        return true;
    m_tail = true;
    return CopyToFile(old, m_length, out);
}

// Whether the disk says it has less room free than the new contents need beyond the blocks the old
// file holds. Such a save is refused before the disk is asked: a reservation that fails can leave
// the file's block map grown (ext4 keeps an extent block), which no cut gives back. A disk that gives
// no count of its blocks is asked all the same.
bool WriteOver::PlainlyTooLittleRoom() const
{
    struct statvfs disk
    {
    };
    if (fstatvfs(m_fd, &disk) != 0 || disk.f_blocks == 0 || disk.f_frsize == 0)
        return false;
    const auto block = static_cast<unsigned long long>(disk.f_frsize);
    const auto blocks = [block](off_t bytes) {
        return (static_cast<unsigned long long>(bytes) + block - 1) / block;
    };
    unsigned long long need = 0;
    if (m_length > m_before.st_size)
        need += blocks(m_length) - blocks(m_before.st_size);
    for (const auto &[from, to] : m_holes)
        need += blocks(to - from);
    // A process that may use the blocks kept for the administrator counts them.
    const unsigned long long free = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return need > free;
}

// What Finish took is given back: the file cut to its old length (which also frees blocks reserved
// past it) and its holes punched again; it keeps its modification time.
void WriteOver::GiveBack(Outcome &out)
{
    if (!m_tail && !m_allocated)
        return;
    if (ftruncate(m_fd, m_before.st_size) != 0 && m_tail)
        out.left = FileLeft::Mixed; // the old contents, then part of the new
    if (m_allocated)
        for (const auto &[from, to] : m_holes)
            (void)!fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    const timespec times[2] = {{0, UTIME_OMIT}, m_before.st_mtim};
    (void)!futimens(m_fd, times);
    m_tail = false;
    m_allocated = false;
}

// The old file's holes below end: they need room once written over.
void WriteOver::FindHoles(off_t end)
{
    m_holes.clear();
    for (off_t at = 0; at < end;) {
        const off_t hole = lseek(m_fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end)
            break;
        off_t data = lseek(m_fd, hole, SEEK_DATA);
        data = data < 0 ? end : std::min(data, end);
        m_holes.emplace_back(hole, data);
        at = data;
    }
}

// Zeros over zeros: the bytes stay as they were, the blocks are taken.
bool WriteOver::FillHoles(Outcome &out)
{
    static const char zeros[kChunk] = {};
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

bool WriteOver::CopyToFile(off_t from, off_t to, Outcome &out, off_t *reached)
{
    off_t done = from;
    errno = 0;
    const bool copied = CopyAt(m_copy.Fd(), m_fd, from, to, &done);
    if (!copied)
        out.Record(errno);
    if (reached)
        *reached = done;
    return copied;
}

// The last step: the new contents over the old ones, the file cut to their length and synced. A
// failure here leaves the file cut where the writing stopped.
bool WriteOver::Commit(Outcome &out)
{
    const off_t head = std::min(m_before.st_size, m_length);
    off_t reached = 0;
    if (!CopyToFile(0, head, out, &reached)) {
        if (reached == 0)
            return false; // no old byte was written over: Abandon takes back the room
        m_tail = m_allocated = false;
        out.left = ftruncate(m_fd, reached) == 0 ? FileLeft::CutShort : FileLeft::Mixed;
        return false;
    }
    m_tail = m_allocated = false;
    errno = 0;
    if (m_length < m_before.st_size && ftruncate(m_fd, m_length) != 0) {
        out.Record(errno);
        out.left = FileLeft::Mixed; // the new contents, then the end of the old
        return false;
    }
    if (fsync(m_fd) != 0) {
        out.Record(errno);
        out.left = FileLeft::CutShort;
        return false;
    }
    m_copy.Remove();
    close(m_fd);
    m_fd = -1;
    return true;
}

void WriteOver::Abandon(Outcome &out)
{
    m_copy.Remove();
    if (m_fd < 0)
        return;
    GiveBack(out);
    close(m_fd);
    m_fd = -1;
}

// ---- Written directly ----

WriteDirect::~WriteDirect()
{
    Outcome ignored;
    Abandon(ignored);
}

bool WriteDirect::Begin(int fd, bool append, Outcome &out)
{
    struct stat st
    {
    };
    errno = 0;
    if (fstat(fd, &st) != 0 || !(m_file = fdopen(fd, append ? "ab" : "wb"))) {
        out.Record(errno);
        close(fd);
        return false;
    }
    m_before = st.st_size;
    m_regular = S_ISREG(st.st_mode);
    m_append = append;
    return true;
}

bool WriteDirect::Finish(Outcome &out)
{
    errno = 0;
    if (std::fflush(m_file) != 0 || (m_regular && fsync(fileno(m_file)) != 0)) {
        out.Record(errno);
        return false;
    }
    m_finished = true;
    return true;
}

// An append not finished is cut back to the old length; a device keeps what it took.
void WriteDirect::Abandon(Outcome &out)
{
    if (!m_file)
        return;
    __fpurge(m_file); // what the stream still holds never reaches the file
    if (m_regular && m_append && !m_finished && ftruncate(fileno(m_file), m_before) != 0)
        out.left = FileLeft::Mixed;
    std::fclose(m_file);
    m_file = nullptr;
}

} // namespace zn::replace
