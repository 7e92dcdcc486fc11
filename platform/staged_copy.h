// The new contents of a file that is written in place, made whole before any old byte changes. They
// wait beside the file where its folder takes a file, else in the user's temporary folder, else in
// memory. A place that runs out of room hands what it holds on to the next one and the writing goes
// on there, so a full disk in one place never refuses a save that another place has room for.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace zn {

class StagedCopy
{
public:
    enum class Place { None, BesideTheFile, TempFolder, Memory };

    StagedCopy() = default;
    ~StagedCopy() { Remove(); }
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // An empty copy in the first place that takes one: a temporary "<dir><prefix>XXXXXX", one in the
    // user's temporary folder, or memory. False, errno set, where none does.
    bool Open(const std::string &dir, const std::string &prefix);
    // The stream the new contents are written to (binary; it seeks and reads back too). Writes that
    // find no room where the copy is move it on and go on. Null once closed.
    std::FILE *Stream() const { return m_stream; }
    // Flushes and closes the stream; false, errno set, when what it held could not be written.
    bool CloseStream();
    Place Where() const { return m_place; }
    off_t Length() const { return m_length; }
    // The copy's descriptor, for reading it back (pread: the stream keeps its own position).
    int Fd() const { return m_fd; }
    // Moves the copy off the disk `device` (to the next place that is elsewhere; memory last), giving
    // that disk back the room it took. False, errno set, where no place takes it.
    bool MoveOffDisk(dev_t device);
    // Closes and removes the copy.
    void Remove();

private:
    static ssize_t CookieRead(void *cookie, char *buf, size_t size);
    static ssize_t CookieWrite(void *cookie, const char *buf, size_t size);
    static int CookieSeek(void *cookie, off64_t *offset, int whence);
    static int CookieClose(void *cookie);
    bool OpenAt(Place place);
    bool MoveOn();
    void Drop(int fd, const std::string &path) const;

    std::string m_dir;
    std::string m_prefix;
    std::string m_path; // the copy's name, "" in memory
    int m_fd = -1;
    Place m_place = Place::None;
    std::FILE *m_stream = nullptr;
    std::unique_ptr<char[]> m_buffer; // the stream's
    off_t m_pos = 0;                  // where the stream writes next
    off_t m_length = 0;               // what the copy holds
};

} // namespace zn
