/*
 * Provides the feeding, timing and ending that both transfer directions share. feed() passes
 * decoded events to the subclass, which queues replies in m_out; tick() turns silence into resends
 * or an end. The first outcome stops both, but output queued by then, such as a cancel sequence,
 * still has to be taken.
 */
#include "zmodem/zmodem_session.h"

#include "core/logging.h"

using namespace zmodem;

qsizetype ZmodemSession::feed(QByteArrayView in)
{
    qsizetype pos = 0;
    while (running() && pos < in.size()) {
        if (m_closing) {
            if (!takesClosingByte(in[pos])) {
                // The byte is not counted as taken, so the caller gets it back as ordinary output.
                finish(Outcome::Completed);
                break;
            }
            ++pos;
            continue;
        }
        const ZmodemDecoder::Event event = m_decoder.next(in, pos);
        if (event.kind == ZmodemDecoder::Event::Kind::None)
            break;
        // Only intact input counts as a sign of life; damaged headers and sub-packets leave the
        // resend count running.
        if (event.kind == ZmodemDecoder::Event::Kind::Header ||
            event.kind == ZmodemDecoder::Event::Kind::SubPacket) {
            m_silentMs = 0;
            m_resends = 0;
        }
        if (event.kind == ZmodemDecoder::Event::Kind::Cancel) {
            fail(QStringLiteral("cancelled by the other side"), false);
            // Overrides the Failed that fail() has just set, while keeping its error text.
            m_outcome = Outcome::Cancelled;
            break;
        }
        onEvent(event);
    }
    return pos;
}

void ZmodemSession::tick(int elapsedMs)
{
    if (!running())
        return;
    if (silenceExpected()) {
        m_silentMs = 0;
        return;
    }
    m_silentMs += elapsedMs;
    if (m_closing) {
        if (m_silentMs >= m_timeouts.closingMs)
            finish(Outcome::Completed);
        return;
    }
    if (!m_started) {
        if (m_silentMs >= m_timeouts.startMs)
            finish(Outcome::FalseStart, QStringLiteral("no transfer followed the start sequence"));
        return;
    }
    if (m_silentMs < m_timeouts.replyMs)
        return;
    m_silentMs = 0;
    // With the defaults, 4000 ms of silence makes this 1 and resends; another 4000 ms makes it 2,
    // above the 1 allowed, and the session fails.
    if (++m_resends > m_timeouts.retries) {
        fail(QStringLiteral("the other side stopped answering"), true);
        return;
    }
    onSilence();
}

QByteArray ZmodemSession::takeOutput()
{
    QByteArray out;
    out.swap(m_out);
    return out;
}

void ZmodemSession::cancel(const QString &why)
{
    if (!running())
        return;
    fail(why, true);
    m_outcome = Outcome::Cancelled;
}

void ZmodemSession::sendHex(const Header &header)
{
    m_out.append(encodeHexHeader(header));
}

void ZmodemSession::sendBinary(const Header &header)
{
    m_out.append(encodeBinaryHeader(header, m_crc32, m_escaper));
}

void ZmodemSession::finish(Outcome outcome, const QString &error)
{
    if (!running())
        return;
    m_outcome = outcome;
    m_error = error;
}

void ZmodemSession::fail(const QString &error, bool tellPeer)
{
    if (!running())
        return;
    if (tellPeer)
        m_out.append(cancelSequence());
    finish(Outcome::Failed, error);
}

bool ZmodemSession::takesClosingByte(char c)
{
    // The high bit is ignored, so a line feed sent as 0x8a is recognised as 0x0a.
    const char low = char(c & 0x7f);
    return low == '\r' || low == '\n' || low == 0x11;
}

void ZmodemSession::startClosing()
{
    m_closing = true;
    m_silentMs = 0;
}
