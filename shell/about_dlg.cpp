// The About box and its credits scroller. Each tick moves the display up one pixel and draws the
// strip that came free: the current text line at (bottom - scrolled), or the next rows of a picture.
#include "shell/about_dlg.h"

#include "platform/messages.h"
#include "shell/toolbar_images.h"
#include "shell/welcome_dlg.h"

#include <QDesktopServices>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Size in pixels of the credits pixmap; the label adds its own frame width on each side, so the
// picture is shown unscaled.
constexpr int kDisplayWidth = 300;
constexpr int kDisplayHeight = 200;
// The colour of the first fill and of every strip cleared while scrolling, so cleared rows match
// the rest of the display.
const QColor kBackground(155, 154, 153);
} // namespace

// credits.txt: one table line per text line. A blank line is an empty table line; otherwise the
// first character names the style (N normal, T, R, U, B picture) and the text follows a blank.
const QStringList &CreditsTable()
{
    // The table is read on the first call and kept for the program's life. If the resource cannot
    // be opened it stays empty, and OnTimer then never loads a line. Example: "T Credits" becomes
    // "Credits\t", "N Thanks" becomes "Thanks\f", and a blank line stays an empty string.
    static const QStringList table = []() {
        QStringList lines;
        QFile f(QStringLiteral(":/texts/credits.txt"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return lines;
        QList<QByteArray> raw = f.readAll().split('\n');
        if (!raw.isEmpty() && raw.back().isEmpty())
            raw.removeLast(); // the file's final line end
        for (const QByteArray &r : raw) {
            const QString line = QString::fromUtf8(r);
            if (line.isEmpty()) {
                lines << QString();
                continue;
            }
            // The text starts at column 2, past the style letter and its blank. A line of one
            // letter gives empty text that still carries its style code, so it is not treated as
            // blank.
            const QString text = line.mid(2);
            switch (line.at(0).toLatin1()) {
            case 'T':
                lines << text + QLatin1Char('\t');
                break;
            case 'R':
                lines << text + QLatin1Char('\r');
                break;
            case 'U':
                lines << text + QLatin1Char('\n');
                break;
            case 'B':
                lines << text + QLatin1Char('\b');
                break;
            // Any letter other than T, R, U or B, N included, gets the normal style.
            default:
                lines << text + QLatin1Char('\f');
                break;
            }
        }
        return lines;
    }();
    return table;
}

CAboutDlg::CAboutDlg(QWidget *parent) : CZnDialog(IDD, parent)
{
    setWindowTitle(QStringLiteral("About Zantho"));
    auto *v = new QVBoxLayout(this);
    v->setSizeConstraint(QLayout::SetFixedSize); // a modal frame: no sizing border, no Maximize
    auto *top = new QHBoxLayout;
    m_display = QPixmap(kDisplayWidth, kDisplayHeight);
    m_display.fill(kBackground);
    {
        QPainter p(&m_display);
        const QPixmap banner = NamedPicture(QStringLiteral("203"));
        // The banner is centred and stays until the scrolling pushes it out of the top.
        p.drawPixmap((kDisplayWidth - banner.width()) / 2, (kDisplayHeight - banner.height()) / 2, banner);
    }
    m_pCredits = Ctrl(new QLabel(this), 1287);
    m_pCredits->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The label is exactly the pixmap plus its sunken frame on both sides, so the 300 x 200
    // display is never scaled.
    m_pCredits->setFixedSize(kDisplayWidth + 2 * m_pCredits->frameWidth(),
                             kDisplayHeight + 2 * m_pCredits->frameWidth());
    m_pCredits->setPixmap(m_display);
    top->addWidget(m_pCredits);

    auto *right = new QVBoxLayout;
    auto *emblem = new QLabel(this);
    emblem->setPixmap(NamedPicture(QStringLiteral("208")));
    emblem->setAlignment(Qt::AlignCenter);
    right->addWidget(emblem);
    const AboutTexts &texts = GetAboutTexts();
    right->addWidget(new QLabel(texts.maker, this));
    right->addWidget(new QLabel(texts.version, this));
    right->addStretch(1);
    top->addLayout(right);
    v->addLayout(top);

    auto *buttons = new QHBoxLayout;
    auto *credits = Ctrl(new QPushButton(QStringLiteral("Show Credits and Copyright"), this), 1332);
    auto *welcome = Ctrl(new QPushButton(QStringLiteral("Show Welcome Screen"), this), 5);
    auto *ok = Ctrl(new QPushButton(QStringLiteral("OK"), this), IDOK);
    // Only OK is the default button, so Enter closes the dialog instead of starting the credits or
    // opening the welcome screen.
    for (QPushButton *b : {credits, welcome})
        b->setAutoDefault(false);
    ok->setDefault(true);
    buttons->addWidget(credits);
    buttons->addWidget(welcome);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    auto *web = Ctrl(new QPushButton(texts.webAddress, this), 1342);
    web->setAutoDefault(false);
    web->setMinimumHeight(36);
    v->addWidget(web);

    connect(credits, &QPushButton::clicked, this, &CAboutDlg::OnShowCredits);
    connect(welcome, &QPushButton::clicked, this, &CAboutDlg::OnShowWelcome);
    connect(web, &QPushButton::clicked, this, &CAboutDlg::OnWebSite);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::OnOK);
}

CAboutDlg::~CAboutDlg()
{
    if (m_nTimer)
        killTimer(m_nTimer);
}

void CAboutDlg::OnShowCredits()
{
    // The guard stops a second click from starting a second timer, and the button is disabled too,
    // so the credits start at most once per dialog.
    if (!m_nTimer)
        m_nTimer = startTimer(kCreditsPeriodMs, Qt::PreciseTimer);
    if (QWidget *b = GetDlgItem(1332))
        b->setEnabled(false);
}

void CAboutDlg::OnShowWelcome()
{
    auto *welcome = new CWelcomeDlg;
    welcome->Create(this);
}

void CAboutDlg::OnWebSite()
{
    // The text shown on the web button is also the URL that gets opened.
    QDesktopServices::openUrl(QUrl(GetAboutTexts().webAddress));
}

void CAboutDlg::OnOK()
{
    // The timer is stopped and its id cleared before accept, so a tick that arrives late is not
    // routed to OnTimer.
    if (m_nTimer)
        killTimer(m_nTimer);
    m_nTimer = 0;
    QDialog::accept();
}

void CAboutDlg::timerEvent(QTimerEvent *event)
{
    // Only ticks of the credits timer reach OnTimer. The test on m_nTimer keeps a zero id from
    // matching once the timer has stopped, and every other timer goes to the base class.
    if (event->timerId() == m_nTimer && m_nTimer)
        OnTimer(kCreditsTimer);
    else
        CZnDialog::timerEvent(event);
}

void CAboutDlg::OnTimer(int timerId)
{
    if (timerId != kCreditsTimer)
        return;
    const QStringList &table = CreditsTable();
    if (!m_bBitmapMode) {
        // A new table line is taken when the count before this tick is a multiple of the line
        // height, and the count then restarts at 1. With a 15-pixel line, the line loads at count
        // 0, counts 1 to 14 follow, and the next line loads at 15. Each line therefore lasts as
        // many ticks, and pixels of scroll, as its height. While a picture rises, no line is
        // taken.
        const int before = m_nTick++;
        if (m_nLineHeight > 0 && before % m_nLineHeight == 0 && !table.isEmpty()) {
            m_nTick = 1;
            m_sCurrentLine = table.at(m_nLineIndex);
            // After the last line the index wraps to the first, so the credits loop.
            m_nLineIndex = (m_nLineIndex + 1) % table.size();
            m_nScrolled = 0;
        }
    }
    // Moves the whole display up one pixel. PaintCredits then fills the freed bottom row.
    m_display.scroll(0, -1, m_display.rect());
    ++m_nScrolled;
    PaintCredits();
    m_pCredits->setPixmap(m_display);
}

void CAboutDlg::PaintCredits()
{
    // The very first tick only scrolls and draws nothing.
    if (m_bFirstPaint) {
        m_bFirstPaint = false;
        return;
    }
    if (m_sCurrentLine.isEmpty())
        return; // a blank line: the strip keeps the background scrolled into it
    const QChar code = m_sCurrentLine.back();
    const QString text = m_sCurrentLine.left(m_sCurrentLine.size() - 1);
    QPainter p(&m_display);
    const int bottom = m_display.height();
    // A picture line enters picture mode once. Later ticks draw further rows until the picture has
    // fully risen.
    if (code == QLatin1Char('\b') && !m_bBitmapMode) {
        m_picture = NamedPicture(text);
        if (m_picture.isNull()) {
            // The painter is ended before the timer stops and the message shows. The credits then
            // stay stopped, because the Show Credits button is still disabled.
            p.end();
            if (m_nTimer)
                killTimer(m_nTimer);
            m_nTimer = 0;
            zn::ShowMessage(
                zn::Format("Could not find bitmap resource \"%s\". Be sure to assign the bitmap a "
                           "QUOTED resource name",
                           text.toUtf8().constData()));
            return;
        }
        // The picture is centred horizontally, like the text.
        m_nPictureLeft = (m_display.width() - m_picture.width()) / 2;
        m_bBitmapMode = true;
    }
    // Clears the bottom row freed by the scroll, so the old bottom row does not show twice.
    p.fillRect(0, bottom - 1, m_display.width(), 1, kBackground);
    if (m_bBitmapMode) {
        // Each tick redraws the rows of the picture that have risen so far at the bottom. Example:
        // a 40-row picture after 10 ticks draws its rows 0 to 9 into the last 10 rows of the
        // display.
        const int rows = std::min(m_nScrolled, m_picture.height());
        p.drawPixmap(QRect(m_nPictureLeft, bottom - rows, m_picture.width(), rows), m_picture,
                     QRect(0, 0, std::max(1, m_picture.width() - 1), rows));
        // Once the scroll passes the picture's height, text mode resumes with an empty line and
        // the count at 1. The next line loads once the count reaches the current line height.
        if (m_nScrolled > m_picture.height()) {
            m_picture = QPixmap();
            m_bBitmapMode = false;
            m_nScrolled = 0;
            m_sCurrentLine.clear();
            m_nTick = 1;
        }
        return;
    }
    QFont f(QStringLiteral("Arial"));
    f.setStyleStrategy(QFont::PreferQuality);
    if (code == QLatin1Char('\t')) {
        // The line height is both the font's pixel size and the number of ticks the line lasts. A
        // blank line keeps the previous height, so it spaces by the height of the line before it.
        m_nLineHeight = 17;
        f.setWeight(QFont::Bold);
    } else if (code == QLatin1Char('\r')) {
        m_nLineHeight = 19;
        f.setWeight(QFont::Bold);
    } else if (code == QLatin1Char('\n')) {
        m_nLineHeight = 21;
        f.setWeight(QFont::Bold);
        f.setUnderline(true);
    } else {
        m_nLineHeight = 15;
        f.setWeight(QFont::Thin);
    }
    f.setPixelSize(m_nLineHeight);
    p.setFont(f);
    p.setPen(Qt::black);
    // Redraw the whole strip the line occupies so far, so the glyphs stay whole as they rise.
    const int top = bottom - m_nScrolled;
    p.fillRect(0, top, m_display.width(), m_nScrolled, kBackground);
    // Example: a 15-pixel line after 5 ticks clears rows 195 to 199 and draws into a rect from row
    // 195 to 209. Only the top five rows of glyphs fall inside the 200-row pixmap.
    p.drawText(QRect(0, top, m_display.width(), m_nLineHeight),
               Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
}
