#include "core/confirm_prompt.h"
#include "core/user_prompts.h"
#include "ui/dialogs/confirm_prompt_dialog.h"
#include "ui/dialogs/message_box.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestConfirmPromptDialog : public QObject
{
    Q_OBJECT
private slots:
    void withoutDialogTheAnswerIsNo()
    {
        UserPrompts::install(nullptr);
        MessageBox::setNextAnswer(MessageBox::Ok);
        QVERIFY(!QCoro::waitFor(ConfirmPrompt::ask("t", "m", "no", "yes")));
        MessageBox::clearNextAnswer();
    }

    void answersComeFromTheDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("confirmed") << "confirmOk" << true;
        QTest::newRow("declined") << "confirmCancel" << false;
    }

    void answersComeFromTheDialog()
    {
        QFETCH(QString, button);
        QFETCH(bool, expected);
        ConfirmPromptDialog::install(nullptr);
        std::optional<bool> answer;
        auto task = ConfirmPrompt::ask("Host key", "old and new", "取消", "信任新密钥");
        QDialog *dialog = MessageBox::openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("confirmText")->text(), QStringLiteral("old and new"));
        QCOMPARE(dialog->findChild<QPushButton *>("confirmOk")->text(),
                 QStringLiteral("信任新密钥"));
        QCoro::connect(std::move(task), this, [&answer](bool ok) { answer = ok; });
        dialog->findChild<QPushButton *>(button)->click();
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
    }
};

QTEST_MAIN(TestConfirmPromptDialog)
#include "tst_confirm_prompt_dialog.moc"
