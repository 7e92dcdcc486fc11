// The five ways a save replaces a file, each with its own failure handling and its own file:
//  - RenameOver (rename_over.cpp): a temporary renamed over the file, the usual way;
//  - WriteOver (write_over.cpp): the file written over where its blocks lie, from a staged copy, where
//    a rename would change what the file is (a hard link, a folder that takes no new file, ...);
//  - CloneOver (clone_over.cpp, clone_in_file.cpp): the same on a disk that copies on write, by one
//    clone of the staged copy's blocks;
//  - WriteDirect (write_direct.cpp): the file written as the bytes come (a device);
//  - AppendOnly (append_only.cpp): an append in place (to a file that takes nothing but appends, or one
//    no rename may replace), made whole and its room reserved first.
// What the ways that write in place share is in write_in_place.cpp, and their account of the save's own
// writes, which decides a take-back, in own_account.cpp. FileReplacement picks one at
// Begin and speaks for it.
#pragma once

#include "platform/disk_traits.h"
#include "platform/staged_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace zn {

// What a failed save left of the file: nothing changed; cut where the writing in place stopped; new
// and old contents together; the whole new contents with more after them (a cut that failed); the old
// contents whole with the new staged after them (a cut back that the disk refused, or whose length the
// disk would not tell); not known, where the disk failed after old bytes were written over (it may hold
// part of each); or the new contents or what it held before, whole, where the disk failed to record the
// rename of the new contents over it; changed by another program while the save wrote it in place (cut
// or written meanwhile), so that what it holds is not this save's to tell; written whole and synced, but
// the disk failed when it was read back, so that whether it holds the new contents is not known; changed
// by another program, and still holding bytes this save wrote, which could not be taken back.
enum class FileLeft {
    AsItWas,
    CutShort,
    Mixed,
    TooLong,
    OldThenMore,
    Unknown,
    OldOrNew,
    Changed,
    Unverified,
    OwnAmongOthers
};

} // namespace zn

namespace zn::replace {

// How a replacement stands: the first failure's errno, what it left of the file, and what a disk
// would not give back of a refused save.
struct Outcome
{
    int error = 0;
    FileLeft left = FileLeft::AsItWas;
    off_t roomKept = 0;        // bytes of the disk that a refused save took and could not give back
    off_t more = 0;            // OldThenMore: the bytes after the old contents, or -1: not known;
                               // OwnAmongOthers: the bytes of this save's the file still holds
    bool moreUnsynced = false; // OldThenMore, OwnAmongOthers: their sync failed, so the disk may keep fewer
    bool whoseUnknown = false; // OldThenMore: a failed write may have added them, or another program
    // Another program's change came in the one call of a cut or a punch that this save made between
    // two looks at the file: what it wrote then may be cut, or read as zeros.
    enum class Window { None, Cut, Zeroed };
    Window window = Window::None;
    bool timeChanged = false;        // the file's modification time could not be set back
    bool appendOnly = false;         // refused: the file takes nothing but appends (chattr +a)
    bool busy = false;               // refused: another save of the program is writing the file
    bool cloneRefused = false;       // refused: the disk would not clone the new contents into the file
    bool replaced = false;           // another file took the name while this one was written in place
    bool gone = false;               // the name leads to no file: the file was moved or its name removed
    bool changed = false;            // another program changed the file meanwhile (ChangedMeanwhile)
    bool overOthers = false;         // this save may have written over bytes another program wrote
    bool leased = false;             // refused: another program's lease on the file was not let go
    bool appending = false;          // an append in place: `needed` is room past the file's end
    off_t quotaKept = 0;             // refused: bytes a quota may keep charged for a rewritten last block
    off_t needed = 0;                // refused for room: the new contents' room beside the old, in bytes
    std::vector<std::string> strays; // temporaries of the save that the disk would not remove, by path
    std::string unsynced;            // OldOrNew: the temporary's name, which may still hold the new contents
    bool removed = false;            // gone: the file has no name left
    std::string movedTo;             // gone: where the file is now, as far as the save can tell, or ""
    void Record(int e)
    {
        if (!error)
            error = e ? e : EIO;
    }
    // Another program changed the file meanwhile (cut, wrote or renamed over it, or changed its rights):
    // the one way a save tells it, never as the disk's error. `what`: what the file may now hold
    // (AsItWas where this save left nothing of its own in it). Where a failure came first, it stays
    // the reason.
    void ChangedMeanwhile(FileLeft what)
    {
        changed = true;
        left = what;
        Record(kChangedError);
    }
    // The error recorded for a change of another program's, where it is the first failure.
    static constexpr int kChangedError = EAGAIN;
};

// The old file's last block, read before a save writes past its end, and, where the disk keeps no
// block map (ZFS, FUSE, tmpfs), its first hole: what a take-back back to the old length reads again,
// to tell bytes or a hole another program made there meanwhile with the length kept. They tell whose
// the bytes are, never a cut: only the file's length and where the save's own writes landed tell that
// (a program that makes a file sparse punches its zero blocks, ZFS keeps an all-zero record as a hole,
// and zeros may be anybody's).
struct OldEnd
{
    off_t at = -1;           // where `bytes` lie, or -1: nothing to tell by (empty, or not readable)
    std::vector<char> bytes; // the old file's last block, up to its end
    bool mapped = false;     // the disk keeps a block map
    off_t firstHole = -1;    // where it keeps none: SEEK_HOLE's, or -1
};
// `block`: the disk's; readable: the user may read the file.
OldEnd OldEndOf(int fd, off_t end, off_t block, bool readable);

// How a write at the file's end landed: where the save expected it (the end it left), elsewhere
// (another program cut or lengthened the file meanwhile: the save stops), or not at all (failed).
enum class Landing { AsExpected, Moved, Failed };
// Whether a write landed as expected; where not, out says why: another program moved the file's end
// (what the save left is told by its take-back), or the disk's error (errno).
bool LandedAsExpected(Landing landed, Outcome &out);

// The save's own account of a file it writes in place, one for every way: the length its own last call
// left the file, and the runs of its own bytes where it saw them land or read them back. Nothing else
// is taken for its own: a length it did not leave is another program's doing, and so are bytes a
// failed write may have added where they cannot be read back (they are told as not known). One
// function takes back what of the save's own it can (TakeBack), and one words the box from the account
// (Tell).
class OwnAccount
{
public:
    // fd: the file, as `before` found it; copy: the new contents, read against what the file holds;
    // oldEnd: the old file's last block, read before anything was written past it.
    void Start(int fd, int copy, const struct stat &before, const OldEnd &oldEnd, off_t block);
    // The save's own call (a reservation that sets the length) made the file `length` bytes long: what
    // lies past the length it left before reads as zeros, and is its own.
    void Grew(off_t length);
    off_t Left() const { return m_left; }
    // Whether the file is as long as the save left it, looked at now: where not, another program
    // changed it, which the account keeps.
    bool AsLeft();
    // n bytes of buf (bytes [from, from + n) of the new contents; null: zeros, at most kChunk) written at
    // the file's end as it is at each write, so that where they land shows whether another program moved
    // it. Where the kernel or the disk refuses such a write, at the length looked at just before. With
    // goOn, a write that lands elsewhere is not the last: the rest follows it, and Moved is returned once
    // all is written.
    Landing Append(const char *buf, size_t n, off_t from, bool goOn = false);
    // The same for bytes [from, to) of the new contents, `piece` bytes a write.
    Landing AppendCopy(off_t from, off_t to, bool goOn = false, size_t piece = kChunk);
    // n bytes of buf (as for Append) written at `at`, just after a look showed the length the save left.
    Landing Put(const char *buf, size_t n, off_t from, off_t at);
    // The file's data synced (with whole, its metadata too). Where that fails, out records why: the disk
    // may hold none of what was written so far, and zeros in it are the save's.
    bool Synced(Outcome &out, bool whole = false);
    bool OthersSeen() const { return m_others; }
    // Room reserved past the file's end, up to `end`, given back by the take-back where it may.
    void Reserved(off_t end) { m_reservedEnd = std::max(m_reservedEnd, end); }
    // Finds, while the copy is there to read against, where the save's own bytes at the file's end begin:
    // the take-back cuts there where the file's length has not moved since.
    void Walk();
    // Takes back the save's own from the file's end, a length set only where the file is as long as
    // the save left it, and tells out what the file then holds. Room reserved past the end is given
    // back where no other program was seen, else told as kept (with keepRoom, always kept: a file that
    // takes nothing but appends). The old end is read again where the file is back at its old length.
    void TakeBack(Outcome &out, bool keepRoom = false);
    // Where the first `length` bytes of the new contents lie whole, landed in one run, or -1.
    off_t WholeAt(off_t length) const;
    // Another program's change, seen by the way itself, told with what the file holds as it is now,
    // taking nothing back.
    void TellChanged(Outcome &out);

private:
    struct Run
    {
        off_t at = 0;
        off_t from = 0; // of the new contents, or -1: zeros
        off_t length = 0;
        bool unsynced = false;
    };
    void Landed(off_t at, off_t from, off_t length, off_t left);
    void FindFailedLanding(const char *buf, size_t n, off_t from, off_t at);
    off_t OwnStart(off_t length);
    bool CutTo(off_t to, Outcome &out);
    void GiveBackRoom();
    void TellRoomKept(Outcome &out) const;
    void Tell(Outcome &out, off_t length);
    // Bytes of the save's own (contents or zeros) that lie below `end`.
    off_t OwnBelow(off_t end) const;
    bool OldEndChanged() const;

    int m_fd = -1;
    int m_copy = -1;
    off_t m_old = 0;
    off_t m_left = 0;
    off_t m_block = 4096;
    blkcnt_t m_blocks = 0; // the file's, before the save
    off_t m_reservedEnd = 0;
    off_t m_unseen = 0;    // bytes a failed write may have added that could not be read back
    off_t m_walkedAt = -1; // the length Walk found the save's own at the end of, or -1
    off_t m_walkedFrom = -1;
    bool m_others = false; // another program's change seen
    bool m_unsure = false; // a cut whose sync failed: the disk may hold any length up to the one left
    bool m_cut = false;    // the take-back set a length
    bool m_plain = false;  // the kernel refuses writes at the end: written at a looked-at length
    bool m_readable = false;
    Outcome::Window m_window = Outcome::Window::None;
    OldEnd m_oldEnd;
    std::vector<Run> m_runs;
};

// Whether [from, to) of fd reads as zeros: Not where a byte is not zero or the file ends first,
// Unread where the disk fails the read (its own error, never taken for another program's doing).
enum class Zeros { All, Not, Unread };
Zeros ReadsAsZeros(int fd, off_t from, off_t to);

// Whether the disk still records changes of fd: a journal that met a failure for another program's sync
// drops what it held (a cut with it) and then answers the file's syncs with success (ext4). A
// reservation over a byte below `below` that the file holds changes nothing, yet must be recorded:
// such a disk refuses it (EROFS, EIO). Any other refusal, or no such byte, tells nothing.
bool StillRecords(int fd, off_t below);
// Where the first hole of fd lies (its length where it has none); -1 where the disk does not say.
off_t FirstHole(int fd);
// The holes of fd below `end`, as [from, to), in order, as far as the disk shows them.
std::vector<std::pair<off_t, off_t>> HolesBelow(int fd, off_t end);
// A hash of each `block`-sized piece of [at, at + length) of fd, for a later check that those bytes
// are what a file holds; false, errno set, where they cannot be read.
// With withData, whether each piece holds a byte that is not zero.
bool HashBlocks(int fd, off_t at, off_t length, off_t block, std::vector<uint64_t> &hashes,
                std::vector<bool> *withData = nullptr);
// The hash HashBlocks keeps of one piece.
uint64_t BlockHash(const char *p, size_t n);
// Where the open file or folder fd lies now, as the kernel names it, where that path leads to it; ""
// where it has no name left, the kernel does not say, or the path leads elsewhere.
std::string PathNow(int fd);
// The name a file written in place is saved under, found in the folder it was opened in: a save says
// saved only where the name still leads to the file it wrote (another program may have renamed a new
// file over it meanwhile). The folder is held open, so that a folder renamed or moved meanwhile still
// finds its file.
class NameInFolder
{
public:
    NameInFolder() = default;
    ~NameInFolder();
    NameInFolder(const NameInFolder &) = delete;
    NameInFolder &operator=(const NameInFolder &) = delete;
    // The folder of `target` (links followed), opened now.
    void Open(const std::string &target);
    // Whether the name in that folder leads to the open file fd (true where the folder could not be
    // held or fd tells nothing). Where not, out says why: another file has the name (replaced), or
    // none has (gone: the file was moved, or its name removed; removed where it has no name left, and
    // where it is now where a path shows it).
    bool LeadsTo(int fd, Outcome &out) const;

private:
    int m_dir = -1;
    std::string m_name;
};
// Whether [at, at + length) of fd holds the bytes whose HashBlocks hashes are `want`, read back after
// the last sync. Where not, out says why: the disk failed the read (FileLeft::Unverified), or the
// bytes differ or end early, which is another program's doing (FileLeft::Changed).
bool HoldsBytes(int fd, off_t at, off_t length, off_t block, const std::vector<uint64_t> &want, Outcome &out);
// The file's length as its disk has it, not as the cache last saw it (a FUSE server is asked); -1
// where it cannot be read.
off_t LengthOnDisk(int fd);
// The file's length as the cache has it now; -1 where it cannot be read.
off_t LengthNow(int fd);
// False, EFBIG recorded, where the process may not make a file of `largest` bytes.
bool WithinSizeLimit(off_t largest, Outcome &out);
// What the disk of the open file fd says is free to this process, in bytes; -1 where it gives no count.
off_t FreeBytesOf(int fd);
// A save taken back that left the file as it was, but holding more blocks than `before`: those are
// told as room the disk kept.
void TellBlocksKept(int fd, const struct stat &before, Outcome &out);

class Way
{
public:
    virtual ~Way() = default;
    // The stream the caller writes the new contents to; null once finished.
    virtual std::FILE *File() const = 0;
    // The file written over from a staged copy (not a temporary renamed over it, nor written directly).
    virtual bool WritesOver() const { return false; }
    virtual StagedCopy::Place StagedIn() const { return StagedCopy::Place::None; }
    // The room, in bytes, that the new contents staged so far need on the file's disk where they must
    // wait in the file itself beside the old ones; 0 for a way that never needs that.
    virtual off_t RoomBesideTheOld() const { return 0; }
    // The new contents whole and ready to take the file's place; false, out says why, on a failure
    // (the caller then abandons).
    virtual bool Finish(Outcome &out) = 0;
    // After Finish: the new contents take the file's place.
    virtual bool Commit(Outcome &out) = 0;
    // Takes back what was done; the file keeps what it held unless out.left says otherwise.
    virtual void Abandon(Outcome &out) = 0;
};

// A temporary beside the file, made with the file's owner, group and extended attributes, takes its
// mode and access list when whole, then its name by one rename.
class RenameOver final : public Way
{
public:
    enum class Made { Temporary, NeedsInPlace, Failed };
    ~RenameOver() override { Drop(); }
    // oldFd: the file replaced, open, or -1 when there is none yet (it gets the rights a new file made
    // there gets). NeedsInPlace where the folder takes no new file or the temporary cannot take all
    // the file is (its owner, group, mode, access list or an extended attribute).
    Made Begin(const std::string &target, const char *prefix, int oldFd, bool append, Outcome &out);
    std::FILE *File() const override { return m_file; }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;

private:
    bool CopyOldContents(Outcome &out);
    void CloseOld();
    bool Drop();
    void SyncRemoval() const;
    std::string TempName() const;
    std::string TempPathNow() const;

    std::string m_target; // what the rename replaces: the path with its links followed
    std::string m_temp;
    int m_dir = -1; // the temporary's folder, held: a folder renamed meanwhile still finds it to remove
    std::FILE *m_file = nullptr;
    int m_oldFd = -1;      // the file replaced, whose rights the temporary takes when finished
    bool m_hadOld = false; // the file the rename replaces, as Begin found it
    dev_t m_oldDev = 0;
    ino_t m_oldIno = 0;
    dev_t m_tempDev = 0; // the temporary, as made
    ino_t m_tempIno = 0; // 0: not known
};

// What the ways that write the file where it lies share: the open file and the name it is saved under,
// its new contents staged whole before it changes, and the account of the save's own writes there.
class InPlaceWay : public Way
{
public:
    ~InPlaceWay() override;
    std::FILE *File() const override { return m_copy.Stream(); }

protected:
    // Takes the open file (fd), saved under `target`.
    void Take(int fd, const std::string &target);
    // The same, and its new contents staged (off the file's disk with offDisk); false, out says why,
    // where no place takes them.
    bool Stage(int fd, const std::string &target, const char *prefix, bool offDisk, Outcome &out);
    // The staged copy closed and synced, the file as it is now and its old end read: false, out says why.
    bool CloseCopy(Outcome &out);
    // The new contents' hashes, read from the copy, for the judge after the last sync.
    bool HashNewContents(Outcome &out);
    // What the disk says is free to this process, in bytes; -1 where it gives no count.
    off_t FreeBytes() const { return FreeBytesOf(m_fd); }
    void CloseFile();

    NameInFolder m_name; // the name the file is saved under (links followed), in its folder
    int m_fd = -1;
    struct stat m_before
    {
    }; // the file as Finish found it
    StagedCopy m_copy;
    off_t m_block = 4096;              // the disk's
    off_t m_length = 0;                // of the new contents
    OldEnd m_oldEnd;                   // of the old file, as Finish found it
    bool m_readBack = false;           // the file can be read back (the user may read it)
    OwnAccount m_account;              // of what the save wrote past the old end
    std::vector<uint64_t> m_newHashes; // of the new contents, by block
    std::vector<bool> m_newData;       // of each block of the new contents: it holds a byte not zero
};

// What the two ways of writing a file over in place share besides: the disk's room, the file's time
// and the last step's cut and judge.
class OverWay : public InPlaceWay
{
public:
    bool WritesOver() const override { return true; }
    StagedCopy::Place StagedIn() const override { return m_copy.Where(); }

protected:
    // Whether the disk says it has fewer than `bytes` free. A disk that gives no count is asked.
    bool PlainlyTooLittleRoom(unsigned long long bytes) const;
    // The file's modification time set back to what it was; told where it cannot be.
    void SetTimeBack(Outcome &out);
    // The staged copy removed, the file cut to the new contents' length and synced, then judged by what
    // it holds: the new contents' length and bytes (another program may have cut or written it
    // meanwhile), and the name still leading to it; closed where saved. False, out says what the file
    // holds. `left`: the length the save left it before the cut.
    bool CutToNewLength(off_t left, Outcome &out);
    // Whether the file's length has left [least, most], what the save can have left, looked at just
    // before a call that may set it: where so, another program cut or lengthened it, which is told once
    // what was written is synced (`lost`: a sync already failed, so the disk may hold old and new bytes
    // both), or, after a refused clone (`refused`), as the length's doing rather than the disk's.
    bool LengthMoved(off_t least, off_t most, Outcome &out, int lost = 0, bool refused = false);
    bool HoleWhereNewDataWas() const;
};

// The file written over where its blocks lie, once its new contents are whole in a staged copy:
// Finish takes the room for them on the file's disk (reserved, holes filled, the part past the old end
// written) and syncs it, and only Commit writes over old bytes. Abandon takes back what was done before
// Commit's first write, as far as it is still this save's own: nothing another program cut, wrote or
// appended meanwhile is cut, punched or written over.
class WriteOver final : public OverWay
{
public:
    ~WriteOver() override;
    // Takes the open file (fd) and stages its new contents; false, out says why, where no place does.
    // untrusted: a FUSE disk, whose room is taken by writing and which holds no staged copy.
    bool Begin(int fd, const std::string &target, const char *prefix, bool untrusted, Outcome &out);
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;

private:
    bool TakeRoom(Outcome &out);
    bool TryWritingOver(Outcome &out);
    bool WriteTail(Outcome &out);
    bool WriteHead(Outcome &out);
    unsigned long long NeedBlocks() const;
    void GiveBack(Outcome &out);
    void FindHoles(off_t end);
    bool FillHoles(Outcome &out);

    std::vector<std::pair<off_t, off_t>> m_holes; // of the old file, below the new length
    bool m_holesUnknown = false;                  // the file may hold holes that cannot be found
    bool m_untrusted = false;
    bool m_tail = false; // the file was written past its old end: cut back when taken back
    bool m_took = false; // room was asked of the disk, or holes filled: given back when taken back
};

// The file on a disk that copies on write: its new contents wait in a file of their own on that disk,
// synced, and take the place of the old ones by one clone of their blocks. Until the clone nothing of
// the old file changes, and a refusal drops that file: removing a file is what such a disk can always
// do, where cutting one back may need room it no longer has. The new contents wait past the old end
// of the file itself instead, but only where the disk's room plainly covers them and in room reserved
// before anything is written there, where no file can be made on the disk (a folder that takes none,
// and no folder of the user's own there), where the copy lies in another subvolume (whose quota group
// a clone into the file would pass by) and where the disk refuses to clone the copy into the file.
// Old bytes never change but by a clone.
class CloneOver final : public OverWay
{
public:
    enum class Made { Staged, DoesNotClone, Failed };
    ~CloneOver() override;
    // trial: the disk's kind does not tell whether it clones; a trial clone in the staged copy does
    // (a trial dedupe within the file where no copy can be made on its disk), and DoesNotClone
    // (nothing made) where it fails.
    Made Begin(int fd, const std::string &target, const char *prefix, bool trial, Outcome &out);
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;
    off_t RoomBesideTheOld() const override;

private:
    bool TrialClone();
    bool TrialDedupe();
    bool ReadFreeBefore(bool copyWhole);
    bool StageInFile(Outcome &out);
    off_t InFileAt() const;
    bool HashOldBlocks(Outcome &out);
    FileLeft JudgeClone(int from, off_t fromAt) const;
    FileLeft JudgeUnread(int error, int from) const;
    bool OutsideFilesSubvolume() const;
    bool WaitInFile(Outcome &out);
    bool PutWaiting(off_t from, off_t to, bool zeros, Outcome &out);
    off_t KeptOfFile(bool staged) const;

    off_t SizeWhileStaged() const;
    bool StillWaiting(Outcome &out);

    std::vector<uint64_t> m_oldHashes; // of the old blocks a clone replaces
    bool m_onDisk = false;             // the staged copy lies on the file's disk
    bool m_alwaysCopies = false;       // every write takes new blocks (btrfs), not only shared ones
    bool m_mayWaitInFile = false;      // readable, on a disk known to clone (not by a trial alone)
    off_t m_inFileAt = 0;              // where the new contents wait in the file itself, or 0
    off_t m_freeBefore = -1;           // the disk's free room before the save took any, or -1
    off_t m_freeWithCopy = -1;         // the same with the whole copy on it, or -1
    off_t m_freeAtStart = -1;          // the same when the copy was made on it, before any was written
};

// The file written as the bytes come: a device, which keeps what it took.
class WriteDirect final : public Way
{
public:
    ~WriteDirect() override;
    bool Begin(int fd, Outcome &out);
    std::FILE *File() const override { return m_file; }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &) override { return true; }
    void Abandon(Outcome &out) override;

private:
    std::FILE *m_file = nullptr;
    bool m_regular = false;
};

// An append in place, to a file that takes nothing but appends (chattr +a), which no rename replaces and
// no cut takes back, or to one a rename would change (other hard links, a folder that takes no new
// file): the new bytes wait whole in a staged copy off the file's disk, Finish reserves the room for
// them past the file's end and syncs it, and only Commit appends them. A full disk or a quota refuses
// the save before the file changes. Another program may append to the file meanwhile: the save finds
// its lines where its writes put them, judges them there, and removes nothing but its own bytes (cut
// back only where they are the file's last, room given back only where it appended nothing and only
// past the file's end). Saved only where, after the sync, the lines lie whole where they landed and
// the name in the file's folder still leads to the file.
class AppendOnly final : public InPlaceWay
{
public:
    ~AppendOnly() override;
    // Takes the file open for appending (fd) and stages its new bytes; false, out says why, where no
    // place does. onlyAppends: the file takes nothing but appends.
    bool Begin(int fd, const std::string &target, const char *prefix, bool onlyAppends, Outcome &out);
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;

private:
    off_t RoomNeeded(off_t need) const;
    bool RefuseForRoom(int error, off_t need, bool asked, Outcome &out);
    bool HoldsTheAppend(Outcome &out);

    off_t m_need = 0; // the new blocks past the old end, in bytes
    bool m_onlyAppends = false;
    bool m_reserved = false;  // room was reserved past the end: given back, or told where it stays taken
    bool m_appending = false; // bytes of this save may be in the file and are not yet judged
};

} // namespace zn::replace
