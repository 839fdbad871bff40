#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts the output of the monitor's server-side loop into its pieces as it
// arrives. The loop frames everything between marker lines that start with a
// token chosen per run, so no command output can pass for a marker:
//
//   <token> H                 the loop runs and waits for its first cycle
//   <token> B <name>          a command's output follows
//   <output>\n<token> E <name> <exit status>
//   <token> C                 the cycle is complete
//
// The newline before an end marker is the loop's own, not the command's. A
// block is bounded: one that outgrows the limit ends the stream (the caller
// drops the channel, which also stops the command that floods it).
class MonitorStreamSplitter
{
public:
    struct Event
    {
        enum class Kind
        {
            Hello,
            Block,
            CycleEnd,
            Overflow
        };
        Kind kind = Kind::Hello;
        QByteArray name;
        QByteArray output;
        int exitStatus = 0;
    };

    MonitorStreamSplitter(QByteArray token, qsizetype maxBlock);

    // Everything complete in what has arrived so far, in order. After an
    // overflow nothing more is reported.
    QList<Event> feed(QByteArrayView data);

    // Bytes held for an unfinished line or block.
    qsizetype pendingBytes() const { return m_buffer.size(); }

private:
    bool takeMarkerLine(QList<Event> &events);
    bool takeBlockEnd(QList<Event> &events);

    QByteArray m_token;
    QByteArray m_endTag;
    qsizetype m_maxBlock;
    QByteArray m_buffer;
    QByteArray m_blockName;
    bool m_inBlock = false;
    bool m_overflowed = false;
    // Where the search for the end marker resumes in m_buffer.
    qsizetype m_searchFrom = 0;
};
