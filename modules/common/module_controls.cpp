// Push-like radio groups, group boxes and check boxes of the module pages.
#include "modules/common/module_controls.h"

#include "shell/dialog_support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace zn {

// The group is a QObject child of the page, so Qt destroys it with the page. Its buttons are
// created as children of the same page.
PushRadioGroup::PushRadioGroup(QWidget *page) : QObject(page), m_pPage(page) {}

QPushButton *PushRadioGroup::Add(int id, const QString &text)
{
    // Auto-exclusivity is off, so Qt never forces one button on and Clear can uncheck them all.
    // Exclusivity comes from Select alone. Without auto-default, Enter in a dialog does not press
    // these buttons.
    auto *b = new QPushButton(text, m_pPage);
    SetCtrlId(b, id);
    b->setCheckable(true);
    b->setAutoExclusive(false);
    b->setAutoDefault(false);
    b->setMinimumWidth(20);
    connect(b, &QPushButton::clicked, this, [this, id] {
        Select(id); // a second click on the checked button keeps it checked
        // Emitted after Select, so listeners see the group's final state.
        emit Clicked(id);
    });
    m_buttons.push_back(b);
    return b;
}

QPushButton *PushRadioGroup::Add(int id, const QString &text, int x, int y, int w, int h)
{
    QPushButton *b = Add(id, text);
    b->setGeometry(x, y, w, h);
    return b;
}

// An id that matches no button clears the group. Buttons sharing an id are all checked together.
void PushRadioGroup::Select(int id)
{
    for (QPushButton *b : m_buttons)
        b->setChecked(CtrlId(b) == id);
}

void PushRadioGroup::Clear()
{
    for (QPushButton *b : m_buttons)
        b->setChecked(false);
}

// The first checked button in the order they were added wins.
int PushRadioGroup::Selected() const
{
    for (QPushButton *b : m_buttons)
        if (b->isChecked())
            return CtrlId(b);
    return 0;
}

void PushRadioGroup::SetEnabled(bool enable)
{
    for (QPushButton *b : m_buttons)
        b->setEnabled(enable);
}

QGroupBox *MakeButtonRow(QWidget *page, int id, const QString &text,
                         const std::vector<QPushButton *> &buttons)
{
    auto *g = new QGroupBox(text, page);
    SetCtrlId(g, id);
    auto *row = new QHBoxLayout(g);
    row->setSpacing(2);
    row->setContentsMargins(4, 4, 4, 4);
    for (QPushButton *b : buttons)
        row->addWidget(b);
    return g;
}

QGroupBox *MakeButtonGrid(QWidget *page, int id, const QString &text,
                          const std::vector<QPushButton *> &buttons, int columns)
{
    auto *g = new QGroupBox(text, page);
    SetCtrlId(g, id);
    auto *grid = new QGridLayout(g);
    grid->setSpacing(2);
    grid->setContentsMargins(4, 4, 4, 4);
    // Buttons fill row by row: with 3 columns, index 4 goes to row 1, column 1. `columns` must not
    // be zero.
    for (size_t i = 0; i < buttons.size(); ++i)
        grid->addWidget(buttons[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    return g;
}

QCheckBox *MakeCheckBox(QWidget *page, int id, const QString &text)
{
    auto *c = new QCheckBox(text, page);
    SetCtrlId(c, id);
    return c;
}

QGroupBox *MakeGroupBox(QWidget *page, int id, const QString &text, int x, int y, int w, int h)
{
    auto *g = new QGroupBox(text, page);
    SetCtrlId(g, id);
    g->setGeometry(x, y, w, h);
    // Lowered below its sibling widgets so that, placed in pixels, it stays behind the buttons it
    // frames.
    g->lower();
    return g;
}

QCheckBox *MakeCheckBox(QWidget *page, int id, const QString &text, int x, int y, int w, int h)
{
    QCheckBox *c = MakeCheckBox(page, id, text);
    c->setGeometry(x, y, w, h);
    return c;
}

bool IsChecked(const QWidget *dialog, int id)
{
    auto *b = FindControl<QAbstractButton>(dialog, id);
    // A missing control or one that is not a button reads as unchecked.
    return b && b->isChecked();
}

float CheckedValue(const QWidget *dialog, std::span<const IdValue> choices, float none)
{
    // The first checked entry in table order decides the value.
    for (const IdValue &c : choices)
        if (IsChecked(dialog, c.id))
            return c.value;
    return none;
}

void MakeArrowOnlyField(QLineEdit *edit)
{
    edit->setReadOnly(true);
    auto paintAsPage = [](QWidget *w) {
        QPalette palette = w->palette();
        // The field's Base colour takes the palette's Window colour, so it looks like the page
        // rather than an editable field.
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        w->setPalette(palette);
    };
    paintAsPage(edit);
    // An edit inside a spin box repaints the spin box too.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
        paintAsPage(spin);
}

} // namespace zn
