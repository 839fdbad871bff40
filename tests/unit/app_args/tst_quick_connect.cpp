/*
 * Checks how a command line is turned into a connection target. Each row of parse_data holds an
 * argument list with the program name first, the outcome wanted and the user, host and port; Qt
 * Test then runs parse once per row. The rows cover three outcomes: a target was found, there was
 * nothing to connect to, or the arguments were wrong and a message was written.
 */
#include "app/quick_connect.h"

#include <QTest>

class TestQuickConnect : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        // No row sets both found and error. Both false means the arguments name no target and yet
        // are not a mistake.
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("url") << QStringList{"kestrun", "ssh://alice@example.invalid"} << true
                             << false << "alice"
                             << "example.invalid" << 22;
        QTest::newRow("url with port")
            << QStringList{"kestrun", "ssh://bob@127.1.2.3:2222/"} << true << false << "bob"
            << "127.1.2.3" << 2222;
        // The brackets keep the colons of the address apart from the one before the port, and are
        // not part of the host: "[::1]:2200" gives "::1" and 2200.
        QTest::newRow("url IPv6") << QStringList{"kestrun", "ssh://root@[::1]:2200"} << true
                                  << false << "root"
                                  << "::1" << 2200;
        QTest::newRow("user@host -p")
            << QStringList{"kestrun", "carol@host", "-p", "2022"} << true << false << "carol"
            << "host" << 2022;
        QTest::newRow("-p first") << QStringList{"kestrun", "-p", "2022", "carol@host"} << true
                                  << false << "carol"
                                  << "host" << 2022;
        // Without a user the field stays empty, and without a port it is 22.
        QTest::newRow("host only") << QStringList{"kestrun", "host"} << true << false << ""
                                   << "host" << 22;
        QTest::newRow("nothing") << QStringList{"kestrun"} << false << false << ""
                                 << "" << 0;
        // A dash argument other than -p must not be taken for a host name.
        QTest::newRow("Qt option only")
            << QStringList{"kestrun", "-reverse"} << false << false << ""
            << "" << 0;
        // From here on the rows must fail with a message. Their user, host and port only fill the
        // columns, as parse() skips them when nothing is found.
        QTest::newRow("port zero") << QStringList{"kestrun", "ssh://a@h:0"} << false << true << ""
                                   << "" << 0;
        QTest::newRow("port too big")
            << QStringList{"kestrun", "a@h", "-p", "70000"} << false << true << ""
            << "" << 0;
        QTest::newRow("port not a number")
            << QStringList{"kestrun", "ssh://a@h:ssh"} << false << true << ""
            << "" << 0;
        QTest::newRow("-p without value")
            << QStringList{"kestrun", "a@h", "-p"} << false << true << ""
            << "" << 0;
        QTest::newRow("empty host") << QStringList{"kestrun", "ssh://a@"} << false << true << ""
                                    << "" << 0;
        QTest::newRow("unclosed bracket")
            << QStringList{"kestrun", "ssh://a@[::1"} << false << true << ""
            << "" << 0;
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, found);
        QFETCH(bool, error);
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(int, port);
        QString message;
        const auto parsed = QuickConnect::parse(args, &message);
        QCOMPARE(parsed.has_value(), found);
        // The message has to stay empty when there is merely no target, since it alone tells that
        // case from a wrong argument.
        QCOMPARE(!message.isEmpty(), error);
        // QCOMPARE leaves the function on a mismatch, so when found is true here, parsed holds a
        // value and may be dereferenced.
        if (found) {
            QCOMPARE(parsed->user, user);
            QCOMPARE(parsed->host, host);
            QCOMPARE(parsed->port, port);
        }
    }
};

QTEST_GUILESS_MAIN(TestQuickConnect)
#include "tst_quick_connect.moc"
