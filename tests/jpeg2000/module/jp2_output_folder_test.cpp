// The JPEG2000 Apply when its code-stream file cannot be written (a file where the user folder should
// be, a folder where the stream should be, a read-only folder, a write that fails half-way as on a
// full disk): one box that names the file and says why, the run ends, and the document, its windows
// and the last stream stay as they were, with no temporary file left. A later Apply into a writable
// folder works again. A new stream gets the mode of any new file; a replaced one keeps its mode.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/module/jp2_apply.h"
#include "jpeg2000/module/jp2_dlg.h"
#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/compression_app.h"
#include "shell/dib_doc.h"
#include "shell/doc_commands.h"
#include "support/replace_cases.h"
#include "support/small_disk_cases.h"
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jp2_output_folder_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {

constexpr int kApply = Jpeg2000Dlg::IDC_APPLY;
constexpr int kResults = Jpeg2000Dlg::IDC_RESULTS;
constexpr int kCodeBlock8 = 1566; // any encoder parameter: the next Apply encodes again

std::vector<unsigned char> Bytes(const std::string &path)
{
    return zntest::ReadFileBytes(path);
}

// Files the encoder left in a folder besides the code-stream (its temporary files begin with '~').
int StrayFiles(const std::string &folder)
{
    int n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec))
        n += e.path().filename().string().rfind('~', 0) == 0;
    return n;
}

struct Jp2OutputFolder : ::testing::Test
{
    void SetUp() override
    {
        RegisterJpeg2000Module();
        doc = h.OpenImage("photo",
                          *zntest::MakeGreyDib(64, 64, [](int x, int y) { return (x * 5 + y * 3) % 256; }));
        dlg = h.Open<Jpeg2000Dlg>(doc, zn::cmd::kJpeg2000);
        ASSERT_NE(dlg, nullptr);
        // A first run into the writable scratch folder: the state that must survive the failure.
        ModuleHarness::Click(dlg, kApply);
        ASSERT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
        goodStream = h.Dir().File("photo_BitStream.jp2");
        stream = Bytes(goodStream);
        ASSERT_FALSE(stream.empty());
        ModuleHarness::Click(dlg, kCodeBlock8);
    }

    static std::string StreamIn(const std::string &userDir)
    {
        return zn::WithTrailingSlash(userDir) + "photo_BitStream.jp2";
    }
    // The box for a stream whose file cannot be made, and for one that cannot be written whole: the
    // codec's words, then the file and the reason as every save gives them.
    static std::string CannotOpen(const std::string &userDir, int error)
    {
        return "Unable to open output bit-stream file, \"" + StreamIn(userDir) + "\"!\r\n" +
               zn::NotSavedText(StreamIn(userDir), error);
    }
    static std::string CannotWrite(const std::string &userDir, int error)
    {
        return "Unable to write output bit-stream file, \"" + StreamIn(userDir) + "\"!\r\n" +
               zn::NotSavedText(StreamIn(userDir), error);
    }

    // Applies into userDir, which cannot take the stream, and checks the outcome: one box, `box`.
    // `apply` runs the Apply under the conditions that make it fail.
    void ExpectOneBoxAndNothingLost(const std::string &userDir, const std::string &box,
                                    const std::function<void()> &apply = {})
    {
        const int chains = ModuleHarness::ChainCount(doc);
        const std::vector<int> chainGreys = ModuleHarness::ChainGreys(doc);
        const std::vector<int> source = ModuleHarness::Greys(doc->m_pDib);
        const std::string result = ModuleHarness::ResultText(dlg, kResults);
        theApp.m_sUserDir = QString::fromStdString(userDir);
        messages.Clear();
        if (apply)
            apply();
        else
            ModuleHarness::Click(dlg, kApply);

        ASSERT_EQ(messages.Count(), 1u) << ::testing::PrintToString(messages.Texts());
        EXPECT_EQ(messages.Texts()[0], box);
        EXPECT_FALSE(messages.Contains(zn::j2k::kInternalErrorHeader));
        EXPECT_EQ(ModuleHarness::ChainCount(doc), chains);
        EXPECT_EQ(ModuleHarness::ChainGreys(doc), chainGreys);
        EXPECT_EQ(ModuleHarness::Greys(doc->m_pDib), source);
        EXPECT_EQ(ModuleHarness::ResultText(dlg, kResults), result);
        EXPECT_EQ(dlg->Reencode(), 1);
        EXPECT_EQ(Bytes(goodStream), stream);
        EXPECT_EQ(StrayFiles(h.Dir().Path()), 0);
        EXPECT_EQ(StrayFiles(userDir), 0);

        // Back in a writable folder the next Apply encodes and shows its result.
        theApp.m_sUserDir = QString::fromStdString(h.Dir().Path());
        messages.Clear();
        ModuleHarness::Click(dlg, kApply);
        EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
        EXPECT_EQ(ModuleHarness::ChainCount(doc), chains + 1);
        EXPECT_EQ(dlg->Reencode(), 0);
    }

    zn::MessageRecorder messages;
    ModuleHarness h;
    CDibDoc *doc = nullptr;
    Jpeg2000Dlg *dlg = nullptr;
    std::string goodStream;
    std::vector<unsigned char> stream;
};

} // namespace

TEST_F(Jp2OutputFolder, AFileWhereTheUserFolderShouldBeGivesOneBox)
{
    const std::string file = h.Dir().File("not_a_folder");
    ASSERT_TRUE(zntest::WriteFileBytes(file, {'x'}));
    ExpectOneBoxAndNothingLost(file + "/", CannotOpen(file, ENOTDIR));
    EXPECT_EQ(Bytes(file), std::vector<unsigned char>{'x'});
}

TEST_F(Jp2OutputFolder, AFolderWhereTheStreamShouldBeGivesOneBox)
{
    const std::string folder = h.Dir().File("other");
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/photo_BitStream.jp2"));
    ExpectOneBoxAndNothingLost(folder, CannotOpen(folder, EISDIR));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/photo_BitStream.jp2"));
}

// Root writes into every folder: the Apply runs with the file permissions of an ordinary user.
TEST_F(Jp2OutputFolder, AReadOnlyFolderGivesOneBox)
{
    const std::string folder = h.Dir().File("locked");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(chmod(h.Dir().Path().c_str(), 0755), 0); // the way to the folder is open to everyone
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ExpectOneBoxAndNothingLost(folder, CannotOpen(folder, EACCES), [&] {
        zntest::FilePermissionsHold hold;
        ASSERT_TRUE(hold.Held());
        ModuleHarness::Click(dlg, kApply);
    });
    chmod(folder.c_str(), 0755); // so the scratch folder can be removed
}

// The stream's file is made, then a write fails half-way, as on a disk that fills: a file-size limit
// refuses the bytes past it (root included), as a full device does. The cut stream is not taken for
// the old one.
TEST_F(Jp2OutputFolder, AWriteThatFailsHalfWayGivesOneBoxAndKeepsTheOldStream)
{
    constexpr rlim_t kRoom = 100; // bytes the "disk" takes of the new stream
    ASSERT_GT(stream.size(), 2 * kRoom);
    const std::string folder = h.Dir().Path();
    std::vector<std::string> temporaries{"not looked"};
    ExpectOneBoxAndNothingLost(folder, CannotWrite(folder, EFBIG), [&] {
        zntest::FolderWhenBoxShows watch(folder); // the cut stream's temporary is gone before the box
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit full = before;
        full.rlim_cur = kRoom;
        // Past the limit the system sends SIGXFSZ, which would end the process; ignored, the write
        // only fails.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        ModuleHarness::Click(dlg, kApply);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(watch.Seen().size(), 1u);
        temporaries = watch.Temporaries();
    });
    EXPECT_EQ(temporaries, std::vector<std::string>{});
}

// mkstemp makes a private file; a new stream takes the mode every new file gets: 0666 less the
// umask. A stream the user made private stays private when the next Apply replaces it.
TEST_F(Jp2OutputFolder, ANewStreamTakesTheModeOfANewFileAndAReplacedOneKeepsItsMode)
{
    const mode_t umaskBefore = umask(022);
    const auto modeAfterApply = [&](int parameter) {
        ModuleHarness::Click(dlg, parameter); // a new parameter: encode again
        EXPECT_EQ(dlg->Reencode(), 1);
        messages.Clear();
        ModuleHarness::Click(dlg, kApply);
        EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
        EXPECT_EQ(StrayFiles(h.Dir().Path()), 0);
        struct stat st
        {
        };
        EXPECT_EQ(stat(goodStream.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    int parameter = 1567;
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        umask(mask);
        ASSERT_EQ(std::remove(goodStream.c_str()), 0);
        EXPECT_EQ(modeAfterApply(parameter), 0666 & ~mask) << std::oct;
        parameter = parameter == 1567 ? kCodeBlock8 : 1567;
    }
    ASSERT_EQ(chmod(goodStream.c_str(), 0600), 0);
    umask(022);
    EXPECT_EQ(modeAfterApply(parameter), 0600u) << std::oct;
    umask(umaskBefore);
}

// The stream is saved over every file a user may have as the other saves are (support/replace_cases);
// the stream writer opens by name what the replacement gives it: a temporary, in place too.
TEST(Jp2StreamFile, TheStreamKeepsWhatTheFileIs)
{
    zntest::RunReplaceCases(
        {"JPEG2000 stream (Jpeg2000Encode)", "x.jp2", "", false, [](const std::string &path) {
             zn::MessageRecorder rec;
             const auto dib = zntest::MakeGreyDib(64, 64, [](int x, int y) { return x * 3 + y; });
             std::string text;
             try {
                 Jpeg2000Encode(Jpeg2000Params{}, *dib, path, &text);
             } catch (const zn::RunAborted &) {
             }
             return zntest::JoinBoxes(rec.Texts());
         }});
}

namespace {

// The stream of a grey picture of side x side at the rate given, saved to the path; its boxes, joined.
zntest::ReplaceWriter StreamOfSide(int side, float rate)
{
    return {"JPEG2000 stream (Jpeg2000Encode)", "x.jp2", "", false, [side, rate](const std::string &path) {
                zn::MessageRecorder rec;
                const auto dib = zntest::MakeGreyDib(
                    side, side, [](int x, int y) { return (x * x * 7 + y * 13 + x * y) & 255; });
                Jpeg2000Params p;
                p.m_fEncRate = rate;
                std::string text;
                try {
                    Jpeg2000Encode(p, *dib, path, &text);
                } catch (const zn::RunAborted &) {
                }
                return zntest::JoinBoxes(rec.Texts());
            }};
}

} // namespace

// Written in place, a stream that cannot be saved whole (a full disk, a size limit) leaves the old
// file under every name: the stream writer writes to the replacement's stream, never to the file.
TEST(Jp2StreamFile, AStreamWrittenInPlaceThatFailsKeepsTheOldFile)
{
    zntest::RunFailingReplaceCases(StreamOfSide(128, 4.0f));
}

// On real disks (ext2 and ext4, btrfs, xfs sharing the old blocks, ext2 through FUSE), one test each,
// with the free room swept across the edge, a stream written in place ends whole: the old file or the
// new stream under every name.
class AStreamWrittenInPlaceOnSmallDisksIsOldOrNew : public zntest::SmallDiskTest
{
};
TEST_P(AStreamWrittenInPlaceOnSmallDisksIsOldOrNew, On)
{
    zntest::RunSmallDiskCases(StreamOfSide(192, 8.0f), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Jp2StreamFile, AStreamWrittenInPlaceOnSmallDisksIsOldOrNew,
                         zntest::SmallDisksForModules(), zntest::SmallDiskName);

} // namespace jp2_output_folder_test
