/*
 * Runs htop in a local shell tab and checks that clicking a column header sorts its process list.
 * Keys and clicks go in through the window, while results are read back as text from the terminal
 * model. headerRow() finds the column header on the screen; listedPids() reads the rows below it
 * and clickHeader() turns a word in it into a pixel position. Since htop redraws at its own pace,
 * the checks poll until the expected order appears.
 */
#include "app_fixture.h"
#include "running_app.h"
#include "session/my_term.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Full-screen programs in a local shell, used with the pointer and keys
// through the window.
class TestTerminalPrograms : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    QTemporaryDir m_dir;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }

    MyTermView *openLocalShell()
    {
        MenuItem *item = m_app.window()->leftSide()->menuPage()->item("localhost");
        if (!item)
            return nullptr;
        UserInput::click(item);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        // Typed keys go to whatever has the focus, so the terminal must have it before a test
        // types a command.
        UserInput::click(v->terminalWidget());
        if (!QTest::qWaitFor([v] { return v->terminalWidget()->hasFocus(); }, 5000))
            return nullptr;
        if (!QTest::qWaitFor(
                [v] {
                    return v->term()->terminal()->allText().contains(u'#') ||
                           v->term()->terminal()->allText().contains(u'$');
                },
                15000))
            return nullptr;
        return v;
    }

    static QString screenLine(TerminalModel *model, int row)
    {
        return model->lineText(model->scrollbackCount() + row);
    }

    // The screen row of htop's column header, or -1.
    static int headerRow(TerminalModel *model)
    {
        for (int row = 0; row < model->rows(); ++row) {
            const QString line = screenLine(model, row);
            // All three words are required, so a process row or command line that contains one of
            // them is not taken for the header.
            if (line.contains(QLatin1String("PID")) && line.contains(QLatin1String("USER")) &&
                line.contains(QLatin1String("Command")))
                return row;
        }
        return -1;
    }

    // The process ids listed below the header, top to bottom.
    static QList<int> listedPids(TerminalModel *model)
    {
        QList<int> pids;
        const int header = headerRow(model);
        if (header < 0)
            return pids;
        static const QRegularExpression pid(QStringLiteral("^\\s*(\\d+)\\s"));
        for (int row = header + 1; row < model->rows(); ++row) {
            const QRegularExpressionMatch m = pid.match(screenLine(model, row));
            // The first row that does not start with a number ends the list, which keeps what htop
            // draws below it out of the result.
            if (!m.hasMatch())
                break;
            pids << m.captured(1).toInt();
        }
        return pids;
    }

    static QByteArray pidsText(TerminalModel *model)
    {
        QStringList text;
        for (int pid : listedPids(model))
            text << QString::number(pid);
        return text.join(u' ').toLatin1();
    }

    // At least three ids are needed, because an empty or half-drawn list would count as sorted.
    static bool ascending(const QList<int> &pids)
    {
        return pids.size() >= 3 && std::is_sorted(pids.begin(), pids.end());
    }

    // Sorted when read backwards: 9 5 2 reads as 2 5 9. The minimum of three is as in ascending().
    static bool descending(const QList<int> &pids)
    {
        return pids.size() >= 3 && std::is_sorted(pids.rbegin(), pids.rend());
    }

    // Clicks the middle of the header word through the window.
    static void clickHeader(MyTermView *v, const QString &word)
    {
        TerminalModel *model = v->term()->terminal();
        const int row = headerRow(model);
        QVERIFY(row >= 0);
        // With "PID" starting at column 4, this gives 4 + 3 / 2 = 5, the middle letter.
        const int col = int(screenLine(model, row).indexOf(word)) + int(word.size()) / 2;
        QVERIFY(col >= 0);
        TerminalWidget *widget = v->terminalWidget();
        const QSizeF cell = widget->cellSize();
        // The added half aims at the cell's centre, away from its edges: column 5 with cells 8
        // wide is 44 pixels right of the padding.
        const QPoint at(int(widget->padding().left() + (col + 0.5) * cell.width()),
                        int(widget->padding().top() + (row + 0.5) * cell.height()));
        UserInput::click(widget, Qt::LeftButton, at);
    }

private slots:
    void initTestCase()
    {
        // Skipping here skips every test in the class.
        if (QStandardPaths::findExecutable(QStringLiteral("htop")).isEmpty())
            QSKIP("htop is not installed");
        QVERIFY(m_dir.isValid());
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init() { m_app.start(); }
    void cleanup() { m_app.stop(); }

    void htopSortsByTheClickedColumn()
    {
        MyTermView *v = openLocalShell();
        QVERIFY(v);
        TerminalModel *model = v->term()->terminal();
        // Sorted by memory at first, so the process ids are out of order;
        // a private settings file keeps the user's own untouched.
        UserInput::type(QStringLiteral("HTOPRC=%1/htoprc htop --sort-key=PERCENT_MEM -d 5")
                            .arg(m_dir.path())
                            .toUtf8());
        UserInput::key(Qt::Key_Return);
        // Comes before the order check, since ascending() is false for a list that is still too
        // short as well.
        QTRY_VERIFY_WITH_TIMEOUT(listedPids(model).size() >= 3, 15000);
        // Proves that the ascending order seen later comes from the click and was not there
        // already.
        QTRY_VERIFY_WITH_TIMEOUT(!ascending(listedPids(model)), 5000);

        clickHeader(v, QStringLiteral("PID"));
        QTRY_VERIFY2_WITH_TIMEOUT(ascending(listedPids(model)), pidsText(model).constData(), 10000);
        // A second click on the sorted column turns the order round (apart
        // from the first, or htop takes the two for one double click).
        QTest::qWait(1000);
        // Looks the header up again, so a header that has moved since the first click is still
        // hit.
        clickHeader(v, QStringLiteral("PID"));
        QTRY_VERIFY2_WITH_TIMEOUT(descending(listedPids(model)), pidsText(model).constData(),
                                  10000);

        UserInput::key(Qt::Key_Q);
        // The header leaving the screen shows that htop has quit before cleanup() stops the app.
        QTRY_VERIFY_WITH_TIMEOUT(headerRow(model) < 0, 10000);
    }
};

QTEST_MAIN(TestTerminalPrograms)
#include "tst_terminal_programs.moc"
