// Helpers of the tests that mount real disks.
#include "support/disk_support.h"

#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <linux/loop.h>
#include <mntent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace zntest {

// Example: "a\r\nb|c\nd" becomes "a / b!c/d". The "\r\n" pairs go first so that a pair gives one "
// / " and not a '\r' followed by '/'. A lone '\r' is left as it is.
std::string TableCell(std::string text)
{
    // The search goes on from i, where the replacement now stands. " / " holds no '\r', so it is
    // never matched again.
    for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos;)
        text.replace(i, 2, " / ");
    for (char &c : text)
        if (c == '\n' || c == '|')
            c = c == '\n' ? '/' : '!';
    return text;
}

size_t CommonPrefix(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    const size_t n = std::min(a.size(), b.size());
    // Only the first n bytes of a are compared, and b is at least n long. Example: {1,2,3} and
    // {1,2} give 2; an empty vector gives 0.
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first -
                               a.begin());
}

bool MountsOfItsOwn()
{
    // The recursive MS_PRIVATE keeps this namespace's mounts and unmounts from spreading back to
    // the parent's. If either call fails, the function returns false and errno is left set by that
    // call.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // A FUSE disk whose server has died answers nothing but "not connected", and mkfs.btrfs then refuses
    // every disk while a btrfs on a loop device has its image there. Whoever left it, this namespace
    // lets it go.
    std::vector<std::string> dead;
    if (FILE *mounts = setmntent("/proc/self/mounts", "r")) {
        mntent entry{};
        char text[4096];
        struct stat st
        {
        };
        // Dead mounts are only collected here. They are unmounted after the table is closed, so
        // the listing does not change while it is walked.
        while (getmntent_r(mounts, &entry, text, sizeof text))
            if (stat(entry.mnt_dir, &st) != 0 && errno == ENOTCONN)
                dead.push_back(entry.mnt_dir);
        endmntent(mounts);
    }
    for (const std::string &at : dead)
        umount2(at.c_str(), MNT_DETACH);
    return true;
}

bool LoopHolds(const std::string &prefix)
{
    std::error_code ec;
    // The error_code turns a missing /sys/block into no entries and a false result, not an
    // exception.
    for (const auto &e : std::filesystem::directory_iterator("/sys/block", ec)) {
        if (e.path().filename().string().rfind("loop", 0) != 0)
            continue;
        const std::vector<unsigned char> backing =
            ReadFileBytes((e.path() / "loop" / "backing_file").string());
        std::string name(backing.begin(), backing.end());
        // The sysfs value ends with a newline, which would otherwise spoil the prefix match.
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        // An empty name is never matched, even by an empty prefix. rfind(prefix, 0) == 0 is a
        // starts-with test.
        if (!name.empty() && name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

bool WaitUntilNoLoopHolds(const std::string &prefix, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The state is checked at least once. It returns true at once when nothing holds the prefix,
    // and false only when a device is still found after the deadline.
    while (LoopHolds(prefix)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// The device number of loop device n, as the kernel gives it (its minor depends on the partitions
// each device may take); loop's major and n where it does not say.
dev_t LoopDeviceNumber(int n)
{
    const std::vector<unsigned char> said = ReadFileBytes("/sys/block/loop" + std::to_string(n) + "/dev");
    unsigned major = 0, minor = 0;
    if (std::sscanf(std::string(said.begin(), said.end()).c_str(), "%u:%u", &major, &minor) == 2)
        return makedev(major, minor);
    return makedev(7, static_cast<unsigned>(n));
}

} // namespace

LoopDevice::~LoopDevice()
{
    Detach();
}

void LoopDevice::Detach()
{
    // Closing the held descriptor lets the autoclear flag clear the device once no mount holds it.
    // Calling this twice does nothing more.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_node.clear();
}

std::string LoopDevice::Attach(const std::string &image, const std::string &nodeDir)
{
    // Attaching again first gives up the device held before.
    Detach();
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string why;
    if (control < 0 || backing < 0)
        why = std::string("no loop control or image: ") + std::strerror(errno);
    // The device the kernel names free may be taken by another process before this one sets it up,
    // or removed: the next free one is asked for then.
    for (int tries = 0; why.empty() && m_fd < 0; ++tries) {
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
            break;
        }
        const std::string node = nodeDir + "loop" + std::to_string(n);
        // A node left from an earlier run at this name would make mknod fail with EEXIST.
        unlink(node.c_str());
        if (mknod(node.c_str(), S_IFBLK | 0600, LoopDeviceNumber(n)) != 0) {
            why = "mknod " + node + ": " + std::strerror(errno);
            break;
        }
        const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<uint32_t>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // The zero-initialised config and the copy of at most LO_NAME_SIZE - 1 bytes keep the name
        // terminated.
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        // LOOP_CONFIGURE binds the backing file and sets the flags in one call. The backing
        // descriptor can then be closed at the end of this function, while the node's descriptor
        // is kept.
        if (fd >= 0 && ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            m_fd = fd;
            m_node = node;
            break;
        }
        const int error = errno;
        if (fd >= 0)
            close(fd);
        unlink(node.c_str());
        // EBUSY means another process configured the device first; ENXIO means it was removed.
        // Either is retried, for at most 201 tries in all.
        if ((error != EBUSY && error != ENXIO) || tries == 200) {
            why = std::string(fd < 0 ? "open " : "LOOP_CONFIGURE ") + node + ": " + std::strerror(error);
            break;
        }
        // The pause cycles through 1 to 10 ms: try 0 waits 1 ms, try 9 waits 10 ms, try 10 waits 1
        // ms again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + tries % 10));
    }
    if (control >= 0)
        close(control);
    if (backing >= 0)
        close(backing);
    return why;
}

std::string LoopDevice::WaitUntilFree(int seconds) const
{
    if (m_fd < 0)
        return "no loop device";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The pause doubles up to a cap: 1, 2, 4, ... 64, then 100 ms each time.
    for (int wait = 1;; wait = std::min(2 * wait, 100)) {
        // A file system holds its device exclusively: an exclusive open succeeds only once it is gone.
        const int fd = open(m_node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            // The blocks the last mount read stay cached on the device while this process holds it.
            const bool dropped = ioctl(fd, BLKFLSBUF, 0) == 0;
            // errno is saved before close, which could change it.
            const int error = errno;
            close(fd);
            return dropped ? std::string() : std::string("BLKFLSBUF: ") + std::strerror(error);
        }
        // EBUSY alone means a holder is still there. Any other failure ends the wait at once.
        if (errno != EBUSY)
            return "the loop device " + m_node + " does not open: " + std::strerror(errno);
        if (std::chrono::steady_clock::now() > until)
            return "a file system still held the loop device " + m_node + " " + std::to_string(seconds) +
                   " s after its unmount";
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

bool UnmountWhenIdle(const std::string &at, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The pause goes 5, 10, ... 160, then 200 ms. On any error other than EBUSY, or once the
    // deadline has passed, the disk is lazily detached and the result is false.
    for (int wait = 5;; wait = std::min(2 * wait, 200)) {
        if (umount2(at.c_str(), 0) == 0)
            return true;
        if (errno != EBUSY || std::chrono::steady_clock::now() > until) {
            umount2(at.c_str(), MNT_DETACH);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

bool EmptyFolderAndWait(const std::string &dir, int patienceMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (int wait = 5;; wait = std::min(2 * wait, 500)) {
        std::error_code ec;
        // Removal errors are ignored; the result rests only on the second listing. dir + n means
        // dir must end with '/'.
        for (const std::string &n : FolderNames(dir))
            std::filesystem::remove_all(dir + n, ec);
        if (FolderNames(dir).empty())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

std::string FindProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // The system folders are searched after PATH. If PATH is unset, the string starts with an
    // empty entry.
    const std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // Empty entries, such as the one in "/a::/b" or from an unset PATH, are skipped rather
        // than taken as the current folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

} // namespace zntest
