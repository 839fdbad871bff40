/*
 * Shows a HostsPage in a real window, operates it by mouse and keyboard, and checks the widgets,
 * the table model, the HostsState and the storage against each other. Input goes from a field or
 * row through the state's controllers to HostsLogic and into the storage, and changes there come
 * back to the page through its model. A test usually saves groups and hosts, calls showPage(), and
 * then uses form(), table() and state(), which all go through m_page and need the page to exist.
 * cleanup() deletes the window before it clears the controllers.
 */
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/notices.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "hosts_test_registry.h"
#include "session/my_term.h"
#include "test_prompts.h"
#include "ui/common/bound_line_edit.h"
#include "ui/dialogs/message_box.h"
#include "ui/groups/add_group_widget.h"
#include "ui/groups/group_item_widget.h"
#include "ui/groups/group_list_page.h"
#include "ui/hosts/host_form.h"
#include "ui/hosts/host_item_delegate.h"
#include "ui/hosts/host_tunnels_editor.h"
#include "ui/hosts/hosts_header.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_page.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/hosts/panel_info.h"
#include "ui/hosts/search.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/keys/secure_list_page.h"
#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlays.h"
#include "user_input.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

// The hosts page on real widgets: the form's fields by mode and login
// method, the table's cells and colours, row gestures and the delete
// question.
class TestHostsPage : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_data;
    HostStorage *m_storage = nullptr;
    // Owns the page as its Qt parent, so deleting the window deletes m_page too. Null while no
    // page is shown, which cleanup() accepts because deleting null does nothing.
    QWidget *m_window = nullptr;
    HostsPage *m_page = nullptr;
    int m_run = 0;

    // The accessors below all start from m_page, so none may be called before showPage().
    HostsLogic *logic() { return m_page->logic(); }
    HostsState *state() { return logic()->state(); }
    HostForm *form() { return m_page->form(); }
    HostsTableView *table() { return m_page->table(); }
    HostsTableModel *model() { return table()->hostsModel(); }

    // The storage keeps the returned object itself. Tests make use of this by setting group,
    // syncStatus or lastTime after saving, without storing the host again, and the page reads the
    // changed values.
    SSHAccountPtr saved(const QString &host, const QString &name = {}, const QString &remark = {})
    {
        auto account = SSHAccount::create(host, 22, QStringLiteral("u"));
        if (!name.isEmpty())
            account->name = name;
        if (!remark.isEmpty())
            account->remark = remark;
        m_storage->storageAccount(account);
        return account;
    }

    // The creation time is a parameter because the group chooser sorts by it.
    GroupPtr group(const QString &name, quint32 color, const LocalDateTime &created)
    {
        auto g = Group::create(name, color, 0, created);
        m_storage->storageGroup(g);
        return g;
    }

    // Hosts saved earlier are in the table from the start. The QVERIFY lines leave only this
    // helper when they fail, and the calling test goes on.
    void showPage()
    {
        ControllerRegistry::instance().lazyPut<HostsLogic>([] { return new HostsLogic; });
        m_window = new QWidget;
        m_window->resize(1200, 750);
        m_page = new HostsPage(m_window);
        // No layout manages the page, so it is given the window's size by hand.
        m_page->setGeometry(0, 0, 1200, 750);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // Keyboard focus needs the active window (a real X server does not
        // activate a new window by itself).
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // In viewport coordinates, which is what clicks on the viewport expect. Ask again after rows
    // change, as a rectangle kept from before may belong to another host.
    QRect cellRect(int row, int column) { return table()->visualRect(model()->index(row, column)); }

    // Lists the visible ones among fourteen form widgets as a single string in a fixed order, so
    // that one comparison finds both missing and surplus fields. The shell, tunnel, jump host and
    // local password fields are not in the list and have to be checked separately.
    QString visibleSet()
    {
        QStringList shown;
        const QList<QPair<QWidget *, QString>> items = {
            {form()->addressField(), "address"},
            {form()->usernameField(), "user"},
            {form()->passwordField(), "password"},
            {form()->keyButton(), "key"},
            {form()->nameField(), "name"},
            {form()->authChooser(), "auth"},
            {form()->groupChooser(), "group"},
            {form()->portField(), "port"},
            {form()->remarkField(), "remark"},
            {form()->connectButton(), "connect"},
            {form()->connectAndSaveButton(), "connectSave"},
            {form()->syncButton(), "sync"},
            {form()->saveButton(), "save"},
            {form()->quitEditButton(), "quitEdit"}};
        for (const auto &[widget, name] : items) {
            // Asks for visibility relative to the page, so the answer does not depend on the
            // window being on screen.
            if (widget->isVisibleTo(m_page))
                shown << name;
        }
        return shown.join(' ');
    }

    // Opens a chooser and picks an entry with the mouse, as a user does.
    void pickWithMouse(QComboBox *chooser, int index)
    {
        UserInput::click(chooser);
        QAbstractItemView *view = chooser->view();
        // The list opens in a window of its own, possibly a moment after the click, and its item
        // positions are of use only once it shows.
        QTRY_VERIFY(view->isVisible());
        const QRect item = view->visualRect(chooser->model()->index(index, 0));
        QVERIFY(!item.isEmpty());
        UserInput::click(view->viewport(), Qt::LeftButton, item.center());
        // Waits until the list has closed; otherwise it could catch the next click meant for the
        // form.
        QTRY_VERIFY(!view->isVisible());
    }

    void clickEditIcon(int row)
    {
        // The icon is painted by the delegate and is no widget, so its place is worked out from
        // the cell.
        UserInput::click(
            table()->viewport(), Qt::LeftButton,
            HostItemDelegate::editIconRect(cellRect(row, HostsTableModel::ActionsColumn)).center());
    }

    void chooseAuth(int index)
    {
        QComboBox *chooser = form()->authChooser();
        // setCurrentIndex() does not send activated(), which Qt keeps for choices made by the
        // user. The signal is therefore sent by hand, or the form would not learn of the choice.
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
    }

private slots:
    void initTestCase()
    {
        // Connecting from the form or a row starts a terminal to a loopback address where nothing
        // need answer; the limit keeps such attempts short.
        MyTerm::setConnectTimeout(300ms);
        TestPrompts::take().onToastFail = {};
    }

    void init()
    {
        // A new file for each test and data row, so no hosts carry over.
        m_storage = HostsTestRegistry::reset(
            m_data.filePath(QStringLiteral("store%1.db").arg(++m_run)), false);
    }

    void cleanup()
    {
        // The widgets use the controllers, so they have to be gone before the registry is cleared.
        delete m_window;
        m_window = nullptr;
        m_page = nullptr;
        ControllerRegistry::instance().clear();
    }

    void emptyStateStaysWhileSearching()
    {
        showPage();
        QVERIFY(m_page->showsEmptyState());
        // The empty state depends on there being no saved hosts, not on the search finding none,
        // so typing must leave it in place.
        QTest::keyClicks(m_page->search(), "abc");
        QCOMPARE(state()->searchController->text(), QStringLiteral("abc"));
        QVERIFY(m_page->showsEmptyState());
        QVERIFY(m_page->findChild<QLabel *>("hostsEmptyText")->isVisible());
        saved("127.0.0.1");
        // The page follows the storage by itself. The search text is still "abc", which this host
        // does not match, yet the table takes over from the empty state.
        QVERIFY(!m_page->showsEmptyState());
        QVERIFY(table()->isVisible());
    }

    // The empty page's hint reads in the interface's language.
    void emptyHintFollowsTheLanguage()
    {
        showPage();
        auto *hint = m_page->findChild<QLabel *>("hostsEmptyText");
        QVERIFY(hint);
        // The translator is shared by the whole run. The guard puts Chinese back even when a check
        // below fails and leaves the function early.
        const auto restore = qScopeGuard(
            [] { Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")); });
        QVERIFY(Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US")));
        // The same label is read before and after, so the text must change in place, without the
        // page being built again.
        QCOMPARE(hint->text(),
                 QStringLiteral("No hosts yet. Type an IP at the top left to connect, or create "
                                "a host"));
        QVERIFY(Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        QCOMPARE(hint->text(), QStringLiteral("没有主机，请在左上角输入IP快速连接或创建主机"));
    }

    void fieldVisibility_data()
    {
        QTest::addColumn<int>("auth");
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleared");
        // What remains while the address is empty, whatever the login method.
        const QString idle = "address connect connectSave sync";
        QTest::newRow("password") << 0 << false
                                  << "address user password name auth port remark connect "
                                     "connectSave sync"
                                  << idle;
        QTest::newRow("password, a group exists")
            << 0 << true
            << "address user password name auth group port remark connect connectSave sync" << idle;
        // The key button needs an address, not the other fields.
        QTest::newRow("public key") << 1 << false
                                    << "address user key name auth port remark connect "
                                       "connectSave sync"
                                    << idle;
        QTest::newRow("keyboard interactive")
            << 2 << false << "address user name auth port remark connect connectSave sync" << idle;
    }

    void fieldVisibility()
    {
        QFETCH(int, auth);
        QFETCH(bool, withGroup);
        QFETCH(QString, typed);
        QFETCH(QString, cleared);
        // The chooser for groups appears only when there is a group to choose, so the group has to
        // exist for the second row.
        if (withGroup)
            group("g", 0xFF2196F3, LocalDateTime::now());
        showPage();
        chooseAuth(auth);
        QCOMPARE(state()->authType(), auth);
        QCOMPARE(state()->authLabelController->text(), HostForm::authLabels().at(auth));
        // Choosing a login method alone opens nothing; the address is still empty.
        QCOMPARE(visibleSet(), QStringLiteral("address connect connectSave sync"));
        form()->addressField()->setFocus();
        // A single typed character is enough to open the full form.
        QTest::keyClick(form()->addressField(), Qt::Key_1);
        QVERIFY(state()->showMore());
        QCOMPARE(visibleSet(), typed);
        // The address keeps the focus while its first character is typed.
        QVERIFY(form()->addressField()->hasFocus());
        // Removes that one character again, and with an empty address the form folds back.
        QTest::keyClick(form()->addressField(), Qt::Key_Backspace);
        QCOMPARE(visibleSet(), cleared);
    }

    void hiddenFieldsKeepTheirText()
    {
        showPage();
        QTest::keyClicks(form()->addressField(), "127.0.0.9");
        QTest::keyClicks(form()->usernameField(), "root");
        form()->addressField()->clear();
        // clear() changes the text without textEdited(), which Qt sends for typing. Sending it
        // here makes the form react as if the user had emptied the field.
        emit form()->addressField()->textEdited(QString());
        QVERIFY(!form()->usernameField()->isVisibleTo(m_page));
        // Folding hides the field but drops nothing: both the widget and its controller still hold
        // "root".
        QCOMPARE(form()->usernameField()->text(), QStringLiteral("root"));
        QCOMPARE(state()->usernameController->text(), QStringLiteral("root"));
    }

    void editModeSwapsTheButtons()
    {
        saved("127.0.0.1", "one");
        showPage();
        QTest::mouseClick(
            table()->viewport(), Qt::LeftButton, {},
            HostItemDelegate::editIconRect(cellRect(0, HostsTableModel::ActionsColumn)).center());
        QVERIFY(state()->isEdit());
        QCOMPARE(form()->addressField()->text(), QStringLiteral("127.0.0.1"));
        // The save and quit buttons stand in for connect, connect and save, and sync. There is no
        // "group" in the list because no group was saved.
        QCOMPARE(visibleSet(), QStringLiteral("address user password name auth port remark "
                                              "save quitEdit"));
        // Typing does not hide the fields while editing.
        form()->addressField()->selectAll();
        // Emptied by key, as a user would. Outside edit mode the same step would fold the form.
        QTest::keyClick(form()->addressField(), Qt::Key_Delete);
        QCOMPARE(form()->addressField()->text(), QString());
        QVERIFY(form()->usernameField()->isVisibleTo(m_page));
        QTest::mouseClick(form()->quitEditButton(), Qt::LeftButton);
        QVERIFY(!state()->isEdit());
        QCOMPARE(visibleSet(), QStringLiteral("address connect connectSave sync"));
    }

    // The shell settings are typed into the form like the other fields and
    // saved with the host; cleared, they leave the record's JSON again.
    void shellSettingsAreSavedWithTheHost()
    {
        auto host = saved("127.0.0.3", "shell");
        showPage();
        QVERIFY(!form()->environmentField()->isVisibleTo(m_page));
        // editModel() takes a row of the shown list, so the host's row is looked up instead of
        // assumed.
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        QVERIFY(form()->environmentField()->isVisibleTo(m_page));
        QVERIFY(form()->startupCommandField()->isVisibleTo(m_page));
        QTest::keyClicks(form()->environmentField(), QStringLiteral("EDITOR=vim; TZ=UTC"));
        QTest::keyClicks(form()->startupCommandField(), QStringLiteral("tmux attach"));
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QCOMPARE(host->environment, QStringLiteral("EDITOR=vim; TZ=UTC"));
        QCOMPARE(host->startupCommand, QStringLiteral("tmux attach"));
        // The semicolon separates the entries: "EDITOR=vim; TZ=UTC" gives two variables.
        QCOMPARE(host->environmentVariables().size(), 2);

        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        QCOMPARE(form()->environmentField()->text(), QStringLiteral("EDITOR=vim; TZ=UTC"));
        QCOMPARE(form()->startupCommandField()->text(), QStringLiteral("tmux attach"));
        // Selected and deleted by key instead of clear(), so that the fields report the change as
        // typing.
        for (QLineEdit *field : {form()->environmentField(), form()->startupCommandField()}) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Delete);
        }
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        // Empty settings are left out of the JSON altogether, so a host that never had them and
        // one that lost them look alike.
        QVERIFY(!host->toJson().contains("environment"));
        QVERIFY(!host->toJson().contains("startupCommand"));
        // Leaving the edit empties the fields for the next host.
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        // Typed but not saved: quitting must empty the field and leave the record as it was.
        QTest::keyClicks(form()->startupCommandField(), QStringLiteral("ls"));
        QTest::mouseClick(form()->quitEditButton(), Qt::LeftButton);
        QCOMPARE(form()->startupCommandField()->text(), QString());
        QCOMPARE(host->startupCommand, QString());
    }

    // "Keep the password on this computer" is part of the full form, saved
    // with the host and shown again on its edit; off, the record's JSON is
    // as it was without the setting.
    void keepSecretLocalIsSavedWithTheHost()
    {
        auto host = saved("127.0.0.4", "secret");
        showPage();
        QCheckBox *box = form()->keepSecretLocalBox();
        QVERIFY(!box->isVisibleTo(m_page));
        // Saved once as it is: the form the record has without the setting.
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        // A copy made through JSON. It stays as it is while the saves below change the host in
        // place.
        const auto before = SSHAccount::fromJson(host->toJson());

        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        QVERIFY(box->isVisibleTo(m_page));
        QVERIFY(!box->isChecked());
        // Clicks 8 pixels from the left edge, on the box itself. The middle of a wide check box
        // can lie beyond its text, where a click does nothing.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QVERIFY(host->keepSecretLocal);
        QVERIFY(host->toJson().contains("keepSecretLocal"));
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        // The box was set by editModel() here, which shows that the saved value finds its way back
        // to the form.
        QVERIFY(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QVERIFY(!host->keepSecretLocal);
        // Byte for byte the earlier form, but for what every save changes.
        before->version = host->version;
        before->timestamp = host->timestamp;
        QCOMPARE(host->toJson().dump(), before->toJson().dump());
        // A new host starts with it off, whatever the last edit had.
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        // Ticked and then abandoned: neither the form nor the host may keep the tick.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QTest::mouseClick(form()->quitEditButton(), Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(!host->keepSecretLocal);
    }

    // The tunnel settings open from the form, are checked as typed, and are
    // what the saved record holds; a host without them keeps its JSON form.
    void tunnelSettings()
    {
        auto host = saved("127.0.0.1", "db");
        // Kept as text from before the first edit, to compare with the record once all tunnel
        // settings are gone again.
        const std::string before = host->toJson().dump();
        showPage();
        QPushButton *button = form()->tunnelsButton();
        QVERIFY(!button->isVisibleTo(m_page));
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        QVERIFY(button->isVisibleTo(m_page));
        QCOMPARE(button->text(), i18n(QStringLiteral("隧道与转发")));
        UserInput::click(button);
        HostTunnelsEditor *editor = nullptr;
        // Looked for under the window and not the form, and waited for, since the editor may
        // appear after the click has returned.
        QTRY_VERIFY((editor = m_window->findChild<HostTunnelsEditor *>()) != nullptr);
        QTRY_VERIFY(editor->isVisible());
        QVERIFY(!editor->problemsLabel()->isVisibleTo(editor));

        editor->forwardsField()->setPlainText(QStringLiteral("L 8080:db:5432\nnonsense"));
        QVERIFY(editor->problemsLabel()->isVisibleTo(editor));
        QVERIFY(editor->problemsLabel()->text().contains(QStringLiteral("line 2")));
        QVERIFY(!editor->applyButton()->isEnabled());
        editor->forwardsField()->setPlainText(
            QStringLiteral("L 8080:db:5432\n  d   0.0.0.0:1080 \nR 0:localhost:3000 manual"));
        QVERIFY(editor->applyButton()->isEnabled());
        // Binding every address is allowed, with a warning naming the forward.
        QVERIFY(editor->problemsLabel()->isVisibleTo(editor));
        // The label serves for errors and warnings alike. The enabled button is what tells that
        // this text does not block applying.
        QVERIFY(editor->problemsLabel()->text().contains(QStringLiteral("-D 0.0.0.0:1080")));
        QVERIFY(!editor->findChild<QLabel *>(QStringLiteral("hostTunnelsAgentWarning"))
                     ->isVisibleTo(editor));
        // On its box, where a user clicks.
        UserInput::click(editor->agentBox(), Qt::LeftButton,
                         QPoint(8, editor->agentBox()->height() / 2));
        QVERIFY(editor->agentBox()->isChecked());
        QVERIFY(editor->findChild<QLabel *>(QStringLiteral("hostTunnelsAgentWarning"))
                    ->isVisibleTo(editor));
        UserInput::click(editor->applyButton());
        // Waits for the editor to go, or the next search for one would find the old one.
        QTRY_VERIFY(!m_window->findChild<HostTunnelsEditor *>());
        // Three forwards and the agent forwarding make four.
        QCOMPARE(button->text(), i18n(QStringLiteral("隧道与转发 (%1)")).arg(4));
        // Applying hands the settings to the form; the record is checked only after the form
        // itself has been saved.
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QVERIFY(!state()->isEdit());
        QCOMPARE(host->forwards,
                 QStringLiteral("L 8080:db:5432\nD 0.0.0.0:1080\nR 0:localhost:3000 manual"));
        QVERIFY(host->agentForwarding);
        QVERIFY(!host->x11Forwarding);
        QVERIFY(host->toJson().contains("forwards"));
        QVERIFY(host->toJson().contains("agentForwarding"));
        // A setting that is off is left out, not written as false.
        QVERIFY(!host->toJson().contains("x11Forwarding"));

        // Editing again shows them; taking them all away restores the old form.
        logic()->editModel(int(logic()->shownHosts().indexOf(host)));
        // The state is filled when the edit begins, before the editor is opened.
        QCOMPARE(state()->tunnels().forwards, host->forwards);
        UserInput::click(button);
        QTRY_VERIFY((editor = m_window->findChild<HostTunnelsEditor *>()) != nullptr);
        QCOMPARE(editor->forwardsField()->toPlainText(), host->forwards);
        QVERIFY(editor->agentBox()->isChecked());
        editor->forwardsField()->clear();
        editor->agentBox()->setChecked(false);
        UserInput::click(editor->applyButton());
        QTRY_VERIFY(!m_window->findChild<HostTunnelsEditor *>());
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QCOMPARE(host->forwards, QString());
        QVERIFY(!host->agentForwarding);
        nlohmann::ordered_json now = host->toJson();
        // ordered_json keeps the keys in their order, so the comparison of the dumps also notices
        // a key that has moved.
        nlohmann::ordered_json then = nlohmann::ordered_json::parse(before);
        // Only the edit's own bookkeeping moved.
        for (const char *key :
             {"timestamp", "version", "syncStatus", "password", "remark", "keyPath"}) {
            // Erasing a key that is absent does no harm, so both sides can be treated alike even
            // where only one has the key.
            now.erase(key);
            then.erase(key);
        }
        QCOMPARE(QString::fromStdString(now.dump()), QString::fromStdString(then.dump()));
    }

    // The chooser offers the other saved hosts, keeps the edited one out,
    // and what is chosen is what the saved record names.
    void jumpHostChooser()
    {
        auto bastion = saved("127.0.0.1", "bastion");
        auto inner = saved("127.0.0.2", "inner");
        showPage();
        QComboBox *chooser = form()->jumpChooser();
        QVERIFY(!chooser->isVisibleTo(m_page));
        const int row = int(logic()->shownHosts().indexOf(inner));
        QVERIFY(row >= 0);
        logic()->editModel(row);
        QVERIFY(chooser->isVisibleTo(m_page));
        QCOMPARE(chooser->placeholderText(), i18n(QStringLiteral("跳板机")));
        // No entry is current while no jump host is set, so the chooser shows its placeholder.
        QCOMPARE(chooser->currentIndex(), -1);
        QStringList offered;
        for (int i = 0; i < chooser->count(); ++i)
            offered << chooser->itemText(i) + '=' + chooser->itemData(i).toString();
        // Each entry is written as "text=uuid". The first one, for no jump host, has no uuid, and
        // the edited host "inner" is missing from the list.
        QCOMPARE(offered, (QStringList{i18n(QStringLiteral("不使用跳板机")) + '=',
                                       "bastion=" + bastion->uuid}));

        // Found by uuid, since names need not be unique.
        const int choice = chooser->findData(bastion->uuid);
        chooser->setCurrentIndex(choice);
        emit chooser->activated(choice);
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        QVERIFY(!state()->isEdit());
        QCOMPARE(inner->jumpHost, bastion->uuid);
        QCOMPARE(QString::fromStdString(inner->toJson()["jumpHost"].get<std::string>()),
                 bastion->uuid);

        // Editing again shows the choice; "none" takes it away.
        logic()->editModel(int(logic()->shownHosts().indexOf(inner)));
        // The chooser takes its entry from the record when the edit begins, not from what was last
        // clicked.
        QCOMPARE(chooser->currentData().toString(), bastion->uuid);
        chooser->setCurrentIndex(0);
        emit chooser->activated(0);
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        // Choosing entry 0 empties the field, and an empty jump host is not written to the JSON.
        QCOMPARE(inner->jumpHost, QString());
        QVERIFY(!inner->toJson().contains("jumpHost"));

        // Editing the jump host itself offers the other host, never itself.
        logic()->editModel(int(logic()->shownHosts().indexOf(bastion)));
        // Two entries: none, and "inner". The list is made anew for the host being edited, so
        // "bastion" is now the one left out.
        QCOMPARE(chooser->count(), 2);
        QCOMPARE(chooser->itemData(1).toString(), inner->uuid);
        QTest::mouseClick(form()->quitEditButton(), Qt::LeftButton);
    }

    void editingAPasswordHostAfterChoosingPublicKey()
    {
        auto host = saved("127.0.0.1", "one");
        // A key path that is set but empty still means password login.
        host->keyPath = QString();
        showPage();
        // Leaves the form on public key before the edit starts. editModel() has to move it to the
        // host's own method, or the wrong field would show.
        chooseAuth(1);
        logic()->editModel(0);
        QCOMPARE(form()->authChooser()->currentText(), QStringLiteral("Password"));
        QVERIFY(!form()->keyButton()->isVisibleTo(m_page));
        QVERIFY(form()->passwordField()->isVisibleTo(m_page));
        QTest::mouseClick(form()->saveButton(), Qt::LeftButton);
        // The fallback "unset" would appear if saving had removed the value; it must remain
        // present and empty.
        QCOMPARE(host->keyPath.value_or("unset"), QString());
        QVERIFY(!state()->isEdit());
    }

    void enterInTheAddressField()
    {
        auto host = saved("127.0.0.1", "one");
        showPage();
        // Outside edit mode Enter connects and saves.
        QTest::keyClicks(form()->addressField(), "127.0.0.3");
        // Return in this field does the same as the button that connects and saves, so there is
        // now a second host and one terminal.
        QTest::keyClick(form()->addressField(), Qt::Key_Return);
        QCOMPARE(m_storage->hosts().size(), 2);
        QCOMPARE(m_storage->hosts().first()->host, QStringLiteral("127.0.0.3"));
        QCOMPARE(findController<ItermLogic>()->state()->titles(), QStringList{"127.0.0.3"});
        // While editing it saves the edit and creates nothing.
        logic()->editModel(1);
        QCOMPARE(form()->addressField()->text(), QStringLiteral("127.0.0.1"));
        // The remark is typed, but Return is pressed in the address field: the save takes the
        // whole form, not just the field with the focus.
        QTest::keyClicks(form()->remarkField(), "rack 4");
        QTest::keyClick(form()->addressField(), Qt::Key_Return);
        QCOMPARE(m_storage->hosts().size(), 2);
        QCOMPARE(host->remark.value_or(QString()), QStringLiteral("rack 4"));
        QVERIFY(!state()->isEdit());
        // Still the one terminal from the first Return, so saving an edit connects to nothing.
        QCOMPARE(findController<ItermLogic>()->state()->titles().size(), 1);
    }

    void connectButtonsFromTheForm()
    {
        showPage();
        QTest::keyClicks(form()->addressField(), "127.0.0.4");
        QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
        // This button connects without saving, so the storage stays empty although a terminal
        // opened.
        QVERIFY(m_storage->hosts().isEmpty());
        // keyClicks() adds to the text already there. The address can be typed again in full only
        // because connecting emptied the form.
        QTest::keyClicks(form()->addressField(), "127.0.0.4");
        QTest::keyClicks(form()->nameField(), "db");
        QTest::mouseClick(form()->connectAndSaveButton(), Qt::LeftButton);
        QCOMPARE(m_storage->hosts().size(), 1);
        QCOMPARE(m_storage->hosts().first()->name.value_or(QString()), QStringLiteral("db"));
        // The newest terminal comes first. The saved host goes by its name, the unsaved one by its
        // address.
        QCOMPARE(findController<ItermLogic>()->state()->titles(), (QStringList{"db", "127.0.0.4"}));
        QCOMPARE(form()->addressField()->text(), QString());
        QCOMPARE(form()->portField()->text(), QStringLiteral("22"));
        QVERIFY(!form()->usernameField()->isVisibleTo(m_page));
    }

    void keyButtonNamesTheChosenKey()
    {
        auto key = SecureItem::create("work key", "pem", 3, "abc", "", 0, false);
        m_storage->storageSecure(key);
        showPage();
        QCOMPARE(form()->keyButton()->text(), QStringLiteral("选择密钥"));
        // The state holds only the uuid; the button looks up the name to show.
        state()->setKeyUuid(key->uuid);
        QCOMPARE(form()->keyButton()->text(), QStringLiteral("work key"));
        // The test leaves the chosen uuid alone. Removing the key from the storage is enough to
        // bring the prompt text back.
        m_storage->removeSecure(key);
        QCOMPARE(form()->keyButton()->text(), QStringLiteral("选择密钥"));
    }

    void groupChooserListsOldestFirst()
    {
        const LocalDateTime now = LocalDateTime::now();
        const auto earlier = [&](int days) {
            return LocalDateTime::fromQDateTime(now.toQDateTime().addDays(-days));
        };
        // Saved as middle, newest, oldest, which differs from the expected order, so the list must
        // really be sorted by creation time.
        group("middle", 0xFF4CAF50, earlier(5));
        group("newest", 0xFFFF9800, earlier(1));
        group("oldest", 0xFF2196F3, earlier(9));
        showPage();
        QComboBox *chooser = form()->groupChooser();
        QStringList names;
        for (int i = 0; i < chooser->count(); ++i)
            names << chooser->itemText(i);
        // "Ungrouped" first, then the groups.
        QCOMPARE(names, (QStringList{"未分组", "oldest", "middle", "newest"}));
        // Nothing chosen: the placeholder shows, dimmed.
        QCOMPARE(chooser->currentIndex(), -1);
        QVERIFY(chooser->property("unset").toBool());
        // Index 0 is "ungrouped" and 1 is "oldest", so 2 is "middle".
        chooser->setCurrentIndex(2);
        emit chooser->activated(2);
        QCOMPARE(state()->groupController->text(), QStringLiteral("middle"));
        QVERIFY(!chooser->property("unset").toBool());
        // Only the state is changed here; the chooser has to follow and return to its unset look.
        state()->groupController->clear();
        QCOMPARE(chooser->currentIndex(), -1);
        QVERIFY(chooser->property("unset").toBool());
    }

    // A group whose name begins with a blank is chosen and saved like any
    // other, and only a save that changed the host says so.
    void groupWithBlanksIsAssignedFromTheChooser()
    {
        QStringList successes;
        QStringList failures;
        TestPrompts::take().onToastSuccess = [&](const QString &title, const QString &) {
            successes << title;
        };
        TestPrompts::take().onToastFail = [&](const QString &title, const QString &) {
            failures << title;
        };
        const GroupPtr lab = group(" lab", 0xFFF44336, LocalDateTime::now());
        auto host = saved("127.0.0.1", "one");
        showPage();
        clickEditIcon(0);
        QVERIFY(state()->isEdit());
        QComboBox *chooser = form()->groupChooser();
        QVERIFY(chooser->isVisible());
        // The entry is found by the group's uuid, so the blank in the name plays no part in
        // choosing it.
        pickWithMouse(chooser, chooser->findData(lab->uuid));
        QCOMPARE(chooser->currentText(), QStringLiteral(" lab"));
        UserInput::click(form()->saveButton());
        QCOMPARE(host->group, std::optional<QString>(lab->uuid));
        // Compares the whole list: one save gives exactly one message.
        QCOMPARE(successes, QStringList{"修改成功"});
        QCOMPARE(model()->groupName(0), QStringLiteral(" lab"));
        // The hooks refer to lists local to this function and are emptied before it returns.
        TestPrompts::take().onToastSuccess = {};
        TestPrompts::take().onToastFail = {};
        QVERIFY(failures.isEmpty());
    }

    // "Ungrouped" is an entry of its own, translated, and takes a host out of
    // its group.
    void chooserOffersUngrouped()
    {
        const GroupPtr lab = group("lab", 0xFFF44336, LocalDateTime::now());
        auto host = saved("127.0.0.1", "one");
        // Set on the shared object before the page is built, so the edit starts with the host
        // inside the group.
        host->group = lab->uuid;
        showPage();
        QComboBox *chooser = form()->groupChooser();
        QCOMPARE(chooser->itemText(0), QStringLiteral("未分组"));
        // The entry is translated in place, in a chooser that already exists, and changes back
        // with the language below.
        QVERIFY(Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US")));
        QCOMPARE(chooser->itemText(0), QStringLiteral("Ungrouped"));
        Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN"));
        QCOMPARE(chooser->itemText(0), QStringLiteral("未分组"));
        clickEditIcon(0);
        pickWithMouse(chooser, 0);
        // Present but empty means "ungrouped" was chosen; an unset value would mean that nothing
        // was chosen and the group stays.
        QCOMPARE(state()->groupChoice(), std::optional<QString>(QString()));
        UserInput::click(form()->saveButton());
        QCOMPARE(host->group, std::optional<QString>(QString()));
        QCOMPARE(model()->groupName(0), QStringLiteral("未分组"));
    }

    // The remark typed in the quick form belongs to the host it saves.
    void quickFormSavesTheRemark()
    {
        showPage();
        // type() is given no widget, so the click before it decides which field receives the text.
        UserInput::click(form()->addressField());
        UserInput::type("127.0.0.4");
        QVERIFY(form()->remarkField()->isVisible());
        UserInput::click(form()->remarkField());
        UserInput::type("note one");
        UserInput::click(form()->connectAndSaveButton());
        QCOMPARE(m_storage->hosts().size(), 1);
        QCOMPARE(m_storage->hosts().first()->remark, std::optional<QString>("note one"));
        // Row 0 is the host just saved, and the table shows its remark without further steps.
        QCOMPARE(model()->hostRemark(0), QStringLiteral("note one"));
        // The next host starts with an empty remark.
        UserInput::click(form()->addressField());
        UserInput::type("127.0.0.5");
        QCOMPARE(form()->remarkField()->text(), QString());
    }

    // Changing the login method moves no field of the form.
    void fieldsKeepTheirPlaces_data()
    {
        QTest::addColumn<int>("auth");
        QTest::newRow("public key") << 1;
        QTest::newRow("keyboard interactive") << 2;
    }

    void fieldsKeepTheirPlaces()
    {
        QFETCH(int, auth);
        group("g", 0xFF2196F3, LocalDateTime::now());
        showPage();
        UserInput::click(form()->addressField());
        UserInput::type("127.0.0.4");
        // The password field is left out because it is the one that gives way to the key button or
        // to nothing.
        const QList<QWidget *> fields = {form()->nameField(),
                                         form()->authChooser(),
                                         form()->groupChooser(),
                                         form()->portField(),
                                         form()->remarkField(),
                                         form()->connectButton(),
                                         form()->connectAndSaveButton(),
                                         form()->syncButton()};
        const auto places = [&] {
            QList<QPoint> at;
            for (QWidget *field : fields)
                at << field->mapTo(m_page, QPoint(0, 0));
            return at;
        };
        // Lets pending layout work finish, or the positions taken next might still be on their
        // way.
        QApplication::processEvents();
        const QList<QPoint> before = places();
        // Taken while the field is visible; the choice below hides it.
        const QPoint password = form()->passwordField()->mapTo(m_page, QPoint(0, 0));
        pickWithMouse(form()->authChooser(), auth);
        QCOMPARE(state()->authType(), auth);
        QApplication::processEvents();
        QCOMPARE(places(), before);
        // Only public key login puts a button in the password's place, and it must start at the
        // same point. Keyboard interactive login leaves the place empty.
        if (auth == 1)
            QCOMPARE(form()->keyButton()->mapTo(m_page, QPoint(0, 0)), password);
    }

    // A search that matches nothing leaves the table empty and says so.
    void searchWithoutMatchShowsNoHost()
    {
        saved("127.0.0.1", "alpha");
        saved("127.0.0.2", "beta");
        showPage();
        QVERIFY(!m_page->noMatchLabel()->isVisible());
        UserInput::click(m_page->search());
        UserInput::type("zzz");
        QCOMPARE(state()->searchController->text(), QStringLiteral("zzz"));
        // No rows, though two hosts are saved. That is why the "no match" label shows here and not
        // the empty state.
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(m_page->noMatchLabel()->isVisible());
        QCOMPARE(m_page->noMatchLabel()->text(), QStringLiteral("没有匹配的主机"));
        QVERIFY(!m_page->showsEmptyState());
        // Takes back the three typed characters one by one; with the text empty both hosts return.
        for (int i = 0; i < 3; ++i)
            UserInput::key(Qt::Key_Backspace);
        QCOMPARE(model()->rowCount(), 2);
        QVERIFY(!m_page->noMatchLabel()->isVisible());
    }

    // The group filter in force shows as a chip over the table, whose
    // button ends it.
    void groupFilterShowsItsChip()
    {
        const GroupPtr lab = group("lab", 0xFFF44336, LocalDateTime::now());
        group("empty", 0xFF2196F3, LocalDateTime::now());
        saved("127.0.0.1", "in lab")->group = lab->uuid;
        saved("127.0.0.2", "outside");
        showPage();
        QVERIFY(!m_page->groupFilterChip()->isVisible());
        UserInput::click(m_page->header()->groupButton());
        GroupListPage *list = nullptr;
        // Assigns and tests in one expression, so every retry searches anew until the list exists
        // and is visible.
        QTRY_VERIFY((list = m_window->findChild<GroupListPage *>()) && list->isVisible());
        GroupItemWidget *entry = nullptr;
        for (GroupItemWidget *item : list->items()) {
            // Picks the entry by uuid, as its position depends on the other group in the list.
            if (item->group()->uuid == lab->uuid)
                entry = item;
        }
        QVERIFY(entry);
        UserInput::click(entry, Qt::LeftButton, QPoint(entry->width() / 2, entry->height() / 2));
        QCOMPARE(model()->rowCount(), 1);
        QTRY_VERIFY(m_page->groupFilterChip()->isVisible());
        QCOMPARE(m_page->groupFilterName()->text(), QStringLiteral("lab"));
        // The chip lies over the table, above the titles.
        QVERIFY(m_page->groupFilterChip()->mapTo(m_page, QPoint(0, 0)).y() <
                m_page->header()->mapTo(m_page, QPoint(0, 0)).y());
        // Ends the filter in the logic as well as hiding the chip: the host outside the group is
        // back.
        UserInput::click(m_page->groupFilterClear());
        QCOMPARE(model()->rowCount(), 2);
        QVERIFY(!m_page->groupFilterChip()->isVisible());

        // A group without hosts: the chip and an empty table that says so.
        const GroupPtr empty = m_storage->getGroupOne(QStringLiteral("empty"));
        // Filtered through the logic directly this time, so the chip has to follow the state and
        // not the click in the list.
        logic()->filterGroup(empty->uuid);
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(m_page->groupFilterChip()->isVisible());
        QVERIFY(m_page->noMatchLabel()->isVisible());
    }

    // The ping cell says when its time came from a TCP connect.
    void pingToolTipNamesTheMethod()
    {
        saved("127.0.0.1");
        showPage();
        // Sets the result by hand, so the text can be checked without depending on the network.
        state()->setPingTime(QStringLiteral("127.0.0.1"), 3);
        const QModelIndex ping = model()->index(0, HostsTableModel::PingColumn);
        QCOMPARE(ping.data(Qt::ToolTipRole).toString(), QStringLiteral("ICMP往返时间"));
        // True marks the time as coming from a TCP connect. The tooltip then names the port, here
        // the 22 that saved() uses.
        state()->setPingMethod(QStringLiteral("127.0.0.1"), true);
        QCOMPARE(ping.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("TCP连接SSH端口 22 的耗时（ICMP无应答）"));
    }

    void pingColourBands_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        const QColor dim(255, 255, 255, 97);
        const QColor green(0x4C, 0xAF, 0x50);
        const QColor yellow(0xFF, 0xC1, 0x07);
        const QColor red(0xF4, 0x43, 0x36);
        // The rows sit on both sides of each limit: 1 to 49 ms is green, 50 to 149 yellow, and 150
        // and above red. 0 ms stays dim although it is a valid time, and -1 shows a dash.
        QTest::newRow("failed") << -1 << "-" << dim;
        QTest::newRow("0") << 0 << "0 ms" << dim;
        QTest::newRow("1") << 1 << "1 ms" << green;
        QTest::newRow("49") << 49 << "49 ms" << green;
        QTest::newRow("50") << 50 << "50 ms" << yellow;
        QTest::newRow("149") << 149 << "149 ms" << yellow;
        QTest::newRow("150") << 150 << "150 ms" << red;
    }

    void pingColourBands()
    {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        saved("127.0.0.7");
        showPage();
        state()->setPingTime("127.0.0.7", ms);
        const QModelIndex cell = model()->index(0, HostsTableModel::PingColumn);
        QCOMPARE(cell.data().toString(), text);
        // For a failed ping only the dash is checked, not its colour.
        if (ms >= 0)
            QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), color);
    }

    void hostWithoutPingEntryShowsDash()
    {
        saved("127.0.0.8");
        showPage();
        // The host may have no entry yet or already hold -1; the cell has to read the same in both
        // cases.
        QVERIFY(!state()->pingTimes().contains("127.0.0.8") ||
                state()->pingTimes().value("127.0.0.8") == -1);
        QCOMPARE(model()->index(0, HostsTableModel::PingColumn).data().toString(),
                 QStringLiteral("-"));
    }

    void dateFormat_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("shown");
        // The 59 seconds are cut off, not rounded up, and the parts are padded with zeros: 9:05:59
        // shows as 09:05.
        QTest::newRow("morning") << QDateTime(QDate(2024, 3, 7), QTime(9, 5, 59))
                                 << "2024-03-07 09:05";
        QTest::newRow("evening") << QDateTime(QDate(1999, 12, 31), QTime(23, 59))
                                 << "1999-12-31 23:59";
        QTest::newRow("none") << QDateTime() << "-";
    }

    void dateFormat()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, shown);
        auto host = saved("127.0.0.1");
        // The invalid time of the last row becomes an unset lastTime, which the cell shows as a
        // dash.
        host->lastTime =
            time.isValid() ? std::optional(LocalDateTime::fromQDateTime(time)) : std::nullopt;
        showPage();
        QCOMPARE(model()->index(0, HostsTableModel::LastTimeColumn).data().toString(), shown);
    }

    void secondSearchRowIsOneHost()
    {
        const GroupPtr red = group("prod", 0xFFF44336, LocalDateTime::now());
        const GroupPtr blue = group("test", 0xFF2196F3, LocalDateTime::now());
        auto a = saved("127.1.0.1", "web-a", "first");
        a->group = blue->uuid;
        a->syncStatus = 1;
        a->lastTime = LocalDateTime::fromQDateTime(QDateTime(QDate(2023, 1, 2), QTime(3, 4)));
        saved("127.2.0.1", "db");
        auto b = saved("127.1.0.2", "web-b", "second");
        b->group = red->uuid;
        b->syncStatus = 0;
        b->lastTime = LocalDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 7), QTime(9, 5)));
        saved("127.2.0.2", "cache");
        saved("127.2.0.3", "queue");
        showPage();
        state()->setPingTime("127.1.0.1", 12);
        state()->setPingTime("127.1.0.2", 160);
        // All hosts newest first are queue, cache, web-b, db, web-a. The search leaves web-b in
        // row 0 and web-a in row 1.
        QTest::keyClicks(m_page->search(), "web");
        QCOMPARE(model()->rowCount(), 2);
        // Newest first: web-b, then web-a.
        const auto cell = [this](int column, int role = Qt::DisplayRole) {
            // Row 1 of the unfiltered list would be "cache". Every cell has to come from web-a, so
            // a column that used the unfiltered row would show up here.
            return model()->index(1, column).data(role);
        };
        QCOMPARE(cell(HostsTableModel::NameColumn).toString(), QStringLiteral("web-a"));
        QCOMPARE(cell(HostsTableModel::AddressColumn).toString(), QStringLiteral("127.1.0.1"));
        QCOMPARE(cell(HostsTableModel::RemarkColumn).toString(), QStringLiteral("first"));
        QCOMPARE(cell(HostsTableModel::GroupColumn).toString(), QStringLiteral("test"));
        // The name is the cell's text, while the colour of the dot travels under a role of its
        // own.
        QCOMPARE(
            cell(HostsTableModel::GroupColumn, HostsTableModel::GroupColorRole).value<QColor>(),
            QColor::fromRgba(0xFF2196F3));
        QCOMPARE(cell(HostsTableModel::PingColumn).toString(), QStringLiteral("12 ms"));
        QCOMPARE(cell(HostsTableModel::LastTimeColumn).toString(),
                 QStringLiteral("2023-01-02 03:04"));
        QCOMPARE(cell(HostsTableModel::SyncColumn, HostsTableModel::SyncStatusRole).toInt(), 1);
        QCOMPARE(cell(HostsTableModel::NameColumn, HostsTableModel::UuidRole).toString(), a->uuid);
    }

    void groupCell_data()
    {
        QTest::addColumn<QString>("hostGroup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("no group") << QString() << "未分组" << QColor(Qt::transparent);
        // A uuid that no longer belongs to a group is shown like no group at all.
        QTest::newRow("unknown uuid") << "no-such-uuid"
                                      << "未分组" << QColor(Qt::transparent);
        QTest::newRow("red group") << "RED"
                                   << "prod" << QColor::fromRgba(0xFFF44336);
    }

    void groupCell()
    {
        QFETCH(QString, hostGroup);
        QFETCH(QString, name);
        QFETCH(QColor, dot);
        const GroupPtr red = group("prod", 0xFFF44336, LocalDateTime::now());
        auto host = saved("127.0.0.1");
        // The real uuid exists only after the group is made, so the data row says "RED" and it is
        // exchanged here.
        host->group = hostGroup == "RED" ? red->uuid : hostGroup;
        showPage();
        const QModelIndex index = model()->index(0, HostsTableModel::GroupColumn);
        QCOMPARE(index.data().toString(), name);
        QCOMPARE(index.data(HostsTableModel::GroupColorRole).value<QColor>(), dot);
        // The dot is painted after the name.
        const QImage shot = table()->viewport()->grab().toImage();
        const QFontMetrics metrics(table()->font());
        // The dot follows the text, so its place depends on the width of the name in the table's
        // font.
        const QRect dotRect = HostItemDelegate::groupDotRect(
            cellRect(0, HostsTableModel::GroupColumn), metrics.horizontalAdvance(name));
        // The grabbed image is in device pixels and the rectangle in logical ones. At a ratio of
        // 2, a centre at (50, 10) is found at (100, 20).
        const QColor painted = shot.pixelColor(dotRect.center() * shot.devicePixelRatio());
        // An opaque dot must have the exact colour. Without a group there is just background
        // there, so the check is merely that it is not the group's red.
        if (dot.alpha() == 255)
            QCOMPARE(painted.rgb(), dot.rgb());
        else
            QVERIFY(painted.rgb() != QColor::fromRgba(0xFFF44336).rgb());
    }

    void recolouringAGroupRepaintsItsDots()
    {
        const GroupPtr g = group("prod", 0xFFF44336, LocalDateTime::now());
        saved("127.0.0.1")->group = g->uuid;
        showPage();
        // Attached before the change, or the signal would be missed.
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        g->color = 0xFF4CAF50;
        // The colour was changed on the shared object, which tells nobody; storing the group is
        // what makes the model announce new data.
        m_storage->storageGroup(g);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model()
                     ->index(0, HostsTableModel::GroupColumn)
                     .data(HostsTableModel::GroupColorRole)
                     .value<QColor>(),
                 QColor::fromRgba(0xFF4CAF50));
    }

    void syncIconsAndSpinner_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("spinning");
        QTest::newRow("not synchronised") << 0 << false;
        QTest::newRow("synchronised") << 1 << false;
        // Status 2 is the one state that animates. 7 belongs to no known state and draws nothing.
        QTest::newRow("synchronising") << 2 << true;
        QTest::newRow("other") << 7 << false;
    }

    void syncIconsAndSpinner()
    {
        QFETCH(int, status);
        QFETCH(bool, spinning);
        saved("127.0.0.1")->syncStatus = status;
        showPage();
        QCOMPARE(table()->isSpinning(), spinning);
        const QRect cell = cellRect(0, HostsTableModel::SyncColumn);
        // Taken together with the angle below, so that image and angle can both be compared after
        // the wait.
        const QImage first = table()->viewport()->grab(cell).toImage();
        const int angle = table()->spinAngle();
        // Long enough for a running spinner to turn visibly; a resting one must give the same
        // image again.
        QTest::qWait(120);
        QCOMPARE(table()->spinAngle() != angle, spinning);
        const QImage later = table()->viewport()->grab(cell).toImage();
        // Only the ring moves.
        QCOMPARE(first != later, spinning);
        // Every state but the unknown one draws something.
        const QImage empty = [&] {
            // A new host lands in row 0, so the same cell is grabbed, now with the unknown status
            // 9. The result is a cell without an icon to compare with.
            saved("127.0.0.2")->syncStatus = 9;
            return table()->viewport()->grab(cellRect(0, HostsTableModel::SyncColumn)).toImage();
        }();
        // The first image differs from the bare cell for 0, 1 and 2, and equals it for 7.
        QCOMPARE(first != empty, status != 7);
    }

    void hoverDarkensTheRow()
    {
        saved("127.0.0.1");
        saved("127.0.0.2");
        showPage();
        const QRect row1 = cellRect(1, HostsTableModel::RemarkColumn);
        // Near the upper right corner of an empty remark cell, where no text can disturb the
        // colour.
        const QPoint probe(row1.right() - 4, row1.top() + 4);
        const QColor before = table()->viewport()->grab().toImage().pixelColor(probe);
        QTest::mouseMove(table()->viewport(), row1.center());
        QTRY_COMPARE(table()->hoveredRow(), 1);
        const QColor after = table()->viewport()->grab().toImage().pixelColor(probe);
        // A background that is already black cannot get darker, so that case passes here and is
        // left to the next check, which asks for a change.
        QVERIFY2(after.lightness() < before.lightness() || before.lightness() == 0,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before.name(), after.name())));
        QVERIFY(after != before);
        // Sent by hand, because moving the pointer out of the table is not simulated; the row must
        // lose its highlight.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(table(), &leave);
        QCOMPARE(table()->hoveredRow(), -1);
    }

    void doubleClickOpensTheRowsHost()
    {
        saved("127.0.0.11", "alpha one");
        saved("127.0.0.12", "beta");
        saved("127.0.0.13", "alpha two");
        saved("127.0.0.14", "alpha three");
        showPage();
        QTest::keyClicks(m_page->search(), "alpha");
        // Shown as alpha three, alpha two, alpha one; "beta" is filtered out, so row 1 is
        // 127.0.0.13.
        QCOMPARE(model()->rowCount(), 3);
        // A single click opens nothing.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                          cellRect(1, HostsTableModel::NameColumn).center());
        QVERIFY(findController<ItermLogic>()->state()->titles().isEmpty());
        // Another column than the name, since a double click anywhere in the row is meant to open
        // it.
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {},
                           cellRect(1, HostsTableModel::RemarkColumn).center());
        QCOMPARE(findController<ItermLogic>()->state()->titles(), QStringList{"alpha two"});
    }

    // The rows answer the keyboard: arrows move the current row, F2 edits,
    // Enter opens and Delete asks before deleting.
    void keyboardWorksTheRows()
    {
        saved("127.0.0.11", "one");
        saved("127.0.0.12", "two");
        saved("127.0.0.13", "three");
        showPage();
        // Shown newest first: three, two, one.
        UserInput::click(table()->viewport(), Qt::LeftButton,
                         cellRect(0, HostsTableModel::NameColumn).center());
        // The click does two things the keys below rely on: it gives the table the focus and makes
        // row 0 current.
        QVERIFY(table()->hasFocus());
        QCOMPARE(table()->currentRow(), 0);
        QVERIFY(findController<ItermLogic>()->state()->titles().isEmpty());
        // Three steps down from row 0 with only three rows: the current row goes to 1, then 2, and
        // stays on the last.
        UserInput::key(Qt::Key_Down);
        UserInput::key(Qt::Key_Down);
        UserInput::key(Qt::Key_Down);
        QCOMPARE(table()->currentRow(), 2);
        UserInput::key(Qt::Key_Up);
        QCOMPARE(table()->currentRow(), 1);
        // The current row is drawn as such.
        const QImage shot = table()->viewport()->grab().toImage();
        // One pixel from the left edge, where the current row carries its mark.
        const QPoint mark(1, cellRect(1, 0).center().y());
        QCOMPARE(shot.pixelColor(mark * shot.devicePixelRatio()).rgb(), QColor(0x3d7bd9).rgb());

        UserInput::key(Qt::Key_F2);
        QVERIFY(state()->isEdit());
        // Row 1 is "two", so F2 acted on the current row and not on the one clicked first.
        QCOMPARE(form()->addressField()->text(), QStringLiteral("127.0.0.12"));
        UserInput::click(form()->quitEditButton());
        QVERIFY(!state()->isEdit());

        // The quit button was clicked in between, so the table has to be clicked again to receive
        // keys.
        UserInput::click(table()->viewport(), Qt::LeftButton,
                         cellRect(1, HostsTableModel::NameColumn).center());
        UserInput::key(Qt::Key_Return);
        QCOMPARE(findController<ItermLogic>()->state()->titles(), QStringList{"two"});
        // Opening the terminal may have moved the activation elsewhere, and keys reach the table
        // only in the active window.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));

        UserInput::click(table()->viewport(), Qt::LeftButton,
                         cellRect(2, HostsTableModel::NameColumn).center());
        // Set before the key is pressed, because the question is answered as soon as it is asked.
        MessageBox::setNextAnswer(MessageBox::Cancel);
        UserInput::key(Qt::Key_Delete);
        // Gives a wrongly started delete time to take effect before the count is checked.
        QTest::qWait(50);
        QCOMPARE(m_storage->hosts().size(), 3);
        MessageBox::setNextAnswer(MessageBox::Ok);
        UserInput::key(Qt::Key_Delete);
        QTRY_COMPARE(m_storage->hosts().size(), 2);
        // Row 2 was "one". "three" is now first and "two" last, so the right host has gone.
        QVERIFY(!m_storage->getSSHOne(m_storage->hosts().first()->uuid)->name->contains("one"));
        QCOMPARE(m_storage->hosts().last()->name.value_or(QString()), QStringLiteral("two"));
    }

    void deleteAsksFirst()
    {
        saved("127.0.0.1", "keep");
        saved("127.0.0.2", "web 2");
        showPage();
        // Row 0 is "web 2", the newest. The point stays valid for the second click, as cancelling
        // leaves the rows unchanged.
        const QPoint icon =
            HostItemDelegate::deleteIconRect(cellRect(0, HostsTableModel::ActionsColumn)).center();
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, icon);
        // The click returns while the question is still open, so the dialog can be examined and
        // answered like any other window.
        QDialog *dialog = MessageBox::openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("删除主机"));
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("确定要删除主机吗 [web 2] ？\n该操作无法恢复")),
                 qPrintable(texts.join('|')));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // The button is found by its text, which also checks that the refusing button is
            // worded this way.
            if (button->text() == QStringLiteral("不删除"))
                cancel = button;
        }
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!MessageBox::openDialog());
        QCOMPARE(m_storage->hosts().size(), 2);

        // From here the answer is given in advance; the question itself was checked above.
        MessageBox::setNextAnswer(MessageBox::Ok);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, icon);
        QTRY_COMPARE(m_storage->hosts().size(), 1);
        QCOMPARE(m_storage->hosts().first()->name.value_or(QString()), QStringLiteral("keep"));
    }

    void deleteDuringAGroupFilter()
    {
        const GroupPtr g = group("prod", 0xFFF44336, LocalDateTime::now());
        saved("127.0.0.1", "a")->group = g->uuid;
        saved("127.0.0.2", "b");
        saved("127.0.0.3", "c")->group = g->uuid;
        showPage();
        logic()->filterGroup(g->uuid);
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->hostName(1), QStringLiteral("a"));
        MessageBox::setNextAnswer(MessageBox::Ok);
        // Filtered, the rows are "c" and "a", so row 1 is "a". In the full list row 1 is "b",
        // which would be deleted if the row were taken from there.
        table()->confirmDelete(1);
        QTRY_COMPARE(m_storage->hosts().size(), 2);
        QVERIFY(!m_storage->getSSHOne(m_storage->hosts().first()->uuid)->name->contains("a"));
        // The delete replaces the group filter by the (empty) search.
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->hostName(0), QStringLiteral("c"));
        QCOMPARE(model()->hostName(1), QStringLiteral("b"));
    }

    void headerSharesMatchTheColumns_data()
    {
        QTest::addColumn<int>("hosts");
        QTest::newRow("one host") << 1;
        // More rows than fit: the scroll bar takes its width from the rows.
        QTest::newRow("with a scroll bar") << 30;
    }

    void headerSharesMatchTheColumns()
    {
        QFETCH(int, hosts);
        for (int i = 1; i <= hosts; ++i)
            saved(QStringLiteral("127.0.0.%1").arg(i));
        showPage();
        // Lets the layout and the scroll bar settle before widths are read.
        QApplication::processEvents();
        // One row fits and thirty do not. The columns share the viewport, which is narrower when
        // the scroll bar shows, and the titles have to follow.
        QCOMPARE(table()->verticalScrollBar()->isVisible(), hosts > 1);
        const QList<int> shares = HostsTableView::columnShares();
        QCOMPARE(shares, (QList<int>{2, 2, 2, 2, 2, 3, 2, 2}));
        QCOMPARE(m_page->header()->height(), HostsHeader::headerHeight);
        QCOMPARE(table()->rowHeight(0), HostsTableView::hostRowHeight);
        const int width = table()->viewport()->width();
        // The shares add up to 17, and this column has 3 of them. The result is rounded down to
        // whole pixels.
        QCOMPARE(table()->columnWidth(HostsTableModel::LastTimeColumn), width * 3 / 17);
        for (int column = 0; column < shares.size(); ++column) {
            // The group title is a button that opens the group list, so it is not among the
            // labels.
            QWidget *title = column == HostsTableModel::GroupColumn
                                 ? static_cast<QWidget *>(m_page->header()->groupButton())
                                 : m_page->header()->titleLabel(column);
            QVERIFY(title);
            const int titleX = title->mapTo(m_page, QPoint(0, 0)).x();
            const int columnX =
                table()
                    ->viewport()
                    ->mapTo(m_page, QPoint(table()->columnViewportPosition(column), 0))
                    .x();
            // Titles start where the cell text does, one padding to the right of the column's
            // edge. One pixel is allowed for rounding.
            QVERIFY2(
                qAbs(titleX - columnX - HostItemDelegate::cellPadding) <= 1,
                qPrintable(
                    QStringLiteral("column %1: %2 vs %3").arg(column).arg(titleX).arg(columnX)));
        }
        QCOMPARE(m_page->header()->groupButton()->text(), QStringLiteral("隶属分组"));
        QCOMPARE(m_page->header()->titleLabel(HostsTableModel::LastTimeColumn)->text(),
                 QStringLiteral("最后连接时间"));
    }

    // With no table shown the titles take their shares of the header.
    void headerWithoutHostsKeepsItsShares()
    {
        showPage();
        QVERIFY(m_page->showsEmptyState());
        const int width = m_page->header()->width();
        const int x = m_page->header()
                          ->titleLabel(HostsTableModel::LastTimeColumn)
                          ->mapTo(m_page->header(), QPoint(0, 0))
                          .x();
        // Five columns of 2 shares come before this one, so it starts at 10/17 of the width: at
        // 1000 in a header 1700 pixels wide. The padding comes on top.
        QVERIFY2(qAbs(x - HostItemDelegate::cellPadding - width * 10 / 17) <= 3,
                 qPrintable(QStringLiteral("%1 of %2").arg(x).arg(width)));
        saved("127.0.0.1");
        QVERIFY(!m_page->showsEmptyState());
        // With the table shown the title has to line up with the real column. This is awaited
        // because the header may be laid out a moment later.
        QTRY_COMPARE(m_page->header()
                         ->titleLabel(HostsTableModel::LastTimeColumn)
                         ->mapTo(m_page, QPoint(0, 0))
                         .x(),
                     table()->viewport()
                             ->mapTo(m_page, QPoint(table()->columnViewportPosition(
                                                        HostsTableModel::LastTimeColumn),
                                                    0))
                             .x() +
                         HostItemDelegate::cellPadding);
    }

    void headerAndFormOpenTheirOverlays()
    {
        saved("127.0.0.1");
        showPage();
        // A colour set for this test, so that the one found in the group dialog must come from
        // here.
        AppGlobals::instance().setSidebarColor(QColor(0x20, 0x30, 0x40));
        QTest::mouseClick(m_page->header()->groupButton(), Qt::LeftButton);
        // QTest hands the click to the button itself, so the overlay already open does not catch
        // it.
        QTest::mouseClick(m_page->header()->addGroupButton(), Qt::LeftButton);
        state()->setAuthType(1);
        // The key button is part of the full form and needs both public key login and a typed
        // address.
        QTest::keyClicks(form()->addressField(), "127.0.0.2");
        QVERIFY(form()->keyButton()->isVisible());
        QTest::mouseClick(form()->keyButton(), Qt::LeftButton);
        // Listed in the order they were opened: the groups, the new group, then the keys. The
        // indexes below rely on it.
        const QList<OverlayEntry *> shown = overlayEntries();
        QCOMPARE(shown.size(), 3);
        const auto sizeOf = [](OverlayEntry *entry) {
            return QSize(entry->box()->boxWidth(), entry->box()->boxHeight());
        };
        QVERIFY(qobject_cast<GroupListPage *>(shown[0]->box()->child()));
        QCOMPARE(sizeOf(shown[0]), QSize(500, 400));
        auto *addGroup = qobject_cast<AddGroupWidget *>(shown[1]->box()->child());
        QVERIFY(addGroup);
        QCOMPARE(addGroup->backgroundColor(), QColor(0x20, 0x30, 0x40));
        QCOMPARE(sizeOf(shown[1]), QSize(300, 400));
        QVERIFY(qobject_cast<SecureListPage *>(shown[2]->box()->child()));
        QCOMPARE(sizeOf(shown[2]), QSize(350, 400));
        for (OverlayEntry *entry : shown) {
            QVERIFY(entry->box()->showClose());
            // The loop runs over a copy of the list, so removing entries does not disturb it.
            removeOverlay(entry);
        }
        // The globals outlive the page, so the colour must not be left to later tests.
        AppGlobals::instance().reset();
    }

    void panelInfoCells()
    {
        // Needs no hosts page, only a window of its own. The panel is its child and goes with it
        // at the end.
        QWidget window;
        window.resize(600, 100);
        auto *panel = new PanelInfo({{QStringLiteral("42%"), QStringLiteral("CPU")},
                                     {std::nullopt, QStringLiteral("Mem")},
                                     {QStringLiteral("3"), QStringLiteral("Tasks")}},
                                    &window);
        panel->setGeometry(0, 0, 600, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(panel->valueLabel(0)->text(), QStringLiteral("42%"));
        // A cell without a value keeps its label and shows it empty, so the caption beside it
        // stays in place.
        QCOMPARE(panel->valueLabel(1)->text(), QString());
        QCOMPARE(panel->captionLabel(2)->text(), QStringLiteral("Tasks"));
        const int w0 = panel->valueLabel(0)->parentWidget()->width();
        // The 600 pixels are split evenly whatever the texts; a pixel may be lost to rounding.
        for (int i = 1; i < 3; ++i)
            QVERIFY(qAbs(panel->valueLabel(i)->parentWidget()->width() - w0) <= 1);
        panel->setCells({{QStringLiteral("1"), QStringLiteral("one")}});
        QCOMPARE(panel->cells().size(), 1);
        // Setting cells replaces the old ones, and an index past the last cell gives null instead
        // of an old label.
        QVERIFY(!panel->valueLabel(1));
        QCOMPARE(panel->valueLabel(0)->text(), QStringLiteral("1"));
    }
};

// QTEST_MAIN creates the application object the widgets need. The moc output is included below
// because the class is declared in this source file.
QTEST_MAIN(TestHostsPage)
#include "tst_hosts_page.moc"
