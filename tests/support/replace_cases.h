// Saving over a file as an ordinary user: one table of what a file and its folder may be (its mode,
// its owner and group, links to it, a folder that takes no new file), each case set up in a scratch
// folder, saved over by the writer under test with the rights of an ordinary user, and read back: was
// it saved, how (renamed or written in place), the mode and links after, and the box.
#pragma once

#include "platform/messages.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zntest {

// Runs fn in a child process with an ordinary user's rights and returns what it returned. When the
// tests run as root (as CI runs them) the child drops to uid and gid 65534 first; an ordinary user
// runs it as itself. A child that cannot drop its rights or ends abnormally gives "child failed: ...".
// onceForked runs here, in the parent, as soon as the child is forked, and before its word is read:
// the place to start a thread that works beside the child (another program answering a call the child
// holds). A thread started just before the fork may still be starting as the process forks, holding
// locks of the allocator (the address sanitizer's too), which the child then inherits held and waits
// on for good at its own first thread or allocation.
std::string RunAsOrdinaryUser(const std::function<std::string()> &fn,
                              const std::function<void()> &onceForked = {});
// The same in a child that keeps the rights of the tests.
std::string RunInChild(const std::function<std::string()> &fn, const std::function<void()> &onceForked = {});
// The user RunAsOrdinaryUser runs as.
uid_t OrdinaryUid();
gid_t OrdinaryGid();
// A sequence's pair, "x.yuv" holding "old" and "x.hdr" holding "hdr", in a new folder `dir` (ending
// with '/') of the ordinary user that takes no new file: a save of either is written in place. False
// where it cannot be made.
bool MakeSequencePairInLockedFolder(const std::string &dir);

// Message boxes as one string for the pipe of RunAsOrdinaryUser: kBoxSeparator between boxes.
constexpr char kBoxSeparator = '\x1e';
std::string JoinBoxes(const std::vector<std::string> &texts);
std::vector<std::string> SplitBoxes(const std::string &joined);

// While it lives, every message box first notes what a folder holds at the moment it shows (then the
// handler before it answers): a temporary must be gone before a failure's box shows.
class FolderWhenBoxShows
{
public:
    explicit FolderWhenBoxShows(std::string dir);
    ~FolderWhenBoxShows();
    FolderWhenBoxShows(const FolderWhenBoxShows &) = delete;
    FolderWhenBoxShows &operator=(const FolderWhenBoxShows &) = delete;
    // The names in the folder at each box, in the order the boxes showed.
    const std::vector<std::vector<std::string>> &Seen() const { return m_seen; }
    // The names at any box that start with '~' (a temporary of a save).
    std::vector<std::string> Temporaries() const;

private:
    std::string m_dir;
    std::vector<std::vector<std::string>> m_seen;
    zn::MessageHandler m_previous;
};

struct ReplaceWriter
{
    std::string name;
    std::string file; // the name saved to, in the case's folder (its extension picks the format)
    std::string side; // a file the save also replaces beside it (a sequence's header), or ""
    bool append = false;
    // Saves to the path; runs in the child and returns the boxes it showed, joined.
    std::function<std::string(const std::string &path)> save;
};

// Runs every case of the table through the writer and checks each outcome (gtest expectations).
// Prints the table as it was found. Cases that need a file of another user run only as root. A pipe
// or a socket at the name must be refused at once: a save still waiting after 20 s fails the case.
void RunReplaceCases(const ReplaceWriter &writer);

// Runs every case of the table that is written in place (and the dangling link) with a full disk and
// with a file-size limit below the old file's length, and checks that each save fails without a
// trace: the old contents byte-identical under every name (a dangling link dangles again), one box
// naming the file and the reason and saying nothing on the disk was changed, no temporary left in
// the folder or in the user's temporary folder. The full disk is a small tmpfs filled to the last
// block, mounted in a mount namespace of a child of root's; where none can be mounted a file-size
// limit at the old file's length stands for it. The writer's new contents must be larger than a
// memory page (4 KiB), so that the old file's block cannot hold them: checked first.
void RunFailingReplaceCases(const ReplaceWriter &writer);

} // namespace zntest
