/*
 * Checks how a yes/no question asked through the core prompt is answered, both with no dialog
 * behind it and with the real one installed. The question is a coroutine: asking opens the dialog,
 * the test then acts on it by key or mouse, and the boolean arrives once the task finishes.
 * Ordinary questions accept Return as yes, while security questions must take a deliberate click
 * on the confirming button. Each test sets or clears the prompt's handler itself, because that
 * handler outlives a single test.
 */
#include "core/confirm_prompt.h"
#include "ui/dialogs/confirm_prompt_dialog.h"
#include "ui/dialogs/message_box.h"
#include "user_input.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using Risk = ConfirmPrompt::Risk;
// Lets the enum be stored in a QVariant, which is how the data tables below carry it to the tests.
Q_DECLARE_METATYPE(ConfirmPrompt::Risk)

class TestConfirmPromptDialog : public QObject
{
    Q_OBJECT
private slots:
    void withoutDialogTheAnswerIsNo_data()
    {
        QTest::addColumn<Risk>("risk");
        QTest::newRow("ordinary") << Risk::Ordinary;
        QTest::newRow("security") << Risk::Security;
    }
    void withoutDialogTheAnswerIsNo()
    {
        QFETCH(Risk, risk);
        ConfirmPrompt::setHandler({});
        // An Ok is left waiting on purpose: if the question reached a message box it would come
        // back as yes, so a no shows that none was used.
        MessageBox::setNextAnswer(MessageBox::Ok);
        QVERIFY(!QCoro::waitFor(ConfirmPrompt::ask("t", "m", "no", "yes", risk)));
        // Removes the unused answer, which could otherwise be taken by a dialog in a later test.
        MessageBox::clearNextAnswer();
    }

    // What each way of answering gives, as the user gives it: keys go to the
    // window with the focus, clicks to where the button is drawn.
    void answersComeFromTheDialog_data()
    {
        QTest::addColumn<Risk>("risk");
        // Steps separated by spaces and played in order. "click" is only there for reading; the
        // button's object name after it does the work.
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ordinary: click ok") << Risk::Ordinary << "click confirmOk" << true;
        QTest::newRow("ordinary: click cancel") << Risk::Ordinary << "click confirmCancel" << false;
        QTest::newRow("ordinary: Return confirms") << Risk::Ordinary << "Return" << true;
        QTest::newRow("ordinary: Escape declines") << Risk::Ordinary << "Escape" << false;
        QTest::newRow("security: click trust") << Risk::Security << "click confirmOk" << true;
        QTest::newRow("security: click refuse") << Risk::Security << "click confirmCancel" << false;
        QTest::newRow("security: Return refuses") << Risk::Security << "Return" << false;
        QTest::newRow("security: Enter refuses") << Risk::Security << "Enter" << false;
        QTest::newRow("security: Escape refuses") << Risk::Security << "Escape" << false;
        // The focus cannot be moved onto the trusting button.
        QTest::newRow("security: Tab, Return") << Risk::Security << "Tab Return" << false;
        QTest::newRow("security: Tab, Space") << Risk::Security << "Tab Space" << false;
        QTest::newRow("security: Backtab, Space") << Risk::Security << "Backtab Space" << false;
    }

    void answersComeFromTheDialog()
    {
        QFETCH(Risk, risk);
        QFETCH(QString, input);
        QFETCH(bool, expected);
        ConfirmPromptDialog::install(nullptr);
        // Stays empty until the task finishes, so "not answered yet" can be told from an answer of
        // no.
        std::optional<bool> answer;
        auto task =
            ConfirmPrompt::ask("Host key", "old and new", "拒绝连接", "信任新密钥 SHA256:x", risk);
        // The dialog is already open here because the coroutine runs up to its first wait before
        // ask returns.
        QPointer<QDialog> dialog = MessageBox::openDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(), QStringLiteral("old and new"));
        auto *ok = dialog->findChild<QPushButton *>("confirmOk");
        auto *cancel = dialog->findChild<QPushButton *>("confirmCancel");
        QCOMPARE(ok->text(), QStringLiteral("信任新密钥 SHA256:x"));
        QCOMPARE(cancel->text(), QStringLiteral("拒绝连接"));
        // Several settings together keep a stray key from confirming: cancel is the default and
        // holds the focus, and the ok button is neither default nor auto-default and takes no
        // focus.
        if (risk == Risk::Security) {
            QVERIFY(cancel->isDefault());
            QVERIFY(!ok->isDefault());
            QVERIFY(!ok->autoDefault());
            QCOMPARE(ok->focusPolicy(), Qt::NoFocus);
            QTRY_COMPARE(QApplication::focusWidget(), cancel);
        } else {
            QVERIFY(ok->isDefault());
        }
        // Takes over the task and stores its result later. It is connected before any input is
        // played, so the answer is recorded however quickly it comes.
        QCoro::connect(std::move(task), this, [&answer](bool yes) { answer = yes; });

        // "Tab Return" becomes two keys: Tab must leave the focus off the ok button, and Return
        // then gives no.
        for (const QString &step : input.split(u' ')) {
            if (step == QLatin1String("click")) {
                continue;
            } else if (step.startsWith(QLatin1String("confirm"))) {
                UserInput::click(dialog->findChild<QPushButton *>(step));
            } else {
                static const QHash<QString, Qt::Key> keys{
                    {"Return", Qt::Key_Return},   {"Enter", Qt::Key_Enter},
                    {"Escape", Qt::Key_Escape},   {"Tab", Qt::Key_Tab},
                    {"Backtab", Qt::Key_Backtab}, {"Space", Qt::Key_Space}};
                // Keys go to whichever window has the focus, so a lost focus is reported here
                // instead of showing up as a missing answer.
                QVERIFY2(UserInput::focusWindow() == dialog->windowHandle() || !dialog->isVisible(),
                         "the keys would not reach the dialog");
                UserInput::key(keys.value(step));
            }
        }
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
        // Answering must also destroy the dialog, not merely hide it.
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestConfirmPromptDialog)
#include "tst_confirm_prompt_dialog.moc"
