// CDibFrame and CDIbView: placing, snapping and drawing image windows, and the image commands.
#include "shell/dib_frame.h"

#include "image/cdib.h"
#include "platform/large_memory.h"
#include "platform/messages.h"
#include "shell/compression_app.h"
#include "shell/dib_doc.h"
#include "shell/dib_scale.h"
#include "shell/doc_app.h"
#include "shell/doc_commands.h"
#include "shell/main_frame.h"
#include "shell/rd_database.h"
#include "shell/save_file_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace {

// Every drawn image as a QImage: 24-bit rows and palette indices are stored bottom-up.
QImage DibToQImage(const CDib &dib)
{
    // An image that is invalid, has a zero size or has no bits gives a null QImage.
    const int w = dib.GetWidth();
    const int h = dib.GetHeight();
    if (!dib.IsValid() || w < 1 || h < 1 || !dib.GetBits())
        return {};
    const int bits = dib.GetInfoHeader()->biBitCount;
    // 24-bit pixels are stored in the order blue, green, red, so bytes 0 and 2 swap places for
    // RGB888. Display row y is read from stored row h-1-y, so with h=4 the top row on screen comes
    // from stored row 3.
    if (bits == 24) {
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const uint8_t *s = dib.StoredRow(h - 1 - y);
            uint8_t *d = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        return img;
    }
    // An 8-bit image keeps its index bytes as they are, and its palette becomes the QImage colour
    // table.
    if (bits == 8) {
        QImage img(w, h, QImage::Format_Indexed8);
        QList<QRgb> table(256, qRgb(0, 0, 0)); // every index has a colour, used or not
        const RGBQUAD *pal = dib.GetPalette();
        // No more than 256 palette entries are copied. With a null palette, every index stays
        // black.
        const int n = std::min(dib.GetNumColors(), 256);
        for (int k = 0; pal && k < n; ++k)
            table[k] = qRgb(pal[k].rgbRed, pal[k].rgbGreen, pal[k].rgbBlue);
        img.setColorTable(table);
        // Only w bytes of each row are copied, so the stored row's padding is left out and the
        // QImage keeps its own row layout.
        for (int y = 0; y < h; ++y)
            std::memcpy(img.scanLine(y), dib.StoredRow(h - 1 - y), static_cast<size_t>(w));
        return img;
    }
    // Any other bit depth gives a null image.
    return {};
}

} // namespace

// Starts from the fixed defaults in ZnWindowMetrics. The menu-bar height comes from the main
// window and the frame and caption sizes from the style, when these exist. dlgFrame always keeps
// its default of 3.
ZnWindowMetrics WindowMetrics()
{
    ZnWindowMetrics m;
    if (theApp.m_pMainWnd)
        m.menuBar = theApp.m_pMainWnd->MenuBarHeight();
    if (QStyle *style = QApplication::style()) {
        m.frame = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
        m.caption = style->pixelMetric(QStyle::PM_TitleBarHeight);
    }
    return m;
}

// With the default metrics (frame 4, dlgFrame 3, menuBar 20), dx = 7 and dy3 = 3*(20+3) = 69.
zn::PlacementMetrics PlacementFor(const CDibFrame *docFrame)
{
    const ZnWindowMetrics wm = WindowMetrics();
    zn::PlacementMetrics pm;
    pm.dx = wm.frame + wm.dlgFrame;
    pm.dy3 = 3 * (wm.menuBar + wm.dlgFrame);
    pm.m = wm.menuBar;
    // Without an MDI area, a 1024x700 client is assumed. W leaves 256 pixels free at the right
    // (1024-256 = 768), and H removes two menu-bar-plus-dialog-frame heights (700-46 = 654).
    QSize client(1024, 700);
    if (QMdiArea *area = CDibDoc::MdiArea())
        client = area->viewport()->size();
    pm.W = client.width() - 256;
    pm.H = client.height() - 2 * (wm.menuBar + wm.dlgFrame);
    pm.screenX = pm.dx;
    pm.screenY = pm.dy3;
    if (docFrame) {
        // The frame's geometry holds its title bar and borders: the windows placed beside and below
        // it start where it ends.
        const QRect r = docFrame->geometry();
        // The frame's geometry is in MDI-area coordinates, so the screen offset is added to it. A
        // frame at x=10 that is 300 wide, with dx 7, gives rRight = 317.
        pm.rRight = pm.screenX + r.x() + r.width();
        pm.rBottom = pm.screenY + r.y() + r.height();
    }
    return pm;
}

// --- CDibFrame -------------------------------------------------------------------------------------

CDibFrame::CDibFrame(CDibDoc *doc) : m_pDoc(doc)
{
    // The frame deletes itself when closed. closeEvent has already cleared m_pDoc for a result
    // window, so the destructor has nothing left to do for it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // A sub-window shows the style's icon unless given one; documents and results show the program's.
    setWindowIcon(ZnProgramIcon());
    m_pView = new CDIbView(this, doc);
    setWidget(m_pView);
    // OnStateChanged watches for this window becoming active.
    connect(this, &QMdiSubWindow::windowStateChanged, this, &CDibFrame::OnStateChanged);
}

CDibFrame::~CDibFrame()
{
    // Destroyed without a close (the main window went): keep the document consistent all the same.
    if (CDibDoc *doc = m_pDoc) {
        // m_pDoc is cleared first, so anything DestroyDocument or UnhookFrame calls back on this
        // frame finds it without a document.
        m_pDoc = nullptr;
        // Only the document's own window ends the document here. It passes false, so the result
        // windows are not closed first.
        if (doc->m_pMainFrame == this)
            CDibDoc::DestroyDocument(doc, false);
        else
            doc->UnhookFrame(this);
    }
}

bool CDibFrame::IsDocumentWindow() const
{
    return m_pDoc && m_pDoc->m_pMainFrame == this;
}

int CDibFrame::BorderX() const
{
    const QMargins m = contentsMargins();
    return m.left() + m.right();
}

int CDibFrame::BorderY() const
{
    const QMargins m = contentsMargins();
    return m.top() + m.bottom();
}

int CDibFrame::MinimumFrameWidth() const
{
    // The same room for every title, however long: windows of pictures of one size then have one
    // width, and those placed beside one another line up instead of reaching under each other. A
    // longer caption is cut.
    const int titleRoom = 16 * fontMetrics().averageCharWidth();
    const QStyle *st = style();
    const int bar = st->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // The system-menu icon and the close button each take about a bar height.
    return titleRoom + 3 * bar + BorderX();
}

// Clamps the left edge to the range 0 to (area width minus frame width), and the top edge the same
// way. When the frame is larger than the area, the max with 0 wins, so the top-left corner stays
// visible: a frame 800 wide in a 600-wide area gets left 0.
QRect CDibFrame::KeepInside(const QRect &g, const QSize &area)
{
    QRect r = g;
    r.moveLeft(std::max(0, std::min(r.left(), area.width() - r.width())));
    r.moveTop(std::max(0, std::min(r.top(), area.height() - r.height())));
    return r;
}

void CDibFrame::changeEvent(QEvent *event)
{
    QMdiSubWindow::changeEvent(event);
    // The minimum width depends on the font and the title bar, so it is worked out again whenever
    // the title or the font changes.
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange)
        setMinimumWidth(MinimumFrameWidth());
}

void CDibFrame::closeEvent(QCloseEvent *event)
{
    // The document's own window ends the whole document, results included. A result window only
    // leaves the document.
    if (CDibDoc *doc = m_pDoc) {
        if (doc->m_pMainFrame == this) {
            CDibDoc::DestroyDocument(doc, true); // detaches this frame too
        } else {
            m_pDoc = nullptr;
            doc->UnhookFrame(this);
        }
    }
    QMdiSubWindow::closeEvent(event);
}

void CDibFrame::resizeEvent(QResizeEvent *event)
{
    QMdiSubWindow::resizeEvent(event);
    const CDib *dib = m_pView->GetDib();
    // m_bSnapping keeps the resize below from re-entering this handler. Frames that are minimized,
    // maximized or hidden, or that have no document or valid image, are left as they are.
    if (m_bSnapping || !m_pDoc || !dib || !dib->IsValid() || isMinimized() || isMaximized() || !isVisible())
        return;
    // A still image snaps to its aspect ratio, anything else to its natural size.
    const QSize client = size() - QSize(BorderX(), BorderY());
    zn::WinSize disp{dib->GetWidth(), dib->GetHeight()};
    // AspectFit gives the size of the image's shape that fits the client and the view's maximum.
    // Sequences and streams snap back to the image's own size on every resize.
    if (m_pDoc->m_nDocType == DOC_STILL)
        disp = zn::AspectFit(client.width(), client.height(), dib->GetWidth(), dib->GetHeight(),
                             m_pView->m_nMaxWidth, m_pView->m_nMaxHeight);
    // The frame is resized only on a mismatch, with the borders added back around the snapped view
    // size.
    if (disp.w != client.width() || disp.h != client.height()) {
        m_bSnapping = true;
        resize(disp.w + BorderX(), disp.h + BorderY());
        m_bSnapping = false;
    }
}

void CDibFrame::OnStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState)
{
    // Acts only when a document window changes into the active state. Result windows are ignored,
    // as are state changes while the window is already active.
    if ((oldState & Qt::WindowActive) || !(newState & Qt::WindowActive) || !IsDocumentWindow())
        return;
    // The document's results come forward with it, and its dialogs show again, none taking focus.
    CDibDoc *doc = m_pDoc;
    // Windows are raised in the order A, B, then the chain from first to last, so the last chain
    // window ends up on top.
    for (CDibFrame *f : {doc->m_pResultFrameA, doc->m_pResultFrameB})
        if (f)
            f->raise();
    for (CDibFrame *f : doc->ChainFrames())
        f->raise();
    QDialog *const dialogs[] = {
        doc->m_pSubsampDlg, doc->m_pPcmDlg,       doc->m_pDpcmDlg,  doc->m_pVqDlg,      doc->m_pFractalDlg,
        doc->m_pSbcDlg,     doc->m_pDctDlg,       doc->m_pJpegDlg,  doc->m_pMeDlg,      doc->m_pMpgdecDlg,
        doc->m_pVplayDlg,   doc->m_pMpgencDlg,    doc->m_pSpihtDlg, doc->m_pEzwDlg,     doc->m_pJpeg2000Dlg,
        doc->m_pRDPlotDlg,  doc->m_pRDStoringDlg, doc->m_pTpltDlg,  doc->m_pH264encDlg, doc->m_pH264decDlg};
    for (QDialog *d : dialogs) {
        if (!d)
            continue;
        // This attribute keeps the focus in the document window while the hidden dialogs reappear.
        d->setAttribute(Qt::WA_ShowWithoutActivating);
        d->show();
    }
}

// --- CDIbView --------------------------------------------------------------------------------------

CDIbView::CDIbView(CDibFrame *frame, CDibDoc *doc) : QWidget(frame), m_pFrame(frame)
{
    (void)doc;
    // paintEvent fills the whole view itself, so Qt need not clear the background before each
    // paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers MouseMove events without a button held, so the cursor in event()
    // follows the storing state as the pointer moves.
    setMouseTracking(true);
}

bool CDIbView::event(QEvent *event)
{
    // The busy cursor tells the user that R(D) points of this image are being recorded.
    if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
        const CDibDoc *doc = m_pFrame->Doc();
        // The state is checked on each enter and move, so the cursor changes on the first movement
        // after storing starts or stops.
        const bool storing = doc && doc->m_pRDData && doc->m_pRDData->IsStoring();
        setCursor(storing ? Qt::BusyCursor : Qt::ArrowCursor);
    }
    return QWidget::event(event);
}

CDIbView::~CDIbView()
{
    // The view owns its image and deletes it here.
    delete m_pDib;
    if (m_bDocumentPicture)
        zn::ReleaseIdleLargeBlocks();
}

void CDIbView::SetDib(CDib *dib)
{
    // Setting the same pointer again keeps the image; any other pointer deletes the old one first.
    // The cache is dropped in both cases.
    if (dib != m_pDib)
        delete m_pDib;
    m_pDib = dib;
    DropCache();
}

void CDIbView::DropCache()
{
    // A zero display size together with a null QImage makes paintEvent scale the image again on
    // the next draw.
    m_scaledBits.clear();
    m_scaled = QImage();
    m_nDisplayWidth = m_nDisplayHeight = 0;
}

int CDIbView::DocType() const
{
    const CDibDoc *doc = m_pFrame->Doc();
    return doc ? doc->m_nDocType : DOC_NONE;
}

QSize CDIbView::InitialFrameSize()
{
    // An empty size makes OnInitialUpdate return without placing or showing the frame.
    if (!m_pDib || !m_pDib->IsValid())
        return {};
    const int cx = m_pFrame->BorderX();
    const int cy = m_pFrame->BorderY();
    const int w0 = m_pDib->GetWidth();
    const int h0 = m_pDib->GetHeight();
    zn::WinSize disp{w0, h0};
    // Only a still image is fitted to the MDI area. The max with 1 keeps both limits positive in a
    // tiny area, and resizeEvent and paintEvent read these limits later.
    if (DocType() == DOC_STILL) {
        const ZnWindowMetrics wm = WindowMetrics();
        QSize client(1024, 700);
        if (QMdiArea *area = CDibDoc::MdiArea())
            client = area->viewport()->size();
        const zn::WinSize mx =
            zn::MaxDisplaySize(client.width(), client.height(), wm.menuBar, wm.dlgFrame, cx, cy);
        m_nMaxWidth = std::max(1, mx.w);
        m_nMaxHeight = std::max(1, mx.h);
        disp = zn::InitialDisplaySize(w0, h0, m_nMaxWidth, m_nMaxHeight);
    }
    // The width is never below MinimumFrameWidth, so a 1x1 image gets the minimum width while its
    // height stays 1 plus BorderY.
    return {std::max(disp.w + cx, m_pFrame->MinimumFrameWidth()), disp.h + cy};
}

void CDIbView::OnInitialUpdate()
{
    const QSize size = InitialFrameSize();
    if (size.isEmpty())
        return;
    // The caller sets m_nLeft and m_nTop beforehand, and KeepInside pulls the frame back inside
    // the area.
    QRect g(QPoint(m_nLeft, m_nTop), size);
    if (QMdiArea *area = CDibDoc::MdiArea())
        g = CDibFrame::KeepInside(g, area->viewport()->size());
    m_pFrame->setGeometry(g);
    m_pFrame->show();
}

void CDIbView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole view is filled first because nothing else clears it. An image smaller than the
    // window covers only the top-left part.
    painter.fillRect(rect(), palette().window());
    if (!m_pDib || !m_pDib->IsValid())
        return;
    // Sequences and streams are drawn at their natural size and converted on every paint, with no
    // cache.
    if (DocType() != DOC_STILL) {
        painter.drawImage(0, 0, DibToQImage(*m_pDib));
        return;
    }
    // The first draw turns a palette image into 24-bit grey, once, in the document image itself.
    zn::PaletteToGrey24(*m_pDib);
    // An image that is still not 24-bit after the grey conversion is drawn unscaled.
    if (m_pDib->GetInfoHeader()->biBitCount != 24) {
        painter.drawImage(0, 0, DibToQImage(*m_pDib));
        return;
    }
    const zn::WinSize disp =
        zn::AspectFit(width(), height(), m_pDib->GetWidth(), m_pDib->GetHeight(), m_nMaxWidth, m_nMaxHeight);
    // The image is scaled again only when the fitted size has changed or the cache was dropped.
    if (disp.w != m_nDisplayWidth || disp.h != m_nDisplayHeight || m_scaled.isNull()) {
        m_scaledBits =
            zn::ScaleGreyBilinear(m_pDib->GetBits(), m_pDib->GetWidth(), m_pDib->GetHeight(), disp.w, disp.h);
        m_nDisplayWidth = disp.w;
        m_nDisplayHeight = disp.h;
        m_scaled = QImage(disp.w, disp.h, QImage::Format_Grayscale8);
        // The scaled buffer is bottom-up, with rows Grey24RowBytes wide. Stored row disp.h-1-y
        // fills display row y, taking the first byte of each 3-byte pixel.
        const int row = zn::Grey24RowBytes(disp.w);
        for (int y = 0; y < disp.h && !m_scaledBits.empty(); ++y) {
            const uint8_t *s = m_scaledBits.data() + static_cast<size_t>(disp.h - 1 - y) * row;
            uint8_t *d = m_scaled.scanLine(y);
            for (int x = 0; x < disp.w; ++x)
                d[x] = s[3 * x];
        }
    }
    painter.drawImage(0, 0, m_scaled);
}

void CDIbView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click sets the frame to the image's natural size at its initial position. For a
    // still image, resizeEvent may then fit it again within m_nMaxWidth and m_nMaxHeight.
    if (m_pDib && m_pDib->IsValid())
        m_pFrame->setGeometry(m_nLeft, m_nTop, m_pDib->GetWidth() + m_pFrame->BorderX(),
                              m_pDib->GetHeight() + m_pFrame->BorderY());
    QWidget::mouseDoubleClickEvent(event);
}

void CDIbView::contextMenuEvent(QContextMenuEvent *event)
{
    CDibDoc *doc = m_pFrame->Doc();
    if (!doc)
        return;
    // The clicked frame is activated first, so the menu's commands concern the window that was
    // clicked.
    if (QMdiArea *area = CDibDoc::MdiArea())
        area->setActiveSubWindow(m_pFrame);
    // The view is the menu's parent, so its items' prompts travel up to the main window's status bar.
    QMenu menu(this);
    CDibFrame *frame = m_pFrame;
    // Each action's status tip is the first line of its command prompt. Its enabled state is fixed
    // when the menu is built, and triggering it runs the command for this frame rather than for
    // whichever window is active.
    CDibDoc::BuildContextMenu(&menu, [&menu, doc, frame](int id, const QString &text) {
        QAction *action = new QAction(text, &menu);
        action->setStatusTip(CommandPrompt(id).section(QLatin1Char('\n'), 0, 0));
        action->setEnabled(doc->IsCommandEnabled(id, frame));
        QObject::connect(action, &QAction::triggered, &menu, [doc, frame, id] { doc->OnCommand(id, frame); });
        return action;
    });
    // exec blocks until the menu closes. The actions are children of the menu on the stack, so
    // they go with it.
    menu.exec(event->globalPos());
}

void CDIbView::OnImageInfo()
{
    if (!m_pDib)
        return;
    // The dialog has no parent. The document takes it over so that it goes when the document
    // closes.
    auto *dlg = new CImageInfoDlg;
    dlg->SetInfo(QString::fromStdString(m_pDib->m_title), m_pDib->GetHeight(), m_pDib->GetWidth(),
                 m_pDib->GetInfoHeader()->biBitCount, m_nDisplayHeight, m_nDisplayWidth, m_sDescription);
    if (CDibDoc *doc = m_pFrame->Doc())
        doc->AdoptWindow(dlg);
    dlg->move(200, 200);
    dlg->show();
}

void CDIbView::OnSetAsStartImage()
{
    if (!m_pDib)
        return;
    // The image is copied into the image that DocStartImage returns, and a new still-image
    // document opens from that.
    CDib *start = DocStartImage();
    start->CopyDib(m_pDib);
    CDibDoc::NewDocumentFromImage(*start);
}

void CDIbView::OnSaveImageAs()
{
    if (!m_pDib)
        return;
    zn::SaveFileRequest request;
    request.parent = window();
    request.title = QStringLiteral("Save the Current Image As...");
    request.initialDir = DocUserDir();
    request.initialName = QString::fromStdString(m_pDib->m_title);
    // ".tiff" names a TIFF too: changing the type swaps it, and Save keeps it.
    request.filter = QStringLiteral("Bitmap Image (24 bit) (*.bmp)|*.bmp|Tiff Image (*.tif)|*.tif;*.tiff||");
    // SaveImageAs asks before replacing, through the message layer.
    const QString path = zn::RunSaveFileDialog(request);
    // Nothing is saved when the returned path is empty.
    if (!path.isEmpty())
        SaveImageAs(path);
}

bool CDIbView::SaveImageAs(const QString &path)
{
    if (!m_pDib || path.isEmpty())
        return false;
    if (QFileInfo::exists(path)) {
        const std::string text = zn::Format("%s already exists.\nDo you want to replace it?",
                                            QFileInfo(path).fileName().toStdString().c_str());
        if (zn::ShowMessage(text, zn::MsgButtons::YesNo, zn::MsgIcon::Warning,
                            "Save the Current Image As...") != zn::MsgAnswer::Yes)
            return false;
    }
    // The final extension decides the format, so that every file written opens again as what its
    // name says: "cam.tif_old.bmp" is a BMP.
    const QString extension = QFileInfo(path).suffix().toLower();
    // The suffix is compared in lower case, so ".TIF" and ".Tiff" also write a TIFF.
    if (extension == QLatin1String("tif") || extension == QLatin1String("tiff"))
        return m_pDib->SaveTifFile(path.toStdString(), true);
    return m_pDib->SaveDibFile(path.toStdString());
}

void CDIbView::OnPutOnStack()
{
    if (CDibDoc *doc = m_pFrame->Doc(); doc && m_pDib)
        doc->m_pStackDib->CopyDib(m_pDib);
}

void CDIbView::OnSubtractFromStack()
{
    if (CDibDoc *doc = m_pFrame->Doc(); doc && m_pDib)
        doc->SubtractStackImage(m_pDib);
}

// --- CImageInfoDlg ---------------------------------------------------------------------------------

CImageInfoDlg::CImageInfoDlg(QWidget *parent) : CZnDialog(IDD, parent)
{
    setWindowTitle(QStringLiteral("Image Information"));
    auto *grid = new QGridLayout(this);
    const struct
    {
        int id;
        const char *label;
    } rows[] = {{1009, "Name"},           {1010, "Image Height"},   {1899, "Image Width"},
                {1514, "Colour Depth ("}, {1891, "Display Height"}, {2143, "Display Width"}};
    // Each value label carries a control id, which SetInfo uses to find it; the description box
    // and the OK button follow the six rows.
    int r = 0;
    for (const auto &row : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(row.label)), r, 0);
        auto *value = new QLabel;
        zn::SetCtrlId(value, row.id);
        grid->addWidget(value, r++, 1);
    }
    auto *info = new QPlainTextEdit;
    info->setReadOnly(true);
    zn::SetCtrlId(info, 1103);
    grid->addWidget(info, r++, 0, 1, 2);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    zn::SetCtrlId(ok, IDOK);
    grid->addWidget(ok, r, 1);
    connect(ok, &QPushButton::clicked, this, &CZnDialog::ForwardOnOK);
}

void CImageInfoDlg::SetInfo(const QString &name, int height, int width, int bits, int dispHeight,
                            int dispWidth, const QString &description)
{
    // An id with no matching control is skipped silently.
    const auto set = [this](int id, const QString &text) {
        if (auto *label = Item<QLabel>(id))
            label->setText(text);
    };
    set(1009, name);
    set(1010, QString::number(height));
    set(1899, QString::number(width));
    set(1514, QStringLiteral("%1 bit )").arg(bits));
    set(1891, QString::number(dispHeight));
    set(2143, QString::number(dispWidth));
    // An empty description shows a fixed placeholder text instead.
    if (auto *info = Item<QPlainTextEdit>(1103))
        info->setPlainText(description.isEmpty() ? QStringLiteral("No Information Available") : description);
}
