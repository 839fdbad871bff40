#include "app/app_startup.h"
#include "app_fixture.h"
#include "session/my_term.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace AppFixture;

namespace {

// The screen row showing exactly this text, or -1.
int screenRowOf(const TerminalModel *model, const QString &text)
{
    for (int r = 0; r < model->rows(); ++r) {
        if (model->lineText(model->scrollbackCount() + r) == text)
            return r;
    }
    return -1;
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// A program in a shell tab prints what a hostile server would send; the
// application must stay up and the shell's next line must show.
class TestHostileOutput : public QObject
{
    Q_OBJECT
private:
    AppStartup *m_startup = nullptr;
    Kestrun *m_window = nullptr;
    MyTermView *m_view = nullptr;

    TerminalModel *model() { return m_view->term()->terminal(); }
    void runInShell(const QString &command)
    {
        UserInput::type(command);
        UserInput::key(Qt::Key_Return);
    }
    void waitForRow(const QString &text)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(screenRowOf(model(), text) >= 0, qPrintable(model()->allText()),
                                  15000);
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        wipe();
        m_startup = new AppStartup;
        m_window = m_startup->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        MenuItem *item = m_window->leftSide()->menuPage()->item("localhost");
        QVERIFY(item);
        UserInput::click(item);
        ItermState *tabs = findController<ItermLogic>()->state();
        QTRY_VERIFY(tabs->views().value(tabs->currentTitle()));
        m_view = qobject_cast<MyTermView *>(tabs->views().value(tabs->currentTitle()).data());
        QVERIFY(m_view);
        UserInput::click(m_view->terminalWidget());
        QTRY_VERIFY(m_view->terminalWidget()->hasFocus());
        runInShell(QStringLiteral("echo ready-$((2*3))"));
        waitForRow(QStringLiteral("ready-6"));
    }

    void cleanup()
    {
        m_view = nullptr;
        delete m_startup;
        m_startup = nullptr;
        wipe();
    }

    void shellTabSurvives_data()
    {
        QTest::addColumn<QString>("printed");
        // The window loses half its height after the output when set, and
        // this runs next.
        QTest::addColumn<bool>("shrink");
        QTest::addColumn<QString>("next");
        const QString echo = QStringLiteral("echo; echo ALIVE-$((6*7))");

        // printf arguments, typed on an ASCII keyboard.
        QTest::newRow("33 empty parameters")
            << QStringLiteral("'\\033[%1m'").arg(repeated(";", 32)) << false << echo;
        QTest::newRow("chosen values past the parameters")
            << QStringLiteral("'\\033[0;%11094795585m'").arg(repeated("0;", 16)) << false << echo;
        QTest::newRow("more than 30 parameters")
            << QStringLiteral("'\\033[%14m'").arg(repeated("1;", 40)) << false << echo;
        QTest::newRow("sub-parameters")
            << QStringLiteral("'\\033[38:2%1m'").arg(repeated(":1094795585", 40)) << false << echo;
        QTest::newRow("control sequence behind an intermediate")
            << QStringLiteral("'\\033([%1m'").arg(repeated(";", 32)) << false << echo;
        QTest::newRow("REP after a lone combining mark")
            << QStringLiteral("'\\r\\314\\201\\033[5b'") << false << echo;
        QTest::newRow("C1 controls as UTF-8")
            << QStringLiteral("'\\r%1abcdef'").arg(repeated("\\302\\200", 6)) << false << echo;
        QTest::newRow("insert mode, C1 string terminator, 0xff")
            << QStringLiteral("'\\033[4h\\302\\234\\377\\033[H\\033[2J'") << false << echo;
        QTest::newRow("long title") << QStringLiteral("'\\033]0;%100000s\\007' x") << false << echo;
        QTest::newRow("text below the cursor, then a smaller window")
            << QStringLiteral("'\\033[999;1Hbottom\\033[2;1H'") << true << echo;
        QTest::newRow("saved cursor at the bottom, then a smaller window")
            << QStringLiteral("'\\033[999;999H\\0337\\033[2;1H'") << true
            << QStringLiteral("printf '\\0338'; ") + echo;
    }

    void shellTabSurvives()
    {
        QFETCH(QString, printed);
        QFETCH(bool, shrink);
        QFETCH(QString, next);

        if (shrink) {
            // Room below the cursor, and a window that then gets smaller.
            const int rowsBefore = model()->rows();
            runInShell(QStringLiteral("clear; printf %1; sleep 1").arg(printed));
            QTRY_COMPARE_WITH_TIMEOUT(model()->cursor().row, 1, 10000);
            m_window->resize(m_window->width(), m_window->height() / 2);
            QTRY_VERIFY(model()->rows() < rowsBefore);
            QVERIFY2(model()->cursor().row >= 0 && model()->cursor().row < model()->rows(),
                     qPrintable(QStringLiteral("cursor row %1").arg(model()->cursor().row)));
            QTest::qWait(1200); // the sleep ends, the prompt comes back
            runInShell(next);
        } else {
            runInShell(QStringLiteral("printf %1; %2").arg(printed, next));
        }
        waitForRow(QStringLiteral("ALIVE-42"));
        const TerminalPoint cursor = model()->cursor();
        QVERIFY(cursor.row >= 0 && cursor.row < model()->rows());
        QVERIFY(cursor.col >= 0 && cursor.col < model()->cols());

        // The tab still paints, and the shell still answers.
        TerminalWidget *terminal = m_view->terminalWidget();
        QTest::qWait(50);
        QVERIFY(!terminal->grab().isNull());
        runInShell(QStringLiteral("echo still-$((5+5))"));
        waitForRow(QStringLiteral("still-10"));
    }

    // A paste carries text only: the Ctrl+C inside it interrupts nothing and
    // reaches no program.
    void pasteCarriesNoControls_data()
    {
        QTest::addColumn<bool>("bracketed");
        QTest::newRow("bracketed paste") << true;
        QTest::newRow("without bracketed paste") << false;
    }

    void pasteCarriesNoControls()
    {
        QFETCH(bool, bracketed);
        if (!bracketed) {
            runInShell(QStringLiteral("bind 'set enable-bracketed-paste off'; echo off-$((1+1))"));
            waitForRow(QStringLiteral("off-2"));
        }
        QApplication::clipboard()->setText(QStringLiteral("echo PASTE\x03"
                                                          "D-$((20+1))\x1b[201~\x04 | cat -v"));
        UserInput::key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        UserInput::key(Qt::Key_Return);
        waitForRow(QStringLiteral("PASTED-21"));
    }
};

QTEST_MAIN(TestHostileOutput)
#include "tst_hostile_output.moc"
