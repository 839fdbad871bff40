/*
 * Drives the tab logic of the terminal page with fake views and checks which tab is current, in
 * what order tabs stand and which view a command reaches. The open helper puts a view into the
 * logic's state under a title and then adds that title, which selects and focuses the new tab.
 * Each test builds its own logic, so tabs don't carry over; the fakes share only a static list of
 * who received a command.
 */
#include "session/term_info.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_session_view.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A stand-in for a terminal view: counts what the tab controller asks of it.
class FakeView : public QWidget, public TabSessionView
{
public:
    void focusTerminal() override { ++focused; }
    void stopMonitor() override
    {
        ++stopped;
        info->close();
    }
    TermInfo *termInfo() const override { return info; }
    void sendCommand(const QString &text) override
    {
        pasted.append(text);
        pasteOrder.append(this);
    }
    QStringList pasted;
    // Shared by the fakes, because the separate pasted lists can't show who came first. It
    // outlives a test, so clear it before comparing.
    static inline QList<FakeView *> pasteOrder;
    int focused = 0;
    int stopped = 0;
    TermInfo *info = new TermInfo(this);
};

} // namespace

class TestItermLogic : public QObject
{
    Q_OBJECT
private:
    // Opens tabs in the given order, as the hosts controller does.
    static QHash<QString, QPointer<FakeView>> open(ItermLogic &logic, const QStringList &titles)
    {
        // QPointer turns null once the widget is destroyed, which lets closing() see the deletion
        // without touching freed memory.
        QHash<QString, QPointer<FakeView>> views;
        for (const QString &title : titles) {
            auto *view = new FakeView;
            views.insert(title, view);
            logic.state()->setView(title, view);
            logic.addTermsTitle(title);
        }
        return views;
    }

private slots:
    void initialState()
    {
        ItermLogic logic;
        QVERIFY(logic.state()->titles().isEmpty());
        QCOMPARE(logic.state()->currentTitle(), QStringLiteral("normal"));
        // The empty page has an entry in the view map from the start, but it is not a title and
        // has no session.
        QCOMPARE(logic.state()->views().keys(), QStringList{"normal"});
        QVERIFY(!logic.state()->termInfo(QStringLiteral("normal")));
    }

    void newestTabIsLeftmostAndCurrent()
    {
        ItermLogic logic;
        auto views = open(logic, {"A", "B", "C"});
        QCOMPARE(logic.state()->titles(), (QStringList{"C", "B", "A"}));
        QCOMPARE(logic.state()->currentTitle(), QStringLiteral("C"));
        QCOMPARE(views["C"]->focused, 1);

        // Selecting an open tab (hover) keeps the order.
        logic.addTermsTitle("A");
        QCOMPARE(logic.state()->titles(), (QStringList{"C", "B", "A"}));
        QCOMPARE(logic.state()->currentTitle(), QStringLiteral("A"));
        QCOMPARE(views["A"]->focused, 2);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("newCurrent");
        // The strip reads C, B, A. The left neighbour of the closed tab takes over: closing B at
        // index 1 selects C at index 0. The leftmost tab has no such neighbour, so the new first
        // tab is selected.
        QTest::newRow("current middle tab") << "B"
                                            << "B" << QStringList{"C", "A"} << "C";
        QTest::newRow("first tab") << "C"
                                   << "C" << QStringList{"B", "A"} << "B";
        QTest::newRow("last tab") << "A"
                                  << "A" << QStringList{"C", "B"} << "B";
        // A stays open but loses the selection: the new current tab follows from the place of the
        // closed one, not from the old selection.
        QTest::newRow("not the current one") << "A"
                                             << "C" << QStringList{"B", "A"} << "B";
        QTest::newRow("unknown title") << "A"
                                       << "X" << QStringList{"C", "B", "A"} << "A";
    }

    void closing()
    {
        QFETCH(QString, current);
        QFETCH(QString, closed);
        QFETCH(QStringList, titles);
        QFETCH(QString, newCurrent);
        ItermLogic logic;
        auto views = open(logic, {"A", "B", "C"});
        logic.addTermsTitle(current);
        logic.closeTerm(closed);
        QCOMPARE(logic.state()->titles(), titles);
        QCOMPARE(logic.state()->currentTitle(), newCurrent);
        QVERIFY(logic.state()->views().contains("normal"));
        if (views.contains(closed)) {
            // Reads the view straight after closing, so closeTerm must leave its deletion to the
            // event loop; the QTRY below waits for that.
            QCOMPARE(views[closed]->stopped, 1);
            QVERIFY(!logic.state()->views().contains(closed));
            QTRY_VERIFY(views[closed].isNull());
        }
        for (const QString &title : titles) {
            QVERIFY(!views[title].isNull());
            // Each open tab's state is its own session's.
            QCOMPARE(logic.state()->termInfo(title), views[title]->info);
        }
        QVERIFY(!logic.state()->termInfo(closed));
    }

    void closingTheLastTabShowsTheEmptyPage()
    {
        ItermLogic logic;
        open(logic, {"A"});
        // Created after the tab was opened, so it counts only the changes made by closing. One
        // signal means no other title is announced in between.
        QSignalSpy current(logic.state(), &ItermState::currentTitleChanged);
        logic.closeTerm("A");
        QVERIFY(logic.state()->titles().isEmpty());
        QCOMPARE(logic.state()->currentTitle(), QStringLiteral("normal"));
        QCOMPARE(current.count(), 1);
    }

    void commandGoesToEveryTabInTabOrder()
    {
        ItermLogic logic;
        auto views = open(logic, {"A", "B", "C"});
        logic.switchTab(1);
        FakeView::pasteOrder.clear();
        logic.sendCommandToAll(QStringLiteral("echo {[$x]}\nls"));
        const QString sent = QStringLiteral("echo {[$x]}\nls");
        // The line break must not split the text: each view gets one string, braces and dollar
        // sign included.
        for (const char *title : {"A", "B", "C"})
            QCOMPARE(views.value(title)->pasted, QStringList{sent});
        // The strip's order (newest first), not the order of opening or the current tab.
        QCOMPARE(FakeView::pasteOrder,
                 (QList<FakeView *>{views.value("C"), views.value("B"), views.value("A")}));
    }

    void emptyCommandStillReachesTheView()
    {
        ItermLogic logic;
        auto views = open(logic, {"A"});
        logic.sendCommandToAll(QString());
        // One empty entry differs from an empty list: it proves that the call was made.
        QCOMPARE(views.value("A")->pasted, QStringList{QString()});
    }
};

QTEST_MAIN(TestItermLogic)
#include "tst_iterm_logic.moc"
