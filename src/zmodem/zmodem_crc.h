#pragma once

#include <QByteArrayView>
#include <cstdint>

// The two frame checks of the transfer protocol: CRC-16 (polynomial 0x1021,
// initial 0, sent most significant byte first) and CRC-32 (the reflected
// 0xEDB88320 of Ethernet, sent least significant byte first).
namespace zmodem {

std::uint16_t crc16(QByteArrayView bytes, std::uint16_t crc = 0);
std::uint16_t crc16Byte(std::uint16_t crc, std::uint8_t byte);

// crc32 continues from a running value that starts at 0xFFFFFFFF; the value
// on the wire is the complement of the final running value.
std::uint32_t crc32Update(std::uint32_t running, QByteArrayView bytes);
std::uint32_t crc32Byte(std::uint32_t running, std::uint8_t byte);
std::uint32_t crc32(QByteArrayView bytes);

} // namespace zmodem
