/*
 * Checks the file and folder pickers by opening each one, answering it through Qt's dialog and
 * then waiting for the task that delivers the choice. Each picker starts before its dialog is
 * looked up, and the dialog is answered before the task is waited for, since nobody could answer
 * it during that wait. A temporary directory with two files and a subfolder is the place they pick
 * from.
 */
#include "ui/dialogs/file_pick_dialog.h"
#include "ui/dialogs/folder_pick_dialog.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

// The pickers behind the transfer prompts, answered through the dialog's own
// file-name field and keys, as a user does.
class TestPickDialogs : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Takes the lookup as a function pointer so that both pickers can use it. If the dialog does
    // not show within 5 seconds the result may be null, so callers check it.
    static QFileDialog *waitForDialog(QFileDialog *(*open)())
    {
        (void)QTest::qWaitFor([open] { return open() && open()->isVisible(); }, 5000);
        return open();
    }

    // A failed check in here returns from this helper only, not from the test that called it.
    static void typeAndConfirm(QFileDialog *dialog, const QString &text)
    {
        // This is the object name of the field in Qt's own dialog; a native dialog has no such
        // child, which is why initTestCase turns those off.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, text);
        QTest::keyClick(name, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char *file : {"a.txt", "b c.txt"}) {
            QFile f(m_dir.filePath(QString::fromLatin1(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
        // Qt's own dialog, the same on every platform plugin.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void filePickerAnswers_data()
    {
        QTest::addColumn<QString>("typed"); // empty: cancelled with Escape
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one file") << QStringLiteral("a.txt") << QStringList{"a.txt"};
        QTest::newRow("name with a space") << QStringLiteral("b c.txt") << QStringList{"b c.txt"};
        QTest::newRow("cancelled") << QString() << QStringList{};
    }

    void filePickerAnswers()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        auto task = FilePickDialog::pick(QStringLiteral("上传"));
        QFileDialog *dialog = waitForDialog(&FilePickDialog::openDialog);
        QVERIFY(dialog);
        // The rows type bare names, which are resolved against the directory the dialog is
        // showing.
        dialog->setDirectory(m_dir.path());
        if (typed.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            typeAndConfirm(dialog, typed);
        // Runs a nested event loop until the picker's coroutine has finished.
        QStringList picked = QCoro::waitFor(task);
        for (QString &path : picked)
            path = QFileInfo(path).fileName();
        // Reduced to file names, because the temporary path differs in each run, and sorted,
        // because the order of selection is not what is tested.
        picked.sort();
        QCOMPARE(picked, expected);
        // The dialog may be removed a little after the answer, so its end is waited for.
        QTRY_VERIFY(!FilePickDialog::openDialog());
    }

    void folderPickerAnswers()
    {
        auto task = FolderPickDialog::pick(QStringLiteral("folder"));
        QFileDialog *dialog = waitForDialog(&FolderPickDialog::openDialog);
        QVERIFY(dialog);
        dialog->setDirectory(m_dir.path());
        typeAndConfirm(dialog, QStringLiteral("sub"));
        // A folder dialog first enters a typed folder; confirm it again there.
        if (FolderPickDialog::openDialog() && FolderPickDialog::openDialog()->isVisible())
            QTest::keyClick(FolderPickDialog::openDialog(), Qt::Key_Return);
        const QString picked = QCoro::waitFor(task);
        // Both sides are made canonical because a temporary directory can be reached through a
        // symbolic link, which would make equal folders compare as different strings.
        QCOMPARE(QDir(picked).canonicalPath(), QDir(m_dir.filePath("sub")).canonicalPath());
    }

    void dialogDeletedUnansweredIsACancel()
    {
        auto task = FolderPickDialog::pick(QStringLiteral("folder"));
        QFileDialog *dialog = waitForDialog(&FolderPickDialog::openDialog);
        QVERIFY(dialog);
        // Neither accepted nor rejected: the task must still finish, with an empty path, or the
        // wait below would not end.
        delete dialog;
        QCOMPARE(QCoro::waitFor(task), QString());
    }
};

QTEST_MAIN(TestPickDialogs)
#include "tst_pick_dialogs.moc"
