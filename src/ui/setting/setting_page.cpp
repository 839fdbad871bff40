/*
 * Builds the settings page as one scrolling column of cards under a fixed heading. The constructor
 * takes the registered SettingLogic, stacks the cards and puts the column into a scroll area; the
 * buttons and the language chooser made here act through that logic. The session switches and the
 * log folder bypass it: they read HostStorage when built and write to it on a change, setConfig
 * first and storeConfig after. Style rules here select widgets by object name, so a renamed widget
 * loses its look.
 */
#include "ui/setting/setting_page.h"

#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "session/session_log.h"
#include "ui/common/page_heading.h"
#include "ui/iterm/workspace.h"
#include "ui/setting/account_card.h"
#include "ui/setting/appearance_card.h"
#include "ui/setting/background_card.h"
#include "ui/setting/backup_card.h"
#include "ui/setting/chat_group_picture.h"
#include "ui/setting/known_hosts_card.h"
#include "ui/setting/security_card.h"
#include "ui/setting/setting_card.h"
#include "ui/setting/setting_logic.h"
#include "ui/setting/terminal_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent, bool danger = false)
{
    auto *pushButton = new QPushButton(i18n(text), parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    if (danger)
        pushButton->setStyleSheet(
            QStringLiteral("QPushButton { background: #c62828; color: white; border-radius: 4px;"
                           " padding: 4px 14px; } QPushButton:hover { background: #e53935; }"));
    return pushButton;
}

// The start-up registers the controller before the page is built; a page
// built without it brings its own.
SettingLogic *registeredLogic()
{
    // An existing controller is preferred so that the page shares its state with whoever else
    // looks it up. A new one is handed to the registry, not to the page, which keeps a plain
    // pointer.
    if (SettingLogic *logic = findController<SettingLogic>())
        return logic;
    return ControllerRegistry::instance().put(new SettingLogic);
}

// A yes/no setting of the store, fallback when it was never set.
QCheckBox *storedSwitch(const char *key, const char *objectName, QWidget *parent,
                        bool fallback = true)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    auto *storage = findController<HostStorage>();
    // Filled before toggled is connected, so loading a value does not write it back. toBool gives
    // the fallback for an absent key and also for a value that is not a bool: the string "true"
    // leaves a switch with fallback false off.
    box->setChecked(storage ? storage->configs().value(QLatin1String(key)).toBool(fallback)
                            : fallback);
    // The lambda keeps the bare key pointer, so key must outlive the box, as a static constant
    // does. The store is looked up again on each toggle; without one the box changes but nothing
    // is kept.
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) {
        if (auto *store = findController<HostStorage>()) {
            store->setConfig(QLatin1String(key), on);
            store->storeConfig();
        }
    });
    return box;
}

// How terminal sessions behave.
QWidget *sessionCard()
{
    auto *card = new SettingCard(i18n(QStringLiteral("会话")));
    card->setObjectName(QStringLiteral("sessionCard"));
    card->addRow(i18n(QStringLiteral("断线自动重连")),
                 i18n(QStringLiteral(
                     "连接断开后自动重试（1 秒起，最长间隔 60 秒，一小时后停止；按 Esc 停止）")),
                 {storedSwitch(MyTerm::kAutoReconnectKey, "autoReconnectSwitch", card)});
    card->addRow(
        i18n(QStringLiteral("恢复上次的标签页")),
        i18n(QStringLiteral("启动时重新打开上次的标签页，SSH 会话回到上次的目录（不保存密码）")),
        {storedSwitch(Workspace::kRestoreKey, "restoreWorkspaceSwitch", card)});
    // The fallback is false here and for the raw format and the timestamps, so these stay off
    // until chosen, while reconnecting and restoring tabs start out on.
    card->addRow(i18n(QStringLiteral("记录所有会话")),
                 i18n(QStringLiteral(
                     "把每个会话输出的内容写入日志文件（也可在主机设置或终端右键菜单中单独开启）")),
                 {storedSwitch(SessionLog::kAllKey, "sessionLogAllSwitch", card, false)});
    auto *folder = new QLineEdit(card);
    folder->setObjectName(QStringLiteral("sessionLogFolder"));
    folder->setMinimumWidth(260);
    // An empty field shows the default folder only as a hint; what is stored then is an empty
    // string, not that path.
    folder->setPlaceholderText(SessionLog::defaultFolder());
    if (auto *storage = findController<HostStorage>())
        folder->setText(storage->configs().value(QLatin1String(SessionLog::kFolderKey)).toString());
    // Comes on Return or when the field loses focus, so a path is stored whole rather than after
    // each key. Surrounding blanks are cut: " /tmp/logs " is stored as "/tmp/logs".
    QObject::connect(folder, &QLineEdit::editingFinished, folder, [folder] {
        if (auto *store = findController<HostStorage>()) {
            store->setConfig(QLatin1String(SessionLog::kFolderKey), folder->text().trimmed());
            store->storeConfig();
        }
    });
    card->addRow(i18n(QStringLiteral("日志文件夹")),
                 i18n(QStringLiteral("文件名为主机名、日期和时间；只有本人可读")), {folder});
    card->addRow(i18n(QStringLiteral("原始格式")),
                 i18n(QStringLiteral("保留控制序列（颜色等），不转成纯文本")),
                 {storedSwitch(SessionLog::kRawKey, "sessionLogRawSwitch", card, false)});
    card->addRow(
        i18n(QStringLiteral("时间戳")), i18n(QStringLiteral("每行前写上时间")),
        {storedSwitch(SessionLog::kTimestampsKey, "sessionLogTimestampsSwitch", card, false)});
    return card;
}

} // namespace

SettingPage::SettingPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(registeredLogic())
{
    setObjectName(QStringLiteral("settingPage"));
    // Every text of this page stays as it stands in every language.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("settingColumn"));
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 8, 0);
    cards->setSpacing(14);
    auto *account = new AccountCard(m_logic, column);
    account->setStyleSheet(QStringLiteral(
        "#accountCard { background: rgba(255, 255, 255, 12); border-radius: 8px; }"));
    // layout() is used unchecked, so AccountCard must have installed its layout by the end of its
    // constructor.
    account->layout()->setContentsMargins(16, 12, 16, 12);
    cards->addWidget(account);
    cards->addWidget(languageCard());
    cards->addWidget(new BackgroundCard(m_logic, column));
    cards->addWidget(new TerminalCard(column));
    cards->addWidget(new AppearanceCard(m_logic->hostStorage(), column));
    cards->addWidget(new SecurityCard(column));
    cards->addWidget(new KnownHostsCard(column));
    cards->addWidget(new BackupCard(column));
    cards->addWidget(sessionCard());
    cards->addWidget(clearDataCard());
    cards->addWidget(versionCard());
    cards->addWidget(chatGroupCard());
    // Takes up the spare height of a tall window, which would otherwise be spread over the cards.
    cards->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingScroll"));
    scroll->setWidget(column);
    // Lets the column follow the viewport's width. With the horizontal bar off, content that
    // cannot shrink to that width is cut off, not scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #settingColumn { background: transparent; }"));
    // The viewport is a widget of its own; if it filled its background, it would cover what lies
    // behind the transparent column.
    scroll->viewport()->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 44, 24, 24);
    layout->addWidget(new PageHeading(i18n(QStringLiteral("设置")), this));
    layout->addWidget(scroll, 1);
}

QWidget *SettingPage::languageCard()
{
    auto *card = new SettingCard(i18n(QStringLiteral("语言设置")));
    card->setObjectName(QStringLiteral("languageCard"));
    auto *chooser = new QComboBox(card);
    chooser->setObjectName(QStringLiteral("languageChooser"));
    chooser->addItems({QStringLiteral("中文"), QStringLiteral("English")});
    chooser->setCurrentText(m_logic->language());
    card->addRow(QStringLiteral("Language"), QString(), {chooser});
    // textActivated is emitted for the user's choice, not for setCurrentText, so there is no loop:
    // picking "English" calls setLanguage once, and a languageChanged that follows only sets the
    // chooser.
    connect(chooser, &QComboBox::textActivated, m_logic, &SettingLogic::setLanguage);
    // The chooser is the context object, so the connection ends with it even if the logic lives
    // on. A language that is neither of the two items leaves the selection as it was.
    connect(m_logic, &SettingLogic::languageChanged, chooser,
            [this, chooser] { chooser->setCurrentText(m_logic->language()); });
    return card;
}

QWidget *SettingPage::clearDataCard()
{
    auto *card = new SettingCard(i18n(QStringLiteral("清除数据")), nullptr, true);
    card->setObjectName(QStringLiteral("clearDataCard"));
    auto *local = button(i18n(QStringLiteral("清除")), "clearLocalData", card, true);
    auto *remote = button(i18n(QStringLiteral("清除")), "clearRemoteData", card, true);
    card->addRow(
        i18n(QStringLiteral("清除本地数据")),
        i18n(QStringLiteral("该操作将清除所有本地数据，包括主机、命令等所有内容，且该操作不可逆")),
        {local});
    card->addRow(
        i18n(QStringLiteral("清除远端数据")),
        i18n(QStringLiteral("该操作将清除所有云端数据，包括主机、命令等所有内容，且该操作不可逆")),
        {remote});
    // window() is evaluated at the click, because the page may not yet sit in its final window
    // while the card is being built.
    connect(local, &QPushButton::clicked, this, [this] { m_logic->clearLocalHostData(window()); });
    connect(remote, &QPushButton::clicked, m_logic, &SettingLogic::clearRemoteHostData);
    return card;
}

QWidget *SettingPage::versionCard()
{
    auto *card = new SettingCard(i18n(QStringLiteral("软件版本")));
    card->setObjectName(QStringLiteral("versionCard"));
    auto *check = button(i18n(QStringLiteral("检查更新")), "checkForUpdates", card);
    // addRow returns the label of the row's second text, here the version, so it can be named
    // afterwards. The version is read once, while the card is built.
    QLabel *version = card->addRow(QStringLiteral("Software Version"), m_logic->version(), {check});
    version->setObjectName(QStringLiteral("softwareVersion"));
    connect(check, &QPushButton::clicked, m_logic, &SettingLogic::checkForUpdates);
    return card;
}

QWidget *SettingPage::chatGroupCard()
{
    // A plain QFrame, unlike the other cards assembled in this class, so margins, heading and
    // background are set by hand. The background rule names the card itself and so does not apply
    // to the widgets inside.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("chatGroupCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *heading = new QLabel(i18n(QStringLiteral("用户交流群(极速反馈，极速迭代)")), card);
    heading->setObjectName(QStringLiteral("settingCardHeading"));
    heading->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 600;"));
    layout->addWidget(heading);
    layout->addWidget(new ChatGroupPicture(QUrl(BuildSettings::chatGroupImageUrl()), card), 0,
                      Qt::AlignHCenter);
    card->setStyleSheet(QStringLiteral(
        "#chatGroupCard { background: rgba(255, 255, 255, 12); border-radius: 8px; }"));
    return card;
}
