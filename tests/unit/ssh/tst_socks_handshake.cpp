/*
 * Feeds SOCKS 4, 4a and 5 client openings to SocksHandshake and checks its decision, the bytes it
 * sends back and the target it extracts. feed() takes the next piece of input, puts any answer
 * into the buffer it is given and returns NeedMore until it settles on Connect or Failed. A table
 * covers valid, refused and incomplete openings, each fed whole and again byte by byte. Two
 * further slots check the final replies per version and the behaviour on random input.
 */
#include "ssh/socks_handshake.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
// Takes ints so that values above 127, such as 0xFF, can be written plainly. Each is cut down to
// one byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}
// Version 5 offering one method, number 0, which means no authentication.
const QByteArray kGreeting = bytes({5, 1, 0});
const QByteArray kChooseNoAuth = bytes({5, 0});
} // namespace

class TestSocksHandshake : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the client's whole opening, and what must come of it.
    void openings_data()
    {
        // Host and port are compared for Connect rows alone, so failed and incomplete rows carry
        // an empty name and 0 there.
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("leftover");
        using Step = SocksHandshake::Step;

        const QByteArray name = QByteArray("db.internal");
        // After the greeting come version, command 1 for connect, a reserved zero, address type 3,
        // a length byte, the name and the port. The port has its high byte first: 0x15 0x38 is 21
        // * 256 + 56 = 5432.
        QTest::newRow("socks5 name")
            << kGreeting + bytes({5, 1, 0, 3, int(name.size())}) + name + bytes({0x15, 0x38})
            << int(Step::Connect) << "db.internal" << 5432 << kChooseNoAuth << QByteArray();
        // Bytes behind the request already belong to the tunnelled connection and must be handed
        // on, not dropped.
        QTest::newRow("socks5 ipv4 and early data")
            << kGreeting + bytes({5, 1, 0, 1, 10, 0, 0, 7, 0, 80}) + "GET /" << int(Step::Connect)
            << "10.0.0.7" << 80 << kChooseNoAuth << QByteArray("GET /");
        // Port bytes 1, 0 mean 256. Read in the wrong order they would give 1.
        QTest::newRow("socks5 ipv6")
            << kGreeting + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0})
            << int(Step::Connect) << "::1" << 256 << kChooseNoAuth << QByteArray();
        // The acceptable method comes last, so the whole list has to be searched.
        QTest::newRow("socks5 several methods, no-auth last")
            << bytes({5, 3, 2, 1, 0}) + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 22})
            << int(Step::Connect) << "127.0.0.1" << 22 << kChooseNoAuth << QByteArray();
        // SOCKS4 puts the port before the address and ends the user name with a zero byte. It has
        // no method choice, so nothing is sent at this stage.
        QTest::newRow("socks4") << bytes({4, 1, 0, 80, 192, 168, 1, 2}) + QByteArray("user") +
                                       bytes({0})
                                << int(Step::Connect) << "192.168.1.2" << 80 << QByteArray()
                                << QByteArray();
        // An address of the form 0.0.0.x with x not zero announces a host name after the user
        // name, which is empty here. The name is passed on as text, and 0x1F 0x90 is port 8080.
        QTest::newRow("socks4a name unresolved")
            << bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0}) + QByteArray("intranet") + bytes({0}) + "x"
            << int(Step::Connect) << "intranet" << 8080 << QByteArray() << QByteArray("x");

        // Hostile or unsupported.
        QTest::newRow("not socks") << QByteArray("GET / HTTP/1.1\r\n") << int(Step::Failed)
                                   << QString() << 0 << QByteArray() << QByteArray();
        // Method 0xFF tells the client that none of its offers is acceptable.
        QTest::newRow("socks5 only password auth")
            << bytes({5, 1, 2}) << int(Step::Failed) << QString() << 0 << bytes({5, 0xFF})
            << QByteArray();
        QTest::newRow("socks5 no methods") << bytes({5, 0}) << int(Step::Failed) << QString() << 0
                                           << bytes({5, 0xFF}) << QByteArray();
        // The method choice has already gone out when the command is refused, so the expected
        // bytes are both answers in a row. Code 7 means command not supported.
        QTest::newRow("socks5 bind")
            << kGreeting + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}) << int(Step::Failed)
            << QString() << 0 << kChooseNoAuth + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})
            << QByteArray();
        QTest::newRow("socks5 udp associate")
            << kGreeting + bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}) << int(Step::Failed)
            << QString() << 0 << kChooseNoAuth + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})
            << QByteArray();
        // Code 8 means address type not supported.
        QTest::newRow("socks5 unknown address type")
            << kGreeting + bytes({5, 1, 0, 9, 1, 2, 3, 4, 0, 80}) << int(Step::Failed) << QString()
            << 0 << kChooseNoAuth + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}) << QByteArray();
        QTest::newRow("socks5 empty name")
            << kGreeting + bytes({5, 1, 0, 3, 0, 0, 80}) << int(Step::Failed) << QString() << 0
            << kChooseNoAuth + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}) << QByteArray();
        // Code that treats the name as a C string would stop at the zero byte and see "a" instead
        // of the three bytes sent.
        QTest::newRow("socks5 name with a NUL")
            << kGreeting + bytes({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}) << int(Step::Failed)
            << QString() << 0 << kChooseNoAuth + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})
            << QByteArray();
        QTest::newRow("socks5 port 0")
            << kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 0}) << int(Step::Failed) << QString()
            << 0 << kChooseNoAuth + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}) << QByteArray();
        // The version is repeated in the request and has to be checked there again.
        QTest::newRow("socks5 request of another version")
            << kGreeting + bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}) << int(Step::Failed)
            << QString() << 0 << kChooseNoAuth + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})
            << QByteArray();
        // A SOCKS4 answer is 8 bytes long and starts with 0, not with the version. 0x5B means
        // refused.
        QTest::newRow("socks4 bind")
            << bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}) << int(Step::Failed) << QString() << 0
            << bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) << QByteArray();
        // Without a limit, a user name that never ends would keep the handshake waiting and its
        // buffer growing. The shorter unfinished name further down must still be waited for.
        QTest::newRow("socks4 endless user name")
            << bytes({4, 1, 0, 80, 1, 2, 3, 4}) + QByteArray(300, 'u') << int(Step::Failed)
            << QString() << 0 << bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) << QByteArray();
        QTest::newRow("socks4a endless host name")
            << bytes({4, 1, 0, 80, 0, 0, 0, 9, 0}) + QByteArray(300, 'h') << int(Step::Failed)
            << QString() << 0 << bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) << QByteArray();
        // The first of the last two zeros ends the user name, the second ends an empty host name.
        QTest::newRow("socks4a empty host name")
            << bytes({4, 1, 0, 80, 0, 0, 0, 9, 0, 0}) << int(Step::Failed) << QString() << 0
            << bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) << QByteArray();
        QTest::newRow("socks4 port 0")
            << bytes({4, 1, 0, 0, 1, 2, 3, 4, 0}) << int(Step::Failed) << QString() << 0
            << bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}) << QByteArray();

        // Incomplete: nothing decided yet, nothing sent but the method choice.
        QTest::newRow("socks5 greeting only")
            << kGreeting << int(Step::NeedMore) << QString() << 0 << kChooseNoAuth << QByteArray();
        // The length byte promises 20 characters and 3 have arrived.
        QTest::newRow("socks5 half a name")
            << kGreeting + bytes({5, 1, 0, 3, 20}) + "abc" << int(Step::NeedMore) << QString() << 0
            << kChooseNoAuth << QByteArray();
        QTest::newRow("socks4 without the end of the user")
            << bytes({4, 1, 0, 80, 1, 2, 3, 4}) + "us" << int(Step::NeedMore) << QString() << 0
            << QByteArray() << QByteArray();
    }

    void openings()
    {
        QFETCH(QByteArray, opening);
        QFETCH(int, step);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, leftover);

        // All at once, and byte by byte: a client may split its opening anywhere.
        for (const bool trickle : {false, true}) {
            // A fresh object for each pass, since a handshake keeps its progress between calls.
            SocksHandshake handshake;
            QByteArray sent;
            SocksHandshake::Step last = SocksHandshake::Step::NeedMore;
            if (trickle) {
                // Feeding stops at the first decision, so early data behind the request never gets
                // in. That is why leftover is compared only when all bytes went in at once.
                for (const char c : opening) {
                    last = handshake.feed(QByteArray(1, c), &sent);
                    if (last != SocksHandshake::Step::NeedMore)
                        break;
                }
            } else {
                last = handshake.feed(opening, &sent);
            }
            QCOMPARE(int(last), step);
            // Compared as hex so that a mismatch prints readable bytes.
            QCOMPARE(sent.toHex(' '), reply.toHex(' '));
            if (step == int(SocksHandshake::Step::Connect)) {
                QCOMPARE(handshake.host(), host);
                QCOMPARE(int(handshake.port()), port);
                if (!trickle)
                    QCOMPARE(handshake.leftover(), leftover);
            }
            if (step == int(SocksHandshake::Step::Failed))
                QVERIFY(!handshake.error().isEmpty());
        }
    }

    void repliesByVersion()
    {
        // The opening has to be fed first, because the form of both replies depends on the version
        // seen there: 10 bytes for SOCKS5, 8 for SOCKS4.
        SocksHandshake five;
        QByteArray sent;
        five.feed(kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), &sent);
        QCOMPARE(five.successReply(), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(five.failureReply(), bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}));
        SocksHandshake four;
        four.feed(bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}), &sent);
        QCOMPARE(four.successReply(), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(four.failureReply(), bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
    }

    // Whatever arrives, the handshake ends in a decision within its bound
    // and never reads outside what it was given (the sanitizer build checks).
    void randomInputAlwaysEnds()
    {
        // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
        QRandomGenerator gen(42);
        for (int round = 0; round < 20000; ++round) {
            SocksHandshake handshake;
            QByteArray sent;
            SocksHandshake::Step step = SocksHandshake::Step::NeedMore;
            qsizetype fed = 0;
            // The size limit keeps the test itself from looping forever. A handshake still
            // undecided beyond kMaxOpening bytes leaves the loop and fails the check below it.
            while (step == SocksHandshake::Step::NeedMore && fed <= SocksHandshake::kMaxOpening) {
                QByteArray chunk(qsizetype(gen.bounded(1, 64)), Qt::Uninitialized);
                // In every third round the bytes stay between 0 and 7, where valid commands,
                // address types and short lengths are common, so more rounds get deep into the
                // parser. The first byte is then set to 4 or 5 to get past the version check.
                for (char &c : chunk)
                    c = char(gen.bounded(round % 3 == 0 ? 8 : 256));
                if (fed == 0)
                    chunk[0] = char(gen.bounded(2) ? 4 : 5);
                fed += chunk.size();
                step = handshake.feed(chunk, &sent);
            }
            QVERIFY(step != SocksHandshake::Step::NeedMore);
            // The longest answer is the 2-byte method choice plus a 10-byte refusal.
            QVERIFY(sent.size() <= 12);
            if (step == SocksHandshake::Step::Connect) {
                QVERIFY(handshake.port() != 0);
                // A SOCKS5 name has a one-byte length and so cannot exceed 255; the same bound is
                // expected of SOCKS4a names.
                QVERIFY(!handshake.host().isEmpty() && handshake.host().size() <= 255);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSocksHandshake)
#include "tst_socks_handshake.moc"
