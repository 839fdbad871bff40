/*
 * Builds the bytes one side sends: headers in hex or binary, and data sub-packets, each closed by
 * a CRC over the unescaped bytes. Binary headers and sub-packets go through an Escaper, which
 * remembers the last byte it was given from one call to the next, so calls sharing one must follow
 * the order of the stream. Hex headers bypass it.
 */
#include "zmodem/zmodem_frame.h"

#include "zmodem/zmodem_crc.h"

namespace zmodem {

Header Header::withPosition(FrameType type, std::uint32_t position)
{
    Header h;
    h.type = type;
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01, which position() puts
    // together again.
    for (int i = 0; i < 4; ++i)
        h.bytes[i] = std::uint8_t(position >> (8 * i));
    return h;
}

Header Header::withFlags(FrameType type, std::uint8_t f0, std::uint8_t f1, std::uint8_t f2,
                         std::uint8_t f3)
{
    Header h;
    h.type = type;
    // Flags lie in the reverse order of position bytes, so f0 lands in bytes[3], where f0() reads
    // it.
    h.bytes = {f3, f2, f1, f0};
    return h;
}

std::uint32_t Header::position() const
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

Escaper::Escaper(bool escapeControl)
    : m_escapeControl(escapeControl)
{
    for (int c = 0; c < 256; ++c) {
        // Dropping the high bit lets one test cover both forms, such as 0x11 and 0x91.
        const int low = c & 0x7f;
        bool escape = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
        if (escapeControl && (low < 0x20 || low == 0x7f))
            escape = true;
        m_escape[c] = escape;
    }
}

void Escaper::appendByte(QByteArray &out, std::uint8_t byte)
{
    // m_last is the byte before escaping, and it outlives the call, so an '@' that ends one append
    // still affects a CR that begins the next.
    const bool crAfterAt = (byte & 0x7f) == '\r' && (m_last & 0x7f) == '@';
    if (m_escape[byte] || crAfterAt) {
        out.append(kDle);
        // These two have codes of their own; other bytes flip bit 6, so 0x18 goes out as 0x58.
        if (byte == 0x7f)
            out.append(kRub0);
        else if (byte == 0xff)
            out.append(kRub1);
        else
            out.append(char(byte ^ 0x40));
    } else {
        out.append(char(byte));
    }
    m_last = byte;
}

void Escaper::append(QByteArray &out, QByteArrayView bytes)
{
    // Room for about one escape in sixteen bytes: 1024 bytes reserve 72 extra. More escapes only
    // make the array grow again.
    out.reserve(out.size() + bytes.size() + bytes.size() / 16 + 8);
    // Runs of bytes that need no escape go out in one append: most of a
    // file is such runs, and a byte-wise append was the sender's hot loop.
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        const char *const run = p;
        std::uint8_t last = m_last;
        while (p < end) {
            const auto b = std::uint8_t(*p);
            if (m_escape[b] || ((b & 0x7f) == '\r' && (last & 0x7f) == '@'))
                break;
            last = b;
            ++p;
        }
        // m_last must catch up with the run before appendByte is called, which decides from it
        // whether a CR needs its escape.
        if (p > run) {
            out.append(run, p - run);
            m_last = last;
        }
        if (p < end)
            appendByte(out, std::uint8_t(*p++));
    }
}

namespace {

void appendHex(QByteArray &out, std::uint8_t byte)
{
    static const char digits[] = "0123456789abcdef";
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0xf]);
}

} // namespace

QByteArray encodeHexHeader(const Header &header)
{
    QByteArray out;
    out.append(kPad).append(kPad).append(kDle).append(kHexHeader);
    // The CRC is taken over the type and the four raw bytes, not over their hex digits.
    std::uint16_t crc = crc16Byte(0, std::uint8_t(header.type));
    appendHex(out, std::uint8_t(header.type));
    for (std::uint8_t b : header.bytes) {
        appendHex(out, b);
        crc = crc16Byte(crc, b);
    }
    appendHex(out, std::uint8_t(crc >> 8));
    appendHex(out, std::uint8_t(crc));
    out.append('\r').append(char(0x8a));
    // XON undoes a stray XOFF on the line, except after the frames that end
    // the exchange, where it would reach the shell.
    if (header.type != FrameType::Fin && header.type != FrameType::Ack)
        out.append(char(0x11));
    return out;
}

QByteArray encodeBinaryHeader(const Header &header, bool crc32Check, Escaper &escaper)
{
    QByteArray out;
    out.append(kPad).append(kDle).append(crc32Check ? kBin32Header : kBin16Header);
    QByteArray raw;
    raw.append(char(header.type));
    for (std::uint8_t b : header.bytes)
        raw.append(char(b));
    // The type and header bytes are escaped together, but the CRC below is computed from raw,
    // before escaping.
    escaper.append(out, raw);
    if (crc32Check) {
        const std::uint32_t crc = crc32(raw);
        // The 32-bit CRC goes out low byte first, the 16-bit one high byte first.
        for (int i = 0; i < 4; ++i)
            escaper.appendByte(out, std::uint8_t(crc >> (8 * i)));
    } else {
        const std::uint16_t crc = crc16(raw);
        escaper.appendByte(out, std::uint8_t(crc >> 8));
        escaper.appendByte(out, std::uint8_t(crc));
    }
    return out;
}

void appendSubPacket(QByteArray &out, QByteArrayView data, SubPacketEnd end, bool crc32Check,
                     Escaper &escaper)
{
    escaper.append(out, data);
    // Written past the escaper, which would otherwise escape this ZDLE and spoil the end mark.
    out.append(kDle).append(char(end));
    if (crc32Check) {
        std::uint32_t running = crc32Update(0xFFFFFFFFu, data);
        // The end byte counts towards the CRC too, so the register is inverted only after it has
        // been added.
        running = crc32Byte(running, std::uint8_t(end));
        const std::uint32_t crc = ~running;
        for (int i = 0; i < 4; ++i)
            escaper.appendByte(out, std::uint8_t(crc >> (8 * i)));
    } else {
        std::uint16_t crc = crc16(data);
        crc = crc16Byte(crc, std::uint8_t(end));
        escaper.appendByte(out, std::uint8_t(crc >> 8));
        escaper.appendByte(out, std::uint8_t(crc));
    }
}

QByteArray cancelSequence()
{
    return QByteArray(8, kDle) + QByteArray(8, '\b');
}

} // namespace zmodem
