// The table of files a save replaces, run as an ordinary user: set-up, the save in a child process
// with dropped rights, and the outcome read back by the parent, which may look at everything.
#include "support/replace_cases.h"
#include "support/disk_support.h"

#include "platform/file_replace.h"
#include "platform/format.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zntest {

namespace {

// The uid and gid the save's child drops to when the tests run as root; OrdinaryUid and
// OrdinaryGid return this value then, so set-up gives files to the same user the save runs as.
constexpr uid_t kNobody = 65534;
using Bytes = std::vector<unsigned char>;

// How a case ends: the file renamed over (a new inode under the name), written in place (the same
// inode), made where nothing was, or refused.
enum class How { Renamed, InPlace, Made, Refused };

// Gives the outcome column's words for a How. RunReplaceCases compares these texts, not the enum
// values, so a mismatch prints readable words in the gtest failure.
const char *HowText(How how)
{
    switch (how) {
    case How::Renamed:
        return "saved (renamed over)";
    case How::InPlace:
        return "saved in place";
    case How::Made:
        return "saved (file made)";
    case How::Refused:
        return "refused";
    }
    // Reached only for a value outside the four enumerators; it gives an empty cell.
    return "";
}

// The paths of one case and the contents its files start with. FailingCase replaces old with 2000
// 'o' bytes so that a limit of 1024 falls inside it.
struct Place
{
    std::string dir;  // the case's folder, ending with '/'
    std::string file; // the name saved to
    std::string side; // the file saved beside it, or ""
    Bytes old{'o', 'l', 'd', '\n'};
    Bytes oldSide{'o', 'l', 'd', ' ', 's', 'i', 'd', 'e', '\n'};
};

// Writes the bytes, then gives the file to uid and gid, then sets the mode last, so a mode such as
// 0444 or 0200 cannot get in the way of the write. It stops at the first failing step, leaving
// errno for the caller to print.
bool Put(const std::string &path, const Bytes &bytes, mode_t mode, uid_t uid, gid_t gid)
{
    return WriteFileBytes(path, bytes) && chown(path.c_str(), uid, gid) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

// Fails if the name already exists, since mkdir does not replace anything.
bool Folder(const std::string &dir, uid_t uid, gid_t gid)
{
    return mkdir(dir.c_str(), 0755) == 0 && chown(dir.c_str(), uid, gid) == 0;
}

// A case's folder owned by the ordinary user, with the side file (a plain file of that user) in it.
bool UsersFolder(const Place &p)
{
    return Folder(p.dir, OrdinaryUid(), OrdinaryGid()) &&
           (p.side.empty() || Put(p.side, p.oldSide, 0644, OrdinaryUid(), OrdinaryGid()));
}

// lchown changes the link itself, not its target, which may not exist, as with the dangling-link
// and loop cases.
bool Link(const std::string &target, const std::string &link)
{
    return symlink(target.c_str(), link.c_str()) == 0 &&
           lchown(link.c_str(), OrdinaryUid(), OrdinaryGid()) == 0;
}

// A socket's name in the folder; the socket itself is closed, its name stays.
bool Socket(const std::string &path)
{
    // sun_path needs room for the terminating NUL as well, so a path of exactly its size is
    // refused.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind makes the socket's name on the disk; closing the descriptor afterwards leaves that name
    // behind.
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound && chown(path.c_str(), OrdinaryUid(), OrdinaryGid()) == 0;
}

// One row of the table: its expected outcome and the state the name must lead to afterwards. For
// refused cases mode and links are not checked; the state before is compared instead.
struct Case
{
    const char *name;
    How how;
    int error;      // the reason a refusal gives
    mode_t mode;    // of the file the name leads to, after
    nlink_t links;  // of that file, after
    bool link;      // the name is a link, and stays one
    bool otherUser; // needs a file of another user or group: made only by root
    std::function<bool(const Place &)> make;
    bool couldWait = false; // a save that opened the name as a file would wait on it
};

// Built once, on the first call; the [=] lambdas copy u and g as they were then.
const std::vector<Case> &Cases()
{
    const uid_t u = OrdinaryUid();
    const gid_t g = OrdinaryGid();
    static const std::vector<Case> cases = {
        {"a private file (0600)", How::Renamed, 0, 0600, 1, false, false,
         [=](const Place &p) { return UsersFolder(p) && Put(p.file, p.old, 0600, u, g); }},
        {"a read-only file (0444) in a writable folder", How::Refused, EACCES, 0444, 1, false, false,
         [=](const Place &p) { return UsersFolder(p) && Put(p.file, p.old, 0444, u, g); }},
        {"a writable file in a folder the user cannot write (0555)", How::InPlace, 0, 0644, 1, false, false,
         [=](const Place &p) {
             // The folder is locked last: when the tests run unprivileged, nothing could be made
             // in it after the chmod.
             return UsersFolder(p) && Put(p.file, p.old, 0644, u, g) && chmod(p.dir.c_str(), 0555) == 0;
         }},
        {"another user's file (0666) in a sticky shared folder (1777)", How::InPlace, 0, 0666, 1, false, true,
         [](const Place &p) {
             // A root-owned sticky folder holding a root-owned 0666 file: the ordinary user may
             // write the file but, because of the sticky bit, may not remove or rename over it.
             return Folder(p.dir, 0, 0) && chmod(p.dir.c_str(), 01777) == 0 &&
                    Put(p.file, p.old, 0666, 0, 0) && (p.side.empty() || Put(p.side, p.oldSide, 0666, 0, 0));
         }},
        {"a file (0660) of a group the user is not in", How::InPlace, 0, 0660, 1, false, true,
         [=](const Place &p) { return UsersFolder(p) && Put(p.file, p.old, 0660, u, 0); }},
        {"a link to a file (0640)", How::Renamed, 0, 0640, 1, true, false,
         [=](const Place &p) {
             // The link's target "real" is relative, so it resolves inside p.dir.
             return UsersFolder(p) && Put(p.dir + "real", p.old, 0640, u, g) && Link("real", p.file);
         }},
        {"a dangling link", How::Made, 0, 0644, 1, true, false,
         [](const Place &p) { return UsersFolder(p) && Link("made", p.file); }},
        {"a loop of links", How::Refused, ELOOP, 0, 0, true, false,
         [](const Place &p) {
             // p.file points to "loop" and "loop" points back to p.file, so resolving either name
             // fails with ELOOP.
             return UsersFolder(p) && Link("loop", p.file) && Link(p.file, p.dir + "loop");
         }},
        {"a file (0640) with a second hard link", How::InPlace, 0, 0640, 2, false, false,
         [=](const Place &p) {
             // The second name is read back by RunReplaceCases when links is above one.
             return UsersFolder(p) && Put(p.file, p.old, 0640, u, g) &&
                    link(p.file.c_str(), (p.dir + "second").c_str()) == 0;
         }},
        {"a folder with the file's name", How::Refused, EISDIR, 0, 0, false, false,
         [=](const Place &p) { return UsersFolder(p) && Folder(p.file, u, g); }},
        {"no file yet (umask 022)", How::Made, 0, 0644, 1, false, false,
         [](const Place &p) { return UsersFolder(p); }},
        {"a named pipe with no reader", How::Refused, ESPIPE, 0, 0, false, false,
         [=](const Place &p) {
             // Opening a FIFO for writing with no reader blocks, which is why this case and the
             // socket set couldWait.
             return UsersFolder(p) && mkfifo(p.file.c_str(), 0666) == 0 && chown(p.file.c_str(), u, g) == 0;
         },
         true},
        {"a socket", How::Refused, ESPIPE, 0, 0, false, false,
         [](const Place &p) { return UsersFolder(p) && Socket(p.file); }, true},
    };
    return cases;
}

// What the parent sees under a name at one moment; the default values mean nothing is there.
struct Look
{
    bool exists = false; // the name leads to something
    bool isLink = false;
    bool isDir = false;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    Bytes bytes;
};

// lstat decides isLink and stat follows the link, so for a dangling link isLink is true while
// exists stays false. The mode is masked to its permission bits, and only regular files have their
// bytes read.
Look LookAt(const std::string &path)
{
    Look l;
    struct stat st
    {
    };
    l.isLink = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (stat(path.c_str(), &st) != 0)
        return l;
    l.exists = true;
    l.isDir = S_ISDIR(st.st_mode);
    l.ino = st.st_ino;
    l.mode = st.st_mode & 07777;
    l.links = st.st_nlink;
    l.uid = st.st_uid;
    l.gid = st.st_gid;
    if (S_ISREG(st.st_mode))
        l.bytes = ReadFileBytes(path);
    return l;
}

// Requires the result to be strictly longer, so an append that adds nothing does not count.
bool StartsWith(const Bytes &bytes, const Bytes &head)
{
    return bytes.size() > head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// The ordinary user's own folder for temporary files (TMPDIR of its saves), in the scratch folder.
std::string UsersTempFolder(const std::string &scratch)
{
    // Made 0700 and given to the ordinary user; empty on failure, with errno from the failing
    // call.
    const std::string tmp = scratch + "tmp/";
    return mkdir(tmp.c_str(), 0700) == 0 && chown(tmp.c_str(), OrdinaryUid(), OrdinaryGid()) == 0
               ? tmp
               : std::string();
}

// The save as the ordinary user with that temporary folder, under a file-size limit when one is given
// (0: none). A save that waits (on a pipe, say) is ended after 20 s, which fails its case.
std::string SaveAsOrdinaryUser(const ReplaceWriter &writer, const std::string &path, const std::string &tmp,
                               rlim_t limit, bool couldWait)
{
    // With couldWait, an alarm of 20 s kills the child by default; RunInChildAs then sees a
    // signal, not an exit, and returns "child failed". The limit is set in the child only, and the
    // two branches give FileSizeLimit the scope of just the save.
    return RunAsOrdinaryUser([&] {
        if (couldWait)
            alarm(20);
        setenv("TMPDIR", tmp.c_str(), 1);
        if (!limit)
            return writer.save(path);
        FileSizeLimit below(limit);
        return writer.save(path);
    });
}

// Puts multi-line box text into one table cell: CRLF becomes " / " first, then each remaining LF
// becomes '|'. For example "a\r\nb\nc" becomes "a / b|c".
std::string OneLine(std::string text)
{
    for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos;)
        text.replace(i, 2, " / ");
    for (char &c : text)
        if (c == '\n')
            c = '|';
    return text;
}

} // namespace

uid_t OrdinaryUid()
{
    // Under root this is kNobody; otherwise the tests' own user, which needs no change of rights.
    return geteuid() == 0 ? kNobody : geteuid();
}

gid_t OrdinaryGid()
{
    // Under root the gid is kNobody as well, matching setgid in the child.
    return geteuid() == 0 ? kNobody : getegid();
}

// Writes both files as the caller, hands the folder and both files to the ordinary user, and only
// then sets the folder to 0555. It returns false at the first failing step and also fails if dir
// exists.
bool MakeSequencePairInLockedFolder(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0755) != 0 || !WriteFileBytes(dir + "x.yuv", {'o', 'l', 'd'}) ||
        !WriteFileBytes(dir + "x.hdr", {'h', 'd', 'r'}))
        return false;
    for (const std::string &p : {dir, dir + "x.yuv", dir + "x.hdr"})
        if (chown(p.c_str(), OrdinaryUid(), OrdinaryGid()) != 0)
            return false;
    return chmod(dir.c_str(), 0555) == 0;
}

namespace {

// Runs fn in a forked child, optionally as the ordinary user, and returns what fn returned, passed
// back through a pipe.
std::string RunInChildAs(const std::function<std::string()> &fn, bool ordinary,
                         const std::function<void()> &onceForked)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "child failed: no pipe";
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "child failed: no fork";
    }
    if (pid == 0) {
        close(fds[0]);
        // Supplementary groups are cleared and the gid is set before the uid, since setgid would
        // fail once the process is no longer root. Any failure exits with status 2.
        if (ordinary && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        const std::string out = fn();
        // write may take only part of the string, so this loops until all is sent; an error exits
        // with status 3.
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0); // the parent's state (its files, its exit handlers) is not the child's to touch
    }
    // The parent closes its write end so that read sees end-of-file once the child exits; with it
    // open, the loop below would never end.
    close(fds[1]);
    // Runs in the parent while the child may still be running, before the parent blocks on the
    // pipe.
    if (onceForked)
        onceForked();
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid, so a child writing more than the pipe holds cannot block
    // forever waiting for a reader.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal, such as the alarm, or any nonzero exit becomes text starting with "child
    // failed", which callers test with rfind(..., 0).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

} // namespace

std::string RunAsOrdinaryUser(const std::function<std::string()> &fn, const std::function<void()> &onceForked)
{
    return RunInChildAs(fn, true, onceForked);
}

std::string RunInChild(const std::function<std::string()> &fn, const std::function<void()> &onceForked)
{
    return RunInChildAs(fn, false, onceForked);
}

std::string JoinBoxes(const std::vector<std::string> &texts)
{
    // Puts kBoxSeparator between texts, never after the last: {"a", "b"} joins to "a", the
    // separator, then "b". An empty list and a list of one empty text both join to "".
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i)
        joined += (i ? std::string(1, kBoxSeparator) : std::string()) + texts[i];
    return joined;
}

FolderWhenBoxShows::FolderWhenBoxShows(std::string dir) : m_dir(std::move(dir))
{
    // Each message shown first records the folder's names, then goes on to the handler that was
    // there before or, if there was none, to zn::DefaultAnswer.
    m_previous = zn::SetMessageHandler([this](const zn::MessageRequest &request) {
        m_seen.push_back(FolderNames(m_dir));
        return m_previous ? m_previous(request) : zn::DefaultAnswer(request);
    });
}

FolderWhenBoxShows::~FolderWhenBoxShows()
{
    // Puts back the handler found at construction.
    zn::SetMessageHandler(m_previous);
}

std::vector<std::string> FolderWhenBoxShows::Temporaries() const
{
    // Gathers names starting with '~' from every snapshot; a temporary seen at several messages is
    // listed once for each.
    std::vector<std::string> found;
    for (const std::vector<std::string> &names : m_seen)
        for (const std::string &n : names)
            if (n[0] == '~')
                found.push_back(n);
    return found;
}

std::vector<std::string> SplitBoxes(const std::string &joined)
{
    std::vector<std::string> boxes;
    // An empty string gives no boxes, not one empty box, so a save that shows nothing splits to an
    // empty list.
    if (joined.empty())
        return boxes;
    size_t start = 0;
    // Each separator ends a box; a separator followed by another gives an empty box between them.
    for (size_t end; (end = joined.find(kBoxSeparator, start)) != std::string::npos; start = end + 1)
        boxes.push_back(joined.substr(start, end - start));
    boxes.push_back(joined.substr(start));
    return boxes;
}

void RunReplaceCases(const ReplaceWriter &writer)
{
    // The child inherits this umask through fork, which is what the "no file yet" case's expected
    // 0644 relies on.
    const mode_t umaskBefore = umask(022);
    std::printf("%s as uid %u:\n| case | outcome | mode | links | box |\n|---|---|---|---|---|\n",
                writer.name.c_str(), static_cast<unsigned>(OrdinaryUid()));
    for (const Case &c : Cases()) {
        SCOPED_TRACE(writer.name + " / " + c.name);
        // Files of root or of group 0 can be made only by root, so those cases are reported as not
        // run.
        if (c.otherUser && geteuid() != 0) {
            std::printf("| %s | not run: needs root to make another user's file | | | |\n", c.name);
            continue;
        }
        ScratchDir scratch;
        // Opens the scratch folder so that the child, running as the ordinary user, can reach
        // p.dir inside it.
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0); // the way in is open to the ordinary user
        Place p;
        p.dir = scratch.File("f/");
        p.file = p.dir + writer.file;
        p.side = writer.side.empty() ? std::string() : p.dir + writer.side;
        ASSERT_TRUE(c.make(p)) << std::strerror(errno);
        // TMPDIR sits outside p.dir, so temporaries in the case's folder and in TMPDIR are checked
        // apart.
        const std::string tmp = UsersTempFolder(scratch.Path());
        ASSERT_FALSE(tmp.empty()) << std::strerror(errno);
        const Look before = LookAt(p.file);
        const Look sideBefore = p.side.empty() ? Look{} : LookAt(p.side);

        const std::string joined = SaveAsOrdinaryUser(writer, p.file, tmp, 0, c.couldWait);
        // A message starting with "child failed" means the save never reported anything.
        ASSERT_EQ(joined.rfind("child failed", 0), std::string::npos) << joined;
        const std::vector<std::string> boxes = SplitBoxes(joined);
        const Look after = LookAt(p.file);
        const Look sideAfter = p.side.empty() ? Look{} : LookAt(p.side);
        chmod(p.dir.c_str(), 0755); // so that the scratch folder can be removed by anyone

        // Any box counts as a refusal. Without boxes, no file before means Made, the same inode
        // means InPlace, and any other inode means Renamed; a dangling link gives Made, since stat
        // through it found nothing before.
        How found = How::Refused;
        if (boxes.empty())
            found = !before.exists ? How::Made : after.ino == before.ino ? How::InPlace : How::Renamed;
        std::string box;
        for (const std::string &b : boxes)
            box += (box.empty() ? "" : " || ") + OneLine(b);
        std::printf("| %s | %s | %s | %s | %s |\n", c.name, HowText(found),
                    after.exists && !after.isDir ? zn::Format("%04o", unsigned(after.mode)).c_str() : "-",
                    after.exists && !after.isDir ? zn::Format("%u", unsigned(after.links)).c_str() : "-",
                    box.empty() ? "none" : box.c_str());

        // Strings are compared so that a mismatch prints the outcome in words, with the boxes
        // shown.
        EXPECT_EQ(HowText(found), std::string(HowText(c.how))) << box;
        EXPECT_EQ(after.isLink, c.link);
        const std::vector<std::string> names = FolderNames(p.dir);
        // Temporaries are recognised by a leading '~' in the case's folder.
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string &n) {
            return n[0] == '~';
        })) << "a temporary was left";
        EXPECT_EQ(FolderNames(tmp), std::vector<std::string>{}) << "a temporary was left in TMPDIR";
        // A refusal must show exactly one box naming the file and zn::WriteFailureReason of the
        // case's error, and must leave the file, its kind, its mode and the side file as they
        // were.
        if (c.how == How::Refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(p.file), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].find(zn::WriteFailureReason(c.error)), std::string::npos) << boxes[0];
            EXPECT_EQ(after.bytes, before.bytes);
            EXPECT_EQ(after.isDir, before.isDir);
            EXPECT_EQ(after.mode, before.mode);
            EXPECT_EQ(sideAfter.bytes, sideBefore.bytes);
            continue;
        }
        ASSERT_TRUE(after.exists);
        // Writers that append must keep the old bytes as a prefix and add to them; other writers
        // must leave something non-empty that differs from before.
        if (writer.append)
            EXPECT_TRUE(before.exists ? StartsWith(after.bytes, before.bytes) : !after.bytes.empty());
        else
            EXPECT_TRUE(!after.bytes.empty() && after.bytes != before.bytes);
        EXPECT_EQ(after.mode, c.mode);
        EXPECT_EQ(after.links, c.links);
        if (before.exists) { // the owner and the group stay
            EXPECT_EQ(after.uid, before.uid);
            EXPECT_EQ(after.gid, before.gid);
        } else {
            // A file made where nothing was belongs to the user who saved it.
            EXPECT_EQ(after.uid, OrdinaryUid());
        }
        if (c.links > 1) { // every name shows the new contents
            EXPECT_EQ(ReadFileBytes(p.dir + "second"), after.bytes);
        }
        // The side file must have new contents while keeping its mode and owner.
        if (!p.side.empty()) {
            EXPECT_TRUE(sideAfter.exists && sideAfter.bytes != sideBefore.bytes);
            EXPECT_EQ(sideAfter.mode, sideBefore.mode);
            EXPECT_EQ(sideAfter.uid, sideBefore.uid);
        }
    }
    std::printf("\n");
    umask(umaskBefore);
}

namespace {

// What makes the failing saves fail.
enum class Trouble { FullDisk, SizeLimit };

// Below kOldLength, so any write that would reach past 1024 bytes fails with EFBIG.
constexpr rlim_t kLimitBelowOld = 1024; // below the old file's length: no write past it succeeds
const unsigned char kOldByte = 'o';
constexpr size_t kOldLength = 2000;
// Used both as the filler's block size and as the least size the writer's new contents must
// exceed.
constexpr off_t kPage = 4096;

// A small tmpfs on dir, seen only by this process and its children: it gets a mount namespace of its
// own (root only; the process must have no other threads). False where none can be mounted.
bool MountSmallDisk(const std::string &dir)
{
    // Fails at once without root, before any mount is tried.
    return geteuid() == 0 && MountsOfItsOwn() &&
           mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
}

// Fills the disk holding dir to its last block with a file of root's.
bool FillDisk(const std::string &dir)
{
    // O_EXCL fails if a filler is already there, instead of reusing it.
    const int fd = open((dir + "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(kPage, 'f');
    // Writes until a write fails; the last block may go in only in part before the next call
    // fails.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Full only if the failure was ENOSPC; any other error counts as not filled.
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

// The names a case's old contents live under, and the link, as the parent sees them.
struct Names
{
    Look file, side, second, real;
};

// "second" and "made" are looked up in every case; where a case makes neither, both looks show
// nothing before and after, so Compare finds no change. The real member holds the look at "made",
// the dangling link's target.
Names LookAtAll(const Place &p)
{
    return {LookAt(p.file), p.side.empty() ? Look{} : LookAt(p.side), LookAt(p.dir + "second"),
            LookAt(p.dir + "made")};
}

// Reports at most one problem per name, trying existence and link-ness first, then contents, then
// mode and inode.
void Compare(const char *what, const Look &before, const Look &after, std::vector<std::string> *problems)
{
    if (after.exists != before.exists || after.isLink != before.isLink)
        problems->push_back(std::string(what) + (after.exists ? " exists" : " is gone") +
                            (after.isLink ? " (a link)" : ""));
    else if (after.bytes != before.bytes)
        problems->push_back(
            zn::Format("%s holds %zu bytes, not the old %zu", what, after.bytes.size(), before.bytes.size()));
    else if (after.exists && (after.mode != before.mode || after.ino != before.ino))
        problems->push_back(std::string(what) + " is another file or has another mode");
}

// One case with one trouble, in a child of the tests' (which may mount): its table row, then one line
// per problem found.
std::string FailingCase(const Case &c, Trouble trouble, const ReplaceWriter &writer,
                        const std::string &scratch)
{
    const std::string disk = scratch + "disk/";
    if (mkdir(disk.c_str(), 0755) != 0)
        return "set-up failed: no folder\n";
    // Only the full-disk trouble tries a mount; mounted stays false otherwise.
    const bool mounted = trouble == Trouble::FullDisk && MountSmallDisk(disk);
    Place p;
    p.dir = disk + "f/";
    p.file = p.dir + writer.file;
    p.side = writer.side.empty() ? std::string() : p.dir + writer.side;
    // Old contents of 2000 bytes, so the size limit of 1024 falls inside them.
    p.old.assign(kOldLength, kOldByte);
    const std::string tmp = UsersTempFolder(scratch);
    // The case is made before the disk is filled, so its set-up has room.
    if (!c.make(p) || tmp.empty())
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";
    const Names before = LookAtAll(p);
    if (mounted && !FillDisk(disk))
        return "set-up failed: the disk could not be filled\n";

    // A full disk that cannot be mounted is stood for by a limit at the old file's length.
    const rlim_t limit = trouble == Trouble::SizeLimit ? kLimitBelowOld : mounted ? 0 : kOldLength;
    // Only a real full disk gives ENOSPC; a size limit, and the full disk stood for by one, give
    // EFBIG. For example SizeLimit uses a limit of 1024 with EFBIG, and FullDisk without tmpfs a
    // limit of 2000 with EFBIG.
    const int reason = mounted ? ENOSPC : EFBIG;
    const std::string joined = SaveAsOrdinaryUser(writer, p.file, tmp, limit, false);
    // Reopens a folder a case locked at 0555, so the scratch folder can be removed.
    chmod(p.dir.c_str(), 0755);
    const Names after = LookAtAll(p);

    std::vector<std::string> problems;
    if (joined.rfind("child failed", 0) == 0)
        problems.push_back(joined);
    const std::vector<std::string> boxes = SplitBoxes(joined);
    std::string box;
    for (const std::string &b : boxes)
        box += (box.empty() ? "" : " || ") + OneLine(b);
    // A failing save must show exactly one box, naming the file and the reason and saying that
    // nothing was changed.
    if (boxes.size() != 1) {
        problems.push_back(zn::Format("%zu boxes", boxes.size()));
    } else {
        for (const std::string &words :
             {p.file, zn::WriteFailureReason(reason), std::string(". Nothing on the disk was changed.")})
            if (boxes[0].find(words) == std::string::npos)
                problems.push_back("the box does not say \"" + words + "\"");
    }
    Compare("the file", before.file, after.file, &problems);
    Compare("the file beside it", before.side, after.side, &problems);
    Compare("its second link", before.second, after.second, &problems);
    Compare("the file a link names", before.real, after.real, &problems);
    for (const std::string &n : FolderNames(p.dir))
        if (n[0] == '~')
            problems.push_back("a temporary was left: " + n);
    for (const std::string &n : FolderNames(tmp))
        problems.push_back("a temporary was left in TMPDIR: " + n);

    const char *with = trouble == Trouble::SizeLimit ? "a file-size limit of 1 KiB"
                       : mounted                     ? "a full disk (256 KiB tmpfs)"
                                 : "a full disk (no tmpfs here: a limit at the old length)";
    // The first line is the table row; each problem follows on a line of its own, which
    // RunFailingReplaceCases expects to find empty.
    std::string row = zn::Format("| %s | %s | %s | %s |", c.name, with, problems.empty() ? "kept" : "LOST",
                                 box.empty() ? "none" : box.c_str());
    for (const std::string &problem : problems)
        row += "\n" + OneLine(problem);
    return row + "\n";
}

} // namespace

void RunFailingReplaceCases(const ReplaceWriter &writer)
{
    {
        // The new contents must need more than the old file's block.
        ScratchDir dir;
        // The save runs under a zn::MessageRecorder.
        zn::MessageRecorder quiet;
        const std::string boxes = writer.save(dir.File(writer.file));
        ASSERT_EQ(boxes, "") << "the writer fails where nothing is in its way";
        // New contents larger than a page must go past both the 1024-byte limit and the filled
        // disk's last block.
        ASSERT_GT(ReadFileBytes(dir.File(writer.file)).size(), static_cast<size_t>(kPage))
            << "the writer's new contents must be larger than a page";
    }
    const mode_t umaskBefore = umask(022);
    std::printf("%s failing as uid %u:\n| case | with | old contents | box |\n|---|---|---|---|\n",
                writer.name.c_str(), static_cast<unsigned>(OrdinaryUid()));
    for (const Trouble trouble : {Trouble::FullDisk, Trouble::SizeLimit}) {
        for (const Case &c : Cases()) {
            // Only cases saved in place, and the dangling link made through, are run here; renamed
            // and refused cases are skipped.
            if (c.how != How::InPlace && !(c.how == How::Made && c.link))
                continue;
            SCOPED_TRACE(writer.name + " / " + c.name);
            if (c.otherUser && geteuid() != 0) {
                std::printf("| %s | | not run: needs root to make another user's file | |\n", c.name);
                continue;
            }
            ScratchDir scratch;
            ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
            // The child keeps root, so a tmpfs it mounts stays in its own namespace; FailingCase
            // runs the save itself in a further child as the ordinary user.
            const std::string out =
                RunInChild([&] { return FailingCase(c, trouble, writer, scratch.Path()); });
            // The first line is printed as the table row; whatever follows it must be empty,
            // meaning no problem was found.
            const size_t eol = out.find('\n');
            std::printf("%s\n", out.substr(0, eol).c_str());
            EXPECT_EQ(eol == std::string::npos ? std::string() : out.substr(eol + 1), "") << out;
        }
    }
    std::printf("\n");
    // Puts back the umask the tests had before.
    umask(umaskBefore);
}

} // namespace zntest
