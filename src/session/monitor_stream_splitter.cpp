/*
 * Cuts a byte stream into events in two alternating steps: outside a block it reads whole lines
 * and looks for markers, inside one it searches for the end tag. feed appends the new bytes and
 * repeats the step for the current state until data runs out, so a marker split across calls is
 * found once its rest arrives. Both steps take what they have used off the front of m_buffer. An
 * overflow is final.
 */
#include "session/monitor_stream_splitter.h"

#include <algorithm>

namespace {
// Lines between blocks are markers; anything else there (a login script's
// greeting) is skipped, but never held without bound.
constexpr qsizetype kMaxStrayLine = 4096;
} // namespace

// m_endTag is built from m_token, not from the moved parameter, so m_token has to stay declared
// before it.
MonitorStreamSplitter::MonitorStreamSplitter(QByteArray token, qsizetype maxBlock)
    : m_token(std::move(token))
    , m_endTag('\n' + m_token + " E ")
    , m_maxBlock(maxBlock)
{}

QList<MonitorStreamSplitter::Event> MonitorStreamSplitter::feed(QByteArrayView data)
{
    QList<Event> events;
    if (m_overflowed)
        return events;
    m_buffer.append(data);
    while (m_inBlock ? takeBlockEnd(events) : takeMarkerLine(events)) {
    }
    return events;
}

bool MonitorStreamSplitter::takeMarkerLine(QList<Event> &events)
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0) {
        if (m_buffer.size() > kMaxStrayLine)
            m_buffer.clear();
        return false;
    }
    const QByteArrayView line = QByteArrayView(m_buffer).first(end);
    if (line.size() > m_token.size() && line.startsWith(m_token) && line[m_token.size()] == ' ') {
        const QByteArrayView rest = line.sliced(m_token.size() + 1);
        if (rest == "H") {
            events.append(Event{Event::Kind::Hello, {}, {}, 0});
        } else if (rest == "C") {
            events.append(Event{Event::Kind::CycleEnd, {}, {}, 0});
        } else if (rest.startsWith("B ")) {
            // Copied, because the view points into m_buffer, which is cut below.
            m_blockName = rest.sliced(2).toByteArray();
            m_inBlock = true;
            m_searchFrom = 0;
        }
    }
    m_buffer.remove(0, end + 1);
    return true;
}

bool MonitorStreamSplitter::takeBlockEnd(QList<Event> &events)
{
    const qsizetype tag = m_buffer.indexOf(m_endTag, m_searchFrom);
    if (tag < 0 || tag > m_maxBlock) {
        // A block of exactly the limit still fits, as room for its end tag is allowed on top.
        if (m_buffer.size() > m_maxBlock + m_endTag.size() || tag > m_maxBlock) {
            m_overflowed = true;
            m_buffer.clear();
            m_buffer.squeeze();
            events.append(Event{Event::Kind::Overflow, m_blockName, {}, 0});
            return false;
        }
        // The last bytes may be the start of a tag: with 100 bytes held and a tag of 10, the next
        // search begins at 91.
        m_searchFrom = std::max<qsizetype>(0, m_buffer.size() - m_endTag.size() + 1);
        return false;
    }
    const qsizetype tailStart = tag + m_endTag.size();
    const qsizetype lineEnd = m_buffer.indexOf('\n', tailStart);
    if (lineEnd < 0) {
        // The rest of the end marker is still on its way.
        m_searchFrom = tag;
        return false;
    }
    const QByteArrayView tail = QByteArrayView(m_buffer).sliced(tailStart, lineEnd - tailStart);
    const qsizetype space = tail.lastIndexOf(' ');
    Event block{Event::Kind::Block, m_blockName, m_buffer.first(tag), 0};
    bool ok = false;
    // A status that is missing or no number is reported as -1.
    block.exitStatus = space < 0 ? -1 : tail.sliced(space + 1).toInt(&ok);
    if (!ok)
        block.exitStatus = -1;
    events.append(std::move(block));
    m_buffer.remove(0, lineEnd + 1);
    m_inBlock = false;
    m_searchFrom = 0;
    return true;
}
