// Replacing a file safely: the new contents go to a temporary beside it, made with mkstemp in the
// same folder, and take the file's name by one rename only once they are whole and on the disk. A
// write that fails (a full disk, a file-size limit) leaves the old file as it was and no temporary.
// The replaced file stays what the user made it: its owner, group and mode, its links. Where a rename
// cannot keep that, the file is written in place, but only once the new contents are whole elsewhere
// and the disk has given the room for them: a failure before that last step changes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace zn {

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode();

// Why a file could not be written, in the user's words ("No space left on the disk", "No such
// folder", "Permission denied", ...), from the errno of the failure. ESPIPE stands for a pipe or a
// socket at the name, which no save writes into.
std::string WriteFailureReason(int error);
// The lines a box adds after its own first line when a file was not saved: the file, the reason and
// what the disk holds: what it held before, or, when the failure came while the file was written in
// place (changed), only the part written before it.
std::string NotSavedText(const std::string &path, int error, bool changed = false);

// Replaces the file at path with text, or adds text at its end when appending (a missing file counts
// as empty). Returns "" when saved, else the NotSavedText lines of the failure.
std::string ReplaceFileWithText(const std::string &path, const std::string &text, bool append);

class FileReplacement
{
public:
    // What the new contents start from.
    enum class Start { Empty, OldContents };

    FileReplacement() = default;
    // Begin(path) at once.
    explicit FileReplacement(const std::string &path, const char *prefix = "~zn") { Begin(path, prefix); }
    // A replacement never committed is abandoned: the temporary goes, the file stays.
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Opens the new contents for writing (binary). False, with Error() set, when the file may not be
    // written (EACCES), a loop of links (ELOOP), a folder (EISDIR) or a pipe or a socket (ESPIPE, found
    // without waiting for a reader) has its name, or no file can be made there. A link to a file is
    // followed (the file is replaced, the link kept).
    // The new contents go to "<folder of the file><prefix>XXXXXX", which takes the old file's owner,
    // group and mode (a new file's mode when there is none). The file itself is written (InPlace):
    // when it has other hard links, when its folder takes no new file, when the temporary cannot take
    // its owner, group or mode, and when the name is a dangling link (the file it names is made). In
    // place the new contents are still written first to a temporary (beside the file where its folder
    // takes one, else in the user's temporary folder, else in memory); Finish takes the room for them
    // on the file's disk and Commit writes them over the old ones and cuts the file to their length.
    // An append in place writes at the file's end and is taken back if it fails; a device takes the
    // bytes as they come.
    bool Begin(const std::string &path, const char *prefix = "~zn", Start start = Start::Empty);
    bool Active() const { return !m_temp.empty(); }
    bool InPlace() const { return m_inPlace; }
    const std::string &Path() const { return m_path; }
    // The name a writer that takes a path opens: the temporary (in place too), or a device itself.
    const std::string &TempPath() const { return m_temp; }
    // The open new contents; null once closed (CloseFile, Finish) or when Begin failed.
    std::FILE *File() const { return m_file; }
    // Closes the stream for a writer that opens TempPath by its name (a library that takes a path).
    // A failed close is remembered.
    void CloseFile();
    // Records a failed write of the caller (its errno); Finish and Commit then fail.
    void Fail(int error);
    int Error() const { return m_error; }
    // After a failure: true when the file no longer holds what it held (it failed while written in
    // place: only a device's failure in Commit's last step, or an append that could not be taken back).
    bool Changed() const { return m_changed; }
    // NotSavedText for this file and its failure.
    std::string NotSavedText() const { return zn::NotSavedText(m_path, m_error, m_changed); }

    // Flushes and closes the new contents and syncs them to the disk, leaving a temporary under its
    // temporary name (so that several files can be made whole before any takes its place); in place,
    // takes the room for them on the file's disk, within the process's file-size limit, the file
    // still as it was. False, the replacement abandoned, on any failure.
    bool Finish();
    // Finish, then rename over the path (in place: write the new contents over the old ones). False,
    // the replacement abandoned, on any failure.
    bool Commit();
    // Removes the temporary; the file at the path keeps what it held (an append in place is taken
    // back; a file made through a dangling link is removed). Only a Commit that failed while writing
    // in place leaves the file changed: cut where the writes stopped.
    void Abandon();

private:
    enum class Made { Temporary, InPlace, Failed };
    void Record(int error);
    Made MakeTemporary(const char *prefix, const struct stat *old);
    bool CopyOldContents();
    bool BeginInPlace(int fd, const char *prefix);
    bool Stage(const char *prefix);
    bool SettleAndSync(int fd);
    bool Reserve();
    bool WriteOver();
    void TakeBackInPlace();
    void Reset();

    std::string m_path;
    std::string m_target; // the path with its links followed: what the rename replaces
    std::string m_temp;   // the temporary (in place the staged new contents), or a device itself
    std::string m_staged; // in place: the staged contents' name to remove, "" when it has none
    std::string m_made;   // in place: a file made through a dangling link, removed unless saved whole
    std::FILE *m_file = nullptr;
    int m_fd = -1;      // in place: the file itself, written over by Commit
    int m_stageFd = -1; // in place: the staged contents, held open while a writer reopens them by name
    struct stat m_before
    {
    };                  // in place: the file as Begin found it
    mode_t m_mode = 0;  // the mode the temporary takes when finished
    off_t m_length = 0; // in place: the new contents' length, once finished
    int m_error = 0;
    bool m_finished = false;
    bool m_inPlace = false;
    bool m_regular = false; // in place: a regular file (not a device)
    bool m_append = false;
    bool m_reserved = false; // in place: Finish took room past what the file held
    bool m_changed = false;
};

} // namespace zn
