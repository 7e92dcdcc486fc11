// Module dialogs under a real window manager: a module dialog opened by its command, or brought back
// by a second click on it, stands above the program's other windows with the focus, whichever
// document's dialogs were open before; and the window manager offers no Maximize for any of them
// (they have a fixed size in the right-hand column). Runs on the xcb platform under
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

#include "wm_support.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMdiArea>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <string>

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
        EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions; // read after all
        EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
        EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    }
}
