// Saving over a file that carries what its user set on it besides its mode: an access list (ACL)
// that lets a classmate write it while its group only reads, and an extended attribute of the user's.
// Each case is saved by the writer as the ordinary user on small real disks (ext4, xfs, btrfs and a
// tmpfs), read back after a remount by independent tools (getfacl, getfattr) and tried by the
// classmate and a member of the file's group in person.
#pragma once

#include "support/replace_cases.h"

namespace zntest {

// Runs the writer over each case on each disk, prints one row per save and checks (gtest
// expectations) that the file's access list, attributes and mode are as before, the classmate may
// still write it and the group may not, its contents are new, and the save went the way the case
// needs:
//  - the user's own single-name file (0640, the classmate named with read and write, a user.*
//    attribute): renamed over;
//  - the same with a security.* attribute root set, which a temporary cannot be given: in place;
//  - the same with a second hard link, in a folder the user cannot write (0555), and write-only
//    (0200), whose attribute the user cannot read to copy: in place;
//  - the same without an access list in a folder whose default list names the classmate: renamed
//    over, and the classmate gets no right to it;
//  - no file yet in a folder with a default list: made with the rights open() with mode 0666 gives a
//    file there (the kernel's own, read off a file the user makes beside it).
// A writer with a file beside (a sequence's header) has both set up alike and both checked. Needs
// root, mkfs.ext4, mkfs.xfs, mkfs.btrfs, loop devices, setfacl, getfacl, setfattr, getfattr and setpriv:
// without them it is skipped, and fails under CI.
void RunKeptRightsCases(const ReplaceWriter &writer);

} // namespace zntest
