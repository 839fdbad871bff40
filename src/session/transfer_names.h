#pragma once

#include <QString>
#include <utility>

// The naming rules of file transfers, pure functions shared by downloads,
// uploads and unpacking.
class TransferNames
{
public:
    // The path with a last segment safe on every desktop system: each run of
    // < > : " / \ | ? * and control characters becomes one "_". The path is
    // normalised first; a path ending in a separator names a folder and keeps
    // its segment.
    static QString sanitizeFileName(const QString &path);

    // "/srv/app" -> {"/srv", "app"}; "/app" -> {"/", "app"}; trailing slashes
    // are ignored, and a name without a folder has the folder ".".
    static std::pair<QString, QString> getParentDirAndFolderName(const QString &remotePath);

    // done of total as a percentage with exactly two decimals ("42.50%");
    // an empty file counts as complete.
    static QString percent(qint64 done, qint64 total);

    // The remote path of name inside a remote folder.
    static QString remoteChild(const QString &folder, const QString &name);

    // Whether path lies inside root (or is root), both normalised as text.
    static bool isInside(const QString &root, const QString &path);

    // The n-th other name for a file that must not replace an existing one:
    // "dir/report (1).pdf", "dir/backup (2).tar.gz", "dir/.bashrc (1)". The
    // number goes before the extension, so the file still opens as before.
    static QString numberedName(const QString &path, int n);
};
