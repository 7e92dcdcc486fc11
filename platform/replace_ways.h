// The three ways a save replaces a file, each with its own failure handling: a temporary renamed over
// the file (the usual way), the file written over from a staged copy (where a rename would change what
// the file is), and the file written directly (a device, an append in place). FileReplacement picks
// one at Begin and speaks for it.
#pragma once

#include "platform/file_replace.h"
#include "platform/staged_copy.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace zn::replace {

class Way
{
public:
    virtual ~Way() = default;
    // The stream the caller writes the new contents to; null once finished.
    virtual std::FILE *File() const = 0;
    virtual bool InPlace() const = 0;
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
    bool InPlace() const override { return false; }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &) override { Drop(); }

private:
    bool CopyOldContents(Outcome &out);
    void Drop();

    std::string m_target; // what the rename replaces: the path with its links followed
    std::string m_temp;
    std::FILE *m_file = nullptr;
    mode_t m_mode = 0; // taken by the temporary when finished; private until then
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
    bool InPlace() const override { return true; }
    StagedCopy::Place StagedIn() const override { return m_copy.Where(); }
    bool Finish(Outcome &out) override;
    bool Commit(Outcome &out) override;
    void Abandon(Outcome &out) override;

private:
    bool TakeRoom(Outcome &out);
    bool PlainlyTooLittleRoom() const;
    void GiveBack(Outcome &out);
    void FindHoles(off_t end);
    bool FillHoles(Outcome &out);
    bool CopyToFile(off_t from, off_t to, Outcome &out, off_t *reached = nullptr);

    int m_fd = -1;
    struct stat m_before
    {
    }; // the file as Finish found it
    StagedCopy m_copy;
    off_t m_length = 0;
    std::vector<std::pair<off_t, off_t>> m_holes; // of the old file, below the new length
    bool m_tail = false;      // the part past the old end is written: cut off again when taken back
    bool m_allocated = false; // the disk was asked for room: given back when taken back
};

// The file written as the bytes come: a device, or an append in place (cut back to its old length
// when it fails).
class WriteDirect final : public Way
{
public:
    ~WriteDirect() override;
    bool Begin(int fd, bool append, Outcome &out);
    std::FILE *File() const override { return m_file; }
    bool InPlace() const override { return true; }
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
