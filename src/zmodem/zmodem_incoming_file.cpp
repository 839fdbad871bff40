/*
 * Carries one offered file from its answer to its end: the first accept or skip counts, later ones
 * do nothing, and finished is emitted at most once.
 */
#include "zmodem/zmodem_incoming_file.h"

ZmodemIncomingFile::ZmodemIncomingFile(ZmodemFileInfo info, Answer answer, QObject *parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_answer(std::move(answer))
{}

void ZmodemIncomingFile::accept(qint64 offset, Sink sink)
{
    if (m_answered)
        return;
    m_answered = true;
    // Stored before the answer goes out, because deliver drops bytes and still returns true
    // without a sink.
    m_sink = std::move(sink);
    if (m_answer)
        m_answer(offset);
}

void ZmodemIncomingFile::skip()
{
    if (m_answered)
        return;
    m_answered = true;
    if (m_answer)
        m_answer(std::nullopt);
    complete(false, QStringLiteral("skipped"));
}

void ZmodemIncomingFile::complete(bool ok, const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    emit finished(ok, error);
}
