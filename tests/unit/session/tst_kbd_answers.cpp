/*
 * Passes keyboard-interactive requests to MyTerm::answerKeyboardInteractive() and checks the
 * answers and the number of dialogs they cost. init() puts a handler in the dialog's place that
 * counts calls, checks what would be shown and replies at once, so waitFor() gets its result
 * without a user.
 */
#include "core/text_input_prompt.h"
#include "session/my_term.h"
#include "test_prompts.h"

#include <QTest>

// The keyboard-interactive answers: one per prompt, the password dialog only
// for prompts that say "Password".
class TestKbdAnswers : public QObject
{
    Q_OBJECT
private:
    int m_asked = 0;
    bool m_cancel = false;

    static QCoro::Task<std::optional<QStringList>> ready(std::optional<QStringList> answer)
    {
        co_return answer;
    }

private slots:
    void init()
    {
        m_asked = 0;
        m_cancel = false;
        TestPrompts::take().onTextInput = [this](QString title, QString message,
                                                 QList<TextInputPrompt::Field> fields) {
            ++m_asked;
            // qFatal() ends the run here because QVERIFY's bare return does not fit a lambda that
            // must return a task.
            if (title != QStringLiteral("Authentication") ||
                message != QStringLiteral("请输入密码") || fields.size() != 1 ||
                !fields[0].hidden || fields[0].hint != QStringLiteral("Password"))
                qFatal("unexpected dialog");
            // m_cancel is read when the dialog is asked for, so a test can still set it after
            // init().
            return ready(m_cancel ? std::nullopt
                                  : std::optional<QStringList>(QStringList{"typed-pw"}));
        };
    }

    void answers_data()
    {
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("password then code")
            << QStringList{"Password: ", "Verification code: "} << QStringList{"typed-pw", ""} << 1;
        // The match is case-sensitive: this prompt gets an empty answer and no dialog.
        QTest::newRow("lower-case word only") << QStringList{"password: "} << QStringList{""} << 0;
        QTest::newRow("no prompts") << QStringList{} << QStringList{} << 0;
        // The first reply is not reused; each password prompt asks again.
        QTest::newRow("two password prompts") << QStringList{"Password: ", "Repeat Password: "}
                                              << QStringList{"typed-pw", "typed-pw"} << 2;
    }

    void answers()
    {
        QFETCH(QStringList, prompts);
        QFETCH(QStringList, answers);
        QFETCH(int, dialogs);
        SshKbdRequest request;
        request.name = QStringLiteral("PAM");
        for (const QString &text : prompts)
            request.prompts.append({text, false});
        const auto got = QCoro::waitFor(MyTerm::answerKeyboardInteractive(request));
        // No prompts must still give an empty list, which differs from the nullopt of a cancelled
        // dialog.
        QVERIFY(got);
        QCOMPARE(*got, answers);
        QCOMPARE(m_asked, dialogs);
    }

    void cancelledDialogFailsTheAttempt()
    {
        m_cancel = true;
        SshKbdRequest request;
        request.prompts.append({QStringLiteral("Password: "), false});
        request.prompts.append({QStringLiteral("Code: "), true});
        // One cancelled dialog voids the whole request; no partial list comes back for the second
        // prompt.
        QVERIFY(!QCoro::waitFor(MyTerm::answerKeyboardInteractive(request)));
    }
};

QTEST_GUILESS_MAIN(TestKbdAnswers)
#include "tst_kbd_answers.moc"
