// What a replaced file is besides its bytes, and how the temporary renamed over it takes that: owner
// and group, mode, access list (ACL) and extended attributes. The temporary stays private while it is
// written (0600, an access list's mask and others' entry emptied) and takes the file's exact rights
// only when whole, just before the rename; what it cannot take, it says at once, so that the file is
// written in place instead.
#pragma once

#include <string>
#include <sys/stat.h>

namespace zn::replace {

// Whether this process may give a file the owner and group of `old` (asked without making a file: a
// temporary made and dropped leaves a name behind on a FUSE disk).
bool MayTakeOwner(const struct stat &old);

// The temporary (fd, at tempPath) about to replace the old file (oldFd, at oldPath) takes its owner,
// group and extended attributes, and shows that it can take its mode and access list, all while it
// stays private. False where it cannot take one of them (a file of another user, a set-group-ID bit
// the user may not set, an attribute of a namespace the process may not set, a disk that refuses, an
// access list of a kind other than POSIX): the file must then be written in place.
bool TakeIdentityPrivately(int fd, const std::string &tempPath, int oldFd, const std::string &oldPath);

// The whole temporary takes the old file's exact mode and access list, as they are now; false, errno
// set, where it does not hold them afterwards.
bool TakeAccess(int fd, const std::string &tempPath, int oldFd, const std::string &oldPath);

// A whole temporary that makes a new file in `dir` takes the rights a file made there by open() with
// mode 0666 gets: the folder's default access list where it has one, else 0666 less the umask.
// False, errno set, where it does not hold them afterwards.
bool TakeNewFileAccess(int fd, const std::string &dir);

} // namespace zn::replace
