#pragma once

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>

class HostStorage;
class TerminalModel;

// How a session log is written.
struct SessionLogOptions
{
    // Where the files go; made (owner-only) when missing.
    QString folder;
    // The shell's bytes as they came, escape sequences and all; otherwise
    // the text of the terminal, one line per screen line.
    bool raw = false;
    // Each line starts with the local time it was written.
    bool timestamps = false;
};

// What one session printed, written to a file of its own named after the
// host, the date and the time, readable by its owner only.
//
// A plain log takes its text from the terminal model, not from the bytes:
// a screen line is written once the cursor has left it (it has settled),
// the line the cursor is on when the log ends last. A line the cursor comes
// back to is written again once it settles anew if its text changed (a
// cleared screen, not a prompt drawn again); a
// full-screen program's own screen is left out. Lines are looked at after
// each piece of output the model takes, so text that a piece prints and
// clears again before it ends is not seen. Typed text reaches the log only
// as the server echoed it.
class SessionLog : public QObject
{
    Q_OBJECT

public:
    // The store settings: "sessionLogAll" (log every session),
    // "sessionLogFolder", "sessionLogRaw", "sessionLogTimestamps".
    static constexpr const char *kAllKey = "sessionLogAll";
    static constexpr const char *kFolderKey = "sessionLogFolder";
    static constexpr const char *kRawKey = "sessionLogRaw";
    static constexpr const char *kTimestampsKey = "sessionLogTimestamps";
    // The options the store holds (the default folder when it names none).
    static SessionLogOptions storedOptions(const HostStorage *storage);
    static bool logsEverything(const HostStorage *storage);
    // "KestrunLogs" in the user's documents folder.
    static QString defaultFolder();

    // "<host>_<yyyy-MM-dd>_<HH-mm-ss>.log", with anything but letters,
    // digits, dot, dash and underscore in the host's name made "_".
    static QString fileNameFor(const QString &host, const QDateTime &when);

    // A new log of model's output; nullptr and the reason when its file
    // cannot be made.
    static SessionLog *open(TerminalModel *model, const QString &host,
                            const SessionLogOptions &options, QString *error,
                            QObject *parent = nullptr);
    // Writes what is still on the cursor's line and closes the file.
    ~SessionLog() override;

    QString filePath() const { return m_file.fileName(); }
    bool raw() const { return m_options.raw; }
    // The shell's output as it came (used by raw logs; ignored otherwise).
    void writeRaw(const QByteArray &bytes);

private:
    SessionLog(TerminalModel *model, const SessionLogOptions &options, QObject *parent);
    void takeSettledLines(bool cursorLineToo);
    void writeLine(const QString &text);
    QByteArray stamp() const;
    qint64 cursorLine() const;

    QPointer<TerminalModel> m_model;
    SessionLogOptions m_options;
    QFile m_file;
    // The absolute number of the first screen line not written yet.
    qint64 m_next = 0;
    // What was written of the lines still on screen, by absolute number.
    QHash<qint64, QString> m_written;
    bool m_rawAtLineStart = true;
};
