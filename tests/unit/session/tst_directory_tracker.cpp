/*
 * Pins how a working directory is followed from terminal text, in two independent halves. The
 * first takes a raw line, prompt included, and checks which word is pulled out after "cd"; the
 * second checks how such a word turns into a new path, given the current directory and the user's
 * home. Both work on strings alone, so no session or file system is involved. Each data function
 * supplies rows to the test slot it is named after, and the column names must match the QFETCH
 * names there.
 */
#include "session/directory_tracker.h"

#include <QTest>

class TestDirectoryTracker : public QObject
{
    Q_OBJECT
private slots:
    void cdTarget_data()
    {
        // The found column keeps two results apart: no cd in the line at all, and a cd with
        // nothing after it.
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("target");
        QTest::newRow("relative") << "root@web:/var# cd log" << true << "log";
        QTest::newRow("parent") << "root@web:/var/log# cd .." << true << "..";
        // The target ends at the next space, so the chained command is left out.
        QTest::newRow("and ls") << "$ cd /etc/nginx && ls" << true << "/etc/nginx";
        // A bare cd still counts as found; its target is empty rather than absent.
        QTest::newRow("bare cd") << "$ cd" << true << "";
        // Quotes get no special treatment: the cut falls at the space inside them and the opening
        // quote stays in the result.
        QTest::newRow("quoted with space") << "$ cd \"my dir\"" << true << "\"my";
        // The first "cd" in the line decides, here the end of "abcd", so the text up to the next
        // space is ":~$".
        QTest::newRow("prompt holding cd") << "user@abcd:~$ cd /tmp" << true << ":~$";
        QTest::newRow("no cd") << "$ ls -la" << false << "";
        QTest::newRow("cd inside a word") << "$ abcdef" << true << "ef";
    }

    void cdTarget()
    {
        QFETCH(QString, line);
        QFETCH(bool, found);
        QFETCH(QString, target);
        const auto got = DirectoryTracker::cdTarget(line);
        // A mismatch leaves the function here, so the dereference below is reached only when a
        // value exists.
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(*got, target);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("child") << "/var"
                               << "log"
                               << "/root"
                               << "/var/log";
        QTest::newRow("parent") << "/var/log"
                                << ".."
                                << "/root"
                                << "/var";
        // Each ".." drops one part: /var/log, then /var, then /.
        QTest::newRow("two up to root") << "/var/log"
                                        << "../.."
                                        << "/root"
                                        << "/";
        QTest::newRow("up at root stays") << "/"
                                          << ".."
                                          << "/root"
                                          << "/";
        QTest::newRow("child of root") << "/"
                                       << "etc"
                                       << "/root"
                                       << "/etc";
        // A target starting with "/" replaces the current directory and is not normalised, so its
        // ".." survives.
        QTest::newRow("absolute kept verbatim") << "/var"
                                                << "/etc/../x"
                                                << "/root"
                                                << "/etc/../x";
        // Single dots and the empty part between the slashes are skipped, leaving only "log" to
        // append.
        QTest::newRow("dots and empty parts") << "/var"
                                              << "./log//."
                                              << "/root"
                                              << "/var/log";
        // An empty target keeps the current directory, even though a home is given.
        QTest::newRow("bare cd") << "/var"
                                 << ""
                                 << "/root"
                                 << "/var";
        QTest::newRow("tilde") << "/var"
                               << "~"
                               << "/root"
                               << "/root";
        QTest::newRow("tilde path") << "/var"
                                    << "~/a"
                                    << "/root"
                                    << "/root/a";
        QTest::newRow("tilde for another user") << "/var"
                                                << "~"
                                                << "/home/alice"
                                                << "/home/alice";
        QTest::newRow("tilde path for another user") << "/var"
                                                     << "~/src"
                                                     << "/home/alice"
                                                     << "/home/alice/src";
        // With an empty home, "~" falls back to /root.
        QTest::newRow("tilde with unknown home") << "/var"
                                                 << "~/a"
                                                 << ""
                                                 << "/root/a";
        // The join must not double the slash when home is "/" itself.
        QTest::newRow("tilde with home at root") << "/var"
                                                 << "~/a"
                                                 << "/"
                                                 << "/a";
        // Only "~" alone or followed by "/" means home; "~x" is an ordinary relative name.
        QTest::newRow("tilde-named folder") << "/var"
                                            << "~x"
                                            << "/root"
                                            << "/var/~x";
    }

    void resolve()
    {
        QFETCH(QString, current);
        QFETCH(QString, target);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QCOMPARE(DirectoryTracker::resolve(current, target, home), expected);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryTracker)
#include "tst_directory_tracker.moc"
