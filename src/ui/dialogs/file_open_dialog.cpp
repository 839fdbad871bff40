#include "ui/dialogs/file_open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

namespace {

std::optional<QString> &nextPath()
{
    static std::optional<QString> path;
    return path;
}

QPointer<QFileDialog> &currentDialog()
{
    static QPointer<QFileDialog> dialog;
    return dialog;
}

} // namespace

void FileOpenDialog::setNextPath(const QString &path)
{
    nextPath() = path;
}

void FileOpenDialog::clearNextPath()
{
    nextPath().reset();
}

QFileDialog *FileOpenDialog::openDialog()
{
    return currentDialog().data();
}

void FileOpenDialog::open(QWidget *parent, Callback done, const QString &nameFilter,
                          const QString &startFolder, bool showHidden)
{
    if (nextPath()) {
        const QString path = *nextPath();
        nextPath().reset();
        // Asynchronous like the real dialog, and dropped with the parent as a
        // real dialog would be.
        QPointer<QWidget> guard(parent);
        const bool hasParent = parent != nullptr;
        QTimer::singleShot(0, [guard, hasParent, done, path] {
            if (hasParent && !guard)
                return;
            if (done)
                done(path);
        });
        return;
    }

    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("fileOpenDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!nameFilter.isEmpty())
        dialog->setNameFilter(nameFilter);
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        dialog->setDirectory(startFolder);
    if (showHidden)
        dialog->setFilter(dialog->filter() | QDir::Hidden);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // fileSelected and rejected are exclusive in practice; the flag keeps the
    // promise of exactly one answer should a platform dialog emit both.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done](const QString &path) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            done(path);
    };
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, answer);
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] { answer(QString()); });
    currentDialog() = dialog;
    dialog->open();
}
