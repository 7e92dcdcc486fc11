// A file written as the bytes come: a device, which keeps what it took. (An append to a regular file
// goes the way of append_only.cpp, its room reserved first.)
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

bool WriteDirect::Begin(int fd, Outcome &out)
{
    struct stat st
    {
    };
    errno = 0;
    if (fstat(fd, &st) != 0 || !(m_file = fdopen(fd, "wb"))) {
        out.Record(errno);
        close(fd);
        return false;
    }
    m_regular = S_ISREG(st.st_mode);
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
    return true;
}

void WriteDirect::Abandon(Outcome &)
{
    if (!m_file)
        return;
    __fpurge(m_file); // what the stream still holds never reaches the device
    std::fclose(m_file);
    m_file = nullptr;
}

} // namespace zn::replace
