// The document's result windows: A and B (reused), the chain (one more window per still-image
// result), the legend window and window D of the H.264 decoder; stepping through a .seq series;
// subtracting an image from the image on the stack.
#include "image/cdib.h"
#include "platform/messages.h"
#include "shell/dib_doc.h"
#include "shell/dib_frame.h"
#include "shell/dib_scale.h"

#include <QMdiArea>
#include <algorithm>
#include <optional>

namespace {

CDibFrame *NewFrame(CDibDoc *doc)
{
    auto *frame = new CDibFrame(doc);
    if (QMdiArea *area = CDibDoc::MdiArea())
        area->addSubWindow(frame);
    return frame;
}

// Shows a copy of a work image in a reused window (A, B, legend, D), or closes the window.
void ShowWorkWindow(CDibDoc *doc, CDibFrame *&frame, const CDib *dib, bool show, const QString &desc,
                    zn::WinPos pos, bool dropCache)
{
    // With show false nothing is read from dib; with show true dib is dereferenced below, so
    // callers must pass a real image whenever they ask for the window.
    if (!show) {
        if (frame)
            frame->close(); // unhooks itself: frame becomes nullptr
        return;
    }
    if (!frame)
        frame = NewFrame(doc);
    // The view's CDib is created only the first time the frame shows something; each later call
    // copies the new work image into that same object.
    CDIbView *view = frame->View();
    // Position and description are set before OnInitialUpdate is called, so that call sees the new
    // values.
    view->m_nLeft = pos.left;
    view->m_nTop = pos.top;
    if (!view->GetDib())
        view->SetDib(new CDib);
    view->GetDib()->CopyDib(dib);
    view->m_sDescription = desc;
    view->OnInitialUpdate();
    frame->setWindowTitle(QString::fromStdString(dib->m_caption));
    // The single-image displays (A, B, legend, D) pass true here; the sequence display passes
    // false for every window it shows.
    if (dropCache)
        view->DropCache();
    view->update();
}

// Result windows are placed around the document's own window: its view scrolls back to the top left
// first, and the placement is measured from its frame. Nothing when the document has no view.
std::optional<zn::PlacementMetrics> HomeMainView(const CDibDoc *doc)
{
    // When the document has no main view, callers get nullopt and show nothing at all, not even
    // closing windows whose flag is false.
    CDIbView *mainView = doc->MainView();
    if (!mainView)
        return std::nullopt;
    mainView->m_nLeft = mainView->m_nTop = 0;
    mainView->OnInitialUpdate();
    return PlacementFor(doc->m_pMainFrame);
}

// The main view of a decoder's document (its stream type, or raw YUV), re-initialised for the next
// frame. A document of another type gets routine's internal-error message and no view.
CDIbView *DecoderView(const CDibDoc *doc, int streamType, const char *routine)
{
    // DOC_YUV passes for both decoders, so raw YUV documents can be shown by either the MPEG or
    // the H.264 routine.
    if (doc->m_nDocType != streamType && doc->m_nDocType != DOC_YUV) {
        zn::ShowMessage(std::string(routine) + " - Wrong display routine for document type (internal error)");
        return nullptr;
    }
    CDIbView *view = doc->MainView();
    if (view)
        view->OnInitialUpdate();
    return view;
}

} // namespace

// The list is rebuilt from the head through m_pNextResultFrame on every call, so loops that close
// frames call it again after each close instead of keeping an old copy.
std::vector<CDibFrame *> CDibDoc::ChainFrames() const
{
    std::vector<CDibFrame *> chain;
    for (CDibFrame *f = m_pResultChain; f; f = f->m_pNextResultFrame)
        chain.push_back(f);
    return chain;
}

// The tests run in order and the first match wins: a frame held as A, B, legend or D is cleared
// from that slot only. The chain head moves the head to its successor, and a frame with a previous
// link is cut out by joining its neighbours. The main frame is matched only when it has no
// previous link.
void CDibDoc::UnhookFrame(CDibFrame *frame)
{
    if (!frame)
        return;
    if (frame == m_pResultFrameA)
        m_pResultFrameA = nullptr;
    else if (frame == m_pResultFrameB)
        m_pResultFrameB = nullptr;
    else if (frame == m_pLegendFrame)
        m_pLegendFrame = nullptr;
    else if (frame == m_pResultFrameD)
        m_pResultFrameD = nullptr;
    else if (frame == m_pResultChain) {
        m_pResultChain = frame->m_pNextResultFrame;
        if (m_pResultChain)
            m_pResultChain->m_pPrevResultFrame = nullptr;
    } else if (frame->m_pPrevResultFrame) {
        CDibFrame *prev = frame->m_pPrevResultFrame;
        CDibFrame *next = frame->m_pNextResultFrame;
        prev->m_pNextResultFrame = next;
        if (next)
            next->m_pPrevResultFrame = prev;
    } else if (frame == m_pMainFrame) {
        m_pMainFrame = nullptr;
    }
    // The frame's own links are cleared in every case, including a frame that matched none of the
    // slots.
    frame->m_pNextResultFrame = nullptr;
    frame->m_pPrevResultFrame = nullptr;
}

// Closing order: A, B, the chain from its tail, then legend and D. Each successful close unhooks
// the frame, so the chain shrinks by one per pass. When the same frame is still last after close,
// the loop stops rather than spinning forever.
void CDibDoc::DestroyDocument(CDibDoc *doc, bool closeResults)
{
    if (!doc)
        return;
    if (closeResults) {
        for (CDibFrame *f : {doc->m_pResultFrameA, doc->m_pResultFrameB})
            if (f)
                f->close();
        while (!doc->ChainFrames().empty()) {
            CDibFrame *last = doc->ChainFrames().back();
            last->close();
            if (!doc->ChainFrames().empty() && doc->ChainFrames().back() == last)
                break; // refused to close
        }
        for (CDibFrame *f : {doc->m_pLegendFrame, doc->m_pResultFrameD})
            if (f)
                f->close();
    }
    // Whatever is left (a window that refused, or the main window going down) forgets the document.
    std::vector<CDibFrame *> rest = doc->ChainFrames();
    // The main frame is detached here but never closed by this routine, whatever closeResults
    // says.
    for (CDibFrame *f : {doc->m_pResultFrameA, doc->m_pResultFrameB, doc->m_pLegendFrame,
                         doc->m_pResultFrameD, doc->m_pMainFrame})
        if (f)
            rest.push_back(f);
    for (CDibFrame *f : rest) {
        f->DetachDoc();
        f->m_pNextResultFrame = f->m_pPrevResultFrame = nullptr;
    }
    // All six frame slots end up null before OnCloseDocument runs and the document is deleted.
    doc->m_pResultFrameA = doc->m_pResultFrameB = doc->m_pResultChain = nullptr;
    doc->m_pLegendFrame = doc->m_pResultFrameD = doc->m_pMainFrame = nullptr;
    doc->OnCloseDocument();
    delete doc;
}

// A and B reuse their windows and close when their flag is false. A true bChain always opens one
// more chain window from m_pFinalDib, which must then be non-null.
void CDibDoc::ShowResultImages(bool bChain, bool bA, bool bB, const QString &descChain, const QString &descA,
                               const QString &descB)
{
    const std::optional<zn::PlacementMetrics> placed = HomeMainView(this);
    if (!placed)
        return;
    const zn::PlacementMetrics &pm = *placed;
    // Only a .seq document gets its main view repainted here; the sequence variant also repaints
    // raw YUV.
    if (m_nDocType == DOC_SEQ)
        MainView()->update();
    ShowWorkWindow(this, m_pResultFrameA, m_pResultDibA, bA, descA, zn::ResultAPosition(pm, false), true);
    ShowWorkWindow(this, m_pResultFrameB, m_pResultDibB, bB, descB, zn::ResultBPosition(pm, false), true);
    if (bChain)
        AddChainWindow(*m_pFinalDib, descChain, QString::fromStdString(m_pFinalDib->m_caption), pm);
}

// The first chain window goes to FirstChainPosition. Each later one is placed from the current
// tail's position, moved into screen coordinates with pm.screenX/screenY, and from the new view's
// initial width. That width is asked after the image is set on the view. The new frame is then
// linked after the tail.
void CDibDoc::AddChainWindow(const CDib &image, const QString &desc, const QString &title,
                             const zn::PlacementMetrics &pm)
{
    zn::WinPos pos = zn::FirstChainPosition(pm);
    CDibFrame *last = m_pResultChain ? ChainFrames().back() : nullptr;
    CDibFrame *frame = NewFrame(this);
    CDIbView *view = frame->View();
    auto *copy = new CDib;
    copy->CopyDib(&image);
    view->SetDib(copy);
    if (!last) {
        m_pResultChain = frame;
    } else {
        pos = zn::NextChainPosition(pm, pm.screenX + last->x(), pm.screenY + last->y(),
                                    view->InitialFrameSize().width());
        last->m_pNextResultFrame = frame;
        frame->m_pPrevResultFrame = last;
    }
    view->m_nLeft = pos.left;
    view->m_nTop = pos.top;
    view->m_sDescription = desc;
    view->OnInitialUpdate();
    frame->setWindowTitle(title);
    // The head's cache is dropped and the head repainted, not the new frame's; the two are the
    // same only for the first chain window.
    m_pResultChain->View()->DropCache();
    m_pResultChain->View()->update();
}

void CDibDoc::ShowSequenceResultImages(bool bChain, bool bA, bool bB, const QString &descChain,
                                       const QString &descA, const QString &descB)
{
    const std::optional<zn::PlacementMetrics> placed = HomeMainView(this);
    if (!placed)
        return;
    const zn::PlacementMetrics &pm = *placed;
    if (m_nDocType == DOC_SEQ || m_nDocType == DOC_YUV)
        MainView()->update();
    ShowWorkWindow(this, m_pResultFrameA, m_pResultDibA, bA, descA, zn::ResultAPosition(pm, true), false);
    ShowWorkWindow(this, m_pResultFrameB, m_pResultDibB, bB, descB, zn::ResultBPosition(pm, true), false);
    // One chain window, reused frame after frame.
    ShowWorkWindow(this, m_pResultChain, m_pFinalDib, bChain, descChain, zn::FirstChainPosition(pm), false);
}

void CDibDoc::OnApplyMpegDecoding(bool, const QString &description, const QString &frameText)
{
    CDIbView *view = DecoderView(this, DOC_MPEG, "OnApplyMpegDecoding");
    if (!view)
        return;
    m_pMainFrame->setWindowTitle(QString::fromStdString(m_pDib->m_title) + "_" + frameText);
    view->m_sDescription = description;
    view->update();
}

// Title examples with m_title "foo": (3, 5, "P") gives "foo - Frame #3(P) --> #5"; (3, 0, ...)
// gives "foo - Frame #3"; a zero or negative frameNumber with no target leaves "foo". repaint
// draws at once instead of queueing a paint event as update does.
void CDibDoc::OnApplyH264Decoding(int frameNumber, int targetNumber, const QString &note)
{
    CDIbView *view = DecoderView(this, DOC_H264, "OnApplyH264Decoding");
    if (!view)
        return;
    const QString title = QString::fromStdString(m_pDib->m_title);
    if (targetNumber > 0)
        m_pMainFrame->setWindowTitle(QStringLiteral("%1 - Frame #%2(%3) --> #%4")
                                         .arg(title)
                                         .arg(frameNumber)
                                         .arg(note)
                                         .arg(targetNumber));
    else if (frameNumber > 0)
        m_pMainFrame->setWindowTitle(QStringLiteral("%1 - Frame #%2").arg(title).arg(frameNumber));
    else
        m_pMainFrame->setWindowTitle(title);
    view->repaint();
}

void CDibDoc::ShowLegendImage(bool bShow, const QString &description, bool f1, bool f2, bool f3, bool f4)
{
    const std::optional<zn::PlacementMetrics> placed = HomeMainView(this);
    if (!placed)
        return;
    const zn::PlacementMetrics &pm = *placed;
    // The four flags feed only the legend's placement; the window itself is handled like A and B.
    ShowWorkWindow(this, m_pLegendFrame, m_pLegendDib, bShow, description,
                   zn::LegendPosition(pm, f1, f2, f3, f4), true);
}

void CDibDoc::ShowResultImageD(bool bShow, const QString &description, bool g1, bool g2, bool g3)
{
    const std::optional<zn::PlacementMetrics> placed = HomeMainView(this);
    if (!placed)
        return;
    const zn::PlacementMetrics &pm = *placed;
    ShowWorkWindow(this, m_pResultFrameD, m_pResultDibD, bShow, description,
                   zn::ResultDPosition(pm, g1, g2, g3), true);
}

int CDibDoc::LoadNextSequenceFrame()
{
    if (m_nDocType != DOC_SEQ || !m_pDib)
        return 0;
    std::string name;
    if (m_nSeqFrame != 0) {
        name = m_sSeqPath + "/" + m_sSeqFrameName + ".bmp";
    } else {
        name = m_sSeqFile; // frame 1 is the .seq file itself
        m_nSeqFrame = 1;
    }
    // Read into a scratch image, so a missing frame leaves the shown one intact.
    CDib next;
    if (next.LoadDibFile(name, true) < 0 || !next.IsValid()) {
        m_sSeqFrameName = m_sSeqName + "0";
        m_nSeqFrame = 0;
        return 0;
    }
    m_pDib->CopyDib(&next);
    ++m_nSeqFrame;
    m_sSeqFrameName = m_sSeqName + std::to_string(m_nSeqFrame);
    if (CDIbView *view = MainView()) {
        view->DropCache();
        view->update();
    }
    return 1;
}

void CDibDoc::SubtractStackImage(const CDib *image)
{
    // m_pStackDib is dereferenced without a null check, so the stack image must exist whenever
    // this is called.
    if (!image || !image->IsValid() || !m_pStackDib->IsValid())
        return;
    // Both images as 24-bit grey, so the two pixel blocks have the same layout byte for byte.
    CDib stack, other;
    stack.CopyDib(m_pStackDib);
    other.CopyDib(image);
    zn::PaletteToGrey24(stack);
    zn::PaletteToGrey24(other);
    if (stack.GetWidth() != other.GetWidth() || stack.GetHeight() != other.GetHeight() ||
        stack.GetInfoHeader()->biBitCount != 24 || other.GetInfoHeader()->biBitCount != 24) {
        zn::ShowMessage("SubtractStackImage: The image and the image on the stack differ in size or depth",
                        zn::MsgButtons::Ok, zn::MsgIcon::Warning);
        return;
    }
    CDib diff;
    diff.CopyDib(&stack);
    // n counts RowBytes for every row, so any bytes in a row beyond its pixels are differenced and
    // counted in the statistics too.
    const size_t n = static_cast<size_t>(diff.RowBytes()) * diff.GetHeight();
    uint8_t *d = diff.GetBits();
    const uint8_t *s = stack.GetBits();
    const uint8_t *o = other.GetBits();
    int vmax = 0, vmin = 255;
    float sum = 0.0f, sum2 = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        // The bytes promote to int before subtracting, so there is no 8-bit wraparound. Examples:
        // 200 - 50 + 127 = 277 clamps to 255, and 50 - 200 + 127 = -23 clamps to 0.
        const int v = std::clamp(s[i] - o[i] + 127, 0, 255);
        d[i] = static_cast<uint8_t>(v);
        vmax = std::max(vmax, v);
        vmin = std::min(vmin, v);
        sum += static_cast<float>(v - 127);
        sum2 += static_cast<float>((v - 127) * (v - 127));
    }
    // Stretch the larger side of the difference to the full range around the 127 mid-grey.
    const int maxd = vmax - 127;
    const int mind = 127 - vmin;
    float factor = 1.0f;
    // Example: vmax 167 and vmin 100 give maxd 40 and mind 27, so the factor is 127/40 = 3.175.
    // Byte 167 maps to 254 and byte 100 to 41. With at least one byte the divisor is never zero: a
    // side that is zero or negative forces the other one positive.
    if (maxd != 0 || mind != 0)
        factor = maxd > mind ? 127.0f / maxd : 127.0f / mind;
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(static_cast<int>((d[i] - 127) * factor + 127));
    // Mean and variance are taken over the clamped, unstretched differences, with the variance
    // computed as E[v²] - mean²; the reported maximum and minimum are also the pre-stretch values.
    const float mean = n ? sum / n : 0.0f;
    const float variance = n ? sum2 / n - mean * mean : 0.0f;
    const std::string &st = m_pStackDib->m_title;
    const std::string &it = image->m_title;
    const std::string desc =
        zn::Format("Difference between\n\t%s\n", st.c_str()) + zn::Format("and\n\t%s\n", it.c_str()) +
        zn::Format("Maximum and minimum\t\t: %.1f    %.1f\n", double(vmax - 127), double(vmin - 127)) +
        zn::Format("Difference stretched by factor\t: %.2f\n", double(factor)) +
        zn::Format("Mean value\t\t\t: %.2f\n", double(mean)) +
        zn::Format("Variance \t\t\t: %.2f\n", double(variance));
    diff.m_title = "DIFF_(" + st + ")_(" + it + ")";
    const QString title = QString::fromStdString("Difference (" + st + ")(" + it + ")");
    diff.m_caption = title.toStdString();
    CDIbView *mainView = MainView();
    // Without a main view the difference is computed but nothing is shown and no message is given.
    if (!mainView)
        return;
    // Unlike the other displays, the main view's m_nLeft/m_nTop are not zeroed first, so placement
    // is measured from the frame as it stands.
    mainView->OnInitialUpdate(); // re-initialised in place
    AddChainWindow(diff, QString::fromStdString(desc), title, PlacementFor(m_pMainFrame));
}

// Closes A, B and the whole chain from its tail, stopping if a chain frame refuses to close; the
// legend and D windows are left open.
void CDibDoc::DeleteResultImages()
{
    for (CDibFrame *f : {m_pResultFrameA, m_pResultFrameB})
        if (f)
            f->close();
    while (m_pResultChain) {
        CDibFrame *last = ChainFrames().back();
        last->close();
        if (m_pResultChain && ChainFrames().back() == last)
            break;
    }
}
