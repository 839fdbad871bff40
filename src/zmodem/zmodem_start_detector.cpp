#include "zmodem/zmodem_start_detector.h"

namespace {

constexpr char kPrefix[] = "**\x18"
                           "B0";
constexpr qsizetype kPrefixLength = 5;

} // namespace

ZmodemStartDetector::Result ZmodemStartDetector::scan(QByteArrayView bytes)
{
    QByteArray data = m_held;
    m_held.clear();
    data.append(bytes.data(), bytes.size());
    Result result;
    const QByteArrayView prefix(kPrefix, kPrefixLength);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = data.indexOf(prefix, from);
        if (at < 0)
            break;
        if (at + kPrefixLength >= data.size()) {
            // The kind byte has not arrived yet.
            result.before = data.left(at);
            m_held = data.mid(at);
            return result;
        }
        const char kind = data[at + kPrefixLength];
        if (kind == '0' || kind == '1') {
            result.before = data.left(at);
            result.start = kind == '0' ? Start::Sender : Start::Receiver;
            result.from = data.mid(at);
            return result;
        }
        from = at + 1;
    }
    // A tail that could grow into the sequence waits for the next read.
    qsizetype keep = 0;
    for (qsizetype n = qMin<qsizetype>(kPrefixLength - 1, data.size()); n > 0; --n) {
        if (QByteArrayView(data).last(n) == prefix.first(n)) {
            keep = n;
            break;
        }
    }
    result.before = data.left(data.size() - keep);
    m_held = data.right(keep);
    return result;
}

QByteArray ZmodemStartDetector::flushHeld()
{
    QByteArray held;
    held.swap(m_held);
    return held;
}
