// Saving an image or a decoded sequence over a file the user made: the file keeps its mode, owner,
// group and links, a file the user may not write is refused, and a folder that takes no new file
// still lets its files be saved over (support/replace_cases holds the table). A failure's box shows
// only once the save's temporary is gone.
#include "image/cdib.h"
#include "image/yuv_writer.h"
#include "platform/file_replace.h"
#include "platform/messages.h"
#include "support/kept_rights_cases.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/syscall_faults.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace saving_over_a_file_keeps_what_it_is_test {

namespace {

void Paint(CDib &dib, int width, int height)
{
    dib.Create24(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < 3 * width; ++c)
            dib.StoredRow(r)[c] = static_cast<uint8_t>(r * 5 + c);
}

std::string SaveImage(const std::string &path, bool tiff, int width = 24, int height = 16)
{
    zn::MessageRecorder boxes;
    CDib dib;
    Paint(dib, width, height);
    if (tiff)
        dib.SaveTifFile(path, true);
    else
        dib.SaveDibFile(path);
    return zntest::JoinBoxes(boxes.Texts());
}

// A decoder's output, frames of 32 x 32 (2 unless told). A writer that cannot be made gives its reason
// to the decoder's dialog, which shows the file and that reason.
std::string WriteFrames(const std::string &path, int frames = 2)
{
    CYuvFileWriter w(path);
    if (!w.IsOpen())
        return w.OpenNotSavedText();
    std::vector<uint8_t> y(32 * 32, 90), u(16 * 16, 100), v(16 * 16, 150);
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    for (int f = 0; f < frames; ++f)
        w.SaveYUVFrame(32, 32, planes);
    return std::string();
}

std::string SaveSequence(const std::string &path, int frames = 2)
{
    zn::MessageRecorder boxes;
    const std::string notOpened = WriteFrames(path, frames);
    return notOpened.empty() ? zntest::JoinBoxes(boxes.Texts()) : notOpened;
}

// The writers of the small disks: new contents of several disk blocks.
zntest::ReplaceWriter BmpOfSeveralBlocks()
{
    return {"BMP save (SaveDibFile)", "x.bmp", "", false,
            [](const std::string &path) { return SaveImage(path, false, 160, 120); }};
}

zntest::ReplaceWriter TiffOfSeveralBlocks()
{
    return {"TIFF save (SaveTifFile)", "x.tif", "", false,
            [](const std::string &path) { return SaveImage(path, true, 256, 192); }};
}

zntest::ReplaceWriter SequenceOfSeveralBlocks()
{
    return {"Decoded sequence (CYuvFileWriter) and its header", "x.yuv", "x.hdr", false,
            [](const std::string &path) { return SaveSequence(path, 40); }};
}

} // namespace

TEST(SavingOverAFile, TheImageSaveKeepsWhatTheFileIs)
{
    zntest::RunReplaceCases({"BMP save (SaveDibFile)", "x.bmp", "", false,
                             [](const std::string &path) { return SaveImage(path, false); }});
    zntest::RunReplaceCases({"TIFF save (SaveTifFile)", "x.tif", "", false,
                             [](const std::string &path) { return SaveImage(path, true); }});
}

TEST(SavingOverAFile, TheSequenceWriterKeepsWhatTheFilesAre)
{
    zntest::RunReplaceCases({"Decoded sequence (CYuvFileWriter) and its header", "x.yuv", "x.hdr", false,
                             [](const std::string &path) { return SaveSequence(path); }});
}

// Saved over a file with an access list that lets a classmate write it and an attribute of the user's,
// on real disks read back after a remount: the image and the sequence with its header keep both,
// renamed over or written in place.
TEST(SavingOverAFile, TheImageKeepsTheFilesAccessListAndAttributesOnRealDisks)
{
    zntest::RunKeptRightsCases({"BMP save (SaveDibFile)", "x.bmp", "", false,
                                [](const std::string &path) { return SaveImage(path, false); }});
}

TEST(SavingOverAFile, TheSequenceKeepsItsFilesAccessListsAndAttributesOnRealDisks)
{
    zntest::RunKeptRightsCases({"Decoded sequence (CYuvFileWriter) and its header", "x.yuv", "x.hdr", false,
                                [](const std::string &path) { return SaveSequence(path); }});
}

// Written in place, an image that cannot be saved whole (a full disk, a size limit) leaves the old
// picture under every name; TIFF's library, which opens its file by name, never gets the old file.
TEST(SavingOverAFile, AnImageWrittenInPlaceThatFailsKeepsTheOldPicture)
{
    zntest::RunFailingReplaceCases({"BMP save (SaveDibFile)", "x.bmp", "", false,
                                    [](const std::string &path) { return SaveImage(path, false, 64, 48); }});
    zntest::RunFailingReplaceCases({"TIFF save (SaveTifFile)", "x.tif", "", false,
                                    [](const std::string &path) { return SaveImage(path, true, 96, 64); }});
}

// A sequence written in place that fails inside a frame keeps the old sequence and its header.
TEST(SavingOverAFile, ASequenceWrittenInPlaceThatFailsKeepsTheOldPair)
{
    zntest::RunFailingReplaceCases({"Decoded sequence (CYuvFileWriter) and its header", "x.yuv", "x.hdr",
                                    false, [](const std::string &path) { return SaveSequence(path, 3); }});
}

// On real disks (ext2 and ext4, btrfs, xfs sharing the old blocks, ext2 through FUSE), one test each,
// with the free room swept across the edge, an image written in place ends whole: the old picture or
// the new one under every name.
class ABmpWrittenInPlaceOnSmallDisksIsOldOrNew : public zntest::SmallDiskTest
{
};
TEST_P(ABmpWrittenInPlaceOnSmallDisksIsOldOrNew, On)
{
    zntest::RunSmallDiskCases(BmpOfSeveralBlocks(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(SavingOverAFile, ABmpWrittenInPlaceOnSmallDisksIsOldOrNew, zntest::SmallDisks(),
                         zntest::SmallDiskName);

class ATiffWrittenInPlaceOnSmallDisksIsOldOrNew : public zntest::SmallDiskTest
{
};
TEST_P(ATiffWrittenInPlaceOnSmallDisksIsOldOrNew, On)
{
    zntest::RunSmallDiskCases(TiffOfSeveralBlocks(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(SavingOverAFile, ATiffWrittenInPlaceOnSmallDisksIsOldOrNew, zntest::SmallDisks(),
                         zntest::SmallDiskName);

// A grey picture as a camera gives one: a smooth scene with noise, its bytes repeating in each pixel,
// so that a disk that compresses takes about two fifths of its length for it.
std::string SavePhotograph(const std::string &path)
{
    zn::MessageRecorder boxes;
    CDib dib;
    dib.Create24(320, 240);
    uint32_t noise = 12345;
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double scene = 18 * std::sin(c / 23.0) * std::cos(r / 17.0) + 9 * std::sin((c + r) / 9.0);
            const int grey =
                std::clamp(128 + static_cast<int>(scene) + static_cast<int>((noise >> 16) % 25) - 12, 0, 255);
            std::fill_n(dib.StoredRow(r) + 3 * c, 3, static_cast<uint8_t>(grey));
        }
    dib.SaveDibFile(path);
    return zntest::JoinBoxes(boxes.Texts());
}

// On btrfs mounted to compress what it writes, a box that says what the disk kept says what it lost,
// a copy's blocks notwithstanding: read against the free room after a remount.
class APhotographWrittenInPlaceOnSmallDisksIsOldOrNew : public zntest::SmallDiskTest
{
};
TEST_P(APhotographWrittenInPlaceOnSmallDisksIsOldOrNew, On)
{
    zntest::RunSmallDiskCases({"BMP save of a photograph (SaveDibFile)", "x.bmp", "", false, SavePhotograph},
                              GetParam());
}
INSTANTIATE_TEST_SUITE_P(SavingOverAFile, APhotographWrittenInPlaceOnSmallDisksIsOldOrNew,
                         ::testing::Values(std::string(zntest::kCompressingSmallDisk),
                                           std::string("fuse2fs")),
                         zntest::SmallDiskName);

// The same for a sequence and its header, which are both old or both new.
class ASequenceWrittenInPlaceOnSmallDisksIsOldOrNewWithItsHeader : public zntest::SmallDiskTest
{
};
TEST_P(ASequenceWrittenInPlaceOnSmallDisksIsOldOrNewWithItsHeader, On)
{
    zntest::RunSmallDiskCases(SequenceOfSeveralBlocks(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(SavingOverAFile, ASequenceWrittenInPlaceOnSmallDisksIsOldOrNewWithItsHeader,
                         zntest::SmallDisks(), zntest::SmallDiskName);

// Under a quota on btrfs (a limit on the user's subvolume swept past what it holds), an image or a
// sequence written in place ends whole, and a refusal names the quota, and the header when it changed.
TEST(SavingOverAFile, AnImageWrittenInPlaceUnderAQuotaOnSmallDisksIsOldOrNew)
{
    zntest::RunQuotaCases(BmpOfSeveralBlocks());
    zntest::RunQuotaCases(TiffOfSeveralBlocks());
}

TEST(SavingOverAFile, ASequenceWrittenInPlaceUnderAQuotaOnSmallDisksIsOldOrNewWithItsHeader)
{
    zntest::RunQuotaCases(SequenceOfSeveralBlocks());
}

// With the home folder in the file's own limited subvolume, a picture of about 180 KB saved over one of
// 45 KB (in a folder that takes no new file) is saved wherever it is with the home folder off the disk:
// a copy that the quota refuses in the home folder waits in the file itself, as it did there.
TEST(SavingOverAFile, APictureUnderAQuotaBesideTheHomeFolderOnSmallDisksIsSavedWhereItWasBefore)
{
    zntest::RunQuotaCases({"BMP save (SaveDibFile)", "x.bmp", "", false,
                           [](const std::string &path) { return SaveImage(path, false, 256, 240); }},
                          "home in the limited subvolume");
}

// The picture of about 180 KB saved over one of 68 KB in a folder that takes no new file, the home
// folder and its cache in another subvolume at its own limit (used up, 200 KiB past, none), the file's
// subvolume limited from a third of the new contents past what it holds to twice them: every name old
// or new, and another user's file keeps its owner and access list. And a copy that fills the temporary
// folder, in another subvolume at its limit, moves on to the home folder in the file's own. And with
// the home folder in another subvolume and a file-size limit that the file's old and new contents fit
// together, the file's subvolume limited to half the new contents past what it holds: refused, though a
// clone from the copy there would get past that limit (a quota asks a clone only for the room of its
// records, and half a picture this large is more than that).
TEST(SavingOverAFile, APictureUnderQuotasOnBothSubvolumesOnSmallDisksIsOldOrNew)
{
    zntest::RunQuotaCases({"BMP save (SaveDibFile)", "x.bmp", "", false,
                           [](const std::string &path) { return SaveImage(path, false, 256, 240); }},
                          "both subvolumes under quotas|temporary folder at its own quota, file-size "
                          "limit|home elsewhere, file-size limit the file fits");
}

// A read-only image is refused with the save's own words, the file and the reason: the file is
// write-protected, its folder is not in the way. Both as an ordinary user.
TEST(SavingOverAFile, TheImageSavesBoxForAFileTheUserMayNotWrite)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string bmp = dir.File("ro.bmp"), tif = dir.File("ro.tif");
    for (const std::string &p : {bmp, tif}) {
        ASSERT_TRUE(zntest::WriteFileBytes(p, {'o', 'l', 'd'}));
        ASSERT_EQ(chown(p.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
        ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    }
    EXPECT_EQ(zntest::RunAsOrdinaryUser([&] { return SaveImage(bmp, false); }),
              "(SaveDibFile) Could not save to " + bmp + "\nThe file is write-protected.\r\n" + bmp +
                  " was not saved.\r\nPermission denied. Nothing on the disk was changed.");
    EXPECT_EQ(zntest::RunAsOrdinaryUser([&] { return SaveImage(tif, true); }),
              "(SaveTifFile) Saving TIFF file failed\r\n" + tif +
                  " was not saved.\r\nPermission denied. Nothing on the disk was changed.");
}

// A sequence whose header cannot be written. The box comes once the new sequence's
// temporary is gone, and the old pair stays.
TEST(SavingOverAFile, ASequenceWhoseHeaderFailsLeavesNoTemporaryWhileItsBoxShows)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string seq = dir.File("pair.yuv"), hdr = dir.File("pair.hdr");
    ASSERT_TRUE(zntest::WriteFileBytes(seq, {'o', 'l', 'd'}));
    ASSERT_TRUE(zntest::WriteFileBytes(hdr, {'h', 'd', 'r'}));
    for (const std::string &p : {seq, hdr})
        ASSERT_EQ(chown(p.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    ASSERT_EQ(chown(dir.Path().c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    ASSERT_EQ(chmod(hdr.c_str(), 0444), 0); // the user may not write the header
    const std::string out = zntest::RunAsOrdinaryUser([&] {
        zn::MessageRecorder boxes;
        zntest::FolderWhenBoxShows watch(dir.Path()); // looks before the recorder answers
        WriteFrames(seq);
        return zntest::JoinBoxes(boxes.Texts()) + "|seen " + std::to_string(watch.Seen().size()) +
               " temporaries " + std::to_string(watch.Temporaries().size());
    });
    EXPECT_EQ(out, "(CYuvFileWriter) Cannot write header file " + hdr + "\r\n" + seq +
                       " was not saved.\r\nPermission denied. Nothing on the disk was changed.|seen 1 "
                       "temporaries 0");
    EXPECT_EQ(zntest::ReadFileBytes(seq), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(zntest::FolderNames(dir.Path()), (std::vector<std::string>{"pair.hdr", "pair.yuv"}));
}

// In a folder that takes no new file the sequence is written in place, once its header is whole: a
// header the user may not write leaves the old pair, and the box says nothing changed.
TEST(SavingOverAFile, ASequenceWrittenInPlaceKeepsTheOldPairWhenItsHeaderFails)
{
    zntest::ScratchDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string folder = dir.File("locked/");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string seq = folder + "pair.yuv", hdr = folder + "pair.hdr";
    ASSERT_TRUE(zntest::WriteFileBytes(seq, {'o', 'l', 'd'}));
    ASSERT_TRUE(zntest::WriteFileBytes(hdr, {'h', 'd', 'r'}));
    for (const std::string &p : {seq, hdr, folder})
        ASSERT_EQ(chown(p.c_str(), zntest::OrdinaryUid(), zntest::OrdinaryGid()), 0);
    ASSERT_EQ(chmod(hdr.c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string out = zntest::RunAsOrdinaryUser([&] { return SaveSequence(seq); });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(out, "(CYuvFileWriter) Cannot write header file " + hdr + "\r\n" + seq +
                       " was not saved.\r\nPermission denied. Nothing on the disk was changed.");
    EXPECT_EQ(zntest::ReadFileBytes(seq), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(zntest::ReadFileBytes(hdr), (std::vector<unsigned char>{'h', 'd', 'r'}));
}

// A sequence refused over one of its files tells the reason the save found, never one made again
// from its errno: EWOULDBLOCK is EAGAIN, whose words say the file changed meanwhile, and a refused
// clone's EINVAL reads "Invalid argument". Another save of the program writes the frames or the header
// where they lie (in a folder that takes no new file) while the sequence is saved; or the header is a
// write-only file with a second hard link on btrfs, which refuses to clone its new contents into it from
// another file (and the header cannot be read, so they cannot wait in the file itself). As the ordinary
// user; the old pair stays.
TEST(SavingOverAFile, ASequenceRefusedOverOneOfItsFilesSaysWhyInItsOwnWords)
{
    const std::string another = "Another save is writing the file at this moment";
    const std::string clone = "The disk refused to take the new contents into the file by a clone";
    const struct
    {
        const char *name;
        const char *held; // the file of the pair another save writes in place, or ""
        bool refusedClone;
        bool headerBox; // the box is the writer's own over its header, not the decoder's over the frames
        const std::string &reason;
    } rows[] = {
        {"frames another save is writing", "pair.yuv", false, false, another},
        {"a header another save is writing", "pair.hdr", false, true, another},
        {"a write-only header whose clone the disk refuses", "", true, true, clone},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        zntest::ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        if (row.refusedClone) {
            if (const std::string lack = zntest::SmallDiskLacks("btrfs"); !lack.empty()) {
                if (zntest::RunningUnderCi())
                    ADD_FAILURE() << "the btrfs disk cannot be made under CI: " << lack;
                else
                    std::printf("%s: skipped, the btrfs disk cannot be made: %s\n", row.name, lack.c_str());
                continue;
            }
        }
        const std::vector<unsigned char> oldFrames{'o', 'l', 'd'}, oldHeader{'h', 'd', 'r'};
        // "<box>|<what the pair holds>", or why the row could not be set up.
        const auto run = [&](const std::string &folder) -> std::string {
            const std::string seq = folder + "pair.yuv", hdr = folder + "pair.hdr";
            const uid_t u = zntest::OrdinaryUid();
            const gid_t g = zntest::OrdinaryGid();
            if (mkdir(folder.c_str(), 0755) != 0 || chown(folder.c_str(), u, g) != 0 ||
                !zntest::WriteFileBytes(seq, oldFrames) || !zntest::WriteFileBytes(hdr, oldHeader) ||
                chown(seq.c_str(), u, g) != 0 || chown(hdr.c_str(), u, g) != 0 ||
                (row.refusedClone &&
                 (chmod(hdr.c_str(), 0200) != 0 || link(hdr.c_str(), (folder + "hdr2").c_str()) != 0)) ||
                (!row.refusedClone && chmod(folder.c_str(), 0555) != 0))
                return std::string("set-up failed: ") + std::strerror(errno);
            const std::string tmp = folder.substr(0, folder.size() - 1) + ".tmp/";
            if (mkdir(tmp.c_str(), 0700) != 0 || chown(tmp.c_str(), u, g) != 0)
                return std::string("set-up failed: ") + std::strerror(errno);
            const std::string box = zntest::RunAsOrdinaryUser([&]() -> std::string {
                setenv("TMPDIR", tmp.c_str(), 1);
                setenv("HOME", tmp.c_str(), 1);
                unsetenv("XDG_CACHE_HOME");
                zn::FileReplacement other;
                if (*row.held && (!other.Begin(folder + row.held) || !other.InPlace()))
                    return "set-up failed: the other save is not written in place: " + other.NotSavedText();
                if (!row.refusedClone)
                    return SaveSequence(seq);
                struct stat disk
                {
                };
                if (stat(folder.c_str(), &disk) != 0)
                    return std::string("set-up failed: ") + std::strerror(errno);
                if (const std::string why = zntest::WatchDiskCalls(disk.st_dev); !why.empty())
                    return "set-up failed: no watch of the save's calls: " + why;
                zntest::StartCounting({zntest::CloneFromAnotherRefused("pair.hdr")});
                const std::string said = SaveSequence(seq);
                return said + (zntest::StopCounting().failed ? "" : " (no clone was refused)");
            });
            chmod(folder.c_str(), 0755);
            return box + "|" + (zntest::ReadFileBytes(seq) == oldFrames ? "old frames" : "new frames") +
                   (zntest::ReadFileBytes(hdr) == oldHeader ? ", old header" : ", new header");
        };
        const std::string folder = scratch.File("f/");
        const std::string out = !row.refusedClone ? run(folder) : zntest::RunInChild([&]() -> std::string {
            zntest::SmallDiskAlone disk;
            if (const std::string why = disk.Mount("btrfs", scratch.Path()); !why.empty())
                return why;
            // The sequence's own folder, and the new contents' copy beside the header, on the disk.
            return run(disk.Root() + "f/");
        });
        if (out.rfind("unavailable: ", 0) == 0) {
            if (zntest::RunningUnderCi())
                ADD_FAILURE() << out;
            else
                std::printf("%s: skipped: %s\n", row.name, out.c_str());
            continue;
        }
        // The folder as the save saw it: on the btrfs disk, mounted under the scratch folder.
        const std::string at = row.refusedClone ? scratch.File("disk/f/") : folder;
        EXPECT_EQ(out,
                  (row.headerBox ? "(CYuvFileWriter) Cannot write header file " + at + "pair.hdr\r\n" : "") +
                      at + "pair.yuv was not saved.\r\n" + row.reason +
                      ". Nothing on the disk was changed.|old frames, old header");
    }
}

} // namespace saving_over_a_file_keeps_what_it_is_test
