// The number fields of the module pages that only their arrows set: the JPEG quality, the fractal
// threshold and iterations, and the H.264 encoder's spinners. Each looks read-only (the page's colour,
// not an editable field's white), refuses typing, deleting and pasting, keeps the Tab stop its arrow
// keys need, moves with its arrow buttons and keys, and Apply codes at the number it shows.
#include "modules/module_harness.h"

#include "h264enc/enc_params.h"
#include "h264enc/settings_file.h"
#include "h264enc/ui/h264enc_dlg.h"
#include "h264enc/ui/h264enc_pages.h"
#include "image/cdib.h"
#include "modules/coding_fixture.h"
#include "modules/common/file_dialog.h"
#include "modules/fractal/fractal_dlg.h"
#include "modules/jpeg/jpeg_dlg.h"
#include "platform/messages.h"
#include "shell/dialog_support.h"
#include "shell/dib_doc.h"
#include "shell/doc_commands.h"
#include "shell/module_dialog.h"
#include "shell/xtab_ctrl.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolButton>
#include <QtTest/QTest>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace arrow_fields_test { // one namespace per test file: a folder compiles as one source

using zntest::ModuleHarness;

namespace {

struct ArrowFieldsTest;

struct ArrowField
{
    const char *what;
    std::function<CModuleDialog *(ArrowFieldsTest &)> open;
    int editId;
    int radioId; // the radio that puts this value into a shared field; 0 for a field of its own
    int start;
    int applyId;
    // The number the run coded with, as its caption or settings file gives it.
    std::function<int(ArrowFieldsTest &)> applied;
};

void PrintTo(const ArrowField &f, std::ostream *out)
{
    *out << f.what;
}

std::string Name(const QColor &c)
{
    return c.name().toStdString();
}

// The number that follows label in text, -1 when there is none.
int NumberAfter(const std::string &text, const std::string &label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    try {
        return std::stoi(text.substr(at + label.size()));
    } catch (...) {
        return -1;
    }
}

struct ArrowFieldsTest : ::testing::TestWithParam<ArrowField>
{
    void SetUp() override
    {
        RegisterJpegModule();
        RegisterFractalModule();
        RegisterH264EncoderModule();
        oldFileHook = SetModuleFileDialogHook([this](const ModuleFileRequest &r) {
            return r.save ? QString::fromStdString(h.Dir().File("out.264")) : QString();
        });
        oldRun = SetH264EncoderRun([this](const std::string &settings, h264enc::H264EncoderHost *) {
            const std::vector<unsigned char> bytes = zntest::ReadFileBytes(settings);
            settingsText.assign(bytes.begin(), bytes.end());
        });
    }
    void TearDown() override
    {
        SetModuleFileDialogHook(oldFileHook);
        SetH264EncoderRun(oldRun);
    }

    CModuleDialog *OpenStill(int command)
    {
        doc = h.OpenImage("pic", *codingtest::Photo(64, 64));
        return doc ? dynamic_cast<CModuleDialog *>(h.OpenModule(doc, command)) : nullptr;
    }
    // The encoder on a ten-frame 4:2:0 sequence, its output file named so that its pages open.
    CModuleDialog *OpenEncoder()
    {
        const int w = 32, hgt = 32, frames = 10;
        std::ofstream(h.Dir().File("seq.hdr")) << hgt << "\n" << w << "\n1\n2\n" << frames << "\n";
        std::vector<unsigned char> bytes(static_cast<size_t>(frames) * w * hgt * 3 / 2, 128);
        doc = h.OpenStream("seq.yuv", bytes);
        auto *dlg = doc ? dynamic_cast<CH264encDlg *>(h.OpenModule(doc, zn::cmd::kH264Encoder)) : nullptr;
        if (dlg)
            ModuleHarness::Click(dlg->FilePage(), CH264encFileDlg::IDC_SAVE_AS);
        return dlg;
    }
    h264enc::EncoderParams Written() const
    {
        h264enc::EncoderParams p;
        h264enc::parse_settings_into(settingsText, p);
        return p;
    }

    zn::MessageRecorder messages;
    ModuleHarness h;
    CDibDoc *doc = nullptr;
    ModuleFileDialogHook oldFileHook;
    H264EncoderRun oldRun;
    std::string settingsText;
};

// The widget a user's keys reach: a spin box takes them for its edit.
QWidget *KeyTarget(QLineEdit *edit)
{
    return edit->focusProxy() ? edit->focusProxy() : edit;
}

// Clicks the up or down arrow beside the field, where a user clicks it.
void ClickArrow(QLineEdit *edit, bool up)
{
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(edit->parentWidget())) {
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
        option.buttonSymbols = spin->buttonSymbols();
        option.frame = spin->hasFrame();
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        const QRect r = spin->style()->subControlRect(
            QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin);
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, r.center());
        return;
    }
    for (QToolButton *b : edit->parentWidget()->findChildren<QToolButton *>())
        if (b->arrowType() == (up ? Qt::UpArrow : Qt::DownArrow)) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no arrow beside the field";
}

TEST_P(ArrowFieldsTest, ReadOnlyToTheEyeSetByItsArrowsAndCodedAsShown)
{
    const ArrowField &f = GetParam();
    CModuleDialog *dlg = f.open(*this);
    ASSERT_NE(dlg, nullptr);
    auto *edit = zn::FindControl<QLineEdit>(dlg, f.editId);
    ASSERT_NE(edit, nullptr);
    // The page that holds the field comes forward, as a user brings it.
    CXTabCtrl *tabs = dlg->TabCtrl();
    QWidget *page = nullptr;
    for (int i = 0; i < tabs->GetItemCount() && !page; ++i)
        if (tabs->GetPage(i)->isAncestorOf(edit)) {
            tabs->SelectTab(i);
            page = tabs->GetPage(i);
        }
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(edit->isVisible());
    if (f.radioId)
        ModuleHarness::Click(dlg, f.radioId);

    // Looks as read-only as it is: the page's colour where an editable field is white.
    ASSERT_TRUE(edit->isReadOnly());
    const QColor pageColour = page->palette().color(QPalette::Window);
    QLineEdit editable(page);
    ASSERT_NE(Name(editable.palette().color(QPalette::Base)), Name(pageColour)) << "the style draws edits so";
    QWidget *keys = KeyTarget(edit);
    EXPECT_EQ(Name(keys->palette().color(QPalette::Base)), Name(pageColour));
    const QImage drawn = keys->grab().toImage(); // inside the frame, beside the centred number
    EXPECT_EQ(Name(drawn.pixelColor(4, drawn.height() / 2)), Name(pageColour));
    // The arrow keys need the focus, so the field keeps its Tab stop.
    EXPECT_TRUE(keys->focusPolicy() & Qt::TabFocus);

    const std::string start = std::to_string(f.start);
    ASSERT_EQ(edit->text().toStdString(), start);
    keys->setFocus();
    QTest::keyClicks(keys, "9");
    QTest::keyClick(keys, Qt::Key_Backspace);
    QTest::keyClick(keys, Qt::Key_Delete);
    QGuiApplication::clipboard()->setText(QStringLiteral("4"));
    edit->selectAll();
    QTest::keyClick(keys, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text().toStdString(), start) << "typing reached the field";

    ClickArrow(edit, true);
    ClickArrow(edit, true);
    QTest::keyClick(keys, Qt::Key_Up);
    ClickArrow(edit, false);
    const std::string shown = std::to_string(f.start + 2);
    EXPECT_EQ(edit->text().toStdString(), shown);

    ModuleHarness::Click(dlg, f.applyId);
    EXPECT_EQ(f.applied(*this), f.start + 2) << "shown: " << shown;
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
}

int Caption(ArrowFieldsTest &t, const char *label)
{
    return NumberAfter(ModuleHarness::ChainCaption(t.doc), label);
}

const ArrowField kFields[] = {
    {"JpegQuality", [](ArrowFieldsTest &t) { return t.OpenStill(zn::cmd::kJpeg); }, 1327, 0, 75,
     CJpgDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return Caption(t, "Qlty:"); }},
    {"FractalThreshold", [](ArrowFieldsTest &t) { return t.OpenStill(zn::cmd::kFractal); }, 1285, 0, 8,
     CFICDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return Caption(t, "Acc:"); }},
    {"FractalIterations", [](ArrowFieldsTest &t) { return t.OpenStill(zn::cmd::kFractal); }, 1284, 0, 8,
     CFICDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return Caption(t, "Iter:"); }},
    {"H264IntraPeriod", [](ArrowFieldsTest &t) { return t.OpenEncoder(); }, 2047, 2049, 0,
     CH264encDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return t.Written().IntraPeriod; }},
    {"H264FirstQp", [](ArrowFieldsTest &t) { return t.OpenEncoder(); }, 2047, 2050, 28,
     CH264encDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return t.Written().QPFirstFrame; }},
    {"H264References", [](ArrowFieldsTest &t) { return t.OpenEncoder(); }, 2056, 2052, 1,
     CH264encDlg::IDC_APPLY, [](ArrowFieldsTest &t) { return t.Written().NumberReferenceFrames; }},
    {"H264BQp", [](ArrowFieldsTest &t) { return t.OpenEncoder(); }, 2033, 2030, 30, CH264encDlg::IDC_APPLY,
     [](ArrowFieldsTest &t) { return t.Written().QPBPicture; }},
};

INSTANTIATE_TEST_SUITE_P(ModulePages, ArrowFieldsTest, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<ArrowField> &info) { return info.param.what; });

} // namespace

} // namespace arrow_fields_test
