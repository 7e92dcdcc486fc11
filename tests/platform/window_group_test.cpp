// The dialog watch off X: there is no window group to hand a dialog to, so every dialog keeps the
// owner the toolkit gives it (a modal one without an owner could drop behind the window it blocks).
// The X side, where dialogs join the group, is tried under a real window manager in tests/wm.
#include "platform/qt/window_group.h"

#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace window_group_test { // one namespace per test file: a folder compiles as one source

QWindow *OwnerOf(const QWidget *dialog)
{
    return dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
}

TEST(DialogWatch, OffXEveryDialogKeepsTheOwnerTheToolkitGivesIt)
{
    if (QGuiApplication::platformName() == "xcb")
        GTEST_SKIP() << "on X dialogs join the window group (tests/wm)";
    EXPECT_FALSE(zn::GroupHintAvailable());
    zn::WatchDialogWindows();
    QMainWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    auto modal = std::make_unique<QDialog>(&main);
    modal->setModal(true);
    auto modeless = std::make_unique<QDialog>(&main);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, "Zantho", "text", QMessageBox::Ok, &main);
    auto files = std::make_unique<QFileDialog>(&main, "Select an Image");
    files->setOption(QFileDialog::DontUseNativeDialog);
    const struct
    {
        const char *name;
        QDialog *dialog;
    } rows[] = {{"a modal dialog", modal.get()},
                {"a modeless dialog", modeless.get()},
                {"a message box", box.get()},
                {"a file dialog", files.get()}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.dialog->show();
        QTest::qWait(50); // the watch acts once the dialog is mapped
        EXPECT_EQ(OwnerOf(row.dialog), main.windowHandle());
        // A dialog that a dialog asked for stays that dialog's.
        QDialog inner(row.dialog);
        inner.show();
        QTest::qWait(50);
        EXPECT_EQ(OwnerOf(&inner), row.dialog->windowHandle());
        inner.hide();
        // Shown again, it is still the main window's.
        row.dialog->hide();
        row.dialog->show();
        QTest::qWait(50);
        EXPECT_EQ(OwnerOf(row.dialog), main.windowHandle());
        row.dialog->hide();
    }
}

} // namespace window_group_test
