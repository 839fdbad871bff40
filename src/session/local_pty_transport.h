#pragma once

#include "session/shell_transport.h"

#include <QStringList>

class LocalPty;

// A program in a local pseudo-terminal seen as a terminal's transport; it
// owns the pseudo-terminal.
class LocalPtyTransport : public ShellTransport
{
    Q_OBJECT

public:
    explicit LocalPtyTransport(QObject *parent = nullptr);

    LocalPty *pty() const { return m_pty; }
    // LocalPty::start: false, with the reason, when the program cannot run.
    bool start(const QString &program, const QStringList &arguments, int cols, int rows,
               QString *error = nullptr);

    void write(const QByteArray &bytes) override;
    // A pseudo-terminal has no use for pixel sizes.
    void resize(int cols, int rows, int pixelWidth, int pixelHeight) override;
    qint64 bytesToWrite() const override;

private:
    LocalPty *m_pty;
};
