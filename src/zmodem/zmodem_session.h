#pragma once

#include "zmodem/zmodem_decoder.h"
#include "zmodem/zmodem_frame.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What both ends of a transfer share: the decoder of the peer's bytes, the
// queue of bytes to send, the clock fed by the owner, and how the exchange
// ended. No I/O and no timers: the owner feeds what arrives, sends what
// takeOutput() returns and calls tick() with the time that passed.
class ZmodemSession
{
public:
    enum class Outcome
    {
        Running,
        Completed,
        Failed,
        Cancelled,
        FalseStart
    };

    struct Timeouts
    {
        // Silence after which the last request is sent again. A peer that
        // dies without a word is noticed only this way, and each resend
        // then lands in the shell as a line of input: both stay small, so
        // a killed sender costs (retries + 1) * replyMs and one stray line.
        int replyMs = 4000;
        // Resends before the session is given up.
        int retries = 1;
        // Time for the start header to complete and, after the answer to
        // it, for the peer to speak; a quiet start was no transfer at all.
        int startMs = 5000;
        // Wait for the closing "OO" after the last ZFIN.
        int closingMs = 1000;
    };

    virtual ~ZmodemSession() = default;

    // Consumes the peer's bytes; once the session has ended the rest of in
    // is not the protocol's. Returns how many bytes were taken.
    qsizetype feed(QByteArrayView in);
    void tick(int elapsedMs);
    QByteArray takeOutput();
    bool hasOutput() const { return !m_out.isEmpty(); }

    // The user ends it: the peer is told with the cancel sequence.
    void cancel(const QString &why);

    Outcome outcome() const { return m_outcome; }
    // Whether the peer has answered, so this is a transfer and no stray
    // start sequence.
    bool peerStarted() const { return m_started; }
    bool running() const { return m_outcome == Outcome::Running; }
    QString error() const { return m_error; }

    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }

protected:
    ZmodemSession() = default;
    virtual void onEvent(const ZmodemDecoder::Event &event) = 0;
    // The peer has been quiet for replyMs; the side resends its last word.
    virtual void onSilence() = 0;
    // Whether the peer has nothing to say now: the user is choosing a
    // file, or this side is streaming data the peer takes without a word.
    virtual bool silenceExpected() const { return false; }
    // Whether a byte after the last header still belongs to the exchange:
    // the end of that hex header (and, for a receiver, the closing "OO").
    virtual bool takesClosingByte(char c);

    void sendHex(const zmodem::Header &header);
    void sendBinary(const zmodem::Header &header);
    void send(QByteArrayView bytes) { m_out.append(bytes.data(), bytes.size()); }
    void finish(Outcome outcome, const QString &error = {});
    void fail(const QString &error, bool tellPeer);
    void startClosing();
    void resetSilence() { m_silentMs = 0; }
    void peerSpoke() { m_started = true; }

    ZmodemDecoder m_decoder;
    zmodem::Escaper m_escaper;
    bool m_crc32 = false;
    QByteArray m_out;
    Timeouts m_timeouts;

private:
    Outcome m_outcome = Outcome::Running;
    QString m_error;
    int m_silentMs = 0;
    int m_resends = 0;
    bool m_started = false;
    bool m_closing = false;
};
