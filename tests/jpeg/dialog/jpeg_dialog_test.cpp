// The JPEG module driven through its dialog: pages and defaults, the disabled design tab, the
// texts, names and captions of every option, the bit-rate page's arrows, the quality search, the
// tables shown, channel errors, R(D) points, the designed matrix end to end, and the reported PSNR
// against ImageMagick.
#include "jpeg/jpeg_design_files.h"
#include "modules/coding_fixture.h"

#include "image/cdib.h"
#include "image/znimage.h"
#include "modules/jpeg/jpeg_coder.h"
#include "modules/jpeg/jpeg_dctw.h"
#include "modules/jpeg/jpeg_design_dlg.h"
#include "modules/jpeg/jpeg_dlg.h"
#include "modules/jpeg/jpeg_pages.h"
#include "modules/jpeg/jpeg_tables.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "shell/doc_commands.h"
#include "shell/rd_database.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <functional>

namespace jpeg_dialog_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {

// Handed to the DialogFixture template as its Apply and results control ids; kApply is also
// clicked directly on dialogs the fixture did not open itself.
constexpr int kApply = CJpgDlg::IDC_APPLY;
constexpr int kResults = CJpgDlg::IDC_RESULTS;

// Adds three small helpers over the coding DialogFixture. dlg, doc, messages, h, Open, Apply and
// Text, used throughout, come from that base.
struct JpegDialogTest
    : codingtest::DialogFixture<CJpgDlg, RegisterJpegModule, zn::cmd::kJpeg, kApply, kResults>
{
    // The streams and matrices the dialog writes are looked up as UserDir() + file name, so the
    // folder string must end in a separator, as the "missing/" folder set later does.
    std::string UserDir() const { return theApp.m_sUserDir.toStdString(); }
    // Parses the number after a label in the current results text. The label must match character
    // for character, tabs included, e.g. " PSNR\t\t\t:".
    double Reported(const std::string &label) { return zntest::ReportedMeasure(Text(), label); }
    // Static so the lambdas in the option table can click on any page without capturing the
    // fixture.
    static void Click(QWidget *page, int id) { ModuleHarness::Click(page, id); }
};

// The standard luminance table as the results box prints it: five-wide columns, CRLF after each
// row. When a table is picked on the quant page, the box instead starts with CRLF and has no final
// CRLF, hence "\r\n" + kStandardLines minus its last two characters in later tests.
const std::string kStandardLines = "   16   11   10   16   24   40   51   61\r\n"
                                   "   12   12   14   19   26   58   60   55\r\n"
                                   "   14   13   16   24   40   57   69   56\r\n"
                                   "   14   17   22   29   51   87   80   62\r\n"
                                   "   18   22   37   56   68  109  103   77\r\n"
                                   "   24   35   55   64   81  104  113   92\r\n"
                                   "   49   64   78   87  103  121  120  101\r\n"
                                   "   72   92   95   98  112  100  103   99\r\n";

TEST_F(JpegDialogTest, OpensWithItsPagesAndDefaults)
{
    // Open returns null on failure; the assert stops the test before any dereference.
    dlg = Open("house", *codingtest::Photo());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "JPEG: house");
    const char *labels[] = {"Bitrate", "Quant", "Design Q", "Huffman", "Smooth", "Markers", "Errors"};
    // Page IDDs in tab order, compared pairwise with the labels, so both arrays and the count of 7
    // must change together.
    const int idds[] = {201, 197, 267, 198, 196, 200, 199};
    ASSERT_EQ(dlg->TabCtrl()->GetItemCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dlg->TabCtrl()->GetTabText(i).toStdString(), labels[i]);
        EXPECT_EQ(static_cast<CModulePage *>(dlg->TabCtrl()->GetPage(i))->IDD(), idds[i]);
    }
    // The design tab cannot be brought forward, and its matrix cannot be chosen.
    EXPECT_FALSE(dlg->TabCtrl()->IsTabEnabled(CJpgDlg::kDesignTab));
    // Selecting the disabled design tab must leave the first tab current and the design page
    // hidden.
    dlg->TabCtrl()->SelectTab(CJpgDlg::kDesignTab);
    EXPECT_EQ(dlg->TabCtrl()->GetCurSel(), 0);
    EXPECT_FALSE(dlg->DesignPage()->isVisible());
    // The perceptual choice stays disabled until a matrix has been designed;
    // DesignedMatrixFromComputeToStream shows it becoming enabled.
    EXPECT_FALSE(ModuleHarness::IsEnabled(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL));

    // Default radio choices. 1320 is the quality mode that Click(dlg, 1320) returns to later, and
    // 1301 is the standard table that TablesShownWhenChosen clicks back to.
    EXPECT_TRUE(ModuleHarness::IsChecked(dlg, 1320));
    EXPECT_TRUE(ModuleHarness::IsChecked(dlg->QuantPage(), 1301));
    EXPECT_TRUE(ModuleHarness::IsChecked(dlg->HuffmanPage(), 1306));
    // 1315 to 1317 sit in both lists: the marker sub-choices start unchecked and disabled until
    // markers are switched on.
    for (int id : {1295, 1318, 1019, 1315, 1316, 1317, 1310, 1311, 1312, 1313})
        EXPECT_FALSE(ModuleHarness::IsChecked(dlg, id)) << id;
    for (int id : {1314, 1315, 1316, 1317, 1309, 1310, 1311, 1312, 1313})
        EXPECT_FALSE(ModuleHarness::IsEnabled(dlg, id)) << id;
    // The quality spin box runs 1..100 starting at 75, and the edit shows the same number.
    CUpDownCtrl *updown = dlg->BitratePage()->UpDown();
    EXPECT_EQ(updown->Lower(), 1);
    EXPECT_EQ(updown->Upper(), 100);
    EXPECT_EQ(updown->GetPos(), 75);
    EXPECT_EQ(dlg->findChild<QLineEdit *>("ctrl1327")->text().toStdString(), "75");
    EXPECT_EQ(dlg->findChild<QGroupBox *>("ctrl1319")->title().toStdString(), "Set Quality");

    // The parameters the next Apply will use. fBitrate stays -1 while nQualityMode is 1 (quality
    // mode); bit-rate mode sets nQualityMode to 0.
    const JpegParams &p = dlg->PendingParams();
    EXPECT_EQ(p.nQuantTable, 0);
    EXPECT_EQ(p.nHuffman, 1);
    EXPECT_EQ(p.nRestartUnit, 0);
    EXPECT_EQ(p.nRestartValue, 0);
    EXPECT_EQ(p.nSmoothing, 0);
    EXPECT_EQ(p.fBitrate, -1.0f);
    EXPECT_EQ(p.nQuality, 75);
    EXPECT_EQ(p.nQualityMode, 1);
    EXPECT_EQ(p.fErrorProb, 0.0f);
    EXPECT_EQ(Text(), kStandardLines);
    EXPECT_TRUE(ModuleHarness::IsEnabled(dlg, kApply));
    // Opening the dialog alone marks JPEG active in the R(D) database.
    EXPECT_TRUE(doc->m_pRDData->m_bModuleActive[doc->m_pRDData->GetModuleIndex("JPEG")]);
}

TEST_F(JpegDialogTest, FirstApplyWithTheDefaults)
{
    dlg = Open("house", *codingtest::Photo());
    Apply();
    EXPECT_TRUE(messages.Texts().empty());
    // The name carries, in order: quality, smoothing, table, Huffman, markers and errors, matching
    // the caption's fields.
    EXPECT_EQ(ModuleHarness::ChainImageName(doc), "JPG_house_75_No_Y_VLC_No_No");
    EXPECT_EQ(ModuleHarness::ChainCaption(doc),
              "JPG(house): Qlty:75 Smooth:No Quant:Y Huff:VLC Mark:No Err:No");
    // The stream is the one file in the user's folder; the rate is its size.
    const long long size = zn::FileSize(UserDir() + kJpegStreamName);
    ASSERT_GT(size, 0);
    const double rate = 8.0 * size / (128 * 96);
    const std::string text = Text();
    // rfind(text, 0) == 0 is a starts-with test. The box prints the rate with one decimal; the
    // description below uses two.
    EXPECT_EQ(text.rfind(zn::Format(" Encoded Bitrate\t\t:  %.1f (bpp)\r\n Mean Square Error\t\t:", rate), 0),
              0u)
        << text;
    EXPECT_NE(text.find(" Signal-to-Noise Ratio\t:"), std::string::npos);
    EXPECT_TRUE(text.ends_with(" Number of Bit Errors due to\r\n      Channel Corruption\t: 0"));
    const double mse = Reported(" Mean Square Error\t\t:"), psnr = Reported(" PSNR\t\t\t:");
    // Example: a reported MSE of 20 gives 10 log10(65025 / 20) = 35.12 dB, and the printed PSNR
    // must be within 0.2 of that.
    EXPECT_NEAR(psnr, 10 * std::log10(65025 / mse), 0.2);
    // The description is rebuilt from the measures parsed out of the box, so both outputs must
    // come from the same run.
    EXPECT_EQ(
        ModuleHarness::ChainDescription(doc),
        zn::Format("JPEG ENCODED house image\r\n   Desired Quality\t\t: 75\r\n"
                   "   Mean Square Error\t\t:%6.1f\r\n   Signal-to-Noise Ratio\t\t:%6.1f (dB)\r\n"
                   "   PSNR\t\t\t\t:%6.1f (dB)\r\n",
                   mse, Reported(" Signal-to-Noise Ratio\t:"), psnr) +
            "   Output Smoothing\t\t: NOT Applied\r\n   Quantization\t\t\t: Standard Y\r\n"
            "   Huffman Coding\t\t: Standard VLC\r\n   Restart Markers\t\t: NO\r\n"
            "   No Channel Errors Simulated\r\n\r\n" +
            zn::Format(
                "   Encoded Bitrate\t\t: %.2f (bpp)\r\n   Bit Errors due to\r\n   \tChannel Corruption\t: 0",
                rate));
    // Apply stays enabled; a second Apply adds a second window.
    EXPECT_TRUE(ModuleHarness::IsEnabled(dlg, kApply));
    // Each Apply adds its own result window to the chain.
    Apply();
    EXPECT_EQ(ModuleHarness::ChainCount(doc), 2);
}

TEST_F(JpegDialogTest, NamesAndCaptionsOfEveryOption)
{
    // The cases run in order on one dialog and are never reset, so each expected name keeps
    // earlier choices. FLC from the second case is still there at the end, and 1019 is clicked
    // once to turn errors on and again in "bit rate" to turn them off.
    dlg = Open("t", *codingtest::Photo(64, 48));
    struct Case
    {
        const char *label;
        std::function<void()> choose;
        const char *name;
        const char *caption;
    };
    const Case cases[] = {
        {"optimal VLC", [&] { Click(dlg->HuffmanPage(), 1307); }, "JPG_t_75_No_Y_opt_No_No",
         "JPG(t): Qlty:75 Smooth:No Quant:Y Huff:opt Mark:No Err:No"},
        {"FLC", [&] { Click(dlg->HuffmanPage(), 1305); }, "JPG_t_75_No_Y_FLC_No_No",
         "JPG(t): Qlty:75 Smooth:No Quant:Y Huff:FLC Mark:No Err:No"},
        {"markers each row", [&] { Click(dlg, 1318); }, "JPG_t_75_No_Y_FLC_1r_No",
         "JPG(t): Qlty:75 Smooth:No Quant:Y Huff:FLC Mark:1r Err:No"},
        {"10 rows", [&] { Click(dlg, 1317); }, "JPG_t_75_No_Y_FLC_10r_No",
         "JPG(t): Qlty:75 Smooth:No Quant:Y Huff:FLC Mark:10r Err:No"},
        {"each block", [&] { Click(dlg, 1315); }, "JPG_t_75_No_Y_FLC_1b_No",
         "JPG(t): Qlty:75 Smooth:No Quant:Y Huff:FLC Mark:1b Err:No"},
        {"smoothing, flat", [&] { Click(dlg, 1295), Click(dlg->QuantPage(), 1303); },
         "JPG_t_75_Yes_Flt_FLC_1b_No", "JPG(t): Qlty:75 Smooth:Yes Quant:Flt Huff:FLC Mark:1b Err:No"},
        {"standard UV", [&] { Click(dlg->QuantPage(), 1302); }, "JPG_t_75_Yes_UV_FLC_1b_No",
         "JPG(t): Qlty:75 Smooth:Yes Quant:UV Huff:FLC Mark:1b Err:No"},
        {"errors", [&] { Click(dlg, 1019), Click(dlg, 1310), Click(dlg->QuantPage(), 1304); },
         "JPG_t_75_Yes_H-E_FLC_1b_0.00100",
         "JPG(t): Qlty:75 Smooth:Yes Quant:H-E Huff:FLC Mark:1b Err:0.00100"},
        {"no markers, .00005", [&] { Click(dlg, 1318), Click(dlg, 1313); }, "JPG_t_75_Yes_H-E_FLC_No_0.00005",
         "JPG(t): Qlty:75 Smooth:Yes Quant:H-E Huff:FLC Mark:No Err:0.00005"},
        {"bit rate", [&] { Click(dlg, 1019), Click(dlg, 1321); }, "JPG_t_1.50_Yes_H-E_FLC_No_No",
         "JPG(t): Bitr:1.50 Smooth:Yes Quant:H-E Huff:FLC Mark:No Err:No"},
    };
    // Pins the random source so the run with simulated channel errors is repeatable.
    zn::PinRandSeed(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Choose, then Apply, so the name and caption reflect every choice made so far.
        c.choose();
        Apply();
        EXPECT_EQ(ModuleHarness::ChainImageName(doc), c.name);
        EXPECT_EQ(ModuleHarness::ChainCaption(doc), c.caption);
    }
    // The description names each choice too.
    const std::string d = ModuleHarness::ChainDescription(doc);
    EXPECT_NE(d.find("   Desired Bitrate\t\t\t: 1.50 (bpp)\r\n   Optimized Quality Factor\t: "),
              std::string::npos);
    EXPECT_NE(
        d.find(
            "   Output Smoothing\t\t: Applied\r\n   Quantization\t\t\t: High-Emphasis\r\n"
            "   Huffman Coding\t\t: FLC\r\n   Restart Markers\t\t: NO\r\n   No Channel Errors Simulated\r\n"),
        std::string::npos)
        << d;
}

TEST_F(JpegDialogTest, MarkerAndErrorPagesSwitchTheirChoices)
{
    dlg = Open("t", *codingtest::Photo(32, 32));
    // Turning markers on checks 1316 by default, enables 1314, and sets one unit with a restart
    // value of 1.
    Click(dlg, 1318);
    EXPECT_TRUE(ModuleHarness::IsChecked(dlg, 1316));
    EXPECT_TRUE(ModuleHarness::IsEnabled(dlg, 1314));
    EXPECT_EQ(dlg->PendingParams().nRestartValue, 1);
    EXPECT_EQ(dlg->PendingParams().nRestartUnit, 1);
    Click(dlg, 1317);
    EXPECT_EQ(dlg->PendingParams().nRestartValue, 10);
    // A second click on 1318 turns markers off. It must uncheck and disable all three sub-choices
    // and zero both restart parameters.
    Click(dlg, 1318);
    for (int id : {1315, 1316, 1317})
        EXPECT_FALSE(ModuleHarness::IsChecked(dlg, id) || ModuleHarness::IsEnabled(dlg, id)) << id;
    EXPECT_EQ(dlg->PendingParams().nRestartValue, 0);
    EXPECT_EQ(dlg->PendingParams().nRestartUnit, 0);

    // Errors switched on default to 1313, a probability of 0.00005, the same value the "no
    // markers, .00005" case names.
    Click(dlg, 1019);
    EXPECT_TRUE(ModuleHarness::IsChecked(dlg, 1313));
    EXPECT_EQ(dlg->PendingParams().fErrorProb, 0.00005f);
    Click(dlg, 1311);
    EXPECT_EQ(dlg->PendingParams().fErrorProb, 0.0005f);
    // Turning errors off zeroes the probability and disables the rate choices; 1295 toggles
    // smoothing between 1 and 0.
    Click(dlg, 1019);
    EXPECT_EQ(dlg->PendingParams().fErrorProb, 0.0f);
    EXPECT_FALSE(ModuleHarness::IsEnabled(dlg, 1311));
    Click(dlg, 1295);
    EXPECT_EQ(dlg->PendingParams().nSmoothing, 1);
    Click(dlg, 1295);
    EXPECT_EQ(dlg->PendingParams().nSmoothing, 0);
}

TEST_F(JpegDialogTest, TablesShownWhenChosen)
{
    dlg = Open("t", *codingtest::Photo(32, 32));
    Click(dlg->QuantPage(), 1303);
    std::string flat;
    for (int r = 0; r < 8; ++r)
        flat += "\r\n   50   50   50   50   50   50   50   50";
    // The flat table prints as eight rows of 50, each row led by CRLF with none at the end.
    EXPECT_EQ(Text(), flat);
    EXPECT_EQ(dlg->PendingParams().nQuantTable, 2);
    Click(dlg->QuantPage(), 1304);
    const std::string he = Text();
    // 42 characters is the leading CRLF plus 8 columns of 5.
    EXPECT_EQ(he.substr(0, 42), "\r\n   16   99   85   75   60   40   24   16");
    EXPECT_TRUE(he.ends_with("\r\n   16   16   16   16   16   16   16   16"));
    Click(dlg->QuantPage(), 1301);
    // Returning to the standard table prints it again in the table-chosen layout.
    EXPECT_EQ(Text(), "\r\n" + kStandardLines.substr(0, kStandardLines.size() - 2));
}

// The edit is read-only: keys are how the quality moves. Page Up and Page Down step by ten, as a
// spin box does, and stop at the ends of the range; other keys change nothing.
TEST_F(JpegDialogTest, QualityKeysStepByOneOrTen)
{
    // The cases share one dialog, so each starts where the previous one stopped.
    dlg = Open("t", *codingtest::Photo(64, 64));
    auto *edit = dlg->findChild<QLineEdit *>("ctrl1327");
    ASSERT_TRUE(edit->isReadOnly());
    // Traced from 75: four Page Down give 35, five Down give 30, then five Page Down give 20, 10,
    // then 1 (clamped) twice more. One Page Up from 1 gives 11, two Up give 13, twenty Page Up
    // clamp at 100, and letters and digits leave 100.
    struct Case
    {
        Qt::Key key;
        int presses;
        int quality;
    } cases[] = {{Qt::Key_PageDown, 4, 35}, {Qt::Key_Down, 5, 30}, {Qt::Key_PageDown, 5, 1},
                 {Qt::Key_PageUp, 1, 11},   {Qt::Key_Up, 2, 13},   {Qt::Key_PageUp, 20, 100},
                 {Qt::Key_A, 1, 100},       {Qt::Key_5, 1, 100}};
    for (const Case &c : cases) {
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(edit, c.key);
        EXPECT_EQ(edit->text().toInt(), c.quality) << c.key;
        EXPECT_EQ(dlg->PendingParams().nQuality, c.quality) << c.key;
    }
    // In bit-rate mode a page is one bit per pixel.
    Click(dlg, 1321);
    QTest::keyClick(edit, Qt::Key_PageUp);
    EXPECT_EQ(edit->text().toStdString(), "2.5");
    EXPECT_FLOAT_EQ(dlg->PendingParams().fBitrate, 2.5f);
    QTest::keyClick(edit, Qt::Key_PageDown);
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(edit->text().toStdString(), "0.5");
}

// Typed qualities were ignored while the field looked like any editable one, and runs coded at a
// number other than the one typed. The field now wears the page's colour rather than an editable
// field's, and whatever is typed, pasted, deleted or stepped, Apply codes at the number it shows:
// the caption names it and the stored point has its rate.
TEST_F(JpegDialogTest, ApplyCodesAtTheQualityTheFieldShows)
{
    dlg = Open("t", *codingtest::Photo(64, 64));
    auto *edit = dlg->findChild<QLineEdit *>("ctrl1327");
    ASSERT_TRUE(edit->isReadOnly());
    const QColor page = dlg->BitratePage()->palette().color(QPalette::Window);
    // A plain edit on the same page. If the style drew edits in the page colour, the colour check
    // below would prove nothing, so that case fails the test first.
    QLineEdit editable(dlg->BitratePage());
    ASSERT_NE(editable.palette().color(QPalette::Base), page) << "the style draws edits as the page";
    EXPECT_EQ(edit->palette().color(QPalette::Base), page);
    // What is drawn: inside the frame, beside the centred number, the page's colour.
    const QImage drawn = edit->grab().toImage();
    // x = 4 at mid-height lies inside the frame but left of the centred number, so it samples
    // background, not text.
    EXPECT_EQ(drawn.pixelColor(4, drawn.height() / 2), page);

    // The original picture, so each stored rate can be recomputed independently with JpegEncoder.
    ZnImage original;
    original.DibToZnImage(doc->m_pDib);
    zn::CRDDataBase &rd = *doc->m_pRDData;
    const int jpeg = rd.GetModuleIndex("JPEG");
    // While storing, every Apply adds one point to the current JPEG curve; the point count checked
    // below depends on it.
    rd.StartStoring("JPEG", "typed");
    struct Step
    {
        const char *what;
        std::function<void()> act;
    } steps[] = {
        {"typed 10", [&] { QTest::keyClicks(edit, "10"); }},
        {"typed 25 after Backspace",
         [&] {
             QTest::keyClick(edit, Qt::Key_Backspace);
             QTest::keyClicks(edit, "25");
         }},
        {"Page Down", [&] { QTest::keyClick(edit, Qt::Key_PageDown); }},
        {"typed 50 after Delete",
         [&] {
             QTest::keyClick(edit, Qt::Key_Delete);
             QTest::keyClicks(edit, "50");
         }},
        {"pasted 30",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("30"));
             edit->selectAll();
             QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
         }},
        {"three Down",
         [&] {
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(edit, Qt::Key_Down);
         }},
    };
    // Typing, Backspace, Delete and paste all leave the read-only field unchanged. Only Page Down
    // and the three Down presses move it, which the final check of 62 confirms.
    int points = 0;
    for (const Step &step : steps) {
        step.act();
        const std::string shown = edit->text().toStdString();
        Apply();
        ++points;
        // The trailing space in "Qlty:<shown> " stops, for example, 6 from matching 62.
        EXPECT_NE(ModuleHarness::ChainCaption(doc).find("Qlty:" + shown + " "), std::string::npos)
            << step.what << ": " << ModuleHarness::ChainCaption(doc);
        ASSERT_EQ(rd.m_ModuleData[jpeg].m_nNumberOfPoints[rd.m_nCurrentCurve], points);
        // The stored rate must equal a fresh encode at the shown quality, with the other encoder
        // arguments as this test passes them.
        EXPECT_FLOAT_EQ(rd.m_ModuleData[jpeg].m_Curve[rd.m_nCurrentCurve].m_fRate[points - 1],
                        JpegEncoder(original, std::stoi(shown), 0, 1, 0, 0, true, ""))
            << step.what;
    }
    // Recording stops before bit-rate mode, so those Applies add no points.
    rd.StopStoring();
    EXPECT_EQ(edit->text().toStdString(), "62"); // 75, 10 down by the page, 3 by the arrow

    // The same in bit-rate mode: the caption's target is the one shown.
    Click(dlg, 1321);
    // The typed 0.7 is ignored; Up moves the starting 1.5 to 1.6, and the caption prints the
    // target with two decimals.
    QTest::keyClicks(edit, "0.7");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text().toStdString(), "1.6");
    Apply();
    EXPECT_NE(ModuleHarness::ChainCaption(doc).find("Bitr:1.60 "), std::string::npos)
        << ModuleHarness::ChainCaption(doc);
}

TEST_F(JpegDialogTest, BitratePageArrowsAndTheQualitySearch)
{
    dlg = Open("t", *codingtest::Photo(128, 96));
    CJpgBitrateDlg *page = dlg->BitratePage();
    auto *edit = dlg->findChild<QLineEdit *>("ctrl1327");
    // Quality arrows: the edit's number is the quality.
    page->UpDown()->Step(+1);
    // The arrow moves quality 75 to 76 and updates the pending parameters together with the edit.
    EXPECT_EQ(edit->text().toStdString(), "76");
    EXPECT_EQ(dlg->PendingParams().nQuality, 76);
    Click(dlg, 1321);
    EXPECT_EQ(dlg->findChild<QGroupBox *>("ctrl1319")->title().toStdString(), "Set Bitrate");
    EXPECT_EQ(edit->text().toStdString(), "1.5");
    // In bit-rate mode the spin counts tenths of a bpp: position 15 shows 1.5, and the upper bound
    // 80 shows 8.0.
    EXPECT_EQ(page->UpDown()->Upper(), 80);
    EXPECT_EQ(dlg->PendingParams().fBitrate, 1.5f);
    EXPECT_EQ(dlg->PendingParams().nQualityMode, 0);
    page->UpDown()->Step(+1);
    EXPECT_EQ(edit->text().toStdString(), "1.6");
    EXPECT_FLOAT_EQ(dlg->PendingParams().fBitrate, 1.6f);
    // Down arrows on the edit step by 0.1 as well: 1.6 becomes 1.4.
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text().toStdString(), "1.4");
    // A hundred steps from 1.4 saturate at the upper bound of 8.0.
    for (int i = 0; i < 100; ++i)
        page->UpDown()->Step(+1);
    EXPECT_EQ(edit->text().toStdString(), "8.0");
    EXPECT_FLOAT_EQ(dlg->PendingParams().fBitrate, 8.0f);
    // A second click on the chosen mode changes nothing.
    Click(dlg, 1321);
    EXPECT_EQ(edit->text().toStdString(), "8.0");
    // Going back to quality mode restores 75, not the 76 set earlier, and sets nQualityMode back
    // to 1.
    Click(dlg, 1320);
    EXPECT_EQ(edit->text().toStdString(), "75");
    EXPECT_EQ(dlg->PendingParams().nQuality, 75);
    EXPECT_EQ(dlg->PendingParams().nQualityMode, 1);

    // The search at 1.5 bpp: the optimised quality leads the text; its rate is within 0.005 bpp of
    // the target or the closer of its neighbours.
    Click(dlg, 1321);
    Apply();
    const std::string text = Text();
    ASSERT_EQ(text.rfind(" Optimized Quality Factor\t: ", 0), 0u) << text;
    const int q = static_cast<int>(Reported(" Optimized Quality Factor\t:"));
    ZnImage original;
    original.DibToZnImage(doc->m_pDib);
    auto rate = [&](int quality) { return JpegEncoder(original, quality, 0, 1, 0, 0, true, ""); };
    // The found quality passes if its rate is within 0.005 of 1.5 bpp. Otherwise neither
    // neighbour, q - 1 or q + 1, may come closer to the target.
    const float d = std::fabs(rate(q) - 1.5f);
    if (d > 0.005f) {
        EXPECT_LE(d, std::fabs(rate(q - 1) - 1.5f));
        EXPECT_LE(d, std::fabs(rate(q + 1) - 1.5f));
    }
    // The box prints the rate with one decimal, so it may differ from the exact rate by up to
    // 0.05, plus a little slack for float rounding.
    EXPECT_NEAR(Reported(" Encoded Bitrate\t\t:"), rate(q), 0.05 + 1e-6);
    EXPECT_NE(
        ModuleHarness::ChainDescription(doc).find(zn::Format("   Optimized Quality Factor\t: %d\r\n", q)),
        std::string::npos);
}

TEST_F(JpegDialogTest, LosslessPointIsStoredAtSixtyDecibels)
{
    // A uniform grey 32 x 24 picture codes with zero error, so SNR and PSNR are infinite.
    dlg = Open("flat", *zntest::MakeGreyDib(32, 24, [](int, int) { return 128; }));
    zn::CRDDataBase &rd = *doc->m_pRDData;
    const int module = rd.GetModuleIndex("JPEG");
    // The R(D) database is not recording yet, so this Apply must store nothing; the one point
    // checked below comes from the second Apply.
    Apply(); // not recording: nothing stored
    rd.StartStoring("JPEG", "lossless");
    Apply();
    rd.StopStoring();
    EXPECT_NE(Text().find(" Signal-to-Noise Ratio\t: Infinite (dB)\r\n PSNR\t\t\t: Infinite (dB)\r\n"),
              std::string::npos);
    EXPECT_NE(ModuleHarness::ChainDescription(doc).find("   Signal-to-Noise Ratio\t\t: Infinite (dB)\r\n"
                                                        "   PSNR\t\t\t\t: Infinite (dB)\r\n"),
              std::string::npos);
    const auto &data = rd.m_ModuleData[module];
    ASSERT_EQ(data.m_nNumberOfPoints[0], 1);
    // An infinite SNR or PSNR is stored as 60 dB, with MSE 0.
    EXPECT_EQ(data.m_Curve[0].m_fSNR[0], 60.0f);
    EXPECT_EQ(data.m_Curve[0].m_fPSNR[0], 60.0f);
    EXPECT_EQ(data.m_Curve[0].m_fMSE[0], 0.0f);
    // The rate is 8 x stream bytes / 768 pixels.
    EXPECT_FLOAT_EQ(data.m_Curve[0].m_fRate[0],
                    static_cast<float>(8.0 * zn::FileSize(UserDir() + kJpegStreamName) / (32 * 24)));
}

TEST_F(JpegDialogTest, RDPointsOnlyWhileRecordingJpeg)
{
    dlg = Open("t", *codingtest::Photo(64, 64));
    zn::CRDDataBase &rd = *doc->m_pRDData;
    // While recording for another module, a JPEG Apply adds no JPEG point.
    rd.StartStoring("PCM", "other");
    Apply();
    rd.StopStoring();
    EXPECT_EQ(rd.m_ModuleData[rd.GetModuleIndex("JPEG")].m_nNumberOfPoints[0], 0);
    rd.StartStoring("JPEG", "rising");
    // Rising qualities must give strictly rising rate and PSNR along the stored curve.
    for (int q : {20, 50, 90}) {
        dlg->BitratePage()->UpDown()->SetPos(q);
        Apply();
    }
    rd.StopStoring();
    const auto &data = rd.m_ModuleData[rd.GetModuleIndex("JPEG")];
    ASSERT_EQ(data.m_nNumberOfPoints[0], 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(data.m_Curve[0].m_fRate[i], data.m_Curve[0].m_fRate[i + 1]);
        EXPECT_LT(data.m_Curve[0].m_fPSNR[i], data.m_Curve[0].m_fPSNR[i + 1]);
    }
}

TEST_F(JpegDialogTest, ChannelErrorsAreCountedAndADamagedHeaderStillGivesAWindow)
{
    // A 16 x 16 picture: its stream is mostly header, so a few flips soon hit something essential.
    dlg = Open("tiny", *codingtest::Photo(16, 16));
    // Errors on, then 1310, the 0.00100 probability named in the option table.
    Click(dlg, 1019);
    Click(dlg, 1310);
    bool damaged = false;
    // The loop tries seeds until one produces the corruption message. Every attempt, damaged or
    // not, must still add exactly one window.
    for (int seed = 1; seed < 200 && !damaged; ++seed) {
        messages.Clear();
        zn::PinRandSeed(static_cast<uint32_t>(seed));
        const int before = ModuleHarness::ChainCount(doc);
        Apply();
        EXPECT_EQ(ModuleHarness::ChainCount(doc), before + 1);
        // The count reported is the channel's: the same seed through the engine flips as many bits.
        const int reported = static_cast<int>(Reported("      Channel Corruption\t:"));
        ZnImage again;
        again.Alloc(16, 16);
        // A separate recorder keeps the decoder's own messages out of the fixture's messages,
        // which the final check expects to hold only one text.
        zn::MessageRecorder quiet;
        // 0.001f matches the 1310 choice; the decoder's return value is compared with the
        // bit-error count shown in the box.
        EXPECT_EQ(JpegDecoder(&again, false, 0.001f, UserDir() + kJpegStreamName), reported);
        damaged = messages.Contains(kJpegCorruptMessage);
    }
    EXPECT_TRUE(damaged);
    // In the damaged run, the corruption notice is the only message.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kJpegCorruptMessage});
}

TEST_F(JpegDialogTest, UnwritableStreamEndsTheApply)
{
    dlg = Open("t", *codingtest::Photo(32, 32));
    // A user folder that does not exist makes the stream impossible to create. The message carries
    // the ENOENT text, and no window is added.
    theApp.m_sUserDir = QString::fromStdString(h.Dir().File("missing/"));
    Apply();
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_EQ(messages.Texts()[0], "JpegEncoder - Could not create the compressed JPEG file.\r\n" +
                                       zn::NotSavedText(h.Dir().File("missing/") + kJpegStreamName, ENOENT));
    EXPECT_EQ(ModuleHarness::ChainCount(doc), 0);
    // A pipe at the stream's name is refused at once, and the box says so.
    theApp.m_sUserDir = QString::fromStdString(h.Dir().Path());
    // mkfifo puts a named pipe where the stream would go. The error is reported with ESPIPE, and
    // again no window appears.
    ASSERT_EQ(mkfifo(h.Dir().File(kJpegStreamName).c_str(), 0600), 0);
    messages.Clear();
    Apply();
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_EQ(messages.Texts()[0], "JpegEncoder - Could not create the compressed JPEG file.\r\n" +
                                       zn::NotSavedText(h.Dir().File(kJpegStreamName), ESPIPE));
    EXPECT_EQ(ModuleHarness::ChainCount(doc), 0);
}

// ---- the designed matrix ------------------------------------------------------------------------

TEST_F(JpegDialogTest, DesignedMatrixFromComputeToStream)
{
    zntest::ScratchDir tables;
    // The design reads its data files from the table folder, so they are written to a scratch
    // folder and the folder is pointed there.
    jpegtest::WriteDesignFiles(tables.Path());
    theApp.m_sTableDir = QString::fromStdString(tables.Path());
    dlg = Open("t", *codingtest::Photo(64, 48));
    Click(dlg->DesignPage(), CJpgDesignDlg::IDC_COMPUTE);
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
    EXPECT_EQ(Text(), "Calculating perceptually optimal Q-matrix\r\n");
    // Window A: the map, scaled to span the grey range.
    ASSERT_NE(doc->m_pResultFrameA, nullptr);
    // Compute puts its map in result frame A, scaled to span 0..255, and adds no chain window.
    EXPECT_EQ(ModuleHarness::Description(doc->m_pResultFrameA), "aa");
    const auto greys = ModuleHarness::Greys(ModuleHarness::Image(doc->m_pResultFrameA));
    ASSERT_EQ(greys.size(), 64u * 48u);
    EXPECT_EQ(*std::min_element(greys.begin(), greys.end()), 0);
    EXPECT_EQ(*std::max_element(greys.begin(), greys.end()), 255);
    EXPECT_EQ(ModuleHarness::ChainCount(doc), 0);
    // The matrix file, and "Percept. optim." enabled.
    std::array<int16_t, 64> designed{};
    ASSERT_TRUE(JpegReadDesignedMatrix(UserDir() + kJpegMatrixName, &designed));
    // Every step of the designed matrix must lie in 1..255.
    for (int16_t s : designed) {
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 255);
    }
    ASSERT_TRUE(ModuleHarness::IsEnabled(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL));
    Click(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL);
    std::string shown;
    // For each natural position i, the loop finds the zigzag index whose entry maps to i. So
    // designed is indexed in zigzag order, and the box shows it in natural order, eight per row,
    // each row led by CRLF.
    for (int i = 0; i < 64; ++i)
        shown += (i % 8 ? "" : "\r\n") +
                 zn::Format("%5.2d",
                            designed[std::find(kJpegZigzagToNatural.begin(), kJpegZigzagToNatural.end(), i) -
                                     kJpegZigzagToNatural.begin()]);
    EXPECT_EQ(Text(), shown);
    // Coded with it: no table tag, and the stream carries the designed steps at quality 75.
    Apply();
    // With the designed matrix, the table field is missing from the name, caption and description.
    EXPECT_EQ(ModuleHarness::ChainImageName(doc), "JPG_t_75_No_VLC_No_No");
    EXPECT_EQ(ModuleHarness::ChainCaption(doc), "JPG(t): Qlty:75 Smooth:No Huff:VLC Mark:No Err:No");
    EXPECT_EQ(ModuleHarness::ChainDescription(doc).find("Quantization"), std::string::npos);
    const auto stream = zntest::ReadFileBytes(UserDir() + kJpegStreamName);
    const JpegTable scaled = JpegScaledTable(kJpegPerceptual, 50);
    // The search stops at the first DQT marker, FF DB. Its 64 steps start 5 bytes after the marker
    // (2 marker bytes, 2 length bytes, 1 precision and id byte) and are stored in zigzag order,
    // hence the mapping through kJpegZigzagToNatural.
    for (size_t i = 2; i + 5 + 64 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDB) {
            for (int k = 0; k < 64; ++k)
                EXPECT_EQ(stream[i + 5 + k], scaled[kJpegZigzagToNatural[k]]) << k;
            break;
        }
}

TEST_F(JpegDialogTest, MissingMatrixFallsBackToStandardY)
{
    dlg = Open("t", *codingtest::Photo(32, 32));
    // Enables the perceptual choice as a finished design would, but no matrix file exists.
    dlg->SendMessage(WM_JPG_MATRIX_DESIGNED); // as after a design whose file then went away
    Click(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{
                                    "Cannot find designed perceptually optimal JPEG quantization matrix:\n" +
                                    UserDir() + kJpegMatrixName});
    // With the matrix missing, the box shows the standard table, and nQuantTable is set to 4.
    EXPECT_EQ(Text(), "\r\n" + kStandardLines.substr(0, kStandardLines.size() - 2));
    EXPECT_EQ(dlg->PendingParams().nQuantTable, 4);
    // A file shorter than a matrix is no matrix either.
    zntest::WriteFileBytes(UserDir() + kJpegMatrixName, std::vector<unsigned char>(100, 9));
    messages.Clear();
    // Switching to the flat table first makes the next perceptual click a real change. The
    // 100-byte file is too short to be read as a matrix and gives one message.
    Click(dlg->QuantPage(), 1303);
    Click(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL);
    EXPECT_EQ(messages.Count(), 1u);
}

TEST_F(JpegDialogTest, ComputeWithoutDataFilesOrOnAnOddSizeDesignsNothing)
{
    zntest::ScratchDir tables;
    theApp.m_sTableDir = QString::fromStdString(tables.Path());
    dlg = Open("t", *codingtest::Photo(64, 48));
    Click(dlg->DesignPage(), CJpgDesignDlg::IDC_COMPUTE);
    // With no data files, the first failure is the filter bank file.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"(InitFilterBank)-F, Error opening file:\r\n" +
                                                         tables.Path() + "jpeg_hilb_filter.dat"});
    // Passing false writes a set without the conversion table, so the second failure names that
    // file. Neither failure leaves a matrix file, a map window or an enabled perceptual choice.
    jpegtest::WriteDesignFiles(tables.Path(), false);
    messages.Clear();
    Click(dlg->DesignPage(), CJpgDesignDlg::IDC_COMPUTE);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"(CJpgDctW())-Error: Cannot open conversion table\r\n" +
                                       tables.Path() + "jpeg_optimconvtable.dat"});
    EXPECT_FALSE(zn::FileExists(UserDir() + kJpegMatrixName));
    EXPECT_EQ(doc->m_pResultFrameA, nullptr);
    EXPECT_FALSE(ModuleHarness::IsEnabled(dlg->QuantPage(), CJpgQuantDlg::IDC_PERCEPTUAL));

    jpegtest::WriteDesignFiles(tables.Path());
    // 72 x 40, unlike the 64 x 48 used above, is not a multiple of 16 in either direction, and the
    // design refuses it with kJpgDesignSizeMessage.
    auto *odd = h.Open<CJpgDlg>(h.OpenImage("odd", *codingtest::Photo(72, 40)), zn::cmd::kJpeg);
    messages.Clear();
    Click(odd->DesignPage(), CJpgDesignDlg::IDC_COMPUTE);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kJpgDesignSizeMessage});
    EXPECT_FALSE(zn::FileExists(UserDir() + kJpegMatrixName));
}

// ---- ImageMagick ------------------------------------------------------------------------------

TEST_F(JpegDialogTest, ReportedPsnrAgreesWithImageMagick)
{
    // The test is skipped when ImageMagick's compare tool cannot be found.
    ZN_REQUIRE_TOOL("compare");
    dlg = Open("t", *codingtest::Photo(120, 88));
    // The choices accumulate: the defaults first, then smoothing, then smoothing with the flat
    // table.
    for (int choose : {0, 1295, 1303}) {
        if (choose == 1303)
            Click(dlg->QuantPage(), choose);
        else if (choose)
            Click(dlg, choose);
        Apply();
        const double magick = zntest::MagickPsnr(h.ImagePath(), h.SaveChainImage(doc, "result.bmp"));
        EXPECT_TRUE(zntest::PsnrAgrees(Reported(" PSNR\t\t\t:"), magick, 0.05 + 1e-3)) << choose;
    }
    ZN_REQUIRE_PHOTO("camera");
    CDibDoc *camera = CDibDoc::OpenDocumentFile(QString::fromStdString(zntest::PhotoPath("camera")));
    ASSERT_NE(camera, nullptr);
    auto *cdlg = h.Open<CJpgDlg>(camera, zn::cmd::kJpeg);
    // Bit-rate mode at its starting 1.5 bpp; the grey reference is saved after the run.
    Click(cdlg, 1321); // 1.5 bpp
    ModuleHarness::Click(cdlg, kApply);
    const std::string reference = h.Dir().File("camera-grey.bmp");
    ASSERT_TRUE(camera->m_pDib->SaveDibFile(reference));
    EXPECT_TRUE(zntest::PsnrAgrees(
        zntest::ReportedMeasure(ModuleHarness::ResultText(cdlg, kResults), " PSNR\t\t\t:"),
        zntest::MagickPsnr(reference, h.SaveChainImage(camera, "camera.bmp")), 0.05 + 1e-3));
    // The callback returns false when the dialog will not open for a corpus image, and true after
    // checking one.
    zntest::CheckCorpusImages([&](CDibDoc *d, const std::string &ref) {
        auto *c = h.Open<CJpgDlg>(d, zn::cmd::kJpeg);
        if (!c)
            return false;
        ModuleHarness::Click(c, kApply);
        EXPECT_TRUE(zntest::PsnrAgrees(
            zntest::ReportedMeasure(ModuleHarness::ResultText(c, kResults), " PSNR\t\t\t:"),
            zntest::MagickPsnr(ref, h.SaveChainImage(d, "result.bmp")), 0.05 + 1e-3))
            << d->m_pDib->m_title;
        return true;
    });
}

} // namespace

} // namespace jpeg_dialog_test
