#pragma once

#include "zmodem/zmodem_file_info.h"
#include "zmodem/zmodem_session.h"

#include <functional>

// The receiving end: answers the sender's start, hands every offered file
// to its owner for a decision, passes on only data whose check passed and
// that continues the file exactly where it stands (anything else is answered
// with ZRPOS, so a damaged stream can never produce a damaged file).
class ZmodemReceiver : public ZmodemSession
{
public:
    struct Handlers
    {
        // A file is offered; answer with acceptFile() or skipFile(), now or
        // later.
        std::function<void(const ZmodemFileInfo &info)> fileOffered;
        // Bytes of the accepted file, in order; false stops the transfer
        // (the data could not be stored).
        std::function<bool(QByteArrayView bytes)> data;
        // The whole file has arrived.
        std::function<void()> fileCompleted;
    };

    explicit ZmodemReceiver(Handlers handlers);

    void acceptFile(qint64 offset);
    void skipFile();
    // The local side cannot take this file after all.
    void abortFile(const QString &why);

    bool deciding() const { return m_state == State::Deciding; }
    qint64 position() const { return m_position; }

protected:
    void onEvent(const ZmodemDecoder::Event &event) override;
    void onSilence() override;
    bool silenceExpected() const override { return m_state == State::Deciding; }
    bool takesClosingByte(char c) override;

private:
    enum class State
    {
        Start,
        WaitFile,
        FileInfo,
        Deciding,
        Receiving,
        SInitData,
        Closing
    };

    void sendReady();
    void askPosition();
    void onHeader(const zmodem::Header &header, zmodem::HeaderFormat format);
    void onSubPacket(const ZmodemDecoder::Event &event);

    Handlers m_handlers;
    State m_state = State::Start;
    qint64 m_position = 0;
    // ZRPOS has been sent for this position and not yet been followed.
    qint64 m_askedFor = -1;
    int m_closingBytes = 0;
};
