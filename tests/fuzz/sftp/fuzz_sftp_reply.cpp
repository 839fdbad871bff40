// libFuzzer target for the SFTP reply parser: the framing reader fed in
// pieces, every framed body decoded, and the raw input decoded as a body.
// Any crash, overflow or leak found by AddressSanitizer is a failure.
#include "ssh/sftp_packet.h"
#include "ssh/sftp_packet_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    (void)SftpPacket::decode(input);
    qsizetype used = 0;
    (void)SftpPacket::decodeAttributes(input, &used);

    // The first byte chooses how the stream is cut, so the reader sees
    // packets split across feeds as they arrive from a channel.
    const qsizetype step = size > 0 ? qsizetype(data[0] % 61) + 1 : 1;
    SftpPacketReader reader;
    for (qsizetype pos = 0; pos < input.size(); pos += step) {
        reader.feed(input.mid(pos, step));
        for (;;) {
            auto next = reader.next();
            if (!next.ok() || !next->has_value()) {
                break;
            }
            auto reply = SftpPacket::decode(**next);
            if (reply.ok()) {
                for (const auto &entry : reply->entries) {
                    (void)entry.isDirectory();
                }
            }
        }
        if (!reader.next().ok()) {
            break;
        }
    }
    return 0;
}
