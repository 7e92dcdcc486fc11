// A file written as the bytes come: a device, which keeps what it took, or an append in place, cut
// back to the old length when it fails.
#include "platform/replace_ways.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace zn::replace {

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
    if (std::ferror(m_file)) {
        out.Record(EIO);
        return false;
    }
    if (std::fflush(m_file) != 0 || (m_regular && fsync(fileno(m_file)) != 0)) {
        out.Record(errno);
        return false;
    }
    m_finished = true;
    return true;
}

// An append not finished is cut back to the old length; a device keeps what it took. An append never
// writes over the old contents, so a cut the disk refuses (a cut to the same length can need room on a
// disk that copies on write) is judged by the file's length: as it was, or the old contents whole
// then part of the new.
void WriteDirect::Abandon(Outcome &out)
{
    if (!m_file)
        return;
    __fpurge(m_file); // what the stream still holds never reaches the file
    if (m_regular && m_append && !m_finished)
        CutBack(fileno(m_file), m_before, out);
    std::fclose(m_file);
    m_file = nullptr;
}

} // namespace zn::replace
