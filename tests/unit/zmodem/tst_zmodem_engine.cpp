// The transfer engine over bytes alone: headers, escaping, sub-packets, and
// a sender and a receiver wired back to back with damage put on the line.
#include "zmodem/zmodem_crc.h"
#include "zmodem/zmodem_decoder.h"
#include "zmodem/zmodem_frame.h"
#include "zmodem/zmodem_receiver.h"
#include "zmodem/zmodem_sender.h"

#include <QRandomGenerator>
#include <QTest>
#include <functional>

using namespace zmodem;
using Kind = ZmodemDecoder::Event::Kind;

// These make the three types usable as columns of the data-driven tests, where addColumn and
// QFETCH look a value up by its meta type. The macro has to stay at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(zmodem::Header)
Q_DECLARE_METATYPE(zmodem::HeaderFormat)
Q_DECLARE_METATYPE(zmodem::SubPacketEnd)

namespace {

// The same seed gives the same bytes on every run, so a failing test fails again on the same data.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // The array starts uninitialised, so the loop has to write every byte before anyone reads it.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Each call makes its own Escaper. The escaper remembers the byte before, for CR after '@', and a
// fresh one keeps an earlier header from changing how this one is written. The hex form takes no
// escaper, so escapeControl has no effect on it.
QByteArray encode(const Header &header, HeaderFormat format, bool escapeControl = false)
{
    Escaper escaper(escapeControl);
    if (format == HeaderFormat::Hex)
        return encodeHexHeader(header);
    return encodeBinaryHeader(header, format == HeaderFormat::Bin32, escaper);
}

// Every event the bytes make, fed one byte at a time so no read boundary
// is special; after a data-carrying header the sub-packets' check is that
// of the header.
QList<ZmodemDecoder::Event> decodeAll(QByteArrayView bytes, bool bytewise = true)
{
    // One decoder serves all chunks, so a header or sub-packet split over many one-byte reads is
    // still put together.
    ZmodemDecoder decoder;
    QList<ZmodemDecoder::Event> events;
    // next() moves pos past what it has used, and one chunk may hold several events, hence the
    // loop. The chunk is left when it is used up or yields no further event.
    auto take = [&](QByteArrayView chunk) {
        qsizetype pos = 0;
        while (pos < chunk.size()) {
            ZmodemDecoder::Event event = decoder.next(chunk, pos);
            if (event.kind == Kind::None)
                break;
            // The decoder has to be told that sub-packets follow, and with which check, before it
            // sees the next byte. Left until after the loop, the payload would be scanned as if it
            // lay between frames. ZBIN32 headers lead to a 32-bit check, the hex and 16-bit forms
            // to CRC-16.
            if (event.kind == Kind::Header &&
                (event.header.type == FrameType::Data || event.header.type == FrameType::File ||
                 event.header.type == FrameType::SInit))
                decoder.expectSubPackets(event.format == HeaderFormat::Bin32);
            events.append(event);
        }
    };
    // Both ways must give the same events; the single large read is there for long streams, where
    // byte steps would only cost time.
    if (bytewise) {
        for (qsizetype i = 0; i < bytes.size(); ++i)
            take(bytes.sliced(i, 1));
    } else {
        take(bytes);
    }
    return events;
}

// Sub-packets and damage events are dropped silently, so a damaged header shows up here only as
// one missing from the list.
QList<Header> headersIn(QByteArrayView bytes)
{
    QList<Header> headers;
    for (const ZmodemDecoder::Event &event : decodeAll(bytes, false))
        if (event.kind == Kind::Header)
            headers.append(event.header);
    return headers;
}

// Whether bytes carry a raw (unescaped) byte the escaping should have hidden.
bool carriesRaw(QByteArrayView wire, const std::function<bool(std::uint8_t)> &forbidden)
{
    for (qsizetype i = 0; i < wire.size(); ++i) {
        const auto b = std::uint8_t(wire[i]);
        // ZDLE and the byte after it are one escaped pair, and the second byte is not judged. In
        // 18 51 11 the first two are skipped and only the raw 11 is tested. A ZDLE at the very end
        // just ends the loop.
        if (b == std::uint8_t(kDle)) {
            ++i; // the escaped form follows
            continue;
        }
        if (forbidden(b))
            return true;
    }
    return false;
}

// A sender and a receiver wired back to back; what the sender writes can be
// damaged on the way.
struct Link
{
    // The file as the sender has it, and the reference for checking what arrives.
    QByteArray content;
    // The offset at which the receiver accepts the file. It is read when the offer comes in, so a
    // test has to set it before run().
    qint64 acceptAt = 0;
    // Holds only the bytes from acceptAt on, not the part that the receiver skipped.
    QByteArray received;
    // Bytes the receiver passed on that differ from the file at their place.
    int wrongBytes = 0;
    int completed = 0;
    // All that the receiver wrote during the run, kept so that a test can look at its headers
    // afterwards.
    QByteArray fromReceiver;
    // Gets each non-empty piece of sender output and may change it in place. Left empty, the line
    // passes everything unchanged.
    std::function<void(QByteArray &)> damage;
    // The handlers of both ends capture this, so a Link has to stay at the address where it was
    // built; a moved one would leave them pointing at the old object.
    std::unique_ptr<ZmodemSender> sender;
    std::unique_ptr<ZmodemReceiver> receiver;
    // The offset of each read the sender made, in order, repeats after a resend included.
    QList<qint64> readsFrom;
    bool offered = false;

    explicit Link(QByteArray file, int blockSize = 1024)
        : content(std::move(file))
    {
        ZmodemSender::Handlers out;
        // The first call offers the one file of the session. The next call finds offered set and
        // closes the session, so the link never sends a second file.
        out.readyForFile = [this] {
            if (offered) {
                sender->finishSession();
                return;
            }
            offered = true;
            ZmodemFileInfo info;
            info.pathName = "f.bin";
            info.length = content.size();
            sender->offerFile(info);
        };
        // mid() gives a short or empty array at the end of the file, and no call returns nullopt,
        // so a read error does not occur in these runs.
        out.read = [this](qint64 offset, qint64 max) -> std::optional<QByteArray> {
            readsFrom.append(offset);
            return content.mid(offset, max);
        };
        sender = std::make_unique<ZmodemSender>(out);
        sender->setBlockSize(blockSize);

        ZmodemReceiver::Handlers in;
        // The answer is given from inside the callback, while the receiver is still in feed(). The
        // receiver pointer is set by then, because nothing is fed before run().
        in.fileOffered = [this](const ZmodemFileInfo &) { receiver->acceptFile(acceptAt); };
        // The place of a piece follows from what has come before it. With acceptAt 3333 and 1024
        // bytes received, the next piece has to match the file from 4357 on. A mismatch is counted
        // but the piece is still stored and the transfer goes on, so the test sees the full
        // result.
        in.data = [this](QByteArrayView bytes) {
            const qint64 at = acceptAt + received.size();
            // A piece reaching beyond the end of the file is unequal too, since mid() then returns
            // fewer bytes.
            if (content.mid(at, bytes.size()) != bytes)
                ++wrongBytes;
            received.append(bytes.data(), bytes.size());
            return true;
        };
        in.fileCompleted = [this] { ++completed; };
        receiver = std::make_unique<ZmodemReceiver>(in);
    }

    // Runs the exchange until both ends have ended or nothing moves.
    void run()
    {
        // The opening ZRQINIT is handed to the receiver directly, so the damage function never
        // sees it.
        receiver->feed(encodeHexHeader(Header::withPosition(FrameType::RQInit, 0)));
        // The bound turns an exchange that never settles into failed checks in the test rather
        // than a hang.
        for (int round = 0; round < 10000; ++round) {
            // Both outputs are taken before either side is fed, so messages cross as on a real
            // line: the sender may have sent well past a damaged block before the request for a
            // resend reaches it.
            sender->pump(16 * 1024);
            QByteArray toReceiver = sender->takeOutput();
            if (damage && !toReceiver.isEmpty())
                damage(toReceiver);
            const QByteArray toSender = receiver->takeOutput();
            fromReceiver += toSender;
            // A round with nothing in either direction is either the end or a wait for a time-out,
            // so only here is time moved on.
            if (toReceiver.isEmpty() && toSender.isEmpty()) {
                if (!sender->running() && !receiver->running())
                    return;
                // The sender's "OO" has gone out; the receiver closes on
                // the time that passes without more.
                receiver->tick(5000);
                // Both clocks advance by the same five seconds. If neither side has anything to
                // send even then, the exchange is stuck and run() returns, leaving it to the
                // test's checks to tell.
                sender->tick(5000);
                if (!receiver->hasOutput() && !sender->hasOutput() && !sender->wantsToSend())
                    return;
                continue;
            }
            // One of the two may be empty here, as only a round with both empty was handled above.
            receiver->feed(toReceiver);
            sender->feed(toSender);
        }
    }
};

// Replaces the first stream byte equal to from by to, once.
std::function<void(QByteArray &)> damageFirst(char from, char to)
{
    // The flag is shared because std::function copies the lambda. Every copy has to see that the
    // damage is done, or the resent block would be hit again and the transfer could not recover.
    auto done = std::make_shared<bool>(false);
    return [=](QByteArray &bytes) {
        if (*done)
            return;
        // The search covers the whole piece of the stream, headers and checks included, so from
        // has to be a byte that does not turn up before the intended place. A piece without it is
        // left alone and the next one is tried.
        const qsizetype at = bytes.indexOf(from);
        if (at >= 0) {
            bytes[at] = to;
            *done = true;
        }
    };
}

} // namespace

// Each private slot is one test. Qt Test pairs a slot with the rows of the slot of the same name
// plus _data, so the two have to be renamed together.
class TstZmodemEngine : public QObject
{
    Q_OBJECT
private slots:
    void crcKnownValues()
    {
        // The check values of the two codes over "123456789".
        QCOMPARE(crc16("123456789"), std::uint16_t(0x31c3));
        // crc32() includes the final inversion that this check value is defined with. The step
        // functions used below work on the running register without it.
        QCOMPARE(crc32("123456789"), std::uint32_t(0xcbf43926));
        // Folded eight bytes at a time or one at a time, and from any split
        // point on: the same value.
        const QByteArray data = randomBytes(1000, 16);
        // Both ways start from the all-ones register and are compared before any final inversion,
        // so a difference can only come from the folding.
        std::uint32_t bytewise = 0xFFFFFFFFu;
        for (char c : data)
            bytewise = crc32Byte(bytewise, std::uint8_t(c));
        // 0 and 1000 leave one part empty, and 7, 8 and 9 lie around the eight-byte step. A cut at
        // 7 gives a first part too short for one step and a second of 993 bytes, which is 124
        // steps and one byte over.
        for (int cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
            const std::uint32_t split =
                crc32Update(crc32Update(0xFFFFFFFFu, QByteArrayView(data).first(cut)),
                            QByteArrayView(data).sliced(cut));
            QCOMPARE(split, bytewise);
        }
    }

    // Every header below is tried in all three wire forms, so a new one needs a single line in the
    // loop.
    void headerRoundTrip_data()
    {
        QTest::addColumn<HeaderFormat>("format");
        QTest::addColumn<Header>("header");
        const struct
        {
            const char *name;
            HeaderFormat format;
        } formats[] = {{"hex", HeaderFormat::Hex},
                       {"bin16", HeaderFormat::Bin16},
                       {"bin32", HeaderFormat::Bin32}};
        for (const auto &f : formats) {
            QTest::addRow("%s ZRQINIT", f.name)
                << f.format << Header::withPosition(FrameType::RQInit, 0);
            QTest::addRow("%s ZRINIT flags", f.name)
                << f.format << Header::withFlags(FrameType::RInit, 0x23, 0, 0x04, 0x00);
            // The top bit is set, so a position handled anywhere as a signed 32-bit number would
            // come back wrong.
            QTest::addRow("%s ZRPOS large", f.name)
                << f.format << Header::withPosition(FrameType::RPos, 0xfedcba98u);
            // Positions whose bytes need escaping in binary form.
            QTest::addRow("%s ZDATA escaped bytes", f.name)
                << f.format << Header::withPosition(FrameType::Data, 0x1811ff18u);
            // Positions travel low byte first, so this one is 00 40 0d 00 on the wire. The CR
            // comes straight after '@', which is the one case where a CR has to be escaped without
            // ESCCTL.
            QTest::addRow("%s ZEOF CR after @", f.name)
                << f.format << Header::withPosition(FrameType::Eof, 0x000d4000u);
            QTest::addRow("%s ZFIN", f.name) << f.format << Header::withPosition(FrameType::Fin, 0);
        }
    }

    void headerRoundTrip()
    {
        QFETCH(HeaderFormat, format);
        QFETCH(Header, header);
        // Escaping of control bytes is the sender's choice alone. The decoder is not told about it
        // and has to read both forms.
        for (bool escapeControl : {false, true}) {
            const QByteArray wire = encode(header, format, escapeControl);
            const QList<ZmodemDecoder::Event> events = decodeAll(wire);
            // Exactly one event: the CR, LF and XON behind a hex header must not produce anything
            // of their own.
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0].kind, Kind::Header);
            QCOMPARE(events[0].format, format);
            QCOMPARE(events[0].header.type, header.type);
            QCOMPARE(events[0].header.bytes, header.bytes);
            QCOMPARE(events[0].header.position(), header.position());
        }
    }

    void headerHexForm()
    {
        // Lower-case hex digits of type, four bytes and CRC-16, CR, LF with
        // the high bit, and XON except after ZACK and ZFIN.
        const QByteArray rqinit = encodeHexHeader(Header::withPosition(FrameType::RQInit, 0));
        // The literal is split after \x18 because the B would otherwise be read as another hex
        // digit of the escape. Type, position and CRC are all zero here, since a CRC-16 that
        // starts at zero stays zero over zero bytes.
        QCOMPARE(rqinit, QByteArray("**\x18"
                                    "B00000000000000\r\x8a\x11"));
        // 09 is the type. The position 0xabcdef follows low byte first, as ef cd ab 00.
        const QByteArray pos = encodeHexHeader(Header::withPosition(FrameType::RPos, 0xabcdef));
        QVERIFY(pos.startsWith("**\x18"
                               "B09efcdab00"));
        // Four characters lead in, "**", ZDLE and 'B'. Then come 14 digits, two for each of the
        // one type, four position and two CRC bytes.
        for (char c : pos.mid(4, 14))
            QVERIFY((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        QVERIFY(!encodeHexHeader(Header::withPosition(FrameType::Fin, 0)).endsWith('\x11'));
        QVERIFY(!encodeHexHeader(Header::withPosition(FrameType::Ack, 5)).endsWith('\x11'));
    }

    void headerCheckFailure_data()
    {
        QTest::addColumn<HeaderFormat>("format");
        // Which byte of the wire form is changed, and to what.
        QTest::addColumn<int>("at");
        // The hex offsets are 4 and 5 for the type, 6 to 13 for the position and 14 to 17 for the
        // CRC. Offset 5 is thus the second digit of 09, and '8' makes it 08, a well-formed header
        // in which only the CRC can reveal the change.
        QTest::addColumn<char>("to");
        // Hex: "**", ZDLE, 'B', then type, four bytes, CRC as digit pairs.
        QTest::newRow("hex type digit") << HeaderFormat::Hex << 5 << '8';
        // The position digits are 01020304, so offset 8 is the first digit of the second byte and
        // 02 becomes f2.
        QTest::newRow("hex position digit") << HeaderFormat::Hex << 8 << 'f';
        QTest::newRow("hex crc digit") << HeaderFormat::Hex << 16 << '5';
        // Binary: '*', ZDLE, 'A' or 'C', then the raw bytes.
        QTest::newRow("bin16 type") << HeaderFormat::Bin16 << 3 << '\x08';
        // The type is at 3 and the position at 4 to 7, so 5 is its second byte. The 16-bit check
        // takes 8 and 9, the 32-bit one 8 to 11.
        QTest::newRow("bin16 position") << HeaderFormat::Bin16 << 5 << 'q';
        QTest::newRow("bin16 crc") << HeaderFormat::Bin16 << 8 << 'q';
        QTest::newRow("bin32 type") << HeaderFormat::Bin32 << 3 << '\x08';
        QTest::newRow("bin32 position") << HeaderFormat::Bin32 << 6 << 'q';
        QTest::newRow("bin32 crc") << HeaderFormat::Bin32 << 10 << 'q';
    }

    // One changed byte must make the header a BadHeader and never a header with wrong contents,
    // and the decoder must recover without help.
    void headerCheckFailure()
    {
        QFETCH(HeaderFormat, format);
        QFETCH(int, at);
        QFETCH(char, to);
        // Position 0x04030201: no byte of it is escaped, so the offsets
        // above hold.
        const Header header = Header::withPosition(FrameType::RPos, 0x04030201u);
        QByteArray wire = encode(header, format);
        // CRC digits are not obvious from the row, so this catches a replacement that happens to
        // equal the original and would leave the header intact.
        QVERIFY2(wire[at] != to, "the row changes nothing");
        // The only ZDLE is the one of the lead-in. A second would mean an escaped byte, in the CRC
        // for instance, and all offsets behind it would be one too low.
        QCOMPARE(wire.count(kDle), 1);
        wire[at] = to;
        const QList<ZmodemDecoder::Event> events = decodeAll(wire);
        QVERIFY(!events.isEmpty());
        // The rest of the damaged header may cause further events, but none of them may be a valid
        // header.
        for (const ZmodemDecoder::Event &event : events)
            QVERIFY(event.kind != Kind::Header);
        QCOMPARE(events.first().kind, Kind::BadHeader);
        // The decoder finds the next header after the damaged one.
        const QList<ZmodemDecoder::Event> after = decodeAll(wire + encode(header, format));
        // Only the last event counts here, because the leftovers of the damaged header come before
        // it.
        QCOMPARE(after.last().kind, Kind::Header);
        QCOMPARE(after.last().header, header);
    }

    void escaping_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("byte");
        QTest::addColumn<bool>("escapeControl");
        QTest::addColumn<bool>("escaped");
        // ZDLE, DLE, XON and XOFF, each with and without the high bit. They are escaped whether or
        // not ESCCTL is on.
        for (int b : {0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93, 0x98})
            for (bool ctl : {false, true})
                QTest::addRow("0x%02x%s", b, ctl ? " ESCCTL" : "")
                    << QByteArray() << b << ctl << true;
        // CR depends on the byte before it, which is why this table has a before column. The high
        // bit is ignored on both sides: 0xc0 counts as '@' and 0x8d as CR.
        QTest::newRow("CR after @") << QByteArray("@") << int('\r') << false << true;
        QTest::newRow("CR after @ with high bit") << QByteArray("\xc0") << 0x8d << false << true;
        QTest::newRow("CR after other") << QByteArray("A") << int('\r') << false << false;
        QTest::newRow("CR after other, ESCCTL") << QByteArray("A") << int('\r') << true << true;
        // Values from both control ranges, with 0x7f and 0xff counted among them. They go out raw
        // unless ESCCTL is asked for.
        for (int b : {0x00, 0x01, 0x1b, 0x1f, 0x7f, 0x80, 0x9b, 0xff}) {
            QTest::addRow("0x%02x", b) << QByteArray() << b << false << false;
            QTest::addRow("0x%02x ESCCTL", b) << QByteArray() << b << true << true;
        }
        // The edges of the printable ranges. 0x20 and 0xa0 are the first that are no longer
        // control bytes, 0x7e and 0xfe the last before 0x7f and 0xff, so ESCCTL must leave them
        // alone.
        for (int b : {0x20, 0x40, 0x41, 0x7e, 0xa0, 0xfe})
            QTest::addRow("0x%02x ESCCTL", b) << QByteArray() << b << true << false;
    }

    void escaping()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, byte);
        QFETCH(bool, escapeControl);
        QFETCH(bool, escaped);
        Escaper escaper(escapeControl);
        QByteArray wire;
        // The preceding byte has to go through the same escaper, which decides on a CR by what it
        // wrote last. start then separates the byte under test from it.
        escaper.append(wire, before);
        const qsizetype start = wire.size();
        escaper.appendByte(wire, std::uint8_t(byte));
        const QByteArray mine = wire.mid(start);
        if (escaped) {
            QCOMPARE(mine.size(), 2);
            QCOMPARE(mine[0], kDle);
            // The escaped form is never itself a byte that needs hiding.
            QVERIFY((std::uint8_t(mine[1]) & 0x7f) >= 0x20);
        } else {
            QCOMPARE(mine, QByteArray(1, char(byte)));
        }
        // Whatever the form, a sub-packet carrying the byte decodes to it.
        QByteArray packet;
        // The first escaper has already seen the byte under test. A new one starts the sub-packet
        // with no byte before it.
        Escaper fresh(escapeControl);
        const QByteArray data = before + char(byte);
        appendSubPacket(packet, data, SubPacketEnd::CrcE, true, fresh);
        ZmodemDecoder decoder;
        // The value has to match the crc32 argument given to appendSubPacket above, or the check
        // would be read with the wrong length.
        decoder.expectSubPackets(true);
        qsizetype pos = 0;
        const ZmodemDecoder::Event event = decoder.next(packet, pos);
        QCOMPARE(event.kind, Kind::SubPacket);
        QCOMPARE(event.data, data);
    }

    // What the receiver asks for in ZRINIT decides what the sender hides.
    void senderEscapesAsAsked_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("controlsHidden");
        QTest::newRow("plain") << int(kCanFullDuplex | kCanOverlapIo | kCanFc32) << false;
        QTest::newRow("ESCCTL") << int(kCanFc32 | kEscapeControl) << true;
        // ESC8 is only tried together with ESCCTL, where the result has to be the same as for
        // ESCCTL alone.
        QTest::newRow("ESCCTL and ESC8") << int(kCanFc32 | kEscapeControl | kEscape8) << true;
        QTest::newRow("ESCCTL, CRC-16") << int(kEscapeControl) << true;
    }

    void senderEscapesAsAsked()
    {
        QFETCH(int, flags);
        QFETCH(bool, controlsHidden);
        // All 256 values three times, XORed with 0x00, 0x55 and 0xaa so that the order differs in
        // each round. The tail adds '@' and CR in all four combinations of the high bit, which
        // makes 776 bytes.
        QByteArray every;
        for (int round = 0; round < 3; ++round)
            for (int b = 0; b < 256; ++b)
                every.append(char(b ^ (round * 0x55)));
        every += "@\r@\x8d\xc0\r\xc0\x8d";
        ZmodemSender::Handlers handlers;
        // The handlers have to exist before the sender they call, so they reach it through this
        // pointer. It is set before the first feed(), which is what triggers readyForFile.
        ZmodemSender *self = nullptr;
        handlers.readyForFile = [&] {
            ZmodemFileInfo info;
            info.pathName = "every";
            info.length = every.size();
            self->offerFile(info);
        };
        handlers.read = [&](qint64 offset, qint64 max) -> std::optional<QByteArray> {
            return every.mid(offset, max);
        };
        ZmodemSender sender(handlers);
        self = &sender;
        // The order is that of a session: ZRINIT brings the file offer and sets the escaping,
        // ZRPOS accepts the file at 0, and only then does pump() have data to send.
        sender.feed(encodeHexHeader(Header::withFlags(FrameType::RInit, std::uint8_t(flags))));
        sender.feed(encodeHexHeader(Header::withPosition(FrameType::RPos, 0)));
        sender.pump(1 << 20);
        // This holds the offer with its file information as well as the data, so the checks below
        // cover every frame the sender wrote.
        const QByteArray wire = sender.takeOutput();
        QCOMPARE(sender.escapesControl(), controlsHidden);
        // Always hidden: flow control, DLE and ZDLE in both halves.
        QVERIFY(!carriesRaw(wire, [](std::uint8_t b) {
            const int low = b & 0x7f;
            return low == 0x10 || low == 0x11 || low == 0x13;
        }));
        QVERIFY(!wire.contains("@\r"));
        QVERIFY(!wire.contains("\xc0\x8d"));
        // The file holds every control byte, so raw ones must be seen when ESCCTL was not asked
        // for. The comparison works both ways and also notices escaping that nobody requested.
        const bool rawControl = carriesRaw(wire, [](std::uint8_t b) {
            const int low = b & 0x7f;
            return low < 0x20 || low == 0x7f;
        });
        QCOMPARE(rawControl, !controlsHidden);
        // And the receiver gets the bytes back.
        QList<ZmodemDecoder::Event> events = decodeAll(wire, false);
        QByteArray data;
        // The sub-packet with the file information is left out by the name it starts with. The
        // file itself begins with 00 01 02 and cannot be mistaken for it.
        for (const ZmodemDecoder::Event &event : events)
            if (event.kind == Kind::SubPacket && data.size() < every.size() &&
                !event.data.startsWith("every"))
                data += event.data;
        QCOMPARE(data, every);
    }

    void subPacketKinds_data()
    {
        QTest::addColumn<SubPacketEnd>("end");
        QTest::addColumn<bool>("crc32");
        QTest::addColumn<bool>("moreData");
        QTest::addColumn<bool>("acked");
        // The four endings answer two separate questions: whether another sub-packet follows in
        // the same frame, and whether the receiver has to acknowledge. Each combination occurs
        // once.
        const struct
        {
            const char *name;
            SubPacketEnd end;
            bool more;
            bool acked;
        } ends[] = {{"ZCRCE", SubPacketEnd::CrcE, false, false},
                    {"ZCRCG", SubPacketEnd::CrcG, true, false},
                    {"ZCRCQ", SubPacketEnd::CrcQ, true, true},
                    {"ZCRCW", SubPacketEnd::CrcW, false, true}};
        for (const auto &e : ends)
            for (bool crc32 : {false, true})
                QTest::addRow("%s %s", e.name, crc32 ? "crc32" : "crc16")
                    << e.end << crc32 << e.more << e.acked;
    }

    void subPacketKinds()
    {
        QFETCH(SubPacketEnd, end);
        QFETCH(bool, crc32);
        QFETCH(bool, moreData);
        QFETCH(bool, acked);
        const QByteArray data = randomBytes(700, 11);
        Escaper escaper;

        // The decoder reports the kind and knows what may follow.
        QByteArray packet;
        appendSubPacket(packet, data, end, crc32, escaper);
        ZmodemDecoder decoder;
        decoder.expectSubPackets(crc32);
        qsizetype pos = 0;
        const ZmodemDecoder::Event event = decoder.next(packet, pos);
        QCOMPARE(event.kind, Kind::SubPacket);
        QCOMPARE(event.end, end);
        QCOMPARE(event.data, data);
        // Everything has been used, the ending and its check included. Bytes left over would be
        // taken for the start of the next frame.
        QCOMPARE(pos, packet.size());
        // After ZCRCE and ZCRCW the frame is over and the decoder looks for a header again; after
        // ZCRCG and ZCRCQ it stays in the data.
        QCOMPARE(decoder.expectingSubPackets(), moreData);

        // A receiver in the middle of a file acknowledges only ZCRCQ and
        // ZCRCW, with the position after the data.
        ZmodemReceiver *self = nullptr;
        QByteArray stored;
        ZmodemReceiver::Handlers handlers;
        handlers.fileOffered = [&](const ZmodemFileInfo &) { self->acceptFile(0); };
        handlers.data = [&](QByteArrayView bytes) {
            stored.append(bytes.data(), bytes.size());
            return true;
        };
        ZmodemReceiver receiver(handlers);
        self = &receiver;
        const bool bin32 = crc32;
        // A receiver takes data only for a file it has accepted, so the session is first brought
        // that far: ZRQINIT, then ZFILE with the file information.
        QByteArray wire = encodeHexHeader(Header::withPosition(FrameType::RQInit, 0));
        wire += encodeBinaryHeader(Header::withFlags(FrameType::File, kConvBinary), bin32, escaper);
        // The information is the name, a NUL and the length in decimal. The length of 7 counts
        // "f", the NUL, "5000" and the closing NUL of the literal. The literal is split because
        // "\05" would be read as one octal escape.
        appendSubPacket(wire,
                        QByteArray("f\0"
                                   "5000",
                                   7),
                        SubPacketEnd::CrcW, bin32, escaper);
        receiver.feed(wire);
        // Drops the answers to the session start, so that only the reaction to the data is counted
        // below.
        receiver.takeOutput();
        QByteArray frame =
            encodeBinaryHeader(Header::withPosition(FrameType::Data, 0), bin32, escaper);
        appendSubPacket(frame, data, end, bin32, escaper);
        receiver.feed(frame);
        QCOMPARE(stored, data);
        const QList<Header> answers = headersIn(receiver.takeOutput());
        if (acked) {
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers[0].type, FrameType::Ack);
            // The position is the total received so far, here 0 plus 700, and not the start of the
            // block.
            QCOMPARE(answers[0].position(), std::uint32_t(data.size()));
        } else {
            QVERIFY(answers.isEmpty());
        }
        // The file was announced with 5000 bytes and only 700 have come, so the session has to go
        // on.
        QVERIFY(receiver.running());
    }

    void subPacketDamage_data()
    {
        QTest::addColumn<bool>("crc32");
        QTest::addColumn<int>("at");
        QTest::newRow("crc16 data") << false << 10;
        // The 100 letters need no escaping and take offsets 0 to 99. ZDLE and the ending are at
        // 100 and 101, so the check starts at 102, and 104 lies inside the 32-bit one.
        QTest::newRow("crc16 check") << false << 102;
        QTest::newRow("crc32 data") << true << 0;
        QTest::newRow("crc32 check") << true << 104;
    }

    void subPacketDamage()
    {
        QFETCH(bool, crc32);
        QFETCH(int, at);
        const QByteArray data(100, 'a');
        Escaper escaper;
        QByteArray packet;
        // After an intact ZCRCG more sub-packets would follow, so the last check of this test can
        // only hold because of the damage.
        appendSubPacket(packet, data, SubPacketEnd::CrcG, crc32, escaper);
        // Changing a ZDLE would alter the framing rather than a value, and that is not what this
        // test is about.
        QVERIFY(packet[at] != kDle);
        packet[at] = char(packet[at] ^ 0x01);
        ZmodemDecoder decoder;
        decoder.expectSubPackets(crc32);
        qsizetype pos = 0;
        QCOMPARE(decoder.next(packet, pos).kind, Kind::BadSubPacket);
        // After damage only a header can bring the stream back in step.
        QVERIFY(!decoder.expectingSubPackets());
    }

    void oversizedSubPacketIsDamage()
    {
        Escaper escaper;
        QByteArray packet;
        // The check is correct and nothing needs escaping, so the length, one byte over the limit,
        // is the only reason to refuse it.
        appendSubPacket(packet, QByteArray(kMaxSubPacket + 1, 'a'), SubPacketEnd::CrcG, true,
                        escaper);
        ZmodemDecoder decoder;
        decoder.expectSubPackets(true);
        qsizetype pos = 0;
        QCOMPARE(decoder.next(packet, pos).kind, Kind::BadSubPacket);
    }

    // A damaged sub-packet anywhere in a file: the receiver asks for the
    // last good offset, passes on no byte that is not the file's, and the
    // file arrives whole.
    void damagedSubPacketAsksForLastGoodOffset_data()
    {
        QTest::addColumn<int>("damagedAt");
        QTest::addColumn<int>("blockSize");
        QTest::newRow("first block") << 10 << 1024;
        QTest::newRow("second block") << 1500 << 1024;
        QTest::newRow("late in the file") << 4999 << 1024;
        // Offset 2048 is the first byte of the third block, so the two blocks before it are good
        // and the resend starts at 2048 itself.
        QTest::newRow("block boundary") << 2048 << 1024;
        QTest::newRow("8 KiB blocks") << 9000 << 8192;
    }

    void damagedSubPacketAsksForLastGoodOffset()
    {
        QFETCH(int, damagedAt);
        QFETCH(int, blockSize);
        // Plain letters with one marker: the marker's wire byte is the
        // file's byte at damagedAt.
        QByteArray file(qMax(5000, damagedAt + 3000), 'a');
        // 'Z' occurs nowhere else in the contents, so damageFirst finds this byte, and the run of
        // 'a' around it needs no escaping.
        file[damagedAt] = 'Z';
        Link link(file, blockSize);
        link.damage = damageFirst('Z', 'Y');
        link.run();
        QCOMPARE(link.wrongBytes, 0);
        QCOMPARE(link.received, file);
        QCOMPARE(link.completed, 1);
        QCOMPARE(link.receiver->outcome(), ZmodemSession::Outcome::Completed);
        QCOMPARE(link.sender->outcome(), ZmodemSession::Outcome::Completed);
        // Integer division gives the start of the block that holds the damage: 1500 / 1024 is 1,
        // so 1024, and 4999 / 1024 is 4, so 4096. With blocks of 8192, 9000 gives 8192.
        const qint64 lastGood = damagedAt / blockSize * blockSize;
        QList<std::uint32_t> asked;
        for (const Header &h : headersIn(link.fromReceiver))
            if (h.type == FrameType::RPos)
                asked.append(h.position());
        // The first ZRPOS accepts the file at 0; the next one is the resend.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[0], 0u);
        QCOMPARE(asked[1], std::uint32_t(lastGood));
        QVERIFY(link.readsFrom.contains(lastGood));
    }

    void resumesAtTheAskedOffset_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("offset");
        QTest::newRow("from 0") << 5000 << 0;
        QTest::newRow("from 1") << 5000 << 1;
        QTest::newRow("at a block") << 5000 << 2048;
        QTest::newRow("mid block") << 5000 << 3333;
        QTest::newRow("last byte") << 5000 << 4999;
        // Nothing is left to send, yet the file still has to be completed and the session closed
        // in the normal way.
        QTest::newRow("at the end") << 5000 << 5000;
    }

    void resumesAtTheAskedOffset()
    {
        QFETCH(int, size);
        QFETCH(int, offset);
        const QByteArray file = randomBytes(size, 12);
        Link link(file);
        link.acceptAt = offset;
        link.run();
        QCOMPARE(link.received, file.mid(offset));
        QCOMPARE(link.wrongBytes, 0);
        QCOMPARE(link.completed, 1);
        QCOMPARE(link.sender->outcome(), ZmodemSession::Outcome::Completed);
        // The sender reads from the asked offset on, never before it.
        if (offset < size) {
            QVERIFY(!link.readsFrom.isEmpty());
            QCOMPARE(link.readsFrom.first(), qint64(offset));
        }
        for (qint64 from : link.readsFrom)
            QVERIFY(from >= offset);
    }

    // Five CAN in a row from the peer end the session, wherever they fall;
    // four do not.
    void peerCancel_data()
    {
        QTest::addColumn<bool>("receiving");
        QTest::addColumn<QByteArray>("cans");
        QTest::addColumn<bool>("midData");
        QTest::addColumn<bool>("cancelled");
        for (bool receiving : {true, false}) {
            const char *side = receiving ? "receiver" : "sender";
            QTest::addRow("%s: five", side) << receiving << QByteArray(5, kDle) << false << true;
            QTest::addRow("%s: eight and backspaces", side)
                << receiving << cancelSequence() << false << true;
            QTest::addRow("%s: four", side) << receiving << QByteArray(4, kDle) << false << false;
        }
        QTest::newRow("receiver: five inside a sub-packet")
            << true << QByteArray(5, kDle) << true << true;
        // The "x" breaks the run after four CAN, so a later CAN would have to start counting anew.
        QTest::newRow("receiver: four inside a sub-packet")
            << true << QByteArray(4, kDle) + "x" << true << false;
    }

    void peerCancel()
    {
        QFETCH(bool, receiving);
        QFETCH(QByteArray, cans);
        QFETCH(bool, midData);
        QFETCH(bool, cancelled);
        std::unique_ptr<ZmodemSession> session;
        // The session is held by its base type, but accepting a file needs the receiver itself.
        // Moving the unique_ptr below does not move the object, so this pointer stays valid.
        ZmodemReceiver *receiver = nullptr;
        if (receiving) {
            ZmodemReceiver::Handlers handlers;
            handlers.fileOffered = [&](const ZmodemFileInfo &) { receiver->acceptFile(0); };
            auto r = std::make_unique<ZmodemReceiver>(handlers);
            receiver = r.get();
            session = std::move(r);
            Escaper escaper;
            QByteArray wire = encodeHexHeader(Header::withPosition(FrameType::RQInit, 0));
            wire +=
                encodeBinaryHeader(Header::withFlags(FrameType::File, kConvBinary), true, escaper);
            // The length of 6 is "f", the NUL, "100" and the closing NUL of the literal.
            appendSubPacket(wire,
                            QByteArray("f\0"
                                       "100",
                                       6),
                            SubPacketEnd::CrcW, true, escaper);
            if (midData) {
                wire += encodeBinaryHeader(Header::withPosition(FrameType::Data, 0), true, escaper);
                // There is no ending after these bytes, so the CANs arrive while the decoder is
                // inside a sub-packet, where ZDLE, the same byte, normally starts an escape.
                wire += "partial data";
            }
            session->feed(wire);
        } else {
            ZmodemSender::Handlers handlers;
            session = std::make_unique<ZmodemSender>(handlers);
            session->feed(encodeHexHeader(Header::withFlags(FrameType::RInit, kCanFc32)));
        }
        // A session that had already ended would make the check on running() below say nothing
        // about the cancel.
        QVERIFY(session->running());
        // Earlier output is dropped so that the last check sees only what the CANs brought about.
        session->takeOutput();
        // Split across reads: each CAN comes alone.
        for (char c : cans)
            session->feed(QByteArray(1, c));
        QCOMPARE(session->running(), !cancelled);
        if (cancelled) {
            QCOMPARE(session->outcome(), ZmodemSession::Outcome::Cancelled);
            // The peer already knows: no cancel is sent back.
            QVERIFY(!session->takeOutput().contains(QByteArray(5, kDle)));
        }
    }

    // ZRINIT's buffer size bounds what the sender has in flight: it stops
    // with ZCRCW at the limit and goes on from the ZACK.
    void receiveWindowLimitsStreaming_data()
    {
        QTest::addColumn<int>("buffer");
        QTest::addColumn<int>("size");
        QTest::newRow("no limit") << 0 << 20000;
        QTest::newRow("one block") << 1024 << 5000;
        QTest::newRow("four blocks") << 4096 << 20000;
        // The test wants the buffer filled exactly, so the last sub-packet of a window has to be
        // cut to fit. With blocks of 1024 that is four full ones and one of 904.
        QTest::newRow("not a block multiple") << 5000 << 20000;
        QTest::newRow("larger than the file") << 32768 << 20000;
    }

    void receiveWindowLimitsStreaming()
    {
        QFETCH(int, buffer);
        QFETCH(int, size);
        const QByteArray file = randomBytes(size, 13);
        ZmodemSender *self = nullptr;
        ZmodemSender::Handlers handlers;
        handlers.readyForFile = [&] {
            ZmodemFileInfo info;
            info.pathName = "w";
            info.length = file.size();
            self->offerFile(info);
        };
        handlers.read = [&](qint64 offset, qint64 max) -> std::optional<QByteArray> {
            return file.mid(offset, max);
        };
        ZmodemSender sender(handlers);
        self = &sender;
        Header rinit;
        rinit.type = FrameType::RInit;
        // The buffer size is in the first two bytes, low byte first, and the flags are in the
        // last. 5000 is 0x1388 and goes out as 88 13. A size above 65535 would not fit.
        rinit.bytes = {std::uint8_t(buffer & 0xff), std::uint8_t(buffer >> 8), 0,
                       std::uint8_t(kCanFullDuplex | kCanOverlapIo | kCanFc32)};
        sender.feed(encodeHexHeader(rinit));
        QCOMPARE(sender.receiverBuffer(), buffer);
        // Removes the file offer, so that each window below holds nothing but data frames.
        sender.takeOutput();
        sender.feed(encodeHexHeader(Header::withPosition(FrameType::RPos, 0)));

        QByteArray got;
        for (int window = 0; window < 100 && got.size() < file.size(); ++window) {
            // One pump could take the whole file, so if the sender stops earlier it is because of
            // the window.
            sender.pump(1 << 20);
            QByteArray inFlight;
            SubPacketEnd lastEnd = SubPacketEnd::CrcG;
            bool sawEof = false;
            for (const ZmodemDecoder::Event &event : decodeAll(sender.takeOutput(), false)) {
                if (event.kind == Kind::SubPacket) {
                    inFlight += event.data;
                    lastEnd = event.end;
                    QVERIFY(event.end != SubPacketEnd::CrcQ);
                }
                if (event.kind == Kind::Header && event.header.type == FrameType::Eof)
                    sawEof = true;
                QVERIFY(event.kind != Kind::BadSubPacket && event.kind != Kind::BadHeader);
            }
            // A window without data would make no progress, and the loop would only run down its
            // count.
            QVERIFY(!inFlight.isEmpty());
            got += inFlight;
            if (buffer > 0)
                QVERIFY2(inFlight.size() <= buffer, qPrintable(QString::number(inFlight.size())));
            // Stopping before the end is allowed only with a limit, and then the window has to be
            // used in full. For 5000 bytes and a buffer of 1024 that means four full windows and a
            // last one of 904.
            if (got.size() < file.size()) {
                QVERIFY(buffer > 0);
                QCOMPARE(inFlight.size(), qsizetype(buffer));
                QCOMPARE(lastEnd, SubPacketEnd::CrcW);
                QVERIFY(!sawEof);
                // Nothing more until the receiver acknowledges.
                QVERIFY(!sender.wantsToSend());
                sender.pump(1 << 20);
                QVERIFY(!sender.hasOutput());
                // The ZACK carries the total so far and not the size of the window: with a buffer
                // of 5000 the positions are 5000, 10000 and 15000.
                sender.feed(encodeHexHeader(Header::withPosition(FrameType::Ack, got.size())));
            } else {
                // The last window ends the frame with ZCRCE even if it fills the buffer exactly,
                // as the fourth 5000 of 20000 does. ZEOF follows without waiting for a ZACK.
                QCOMPARE(lastEnd, SubPacketEnd::CrcE);
                QVERIFY(sawEof);
            }
        }
        QCOMPARE(got, file);
    }
    // A sender that dies mid-file leaves only silence: the receiver asks
    // once more for where it stands, then gives up and says so, within the
    // engine's own time-outs.
    void receiverGivesUpOnASilentSender()
    {
        const QByteArray file = randomBytes(3000, 14);
        ZmodemReceiver *self = nullptr;
        ZmodemReceiver::Handlers handlers;
        handlers.fileOffered = [&](const ZmodemFileInfo &) { self->acceptFile(0); };
        ZmodemReceiver receiver(handlers);
        self = &receiver;
        Escaper escaper;
        QByteArray wire = encodeHexHeader(Header::withPosition(FrameType::RQInit, 0));
        wire += encodeBinaryHeader(Header::withFlags(FrameType::File, kConvBinary), true, escaper);
        appendSubPacket(wire,
                        QByteArray("f\0"
                                   "3000",
                                   7),
                        SubPacketEnd::CrcW, true, escaper);
        wire += encodeBinaryHeader(Header::withPosition(FrameType::Data, 0), true, escaper);
        // One good block puts the receiver at 1024, the position it has to name in every later
        // request. ZCRCG promises more data, so the silence that follows is not a proper end of
        // the frame.
        appendSubPacket(wire, file.left(1024), SubPacketEnd::CrcG, true, escaper);
        wire += file.mid(1024, 100); // cut off inside the next sub-packet
        receiver.feed(wire);
        // Takes away the ZRPOS at 0 that accepted the file, leaving only requests caused by the
        // silence.
        receiver.takeOutput();

        // The expected numbers come from the engine's own defaults, so the test follows if these
        // are changed, within the 10 seconds asked for below.
        const ZmodemSession::Timeouts defaults;
        int waited = 0;
        int asked = 0;
        QByteArray said;
        while (receiver.running() && waited < 60000) {
            // Time goes on in steps of half a second. The exact comparison of waited at the end
            // works only while replyMs is a multiple of 500.
            receiver.tick(500);
            waited += 500;
            const QByteArray out = receiver.takeOutput();
            said += out;
            for (const Header &h : headersIn(out))
                if (h.type == FrameType::RPos && h.position() == 1024)
                    ++asked;
        }
        QCOMPARE(receiver.outcome(), ZmodemSession::Outcome::Failed);
        QCOMPARE(asked, defaults.retries);
        QVERIFY2(waited <= 10000, qPrintable(QString::number(waited)));
        // Each retry follows one full wait without an answer, and one more wait passes before the
        // receiver gives up. With one retry that makes two waits.
        QCOMPARE(waited, (defaults.retries + 1) * defaults.replyMs);
        // The cancel sequence has to be the last thing sent, so that a peer that is still there
        // learns of the end.
        QVERIFY(said.endsWith(cancelSequence()));
    }

    // Without a window the receiver says nothing while a file streams in:
    // a file that takes minutes is no silent peer.
    void senderStreamingLongIsNotGivenUp()
    {
        const QByteArray file = randomBytes(200 * 1024, 15);
        ZmodemSender *self = nullptr;
        ZmodemSender::Handlers handlers;
        handlers.readyForFile = [&] {
            ZmodemFileInfo info;
            info.pathName = "long";
            info.length = file.size();
            self->offerFile(info);
        };
        handlers.read = [&](qint64 offset, qint64 max) -> std::optional<QByteArray> {
            return file.mid(offset, max);
        };
        ZmodemSender sender(handlers);
        self = &sender;
        sender.feed(encodeHexHeader(
            Header::withFlags(FrameType::RInit, kCanFullDuplex | kCanOverlapIo | kCanFc32)));
        sender.feed(encodeHexHeader(Header::withPosition(FrameType::RPos, 0)));
        QByteArray wire = sender.takeOutput();
        // A slow line: a few KiB leave per ten seconds.
        int rounds = 0;
        while (sender.wantsToSend() && rounds < 1000) {
            sender.pump(4096);
            wire += sender.takeOutput();
            // The time passes right after a pump that sent something. The ten seconds must not
            // count as silence of the receiver, which has no reason to answer here.
            sender.tick(10000);
            ++rounds;
        }
        // 200 KiB in steps of about 4 KiB take around 50 rounds. More than 20 proves that over 200
        // seconds went by on the sender's clock; a pump that sent it all at once would test
        // nothing.
        QVERIFY2(rounds > 20, qPrintable(QString::number(rounds)));
        QVERIFY(sender.running());
        // Five CAN in a row would be the sender cancelling, even if running() were still true.
        QVERIFY(!wire.contains(QByteArray(5, kDle)));
        QByteArray data;
        for (const ZmodemDecoder::Event &event : decodeAll(wire, false))
            if (event.kind == Kind::SubPacket && !event.data.startsWith("long"))
                data += event.data;
        QCOMPARE(data, file);
    }
};

// The tests need no display, so the main function sets up a core application only. The .moc file
// has to be included because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstZmodemEngine)
#include "tst_zmodem_engine.moc"
