// The replacement of a file: a temporary renamed over it once whole, or the file itself written in
// place where a rename would change what the file is; and the reasons a write fails, in words.
#include "platform/file_replace.h"

#include "platform/paths.h"
#include "platform/tempfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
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

bool SameState(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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
    m_before = {};
    m_mode = 0;
    m_error = 0;
    m_finished = false;
    m_inPlace = false;
    m_regular = false;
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
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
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
            return BeginInPlace(fd);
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
    // Whether the user may write the file is asked of the file itself: its mode and owner, its access
    // list, a read-only disk. A file the user may not write is refused, whatever its folder allows.
    errno = 0;
    const int fd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (m_append ? O_APPEND : 0));
    if (fd < 0) {
        Record(errno);
        return false;
    }
    // A device or a pipe takes the bytes as they come; a file with other names would keep the old
    // contents under them after a rename.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1)
        return BeginInPlace(fd);
    switch (MakeTemporary(prefix, &st)) {
    case Made::Temporary:
        close(fd);
        return true;
    case Made::InPlace:
        return BeginInPlace(fd);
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
    const int in = open(m_target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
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

bool FileReplacement::BeginInPlace(int fd)
{
    m_inPlace = true;
    errno = 0;
    // "w" on a descriptor cuts nothing: the file keeps its bytes until new ones are written over them.
    if (fstat(fd, &m_before) != 0 || !(m_file = fdopen(fd, m_append ? "ab" : "wb"))) {
        Record(errno);
        close(fd);
        if (!m_made.empty())
            unlink(m_made.c_str());
        m_inPlace = false;
        return false;
    }
    m_regular = S_ISREG(m_before.st_mode);
    m_temp = m_target;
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

// The data and the mode reach the disk before the name moves; a file written in place over its old
// contents is cut where the new ones end (a writer that opened it by name cut it when it opened).
bool FileReplacement::SettleAndSync(int fd, bool byName)
{
    errno = 0;
    if (m_inPlace && !m_regular)
        return true; // a device takes the bytes as they come
    if (m_inPlace && !m_append && !byName) {
        const off_t end = lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd, end) != 0) {
            Record(errno);
            return false;
        }
    }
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
        else
            SettleAndSync(fileno(m_file), false);
        if (!m_error)
            CloseFile();
    } else if (!m_error && !(m_inPlace && !m_regular)) {
        errno = 0;
        const int fd = open(m_temp.c_str(), (m_inPlace ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            Record(errno);
        } else {
            SettleAndSync(fd, true);
            close(fd);
        }
    }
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
    if (!m_inPlace && std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Record(errno);
        Abandon();
        return false;
    }
    m_temp.clear();
    m_made.clear();
    m_finished = false;
    return true;
}

// In place only an append can be taken back. What was written over the file stays, cut where the
// writes stopped, so that it never holds new bytes followed by old ones.
void FileReplacement::TakeBackInPlace()
{
    if (m_finished) {
        m_changed = m_regular; // it holds the whole new contents already
    } else if (m_file) {
        const int fd = fileno(m_file);
        __fpurge(m_file); // what the stream still holds never reaches the file
        if (m_regular && m_append) {
            m_changed = ftruncate(fd, m_before.st_size) != 0;
        } else if (m_regular) {
            const off_t end = lseek(fd, 0, SEEK_CUR);
            m_changed = end != 0;
            if (end > 0 && ftruncate(fd, end) != 0)
                m_changed = true;
        }
        std::fclose(m_file);
        m_file = nullptr;
    } else if (m_regular) {
        // A writer that opened it by name: whether it wrote shows on the file.
        struct stat now
        {
        };
        m_changed = stat(m_temp.c_str(), &now) != 0 || !SameState(now, m_before);
    }
    if (!m_changed && !m_made.empty())
        unlink(m_made.c_str()); // made through a dangling link and never written: the link dangles again
}

void FileReplacement::Abandon()
{
    if (!m_temp.empty()) {
        if (m_inPlace) {
            TakeBackInPlace();
        } else {
            if (m_file)
                std::fclose(m_file);
            std::remove(m_temp.c_str());
        }
    } else if (m_file) {
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_temp.clear();
    m_made.clear();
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
