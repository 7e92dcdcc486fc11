// Module dialogs under a real window manager: a module dialog opened by its command, or brought back
// by a second click on it, stands above the program's other windows with the focus, whichever
// document's dialogs were open before; the window manager offers no Maximize for any of them (they
// have a fixed size in the right-hand column), and no Move: every module dialog keeps its place in
// the column, while the R(D) storing dialog can be dragged. Runs on the xcb platform under
// under_window_manager.sh.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "modules/pcm/pcm_dlg.h"
#include "modules/vq/vq_dlg.h"
#include "platform/messages.h"
#include "shell/compression_app.h"
#include "shell/dib_doc.h"
#include "shell/dib_frame.h"
#include "shell/doc_commands.h"
#include "shell/main_frame.h"
#include "shell/module_dialog.h"
#include "support/test_support.h"

#include "h264/support/run_streams.h"
#include "wm_support.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMdiArea>
#include <QTest>
#include <QToolBar>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

void ZnRegisterModules();

namespace {

using namespace zntest::wm;

// A real click on the command's tool-bar button.
void PressTool(int command)
{
    CMainFrame *main = theApp.m_pMainWnd;
    XClick(qobject_cast<QAbstractButton *>(main->ToolBar()->widgetForAction(main->Action(command))));
}

void MakeCurrent(CDibDoc *doc)
{
    theApp.m_pMainWnd->MdiArea()->setActiveSubWindow(doc->m_pMainFrame);
    QTest::qWait(200);
}

} // namespace

TEST(UnderWindowManager, ModuleDialogsOpenOnTopAndOfferNoMaximize)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    RegisterPcmModule();
    RegisterVqModule();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto camera = zntest::MakeGreyDib(128, 128, [](int x, int y) { return (x + 2 * y) % 256; });
    auto coins = zntest::MakeGreyDib(128, 96, [](int x, int y) { return (x * y) % 256; });
    CDibDoc *a = h.OpenImage("camera", *camera);
    CDibDoc *b = h.OpenImage("coins", *coins);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd));

    // Each step: the document made current, the command pressed, the dialog that must come up on top.
    const struct
    {
        const char *name;
        CDibDoc *doc;
        int command;
        QDialog *CDibDoc::*member;
    } steps[] = {
        {"PCM of camera", a, zn::cmd::kPcm, &CDibDoc::m_pPcmDlg},
        {"PCM of coins, over camera's", b, zn::cmd::kPcm, &CDibDoc::m_pPcmDlg},
        {"VQ of coins", b, zn::cmd::kVq, &CDibDoc::m_pVqDlg},
        {"VQ of camera, over coins' dialogs", a, zn::cmd::kVq, &CDibDoc::m_pVqDlg},
        {"PCM of camera again (second click)", a, zn::cmd::kPcm, &CDibDoc::m_pPcmDlg},
        {"PCM of coins again (second click)", b, zn::cmd::kPcm, &CDibDoc::m_pPcmDlg},
        {"VQ of coins again (second click)", b, zn::cmd::kVq, &CDibDoc::m_pVqDlg},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        MakeCurrent(s.doc);
        PressTool(s.command);
        QDialog *dialog = s.doc->*s.member;
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(WaitShown(dialog));
        EXPECT_TRUE(OnTopWithFocus(dialog, s.name));
        EXPECT_TRUE(MainWindowShown(s.name));
    }

    // No Maximize for a module dialog, nor for the R(D) dialogs.
    ASSERT_NE(h.OpenModule(b, zn::cmd::kStoreRD), nullptr);
    ASSERT_NE(h.OpenModule(b, zn::cmd::kPlotRD), nullptr);
    const struct
    {
        const char *name;
        QDialog *dialog;
    } dialogs[] = {
        {"PCM of camera", a->m_pPcmDlg},
        {"VQ of camera", a->m_pVqDlg},
        {"PCM of coins", b->m_pPcmDlg},
        {"VQ of coins", b->m_pVqDlg},
        {"the storing dialog", b->m_pRDStoringDlg},
        {"the plot dialog", b->m_pRDPlotDlg},
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.name);
        ASSERT_NE(d.dialog, nullptr);
        ASSERT_TRUE(WaitShown(d.dialog));
        const std::string actions = AllowedActions(d.dialog);
        EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions; // read after all
        EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
        EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    }
}

namespace {

// A document of every type a module needs, made in the harness's folder.
CDibDoc *OpenSequence(zntest::ModuleHarness &h)
{
    constexpr int kRows = 48, kCols = 64, kFrames = 3;
    std::ofstream(h.Dir().File("clip.hdr")) << kRows << "\n" << kCols << "\n1\n0\n" << kFrames << "\n0\n";
    std::vector<unsigned char> bytes(size_t(kRows) * kCols * 3 / 2 * kFrames);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 7) % 251);
    return h.OpenStream("clip.yuv", bytes);
}

CDibDoc *OpenMpegStream(zntest::ModuleHarness &h)
{
    const std::string path = h.Dir().File("clip.mpg");
    if (zntest::Run("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg1video -f "
                    "mpeg1video " +
                    zntest::ShellQuote(path)) != 0)
        return nullptr;
    return CDibDoc::OpenDocumentFile(QString::fromStdString(path));
}

CDibDoc *OpenH264Stream(zntest::ModuleHarness &h)
{
    if (h264test::WriteLeakyBucketFile(h.Dir().Path()).empty())
        return nullptr;
    const std::vector<uint8_t> stream = h264test::IbbpStream(false);
    return h.OpenStream("clip.264", std::vector<unsigned char>(stream.begin(), stream.end()));
}

} // namespace

// Every module dialog: the window manager offers no Move, and a real drag on its title bar leaves it
// where it was (the JPEG2000 dialog once went to (1083, 310), its result text off the screen). The
// storing dialog still moves.
TEST(UnderWindowManager, ModuleDialogsCannotBeDraggedTheStoringDialogCan)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    ZN_REQUIRE_TOOL("ffmpeg");
    ZnRegisterModules();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(128, 128, [](int x, int y) { return (3 * x + y) % 256; });
    CDibDoc *still = h.OpenImage("camera", *image);
    CDibDoc *sequence = OpenSequence(h);
    CDibDoc *mpeg = OpenMpegStream(h);
    CDibDoc *h264 = OpenH264Stream(h);
    ASSERT_TRUE(still && sequence && mpeg && h264) << ::testing::PrintToString(boxes.Texts());
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd));

    using namespace zn::cmd;
    const struct
    {
        const char *name;
        CDibDoc *doc;
        int command;
    } modules[] = {
        {"Subsampling", still, kSubsampling},
        {"PCM", still, kPcm},
        {"DPCM", still, kDpcm},
        {"VQ", still, kVq},
        {"Fractal", still, kFractal},
        {"DCT", still, kDct},
        {"JPEG", still, kJpeg},
        {"Subband", still, kSubband},
        {"SPIHT", still, kSpiht},
        {"EZW", still, kEzw},
        {"JPEG2000", still, kJpeg2000},
        {"Template", still, kTemplate},
        {"Video Player", sequence, kVideoPlayer},
        {"Motion Estimation", sequence, kMotionEstimation},
        {"MPEG Encoder", sequence, kMpegEncoder},
        {"H.264 Encoder", sequence, kH264Encoder},
        {"MPEG Decoder", mpeg, kMpegDecoder},
        {"H.264 Decoder", h264, kH264Decoder},
    };
    for (const auto &m : modules) {
        SCOPED_TRACE(m.name);
        QDialog *dialog = h.OpenModule(m.doc, m.command);
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dynamic_cast<CModuleDialog *>(dialog), nullptr);
        ASSERT_TRUE(WaitShown(dialog));
        std::optional<QPoint> title;
        ASSERT_TRUE(WaitFor([&] { return (title = TitleBarMiddle(dialog)).has_value(); }));
        const std::string actions = AllowedActions(dialog);
        EXPECT_EQ(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
        EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
        EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
        const QPoint before = XPosition(dialog);
        XDrag(*title, *title + QPoint(-300, 150));
        QTest::qWait(300);
        EXPECT_EQ(XPosition(dialog), before);
        EXPECT_EQ(dialog->geometry().topLeft(), before); // and Qt knows it there
        EXPECT_TRUE(MainWindowShown(m.name));
        dialog->reject(); // the column is free for the next one
        QTest::qWait(100);
    }
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];

    // The storing dialog (for the PCM module) is dragged where the user puts it.
    ASSERT_NE(h.OpenModule(still, kPcm), nullptr);
    QWidget *storing = h.OpenModule(still, kStoreRD);
    ASSERT_NE(storing, nullptr);
    ASSERT_TRUE(WaitShown(storing));
    std::optional<QPoint> title;
    ASSERT_TRUE(WaitFor([&] { return (title = TitleBarMiddle(storing)).has_value(); }));
    EXPECT_NE(AllowedActions(storing).find("_NET_WM_ACTION_MOVE"), std::string::npos);
    const QPoint before = XPosition(storing);
    XDrag(*title, *title + QPoint(-300, -150));
    EXPECT_TRUE(WaitFor([&] { return XPosition(storing) == before + QPoint(-300, -150); }))
        << "at " << XPosition(storing).x() << "," << XPosition(storing).y();
}
