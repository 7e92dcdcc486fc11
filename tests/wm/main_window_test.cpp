// The program's main window under a real window manager, as a user starts it: the whole window, the
// window manager's caption and borders included, covers the work area from its corner, on the first
// start and on the next one. The frame is known only once the window manager has framed the window,
// after it was first shown. Runs the program itself, on the X server of under_window_manager.sh.
#include "support/test_support.h"

#include "wm_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zntest::wm;

QRect WorkArea()
{
    static const QRegularExpression kFour(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch m =
        kFour.match(QString::fromStdString(RunTool("xprop", {"-root", "_NET_WORKAREA"})));
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                m.captured(4).toInt())
                        : QRect();
}

QRect Screen()
{
    const std::string info = RunTool("xwininfo", {"-root"});
    static const QRegularExpression kWidth(QStringLiteral("Width:\\s*(\\d+)")),
        kHeight(QStringLiteral("Height:\\s*(\\d+)"));
    return QRect(0, 0, kWidth.match(QString::fromStdString(info)).captured(1).toInt(),
                 kHeight.match(QString::fromStdString(info)).captured(1).toInt());
}

// The program's main window: its managed normal window titled "Zantho". (The welcome box has no
// caption, and the toolkit names a window without one after the program: it is told apart by its
// window type, a dialog's.)
unsigned long MainWindowOf(qint64 pid)
{
    const QStringList ids =
        QString::fromStdString(
            RunTool("xdotool", {"search", "--pid", QString::number(pid), "--name", "^Zantho$"}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        bool ok = false;
        const unsigned long window = id.trimmed().toULong(&ok);
        if (ok && StateOf(window).props.find("window state: Normal") != std::string::npos &&
            RunTool("xprop", {"-id", QString::number(window), "_NET_WM_WINDOW_TYPE"})
                    .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos)
            return window;
    }
    return 0;
}

} // namespace

TEST(UnderWindowManager, TheMainWindowCoversTheWorkAreaOnEveryStart)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through under_window_manager.sh";
    const QRect workArea = WorkArea();
    ASSERT_FALSE(workArea.isEmpty());
    // A set-up user: the four folders are set, so the program starts without asking for them.
    zntest::ScratchDir config, folders;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config.File("Orbekast"))));
    {
        std::ofstream conf(config.File("Orbekast/Zantho.conf"));
        conf << "[Settings]\n";
        for (const char *key : {"imageDir", "tableDir", "codebookDir", "userDir"})
            conf << key << "=" << folders.Path() << "\n";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.Path()));
    env.insert("QT_QPA_PLATFORM", "xcb");

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ZN_PROGRAM_PATH), {});
        ASSERT_TRUE(program.waitForStarted(kLongWaitMs));
        unsigned long window = 0;
        EXPECT_TRUE(WaitFor([&] { return (window = MainWindowOf(program.processId())) != 0; }));
        if (window) {
            // Looked up again at each try: a loaded machine may show the window before it is framed.
            EXPECT_TRUE(WaitFor([&] {
                window = MainWindowOf(program.processId());
                return window && FrameRect(window) == workArea;
            }));
            const QRect frame = FrameRect(window).value_or(QRect());
            EXPECT_EQ(frame, workArea)
                << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                << ", work area " << workArea.width() << "x" << workArea.height() << "; the program is "
                << (program.state() == QProcess::Running ? "running" : "not running") << " and said:\n"
                << program.readAllStandardError().toStdString();
            EXPECT_TRUE(Screen().contains(frame)) << "the frame runs off the screen";
        }
        program.terminate();
        if (!program.waitForFinished(kLongWaitMs)) {
            program.kill();
            program.waitForFinished(kLongWaitMs);
        }
    }
}
