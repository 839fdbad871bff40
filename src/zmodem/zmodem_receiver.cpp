/*
 * Turns decoded ZMODEM events into the receiving half of a transfer, as a state machine that
 * ZmodemSession::feed() drives through onEvent(). A session answers ZRQINIT, waits for a file,
 * reads its info, lets the owner decide, receives data, and returns to waiting until ZFIN closes
 * it. m_position is the next offset the file needs; data headers, acknowledgements and ZRPOS
 * requests are measured against it. Replies are only queued, so the owner has to collect them with
 * takeOutput().
 */
#include "zmodem/zmodem_receiver.h"

using namespace zmodem;

ZmodemReceiver::ZmodemReceiver(Handlers handlers)
    : m_handlers(std::move(handlers))
{}

void ZmodemReceiver::sendReady()
{
    // Full duplex, data during storage, CRC-32, no buffer limit: the sender
    // may stream the whole file.
    sendHex(Header::withFlags(FrameType::RInit, kCanFullDuplex | kCanOverlapIo | kCanFc32));
}

void ZmodemReceiver::askPosition()
{
    // Remembered so that onHeader() asks once per position: at 2048, a ZDATA for 4096 triggers one
    // ZRPOS, and further mismatched headers are passed over until a ZDATA for 2048 sets this back
    // to -1.
    m_askedFor = m_position;
    sendHex(Header::withPosition(FrameType::RPos, std::uint32_t(m_position)));
}

void ZmodemReceiver::acceptFile(qint64 offset)
{
    if (!running() || m_state != State::Deciding)
        return;
    // A non-zero offset resumes a file: the sender is asked to start there, not at 0.
    m_position = offset;
    m_state = State::Receiving;
    resetSilence();
    askPosition();
}

void ZmodemReceiver::skipFile()
{
    if (!running() || m_state != State::Deciding)
        return;
    m_state = State::WaitFile;
    resetSilence();
    sendHex(Header::withPosition(FrameType::Skip, 0));
}

// Ends the whole session as failed, not just this file, and queues the cancel sequence for the
// sender.
void ZmodemReceiver::abortFile(const QString &why)
{
    fail(why, true);
}

bool ZmodemReceiver::takesClosingByte(char c)
{
    if (m_closingBytes == 0 && ZmodemSession::takesClosingByte(c))
        return true;
    // Line-end bytes count only before the first O. In CR LF O O $ the second O finishes the
    // session and is itself taken, so $ is left over as ordinary output.
    if (c != 'O' || m_closingBytes >= 2)
        return false;
    if (++m_closingBytes == 2)
        finish(Outcome::Completed);
    return true;
}

void ZmodemReceiver::onSilence()
{
    switch (m_state) {
    case State::Receiving:
        askPosition();
        break;
    case State::Start:
    case State::WaitFile:
    case State::FileInfo:
    case State::SInitData:
        sendReady();
        break;
    default:
        break;
    }
}

void ZmodemReceiver::onEvent(const ZmodemDecoder::Event &event)
{
    using Kind = ZmodemDecoder::Event::Kind;
    switch (event.kind) {
    case Kind::Header:
        onHeader(event.header, event.format);
        break;
    case Kind::BadHeader:
        if (m_state == State::Start)
            finish(Outcome::FalseStart, QStringLiteral("not a transfer start"));
        break;
    case Kind::SubPacket:
        onSubPacket(event);
        break;
    case Kind::BadSubPacket:
        if (m_state == State::Receiving) {
            askPosition();
        } else if (m_state == State::FileInfo || m_state == State::SInitData) {
            // Back to WaitFile, because a repeated ZFILE has its info read only in that state.
            m_state = State::WaitFile;
            sendHex(Header::withPosition(FrameType::Nak, 0));
        }
        break;
    default:
        break;
    }
}

void ZmodemReceiver::onHeader(const Header &header, HeaderFormat format)
{
    if (m_state == State::Start) {
        if (header.type != FrameType::RQInit) {
            finish(Outcome::FalseStart, QStringLiteral("not a transfer start"));
            return;
        }
        m_state = State::WaitFile;
        sendReady();
        return;
    }
    // A repeated ZRQINIT does not count as the peer answering: until another header arrives,
    // tick() keeps to startMs and ends in FalseStart instead of resending.
    if (header.type != FrameType::RQInit)
        peerSpoke();
    const bool crc32 = format == HeaderFormat::Bin32;
    switch (header.type) {
    case FrameType::RQInit:
        if (m_state == State::WaitFile)
            sendReady();
        break;
    case FrameType::SInit:
        m_escaper = Escaper((header.f0() & kSenderEscapeControl) != 0);
        m_state = State::SInitData;
        m_decoder.expectSubPackets(crc32);
        break;
    case FrameType::File:
        if (m_state == State::WaitFile) {
            m_state = State::FileInfo;
            m_decoder.expectSubPackets(crc32);
        } else if (m_state == State::Receiving && m_position == 0) {
            // Our answer to it was lost.
            askPosition();
        }
        break;
    case FrameType::Data:
        if (m_state != State::Receiving)
            break;
        if (qint64(header.position()) != m_position) {
            if (m_askedFor != m_position)
                askPosition();
            break;
        }
        m_askedFor = -1;
        m_decoder.expectSubPackets(crc32);
        break;
    case FrameType::Eof:
        if (m_state != State::Receiving)
            break;
        // An end that does not match the bytes stored means data is missing, so the file is not
        // reported complete.
        if (qint64(header.position()) != m_position) {
            if (m_askedFor != m_position)
                askPosition();
            break;
        }
        m_state = State::WaitFile;
        if (m_handlers.fileCompleted)
            m_handlers.fileCompleted();
        if (running())
            sendReady();
        break;
    case FrameType::Fin:
        if (m_state == State::Deciding)
            break;
        sendHex(Header::withPosition(FrameType::Fin, 0));
        m_state = State::Closing;
        // From here feed() hands bytes to takesClosingByte() instead of the decoder, and closingMs
        // of silence also ends the session as completed.
        startClosing();
        break;
    case FrameType::FreeCnt:
        sendHex(Header::withPosition(FrameType::Ack, 0));
        break;
    case FrameType::Command:
        // A sender never runs commands here.
        fail(QStringLiteral("the other side asked to run a command"), true);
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

void ZmodemReceiver::onSubPacket(const ZmodemDecoder::Event &event)
{
    switch (m_state) {
    case State::SInitData:
        m_state = State::WaitFile;
        sendHex(Header::withPosition(FrameType::Ack, 0));
        return;
    case State::FileInfo: {
        const std::optional<ZmodemFileInfo> info = ZmodemFileInfo::parse(event.data);
        if (!info) {
            m_state = State::WaitFile;
            sendHex(Header::withPosition(FrameType::Skip, 0));
            return;
        }
        // Set before the callback, so that the owner may call acceptFile() or skipFile() from
        // inside it.
        m_state = State::Deciding;
        if (m_handlers.fileOffered)
            m_handlers.fileOffered(*info);
        return;
    }
    case State::Receiving:
        break;
    default:
        return;
    }
    if (!event.data.isEmpty()) {
        if (m_handlers.data && !m_handlers.data(event.data)) {
            if (running())
                fail(QStringLiteral("the file could not be written"), true);
            return;
        }
        m_position += event.data.size();
    }
    // Only these two endings ask for an answer. An empty sub-packet gets one too, with the
    // position unchanged.
    if (event.end == SubPacketEnd::CrcQ || event.end == SubPacketEnd::CrcW)
        sendHex(Header::withPosition(FrameType::Ack, std::uint32_t(m_position)));
}
