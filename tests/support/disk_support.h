// Small helpers of the tests that mount real disks: a box or a message as one table cell, how far two
// files agree, the loop devices still holding an image, a loop device of a process's own, a mount
// namespace of a child's own, a folder emptied on a FUSE disk, and the disk programs found where root
// keeps them. Many such tests run side by side on a busy machine: what the kernel or a FUSE server
// finishes after a call returns is waited for, within a bound, never assumed done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zntest {

// Text as one cell of a printed table: line breaks become " / " or "/", a '|' becomes '!'.
std::string TableCell(std::string text);
// How many leading bytes a and b share.
size_t CommonPrefix(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);
// True while a loop device reads a file whose path starts with `prefix`.
bool LoopHolds(const std::string &prefix);
// Waits, up to `seconds`, until no loop device reads a file whose path starts with `prefix` (one
// is cleared only once its last user lets it go, some while after an unmount); true once none does.
bool WaitUntilNoLoopHolds(const std::string &prefix, int seconds = 60);

// A loop device on an image, this process's own: attached with autoclear and held open, so that the
// image keeps it through every unmount and mount in between, and it is cleared once the process lets
// it go (the destructor, or the process's end) and no mount holds it. It is never one that another
// test's disk is still letting go of: the kernel hands out only free devices, and one that another
// process takes meanwhile is passed over.
class LoopDevice
{
public:
    LoopDevice() = default;
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    // "" once attached, else why not. The device's node is made in nodeDir: a container's /dev may
    // lack it.
    std::string Attach(const std::string &image, const std::string &nodeDir);
    bool Attached() const { return m_fd >= 0; }
    const std::string &Node() const { return m_node; }
    // "" once no file system holds the device any more, its cached blocks dropped, so that a mount
    // then reads the image afresh; else why not, after `seconds`. An unmount here may leave the disk
    // mounted on (a lazy unmount whose files are still open, a copy in a mount namespace made
    // meanwhile): a mount of the device would then give back that disk, with its options and its cache.
    std::string WaitUntilFree(int seconds = 60) const;
    void Detach();

private:
    std::string m_node;
    int m_fd = -1;
};

// Unmounts what is mounted at `at`, trying again while a file on it is still open, up to `seconds`;
// then lazily, the disk staying mounted out of sight until its files close. True if unmounted at once.
bool UnmountWhenIdle(const std::string &at, int seconds = 10);

// Removes everything in dir, again and again for up to patienceMs until it is empty: a FUSE disk keeps
// a file removed while open under a hidden name (.fuse_hidden...) until the server has served its last
// close, which it is told of after the closing process has gone on; and one whose close was served
// while it was being hidden keeps that name until it is removed again. True once empty.
bool EmptyFolderAndWait(const std::string &dir, int patienceMs = 20000);
// The calling process (root's, with no other threads) gets a mount namespace of its own, with "/"
// private: what it mounts no other process sees, and goes with its end. The FUSE disks whose server
// has died are let go in it. False, errno set, if not.
bool MountsOfItsOwn();
// A program by name on PATH or in the system folders (mkfs and friends live in sbin); "" if none.
std::string FindProgram(const std::string &name);

} // namespace zntest
