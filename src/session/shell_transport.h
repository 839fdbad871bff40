#pragma once

#include <QByteArray>
#include <QObject>

// The far end of a terminal: what runs the shell, be it a channel to a
// server or a local pseudo-terminal. A TerminalSession speaks only to this,
// so a remote and a local tab are wired the same way.
class ShellTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ShellTransport() override = default;

    // Queued and sent as the other end takes it; never blocks.
    virtual void write(const QByteArray &bytes) = 0;
    // The terminal's new size, in characters and (where known) pixels.
    virtual void resize(int cols, int rows, int pixelWidth, int pixelHeight) = 0;
    // What write() queued that the other end has not taken yet.
    virtual qint64 bytesToWrite() const = 0;

signals:
    void output(const QByteArray &bytes);
    // The shell ended, after its last output; -1 when no exit code is known.
    void closed(int exitCode);
};
