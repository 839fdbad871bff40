#pragma once

#include "zmodem/zmodem_outgoing_file.h"
#include "zmodem/zmodem_session.h"
#include "zmodem/zmodem_start_detector.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QTimer;
class ZmodemIncomingFile;
class ZmodemReceiver;
class ZmodemSender;

// Sits between a shell and the terminal: the shell's output goes to the
// terminal, and what the user types goes to the shell, until the output
// carries the start of a file transfer. From there the bytes belong to the
// transfer engine (a receiver when the remote side sends, a sender when it
// receives) until the exchange ends; then ordinary output resumes. An
// exchange that breaks off ends only once its leftover stream has stopped.
// While a transfer runs, typed text is dropped so it cannot corrupt the
// stream; five Ctrl-X typed in a row cancel it. The owner's event loop drives it:
// the mux keeps the timers the engine has none of.
class ZmodemMux : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray &)>;
    using FileOfferHandler = std::function<void(ZmodemIncomingFile *offer)>;
    using OfferList = QList<ZmodemOutgoingFile>;
    // Answers once, now or later, with the files to send (none or more).
    using FileRequestHandler = std::function<void(std::function<void(OfferList)> answer)>;

    // shellInput receives the bytes meant for the remote shell.
    explicit ZmodemMux(Sink shellInput, QObject *parent = nullptr);
    ~ZmodemMux() override;

    // Ordinary output for the terminal (raw bytes; the terminal decodes
    // UTF-8, including sequences split across chunks).
    void setTerminalInputHandler(Sink handler) { m_terminalInput = std::move(handler); }
    void setFileOfferHandler(FileOfferHandler handler) { m_fileOffer = std::move(handler); }
    void setFileRequestHandler(FileRequestHandler handler) { m_fileRequest = std::move(handler); }
    // How many bytes written to the shell have not left yet; a sender keeps
    // this bounded instead of queueing a whole file.
    void setBacklogProbe(std::function<qint64()> probe) { m_backlog = std::move(probe); }

    // Feeds output of the remote shell.
    void shellOutput(const QByteArray &bytes);

    // Text typed or pasted by the user, sent to the shell as UTF-8.
    void terminalWrite(const QString &text);
    void terminalWrite(const QByteArray &bytes);

    // Also while the rest of a broken-off exchange is being swallowed: the
    // program on the other side may still be reading what is typed.
    bool transferActive() const { return m_session != nullptr || m_draining; }
    // Ends a running transfer and tells the other side.
    void cancelTransfer();

    // The engine's time-outs for every mux made afterwards.
    static void setDefaultTimeouts(const ZmodemSession::Timeouts &timeouts);
    // The sub-packet size of sends (1024 unless set).
    static void setDefaultBlockSize(int bytes);

signals:
    void transferActiveChanged(bool active);

private:
    void toTerminal(const QByteArray &bytes);
    void startReceiving(const QByteArray &from);
    void startSending(const QByteArray &from);
    void begin();
    void feedSession(const QByteArray &bytes);
    void flush();
    void pump();
    void offerNext();
    void endSession(const QByteArray &rest);
    void drain(const QByteArray &bytes);
    void endDrain();
    // Whether bytes of ours are still queued towards the shell.
    bool stillSending() const;
    void onTick();
    void holdKeys();
    void releaseKeys();

    Sink m_shellInput;
    Sink m_terminalInput;
    FileOfferHandler m_fileOffer;
    FileRequestHandler m_fileRequest;
    std::function<qint64()> m_backlog;
    ZmodemStartDetector m_detector;
    std::unique_ptr<ZmodemSession> m_session;
    ZmodemReceiver *m_receiver = nullptr;
    ZmodemSender *m_sender = nullptr;
    int m_generation = 0;
    QByteArray m_replay;
    QPointer<ZmodemIncomingFile> m_incoming;
    OfferList m_outgoing;
    std::optional<ZmodemOutgoingFile> m_current;
    qint64 m_acceptedAt = 0;
    bool m_requested = false;
    int m_userCancels = 0;
    bool m_draining = false;
    QByteArray m_drained;
    QElapsedTimer m_drainClock;
    QTimer *m_holdTimer;
    QTimer *m_tickTimer;
    QTimer *m_pumpTimer;
    QTimer *m_drainTimer;
    // After a transfer, typed keys wait until the shell speaks again.
    bool m_holdingKeys = false;
    QByteArray m_heldKeys;
    QElapsedTimer m_keysClock;
    QTimer *m_keysTimer;
    QElapsedTimer m_clock;
};
