/*
 * Checks reading ssh_config text into a list of hosts, along with notes on what was skipped or
 * refused. The tests build an SshConfigReader from a home directory and a local user name, then
 * call readText with the path the text is taken to come from, or readFile on files in a temporary
 * directory. Where a setting occurs more than once the first value obtained wins, except that
 * identity files add up. Pattern matching is also tested alone through hostMatches and
 * wildcardMatch, and the limit tests check that size, work, includes and notes stay bounded. The
 * language test changes the shared Translator and has to set it back.
 */
#include "core/ssh_config.h"
#include "core/translator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// Makes the type known to Qt's meta-type system, through which a QList of it can be a column of
// the reads table.
Q_DECLARE_METATYPE(SshConfigHost)

namespace {

// Values go into SshConfigHost by position, so the order here must follow the order of its fields.
// The defaults stand for a host without identity files and without a jump host.
SshConfigHost host(QString alias, QString hostName, QString user, int port,
                   QStringList identities = {}, QString jump = {})
{
    return SshConfigHost{std::move(alias),      std::move(hostName), std::move(user), port,
                         std::move(identities), std::move(jump)};
}

// A fixed home makes "~" and %d expand to the same paths on every machine. The rows that use it
// have no Include, so the directory need not exist.
const QString kHome = QStringLiteral("/home/me");

} // namespace

class TestSshConfig : public QObject
{
    Q_OBJECT

private slots:
    void notesFollowTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("note");
        // The note starts with the bare file name and the line of the Match keyword, which is the
        // second line of the text.
        QTest::newRow("Chinese") << "zh"
                                 << "CN"
                                 << "config:2：Match 块未应用";
        QTest::newRow("English") << "en"
                                 << "US"
                                 << "config:2: Match blocks are not applied";
        // The reader alone, without a lookup, writes English.
        QTest::newRow("no lookup") << ""
                                   << ""
                                   << "config:2: Match blocks are not applied";
    }

    void notesFollowTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, note);
        // Stays an empty function in the "no lookup" row, so the reader has to cope with having
        // nothing to call.
        SshConfigReader::Translate lookup;
        if (!language.isEmpty()) {
            QVERIFY(Translator::instance().setLocale(language, country));
            lookup = [](const QString &key) { return i18n(key); };
        }
        const SshConfigReader reader(QStringLiteral("/home/me"), QStringLiteral("me"), lookup);
        // Port 0 would be a bad port elsewhere, but it stands in the skipped Match block. The
        // result must therefore be a single note, the one for the block itself.
        const SshConfigResult result =
            reader.readText(QStringLiteral("Host a\nMatch all\n User x\n Port 0\n"),
                            QStringLiteral("/home/me/.ssh/config"));
        // Set back before the comparison, because a failing QCOMPARE leaves the function and the
        // shared Translator would keep this row's language for the tests after it.
        Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
        QCOMPARE(result.notes, QStringList{note});
    }

    void reads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<SshConfigHost>>("hosts");
        // Only the number of notes; their wording is checked in the limit, include and language
        // tests.
        QTest::addColumn<int>("notes");

        QTest::newRow("plain block")
            << "Host web\n    HostName 127.0.1.5\n    User deploy\n    Port 2222\n"
            << QList{host("web", "127.0.1.5", "deploy", 2222)} << 0;
        QTest::newRow("defaults: alias as name, local user, 22")
            << "Host bare\n"
            << QList{host("bare", "bare", "me", 22)} << 0;
        // A "#" after a value starts a comment too, and the equals sign works with or without
        // spaces around it.
        QTest::newRow("comments, blank lines, any case, equals sign")
            << "# servers\n\nhost db\n  HOSTNAME=db.invalid\n  user = admin # not a comment\n"
               "  port=2200\n"
            << QList{host("db", "db.invalid", "admin", 2200)} << 0;
        // First value obtained wins, so a catch-all at the end only fills
        // gaps and one at the start overrides.
        QTest::newRow("wildcard block after")
            << "Host a\n User alice\nHost b\n HostName b.invalid\nHost *\n User everyone\n Port "
               "2022\n"
            << QList{host("a", "a", "alice", 2022), host("b", "b.invalid", "everyone", 2022)} << 0;
        QTest::newRow("wildcard block before wins") << "Host *\n User root\nHost a\n User alice\n"
                                                    << QList{host("a", "a", "root", 22)} << 0;
        // The global user is obtained first, so the one in a's own block comes too late.
        QTest::newRow("settings before any Host apply to all")
            << "User global\nHost a\n User alice\n"
            << QList{host("a", "a", "global", 22)} << 0;
        // A name with a wildcard serves only as a pattern. Neither one nor two matches *.corp, so
        // port 2200 reaches no host.
        QTest::newRow("several names, wildcard names not imported")
            << "Host one two *.corp\n User ops\nHost *.corp\n Port 2200\n"
            << QList{host("one", "one", "ops", 22), host("two", "two", "ops", 22)} << 0;
        // app2 matches app*, but the negated name excludes it from the whole block, so it keeps
        // the local user.
        QTest::newRow("negation rules a block out")
            << "Host app1 app2\nHost app* !app2\n User web\n"
            << QList{host("app1", "app1", "web", 22), host("app2", "app2", "me", 22)} << 0;
        // NODE2 matches node? because case is ignored, yet the alias keeps the case it was written
        // in.
        QTest::newRow("question mark and case")
            << "Host node1 NODE2\nHost node?\n Port 2201\n"
            << QList{host("node1", "node1", "me", 2201), host("NODE2", "NODE2", "me", 2201)} << 0;
        // Quotes keep a value with spaces in one piece, and "~" is still expanded inside them.
        QTest::newRow("quoted values")
            << "Host \"q\"\n HostName \"q.example.invalid\"\n IdentityFile \"~/my keys/id one\"\n"
            << QList{host("q", "q.example.invalid", "me", 22, {"/home/me/my keys/id one"})} << 0;
        // For k, %r is the remote user git and %h the host name k, which gives id_git@k. "none"
        // adds no file. In the Host * block %d is the home directory and %u the local user, which
        // gives id_me. The last line expands to the first path again and is dropped, leaving two
        // files.
        QTest::newRow("identity files add up, tokens expand, none skipped")
            << "Host k\n User git\n IdentityFile ~/.ssh/id_%r@%h\n IdentityFile none\n"
               "Host *\n IdentityFile %d/.ssh/id_%u\n IdentityFile ~/.ssh/id_%r@%h\n"
            << QList{host("k", "k", "git", 22, {"/home/me/.ssh/id_git@k", "/home/me/.ssh/id_me"})}
            << 0;
        // In HostName itself %h stands for the alias, as the name is only being worked out here:
        // vm1 gives vm1.lab.invalid.
        QTest::newRow("HostName with %h") << "Host vm1\n HostName %h.lab.invalid\n"
                                          << QList{host("vm1", "vm1.lab.invalid", "me", 22)} << 0;
        // "none" counts as a value obtained. It therefore keeps gw in the later Host * block from
        // filling the gap, and direct ends up with an empty proxyJump.
        QTest::newRow("ProxyJump kept, none clears")
            << "Host inner\n ProxyJump bastion\nHost direct\n ProxyJump none\nHost *\n"
               " ProxyJump gw\n"
            << QList{host("inner", "inner", "me", 22, {}, "bastion"),
                     host("direct", "direct", "me", 22)}
            << 0;
        // The skipped block lasts until the next Host line. Had its settings been applied, b would
        // have the user mallory instead of me.
        QTest::newRow("Match block skipped with a note")
            << "Host a\n User alice\nMatch exec \"true\"\n User mallory\nHost b\n"
            << QList{host("a", "a", "alice", 22), host("b", "b", "me", 22)} << 1;
        // A bad port is noted but does not count as the first value, so the search goes on: abc
        // and 70000 give two notes and 2022 is used.
        QTest::newRow("bad port noted, later one used")
            << "Host p\n Port abc\nHost *\n Port 70000\n Port 2022\n"
            << QList{host("p", "p", "me", 2022)} << 2;
        // Only the broken line is lost. The host name falls back to the alias u, and the User line
        // after it still counts.
        QTest::newRow("unbalanced quote line skipped") << "Host u\n HostName \"broken\n User fine\n"
                                                       << QList{host("u", "u", "fine", 22)} << 1;
        // a keeps the place where it first appeared and collects settings from both blocks: x from
        // the first, 2 from the second.
        QTest::newRow("a name listed twice is one host")
            << "Host a\n User x\nHost a b\n Port 2\n"
            << QList{host("a", "a", "x", 2), host("b", "b", "me", 2)} << 0;
        QTest::newRow("empty quoted name is no host") << "Host \"\" real\n User u\n"
                                                      << QList{host("real", "real", "u", 22)} << 0;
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
        // Hosts are compared by index, so the order of first appearance in the text is part of
        // what is tested.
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

    void patterns_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("matches");

        // Nine stars against a long run of the same letter: trying every
        // split of the name among the stars never ends for this length.
        const QString stars = QStringLiteral("a*a*a*a*a*a*a*a*a*b");
        // Holds no b, so a pattern ending in b fails only at the very end of each attempt, which
        // is the costly case.
        const QString run(4000, QLatin1Char('a'));

        QTest::newRow("literal") << "web" << QStringList{"web"} << true;
        QTest::newRow("literal other") << "web" << QStringList{"db"} << false;
        QTest::newRow("literal is whole name") << "web1" << QStringList{"web"} << false;
        QTest::newRow("any case") << "WeB" << QStringList{"wEb"} << true;
        QTest::newRow("star alone") << "anything" << QStringList{"*"} << true;
        QTest::newRow("star matches empty") << "web" << QStringList{"web*"} << true;
        QTest::newRow("star prefix") << "db.prod" << QStringList{"*.prod"} << true;
        QTest::newRow("star prefix no") << "db.prod.x" << QStringList{"*.prod"} << false;
        QTest::newRow("star in middle") << "app-eu-1" << QStringList{"app*1"} << true;
        // The letters between stars must come in this order; "abc" has an a before the c but none
        // after it.
        QTest::newRow("stars need order") << "abc" << QStringList{"*c*a*"} << false;
        // With the star empty, the first a fits but the b meets the second a. The matcher has to
        // go back and let the star take one letter, leaving "ab".
        QTest::newRow("star then retry") << "aab" << QStringList{"*ab"} << true;
        // The b at index 1 is followed by c and not d, so the star must grow to "bca" before "bd"
        // fits at the end.
        QTest::newRow("star retry late") << "abcabd" << QStringList{"a*bd"} << true;
        QTest::newRow("question one char") << "node7" << QStringList{"node?"} << true;
        QTest::newRow("question not empty") << "node" << QStringList{"node?"} << false;
        QTest::newRow("question not two") << "node12" << QStringList{"node?"} << false;
        QTest::newRow("question and star") << "x1yz" << QStringList{"?1*z"} << true;
        QTest::newRow("empty name, star") << "" << QStringList{"*"} << true;
        QTest::newRow("empty name, question") << "" << QStringList{"?"} << false;
        // Separate words and parts of a comma list are alternatives alike; one match is enough.
        QTest::newRow("several words") << "db" << QStringList{"web", "db"} << true;
        QTest::newRow("comma list") << "db" << QStringList{"web,db"} << true;
        QTest::newRow("comma list none") << "mail" << QStringList{"web,db"} << false;
        // Empty parts are passed over and do not spoil the list.
        QTest::newRow("empty comma parts") << "db" << QStringList{",,db,"} << true;
        // app* has already matched, but a negated match overrules it.
        QTest::newRow("negation rules out") << "app2" << QStringList{"app*", "!app2"} << false;
        QTest::newRow("negation in comma list") << "app2" << QStringList{"app*,!app2"} << false;
        QTest::newRow("negation of another") << "app1" << QStringList{"app*,!app2"} << true;
        // A negated pattern can only exclude. x is not excluded by !y, but nothing accepts it
        // either.
        QTest::newRow("negation alone never matches") << "x" << QStringList{"!y"} << false;
        QTest::newRow("negated wildcard") << "app.test" << QStringList{"*", "!*.test"} << false;
        QTest::newRow("no patterns") << "x" << QStringList{} << false;
        QTest::newRow("pathological, no match") << run << QStringList{stars} << false;
        QTest::newRow("pathological, match")
            << run + QLatin1Char('b') << QStringList{stars} << true;
        // The star accepts the name, so the answer hangs on the costly negated pattern, which must
        // be carried through and match.
        QTest::newRow("pathological, negated")
            << run + QLatin1Char('b') << QStringList{"*", "!" + stars} << false;
        // 200 stars in a row must cost no more than a few would: each can match nothing, and the
        // final a takes the last letter.
        QTest::newRow("many stars, long name")
            << run << QStringList{QString(200, '*') + 'a'} << true;
    }

    // The matcher ssh_config patterns go through: right answers, and a
    // pattern built to make naive matching try every split still finishes.
    void patterns()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, patterns);
        QFETCH(bool, matches);
        QCOMPARE(SshConfigReader::hostMatches(host, patterns), matches);
    }

    // Here the caller chooses whether case counts, unlike hostMatches, which takes "wEb" for "WeB"
    // in the rows above.
    void fileNamesCompareWithCase()
    {
        QVERIFY(SshConfigReader::wildcardMatch(u"work.conf", u"*.conf", Qt::CaseSensitive));
        QVERIFY(!SshConfigReader::wildcardMatch(u"work.CONF", u"*.conf", Qt::CaseSensitive));
        QVERIFY(SshConfigReader::wildcardMatch(u"work.CONF", u"*.conf", Qt::CaseInsensitive));
    }

    // The same pathological pattern in a file: the import ends, and the
    // wildcard block applies exactly to the host it matches.
    void pathologicalFileFinishes()
    {
        // The file names two hosts, 4000 times the letter a and the same with a b at the end. Only
        // the second fits the wildcard block, so the first keeps the local user.
        const QString run(4000, QLatin1Char('a'));
        const QString text =
            QStringLiteral("Host %1 %1b\nHost a*a*a*a*a*a*a*a*a*b\n User star\n").arg(run);
        const SshConfigReader reader(kHome, QStringLiteral("me"));
        const SshConfigResult result = reader.readText(text, kHome + "/.ssh/config");
        QCOMPARE(result.hosts.size(), 2);
        QCOMPARE(result.hosts.at(0).user, QStringLiteral("me"));
        QCOMPARE(result.hosts.at(1).user, QStringLiteral("star"));
        QVERIFY2(result.notes.isEmpty(), qPrintable(result.notes.join('\n')));
    }

    // Thousands of literal hosts each with its own block: found by name,
    // so the settings land on the right host and the read stays quick.
    void manyHostsResolveByName()
    {
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("Host h%1\n HostName 127.0.%2.%3\n Port %4\n")
                        .arg(i)
                        .arg(i / 250)
                        .arg(i % 250 + 1)
                        .arg(1000 + i);
        // One wildcard block among the literal ones: it must still reach h1234, which begins with
        // h1, and leave h2234 alone.
        text += QStringLiteral("Host h1*\n User ones\n");
        const SshConfigReader reader(kHome, QStringLiteral("me"));
        const SshConfigResult result = reader.readText(text, kHome + "/.ssh/config");
        QCOMPARE(result.hosts.size(), 3000);
        QCOMPARE(result.hosts.at(1234).alias, QStringLiteral("h1234"));
        QCOMPARE(result.hosts.at(1234).hostName, QStringLiteral("127.0.4.235"));
        QCOMPARE(result.hosts.at(1234).port, 2234);
        QCOMPARE(result.hosts.at(1234).user, QStringLiteral("ones"));
        QCOMPARE(result.hosts.at(2234).user, QStringLiteral("me"));
        QVERIFY(result.notes.isEmpty());
    }

    void limits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hosts");
        QTest::addColumn<QString>("note");

        // The filler alone is as long as the limit, so the Host line takes the text past it. The
        // text is refused whole, hence no host, not even the one that stands before the limit.
        QTest::newRow("text over the size limit")
            << "Host a\n" + QString(int(SshConfigReader::maxFileBytes), QLatin1Char('#')) << 0
            << "larger than";
        QString many;
        // The <= makes one host more than is kept. The note spells out 10000, so changing maxHosts
        // means changing the expected text too.
        for (int i = 0; i <= SshConfigReader::maxHosts; ++i)
            many += QStringLiteral("Host n%1\n").arg(i);
        QTest::newRow("more hosts than kept")
            << many << SshConfigReader::maxHosts << "more than 10000 hosts";
        QString unknown;
        // Unknown keywords are noted one by one, and 1000 of them go past the number of notes
        // kept.
        for (int i = 0; i < 1000; ++i)
            unknown += QStringLiteral("Frobnicate\n");
        QTest::newRow("notes are capped") << unknown << 0 << "further notes left out";
        // Every host against every wildcard block, each costing dozens of
        // steps: far more work than any real file needs.
        QString heavy = QStringLiteral("Host");
        // Six padded digits, as in host-000042, make names of equal length. The hosts number
        // exactly 10000, so the limit on hosts is not what ends this row.
        for (int i = 0; i < 10000; ++i)
            heavy += QStringLiteral(" host-%1").arg(i, 6, 10, QLatin1Char('0'));
        heavy += QLatin1Char('\n');
        // 2000 blocks against 10000 hosts make 20 million pairs of name and pattern, with several
        // stars in each pattern.
        for (int i = 0; i < 2000; ++i)
            heavy += QStringLiteral("Host *o*s*t*-*%1\n User u\n").arg(i % 10);
        // -1 stands for a count that is not fixed, as it depends on how far the work gets before
        // it is stopped.
        QTest::newRow("matching work bounded") << heavy << -1 << "too complex";
    }

    void limits()
    {
        QFETCH(QString, text);
        QFETCH(int, hosts);
        QFETCH(QString, note);
        const SshConfigReader reader(kHome, QStringLiteral("me"));
        const SshConfigResult result = reader.readText(text, kHome + "/.ssh/config");
        if (hosts >= 0) {
            QCOMPARE(result.hosts.size(), hosts);
        } else {
            // Cut off part way: some hosts resolved, not all.
            QVERIFY(!result.hosts.isEmpty());
            QVERIFY(result.hosts.size() < 10000);
        }
        // One more than maxNotes leaves room for the closing note saying that others were left
        // out.
        QVERIFY(result.notes.size() <= SshConfigReader::maxNotes + 1);
        // The limit reached has to be the last thing noted, so earlier notes do not matter here.
        QVERIFY2(result.notes.last().contains(note), qPrintable(result.notes.join('\n')));
    }

    // Files the reader must not be made to wait on or read without end.
    void fileLimits()
    {
        // The directory is removed when home goes out of scope, also when a failed check leaves
        // the function early.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QDir ssh(home.filePath(".ssh"));
        QVERIFY(QDir().mkpath(ssh.path()));
        // The file is closed when the lambda ends, so its content is on disk before the reader
        // opens it.
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(ssh.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        const SshConfigReader reader(home.path(), QStringLiteral("me"));

        write("big", "Host big\n" + QByteArray(SshConfigReader::maxFileBytes, '#'));
        SshConfigResult result = reader.readFile(ssh.filePath("big"));
        QVERIFY(result.hosts.isEmpty());
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("larger than"));

        // An included file that is too large costs only itself: the note is made and the line
        // after the Include is still read.
        result = reader.readText("Include big\nHost small\n", ssh.filePath("config"));
        QCOMPARE(result.hosts.size(), 1);
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("larger than"));

        // Opening a FIFO waits for a writer that never comes.
        const QByteArray fifo = QFile::encodeName(ssh.filePath("fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        result = reader.readFile(ssh.filePath("fifo"));
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("not a regular file"));
        // The check must hold for an included file as well as for one named directly, and reading
        // goes on with x.
        result = reader.readText("Include fifo\nHost x\n", ssh.filePath("config"));
        QCOMPARE(result.hosts.size(), 1);
        QVERIFY(result.notes.first().contains("not a regular file"));

        // A file that includes itself twice doubles at every level.
        write("twice", "Include twice twice\nHost t\n");
        // Limiting the depth would not be enough, since two includes at each level give 2, 4, 8
        // and so on; the count over the whole read stops it. t is met in many copies but remains
        // one host.
        result = reader.readFile(ssh.filePath("twice"));
        QCOMPARE(result.hosts.size(), 1);
        QVERIFY2(result.notes.join('\n').contains("more than 256 includes"),
                 qPrintable(result.notes.join('\n')));

        // Includes adding up beyond the total are refused, each file alone
        // being small enough.
        const QByteArray part = "Host p\n" + QByteArray(SshConfigReader::maxFileBytes - 16, '#');
        // "Host p\n" has 7 bytes, so each file is 9 bytes below the limit for one file. Only their
        // sum can be refused.
        for (int i = 0; i < 5; ++i)
            write(QStringLiteral("part%1").arg(i), part);
        result = reader.readText("Include part*\n", ssh.filePath("config"));
        QVERIFY2(result.notes.join('\n').contains("exceed"), qPrintable(result.notes.join('\n')));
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
            file.write(text);
        };
        // The Host * block stands last, so it fills the user only where the included files and the
        // block of outer left it open.
        write("config", "Include conf.d/*.conf missing.conf\n"
                        "Host outer\n Include scoped\n"
                        "Host *\n User fallback\n");
        // Written before 10-a.conf, so that the order expected below comes from sorting the names
        // and not from the order of creation.
        write("conf.d/20-b.conf", "Host beta\n HostName beta.invalid\n");
        write("conf.d/10-a.conf", "Host alpha\n Port 2001\n");
        write("conf.d/ignored.txt", "Host nope\n");
        // Has no Host line of its own, so its setting belongs to whichever block includes it.
        write("scoped", "User scopeduser\n");
        write("loop", "Include loop\n");

        const SshConfigReader reader(home.path(), QStringLiteral("me"));
        SshConfigResult result = reader.readFile(ssh.filePath("config"));
        QStringList aliases;
        // as_const keeps the loop from detaching the list, which a range-for over a non-const Qt
        // container may do.
        for (const SshConfigHost &h : std::as_const(result.hosts))
            aliases << h.alias;
        QCOMPARE(aliases, (QStringList{"alpha", "beta", "outer"}));
        QCOMPARE(result.hosts.at(0).port, 2001);
        // Comes from the Host * block of the outer file, which shows that a host found in an
        // included file still gets the settings that follow the Include.
        QCOMPARE(result.hosts.at(0).user, QStringLiteral("fallback"));
        QCOMPARE(result.hosts.at(1).hostName, QStringLiteral("beta.invalid"));
        QCOMPARE(result.hosts.at(2).user, QStringLiteral("scopeduser"));
        // Neither the missing file nor the one left out by the glob may leave a note.
        QVERIFY2(result.notes.isEmpty(), qPrintable(result.notes.join('\n')));

        // A block goes on after an Include inside it.
        result =
            reader.readText("Host outer\n Include scoped\n Port 2100\nHost other\n Port 2200\n",
                            ssh.filePath("config"));
        // The port after the Include still belongs to outer, and the user from scoped does not
        // spill over to other, which has the local user.
        QCOMPARE(result.hosts.size(), 2);
        QCOMPARE(result.hosts.at(0).user, QStringLiteral("scopeduser"));
        QCOMPARE(result.hosts.at(0).port, 2100);
        QCOMPARE(result.hosts.at(1).user, QStringLiteral("me"));
        QCOMPARE(result.hosts.at(1).port, 2200);

        // File functions of the system end a name at a NUL and would look for "con" instead. The
        // name has to be refused with a note, while x is still read.
        result = reader.readText(QStringLiteral("Include con%1fig\nHost x\n").arg(QChar(0)),
                                 ssh.filePath("config"));
        QCOMPARE(result.hosts.size(), 1);
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("NUL"));

        // The file includes itself without end. The limit on nesting breaks the chain with one
        // note, not one per level, and x after the Include is still read.
        result = reader.readText("Include loop\nHost x\n", ssh.filePath("config"));
        QCOMPARE(result.hosts.size(), 1);
        QCOMPARE(result.notes.size(), 1);
        QVERIFY(result.notes.first().contains("nested"));

        // A file asked for directly must leave a note when it is missing, unlike the missing.conf
        // include above.
        result = reader.readFile(ssh.filePath("absent"));
        QVERIFY(result.hosts.isEmpty());
        QCOMPARE(result.notes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)
#include "tst_ssh_config.moc"
