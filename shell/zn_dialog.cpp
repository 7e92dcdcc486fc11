// The dialog base: template id, controls by id, F1.
#include "shell/zn_dialog.h"

#include "platform/qt/window_group.h"

#include <QKeyEvent>

CZnDialog::CZnDialog(int idd, QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags), m_nIDD(idd) {}

void CZnDialog::OnCommandHelp()
{
    zn::OpenHelp(HelpContextId());
}

void CZnDialog::keyPressEvent(QKeyEvent *event)
{
    // Only a bare F1 opens the help; Shift+F1 and other combinations go on to QDialog.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OnCommandHelp();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace {
bool OwnedModeless(const QWidget *dialog)
{
    return dialog->parentWidget() && !dialog->isModal();
}
} // namespace

void CZnDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!OwnedModeless(this))
        return;
    m_bHiddenWithOwner = false;
    // The filter goes on the owner's top-level window. When the owner changes, the old filter is
    // removed so a former owner's minimising no longer hides this dialog.
    if (QWidget *owner = parentWidget()->window(); owner != m_pWatchedOwner) {
        if (m_pWatchedOwner)
            m_pWatchedOwner->removeEventFilter(this);
        m_pWatchedOwner = owner;
        owner->installEventFilter(this);
    }
}

bool CZnDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pWatchedOwner && event->type() == QEvent::WindowStateChange) {
        if (m_pWatchedOwner->isMinimized()) {
            // Only a dialog that was visible is hidden and marked, so a restore brings back just
            // the dialogs that minimising took away.
            if (isVisible()) {
                hide();
                m_bHiddenWithOwner = true;
            }
        } else if (m_bHiddenWithOwner) {
            m_bHiddenWithOwner = false;
            // The dialog comes back without taking focus, and the caller's own setting of the
            // attribute is put back afterwards.
            const bool quiet = testAttribute(Qt::WA_ShowWithoutActivating);
            setAttribute(Qt::WA_ShowWithoutActivating);
            show();
            setAttribute(Qt::WA_ShowWithoutActivating, quiet);
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool CZnDialog::event(QEvent *event)
{
    if (event->type() == zn::DialogMinimizedAloneEvent()) {
        OnMinimizedByWindowManager();
        return true;
    }
    return QDialog::event(event);
}

void CZnDialog::OnMinimizedByWindowManager()
{
    // Only the minimised bit is cleared, so a maximised state survives.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}
