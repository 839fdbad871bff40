/*
 * Turns an SFTP entry into a display row. fromEntry() settles the name and icon, and isFolder()
 * and the icon colour are then derived from the icon alone.
 */
#include "ui/files/file_model.h"

#include "ssh/sftp_dir_entry.h"

FileModel FileModel::fromEntry(const SftpDirEntry &entry)
{
    FileModel row;
    row.name = entry.name;
    // The type comes before the name: a directory called "old.log" gets the folder icon.
    row.icon = entry.isDirectory() ? Icon::Folder : iconForName(entry.name);
    return row;
}

FileModel::Icon FileModel::iconForName(const QString &name)
{
    QStringView kind;
    const qsizetype first = name.indexOf(QLatin1Char('.'));
    if (first >= 0) {
        const qsizetype second = name.indexOf(QLatin1Char('.'), first + 1);
        // For "app.log.1" the dots are at 3 and 7, so mid(4, 3) gives "log". With one dot, the
        // length -1 takes the rest of the name. Without a dot, kind stays empty, no prefix matches
        // and the result is PlainFile. The tests are case-sensitive, so "a.PNG" is a plain file
        // too.
        kind = QStringView(name).mid(first + 1, second < 0 ? -1 : second - first - 1);
    }
    // Prefix tests, first match wins: "shtml" is code, not a web page.
    if (kind.startsWith(u"png"))
        return Icon::Picture;
    if (kind.startsWith(u"log"))
        return Icon::TextSnippet;
    if (kind.startsWith(u"jar"))
        return Icon::CoffeeCup;
    if (kind.startsWith(u"sh"))
        return Icon::Code;
    if (kind.startsWith(u"html"))
        return Icon::WebPage;
    return Icon::PlainFile;
}

QString FileModel::iconName(Icon icon)
{
    switch (icon) {
    case Icon::Folder:
        return QStringLiteral("folder");
    case Icon::Picture:
        return QStringLiteral("image");
    case Icon::TextSnippet:
        return QStringLiteral("text_snippet");
    case Icon::CoffeeCup:
        return QStringLiteral("coffee");
    case Icon::Code:
        return QStringLiteral("code");
    case Icon::WebPage:
        return QStringLiteral("web");
    case Icon::PlainFile:
        break;
    }
    return QStringLiteral("file");
}

QColor FileModel::iconColor() const
{
    return isFolder() ? QColor(0xFF2F8CF0) : QColor(255, 255, 255, 150);
}

QColor FileModel::textColor() const
{
    return Qt::white;
}
