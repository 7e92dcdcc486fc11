// The R(D) storing and plotting dialogs, offscreen, driven through their controls by id.
#include "platform/messages.h"
#include "platform/paths.h"
#include "shell/rd_database.h"
#include "shell/rd_doc_glue.h"
#include "shell/rd_plot_dlg.h"
#include "shell/rd_storing_dlg.h"
#include "shell/save_file_dialog.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace rd_dialogs_test { // one namespace per test file: a folder compiles as one source

using namespace zn;

namespace {

// The document as the store sees it, pointing at the real dialogs.
struct FakeDoc : RDDocumentLink
{
    // The store reaches the dialogs only through these two pointers; each stays null until the
    // fixture or OpenPlot fills it in, so a test that never opens the plot gives the store no plot
    // dialog.
    CRDStoringDlg *storing = nullptr;
    CRDPlotDlg *plot = nullptr;
    std::string userDir = "/tmp/";
    // An empty savePath makes AskSaveFile return false, which stands for the user cancelling the
    // save dialog.
    std::string savePath;
    std::vector<RDSaveRequest> requests;
    RDStoringLink *StoringDlg() override { return storing; }
    RDPlotLink *PlotDlg() override { return plot; }
    std::string ImageTitle() override { return "moon"; }
    std::string UserDir() override { return userDir; }
    // Every request is kept, including cancelled ones, so tests can check the folder, default
    // name, filter, title and overwrite flag the store asked with.
    bool AskSaveFile(const RDSaveRequest &r, std::string *path) override
    {
        requests.push_back(r);
        *path = savePath;
        return !savePath.empty();
    }
};

// Builds a store and its storing dialog with no real document, then drives the dialogs by control
// id, while boxes records every message the code shows.
class RDDialogs : public ::testing::Test
{
protected:
    // db->m_pDoc is set before the storing dialog is built, and doc.storing before
    // UpdateModuleList, so anything the store reports already finds its dialog.
    RDDialogs() : db(std::make_unique<CRDDataBase>())
    {
        db->m_pDoc = &doc;
        storing = std::make_unique<CRDStoringDlg>(nullptr, db.get());
        doc.storing = storing.get();
        storing->UpdateModuleList();
    }
    // Kept separate so tests can check both cases: whether the plot's profile list follows the
    // store, and what happens with no plot dialog open.
    void OpenPlot()
    {
        plot = std::make_unique<CRDPlotDlg>(nullptr, db.get());
        doc.plot = plot.get();
        plot->UpdateProfileList();
    }
    // S and P look up a child control of the storing or plot dialog by its id, cast to T; QWidget
    // is enough for enabled and visible checks.
    template <typename T = QWidget> T *S(int id) { return storing->Item<T>(id); }
    template <typename T = QWidget> T *P(int id) { return plot->Item<T>(id); }
    void Click(QAbstractButton *b)
    {
        // ASSERT_NE in a void helper ends only this helper, not the calling test, so a missing
        // button shows as a failure and the click is skipped.
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QStringList Items(QComboBox *c)
    {
        QStringList l;
        for (int i = 0; i < c->count(); ++i)
            l << c->itemText(i);
        return l;
    }
    // One recorded curve of the selected module (the module's Apply stores the points).
    void Record(const std::vector<std::pair<float, float>> &pts)
    {
        Click(S<QPushButton>(CRDStoringDlg::IDC_RD_START));
        std::string key = S<QComboBox>(CRDStoringDlg::IDC_RD_MODULES)->currentText().toStdString();
        for (auto [r, s] : pts)
            db->StoreRDPoint(key, r, s, s + 10, 1);
        Click(S<QPushButton>(CRDStoringDlg::IDC_RD_STOP));
    }

    // Declared first, so it is built before the store and dialogs and destroyed after them.
    MessageRecorder boxes;
    FakeDoc doc;
    // Declared before storing and plot, which hold db.get(), so both dialogs are destroyed before
    // the store they point at.
    std::unique_ptr<CRDDataBase> db;
    std::unique_ptr<CRDStoringDlg> storing;
    std::unique_ptr<CRDPlotDlg> plot;
};

TEST_F(RDDialogs, ModuleListFollowsTheOpenModules)
{
    using D = CRDStoringDlg;
    EXPECT_TRUE(S<QPushButton>(D::IDC_RD_STOP)->isChecked());
    EXPECT_FALSE(S<QPushButton>(D::IDC_RD_START)->isChecked());
    EXPECT_EQ(S<QLabel>(D::IDC_RD_LAST_MESSAGE)->text(), "No messages");
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_PROFILES)->currentText(), "Use Default Names");
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_PROFILES)), QStringList{"Profile List Empty"});
    EXPECT_TRUE(storing->IsMinimized());
    // With no module open the combo holds one blank item rather than none.
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_MODULES)), QStringList{" "});
    EXPECT_FALSE(S(D::IDC_RD_START)->isEnabled());
    EXPECT_FALSE(S(D::IDC_RD_MODULES)->isEnabled());
    EXPECT_FALSE(S(D::IDC_RD_DELETE_ALL)->isEnabled());

    db->SetModuleIsActive("DPCM", true);
    db->SetModuleIsActive("PCM", true);
    // DPCM opened first, yet PCM comes first, so the list order does not follow the order of
    // opening.
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_MODULES)), (QStringList{"PCM", "DPCM"}));
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_MODULES)->currentText(), "PCM");
    EXPECT_FALSE(storing->IsMinimized());
    EXPECT_TRUE(S(D::IDC_RD_START)->isEnabled());
    EXPECT_TRUE(S(D::IDC_RD_DELETE_PROFILE)->isEnabled());
    storing->DisplayModuleActivated("DPCM");
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_MODULES)->currentText(), "DPCM");
    storing->DisplayModuleActivated("SPIHT"); // not open: nothing changes
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_MODULES)->currentText(), "DPCM");

    db->SetModuleIsActive("PCM", false);
    db->SetModuleIsActive("DPCM", false);
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_MODULES)), QStringList{" "});
    EXPECT_TRUE(storing->IsMinimized());
    // None of the changes above may pop up a message box.
    EXPECT_EQ(boxes.Count(), 0u);
}

// A window manager may iconify a dialog's owner with the dialog, so minimising never asks it to:
// the dialog folds to a Restore button where it stands, and its bottom edge stays put.
TEST_F(RDDialogs, MinimizeFoldsTheDialogInPlaceAndRestoreUnfoldsIt)
{
    using D = CRDStoringDlg;
    db->SetModuleIsActive("PCM", true);
    storing->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(storing.get()));
    const QRect normal = storing->geometry();
    // The Restore button has no control id, so it is found by its caption.
    auto restore = [&]() -> QPushButton * {
        for (QPushButton *b : storing->findChildren<QPushButton *>())
            if (b->text() == "Restore")
                return b;
        return nullptr;
    };
    ASSERT_NE(restore(), nullptr);
    EXPECT_FALSE(restore()->isVisible());

    // Three ways to fold and unfold the dialog: its own buttons, the last module closing and one
    // reopening, and the menu command's RestoreWindow. Each way must give the same folded and
    // unfolded geometry.
    const struct
    {
        const char *how;
        std::function<void()> minimize, unfold;
    } ways[] = {
        {"Minimize and Restore buttons", [&] { Click(S<QPushButton>(D::IDC_RD_MINIMIZE)); },
         [&] { Click(restore()); }},
        {"no module open, then one opens", [&] { db->SetModuleIsActive("PCM", false); },
         [&] { db->SetModuleIsActive("PCM", true); }},
        {"Minimize, then RestoreWindow (the menu command again)",
         [&] { Click(S<QPushButton>(D::IDC_RD_MINIMIZE)); }, [&] { storing->RestoreWindow(); }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.how);
        w.minimize();
        EXPECT_TRUE(storing->IsMinimized());
        // The fold is the dialog's own. The window itself is never minimised by the window
        // manager, and it stays visible.
        EXPECT_FALSE(storing->windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(storing->isVisible());
        EXPECT_TRUE(restore()->isVisible());
        EXPECT_FALSE(S(D::IDC_RD_START)->isVisible());
        EXPECT_LT(storing->height(), normal.height() / 4);
        // Folding shrinks the height from the top, so the bottom and left edges keep their
        // unfolded values.
        EXPECT_EQ(storing->geometry().bottom(), normal.bottom());
        EXPECT_EQ(storing->geometry().left(), normal.left());
        w.unfold();
        EXPECT_FALSE(storing->IsMinimized());
        // Unfolding gives back exactly the geometry taken before the first fold.
        EXPECT_EQ(storing->geometry(), normal);
        EXPECT_TRUE(S(D::IDC_RD_START)->isVisible());
        EXPECT_FALSE(restore()->isVisible());
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// The storing dialog opens beside the 256-pixel module column, not over a module's result text.
TEST(RDStoringPlace, LeftOfTheModuleColumnNearTheBottom)
{
    // Each row is the main window's client origin and size. 230 is the dialog's width.
    const struct
    {
        QPoint origin;
        QSize client;
    } rows[] = {{{0, 0}, {1280, 980}}, {{40, 30}, {1024, 700}}, {{0, 0}, {800, 560}}};
    for (const auto &r : rows) {
        const QPoint p = StoringDialogPosition(r.origin, r.client, 230);
        // The module column's left edge is 255 pixels in from the client's right. For origin 0,0
        // and 1280x980 that is 1025, so the dialog must end by 1017 (x at most 787). Its y must be
        // 980 - 297 = 683.
        const int columnLeft = r.origin.x() + r.client.width() - 255;
        EXPECT_LE(p.x() + 230 + 8, columnLeft) << r.client.width();
        EXPECT_EQ(p.y(), r.origin.y() + r.client.height() - 297);
    }
}

TEST_F(RDDialogs, RecordingDisablesCancelAndClosingTheModuleStopsIt)
{
    using D = CRDStoringDlg;
    db->SetModuleIsActive("PCM", true);
    db->SetModuleIsActive("JPEG", true);
    Click(S<QPushButton>(D::IDC_RD_START));
    ASSERT_TRUE(db->IsStoring());
    // No document here, so no module dialog to bring forward.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"(OnRdStoringStart) Error in ShowWindow() for PCM"});
    EXPECT_EQ(S<QLabel>(D::IDC_RD_LAST_MESSAGE)->text(), "Start storing R(D) for PCM");
    // Starting puts the new profile's default name at the top of the profile combo at once.
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_PROFILES)->itemText(0), "PCM_0001");
    // While recording, the store must not lose its module or profile, so cancelling, switching and
    // deleting are all disabled.
    for (int id : {int(IDCANCEL), int(D::IDC_RD_MODULES), int(D::IDC_RD_PROFILES),
                   int(D::IDC_RD_DELETE_PROFILE), int(D::IDC_RD_DELETE_ALL)})
        EXPECT_FALSE(S(id)->isEnabled()) << id;
    EXPECT_TRUE(S(D::IDC_RD_LAST_MESSAGE)->isEnabled());

    // Neither Cancel, Escape nor a close request ends the dialog while it records.
    storing->close();
    QTest::keyClick(storing.get(), Qt::Key_Escape);
    EXPECT_TRUE(storing->isVisible());
    // Another module opening or closing changes nothing of that.
    db->SetModuleIsActive("DPCM", true);
    db->SetModuleIsActive("JPEG", false);
    EXPECT_FALSE(S(D::IDC_RD_DELETE_ALL)->isEnabled());
    EXPECT_FALSE(S(IDCANCEL)->isEnabled());
    EXPECT_EQ(S<QComboBox>(D::IDC_RD_MODULES)->currentText(), "PCM");

    db->StoreRDPoint("PCM", 1.0f, 20, 30, 5);
    // Rate and SNR are shown with one decimal.
    EXPECT_EQ(S<QLabel>(D::IDC_RD_LAST_MESSAGE)->text(), "(PCM) Store R=1.0 bpp; SNR=20.0 dB");
    // The PCM dialog's Cancel deactivates PCM: the store stops and the dialog shows its stopped state.
    db->SetModuleIsActive("PCM", false);
    EXPECT_FALSE(db->IsStoring());
    // Stopping reports how many points the finished curve got.
    EXPECT_EQ(S<QLabel>(D::IDC_RD_LAST_MESSAGE)->text(), "(PCM) 1 R(D) points stored");
    EXPECT_TRUE(S<QPushButton>(D::IDC_RD_STOP)->isChecked());
    EXPECT_FALSE(S<QPushButton>(D::IDC_RD_START)->isChecked());
    for (int id : {int(IDCANCEL), int(D::IDC_RD_MODULES), int(D::IDC_RD_PROFILES),
                   int(D::IDC_RD_DELETE_PROFILE), int(D::IDC_RD_DELETE_ALL)})
        EXPECT_TRUE(S(id)->isEnabled()) << id;
    EXPECT_FALSE(S(D::IDC_RD_LAST_MESSAGE)->isEnabled());
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_PROFILES)), QStringList{"PCM_0001"});
    // PCM has closed and JPEG was closed while recording, so DPCM is the only module left.
    EXPECT_EQ(Items(S<QComboBox>(D::IDC_RD_MODULES)), QStringList{"DPCM"});

    Click(S<QPushButton>(IDCANCEL));
    EXPECT_FALSE(storing->isVisible());
    EXPECT_EQ(db->GetNumberOfCurves(), 1); // the store keeps its curves
}

TEST_F(RDDialogs, ProfileNamesChosenForStartAndDelete)
{
    using D = CRDStoringDlg;
    db->SetModuleIsActive("PCM", true);
    auto *profiles = S<QComboBox>(D::IDC_RD_PROFILES);
    Record({{1, 10}});
    EXPECT_EQ(Items(profiles), QStringList{"PCM_0001"});
    // Picking the stored PCM_0001 and starting again records PCM_0002.
    profiles->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand as a user pick would.
    emit profiles->activated(0);
    Record({{2, 20}});
    // A typed new name is used; a typed existing name gives the default name.
    profiles->setEditText("mine");
    Record({{3, 30}});
    profiles->setEditText("PCM_0001");
    // The typed name already exists, so a default name is used. The list shows it became PCM_0004,
    // not PCM_0003.
    Record({{4, 40}});
    // The profile list comes out sorted, with "mine" ahead of the PCM names.
    EXPECT_EQ(Items(profiles), (QStringList{"mine", "PCM_0001", "PCM_0002", "PCM_0004"}));
    // Recording nothing drops the curve and its name again.
    Record({});
    EXPECT_EQ(profiles->count(), 4);

    boxes.Clear();
    profiles->setEditText("nonsense");
    Click(S<QPushButton>(D::IDC_RD_DELETE_PROFILE));
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Not a valid stored profile\r\nname. No profile deleted"});
    // The plot dialog is opened only now, so the check below shows it filled its list from the
    // store when it opened.
    OpenPlot();
    profiles->setCurrentIndex(1);
    emit profiles->activated(1);
    // Index 1 of the sorted list is PCM_0001. Deleting it updates both the storing and the plot
    // lists.
    Click(S<QPushButton>(D::IDC_RD_DELETE_PROFILE));
    EXPECT_EQ(Items(profiles), (QStringList{"mine", "PCM_0002", "PCM_0004"}));
    EXPECT_EQ(Items(P<QComboBox>(CRDPlotDlg::IDC_RDPLOT_PROFILES)),
              (QStringList{"mine", "PCM_0002", "PCM_0004"}));
    // The freed number is not handed out while a later one is stored.
    Click(S<QPushButton>(D::IDC_RD_START));
    // PCM_0004 still exists, so the next default is PCM_0005 and the freed 0001 is not used again.
    EXPECT_EQ(profiles->itemText(0), "PCM_0005");
    Click(S<QPushButton>(D::IDC_RD_STOP));
    Click(S<QPushButton>(D::IDC_RD_DELETE_ALL));
    EXPECT_EQ(Items(profiles), QStringList{"Profile List Empty"});
    // Delete All empties the plot's list outright, with no placeholder item, and disables it.
    EXPECT_EQ(P<QComboBox>(CRDPlotDlg::IDC_RDPLOT_PROFILES)->count(), 0);
    EXPECT_FALSE(P(CRDPlotDlg::IDC_RDPLOT_PROFILES)->isEnabled());
}

TEST_F(RDDialogs, RightClickShowsTheStatus)
{
    db->SetModuleIsActive("EZW", true);
    Click(S<QPushButton>(CRDStoringDlg::IDC_RD_START));
    boxes.Clear();
    // The status box is answered No. The empty request list afterwards shows that No leads to no
    // save dialog.
    boxes.Script({MsgAnswer::No});
    QTest::mouseClick(storing.get(), Qt::RightButton, {}, QPoint(3, 3));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Texts()[0].find("Data currently being stored\t: YES"), std::string::npos);
    EXPECT_TRUE(doc.requests.empty());
}

TEST_F(RDDialogs, PlotListAndAutomaticScale)
{
    db->SetModuleIsActive("DCT", true);
    db->SetModuleIsActive("PCM", true);
    OpenPlot();
    using P_ = CRDPlotDlg;
    // With no stored profile there is nothing to plot, so plotting and the list are off.
    EXPECT_FALSE(P(P_::IDC_RDPLOT_PLOTCURVE)->isEnabled());
    EXPECT_FALSE(P(P_::IDC_RDPLOT_PROFILES)->isEnabled());
    EXPECT_TRUE(P<QCheckBox>(P_::IDC_RDPLOT_AUTOMATIC)->isChecked());
    EXPECT_FALSE(P(P_::IDC_RDPLOT_RATE_FROM)->isEnabled());
    EXPECT_TRUE(P<QPushButton>(P_::IDC_RDPLOT_SNR)->isChecked());
    // The manual scale fields start at 0.5 to 7, greyed out while automatic scaling is on.
    EXPECT_EQ(P<QLineEdit>(P_::IDC_RDPLOT_RATE_TO)->text(), "7");
    EXPECT_EQ(P<QLineEdit>(P_::IDC_RDPLOT_RATE_FROM)->text(), "0.5");

    Record({{2.0f, 30}, {0.5f, 20}, {1.0f, 25}}); // PCM_0001, new list right after Stop
    EXPECT_TRUE(P(P_::IDC_RDPLOT_PLOTCURVE)->isEnabled());
    EXPECT_FALSE(P(P_::IDC_RDPLOT_PLOTANOTHERCURVE)->isEnabled());
    // Record stores under the module selected here, so switching the combo chooses which module
    // gets the next curve.
    S<QComboBox>(CRDStoringDlg::IDC_RD_MODULES)->setCurrentText("DCT");
    Record({{4.0f, 35}});
    S<QComboBox>(CRDStoringDlg::IDC_RD_MODULES)->setCurrentText("PCM");
    Record({{3.0f, 33}});
    auto *list = P<QComboBox>(P_::IDC_RDPLOT_PROFILES);
    EXPECT_EQ(Items(list), (QStringList{"DCT_0001", "PCM_0001", "PCM_0002"}));
    // The newest profile is not the default choice; the list's last entry in sort order is.
    EXPECT_EQ(list->currentText(), "PCM_0002"); // the alphabetically last
    EXPECT_TRUE(P(P_::IDC_RDPLOT_PLOTANOTHERCURVE)->isEnabled());

    // Index 1 is PCM_0001, whose points were recorded out of order.
    list->setCurrentIndex(1);
    Click(P<QPushButton>(P_::IDC_RDPLOT_PLOTCURVE));
    const RDGraph &g = plot->View()->Graph();
    EXPECT_FLOAT_EQ(g.m_fRateMin, 0.4f); // 0.5 .. 2.0 rounded outward to steps of 0.2
    EXPECT_FLOAT_EQ(g.m_fRateMax, 2.0f);
    EXPECT_FLOAT_EQ(g.m_fValueMin, 20.0f);
    EXPECT_FLOAT_EQ(g.m_fValueMax, 30.0f);
    EXPECT_EQ(g.CurveCount(), 1);
    // The points were stored at rates 2.0, 0.5 and 1.0, yet the graph's first rate is 0.5, so the
    // curve reaches the graph sorted by rate.
    EXPECT_EQ(g.m_pRate[0], 0.5f);
    // On screen the curve's points carry its colour (red for the first curve).
    QImage shot = plot->View()->grab().toImage();
    for (int k = 0; k < 3; ++k) {
        // Each point's logical position is mapped to window pixels, and a 9x9 square around it is
        // searched for pure red.
        QPointF at = plot->View()->LogicalToWindow(g.MapX(g.m_pRate[k]), g.MapY(g.m_pValue[k]));
        int cx = int(at.x()), cy = int(at.y());
        int red = 0;
        for (int y = cy - 4; y <= cy + 4; ++y)
            for (int x = cx - 4; x <= cx + 4; ++x)
                if (shot.valid(x, y) && shot.pixelColor(x, y) == QColor(255, 0, 0))
                    ++red;
        EXPECT_GT(red, 0) << "point " << k;
    }

    // Choosing PSNR alone does not redraw. Adding another graph keeps the graph type already on
    // show.
    Click(P<QPushButton>(P_::IDC_RDPLOT_PSNR));
    list->setCurrentIndex(0);
    Click(P<QPushButton>(P_::IDC_RDPLOT_PLOTANOTHERCURVE)); // still the SNR graph on show
    EXPECT_EQ(g.CurveCount(), 2);
    // PCM_0001's three points fill indexes 0 to 2, so DCT's single point sits at index 3 with its
    // SNR value 35.
    EXPECT_EQ(g.m_pValue[3], 35.0f);
    EXPECT_FLOAT_EQ(g.m_fRateMax, 2.0f); // automatic: the first graph's scale stays
    Click(P<QPushButton>(P_::IDC_RDPLOT_PLOTCURVE));
    // Plot Curve starts a fresh graph in the chosen PSNR mode: type 1, and DCT's 35 dB SNR point
    // shows as 45.
    EXPECT_EQ(g.m_nPlotType, 1);
    EXPECT_EQ(g.m_pValue[0], 45.0f);

    // "Add Another Graph" again and again: a message once the graph is full, never an overrun.
    boxes.Clear();
    // The graph holds 1 curve here. 98 clicks fill it to 99 curves and the remaining 12 each give
    // one message.
    for (int i = 0; i < 110; ++i)
        Click(P<QPushButton>(P_::IDC_RDPLOT_PLOTANOTHERCURVE));
    EXPECT_EQ(g.CurveCount(), 99);
    EXPECT_EQ(boxes.Count(), 12u);
    // A full repaint of a graph filled to its limit.
    plot->View()->repaint();
}

// Leaving an edit is what runs its check.
void Leave(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
}

TEST_F(RDDialogs, ScaleEditsCheckRangeAndOrder)
{
    OpenPlot();
    using P_ = CRDPlotDlg;
    // Unchecking automatic scaling enables the four scale edits.
    Click(P<QCheckBox>(P_::IDC_RDPLOT_AUTOMATIC));
    EXPECT_FALSE(plot->m_bAutomaticScale);
    auto *rateFrom = P<QLineEdit>(P_::IDC_RDPLOT_RATE_FROM);
    auto *rateTo = P<QLineEdit>(P_::IDC_RDPLOT_RATE_TO);
    auto *valueFrom = P<QLineEdit>(P_::IDC_RDPLOT_VALUE_FROM);
    auto *valueTo = P<QLineEdit>(P_::IDC_RDPLOT_VALUE_TO);
    ASSERT_TRUE(rateTo->isEnabled());
    // The cases run in order on the same dialog, so each one sees the values the cases before it
    // left. rateFrom "7" is refused because rateTo is still 7, while rateFrom "1.25" passes only
    // after rateTo has become 2.5.
    struct Case
    {
        QLineEdit *edit;
        const char *typed;
        const char *message; // "" for none
        const char *shown;   // the edit's text afterwards
    } cases[] = {
        {rateTo, "9", "Please enter a number between 1 and 8.", "7"},
        {rateTo, "abc", "Please enter a number.", "7"},
        {rateTo, "nan", "Please enter a number.", "7"},
        {rateFrom, "-1", "Please enter a number between 0 and 7.", "0.5"},
        {valueTo, "61", "Please enter a number between -20 and 60.", "40"},
        {valueFrom, "-20.5", "Please enter a number between -20 and 60.", "0"},
        {rateFrom, "7", "", "0.5"}, // from >= to: silently the old value
        {valueTo, "0", "", "40"},   // to <= from
        {rateTo, "2.5", "", "2.5"}, // accepted
        {rateFrom, "1.25", "", "1.25"},
        {valueFrom, "-12.5", "", "-12.5"},
    };
    for (const Case &c : cases) {
        boxes.Clear();
        Leave(c.edit, c.typed);
        EXPECT_EQ(c.edit->text(), c.shown) << c.typed;
        if (*c.message)
            EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message}) << c.typed;
        else
            EXPECT_EQ(boxes.Count(), 0u) << c.typed;
    }
    // Only accepted entries reach the members. valueTo keeps 40 because "61" and "0" were both
    // refused.
    EXPECT_FLOAT_EQ(plot->m_fRateFrom, 1.25f);
    EXPECT_FLOAT_EQ(plot->m_fRateTo, 2.5f);
    EXPECT_FLOAT_EQ(plot->m_fValueFrom, -12.5f);
    EXPECT_FLOAT_EQ(plot->m_fValueTo, 40.0f);

    // The manual scale reaches the graph.
    db->SetModuleIsActive("SBC", true);
    // A manual scale of 1.25 to 2.5 bpp and -12.5 to 40 dB is rounded outward to steps: the rate
    // minimum becomes 1.2 and the value minimum -15.
    Record({{1.5f, 10}});
    Click(P<QPushButton>(P_::IDC_RDPLOT_PLOTCURVE));
    EXPECT_FLOAT_EQ(plot->View()->Graph().m_fRateMin, 1.2f);
    EXPECT_FLOAT_EQ(plot->View()->Graph().m_fValueMin, -15.0f);
}

// A modal message box takes the focus from the edit that Tab moved to. That edit's check must not
// read the bad entry of the edit just left and show its message a second time.
TEST_F(RDDialogs, BadScaleEntryShowsOneMessage)
{
    OpenPlot();
    using P_ = CRDPlotDlg;
    Click(P<QCheckBox>(P_::IDC_RDPLOT_AUTOMATIC));
    auto *rateTo = P<QLineEdit>(P_::IDC_RDPLOT_RATE_TO);
    auto *valueFrom = P<QLineEdit>(P_::IDC_RDPLOT_VALUE_FROM);
    std::vector<std::string> shown;
    // While a message is on show, this handler also sends valueFrom a focus-out, standing in for
    // the modal box taking the focus away from it. The old handler is kept so the recorder can
    // take over again afterwards.
    const MessageHandler previous = SetMessageHandler([&](const MessageRequest &r) {
        shown.push_back(r.text);
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(valueFrom, &out);
        return MsgAnswer::Ok;
    });
    for (const char *typed : {"999", "abc"}) {
        shown.clear();
        Leave(rateTo, typed);
        EXPECT_EQ(shown.size(), 1u) << typed;
        // Both entries are refused with a single message, and the edit goes back to its last good
        // value, 7.
        EXPECT_EQ(rateTo->text(), QStringLiteral("7")) << typed;
    }
    SetMessageHandler(previous);
    // Afterwards the checks run as before.
    boxes.Clear();
    // With the recorder back, another bad entry gives its one message as before.
    Leave(valueFrom, "61");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter a number between -20 and 60."});
}

TEST_F(RDDialogs, SaveKeepsTheNameAndPicksTheFormatByItsExtension)
{
    // The store's user folder points into a scratch folder, so the default save folder can be
    // checked against it.
    zntest::ScratchDir dir;
    doc.userDir = dir.Path();
    db->SetModuleIsActive("PCM", true);
    OpenPlot();
    Record({{1, 10}, {2, 20}});
    Click(P<QPushButton>(CRDPlotDlg::IDC_RDPLOT_PLOTCURVE));
    struct Case
    {
        const char *name;
        bool eps;
    } cases[] = {{"Graph.PS", false},    {"Graph.EPS", true},         {"plot.ps.Eps", true},
                 {"plot.Eps.ps", false}, {"graph.eps_old.ps", false}, {"MyPlot", false}};
    for (const Case &c : cases) {
        doc.savePath = dir.File(c.name);
        Click(P<QPushButton>(CRDPlotDlg::IDC_RDPLOT_SAVE));
        auto bytes = zntest::ReadFileBytes(doc.savePath);
        std::string text(bytes.begin(), bytes.end());
        ASSERT_FALSE(text.empty()) << c.name;
        // The first bytes decide the format: an EPSF-3.0 header for EPS, the bare "%!PS" line
        // otherwise.
        EXPECT_EQ(text.rfind(c.eps ? "%!PS-Adobe-3.0 EPSF-3.0 \n" : "%!PS \n", 0), 0u) << c.name;
    }
    // The files are written under the names given, with letter case unchanged, so no lower-case
    // "graph.ps" appears.
    EXPECT_FALSE(zn::FileExists(dir.File("graph.ps")));
    // Every case asked the same way; the first request stands for all of them.
    const RDSaveRequest &r = doc.requests.at(0);
    EXPECT_EQ(r.dir, dir.Path());
    EXPECT_EQ(r.defaultName, "moon_RDPlot");
    EXPECT_EQ(r.filter, "Encapsulated postscript file (*.eps)|*.eps|Postscript file (*.ps)|*.ps||");
    EXPECT_EQ(r.title, "Save Graph as...");
    EXPECT_TRUE(r.confirmOverwrite); // the graph file is rewritten

    boxes.Clear();
    // A path into a folder that does not exist makes the write fail, and the message names the
    // path and the cause.
    doc.savePath = dir.File("missing/x.eps");
    Click(P<QPushButton>(CRDPlotDlg::IDC_RDPLOT_SAVE));
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"The graph could not be written.\r\n" + doc.savePath +
                                       " was not saved.\r\nNo such folder. Nothing on the disk "
                                       "was changed."});
}

} // namespace

namespace {

// The report is appended to, so its save dialog must not ask to replace a file; the graph's may.
TEST(RDSaveDialog, AsksToReplaceOnlyWhenTheFileIsRewritten)
{
    zn::RDSaveRequest request;
    request.dir = "/tmp/";
    request.defaultName = "coins_RD.txt";
    request.filter = "Text File (*.txt)|*.txt||";
    request.title = "Save the R(D) Data As...";
    // Both flag values are tried, so the dialog's overwrite prompt follows the request each way.
    for (bool confirm : {false, true}) {
        request.confirmOverwrite = confirm;
        const auto dialog = zn::MakeSaveFileDialog(RDSaveFileRequest(request, nullptr));
        // confirmOverwrite maps to Qt's DontConfirmOverwrite option, inverted.
        EXPECT_EQ(dialog->testOption(QFileDialog::DontConfirmOverwrite), !confirm);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save the R(D) Data As..."));
        // The "name|pattern||" filter string becomes one Qt name filter, keeping only the visible
        // text.
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Text File (*.txt)")});
    }
}

// The graph's name takes the extension of the filter the user picks, also when the image title
// carries a rate (a start image made from a result): the dot inside it is no extension.
TEST(RDSaveDialog, PostscriptFilterGivesAPsName)
{
    // The second title contains dots, which must not be taken for an extension when the filter
    // changes.
    for (const char *title : {"moon", "JPEG2000_moon_0.50_0.40"}) {
        SCOPED_TRACE(title);
        zntest::ScratchDir dir;
        zn::RDSaveRequest request;
        request.dir = dir.Path();
        request.defaultName = std::string(title) + "_RDPlot";
        request.filter = "Encapsulated postscript file (*.eps)|*.eps|Postscript file (*.ps)|*.ps||";
        request.title = "Save Graph as...";
        // Each sequence is a row of filter picks: none, PS, PS then EPS, and PS, EPS, PS.
        const std::vector<std::vector<int>> turns = {{}, {1}, {1, 0}, {1, 0, 1}};
        for (const std::vector<int> &chosen : turns) {
            const auto dialog = zn::MakeSaveFileDialog(RDSaveFileRequest(request, nullptr));
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(types && name);
            ASSERT_EQ(types->count(), 2);
            for (int i : chosen) {
                // Down moves from EPS (index 0) to PS (index 1), and Up moves back.
                QTest::keyClick(types, i == 1 ? Qt::Key_Down : Qt::Key_Up);
                ASSERT_EQ(types->currentIndex(), i);
                // Switching the filter leaves the typed base name as it is; the extension is added
                // only on accept.
                EXPECT_EQ(name->text().toStdString(), request.defaultName);
            }
            QMetaObject::invokeMethod(dialog.get(), "accept");
            // The last pick decides the extension. With no pick the first filter, EPS, stays, so
            // {} gives ".eps" and {1, 0, 1} gives ".ps".
            const bool ps = !chosen.empty() && chosen.back() == 1;
            EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName().toStdString(),
                      request.defaultName + (ps ? ".ps" : ".eps"));
        }
    }
}

} // namespace

} // namespace rd_dialogs_test
