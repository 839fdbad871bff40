/*
 * Checks SFTP packet decoding, attribute type tests, stream framing and request encoding against
 * packets spelled out by hand. Bytes assembles a packet body and framed() puts a length in front
 * of it. A bare body goes straight to SftpPacket::decode, while framed bytes go through
 * SftpPacketReader, which strips the length again. Slots with a _data partner run once per row of
 * that partner's table. No slot shares state with another, so they can run in any order.
 */
#include "ssh/sftp_packet.h"
#include "ssh/sftp_packet_reader.h"

#include <QTest>

namespace {

// Builds server packets byte by byte, independent of the encoder under test.
struct Bytes
{
    // Grows in call order, since each method appends here and returns the same object for
    // chaining. Reading it at the end of a chain copies the bytes out before the temporary object
    // is gone.
    QByteArray data;
    Bytes &u8(quint8 v)
    {
        data.append(char(v));
        return *this;
    }
    // Most significant byte first, the SFTP wire order: 0x01020304 becomes 01 02 03 04. The shift
    // must stay signed, because the loop ends when it drops from 0 to -8.
    Bytes &u32(quint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.append(char((v >> shift) & 0xff));
        }
        return *this;
    }
    // The high half goes first, then the cast keeps just the low 32 bits: 4096 becomes 00 00 00 00
    // 00 00 10 00.
    Bytes &u64(quint64 v)
    {
        u32(quint32(v >> 32));
        return u32(quint32(v));
    }
    // A length and then the bytes, with no terminator: "dir" becomes 00 00 00 03 followed by three
    // letters.
    Bytes &str(const QByteArray &s)
    {
        u32(quint32(s.size()));
        data.append(s);
        return *this;
    }
    // Adds no length, so a test can state a length of its own that disagrees with the bytes behind
    // it.
    Bytes &raw(const QByteArray &s)
    {
        data.append(s);
        return *this;
    }
};

// The length counts the body alone, not its own four bytes.
QByteArray framed(const QByteArray &body)
{
    return Bytes().u32(quint32(body.size())).raw(body).data;
}

QByteArray statusBody(quint32 id, quint32 code, const QByteArray &message)
{
    return Bytes().u8(101).u32(id).u32(code).str(message).str("en").data;
}

// Two entries whose flags select different fields, so a decoder that assumed a fixed layout would
// lose its place. 0x0000000f announces size, owner and group, permissions, then access and
// modification time. 0x80000005 announces size, permissions and extended pairs, so a pair count
// follows the mode directly. The modes are octal.
QByteArray nameBody()
{
    return Bytes()
        .u8(104)
        .u32(7)
        .u32(2)
        .str("dir")
        .str("drwxr-xr-x 2 u u 4096 Jan 1 00:00 dir")
        .u32(0x0000000f)
        .u64(4096)
        .u32(1000)
        .u32(1000)
        .u32(040755)
        .u32(1)
        .u32(2)
        .str("file.txt")
        .str("-rw-r--r-- 1 u u 12 Jan 1 00:00 file.txt")
        .u32(0x80000005)
        .u64(12)
        .u32(0100644)
        .u32(1)
        .str("ext@example")
        .str("v")
        .data;
}

} // namespace

class TestSftpPacket : public QObject
{
    Q_OBJECT

private slots:
    void decodesWellFormedReplies()
    {
        auto status = SftpPacket::decode(statusBody(5, SftpPacket::NoSuchFile, "No such file"));
        QVERIFY2(status.ok(), qPrintable(status.error().message()));
        // Reached only on success: QVERIFY2 leaves the slot when its condition is false, so the
        // result is not dereferenced after an error.
        QCOMPARE(status->type, quint8(SftpPacket::Status));
        QCOMPARE(status->id, 5u);
        QCOMPARE(status->statusCode, quint32(SftpPacket::NoSuchFile));
        QCOMPARE(status->statusMessage, QStringLiteral("No such file"));

        auto handle = SftpPacket::decode(Bytes().u8(102).u32(9).str("h1").data);
        QVERIFY(handle.ok());
        QCOMPARE(handle->handle, QByteArray("h1"));

        auto data = SftpPacket::decode(Bytes().u8(103).u32(10).str("payload").data);
        QVERIFY(data.ok());
        QCOMPARE(data->data, QByteArray("payload"));

        auto names = SftpPacket::decode(nameBody());
        QVERIFY2(names.ok(), qPrintable(names.error().message()));
        QCOMPARE(names->entries.size(), 2);
        QCOMPARE(names->entries[0].name, QStringLiteral("dir"));
        QVERIFY(names->entries[0].isDirectory());
        QCOMPARE(names->entries[0].attributes.size, 4096u);
        QCOMPARE(names->entries[0].attributes.mtime, 2u);
        QCOMPARE(names->entries[1].name, QStringLiteral("file.txt"));
        QVERIFY(!names->entries[1].isDirectory());
        QVERIFY(names->entries[1].attributes.isRegularFile());
        QCOMPARE(names->entries[1].attributes.extended.size(), 1);

        // A version reply has no request id: the number after the type is the version itself. The
        // strings up to the end are read in pairs, so four strings make two extensions.
        auto version = SftpPacket::decode(
            Bytes().u8(2).u32(3).str("limits@openssh.com").str("1").str("x").str("y").data);
        QVERIFY(version.ok());
        QCOMPARE(version->version, 3u);
        QCOMPARE(version->extensions.size(), 2);
        QCOMPARE(version->extensions[0].first, QByteArray("limits@openssh.com"));

        // The payload of an extended reply has no length of its own. Everything after the id lands
        // in data, here two 8-byte numbers, hence 16.
        auto extended = SftpPacket::decode(Bytes().u8(201).u32(4).u64(1).u64(2).data);
        QVERIFY(extended.ok());
        QCOMPARE(extended->data.size(), 16);

        // Old servers end a status after its code.
        auto bare = SftpPacket::decode(Bytes().u8(101).u32(1).u32(SftpPacket::Eof).data);
        QVERIFY(bare.ok());
        QCOMPARE(bare->statusCode, quint32(SftpPacket::Eof));
    }

    // The file type is a multi-bit field of the mode, not a set of independent flags. A socket
    // (0xC000) and a block device (0x6000) both contain the directory value 0x4000, so testing
    // that single bit would take them for directories. The whole field has to be compared.
    void directoryTestUsesTypeBits_data()
    {
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("symlink");
        QTest::newRow("directory") << quint32(040755) << true << false;
        QTest::newRow("sticky directory") << quint32(041777) << true << false;
        QTest::newRow("regular file") << quint32(0100644) << false << false;
        QTest::newRow("symlink") << quint32(0120777) << false << true;
        QTest::newRow("socket has 0x4000 set too") << quint32(0140755) << false << false;
        QTest::newRow("block device") << quint32(060660) << false << false;
    }

    void directoryTestUsesTypeBits()
    {
        QFETCH(quint32, mode);
        QFETCH(bool, directory);
        QFETCH(bool, symlink);
        SftpAttributes attrs;
        // Marks the permissions as present, as the flags of a decoded reply would.
        attrs.flags = SftpAttributes::Permissions;
        attrs.permissions = mode;
        QCOMPARE(attrs.isDirectory(), directory);
        QCOMPARE(attrs.isSymlink(), symlink);
    }

    // A row must have no valid shorter form, because the slot cuts it at each length. A status
    // body would not fit here: it is already accepted when it ends after its code.
    void truncatedRepliesAreErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("handle") << Bytes().u8(102).u32(9).str("handle").data;
        QTest::newRow("data") << Bytes().u8(103).u32(10).str("payload").data;
        QTest::newRow("name") << nameBody();
        QTest::newRow("attrs") << Bytes()
                                      .u8(105)
                                      .u32(3)
                                      .u32(0x0000000f)
                                      .u64(1)
                                      .u32(2)
                                      .u32(3)
                                      .u32(0644)
                                      .u32(4)
                                      .u32(5)
                                      .data;
    }

    void truncatedRepliesAreErrors()
    {
        QFETCH(QByteArray, body);
        // The full body has to decode first, otherwise the failures below could come from a bad
        // row instead of the cut.
        QVERIFY(SftpPacket::decode(body).ok());
        // Runs from the empty body to one byte short of the whole. The view does not copy, so body
        // has to outlive it.
        for (qsizetype cut = 0; cut < body.size(); ++cut) {
            const auto reply = SftpPacket::decode(QByteArrayView(body).first(cut));
            QVERIFY2(!reply.ok(),
                     qPrintable(QStringLiteral("prefix of %1 bytes accepted").arg(cut)));
            QCOMPARE(reply.error().kind(), SshError::Kind::Protocol);
        }
    }

    void oversizeLengthsAreErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("data length past the end")
            << Bytes().u8(103).u32(1).u32(0xffffffff).raw("abc").data;
        // The nearest miss: four bytes promised, three present.
        QTest::newRow("data length one too many") << Bytes().u8(103).u32(1).u32(4).raw("abc").data;
        // The stated length is true here, so nothing but the 256-byte limit on handles can reject
        // it.
        QTest::newRow("handle above 256 bytes")
            << Bytes().u8(102).u32(1).str(QByteArray(257, 'h')).data;
        QTest::newRow("empty handle") << Bytes().u8(102).u32(1).str("").data;
        QTest::newRow("name count beyond the bytes")
            << Bytes().u8(104).u32(1).u32(0xffffffff).str("a").str("b").u32(0).data;
        // One complete entry follows a count of two, so the error must come when the second is
        // read.
        QTest::newRow("name count one too many")
            << Bytes().u8(104).u32(1).u32(2).str("a").str("b").u32(0).data;
        QTest::newRow("extended count huge")
            << Bytes().u8(105).u32(1).u32(0x80000000).u32(0x7fffffff).data;
        // A status may leave its message out, but a message that has begun must be complete.
        QTest::newRow("status message past the end")
            << Bytes().u8(101).u32(1).u32(4).u32(1000).raw("x").data;
        QTest::newRow("version extension cut") << Bytes().u8(2).u32(3).str("name").u32(9).data;
    }

    void oversizeLengthsAreErrors()
    {
        QFETCH(QByteArray, body);
        const auto reply = SftpPacket::decode(body);
        QVERIFY(!reply.ok());
        QCOMPARE(reply.error().kind(), SshError::Kind::Protocol);
    }

    void unknownTypesAreErrors_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("zero") << 0;
        QTest::newRow("init is a request") << 1;
        QTest::newRow("open is a request") << 3;
        QTest::newRow("unassigned") << 99;
        QTest::newRow("extended is a request") << 200;
        QTest::newRow("top") << 255;
    }

    void unknownTypesAreErrors()
    {
        QFETCH(int, type);
        // Two more numbers follow the type so that the body is not merely too short. The message
        // must then name the type it refused.
        const auto reply = SftpPacket::decode(Bytes().u8(quint8(type)).u32(1).u32(0).data);
        QVERIFY(!reply.ok());
        QVERIFY2(reply.error().message().contains(QString::number(type)),
                 qPrintable(reply.error().message()));
    }

    // next() has three outcomes: an error, success without a packet while bytes are still missing,
    // and success with a packet body. That is why a packet is unwrapped twice, once from the
    // result and once from the optional.
    void readerCutsTheStream()
    {
        const QByteArray first = statusBody(1, 0, "ok");
        const QByteArray second = nameBody();
        const QByteArray stream = framed(first) + framed(second);

        // All at once.
        SftpPacketReader whole;
        whole.feed(stream);
        auto a = whole.next();
        QVERIFY(a.ok() && a->has_value());
        QCOMPARE(**a, first);
        auto b = whole.next();
        QVERIFY(b.ok() && b->has_value());
        QCOMPARE(**b, second);
        auto c = whole.next();
        QVERIFY(c.ok() && !c->has_value());

        // One byte at a time.
        SftpPacketReader trickle;
        QList<QByteArray> packets;
        for (char byte : stream) {
            trickle.feed(QByteArray(1, byte));
            // One call per byte is enough, because a single byte can complete at most one packet.
            auto next = trickle.next();
            QVERIFY(next.ok());
            if (next->has_value()) {
                packets << **next;
            }
        }
        QCOMPARE(packets, (QList<QByteArray>{first, second}));
        QCOMPARE(trickle.buffered(), 0);
    }

    void readerRejectsBadLengths_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::newRow("zero") << 0u;
        QTest::newRow("just above the bound") << SftpPacketReader::kMaxPacketLength + 1;
        QTest::newRow("4 GiB") << 0xffffffffu;
    }

    void readerRejectsBadLengths()
    {
        QFETCH(quint32, length);
        SftpPacketReader reader;
        // Just one byte follows the length, so the error has to come from the length itself and
        // not after waiting for a body.
        reader.feed(Bytes().u32(length).u8(103).data);
        auto next = reader.next();
        QVERIFY(!next.ok());
        QCOMPARE(next.error().kind(), SshError::Kind::Protocol);
        // Stays broken: nothing after a framing error can be trusted.
        reader.feed(framed(statusBody(1, 0, "ok")));
        QVERIFY(!reader.next().ok());
    }

    void requestsAreFramed()
    {
        QByteArray payload;
        SftpPacket::appendString(payload, "/tmp/x");
        const QByteArray packet = SftpPacket::request(SftpPacket::Stat, 0x01020304, payload);
        // The type and id take 5 bytes, and the string takes 4 for its length plus 6 for the path,
        // so the frame states 15.
        QCOMPARE(packet, Bytes().u32(5 + 10).u8(17).u32(0x01020304).str("/tmp/x").data);
        // An init packet carries the version where other requests have their id, hence a length of
        // 5.
        QCOMPARE(SftpPacket::init(3), Bytes().u32(5).u8(1).u32(3).data);

        SftpAttributes attrs;
        attrs.flags = SftpAttributes::Permissions | SftpAttributes::Size;
        attrs.size = 42;
        attrs.permissions = 0644;
        qsizetype used = 0;
        auto back = SftpPacket::decodeAttributes(attrs.encode(), &used);
        QVERIFY(back.ok());
        // The decoder must report exactly what it consumed: 4 bytes of flags, 8 of size and 4 of
        // permissions make 16.
        QCOMPARE(used, attrs.encode().size());
        QCOMPARE(back->size, 42u);
        QCOMPARE(back->permissions, 0644u);
    }
};

QTEST_GUILESS_MAIN(TestSftpPacket)
#include "test_sftp_packet.moc"
