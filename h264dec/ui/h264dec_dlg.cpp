// The decoder dialog: its pages' messages, the Apply that runs the decoder over the document's stream,
// and the services the run asks of it (text, frame counter, document, save file, result windows).
#include "h264dec/ui/h264dec_dlg.h"

#include "h264dec/decoder_run.h"
#include "h264dec/decoder_views.h"
#include "h264dec/stream_open.h"
#include "h264dec/ui/h264dec_pages.h"
#include "image/cdib.h"
#include "image/yuv_writer.h"
#include "modules/common/module_apply.h"
#include "platform/messages.h"
#include "platform/qt/gui_platform.h"
#include "shell/dib_frame.h"
#include "shell/doc_app.h"
#include "shell/doc_commands.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTextCursor>

namespace {

// LeakyBucketPath joins this straight onto DocUserDir(), with no separator inserted between them.
const char *const kLeakyBucketFileName = "H264LeakyBucketParam.cfg";

// The one path that both Apply and the registered stream opener pass on, so the decoder and the
// opener read the same parameter file.
std::string LeakyBucketPath()
{
    return DocUserDir().toStdString() + kLeakyBucketFileName;
}

// While a run decodes, windows repaint and take input between pictures. The document must stay (the
// run writes into its images), so closing its window waits for the run's end.
class KeepDocumentOpen : public QObject
{
public:
    // Filtering starts at construction and ends at destruction, so the window refuses to close for
    // exactly the scope of a KeepDocumentOpen; a null window filters nothing.
    explicit KeepDocumentOpen(QWidget *window) : m_window(window)
    {
        if (m_window)
            m_window->installEventFilter(this);
    }
    ~KeepDocumentOpen() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }

protected:
    // Ignoring the Close event and returning true stops the window from closing; every other
    // event, and the events of other objects, go on to the base filter.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A QPointer turns null if the window is destroyed first, so the destructor then skips
    // removeEventFilter instead of touching a deleted object.
    QPointer<QWidget> m_window;
};

} // namespace

CH264decDlg::CH264decDlg()
    : CModuleDialog(IDD, {.caption = QStringLiteral("H.264 Decoder: "),
                          .groupId = IDC_GROUP,
                          .groupText = QStringLiteral("Set H.264 Decoder Parameters"),
                          .tabId = IDC_TAB,
                          .applyId = IDC_APPLY,
                          .resultId = IDC_RESULTS})
{}

CH264decDlg::~CH264decDlg() = default;

// The Save page gets a callback rather than a title, so the title is read from the start document
// at the moment Save As is clicked.
void CH264decDlg::CreatePages()
{
    // Made in template order, shown in tab order.
    m_pSavePage = new CH264decSaveDlg([this] { return QString::fromStdString(DocumentTitle()); }, TabCtrl());
    m_pStreamPage = new CH264decStreamDlg(TabCtrl());
    m_pMotionPage = new CH264decMotionDlg(TabCtrl());
    m_pBlockPage = new CH264decBlockDlg(TabCtrl());
    m_pStepPage = new CH264decStepDlg(TabCtrl());
    m_pIntraPage = new CH264decIntraDlg(TabCtrl());
    m_pBitsPage = new CH264decBitsDlg(TabCtrl());
    AddPage(m_pStepPage, QStringLiteral("Decoder Step"));
    AddPage(m_pStreamPage, QStringLiteral("Input Stream"));
    AddPage(m_pMotionPage, QStringLiteral("Motion Vectors"));
    AddPage(m_pIntraPage, QStringLiteral("Intra Prediction"));
    AddPage(m_pBlockPage, QStringLiteral("Block Division"));
    AddPage(m_pBitsPage, QStringLiteral("MB Bits Usage"));
    AddPage(m_pSavePage, QStringLiteral("Save"));
}

// Choices are reset before the base dialog initialises, and saving stays off until the Save page
// reports a chosen file.
bool CH264decDlg::OnInitDialog()
{
    m_choices = H264ViewChoices{};
    m_choices.intra = m_choices.intra_colored = false;
    m_bSaveOn = 0;
    m_nFrameCounter = 0;
    if (!CModuleDialog::OnInitDialog())
        return false;
    // Seven tabs are wider than the column: a tab bar no wider than its control shows its scroll
    // arrows, so every tab stays reachable.
    TabCtrl()->TabBar()->resize(TabCtrl()->width() - 4, TabCtrl()->TabBar()->height());
    connect(ApplyButton(), &QPushButton::clicked, this, &CH264decDlg::OnH264decApply);
    return true;
}

// Each message copies one page's state into m_choices; the pages keep int flags, so any nonzero
// value counts as on. Only the Save message turns saving on, and nothing here turns it off again
// until OnInitDialog runs.
void CH264decDlg::OnPageMessage(int message)
{
    switch (message) {
    case WM_H264DEC_SAVE:
        m_sSavePath = m_pSavePage->m_sPath;
        m_bSaveOn = 1;
        break;
    case WM_H264DEC_STREAM:
        m_choices.stream = m_pStreamPage->m_bOn != 0;
        break;
    case WM_H264DEC_MOTION:
        m_choices.vectors = m_pMotionPage->m_bOn != 0;
        m_choices.vectors_on_picture = m_pMotionPage->m_bChecked != 0;
        break;
    case WM_H264DEC_BLOCK:
        m_choices.bdiv = m_pBlockPage->m_bOn != 0;
        m_choices.bdiv_on_picture = m_pBlockPage->m_bChecked != 0;
        break;
    case WM_H264DEC_STEP:
        m_choices.frame_by_frame = m_pStepPage->m_bOn != 0;
        break;
    case WM_H264DEC_INTRA:
        m_choices.intra = m_pIntraPage->m_bOn != 0;
        m_choices.intra_colored = m_pIntraPage->m_bChecked != 0;
        break;
    case WM_H264DEC_BITS:
        m_choices.bits = m_pBitsPage->m_bShown != 0;
        m_choices.bits_bdiv = m_pBitsPage->m_bMbDivision != 0;
        m_choices.bits_mv = m_pBitsPage->m_bMv != 0;
        break;
    default:
        break;
    }
}

// Runs a whole decode synchronously: the guard and the close blocker come first, then the
// document's displays and the result text are cleared, the optional YUV writer and the legend are
// prepared, the decoder runs with this dialog as its service object, and finally the text is shown
// again and the writer released.
void CH264decDlg::OnH264decApply()
{
    CDibDoc *doc = m_pStartDibDoc;
    // One run at a time: a click on Apply between the pictures of a run is not a second run.
    if (!doc || !doc->m_pDib || m_bRunning)
        return;
    m_bRunning = true;
    KeepDocumentOpen keep(doc->m_pMainFrame);
    zn::WaitCursor wait;
    // The document's decoding display is reset with frame 0, target 0 and no type text, and its
    // sequence windows are hidden, before the new run writes into them.
    doc->OnApplyH264Decoding(0, 0, QString());
    doc->ShowSequenceResultImages(false, false, false, QString(), QString(), QString());
    m_sResultText.clear();
    SetResultText(m_sResultText);
    m_nFrameCounter = 1;
    m_sInputPath = QString::fromStdString(doc->m_pDib->m_path);
    m_sLeakyBucketPath = QString::fromStdString(LeakyBucketPath());
    // A writer that cannot open its file is dropped after the message, so the run still decodes
    // and displays but writes nothing.
    if (m_bSaveOn) {
        m_pYuvWriter = std::make_unique<CYuvFileWriter>(m_sSavePath.toStdString());
        if (!m_pYuvWriter->IsOpen()) {
            zn::ShowMessage(zn::Format("Cannot create the file %s: the decoded sequence is not saved.",
                                       m_sSavePath.toStdString().c_str()) +
                            "\r\n" + m_pYuvWriter->OpenNotSavedText());
            m_pYuvWriter.reset();
        } else {
            m_pYuvWriter->m_bH264 = 1;
        }
    }
    // ch refers to m_choices rather than copying it; frame_by_frame and bits are read once, when
    // the decoder is called, while the legend is built from the choices as they stand before the
    // run.
    const H264ViewChoices &ch = m_choices;
    h264dec_build_legend(*this, ch.LegendShown());
    zn::RunModuleApply([&] {
        H264Decoder(m_sInputPath.toStdString(), "", m_sLeakyBucketPath.toStdString(), ch.frame_by_frame,
                    ch.bits, this);
    });
    // h264dec_append_text skips the box when none exists, so setting the whole accumulated text
    // again makes the box match it once the run ends.
    SetResultText(m_sResultText);
    // The writer closes the file and writes its header, after a stop or an error too.
    m_pYuvWriter.reset();
    m_bRunning = false;
}

// Every piece goes into m_sResultText, box or not; only the box copy has its CRLF pairs turned
// into newlines, and the append happens before replace so the stored text keeps CRLF.
void CH264decDlg::h264dec_append_text(const std::string &text)
{
    QString t = QString::fromStdString(text);
    m_sResultText += t;
    QPlainTextEdit *box = ResultBox();
    if (!box)
        return;
    // Appending at the end keeps a long run's text from being laid out again for every picture.
    QTextCursor c(box->document());
    c.movePosition(QTextCursor::End);
    c.insertText(t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The box scrolls to the bottom after each append so the newest line stays in view.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

// Empty when there is no start document or it has no image; the Save page builds its default file
// name from this.
std::string CH264decDlg::DocumentTitle() const
{
    return m_pStartDibDoc && m_pStartDibDoc->m_pDib ? m_pStartDibDoc->m_pDib->m_title : std::string();
}

CDib *CH264decDlg::DocumentImage()
{
    return m_pStartDibDoc ? m_pStartDibDoc->m_pDib : nullptr;
}

// This method and the Show methods below forward the run's requests to the start document, turning
// std::string into QString, and do nothing when there is no start document.
void CH264decDlg::OnApplyH264Decoding(int frameNumber, int targetNumber, const std::string &typeText)
{
    if (m_pStartDibDoc)
        m_pStartDibDoc->OnApplyH264Decoding(frameNumber, targetNumber, QString::fromStdString(typeText));
}

// Chain selects the document's final image; no document, or a value outside the five cases, yields
// nullptr.
CDib *CH264decDlg::WorkImage(H264Window window)
{
    CDibDoc *doc = m_pStartDibDoc;
    if (!doc)
        return nullptr;
    switch (window) {
    case H264Window::A:
        return doc->m_pResultDibA;
    case H264Window::B:
        return doc->m_pResultDibB;
    case H264Window::Chain:
        return doc->m_pFinalDib;
    case H264Window::D:
        return doc->m_pResultDibD;
    case H264Window::Legend:
        return doc->m_pLegendDib;
    }
    return nullptr;
}

void CH264decDlg::ShowSequenceResultImages(bool chain, bool a, bool b, const std::string &captionChain,
                                           const std::string &captionA, const std::string &captionB)
{
    if (m_pStartDibDoc)
        m_pStartDibDoc->ShowSequenceResultImages(chain, a, b, zn::Q(captionChain), zn::Q(captionA),
                                                 zn::Q(captionB));
}

void CH264decDlg::ShowResultImageD(bool shown, const std::string &caption, bool stream, bool vectorsOrIntra,
                                   bool bdiv)
{
    if (m_pStartDibDoc)
        m_pStartDibDoc->ShowResultImageD(shown, zn::Q(caption), stream, vectorsOrIntra, bdiv);
}

void CH264decDlg::ShowLegendImage(bool shown, const std::string &caption, bool stream, bool vectorsOrIntra,
                                  bool bdiv, bool bits)
{
    if (m_pStartDibDoc)
        m_pStartDibDoc->ShowLegendImage(shown, zn::Q(caption), stream, vectorsOrIntra, bdiv, bits);
}

// Registers the dialog for its command, and registers an opener for DOC_H264 documents that
// prepares the image with the same leaky bucket path that Apply uses.
void RegisterH264DecoderModule()
{
    zn::RegisterModuleDialogClass<CH264decDlg>(zn::cmd::kH264Decoder);
    CDibDoc::RegisterStreamOpener(DOC_H264, [](CDib *dib, const std::string &path) {
        return PrepareDibforH264File(dib, path, LeakyBucketPath());
    });
}
