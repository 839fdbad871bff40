#pragma once

#include <QColor>
#include <QString>

struct SftpDirEntry;

// One row of the remote file browser. The icon is decided once, from the
// entry's type and name; a row counts as a folder exactly when it has the
// folder icon (a symbolic link to a folder does not).
struct FileModel
{
    enum class Icon
    {
        Folder,
        Picture,
        TextSnippet,
        CoffeeCup,
        Code,
        WebPage,
        PlainFile,
    };

    QString name;
    Icon icon = Icon::PlainFile;

    static FileModel fromEntry(const SftpDirEntry &entry);
    // The icon of a non-folder, by the text between the first and the
    // second "." of its name ("app.log.1" counts as "log").
    static Icon iconForName(const QString &name);
    // The SVG under static/icons that draws an icon.
    static QString iconName(Icon icon);

    bool isFolder() const { return icon == Icon::Folder; }
    QColor iconColor() const;
    QColor textColor() const;
};
