#pragma once

#include "zmodem/zmodem_file_info.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>

// One file the remote side offers: its description and the two answers.
// The multiplexer owns it; it goes away with the exchange.
class ZmodemIncomingFile : public QObject
{
    Q_OBJECT
public:
    // Gets the file's bytes in order; false when they cannot be stored.
    using Sink = std::function<bool(QByteArrayView bytes)>;
    using Answer = std::function<void(std::optional<qint64> acceptFrom)>;

    ZmodemIncomingFile(ZmodemFileInfo info, Answer answer, QObject *parent);

    const ZmodemFileInfo &info() const { return m_info; }
    // Takes the file from offset on; the bytes go to sink.
    void accept(qint64 offset, Sink sink);
    void skip();
    bool answered() const { return m_answered; }

    // Called by the multiplexer.
    bool deliver(QByteArrayView bytes) { return m_sink ? m_sink(bytes) : true; }
    void complete(bool ok, const QString &error);
    bool done() const { return m_done; }

signals:
    // The whole file arrived (true) or the exchange broke off.
    void finished(bool ok, const QString &error);

private:
    ZmodemFileInfo m_info;
    Answer m_answer;
    Sink m_sink;
    bool m_answered = false;
    bool m_done = false;
};
