// Replacing a file safely: the new contents go to a temporary beside it, made with mkstemp in the
// same folder, and take the file's name by one rename only once they are whole and on the disk. A
// write that fails (a full disk, a file-size limit) leaves the old file as it was and no temporary.
// The replaced file stays what the user made it: its owner, group, mode, access list and extended
// attributes, its links. Where a rename cannot keep that, the file is written in place, but only once
// the new contents are whole elsewhere and the disk has given the room for them: a failure before
// that last step changes nothing.
#pragma once

#include "platform/replace_ways.h"
#include "platform/staged_copy.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zn {

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode();

// Why a file could not be written, in the user's words ("No space left on the disk", "Your disk quota
// is used up", "No such folder", "Permission denied", ...), from the errno of the failure. ESPIPE stands for
// a pipe or a socket at the name, which no save writes into.
std::string WriteFailureReason(int error);
// The lines a box adds after its own first line when a file was not saved: the file, the reason and
// what the disk holds.
std::string NotSavedText(const std::string &path, int error, FileLeft left = FileLeft::AsItWas);
std::string NotSavedText(const std::string &path, const replace::Outcome &out);
// "<path> keeps what it held." for a file of a save refused over another file, with what the disk kept
// of it (room, temporaries, a modification time).
std::string KeepsWhatItHeldText(const std::string &path, const replace::Outcome &out);

// Replaces the file at path with text, or adds text at its end when appending (a missing file counts
// as empty). Returns "" when saved, else the NotSavedText lines of the failure.
std::string ReplaceFileWithText(const std::string &path, const std::string &text, bool append);

class FileReplacement
{
public:
    // What the new contents start from.
    enum class Start { Empty, OldContents };

    FileReplacement();
    // Begin(path) at once.
    explicit FileReplacement(const std::string &path, const char *prefix = "~zn");
    // A replacement never committed is abandoned: the temporary goes, the file stays.
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Opens the new contents for writing (binary; the stream seeks and reads back too). False, with
    // Error() set, when the file may not be written (EACCES), a loop of links (ELOOP), a folder
    // (EISDIR) or a pipe or a socket (ESPIPE, found without waiting for a reader) has its name, or no
    // file can be made there. A link to a file is followed (the file is replaced, the link kept); a
    // dangling link's file is made where it points.
    // The new contents go to "<folder of the file><prefix>XXXXXX", which takes the old file's owner,
    // group, mode, access list and extended attributes (a new file's rights when there is none), and
    // is renamed over the file. The file itself is written (InPlace) when it has other hard links,
    // when its folder takes no new file and when the temporary cannot take one of those. In place the new
    // contents are still made whole first, in a staged copy (beside the file where its folder takes one, else
    // in the user's temporary folder, else in memory; a place that fills hands the copy to the next); Finish
    // takes the room for them on the file's disk and Commit writes them over the old ones and cuts the
    // file to their length. An append in place writes at the file's end and is taken back if it fails;
    // a device takes the bytes as they come. A file written where it lies is locked meanwhile: another
    // save of it is refused at once, the file untouched. A file that takes nothing but appends (chattr +a)
    // takes an append once it is whole and its room is reserved, and refuses, saying why, any other save.
    bool Begin(const std::string &path, const char *prefix = "~zn", Start start = Start::Empty);
    bool Active() const { return m_way != nullptr; }
    // The file is written over in place from a staged copy.
    bool InPlace() const;
    // Where the new contents of a file written over in place wait (None for the other ways).
    StagedCopy::Place StagedIn() const;
    const std::string &Path() const { return m_path; }
    // The open new contents; null once finished or when Begin failed.
    std::FILE *File() const;
    // Records a failed write of the caller (its errno); Finish and Commit then fail.
    void Fail(int error);
    int Error() const;
    // After a failure: true when the file may no longer hold what it held (it failed while written
    // over in place, an append could not be taken back, or the disk failed to record the rename).
    bool Changed() const;
    // The whole failure, for a box that tells it for another file of the same save (a sequence refused
    // over its header).
    const replace::Outcome &Outcome() const { return m_out; }
    // NotSavedText for this file and its failure.
    std::string NotSavedText() const;
    // The same for a save of this file and `other` together (a sequence and its header): where the
    // other no longer holds what it held, it is named too, with what it holds, and this file is said
    // to be as it was rather than the disk unchanged.
    std::string NotSavedTextWith(const FileReplacement &other) const;
    // The room, in bytes, its new contents need on the file's disk where they must wait in the file
    // itself beside the old ones (a save written over on a disk that copies on write); 0 elsewhere.
    off_t RoomBesideTheOld() const { return m_way ? m_way->RoomBesideTheOld() : 0; }
    // Bytes of the disk that a refused save took and could not give back.
    off_t RoomKept() const { return m_out.roomKept; }
    // The temporaries of this replacement that the disk would not remove, by their paths.
    const std::vector<std::string> &Strays() const { return m_out.strays; }
    // Counts in this file's failure the room another replacement, abandoned with it, left taken, and the
    // temporaries it left (a sequence and its header are one save).
    void AddRoomKept(const FileReplacement &other)
    {
        m_out.roomKept += other.m_out.roomKept;
        m_out.strays.insert(m_out.strays.end(), other.m_out.strays.begin(), other.m_out.strays.end());
    }

    // Makes the new contents whole and syncs them to the disk, leaving a temporary under its temporary
    // name (so that several files can be made whole before any takes its place); in place, takes the
    // room for them on the file's disk, within the process's file-size limit, in a way Abandon gives
    // back. False, the replacement abandoned, on any failure.
    bool Finish();
    // Finish, then rename over the path and sync its folder (in place: write the new contents over the
    // old ones). False, the replacement abandoned, on any failure.
    bool Commit();
    // Takes back what was done: the temporary goes, room taken on the disk is given back, an append
    // in place is cut back; the file at the path keeps what it held. Only a Commit that failed while
    // writing over the file, or whose rename the disk failed to record, leaves it changed.
    void Abandon();

private:
    bool Refuse(int error);
    bool Busy(int fd);
    bool BeginDirect(int fd);
    bool BeginAppendOnly(int fd, const std::string &target, const char *prefix, bool onlyAppends);
    bool BeginInPlace(int fd, const std::string &target, const char *prefix, off_t size);

    std::string m_path;
    std::unique_ptr<replace::Way> m_way;
    replace::Outcome m_out;
    bool m_finished = false;
};

} // namespace zn
