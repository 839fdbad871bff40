#include "zmodem/zmodem_start_detector.h"

#include <cstring>
#include <utility>

namespace {

constexpr char kPrefix[] = "**\x18"
                           "B0";
constexpr qsizetype kPrefixLength = 5;

// The first whole prefix at or after `from`. Its first byte is rare in
// ordinary output, so memchr skips most of a read at memory speed.
qsizetype findPrefix(const QByteArray &data, qsizetype from)
{
    const char *const begin = data.constData();
    const char *const end = begin + data.size();
    const char *p = begin + from;
    while (end - p >= kPrefixLength) {
        p = static_cast<const char *>(
            std::memchr(p, kPrefix[0], size_t(end - p - kPrefixLength + 1)));
        if (!p)
            return -1;
        if (std::memcmp(p + 1, kPrefix + 1, kPrefixLength - 1) == 0)
            return p - begin;
        ++p;
    }
    return -1;
}

} // namespace

ZmodemStartDetector::Result ZmodemStartDetector::scan(const QByteArray &bytes)
{
    // Usually nothing is held and nothing found: the read goes on to the
    // terminal as it came, shared rather than copied.
    QByteArray data = bytes;
    if (!m_held.isEmpty()) {
        data = std::exchange(m_held, {});
        data.append(bytes);
    }
    Result result;
    const QByteArrayView prefix(kPrefix, kPrefixLength);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = findPrefix(data, from);
        if (at < 0)
            break;
        if (at + kPrefixLength >= data.size()) {
            // The kind byte has not arrived yet.
            result.before = data.left(at);
            m_held = data.mid(at);
            return result;
        }
        const char kind = data.at(at + kPrefixLength);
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
