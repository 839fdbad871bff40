#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Finds where a transfer starts in a terminal's output: the hex ZRQINIT of a
// sender ("**" ZDLE "B00") or the hex ZRINIT of a receiver ("**" ZDLE "B01"),
// also when a read ends inside the sequence. Bytes that might begin one are
// held back until the next read (or flushHeld()) tells.
class ZmodemStartDetector
{
public:
    enum class Start
    {
        None,
        Sender,
        Receiver
    };

    struct Result
    {
        QByteArray before; // ordinary output, for the terminal
        Start start = Start::None;
        QByteArray from; // the start sequence and what followed it
    };

    Result scan(const QByteArray &bytes);
    // Gives up the held bytes as ordinary output.
    QByteArray flushHeld();
    bool holding() const { return !m_held.isEmpty(); }

private:
    QByteArray m_held;
};
