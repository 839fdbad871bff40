#pragma once

#include "zmodem/zmodem_file_info.h"
#include "zmodem/zmodem_session.h"

#include <functional>
#include <optional>

// The sending end: waits for the receiver's ZRINIT, offers the files its
// owner gives one at a time, streams each from the position the receiver
// asks for (within the receiver's buffer when it names one) and goes back
// to any position the receiver asks for again.
class ZmodemSender : public ZmodemSession
{
public:
    struct Handlers
    {
        // The receiver is ready for a (further) file: answer with
        // offerFile() or finishSession(), now or later.
        std::function<void()> readyForFile;
        // The receiver takes the offered file from offset on.
        std::function<void(qint64 offset)> fileAccepted;
        std::function<void()> fileSkipped;
        std::function<void()> fileCompleted;
        // Up to max bytes of the offered file from offset; nothing when it
        // cannot be read.
        std::function<std::optional<QByteArray>(qint64 offset, qint64 max)> read;
    };

    explicit ZmodemSender(Handlers handlers);

    void offerFile(const ZmodemFileInfo &info);
    void finishSession();

    // Whether pump() has file data to turn into output now.
    bool wantsToSend() const { return running() && m_state == State::Streaming; }
    // Appends sub-packets to the output until about budget bytes are queued.
    void pump(qsizetype budget);

    void setBlockSize(int bytes) { m_blockSize = qBound(64, bytes, zmodem::kMaxSubPacket); }
    qint64 position() const { return m_position; }
    // What the receiver asked for in its ZRINIT.
    int receiverBuffer() const { return m_receiverBuffer; }
    bool escapesControl() const { return m_escaper.escapeControl(); }

protected:
    void onEvent(const ZmodemDecoder::Event &event) override;
    void onSilence() override;
    // While streaming without a window the receiver only speaks up about
    // damage; a long file must not count as a silent peer.
    bool silenceExpected() const override
    {
        return m_state == State::Ready || m_state == State::Streaming;
    }

private:
    enum class State
    {
        Start,
        Ready,
        Offered,
        Streaming,
        WaitAck,
        EofSent,
        FinSent
    };

    void onHeader(const zmodem::Header &header);
    void sendFileHeader();
    void startData(qint64 position);
    void fileDone();

    Handlers m_handlers;
    State m_state = State::Start;
    ZmodemFileInfo m_file;
    qint64 m_position = 0;
    qint64 m_acked = 0;
    int m_receiverBuffer = 0;
    int m_blockSize = 1024;
    bool m_readyAnnounced = false;
};
