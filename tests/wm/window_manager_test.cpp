// Dialog buttons under a real window manager. Some window managers (openbox among them) iconify a
// dialog's owner along with the dialog, and without a task bar nothing brings the main window back.
// Every button of the module, storing and plotting dialogs is pressed with a real X click, and the
// window manager's own Minimize is asked for each dialog; after each the main window must still be
// mapped and carry no hidden state. Closing a module dialog also leaves the current document window
// and the main window's title as they were. Runs on the xcb platform under under_window_manager.sh.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "modules/pcm/pcm_dlg.h"
#include "platform/messages.h"
#include "shell/compression_app.h"
#include "shell/dib_frame.h"
#include "shell/doc_commands.h"
#include "shell/main_frame.h"
#include "shell/rd_plot_dlg.h"
#include "shell/rd_storing_dlg.h"

#include "wm_support.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zntest::wm;

QPushButton *RestoreButton(const QWidget *dialog)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == "Restore")
            return b;
    return nullptr;
}

} // namespace

TEST(UnderWindowManager, DialogButtonsNeverHideTheMainWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    RegisterPcmModule();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(256, 256, [](int x, int y) { return (x + 2 * y) % 256; });
    CDibDoc *doc = h.OpenImage("ramp", *image);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd)) << StateOf(theApp.m_pMainWnd).props;

    auto *pcm = h.Open<CPcmDlg>(doc, zn::cmd::kPcm);
    ASSERT_NE(pcm, nullptr);
    ASSERT_TRUE(WaitShown(pcm));
    XClick(Button(pcm, 1002)); // 3 bits
    XClick(Button(pcm, CPcmDlg::IDC_APPLY));
    EXPECT_TRUE(MainWindowShown("PCM Apply"));

    auto *storing = dynamic_cast<CRDStoringDlg *>(h.OpenModule(doc, zn::cmd::kStoreRD));
    ASSERT_NE(storing, nullptr);
    ASSERT_TRUE(WaitShown(storing));
    EXPECT_TRUE(MainWindowShown("opening the storing dialog"));
    // It stands clear of the module's result text, frame included.
    const QRect results(pcm->ResultBox()->mapToGlobal(QPoint(0, 0)), pcm->ResultBox()->size());
    EXPECT_FALSE(storing->frameGeometry().intersects(results));
    EXPECT_FALSE(storing->frameGeometry().intersects(pcm->frameGeometry()));

    using D = CRDStoringDlg;
    const struct
    {
        const char *name;
        QWidget *dialog;
        int id; // 0: the storing dialog's Restore button
    } presses[] = {
        {"Start", storing, D::IDC_RD_START},
        {"PCM bits 4", pcm, 1003},
        {"PCM Apply while recording", pcm, CPcmDlg::IDC_APPLY},
        {"Stop", storing, D::IDC_RD_STOP},
        {"Minimize", storing, D::IDC_RD_MINIMIZE},
        {"Restore", storing, 0},
        {"Delete Profile", storing, D::IDC_RD_DELETE_PROFILE},
        {"Delete All", storing, D::IDC_RD_DELETE_ALL},
        {"Minimize again", storing, D::IDC_RD_MINIMIZE},
        {"Restore again", storing, 0},
    };
    for (const auto &p : presses) {
        SCOPED_TRACE(p.name);
        XClick(p.id ? Button(p.dialog, p.id) : RestoreButton(p.dialog));
        EXPECT_TRUE(MainWindowShown(p.name));
        // Minimised or not, the storing dialog stays on the screen, with a way back.
        EXPECT_TRUE(StateOf(storing).Shown()) << p.name;
    }

    // The window manager's own Minimize (its title-bar button asks the same of it): the storing
    // dialog goes alone, and comes back at once, folded.
    RunTool("xdotool", {"windowminimize", QString::number(storing->winId())});
    QTest::qWait(600); // room for the window manager to take the main window along, as it must not
    EXPECT_TRUE(WaitFor([&] { return storing->IsMinimized(); })) << "the storing dialog did not fold";
    EXPECT_TRUE(MainWindowShown("the window manager's Minimize of the storing dialog"));
    EXPECT_TRUE(WaitShown(storing)) << StateOf(storing).props;

    // The same for a module dialog, which has no Minimize of its own: it stays, and so does the main
    // window.
    RunTool("xdotool", {"windowminimize", QString::number(pcm->winId())});
    QTest::qWait(600);
    EXPECT_TRUE(MainWindowShown("the window manager's Minimize of the PCM dialog"));
    EXPECT_TRUE(WaitShown(pcm)) << StateOf(pcm).props;

    // Minimising the main window itself still works, takes the dialogs along and brings them back.
    RunTool("xdotool", {"windowminimize", QString::number(theApp.m_pMainWnd->winId())});
    const auto allGone = [&] {
        const XState main = StateOf(theApp.m_pMainWnd);
        return (main.Hidden() || !main.Viewable()) && !StateOf(pcm).Viewable() &&
               !StateOf(storing).Viewable();
    };
    const auto states = [&] {
        return "main window:\n" + StateOf(theApp.m_pMainWnd).props + "PCM dialog:\n" + StateOf(pcm).info +
               "storing dialog:\n" + StateOf(storing).info;
    };
    EXPECT_TRUE(WaitFor(allGone)) << "minimising the main window left windows up; " << states();
    QTest::qWait(600); // and nothing of ours brings them back by itself
    EXPECT_TRUE(allGone()) << "windows came back by themselves; " << states();
    RunTool("xdotool", {"windowactivate", QString::number(theApp.m_pMainWnd->winId())});
    EXPECT_TRUE(WaitShown(theApp.m_pMainWnd)) << "the main window did not come back:\n"
                                              << StateOf(theApp.m_pMainWnd).props;
    EXPECT_TRUE(WaitShown(pcm)) << StateOf(pcm).props;
    EXPECT_TRUE(WaitShown(storing)) << StateOf(storing).props;
    // Shown again, the dialogs still go alone.
    RunTool("xdotool", {"windowminimize", QString::number(pcm->winId())});
    QTest::qWait(600);
    EXPECT_TRUE(MainWindowShown("the PCM dialog's Minimize after the main window came back"));
    EXPECT_TRUE(WaitShown(pcm)) << StateOf(pcm).props;

    // The plotting dialog's buttons.
    storing->RestoreWindow();
    XClick(Button(storing, D::IDC_RD_START));
    XClick(Button(pcm, 1004));
    XClick(Button(pcm, CPcmDlg::IDC_APPLY));
    XClick(Button(pcm, 1001));
    XClick(Button(pcm, CPcmDlg::IDC_APPLY));
    XClick(Button(storing, D::IDC_RD_STOP));
    QWidget *plot = h.OpenModule(doc, zn::cmd::kPlotRD);
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(WaitShown(plot));
    RunTool("xdotool", {"windowminimize", QString::number(plot->winId())});
    QTest::qWait(600);
    EXPECT_TRUE(MainWindowShown("the window manager's Minimize of the plot dialog"));
    EXPECT_TRUE(WaitShown(plot)) << StateOf(plot).props;
    for (int id : {1637, 1626, 1636, 1626, 1632, 1632, IDCANCEL}) {
        SCOPED_TRACE(id);
        XClick(Button(plot, id));
        EXPECT_TRUE(MainWindowShown("plot button " + std::to_string(id)));
    }

    // Cancel of the module dialog while the storing dialog is open: the storing dialog minimises
    // itself (no module left), and the main window stays.
    XClick(Button(pcm, IDCANCEL));
    EXPECT_TRUE(MainWindowShown("PCM Cancel"));
    EXPECT_TRUE(WaitFor([&] { return storing->IsMinimized(); })) << "the storing dialog did not fold";
    EXPECT_TRUE(WaitShown(storing)) << StateOf(storing).props;
    XClick(RestoreButton(storing));
    XClick(Button(storing, IDCANCEL));
    EXPECT_TRUE(MainWindowShown("storing dialog Cancel"));

    // A module dialog cancelled with no storing dialog open.
    auto *again = h.Open<CPcmDlg>(doc, zn::cmd::kPcm);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(WaitShown(again));
    XClick(Button(again, IDCANCEL));
    EXPECT_TRUE(MainWindowShown("PCM Cancel without the storing dialog"));
    EXPECT_FALSE(theApp.m_pMainWnd->isMinimized());
}

// Closing a module dialog only hides it: the document window that was current stays current, and
// the main window's title, as the window manager shows it, stays as it was. Once a result window
// appeared with a bare "Zantho" title, and it stayed so after Cancel. The title names the document
// ("Zantho - camera"), whichever of its windows is current: a result window is one more window on the
// same document, and its own caption ("PCM(camera): Bitr:1 ...") stays in its own title bar.
TEST(UnderWindowManager, ClosingAModuleDialogKeepsTheCurrentWindowAndTheTitle)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    RegisterPcmModule();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(256, 256, [](int x, int y) { return (x * y) % 256; });
    CDibDoc *doc = h.OpenImage("camera", *image);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd));
    QMdiArea *area = theApp.m_pMainWnd->MdiArea();
    ASSERT_EQ(XTitle(theApp.m_pMainWnd), "Zantho - camera");

    const struct
    {
        const char *name;
        bool apply;   // Apply before closing: a result window appears and becomes the current one
        bool wmClose; // closed by the window manager's Close (Alt+F4) instead of Cancel
    } cases[] = {
        {"Cancel", false, false},
        {"Apply, then Cancel", true, false},
        {"Cancel after the result", false, false},
        {"the window manager's Close", false, true},
        {"Apply, then the window manager's Close", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *pcm = h.Open<CPcmDlg>(doc, zn::cmd::kPcm);
        ASSERT_NE(pcm, nullptr);
        ASSERT_TRUE(WaitShown(pcm));
        if (c.apply) {
            const int results = zntest::ModuleHarness::ChainCount(doc);
            XClick(Button(pcm, CPcmDlg::IDC_APPLY));
            ASSERT_EQ(zntest::ModuleHarness::ChainCount(doc), results + 1);
            // The new result window is the current one; the title still names its document.
            EXPECT_EQ(area->currentSubWindow(), zntest::ModuleHarness::LastChain(doc));
            EXPECT_EQ(zntest::ModuleHarness::LastChain(doc)->windowTitle().left(12), "PCM(camera):");
        }
        QMdiSubWindow *current = area->currentSubWindow();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(XTitle(theApp.m_pMainWnd), "Zantho - camera");
        if (c.wmClose) {
            // Alt+F4 goes to the active window: the dialog is that before the key is pressed.
            RunTool("xdotool", {"windowactivate", "--sync", QString::number(pcm->winId())});
            ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == static_cast<unsigned long>(pcm->winId()); }))
                << "the dialog did not become the active window";
            RunTool("xdotool", {"key", "alt+F4"});
        } else {
            XClick(Button(pcm, IDCANCEL));
        }
        // The window manager's Close reaches the dialog through the X server; a busy machine delays it.
        EXPECT_TRUE(WaitFor([&] { return !pcm->isVisible(); })) << "the dialog is still up";
        QTest::qWait(400); // room for a wrong window or title to take over, as none may
        EXPECT_FALSE(pcm->isVisible());
        EXPECT_TRUE(MainWindowShown(c.name));
        EXPECT_EQ(area->currentSubWindow(), current);
        EXPECT_EQ(area->activeSubWindow(), current);
        EXPECT_EQ(XTitle(theApp.m_pMainWnd), "Zantho - camera");
    }
}
