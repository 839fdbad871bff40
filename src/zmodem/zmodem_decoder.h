#pragma once

#include "zmodem/zmodem_frame.h"

#include <QByteArray>
#include <QByteArrayView>

// Turns the incoming byte stream into headers and data sub-packets, one
// event at a time, across arbitrary read boundaries. Damage is reported, not
// thrown: a header or sub-packet whose check fails is an event of its own so
// the engine can ask for a resend. Noise between frames is skipped; five CAN
// in a row are the peer's cancel.
class ZmodemDecoder
{
public:
    struct Event
    {
        enum class Kind
        {
            None,
            Header,
            BadHeader,
            SubPacket,
            BadSubPacket,
            Cancel
        };
        Kind kind = Kind::None;
        zmodem::Header header;
        zmodem::HeaderFormat format = zmodem::HeaderFormat::Hex;
        QByteArray data;
        zmodem::SubPacketEnd end = zmodem::SubPacketEnd::CrcE;
    };

    // After a header that carries data: the next bytes are sub-packets
    // checked with CRC-32 or CRC-16 (that of the header before them).
    void expectSubPackets(bool crc32);
    void expectHeader();
    bool expectingSubPackets() const { return m_mode == Mode::SubPacket; }

    // Consumes bytes of in from pos on until one event is complete (pos then
    // points after it) or the input ends (Kind::None, pos == in.size()).
    Event next(QByteArrayView in, qsizetype &pos);

private:
    enum class Mode
    {
        Header,
        SubPacket
    };
    enum class HeaderState
    {
        Seek,
        Pad,
        Dle,
        Hex,
        Binary,
        HexTrail
    };

    bool countCancel(char c);
    Event headerByte(char c);
    Event subPacketByte(char c);
    Event finishBinaryHeader();
    Event finishHexHeader();
    Event finishSubPacket();

    Mode m_mode = Mode::Header;
    HeaderState m_headerState = HeaderState::Seek;
    zmodem::HeaderFormat m_format = zmodem::HeaderFormat::Hex;
    QByteArray m_raw;
    bool m_escaped = false;
    int m_trail = 0;
    // The CR and LF that close a hex header still to come before the
    // sub-packet that follows it.
    int m_trailBeforeData = 0;
    int m_cancelRun = 0;
    bool m_dataCrc32 = false;
    QByteArray m_data;
    int m_crcWanted = 0; // CRC bytes still to read after the end mark
    QByteArray m_crc;
    char m_endMark = 0;
};
