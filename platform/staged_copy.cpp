// The staged copy of a file written in place: a private temporary (mkstemp, 0600) or a memory file,
// written through a stream of our own so that it can change places when a disk fills under it.
#include "platform/staged_copy.h"

#include "platform/file.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {

namespace {

// The user's folder for temporary files.
std::string UserTempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

// An absolute path from the environment, or "".
std::string FolderFromEnv(const char *name, const char *under = "")
{
    const char *dir = std::getenv(name);
    return dir && dir[0] == '/' ? std::string(dir) + under : std::string();
}

// Folders of the user's own that may hold a copy kept on the file's disk, the likeliest first: the
// cache, the home folder, the runtime folder.
std::vector<std::string> UserFolders()
{
    std::string cache = FolderFromEnv("XDG_CACHE_HOME");
    if (cache.empty())
        cache = FolderFromEnv("HOME", "/.cache");
    return {cache, FolderFromEnv("HOME"), FolderFromEnv("XDG_RUNTIME_DIR")};
}

// The id of the mount through which fd (or the path, when fd is AT_FDCWD) is reached; 0 where the
// system does not say.
uint64_t MountId(int fd, const char *path)
{
    struct statx st
    {
    };
    if (statx(fd, path, path[0] ? 0 : AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return 0;
    return st.stx_mnt_id;
}

constexpr size_t kStreamBuffer = 4096;

} // namespace

void StagedCopy::KeepOnDisk(int fd)
{
    struct stat st
    {
    };
    m_keep = fstat(fd, &st) == 0 ? st.st_dev : 0;
    m_keepMount = MountId(fd, "");
    m_keeping = true;
}

bool StagedCopy::OnKeptDisk(const std::string &dir) const
{
    struct stat st
    {
    };
    if (stat(dir.c_str(), &st) != 0)
        return false;
    return st.st_dev == m_keep || (m_keepMount && MountId(AT_FDCWD, dir.c_str()) == m_keepMount);
}

bool StagedCopy::OpenAt(Place place)
{
    errno = 0;
    if (place == Place::Memory) {
        if (m_keeping) {
            errno = EXDEV;
            return false;
        }
        m_fd = memfd_create("zantho-save", MFD_CLOEXEC);
        m_path.clear();
    } else if (place == Place::UserFolder) {
        // Only for a copy kept on the file's disk: any other copy has the temporary folder and memory.
        errno = EXDEV;
        if (!m_keeping)
            return false;
        int error = EXDEV;
        for (const std::string &dir : UserFolders()) {
            struct stat st
            {
            };
            if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != geteuid() || !OnKeptDisk(dir))
                continue;
            if (OpenIn(dir))
                break;
            error = errno ? errno : EIO;
        }
        if (m_fd < 0) {
            errno = error;
            return false;
        }
    } else {
        const std::string dir =
            place == Place::BesideTheFile ? (m_dir.empty() ? "./" : m_dir) : UserTempFolder();
        struct stat st
        {
        };
        const bool known = stat(dir.c_str(), &st) == 0;
        if ((m_avoiding && known && st.st_dev == m_avoid) || (m_keeping && !OnKeptDisk(dir))) {
            errno = EXDEV;
            return false;
        }
        if (!OpenIn(dir))
            return false;
    }
    if (m_fd < 0)
        return false;
    m_place = place;
    return true;
}

// An unnamed file in dir where the disk makes one, else a named one ("<dir><prefix>XXXXXX").
bool StagedCopy::OpenIn(const std::string &dir)
{
    m_fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        m_path.clear();
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return false; // the folder takes no file, or the disk is full: a name would fare no better
    TempFile t = CreateTempFile(dir, m_prefix);
    if (!t.file)
        return false;
    m_fd = fcntl(fileno(t.file), F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    std::fclose(t.file);
    if (m_fd < 0) {
        unlink(t.path.c_str());
        errno = error;
        return false;
    }
    m_path = t.path;
    return true;
}

bool StagedCopy::Open(const std::string &dir, const std::string &prefix)
{
    Remove();
    m_dir = dir;
    m_prefix = prefix;
    int error = 0;
    for (const Place place : {Place::BesideTheFile, Place::TempFolder, Place::UserFolder, Place::Memory}) {
        if (OpenAt(place))
            break;
        // A place refused for lying on the wrong disk tells less than one that failed.
        if (!error || errno != EXDEV)
            error = errno ? errno : EIO;
    }
    if (m_fd < 0) {
        errno = error;
        return false;
    }
    static const cookie_io_functions_t io = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    m_stream = fopencookie(this, "w+", io);
    if (!m_stream) {
        error = errno;
        Remove();
        errno = error;
        return false;
    }
    // Buffered as a plain file on a disk is (a block), so that a writer learns of a failed write as
    // soon as it would with the file itself.
    m_buffer.reset(new char[kStreamBuffer]);
    setvbuf(m_stream, m_buffer.get(), _IOFBF, kStreamBuffer);
    return true;
}

// The next place after this one that takes the whole copy; the place left gives back its room.
bool StagedCopy::MoveOn()
{
    if (m_keeping) {
        errno = ENOSPC;
        return false;
    }
    const int oldFd = m_fd;
    const std::string oldPath = m_path;
    const Place from = m_place;
    int error = ENOSPC;
    for (const Place place : {Place::TempFolder, Place::Memory}) {
        if (place <= from)
            continue;
        if (!OpenAt(place)) {
            error = errno ? errno : EIO;
            continue;
        }
        if (CopyAt(oldFd, m_fd, 0, m_length)) {
            if (!Drop(oldFd, oldPath))
                m_stranded.push_back(oldPath); // tried again when the copy goes
            return true;
        }
        error = errno ? errno : EIO;
        if (!Drop(m_fd, m_path))
            m_stranded.push_back(m_path);
    }
    m_fd = oldFd;
    m_path = oldPath;
    m_place = from;
    errno = error;
    return false;
}

bool StagedCopy::MoveOffDisk(dev_t device)
{
    for (;;) {
        struct stat st
        {
        };
        if (fstat(m_fd, &st) != 0)
            return false;
        if (st.st_dev != device)
            return true;
        if (!MoveOn())
            return false;
    }
}

ssize_t StagedCopy::CookieWrite(void *cookie, const char *buf, size_t size)
{
    auto *copy = static_cast<StagedCopy *>(cookie);
    size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t w = pwrite(copy->m_fd, buf + done, size - done, copy->m_pos);
        if (w > 0) {
            done += static_cast<size_t>(w);
            copy->m_pos += w;
            copy->m_length = std::max(copy->m_length, copy->m_pos);
            continue;
        }
        error = w == 0 ? EIO : errno;
        if (error == EINTR || (DiskIsFull(error) && copy->MoveOn()))
            continue;
        break;
    }
    // The stream keeps a position of its own, which it moves on seeks and reads but not on a write of
    // a stream like this one: it is kept here, or a seek relative to it would land where the last
    // flush began.
    if (copy->m_stream)
        copy->m_stream->_offset = copy->m_pos;
    if (done < size) {
        // A short count (never -1, which the stream would take for a huge one) marks the stream in
        // error, as a failed write to a file does; the writer reads the reason in errno.
        if (!copy->m_error)
            copy->m_error = error;
        errno = error;
    }
    return static_cast<ssize_t>(done);
}

ssize_t StagedCopy::CookieRead(void *cookie, char *buf, size_t size)
{
    auto *copy = static_cast<StagedCopy *>(cookie);
    ssize_t r;
    do
        r = pread(copy->m_fd, buf, size, copy->m_pos);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        copy->m_pos += r;
    return r;
}

int StagedCopy::CookieSeek(void *cookie, off64_t *offset, int whence)
{
    auto *copy = static_cast<StagedCopy *>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? copy->m_pos : copy->m_length;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    copy->m_pos = base + *offset;
    *offset = copy->m_pos;
    return 0;
}

int StagedCopy::CookieClose(void *)
{
    return 0; // the copy outlives its stream: it is read back and removed by its owner
}

bool StagedCopy::CloseStream()
{
    if (!m_stream)
        return true;
    errno = 0;
    // The first failed write is kept here too: a writer that cleared the stream's error (clearerr,
    // rewind) still has a copy with a gap in it.
    const bool failedBefore = std::ferror(m_stream) != 0 || m_error != 0;
    const bool closed = std::fclose(m_stream) == 0 && !failedBefore;
    m_stream = nullptr;
    if (!closed)
        errno = m_error ? m_error : errno ? errno : EIO;
    return closed;
}

// A copy is cut to nothing before it goes: a disk that then refuses the unlink (a full FUSE disk may)
// keeps a name, not the room, and a disk that frees a closed file's blocks in the background (xfs)
// has them free again before the save reads its room.
bool StagedCopy::Drop(int fd, const std::string &path)
{
    if (fd >= 0) {
        (void)!ftruncate(fd, 0);
        close(fd);
    }
    if (path.empty())
        return true;
    for (int tries = 0; tries < 3; ++tries)
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
    return false;
}

bool StagedCopy::Remove()
{
    if (m_stream) {
        __fpurge(m_stream); // what the stream still holds is never written
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    bool gone = Drop(m_fd, m_path);
    for (const std::string &left : m_stranded)
        gone = Drop(-1, left) && gone;
    m_stranded.clear();
    m_fd = -1;
    m_path.clear();
    m_place = Place::None;
    m_pos = 0;
    m_length = 0;
    m_error = 0;
    return gone;
}

} // namespace zn
