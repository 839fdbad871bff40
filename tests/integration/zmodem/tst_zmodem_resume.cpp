// A receiver that already holds the first part of a file asks sz for the
// rest: the multiplexer accepts at an offset and sz sends from there. The
// peer runs on pipes (no terminal needed for the protocol itself).
#include "zmodem/zmodem_incoming_file.h"
#include "zmodem/zmodem_mux.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each data row builds its own sz process, multiplexer and result flags. Only the temporary folder
// is shared, and it has to outlive every row because sz reads its input file from there.
class TstZmodemResume : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip all rows, so a machine without sz reports
        // one clear reason instead of a series of start failures.
        QVERIFY2(!QStandardPaths::findExecutable("sz").isEmpty(), "lrzsz (sz, rz) is missing");
        QVERIFY(m_dir.isValid());
    }

    void szSendsFromTheAskedOffset_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("from 0") << 300000 << 0 << QStringList();
        QTest::newRow("from 1") << 300000 << 1 << QStringList();
        QTest::newRow("at a block") << 300000 << 1024 << QStringList();
        // 123457 is 120 * 1024 + 577, so the offset falls 577 bytes into a 1 KiB block. It is also
        // 15 * 8192 + 577, which keeps the next row off a block border too.
        QTest::newRow("mid block") << 300000 << 123457 << QStringList();
        QTest::newRow("mid block, 8 KiB blocks") << 300000 << 123457 << QStringList{"-8"};
        QTest::newRow("last byte") << 300000 << 299999 << QStringList();
        // With the offset equal to the size no byte may arrive, yet the transfer still has to
        // finish with success and sz has to exit with 0.
        QTest::newRow("nothing left") << 300000 << 300000 << QStringList();
    }

    void szSendsFromTheAskedOffset()
    {
        QFETCH(int, size);
        QFETCH(int, offset);
        QFETCH(QStringList, options);
        QByteArray content(size, Qt::Uninitialized);
        // The seed depends on the row alone, so a failing row gets the same bytes again on the
        // next run. Random content also makes data sent from a wrong offset differ from the
        // expected tail.
        QRandomGenerator generator(quint32(size + offset));
        for (char &c : content)
            c = char(generator.generate() & 0xff);
        const QString path = m_dir.filePath(QStringLiteral("resume-%1.bin").arg(offset));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closing writes out what QFile still buffers. Without it sz could see a shorter file than
        // the size compared below.
        file.close();

        QProcess sz;
        // The writer keeps a reference to sz, so sz is declared first and outlives the
        // multiplexer.
        ZmodemMux mux([&sz](const QByteArray &bytes) { sz.write(bytes); });
        QByteArray shown;
        mux.setTerminalInputHandler([&](const QByteArray &bytes) { shown += bytes; });
        QByteArray received;
        bool finished = false;
        bool ok = false;
        mux.setFileOfferHandler([&](ZmodemIncomingFile *offer) {
            // The offer announces the full size, not the remainder. A mismatch returns from this
            // lambda only: the offer is then never accepted and the wait for finished below runs
            // into its time-out.
            QCOMPARE(offer->info().length, std::optional<qint64>(size));
            connect(offer, &ZmodemIncomingFile::finished, this, [&](bool done, const QString &) {
                finished = true;
                ok = done;
            });
            // finished is connected before accept() so that its signal cannot be missed, however
            // early it comes.
            offer->accept(offset, [&](QByteArrayView bytes) {
                received.append(bytes.data(), bytes.size());
                return true;
            });
        });
        connect(&sz, &QProcess::readyReadStandardOutput, this,
                [&] { mux.shellOutput(sz.readAllStandardOutput()); });
        // Messages that sz prints on standard error must stay out of the protocol bytes handed to
        // shellOutput().
        sz.setProcessChannelMode(QProcess::SeparateChannels);
        sz.start(QStringLiteral("sz"), options + QStringList{path});
        QVERIFY(sz.waitForStarted());
        // The wait runs the event loop, which delivers output from sz to the multiplexer and
        // carries its answers back.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QVERIFY(ok);
        // The receiver can be finished while sz is still closing its side, and the exit status and
        // code mean something only once the process has ended.
        QTRY_VERIFY_WITH_TIMEOUT(sz.state() == QProcess::NotRunning, 15000);
        QCOMPARE(sz.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sz.exitCode(), 0);
        // For offset 123457 this expects 300000 - 123457 = 176543 bytes. Comparing the length
        // first gives a readable message before the contents are compared.
        QCOMPARE(received.size(), qsizetype(size - offset));
        QVERIFY(received == content.mid(offset));
        QTRY_VERIFY(!mux.transferActive());
    }
};

QTEST_GUILESS_MAIN(TstZmodemResume)
#include "tst_zmodem_resume.moc"
