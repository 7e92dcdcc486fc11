// The new contents of a file that is written in place, made whole before any old byte changes. They
// wait beside the file where its folder takes a file, else in the user's temporary folder, else in
// memory. A copy that must stay on the file's disk may also wait in a folder of the user's own there
// (temporary folder, cache, home, runtime). A place that runs out of room hands what it holds on to the
// next one and the writing goes on there, so a full disk in one place never refuses a save that another
// place has room for; a place of the user's that cannot hold a copy kept on the disk is one place less.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zn {

class StagedCopy
{
public:
    enum class Place { None, BesideTheFile, TempFolder, UserFolder, Memory };

    StagedCopy() = default;
    ~StagedCopy() { Remove(); }
    // The copy is made off this disk from the start: a disk whose answers about its room cannot be
    // trusted (FUSE) holds no staged copy.
    void AvoidDisk(dev_t device)
    {
        m_avoid = device;
        m_avoiding = true;
    }
    // The copy stays on the disk of the open file fd, beside it, or in the user's temporary folder or a
    // folder of the user's own where that lies on it: a disk that clones it over the file needs it
    // there. A folder lies on that disk where it has the file's device number, or is reached through
    // the same mount (btrfs subvolumes have device numbers of their own, and a clone crosses them
    // within a mount). The copy takes the file's own no-copy-on-write flag while it is empty (a clone
    // between files that differ in it is refused); a place where it cannot is passed over. Beside the
    // file it never moves on; in a place of the user's that fills (another subvolume's quota, say) it
    // moves to the next such place, and with mayLeave, last, off the disk (KeptOnDisk() then false),
    // for its owner to find the file's own room another way. With ownSubvolume, a place in another
    // subvolume of the disk (a device number of its own) is passed over: its quota group is not the
    // file's.
    void KeepOnDisk(int fd, bool mayLeave = false, bool ownSubvolume = false);
    void KeepAnywhere() { m_keeping = false; }
    // The copy lies on the disk KeepOnDisk named (and must stay there).
    bool KeptOnDisk() const { return m_keeping; }
    // A copy kept on the disk in a place of the user's (not beside the file) moves off the disk, to
    // the temporary folder where that lies elsewhere, else to memory. False, errno set, where it
    // cannot.
    bool LeaveDisk();
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // An empty copy in the first place that takes one: beside the file in <dir> (unnamed where the disk
    // makes such files, so that nothing is left if the program dies, else "<dir><prefix>XXXXXX"), in
    // the user's temporary folder, or memory. False, errno set, where none does.
    bool Open(const std::string &dir, const std::string &prefix);
    // The stream the new contents are written to (binary; it seeks, tells and reads back as a file
    // does). Writes that find no room where the copy is move it on and go on; any other failure (a
    // file-size limit, an I/O error, every place full) fails the write as it would on a file. Null once
    // closed.
    std::FILE *Stream() const { return m_stream; }
    // Flushes and closes the stream; false, errno set, when what it held could not be written, or a
    // write failed before (a stream in error is never taken for whole contents).
    bool CloseStream();
    Place Where() const { return m_place; }
    off_t Length() const { return m_length; }
    // The copy's descriptor, for reading it back (pread: the stream keeps its own position).
    int Fd() const { return m_fd; }
    // Moves the copy off the disk `device` (to the next place that is elsewhere; memory last), giving
    // that disk back the room it took. False, errno set, where no place takes it.
    bool MoveOffDisk(dev_t device);
    // Closes and removes the copy. False where the disk kept the name (a FUSE disk may refuse even an
    // unlink when full); its contents are cut to nothing first, so that it keeps no room.
    bool Remove();

private:
    static ssize_t CookieRead(void *cookie, char *buf, size_t size);
    static ssize_t CookieWrite(void *cookie, const char *buf, size_t size);
    static int CookieSeek(void *cookie, off64_t *offset, int whence);
    static int CookieClose(void *cookie);
    // A place a copy kept on the disk may take: beside the file, or a folder of the user's there.
    struct Spot
    {
        Place place;
        std::string dir;
    };
    bool OpenAt(Place place);
    bool OpenIn(const std::string &dir);
    bool OpenKept(size_t spot);
    bool TakeFilesFlags();
    bool OnKeptDisk(const std::string &dir) const;
    bool MoveOn();
    bool MoveKept();
    bool MoveTo(const std::function<bool()> &open);
    static bool Drop(int fd, const std::string &path);

    std::string m_dir;
    std::string m_prefix;
    std::string m_path; // the copy's name, "" in memory or unnamed (O_TMPFILE)
    int m_fd = -1;
    Place m_place = Place::None;
    std::FILE *m_stream = nullptr;
    std::unique_ptr<char[]> m_buffer;    // the stream's
    off_t m_pos = 0;                     // where the stream writes next
    off_t m_length = 0;                  // what the copy holds
    int m_error = 0;                     // the first failed write's errno
    std::vector<std::string> m_stranded; // names of places left that the disk would not remove
    dev_t m_avoid = 0;
    bool m_avoiding = false;
    dev_t m_keep = 0;
    uint64_t m_keepMount = 0; // the mount's id, 0 where not known
    bool m_keeping = false;
    bool m_mayLeave = false;
    bool m_ownSubvolume = false;
    bool m_left = false;       // it left that disk, and stays off it
    int m_keepNoCow = -1;      // the file's no-copy-on-write flag (0, 1), -1 where the disk has none
    std::vector<Spot> m_spots; // of a copy kept on the disk, in order
    size_t m_spot = 0;         // the one it is in
};

} // namespace zn
