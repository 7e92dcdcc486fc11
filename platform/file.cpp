// Opening a name without ever waiting on a pipe, and whole reads, writes and copies at an offset of a
// descriptor: the pieces the replacement of a file is built from.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zn {

bool TakesAFile(mode_t mode)
{
    return S_ISREG(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

int OpenFileOnly(const char *path, int flags, mode_t mode)
{
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // A pipe with no reader refuses a non-blocking writer; say what is at the name.
        const int error = errno;
        struct stat st
        {
        };
        errno = error == ENXIO && stat(path, &st) == 0 && !TakesAFile(st.st_mode) ? ESPIPE : error;
        return -1;
    }
    struct stat st
    {
    };
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!TakesAFile(st.st_mode))
        error = ESPIPE;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ssize_t WriteSome(int fd, const char *buf, size_t n, off_t at)
{
    for (;;) {
        const ssize_t w = at < 0 ? write(fd, buf, n) : pwrite(fd, buf, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = EIO;
        return w > 0 ? w : -1;
    }
}

bool WriteAllAt(int fd, const char *buf, size_t n, off_t at, off_t *reached)
{
    while (n > 0) {
        const ssize_t w = WriteSome(fd, buf, n, at);
        if (w < 0)
            return false;
        buf += w;
        n -= static_cast<size_t>(w);
        at += w;
        if (reached)
            *reached = at;
    }
    return true;
}

bool ReadAllAt(int fd, char *buf, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t r = pread(fd, buf, n, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EAGAIN; // shorter than when the read was planned: the file changed
            return false;
        }
        buf += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

bool CopyAt(int in, int out, off_t from, off_t to, off_t *reached, off_t shift)
{
    std::vector<char> buf(static_cast<size_t>(std::min<off_t>(1 << 16, std::max<off_t>(to - from, 1))));
    for (off_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - at));
        if (!ReadAllAt(in, buf.data(), n, at) || !WriteAllAt(out, buf.data(), n, at + shift, reached))
            return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

bool DiskIsFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace zn
