// The replacement of a file: which way a save takes (a temporary renamed over it, the file written
// over in place, or written directly), and the reasons a write fails, in words.
#include "platform/file_replace.h"

#include "platform/disk_traits.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/replace_ways.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zn {

namespace {

// The file a save makes where nothing is: the path itself, or where a chain of dangling links ends
// (the link stays a link and names the new file). False, errno set, for a loop.
bool FileToMake(const std::string &path, std::string *target)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = p;
            return true;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(p.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size())
            return false;
        to.resize(static_cast<size_t>(n));
        p = to[0] == '/' ? to : DirName(p) + to;
    }
    errno = ELOOP;
    return false;
}

// Whether the file at path (relative to dirFd; "" for dirFd itself) takes nothing but appends
// (chattr +a).
bool TakesOnlyAppends(int dirFd, const char *path)
{
    struct statx sx
    {
    };
    return statx(dirFd, path, *path ? 0 : AT_EMPTY_PATH, 0, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
}

// Why the save failed, in the user's words.
std::string Reason(const replace::Outcome &out)
{
    if (out.appendOnly)
        return "The file is append-only: it takes additions at its end, nothing else";
    if (out.busy)
        return "Another save is writing the file at this moment";
    if (out.leased)
        return "Another program holds a lease on the file and did not let it go within 5 seconds";
    if (out.replaced)
        return "The file was replaced while it was being saved: these contents are not in it";
    if (out.gone && out.removed)
        return "The file was removed while it was being saved: these contents went with it";
    if (out.gone)
        return out.movedTo.empty() ? "The file was moved, renamed or removed while it was being saved: where "
                                     "these contents are is not known"
                                   : "The file was moved to " + out.movedTo +
                                         " while it was being saved: these contents are in it there";
    if (out.cloneRefused)
        return "The disk refused to take the new contents into the file by a clone";
    if (out.needed > 0 && out.appending && DiskIsFull(out.error))
        return WriteFailureReason(out.error) +
               Format(". Adding to the file where it lies needs about %lld KiB free past its end. Save it "
                      "under another name or in another folder, or free that room",
                      static_cast<long long>((out.needed + 1023) / 1024));
    if (out.needed > 0 && DiskIsFull(out.error))
        return WriteFailureReason(out.error) +
               Format(". Saving over the file where it lies needs its old and new contents on the disk "
                      "together: "
                      "about %lld KiB free beside the old ones. Save it under another name or in another "
                      "folder, or free that room",
                      static_cast<long long>((out.needed + 1023) / 1024));
    return WriteFailureReason(out.error);
}

// While a save writes a file where it lies, a second save of it would write over the same blocks, and
// each would cut the file to its own length: the first holds a lock for as long as it writes, and a
// second is refused at once (an append waits its turn a while). The lock is the program's own: one
// byte far past any end, taken by an open-file-description lock, which only these saves take there. So
// another program's lock (flock, or a POSIX lock, which NFS carries flock as) neither stops a save nor
// is taken for one, as it never did before. A disk that takes no locks is written as before.
constexpr off_t kSaveLockAt = std::numeric_limits<off_t>::max() - 1;

enum class SaveLock { Taken, HeldBySave, NotHeld };

SaveLock LockForSave(int fd)
{
    for (int tries = 0; tries < 3; ++tries) {
        struct flock lock
        {
        };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kSaveLockAt;
        lock.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return SaveLock::Taken;
        if (errno != EAGAIN && errno != EACCES)
            return SaveLock::NotHeld;
        // Whose lock: one of this program's saves holds exactly that byte by such a lock (no process
        // owns it), where another program's covers more, or is a process's own.
        if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
            return SaveLock::NotHeld;
        if (lock.l_type == F_UNLCK)
            continue; // gone meanwhile
        return lock.l_start == kSaveLockAt && lock.l_len == 1 && lock.l_pid == -1 ? SaveLock::HeldBySave
                                                                                  : SaveLock::NotHeld;
    }
    return SaveLock::NotHeld;
}

// True where another save of the program is writing the file. An append waits up to a few seconds for
// it to end (two reports appended at once both land, in turn); anything else is refused at once.
// A few seconds by the clock, however long each try takes on a busy machine.
class Patience
{
public:
    bool Over() const { return std::chrono::steady_clock::now() - m_start >= std::chrono::seconds(5); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

bool HeldByAnotherSave(int fd, bool wait)
{
    for (const Patience patience;;) {
        if (LockForSave(fd) != SaveLock::HeldBySave)
            return false;
        if (!wait || patience.Over())
            return true;
        usleep(20000);
    }
}

// Opens the file to be saved, for reading too where the user may. A file another program holds a lease
// on (a file server's, for its clients) refuses an open for writing that does not wait, and the kernel
// tells the holder to let go: the open is tried again for a few seconds, as an append waits for another
// save. -1, errno set (EWOULDBLOCK where the lease was not let go).
int OpenToSave(const char *path, int flags)
{
    for (const Patience patience;;) {
        int fd = OpenFileOnly(path, O_RDWR | flags);
        if (fd < 0 && errno != EWOULDBLOCK)
            fd = OpenFileOnly(path, O_WRONLY | flags);
        if (fd >= 0 || errno != EWOULDBLOCK || patience.Over())
            return fd;
        usleep(20000);
    }
}

} // namespace

mode_t NewFileMode()
{
    // The umask can only be read by setting it: it is set back at once (one GUI thread makes files).
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string WriteFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
        return "No space left on the disk";
    case EDQUOT:
        return "Your disk quota is used up";
    case EFBIG:
        return "The file would be larger than this system allows";
    case ENOENT:
        return "No such folder";
    case ENOTDIR:
        return "A part of the path is not a folder";
    case EACCES:
    case EPERM:
        return "Permission denied";
    case EROFS:
        return "The disk is read-only";
    case EISDIR:
        return "A folder has that name";
    case ENAMETOOLONG:
        return "The name is too long";
    case ESPIPE:
        return "A pipe or a socket has that name";
    case EAGAIN:
        return "The file changed while it was being saved";
    case EOPNOTSUPP:
        return "The disk cannot promise the room to write the file over in place";
    default:
        return std::strerror(error);
    }
}

std::string NotSavedText(const std::string &path, int error, FileLeft left)
{
    replace::Outcome out;
    out.error = error;
    out.left = left;
    return NotSavedText(path, out);
}

namespace {

// The temporaries the disk kept, in words; "" where there are none.
std::string StrayText(const replace::Outcome &out)
{
    std::string stray;
    for (size_t i = 0; i < out.strays.size(); ++i)
        stray += (i == 0 ? "" : i + 1 < out.strays.size() ? ", " : " and ") + out.strays[i];
    if (!stray.empty())
        stray = (out.strays.size() == 1 ? "the disk would not remove the save's temporary "
                                        : "the disk would not remove the save's temporaries ") +
                stray;
    return stray;
}

// What a save that left the file's bytes as they were still left on the disk, as a list in words; ""
// where it left nothing.
std::string WhatTheDiskKept(const replace::Outcome &out)
{
    std::vector<std::string> but;
    if (out.roomKept > 0)
        but.push_back(Format("the disk kept %lld KiB that the save took and would not give back",
                             static_cast<long long>((out.roomKept + 1023) / 1024)));
    if (out.quotaKept > 0)
        but.push_back(Format("your quota may keep %lld KiB charged for the file's last block, which the disk "
                             "rewrote",
                             static_cast<long long>((out.quotaKept + 1023) / 1024)));
    if (out.timeChanged)
        but.push_back("its modification time could not be set back");
    if (const std::string stray = StrayText(out); !stray.empty())
        but.push_back(stray);
    std::string text;
    for (size_t i = 0; i < but.size(); ++i)
        text += (i == 0 ? "" : i + 1 < but.size() ? ", " : ", and ") + but[i];
    return text;
}

// Another program's change in the one call of a cut or a punch of the save's, between two looks.
std::string WindowText(const replace::Outcome &out)
{
    switch (out.window) {
    case replace::Outcome::Window::Cut:
        return " Another program wrote to it while this save cut it back: what it wrote then may be cut.";
    case replace::Outcome::Window::Zeroed:
        return " Another program wrote to it while this save gave back room past its end: what it wrote then "
               "may read as zeros.";
    case replace::Outcome::Window::None:
        break;
    }
    return std::string();
}

} // namespace

std::string KeepsWhatItHeldText(const std::string &path, const replace::Outcome &out)
{
    const std::string kept = WhatTheDiskKept(out);
    return path + " keeps what it held" + (kept.empty() ? "" : ", but " + kept) + ".";
}

std::string NotSavedText(const std::string &path, const replace::Outcome &out)
{
    const std::string reason = Reason(out);
    // A temporary the disk kept is told whatever the file holds.
    const std::string stray = StrayText(out);
    // Another program changed the file: the disk is not said to have refused what it did not.
    const bool changed = out.changed;
    // The name leads to another file now, or to none: whatever this save wrote is not under it, and
    // nothing of another file is this save's to tell.
    if (out.replaced || out.gone)
        return path + " was not saved.\r\n" + reason + "." + (stray.empty() ? "" : " Also, " + stray + ".");
    std::string text;
    switch (out.left) {
    case FileLeft::AsItWas:
        break;
    case FileLeft::Changed:
        text =
            path + " was not saved whole.\r\n" + reason +
            ". Another program cut or wrote it while it was written in place: it may hold part of these "
            "contents, part of the old ones, what the other program wrote, and zeros where it was cut short.";
        break;
    case FileLeft::CutShort:
        text = path + " was not saved whole.\r\n" + reason +
               ". It was written in place and holds only what was written before the failure.";
        break;
    case FileLeft::Mixed:
        text = path + " was not saved whole.\r\n" + reason +
               (changed ? ". It was written in place and is now shorter than its new contents."
                        : ". It was written in place and could not be cut back: it may hold part of the new "
                          "contents and part of the old.");
        break;
    case FileLeft::Unknown:
        text = path + " was not saved whole.\r\n" + reason +
               ". It was written in place and the disk failed after its old contents were written over: it "
               "may hold part of the new contents and part of the old.";
        break;
    case FileLeft::Unverified:
        text = path + " was not saved whole.\r\n" + reason +
               ". It was written in place, but the disk failed when it was read back: it may hold these "
               "contents whole, or part of them and part of the old.";
        break;
    case FileLeft::OldOrNew:
        text = path + " was not saved.\r\n" + reason +
               ". Its new contents were written whole, but the disk failed while recording them under its "
               "name: it holds either the new contents or what it held before, whole.";
        // Where it holds what it held, the new contents may still lie under the temporary's name.
        if (!out.unsynced.empty())
            text += " The new contents may also be left in " + out.unsynced + ".";
        break;
    case FileLeft::OwnAmongOthers:
        text = path + " was not saved.\r\n" + reason +
               Format(out.moreUnsynced
                          ? ". Another program changed it meanwhile, and it may still hold up to %lld "
                            "bytes that this save wrote."
                          : ". Another program changed it meanwhile, and it still holds %lld bytes "
                            "that this save wrote.",
                      static_cast<long long>(out.more));
        break;
    case FileLeft::OldThenMore:
        text =
            path + " was not saved.\r\n" + reason +
            (out.whoseUnknown
                 ? Format(". The file holds its old contents whole, then %lld bytes that this save may have "
                          "added "
                          "as the disk failed, or another program meanwhile: the save cannot tell which.",
                          static_cast<long long>(out.more))
             : out.more < 0
                 ? std::string(". The file holds its old contents whole, and may hold part of the new ones "
                               "after them: the disk did not tell its length.")
                 : Format(out.moreUnsynced
                              ? ". The file holds its old contents whole, and may hold up to %lld "
                                "bytes after them%s."
                              : ". The file holds its old contents whole, then %lld bytes%s.",
                          static_cast<long long>(out.more),
                          changed ? "" : " that the disk would not let it cut off"));
        break;
    case FileLeft::TooLong:
        text =
            path + " was not saved whole.\r\n" + reason +
            (changed ? ". It was written in place: it holds the new contents with more bytes after them."
                     : ". It was written in place and could not be cut to its new length: it holds the new "
                       "contents with more bytes after them.");
        break;
    }
    // Where the save wrote over old bytes and another program cut or wrote the file too.
    if (out.overOthers || (changed && (out.left == FileLeft::Unknown || out.left == FileLeft::Mixed ||
                                       out.left == FileLeft::CutShort)))
        text +=
            " Another program also cut or wrote it meanwhile: this save may have written over what it wrote.";
    if (!text.empty())
        return (stray.empty() ? text : text + " Also, " + stray + ".") + WindowText(out);
    const std::string kept = WhatTheDiskKept(out);
    // A file another program changed is not as it was, though this save left nothing in it.
    const bool othersOnly = changed;
    if (kept.empty())
        return path + " was not saved.\r\n" + reason +
               (othersOnly
                    ? ". Another program changed it meanwhile: this save left nothing of its own in it."
                    : ". Nothing on the disk was changed.") +
               WindowText(out);
    return path + " was not saved.\r\n" + reason +
           (othersOnly ? ". Another program changed the file meanwhile and this save left nothing of its own "
                         "in it, but "
                       : ". The file is as it was, but ") +
           kept + "." + WindowText(out);
}

FileReplacement::FileReplacement() = default;

FileReplacement::FileReplacement(const std::string &path, const char *prefix)
{
    Begin(path, prefix);
}

FileReplacement::~FileReplacement()
{
    Abandon();
}

bool FileReplacement::InPlace() const
{
    return m_way && m_way->WritesOver();
}

StagedCopy::Place FileReplacement::StagedIn() const
{
    return m_way ? m_way->StagedIn() : StagedCopy::Place::None;
}

std::FILE *FileReplacement::File() const
{
    return m_way && !m_finished ? m_way->File() : nullptr;
}

void FileReplacement::Fail(int error)
{
    m_out.Record(error);
}

int FileReplacement::Error() const
{
    return m_out.error;
}

bool FileReplacement::Changed() const
{
    return m_out.left != FileLeft::AsItWas;
}

std::string FileReplacement::NotSavedText() const
{
    return zn::NotSavedText(m_path, m_out);
}

std::string FileReplacement::NotSavedTextWith(const FileReplacement &other) const
{
    if (!other.Changed())
        return NotSavedText();
    const bool untouched =
        m_out.left == FileLeft::AsItWas && m_out.roomKept <= 0 && !m_out.timeChanged && m_out.strays.empty();
    return (untouched ? m_path + " was not saved.\r\n" + Reason(m_out) + ". The file is as it was."
                      : NotSavedText()) +
           "\r\n" + other.NotSavedText();
}

bool FileReplacement::Refuse(int error)
{
    m_out.Record(error);
    return false;
}

bool FileReplacement::BeginDirect(int fd)
{
    auto way = std::make_unique<replace::WriteDirect>();
    if (!way->Begin(fd, m_out))
        return false;
    m_way = std::move(way);
    return true;
}

bool FileReplacement::Begin(const std::string &path, const char *prefix, Start start)
{
    Abandon();
    m_out = {};
    m_path = path;
    const bool append = start == Start::OldContents;
    // A pipe or a socket is refused before anything opens it: an open would wait for a reader, or
    // wake one.
    struct stat named
    {
    };
    if (stat(path.c_str(), &named) == 0 && !S_ISDIR(named.st_mode) && !TakesAFile(named.st_mode))
        return Refuse(ESPIPE);
    // Whether the user may write the file is asked of the file itself: its mode and owner, its access
    // list, a read-only disk. A file the user may not write is refused, whatever its folder allows.
    errno = 0;
    // Read too where the user may: a file written over on a disk that copies on write is judged and
    // cloned through this descriptor, and an append is read back before it is said saved.
    int fd = OpenToSave(path.c_str(), append ? O_APPEND : 0);
    if (fd < 0) {
        const int error = errno ? errno : EIO;
        std::string target;
        m_out.leased = error == EWOULDBLOCK;
        if (error != ENOENT) {
            // A file that takes nothing but appends refuses to be opened for anything else.
            m_out.appendOnly = error == EPERM && TakesOnlyAppends(AT_FDCWD, path.c_str());
            return Refuse(error);
        }
        if (!FileToMake(path, &target))
            return Refuse(errno);
        auto way = std::make_unique<replace::RenameOver>();
        if (way->Begin(target, prefix, -1, append, m_out) != replace::RenameOver::Made::Temporary)
            return false;
        m_way = std::move(way);
        return true;
    }
    // What was opened decides, not what the name led to a moment before.
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return Refuse(error);
    }
    if (!S_ISREG(st.st_mode))
        return BeginDirect(fd); // a device takes the bytes as they come
    std::string target = path;
    struct stat link
    {
    };
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file the link names is replaced; the link keeps naming it.
        char *real = realpath(path.c_str(), nullptr);
        if (!real) {
            const int error = errno;
            close(fd);
            return Refuse(error);
        }
        target = real;
        std::free(real);
        // The rename replaces only the file that was opened: a link changed meanwhile is refused.
        struct stat named
        {
        };
        if (stat(target.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
            close(fd);
            m_out.ChangedMeanwhile(FileLeft::AsItWas);
            return false;
        }
    }
    // A file that takes nothing but appends is neither renamed over nor cut back where an append
    // fails: the new bytes are made whole, their room reserved, and only then appended.
    if (append && TakesOnlyAppends(fd, ""))
        return HeldByAnotherSave(fd, true) ? Busy(fd) : BeginAppendOnly(fd, target, prefix, true);
    // A file with other names would keep the old contents under them after a rename.
    if (st.st_nlink == 1) {
        auto way = std::make_unique<replace::RenameOver>();
        switch (way->Begin(target, prefix, fd, append, m_out)) {
        case replace::RenameOver::Made::Temporary:
            close(fd);
            m_way = std::move(way);
            return true;
        case replace::RenameOver::Made::Failed:
            close(fd);
            return false;
        case replace::RenameOver::Made::NeedsInPlace:
            break;
        }
    }
    if (HeldByAnotherSave(fd, append))
        return Busy(fd);
    if (append)
        return BeginAppendOnly(fd, target, prefix, false);
    return BeginInPlace(fd, target, prefix, st.st_size);
}

bool FileReplacement::Busy(int fd)
{
    close(fd);
    m_out.busy = true;
    return Refuse(EWOULDBLOCK);
}

bool FileReplacement::BeginAppendOnly(int fd, const std::string &target, const char *prefix, bool onlyAppends)
{
    auto way = std::make_unique<replace::AppendOnly>();
    if (!way->Begin(fd, target, prefix, onlyAppends, m_out))
        return false;
    m_way = std::move(way);
    return true;
}

// The way of writing the file over follows from how its disk takes a write over old bytes.
bool FileReplacement::BeginInPlace(int fd, const std::string &target, const char *prefix, off_t size)
{
    const replace::DiskWrites disk = replace::HowWrittenOver(fd, size);
    if (disk == replace::DiskWrites::CopyOnWrite || disk == replace::DiskWrites::Unknown) {
        auto way = std::make_unique<replace::CloneOver>();
        switch (way->Begin(fd, target, prefix, disk == replace::DiskWrites::Unknown, m_out)) {
        case replace::CloneOver::Made::Staged:
            m_way = std::move(way);
            return true;
        case replace::CloneOver::Made::Failed:
            return false;
        case replace::CloneOver::Made::DoesNotClone:
            break; // the descriptor is still ours
        }
    }
    auto way = std::make_unique<replace::WriteOver>();
    if (!way->Begin(fd, target, prefix, disk == replace::DiskWrites::Untrusted, m_out))
        return false;
    m_way = std::move(way);
    return true;
}

bool FileReplacement::Finish()
{
    if (!m_way)
        return Refuse(0);
    if (m_finished)
        return true;
    if (m_out.error || !m_way->Finish(m_out)) {
        Abandon();
        return false;
    }
    m_finished = true;
    return true;
}

bool FileReplacement::Commit()
{
    if (!Finish())
        return false;
    if (!m_way->Commit(m_out)) {
        Abandon();
        return false;
    }
    m_way.reset(); // saved whole: nothing is taken back
    m_finished = false;
    return true;
}

void FileReplacement::Abandon()
{
    if (m_way)
        m_way->Abandon(m_out);
    m_way.reset();
    m_finished = false;
}

std::string ReplaceFileWithText(const std::string &path, const std::string &text, bool append)
{
    FileReplacement file;
    if (file.Begin(path, "~zn",
                   append ? FileReplacement::Start::OldContents : FileReplacement::Start::Empty)) {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size())
            file.Fail(errno);
        if (file.Commit())
            return std::string();
    }
    return file.NotSavedText();
}

} // namespace zn
