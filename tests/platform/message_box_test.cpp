// The program's message boxes: the default button a question names is the one Enter presses, and
// the box belongs to the window that asked (it opens above it, never as a window of its own).
#include "platform/messages.h"
#include "platform/qt/gui_platform.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace message_box_test { // one namespace per test file: a folder compiles as one source

using namespace zn;

TEST(QtMessageBox, EnterPressesTheNamedDefaultAndTheBoxBelongsToTheAskingWindow)
{
    InstallGuiPlatform();
    QMainWindow main;
    main.show();
    QDialog asking(&main);
    asking.show();

    const struct
    {
        QWidget *active; // the window that asks
        MsgButtons buttons;
        MsgDefault choice;
        QMessageBox::StandardButton expected;
        MsgAnswer enter;
    } cases[] = {
        {&main, MsgButtons::YesNo, MsgDefault::Second, QMessageBox::No, MsgAnswer::No},
        {&main, MsgButtons::YesNo, MsgDefault::First, QMessageBox::Yes, MsgAnswer::Yes},
        {&asking, MsgButtons::YesNoCancel, MsgDefault::Third, QMessageBox::Cancel, MsgAnswer::Cancel},
        {&asking, MsgButtons::OkCancel, MsgDefault::First, QMessageBox::Ok, MsgAnswer::Ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        QApplication::setActiveWindow(c.active);
        QWidget *parent = nullptr;
        QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            parent = box->parentWidget();
            shownDefault = box->standardButton(box->defaultButton());
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(
            ShowMessage("Save R(D) data in a text file?", c.buttons, MsgIcon::Question, "Zantho", c.choice),
            c.enter);
        EXPECT_EQ(shownDefault, c.expected);
        EXPECT_EQ(parent, c.active);
    }
    SetMessageHandler({});
}

} // namespace message_box_test
