// libFuzzer target for the transfer engine's frame parser: the decoder alone
// (in header and in sub-packet mode), and a receiver and a sender fed the
// input as if the peer had sent it, cut into reads of varying size. Any
// crash, overflow, leak or undefined behaviour is a failure, and so is a
// sub-packet longer than the decoder allows or a read outside the file.
#include "zmodem/zmodem_decoder.h"
#include "zmodem/zmodem_receiver.h"
#include "zmodem/zmodem_sender.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void decodeOnly(QByteArrayView input, qsizetype step, bool subPackets, bool crc32)
{
    ZmodemDecoder decoder;
    if (subPackets)
        decoder.expectSubPackets(crc32);
    for (qsizetype at = 0; at < input.size(); at += step) {
        const QByteArrayView chunk = input.sliced(at, qMin(step, input.size() - at));
        qsizetype pos = 0;
        while (pos < chunk.size()) {
            const ZmodemDecoder::Event event = decoder.next(chunk, pos);
            if (event.kind == ZmodemDecoder::Event::Kind::None)
                break;
            if (event.data.size() > zmodem::kMaxSubPacket)
                std::abort();
            if (event.kind == ZmodemDecoder::Event::Kind::Header &&
                (event.header.type == zmodem::FrameType::Data ||
                 event.header.type == zmodem::FrameType::File))
                decoder.expectSubPackets(event.format == zmodem::HeaderFormat::Bin32);
        }
    }
}

void feedSession(ZmodemSession &session, QByteArrayView input, qsizetype step)
{
    for (qsizetype at = 0; at < input.size() && session.running(); at += step) {
        const QByteArrayView chunk = input.sliced(at, qMin(step, input.size() - at));
        const qsizetype taken = session.feed(chunk);
        if (taken < 0 || taken > chunk.size())
            std::abort();
        session.tick(int(step * 37 % 4000));
        (void)session.takeOutput();
    }
}

void asReceiver(QByteArrayView input, qsizetype step, bool acceptLate)
{
    qint64 stored = 0;
    ZmodemReceiver *self = nullptr;
    ZmodemReceiver::Handlers handlers;
    handlers.fileOffered = [&](const ZmodemFileInfo &info) {
        if (acceptLate && info.length)
            self->acceptFile(*info.length / 2);
        else
            self->acceptFile(0);
    };
    handlers.data = [&](QByteArrayView bytes) {
        stored += bytes.size();
        return true;
    };
    handlers.fileCompleted = [&] { stored = 0; };
    ZmodemReceiver receiver(handlers);
    self = &receiver;
    feedSession(receiver, input, step);
}

void asSender(QByteArrayView input, qsizetype step)
{
    static const QByteArray file(5000, 'x');
    ZmodemSender *self = nullptr;
    int offers = 0;
    ZmodemSender::Handlers handlers;
    handlers.readyForFile = [&] {
        if (offers++ > 2) {
            self->finishSession();
            return;
        }
        ZmodemFileInfo info;
        info.pathName = "f";
        info.length = file.size();
        self->offerFile(info);
    };
    handlers.read = [&](qint64 offset, qint64 max) -> std::optional<QByteArray> {
        if (offset < 0 || max <= 0 || offset > file.size())
            std::abort();
        return file.mid(offset, max);
    };
    ZmodemSender sender(handlers);
    self = &sender;
    sender.setBlockSize(256);
    for (qsizetype at = 0; at < input.size() && sender.running(); at += step) {
        const QByteArrayView chunk = input.sliced(at, qMin(step, input.size() - at));
        sender.feed(chunk);
        sender.pump(4096);
        sender.tick(1000);
        (void)sender.takeOutput();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    // The first byte picks the side, the second how the stream is cut.
    const qsizetype step = qsizetype(data[1] % 97) + 1;
    switch (data[0] % 5) {
    case 0:
        decodeOnly(input, step, false, false);
        break;
    case 1:
        decodeOnly(input, step, true, (data[0] & 0x80) != 0);
        break;
    case 2:
        asReceiver(input, step, false);
        break;
    case 3:
        asReceiver(input, step, true);
        break;
    default:
        asSender(input, step);
        break;
    }
    return 0;
}
