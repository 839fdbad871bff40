#include "zmodem/zmodem_mux.h"

ZmodemMux::ZmodemMux(Sink shellInput, QObject *parent)
    : QObject(parent)
    , m_shellInput(std::move(shellInput))
{}

void ZmodemMux::shellOutput(const QByteArray &bytes)
{
    if (m_terminalInput)
        m_terminalInput(bytes);
}

void ZmodemMux::terminalWrite(const QString &text)
{
    terminalWrite(text.toUtf8());
}

void ZmodemMux::terminalWrite(const QByteArray &bytes)
{
    if (m_transferActive || !m_shellInput)
        return;
    m_shellInput(bytes);
}
