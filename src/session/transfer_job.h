#pragma once

#include "session/transfer_rate.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

// One file on its way, as the transfer list shows it: what moves where, how
// far it got, how fast, and how it ended. A job that was stopped (cancelled,
// paused) or failed after bytes had moved keeps its part file, so resuming it
// goes on from that offset instead of starting again.
class TransferJob : public QObject
{
    Q_OBJECT
public:
    enum class Kind
    {
        Download,
        Upload,
    };
    Q_ENUM(Kind)
    enum class State
    {
        Queued,
        Running,
        Paused,
        Cancelled,
        Done,
        Failed,
        Skipped,
    };
    Q_ENUM(State)

    // An entry a folder transfer had to leave out, and why.
    struct SkippedEntry
    {
        QString path;
        QString reason;
    };

    TransferJob(Kind kind, QString name, QString remotePath, QString localPath,
                QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    // A whole folder moving as one job.
    bool isFolder() const { return m_folder; }
    void setFolder(bool folder) { m_folder = folder; }
    // Names the job in the stored list that outlives the program.
    QString id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    // The file's name as the list shows it.
    QString name() const { return m_name; }
    QString remotePath() const { return m_remotePath; }
    // Where a download lands (known once it started) or what an upload reads.
    QString localPath() const { return m_localPath; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    // Where an upload lands (its remote name may change: "keep both").
    void setRemotePath(const QString &path) { m_remotePath = path; }

    State state() const { return m_state; }
    // Queued or running: counts towards the total.
    bool isActive() const { return m_state == State::Queued || m_state == State::Running; }
    // Stopped or failed: "resume" can take it up again.
    bool canResume() const
    {
        return m_state == State::Paused || m_state == State::Cancelled || m_state == State::Failed;
    }
    // The full reason of a failure.
    QString error() const { return m_error; }
    // What a finished job wants said (entries it had to leave out).
    QString note() const { return m_note; }
    void setNote(const QString &note) { m_note = note; }
    // What a folder transfer left out, each with its reason.
    QList<SkippedEntry> skippedEntries() const { return m_skipped; }
    void setSkippedEntries(const QList<SkippedEntry> &entries) { m_skipped = entries; }

    qint64 done() const { return m_rate.done(); }
    qint64 total() const { return m_rate.total(); }
    double fraction() const { return m_rate.fraction(); }
    qint64 bytesPerSecond() const
    {
        return m_state == State::Running ? m_rate.bytesPerSecond() : 0;
    }
    qint64 secondsLeft() const { return m_state == State::Running ? m_rate.secondsLeft() : -1; }
    // Where the running transfer started (the resumed offset).
    qint64 startOffset() const { return m_startOffset; }

    // The user's stop: the running transfer ends at its next chunk.
    void cancel();
    void pause();
    bool stopRequested() const { return m_stop != State::Running; }

    // The engine's side.
    void setQueued();
    // A job left unfinished by an earlier run of the program: stopped, with
    // what its part holds.
    void restore(qint64 done, qint64 total);
    void start(qint64 total, qint64 offset);
    void progress(qint64 done);
    void finish();
    void skip();
    // A stop that was asked for ends as that stop; anything else as a failure.
    void fail(const QString &error);

signals:
    void changed();

private:
    void setState(State state);

    Kind m_kind;
    bool m_folder = false;
    QString m_id;
    QList<SkippedEntry> m_skipped;
    QString m_name;
    QString m_remotePath;
    QString m_localPath;
    State m_state = State::Queued;
    State m_stop = State::Running;
    QString m_error;
    QString m_note;
    TransferRate m_rate;
    QElapsedTimer m_clock;
    qint64 m_startOffset = 0;
    qint64 m_lastSignal = -1;
};
