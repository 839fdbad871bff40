/*
 * Tests the reader that turns OpenSSH client configuration into a list of hosts to import. The
 * reader gets a home folder and a local user name, so the results do not depend on the account
 * running the test. Most cases are rows of text with the hosts and the number of notes they should
 * give; includes() works on real files in a temporary home. Lines the reader cannot use add a note
 * and do not stop it.
 */
#include "core/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets the type, and with it QList of the type, travel through the QVariant-based columns of the
// test table. It has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(SshConfigHost)

namespace {

SshConfigHost host(QString alias, QString hostName, QString user, int port,
                   QStringList identities = {}, QString jump = {})
{
    // Aggregate initialisation goes by position, so this order must follow the fields of
    // SshConfigHost.
    return SshConfigHost{std::move(alias),      std::move(hostName), std::move(user), port,
                         std::move(identities), std::move(jump)};
}

const QString kHome = QStringLiteral("/home/me");

} // namespace

class TestSshConfig : public QObject
{
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<SshConfigHost>>("hosts");
        QTest::addColumn<int>("notes");

        QTest::newRow("plain block")
            << "Host web\n    HostName 10.0.0.5\n    User deploy\n    Port 2222\n"
            << QList{host("web", "10.0.0.5", "deploy", 2222)} << 0;
        QTest::newRow("defaults: alias as name, local user, 22")
            << "Host bare\n"
            << QList{host("bare", "bare", "me", 22)} << 0;
        QTest::newRow("comments, blank lines, any case, equals sign")
            << "# servers\n\nhost db\n  HOSTNAME=db.internal\n  user = admin # not a comment\n"
               "  port=2200\n"
            << QList{host("db", "db.internal", "admin", 2200)} << 0;
        // First value obtained wins, so a catch-all at the end only fills
        // gaps and one at the start overrides.
        QTest::newRow("wildcard block after")
            << "Host a\n User alice\nHost b\n HostName b.lan\nHost *\n User everyone\n Port 2022\n"
            << QList{host("a", "a", "alice", 2022), host("b", "b.lan", "everyone", 2022)} << 0;
        // root is obtained first, so the later alice is ignored.
        QTest::newRow("wildcard block before wins") << "Host *\n User root\nHost a\n User alice\n"
                                                    << QList{host("a", "a", "root", 22)} << 0;
        QTest::newRow("settings before any Host apply to all")
            << "User global\nHost a\n User alice\n"
            << QList{host("a", "a", "global", 22)} << 0;
        // The pattern *.corp gives no host of its own, and the port 2200 under it reaches neither
        // one nor two.
        QTest::newRow("several names, wildcard names not imported")
            << "Host one two *.corp\n User ops\nHost *.corp\n Port 2200\n"
            << QList{host("one", "one", "ops", 22), host("two", "two", "ops", 22)} << 0;
        // app2 matches app*, but the negated pattern overrules that, so its user falls back to the
        // local one.
        QTest::newRow("negation rules a block out")
            << "Host app1 app2\nHost app* !app2\n User web\n"
            << QList{host("app1", "app1", "web", 22), host("app2", "app2", "me", 22)} << 0;
        // Patterns match without regard to case, yet the alias keeps its spelling: NODE2 matches
        // node? and stays NODE2.
        QTest::newRow("question mark and case")
            << "Host node1 NODE2\nHost node?\n Port 2201\n"
            << QList{host("node1", "node1", "me", 2201), host("NODE2", "NODE2", "me", 2201)} << 0;
        QTest::newRow("quoted values")
            << "Host \"q\"\n HostName \"q.example.org\"\n IdentityFile \"~/my keys/id one\"\n"
            << QList{host("q", "q.example.org", "me", 22, {"/home/me/my keys/id one"})} << 0;
        // Unlike other settings, IdentityFile collects values from all matching blocks. Here
        // ~/.ssh/id_%r@%h becomes /home/me/.ssh/id_git@k from the remote user and host, and
        // %d/.ssh/id_%u becomes /home/me/.ssh/id_me from the home and local user. The last line
        // repeats the first path and is not added again.
        QTest::newRow("identity files add up, tokens expand, none skipped")
            << "Host k\n User git\n IdentityFile ~/.ssh/id_%r@%h\n IdentityFile none\n"
               "Host *\n IdentityFile %d/.ssh/id_%u\n IdentityFile ~/.ssh/id_%r@%h\n"
            << QList{host("k", "k", "git", 22, {"/home/me/.ssh/id_git@k", "/home/me/.ssh/id_me"})}
            << 0;
        QTest::newRow("HostName with %h") << "Host vm1\n HostName %h.lab.example\n"
                                          << QList{host("vm1", "vm1.lab.example", "me", 22)} << 0;
        // "none" counts as a value already obtained, so the catch-all cannot give direct the jump
        // host gw.
        QTest::newRow("ProxyJump kept, none clears")
            << "Host inner\n ProxyJump bastion\nHost direct\n ProxyJump none\nHost *\n"
               " ProxyJump gw\n"
            << QList{host("inner", "inner", "me", 22, {}, "bastion"),
                     host("direct", "direct", "me", 22)}
            << 0;
        // The condition is not evaluated. Settings are skipped up to the next Host line, so
        // mallory reaches no host and one note is left.
        QTest::newRow("Match block skipped with a note")
            << "Host a\n User alice\nMatch exec \"true\"\n User mallory\nHost b\n"
            << QList{host("a", "a", "alice", 22), host("b", "b", "me", 22)} << 1;
        // An invalid port does not count as the first value. "abc" and 70000 leave a note each,
        // and 2022 is still accepted.
        QTest::newRow("bad port noted, later one used")
            << "Host p\n Port abc\nHost *\n Port 70000\n Port 2022\n"
            << QList{host("p", "p", "me", 2022)} << 2;
        // Only the broken line is lost: the host name falls back to the alias and the User line
        // after it applies.
        QTest::newRow("unbalanced quote line skipped") << "Host u\n HostName \"broken\n User fine\n"
                                                       << QList{host("u", "u", "fine", 22)} << 1;
        // Both blocks add to a: user x from the first, port 2 from the second. Host b sees only
        // the second and keeps the local user.
        QTest::newRow("a name listed twice is one host")
            << "Host a\n User x\nHost a b\n Port 2\n"
            << QList{host("a", "a", "x", 2), host("b", "b", "me", 2)} << 0;
        QTest::newRow("empty file") << "" << QList<SshConfigHost>() << 0;
    }

    void reads()
    {
        QFETCH(QString, text);
        QFETCH(QList<SshConfigHost>, hosts);
        QFETCH(int, notes);
        const SshConfigReader reader(kHome, QStringLiteral("me"));
        const SshConfigResult result = reader.readText(text, kHome + "/.ssh/config");
        QCOMPARE(result.hosts.size(), hosts.size());
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            const SshConfigHost &got = result.hosts.at(i);
            const SshConfigHost &want = hosts.at(i);
            QCOMPARE(got.alias, want.alias);
            QCOMPARE(got.hostName, want.hostName);
            QCOMPARE(got.user, want.user);
            QCOMPARE(got.port, want.port);
            QCOMPARE(got.identityFiles, want.identityFiles);
            QCOMPARE(got.proxyJump, want.proxyJump);
        }
        QCOMPARE(result.notes.size(), notes);
    }

    // Include: relative to ~/.ssh, globs in name order, inside a Host block
    // only for that block, a loop cut off with a note, a missing file no error.
    void includes()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QDir ssh(home.filePath(".ssh"));
        QVERIFY(QDir().mkpath(ssh.filePath("conf.d")));
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(ssh.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed, and so written out, when the lambda returns, before the reader
            // opens it.
            file.write(text);
        };
        write("config", "Include conf.d/*.conf missing.conf\n"
                        "Host outer\n Include scoped\n"
                        "Host *\n User fallback\n");
        // Written ahead of 10-a.conf on purpose, so that alpha before beta in the result comes
        // from sorting by name and not from the order of creation.
        write("conf.d/20-b.conf", "Host beta\n HostName beta.lan\n");
        write("conf.d/10-a.conf", "Host alpha\n Port 2001\n");
        write("conf.d/ignored.txt", "Host nope\n");
        // Has no Host line of its own, so the user belongs to the including block. Host outer gets
        // scopeduser ahead of the fallback, while alpha gets fallback.
        write("scoped", "User scopeduser\n");
        write("loop", "Include loop\n");

        const SshConfigReader reader(home.path(), QStringLiteral("me"));
        SshConfigResult result = reader.readFile(ssh.filePath("config"));
        QStringList aliases;
        for (const SshConfigHost &h : std::as_const(result.hosts))
            aliases << h.alias;
        QCOMPARE(aliases, (QStringList{"alpha", "beta", "outer"}));
        QCOMPARE(result.hosts.at(0).port, 2001);
        QCOMPARE(result.hosts.at(0).user, QStringLiteral("fallback"));
        QCOMPARE(result.hosts.at(1).hostName, QStringLiteral("beta.lan"));
        QCOMPARE(result.hosts.at(2).user, QStringLiteral("scopeduser"));
        // missing.conf must leave no trace here; if there are notes, their text is printed with
        // the failure.
        QVERIFY2(result.notes.isEmpty(), qPrintable(result.notes.join('\n')));

        // The file includes itself. The reader has to break off with a single note and still read
        // Host x after it.
        result = reader.readText("Include loop\nHost x\n", ssh.filePath("config"));
        QCOMPARE(result.hosts.size(), 1);
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("nested"));

        // A missing file named directly does get a note, unlike a missing Include.
        result = reader.readFile(ssh.filePath("absent"));
        QVERIFY(result.hosts.isEmpty());
        QCOMPARE(result.notes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)
#include "tst_ssh_config.moc"
