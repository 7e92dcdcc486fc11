// The program's save dialog: the toolkit's file dialog (its own widgets, on every desktop, so that
// the name field is ours to keep) with the type list's reaction and Save taken over.
#include "shell/save_file_dialog.h"

#include "platform/qt/window_group.h"
#include "shell/doc_app.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace zn {

namespace {

// What follows the last dot of the name's last component, lower case; "" when there is none or the
// dot starts the component.
QString LowerExtension(const QString &name)
{
    const qsizetype start = name.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= start)
        return {};
    return name.mid(dot + 1).toLower();
}

bool IsTypeExtension(const QString &lowerExtension, const std::vector<QStringList> &types)
{
    if (lowerExtension.isEmpty())
        return false;
    for (const QStringList &extensions : types)
        if (extensions.contains(lowerExtension))
            return true;
    return false;
}

class SaveFileDialog final : public QFileDialog
{
public:
    explicit SaveFileDialog(const SaveFileRequest &request)
        : QFileDialog(request.parent ? request.parent : AskingWindow()),
          m_types(SaveFileTypes(request.filter))
    {
        // Before anything else: the widgets are made for the dialog of this option.
        setOption(QFileDialog::DontUseNativeDialog);
        setWindowTitle(request.title);
        setAcceptMode(QFileDialog::AcceptSave);
        setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        setNameFilter(DocQtFilter(request.filter));
        if (!request.initialDir.isEmpty()) {
            setDirectory(request.initialDir);
            selectFile(QDir(request.initialDir).filePath(request.initialName));
        } else {
            selectFile(request.initialName);
        }
        m_name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        m_files = findChild<QAbstractItemView *>(QStringLiteral("listView"));
        auto *types = findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (!m_name || !types)
            return;
        // The dialog's own reaction to a type would cut the name at its last dot; this one lists the
        // type's files through the same call, then puts back the name with only its extension swapped.
        disconnect(types, nullptr, this, nullptr);
        connect(types, &QComboBox::activated, this, [this, types](int index) {
            const QString before = m_name->text();
            const QString filter = types->itemText(index);
            selectNameFilter(filter);
            // The cut name may be a file that is there, which the dialog then selected in its list;
            // a selection would win over the name at Save.
            if (m_files)
                m_files->clearSelection();
            m_name->setText(NameForType(before, m_types, index));
            emit filterSelected(filter);
        });
    }

    // Save: the name gets the chosen type's extension before the dialog checks it, so that the
    // question about replacing a file, when asked, is about the file that will be written.
    void accept() override
    {
        if (m_name && !m_name->text().trimmed().isEmpty()) {
            const QStringList chosen = selectedFiles();
            if (chosen.size() == 1 && !QFileInfo(chosen.front()).isDir())
                m_name->setText(NameWithTypeExtension(m_name->text(), m_types, ChosenType()));
        }
        QFileDialog::accept();
    }

private:
    int ChosenType() const { return int(nameFilters().indexOf(selectedNameFilter())); }

    std::vector<QStringList> m_types;
    QLineEdit *m_name = nullptr;
    QAbstractItemView *m_files = nullptr; // its selection is the detail view's too
};

} // namespace

std::vector<QStringList> SaveFileTypes(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    std::vector<QStringList> types;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList extensions;
        for (const QString &pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (trimmed.startsWith(QLatin1String("*.")) && trimmed.size() > 2 &&
                !trimmed.mid(2).contains(QLatin1Char('*')))
                extensions << trimmed.mid(2).toLower();
        }
        types.push_back(extensions);
    }
    return types;
}

QString NameForType(const QString &name, const std::vector<QStringList> &types, int type)
{
    const QString extension = LowerExtension(name);
    if (type < 0 || size_t(type) >= types.size() || types[type].isEmpty() ||
        !IsTypeExtension(extension, types))
        return name;
    return name.left(name.size() - extension.size()) + types[type].front();
}

QString NameWithTypeExtension(const QString &name, const std::vector<QStringList> &types, int type)
{
    if (type < 0 || size_t(type) >= types.size() || types[type].isEmpty() ||
        IsTypeExtension(LowerExtension(name), types))
        return name;
    return name + (name.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + types[type].front();
}

std::unique_ptr<QFileDialog> MakeSaveFileDialog(const SaveFileRequest &request)
{
    return std::make_unique<SaveFileDialog>(request);
}

QString RunSaveFileDialog(const SaveFileRequest &request)
{
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(request);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().front();
}

} // namespace zn
