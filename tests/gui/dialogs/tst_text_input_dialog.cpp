#include "ui/dialogs/text_input_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestTextInputDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TextInputDialog::install(nullptr); }

    void confirmReturnsEveryField()
    {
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
        dialog->findChild<QPushButton *>("okButton")->click();
        const auto values = QCoro::waitFor(std::move(task));
        QVERIFY(values);
        QCOMPARE(*values, (QStringList{"alice", "s3cret"}));
    }

    void cancelReturnsNothing()
    {
        auto task =
            TextInputPrompt::ask("Authentication", "请输入密码", {{QString(), "Password", true}});
        QTRY_VERIFY(TextInputDialog::openDialog());
        QTest::keyClicks(TextInputDialog::openDialog()->lineEdits().first(), "typed");
        TextInputDialog::openDialog()->findChild<QPushButton *>("cancelButton")->click();
        QVERIFY(!QCoro::waitFor(std::move(task)));
        QTRY_VERIFY(!TextInputDialog::openDialog());
    }

    void enterConfirms()
    {
        auto task =
            TextInputPrompt::ask("Authentication", "请输入密码", {{QString(), "Password", true}});
        QTRY_VERIFY(TextInputDialog::openDialog());
        QLineEdit *edit = TextInputDialog::openDialog()->lineEdits().first();
        QTest::keyClicks(edit, "pw");
        QTest::keyClick(edit, Qt::Key_Return);
        const auto values = QCoro::waitFor(std::move(task));
        QVERIFY(values);
        QCOMPARE(*values, QStringList{"pw"});
    }
};

QTEST_MAIN(TestTextInputDialog)
#include "tst_text_input_dialog.moc"
