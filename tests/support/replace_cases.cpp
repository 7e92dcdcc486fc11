// The table of files a save replaces, run as an ordinary user: set-up, the save in a child process
// with dropped rights, and the outcome read back by the parent, which may look at everything.
#include "support/replace_cases.h"

#include "platform/file_replace.h"
#include "platform/format.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zntest {

namespace {

constexpr uid_t kNobody = 65534;
using Bytes = std::vector<unsigned char>;

// How a case ends: the file renamed over (a new inode under the name), written in place (the same
// inode), made where nothing was, or refused.
enum class How { Renamed, InPlace, Made, Refused };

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
    return "";
}

struct Place
{
    std::string dir;  // the case's folder, ending with '/'
    std::string file; // the name saved to
    std::string side; // the file saved beside it, or ""
    Bytes old{'o', 'l', 'd', '\n'};
    Bytes oldSide{'o', 'l', 'd', ' ', 's', 'i', 'd', 'e', '\n'};
};

bool Put(const std::string &path, const Bytes &bytes, mode_t mode, uid_t uid, gid_t gid)
{
    return WriteFileBytes(path, bytes) && chown(path.c_str(), uid, gid) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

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

bool Link(const std::string &target, const std::string &link)
{
    return symlink(target.c_str(), link.c_str()) == 0 &&
           lchown(link.c_str(), OrdinaryUid(), OrdinaryGid()) == 0;
}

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
};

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
             return UsersFolder(p) && Put(p.file, p.old, 0644, u, g) && chmod(p.dir.c_str(), 0555) == 0;
         }},
        {"another user's file (0666) in a sticky shared folder (1777)", How::InPlace, 0, 0666, 1, false, true,
         [](const Place &p) {
             return Folder(p.dir, 0, 0) && chmod(p.dir.c_str(), 01777) == 0 &&
                    Put(p.file, p.old, 0666, 0, 0) && (p.side.empty() || Put(p.side, p.oldSide, 0666, 0, 0));
         }},
        {"a file (0660) of a group the user is not in", How::InPlace, 0, 0660, 1, false, true,
         [=](const Place &p) { return UsersFolder(p) && Put(p.file, p.old, 0660, u, 0); }},
        {"a link to a file (0640)", How::Renamed, 0, 0640, 1, true, false,
         [=](const Place &p) {
             return UsersFolder(p) && Put(p.dir + "real", p.old, 0640, u, g) && Link("real", p.file);
         }},
        {"a dangling link", How::Made, 0, 0644, 1, true, false,
         [](const Place &p) { return UsersFolder(p) && Link("made", p.file); }},
        {"a loop of links", How::Refused, ELOOP, 0, 0, true, false,
         [](const Place &p) {
             return UsersFolder(p) && Link("loop", p.file) && Link(p.file, p.dir + "loop");
         }},
        {"a file (0640) with a second hard link", How::InPlace, 0, 0640, 2, false, false,
         [=](const Place &p) {
             return UsersFolder(p) && Put(p.file, p.old, 0640, u, g) &&
                    link(p.file.c_str(), (p.dir + "second").c_str()) == 0;
         }},
        {"a folder with the file's name", How::Refused, EISDIR, 0, 0, false, false,
         [=](const Place &p) { return UsersFolder(p) && Folder(p.file, u, g); }},
        {"no file yet (umask 022)", How::Made, 0, 0644, 1, false, false,
         [](const Place &p) { return UsersFolder(p); }},
    };
    return cases;
}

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

bool StartsWith(const Bytes &bytes, const Bytes &head)
{
    return bytes.size() > head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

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
    return geteuid() == 0 ? kNobody : geteuid();
}

gid_t OrdinaryGid()
{
    return geteuid() == 0 ? kNobody : getegid();
}

std::string RunAsOrdinaryUser(const std::function<std::string()> &fn)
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
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        const std::string out = fn();
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0); // the parent's state (its files, its exit handlers) is not the child's to touch
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

std::string JoinBoxes(const std::vector<std::string> &texts)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i)
        joined += (i ? std::string(1, kBoxSeparator) : std::string()) + texts[i];
    return joined;
}

FolderWhenBoxShows::FolderWhenBoxShows(std::string dir) : m_dir(std::move(dir))
{
    m_previous = zn::SetMessageHandler([this](const zn::MessageRequest &request) {
        m_seen.push_back(FolderNames(m_dir));
        return m_previous ? m_previous(request) : zn::DefaultAnswer(request);
    });
}

FolderWhenBoxShows::~FolderWhenBoxShows()
{
    zn::SetMessageHandler(m_previous);
}

std::vector<std::string> FolderWhenBoxShows::Temporaries() const
{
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
    if (joined.empty())
        return boxes;
    size_t start = 0;
    for (size_t end; (end = joined.find(kBoxSeparator, start)) != std::string::npos; start = end + 1)
        boxes.push_back(joined.substr(start, end - start));
    boxes.push_back(joined.substr(start));
    return boxes;
}

void RunReplaceCases(const ReplaceWriter &writer)
{
    const mode_t umaskBefore = umask(022);
    std::printf("%s as uid %u:\n| case | outcome | mode | links | box |\n|---|---|---|---|---|\n",
                writer.name.c_str(), static_cast<unsigned>(OrdinaryUid()));
    for (const Case &c : Cases()) {
        SCOPED_TRACE(writer.name + " / " + c.name);
        if (c.otherUser && geteuid() != 0) {
            std::printf("| %s | not run: needs root to make another user's file | | | |\n", c.name);
            continue;
        }
        ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0); // the way in is open to the ordinary user
        Place p;
        p.dir = scratch.File("f/");
        p.file = p.dir + writer.file;
        p.side = writer.side.empty() ? std::string() : p.dir + writer.side;
        ASSERT_TRUE(c.make(p)) << std::strerror(errno);
        const Look before = LookAt(p.file);
        const Look sideBefore = p.side.empty() ? Look{} : LookAt(p.side);

        const std::string joined = RunAsOrdinaryUser([&] { return writer.save(p.file); });
        ASSERT_EQ(joined.rfind("child failed", 0), std::string::npos) << joined;
        const std::vector<std::string> boxes = SplitBoxes(joined);
        const Look after = LookAt(p.file);
        const Look sideAfter = p.side.empty() ? Look{} : LookAt(p.side);
        chmod(p.dir.c_str(), 0755); // so that the scratch folder can be removed by anyone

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

        EXPECT_EQ(HowText(found), std::string(HowText(c.how))) << box;
        EXPECT_EQ(after.isLink, c.link);
        const std::vector<std::string> names = FolderNames(p.dir);
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string &n) {
            return n[0] == '~';
        })) << "a temporary was left";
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
            EXPECT_EQ(after.uid, OrdinaryUid());
        }
        if (c.links > 1) { // every name shows the new contents
            EXPECT_EQ(ReadFileBytes(p.dir + "second"), after.bytes);
        }
        if (!p.side.empty()) {
            EXPECT_TRUE(sideAfter.exists && sideAfter.bytes != sideBefore.bytes);
            EXPECT_EQ(sideAfter.mode, sideBefore.mode);
            EXPECT_EQ(sideAfter.uid, sideBefore.uid);
        }
    }
    std::printf("\n");
    umask(umaskBefore);
}

} // namespace zntest
