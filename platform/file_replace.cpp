// The temporary-then-rename replacement of a file, and the reasons a write fails in words.
#include "platform/file_replace.h"

#include "platform/paths.h"
#include "platform/tempfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zn {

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

std::string NotSavedText(const std::string &path, int error)
{
    return path + " was not saved.\r\n" + WriteFailureReason(error) + ". Nothing on the disk was changed.";
}

void FileReplacement::Record(int error)
{
    if (!m_error)
        m_error = error ? error : EIO;
}

bool FileReplacement::Begin(const std::string &path, const char *prefix)
{
    Abandon();
    m_path = path;
    m_target = path;
    m_error = 0;
    m_finished = false;
    m_direct = false;
    // A link is followed: the file it names is replaced and the link stays a link.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(path.c_str(), nullptr)) {
            m_target = real;
            std::free(real);
        }
    }
    const bool exists = stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        Record(EISDIR); // said before anything is written, not at the rename
        return false;
    }
    // A device or a pipe cannot be put aside and replaced: it takes the bytes as they come.
    if (exists && !S_ISREG(st.st_mode)) {
        errno = 0;
        m_file = std::fopen(m_target.c_str(), "wb");
        if (!m_file) {
            Record(errno);
            return false;
        }
        m_temp = m_target;
        m_direct = true;
        return true;
    }
    errno = 0;
    // Beside the file: a rename never crosses file systems. A bare name lives in the working folder.
    const std::string dir = DirName(m_target);
    TempFile t = CreateTempFile(dir.empty() ? std::string("./") : dir, prefix);
    if (!t.file) {
        Record(errno);
        return false;
    }
    m_temp = t.path;
    m_file = t.file;
    // mkstemp makes the file private (0600); what replaces a file gets the mode a new file gets.
    if (fchmod(fileno(m_file), NewFileMode()) != 0) {
        Record(errno);
        Abandon();
        return false;
    }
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
        else if (!m_direct && fsync(fileno(m_file)) != 0)
            Record(errno);
        CloseFile();
    } else if (!m_error && !m_direct) {
        // Written by name: the data reaches the disk before the name moves.
        const int fd = open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
            Record(errno);
        if (fd >= 0)
            close(fd);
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
    if (!m_direct && std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Record(errno);
        Abandon();
        return false;
    }
    m_temp.clear();
    m_finished = false;
    return true;
}

void FileReplacement::Abandon()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty()) {
        if (!m_direct)
            std::remove(m_temp.c_str());
        m_temp.clear();
    }
    m_finished = false;
    m_direct = false;
}

int ReplaceFileWithText(const std::string &path, const std::string &text, bool append)
{
    FileReplacement file;
    if (!file.Begin(path))
        return file.Error();
    errno = 0;
    if (append) {
        // What the file holds is copied first: an append that fails must not cut it.
        std::FILE *old = std::fopen(path.c_str(), "rb");
        if (!old && errno != ENOENT)
            return errno ? errno : EIO;
        if (old) {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, old)) > 0)
                if (std::fwrite(buf, 1, n, file.File()) != n) {
                    file.Fail(errno);
                    break;
                }
            if (std::ferror(old))
                file.Fail(errno ? errno : EIO);
            std::fclose(old);
        }
    }
    errno = 0;
    if (!file.Error() && std::fwrite(text.data(), 1, text.size(), file.File()) != text.size())
        file.Fail(errno);
    return file.Commit() ? 0 : file.Error();
}

} // namespace zn
