// Save image As under a real window manager, driven by real clicks and key presses: the proposed
// name is a result's title with rates in it, and changing the file type (by the list's popup and by
// the keyboard), dragging the dialog by its title bar and minimising it leave that name whole; Save
// writes the file of the chosen type under the whole name, not over the result saved before under
// the name cut at the last dot. Runs on the xcb platform under under_window_manager.sh.
#include "modules/module_harness.h"

#include "image/cdib.h"
#include "platform/messages.h"
#include "shell/compression_app.h"
#include "shell/dib_doc.h"
#include "shell/dib_frame.h"
#include "shell/doc_commands.h"
#include "shell/main_frame.h"

#include "wm_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zntest::wm;

// A real click on a point of a widget, placed where the X server has its window.
void XClickOn(const QWidget *w, QPoint local)
{
    XClickAt(XPosition(w->window()) + w->mapTo(w->window(), local));
}

} // namespace

TEST(UnderWindowManager, ChangingTheTypeInSaveImageAsKeepsTheDottedTitle)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    zn::MessageRecorder boxes;
    zntest::ModuleHarness h;
    auto image = zntest::MakeGreyDib(64, 48, [](int x, int y) { return (5 * x + 3 * y) % 256; });
    CDibDoc *doc = h.OpenImage("coins", *image);
    ASSERT_NE(doc, nullptr);
    CMainFrame *main = theApp.m_pMainWnd;
    ASSERT_TRUE(WaitShown(main));

    // The 0.50/0.50 result, saved a moment before under the name the dialog once cut the next to.
    const std::string earlierPath = h.Dir().File("JPEG2000_coins_0.50_0.tif");
    ASSERT_TRUE(image->SaveTifFile(earlierPath, true));
    const std::vector<unsigned char> earlier = zntest::ReadFileBytes(earlierPath);

    const std::string title = "JPEG2000_coins_0.50_0.40";
    doc->m_pFinalDib->CopyDib(doc->m_pDib);
    doc->m_pFinalDib->m_title = title;
    doc->m_pFinalDib->m_caption = title;
    doc->ShowResultImages(true, false, false, {}, {}, {});
    CDibFrame *result = zntest::ModuleHarness::LastChain(doc);
    ASSERT_NE(result, nullptr);
    result->mdiArea()->setActiveSubWindow(result);
    QTest::qWait(200);

    bool saved = false;
    WithModal([&] { main->OnCommand(zn::cmd::kSaveImageAs); },
              [&](QWidget *dialog) {
                  ASSERT_EQ(dialog->windowTitle().toStdString(), "Save the Current Image As...");
                  EXPECT_TRUE(OnTopWithFocus(dialog, "Save image As"));
                  auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                  auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                  ASSERT_TRUE(types && name);
                  const auto field = [&] { return name->text().toStdString(); };
                  EXPECT_EQ(field(), title);

                  // "Tiff Image" picked from the list's popup with the mouse.
                  XClickOn(types, types->rect().center());
                  ASSERT_TRUE(WaitFor([&] { return types->view()->isVisible(); }));
                  QTest::qWait(200);
                  QAbstractItemView *list = types->view();
                  XClickAt(
                      list->viewport()->mapToGlobal(list->visualRect(list->model()->index(1, 0)).center()));
                  ASSERT_TRUE(WaitFor([&] { return types->currentIndex() == 1 && !list->isVisible(); }));
                  EXPECT_EQ(field(), title) << "after choosing Tiff Image with the mouse";

                  // Back to BMP and to TIFF again with the arrow keys of the focused list.
                  RunTool("xdotool", {"key", "Up"});
                  ASSERT_TRUE(WaitFor([&] { return types->currentIndex() == 0; }));
                  EXPECT_EQ(field(), title) << "after choosing the BMP type with a key";
                  RunTool("xdotool", {"key", "Down"});
                  ASSERT_TRUE(WaitFor([&] { return types->currentIndex() == 1; }));
                  EXPECT_EQ(field(), title) << "after choosing Tiff Image with a key";

                  // Dragged by its title bar, and minimised both ways: the main window stays, the
                  // dialog comes back, and the name is still whole.
                  std::optional<QPoint> bar;
                  ASSERT_TRUE(WaitFor([&] { return (bar = TitleBarMiddle(dialog)).has_value(); }));
                  const QPoint before = XPosition(dialog);
                  XDrag(*bar, *bar + QPoint(-80, 60));
                  // Qt hears of the move a moment after the X server has it.
                  EXPECT_TRUE(WaitFor([&] {
                      return XPosition(dialog) == before + QPoint(-80, 60) &&
                             dialog->geometry().topLeft() == XPosition(dialog);
                  })) << "the dialog did not follow the drag";
                  EXPECT_TRUE(MainWindowShown("dragging Save image As"));
                  ExpectMinimizeTakesOnlyTheDialog(dialog, MinimizeBy::TitleBarButton, "Save image As");
                  ExpectMinimizeTakesOnlyTheDialog(dialog, MinimizeBy::WindowManager, "Save image As");
                  EXPECT_EQ(field(), title);
                  EXPECT_EQ(types->currentIndex(), 1);

                  auto *buttons = dialog->findChild<QDialogButtonBox *>();
                  ASSERT_NE(buttons, nullptr);
                  XClick(buttons->button(QDialogButtonBox::Save));
                  saved = true;
              });
    ASSERT_TRUE(saved);
    EXPECT_TRUE(MainWindowShown("Save image As"));
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front(); // no question about replacing a file

    const std::string written = h.Dir().File(title + ".tif");
    EXPECT_EQ(zntest::ImageFormatByMagic(written), "TIFF");
    EXPECT_EQ(zntest::ReadFileBytes(earlierPath), earlier) << "the earlier result was replaced";
    CDibDoc *again = CDibDoc::OpenDocumentFile(QString::fromStdString(written));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_pDib->GetWidth(), 64);
    EXPECT_EQ(again->m_pDib->GetHeight(), 48);
    ZN_REQUIRE_TOOL("identify");
    EXPECT_EQ(zntest::MagickFormat(written), "TIFF");
}
