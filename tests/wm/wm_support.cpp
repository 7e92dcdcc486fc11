// The window manager's view through xprop, xwininfo and xdotool.
#include "wm_support.h"

#include "shell/compression_app.h"
#include "shell/dialog_support.h"
#include "shell/main_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace zntest::wm {

std::string RunTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kLongWaitMs))
        return "(" + program.toStdString() + " did not finish)";
    return (p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
}

namespace {

QString Hex(unsigned long window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

unsigned long IdOf(const QWidget *w)
{
    return static_cast<unsigned long>(w->winId());
}

// The window ids in an xprop line of WINDOW values ("... window id # 0x400006, 0x400015").
std::vector<unsigned long> WindowIds(const std::string &xpropLine)
{
    std::vector<unsigned long> ids;
    static const QRegularExpression kId(QStringLiteral("0x[0-9a-fA-F]+"));
    auto it = kId.globalMatch(QString::fromStdString(xpropLine));
    while (it.hasNext())
        ids.push_back(it.next().captured(0).toULong(nullptr, 16));
    return ids;
}

int Field(const std::string &report, const char *label)
{
    const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromStdString(report));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

XState StateOf(unsigned long window)
{
    return {RunTool("xprop", {"-id", Hex(window), "_NET_WM_STATE", "WM_STATE", "WM_TRANSIENT_FOR"}),
            RunTool("xwininfo", {"-id", Hex(window)})};
}

XState StateOf(const QWidget *w)
{
    return StateOf(IdOf(w));
}

std::string XTitle(const QWidget *w)
{
    const std::string out = RunTool("xprop", {"-id", Hex(IdOf(w)), "_NET_WM_NAME"});
    const auto open = out.find('"'), close = out.rfind('"');
    return open == std::string::npos || close == open ? out : out.substr(open + 1, close - open - 1);
}

std::string AllowedActions(const QWidget *w)
{
    return RunTool("xprop", {"-id", Hex(IdOf(w)), "_NET_WM_ALLOWED_ACTIONS"});
}

std::vector<unsigned long> Stacking()
{
    return WindowIds(RunTool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
}

unsigned long ActiveWindow()
{
    const std::vector<unsigned long> ids = WindowIds(RunTool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}));
    return ids.empty() ? 0 : ids.front();
}

std::optional<QRect> FrameRect(unsigned long window)
{
    const std::string info = RunTool("xwininfo", {"-id", Hex(window)});
    const QRect inside(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"),
                       Field(info, "Width"), Field(info, "Height"));
    // left, right, top, bottom
    const std::string extents = RunTool("xprop", {"-id", Hex(window), "_NET_FRAME_EXTENTS"});
    static const QRegularExpression kFour(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch m = kFour.match(QString::fromStdString(extents));
    if (!m.hasMatch())
        return std::nullopt;
    return inside.adjusted(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(),
                           m.captured(4).toInt());
}

bool WaitFor(const std::function<bool()> &done, int ms)
{
    // On the clock, not by counted rounds: done() itself runs tools, slow on a loaded machine.
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

bool WaitShown(const QWidget *w)
{
    return WaitFor([w] { return StateOf(w).Shown(); });
}

::testing::AssertionResult MainWindowShown(const std::string &after)
{
    const XState s = StateOf(theApp.m_pMainWnd);
    if (s.Shown())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "after " << after << " the main window is gone:\n"
                                         << s.props << s.info;
}

::testing::AssertionResult OnTopWithFocus(const QWidget *w, const std::string &what)
{
    const unsigned long id = IdOf(w);
    const auto onTop = [id] {
        const std::vector<unsigned long> stack = Stacking();
        return !stack.empty() && stack.back() == id && ActiveWindow() == id;
    };
    if (WaitFor(onTop))
        return ::testing::AssertionSuccess();
    std::string stack;
    for (unsigned long s : Stacking())
        stack += " " + Hex(s).toStdString() + (s == id ? "*" : "");
    return ::testing::AssertionFailure()
           << what << " (" << Hex(id).toStdString() << ") is not on top with the focus: stacking" << stack
           << ", active " << Hex(ActiveWindow()).toStdString();
}

void XClickAt(QPoint at, int button)
{
    RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                        QString::number(button)});
}

void XClick(QAbstractButton *b)
{
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible()) << b->text().toStdString();
    ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    // Where the X server has the window: a window that was just moved or resized settles first (Qt
    // hears of the window manager's moves a moment later, and its own requests take a moment too).
    const QWidget *window = b->window();
    QPoint origin;
    WaitFor([&] {
        const std::string info = RunTool("xwininfo", {"-id", Hex(IdOf(window))});
        origin = QPoint(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"));
        return origin == window->geometry().topLeft() && Field(info, "Height") == window->height();
    });
    XClickAt(origin + b->mapTo(window, b->rect().center()));
    // The press goes through the X server and back; a busy machine delays it.
    ASSERT_TRUE(WaitFor([&] { return !clicked.isEmpty(); }))
        << "the click on \"" << b->text().toStdString() << "\" did not arrive";
    QTest::qWait(400); // room for the window manager to act on whatever the button asked of it
}

QAbstractButton *Button(const QWidget *dialog, int id)
{
    return zn::FindControl<QAbstractButton>(dialog, id);
}

QPoint XPosition(const QWidget *w)
{
    const std::string info = RunTool("xwininfo", {"-id", Hex(IdOf(w))});
    return QPoint(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"));
}

std::optional<QPoint> TitleBarMiddle(const QWidget *w)
{
    const std::optional<QRect> frame = FrameRect(IdOf(w));
    const QPoint inside = XPosition(w);
    if (!frame || inside.y() - frame->top() < 8)
        return std::nullopt;
    // A third of the way in: the title bar's buttons stand at its ends.
    return QPoint(frame->left() + frame->width() / 3, (frame->top() + inside.y()) / 2);
}

void XDrag(QPoint from, QPoint to)
{
    QStringList args = {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
    // In steps, as a hand moves: a window manager starts a move only once the pointer has gone a few
    // pixels with the button held.
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        const QPoint at = from + (to - from) * i / kSteps;
        args << "sleep"
             << "0.05"
             << "mousemove" << QString::number(at.x()) << QString::number(at.y());
    }
    args << "sleep"
         << "0.1"
         << "mouseup"
         << "1";
    RunTool("xdotool", args);
}

void MinimizeByWindowManager(const QWidget *w)
{
    RunTool("xdotool", {"windowminimize", Hex(IdOf(w))});
}

std::optional<QPoint> TitleBarMinimizeButton(const QWidget *w)
{
    // The frame is the window the window manager put the dialog into.
    static const QRegularExpression kParent(QStringLiteral("Parent window id: (0x[0-9a-fA-F]+)"));
    const QRegularExpressionMatch parent =
        kParent.match(QString::fromStdString(RunTool("xwininfo", {"-tree", "-id", Hex(IdOf(w))})));
    if (!parent.hasMatch())
        return std::nullopt;
    // Every window in the frame: "0x... (has no name): ()  12x12+208+3  +1551+67".
    static const QRegularExpression kWindow(
        QStringLiteral("0x[0-9a-fA-F]+ .*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    const QString tree = QString::fromStdString(RunTool("xwininfo", {"-tree", "-id", parent.captured(1)}));
    const int clientTop = w->geometry().top();
    std::vector<QRect> buttons;
    for (const QString &line : tree.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = kWindow.match(line);
        if (!m.hasMatch())
            continue;
        const int width = m.captured(1).toInt(), height = m.captured(2).toInt();
        const bool placed =
            m.captured(3).toInt() != 0 || m.captured(4).toInt() != 0; // unused ones sit at 0,0
        const QRect r(m.captured(5).toInt(), m.captured(6).toInt(), width, height);
        if (placed && width == height && width >= 8 && width <= 24 && r.bottom() < clientTop)
            buttons.push_back(r);
    }
    if (buttons.size() < 3)
        return std::nullopt;
    std::sort(buttons.begin(), buttons.end(), [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
    return buttons[buttons.size() - 3].center();
}

void ExpectMinimizeTakesOnlyTheDialog(QWidget *dialog, MinimizeBy how, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(WaitShown(dialog));
    if (how == MinimizeBy::TitleBarButton) {
        // The window manager may show the window before it has put the buttons into its frame.
        std::optional<QPoint> button;
        ASSERT_TRUE(WaitFor([&] { return (button = TitleBarMinimizeButton(dialog)).has_value(); }))
            << "no Minimize button in the title bar";
        XClickAt(*button);
    } else {
        MinimizeByWindowManager(dialog);
    }
    QTest::qWait(600);
    EXPECT_TRUE(MainWindowShown("minimising " + what));
    EXPECT_FALSE(theApp.m_pMainWnd->isMinimized());
    // The dialog is back by itself, on top with the focus.
    EXPECT_TRUE(WaitShown(dialog)) << what << " stayed minimised:\n" << StateOf(dialog).props;
    EXPECT_TRUE(OnTopWithFocus(dialog, what));
}

void WithModal(const std::function<void()> &open, const std::function<void(QWidget *dialog)> &check)
{
    // Watches for the dialog from the event loop, wherever open() runs one (a click first waits for
    // the window to settle, then the dialog runs its own loop).
    QWidget *before = QApplication::activeModalWidget();
    bool found = false;
    bool done = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == before || !modal->isVisible())
            return;
        watch.stop();
        found = true;
        QPointer<QWidget> guard(modal);
        EXPECT_TRUE(WaitShown(modal)) << modal->windowTitle().toStdString();
        check(modal);
        if (guard && guard->isVisible())
            if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
                dialog->reject();
        done = true;
    });
    watch.start();
    open();
    // open() returns once the dialog has closed, or, for one that comes up later, before it is up.
    WaitFor([&] { return done; });
    watch.stop();
    EXPECT_TRUE(found) << "no modal dialog came up";
}

} // namespace zntest::wm
