#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

// The wire vocabulary of the transfer protocol and the encoder of headers and
// data sub-packets. Pure byte work: no I/O, no state beyond the escape rules.
namespace zmodem {

inline constexpr char kPad = '*';
inline constexpr char kDle = 0x18; // also CAN: five in a row cancel a session
inline constexpr char kHexHeader = 'B';
inline constexpr char kBin16Header = 'A';
inline constexpr char kBin32Header = 'C';

enum class FrameType : std::uint8_t
{
    RQInit = 0,
    RInit = 1,
    SInit = 2,
    Ack = 3,
    File = 4,
    Skip = 5,
    Nak = 6,
    Abort = 7,
    Fin = 8,
    RPos = 9,
    Data = 10,
    Eof = 11,
    FErr = 12,
    Crc = 13,
    Challenge = 14,
    Compl = 15,
    Can = 16,
    FreeCnt = 17,
    Command = 18,
    StdErr = 19,
};

// How a data sub-packet ends, and so what follows it.
enum class SubPacketEnd : char
{
    CrcE = 'h', // frame ends, a header follows, no answer expected
    CrcG = 'i', // frame goes on, no answer expected
    CrcQ = 'j', // frame goes on, the receiver answers ZACK
    CrcW = 'k', // frame ends, the receiver answers ZACK
};

inline constexpr char kRub0 = 'l'; // escaped 0x7f
inline constexpr char kRub1 = 'm'; // escaped 0xff

// Receiver capability bits (ZF0 of ZRINIT).
inline constexpr std::uint8_t kCanFullDuplex = 0x01;
inline constexpr std::uint8_t kCanOverlapIo = 0x02;
inline constexpr std::uint8_t kCanFc32 = 0x20;
inline constexpr std::uint8_t kEscapeControl = 0x40;
inline constexpr std::uint8_t kEscape8 = 0x80;
// Sender flags (ZF0 of ZSINIT).
inline constexpr std::uint8_t kSenderEscapeControl = 0x40;
// ZF0 of ZFILE: binary, no conversion.
inline constexpr std::uint8_t kConvBinary = 1;

// The longest data sub-packet accepted; larger ones are damage.
inline constexpr int kMaxSubPacket = 8192;

enum class HeaderFormat
{
    Hex,
    Bin16,
    Bin32
};

struct Header
{
    FrameType type = FrameType::RQInit;
    // As on the wire: P0..P3 (position, least significant first), which are
    // also F3..F0 (flags).
    std::array<std::uint8_t, 4> bytes{};

    static Header withPosition(FrameType type, std::uint32_t position);
    static Header withFlags(FrameType type, std::uint8_t f0, std::uint8_t f1 = 0,
                            std::uint8_t f2 = 0, std::uint8_t f3 = 0);
    std::uint32_t position() const;
    std::uint8_t f0() const { return bytes[3]; }
    std::uint8_t f1() const { return bytes[2]; }
    friend bool operator==(const Header &, const Header &) = default;
};

// ZDLE escaping as the peer asked for it. Always escaped: ZDLE, XON, XOFF
// and DLE (with and without the high bit) and CR after '@'; with
// escapeControl every control character (0x00-0x1f, 0x7f and their high-bit
// forms).
class Escaper
{
public:
    explicit Escaper(bool escapeControl = false);
    bool escapeControl() const { return m_escapeControl; }
    void append(QByteArray &out, QByteArrayView bytes);
    void appendByte(QByteArray &out, std::uint8_t byte);

private:
    bool m_escapeControl;
    std::array<bool, 256> m_escape{};
    std::uint8_t m_last = 0;
};

QByteArray encodeHexHeader(const Header &header);
QByteArray encodeBinaryHeader(const Header &header, bool crc32, Escaper &escaper);
// One data sub-packet: the escaped bytes, ZDLE, the end, the escaped CRC.
void appendSubPacket(QByteArray &out, QByteArrayView data, SubPacketEnd end, bool crc32,
                     Escaper &escaper);

// What a side sends to cancel the session: eight CAN, then as many
// backspaces to wipe them from a line editor that saw them.
QByteArray cancelSequence();

} // namespace zmodem
