// The R(D) dialogs' side of the document: its two dialog pointers, the module dialog of each R(D)
// key, and the factories of "Store R(D) Points" and "Plot R(D) Points".
#include "shell/rd_doc_glue.h"

#include "shell/dib_doc.h"
#include "shell/doc_commands.h"
#include "shell/rd_plot_dlg.h"
#include "shell/rd_storing_dlg.h"

#include "shell/compression_app.h"
#include "shell/doc_app.h"
#include "shell/main_frame.h"
#include "shell/rd_database.h"
#include "shell/save_file_dialog.h"

#include <QDialog>

void RDClearStoringDlgPointer(CDibDoc *doc)
{
    if (doc)
        doc->m_pRDStoringDlg = nullptr;
}

void RDClearPlotDlgPointer(CDibDoc *doc)
{
    if (doc)
        doc->m_pRDPlotDlg = nullptr;
}

QWidget *RDModuleDialog(CDibDoc *doc, const std::string &key)
{
    if (!doc)
        return nullptr;
    // Each key is paired with a pointer to the document member holding that module's dialog. A
    // search returns nullptr when the key is unknown or when that member is itself null.
    static const struct
    {
        const char *key;
        QDialog *CDibDoc::*member;
    } kDialogs[] = {{"PCM", &CDibDoc::m_pPcmDlg},     {"DPCM", &CDibDoc::m_pDpcmDlg},
                    {"VQ", &CDibDoc::m_pVqDlg},       {"FRAC", &CDibDoc::m_pFractalDlg},
                    {"DCT", &CDibDoc::m_pDctDlg},     {"JPEG", &CDibDoc::m_pJpegDlg},
                    {"SBC", &CDibDoc::m_pSbcDlg},     {"EZW", &CDibDoc::m_pEzwDlg},
                    {"SPIHT", &CDibDoc::m_pSpihtDlg}, {"JPEG2000", &CDibDoc::m_pJpeg2000Dlg}};
    for (const auto &d : kDialogs) {
        // This is an exact, case-sensitive comparison of the string contents, so "jpeg" matches no
        // entry.
        if (key == d.key)
            return doc->*d.member;
    }
    return nullptr;
}

QWidget *RDMainWindow()
{
    return theApp.m_pMainWnd;
}

bool RDMainClientArea(QPoint *origin, QSize *client)
{
    CMainFrame *main = theApp.m_pMainWnd;
    // Without a main window, both outputs stay untouched. Otherwise both pointers must be
    // non-null.
    if (!main)
        return false;
    *origin = main->frameGeometry().topLeft();
    *client = main->ClientSize();
    return true;
}

void RegisterRDDialogs()
{
    // Each factory takes its data from the document's m_pRDData and makes the main window its
    // parent.
    CDibDoc::RegisterModuleDialog(zn::cmd::kStoreRD, [](CDibDoc *doc) -> QDialog * {
        return new CRDStoringDlg(doc, doc->m_pRDData, RDMainWindow());
    });
    CDibDoc::RegisterModuleDialog(zn::cmd::kPlotRD, [](CDibDoc *doc) -> QDialog * {
        return new CRDPlotDlg(doc, doc->m_pRDData, RDMainWindow());
    });
    // The key is forwarded only when the dialog passed in is a CRDStoringDlg. A null pointer or
    // any other dialog type makes the dynamic_cast yield null, so nothing happens.
    CDibDoc::SetModuleActivatedHandler([](QDialog *storingDlg, const std::string &key) {
        if (auto *dlg = dynamic_cast<CRDStoringDlg *>(storingDlg))
            dlg->DisplayModuleActivated(key);
    });
}

zn::SaveFileRequest RDSaveFileRequest(const zn::RDSaveRequest &request, QWidget *parent)
{
    // The request's fields are copied one by one. Each std::string is converted to QString as
    // UTF-8 by fromStdString.
    zn::SaveFileRequest out;
    out.parent = parent;
    out.title = QString::fromStdString(request.title);
    out.initialDir = QString::fromStdString(request.dir);
    out.initialName = QString::fromStdString(request.defaultName);
    out.filter = QString::fromStdString(request.filter);
    out.confirmOverwrite = request.confirmOverwrite;
    return out;
}
