// The JPEG2000 Apply when its code-stream file cannot be written (a file where the user folder should
// be, a folder where the stream should be, a read-only folder, a write that fails half-way as on a
// full disk): one box that names the file and says why, the run ends, and the document, its windows
// and the last stream stay as they were, with no temporary file left. A later Apply into a writable
// folder works again. A stream that is written gets the mode of any new file.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "jpeg2000/local_services.h"
#include "jpeg2000/module/jp2_apply.h"
#include "jpeg2000/module/jp2_dlg.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/compression_app.h"
#include "shell/dib_doc.h"
#include "shell/doc_commands.h"
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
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
    // The box for a stream whose file cannot be made, and for one that cannot be written whole.
    static std::string CannotOpen(const std::string &userDir, const std::string &reason)
    {
        return "Unable to open output bit-stream file, \"" + StreamIn(userDir) +
               "\"!\r\nIt cannot be written: " + reason + ".";
    }
    static std::string CannotWrite(const std::string &userDir, const std::string &reason)
    {
        return "Unable to write output bit-stream file, \"" + StreamIn(userDir) +
               "\"!\r\nIt cannot be written whole: " + reason + ".";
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
    ExpectOneBoxAndNothingLost(file + "/", CannotOpen(file, "Not a directory"));
    EXPECT_EQ(Bytes(file), std::vector<unsigned char>{'x'});
}

TEST_F(Jp2OutputFolder, AFolderWhereTheStreamShouldBeGivesOneBox)
{
    const std::string folder = h.Dir().File("other");
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/photo_BitStream.jp2"));
    ExpectOneBoxAndNothingLost(folder, CannotOpen(folder, "Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/photo_BitStream.jp2"));
}

// Root writes into every folder: the Apply runs with the file permissions of an ordinary user.
TEST_F(Jp2OutputFolder, AReadOnlyFolderGivesOneBox)
{
    const std::string folder = h.Dir().File("locked");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(chmod(h.Dir().Path().c_str(), 0755), 0); // the way to the folder is open to everyone
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ExpectOneBoxAndNothingLost(folder, CannotOpen(folder, "Permission denied"), [&] {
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
    ExpectOneBoxAndNothingLost(folder, CannotWrite(folder, std::strerror(EFBIG)), [&] {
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
    });
}

// mkstemp makes a private file; the stream takes the mode every new file gets: 0666 less the umask.
TEST_F(Jp2OutputFolder, TheStreamTakesTheModeOfANewFile)
{
    const mode_t umaskBefore = umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        umask(mask);
        ModuleHarness::Click(dlg, mask == 077 ? 1567 : kCodeBlock8); // a new parameter: encode again
        ASSERT_EQ(dlg->Reencode(), 1);
        messages.Clear();
        ModuleHarness::Click(dlg, kApply);
        ASSERT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
        struct stat st
        {
        };
        ASSERT_EQ(stat(goodStream.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(StrayFiles(h.Dir().Path()), 0);
    }
    umask(umaskBefore);
}

} // namespace jp2_output_folder_test
