#include "core/controller_registry.h"
#include "running_app.h"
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
#include "vt/terminal_selection.h"

#include <QApplication>
#include <QTest>

// The window made narrower and wider again with a long line a real shell
// printed: the line is wrapped again at each width and comes back as it was.
class TestReflowFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }

    static QStringList screen(const TerminalModel *m)
    {
        QStringList out;
        for (int r = 0; r < m->rows(); ++r)
            out << m->lineText(m->scrollbackCount() + r);
        return out;
    }

    // The screen's lines with wrapped rows joined, as the program wrote them.
    static QStringList logicalScreen(const TerminalModel *m)
    {
        QStringList out;
        QString current;
        for (int r = 0; r < m->rows(); ++r) {
            const int line = m->scrollbackCount() + r;
            const TerminalRow &row = m->line(line);
            // A wrapped row's own trailing blanks are part of the line.
            QString text = m->lineText(line);
            if (row.wrapped)
                text = text.leftJustified(int(row.cells.size()), QLatin1Char(' '));
            current += text;
            if (!row.wrapped) {
                out << current;
                current.clear();
            }
        }
        return out;
    }

    // The output of `seq -s '' 1 120`: 252 digits on one line.
    static QString digits()
    {
        QString s;
        for (int i = 1; i <= 120; ++i)
            s += QString::number(i);
        return s;
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init() { m_app.start(); }
    void cleanup() { m_app.stop(); }

    void longLineFollowsTheWindowWidth()
    {
        Kestrun *window = m_app.window();
        MenuItem *item = window->leftSide()->menuPage()->item("localhost");
        QVERIFY(item);
        UserInput::click(item);
        QTRY_VERIFY(currentView());
        MyTermView *v = currentView();
        TerminalWidget *terminal = v->terminalWidget();
        UserInput::click(terminal);
        QTRY_VERIFY(terminal->hasFocus());
        TerminalModel *model = v->term()->terminal();
        QTRY_VERIFY_WITH_TIMEOUT(!model->allText().trimmed().isEmpty(), 15000);

        // Wide first, so that the window can get narrower than that (it
        // cannot go below its minimum width).
        const QSize wide(window->minimumWidth() + 800, window->height());
        window->resize(wide);
        QTRY_COMPARE(window->size(), wide);
        QTRY_VERIFY(terminal->width() > 800);
        UserInput::type("PS1='$ '; clear; seq -s '' 1 120");
        UserInput::key(Qt::Key_Return);
        const QString line = digits();
        QTRY_VERIFY2_WITH_TIMEOUT(logicalScreen(model).contains(line),
                                  qPrintable(screen(model).join(u'\n')), 15000);
        QTRY_VERIFY(screen(model).contains(QStringLiteral("$")));
        const int cols = model->cols();
        QVERIFY2(cols < line.size(), "the line must wrap");
        const QStringList before = screen(model);
        // Something selected on the first row, which the new width moves.
        terminal->selection()->start(*model,
                                     {model->firstLineNumber() + model->scrollbackCount(), 0},
                                     TerminalSelection::Mode::Line);
        QVERIFY(terminal->selection()->isActive());

        const QSize size = window->size();
        window->resize(window->minimumWidth(), size.height());
        QTRY_VERIFY2(
            model->cols() < cols * 9 / 10,
            qPrintable(QStringLiteral("window %1 (at least %2) to %3, terminal %4, %5 columns")
                           .arg(size.width())
                           .arg(window->minimumWidth())
                           .arg(window->width())
                           .arg(terminal->width())
                           .arg(model->cols())));
        // Wrapped again at the narrower width, nothing cut off.
        QTRY_VERIFY2(logicalScreen(model).contains(line), qPrintable(screen(model).join(u'\n')));
        QVERIFY(screen(model).first().size() == model->cols());
        QVERIFY(screen(model) != before);
        QVERIFY(!terminal->selection()->isActive());

        window->resize(size);
        QTRY_COMPARE(model->cols(), cols);
        // Bash draws its prompt again after each size change; once it has,
        // the screen is the one before, row for row.
        QTRY_COMPARE(screen(model), before);
        QVERIFY(logicalScreen(model).contains(line));
    }
};

QTEST_MAIN(TestReflowFlows)
#include "tst_reflow_flows.moc"
