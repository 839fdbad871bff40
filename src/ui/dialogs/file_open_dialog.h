#pragma once

#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

// The platform's dialog for picking one existing file of any type, opened
// without a nested event loop: the answer arrives later through a callback.
// Tests answer in advance with setNextPath, and then no dialog is shown.
class FileOpenDialog
{
public:
    using Callback = std::function<void(const QString &path)>;

    // done runs once: with the chosen file's path, or with "" when the user
    // cancelled. It never runs before open returns. When parent goes away
    // first, done is not called at all. nameFilter narrows what the dialog
    // lists ("Images (*.png *.jpg)"); empty lists every file. startFolder,
    // when it exists, is where the dialog opens; showHidden lists dot files
    // too (private keys live in ~/.ssh).
    static void open(QWidget *parent, Callback done, const QString &nameFilter = QString(),
                     const QString &startFolder = QString(), bool showHidden = false);

    // The next request is answered with this path ("" = cancelled), without
    // showing a dialog.
    static void setNextPath(const QString &path);
    static void clearNextPath();

    // The dialog currently open (nullptr when none), for tests that drive it.
    static QFileDialog *openDialog();
};
