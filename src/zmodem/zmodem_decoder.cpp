/*
 * Splits a byte stream into protocol events with a state machine kept wholly in members, so the
 * input may be cut at any byte. next() shows each byte to the cancel counter, then hands it to
 * headerByte() or subPacketByte() by mode, and returns at the first event. After a header that
 * carries data, the caller must call expectSubPackets() before passing on more bytes. Damage in a
 * sub-packet, a cancel, and the end marks CrcE and CrcW lead back to the header search without a
 * call.
 */
#include "zmodem/zmodem_decoder.h"

#include "zmodem/zmodem_crc.h"

using namespace zmodem;

namespace {

// XON and XOFF, with or without the high bit. Unescaped ones are dropped inside binary headers and
// sub-packets, so a sender that means such a byte as data has to escape it.
bool isFlowControl(char c)
{
    const auto b = std::uint8_t(c);
    return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93;
}

int hexValue(char c)
{
    // The high bit is ignored, so 0xB1 reads as the digit 1.
    c = char(c & 0x7f);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isEndMark(char c)
{
    return c == char(SubPacketEnd::CrcE) || c == char(SubPacketEnd::CrcG) ||
           c == char(SubPacketEnd::CrcQ) || c == char(SubPacketEnd::CrcW);
}

// The byte an escape stands for, or -1 for an escape that means nothing.
int unescape(char c)
{
    if (c == kRub0)
        return 0x7f;
    if (c == kRub1)
        return 0xff;
    // Accepts 0x40 to 0x5f and 0xc0 to 0xdf; flipping bit 6 gives back the original, as 0x58
    // becomes 0x18.
    if ((c & 0x60) == 0x40)
        return std::uint8_t(c ^ 0x40);
    return -1;
}

} // namespace

void ZmodemDecoder::expectSubPackets(bool crc32)
{
    // Must be worked out before m_mode changes below. A hex header is reported before its line end
    // is read, so up to two bytes may still come; if headerByte() has already taken one, one is
    // left.
    m_trailBeforeData =
        m_mode == Mode::Header && m_headerState == HeaderState::HexTrail ? 2 - m_trail : 0;
    m_mode = Mode::SubPacket;
    m_dataCrc32 = crc32;
    m_data.clear();
    m_crc.clear();
    m_crcWanted = 0;
    m_escaped = false;
}

// Leaves m_cancelRun alone. Inside a sub-packet the second CAN is already a bad escape and gives
// BadSubPacket, yet the run goes on counting and can still reach Cancel at the fifth.
void ZmodemDecoder::expectHeader()
{
    m_mode = Mode::Header;
    m_headerState = HeaderState::Seek;
    m_raw.clear();
    m_escaped = false;
}

bool ZmodemDecoder::countCancel(char c)
{
    if (c == kDle)
        ++m_cancelRun;
    else
        m_cancelRun = 0;
    return m_cancelRun >= 5;
}

ZmodemDecoder::Event ZmodemDecoder::next(QByteArrayView in, qsizetype &pos)
{
    while (pos < in.size()) {
        const char c = in[pos++];
        // Counted ahead of the state machine, so a cancel is seen in either mode, and the byte
        // that completes the run is not parsed.
        if (countCancel(c)) {
            m_cancelRun = 0;
            expectHeader();
            Event event;
            event.kind = Event::Kind::Cancel;
            return event;
        }
        Event event = m_mode == Mode::Header ? headerByte(c) : subPacketByte(c);
        if (event.kind != Event::Kind::None)
            return event;
    }
    return {};
}

ZmodemDecoder::Event ZmodemDecoder::headerByte(char c)
{
    switch (m_headerState) {
    case HeaderState::HexTrail:
        // CR, LF (often with the high bit) and XON close a hex header.
        if ((c & 0x7f) == '\r' || (c & 0x7f) == '\n' || isFlowControl(c)) {
            // The closing bytes are optional: any other byte ends the trail early and falls
            // through to the search, where it may be the pad of the next header.
            if (++m_trail >= 3)
                m_headerState = HeaderState::Seek;
            return {};
        }
        m_headerState = HeaderState::Seek;
        [[fallthrough]];
    case HeaderState::Seek:
        if (c == kPad)
            m_headerState = HeaderState::Pad;
        return {};
    case HeaderState::Pad:
        // Repeated pads stay in this state, so any number of them may come before the escape byte.
        if (c == kDle)
            m_headerState = HeaderState::Dle;
        else if (c != kPad)
            m_headerState = HeaderState::Seek;
        return {};
    case HeaderState::Dle:
        m_raw.clear();
        m_escaped = false;
        if (c == kHexHeader) {
            m_format = HeaderFormat::Hex;
            m_headerState = HeaderState::Hex;
        } else if (c == kBin16Header || c == kBin32Header) {
            m_format = c == kBin16Header ? HeaderFormat::Bin16 : HeaderFormat::Bin32;
            m_headerState = HeaderState::Binary;
        } else {
            m_headerState = c == kPad ? HeaderState::Pad : HeaderState::Seek;
        }
        return {};
    case HeaderState::Hex: {
        if (hexValue(c) < 0) {
            // The offending byte may itself be the pad that opens the next header, so it is not
            // thrown away.
            m_headerState = c == kPad ? HeaderState::Pad : HeaderState::Seek;
            Event bad;
            bad.kind = Event::Kind::BadHeader;
            return bad;
        }
        m_raw.append(c);
        // Fourteen digits make seven bytes: the type, four header bytes and a two-byte CRC.
        if (m_raw.size() == 14)
            return finishHexHeader();
        return {};
    }
    case HeaderState::Binary: {
        if (!m_escaped && isFlowControl(c))
            return {};
        // The escape is remembered in a member because the byte it applies to may arrive in a
        // later call.
        if (!m_escaped && c == kDle) {
            m_escaped = true;
            return {};
        }
        int byte = std::uint8_t(c);
        if (m_escaped) {
            m_escaped = false;
            byte = unescape(c);
            if (byte < 0) {
                m_headerState = HeaderState::Seek;
                Event bad;
                bad.kind = Event::Kind::BadHeader;
                return bad;
            }
        }
        m_raw.append(char(byte));
        // Counts decoded bytes: five of type and content, then four or two of CRC.
        const int wanted = m_format == HeaderFormat::Bin32 ? 9 : 7;
        if (m_raw.size() == wanted)
            return finishBinaryHeader();
        return {};
    }
    }
    return {};
}

ZmodemDecoder::Event ZmodemDecoder::finishHexHeader()
{
    QByteArray raw;
    // The high digit comes first, so 1 and 8 give 0x18. Only characters that passed hexValue()
    // were stored, so none yields -1 here.
    for (int i = 0; i < 14; i += 2)
        raw.append(char(hexValue(m_raw[i]) << 4 | hexValue(m_raw[i + 1])));
    Event event;
    const std::uint16_t crc = crc16(QByteArrayView(raw).first(5));
    const std::uint16_t sent = std::uint16_t(std::uint8_t(raw[5]) << 8 | std::uint8_t(raw[6]));
    // Set before the check is judged, so the line end after a damaged header is skipped too.
    // expectSubPackets() also relies on this state and on m_trail.
    m_headerState = HeaderState::HexTrail;
    m_trail = 0;
    if (crc != sent) {
        event.kind = Event::Kind::BadHeader;
        return event;
    }
    event.kind = Event::Kind::Header;
    event.format = HeaderFormat::Hex;
    event.header.type = FrameType(std::uint8_t(raw[0]));
    for (int i = 0; i < 4; ++i)
        event.header.bytes[i] = std::uint8_t(raw[1 + i]);
    return event;
}

ZmodemDecoder::Event ZmodemDecoder::finishBinaryHeader()
{
    m_headerState = HeaderState::Seek;
    Event event;
    const QByteArrayView body = QByteArrayView(m_raw).first(5);
    bool ok;
    if (m_format == HeaderFormat::Bin32) {
        std::uint32_t sent = 0;
        // The CRC-32 arrives low byte first: 01 02 00 00 reads as 0x0201. The CRC-16 below is high
        // byte first.
        for (int i = 0; i < 4; ++i)
            sent |= std::uint32_t(std::uint8_t(m_raw[5 + i])) << (8 * i);
        ok = crc32(body) == sent;
    } else {
        const std::uint16_t sent =
            std::uint16_t(std::uint8_t(m_raw[5]) << 8 | std::uint8_t(m_raw[6]));
        ok = crc16(body) == sent;
    }
    if (!ok) {
        event.kind = Event::Kind::BadHeader;
        return event;
    }
    event.kind = Event::Kind::Header;
    event.format = m_format;
    event.header.type = FrameType(std::uint8_t(m_raw[0]));
    for (int i = 0; i < 4; ++i)
        event.header.bytes[i] = std::uint8_t(m_raw[1 + i]);
    return event;
}

ZmodemDecoder::Event ZmodemDecoder::subPacketByte(char c)
{
    if (!m_escaped && isFlowControl(c))
        return {};
    // Only a line end at the very start is skipped. The first other byte stops the skipping and is
    // handled as data, so later CR and LF bytes are kept.
    if (m_trailBeforeData > 0) {
        --m_trailBeforeData;
        if ((c & 0x7f) == '\r' || (c & 0x7f) == '\n')
            return {};
        m_trailBeforeData = 0;
    }
    if (!m_escaped && c == kDle) {
        m_escaped = true;
        return {};
    }
    auto damaged = [this] {
        expectHeader();
        Event bad;
        bad.kind = Event::Kind::BadSubPacket;
        return bad;
    };
    int byte = std::uint8_t(c);
    if (m_escaped) {
        m_escaped = false;
        // An end mark counts only while data is being read. Once m_crcWanted is set, an escape
        // belongs to a CRC byte and is decoded like one in the data.
        if (m_crcWanted == 0 && isEndMark(c)) {
            m_endMark = c;
            m_crcWanted = m_dataCrc32 ? 4 : 2;
            m_crc.clear();
            return {};
        }
        byte = unescape(c);
        if (byte < 0)
            return damaged();
    }
    if (m_crcWanted > 0) {
        m_crc.append(char(byte));
        if (m_crc.size() == m_crcWanted)
            return finishSubPacket();
        return {};
    }
    // Tested before appending, so m_data never exceeds kMaxSubPacket. A full sub-packet can still
    // be closed, since its end mark and CRC return before this point.
    if (m_data.size() >= kMaxSubPacket)
        return damaged();
    m_data.append(char(byte));
    return {};
}

ZmodemDecoder::Event ZmodemDecoder::finishSubPacket()
{
    bool ok;
    if (m_dataCrc32) {
        std::uint32_t running = crc32Update(0xFFFFFFFFu, m_data);
        // The check covers the end mark as well as the data, though the mark is not stored in
        // m_data.
        running = crc32Byte(running, std::uint8_t(m_endMark));
        std::uint32_t sent = 0;
        for (int i = 0; i < 4; ++i)
            sent |= std::uint32_t(std::uint8_t(m_crc[i])) << (8 * i);
        ok = ~running == sent;
    } else {
        std::uint16_t crc = crc16(m_data);
        crc = crc16Byte(crc, std::uint8_t(m_endMark));
        ok = crc == std::uint16_t(std::uint8_t(m_crc[0]) << 8 | std::uint8_t(m_crc[1]));
    }
    Event event;
    if (!ok) {
        expectHeader();
        event.kind = Event::Kind::BadSubPacket;
        return event;
    }
    event.kind = Event::Kind::SubPacket;
    event.end = SubPacketEnd(m_endMark);
    event.data = std::move(m_data);
    // Readies the buffer and the CRC count for another sub-packet, which may follow without a new
    // call to expectSubPackets().
    m_data = QByteArray();
    m_crcWanted = 0;
    // After the other end marks the mode stays as it is, and the next sub-packet is read with the
    // same CRC width.
    if (event.end == SubPacketEnd::CrcE || event.end == SubPacketEnd::CrcW)
        expectHeader();
    return event;
}
