#include "zmodem/zmodem_crc.h"

#include <array>

namespace zmodem {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrc16Table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = std::uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> makeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

} // namespace

std::uint16_t crc16Byte(std::uint16_t crc, std::uint8_t byte)
{
    return std::uint16_t((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xff]);
}

std::uint16_t crc16(QByteArrayView bytes, std::uint16_t crc)
{
    for (char c : bytes)
        crc = crc16Byte(crc, std::uint8_t(c));
    return crc;
}

std::uint32_t crc32Byte(std::uint32_t running, std::uint8_t byte)
{
    return kCrc32Table[(running ^ byte) & 0xff] ^ (running >> 8);
}

std::uint32_t crc32Update(std::uint32_t running, QByteArrayView bytes)
{
    for (char c : bytes)
        running = crc32Byte(running, std::uint8_t(c));
    return running;
}

std::uint32_t crc32(QByteArrayView bytes)
{
    return ~crc32Update(0xFFFFFFFFu, bytes);
}

} // namespace zmodem
