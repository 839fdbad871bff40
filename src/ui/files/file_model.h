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
    // From the listing's attributes; -1 (size, time) or no mode when the
    // server left them out.
    qint64 size = -1;
    qint64 modified = -1; // seconds since the epoch
    quint32 mode = 0;
    bool hasMode = false;

    static FileModel fromEntry(const SftpDirEntry &entry);
    // The icon of a non-folder, by the text between the first and the
    // second "." of its name ("app.log.1" counts as "log").
    static Icon iconForName(const QString &name);
    // The SVG under static/icons that draws an icon.
    static QString iconName(Icon icon);

    // "drwxr-xr-x" as ls shows it (type, then owner, group, others, with
    // set-id and sticky bits); empty without a mode.
    static QString permissionText(quint32 mode);
    // 0 B, 1.5 KB, 12 MB... (units of 1024).
    static QString sizeText(qint64 size);

    bool isFolder() const { return icon == Icon::Folder; }
    QColor iconColor() const;
    QColor textColor() const;
};
