// libFuzzer target for the terminal model: program output in reads of
// varying size, with window resizes between them, into the model, as a shell tab gets it. A crash,
// an overflow, a leak, undefined behaviour, a hang (libFuzzer's time-out) or the cursor outside the
// screen is a failure.
//
// Input: byte 0 and 1 give the first width and height, byte 2 the text fast
// path (bit 0) and the longest read (the rest, plus one); after that the
// output itself, where 0xf8 (never part of UTF-8) ends a read and the two
// bytes after it give the new width and height.
#include "vt/terminal_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int widthFrom(uint8_t b)
{
    return 1 + b % 160;
}

int heightFrom(uint8_t b)
{
    return 1 + b % 60;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

void checkInvariants(const TerminalModel &m)
{
    const TerminalPoint cursor = m.cursor();
    check(cursor.row >= 0 && cursor.row < m.rows());
    check(cursor.col >= 0 && cursor.col < m.cols());
    for (int r = 0; r < m.rows(); ++r)
        check(int(m.screenRow(r).cells.size()) <= m.cols());
    // Re-wrapping keeps the scroll-back within the width and its capacity.
    check(m.scrollbackCount() <= m.scrollbackCapacity());
    for (int l = 0; l < m.scrollbackCount(); ++l)
        check(int(m.line(l).cells.size()) <= m.cols());
    check(m.title().size() <= 4096);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    TerminalModel m(widthFrom(data[0]), heightFrom(data[1]), 50);
    m.setTextFastPath(data[2] & 1);
    const size_t step = 1 + (data[2] >> 1);
    QByteArray answers;
    m.setOutputHandler([&](const QByteArray &b) { answers += b; });

    size_t pos = 3;
    while (pos < size) {
        size_t end = pos;
        while (end < size && end - pos < step && data[end] != 0xf8)
            ++end;
        m.write(QByteArray(reinterpret_cast<const char *>(data + pos), qsizetype(end - pos)));
        checkInvariants(m);
        pos = end;
        if (pos < size && data[pos] == 0xf8) {
            const uint8_t w = pos + 1 < size ? data[pos + 1] : 0;
            const uint8_t h = pos + 2 < size ? data[pos + 2] : 0;
            m.resize(widthFrom(w), heightFrom(h));
            checkInvariants(m);
            pos += 3;
        }
    }

    // What a view and a copy read.
    (void)m.allText();
    (void)m.takeDamage();
    // What the user sends back: a paste and keys through the modes the
    // output left switched on.
    m.paste(QStringLiteral("echo pasted\x03\n"));
    m.sendKey(TerminalKey::Up);
    m.sendChar('x', TerminalModCtrl);
    m.mouseButton(1, true, TerminalModNone);
    m.write(QByteArray("\x1b[0m\r\nALIVE"));
    checkInvariants(m);
    return 0;
}
