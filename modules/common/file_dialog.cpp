// Module file dialogs, replaceable by tests.
#include "modules/common/file_dialog.h"

#include "platform/qt/window_group.h"
#include "shell/doc_app.h"
#include "shell/save_file_dialog.h"

#include <QFileDialog>
#include <QWidget>
#include <utility>

namespace {

ModuleFileDialogHook &Hook()
{
    static ModuleFileDialogHook hook;
    return hook;
}

} // namespace

ModuleFileDialogHook SetModuleFileDialogHook(ModuleFileDialogHook hook)
{
    return std::exchange(Hook(), std::move(hook));
}

QString RunModuleFileDialog(const ModuleFileRequest &request)
{
    if (Hook())
        return Hook()(request);
    QWidget *parent = request.parent ? request.parent->window() : zn::AskingWindow();
    if (request.save) {
        // An existing file is replaced without a question: the modules' save buttons promise a new
        // file of that name (a codebook, a decoded sequence). The name ends in the filter's extension.
        zn::SaveFileRequest save;
        save.parent = parent;
        save.title = request.title;
        save.initialDir = request.initialDir;
        save.initialName = request.initialName;
        save.filter = request.filter;
        return zn::RunSaveFileDialog(save);
    }
    QFileDialog dialog(parent, request.title, request.initialDir, DocQtFilter(request.filter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}
