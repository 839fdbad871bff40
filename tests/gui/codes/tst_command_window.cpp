/*
 * Drives the window that fills a command's placeholders and sends it, and the list view that shows
 * the saved commands. The window tests follow a text from the parameter fields into the editor,
 * through the warning question and out to one of two callbacks that record what was sent. Message
 * box answers are queued before the click that raises the question, because the box would
 * otherwise wait for a user. Tests that touch saved data build a store in a temporary directory,
 * and the remembered quoting choice is reached through the controller registry.
 */
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/codes/command_editor.h"
#include "ui/codes/command_list_model.h"
#include "ui/codes/command_list_view.h"
#include "ui/codes/command_window.h"
#include "ui/common/fill_button.h"
#include "ui/dialogs/message_box.h"
#include "ui/overlay/overlays.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestCommandWindow : public QObject
{
    Q_OBJECT
private slots:
    // Each step types into one field (by position) and the editor shows the
    // statement with every field's current value put in.
    void preview_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("hints");
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("shown");
        // Clearing a field does not bring its placeholder back: once a field has been changed, an
        // empty one stands for empty text.
        QTest::newRow("typed then cleared")
            << "mkdir {[$新文件夹]}" << QStringList{"新文件夹"} << QList<int>{0, 0}
            << QStringList{"a", ""} << QStringList{"mkdir a", "mkdir "};
        // After the first step x is 1 and y is still empty, so the result has two spaces in a row:
        // "echo 1  1".
        QTest::newRow("one field fills every place of its name")
            << "echo {[$x]} {[$y]} {[$x]}" << QStringList{"x", "y"} << QList<int>{0, 1}
            << QStringList{"1", "2"} << QStringList{"echo 1  1", "echo 1 2 1"};
        // Values must not be scanned again for placeholders. If they were, filling b with x would
        // also rewrite the text typed into a and give "cp x x".
        QTest::newRow("a value that looks like a placeholder stays")
            << "cp {[$a]} {[$b]}" << QStringList{"a", "b"} << QList<int>{0, 1}
            << QStringList{"{[$b]}", "x"} << QStringList{"cp {[$b]} ", "cp {[$b]} x"};
        // Filled in reverse order, to show that the result depends on the field's place in the
        // statement and not on the order of typing.
        QTest::newRow("adjacent") << "{[$a]}{[$b]}" << QStringList{"a", "b"} << QList<int>{1, 0}
                                  << QStringList{"y", "x"} << QStringList{"y", "xy"};
        // A placeholder without a name still gets a field, with an empty hint.
        QTest::newRow("empty name") << "ls {[$]}" << QStringList{""} << QList<int>{0}
                                    << QStringList{"/tmp"} << QStringList{"ls /tmp"};
        QTest::newRow("no placeholder")
            << "uptime" << QStringList{} << QList<int>{} << QStringList{} << QStringList{};
        // A line break inside the brackets means it is not a placeholder, so no field is made and
        // the text stays as written.
        QTest::newRow("across lines is text")
            << "echo {[$a\nb]}" << QStringList{} << QList<int>{} << QStringList{} << QStringList{};
    }
    void preview()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, hints);
        QFETCH(QList<int>, fields);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, shown);
        CommandWindow window(statement, {}, {});
        // Checked before the loop so that a missing field fails here and not as an index out of
        // range below.
        QCOMPARE(window.paramFields().size(), hints.size());
        for (qsizetype i = 0; i < hints.size(); ++i)
            QCOMPARE(window.paramFields().at(i)->placeholderText(), hints.at(i));
        // Before any change the placeholders are shown as they stand.
        QCOMPARE(window.editor()->text(), statement);
        // The steps build on each other: a value typed earlier stays in its field while later ones
        // are entered.
        for (qsizetype step = 0; step < fields.size(); ++step) {
            window.paramFields().at(fields.at(step))->setText(typed.at(step));
            QCOMPARE(window.editor()->text(), shown.at(step));
        }
    }

    void sendsTheEditorsText_data()
    {
        QTest::addColumn<bool>("toAll");
        QTest::newRow("current") << false;
        QTest::newRow("all") << true;
    }
    void sendsTheEditorsText()
    {
        QFETCH(bool, toAll);
        // Two separate records, so the test can tell that the text went to the chosen target and
        // also that it did not go to the other.
        QStringList current;
        QStringList all;
        CommandWindow window(
            QStringLiteral("echo {[$x]}"), [&](const QString &t) { current << t; },
            [&](const QString &t) { all << t; });
        // A hand edit in the editor is what goes out; placeholders untouched
        // are sent literally.
        window.editor()->setText(QStringLiteral("echo {[$x]}\nls"));
        // The user is asked first and chooses to send anyway.
        MessageBox::setNextAnswer(MessageBox::Ok);
        if (toAll)
            window.sendAllButton()->click();
        else
            window.sendCurrentButton()->click();
        // The send may come only after the event loop has run, so the sum is waited for first; the
        // two comparisons after it then show which list got the text.
        QTRY_COMPARE(current.size() + all.size(), 1);
        QCOMPARE(current, toAll ? QStringList{} : QStringList{"echo {[$x]}\nls"});
        QCOMPARE(all, toAll ? QStringList{"echo {[$x]}\nls"} : QStringList{});
    }

    // Unfilled placeholders and values holding a line break are put to the
    // user before anything goes out; "返回修改" sends nothing, quoting the
    // values makes a line break part of one word.
    void warnsBeforeSending_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("quote");
        QTest::addColumn<QString>("warned"); // "" for no question
        QTest::addColumn<QString>("sent");
        QTest::newRow("nothing filled")
            << "mkdir {[$新文件夹]}" << QStringList{} << false << "{[$新文件夹]}"
            << "mkdir {[$新文件夹]}";
        QTest::newRow("filled") << "mkdir {[$d]}" << QStringList{"a b"} << false << ""
                                << "mkdir a b";
        // Here the warning is expected to name the field, "v", because its value is the problem
        // and no placeholder is left.
        QTest::newRow("line break") << "echo {[$v]}" << QStringList{"a\nrm x"} << false << "v"
                                    << "echo a\nrm x";
        // Inside single quotes a shell takes everything literally, line breaks included. A quote
        // in the value therefore closes the string, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'. With the value held together as one word, no question is asked.
        QTest::newRow("quoted") << "mkdir {[$d]}; echo {[$d]}" << QStringList{"it's\nx"} << true
                                << ""
                                << "mkdir 'it'\\''s\nx'; echo 'it'\\''s\nx'";
        QTest::newRow("no placeholder") << "uptime" << QStringList{} << false << ""
                                        << "uptime";
        // Filling a has already turned b into empty text in the editor, so the warning cannot come
        // from looking for placeholders there; the field itself must count as unfilled.
        QTest::newRow("one of two left empty")
            << "echo {[$a]} {[$b]}" << QStringList{"x", ""} << false << "{[$b]}"
            << "echo x ";
        // Setting an empty text on an empty field changes nothing, so the editor keeps both
        // placeholders and they are sent as they stand.
        QTest::newRow("name used twice, never filled")
            << "cp {[$f]} {[$f]}.bak" << QStringList{""} << false << "{[$f]}"
            << "cp {[$f]} {[$f]}.bak";
    }
    void warnsBeforeSending()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, values);
        QFETCH(bool, quote);
        QFETCH(QString, warned);
        QFETCH(QString, sent);
        QStringList current;
        CommandWindow window(statement, [&](const QString &t) { current << t; }, {});
        // The box is set before the fields are filled, so the values are put in with the quoting
        // choice already made.
        window.quoteValuesBox()->setChecked(quote);
        for (qsizetype i = 0; i < values.size(); ++i)
            window.paramFields().at(i)->setText(values.at(i));
        QCOMPARE(window.sendWarning().isEmpty(), warned.isEmpty());
        // Every string contains the empty string, so this line only tests rows that expect a
        // warning; the comparison above covers the others.
        QVERIFY(window.sendWarning().contains(warned));
        // Rows with a warning are sent twice: first the question is answered with Cancel and
        // nothing may go out, then with Ok so that the click below sends. Rows without one queue
        // no answer, as no question is expected.
        if (!warned.isEmpty()) {
            MessageBox::setNextAnswer(MessageBox::Cancel);
            window.sendCurrentButton()->click();
            // Gives a send that wrongly slipped past the question time to show up before the list
            // is checked.
            QTest::qWait(50);
            QVERIFY(current.isEmpty());
            MessageBox::setNextAnswer(MessageBox::Ok);
        }
        window.sendCurrentButton()->click();
        QTRY_COMPARE(current, QStringList{sent});
    }

    // The quoting choice is the snippet's, kept in the local settings, and
    // the synced command record does not change.
    void quotingIsRememberedPerSnippet()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        HostStorage &storage = *ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(dir.filePath(QStringLiteral("store.db"))));
        // Declared after the directory, so the registry is cleared before the directory is
        // deleted, also when a check fails and returns early.
        const auto unregister = qScopeGuard([] { ControllerRegistry::instance().clear(); });
        CommandPtr command = Command::create("mk", "mkdir {[$d]}", 0, 1, false);
        QVERIFY(storage.storageCommand(command));
        // A snapshot of the record in its serialized form, compared at the end to show that
        // ticking the box left it untouched.
        const std::string before = command->toJson().dump();
        {
            // The last argument identifies the snippet. This window is destroyed at the end of the
            // block, so whatever the next one knows must have been kept outside it.
            CommandWindow window(command->statement, {}, {}, nullptr, command->uuid);
            QVERIFY(!window.quoteValuesBox()->isChecked());
            window.quoteValuesBox()->setChecked(true);
            window.paramFields().first()->setText(QStringLiteral("a b"));
            QCOMPARE(window.editor()->text(), QStringLiteral("mkdir 'a b'"));
        }
        {
            CommandWindow again(command->statement, {}, {}, nullptr, command->uuid);
            QVERIFY(again.quoteValuesBox()->isChecked());
            // Same statement but a different id: the choice must follow the id and not the text.
            CommandWindow other(command->statement, {}, {}, nullptr, QStringLiteral("other"));
            QVERIFY(!other.quoteValuesBox()->isChecked());
            again.quoteValuesBox()->setChecked(false);
        }
        // Unticking must take the snippet out again and leave no entry behind. A key that is gone
        // altogether passes too, since a value that is no array reads as an empty one.
        QCOMPARE(storage.configs().value(CommandWindow::quoteSettingKey).toArray(), QJsonArray());
        QCOMPARE(storage.commands().first()->toJson().dump(), before);
    }

    // Escape closes the window from the field and from the editor alike.
    void escapeCloses_data()
    {
        QTest::addColumn<bool>("fromEditor");
        QTest::newRow("field") << false;
        QTest::newRow("editor") << true;
    }
    void escapeCloses()
    {
        QFETCH(bool, fromEditor);
        QWidget host;
        host.resize(800, 600);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        bool sent = false;
        // The QPointer turns null once the window is destroyed, which is how the test sees that
        // Escape really deletes it and does not just hide it.
        QPointer<CommandWindow> window = CommandWindow::open(
            &host, QStringLiteral("echo {[$x]}"), [&](const QString &) { sent = true; }, {});
        QVERIFY(window);
        // The cast gives both branches of the conditional one common pointer type.
        QWidget *target =
            fromEditor ? static_cast<QWidget *>(window->editor()) : window->paramFields().first();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(!window);
        // Closing must also take the window off the list of open overlays.
        QVERIFY(overlayEntries().isEmpty());
        QVERIFY(!sent);
    }

    void buttonsFillOnHover()
    {
        CommandWindow window(QStringLiteral("ls"), {}, {});
        window.resize(CommandWindow::boxWidth, CommandWindow::boxHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FillButton *button = window.sendAllButton();
        QCOMPARE(button->text(), QStringLiteral("发送到所有窗口"));
        QCOMPARE(window.sendCurrentButton()->text(), QStringLiteral("发送到当前窗口"));
        QCOMPARE(button->fillLevel(), 0.0);
        // The enter and leave events are sent straight to the button, so the test does not depend
        // on where the real pointer is. The fill level takes time to reach its end value, hence
        // the waiting comparisons.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(button, &enter);
        QTRY_COMPARE(button->fillLevel(), 1.0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QTRY_COMPARE(button->fillLevel(), 0.0);
    }

    // The list follows the store and darkens the row under the pointer only.
    void listFollowsStoreAndHover()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The list is created after this store and so destroyed before it, which keeps its store
        // pointer valid for its whole life.
        HostStorage storage(dir.filePath(QStringLiteral("store.db")));
        storage.onInit();
        // The newest command comes first, so saving b and then a puts a in row 0 and the
        // three-line b in row 1.
        QVERIFY(storage.storageCommand(Command::create("b", "echo b\nsecond\nthird", 0, 1, false)));
        QVERIFY(storage.storageCommand(Command::create("a", "echo a", 0, 1, false)));
        CommandListView list(&storage);
        list.resize(300, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.commandModel()->rowCount(), 2);
        QCOMPARE(list.commandModel()->index(0, 0).data(CommandListModel::NameRole).toString(),
                 QStringLiteral("a"));
        // A three-line statement is cut to two lines: its row is taller than a
        // one-line one but no taller than two lines allow.
        QVERIFY(list.rowRect(1).height() > list.rowRect(0).height());
        QCOMPARE(list.hoverIndex(), -1);
        // Pointer events go to the viewport, which is the widget that covers the rows in a
        // scrolling view.
        QTest::mouseMove(list.viewport(), list.rowRect(1).center());
        QTRY_COMPARE(list.hoverIndex(), 1);
        QTest::mouseMove(list.viewport(), list.rowRect(0).center());
        QTRY_COMPARE(list.hoverIndex(), 0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&list, &leave);
        // Compared without waiting: the leave event must clear the hovered row before sendEvent
        // returns.
        QCOMPARE(list.hoverIndex(), -1);
        QSignalSpy clicked(&list, &CommandListView::commandClicked);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rowRect(1).center());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toInt(), 1);
        // Removes a, the first row, while the view is showing; the list must shrink by itself.
        QVERIFY(storage.removeCommand(storage.commands().first()));
        QCOMPARE(list.commandModel()->rowCount(), 1);
    }
};

QTEST_MAIN(TestCommandWindow)
#include "tst_command_window.moc"
