// Replacing a file with a save that fails: the old file keeps every byte, no temporary is left in
// the folder, and one box names the file and the reason. The failures are real ones: a file-size
// limit (the system refuses bytes past it, root included, as a full disk does), a missing folder, a
// path that runs through a plain file, and a locked folder under the permissions of an ordinary user.
#include "image/cdib.h"
#include "image/yuv_frame.h"
#include "image/yuv_writer.h"
#include "platform/file_replace.h"
#include "platform/messages.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace failed_save_keeps_old_file_test {

namespace {

using Bytes = std::vector<unsigned char>;

// A grey picture of a given size; the seed makes pictures of one size differ.
void Paint(CDib &dib, int width, int height, int seed)
{
    dib.Create24(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < 3 * width; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>((r * 7 + c / 3 * 3 + seed) & 0xFF);
}

void SaveBmp(const std::string &path, int width, int height, int seed)
{
    CDib dib;
    Paint(dib, width, height, seed);
    dib.SaveDibFile(path);
}

void SaveTif(const std::string &path, int width, int height, int seed)
{
    CDib dib;
    Paint(dib, width, height, seed);
    dib.SaveTifFile(path, true);
}

// A decoder's output: frames of 32 x 32 written one by one, the header written when the writer goes.
// A writer that cannot be made says why to its caller (the decoder dialog shows the box): that errno.
int SaveSequence(const std::string &path, int frames, int seed)
{
    CYuvFileWriter w(path);
    if (!w.IsOpen())
        return w.OpenError();
    std::vector<uint8_t> y(32 * 32, static_cast<uint8_t>(seed)), u(16 * 16, 100), v(16 * 16, 150);
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    for (int f = 0; f < frames; ++f)
        w.SaveYUVFrame(32, 32, planes);
    return 0;
}

struct Writer
{
    const char *name;
    const char *file; // the name saved to
    const char *side; // a file written with it (the sequence's header), or null
    // Returns the errno a writer that could not start gives its caller instead of a box, else 0.
    std::function<int(const std::string &)> save;
};

const std::vector<Writer> &Writers()
{
    static const std::vector<Writer> writers = {
        {"BMP", "keep.bmp", nullptr, [](const std::string &p) { return SaveBmp(p, 64, 48, 9), 0; }},
        {"TIFF", "keep.tif", nullptr, [](const std::string &p) { return SaveTif(p, 64, 48, 9), 0; }},
        {"YUV sequence", "keep.yuv", "keep.hdr", [](const std::string &p) { return SaveSequence(p, 3, 9); }},
    };
    return writers;
}

// The files a writer leaves for a save of the same picture that works: the "old" files.
void SaveOld(const Writer &w, const std::string &dir)
{
    zn::MessageRecorder quiet;
    if (std::string(w.name) == "BMP")
        SaveBmp(dir + w.file, 40, 30, 1);
    else if (std::string(w.name) == "TIFF")
        SaveTif(dir + w.file, 40, 30, 1);
    else
        SaveSequence(dir + w.file, 1, 1);
    ASSERT_EQ(quiet.Count(), 0u) << quiet.Texts()[0];
}

struct Failure
{
    const char *name;
    const char *folder; // relative to the scratch folder; made before the save unless missing
    bool makeFolder;
    int error; // what the box must give as the reason
};

} // namespace

TEST(FailedSaveKeepsOldFile, EveryWriterAndEveryFailure)
{
    const Failure failures[] = {
        {"a file-size limit (a full disk)", "", false, EFBIG},
        {"a missing folder", "no/such/folder/", false, ENOENT},
        {"a path through a plain file", "plain.txt/", false, ENOTDIR},
        {"a locked folder", "locked/", true, EACCES},
    };
    for (const Writer &w : Writers()) {
        for (const Failure &f : failures) {
            SCOPED_TRACE(std::string(w.name) + " / " + f.name);
            zntest::ScratchDir dir;
            ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); // the way in is open to an ordinary user
            ASSERT_TRUE(zntest::WriteFileBytes(dir.File("plain.txt"), Bytes{'x'}));
            const std::string folder = dir.Path() + f.folder;
            if (f.makeFolder) {
                ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            }
            const bool hasOld = f.error == EFBIG || f.makeFolder;
            if (hasOld) {
                SaveOld(w, folder);
            }
            const std::vector<std::string> namesBefore = zntest::FolderNames(folder);
            const Bytes old = hasOld ? zntest::ReadFileBytes(folder + w.file) : Bytes{};
            const Bytes oldSide = hasOld && w.side ? zntest::ReadFileBytes(folder + w.side) : Bytes{};
            if (f.makeFolder) {
                ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
            }

            zn::MessageRecorder boxes;
            int notStarted = 0;
            if (f.error == EFBIG) {
                zntest::FileSizeLimit limit(1000); // each new file is larger than this
                notStarted = w.save(folder + w.file);
            } else if (f.error == EACCES) {
                zntest::FilePermissionsHold hold;
                ASSERT_TRUE(hold.Held());
                notStarted = w.save(folder + w.file);
            } else {
                notStarted = w.save(folder + w.file);
            }
            if (f.makeFolder)
                chmod(folder.c_str(), 0755); // so the scratch folder can be removed

            if (notStarted) {
                EXPECT_EQ(notStarted, f.error);
                EXPECT_EQ(boxes.Count(), 0u);
            } else {
                ASSERT_EQ(boxes.Count(), 1u);
                const std::string box = boxes.Texts()[0];
                EXPECT_NE(box.find(folder + w.file), std::string::npos) << box;
                EXPECT_NE(box.find(zn::WriteFailureReason(f.error)), std::string::npos) << box;
            }
            EXPECT_EQ(zntest::FolderNames(folder), namesBefore) << "a temporary was left, or a file made";
            if (hasOld) {
                EXPECT_EQ(zntest::ReadFileBytes(folder + w.file), old);
                if (w.side) {
                    EXPECT_EQ(zntest::ReadFileBytes(folder + w.side), oldSide);
                }
            }
        }
    }
}

// A save that works replaces the old file whole and keeps its mode (a private 0600 stays private,
// whatever the umask), and a link to the file stays a link to the new picture. A new file gets the
// mode a new file gets: 0666 less the umask, not mkstemp's private 0600.
TEST(FailedSaveKeepsOldFile, ASaveThatWorksReplacesTheFileAndKeepsItsMode)
{
    const mode_t before = umask(027);
    for (const Writer &w : Writers()) {
        SCOPED_TRACE(w.name);
        zntest::ScratchDir dir;
        ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
        const std::string real = dir.File("real/") + w.file;
        SaveOld(w, dir.File("real/"));
        ASSERT_EQ(chmod(real.c_str(), 0600), 0);
        const Bytes old = zntest::ReadFileBytes(real);
        const std::string link = dir.File(w.file);
        ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

        zn::MessageRecorder boxes;
        w.save(link);
        EXPECT_EQ(boxes.Count(), 0u);
        struct stat st
        {
        };
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(zntest::ReadFileBytes(real), old);
        // A new file beside it takes 0666 less the umask (027).
        const std::string fresh = dir.File(std::string("new_") + w.file);
        w.save(fresh);
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        std::vector<std::string> expect = {w.file};
        if (w.side)
            expect.insert(expect.begin(), w.side);
        EXPECT_EQ(zntest::FolderNames(dir.File("real")), expect);
    }
    umask(before);
    // What was saved reads back as what was written.
    zntest::ScratchDir dir;
    zn::MessageRecorder boxes;
    Writers()[0].save(dir.File("a.bmp"));
    Writers()[1].save(dir.File("a.tif"));
    Writers()[2].save(dir.File("a.yuv"));
    CDib bmp, tif;
    EXPECT_GT(bmp.LoadDibFile(dir.File("a.bmp"), true), 0);
    EXPECT_GT(tif.LoadTifFile(dir.File("a.tif"), true), 0);
    EXPECT_EQ(bmp.GetWidth(), 64);
    EXPECT_EQ(tif.GetHeight(), 48);
    CYuvFrame yuv;
    ASSERT_EQ(yuv.ReadHeader(dir.File("a.yuv")), 0);
    EXPECT_EQ(yuv.Frames(), 3);
    EXPECT_EQ(boxes.Count(), 0u);
}

} // namespace failed_save_keeps_old_file_test
