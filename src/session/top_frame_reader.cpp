/*
 * Turns chunks of top's output, cut at any byte, into lines and gathers the lines into frames.
 * Overflow is final: both buffers are emptied and later calls to feed() take nothing and return
 * false, but the latest complete frame stays readable.
 */
#include "session/top_frame_reader.h"

TopFrameReader::TopFrameReader(qsizetype maxFrame)
    : m_maxFrame(maxFrame)
{}

bool TopFrameReader::feed(QByteArrayView data)
{
    bool completed = false;
    while (!m_overflowed && !data.isEmpty()) {
        const qsizetype end = data.indexOf('\n');
        if (end < 0) {
            m_partialLine.append(data);
            // Counts the unfinished line too, so output without a newline cannot grow past the
            // limit.
            if (m_frame.size() + m_partialLine.size() > m_maxFrame)
                m_overflowed = true;
            break;
        }
        if (m_partialLine.isEmpty()) {
            takeLine(data.first(end + 1), completed);
        } else {
            m_partialLine.append(data.first(end + 1));
            const QByteArray line = std::exchange(m_partialLine, {});
            takeLine(line, completed);
        }
        data = data.sliced(end + 1);
    }
    if (m_overflowed) {
        m_partialLine.clear();
        m_frame.clear();
    }
    // One chunk may complete several frames: the result is still a single true, and only the last
    // of them is kept.
    return completed;
}

void TopFrameReader::takeLine(QByteArrayView line, bool &completed)
{
    if (line.startsWith("top - ")) {
        // A frame cut short (no second empty line) still holds what top
        // printed of it; the header is where top starts the next one.
        if (m_inFrame && !m_frame.isEmpty())
            completeFrame(completed);
        m_inFrame = true;
        m_emptyLines = 0;
    }
    if (!m_inFrame)
        return;
    m_frame.append(line);
    if (m_frame.size() > m_maxFrame) {
        m_overflowed = true;
        return;
    }
    const bool empty = line == "\n" || line == "\r\n";
    // The two empty lines need not be adjacent; the count restarts at each header.
    if (empty && ++m_emptyLines == 2)
        completeFrame(completed);
}

void TopFrameReader::completeFrame(bool &completed)
{
    m_latest = std::exchange(m_frame, {});
    m_inFrame = false;
    m_emptyLines = 0;
    ++m_framesCompleted;
    completed = true;
}
