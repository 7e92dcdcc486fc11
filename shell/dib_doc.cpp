// CDibDoc: opening a file by type, the module commands with their enabling rules, and closing.
#include "shell/dib_doc.h"

#include "image/cdib.h"
#include "platform/errors.h"
#include "platform/large_memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/dib_frame.h"
#include "shell/doc_app.h"
#include "shell/doc_commands.h"
#include "shell/window_placement.h"

#include <QDialog>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <new>

#include "shell/module_dialog.h"
#include "shell/rd_database.h"
#include "shell/rd_doc_glue.h"
#include "shell/save_file_dialog.h"

using namespace zn::cmd;

namespace {

// Sets when a module dialog gets the document-attached notice relative to the store marking its
// module active: not at all, before, or after.
enum class Attach { No, BeforeRD, AfterRD };

// One module command: its id, the handler the command runs, the document slot that holds its
// single dialog, its store key if it is an R(D) module, and the notice timing.
struct ModuleRow
{
    int id;
    void (CDibDoc::*handler)();
    QDialog *CDibDoc::*member;
    const char *rdKey; // nullptr: not an R(D) module
    Attach attach;
};

// One row per module command. The R(D) modules register with the store when their dialog opens;
// the dialogs that look at the image when they open get the document-attached notice.
const ModuleRow kModules[] = {
    {kSubsampling, &CDibDoc::OnSubsampling, &CDibDoc::m_pSubsampDlg, nullptr, Attach::No},
    {kPcm, &CDibDoc::OnPcm, &CDibDoc::m_pPcmDlg, "PCM", Attach::No},
    {kDpcm, &CDibDoc::OnDpcm, &CDibDoc::m_pDpcmDlg, "DPCM", Attach::No},
    {kVq, &CDibDoc::OnVq, &CDibDoc::m_pVqDlg, "VQ", Attach::No},
    {kFractal, &CDibDoc::OnFractal, &CDibDoc::m_pFractalDlg, "FRAC", Attach::No},
    {kDct, &CDibDoc::OnDct, &CDibDoc::m_pDctDlg, "DCT", Attach::AfterRD},
    {kJpeg, &CDibDoc::OnJpeg, &CDibDoc::m_pJpegDlg, "JPEG", Attach::No},
    {kSubband, &CDibDoc::OnSubband, &CDibDoc::m_pSbcDlg, "SBC", Attach::No},
    {kSpiht, &CDibDoc::OnSpiht, &CDibDoc::m_pSpihtDlg, "SPIHT", Attach::BeforeRD},
    {kEzw, &CDibDoc::OnEzw, &CDibDoc::m_pEzwDlg, "EZW", Attach::BeforeRD},
    {kJpeg2000, &CDibDoc::OnJpeg2000, &CDibDoc::m_pJpeg2000Dlg, "JPEG2000", Attach::BeforeRD},
    {kVideoPlayer, &CDibDoc::OnVideoPlayer, &CDibDoc::m_pVplayDlg, nullptr, Attach::AfterRD},
    {kMotionEstimation, &CDibDoc::OnMotionEstimation, &CDibDoc::m_pMeDlg, nullptr, Attach::AfterRD},
    {kMpegEncoder, &CDibDoc::OnMpegEncoder, &CDibDoc::m_pMpgencDlg, nullptr, Attach::AfterRD},
    {kMpegDecoder, &CDibDoc::OnMpegDecoder, &CDibDoc::m_pMpgdecDlg, nullptr, Attach::No},
    {kH264Encoder, &CDibDoc::OnH264Encoder, &CDibDoc::m_pH264encDlg, nullptr, Attach::AfterRD},
    {kH264Decoder, &CDibDoc::OnH264Decoder, &CDibDoc::m_pH264decDlg, nullptr, Attach::AfterRD},
    {kStoreRD, &CDibDoc::OnStoreRD, &CDibDoc::m_pRDStoringDlg, nullptr, Attach::AfterRD},
    {kPlotRD, &CDibDoc::OnPlotRD, &CDibDoc::m_pRDPlotDlg, nullptr, Attach::AfterRD},
    {kTemplate, &CDibDoc::OnTemplate, &CDibDoc::m_pTpltDlg, nullptr, Attach::AfterRD},
};

// A linear search that returns the first row with the id, or nullptr for any id that is not a
// module command. Callers use this to tell module commands from the rest.
const ModuleRow *FindModule(int id)
{
    for (const ModuleRow &row : kModules)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The order in which a closing document closes its dialogs.
QDialog *CDibDoc::*const kCloseOrder[] = {
    &CDibDoc::m_pDpcmDlg,      &CDibDoc::m_pPcmDlg,    &CDibDoc::m_pSubsampDlg,  &CDibDoc::m_pSbcDlg,
    &CDibDoc::m_pDctDlg,       &CDibDoc::m_pVqDlg,     &CDibDoc::m_pFractalDlg,  &CDibDoc::m_pJpegDlg,
    &CDibDoc::m_pMeDlg,        &CDibDoc::m_pMpgdecDlg, &CDibDoc::m_pVplayDlg,    &CDibDoc::m_pMpgencDlg,
    &CDibDoc::m_pSpihtDlg,     &CDibDoc::m_pEzwDlg,    &CDibDoc::m_pJpeg2000Dlg, &CDibDoc::m_pRDPlotDlg,
    &CDibDoc::m_pRDStoringDlg, &CDibDoc::m_pTpltDlg,   &CDibDoc::m_pH264encDlg,  &CDibDoc::m_pH264decDlg,
};

// State shared by all documents: the MDI area, the live documents, the factories and stream
// openers registered by id, and the module-activated notifier. The area is a QPointer, so it reads
// null once the area is destroyed.
struct Registry
{
    QPointer<QMdiArea> mdiArea;
    std::vector<CDibDoc *> documents;
    std::map<int, CDibDoc::ModuleFactory> factories;
    std::map<int, CDibDoc::StreamOpener> openers;
    CDibDoc::ModuleActivatedHandler moduleActivated;
    int untitledCount = 0; // new documents so far: the next is "Zantho" and this count + 1
};

Registry &Reg()
{
    // Built on first use and shared for the rest of the run.
    static Registry registry;
    return registry;
}

// Only dialogs derived from CModuleDialog get the notice; any other dialog is left alone.
void SendDocumentAttached(QDialog *dlg)
{
    if (auto *module = dynamic_cast<CModuleDialog *>(dlg))
        module->SendMessage(WM_DOCUMENT_ATTACHED);
}

// The document as the R(D) store sees it.
class DocRDLink : public zn::RDDocumentLink
{
public:
    // Keeps a plain pointer back to its document. The link is handed to the document's store as a
    // std::unique_ptr, and the document deletes that store in its destructor.
    explicit DocRDLink(CDibDoc *doc) : m_doc(doc) {}
    zn::RDStoringLink *StoringDlg() override
    {
        // The dynamic_cast gives null when no storing dialog is open or the dialog does not
        // implement the link.
        return dynamic_cast<zn::RDStoringLink *>(m_doc->m_pRDStoringDlg);
    }
    zn::RDPlotLink *PlotDlg() override { return dynamic_cast<zn::RDPlotLink *>(m_doc->m_pRDPlotDlg); }
    // Empty while the document has no image.
    std::string ImageTitle() override { return m_doc->m_pDib ? m_doc->m_pDib->m_title : std::string(); }
    std::string UserDir() override;
    bool AskSaveFile(const zn::RDSaveRequest &request, std::string *path) override;

private:
    CDibDoc *m_doc;
};

} // namespace

DocTypeInfo DocTypeFromPath(const std::string &path)
{
    // A name that ends in an extension of a kind the program reads is that kind, whatever it carries
    // before: the save dialogs write by the final extension ("pan.yuv.mpg" is a stream, "take.264.yuv"
    // a raw sequence, "cam.bmp_old.tif" a TIFF), and every file they write must open again.
    static const struct
    {
        const char *ext;
        int type;
        DocReader reader;
    } kFinal[] = {
        {".bmp", DOC_STILL, DocReader::Bmp},  {".tif", DOC_STILL, DocReader::Tif},
        {".tiff", DOC_STILL, DocReader::Tif}, {".seq", DOC_SEQ, DocReader::Bmp},
        {".mpg", DOC_MPEG, DocReader::Mpeg},  {".m1v", DOC_MPEG, DocReader::Mpeg},
        {".m2v", DOC_MPEG, DocReader::Mpeg},  {".y", DOC_YUV, DocReader::Yuv},
        {".yuv", DOC_YUV, DocReader::Yuv},    {".264", DOC_H264, DocReader::H264},
    };
    // First pass: the last extension alone decides. Example: "pan.yuv.mpg" gives DOC_MPEG with the
    // MPEG reader.
    const std::string ext = zn::FinalExtension(path);
    for (const auto &k : kFinal)
        if (ext == k.ext)
            return {k.type, k.reader};

    // Any other name: substrings, a later hit overriding an earlier one.
    const std::string name = zn::ToLower(zn::FileName(path));
    // has() searches only the lower-cased file name, so an extension-like folder name has no
    // effect.
    const auto has = [&](const char *s) { return name.find(s) != std::string::npos; };
    // If no test matches, info stays default-constructed.
    DocTypeInfo info;
    // Each later test overwrites an earlier one, so the precedence is still, sequence, MPEG, YUV,
    // H.264. Example: "scan.tif.264.old" first becomes a TIFF, then DOC_H264. A name with both
    // .bmp and .tif gets the BMP reader.
    if (has(".bmp") || has(".tif"))
        info = {DOC_STILL, has(".bmp") ? DocReader::Bmp : DocReader::Tif};
    if (has(".seq"))
        info = {DOC_SEQ, DocReader::Bmp}; // a .seq file is a BMP, frame 1
    if (has(".mpg") || has(".m1v") || has(".m2v"))
        info = {DOC_MPEG, DocReader::Mpeg};
    if (has(".y") || has(".yuv"))
        info = {DOC_YUV, DocReader::Yuv};
    if (has(".264"))
        info = {DOC_H264, DocReader::H264};
    return info;
}

// Depends only on its arguments, with no document involved. Example: a 512 x 256 still enables
// Subsampling, Fractal and EZW. A 640 x 480 still fails the power-of-two test but passes the even
// test that Subband, DCT and VQ need. A still 641 pixels wide enables none of these size-bound
// modules.
bool IsModuleCommandEnabled(int id, int docType, int width, int height, bool hasRD, int activeRDModules,
                            bool storingOpen)
{
    const bool still = docType == DOC_STILL;
    const bool pow2 = zn::IsPowerOfTwo(width) && zn::IsPowerOfTwo(height);
    const bool even = width % 2 == 0 && height % 2 == 0;
    switch (id) {
    case kSubsampling:
    case kFractal:
    case kEzw:
        return still && pow2;
    case kSubband:
    case kDct:
    case kVq:
        return still && even;
    case kPcm:
    case kDpcm:
    case kJpeg:
    case kSpiht:
    case kJpeg2000:
    case kTemplate:
        return still;
    case kMotionEstimation:
        return (docType == DOC_SEQ || docType == DOC_YUV) && even;
    case kVideoPlayer:
        return docType == DOC_SEQ || docType == DOC_YUV;
    case kMpegDecoder:
        return docType == DOC_MPEG;
    case kMpegEncoder:
    case kH264Encoder:
        return docType == DOC_YUV;
    case kH264Decoder:
        return docType == DOC_H264;
    // Storing R(D) data needs a store and at least one module registered as active in it.
    case kStoreRD:
        return still && hasRD && activeRDModules > 0;
    case kPlotRD:
        return still && storingOpen;
    // Any id not listed, non-module commands included, reports enabled here.
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------------------------------

CDibDoc::CDibDoc()
{
    // The six working images start out empty and belong to the document until its destructor
    // deletes them.
    m_pFinalDib = new CDib;
    m_pResultDibA = new CDib;
    m_pResultDibB = new CDib;
    m_pStackDib = new CDib;
    m_pLegendDib = new CDib;
    m_pResultDibD = new CDib;
    // Each document adds itself here and removes itself in the destructor, so Documents() lists
    // only live documents.
    Reg().documents.push_back(this);
    // Module dialogs ask their document through these hooks.
    ModuleDialogHooks &hooks = GetModuleDialogHooks();
    // The hooks are process-wide. The first document installs them, and each takes the document as
    // an argument, so they serve every later document too. A null document reads as neither
    // closing nor storing.
    if (!hooks.isClosing) {
        hooks.isClosing = [](const CDibDoc *doc) { return doc && doc->m_bClosing != 0; };
        hooks.isStoring = [](const CDibDoc *doc) {
            return doc && doc->m_pRDData && doc->m_pRDData->IsStoring();
        };
        hooks.setModuleInactive = [](CDibDoc *doc, const std::string &key) {
            if (doc && doc->m_pRDData)
                doc->m_pRDData->SetModuleIsActive(key, false);
        };
    }
}

CDibDoc::~CDibDoc()
{
    auto &docs = Reg().documents;
    // Erase-remove drops this document from the shared list.
    docs.erase(std::remove(docs.begin(), docs.end(), this), docs.end());
    delete m_pFinalDib;
    delete m_pResultDibA;
    delete m_pResultDibB;
    delete m_pStackDib;
    delete m_pLegendDib;
    delete m_pResultDibD;
    delete m_pRDData;
    m_pRDData = nullptr;
    // The blocks that this document's Applies kept for the next Apply of the same size go back now
    // (and again when its own window, which outlives it, takes the picture with it).
    zn::ReleaseIdleLargeBlocks();
}

void CDibDoc::SetMdiArea(QMdiArea *area)
{
    // A single area serves all documents. Attach and the open functions add and activate frames in
    // it only when it is set.
    Reg().mdiArea = area;
}
QMdiArea *CDibDoc::MdiArea()
{
    return Reg().mdiArea;
}
const std::vector<CDibDoc *> &CDibDoc::Documents()
{
    return Reg().documents;
}

void CDibDoc::RegisterModuleDialog(int id, ModuleFactory factory)
{
    // Registering the same id again replaces the earlier factory; the same holds for stream
    // openers.
    Reg().factories[id] = std::move(factory);
}
void CDibDoc::SetModuleActivatedHandler(ModuleActivatedHandler handler)
{
    Reg().moduleActivated = std::move(handler);
}
void CDibDoc::RegisterStreamOpener(int docType, StreamOpener opener)
{
    Reg().openers[docType] = std::move(opener);
}

CDibDoc *CDibDoc::FromSubWindow(QMdiSubWindow *sub)
{
    // Null for any sub-window that is not a CDibFrame.
    auto *frame = dynamic_cast<CDibFrame *>(sub);
    return frame ? frame->Doc() : nullptr;
}

void CDibDoc::SetTitle(const QString &title)
{
    // An unchanged title emits nothing, so TitleChanged means a real change.
    if (title == m_strTitle)
        return;
    m_strTitle = title;
    emit TitleChanged();
}

void CDibDoc::Attach(CDibFrame *frame)
{
    m_pMainFrame = frame;
    frame->View()->m_bDocumentPicture = true;
    if (QMdiArea *area = MdiArea())
        area->addSubWindow(frame);
}

CDibDoc *CDibDoc::OpenDocumentFile(const QString &path)
{
    // The frame is attached before the file is read, so OnOpenDocument can hand the loaded image
    // to its view.
    auto *doc = new CDibDoc;
    auto *frame = new CDibFrame(doc);
    doc->Attach(frame);
    if (!doc->OnOpenDocument(path)) {
        // On failure the frame is detached from the document before both are deleted, and the
        // caller gets nullptr.
        frame->DetachDoc();
        delete frame;
        delete doc;
        return nullptr;
    }
    doc->SetTitle(QString::fromStdString(zn::TitleWithoutExtension(path.toStdString())));
    frame->View()->OnInitialUpdate();
    if (QMdiArea *area = MdiArea())
        area->setActiveSubWindow(frame);
    return doc;
}

CDibDoc *CDibDoc::NewDocumentFromImage(const CDib &image)
{
    auto *doc = new CDibDoc;
    auto *frame = new CDibFrame(doc);
    doc->Attach(frame);
    // The framework's default title of a new document: the template's document name and a number.
    doc->SetTitle(QStringLiteral("Zantho%1").arg(++Reg().untitledCount));
    doc->OnNewDocument(image);
    frame->View()->OnInitialUpdate();
    if (QMdiArea *area = MdiArea())
        area->setActiveSubWindow(frame);
    return doc;
}

bool CDibDoc::OnOpenDocument(const QString &qpath)
{
    const std::string path = qpath.toStdString();
    {
        // The file is opened once only to test access, so an unreadable path fails with one
        // message before any reader runs. The probe closes at the end of this block.
        QFile probe(qpath);
        if (!probe.open(QIODevice::ReadOnly)) {
            zn::ShowMessage(zn::Format("Failed to open document.\n%s", path.c_str()), zn::MsgButtons::Ok,
                            zn::MsgIcon::Warning);
            return false;
        }
    }
    const DocTypeInfo info = DocTypeFromPath(path);
    // The type is kept even if the read below fails.
    m_nDocType = info.type;
    auto *dib = new CDib;
    // -1 means failure, so an unknown reader or a missing stream opener ends the open as failed.
    int result = -1;
    switch (info.reader) {
    case DocReader::Bmp:
        result = dib->LoadDibFile(path, true);
        break;
    case DocReader::Tif:
        result = dib->LoadTifFile(path, true);
        break;
    case DocReader::Yuv:
        result = dib->PrepareDibforYUVFile(path);
        break;
    case DocReader::Mpeg:
    case DocReader::H264: {
        auto it = Reg().openers.find(info.type);
        if (it != Reg().openers.end() && it->second) {
            // A stream decoder that cannot go on ends this open only, after its own message.
            try {
                // Exceptions are caught only around stream decoders. RunAborted fails without a
                // further message here, while bad_alloc adds a memory warning.
                result = it->second(dib, path);
            } catch (const zn::RunAborted &) {
                result = -1;
            } catch (const std::bad_alloc &) {
                zn::ShowMessage("OnOpenDocument: Not enough memory", zn::MsgButtons::Ok,
                                zn::MsgIcon::Warning);
                result = -1;
            }
        } else {
            zn::ShowMessage(info.type == DOC_MPEG
                                ? "Sorry, MPEG-1/2 streams cannot be opened: this build has no MPEG decoder."
                                : "Sorry, H.264 streams cannot be opened: this build has no H.264 decoder.",
                            zn::MsgButtons::Ok, zn::MsgIcon::Warning);
        }
        break;
    }
    case DocReader::None:
        zn::ShowMessage("OnOpenDocument: Internal error, wrong document type", zn::MsgButtons::Ok,
                        zn::MsgIcon::Warning);
        break;
    }
    // A failed read deletes the new image and leaves m_pDib as it was.
    if (result < 0 || !dib->IsValid()) {
        delete dib;
        return false;
    }
    m_pDib = dib;
    if (m_pMainFrame) {
        CDIbView *view = m_pMainFrame->View();
        view->SetDib(m_pDib);
        view->m_nLeft = view->m_nTop = 0;
        m_pMainFrame->setWindowTitle(QString::fromStdString(m_pDib->m_title));
    }
    if (m_nDocType == DOC_SEQ) {
        // Frame 1 is the .seq file itself, so stepping starts at frame 2.
        m_nSeqFrame = 2;
        // Frame files are named after the series up to its first dot (tennis.v2.seq steps through
        // tennis2.bmp, tennis3.bmp): that is how series are made, whatever the window shows.
        m_sSeqName = zn::TitleBeforeFirstDot(path);
        // Example: "tennis.v2.seq" gives the series "tennis" and the next frame name "tennis2".
        m_sSeqFrameName = m_sSeqName + "2";
        // The folder of the frame files is the .seq path without ".seq", in its own letter case; only
        // the file name is searched, and frame 1 is read again from the file as it was named.
        const size_t nameStart = path.size() - zn::FileName(path).size();
        // The search starts at the file name, so a ".seq" in a folder name is skipped. Example:
        // "/a.seq/Clip.SEQ" gives m_sSeqPath "/a.seq/Clip".
        const size_t dot = zn::ToLower(path).find(".seq", nameStart);
        m_sSeqPath = path.substr(0, dot);
        m_sSeqFile = path;
    }
    // Only still images get an R(D) store.
    if (m_nDocType == DOC_STILL)
        CreateRDData();
    return true;
}

bool CDibDoc::OnNewDocument(const CDib &startImage)
{
    m_pDib = new CDib;
    // The start image is copied, so the new document does not share it with its source.
    m_pDib->CopyDib(&startImage);
    m_nDocType = DOC_STILL;
    if (m_pMainFrame) {
        CDIbView *view = m_pMainFrame->View();
        view->SetDib(m_pDib);
        view->m_nLeft = view->m_nTop = 0;
        m_pMainFrame->setWindowTitle(QString::fromStdString(m_pDib->m_title));
    }
    CreateRDData();
    return true;
}

void CDibDoc::CreateRDData()
{
    auto *store = new zn::CRDDataBase;
    // The store gets its link to this document at creation.
    store->AttachDocument(std::make_unique<DocRDLink>(this));
    m_pRDData = store;
}

int CDibDoc::ActiveRDModules() const
{
    // Without a store the count is 0, which keeps Store R(D) disabled.
    return m_pRDData ? m_pRDData->GetNumberOfActiveModules() : 0;
}

QDialog **CDibDoc::DialogMember(int id)
{
    const ModuleRow *row = FindModule(id);
    // Returns the address of the document's slot for that module, so callers can read or clear it;
    // nullptr for ids that are not module commands.
    return row ? &(this->*(row->member)) : nullptr;
}

void CDibDoc::ForgetDialog(const QDialog *dlg)
{
    // Clears every slot that holds dlg.
    for (const ModuleRow &row : kModules)
        if (this->*(row.member) == dlg)
            this->*(row.member) = nullptr;
}

bool CDibDoc::IsDocumentCommand(int id)
{
    // Document commands are all module commands plus the six image commands below.
    if (FindModule(id))
        return true;
    switch (id) {
    case kImageInfo:
    case kSetAsStartImage:
    case kSaveImageAs:
    case kPutOnStack:
    case kSubtractFromStack:
    case kDeleteResultImages:
        return true;
    default:
        return false;
    }
}

CDibFrame *CDibDoc::ActiveFrameOfDoc() const
{
    // Prefers the MDI area's current sub-window when it belongs to this document, which may be a
    // result frame. Otherwise it returns the main frame, which may be null.
    if (QMdiArea *area = MdiArea()) {
        auto *frame = dynamic_cast<CDibFrame *>(area->currentSubWindow());
        if (frame && frame->Doc() == this)
            return frame;
    }
    return m_pMainFrame;
}

CDIbView *CDibDoc::MainView() const
{
    return m_pMainFrame ? m_pMainFrame->View() : nullptr;
}

bool CDibDoc::IsCommandEnabled(int id, const CDibFrame *frame) const
{
    if (FindModule(id)) {
        // Without an image, a size of 0 x 0 goes into the rules.
        const int w = m_pDib ? m_pDib->GetWidth() : 0;
        const int h = m_pDib ? m_pDib->GetHeight() : 0;
        return IsModuleCommandEnabled(id, m_nDocType, w, h, m_pRDData != nullptr, ActiveRDModules(),
                                      RDStoringOpen());
    }
    // An image command given without a frame acts on this document's active frame.
    if (!frame)
        frame = ActiveFrameOfDoc();
    const bool still = m_nDocType == DOC_STILL;
    // Result frames A and B can be neither the start image nor a stack source.
    const bool isAorB = frame && (frame == m_pResultFrameA || frame == m_pResultFrameB);
    switch (id) {
    case kImageInfo:
    case kSaveImageAs:
        return frame != nullptr;
    case kSetAsStartImage:
        return still && frame && frame != m_pMainFrame && !isAorB;
    case kPutOnStack:
        return still && frame && !isAorB;
    case kSubtractFromStack: {
        // Subtracting needs a valid stack image with exactly the frame image's width and height.
        if (!still || !frame || isAorB || !m_pStackDib->IsValid())
            return false;
        const CDib *img = frame->View()->GetDib();
        return img && img->GetWidth() == m_pStackDib->GetWidth() &&
               img->GetHeight() == m_pStackDib->GetHeight();
    }
    case kDeleteResultImages:
        // Enabled while any result frame or the result chain exists.
        return still && (m_pResultFrameA || m_pResultFrameB || m_pResultChain);
    default:
        return false;
    }
}

void CDibDoc::OnCommand(int id, CDibFrame *frame)
{
    if (const ModuleRow *row = FindModule(id)) {
        // The enabling rule is checked again here, so a command issued while disabled does
        // nothing. Each handler passes its own id to OnModuleCommand.
        if (IsCommandEnabled(id))
            (this->*row->handler)();
        return;
    }
    if (!frame)
        frame = ActiveFrameOfDoc();
    // The same check for image commands; nothing happens without a frame.
    if (!frame || !IsCommandEnabled(id, frame))
        return;
    CDIbView *view = frame->View();
    switch (id) {
    case kImageInfo:
        view->OnImageInfo();
        break;
    case kSetAsStartImage:
        view->OnSetAsStartImage();
        break;
    case kSaveImageAs:
        view->OnSaveImageAs();
        break;
    case kPutOnStack:
        view->OnPutOnStack();
        break;
    case kSubtractFromStack:
        view->OnSubtractFromStack();
        break;
    case kDeleteResultImages:
        DeleteResultImages();
        break;
    default:
        break;
    }
}

void CDibDoc::OnSubsampling()
{
    OnModuleCommand(kSubsampling);
}

void CDibDoc::OnPcm()
{
    OnModuleCommand(kPcm);
}

void CDibDoc::OnDpcm()
{
    OnModuleCommand(kDpcm);
}

void CDibDoc::OnVq()
{
    OnModuleCommand(kVq);
}

void CDibDoc::OnFractal()
{
    OnModuleCommand(kFractal);
}

void CDibDoc::OnDct()
{
    OnModuleCommand(kDct);
}

void CDibDoc::OnJpeg()
{
    OnModuleCommand(kJpeg);
}

void CDibDoc::OnSubband()
{
    OnModuleCommand(kSubband);
}

void CDibDoc::OnSpiht()
{
    OnModuleCommand(kSpiht);
}

void CDibDoc::OnEzw()
{
    OnModuleCommand(kEzw);
}

void CDibDoc::OnJpeg2000()
{
    OnModuleCommand(kJpeg2000);
}

void CDibDoc::OnVideoPlayer()
{
    OnModuleCommand(kVideoPlayer);
}

void CDibDoc::OnMotionEstimation()
{
    OnModuleCommand(kMotionEstimation);
}

void CDibDoc::OnMpegEncoder()
{
    OnModuleCommand(kMpegEncoder);
}

void CDibDoc::OnMpegDecoder()
{
    OnModuleCommand(kMpegDecoder);
}

void CDibDoc::OnH264Encoder()
{
    OnModuleCommand(kH264Encoder);
}

void CDibDoc::OnH264Decoder()
{
    OnModuleCommand(kH264Decoder);
}

void CDibDoc::OnStoreRD()
{
    OnModuleCommand(kStoreRD);
}

void CDibDoc::OnPlotRD()
{
    OnModuleCommand(kPlotRD);
}

void CDibDoc::OnTemplate()
{
    OnModuleCommand(kTemplate);
}

void CDibDoc::OnModuleCommand(int id)
{
    // Expects an id from kModules; the handlers above pass only such ids.
    const ModuleRow *row = FindModule(id);
    QDialog *&member = this->*(row->member);
    if (member) {
        // One dialog per module: a second command only brings the open one forward.
        if (id == kStoreRD)
            if (auto *storing = dynamic_cast<zn::RDStoringLink *>(member))
                storing->RestoreWindow();
        member->show();
        member->raise();
        member->activateWindow();
    } else {
        auto it = Reg().factories.find(id);
        if (it == Reg().factories.end() || !it->second)
            return; // the module is not part of this build
        QDialog *dlg = it->second(this);
        if (!dlg)
            return;
        member = dlg;
        // Adopted windows are deleted when the document closes its dialogs.
        AdoptWindow(dlg);
        QDialog *CDibDoc::*m = row->member;
        // A dialog destroyed behind the document's back must not leave a dangling pointer.
        QObject::connect(dlg, &QObject::destroyed, this, [this, m, dlg] {
            if (this->*m == dlg)
                this->*m = nullptr;
        });
        // The image title is appended to the dialog's own title; it is empty while there is no
        // image.
        dlg->setWindowTitle(dlg->windowTitle() + QString::fromStdString(m_pDib ? m_pDib->m_title : ""));
        if (id == kPlotRD)
            if (auto *plot = dynamic_cast<zn::RDPlotLink *>(dlg))
                plot->UpdateProfileList();
        // Order matters. BeforeRD dialogs get the notice before the store marks their module
        // active, and AfterRD dialogs after it. The storing dialog refreshes its module list last,
        // after the activation just made.
        if (row->attach == Attach::BeforeRD)
            SendDocumentAttached(dlg);
        if (row->rdKey && m_pRDData)
            m_pRDData->SetModuleIsActive(row->rdKey, true);
        if (row->attach == Attach::AfterRD)
            SendDocumentAttached(dlg);
        if (id == kStoreRD)
            if (auto *storing = dynamic_cast<zn::RDStoringLink *>(dlg))
                storing->UpdateModuleList();
        // Shown here only if the factory has not already shown it.
        if (!dlg->isVisible())
            dlg->show();
    }
    // Runs for new and reopened R(D) modules alike. When the storing dialog is open and a handler
    // is set, the handler is told which module became active.
    if (row->rdKey && m_pRDStoringDlg && Reg().moduleActivated)
        Reg().moduleActivated(m_pRDStoringDlg, row->rdKey);
}

void CDibDoc::AdoptWindow(QWidget *window)
{
    // Dead entries are pruned first, so the list holds live windows plus the new one.
    m_adopted.erase(
        std::remove_if(m_adopted.begin(), m_adopted.end(), [](const QPointer<QWidget> &p) { return !p; }),
        m_adopted.end());
    m_adopted.emplace_back(window);
}

void CDibDoc::CloseModuleDialogs()
{
    // Walks the fixed close order. Each slot is nulled after its close, so nothing later reaches a
    // closed dialog through the document.
    for (QDialog *CDibDoc::*member : kCloseOrder) {
        QDialog *dlg = this->*member;
        if (!dlg)
            continue;
        if (member == &CDibDoc::m_pRDStoringDlg) {
            // The storing dialog disables Cancel while it records, and a dialog ignores a close
            // while Cancel is disabled.
            for (QPushButton *button : dlg->findChildren<QPushButton *>())
                if (button->property("ctrlId").toInt() == 2)
                    button->setEnabled(true);
        }
        dlg->close();
        this->*member = nullptr;
    }
    // Cancelled dialogs only hide; with their document gone they would point at nothing, so they go
    // now, with the Image Information windows.
    std::vector<QPointer<QWidget>> adopted;
    // Swapped out first, so m_adopted is empty while windows are deleted. Entries whose window is
    // already gone give a null pointer, and deleting null does nothing.
    adopted.swap(m_adopted);
    for (QPointer<QWidget> &window : adopted)
        delete window.data();
}

void CDibDoc::OnCloseDocument()
{
    // Set before any dialog closes, so the isClosing hook answers true for a dialog that asks
    // during its own close.
    m_bClosing = 1;
    CloseModuleDialogs();
}

std::string DocRDLink::UserDir()
{
    return DocUserDir().toStdString();
}

bool DocRDLink::AskSaveFile(const zn::RDSaveRequest &request, std::string *path)
{
    // The plot dialog parents the save dialog when it is the asker, otherwise the storing dialog
    // does. A cancelled dialog gives an empty name, which returns false with *path untouched.
    QWidget *asker =
        request.asker == zn::RDSaveRequest::Asker::PlotDialog ? m_doc->m_pRDPlotDlg : m_doc->m_pRDStoringDlg;
    const QString chosen = zn::RunSaveFileDialog(RDSaveFileRequest(request, asker));
    if (chosen.isEmpty())
        return false;
    *path = chosen.toStdString();
    return true;
}
