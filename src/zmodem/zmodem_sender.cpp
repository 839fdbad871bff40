/*
 * Runs the sending half of a ZMODEM transfer as a state machine fed by the peer's headers. The
 * receiver's ZRINIT leads to Ready, where the owner either offers a file or finishes; ZRPOS then
 * starts streaming, and the ZRINIT that follows ZEOF leads back to Ready. File data is not sent on
 * arrival of a header: the owner has to keep calling pump() while wantsToSend() holds, and collect
 * the queued bytes with takeOutput().
 */
#include "zmodem/zmodem_sender.h"

using namespace zmodem;

ZmodemSender::ZmodemSender(Handlers handlers)
    : m_handlers(std::move(handlers))
{}

void ZmodemSender::offerFile(const ZmodemFileInfo &info)
{
    // Ready is reached only after a ZRINIT, so the checksum width and escaping used for the file
    // header are already settled.
    if (!running() || m_state != State::Ready)
        return;
    m_file = info;
    m_state = State::Offered;
    resetSilence();
    sendFileHeader();
}

void ZmodemSender::finishSession()
{
    if (!running() || m_state != State::Ready)
        return;
    m_state = State::FinSent;
    resetSilence();
    sendHex(Header::withPosition(FrameType::Fin, 0));
}

void ZmodemSender::sendFileHeader()
{
    sendBinary(Header::withFlags(FrameType::File, kConvBinary));
    appendSubPacket(m_out, m_file.encode(), SubPacketEnd::CrcW, m_crc32, m_escaper);
}

void ZmodemSender::startData(qint64 position)
{
    // Both move together, also backwards when the receiver asks for an earlier offset, so the
    // window is counted from the new start.
    m_position = position;
    m_acked = position;
    m_state = State::Streaming;
    sendBinary(Header::withPosition(FrameType::Data, std::uint32_t(position)));
}

void ZmodemSender::pump(qsizetype budget)
{
    const qint64 length = m_file.length.value_or(0);
    // The budget is checked before each block, so the queue may exceed it by one encoded block.
    while (wantsToSend() && m_out.size() < budget) {
        qint64 want = qMin<qint64>(m_blockSize, length - m_position);
        // With a buffer of 1500, blocks of 1024 and nothing acknowledged, the first block is 1024
        // bytes and the second 1500 - 1024 = 476. That fills the window, so it ends with CrcW and
        // streaming pauses in WaitAck.
        if (m_receiverBuffer > 0)
            want = qMin<qint64>(want, m_acked + m_receiverBuffer - m_position);
        QByteArray block;
        if (want > 0) {
            std::optional<QByteArray> read =
                m_handlers.read ? m_handlers.read(m_position, want) : std::nullopt;
            if (!read) {
                fail(QStringLiteral("the file could not be read"), true);
                return;
            }
            block = std::move(*read);
        }
        // An empty read also counts as the end, so a file that turns out shorter than announced
        // ends at the offset reached. The end wins over a full window: ZEOF follows without
        // waiting for an acknowledgement.
        const bool atEnd = block.isEmpty() || m_position + block.size() >= length;
        const bool windowFull =
            m_receiverBuffer > 0 && m_position + block.size() >= m_acked + m_receiverBuffer;
        SubPacketEnd end = SubPacketEnd::CrcG;
        if (atEnd)
            end = SubPacketEnd::CrcE;
        else if (windowFull)
            end = SubPacketEnd::CrcW;
        appendSubPacket(m_out, block, end, m_crc32, m_escaper);
        m_position += block.size();
        if (atEnd) {
            m_state = State::EofSent;
            sendBinary(Header::withPosition(FrameType::Eof, std::uint32_t(m_position)));
        } else if (windowFull) {
            m_state = State::WaitAck;
        }
    }
}

void ZmodemSender::fileDone()
{
    // Set before the callback, so that the owner may call offerFile() or finishSession() from
    // inside it.
    m_state = State::Ready;
    if (m_handlers.readyForFile)
        m_handlers.readyForFile();
}

void ZmodemSender::onSilence()
{
    switch (m_state) {
    case State::Offered:
        sendFileHeader();
        break;
    case State::WaitAck:
        // Goes back to the last acknowledged offset, since whatever was sent after it may be lost.
        startData(m_acked);
        break;
    case State::EofSent:
        sendBinary(Header::withPosition(FrameType::Eof, std::uint32_t(m_position)));
        break;
    case State::FinSent:
        sendHex(Header::withPosition(FrameType::Fin, 0));
        break;
    default:
        break;
    }
}

void ZmodemSender::onEvent(const ZmodemDecoder::Event &event)
{
    using Kind = ZmodemDecoder::Event::Kind;
    if (event.kind == Kind::BadHeader && m_state == State::Start) {
        finish(Outcome::FalseStart, QStringLiteral("not a transfer start"));
        return;
    }
    if (event.kind == Kind::Header)
        onHeader(event.header);
}

void ZmodemSender::onHeader(const Header &header)
{
    if (m_state == State::Start && header.type != FrameType::RInit) {
        finish(Outcome::FalseStart, QStringLiteral("not a transfer start"));
        return;
    }
    peerSpoke();
    switch (header.type) {
    case FrameType::RInit:
        if (m_state == State::Start) {
            m_crc32 = (header.f0() & kCanFc32) != 0;
            m_escaper = Escaper((header.f0() & kEscapeControl) != 0);
            // Low byte first: bytes 0x00 0x08 give 2048. Zero means no limit, and pump() then
            // never waits for acknowledgements.
            m_receiverBuffer = int(header.bytes[0]) | int(header.bytes[1]) << 8;
            m_state = State::Ready;
            if (m_handlers.readyForFile)
                m_handlers.readyForFile();
        } else if (m_state == State::EofSent) {
            if (m_handlers.fileCompleted)
                m_handlers.fileCompleted();
            if (running())
                fileDone();
        }
        break;
    case FrameType::RPos:
        if (m_state == State::Offered) {
            if (m_handlers.fileAccepted)
                m_handlers.fileAccepted(header.position());
            // The callback may have ended the session, and then no data frame must be started.
            if (running())
                startData(header.position());
        } else if (m_state == State::Streaming || m_state == State::WaitAck ||
                   m_state == State::EofSent) {
            // End the frame in flight so the receiver sees a clean header.
            appendSubPacket(m_out, {}, SubPacketEnd::CrcE, m_crc32, m_escaper);
            startData(header.position());
        }
        break;
    case FrameType::Ack:
        if (qint64(header.position()) > m_acked)
            m_acked = header.position();
        // A partial acknowledgement keeps the wait: with 2048 sent, an answer of 1024 only moves
        // the point a resend would start from.
        if (m_state == State::WaitAck && m_acked >= m_position)
            startData(m_position);
        break;
    case FrameType::Skip:
        if (m_state == State::Offered || m_state == State::Streaming || m_state == State::WaitAck ||
            m_state == State::EofSent) {
            if (m_handlers.fileSkipped)
                m_handlers.fileSkipped();
            if (running())
                fileDone();
        }
        break;
    case FrameType::Nak:
        if (m_state == State::Offered)
            sendFileHeader();
        break;
    case FrameType::Fin:
        if (m_state == State::FinSent) {
            // The closing OO goes out only in answer to the receiver's ZFIN; after it, only the
            // line end of that header is still taken from the input.
            send("OO");
            startClosing();
        }
        break;
    case FrameType::Abort:
    case FrameType::FErr:
    case FrameType::Can:
        fail(QStringLiteral("the other side ended the transfer"), false);
        break;
    default:
        break;
    }
}
