#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class TermInfo;

// Knows the folder a session's shell is in and keeps it in the session's
// TermInfo. The ways of knowing it, best first:
//
//   1. the shell says so itself (a terminal report such as OSC 7);
//   2. the server's /proc: the monitor reads the folder of the shell's
//      foreground job every cycle;
//   3. the typed-line rule: the cd target found in a confirmed command line,
//      resolved against the folder known so far and checked on the server.
//
// Once a better way has spoken for the current shell, a worse one is not
// asked (wantsTypedLines()) or not listened to, so a guess can never move the
// folder away from a reading. reset() starts over for a new shell.
class DirectoryTracker : public QObject
{
    Q_OBJECT
public:
    enum class Source
    {
        None,
        TypedLine,
        Process,
        Reported
    };
    Q_ENUM(Source)

    explicit DirectoryTracker(TermInfo *info, QObject *parent = nullptr);

    // The folder the shell reported; always taken.
    void setReportedDirectory(const QString &path);
    // The folder /proc gave; taken unless the shell reports its own.
    void setProcessDirectory(const QString &path);
    // The typed-line rule's result, already checked on the server. Its
    // callers ask wantsTypedLines() first; the result itself is always
    // taken (and announced even when unchanged, so the browser lists the
    // folder again after the command).
    void setTypedDirectory(const QString &path);

    // Nothing better than the typed line has spoken for this shell.
    bool wantsTypedLines() const { return m_source < Source::Process; }
    Source source() const { return m_source; }
    // A new shell: what the last one said no longer counts.
    void reset();

    // Group 1 of the first "cd\s*([^\s]*)" in the line (prompt included), or
    // nothing when the line has no cd. A bare "cd" yields the empty text.
    static std::optional<QString> cdTarget(const QString &line);

    // The folder a cd to target leads to from current. "~" and "~/…" are taken
    // relative to home, the login folder of the session. An empty target
    // leaves current unchanged.
    static QString resolve(const QString &current, const QString &target, const QString &home);

signals:
    // The shell's folder as now known; `source` says how.
    void directoryChanged(const QString &path, DirectoryTracker::Source source);

private:
    void take(const QString &path, Source source, bool announceUnchanged);

    QPointer<TermInfo> m_info;
    Source m_source = Source::None;
};
