// Every kind of window the program opens, under a real window manager: modal dialogs (Preferences,
// About, Codebook Design), file dialogs, message boxes and the Image Information window. Minimising
// any of them, by the window manager or by its title-bar button, takes that window alone: the main
// window stays on the screen and the window comes back by itself (a modal one would otherwise block
// the program from out of sight). A file dialog opens above the window that asked for it, with the
// focus, even when that window is another modal dialog or the R(D) storing dialog stays above all.
// Runs on the xcb platform under under_window_manager.sh.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "modules/pcm/pcm_dlg.h"
#include "modules/vq/codebook_design_dlg.h"
#include "modules/vq/vq_dlg.h"
#include "modules/vq/vq_pages.h"
#include "platform/messages.h"
#include "platform/qt/gui_platform.h"
#include "shell/compression_app.h"
#include "shell/doc_commands.h"
#include "shell/main_frame.h"
#include "shell/rd_plot_dlg.h"
#include "shell/rd_storing_dlg.h"
#include "shell/welcome_dlg.h"

#include "wm_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zntest::wm;

QWidget *TopLevelTitled(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

// A modal dialog's frame has no sizing border: the window manager offers neither Maximize nor Resize.
void ExpectNoMaximize(const QWidget *dialog, const std::string &what)
{
    const std::string actions = AllowedActions(dialog);
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << what << ": " << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << what << ": " << actions;
}

} // namespace

// Preferences and About are modal dialogs of the main window; Open Image and Save Image As show
// file dialogs; Image Information is a window of no owner. Each is minimised both ways.
TEST(UnderWindowManager, MinimisingAnyDialogTakesItAloneAndItComesBack)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(128, 128, [](int x, int y) { return (x + y) % 256; });
    CDibDoc *doc = h.OpenImage("camera", *image);
    ASSERT_NE(doc, nullptr);
    CMainFrame *main = theApp.m_pMainWnd;
    ASSERT_TRUE(WaitShown(main));

    const struct
    {
        const char *name;
        int command;
        MinimizeBy how;
    } modals[] = {
        {"Preferences", zn::cmd::kSettings, MinimizeBy::WindowManager},
        {"Preferences", zn::cmd::kSettings, MinimizeBy::TitleBarButton},
        {"About Zantho", zn::cmd::kAppAbout, MinimizeBy::WindowManager},
        {"About Zantho", zn::cmd::kAppAbout, MinimizeBy::TitleBarButton},
        {"Select an Image", zn::cmd::kOpenImage, MinimizeBy::WindowManager},
        {"Select an Image", zn::cmd::kOpenImage, MinimizeBy::TitleBarButton},
        {"Save the Current Image As...", zn::cmd::kSaveImageAs, MinimizeBy::WindowManager},
    };
    for (const auto &m : modals) {
        const std::string what =
            std::string(m.name) + (m.how == MinimizeBy::WindowManager ? " (window manager)" : " (title bar)");
        SCOPED_TRACE(what);
        WithModal([&] { main->OnCommand(m.command); },
                  [&](QWidget *dialog) {
                      EXPECT_EQ(dialog->windowTitle().toStdString(), m.name);
                      EXPECT_TRUE(OnTopWithFocus(dialog, what + ", as it opens"));
                      if (m.command == zn::cmd::kSettings || m.command == zn::cmd::kAppAbout)
                          ExpectNoMaximize(dialog, what);
                      ExpectMinimizeTakesOnlyTheDialog(dialog, m.how, what);
                  });
        EXPECT_TRUE(MainWindowShown(what + " closed"));
    }

    // Image Information has no owner at all.
    main->OnCommand(zn::cmd::kImageInfo);
    QWidget *info = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (info = TopLevelTitled("Image Information")) != nullptr; }));
    ExpectMinimizeTakesOnlyTheDialog(info, MinimizeBy::WindowManager, "Image Information");
    EXPECT_TRUE(boxes.Texts().empty());
}

// "Show Welcome Screen" in About: the new welcome box stands above About, the topmost of the
// program's windows for its whole life (it once opened under About, only a strip of it showing);
// About stays modal and is on top with the focus again once the box is gone.
TEST(UnderWindowManager, TheWelcomeBoxFromAboutStandsAboveAbout)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(128, 128, [](int x, int y) { return (x * y) % 256; });
    ASSERT_NE(h.OpenImage("camera", *image), nullptr);
    CMainFrame *main = theApp.m_pMainWnd;
    ASSERT_TRUE(WaitShown(main));

    bool shown = false;
    WithModal([&] { main->OnCommand(zn::cmd::kAppAbout); },
              [&](QWidget *about) {
                  ASSERT_EQ(about->windowTitle().toStdString(), "About Zantho");
                  EXPECT_TRUE(OnTopWithFocus(about, "About"));
                  XClick(Button(about, 5));
                  QPointer<CWelcomeDlg> welcome;
                  ASSERT_TRUE(WaitFor([&] {
                      for (QWidget *w : QApplication::topLevelWidgets())
                          if (auto *box = qobject_cast<CWelcomeDlg *>(w); box && box->isVisible())
                              welcome = box;
                      return welcome && StateOf(welcome).Shown();
                  }));
                  const unsigned long id = static_cast<unsigned long>(welcome->winId());
                  int samples = 0, onTop = 0;
                  while (welcome && welcome->isVisible()) {
                      const std::vector<unsigned long> stack = Stacking();
                      if (welcome && welcome->isVisible()) {
                          ++samples;
                          onTop += !stack.empty() && stack.back() == id;
                      }
                      QTest::qWait(100);
                  }
                  shown = true;
                  EXPECT_GE(samples, 10);
                  EXPECT_EQ(onTop, samples);
                  EXPECT_EQ(QApplication::activeModalWidget(), about);
                  EXPECT_TRUE(OnTopWithFocus(about, "About, once the welcome box is gone"));
              });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(MainWindowShown("About"));
    EXPECT_TRUE(boxes.Texts().empty());
}

// Save Codebook asks from the modal Codebook Design, which asks from the VQ dialog: the file dialog
// stands above Codebook Design with the focus, and minimising it leaves every window on the screen.
TEST(UnderWindowManager, SaveCodebookOpensAboveCodebookDesign)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    RegisterVqModule();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(64, 64, [](int x, int y) { return (3 * x + y) % 256; });
    CDibDoc *doc = h.OpenImage("camera", *image);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd));
    QWidget *vq = h.OpenModule(doc, zn::cmd::kVq);
    ASSERT_NE(vq, nullptr);
    ASSERT_TRUE(WaitShown(vq));

    bool saveAsked = false;
    WithModal(
        [&] { XClick(Button(vq, CVqCodebookDlg::IDC_CREATE)); },
        [&](QWidget *design) {
            ASSERT_EQ(design->windowTitle().toStdString(), "Codebook Design");
            EXPECT_TRUE(OnTopWithFocus(design, "Codebook Design"));
            ExpectNoMaximize(design, "Codebook Design");
            XClick(Button(design, 1892)); // at most 1 bit per vector: a quick design
            XClick(Button(design, CCodebookDesignDlg::IDC_APPLY));
            ASSERT_TRUE(WaitFor([&] { return Button(design, CCodebookDesignDlg::IDC_SAVE)->isEnabled(); }));
            WithModal([&] { XClick(Button(design, CCodebookDesignDlg::IDC_SAVE)); },
                      [&](QWidget *save) {
                          saveAsked = true;
                          EXPECT_EQ(save->windowTitle().toStdString(), "Save the Current Codebook As...");
                          EXPECT_TRUE(OnTopWithFocus(save, "the Save Codebook file dialog"));
                          ExpectMinimizeTakesOnlyTheDialog(save, MinimizeBy::WindowManager, "Save Codebook");
                          EXPECT_TRUE(StateOf(design).Shown());
                          EXPECT_TRUE(StateOf(vq).Shown());
                          // Clicking the dialog below does not bring it above the one that blocks it.
                          XClickAt(design->mapToGlobal(QPoint(design->width() / 2, 5)));
                          QTest::qWait(400);
                          EXPECT_TRUE(
                              OnTopWithFocus(save, "the Save Codebook file dialog after a click below"));
                      });
        });
    EXPECT_TRUE(saveAsked);
    EXPECT_TRUE(MainWindowShown("Codebook Design"));
}

// Save Graph asks from the plot dialog while the storing dialog, which stays above all the program's
// windows, is open; the status report's question asks from the storing dialog. Both open above
// everything with the focus and come back when minimised. The question's default button is No:
// Enter saves nothing.
TEST(UnderWindowManager, RDFileDialogAndQuestionOpenAboveTheStoringDialog)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    RegisterPcmModule();
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(128, 128, [](int x, int y) { return (x ^ y) % 256; });
    CDibDoc *doc = h.OpenImage("camera", *image);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitShown(theApp.m_pMainWnd));
    ASSERT_NE(h.OpenModule(doc, zn::cmd::kPcm), nullptr);
    auto *storing = dynamic_cast<CRDStoringDlg *>(h.OpenModule(doc, zn::cmd::kStoreRD));
    ASSERT_NE(storing, nullptr);
    QWidget *plot = h.OpenModule(doc, zn::cmd::kPlotRD);
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(WaitShown(storing));
    ASSERT_TRUE(WaitShown(plot));

    WithModal([&] { XClick(Button(plot, CRDPlotDlg::IDC_RDPLOT_SAVE)); },
              [&](QWidget *save) {
                  EXPECT_EQ(save->windowTitle().toStdString(), "Save Graph as...");
                  EXPECT_TRUE(OnTopWithFocus(save, "the Save Graph file dialog"));
                  ExpectMinimizeTakesOnlyTheDialog(save, MinimizeBy::WindowManager, "Save Graph");
                  EXPECT_TRUE(StateOf(plot).Shown());
              });

    // The question, in a real message box instead of the recorder.
    const zn::MessageHandler recorder = zn::SetMessageHandler({});
    zn::InstallGuiPlatform();
    bool asked = false;
    // A right click on the dialog itself, left of its groups.
    const QPoint inDialog = storing->mapToGlobal(QPoint(2, storing->height() / 2));
    WithModal(
        [&] {
            XClickAt(inDialog, 3);
            WaitFor([&] { return asked; });
        },
        [&](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
            EXPECT_TRUE(OnTopWithFocus(box, "the status question"));
            ExpectMinimizeTakesOnlyTheDialog(box, MinimizeBy::WindowManager, "the status question");
            // The dialog that asked is left as it was, not folded by the window manager's act.
            EXPECT_FALSE(storing->IsMinimized());
            RunTool("xdotool", {"key", "Return"});
            WaitFor([&] { return !box->isVisible(); });
            asked = true;
        });
    EXPECT_TRUE(asked);
    QTest::qWait(300);
    // Enter answered No: no file dialog follows.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    zn::SetMessageHandler(recorder);
    EXPECT_TRUE(MainWindowShown("the status question"));
}
