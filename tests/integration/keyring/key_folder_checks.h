#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

// Whether any file in folder holds needle, in the clear, as hex or as
// Base64: what a script reading a copied data folder would find.
inline bool folderHolds(const QString &folder, const QByteArray &needle)
{
    const QList<QByteArray> forms{needle, needle.toHex(), needle.toBase64()};
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QByteArray &form : forms) {
            if (bytes.contains(form))
                return true;
        }
    }
    return false;
}

// A copy of folder (files only, one level: the data folder's shape).
inline bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QStringList names = QDir(from).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)))
            return false;
    }
    return true;
}
