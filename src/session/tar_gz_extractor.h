#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// What an unpacking left: ok only when the archive was read to its end.
// Entries refused for safety are listed in skipped and do not fail the run.
struct ExtractResult
{
    bool ok = false;
    QString error;
    int written = 0;
    QStringList skipped;
};

// Unpacks a gzip-compressed tar archive from disk into a folder, streamed
// through libarchive: neither the archive nor its decompressed form is ever
// held in memory. The work runs in slices on the event loop (a few
// milliseconds each, then a zero-timer turn), so the window stays
// responsive during a big unpack without a second thread.
//
// Entries that would land outside the folder are skipped, never written:
// absolute names, names climbing out with "..", names whose way passes
// through a symbolic link, symbolic links whose target resolves outside the
// folder, hard links to anything but a regular file inside it, and devices,
// fifos and sockets. Symbolic links are made after every file and folder,
// so a link cannot redirect a later entry of the same archive. Set-user-ID,
// set-group-ID and sticky bits are never kept.
class TarGzExtractor
{
public:
    // Bytes of the archive consumed so far and its size.
    using Progress = std::function<void(qint64 consumed, qint64 total)>;

    // When owner is given, the run stops (as failed) once owner is gone.
    static QCoro::Task<ExtractResult> extract(QString archivePath, QString outputFolder,
                                              Progress progress = {}, QPointer<QObject> owner = {});

    // The same for the archive of one folder: only entries named folder or
    // below folder/ are unpacked, into outputFolder/folder, and links may
    // point only inside that folder. Anything beside it in the archive is
    // skipped, so nothing else in outputFolder is ever touched. folder must
    // be one plain name.
    static QCoro::Task<ExtractResult> extractFolder(QString archivePath, QString outputFolder,
                                                    QString folder, Progress progress = {},
                                                    QPointer<QObject> owner = {});

    // Where an entry named name lands under root, lexically; nothing when
    // the name is absolute or climbs out of root.
    static std::optional<QString> targetFor(const QString &root, const QString &name);

    // The longest stretch of work between two turns of the event loop.
    static void setSliceBudget(std::chrono::milliseconds budget);

private:
    static QCoro::Task<ExtractResult> unpack(QString archivePath, QString outputFolder,
                                             std::optional<QString> folder, Progress progress,
                                             QPointer<QObject> owner);
};
