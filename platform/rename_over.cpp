// A file replaced by renaming a whole temporary over it: the usual way, and atomic. The temporary is
// made beside the file with the file's owner, group and extended attributes, and takes its mode and
// access list once whole.
#include "platform/replace_ways.h"

#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/tempfile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace zn::replace {

namespace {

// What mkstemp says when the folder takes no new file, rather than that the disk or the name is at
// fault.
bool FolderTakesNoFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

RenameOver::Made RenameOver::Begin(const std::string &target, const char *prefix, int oldFd, bool append,
                                   Outcome &out)
{
    // Beside the file: a rename never crosses file systems. A bare name lives in the working folder.
    m_target = target;
    struct stat old
    {
    };
    if (oldFd >= 0 && fstat(oldFd, &old) != 0) {
        out.Record(errno);
        return Made::Failed;
    }
    if (oldFd >= 0 && !MayTakeOwner(old))
        return Made::NeedsInPlace;
    const std::string dir = DirName(target);
    errno = 0;
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file) {
        const int error = errno;
        if (oldFd >= 0 && FolderTakesNoFile(error))
            return Made::NeedsInPlace;
        out.Record(error);
        return Made::Failed;
    }
    m_temp = t.path;
    m_file = t.file;
    // The folder is held, so that the temporary is removed from it even where another program
    // renames or moves the folder meanwhile (its name would then lead nowhere, or elsewhere).
    struct stat held
    {
    }, temp{};
    const bool tempKnown = fstat(fileno(m_file), &temp) == 0;
    m_tempDev = tempKnown ? temp.st_dev : 0;
    m_tempIno = tempKnown ? temp.st_ino : 0;
    m_dir = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dir >= 0 && (!tempKnown || fstatat(m_dir, TempName().c_str(), &held, 0) != 0 ||
                       held.st_dev != temp.st_dev || held.st_ino != temp.st_ino)) {
        close(m_dir); // the folder moved already: the temporary's path is all there is to go by
        m_dir = -1;
    }
    m_hadOld = oldFd >= 0;
    if (!m_hadOld)
        return Made::Temporary;
    m_oldDev = old.st_dev;
    m_oldIno = old.st_ino;
    // The rename must keep who owns the file, who may use it and what the user set on it; what the
    // temporary cannot take is written in place. The temporary stays private while it is written, and
    // takes the file's rights when finished.
    m_oldFd = fcntl(oldFd, F_DUPFD_CLOEXEC, 0);
    if (m_oldFd < 0) {
        out.Record(errno);
        Drop();
        return Made::Failed;
    }
    if (!TakeIdentityPrivately(fileno(m_file), m_temp, m_oldFd, m_target)) {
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

// The data and the file's rights reach the disk before the name moves.
bool RenameOver::Finish(Outcome &out)
{
    errno = 0;
    const int fd = fileno(m_file);
    if (std::ferror(m_file)) {
        out.Record(EIO); // a write failed that its writer did not report
        return false;
    }
    // Flushed first: a write by the user would clear the set-ID bits the file takes.
    if (std::fflush(m_file) != 0 ||
        !(m_oldFd >= 0 ? TakeAccess(fd, m_temp, m_oldFd, m_target)
                       : TakeNewFileAccess(fd, DirName(m_target))) ||
        fsync(fd) != 0) {
        if (errno == EAGAIN) // the old file's rights changed meanwhile
            out.ChangedMeanwhile(FileLeft::AsItWas);
        else
            out.Record(errno);
        return false;
    }
    CloseOld();
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed)
        out.Record(errno);
    return closed;
}

bool RenameOver::Commit(Outcome &out)
{
    // Only the file that was opened is replaced: a name that now leads to another file (or to one
    // where there was none) is left alone.
    struct stat now
    {
    };
    const bool there = stat(m_target.c_str(), &now) == 0;
    if (there != m_hadOld || (there && (now.st_dev != m_oldDev || now.st_ino != m_oldIno))) {
        out.ChangedMeanwhile(FileLeft::AsItWas);
        return false;
    }
    errno = 0;
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        // A rename the disk made and then said failed (as an NFS client may answer) is made: the name
        // leads to the new contents.
        const int error = errno;
        if (m_tempIno == 0 || stat(m_target.c_str(), &now) != 0 || now.st_dev != m_tempDev ||
            now.st_ino != m_tempIno) {
            out.Record(error);
            return false;
        }
    }
    const std::string temp = m_temp;
    m_temp.clear(); // the name is the file's now
    // The rename on the disk too. A folder the user may not read, or one of a disk whose folders take
    // no sync (EINVAL), is left to record it in its own time.
    const std::string dir = DirName(m_target);
    const int folder = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return true;
    bool synced = fsync(folder) == 0 || errno == EINVAL;
    if (synced) {
        // ext4 answers the folder's sync with success where its journal failed to take the rename
        // before the call (committed meanwhile on its own thread, or for another program's sync), and
        // from then on takes no change: an unnamed file begun in the folder tells whether it still
        // takes one. A disk that makes none, or a folder that takes no new file, tells nothing.
        const int probe = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe >= 0)
            close(probe);
        else if (errno == EROFS || errno == EIO)
            synced = false;
    }
    if (!synced) {
        // Until the folder is on the disk, the disk may still hold the new contents under the
        // temporary's name, and the old ones under the file's.
        out.Record(errno);
        out.left = FileLeft::OldOrNew;
        out.unsynced = temp;
    }
    close(folder);
    return synced;
}

void RenameOver::CloseOld()
{
    if (m_oldFd >= 0)
        close(m_oldFd);
    m_oldFd = -1;
}

// The temporary's name in its folder.
std::string RenameOver::TempName() const
{
    const size_t slash = m_temp.rfind('/');
    return slash == std::string::npos ? m_temp : m_temp.substr(slash + 1);
}

// Where the temporary is now: in its folder's path where that leads to the folder held (the kernel's
// name for it, else the one it was made in), or by its bare name where no path does.
std::string RenameOver::TempPathNow() const
{
    if (m_dir < 0)
        return m_temp;
    if (const std::string dir = PathNow(m_dir); !dir.empty())
        return dir + (dir.back() == '/' ? "" : "/") + TempName();
    const std::string made = DirName(m_temp);
    struct stat named
    {
    }, held{};
    if (stat(made.empty() ? "." : made.c_str(), &named) == 0 && fstat(m_dir, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return m_temp;
    return TempName();
}

// The temporary goes, cut to nothing first (by its name once it was closed whole), so that its blocks
// are free when the caller reads the disk's room (xfs frees a removed file's blocks in the background)
// and a name the disk keeps holds no room. A FUSE disk hides a file whose last close has not yet
// reached its server by a rename, which it may refuse near full: the unlink is tried again for a while,
// by when the close has come. Both go through the folder held, wherever it is now. False where the name
// stays.
bool RenameOver::Drop()
{
    CloseOld();
    const int dir = m_dir >= 0 ? m_dir : AT_FDCWD;
    const std::string name = m_dir >= 0 ? TempName() : m_temp;
    if (m_file) {
        if (!m_temp.empty()) {
            __fpurge(m_file);
            (void)!ftruncate(fileno(m_file), 0);
        }
        std::fclose(m_file);
    } else if (!m_temp.empty()) {
        // By its name, not by opening it: a FUSE disk hides a file whose close it has not yet been told
        // of, rather than removing it.
        const std::string through =
            m_dir >= 0 ? "/proc/self/fd/" + std::to_string(m_dir) + "/" + name : m_temp;
        (void)!truncate(through.c_str(), 0);
    }
    m_file = nullptr;
    const bool had = !m_temp.empty();
    for (int wait = 5; !m_temp.empty(); wait *= 2) {
        if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
            m_temp.clear();
        else if (wait > 640)
            return false;
        else
            usleep(static_cast<useconds_t>(wait) * 1000);
    }
    if (had)
        SyncRemoval();
    if (m_dir >= 0)
        close(m_dir);
    m_dir = -1;
    return true;
}

// A removal is on the disk only once its folder is synced. A FUSE server (fuse2fs) takes no sync of a
// folder and writes what it holds in memory when a file opened for writing is synced: the file the
// temporary was to replace is, where there is one. Else a server that ends without writing (killed,
// crashed) brings the temporary back, whole, behind a box that said nothing changed.
void RenameOver::SyncRemoval() const
{
    const std::string dir = DirName(m_target);
    const int folder = m_dir >= 0 ? openat(m_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    (void)!fsync(folder);
    const bool fuse = ServedInUserSpace(folder);
    close(folder);
    if (!fuse || !m_hadOld)
        return;
    const int fd = open(m_target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!fsync(fd);
        close(fd);
    }
}

void RenameOver::Abandon(Outcome &out)
{
    const std::string temp = TempPathNow();
    if (!Drop()) {
        out.strays.push_back(temp);
        if (m_dir >= 0)
            close(m_dir);
        m_dir = -1;
    }
}

} // namespace zn::replace
