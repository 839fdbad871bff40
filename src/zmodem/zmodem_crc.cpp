/*
 * Computes both checks by lookup in tables built at compile time. CRC-16 takes one byte per step;
 * CRC-32 folds in eight at a time and finishes the rest singly. The byte and block functions work
 * on the same running value, so a caller can check a block and then add a single byte such as an
 * end mark.
 */
#include "zmodem/zmodem_crc.h"

#include <array>

namespace zmodem {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrc16Table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = std::uint16_t(i << 8);
        // Bits leave at the top: for i = 1, seven plain shifts give 0x8000 and the eighth folds in
        // the polynomial, so entry 1 is 0x1021.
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
        // Bits leave at the bottom here: i = 0x80 becomes 1 after seven shifts and ends as
        // 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

// Eight tables, each the first advanced by one more zero byte, so eight
// input bytes are folded in per step (the check was the sender's hot spot).
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeCrc32Slices()
{
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = makeCrc32Table();
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint32_t prev = slices[k - 1][i];
            slices[k][i] = (prev >> 8) ^ slices[0][prev & 0xff];
        }
    return slices;
}

constexpr auto kCrc32Slices = makeCrc32Slices();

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
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    qsizetype n = bytes.size();
    const auto &t = kCrc32Slices;
    for (; n >= 8; n -= 8, p += 8) {
        // The running value overlaps only the first four bytes, joined low byte first whatever the
        // machine's byte order. p[0] has seven more bytes after it in the block and so uses table
        // 7; p[7] has none and uses table 0.
        const std::uint32_t low = running ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                             std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        running = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^
                  t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        running = crc32Byte(running, *p);
    return running;
}

std::uint32_t crc32(QByteArrayView bytes)
{
    // Empty input gives 0, the complement of the untouched start value.
    return ~crc32Update(0xFFFFFFFFu, bytes);
}

} // namespace zmodem
