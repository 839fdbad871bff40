#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One running program per user and data folder. A second start hands its
// command line to the first through a local socket in the user's runtime
// folder (owner-only) and ends; the first opens what it names and raises
// its window. A socket left behind by a crashed instance answers nobody and
// is replaced.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);

    // The socket for this user's data folder: one per folder, so test runs
    // with their own folders never meet.
    static QString socketPathFor(const QString &dataDir);

    // Gives the arguments to the instance already running and waits (at
    // most timeoutMs, before any window exists) for it to take them. False
    // when none runs or it did not answer.
    bool handOver(const QStringList &arguments, int timeoutMs = 2000) const;

    // Becomes the running instance. False when the socket cannot be made.
    bool listen();
    bool isListening() const;
    QString socketPath() const { return m_socketPath; }

    // The wire form of a command line, shared by both ends.
    static QByteArray encode(const QStringList &arguments);
    // Nothing when the bytes are not a whole, well-formed message yet.
    static std::optional<QStringList> decode(const QByteArray &bytes);

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptPending();
    void readFrom(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};
