// Replacing a file safely: the new contents go to a temporary beside it, made with mkstemp in the
// same folder, and take the file's name by one rename only once they are whole and on the disk. A
// write that fails (a full disk, a file-size limit) leaves the old file as it was and no temporary.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace zn {

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode();

// Why a file could not be written, in the user's words ("No space left on the disk", "No such
// folder", "Permission denied", ...), from the errno of the failure.
std::string WriteFailureReason(int error);
// The lines a box adds after its own first line when a file was not saved: the file, the reason and
// that the disk holds what it held before.
std::string NotSavedText(const std::string &path, int error);

// Replaces the file at path with text, or with its old contents followed by text when appending (a
// missing file counts as empty). Returns 0, or the errno of the failure, the file then untouched.
int ReplaceFileWithText(const std::string &path, const std::string &text, bool append);

class FileReplacement
{
public:
    FileReplacement() = default;
    // Begin(path) at once.
    explicit FileReplacement(const std::string &path, const char *prefix = "~zn") { Begin(path, prefix); }
    // A replacement never committed is abandoned: the temporary goes, the file stays.
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Makes the temporary "<folder of path><prefix>XXXXXX", open for writing (binary), with the mode
    // of a new file. False, with Error() set, when the folder takes no new file. A link to a file is
    // followed (the file is replaced, the link kept); a device or pipe is opened and written directly.
    bool Begin(const std::string &path, const char *prefix = "~zn");
    bool Active() const { return !m_temp.empty(); }
    const std::string &Path() const { return m_path; }
    const std::string &TempPath() const { return m_temp; }
    // The open temporary; null once closed (CloseFile, Finish) or when Begin failed.
    std::FILE *File() const { return m_file; }
    // Closes the stream for a writer that opens the temporary by its name (a library that takes a
    // path). A failed close is remembered.
    void CloseFile();
    // Records a failed write of the caller (its errno); Finish and Commit then fail.
    void Fail(int error);
    int Error() const { return m_error; }

    // Flushes and closes the temporary and syncs it to the disk, leaving it under its temporary name
    // (so that several files can be made whole before any takes its place). False, the temporary
    // removed, on any failure.
    bool Finish();
    // Finish, then rename over the path. False, the temporary removed and the old file untouched,
    // on any failure.
    bool Commit();
    // Removes the temporary; nothing happens to the file at the path.
    void Abandon();

private:
    void Record(int error);

    std::string m_path;
    std::string m_target; // the path with a final link followed: what the rename replaces
    std::string m_temp;   // the target itself when that is a device or a pipe (written directly)
    std::FILE *m_file = nullptr;
    int m_error = 0;
    bool m_finished = false;
    bool m_direct = false;
};

} // namespace zn
