// What the MPEG modules write under dotted names opens again as what it is, under its own name: the
// encoder's proposed stream name for two clips that differ only after a dot, a stream saved with
// ".yuv" inside its name (checked by ffprobe), and the decoder's sequence saved as "x.yuv.old" with
// another clip's "x.hdr" beside it (checked by ffmpeg).
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "modules/common/file_dialog.h"
#include "mpeg/mpgdec/mpgdec_dlg.h"
#include "mpeg/mpgdec/mpgdec_pages.h"
#include "mpeg/mpgdec/mpgdec_register.h"
#include "mpeg/mpgenc/mpgenc_dlg.h"
#include "mpeg/mpgenc/mpgenc_pages.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/dib_doc.h"
#include "shell/dib_frame.h"
#include "shell/doc_commands.h"

#include <fstream>
#include <gtest/gtest.h>

namespace saved_names_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {

constexpr int kW = 64, kH = 48, kFrames = 4;

// A 4:2:0 clip of moving ramps (seed makes two clips differ) with its header.
void WriteClip(const std::string &dir, const std::string &stem, const std::string &ext, int seed)
{
    std::ofstream out(dir + stem + ext, std::ios::binary);
    for (int f = 0; f < kFrames; ++f) {
        std::vector<char> frame(kW * kH * 3 / 2, static_cast<char>(128));
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c)
                frame[r * kW + c] = static_cast<char>((c * 3 + r * seed + f * 2) & 0xFF);
        out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    std::ofstream(dir + stem + ".hdr") << "/* " << stem << "\n"
                                       << kH << "\n"
                                       << kW << "\n1\n2\n"
                                       << kFrames << "\n";
}

// ffprobe's codec name and frame count of a file, "codec frames".
std::string Probe(const std::string &path, const std::string &input = "")
{
    std::string out;
    zntest::Run("ffprobe -v error " + input +
                    " -count_frames -select_streams v:0 -show_entries "
                    "stream=codec_name,nb_read_frames -of csv=p=0 " +
                    zntest::ShellQuote(path),
                &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct SavedNames : ::testing::Test
{
    void SetUp() override
    {
        RegisterMpegEncoderModule();
        RegisterMpegDecoderModule();
        SetModuleFileDialogHook([this](const ModuleFileRequest &r) {
            requests.push_back(r);
            return answer;
        });
    }
    void TearDown() override { SetModuleFileDialogHook(nullptr); }
    CDibDoc *OpenDoc(const std::string &name)
    {
        return CDibDoc::OpenDocumentFile(QString::fromStdString(h.Dir().File(name)));
    }

    zn::MessageRecorder messages;
    ModuleHarness h;
    QString answer;
    std::vector<ModuleFileRequest> requests;
};

// "pan.a.yuv" and "pan.b.yuv" were both offered "pan.mpg", so the second stream silently replaced
// the first; a stream named "pan.yuv.mpg" was refused by Open Mpeg Stream (".yuv" won); the decoded
// "x.yuv.old.yuv" was read through "x.hdr".
TEST_F(SavedNames, MpegResultsReopenAsThemselvesUnderTheirOwnNames)
{
    ZN_REQUIRE_TOOL("ffprobe");
    ZN_REQUIRE_TOOL("ffmpeg");
    const std::string dir = h.Dir().Path();
    WriteClip(dir, "pan.a", ".yuv", 1);
    WriteClip(dir, "pan.b", ".yuv", 5);

    // Each clip is offered a stream of its own name; the first is saved as "pan.yuv.mpg".
    const struct
    {
        const char *clip, *proposed, *saved, *title;
    } encodes[] = {
        {"pan.a.yuv", "pan.a.mpg", "pan.yuv.mpg", "pan.yuv"},
        {"pan.b.yuv", "pan.b.mpg", "pan.b.mpg", "pan.b"},
    };
    for (const auto &e : encodes) {
        SCOPED_TRACE(e.clip);
        CDibDoc *doc = OpenDoc(e.clip);
        ASSERT_NE(doc, nullptr);
        auto *enc = h.Open<CMpgencDlg>(doc, zn::cmd::kMpegEncoder);
        ASSERT_NE(enc, nullptr);
        requests.clear();
        answer = QString::fromStdString(h.Dir().File(e.saved));
        ModuleHarness::Click(enc->FilePage(), CMpgencFileDlg::IDC_SAVE_AS);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].initialName.toStdString(), e.proposed);
        ModuleHarness::Click(enc, CMpgencDlg::IDC_APPLY);
        EXPECT_EQ(Probe(h.Dir().File(e.saved)), "mpeg1video," + std::to_string(kFrames));

        CDibDoc *stream = OpenDoc(e.saved);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->m_nDocType, DOC_MPEG);
        EXPECT_EQ(stream->m_pDib->GetWidth(), kW);
        EXPECT_EQ(stream->m_pMainFrame->windowTitle().toStdString(), e.title);
    }

    // The first stream's decoded sequence saved as "x.yuv.old" beside another clip's "x.hdr".
    std::ofstream(h.Dir().File("x.hdr")) << "144\n176\n1\n2\n10\n";
    CDibDoc *stream = OpenDoc("pan.yuv.mpg");
    ASSERT_NE(stream, nullptr);
    auto *dec = h.Open<CMpgdecDlg>(stream, zn::cmd::kMpegDecoder);
    ASSERT_NE(dec, nullptr);
    requests.clear();
    answer = QString::fromStdString(h.Dir().File("x.yuv.old.yuv")); // the dialog adds ".yuv"
    ModuleHarness::Click(dec, CMpgdecSaveDlg::IDC_SAVE);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initialName.toStdString(), "pan.yuv(MpegDecoded)");
    ModuleHarness::Click(dec, CMpgdecDlg::IDC_APPLY);
    EXPECT_TRUE(zn::FileExists(h.Dir().File("x.yuv.old.hdr")));
    EXPECT_EQ(Probe(h.Dir().File("x.yuv.old.yuv"), "-f rawvideo -pixel_format yuv420p -video_size 64x48"),
              "rawvideo," + std::to_string(kFrames));

    CDibDoc *decoded = OpenDoc("x.yuv.old.yuv");
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->m_nDocType, DOC_YUV);
    EXPECT_EQ(decoded->m_pDib->GetWidth(), kW);
    EXPECT_EQ(decoded->m_pDib->GetHeight(), kH);
    EXPECT_EQ(decoded->m_pMainFrame->windowTitle().toStdString(), "x.yuv.old");
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
}

} // namespace
} // namespace saved_names_test
