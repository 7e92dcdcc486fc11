// The R(D) plotting dialog: profile choice, automatic or manual scale, SNR or PSNR, and the
// PostScript export of the graph on show.
#include "shell/rd_plot_dlg.h"

#include "platform/format.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/rd_doc_glue.h"
#include "shell/rd_storing_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopedValueRollback>
#include <cfloat>
#include <cmath>

namespace {
QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// How the edits show a float: the shortest form with single precision digits ("0.5", "40").
QString FloatText(float v)
{
    return Q(zn::Format("%.*g", FLT_DIG, static_cast<double>(v)));
}

// Ties one scale edit to the float member it fills and to the inclusive range that UpdateData
// accepts for it.
struct ScaleField
{
    QLineEdit *edit;
    float *member;
    float min, max;
};
} // namespace

// Builds every control at a fixed place, wires the buttons, and installs this dialog as event
// filter on itself and its children so that focus changes and cursor updates pass through
// eventFilter. It then starts with automatic scale (scale edits disabled) and SNR, fills the edits
// from the scale members and shows itself as a non-modal window.
CRDPlotDlg::CRDPlotDlg(CDibDoc *doc, zn::CRDDataBase *store, QWidget *parent)
    : CZnDialog(IDD, parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_pStartDibDoc(doc),
      m_pRDData(store)
{
    setModal(false);
    setWindowTitle(QStringLiteral("Bit Rate Versus (P)SNR: "));
    setFixedSize(524, 446);

    m_pView = new zn::CRDView(this);
    zn::SetCtrlId(m_pView, IDC_RDPLOT_AREA);
    m_pView->setGeometry(6, 10, 512, 310);

    m_pShow = Ctrl(new QPushButton(QStringLiteral("Show New Graph"), this), IDC_RDPLOT_PLOTCURVE);
    m_pAdd = Ctrl(new QPushButton(QStringLiteral("Add Another Graph"), this), IDC_RDPLOT_PLOTANOTHERCURVE);
    m_pProfiles = Ctrl(new QComboBox(this), IDC_RDPLOT_PROFILES);
    m_pShow->setGeometry(6, 330, 130, 26);
    m_pAdd->setGeometry(6, 362, 130, 26);
    m_pProfiles->setGeometry(142, 330, 180, 26);

    m_pAutomatic = Ctrl(new QCheckBox(QStringLiteral("Automatic Scale  "), this), IDC_RDPLOT_AUTOMATIC);
    m_pAutomatic->setLayoutDirection(Qt::RightToLeft); // text left of the box
    m_pAutomatic->setGeometry(142, 362, 180, 26);
    m_pSnr = Ctrl(new QPushButton(QStringLiteral("SNR"), this), IDC_RDPLOT_SNR);
    m_pPsnr = Ctrl(new QPushButton(QStringLiteral("PSNR"), this), IDC_RDPLOT_PSNR);
    // A QButtonGroup is exclusive by default, so SNR and PSNR behave as a pair of radio buttons;
    // autoDefault is off so that Enter in an edit clicks neither.
    auto *types = new QButtonGroup(this);
    for (QPushButton *b : {m_pSnr, m_pPsnr}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        types->addButton(b);
    }
    m_pSnr->setGeometry(330, 330, 90, 26);
    m_pPsnr->setGeometry(426, 330, 90, 26);

    auto label = [this](const char *text, int x, int y, int w) {
        auto *l = new QLabel(QString::fromLatin1(text), this);
        l->setGeometry(x, y, w, 22);
    };
    label("Horizontal Scale", 6, 396, 110);
    label("to", 196, 396, 20);
    label("Vertical Scale", 6, 420, 110);
    label("to", 196, 420, 20);
    m_pRateFrom = Ctrl(new QLineEdit(this), IDC_RDPLOT_RATE_FROM);
    m_pRateTo = Ctrl(new QLineEdit(this), IDC_RDPLOT_RATE_TO);
    m_pValueFrom = Ctrl(new QLineEdit(this), IDC_RDPLOT_VALUE_FROM);
    m_pValueTo = Ctrl(new QLineEdit(this), IDC_RDPLOT_VALUE_TO);
    m_pRateFrom->setGeometry(120, 396, 70, 22);
    m_pRateTo->setGeometry(220, 396, 70, 22);
    m_pValueFrom->setGeometry(120, 420, 70, 22);
    m_pValueTo->setGeometry(220, 420, 70, 22);

    m_pSave = Ctrl(new QPushButton(QStringLiteral("Save as Postscript File"), this), IDC_RDPLOT_SAVE);
    m_pSave->setGeometry(330, 380, 186, 26);
    m_pCancel = Ctrl(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL);
    m_pCancel->setGeometry(330, 414, 186, 26);
    for (QPushButton *b : {m_pShow, m_pAdd, m_pSave, m_pCancel})
        b->setAutoDefault(false);

    connect(m_pShow, &QPushButton::clicked, this, &CRDPlotDlg::OnRdplotPlotcurve);
    connect(m_pAdd, &QPushButton::clicked, this, &CRDPlotDlg::OnRdplotPlotanothercurve);
    connect(m_pAutomatic, &QCheckBox::clicked, this, &CRDPlotDlg::OnAutomaticScale);
    // These only record the choice in m_sPlotType. Show New Graph copies it into
    // m_sCurrentPlotType; Add Another Graph never does, so an added curve keeps the type of the
    // graph on show.
    connect(m_pSnr, &QPushButton::clicked, this, [this] { m_sPlotType = "SNR"; });
    connect(m_pPsnr, &QPushButton::clicked, this, [this] { m_sPlotType = "PSNR"; });
    connect(m_pSave, &QPushButton::clicked, this, &CRDPlotDlg::OnSaveAsPostScript);
    connect(m_pCancel, &QPushButton::clicked, this, &CRDPlotDlg::OnCancel);

    installEventFilter(this);
    // Only children that exist at this point get the filter; a widget created later would get no
    // focus check and no cursor update.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);

    // Initialisation: placed (not topmost), automatic scale, SNR.
    QPoint origin;
    QSize client;
    // If the main window's area is unavailable, the dialog stays wherever Qt first places it.
    if (RDMainClientArea(&origin, &client))
        move(origin + QPoint(210, 120));
    m_pAutomatic->setChecked(true);
    m_bAutomaticScale = true;
    for (QLineEdit *e : {m_pRateFrom, m_pRateTo, m_pValueFrom, m_pValueTo})
        e->setEnabled(false);
    m_pSnr->setChecked(true);
    m_sPlotType = "SNR";
    m_sCurrentPlotType = "SNR";
    UpdateData(false);
    show();
}

// With fromControls false, writes the four members into their edits. With true, reads the edits in
// table order (note that Value To comes before Value From), using the C locale so the decimal
// point is always '.'. It stops at the first empty, non-numeric, infinite or out-of-range entry,
// leaving earlier members already updated. For example, "7.5" in Rate From is outside 0 to 7, so
// the dialog warns "between 0 and 7" and returns false.
bool CRDPlotDlg::UpdateData(bool fromControls)
{
    const ScaleField fields[] = {{m_pRateFrom, &m_fRateFrom, 0.0f, 7.0f},
                                 {m_pRateTo, &m_fRateTo, 1.0f, 8.0f},
                                 {m_pValueTo, &m_fValueTo, -20.0f, 60.0f},
                                 {m_pValueFrom, &m_fValueFrom, -20.0f, 60.0f}};
    for (const ScaleField &f : fields) {
        if (!fromControls) {
            f.edit->setText(FloatText(*f.member));
            continue;
        }
        bool ok = false;
        float v = QLocale::c().toFloat(f.edit->text().trimmed(), &ok);
        if (!ok || !std::isfinite(v)) {
            zn::ShowMessage("Please enter a number.", zn::MsgButtons::Ok, zn::MsgIcon::Warning);
            return false;
        }
        if (v < f.min || v > f.max) {
            zn::ShowMessage(zn::Format("Please enter a number between %.*g and %.*g.", FLT_DIG,
                                       static_cast<double>(f.min), FLT_DIG, static_cast<double>(f.max)),
                            zn::MsgButtons::Ok, zn::MsgIcon::Warning);
            return false;
        }
        *f.member = v;
    }
    return true;
}

// Checks all four edits whenever one loses focus. If parsing fails, or the edited axis no longer
// satisfies from < to, only the edited member is put back to its old value, and every edit is
// rewritten from the members.
void CRDPlotDlg::OnScaleEditKillFocus(QLineEdit *edit)
{
    // The message box of a bad entry takes the focus from the edit that Tab moved to; that edit's
    // own check would read the bad entry, not yet put back, and show the same message again.
    if (m_bCheckingScale)
        return;
    // The rollback clears the flag on every return path, including the early ones below.
    const QScopedValueRollback<bool> checking(m_bCheckingScale, true);
    // eventFilter passes only the four scale edits, so any edit other than the first three is
    // Value To.
    float *member = edit == m_pRateFrom    ? &m_fRateFrom
                    : edit == m_pRateTo    ? &m_fRateTo
                    : edit == m_pValueFrom ? &m_fValueFrom
                                           : &m_fValueTo;
    const float old = *member;
    if (!UpdateData(true)) {
        *member = old;
        UpdateData(false);
        return;
    }
    bool rate = edit == m_pRateFrom || edit == m_pRateTo;
    // The comparison is strict, so equal ends are rejected too: setting Rate From 2 and Rate To 2
    // reverts the edited one.
    bool ordered = rate ? m_fRateFrom < m_fRateTo : m_fValueFrom < m_fValueTo;
    if (!ordered) {
        *member = old;
        UpdateData(false);
    }
}

// Refills the list with the names of closed curves, in case-insensitive sorted order, and selects
// the last entry. Show needs at least one name and Add needs at least two; with none, the combo
// box is disabled.
void CRDPlotDlg::UpdateProfileList()
{
    m_pProfiles->clear();
    std::vector<std::string> names =
        m_pRDData ? RDClosedProfileNames(*m_pRDData) : std::vector<std::string>{};
    for (const std::string &n : names)
        m_pProfiles->addItem(Q(n));
    m_pProfiles->setEnabled(!names.empty());
    if (!names.empty())
        m_pProfiles->setCurrentIndex(m_pProfiles->count() - 1);
    UpdateData(false);
    m_pShow->setEnabled(names.size() >= 1);
    m_pAdd->setEnabled(names.size() >= 2);
}

// Searches every module slot for the selected name. With duplicate names, the last slot and curve
// in scan order is returned. Returns false when there is no store or no selection.
bool CRDPlotDlg::FindProfile(int *slot, int *curve) const
{
    if (!m_pRDData || m_pProfiles->currentIndex() < 0)
        return false;
    const std::string name = m_pProfiles->currentText().toStdString();
    bool found = false;
    for (int s = 0; s < zn::MAXIMUM_NUMBER_OF_MODULES; ++s) {
        for (int c = 0; c < m_pRDData->m_nNumberOfCurves[s]; ++c) {
            if (m_pRDData->m_ModuleData[s].m_sProfileName[c] == name) {
                *slot = s; // the last match wins
                *curve = c;
                found = true;
            }
        }
    }
    return found;
}

// Chooses the array by m_sCurrentPlotType, not by the pending button choice. Any other string
// gives nullptr, and callers report that case. Call this only after FindProfile has succeeded,
// because it reads m_pRDData without a check.
const float *CRDPlotDlg::PlotValues(int slot, int curve) const
{
    const zn::CRDCurve &c = m_pRDData->m_ModuleData[slot].m_Curve[curve];
    if (m_sCurrentPlotType == "SNR")
        return c.m_fSNR;
    if (m_sCurrentPlotType == "PSNR")
        return c.m_fPSNR;
    return nullptr;
}

// Sets the scale and draws the chosen profile as a new graph, using the plot type just selected.
void CRDPlotDlg::OnRdplotPlotcurve()
{
    int s = 0, c = 0;
    if (!FindProfile(&s, &c))
        return;
    m_sCurrentPlotType = m_sPlotType;
    const zn::CRDModuleData &data = m_pRDData->m_ModuleData[s];
    const int n = data.m_nNumberOfPoints[c];
    const float *rates = data.m_Curve[c].m_fRate;
    const float *values = PlotValues(s, c);
    // With manual scale, these are the members that were last accepted from the edits.
    float rateFrom = m_fRateFrom, rateTo = m_fRateTo, valueFrom = m_fValueFrom, valueTo = m_fValueTo;
    if (m_bAutomaticScale) {
        // The scale starts inverted, so the first finite point sets both ends of each axis. For
        // example, rates {0.25, 1.0, NaN} with values {30, 42, 50} give a rate range of 0.25 to
        // 1.0 and a value range of 30 to 42: the third point is skipped as a whole, so its 50 does
        // not count.
        rateFrom = valueFrom = 1.0e20f;
        rateTo = valueTo = -1.0e20f;
        for (int k = 0; k < n; ++k) {
            if (!values) {
                zn::ShowMessage("(CRDPlotDlg::OnRdplotPlotcurve()) Illegal value of m_sCurrentPlotType");
                continue;
            }
            // A point the graph cannot show must not stretch the scale either.
            if (!std::isfinite(rates[k]) || !std::isfinite(values[k]))
                continue;
            rateFrom = std::min(rateFrom, rates[k]);
            rateTo = std::max(rateTo, rates[k]);
            valueFrom = std::min(valueFrom, values[k]);
            valueTo = std::max(valueTo, values[k]);
        }
    }
    // Without a usable point the scale is left as it was.
    m_pView->SetScale(rateFrom, rateTo, valueFrom, valueTo, m_sCurrentPlotType);
    if (values)
        m_pView->AddCurve(data.m_sProfileName[c], n, rates, values, true);
    else
        zn::ShowMessage("(CRDPlotDlg::OnRdplotPlotcurve()) Illegal value of m_sCurrentPlotType");
    m_pView->update();
}

// Adds the chosen profile to the graph on show. With automatic scale the existing scale is kept;
// with manual scale the members are applied again, so edits accepted since then take effect.
void CRDPlotDlg::OnRdplotPlotanothercurve()
{
    int s = 0, c = 0;
    if (!FindProfile(&s, &c))
        return;
    if (!m_bAutomaticScale)
        m_pView->SetScale(m_fRateFrom, m_fRateTo, m_fValueFrom, m_fValueTo, m_sCurrentPlotType);
    const zn::CRDModuleData &data = m_pRDData->m_ModuleData[s];
    if (const float *values = PlotValues(s, c))
        m_pView->AddCurve(data.m_sProfileName[c], data.m_nNumberOfPoints[c], data.m_Curve[c].m_fRate, values,
                          false);
    else
        zn::ShowMessage("(CRDPlotDlg::OnRdplotPlotanothercurve()) Illegal value of m_sCurrentPlotType");
    m_pView->update();
}

// The scale edits can be edited only while automatic scale is off.
void CRDPlotDlg::OnAutomaticScale()
{
    m_bAutomaticScale = m_pAutomatic->isChecked();
    for (QLineEdit *e : {m_pRateFrom, m_pRateTo, m_pValueFrom, m_pValueTo})
        e->setEnabled(!m_bAutomaticScale);
}

void CRDPlotDlg::OnSaveAsPostScript()
{
    if (!m_pRDData || !m_pRDData->m_pDoc)
        return;
    zn::RDDocumentLink *doc = m_pRDData->m_pDoc;
    zn::RDSaveRequest request;
    // The filter holds pairs of description and pattern separated by '|', and it ends with "||".
    request.dir = doc->UserDir();
    request.defaultName = doc->ImageTitle() + "_RDPlot";
    request.filter = "Encapsulated postscript file (*.eps)|*.eps|Postscript file (*.ps)|*.ps||";
    request.title = "Save Graph as...";
    request.asker = zn::RDSaveRequest::Asker::PlotDialog;
    std::string path;
    if (!doc->AskSaveFile(request, &path))
        return;
    // The final extension decides, in any case, as the type chosen gave it: "graph.eps_old.ps" is
    // plain PostScript. The file keeps the name as the user typed it.
    m_pView->WritePostScript(path, zn::EndsWithNoCase(path, ".eps"));
}

// Clears the document's pointer to this dialog, then hides it; nothing here deletes the dialog.
void CRDPlotDlg::OnCancel()
{
    RDClearPlotDlgPointer(m_pStartDibDoc);
    hide();
}

void CRDPlotDlg::closeEvent(QCloseEvent *event)
{
    // The close is always refused. A visible dialog is instead hidden through OnCancel, exactly as
    // the Cancel button hides it.
    event->ignore();
    if (isVisible())
        OnCancel();
}

// Runs the scale check when any of the four edits loses focus. On Enter or MouseMove over any
// watched widget, it shows the busy cursor while the store is recording and the arrow otherwise.
// Every event is still passed on to CZnDialog.
bool CRDPlotDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        for (QLineEdit *e : {m_pRateFrom, m_pRateTo, m_pValueFrom, m_pValueTo}) {
            if (watched == e) {
                OnScaleEditKillFocus(e);
                break;
            }
        }
    }
    if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
        if (auto *w = qobject_cast<QWidget *>(watched))
            w->setCursor(m_pRDData && m_pRDData->IsStoring() ? Qt::BusyCursor : Qt::ArrowCursor);
    }
    return CZnDialog::eventFilter(watched, event);
}
