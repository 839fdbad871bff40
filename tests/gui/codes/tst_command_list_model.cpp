/*
 * Exercises the list model against a real store on disk, both for commands already saved and for
 * changes made while a model is alive. Every test runs with a fresh database in its own temporary
 * directory, so no rows carry over. Models are built on the test's stack over the raw store
 * pointer and are gone before the store is released in cleanup. Wherever a model is built, a model
 * tester in QtTest mode watches it and turns broken model rules into test failures.
 */
#include "core/command.h"
#include "core/host_storage.h"
#include "ui/codes/command_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestCommandListModel : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before each test function, and again for each data row, so even the rows of
    // one table start from an empty store.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_storage = std::make_unique<HostStorage>(m_dir->filePath("kestrun.db"));
        m_storage->onInit();
    }

    void cleanup()
    {
        // The store goes first because its database file lives in the directory, which is deleted
        // when the QTemporaryDir is destroyed.
        m_storage.reset();
        m_dir.reset();
    }

    void roles_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("display is the name") << int(Qt::DisplayRole) << QVariant("列出 \"all\"");
        QTest::newRow("name") << int(CommandListModel::NameRole) << QVariant("列出 \"all\"");
        QTest::newRow("statement")
            << int(CommandListModel::StatementRole) << QVariant("ls -la {[$dir]}\n");
        // An invalid QVariant is expected for roles the model does not serve, so a view gets no
        // tool tip and no edit text.
        QTest::newRow("tool tip: nothing") << int(Qt::ToolTipRole) << QVariant();
        QTest::newRow("edit: nothing") << int(Qt::EditRole) << QVariant();
    }

    void roles()
    {
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        // Saved before the model exists, so this also checks that a new model picks up rows
        // already in the store.
        QVERIFY(m_storage->storageCommand(
            Command::create("列出 \"all\"", "ls -la {[$dir]}\n", 0, 1, false)));
        CommandListModel model(m_storage.get());
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(role), expected);
    }

    void rowsFollowTheStore_data()
    {
        QTest::addColumn<QStringList>("saved"); // names saved in this order
        QTest::addColumn<QString>("removed");   // "" for none
        QTest::addColumn<QStringList>("shown"); // rows afterwards
        QTest::newRow("none") << QStringList{} << QString() << QStringList{};
        QTest::newRow("newest first")
            << QStringList{"a", "b", "c"} << QString() << QStringList{"c", "b", "a"};
        QTest::newRow("removing the middle one")
            << QStringList{"a", "b", "c"} << "b" << QStringList{"c", "a"};
        QTest::newRow("removing the last one") << QStringList{"a"} << "a" << QStringList{};
    }

    // The model is built while the store is empty, so every row it shows must have arrived through
    // a change it noticed itself.
    void rowsFollowTheStore()
    {
        QFETCH(QStringList, saved);
        QFETCH(QString, removed);
        QFETCH(QStringList, shown);
        CommandListModel model(m_storage.get());
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QList<CommandPtr> commands;
        for (const QString &name : saved) {
            commands << Command::create(name, "echo " + name, 0, 1, false);
            QVERIFY(m_storage->storageCommand(commands.last()));
        }
        // With nothing to remove, the null string matches no saved name and the loop leaves the
        // store alone.
        for (const CommandPtr &c : commands) {
            if (c->name == removed)
                QVERIFY(m_storage->removeCommand(c));
        }
        // One reset is expected per change and no more: saving a, b and c and then removing b
        // gives 3 + 1 = 4.
        QCOMPARE(reset.size(), saved.size() + (removed.isEmpty() ? 0 : 1));
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row) {
            names << model.index(row).data().toString();
            // Row numbers must mean the same in the model and in the store, since a row is used to
            // look up its command.
            QCOMPARE(model.command(row), m_storage->commands().at(row));
        }
        QCOMPARE(names, shown);
        // The row count is one past the end, and for an empty list it is row 0; both lookups must
        // answer with nothing instead of reading out of range.
        QVERIFY(!model.command(model.rowCount()));
        QVERIFY(!model.index(model.rowCount(), 0).data().isValid());
    }

    // Saving the same command object again must update its row, not add one. The model is created
    // after the first save, so the spy counts only the second.
    void savingInPlaceShowsTheNewText()
    {
        auto command = Command::create("a", "ls", 0, 1, false);
        QVERIFY(m_storage->storageCommand(command));
        CommandListModel model(m_storage.get());
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        command->statement = "ls -l";
        QVERIFY(m_storage->storageCommand(command));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(CommandListModel::StatementRole).toString(),
                 QStringLiteral("ls -l"));
    }

    void withoutAStoreNothingIsShown()
    {
        // A null store is accepted and acts as an empty list, including for a lookup of row 0.
        CommandListModel model(nullptr);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.command(0));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the directory so that default destruction, which runs in reverse order, also
    // releases the store first.
    std::unique_ptr<HostStorage> m_storage;
};

QTEST_MAIN(TestCommandListModel)
#include "tst_command_list_model.moc"
