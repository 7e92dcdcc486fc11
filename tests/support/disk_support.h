// Small helpers of the tests that mount real disks: a box or a message as one table cell, how far two
// files agree, the loop devices still holding an image, a mount namespace of a child's own, and the
// disk programs found where root keeps them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zntest {

// Text as one cell of a printed table: line breaks become " / " or "/", a '|' becomes '!'.
std::string TableCell(std::string text);
// How many leading bytes a and b share.
size_t CommonPrefix(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);
// True while a loop device reads a file whose path starts with `prefix`.
bool LoopHolds(const std::string &prefix);
// The calling process (root's, with no other threads) gets a mount namespace of its own, with "/"
// private: what it mounts no other process sees, and goes with its end. False, errno set, if not.
bool MountsOfItsOwn();
// A program by name on PATH or in the system folders (mkfs and friends live in sbin); "" if none.
std::string FindProgram(const std::string &name);

} // namespace zntest
