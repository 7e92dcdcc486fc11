// C stdio files owned by RAII: a FilePtr closes its file on every path out of a reader or writer.
// A writer that must know its data reached the disk closes explicitly (fclose reports a failed
// flush) rather than leaving it to the destructor.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace zn {

struct FileCloser
{
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A pipe or a socket takes no file: opening a pipe with no reader would wait for one.
bool TakesAFile(mode_t mode);

// Opens a name without waiting on a pipe, refusing what is not a file or a device (errno ESPIPE);
// the descriptor then blocks as usual.
int OpenFileOnly(const char *path, int flags, mode_t mode = 0);

// n bytes at offset `at` of a descriptor, whole: pwrite and pread go on after a short count or an
// interruption. False, errno set, on a failure (EAGAIN for a read past the end: the file is shorter
// than it was, so it changed meanwhile; EIO for a write that takes nothing). *reached follows the end
// of what was written.
bool WriteAllAt(int fd, const char *buf, size_t n, off_t at, off_t *reached = nullptr);
// One write of up to n bytes at offset `at` (at < 0: where the descriptor stands, or at the end of a
// file opened to append), going on after an interruption: the count written, or -1, errno set (EIO for
// a write that takes nothing).
ssize_t WriteSome(int fd, const char *buf, size_t n, off_t at);
bool ReadAllAt(int fd, char *buf, size_t n, off_t at);
// Copies bytes [from, to) of `in` to the same offsets of `out`, moved on by `shift`; *reached as for
// WriteAllAt.
bool CopyAt(int in, int out, off_t from, off_t to, off_t *reached = nullptr, off_t shift = 0);
// A write failed because the disk (or the user's quota on it) is full.
bool DiskIsFull(int error);

} // namespace zn
