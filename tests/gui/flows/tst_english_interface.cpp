#include "app_fixture.h"
#include "core/translator.h"
#include "running_app.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

// In the English interface no text a user can read on the main pages is
// left in Chinese: labels, buttons, placeholders, choices, tooltips and the
// terminal's menus.
class TestEnglishInterface : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;

    static bool hasHan(const QString &text)
    {
        static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        return text.contains(han);
    }

    // The language chooser names Chinese in Chinese, as every program does.
    static bool allowed(const QString &text) { return text == QStringLiteral("中文"); }

    static QString plain(const QString &text)
    {
        if (!Qt::mightBeRichText(text))
            return text;
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }

    static void note(QStringList *found, const QWidget *where, const QString &what,
                     const QString &text)
    {
        const QString shown = plain(text);
        if (hasHan(shown) && !allowed(shown))
            found->append(QStringLiteral("%1 %2 (%3): %4")
                              .arg(QString::fromLatin1(where->metaObject()->className()),
                                   where->objectName(), what, shown));
    }

    // Every readable text under root that is shown (or would show when its
    // page is scrolled to), tooltips included.
    // With hidden, the parts a page shows only on demand (the host form
    // before an address is typed, pop-ups) count as well.
    static QStringList chineseTexts(QWidget *root, bool hidden = false)
    {
        QStringList found;
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        widgets.prepend(root);
        for (QWidget *w : std::as_const(widgets)) {
            if (!hidden && !w->isVisibleTo(root) && w != root)
                continue;
            note(&found, w, QStringLiteral("tooltip"), w->toolTip());
            if (auto *label = qobject_cast<QLabel *>(w))
                note(&found, w, QStringLiteral("text"), label->text());
            else if (auto *button = qobject_cast<QAbstractButton *>(w))
                note(&found, w, QStringLiteral("text"), button->text());
            else if (auto *line = qobject_cast<QLineEdit *>(w))
                note(&found, w, QStringLiteral("placeholder"), line->placeholderText());
            else if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
                note(&found, w, QStringLiteral("placeholder"), edit->placeholderText());
            else if (auto *rich = qobject_cast<QTextEdit *>(w))
                note(&found, w, QStringLiteral("placeholder"), rich->placeholderText());
            else if (auto *combo = qobject_cast<QComboBox *>(w))
                for (int i = 0; i < combo->count(); ++i)
                    note(&found, w, QStringLiteral("choice"), combo->itemText(i));
        }
        return found;
    }

    static QStringList chineseActions(QMenu *menu)
    {
        QStringList found;
        for (QAction *action : menu->actions()) {
            note(&found, menu, QStringLiteral("entry"), action->text());
            if (action->menu())
                found << chineseActions(action->menu());
        }
        return found;
    }

    // Qt Test cuts long messages: every text goes to the log first.
    static void report(const QStringList &found)
    {
        for (const QString &text : found)
            qWarning().noquote() << "left in Chinese:" << text;
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("%1 texts").arg(found.size())));
    }

    void showPage(const char *item)
    {
        MenuItem *entry = m_app.window()->leftSide()->menuPage()->item(QString::fromLatin1(item));
        QVERIFY(entry);
        UserInput::click(entry);
        QApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        m_app.start(RunningApp::Pages::All);
        // The interface follows the desktop's language; the suite runs in English.
        Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US"));
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("en_US"));
    }

    void cleanup() { m_app.stop(); }

    // The start-up builds every page in the language it starts in.
    void pagesHaveNoChineseText_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("hosts") << QByteArray("hosts");
        QTest::newRow("commands") << QByteArray("codes");
        QTest::newRow("settings") << QByteArray("setting");
    }

    void pagesHaveNoChineseText()
    {
        QFETCH(QByteArray, page);
        // Built again in English: the language of the first build is the
        // desktop's.
        m_app.stop();
        m_app.start(RunningApp::Pages::All);
        QCOMPARE(Translator::instance().localeName(), QStringLiteral("en_US"));
        showPage(page.constData());
        const QStringList found = chineseTexts(m_app.window(), true);
        report(found);
    }

    void terminalTabHasNoChineseText()
    {
        showPage("localhost");
        ItermState *tabs = findController<ItermLogic>()->state();
        QTRY_VERIFY(tabs->views().value(tabs->currentTitle()));
        auto *view = qobject_cast<MyTermView *>(tabs->views().value(tabs->currentTitle()).data());
        QVERIFY(view);
        QStringList found = chineseTexts(m_app.window());
        UserInput::click(view->terminalWidget(), Qt::RightButton);
        QTRY_VERIFY(view->contextMenu() && view->contextMenu()->isVisible());
        found << chineseActions(view->contextMenu());
        view->contextMenu()->close();
        report(found);
    }
};

QTEST_MAIN(TestEnglishInterface)
#include "tst_english_interface.moc"
