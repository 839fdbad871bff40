/*
 * Covers the state object behind a session's monitoring view: what it stores, which signals each
 * write sends, and how it ends. Signal spies are attached just before the step under test, so
 * their counts hold only that step. The object moves from absent to present through an explicit
 * call, and closing it is final: values are emptied and later writes have no effect. A shared
 * helper fills it with sample values, both before closing and again afterwards to prove that.
 */
#include "session/term_info.h"

#include <QSignalSpy>
#include <QTest>

class TestTermInfo : public QObject
{
    Q_OBJECT
private:
    // A state as a connected session has it after a few cycles.
    static void fill(TermInfo &info)
    {
        // Storing values does not make the state present, so this call is needed for the close
        // test to see a change back to absent.
        info.ensurePresent();
        info.setTapIndex(TermInfo::AiTap);
        info.setFileTranTaskString(QStringLiteral("下载 50%"));
        info.setCurrentDirectory(QStringLiteral("/srv"));
        info.setBigFiles({{QStringLiteral("2.1G"), QStringLiteral("/srv/disk.img")}});
        info.setDisks({DiskUsage{QStringLiteral("/dev/vda1"), 100, 37, 63, QStringLiteral("37%"),
                                 QStringLiteral("/")}});
        // The second member is the index of the selected name, here eth0.
        info.setEth(NetInterfaces{{QStringLiteral("lo"), QStringLiteral("eth0")}, 1});
        info.setNet(NetTraffic{1000, 2000, 10, 20});
        info.setColumns(QStringList(12, QStringLiteral("x")));
        info.setTasks(TaskCounts{10, 1, 9, 0});
        info.setCpu(CpuFigures{1.2, 0.5, 98.1, 1.9});
        info.setMemory(MemoryFigures{});
        info.setMonitorReady();
        info.setAi(QStringLiteral("# answer"));
        info.appendAiInfo(QStringLiteral("ok"));
    }

private slots:
    void everyWriteIsAnnouncedOnce()
    {
        TermInfo info;
        QSignalSpy changed(&info, &TermInfo::changed);
        QSignalSpy directory(&info, &TermInfo::currentDirectoryChanged);
        QSignalSpy parsed(&info, &TermInfo::parsedDataChanged);
        info.setCurrentDirectory(QStringLiteral("/home/u"));
        info.setCurrentDirectory(QStringLiteral("/home/u")); // unchanged: silent
        QCOMPARE(directory.count(), 1);
        QCOMPARE(directory.first().first().toString(), QStringLiteral("/home/u"));
        info.setCpu(CpuFigures{1, 2, 97, 3});
        info.setMonitorReady();
        // The CPU figures and the ready mark share one signal, hence two.
        QCOMPARE(parsed.count(), 2);
        QVERIFY(info.parsedData().cpu);
        QVERIFY(info.parsedData().init);
        // Parts not yet written stay unset, so a reader can tell "no data" from zeros.
        QVERIFY(!info.parsedData().memory);
        // The general signal accompanies each specific one: one directory change plus two parsed
        // writes make three, and the repeated directory adds none.
        QCOMPARE(changed.count(), 3);
    }

    void presentOnlyWhenMade()
    {
        TermInfo info;
        QVERIFY(!info.present());
        // Values may be written before (the transfer line), yet the state
        // exists only once the monitor says so.
        info.setFileTranTaskString(QStringLiteral("-"));
        QVERIFY(!info.present());
        QSignalSpy present(&info, &TermInfo::presentChanged);
        info.ensurePresent();
        // The second call finds the state already present and sends nothing.
        info.ensurePresent();
        QVERIFY(info.present());
        QCOMPARE(present.count(), 1);
    }

    void interfaceChoiceNeedsTheList()
    {
        TermInfo info;
        // Without a list there is nothing to select from, so the choice is dropped and not
        // remembered.
        info.selectInterface(1);
        QVERIFY(!info.eth());
        info.setEth(NetInterfaces{{QStringLiteral("lo"), QStringLiteral("eth0")}, 0});
        // Attached after the list is set, so only the selection itself is counted.
        QSignalSpy eth(&info, &TermInfo::ethChanged);
        info.selectInterface(1);
        QCOMPARE(eth.count(), 1);
        QCOMPARE(info.eth()->selected, 1);
        QCOMPARE(info.eth()->selectedName(), QStringLiteral("eth0"));
    }

    void aiQueueTakesWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("queue");
        QTest::newRow("ascii") << QStringLiteral("ab") << QStringList{"a", "b"};
        QTest::newRow("chinese") << QStringLiteral("你好") << QStringList{"你", "好"};
        // A character outside the basic plane is one item, not two halves.
        QTest::newRow("emoji") << QStringLiteral("a😀") << QStringList{"a", "😀"};
        // Empty text adds no item, not one empty string.
        QTest::newRow("empty") << QString() << QStringList{};
    }

    void aiQueueTakesWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, queue);
        TermInfo info;
        info.appendAiInfo(text);
        QCOMPARE(info.aiInfo(), queue);
    }

    void closeEmptiesForGood()
    {
        TermInfo info;
        fill(info);
        // Filling has already announced presence, so the single signal counted below is the change
        // to absent.
        QSignalSpy present(&info, &TermInfo::presentChanged);
        info.close();
        QVERIFY(info.isClosed());
        QVERIFY(!info.present());
        QCOMPARE(present.count(), 1);
        // The helper had chosen the AI tab, so zero shows a reset.
        QCOMPARE(info.tapIndex(), 0);
        QVERIFY(info.fileTranTaskString().isEmpty());
        QVERIFY(info.currentDirectory().isEmpty());
        QVERIFY(info.bigFiles().isEmpty());
        QVERIFY(info.disks().isEmpty());
        QVERIFY(!info.eth());
        QVERIFY(!info.net());
        QVERIFY(info.columns().isEmpty());
        // Comparing with a default object covers the task, CPU and memory figures and the ready
        // mark in one check.
        QCOMPARE(info.parsedData(), ParsedData());
        QVERIFY(info.ai().isEmpty());
        QVERIFY(info.aiInfo().isEmpty());

        // A step that was still running when the tab closed writes nothing.
        QSignalSpy changed(&info, &TermInfo::changed);
        // The same writes that took effect earlier are now ignored, including the call that would
        // make the state present again.
        fill(info);
        // Closing twice is harmless and just as silent.
        info.close();
        QCOMPARE(changed.count(), 0);
        QVERIFY(!info.present());
        QVERIFY(info.disks().isEmpty());
        QVERIFY(info.aiInfo().isEmpty());
    }
};

// Builds a main with a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestTermInfo)
#include "tst_term_info.moc"
