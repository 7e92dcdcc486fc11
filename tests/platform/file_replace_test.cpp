// The one mechanism every save replaces a file with, run as an ordinary user over the table of files
// and folders a user may have made (support/replace_cases), and what it does when it writes in place:
// the file changes only as bytes are written, is cut where they end, and an append is taken back.
#include "platform/file_replace.h"
#include "support/file_size_limit.h"
#include "support/replace_cases.h"
#include "support/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

std::string Save(zn::FileReplacement &file, const std::string &text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size())
        file.Fail(errno);
    return file.Commit() ? std::string() : file.NotSavedText();
}

// A folder of the ordinary user holding `name` with `old` in it, then locked (0555): the file can
// only be written in place.
std::string LockedFolderWith(const zntest::ScratchDir &dir, const std::string &name, const Bytes &old)
{
    const std::string folder = dir.File(name + ".folder/");
    EXPECT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(zntest::WriteFileBytes(folder + name, old));
    EXPECT_EQ(chown(folder.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    EXPECT_EQ(chown((folder + name).c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
    return folder + name;
}

} // namespace

TEST(FileReplacement, TheTableOfFilesAUserMayHave)
{
    zntest::RunReplaceCases(
        {"The replacement (FileReplacement)", "x.dat", "", false, [](const std::string &path) {
             zn::FileReplacement file;
             return file.Begin(path) ? Save(file, "new contents\n") : file.NotSavedText();
         }});
}

TEST(FileReplacement, TheTableOfFilesAUserMayHaveAppendedTo)
{
    zntest::RunReplaceCases(
        {"An append (ReplaceFileWithText)", "x.txt", "", true,
         [](const std::string &path) { return zn::ReplaceFileWithText(path, "a report\n", true); }});
}

// In place the file keeps its bytes until new ones are written: a replacement abandoned before any
// write leaves it whole, one that writes less leaves no old tail behind the new contents.
TEST(FileReplacement, InPlaceTheFileChangesOnlyAsItIsWritten)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        std::string r;
        {
            zn::FileReplacement file;
            r += file.Begin(path) && file.InPlace() ? "began in place;" : "no;";
        } // abandoned unwritten
        r += zntest::ReadFileBytes(path) == old ? "kept;" : "changed;";
        zn::FileReplacement file;
        if (file.Begin(path))
            r += Save(file, "short");
        return r;
    });
    EXPECT_EQ(out, "began in place;kept;");
    EXPECT_EQ(zntest::ReadFileBytes(path), (Bytes{'s', 'h', 'o', 'r', 't'}));
    chmod(dir.File("x.dat.folder").c_str(), 0755);
}

// A write that fails in place (a file-size limit, as a full disk) leaves the new bytes written up to
// the failure and nothing of the old ones after them, and the box says so; an append that fails is
// taken back whole.
TEST(FileReplacement, AFailureInPlaceIsToldAndAnAppendIsTakenBack)
{
    zntest::ScratchDir dir;
    const Bytes old(3000, 'o');
    const std::string path = LockedFolderWith(dir, "x.dat", old);
    std::string out = zntest::RunAsOrdinaryUser([&] {
        zntest::FileSizeLimit limit(1000);
        zn::FileReplacement file;
        return file.Begin(path) ? Save(file, std::string(5000, 'n')) : file.NotSavedText();
    });
    EXPECT_EQ(out, path + " was not saved whole.\r\n" + zn::WriteFailureReason(EFBIG) +
                       ". It was written in place and holds only what was written before the failure.");
    EXPECT_EQ(zntest::ReadFileBytes(path), Bytes(1000, 'n'));

    chmod(dir.File("x.dat.folder").c_str(), 0755);
    const std::string report = LockedFolderWith(dir, "x.txt", Bytes(500, 'r'));
    out = zntest::RunAsOrdinaryUser([&] {
        zntest::FileSizeLimit limit(600);
        return zn::ReplaceFileWithText(report, std::string(1000, 'a'), true);
    });
    EXPECT_EQ(out, zn::NotSavedText(report, EFBIG));
    EXPECT_EQ(zntest::ReadFileBytes(report), Bytes(500, 'r'));
    chmod(dir.File("x.txt.folder").c_str(), 0755);
}

// A dangling link's file is made through the link; a replacement abandoned before any write removes
// it again, so the link dangles as it did.
TEST(FileReplacement, AnAbandonedSaveThroughADanglingLinkMakesNothing)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(symlink("made.dat", dir.File("x.dat").c_str()), 0);
    {
        zn::FileReplacement file;
        ASSERT_TRUE(file.Begin(dir.File("x.dat")));
        EXPECT_TRUE(file.InPlace());
        EXPECT_TRUE(zntest::ReadFileBytes(dir.File("made.dat")).empty());
    }
    EXPECT_EQ(zntest::FolderNames(dir.Path()), std::vector<std::string>{"x.dat"});
    zn::FileReplacement file;
    ASSERT_TRUE(file.Begin(dir.File("x.dat")));
    EXPECT_EQ(Save(file, "made"), "");
    EXPECT_EQ(zntest::ReadFileBytes(dir.File("made.dat")), (Bytes{'m', 'a', 'd', 'e'}));
    struct stat st
    {
    };
    ASSERT_EQ(lstat(dir.File("x.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
