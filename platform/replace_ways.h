// The three ways a save replaces a file, each with its own failure handling: a temporary renamed over
// the file (the usual way), the file written over from a staged copy (where a rename would change what
// the file is), and the file written directly (a device, an append in place). FileReplacement picks
// one at Begin and speaks for it.
#pragma once

#include "platform/staged_copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace zn {

// What a failed save left of the file: nothing changed; cut where the writing in place stopped; new
// and old contents together; or the whole new contents with more after them (a cut that failed).
enum class FileLeft { AsItWas, CutShort, Mixed, TooLong };

} // namespace zn

namespace zn::replace {

// How a replacement stands: the first failure's errno, what it left of the file, and what a disk
// would not give back of a refused save.
struct Outcome
{
    int error = 0;
    FileLeft left = FileLeft::AsItWas;
    off_t roomKept = 0;       // bytes of the disk that a refused save took and could not give back
    bool timeChanged = false; // the file's modification time could not be set back
    void Record(int e)
    {
        if (!error)
            error = e ? e : EIO;
    }
};

class Way
{
public:
    virtual ~Way() = default;
    // The stream the caller writes the new contents to; null once finished.
    virtual std::FILE *File() const = 0;
    // The file written over from a staged copy (not a temporary renamed over it, nor written directly).
    virtual bool WritesOver() const { return false; }
    virtual StagedCopy::Place StagedIn() const { return StagedCopy::Place::None; }
    // The new contents whole and ready to take the file's place; false, out says why, on a failure
    // (the caller then abandons).
    virtual bool Finish(Outcome &out) = 0;
    // After Finish: the new contents take the file's place.
    virtual bool Commit(Outcome &out) = 0;
    // Takes back what was done; the file keeps what it held unless out.left says otherwise.
    virtual void Abandon(Outcome &out) = 0;
};

// A temporary beside the file, made with the file's owner, group and mode, takes its name by one rename.
class RenameOver final : public Way
{
public:
    enum class Made { Temporary, NeedsInPlace, Failed };
    ~RenameOver() override { Drop(); }
    // old: the file replaced, or null when there is none yet (it gets a new file's mode). NeedsInPlace
    // where the folder takes no new file or the temporary cannot take the file's identity.
    Made Begin(const std::string &target, const char *prefix, const struct stat *old, bool append,
               Outcome &out);
    std::FILE *File() const override { return m_file; }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &) override { Drop(); }

private:
    bool CopyOldContents(Outcome &out);
    void Drop();

    std::string m_target; // what the rename replaces: the path with its links followed
    std::string m_temp;
    std::FILE *m_file = nullptr;
    mode_t m_mode = 0;     // taken by the temporary when finished; private until then
    bool m_hadOld = false; // the file the rename replaces, as Begin found it
    dev_t m_oldDev = 0;
    ino_t m_oldIno = 0;
};

// The file written over, in place, once its new contents are whole in a staged copy: Finish takes the
// room for them on the file's disk (reserved, and the part past the old end written), and only Commit
// writes over old bytes. Everything before Commit's first write is taken back by Abandon.
class WriteOver final : public Way
{
public:
    ~WriteOver() override;
    // Takes the open file (fd) and stages its new contents; false, out says why, where no place does.
    bool Begin(int fd, const std::string &target, const char *prefix, Outcome &out);
    std::FILE *File() const override { return m_copy.Stream(); }
    bool WritesOver() const override { return true; }
    StagedCopy::Place StagedIn() const override { return m_copy.Where(); }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;

private:
    // How the file's disk writes over old bytes: in place; to new blocks (btrfs, or blocks shared with
    // a copy), where the new contents are cloned over the old; or FUSE, whose answers about its room
    // are not promises.
    enum class Disk { InPlace, CopyOnWrite, Untrusted };

    bool TakeRoom(Outcome &out);
    bool TakeRoomToClone(Outcome &out);
    bool TryWritingOver(Outcome &out);
    off_t CloneAt() const;
    bool HashOldBlocks(Outcome &out);
    FileLeft JudgeClone() const;
    unsigned long long NeedBlocks() const;
    bool PlainlyTooLittleRoom(unsigned long long need) const;
    off_t FreeBytes() const;
    void GiveBack(Outcome &out);
    void FindHoles(off_t end);
    bool FillHoles(Outcome &out);
    bool CopyToFile(off_t from, off_t to, off_t shift, Outcome &out, off_t *reached = nullptr);
    bool CommitClone(Outcome &out);
    bool CutAndSync(Outcome &out);

    int m_fd = -1;
    struct stat m_before
    {
    }; // the file as Finish found it
    StagedCopy m_copy;
    Disk m_disk = Disk::InPlace;
    off_t m_block = 4096; // the disk's
    off_t m_length = 0;
    std::vector<std::pair<off_t, off_t>> m_holes; // of the old file, below the new length
    std::vector<uint64_t> m_oldHashes;            // of the old blocks a clone replaces
    off_t m_cloneAt = 0;         // where the new contents wait in the file for the clone, or 0
    off_t m_freeBefore = -1;     // the disk's free room before the clone way took any, or -1
    bool m_tail = false;         // the file was written past its old end: cut back when taken back
    bool m_allocated = false;    // the disk was asked for room: given back when taken back
    bool m_filled = false;       // holes were filled: punched again when taken back
    bool m_ownsTime = true;      // the process may set the file's modification time back
    bool m_knownToClone = false; // the disk clones without a trial
    bool m_alwaysCopies = false; // every write takes new blocks (btrfs), not only one over shared ones
};

// The file written as the bytes come: a device, or an append in place (cut back to its old length
// when it fails).
class WriteDirect final : public Way
{
public:
    ~WriteDirect() override;
    bool Begin(int fd, bool append, Outcome &out);
    std::FILE *File() const override { return m_file; }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &) override { return true; }
    void Abandon(Outcome &out) override;

private:
    std::FILE *m_file = nullptr;
    off_t m_before = 0;
    bool m_regular = false;
    bool m_append = false;
    bool m_finished = false;
};

} // namespace zn::replace
