// Fractal tab pages. The size page's range rule keeps the quadtree's smallest block no larger than
// its largest; the spin pages only accept the values their spin controls can reach.
#include "modules/fractal/fractal_pages.h"

#include "shell/dialog_support.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Radio ids of the size rows, from block 2 up to 128.
constexpr int kMaxIds[7] = {1085, 1084, 1083, 1082, 1081, 1080, 1079};
// This array has the same order as kMaxIds: position i stands for block 2 << i, which OnMin and
// ApplyRangeRule rely on.
constexpr int kMinIds[7] = {1092, 1091, 1090, 1089, 1088, 1087, 1086};
// Bits 1 to 8.
constexpr int kScalingIds[8] = {1062, 1061, 1060, 1059, 1558, 1557, 1556, 1890};
// Position i stands for i + 1 bits, which is why the click handlers add 1 to IndexOf.
constexpr int kOffsetIds[8] = {1065, 1066, 1067, 1068, 1069, 1070, 1071, 1072};

// A linear scan of the first n ids that returns -1 when id is absent.
int IndexOf(const int *ids, int n, int id)
{
    for (int i = 0; i < n; ++i)
        if (ids[i] == id)
            return i;
    return -1;
}

// The radio of a block size: 2 is the first, 128 the seventh.
int SizeIndex(int size)
{
    // Finds the first i whose block 2 << i is at least size, capped at 6. For example, 16 gives 3
    // and 20 gives 4 (block 32); anything above 128 gives 6.
    int i = 0;
    while (i < 6 && (2 << i) < size)
        ++i;
    return i;
}

// A labelled row of push-like radios in a grid: the label in column 0, the buttons after it.
void AddRow(QWidget *page, QGridLayout *grid, int row, int labelId, const QString &label,
            zn::PushRadioGroup *group, const int *ids, int n, int firstValue, bool doubling)
{
    auto *l = new QLabel(label, page);
    zn::SetCtrlId(l, labelId);
    grid->addWidget(l, row, 0);
    // The labels run 2, 4, ..., 128 when doubling, and 1, 2, ..., 8 when counting.
    int value = firstValue;
    for (int i = 0; i < n; ++i) {
        QPushButton *b = group->Add(ids[i], QString::number(value));
        // The small minimum width and the Ignored horizontal policy let the buttons shrink to
        // share the grid's columns.
        b->setMinimumWidth(10);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        grid->addWidget(b, row, i + 1);
        value = doubling ? value * 2 : value + 1;
    }
}

// The group is parented to the page, and its grid is handed back through grid for the rows to
// fill.
QGroupBox *MakeGridGroup(QWidget *page, int id, const QString &text, QGridLayout **grid)
{
    auto *g = new QGroupBox(text, page);
    zn::SetCtrlId(g, id);
    *grid = new QGridLayout(g);
    (*grid)->setHorizontalSpacing(2);
    (*grid)->setContentsMargins(4, 4, 4, 4);
    return g;
}

} // namespace

// The current sizes are selected and the range rule applied before the click signals are
// connected, so setup sends no size notification.
CFICSizeDlg::CFICSizeDlg(QWidget *parent) : CModulePage(IDD, parent)
{
    m_pMax = new zn::PushRadioGroup(this);
    m_pMin = new zn::PushRadioGroup(this);
    QGridLayout *grid = nullptr;
    QGroupBox *group = MakeGridGroup(this, 1077, QStringLiteral("Set Block Size"), &grid);
    AddRow(this, grid, 0, 1078, QStringLiteral("Max"), m_pMax, kMaxIds, 7, 2, true);
    AddRow(this, grid, 1, 1093, QStringLiteral("Min"), m_pMin, kMinIds, 7, 2, true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
    m_pMax->Select(kMaxIds[SizeIndex(m_nMax)]);
    m_pMin->Select(kMinIds[SizeIndex(m_nMin)]);
    ApplyRangeRule();
    connect(m_pMax, &zn::PushRadioGroup::Clicked, this, &CFICSizeDlg::OnMax);
    connect(m_pMin, &zn::PushRadioGroup::Clicked, this, &CFICSizeDlg::OnMin);
}

void CFICSizeDlg::OnMax(int id)
{
    // Button position i gives block 2 << i; for example, the fourth button gives 16.
    const int size = 2 << IndexOf(kMaxIds, 7, id);
    // Clicking the size already chosen returns without reapplying the rule or notifying.
    if (size == m_nMax)
        return;
    m_nMax = size;
    ApplyRangeRule();
    NotifyOwner(WM_FIC_SIZE_CHANGED);
}

void CFICSizeDlg::OnMin(int id)
{
    const int size = 2 << IndexOf(kMinIds, 7, id);
    if (size == m_nMin)
        return;
    m_nMin = size;
    ApplyRangeRule();
    NotifyOwner(WM_FIC_SIZE_CHANGED);
}

// Min buttons larger than the current max and max buttons smaller than the current min are
// disabled. For example, max 16 and min 4 disable min 32 to 128 and max 2.
void CFICSizeDlg::ApplyRangeRule()
{
    for (int i = 0; i < 7; ++i) {
        const int size = 2 << i;
        m_pMin->Buttons()[static_cast<size_t>(i)]->setEnabled(size <= m_nMax);
        m_pMax->Buttons()[static_cast<size_t>(i)]->setEnabled(size >= m_nMin);
    }
}

CFICSpinPage::CFICSpinPage(const Layout &layout, QWidget *parent)
    : CModulePage(layout.idd, parent), m_nValue(layout.initial), m_nMessage(layout.message)
{
    auto *group = new QGroupBox(QString::fromUtf8(layout.groupText), this);
    zn::SetCtrlId(group, layout.groupId);
    m_pSpin = new QSpinBox(group);
    zn::SetCtrlId(m_pSpin, layout.spinId);
    // OnEditChanged reads its value from this inner line edit of the spin box.
    m_pEdit = m_pSpin->findChild<QLineEdit *>();
    zn::SetCtrlId(m_pEdit, layout.editId);
    zn::MakeArrowOnlyField(m_pEdit); // only the spin control writes it
    m_pSpin->setAlignment(Qt::AlignCenter);
    m_pSpin->setRange(layout.low, layout.high);
    m_pSpin->setValue(layout.initial);
    m_pSpin->setFixedWidth(64);
    auto *row = new QHBoxLayout(group);
    row->setContentsMargins(4, 4, 4, 4);
    row->addStretch();
    row->addWidget(m_pSpin);
    row->addStretch();
    auto *v = new QVBoxLayout(this);
    v->addWidget(group);
    v->addStretch();
    // The spin box updates its edit with the edit's own signals blocked and reports the new text itself.
    connect(m_pSpin, &QSpinBox::textChanged, this, &CFICSpinPage::OnEditChanged);
}

// Text that does not parse as unsigned, or a value equal to the stored one, is ignored; otherwise
// the value is stored and the page's message goes to the owner.
void CFICSpinPage::OnEditChanged()
{
    bool ok = false;
    const unsigned value = m_pEdit->text().toUInt(&ok);
    if (!ok || static_cast<int>(value) == m_nValue)
        return;
    m_nValue = static_cast<int>(value);
    NotifyOwner(m_nMessage);
}

CFICThresholdDlg::CFICThresholdDlg(QWidget *parent)
    : CFICSpinPage(
          {IDD, 1075, "Set rms Threshold for Splitting", 1285, 1286, 2, 50, 8, WM_FIC_THRESHOLD_CHANGED},
          parent)
{}

CFICIterationsDlg::CFICIterationsDlg(QWidget *parent)
    : CFICSpinPage(
          {IDD, 1073, "Set Number of Rec. Iterations", 1284, 1282, 1, 20, 8, WM_FIC_ITERATIONS_CHANGED},
          parent)
{}

CFICBitsDlg::CFICBitsDlg(QWidget *parent) : CModulePage(IDD, parent)
{
    m_pScaling = new zn::PushRadioGroup(this);
    m_pOffset = new zn::PushRadioGroup(this);
    QGridLayout *grid = nullptr;
    QGroupBox *group = MakeGridGroup(this, 1278, QStringLiteral("Set Number of Bits"), &grid);
    AddRow(this, grid, 0, 1279, QStringLiteral("Scaling"), m_pScaling, kScalingIds, 8, 1, false);
    AddRow(this, grid, 1, 1280, QStringLiteral("Offset"), m_pOffset, kOffsetIds, 8, 1, false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
    // m_nScaling and m_nOffset index the id arrays minus 1, so each must be between 1 and 8.
    m_pScaling->Select(kScalingIds[m_nScaling - 1]);
    m_pOffset->Select(kOffsetIds[m_nOffset - 1]);
    connect(m_pScaling, &zn::PushRadioGroup::Clicked, this, [this](int id) {
        // The button position plus 1 gives the bit count, for example the third button gives 3
        // bits.
        const int bits = IndexOf(kScalingIds, 8, id) + 1;
        if (bits == m_nScaling)
            return;
        m_nScaling = bits;
        NotifyOwner(WM_FIC_SCALING_CHANGED);
    });
    connect(m_pOffset, &zn::PushRadioGroup::Clicked, this, [this](int id) {
        const int bits = IndexOf(kOffsetIds, 8, id) + 1;
        if (bits == m_nOffset)
            return;
        m_nOffset = bits;
        NotifyOwner(WM_FIC_OFFSET_CHANGED);
    });
}
