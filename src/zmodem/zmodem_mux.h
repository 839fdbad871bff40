#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

// Sits between a remote shell and the terminal: the shell's output goes to
// the terminal, and what the user types goes to the shell. It is the place
// where file transfers inside the terminal take over the stream; while one
// runs, typed text is dropped so it cannot corrupt the transfer.
class ZmodemMux : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray &)>;
    using TransferHandler = std::function<void()>;

    // shellInput receives the bytes meant for the remote shell.
    explicit ZmodemMux(Sink shellInput, QObject *parent = nullptr);

    // Ordinary output for the terminal (raw bytes; the terminal decodes
    // UTF-8, including sequences split across chunks).
    void setTerminalInputHandler(Sink handler) { m_terminalInput = std::move(handler); }
    void setFileOfferHandler(TransferHandler handler) { m_fileOffer = std::move(handler); }
    void setFileRequestHandler(TransferHandler handler) { m_fileRequest = std::move(handler); }

    // Feeds output of the remote shell.
    void shellOutput(const QByteArray &bytes);

    // Text typed or pasted by the user, sent to the shell as UTF-8.
    void terminalWrite(const QString &text);
    void terminalWrite(const QByteArray &bytes);

    bool transferActive() const { return m_transferActive; }
    // Set by the transfer engine while it owns the stream.
    void setTransferActive(bool active) { m_transferActive = active; }

private:
    Sink m_shellInput;
    Sink m_terminalInput;
    TransferHandler m_fileOffer;
    TransferHandler m_fileRequest;
    bool m_transferActive = false;
};
