// The table of files that carry an access list and attributes: each disk made and mounted in a child
// of root's with a mount namespace of its own, which sets every case up as root, runs the save as the
// ordinary user, mounts the disk again, reads the outcome with getfacl and getfattr, tries the file as
// the classmate and as a member of its group, and hands its rows and problems to the tests' process.
#include "support/kept_rights_cases.h"

#include "platform/format.h"
#include "support/disk_support.h"
#include "support/small_disk_cases.h"
#include "support/test_support.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zntest {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uid_t kClassmate = 65533;   // named in the file's access list, with read and write
constexpr uid_t kGroupMember = 65532; // in the file's group (the ordinary user's), named nowhere
const unsigned char kOldByte = 'o';
constexpr size_t kOldLength = 3000;
const char *const kDisks[] = {"ext4", "xfs", "btrfs", "tmpfs"};
const char *const kTools[] = {"setfacl", "getfacl", "setfattr", "getfattr", "setpriv"};

enum class How { Renamed, InPlace, Made };

const char *HowText(How how)
{
    return how == How::Renamed ? "renamed over" : how == How::InPlace ? "in place" : "made";
}

struct Place
{
    std::string dir;                // the case's folder, ending with '/'
    std::vector<std::string> files; // the name saved to, then the file beside it
};

bool Sh(const std::string &command)
{
    std::string out;
    return Run(command + " 2>&1", &out) == 0;
}

// The case's files as the user had them, of the given mode (0640), the classmate named in
// their access list with read and write where asked, an attribute of the user's, and one of root's
// in the security namespace where asked. One shell sets the lists and attributes of them all.
bool UsersFiles(const Place &p, mode_t mode = 0640, bool withList = true, bool rootsAttribute = false)
{
    std::string names;
    for (const std::string &f : p.files) {
        if (!WriteFileBytes(f, Bytes(kOldLength, kOldByte)) ||
            chown(f.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 || chmod(f.c_str(), mode) != 0)
            return false;
        names += " " + ShellQuote(f);
    }
    return Sh((withList ? zn::Format("setfacl -m u:%u:rw%s && ", unsigned(kClassmate), names.c_str())
                        : std::string()) +
              "setfattr -n user.course -v 'image coding, week 3'" + names +
              (rootsAttribute ? " && setfattr -n security.zantho -v set-by-root" + names : std::string()));
}

struct Case
{
    const char *name;
    How how;
    bool classmateWrites;
    std::function<bool(const Place &)> make; // the folder is the user's, empty, 0755
};

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        {"own file 0640, ACL u:classmate:rw, user.* attribute", How::Renamed, true,
         [](const Place &p) { return UsersFiles(p); }},
        {"the same, with a security.* attribute root set", How::InPlace, true,
         [](const Place &p) { return UsersFiles(p, 0640, true, true); }},
        {"the same, with a second hard link", How::InPlace, true,
         [](const Place &p) {
             return UsersFiles(p) && link(p.files[0].c_str(), (p.dir + "second").c_str()) == 0;
         }},
        {"the same, in a folder the user cannot write (0555)", How::InPlace, true,
         [](const Place &p) { return UsersFiles(p) && chmod(p.dir.c_str(), 0555) == 0; }},
        {"the same, write-only (0200): its attribute cannot be read to be copied", How::InPlace, true,
         [](const Place &p) { return UsersFiles(p, 0200); }},
        {"own file 0640 with no ACL, the folder's default ACL names the classmate", How::Renamed, false,
         [](const Place &p) {
             return UsersFiles(p, 0640, false) &&
                    Sh(zn::Format("setfacl -d -m u:%u:rw %s", unsigned(kClassmate),
                                  ShellQuote(p.dir).c_str()));
         }},
        {"no file yet, the folder's default ACL names the classmate", How::Made, true,
         [](const Place &p) {
             return Sh(zn::Format("setfacl -d -m u::rwx,u:%u:rwx,g::rx,m::rwx,o::- %s", unsigned(kClassmate),
                                  ShellQuote(p.dir).c_str()));
         }},
    };
    return cases;
}

// What a file is, read by root.
struct Look
{
    bool exists = false;
    ino_t ino = 0;
    mode_t mode = 0;
    std::string acl;   // getfacl's, with owner and group
    std::string attrs; // getfattr's, every namespace root sees
    Bytes bytes;
    std::string classmate, member; // whether they may write it: "yes" or "no" (when asked)
};

// The listings of a tool that heads each file's with "# file: <path>", by path.
std::map<std::string, std::string> ByFile(const std::string &out)
{
    const std::string head = "# file: ";
    std::map<std::string, std::string> listings;
    std::string *at = nullptr;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.rfind(head, 0) == 0)
            at = &listings[line.substr(head.size())];
        else if (at)
            *at += line + "\n";
    }
    return listings;
}

// The files as they are now, and, when asked, whether the classmate and a member of the group may
// open each to write it, tried as each of them by setpriv (a byte appended where they may), once
// the rest is read. One shell runs getfacl, getfattr and the tries for all the files.
std::vector<Look> LookAt(const std::vector<std::string> &paths, bool tryWriting = false)
{
    const std::string split = "-- next tool --";
    std::string names;
    for (const std::string &path : paths)
        names += " " + ShellQuote(path);
    std::string command = "getfacl -n -p" + names + " 2>/dev/null; echo '" + split +
                          "'; getfattr --absolute-names -d -m - -e hex" + names + " 2>/dev/null; echo '" +
                          split + "'; ";
    std::vector<Look> looks;
    for (const std::string &path : paths) {
        Look l;
        struct stat st
        {
        };
        if (stat(path.c_str(), &st) == 0) {
            l.exists = true;
            l.ino = st.st_ino;
            l.mode = st.st_mode & 07777;
            l.bytes = ReadFileBytes(path);
        }
        looks.push_back(l);
    }
    if (tryWriting)
        for (const std::pair<uid_t, gid_t> &user :
             {std::pair<uid_t, gid_t>{kClassmate, kClassmate}, {kGroupMember, OrdinaryGid()}})
            command += zn::Format("setpriv --reuid=%u --regid=%u --clear-groups sh -c 'for f; do if printf + "
                                  ">> \"$f\"; then echo yes; else echo no; fi; done' -%s 2>/dev/null; ",
                                  unsigned(user.first), unsigned(user.second), names.c_str());
    std::string out;
    Run(command, &out);
    const size_t first = out.find(split + "\n"), second = out.find(split + "\n", first + 1);
    if (second == std::string::npos)
        return looks;
    std::map<std::string, std::string> acls = ByFile(out.substr(0, first));
    std::map<std::string, std::string> attrs = ByFile(out.substr(first, second - first));
    std::vector<std::string> tries;
    for (size_t start = second + split.size() + 1, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1)
        tries.push_back(out.substr(start, end - start));
    tries.resize(2 * paths.size(), "no answer");
    for (size_t i = 0; i < paths.size(); ++i) {
        looks[i].acl = acls[paths[i]];
        looks[i].attrs = attrs[paths[i]];
        if (tryWriting) {
            looks[i].classmate = tries[i];
            looks[i].member = tries[paths.size() + i];
        }
    }
    return looks;
}

std::string OneLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return TableCell(text);
}

struct Disk
{
    SmallDiskAlone disk;
    std::string dir;   // the case's folder on it
    std::string tmp;   // the ordinary user's temporary folder, off the disk
    Bytes fresh;       // the writer's new contents at the name
    Bytes freshSide;   // and beside it
    std::string probe; // a file the user makes with open(), beside the saved one
};

std::string SaveAsUser(const ReplaceWriter &writer, const Disk &d)
{
    return RunAsOrdinaryUser([&] {
        setenv("TMPDIR", d.tmp.c_str(), 1);
        return writer.save(d.dir + writer.file);
    });
}

bool FreshFolder(const Disk &d)
{
    std::error_code ec;
    chmod(d.dir.c_str(), 0755);
    std::filesystem::remove_all(d.dir, ec);
    return mkdir(d.dir.c_str(), 0755) == 0 && chown(d.dir.c_str(), OrdinaryUid(), OrdinaryGid()) == 0;
}

// One case: its row, then a line "- ..." per problem found.
std::string RunCase(const char *fs, Disk &d, const ReplaceWriter &writer, const Case &c)
{
    Place p{d.dir, {d.dir + writer.file}};
    if (!writer.side.empty())
        p.files.push_back(d.dir + writer.side);
    if (!FreshFolder(d) || !c.make(p))
        return zn::Format("| %s | %s | set-up failed: %s |\n- the case could not be set up\n", fs, c.name,
                          std::strerror(errno));
    std::vector<Look> before = LookAt(p.files);
    const std::string boxes = SaveAsUser(writer, d);
    std::vector<std::string> problems;
    if (!boxes.empty())
        problems.push_back("the save said: " + OneLine(boxes));
    if (const std::string why = d.disk.Remount(); !why.empty())
        return zn::Format("| %s | %s | set-up failed: the disk could not be mounted again: %s |\n- %s\n", fs,
                          c.name, why.c_str(), why.c_str());
    if (c.how == How::Made) {
        // What the kernel gives a file the user makes there with open(O_CREAT, 0666), as touch does.
        std::string made;
        if (Run(zn::Format("setpriv --reuid=%u --regid=%u --clear-groups touch %s 2>&1",
                           unsigned(OrdinaryUid()), unsigned(OrdinaryGid()), ShellQuote(d.probe).c_str()),
                &made) != 0)
            problems.push_back("the user could not make a file beside it: " + made);
        const Look probe = LookAt({d.probe})[0];
        for (Look &b : before) {
            b = probe;
            b.exists = false;
        }
        unlink(d.probe.c_str());
    }

    std::string how, mode, acl, attrs, classmate, group, contents;
    const std::string second = p.dir + "second";
    const Bytes secondBytes = access(second.c_str(), F_OK) == 0 ? ReadFileBytes(second) : Bytes();
    const std::vector<Look> after = LookAt(p.files, true);
    if (!secondBytes.empty() && secondBytes != after[0].bytes)
        problems.push_back("its second link holds other bytes");
    for (size_t i = 0; i < p.files.size(); ++i) {
        const char *what = i ? "the file beside it" : "the file";
        const std::string sep = i ? "; " : "";
        const Look &b = before[i];
        const Look &a = after[i];
        if (!a.exists) {
            problems.push_back(std::string(what) + " is gone");
            continue;
        }
        const How found = !b.exists ? How::Made : a.ino == b.ino ? How::InPlace : How::Renamed;
        how += sep + HowText(found);
        if (i == 0 && found != c.how)
            problems.push_back(zn::Format("%s was %s, not %s", what, HowText(found), HowText(c.how)));
        mode += sep + zn::Format("%04o", unsigned(a.mode));
        if (a.mode != b.mode)
            problems.push_back(
                zn::Format("%s has mode %04o, not %04o", what, unsigned(a.mode), unsigned(b.mode)));
        acl += sep + (a.acl == b.acl ? "kept" : "CHANGED");
        if (a.acl != b.acl)
            problems.push_back(std::string(what) + "'s ACL is " + OneLine(a.acl) + ", not " + OneLine(b.acl));
        attrs += sep + (a.attrs == b.attrs ? "kept" : "CHANGED");
        if (a.attrs != b.attrs)
            problems.push_back(std::string(what) + "'s attributes are " + OneLine(a.attrs) + ", not " +
                               OneLine(b.attrs));
        Bytes expected = i ? d.freshSide : d.fresh;
        if (writer.append && b.exists)
            expected.insert(expected.begin(), b.bytes.begin(), b.bytes.end());
        const bool isNew = a.bytes == expected;
        contents += sep + (isNew ? "new" : a.bytes == b.bytes ? "OLD" : "OTHER");
        if (!isNew)
            problems.push_back(
                zn::Format("%s holds %zu bytes, not the new %zu", what, a.bytes.size(), expected.size()));
        const std::string &mate = a.classmate, &member = a.member;
        classmate += sep + mate;
        group += sep + member;
        if (mate != (c.classmateWrites ? "yes" : "no"))
            problems.push_back(std::string("the classmate may write ") + what + ": " + mate);
        if (member != "no")
            problems.push_back(std::string("a member of the group may write ") + what + ": " + member);
    }
    for (const std::string &n : FolderNames(d.dir))
        if (n[0] == '~')
            problems.push_back("a temporary was left: " + n);
    for (const std::string &n : FolderNames(d.tmp))
        problems.push_back("a temporary was left in TMPDIR: " + n);
    std::string out =
        zn::Format("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", fs, c.name, how.c_str(), mode.c_str(),
                   acl.c_str(), attrs.c_str(), classmate.c_str(), group.c_str(), contents.c_str());
    for (const std::string &problem : problems)
        out += "- " + TableCell(problem) + "\n";
    return out;
}

// Every case on one disk, in a child of root's: "unavailable: ..." where no disk can be made here,
// else the rows with their problems.
std::string OnDisk(const char *fs, const ReplaceWriter &writer, const std::string &scratch)
{
    alarm(300);
    const auto started = std::chrono::steady_clock::now();
    Disk d;
    if (const std::string why = d.disk.Mount(fs, scratch); !why.empty())
        return why + "\n";
    d.dir = d.disk.Root() + "f/";
    d.probe = d.dir + "probe";
    d.tmp = scratch + "tmp/";
    if (mkdir(d.tmp.c_str(), 0700) != 0 || chown(d.tmp.c_str(), OrdinaryUid(), OrdinaryGid()) != 0 ||
        !FreshFolder(d))
        return std::string("set-up failed: ") + std::strerror(errno) + "\n";
    // The new contents as the writer makes them at this very name (a header names its sequence).
    const std::string reference = SaveAsUser(writer, d);
    d.fresh = ReadFileBytes(d.dir + writer.file);
    d.freshSide = writer.side.empty() ? Bytes() : ReadFileBytes(d.dir + writer.side);
    if (!reference.empty() || d.fresh.empty() || (!writer.side.empty() && d.freshSide.empty()))
        return "set-up failed: the writer did not save on the empty disk: " + OneLine(reference) + "\n";
    std::string rows;
    for (const Case &c : Cases())
        rows += RunCase(fs, d, writer, c);
    chmod(d.dir.c_str(), 0755);
    return rows +
           zn::Format("# %s: made, mounted and %zu cases saved in %.1f s\n", fs, Cases().size(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

} // namespace

void RunKeptRightsCases(const ReplaceWriter &writer)
{
    std::string lack;
    for (const char *tool : kTools)
        if (!HaveTool(tool))
            lack +=
                std::string(lack.empty() ? "" : ", ") + tool + " is not installed (acl, attr, util-linux)";
    for (const char *fs : kDisks)
        if (lack.empty())
            lack = SmallDiskLacks(fs);
    if (!lack.empty()) {
        if (RunningUnderCi())
            FAIL() << "the disks of the kept-rights table cannot be made under CI: " << lack;
        GTEST_SKIP() << "the disks of the kept-rights table cannot be made: " << lack;
    }
    const mode_t umaskBefore = umask(022);
    std::printf("%s as uid %u, the classmate uid %u, a member of the group uid %u, each disk mounted again "
                "before it is read:\n| fs | case | how | mode | ACL | attributes | classmate writes | group "
                "writes | contents |\n|---|---|---|---|---|---|---|---|---|\n",
                writer.name.c_str(), unsigned(OrdinaryUid()), unsigned(kClassmate), unsigned(kGroupMember));
    for (const char *fs : kDisks) {
        SCOPED_TRACE(writer.name + " on " + fs);
        ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string out = RunInChild([&] { return OnDisk(fs, writer, scratch.Path()); });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (RunningUnderCi())
                ADD_FAILURE() << "the " << fs << " disk cannot be made under CI: " << out;
            else
                std::printf("| %s | not run: %s |\n", fs, OneLine(out).c_str());
            continue;
        }
        std::string row;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = out.substr(start, end - start);
            std::printf("%s\n", line.c_str());
            if (line.rfind("| ", 0) == 0)
                row = line;
            else if (line.rfind("# ", 0) == 0)
                continue;
            else if (line.rfind("- ", 0) == 0)
                ADD_FAILURE() << "in the cell " << row << "\n" << line.substr(2);
            else
                ADD_FAILURE() << line;
        }
        if (start < out.size())
            ADD_FAILURE() << out.substr(start);
        // The namespace has gone with the child: its loop device must follow.
        const std::string images = std::filesystem::weakly_canonical(scratch.Path()).string();
        for (int wait = 0; LoopHolds(images) && wait < 500; ++wait)
            usleep(20000);
        EXPECT_FALSE(LoopHolds(images)) << "a loop device still holds an image in " << images;
    }
    std::printf("\n");
    umask(umaskBefore);
}

} // namespace zntest
