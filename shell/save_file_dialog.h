// The one file dialog behind every "Save ... As" of the program. Result titles carry rates with
// decimal points ("JPEG2000_coins_0.50_0.40"), and the toolkit's own dialog takes whatever follows
// the last dot for an extension: it replaces it when the type changes, and adds no extension on
// saving. Here only a type's real extension counts: a change of type swaps that one and leaves any
// other name whole, and Save gives a name without one the chosen type's.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QFileDialog;
class QWidget;

namespace zn {

struct SaveFileRequest
{
    QWidget *parent = nullptr; // the dialog opens above it; nullptr: the asking window
    QString title;
    QString initialDir; // empty: the current folder
    QString initialName;
    // "Name (*.x)|*.x|Other (*.y)|*.y;*.yy||": the names shown, then each type's extensions; the
    // first is the one a name takes, the others count as the type's too.
    QString filter;
    bool confirmOverwrite = false; // false: the caller asks, or the file is meant to be replaced
};

// Each type's extensions (lower case, without the dot), in the filter's order.
std::vector<QStringList> SaveFileTypes(const QString &filter);

// The name once `type` is chosen: a name that ends in one of the types' extensions (any case) takes
// the chosen type's; every other name stays as it is.
QString NameForType(const QString &name, const std::vector<QStringList> &types, int type);

// The name as saved with `type` chosen: one that ends in none of the types' extensions gets the
// chosen type's.
QString NameWithTypeExtension(const QString &name, const std::vector<QStringList> &types, int type);

// The dialog, not yet shown (tests drive it).
std::unique_ptr<QFileDialog> MakeSaveFileDialog(const SaveFileRequest &request);

// Shows it; the path chosen, always with an extension of one of the types, or "" when cancelled.
QString RunSaveFileDialog(const SaveFileRequest &request);

} // namespace zn
