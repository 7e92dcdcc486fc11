// Saving in place on real small disks: ext2, which takes no room ahead of a write (no fallocate), and
// ext4, which does, each a file system image loop-mounted in a mount namespace of a child of root's.
// The free room is swept across the edge where the new contents stop fitting, and every outcome must
// be whole: the old contents or the new ones under every name, never a cut or mixed file.
#pragma once

#include "support/replace_cases.h"

namespace zntest {

// Runs the writer (whose new contents must be several disk blocks long) over files written in place
// (a file with a second hard link, a writable file in a folder that takes no new file) on an ext2 and
// an ext4 disk, one mount each, as the ordinary user with a temporary folder of its own off the disk:
//  - the free room swept from none to a little more than the new and the old contents together (or
//    than the new contents twice, less the old), the old file a little shorter, a little longer and
//    much shorter than the new one: each save ends saved (no box) or refused (one box, the disk's free
//    room as before), with nothing cut, mixed or left behind, and at the top it is saved;
//  - ext4 with less room than the new contents need: refused, the free room as before;
//  - the user's temporary folder on a full tmpfs, the disk with room: saved;
//  - a hard-linked file whose new contents fit in its old blocks, the disk nearly full: saved.
// Prints one table row per save. Needs root, mkfs.ext2, mkfs.ext4, mount and loop devices: without
// them the test is skipped, and fails under CI.
void RunSmallDiskCases(const ReplaceWriter &writer);

} // namespace zntest
