// The supervisor of the watched calls: a BPF filter on the saving thread alone sends the calls that
// may change a disk to a listener, which a thread started before the filter (so not filtered itself)
// reads. The watched thread waits in the kernel while the supervisor decides, so reading the file
// behind a descriptor or a path in the shared address space sees what the call would use.
#include "support/syscall_faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/fiemap.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zntest {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

struct Watched
{
    long nr;
    const char *name;
    int fd;    // the argument that is the descriptor written to, or -1
    int path;  // the argument that is the path, or -1
    int path2; // a second path (a rename's or a link's new name), or -1
};

const Watched kWatched[] = {
    {__NR_write, "write", 0, -1, -1},
    {__NR_pwrite64, "pwrite64", 0, -1, -1},
    {__NR_writev, "writev", 0, -1, -1},
    {__NR_pwritev, "pwritev", 0, -1, -1},
    {__NR_pwritev2, "pwritev2", 0, -1, -1},
    {__NR_fsync, "fsync", 0, -1, -1},
    {__NR_fdatasync, "fdatasync", 0, -1, -1},
    {__NR_syncfs, "syncfs", 0, -1, -1},
    {__NR_fallocate, "fallocate", 0, -1, -1},
    {__NR_ftruncate, "ftruncate", 0, -1, -1},
    {__NR_copy_file_range, "copy_file_range", 2, -1, -1},
    {__NR_sendfile, "sendfile", 0, -1, -1},
    {__NR_ioctl, "ioctl", 0, -1, -1}, // only the clones come this far: FIEMAP is answered before
    {__NR_truncate, "truncate", -1, 0, -1},
#ifdef __NR_rename
    {__NR_rename, "rename", -1, 0, 1},
#endif
    {__NR_renameat, "renameat", -1, 1, 3},
    {__NR_renameat2, "renameat2", -1, 1, 3},
#ifdef __NR_unlink
    {__NR_unlink, "unlink", -1, 0, -1},
#endif
    {__NR_unlinkat, "unlinkat", -1, 1, -1},
#ifdef __NR_link
    {__NR_link, "link", -1, 0, 1},
#endif
    {__NR_linkat, "linkat", -1, 1, 3},
};

// Reads, watched only where asked for: never counted, only failed or held by a fault.
const Watched kReads[] = {
    {__NR_read, "read", 0, -1, -1},       {__NR_pread64, "pread64", 0, -1, -1},
    {__NR_readv, "readv", 0, -1, -1},     {__NR_preadv, "preadv", 0, -1, -1},
    {__NR_preadv2, "preadv2", 0, -1, -1},
};

// Where a descriptor is (lseek SEEK_CUR by 0): never counted, only failed by a fault. The filter sends
// no other lseek here: those for a hole or data are answered apart.
const Watched kLook = {__NR_lseek, "lseek", 0, -1, -1};

// Looks at a file, watched only where asked for, as the reads are. newfstatat and statx of a descriptor
// (an empty path) are named by its file, newfstatat as "fstat".
const Watched kStats[] = {
    {__NR_fstat, "fstat", 0, -1, -1},
    {__NR_newfstatat, "fstatat", -1, 1, -1},
    {__NR_statx, "statx", -1, 1, -1},
};

struct Watch
{
    int listener = -1;
    dev_t device = 0;
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    bool counting = false;
    unsigned failAt = 0;
    int error = 0;
    std::vector<CallFault> faults;
    std::vector<unsigned> matched; // of each fault, the calls it matched so far
    std::vector<bool> armed;       // of each fault, whether its `after` call came (or it names none)
    CountedCalls counted;
};

Watch *g_watch = nullptr; // lives as long as the process: the filter does

std::atomic<bool> g_asZfs{false};
std::atomic<int64_t> g_mapEnd{-1};
constexpr int64_t kZfsRecord = 128 * 1024;

// A call that asks where a file's holes lie: lseek for a hole or data, or the FIEMAP ioctl.
bool AsksForHoles(const seccomp_data &data)
{
    if (data.nr == __NR_lseek) {
        const auto whence = static_cast<int>(data.args[2]);
        return whence == SEEK_HOLE || whence == SEEK_DATA;
    }
    return data.nr == __NR_ioctl &&
           static_cast<uint32_t>(data.args[1]) == static_cast<uint32_t>(FS_IOC_FIEMAP);
}

// ZFS's answer to a call that asks for holes: with compression it keeps every all-zero record as a
// hole the moment it is written, so the holes lie where the file's bytes say. False: the call runs.
bool AnswerAsZfs(const Watch &w, const seccomp_data &data, int64_t *value, int *error)
{
    const int fd = static_cast<int>(data.args[0]);
    struct stat st
    {
    };
    if (!g_asZfs.load() || fstat(fd, &st) != 0 || st.st_dev != w.device)
        return false;
    if (data.nr == __NR_ioctl) {
        *error = EOPNOTSUPP; // no extent map at all
        return true;
    }
    const int whence = static_cast<int>(data.args[2]);
    if (!S_ISREG(st.st_mode) || (whence != SEEK_HOLE && whence != SEEK_DATA))
        return false;
    const auto from = static_cast<int64_t>(data.args[1]);
    if (from < 0 || from >= st.st_size) {
        *error = ENXIO;
        return true;
    }
    // A descriptor of our own: the thread's may be write-only.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(link.c_str(), O_RDONLY | O_CLOEXEC);
    const int reader = own >= 0 ? own : fd;
    std::vector<char> record(static_cast<size_t>(kZfsRecord));
    int64_t found = -1;
    bool readable = true;
    for (int64_t at = from / kZfsRecord * kZfsRecord; readable && found < 0 && at < st.st_size;
         at += kZfsRecord) {
        const auto length = static_cast<size_t>(std::min(kZfsRecord, st.st_size - at));
        size_t got = 0;
        while (got < length) {
            const ssize_t n = pread(reader, record.data() + got, length - got, at + static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        readable = got == length;
        const bool zeros = std::all_of(record.begin(), record.begin() + static_cast<ptrdiff_t>(length),
                                       [](char b) { return b == 0; });
        if (readable && zeros == (whence == SEEK_HOLE))
            found = std::max(at, from);
    }
    if (own >= 0)
        close(own);
    if (!readable)
        return false; // cut meanwhile, or unreadable: the disk's own answer
    if (found < 0 && whence == SEEK_DATA) {
        *error = ENXIO;
        return true;
    }
    if (found < 0)
        found = st.st_size; // the end is a hole
    // The call moves the descriptor's offset, which this thread shares.
    (void)lseek(fd, found, SEEK_SET);
    *value = found;
    return true;
}

// The disk's own map of the file, run here on the thread's descriptor, with no extent from g_mapEnd
// on. False: the call runs.
bool AnswerMapShort(const Watch &w, const seccomp_data &data, int *error)
{
    const int fd = static_cast<int>(data.args[0]);
    const int64_t end = g_mapEnd.load();
    struct stat st
    {
    };
    if (end < 0 || data.nr != __NR_ioctl || fstat(fd, &st) != 0 || st.st_dev != w.device)
        return false;
    // The thread's own buffer: this address space is its.
    auto *asked = reinterpret_cast<fiemap *>(static_cast<uintptr_t>(data.args[2]));
    constexpr unsigned kMost = 4096;
    std::vector<char> buf(sizeof(fiemap) + kMost * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buf.data());
    map->fm_start = asked->fm_start;
    map->fm_length = asked->fm_length;
    map->fm_flags = asked->fm_flags;
    map->fm_extent_count = kMost;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
        *error = errno;
        return true;
    }
    std::vector<fiemap_extent> kept;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        fiemap_extent e = map->fm_extents[i];
        if (static_cast<int64_t>(e.fe_logical) >= end)
            break;
        if (static_cast<int64_t>(e.fe_logical + e.fe_length) > end) {
            e.fe_length = static_cast<uint64_t>(end) - e.fe_logical;
            e.fe_flags |= FIEMAP_EXTENT_LAST;
        }
        kept.push_back(e);
    }
    if (kept.size() < map->fm_mapped_extents && !kept.empty())
        kept.back().fe_flags |= FIEMAP_EXTENT_LAST;
    asked->fm_flags = map->fm_flags;
    if (asked->fm_extent_count == 0) {
        asked->fm_mapped_extents = static_cast<uint32_t>(kept.size());
        return true;
    }
    const size_t n = std::min<size_t>(kept.size(), asked->fm_extent_count);
    std::copy(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(n), asked->fm_extents);
    asked->fm_mapped_extents = static_cast<uint32_t>(n);
    return true;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path argument of the stopped call: the thread shares this address space.
std::string PathArgument(uint64_t address)
{
    const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(address));
    return p ? BaseName(std::string(p, strnlen(p, 4096))) : std::string();
}

// The errno to answer the call with, or 0 to let it run.
int Decide(Watch &w, const seccomp_data &data)
{
    std::lock_guard<std::mutex> hold(w.lock);
    if (!w.counting)
        return 0;
    const Watched *call = nullptr;
    for (const Watched &c : kWatched)
        if (c.nr == data.nr)
            call = &c;
    bool isRead = false;
    for (const Watched &c : kReads)
        if (c.nr == data.nr) {
            call = &c;
            isRead = true;
        }
    bool isStat = false;
    for (const Watched &c : kStats)
        if (c.nr == data.nr) {
            call = &c;
            isStat = true;
        }
    const bool isLook = data.nr == kLook.nr;
    if (isLook)
        call = &kLook;
    if (!call)
        return 0;
    const bool counts = !isRead && !isStat && !isLook;
    // pwritev2 (fd, iov, count, offset low, offset high, flags)
    const bool atEnd = data.nr == __NR_pwritev2 && (data.args[5] & RWF_APPEND) != 0;
    std::string what = call->name;
    int fdArg = call->fd, pathArg = call->path;
    if (isStat && data.nr != __NR_fstat) {
        // newfstatat (dirfd, path, buf, flags) and statx (dirfd, path, flags, mask, buf) of the
        // descriptor itself where the path is empty.
        const auto flags = static_cast<int>(data.args[data.nr == __NR_statx ? 2 : 3]);
        const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(data.args[1]));
        if ((flags & AT_EMPTY_PATH) && (!p || *p == '\0')) {
            fdArg = 0;
            pathArg = -1;
            if (data.nr == __NR_newfstatat)
                what = "fstat";
        }
    }
    if (data.nr == __NR_ioctl)
        what = static_cast<uint32_t>(data.args[1]) == FICLONERANGE ? "FICLONERANGE" : "FICLONE";
    const std::string callName = what;
    const auto nameOf = [](int fd, struct stat *st) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[4096];
        const ssize_t n =
            stat(link.c_str(), st) == 0 ? readlink(link.c_str(), target, sizeof target - 1) : -1;
        return n > 0 ? BaseName(std::string(target, static_cast<size_t>(n))) : std::string("?");
    };
    bool fromAnother = false;
    if (fdArg >= 0) {
        struct stat st
        {
        }, from{};
        const std::string name = nameOf(static_cast<int>(data.args[fdArg]), &st);
        if (st.st_dev != w.device)
            return 0; // a pipe, the terminal, a memory file, another disk
        what += " " + name;
        if (data.nr == __NR_ioctl) {
            // The source: the argument itself for FICLONE, in the range for FICLONERANGE.
            const int src = static_cast<uint32_t>(data.args[1]) == FICLONERANGE
                                ? static_cast<int>(reinterpret_cast<const file_clone_range *>(
                                                       static_cast<uintptr_t>(data.args[2]))
                                                       ->src_fd)
                                : static_cast<int>(data.args[2]);
            what += " " + nameOf(src, &from);
            fromAnother = from.st_dev != st.st_dev || from.st_ino != st.st_ino;
        }
    } else {
        what += " " + PathArgument(data.args[pathArg]);
        if (call->path2 >= 0)
            what += " " + PathArgument(data.args[call->path2]);
    }
    if (counts)
        w.counted.calls.push_back(what);
    const std::string name = what.substr(callName.size() + 1);
    for (size_t f = 0; f < w.faults.size(); ++f) {
        const CallFault &fault = w.faults[f];
        if (!w.armed[f]) {
            // Armed by this call for the calls after it.
            w.armed[f] = what.rfind(fault.after, 0) == 0;
            continue;
        }
        // A fault of every call ("") takes no look: its count of calls stays as it was before looks
        // were watched.
        if (callName.rfind(fault.call, 0) != 0 || name.rfind(fault.name, 0) != 0 ||
            (fault.fromAnother && !fromAnother) || (fault.atEnd && !atEnd) || (isLook && fault.call.empty()))
            continue;
        const unsigned seen = w.matched[f]++;
        if (seen >= fault.skip && (fault.times == 0 || seen - fault.skip < fault.times)) {
            if (fault.error == 0) {
                char byte = 'h';
                if (fault.heldFd >= 0 && write(fault.heldFd, &byte, 1) == 1)
                    (void)!read(fault.heldFd, &byte, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(fault.holdMs));
                continue;
            }
            if (w.failAt == 0) // else failed tells of the failAt-th call alone
                w.counted.failed = true;
            return fault.error;
        }
    }
    if (!counts || w.counted.calls.size() != w.failAt)
        return 0;
    w.counted.failed = true;
    if (w.error == kKilledAtCall) {
        kill(getpid(), SIGKILL);
        for (;;)
            pause();
    }
    if (w.error == EIO && data.nr == __NR_ioctl && static_cast<uint32_t>(data.args[1]) == FICLONERANGE) {
        // A disk that fails part-way through a clone: the first half of the range goes through.
        file_clone_range half =
            *reinterpret_cast<const file_clone_range *>(static_cast<uintptr_t>(data.args[2]));
        half.src_length = half.src_length / 2 / 4096 * 4096;
        if (half.src_length > 0)
            (void)ioctl(static_cast<int>(data.args[0]), FICLONERANGE, &half);
    }
    return w.error;
}

void Supervise(Watch &w)
{
    {
        std::unique_lock<std::mutex> hold(w.lock);
        w.ready.wait(hold, [&] { return w.started; });
    }
    if (w.listener < 0)
        return;
    seccomp_notif_sizes sizes{};
    if (syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return;
    std::vector<char> reqBuf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> respBuf(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto *req = reinterpret_cast<seccomp_notif *>(reqBuf.data());
    auto *resp = reinterpret_cast<seccomp_notif_resp *>(respBuf.data());
    for (;;) {
        std::memset(reqBuf.data(), 0, reqBuf.size());
        if (ioctl(w.listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return;
        }
        std::memset(respBuf.data(), 0, respBuf.size());
        resp->id = req->id;
        int64_t value = 0;
        int error = 0;
        if (AsksForHoles(req->data)
                ? AnswerAsZfs(w, req->data, &value, &error) || AnswerMapShort(w, req->data, &error)
                : (error = Decide(w, req->data)) != 0) {
            if (error & kAfterRunning) {
                // Run here, on the thread's behalf: this thread shares its descriptors, their offsets
                // and its memory, and is not filtered itself.
                const seccomp_data &d = req->data;
                (void)syscall(d.nr, d.args[0], d.args[1], d.args[2], d.args[3], d.args[4], d.args[5]);
                error &= ~kAfterRunning;
            }
            resp->error = -error;
            resp->val = error ? 0 : value;
        } else {
            resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        // ENOENT: the call was interrupted meanwhile, and will come again.
        (void)ioctl(w.listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
    }
}

// The filter: the watched calls to the listener (an ioctl only when it clones or maps extents, an
// lseek only when it looks for a hole or data, or asks where the descriptor is), every other call runs.
std::vector<sock_filter> Filter(bool reads, bool stats)
{
    constexpr uint32_t kArgLow1 = offsetof(seccomp_data, args) + sizeof(uint64_t); // little endian
    constexpr uint32_t kArgHigh1 = kArgLow1 + sizeof(uint32_t);
    constexpr uint32_t kArgLow2 = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t);
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::vector<size_t> toNotify, toAllow, toAllowOtherwise; // jump where true; where false
#if defined(__x86_64__)
    toAllow.push_back(f.size()); // x32 calls
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 0));
#endif
    for (const Watched &c : kWatched) {
        if (c.nr == __NR_ioctl)
            continue;
        toNotify.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.nr), 0, 0));
    }
    for (const Watched &c : kReads) {
        if (!reads)
            break;
        toNotify.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.nr), 0, 0));
    }
    for (const Watched &c : kStats) {
        if (!stats)
            break;
        toNotify.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.nr), 0, 0));
    }
    const size_t lseek = f.size();
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, 0, 0)); // false: past the lseeks
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow2));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_DATA, 0, 0));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_HOLE, 0, 0));
    toAllowOtherwise.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_CUR, 0, 0));
    // SEEK_CUR by 0, all 64 bits of it: where the descriptor is.
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow1));
    toAllowOtherwise.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 0));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgHigh1));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 0));
    toAllow.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0));
    f[lseek].jf = static_cast<uint8_t>(f.size() - lseek - 1);
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0));
    toAllow.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow1));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FICLONERANGE, 0, 0));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FICLONE, 0, 0));
    toNotify.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(FS_IOC_FIEMAP), 0, 0));
    const size_t allow = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const size_t notify = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    for (const size_t at : toNotify)
        f[at].jt = static_cast<uint8_t>(notify - at - 1);
    for (const size_t at : toAllow) {
        if (BPF_OP(f[at].code) == BPF_JA)
            f[at].k = static_cast<uint32_t>(allow - at - 1);
        else
            f[at].jt = static_cast<uint8_t>(allow - at - 1);
    }
    for (const size_t at : toAllowOtherwise)
        f[at].jf = static_cast<uint8_t>(allow - at - 1);
    return f;
}

std::string WatchCalls(dev_t device, bool reads, bool stats)
{
    if (g_watch)
        return "the calls are watched already";
    g_watch = new Watch;
    Watch &w = *g_watch;
    w.device = device;
    // Started before the filter, which it therefore does not inherit.
    std::thread(Supervise, std::ref(w)).detach();
    std::vector<sock_filter> filter = Filter(reads, stats);
    const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    std::string why;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        why = std::string("no PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
    // Without SECCOMP_FILTER_FLAG_TSYNC: this thread alone is filtered.
    const long fd = why.empty() ? syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                          SECCOMP_FILTER_FLAG_NEW_LISTENER, &program)
                                : -1;
    if (why.empty() && fd < 0)
        why = std::string("no seccomp listener: ") + std::strerror(errno);
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.listener = static_cast<int>(fd);
        w.started = true;
    }
    w.ready.notify_all();
    return why;
}

} // namespace

std::string WatchDiskCalls(dev_t device)
{
    return WatchCalls(device, false, false);
}

std::string WatchDiskCallsAndReads(dev_t device)
{
    return WatchCalls(device, true, false);
}

std::string WatchDiskCallsReadsAndStats(dev_t device)
{
    return WatchCalls(device, true, true);
}

void AnswerHolesAsZfs(bool on)
{
    g_asZfs = on;
}

void AnswerMapEndingAt(off_t end)
{
    g_mapEnd = end;
}

void StartCounting(unsigned failAt, int error)
{
    StartCounting({}, failAt, error);
}

void StartCounting(const std::vector<CallFault> &faults, unsigned failAt, int error)
{
    if (!g_watch)
        return;
    std::lock_guard<std::mutex> hold(g_watch->lock);
    g_watch->counted = {};
    g_watch->failAt = failAt;
    g_watch->error = error;
    g_watch->faults = faults;
    g_watch->matched.assign(faults.size(), 0);
    g_watch->armed.clear();
    for (const CallFault &f : faults)
        g_watch->armed.push_back(f.after.empty());
    g_watch->counting = true;
}

CountedCalls StopCounting()
{
    if (!g_watch)
        return {};
    std::lock_guard<std::mutex> hold(g_watch->lock);
    g_watch->counting = false;
    return g_watch->counted;
}

} // namespace zntest
