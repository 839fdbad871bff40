/*
 * Checks the one-line text form of a port forwarding rule: a kind letter, fields split by colons
 * and an optional word "manual". Good rows of parse_data are compared field by field, then written
 * with toString and read again, which must give an equal rule; bad rows must only fail with an
 * error text. The remaining tests cover the address a rule really binds to and texts of several
 * rules, where a bad line is reported without losing the good ones.
 */
#include "core/port_forward_rule.h"

#include <QTest>

using Kind = PortForwardRule::Kind;

class TestPortForwardRule : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<int>("bindPort");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("hostPort");
        QTest::addColumn<bool>("autoStart");
        // The form toString writes, which can differ from the line typed: upper-case letter, no
        // dash, single spaces, and "manual" only when autoStart is false.
        QTest::addColumn<QString>("saved");

        // With three fields there is no bind address. It stays empty instead of being filled with
        // a default, so the saved text equals the typed one.
        QTest::newRow("local") << "L 8080:db:5432" << true << int(Kind::Local) << "" << 8080 << "db"
                               << 5432 << true << "L 8080:db:5432";
        QTest::newRow("local with bind and dash")
            << "-L 127.0.0.2:8080:db:5432" << true << int(Kind::Local) << "127.0.0.2" << 8080
            << "db" << 5432 << true << "L 127.0.0.2:8080:db:5432";
        // Colons within brackets do not split fields. The addresses are stored without brackets,
        // and toString has to put them back or the text could not be read again.
        QTest::newRow("local ipv6")
            << "L [::1]:80:[fe80::1]:8080 manual" << true << int(Kind::Local) << "::1" << 80
            << "fe80::1" << 8080 << false << "L [::1]:80:[fe80::1]:8080 manual";
        QTest::newRow("star is every address")
            << "L *:80:h:1" << true << int(Kind::Local) << "0.0.0.0" << 80 << "h" << 1 << true
            << "L 0.0.0.0:80:h:1";
        // Port 0 is allowed on the listening side; in SSH remote forwarding it asks the server to
        // pick a port. As a target it is refused, see "target port 0".
        QTest::newRow("remote") << "R 0:localhost:3000" << true << int(Kind::Remote) << "" << 0
                                << "localhost" << 3000 << true << "R 0:localhost:3000";
        // A dynamic rule has no fixed target, so host stays empty and hostPort 0.
        QTest::newRow("dynamic") << "D 1080" << true << int(Kind::Dynamic) << "" << 1080 << "" << 0
                                 << true << "D 1080";
        QTest::newRow("dynamic with bind")
            << "  d   0.0.0.0:1080   manual " << true << int(Kind::Dynamic) << "0.0.0.0" << 1080
            << "" << 0 << false << "D 0.0.0.0:1080 manual";

        // Adds a row that must be refused. parse() returns before it fetches the columns after
        // valid, but Qt Test wants every column filled.
        const auto bad = [](const char *name, const char *line) {
            QTest::newRow(name) << line << false << 0 << "" << 0 << "" << 0 << true << "";
        };
        bad("empty", "");
        bad("unknown kind", "X 80:h:1");
        bad("no target", "L");
        bad("too few fields", "L 80:h");
        // The longest form has four fields, bind:port:host:port; this line has five.
        bad("too many fields", "L a:b:80:h:1");
        bad("port too big", "L 70000:h:1");
        bad("target port 0", "L 80:h:0");
        bad("port not a number", "L http:h:1");
        // The sign alone spoils it, as 80 is a valid port.
        bad("signed port", "L +80:h:1");
        // Split at the colons this gives 80, an empty host and 1.
        bad("empty host", "L 80::1");
        bad("host with space is two words", "L 80:a b:1");
        bad("unbalanced bracket", "L [::1:80:h:1");
        bad("text after bracket", "L [::1]x:80:h:1");
        bad("dynamic with a target", "D 1080:h:1");
        bad("unknown word", "L 80:h:1 sometimes");
    }

    void parse()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        QString error;
        const auto rule = PortForwardRule::parse(line, &error);
        QCOMPARE(bool(rule), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            // A refused line yields no rule, so nothing below may dereference it.
            return;
        }
        QFETCH(int, kind);
        QFETCH(QString, bind);
        QFETCH(int, bindPort);
        QFETCH(QString, host);
        QFETCH(int, hostPort);
        QFETCH(bool, autoStart);
        QFETCH(QString, saved);
        QCOMPARE(int(rule->kind), kind);
        QCOMPARE(rule->bindAddress, bind);
        QCOMPARE(int(rule->bindPort), bindPort);
        QCOMPARE(rule->host, host);
        QCOMPARE(int(rule->hostPort), hostPort);
        QCOMPARE(rule->autoStart, autoStart);
        QCOMPARE(rule->toString(), saved);
        // Whatever toString writes must be read back as an equal rule, or saved rules would change
        // on loading.
        QCOMPARE(PortForwardRule::parse(rule->toString()), rule);
    }

    void bindsAllAddresses_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("effective");
        QTest::newRow("default local") << "L 80:h:1" << false << "127.0.0.1";
        QTest::newRow("default remote") << "R 80:h:1" << false << "localhost";
        QTest::newRow("any ipv4") << "L 0.0.0.0:80:h:1" << true << "0.0.0.0";
        QTest::newRow("any ipv6") << "D [::]:1080" << true << "::";
        QTest::newRow("one address") << "D 192.168.1.5:1080" << false << "192.168.1.5";
    }

    void bindsAllAddresses()
    {
        QFETCH(QString, line);
        QFETCH(bool, all);
        QFETCH(QString, effective);
        const auto rule = PortForwardRule::parse(line);
        QVERIFY(rule);
        QCOMPARE(rule->bindsAllAddresses(), all);
        QCOMPARE(rule->effectiveBindAddress(), effective);
    }

    void listKeepsGoodLinesAndNamesBadOnes()
    {
        QStringList errors;
        const auto list = PortForwardRule::parseList(
            QStringLiteral("L 8080:db:5432\n\nbogus\nD 1080 manual\nR 0:h:0\n"), &errors);
        QCOMPARE(list.size(), 2);
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].startsWith(QStringLiteral("line 3:")));
        QVERIFY(errors[1].startsWith(QStringLiteral("line 5:")));
        // The good rules keep their order and are joined without a line break at the end.
        QCOMPARE(PortForwardRule::formatList(list),
                 QStringLiteral("L 8080:db:5432\nD 1080 manual"));
        QCOMPARE(PortForwardRule::formatList({}), QString());
    }
};

QTEST_GUILESS_MAIN(TestPortForwardRule)
#include "tst_port_forward_rule.moc"
