// The replacement of a file: a temporary renamed over it once whole, or the file itself written in
// place where a rename would change what the file is; and the reasons a write fails, in words.
#include "platform/file_replace.h"

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zn {

namespace {

// What mkstemp says when the folder takes no new file, rather than that the disk or the name is at
// fault.
bool FolderTakesNoFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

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

// The user's folder for temporary files.
std::string UserTempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

} // namespace

mode_t NewFileMode()
{
    // The umask can only be read by setting it: it is set back at once (one GUI thread makes files).
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string WriteFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "No space left on the disk";
    case EFBIG:
        return "The file would be larger than this system allows";
    case ENOENT:
        return "No such folder";
    case ENOTDIR:
        return "A part of the path is not a folder";
    case EACCES:
    case EPERM:
        return "Permission denied";
    case EROFS:
        return "The disk is read-only";
    case EISDIR:
        return "A folder has that name";
    case ENAMETOOLONG:
        return "The name is too long";
    case ESPIPE:
        return "A pipe or a socket has that name";
    default:
        return std::strerror(error);
    }
}

std::string NotSavedText(const std::string &path, int error, bool changed)
{
    if (changed)
        return path + " was not saved whole.\r\n" + WriteFailureReason(error) +
               ". It was written in place and holds only what was written before the failure.";
    return path + " was not saved.\r\n" + WriteFailureReason(error) + ". Nothing on the disk was changed.";
}

void FileReplacement::Record(int error)
{
    if (!m_error)
        m_error = error ? error : EIO;
}

void FileReplacement::Reset()
{
    m_made.clear();
    m_staged.clear();
    m_before = {};
    m_mode = 0;
    m_length = 0;
    m_error = 0;
    m_finished = false;
    m_inPlace = false;
    m_regular = false;
    m_reserved = false;
    m_changed = false;
}

bool FileReplacement::Begin(const std::string &path, const char *prefix, Start start)
{
    Abandon();
    Reset();
    m_path = path;
    m_target = path;
    m_append = start == Start::OldContents;
    struct stat link
    {
    };
    const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    struct stat st
    {
    };
    errno = 0;
    if (stat(path.c_str(), &st) != 0) {
        const int error = errno ? errno : EIO;
        if (isLink && error == ENOENT) {
            // A dangling link: the file it names is made through it, and the link stays a link.
            errno = 0;
            const int fd = OpenFileOnly(path.c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd < 0) {
                Record(errno);
                return false;
            }
            char name[PATH_MAX];
            const ssize_t n =
                readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
            if (n > 0) {
                m_made.assign(name, static_cast<size_t>(n));
                m_target = m_made;
            }
            return BeginInPlace(fd, prefix);
        }
        // A loop of links, a path through a plain file, a folder the user may not enter.
        if (error != ENOENT) {
            Record(error);
            return false;
        }
        return MakeTemporary(prefix, nullptr) == Made::Temporary;
    }
    if (isLink) {
        // The file the link names is replaced; the link keeps naming it.
        char *real = realpath(path.c_str(), nullptr);
        if (!real) {
            Record(errno);
            return false;
        }
        m_target = real;
        std::free(real);
    }
    if (S_ISDIR(st.st_mode)) {
        Record(EISDIR);
        return false;
    }
    if (!TakesAFile(st.st_mode)) {
        Record(ESPIPE);
        return false;
    }
    // Whether the user may write the file is asked of the file itself: its mode and owner, its access
    // list, a read-only disk. A file the user may not write is refused, whatever its folder allows.
    errno = 0;
    const int fd = OpenFileOnly(m_target.c_str(), O_WRONLY | (m_append ? O_APPEND : 0));
    if (fd < 0) {
        Record(errno);
        return false;
    }
    // A device takes the bytes as they come; a file with other names would keep the old contents
    // under them after a rename.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1)
        return BeginInPlace(fd, prefix);
    switch (MakeTemporary(prefix, &st)) {
    case Made::Temporary:
        close(fd);
        return true;
    case Made::InPlace:
        return BeginInPlace(fd, prefix);
    case Made::Failed:
        break;
    }
    close(fd);
    return false;
}

FileReplacement::Made FileReplacement::MakeTemporary(const char *prefix, const struct stat *old)
{
    // Beside the file: a rename never crosses file systems. A bare name lives in the working folder.
    const std::string dir = DirName(m_target);
    errno = 0;
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file) {
        const int error = errno;
        if (old && FolderTakesNoFile(error))
            return Made::InPlace;
        Record(error);
        return Made::Failed;
    }
    m_temp = t.path;
    m_file = t.file;
    const auto drop = [this] {
        std::fclose(m_file);
        m_file = nullptr;
        std::remove(m_temp.c_str());
        m_temp.clear();
    };
    if (!old) {
        m_mode = NewFileMode();
        return Made::Temporary;
    }
    // The rename must keep who owns the file and who may use it; what cannot take them is written in
    // place. While the temporary is written it stays private and open to a writer that opens it again
    // by name; it takes the mode when finished.
    m_mode = old->st_mode & 07777;
    if (!TakeIdentity(fileno(m_file), *old) || fchmod(fileno(m_file), S_IRUSR | S_IWUSR) != 0) {
        drop();
        return Made::InPlace;
    }
    if (m_append && !CopyOldContents()) {
        drop();
        if (m_error != EACCES)
            return Made::Failed;
        m_error = 0; // a file the user may write but not read is appended to in place
        return Made::InPlace;
    }
    return Made::Temporary;
}

// An append that goes through a temporary starts with what the file holds.
bool FileReplacement::CopyOldContents()
{
    errno = 0;
    const int in = OpenFileOnly(m_target.c_str(), O_RDONLY);
    if (in < 0) {
        Record(errno);
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        errno = 0;
        if (std::fwrite(buf, 1, static_cast<size_t>(n), m_file) != static_cast<size_t>(n)) {
            Record(errno);
            break;
        }
    }
    if (n < 0)
        Record(errno);
    close(in);
    return m_error == 0;
}

bool FileReplacement::BeginInPlace(int fd, const char *prefix)
{
    m_inPlace = true;
    errno = 0;
    if (fstat(fd, &m_before) != 0) {
        Record(errno);
        close(fd);
        Abandon();
        return false;
    }
    m_regular = S_ISREG(m_before.st_mode);
    if (m_regular && !m_append) {
        // The file is kept as it is until its new contents are whole.
        m_fd = fd;
        if (!Stage(prefix)) {
            Abandon();
            return false;
        }
        return true;
    }
    // A device, or an append (taken back if it fails): written as the bytes come.
    m_temp = m_target;
    if (!(m_file = fdopen(fd, m_append ? "ab" : "wb"))) {
        Record(errno);
        close(fd);
        Abandon();
        return false;
    }
    return true;
}

// The new contents of a file written in place, made whole before any old byte changes: beside the
// file where its folder takes a new file, else in the user's temporary folder, else in memory.
bool FileReplacement::Stage(const char *prefix)
{
    errno = 0;
    const std::string dir = DirName(m_target);
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file && FolderTakesNoFile(errno)) {
        errno = 0;
        t = CreateTempFile(UserTempFolder(), prefix);
    }
    if (t.file) {
        m_staged = t.path;
        m_file = t.file;
        m_stageFd = fcntl(fileno(t.file), F_DUPFD_CLOEXEC, 0);
    } else {
        // Memory: the writer that opens the contents by name opens them through this process's fd.
        const int fd = memfd_create("zantho-save", MFD_CLOEXEC);
        if (fd >= 0) {
            m_stageFd = fd;
            m_file = fdopen(fcntl(fd, F_DUPFD_CLOEXEC, 0), "w+b");
        }
    }
    if (!m_file || m_stageFd < 0) {
        Record(errno);
        return false;
    }
    m_temp = m_staged.empty() ? "/proc/self/fd/" + std::to_string(m_stageFd) : m_staged;
    return true;
}

void FileReplacement::CloseFile()
{
    if (!m_file)
        return;
    errno = 0;
    if (std::fclose(m_file) != 0)
        Record(errno);
    m_file = nullptr;
}

void FileReplacement::Fail(int error)
{
    Record(error);
}

// The data and the mode reach the disk before the name moves.
bool FileReplacement::SettleAndSync(int fd)
{
    errno = 0;
    if (!m_inPlace && fchmod(fd, m_mode) != 0) {
        Record(errno);
        return false;
    }
    if (fsync(fd) != 0) {
        Record(errno);
        return false;
    }
    return true;
}

// The room for the new contents on the file's disk, taken before any old byte is written over: past
// the file's end it stays outside the file, whose length and bytes stay as they were. A disk that
// gives no room this way is asked how much it has free.
bool FileReplacement::Reserve()
{
    struct stat st
    {
    };
    errno = 0;
    if (fstat(m_stageFd, &st) != 0 || fstat(m_fd, &m_before) != 0) {
        Record(errno);
        return false;
    }
    m_length = st.st_size;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(m_length) > limit.rlim_cur) {
        Record(EFBIG);
        return false;
    }
    if (m_length == 0)
        return true;
    // Over the whole length: holes in the old file need room too.
    if (fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, m_length) == 0) {
        m_reserved = m_length > m_before.st_size;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        Record(errno);
        return false;
    }
    struct statvfs disk
    {
    };
    const unsigned long long held = static_cast<unsigned long long>(m_before.st_blocks) * 512;
    if (fstatvfs(m_fd, &disk) == 0 && static_cast<unsigned long long>(m_length) > held &&
        static_cast<unsigned long long>(m_length) - held >
            static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize) {
        Record(ENOSPC);
        return false;
    }
    return true;
}

// The last step in place: the new contents over the old ones, the file cut to their length and
// synced. A failure here (the device's) leaves the file cut where the writing stopped.
bool FileReplacement::WriteOver()
{
    char buf[1 << 16];
    off_t at = 0;
    errno = 0;
    while (at < m_length) {
        const ssize_t n =
            pread(m_stageFd, buf, static_cast<size_t>(std::min<off_t>(sizeof buf, m_length - at)), at);
        if (n <= 0) {
            Record(n == 0 ? EIO : errno);
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = pwrite(m_fd, buf + done, static_cast<size_t>(n - done), at + done);
            if (w <= 0) {
                Record(w == 0 ? EIO : errno);
                break;
            }
            done += w;
            m_changed = true;
        }
        at += done;
        if (m_error)
            break;
    }
    if (m_error) {
        if (m_changed)
            (void)!ftruncate(m_fd, at); // never new bytes followed by old ones
        return false;
    }
    if (ftruncate(m_fd, m_length) != 0 || fsync(m_fd) != 0) {
        Record(errno);
        m_changed = true;
        return false;
    }
    return true;
}

bool FileReplacement::Finish()
{
    if (m_temp.empty()) {
        Record(0);
        return false;
    }
    if (m_finished)
        return true;
    if (m_file) {
        errno = 0;
        if (std::fflush(m_file) != 0)
            Record(errno);
        else if (m_stageFd < 0 && !(m_inPlace && !m_regular))
            SettleAndSync(fileno(m_file));
        if (!m_error)
            CloseFile();
    } else if (!m_error && !m_inPlace) {
        // A writer that opened the temporary by its name and closed it.
        errno = 0;
        const int fd = open(m_temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            Record(errno);
        } else {
            SettleAndSync(fd);
            close(fd);
        }
    }
    if (!m_error && m_stageFd >= 0)
        Reserve();
    if (m_error) {
        Abandon();
        return false;
    }
    m_finished = true;
    return true;
}

bool FileReplacement::Commit()
{
    if (!Finish())
        return false;
    if (m_stageFd >= 0 ? !WriteOver() : !m_inPlace && std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Record(errno);
        Abandon();
        return false;
    }
    // Saved whole: nothing is taken back. The staged contents go and the file is closed.
    m_made.clear();
    m_reserved = false;
    if (!m_inPlace)
        m_temp.clear(); // renamed: the name is the file's now
    Abandon();
    m_changed = false;
    return true;
}

// In place the file changed only if Commit failed while writing over it, or an append could not be
// taken back. A file made through a dangling link and not saved whole goes: the link dangles again.
void FileReplacement::TakeBackInPlace()
{
    if (m_file) {
        __fpurge(m_file); // what the stream still holds never reaches the file
        if (m_regular && m_append && !m_finished)
            m_changed = ftruncate(fileno(m_file), m_before.st_size) != 0;
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_stageFd >= 0) {
        close(m_stageFd);
        m_stageFd = -1;
    }
    if (!m_staged.empty())
        unlink(m_staged.c_str());
    if (m_fd >= 0) {
        // Room taken past the file's end and never written is given back; the file keeps its length.
        if (m_reserved && !m_changed)
            (void)!ftruncate(m_fd, m_before.st_size);
        close(m_fd);
        m_fd = -1;
    }
    if (!m_made.empty() && unlink(m_made.c_str()) == 0)
        m_changed = false;
}

void FileReplacement::Abandon()
{
    if (m_inPlace) {
        TakeBackInPlace();
    } else {
        if (m_file)
            std::fclose(m_file);
        if (!m_temp.empty())
            std::remove(m_temp.c_str());
    }
    m_file = nullptr;
    m_temp.clear();
    m_staged.clear();
    m_made.clear();
    m_reserved = false;
    m_finished = false;
}

std::string ReplaceFileWithText(const std::string &path, const std::string &text, bool append)
{
    FileReplacement file;
    if (file.Begin(path, "~zn",
                   append ? FileReplacement::Start::OldContents : FileReplacement::Start::Empty)) {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size())
            file.Fail(errno);
        if (file.Commit())
            return std::string();
    }
    return file.NotSavedText();
}

} // namespace zn
