// The welcome box and the program's own texts (read from the resources).
#include "shell/welcome_dlg.h"

#include "shell/toolbar_images.h"

#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWindow>

// Built once, on the first call, by the initialiser of a function-local static, and every later
// call returns the same object. If the resource cannot be opened, all four fields stay empty.
const AboutTexts &GetAboutTexts()
{
    static const AboutTexts texts = []() {
        AboutTexts t;
        QFile f(QStringLiteral(":/texts/about.txt"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // key=value lines; "\n" in a value stands for a line break.
            for (const QByteArray &raw : f.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw);
                const int eq = line.indexOf(QLatin1Char('='));
                // A negative position (no '=') or zero (the line starts with '=') skips the line.
                // The key is cut at the first '=', so "maker=A=B" gives the key maker and the
                // value "A=B". Unknown keys are ignored, and a repeated key keeps its last value.
                if (eq <= 0)
                    continue;
                const QString key = line.left(eq).trimmed();
                const QString value =
                    line.mid(eq + 1).trimmed().replace(QStringLiteral("\\n"), QStringLiteral("\n"));
                if (key == QLatin1String("maker"))
                    t.maker = value;
                else if (key == QLatin1String("version"))
                    t.version = value;
                else if (key == QLatin1String("welcome"))
                    t.welcome = value;
                else if (key == QLatin1String("web"))
                    t.webAddress = value;
            }
        }
        return t;
    }();
    return texts;
}

CWelcomeDlg::CWelcomeDlg() : CZnDialog(IDD, nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    // With this attribute set, the close() in OnTimer ends the object's life, so no other owner
    // may delete it.
    DeleteOnPostNcDestroy();
    setModal(false);
    auto *frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Zero margins let the drawn box frame run to the edge of the captionless window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto *h = new QHBoxLayout(frame);
    auto *left = new QVBoxLayout;
    auto *banner = new QLabel(frame);
    banner->setPixmap(NamedPicture(QStringLiteral("203")));
    left->addWidget(banner);
    auto *group = new QGroupBox(frame);
    auto *gv = new QVBoxLayout(group);
    const AboutTexts &texts = GetAboutTexts();
    auto *welcome = new QLabel(texts.welcome, group);
    welcome->setWordWrap(true);
    gv->addWidget(welcome);
    gv->addWidget(new QLabel(texts.maker, group));
    gv->addWidget(new QLabel(texts.version, group));
    auto *emblem = new QLabel(group);
    emblem->setPixmap(NamedPicture(QStringLiteral("208")));
    emblem->setAlignment(Qt::AlignCenter);
    gv->addWidget(emblem);
    left->addWidget(group, 1);
    h->addLayout(left, 1);

    // Ctrl gives the bar its control id, so it can be found by id later.
    m_pProgress = Ctrl(new QProgressBar(frame), 2137);
    m_pProgress->setOrientation(Qt::Vertical);
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    h->addWidget(m_pProgress);
    setFixedSize(zn::DluToPixelsX(278), zn::DluToPixelsY(222));
}

CWelcomeDlg::~CWelcomeDlg() = default;

bool CWelcomeDlg::Create(QWidget *above)
{
    // Resetting the count and the bar lets a second Create start the two seconds again.
    m_nTickCount = 0;
    m_pProgress->setValue(0);
    if (QScreen *s = screen()) {
        const QRect r = s->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    // Qt chooses the id, and timerEvent matches against it. kTimerId is only the number passed on
    // to OnTimer.
    m_nTimer = startTimer(kTickMs);
    if (above && above->window()->windowHandle()) {
        // create() makes the native window first, so windowHandle() is not null when the transient
        // parent is set.
        create();
        windowHandle()->setTransientParent(above->window()->windowHandle());
    }
    show();
    return true;
}

void CWelcomeDlg::OnTimer(int timerId)
{
    if (timerId != kTimerId)
        return;
    // Each tick adds 5 to the bar, so it reaches 100 on tick 20. The 21st tick, about 2.1 s after
    // Create, stops the timer and closes the box.
    if (m_nTickCount >= 20) {
        if (m_nTimer)
            killTimer(m_nTimer);
        m_nTimer = 0;
        close(); // deletes the object
        return;
    }
    ++m_nTickCount;
    m_pProgress->setValue(m_nTickCount * 5);
}

void CWelcomeDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_nTimer)
        OnTimer(kTimerId);
    else
        CZnDialog::timerEvent(event);
}
