/*
 * Checks the dialog behind TextInputPrompt, which asks for one or more lines of text and returns
 * them, or nothing when cancelled. Most tests hold the task, answer the dialog and then wait for
 * the result; one lets a coroutine wait on its own, with keys sent to the window. Each finds the
 * open dialog through a static lookup, so only one may be open at a time.
 */
#include "ui/dialogs/text_input_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestTextInputDialog : public QObject
{
    Q_OBJECT
private slots:
    // Done once, before any test asks, as the installed dialog stays in use for the whole run.
    void initTestCase() { TextInputDialog::install(nullptr); }

    void confirmReturnsEveryField()
    {
        // A field is given as its initial text, its placeholder and whether input is masked. Here
        // "alice" is filled in and readable, while the password starts empty and hidden.
        auto task =
            TextInputPrompt::ask("验证失败", "请检查凭证后重新输入",
                                 {{"alice", "username", false}, {QString(), "Password", true}});
        QTRY_VERIFY(TextInputDialog::openDialog());
        TextInputDialog *dialog = TextInputDialog::openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("验证失败"));
        const QList<QLineEdit *> edits = dialog->lineEdits();
        QCOMPARE(edits.size(), 2);
        QCOMPARE(edits[0]->text(), QStringLiteral("alice"));
        QCOMPARE(edits[0]->echoMode(), QLineEdit::Normal);
        QCOMPARE(edits[1]->echoMode(), QLineEdit::Password);
        QCOMPARE(edits[1]->placeholderText(), QStringLiteral("Password"));
        QTest::keyClicks(edits[1], "s3cret");
        // The button is pressed before the wait, since the wait blocks this function until there
        // is an answer.
        dialog->findChild<QPushButton *>("okButton")->click();
        const auto values = QCoro::waitFor(std::move(task));
        QVERIFY(values);
        // Values come back in the order of the fields, including the one left untouched.
        QCOMPARE(*values, (QStringList{"alice", "s3cret"}));
    }

    void cancelReturnsNothing()
    {
        auto task =
            TextInputPrompt::ask("Authentication", "请输入密码", {{QString(), "Password", true}});
        QTRY_VERIFY(TextInputDialog::openDialog());
        QTest::keyClicks(TextInputDialog::openDialog()->lineEdits().first(), "typed");
        TextInputDialog::openDialog()->findChild<QPushButton *>("cancelButton")->click();
        // Cancelling discards the typed text and gives an empty optional, which is different from
        // a list of empty strings.
        QVERIFY(!QCoro::waitFor(std::move(task)));
        QTRY_VERIFY(!TextInputDialog::openDialog());
    }

    // The way a session waits: a coroutine started from the event loop and
    // never waited for with a nested loop; the user answers in the window.
    void answerReachesAWaitingCoroutine_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("enter") << true;
        QTest::newRow("escape") << false;
    }

    void answerReachesAWaitingCoroutine()
    {
        QFETCH(bool, confirm);
        // The outer optional tells whether the coroutine has resumed, the inner one what the user
        // answered. After Escape the outer one is set and the inner one empty.
        std::optional<std::optional<QStringList>> received;
        // The capture lives in the lambda object, not in the coroutine's frame, so the lambda is
        // kept in a named variable that outlasts the suspended coroutine.
        auto asker = [&received]() -> QCoro::Task<> {
            const QList<TextInputPrompt::Field> fields{{"alice", "username", false},
                                                       {QString(), "Password", true}};
            received = co_await TextInputPrompt::ask("验证失败", "请检查凭证后重新输入", fields);
        };
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its task object.
        asker();
        QTRY_VERIFY(TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible());
        TextInputDialog *dialog = TextInputDialog::openDialog();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // The keyboard starts in the first empty field: the password.
        QTRY_COMPARE(QApplication::focusWidget(), dialog->lineEdits().value(1));
        // Keys go to the window, not to a field, so Qt passes them to whichever widget has the
        // focus, as with a real keyboard.
        QWindow *window = dialog->windowHandle();
        for (char c : QByteArray("s3cret"))
            QTest::keyClick(window, c);
        QTest::keyClick(window, confirm ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(received.has_value());
        if (confirm)
            QCOMPARE(*received, std::optional<QStringList>(QStringList{"alice", "s3cret"}));
        else
            QVERIFY(!received->has_value());
        QTRY_VERIFY(!TextInputDialog::openDialog());
    }

    void enterConfirms()
    {
        auto task =
            TextInputPrompt::ask("Authentication", "请输入密码", {{QString(), "Password", true}});
        QTRY_VERIFY(TextInputDialog::openDialog());
        QLineEdit *edit = TextInputDialog::openDialog()->lineEdits().first();
        QTest::keyClicks(edit, "pw");
        // Return is pressed inside the field, so confirming must work without the focus being on
        // the button.
        QTest::keyClick(edit, Qt::Key_Return);
        const auto values = QCoro::waitFor(std::move(task));
        QVERIFY(values);
        QCOMPARE(*values, QStringList{"pw"});
    }
};

QTEST_MAIN(TestTextInputDialog)
#include "tst_text_input_dialog.moc"
