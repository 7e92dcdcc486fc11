// The staged copy of a file written in place: a private temporary (mkstemp, 0600) or a memory file,
// written through a stream of our own so that it can change places when a disk fills under it.
#include "platform/staged_copy.h"

#include "platform/file.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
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

void StagedCopy::KeepOnDisk(int fd, bool mayLeave, bool ownSubvolume)
{
    struct stat st
    {
    };
    m_keep = fstat(fd, &st) == 0 ? st.st_dev : 0;
    m_keepMount = MountId(fd, "");
    m_keeping = true;
    m_mayLeave = mayLeave;
    m_ownSubvolume = ownSubvolume;
    m_left = false;
    int flags = 0;
    m_keepNoCow = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? (flags & FS_NOCOW_FL ? 1 : 0) : -1;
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

// A place of a copy that may lie anywhere: beside the file, the temporary folder, memory. A copy that
// left the disk it was kept on stays off it.
bool StagedCopy::OpenAt(Place place)
{
    errno = 0;
    if (place == Place::Memory) {
        m_fd = memfd_create("zantho-save", MFD_CLOEXEC);
        m_path.clear();
    } else {
        const std::string dir =
            place == Place::BesideTheFile ? (m_dir.empty() ? "./" : m_dir) : UserTempFolder();
        struct stat st
        {
        };
        const bool known = stat(dir.c_str(), &st) == 0;
        if ((m_avoiding && known && st.st_dev == m_avoid) || (m_left && OnKeptDisk(dir))) {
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

// A spot of a copy kept on the disk, its flag made the file's.
bool StagedCopy::OpenKept(size_t spot)
{
    if (!OpenIn(m_spots[spot].dir))
        return false;
    if (!TakeFilesFlags()) {
        if (!Drop(m_fd, m_path))
            m_stranded.push_back(m_path);
        m_fd = -1;
        m_path.clear();
        errno = EXDEV;
        return false;
    }
    m_place = m_spots[spot].place;
    m_spot = spot;
    return true;
}

// The empty copy takes the file's no-copy-on-write flag, as chattr sets it: a folder marked +C gives
// its new files the flag, and btrfs refuses a clone between a file that has it and one that has not.
bool StagedCopy::TakeFilesFlags()
{
    if (m_keepNoCow < 0)
        return true;
    const auto noCow = [this](int *flags) {
        return ioctl(m_fd, FS_IOC_GETFLAGS, flags) == 0 && (*flags & FS_NOCOW_FL ? 1 : 0) == m_keepNoCow;
    };
    int flags = 0;
    if (noCow(&flags))
        return true;
    if (ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags ^= FS_NOCOW_FL;
    return ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0 && noCow(&flags);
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
    if (m_keeping) {
        // Beside the file, then the user's folders on its disk. Only the file's own folder speaks for
        // the disk: a place of the user's that takes no copy is one place less.
        m_spots.clear();
        const std::string beside = m_dir.empty() ? "./" : m_dir;
        if (OnKeptDisk(beside))
            m_spots.push_back({Place::BesideTheFile, beside});
        std::vector<std::string> folders = UserFolders();
        folders.insert(folders.begin(), UserTempFolder());
        for (size_t k = 0; k < folders.size(); ++k) {
            const std::string &folder = folders[k];
            struct stat st
            {
            };
            const bool seen =
                std::any_of(m_spots.begin(), m_spots.end(), [&](const Spot &s) { return s.dir == folder; });
            if (folder.empty() || seen || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                (k > 0 && st.st_uid != geteuid()) || !OnKeptDisk(folder) ||
                (m_ownSubvolume && st.st_dev != m_keep))
                continue;
            m_spots.push_back({k == 0 ? Place::TempFolder : Place::UserFolder, folder});
        }
        error = EXDEV;
        for (size_t spot = 0; spot < m_spots.size(); ++spot) {
            if (OpenKept(spot))
                break;
            if (m_spots[spot].place == Place::BesideTheFile && errno != EXDEV)
                error = errno ? errno : EIO;
        }
    } else {
        for (const Place place : {Place::BesideTheFile, Place::TempFolder, Place::Memory}) {
            if (OpenAt(place))
                break;
            // A place refused for lying on the wrong disk tells less than one that failed.
            if (!error || errno != EXDEV)
                error = errno ? errno : EIO;
        }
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

// The copy reopened by `open` and what it holds copied there; the place left gives back its room.
// False, errno set and the copy where it was, where the new place fails.
bool StagedCopy::MoveTo(const std::function<bool()> &open)
{
    const int oldFd = m_fd;
    const std::string oldPath = m_path;
    const Place from = m_place;
    const size_t spot = m_spot;
    m_fd = -1;
    int error = 0;
    if (open()) {
        if (CopyAt(oldFd, m_fd, 0, m_length)) {
            if (!Drop(oldFd, oldPath))
                m_stranded.push_back(oldPath); // tried again when the copy goes
            return true;
        }
        error = errno ? errno : EIO;
        if (!Drop(m_fd, m_path))
            m_stranded.push_back(m_path);
    } else {
        error = errno ? errno : EIO;
    }
    m_fd = oldFd;
    m_path = oldPath;
    m_place = from;
    m_spot = spot;
    errno = error;
    return false;
}

// The next place after this one that takes the whole copy.
bool StagedCopy::MoveOn()
{
    if (m_keeping)
        return MoveKept();
    int error = ENOSPC;
    for (const Place place : {Place::TempFolder, Place::Memory}) {
        if (place <= m_place)
            continue;
        if (MoveTo([&] { return OpenAt(place); }))
            return true;
        error = errno;
    }
    errno = error;
    return false;
}

// A copy kept beside the file has filled the file's own disk. One in a place of the user's has filled
// that place alone (another subvolume's quota, say): the next place of the user's takes it, or last,
// where its owner allows, a place off the disk.
bool StagedCopy::MoveKept()
{
    if (m_place == Place::BesideTheFile) {
        errno = ENOSPC;
        return false;
    }
    for (size_t spot = m_spot + 1; spot < m_spots.size(); ++spot)
        if (MoveTo([&] { return OpenKept(spot); }))
            return true;
    if (m_mayLeave)
        return LeaveDisk();
    errno = ENOSPC;
    return false;
}

bool StagedCopy::LeaveDisk()
{
    if (!m_keeping)
        return true;
    m_keeping = false;
    m_left = true;
    int error = EXDEV;
    for (const Place place : {Place::TempFolder, Place::Memory}) {
        if (MoveTo([&] { return OpenAt(place); }))
            return true;
        error = errno;
    }
    m_keeping = true;
    m_left = false;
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
    m_spot = 0;
    m_pos = 0;
    m_length = 0;
    m_error = 0;
    return gone;
}

} // namespace zn
