/*
 * Clicks, types and hovers on the group widgets shown as overlays in a plain window, then checks
 * the widgets, the toasts and the store. group() and host() put data into m_storage, the list
 * shows it, and a click carries a change back; reopened() reads the file again, to tell what was
 * written from what is only in memory. Toasts are collected in m_toasts, the text question is
 * logged in g_prompts and answered from g_promptAnswer, and the delete question is answered
 * through MessageBox. An answer has to be set before the click that asks for it. init() gives each
 * case a new store and window.
 */
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/notices.h"
#include "core/ssh_account.h"
#include "core/text_input_prompt.h"
#include "hosts_test_registry.h"
#include "test_prompts.h"
#include "ui/dialogs/message_box.h"
#include "ui/groups/add_group_widget.h"
#include "ui/groups/color_channel_slider.h"
#include "ui/groups/color_circle_button.h"
#include "ui/groups/color_picker_widget.h"
#include "ui/groups/group_color_dialog.h"
#include "ui/groups/group_item_widget.h"
#include "ui/groups/group_list_page.h"
#include "ui/groups/hsv_color_picker.h"
#include "ui/groups/saturation_value_area.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlay_entry.h"
#include "ui/overlay/overlays.h"

#include <QDateTime>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// One question as cannedPrompt() received it, kept so that a case can check wording and initial
// value after the answer has already been given.
struct Prompt
{
    QString title;
    QString message;
    QList<TextInputPrompt::Field> fields;
};

// What the text-input dialog answers next, and what it was asked.
std::optional<QStringList> g_promptAnswer;
QList<Prompt> g_prompts;

// Takes the place of the text-input dialog. It has no point where it suspends, so the answer is
// read during the call. An unset answer means cancelled, while a list with one empty string means
// that an empty field was confirmed. The parameters are values, so the coroutine holds its own
// copies.
QCoro::Task<std::optional<QStringList>> cannedPrompt(QString title, QString message,
                                                     QList<TextInputPrompt::Field> fields)
{
    g_prompts.append(Prompt{title, message, fields});
    co_return g_promptAnswer;
}

struct Toast
{
    bool success;
    QString title;
    QString message;
};

} // namespace

// The group list, its entries, the recolour dialog and the add-group dialog
// on real widgets in overlays, against a real store.
class TestGroupWidgets : public QObject
{
    Q_OBJECT
private:
    // One folder for the whole run, removed with the test object; the cases keep apart by using
    // different file names in it.
    QTemporaryDir m_data;
    // The file reopened() reads. refusedWriteIsReportedAsAFailure() works on another file and
    // leaves this path alone, so reopened() would not show that case's store.
    QString m_storePath;
    // m_storage and m_logic are borrowed: nothing here deletes them. They are set again whenever
    // HostsTestRegistry::reset() has replaced the store, and are not to be used after cleanup()
    // has cleared the registry.
    HostStorage *m_storage = nullptr;
    HostsLogic *m_logic = nullptr;
    QWidget *m_window = nullptr;
    QList<Toast> m_toasts;
    // Raised before each case and each data row, giving store1.db, store2.db and so on, so no run
    // finds the records of an earlier one.
    int m_run = 0;

    // Stores a host at once, which an open list is expected to notice. The host refers to its
    // group by uuid, not by pointer; without a group the field stays as create() left it. Port and
    // user are the same for each host, so the address tells them apart.
    SSHAccountPtr host(const QString &address, const GroupPtr &group = {})
    {
        auto account = SSHAccount::create(address, 22, QStringLiteral("u"));
        if (group)
            account->group = group->uuid;
        m_storage->storageAccount(account);
        return account;
    }

    // Stores a group whose creation time is set back, by default 60 * 60 = 3600 seconds, so that a
    // time written during the case stands out from it. The colour is ARGB with the alpha first:
    // 0xFF4CAF50 is opaque.
    GroupPtr group(const QString &name, quint32 color = 0xFF4CAF50, int minutesAgo = 60)
    {
        const auto created =
            LocalDateTime::fromQDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        auto g = Group::create(name, color, 0, created);
        m_storage->storageGroup(g);
        return g;
    }

    // The page is handed to the overlay and not deleted here. Cases whose click closes the list do
    // not use the returned pointer, or entries taken from it, after that click.
    GroupListPage *openList()
    {
        auto *page = new GroupListPage;
        showOverlay(m_window, page, 400, true, 500);
        return page;
    }

    AddGroupWidget *openAdd()
    {
        auto *dialog = new AddGroupWidget(QColor(0xFF141718));
        showOverlay(m_window, dialog, 400, true, 300);
        return dialog;
    }

    // Finds the first entry whose group has this name now, or null. Callers use the result without
    // a check, so the name must be in the list at that moment; after a rename the old name no
    // longer finds it.
    GroupItemWidget *item(GroupListPage *page, const QString &name)
    {
        for (GroupItemWidget *i : page->items()) {
            if (i->group()->name == name)
                return i;
        }
        return nullptr;
    }

    // A point on the name's text (the label spans the blank after it).
    static QPoint onName(GroupItemWidget *entry)
    {
        // Half the width of the drawn text, limited to the label. A text 30 pixels wide in a label
        // of 200 gives x 15; a text wider than the label gives the middle of the label.
        QLabel *name = entry->nameLabel();
        const int textWidth = name->fontMetrics().horizontalAdvance(name->text());
        return {std::min(textWidth, name->width()) / 2, name->height() / 2};
    }

    // The widget in the overlay opened last, or null when none is open.
    QWidget *topChild()
    {
        const QList<OverlayEntry *> open = overlayEntries();
        return open.isEmpty() ? nullptr : open.last()->box()->child();
    }

    // A fresh store on the same file: what was really written.
    HostStorage *reopened()
    {
        // The caller owns the copy. It is opened beside m_storage, which stays in use, and so
        // knows just what has reached the file.
        auto *copy = new HostStorage(m_storePath);
        copy->onInit();
        return copy;
    }

    QStringList toastTitles() const
    {
        QStringList titles;
        for (const Toast &t : m_toasts)
            titles << t.title;
        return titles;
    }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run. The handlers write to the members through this, and
        // init() empties the list between cases.
        TestPrompts::take().onToastSuccess = [this](const QString &title, const QString &message) {
            m_toasts.append(Toast{true, title, message});
        };
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &message) {
            m_toasts.append(Toast{false, title, message});
        };
        TestPrompts::take().onTextInput = &cannedPrompt;
    }

    void init()
    {
        m_toasts.clear();
        g_prompts.clear();
        // Without an answer the text question counts as cancelled, so a case that expects a rename
        // has to set one.
        g_promptAnswer.reset();
        m_storePath = m_data.filePath(QStringLiteral("store%1.db").arg(++m_run));
        m_storage = HostsTestRegistry::reset(m_storePath);
        // Fetched after reset(), because the controller must be the one that works on the new
        // store.
        m_logic = findController<HostsLogic>();
        m_window = new QWidget;
        m_window->resize(1200, 750);
        m_window->show();
        // The cases click and grab widgets at real positions, which needs the window laid out and
        // on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup()
    {
        // The order matters: overlays and an open question go first, then the window they were
        // shown in. The empty wait lets pending events and deferred deletions run while the
        // controllers still exist, and the registry is cleared last.
        HostsTestRegistry::closeOverlaysAndQuestion();
        delete m_window;
        m_window = nullptr;
        QTest::qWait(0);
        ControllerRegistry::instance().clear();
    }

    void listShowsAllFirstThenGroupsInStoredOrder()
    {
        const GroupPtr older = group(QStringLiteral("Old"));
        const GroupPtr newer = group(QStringLiteral("New"), 0xFFF44336);
        host(QStringLiteral("127.0.0.1"), older);
        host(QStringLiteral("127.0.0.2"), older);
        host(QStringLiteral("127.0.0.3"));
        GroupListPage *page = openList();
        const QList<GroupItemWidget *> items = page->items();
        QCOMPARE(items.size(), 3);

        // The first entry is not a stored group: its uuid is empty and it cannot be edited. It
        // counts all hosts, the two in "Old" and the one without a group, which makes 3.
        GroupItemWidget *all = items.at(0);
        QCOMPARE(all->nameLabel()->text(), QStringLiteral("全部"));
        QCOMPARE(all->hostCountLabel()->text(), QStringLiteral("主机数量: 3"));
        QCOMPARE(all->group()->uuid, QString());
        QCOMPARE(all->group()->color, 0x61FFFFFFu);
        QVERIFY(!all->editable());
        QVERIFY(!all->deleteButton());
        // Looks for the button by name as well, so that a button which exists but is not reported
        // by deleteButton() would be noticed.
        QVERIFY(!all->findChild<QToolButton *>(QStringLiteral("groupDelete")));

        // Newest first, as stored.
        QCOMPARE(items.at(1)->group(), newer);
        QCOMPARE(items.at(1)->hostCountLabel()->text(), QStringLiteral("主机数量: 0"));
        QCOMPARE(items.at(2)->group(), older);
        QCOMPARE(items.at(2)->hostCountLabel()->text(), QStringLiteral("主机数量: 2"));
        QVERIFY(items.at(2)->deleteButton());
        QVERIFY(items.at(2)->deleteButton()->isVisible());
        // The circle is painted in the group's colour.
        const QImage dot = items.at(1)->circle()->grab().toImage();
        QCOMPARE(dot.pixelColor(dot.rect().center()).rgba(), 0xFFF44336u);
    }

    void listFollowsTheStoreWhileOpen()
    {
        const GroupPtr g = group(QStringLiteral("G"));
        GroupListPage *page = openList();
        QCOMPARE(page->items().size(), 2);
        // The same page is kept open throughout. The counts are compared straight after the store
        // call, with no event loop in between, so the list has to refresh during that call.
        host(QStringLiteral("127.0.0.1"), g);
        QCOMPARE(item(page, QStringLiteral("G"))->hostCountLabel()->text(),
                 QStringLiteral("主机数量: 1"));
        QCOMPARE(page->items().first()->hostCountLabel()->text(), QStringLiteral("主机数量: 1"));
        group(QStringLiteral("H"));
        QCOMPARE(page->items().size(), 3);
        // The new group comes directly after the fixed first entry, ahead of "G", which was stored
        // earlier.
        QCOMPARE(page->items().at(1)->group()->name, QStringLiteral("H"));
    }

    void hoverDarkensTheEntry()
    {
        group(QStringLiteral("G"));
        GroupListPage *page = openList();
        GroupItemWidget *entry = page->items().at(1);
        // Three pixels below the top edge the sample is meant to show the entry's background and
        // not one of its texts.
        const QPoint spot(entry->width() / 2, 3);
        const QColor before = entry->grab().toImage().pixelColor(spot);
        // The event is sent straight to the entry, so the result does not depend on where the real
        // pointer is. sendEvent() takes no ownership, which is why the events can live on the
        // stack.
        QEnterEvent enter{QPointF(spot), QPointF(spot), QPointF(entry->mapToGlobal(spot))};
        QApplication::sendEvent(entry, &enter);
        QVERIFY(entry->isHovered());
        const QColor during = entry->grab().toImage().pixelColor(spot);
        QVERIFY2(during.lightness() < before.lightness(),
                 qPrintable(QStringLiteral("%1 -> %2").arg(before.name(), during.name())));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(entry, &leave);
        QVERIFY(!entry->isHovered());
    }

    void allEntryShowsAllHostsAndCloses_data()
    {
        // The object name of the child to click; an empty string stands for the entry itself.
        QTest::addColumn<QString>("where");
        QTest::newRow("circle") << "groupCircle";
        QTest::newRow("name") << "groupName";
        QTest::newRow("count") << "groupHostCount";
        QTest::newRow("entry") << "";
    }

    void allEntryShowsAllHostsAndCloses()
    {
        QFETCH(QString, where);
        const GroupPtr g = group(QStringLiteral("G"));
        host(QStringLiteral("127.0.0.1"), g);
        host(QStringLiteral("127.0.0.2"));
        // Narrowed to one host first, otherwise showing all of them would look the same as doing
        // nothing.
        m_logic->filterGroup(g->uuid);
        QCOMPARE(m_logic->shownHosts().size(), 1);
        // Two lists are opened, one over the other, to show that the click closes just the one it
        // was made in: two overlays become one.
        openList();
        GroupListPage *page = openList();
        QCOMPARE(overlayEntries().size(), 2);
        GroupItemWidget *all = page->items().first();
        QWidget *target = where.isEmpty() ? all : all->findChild<QWidget *>(where);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        // At once: a click on "全部" is never a rename.
        QCOMPARE(m_logic->shownHosts().size(), 2);
        QCOMPARE(overlayEntries().size(), 1);
        QVERIFY(g_prompts.isEmpty());
    }

    void groupEntryFiltersAndCloses_data()
    {
        QTest::addColumn<QString>("where");
        // Tells whether the filter must act during the click. A click on the name's text may be
        // the first half of a double click, which renames, so it has to wait; clicks elsewhere
        // have no second meaning.
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("count") << "groupHostCount" << true;
        QTest::newRow("blank part of the entry") << "" << true;
        QTest::newRow("blank after a short name") << "after name" << true;
        QTest::newRow("single click on the name, after the double-click wait")
            << "groupName" << false;
    }

    void groupEntryFiltersAndCloses()
    {
        QFETCH(QString, where);
        QFETCH(bool, atOnce);
        const GroupPtr g = group(QStringLiteral("G"));
        const GroupPtr other = group(QStringLiteral("Other"));
        const SSHAccountPtr inGroup = host(QStringLiteral("127.0.0.1"), g);
        host(QStringLiteral("127.0.0.2"), other);
        host(QStringLiteral("127.0.0.3"));
        GroupListPage *page = openList();
        GroupItemWidget *entry = item(page, QStringLiteral("G"));
        if (where.isEmpty()) {
            // Between the texts and the delete icon.
            QTest::mouseClick(entry, Qt::LeftButton, {},
                              QPoint(entry->deleteButton()->x() - 20, entry->height() / 2));
        } else if (where == QLatin1String("after name")) {
            // Sixty pixels into the label is well past the single letter "G" yet still on the
            // name's line. The label reaches that far, so a rule based on the label's area instead
            // of its text would make this click wait.
            const QRect name = entry->nameLabel()->geometry();
            QTest::mouseClick(entry, Qt::LeftButton, {},
                              QPoint(name.left() + 60, name.center().y()));
        } else if (where == QLatin1String("groupName")) {
            QTest::mouseClick(entry->nameLabel(), Qt::LeftButton, {}, onName(entry));
        } else {
            QTest::mouseClick(entry->findChild<QWidget *>(where), Qt::LeftButton);
        }
        // For the immediate rows the result is compared before the event loop runs again. For the
        // name row the list must still be open at this point, and the wait below then covers the
        // double-click interval.
        if (atOnce)
            QCOMPARE(m_logic->shownHosts(), QList<SSHAccountPtr>{inGroup});
        else
            QCOMPARE(overlayEntries().size(), 1);
        QTRY_COMPARE(m_logic->shownHosts(), QList<SSHAccountPtr>{inGroup});
        QVERIFY(overlayEntries().isEmpty());
        QVERIFY(g_prompts.isEmpty());
    }

    void longNameIsCutWithAnEllipsis()
    {
        // Eleven characters repeated 12 times make 132, far more than the list can show.
        const QString longName = QString(QStringLiteral("production-")).repeated(12);
        const GroupPtr g = group(longName);
        g_promptAnswer = QStringList{QStringLiteral("short")};
        GroupListPage *page = openList();
        GroupItemWidget *entry = page->items().at(1);
        // Where the name is cut depends on the width the layout gives the label, so the result is
        // waited for.
        QTRY_VERIFY(entry->nameLabel()->text().endsWith(QChar(0x2026)));
        QVERIFY(entry->nameLabel()->text().size() < longName.size());
        QCOMPARE(entry->nameLabel()->toolTip(), longName);
        // The list is not widened by it.
        QVERIFY(entry->width() <= 500);
        QVERIFY(entry->deleteButton()->geometry().right() <= entry->width());
        QTest::mouseDClick(entry->nameLabel(), Qt::LeftButton, {}, onName(entry));
        QCOMPARE(g_prompts.size(), 1);
        // The question must offer the full name. If it took the label's text, confirming it
        // unchanged would store the cut name with its ellipsis.
        QCOMPARE(g_prompts.first().fields.first().initial, longName);
        QTRY_COMPARE(g->name, QStringLiteral("short"));
    }

    void rename_data()
    {
        // An empty list means cancelled, a list with an empty string means confirmed without text.
        // Names are compared exactly, with blanks and letter case, so "  Ops" and "work" count as
        // new names, while the group's own name is refused as a duplicate. An empty toastTitle
        // means that no toast is expected.
        QTest::addColumn<QStringList>("answer"); // empty: cancelled
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastMessage");
        QTest::newRow("new name") << QStringList{"Ops"} << "Ops"
                                  << "修改成功"
                                  << "分组: Work 已被更名为: Ops";
        QTest::newRow("leading blanks are kept") << QStringList{"  Ops"} << "  Ops"
                                                 << "修改成功"
                                                 << "分组: Work 已被更名为:   Ops";
        QTest::newRow("own name") << QStringList{"Work"} << "Work"
                                  << "名称重复"
                                  << "该分组名称已存在，请更换";
        QTest::newRow("another group's name") << QStringList{"Home"} << "Work"
                                              << "名称重复"
                                              << "该分组名称已存在，请更换";
        QTest::newRow("other letter case") << QStringList{"work"} << "work"
                                           << "修改成功"
                                           << "分组: Work 已被更名为: work";
        QTest::newRow("empty") << QStringList{""} << "Work"
                               << "输入不能为空"
                               << "请检查您分组名称是否输入";
        QTest::newRow("cancelled") << QStringList{} << "Work"
                                   << ""
                                   << "";
    }

    void rename()
    {
        QFETCH(QStringList, answer);
        QFETCH(QString, storedName);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastMessage);
        const GroupPtr work = group(QStringLiteral("Work"), 0xFF2196F3, 120);
        group(QStringLiteral("Home"));
        const SSHAccountPtr member = host(QStringLiteral("127.0.0.1"), work);
        const QString uuid = work->uuid;
        // Both counters are read before the rename, because the checks below are about how far
        // they move and not about their absolute values.
        const qint64 version = work->version;
        const qint64 changes = m_storage->getSynVersion();
        // This tests the list, not the string in it: the row with an empty text still sets an
        // answer, and just the cancelled row leaves it unset.
        if (!answer.isEmpty())
            g_promptAnswer = answer;
        GroupListPage *page = openList();
        GroupItemWidget *entry = item(page, QStringLiteral("Work"));
        QTest::mouseDClick(entry->nameLabel(), Qt::LeftButton, {}, onName(entry));

        QCOMPARE(g_prompts.size(), 1);
        QCOMPARE(g_prompts.first().title, QStringLiteral("分组修改"));
        QCOMPARE(g_prompts.first().message, QStringLiteral("请输入新的分组名称"));
        QCOMPARE(g_prompts.first().fields.size(), 1);
        QCOMPARE(g_prompts.first().fields.first().initial, QStringLiteral("Work"));
        QCOMPARE(g_prompts.first().fields.first().hint, QStringLiteral("新的分组名称"));
        QVERIFY(!g_prompts.first().fields.first().hidden);
        // The list closed before the question.
        QVERIFY(overlayEntries().isEmpty());

        QTRY_COMPARE(toastTitles().size(), toastTitle.isEmpty() ? 0 : 1);
        // Outlasts the double-click interval by 50 ms. A single click still held back would have
        // filtered the hosts by then, which the last check of this case relies on.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        if (!toastTitle.isEmpty()) {
            QCOMPARE(m_toasts.first().title, toastTitle);
            QCOMPARE(m_toasts.first().message, toastMessage);
        }
        // A stored rename raises the group's version and the store's change counter by one each. A
        // refused or cancelled one must leave both as they were.
        const bool renamed = storedName != QLatin1String("Work");
        std::unique_ptr<HostStorage> stored(reopened());
        const GroupPtr saved = stored->getGroupOneByUUID(uuid);
        QVERIFY(saved);
        QCOMPARE(saved->name, storedName);
        QCOMPARE(saved->version, version + (renamed ? 1 : 0));
        // Still two groups: the rename replaced the record under its uuid and did not add a second
        // one.
        QCOMPARE(stored->groups().size(), 2);
        QCOMPARE(m_storage->getSynVersion(), changes + (renamed ? 1 : 0));
        if (renamed)
            QVERIFY(qAbs(saved->timestamp - QDateTime::currentMSecsSinceEpoch()) < 10000);
        // Hosts follow their group by uuid; the rename never touches them.
        QCOMPARE(stored->getSSHOne(member->uuid)->group, std::optional<QString>(uuid));
        QCOMPARE(stored->getSSHOne(member->uuid)->version, member->version);
        // The click half of the double click did not filter.
        QVERIFY(m_logic->state()->searchResult().isEmpty());
    }

    void doubleClickAsTheWindowSystemSendsIt()
    {
        const GroupPtr g = group(QStringLiteral("G"));
        host(QStringLiteral("127.0.0.1"), g);
        host(QStringLiteral("127.0.0.2"));
        g_promptAnswer = QStringList{QStringLiteral("H")};
        GroupListPage *page = openList();
        GroupItemWidget *entry = item(page, QStringLiteral("G"));
        QLabel *name = entry->nameLabel();
        const QPoint spot = onName(entry);
        // Sent one by one, so that a complete single click is already waiting when the double
        // click arrives. The double click has to cancel it, or the list would filter as well as
        // rename.
        QTest::mousePress(name, Qt::LeftButton, {}, spot);
        QTest::mouseRelease(name, Qt::LeftButton, {}, spot);
        QTest::mouseDClick(name, Qt::LeftButton, {}, spot);
        QTest::mouseRelease(name, Qt::LeftButton, {}, spot);
        QTRY_COMPARE(g->name, QStringLiteral("H"));
        // Long enough for the waiting click to have run out. After it there must still be a single
        // question and no filter.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QCOMPARE(g_prompts.size(), 1);
        QVERIFY(m_logic->state()->searchResult().isEmpty());
    }

    void allEntryOffersNoRenameOrRecolour()
    {
        group(QStringLiteral("G"));
        GroupListPage *page = openList();
        GroupItemWidget *all = page->items().first();
        QTest::mouseDClick(all->nameLabel(), Qt::LeftButton, {}, onName(all));
        QTest::qWait(50);
        QVERIFY(g_prompts.isEmpty());
        // Whether the list is still open does not matter here; the case fails just when one of the
        // open overlays holds a recolour dialog.
        for (OverlayEntry *entry : overlayEntries())
            QVERIFY(!qobject_cast<GroupColorDialog *>(entry->box()->child()));
    }

    void deleteMovesHostsToNoGroup_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void deleteMovesHostsToNoGroup()
    {
        QFETCH(bool, confirm);
        const GroupPtr g = group(QStringLiteral("Work"));
        const GroupPtr other = group(QStringLiteral("Home"));
        const QList<SSHAccountPtr> members{host(QStringLiteral("127.0.0.1"), g),
                                           host(QStringLiteral("127.0.0.2"), g),
                                           host(QStringLiteral("127.0.0.3"), g)};
        // A host in another group, as a control: the deletion must leave its group alone.
        const SSHAccountPtr elsewhere = host(QStringLiteral("127.0.0.4"), other);
        const qint64 changes = m_storage->getSynVersion();
        // Given in advance, so the question is answered when the click asks it and the case does
        // not have to handle a dialog.
        MessageBox::setNextAnswer(confirm ? MessageBox::Ok : MessageBox::Cancel);
        GroupListPage *page = openList();
        QTest::mouseClick(item(page, QStringLiteral("Work"))->deleteButton(), Qt::LeftButton);
        // The list closes in both rows, also when the deletion is then cancelled.
        QVERIFY(overlayEntries().isEmpty());
        QTest::qWait(50);

        std::unique_ptr<HostStorage> stored(reopened());
        QCOMPARE(stored->hosts().size(), 4);
        QCOMPARE(bool(stored->getGroupOne(QStringLiteral("Work"))), !confirm);
        QVERIFY(stored->getGroupOne(QStringLiteral("Home")));
        for (const SSHAccountPtr &member : members) {
            const SSHAccountPtr saved = stored->getSSHOne(member->uuid);
            QVERIFY(saved);
            // A confirmed deletion changes each member: its group becomes empty and its version
            // goes from 0 to 1. After a cancel both are as before.
            QCOMPARE(saved->group.value_or(QString()), confirm ? QString() : g->uuid);
            QCOMPARE(saved->version, confirm ? 1 : 0);
        }
        QCOMPARE(stored->getSSHOne(elsewhere->uuid)->group, std::optional<QString>(other->uuid));
        // Four changes when confirmed: three hosts that lose their group and the group itself. The
        // host in "Home" adds none.
        QCOMPARE(m_storage->getSynVersion(), changes + (confirm ? 4 : 0));
        // The model as the hosts table feeds it.
        HostsTableView table(m_logic);
        const HostsTableModel &model = *table.hostsModel();
        QStringList groupCells;
        for (int row = 0; row < model.rowCount(); ++row)
            groupCells << model.index(row, HostsTableModel::GroupColumn).data().toString();
        const QString former = confirm ? QStringLiteral("未分组") : QStringLiteral("Work");
        // The host stored last, the one in "Home", is in the first row; the three members follow.
        QCOMPARE(groupCells, (QStringList{QStringLiteral("Home"), former, former, former}));
        // A deletion that worked is not announced, and neither is a cancelled one.
        QVERIFY(m_toasts.isEmpty());
    }

    void deleteAsksWithTheGroupsName()
    {
        group(QStringLiteral("Work"));
        GroupListPage *page = openList();
        QTest::mouseClick(item(page, QStringLiteral("Work"))->deleteButton(), Qt::LeftButton);
        // No answer was set beforehand, so the click opens the real dialog, and it can be read
        // before it is answered.
        QDialog *dialog = MessageBox::openDialog();
        QVERIFY(dialog);
        QStringList texts;
        // All labels are collected, so the check holds wherever in the dialog the heading and the
        // message are placed.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("删除分组")), qPrintable(texts.join('|')));
        QVERIFY2(
            texts.contains(QStringLiteral("确定要删除分组吗 [Work] ？删除后该分组下主机将移至默认"
                                          "分组\n该操作无法恢复！")),
            qPrintable(texts.join('|')));
        QStringList buttons;
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            buttons << button->text();
        QVERIFY(buttons.contains(QStringLiteral("不删除")));
        QVERIFY(buttons.contains(QStringLiteral("确定")));
        // Ends the question with a refusal; the short wait then lets the answer be handled before
        // the store is checked.
        dialog->reject();
        QTest::qWait(20);
        QVERIFY(m_storage->getGroupOne(QStringLiteral("Work")));
    }

    void deleteAfterTheNameMovedOnDoesNothing_data()
    {
        QTest::addColumn<bool>("nameTakenByAnother");
        QTest::newRow("renamed meanwhile") << false;
        QTest::newRow("its old name now belongs to another group") << true;
    }

    // The question was asked about [Work], but by the time it is accepted that name has moved on.
    // Deleting by name alone would remove the newcomer, deleting by uuid alone would remove the
    // renamed group; the accepted answer must do neither, and the host must keep its group.
    void deleteAfterTheNameMovedOnDoesNothing()
    {
        QFETCH(bool, nameTakenByAnother);
        const GroupPtr g = group(QStringLiteral("Work"));
        host(QStringLiteral("127.0.0.1"), g);
        GroupListPage *page = openList();
        QTest::mouseClick(item(page, QStringLiteral("Work"))->deleteButton(), Qt::LeftButton);
        QDialog *dialog = MessageBox::openDialog();
        QVERIFY(dialog);
        // Elsewhere (cloud sync, another list) while the question is open.
        g->name = QStringLiteral("Renamed");
        m_storage->storageGroup(g);
        GroupPtr newcomer;
        // Stored after the rename, so the name is free again when the second group takes it.
        if (nameTakenByAnother)
            newcomer = group(QStringLiteral("Work"));
        dialog->accept();
        QTest::qWait(20);
        QCOMPARE(m_storage->groups().size(), nameTakenByAnother ? 2 : 1);
        QVERIFY(m_storage->getGroupOne(QStringLiteral("Renamed")));
        if (nameTakenByAnother)
            QCOMPARE(m_storage->getGroupOne(QStringLiteral("Work")), newcomer);
        QCOMPARE(m_storage->hosts().first()->group, std::optional<QString>(g->uuid));
    }

    void recolour_data()
    {
        // The two flags are independent, which gives four rows. Confirming without picking still
        // counts as a change, although the colour stays the same.
        QTest::addColumn<bool>("pick");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("ok without touching the picker") << false << true;
        QTest::newRow("ok after picking") << true << true;
        QTest::newRow("cancel after picking") << true << false;
        QTest::newRow("cancel") << false << false;
    }

    void recolour()
    {
        QFETCH(bool, pick);
        QFETCH(bool, confirm);
        const GroupPtr g = group(QStringLiteral("Work"), 0xFF2196F3);
        const qint64 version = g->version;
        const qint64 timestamp = g->timestamp;
        const qint64 changes = m_storage->getSynVersion();
        GroupListPage *page = openList();
        QTest::mouseClick(item(page, QStringLiteral("Work"))->circle(), Qt::LeftButton);

        // Over the list, which stays open.
        QCOMPARE(overlayEntries().size(), 2);
        // The cast gives null if another kind of widget is on top, and the next line then ends the
        // case before the pointer is used.
        auto *dialog = qobject_cast<GroupColorDialog *>(topChild());
        QVERIFY(dialog);
        QCOMPARE(overlayEntries().last()->box()->boxWidth(), 800);
        QCOMPARE(overlayEntries().last()->box()->boxHeight(), 500);
        QVERIFY(overlayEntries().last()->box()->showClose());
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("groupColorTitle"));
        QCOMPARE(title->text(), QStringLiteral("重设分组颜色"));
        const QImage back = dialog->grab().toImage();
        // Sampled three pixels from the left edge at half height, where the dialog must show its
        // own opaque black background.
        QCOMPARE(back.pixelColor(3, back.height() / 2).rgba(), 0xFF000000u);
        HsvColorPicker *picker = dialog->picker();
        QCOMPARE(picker->width(), 300);
        QCOMPARE(picker->color().rgba(), 0xFF2196F3u);

        quint32 expected = 0xFF2196F3;
        if (pick) {
            ColorChannelSlider *hue = picker->hueSlider();
            // The left end of the slider is hue 0, red. The top right corner of the area is full
            // saturation and full value, so the two clicks together give pure red, 0xFFFF0000,
            // whatever the colour was before.
            QTest::mouseClick(hue, Qt::LeftButton, {}, QPoint(0, hue->height() / 2));
            SaturationValueArea *area = picker->area();
            QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(area->width() - 1, 0));
            expected = 0xFFFF0000;
            QCOMPARE(picker->color().rgba(), expected);
        }
        // Picking alone stores nothing.
        QCOMPARE(g->color, 0xFF2196F3u);
        QCOMPARE(g->version, version);

        const char *button = confirm ? "groupColorOk" : "groupColorCancel";
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        QCOMPARE(overlayEntries().size(), 1);
        // Both buttons close the dialog and leave the list beneath it open.
        QCOMPARE(topChild(), page);

        std::unique_ptr<HostStorage> stored(reopened());
        const GroupPtr saved = stored->getGroupOne(QStringLiteral("Work"));
        QCOMPARE(saved->color, confirm ? expected : 0xFF2196F3u);
        QCOMPARE(saved->version, version + (confirm ? 1 : 0));
        QCOMPARE(m_storage->getSynVersion(), changes + (confirm ? 1 : 0));
        if (confirm) {
            // Also holds for the row that confirms without picking: the time moves on even though
            // the colour does not.
            QVERIFY(saved->timestamp > timestamp);
            // The list under it shows the colour at once.
            GroupItemWidget *entry = item(page, QStringLiteral("Work"));
            const QImage dot = entry->circle()->grab().toImage();
            QCOMPARE(dot.pixelColor(dot.rect().center()).rgba(), expected);
        } else {
            QCOMPARE(saved->timestamp, timestamp);
        }
    }

    // The store keeps a refused change in memory only: the user is told it
    // was not saved, never that it was.
    void refusedWriteIsReportedAsAFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastMessage");
        QTest::newRow("add") << "add"
                             << "保存失败"
                             << "分组未能写入本地存储";
        QTest::newRow("rename") << "rename"
                                << "保存失败"
                                << "分组未能写入本地存储";
        QTest::newRow("recolour") << "recolour"
                                  << "保存失败"
                                  << "分组未能写入本地存储";
        QTest::newRow("delete") << "delete"
                                << "删除失败"
                                << "分组的删除未能写入本地存储";
    }

    void refusedWriteIsReportedAsAFailure()
    {
        QFETCH(QString, action);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastMessage);
        // The database is opened here and shared with the storage, so that the case can close it
        // underneath while the storage goes on working.
        auto box = std::make_shared<KeyValueStore>();
        QVERIFY(box->open(m_data.filePath(QStringLiteral("refusing%1.db").arg(m_run))));
        m_storage = HostsTestRegistry::reset(box);
        // reset() replaced the store that init() had set up, so the controller has to be fetched
        // again as well.
        m_logic = findController<HostsLogic>();
        // Stored while the database is still open. Once it is closed, the group is there to be
        // renamed, recoloured or deleted, but new writes are refused.
        group(QStringLiteral("Work"));
        box->close();

        if (action == "add") {
            AddGroupWidget *dialog = openAdd();
            QTest::keyClicks(dialog->nameField(), QStringLiteral("New"));
            QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        } else if (action == "rename") {
            g_promptAnswer = QStringList{QStringLiteral("Ops")};
            GroupListPage *page = openList();
            GroupItemWidget *entry = item(page, QStringLiteral("Work"));
            QTest::mouseDClick(entry->nameLabel(), Qt::LeftButton, {}, onName(entry));
        } else if (action == "recolour") {
            GroupListPage *page = openList();
            QTest::mouseClick(item(page, QStringLiteral("Work"))->circle(), Qt::LeftButton);
            auto *dialog = qobject_cast<GroupColorDialog *>(topChild());
            QVERIFY(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("groupColorOk")),
                              Qt::LeftButton);
        } else {
            // Reached for "delete", and for any action not named above, so a new row needs a
            // branch of its own.
            MessageBox::setNextAnswer(MessageBox::Ok);
            GroupListPage *page = openList();
            QTest::mouseClick(item(page, QStringLiteral("Work"))->deleteButton(), Qt::LeftButton);
        }
        // The first toast is waited for, then the count is taken again after the double-click
        // interval, so that a late second toast, such as a message of success, would be caught.
        QTRY_COMPARE(m_toasts.size(), 1);
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QCOMPARE(m_toasts.size(), 1);
        QCOMPARE(m_toasts.first().success, false);
        QCOMPARE(m_toasts.first().title, toastTitle);
        QCOMPARE(m_toasts.first().message, toastMessage);
    }

    void recolourOfADeletedGroupBringsNothingBack()
    {
        const GroupPtr g = group(QStringLiteral("Work"));
        GroupListPage *page = openList();
        QTest::mouseClick(item(page, QStringLiteral("Work"))->circle(), Qt::LeftButton);
        auto *dialog = qobject_cast<GroupColorDialog *>(topChild());
        QVERIFY(dialog);
        // Deleted directly in the store while the dialog is open, as a change from elsewhere would
        // do it. Confirming the dialog must not store the group again, neither in memory nor in
        // the file.
        m_storage->deleteGroupByUUID(g->uuid);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("groupColorOk")),
                          Qt::LeftButton);
        QVERIFY(m_storage->groups().isEmpty());
        std::unique_ptr<HostStorage> stored(reopened());
        QVERIFY(stored->groups().isEmpty());
    }

    void colorCircles()
    {
        // Declared before the holder, so it is still alive when the holder destroys the row, whose
        // callback refers to it. The row is the holder's child and is not deleted separately.
        QList<quint32> chosen;
        QWidget holder;
        auto *row = new ColorPickerWidget(
            0xFF2196F3, [&chosen](quint32 color) { chosen << color; }, &holder);
        holder.resize(400, 100);
        holder.show();
        // The order matters as well as the values: circles are addressed by index, and
        // addInRedAndListedFirst() counts on index 1 being 0xFFF44336.
        QCOMPARE(ColorPickerWidget::colors(),
                 (QList<quint32>{0xFF2196F3, 0xFFF44336, 0xFF4CAF50, 0xFFFFEB3B, 0xFFFF9800}));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(row->circle(i)->color(), ColorPickerWidget::colors().at(i));
            QCOMPARE(row->circle(i)->isChecked(), i == 0);
            QCOMPARE(row->circle(i)->width(), 44);
        }
        QTest::mouseClick(row->circle(3), Qt::LeftButton);
        // One click reports one colour. The initial selection was not reported, or the list would
        // hold two values.
        QCOMPARE(chosen, QList<quint32>{0xFFFFEB3B});
        QCOMPARE(row->selectedColor(), 0xFFFFEB3Bu);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(row->circle(i)->isChecked(), i == 3);
        // Ring: white on the chosen circle's edge, none on the others.
        const QImage ring = row->circle(3)->grab().toImage();
        QCOMPARE(ring.pixelColor(ring.width() / 2, 0).rgb(), QColor(Qt::white).rgb());
        // A circle is 44 wide, so x 22 on the top row is the middle of its upper edge, the same
        // spot as on the chosen one.
        QVERIFY(row->circle(0)->grab().toImage().pixelColor(22, 0).rgb() !=
                QColor(Qt::white).rgb());
        // Narrower than the row: it scrolls sideways.
        holder.resize(120, 100);
        row->resize(120, row->height());
        // Five circles of 44 need at least 220 pixels and the row has 120, so there must be
        // something to scroll.
        QTRY_VERIFY(row->horizontalScrollBar()->maximum() > 0);
    }

    void add_data()
    {
        // Unlike a rename, adding drops blanks around the name before it is checked. " Work " is
        // therefore a duplicate and "   " counts as empty. Letter case still makes a different
        // name.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastMessage");
        QTest::newRow("plain") << "Ops"
                               << "Ops"
                               << "添加成功"
                               << "新的分组:Ops已被添加";
        QTest::newRow("blanks around are dropped") << "  Ops \t"
                                                   << "Ops"
                                                   << "添加成功"
                                                   << "新的分组:Ops已被添加";
        QTest::newRow("same name") << "Work"
                                   << ""
                                   << "名称重复"
                                   << "该分组名称已存在，请更换";
        QTest::newRow("same name with blanks") << " Work "
                                               << ""
                                               << "名称重复"
                                               << "该分组名称已存在，请更换";
        QTest::newRow("other letter case") << "WORK"
                                           << "WORK"
                                           << "添加成功"
                                           << "新的分组:WORK已被添加";
        QTest::newRow("empty") << ""
                               << ""
                               << "输入不能为空"
                               << "请检查您分组名称是否输入";
        QTest::newRow("only blanks") << "   "
                                     << ""
                                     << "输入不能为空"
                                     << "请检查您分组名称是否输入";
    }

    void add()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastMessage);
        group(QStringLiteral("Work"));
        AddGroupWidget *dialog = openAdd();
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("addGroupTitle"))->text(),
                 QStringLiteral("新增分组"));
        QLineEdit *name = dialog->nameField();
        QCOMPARE(name->placeholderText(), QStringLiteral("分组名称"));
        QCOMPARE(name->width(), 260);
        // The first colour is chosen from the start. No row touches the picker, so the stored
        // group must have that colour.
        QVERIFY(dialog->colorPicker()->circle(0)->isChecked());
        QTest::keyClicks(name, typed);
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);

        // Compared without waiting: the toast has to come during the click, well before the dialog
        // closes.
        QCOMPARE(m_toasts.size(), 1);
        QCOMPARE(m_toasts.first().success, !stored.isEmpty());
        QCOMPARE(m_toasts.first().title, toastTitle);
        QCOMPARE(m_toasts.first().message, toastMessage);
        std::unique_ptr<HostStorage> reread(reopened());
        // "Work" is there in each row, so 1 means that the name was refused and 2 that it was
        // added.
        QCOMPARE(reread->groups().size(), stored.isEmpty() ? 1 : 2);
        if (!stored.isEmpty()) {
            // The new group is the first in the store, ahead of "Work", whose creation time lies
            // an hour back.
            const GroupPtr saved = reread->groups().first();
            QCOMPARE(saved->name, stored);
            QCOMPARE(saved->color, 0xFF2196F3u);
            QCOMPARE(saved->version, 0);
            QCOMPARE(saved->isSyn, false);
            QVERIFY(!saved->uuid.isEmpty());
            QVERIFY(qAbs(saved->timestamp - QDateTime::currentMSecsSinceEpoch()) < 10000);
        }
        // A refused name leaves the dialog open for another try.
        if (stored.isEmpty()) {
            // Waits 200 ms longer than the delay after which a successful dialog closes, so a
            // close started by mistake would have happened by now.
            QTest::qWait(AddGroupWidget::closeDelayMs + 200);
            QCOMPARE(overlayEntries().size(), 1);
        }
    }

    void addInRedAndListedFirst()
    {
        group(QStringLiteral("Older"), 0xFF4CAF50, 120);
        group(QStringLiteral("Old"), 0xFF4CAF50, 60);
        GroupListPage *page = openList();
        // Opened over the list, which stays open below and must show the new group without being
        // opened again.
        AddGroupWidget *dialog = openAdd();
        QTest::mouseClick(dialog->colorPicker()->circle(1), Qt::LeftButton);
        QCOMPARE(dialog->selectedColor(), 0xFFF44336u);
        QTest::keyClicks(dialog->nameField(), QStringLiteral("Red"));
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        const GroupPtr red = m_storage->getGroupOne(QStringLiteral("Red"));
        QVERIFY(red);
        QCOMPARE(red->color, 0xFFF44336u);
        // Index 0 is the fixed entry for all hosts, so the newest group is at 1. allGroups() runs
        // the other way, oldest first, which puts the same group last and "Older" first.
        QCOMPARE(page->items().at(1)->group(), red);
        QCOMPARE(m_storage->allGroups().last(), red);
        QCOMPARE(m_storage->allGroups().first()->name, QStringLiteral("Older"));

        // A host put in it shows a red dot in the hosts table.
        host(QStringLiteral("127.0.0.1"), red);
        // The model as the hosts table feeds it.
        HostsTableView table(m_logic);
        const HostsTableModel &model = *table.hostsModel();
        const QModelIndex cell = model.index(0, HostsTableModel::GroupColumn);
        // The table takes the colour from the group the host refers to, so the cell shows the red
        // chosen in the dialog together with the group's name.
        QCOMPARE(cell.data(HostsTableModel::GroupColorRole).value<QColor>().rgba(), 0xFFF44336u);
        QCOMPARE(cell.data().toString(), QStringLiteral("Red"));
    }

    void addClosesOnlyItsOwnOverlay_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // Overlays left at the end, starting from the list and the dialog. With nothing else the
        // dialog closes and 1 is left. If the user closed it already, the delayed close must not
        // take the list as well, so it is 1 and not 0. With a cover on top all 3 stay.
        QTest::addColumn<int>("openAfter");
        QTest::newRow("nothing: the dialog closes") << "" << 1;
        QTest::newRow("dialog closed by the user") << "close" << 1;
        QTest::newRow("another overlay opened over it") << "cover" << 3;
    }

    void addClosesOnlyItsOwnOverlay()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, openAfter);
        GroupListPage *page = openList();
        AddGroupWidget *dialog = openAdd();
        QTest::keyClicks(dialog->nameField(), QStringLiteral("New"));
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        QCOMPARE(toastTitles(), QStringList{QStringLiteral("添加成功")});
        // Halfway through the delay the group is already added, but both overlays must still be
        // open; this is when the row's own event happens.
        QTest::qWait(AddGroupWidget::closeDelayMs / 2);
        QCOMPARE(overlayEntries().size(), 2);
        QWidget *cover = nullptr;
        if (meanwhile == QLatin1String("close")) {
            QTest::mouseClick(overlayEntries().last()->box()->closeButton(), Qt::LeftButton);
            QCOMPARE(overlayEntries().size(), 1);
        } else if (meanwhile == QLatin1String("cover")) {
            // Shown above the dialog. A delayed close that simply removed the topmost overlay
            // would hit this one.
            cover = new QLabel(QStringLiteral("other"));
            showOverlay(m_window, cover, 200, true, 200);
        }
        // With the first half this makes the full delay plus 300 ms, so the delayed close has had
        // its turn before the overlays are counted.
        QTest::qWait(AddGroupWidget::closeDelayMs / 2 + 300);
        QCOMPARE(overlayEntries().size(), openAfter);
        QCOMPARE(overlayEntries().first()->box()->child(), page);
        if (cover)
            QCOMPARE(topChild(), cover);
    }
};

QTEST_MAIN(TestGroupWidgets)
#include "tst_group_widgets.moc"
