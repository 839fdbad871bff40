/*
 * Builds the host entry form and keeps its widgets in step with the HostsState that the HostsLogic
 * owns. A user's choice is written to the state or its text controllers, and the state's change
 * signals come back to small update methods that select entries, set button texts or show and hide
 * fields. Stored groups, hosts and keys reach the form through HostStorage signals, which refill
 * the choosers and then select again from the state, so a refill loses no choice.
 * updateVisibility() alone decides what is shown, and any change that could affect that ends in a
 * call to it. The constructor has to create all widgets before the first of these methods runs,
 * because they use the widgets unchecked.
 */
#include "ui/hosts/host_form.h"

#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/jump_route.h"
#include "core/port_forward_rule.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "ui/common/bound_line_edit.h"
#include "ui/common/flow_layout.h"
#include "ui/common/svg_icon.h"
#include "ui/hosts/host_tunnels_editor.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/password_reveal.h"
#include "ui/keys/secure_list_page.h"
#include "ui/overlay/overlays.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStyle>

namespace {

// Also the size of the credential slot and of the two widgets laid over each other inside it, so
// these stay aligned when the numbers change.
constexpr int fieldWidth = 200;
constexpr int fieldHeight = 35;

// Two selectors depend on properties: echoMode 2 is QLineEdit::Password, and "unset" is the
// dynamic property that the constructor maintains on the choosers. The object names of the
// highlighted buttons must match those given to addButton().
const char *const fieldStyle =
    "QLineEdit, QComboBox { background: #1d2126; color: #e6e6e6; border: 1px solid #2c3138;"
    "  border-radius: 6px; padding: 0 10px; }"
    "QLineEdit:focus, QComboBox:focus { border-color: #3d7bd9; }"
    "QLineEdit[echoMode=\"2\"] { lineedit-password-character: 8226; }"
    "QComboBox[unset=\"true\"] { color: #7d8590; }"
    "QComboBox QAbstractItemView { background: #1d2126; color: #e6e6e6;"
    "  selection-background-color: #2c3e57; }"
    "QPushButton { background: #2a2f36; color: #e6e6e6; border: none; border-radius: 6px;"
    "  padding: 0 16px; }"
    "QPushButton:hover { background: #353b44; }"
    "QPushButton#hostConnectAndSave, QPushButton#hostSave { background: #1e88e5; }"
    "QPushButton#hostConnectAndSave:hover, QPushButton#hostSave:hover { background: #2196f3; }";

} // namespace

// The order is a contract: the chooser index is stored as the authType, and updateVisibility()
// tests for 0 (password) and 1 (key). Inserting a label in front would shift both.
// selectAuthLabel() also finds the entry by its exact text, so a changed label no longer matches a
// text set under the old one.
QStringList HostForm::authLabels()
{
    // Shown as they stand, untranslated.
    return {QStringLiteral("Password"), QStringLiteral("Public Key"),
            QStringLiteral("Keyboard interactive")};
}

// Runs in three stages: create the widgets, connect them, then fill them from the state. Widgets
// are placed on screen in the order they are added to the flow, so moving a line in the first
// stage moves the field.
HostForm::HostForm(HostsLogic *logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic)
    , m_state(logic->state())
{
    setObjectName(QStringLiteral("hostForm"));
    setStyleSheet(QString::fromLatin1(fieldStyle));
    // Must come before the first addField() or addButton(), which reach the flow through layout().
    auto *flow = new FlowLayout(10, 10, this);
    flow->setContentsMargins(0, 0, 0, 0);

    m_address = addField(m_state->hostController, QStringLiteral("hostAddress"));
    m_username = addField(m_state->usernameController, QStringLiteral("hostUsername"));
    // The password and the key button share one place in the flow, so that
    // changing the login method moves no other field; it stays, empty, for
    // keyboard-interactive.
    m_credentialSlot = new QWidget(this);
    m_credentialSlot->setObjectName(QStringLiteral("hostCredentialSlot"));
    m_credentialSlot->setFixedSize(fieldWidth, fieldHeight);
    flow->addWidget(m_credentialSlot);
    // The password field and the key button are children of the slot and in no layout, hence the
    // fixed geometry. Both cover the same rectangle; updateVisibility() shows the first only for
    // authType 0 and the second only for 1, so they never overlap visibly.
    m_password = new BoundLineEdit(m_state->passwordController, m_credentialSlot);
    m_password->setObjectName(QStringLiteral("hostPassword"));
    m_password->setGeometry(0, 0, fieldWidth, fieldHeight);
    m_password->setEchoMode(QLineEdit::Password);
    PasswordReveal::attach(m_password);
    m_keyButton = new QPushButton(m_credentialSlot);
    m_keyButton->setObjectName(QStringLiteral("hostKeyButton"));
    m_keyButton->setCursor(Qt::PointingHandCursor);
    m_keyButton->setGeometry(0, 0, fieldWidth, fieldHeight);
    m_keyButton->setIcon(SvgIcon::icon(QStringLiteral("vpn_key"), 16, QColor(0xe6e6e6)));
    m_name = addField(m_state->nameController, QStringLiteral("hostName"));

    m_authChooser = new QComboBox(this);
    m_authChooser->setObjectName(QStringLiteral("hostAuthChooser"));
    m_authChooser->setFixedSize(fieldWidth, fieldHeight);
    m_authChooser->addItems(authLabels());
    flow->addWidget(m_authChooser);

    m_groupChooser = new QComboBox(this);
    m_groupChooser->setObjectName(QStringLiteral("hostGroupChooser"));
    m_groupChooser->setFixedSize(fieldWidth, fieldHeight);
    flow->addWidget(m_groupChooser);

    m_jumpChooser = new QComboBox(this);
    m_jumpChooser->setObjectName(QStringLiteral("hostJumpChooser"));
    m_jumpChooser->setFixedSize(fieldWidth, fieldHeight);
    flow->addWidget(m_jumpChooser);

    // The host's own session log, in addition to the setting for all.
    m_logChooser = new QComboBox(this);
    m_logChooser->setObjectName(QStringLiteral("hostLogChooser"));
    m_logChooser->setFixedSize(fieldWidth, fieldHeight);
    // This entry has to stay first: index 0 is the fallback when the state's session log matches
    // no entry.
    m_logChooser->addItem(i18n(QStringLiteral("不记录会话日志")), QString());
    m_logChooser->addItem(i18n(QStringLiteral("会话日志：纯文本")), QStringLiteral("plain"));
    m_logChooser->addItem(i18n(QStringLiteral("会话日志：原始")), QStringLiteral("raw"));
    flow->addWidget(m_logChooser);

    m_port = addField(m_state->portController, QStringLiteral("hostPort"));
    m_remark = addField(m_state->remarkController, QStringLiteral("hostRemark"));
    m_environment = addField(m_state->environmentController, QStringLiteral("hostEnvironment"));
    m_startupCommand =
        addField(m_state->startupCommandController, QStringLiteral("hostStartupCommand"));
    m_tunnels = addButton(QStringLiteral("hostTunnels"));
    m_tunnels->setFixedWidth(fieldWidth);
    m_keepSecretLocal = new QCheckBox(this);
    m_keepSecretLocal->setObjectName(QStringLiteral("hostKeepSecretLocal"));
    m_keepSecretLocal->setFixedHeight(fieldHeight);
    // The style's own indicator is dark on the dark form.
    m_keepSecretLocal->setStyleSheet(
        QStringLiteral("QCheckBox{color:#E0E0E0;spacing:8px;}"
                       "QCheckBox::indicator{width:14px;height:14px;border:1px solid #9E9E9E;"
                       "border-radius:3px;background:transparent;}"
                       "QCheckBox::indicator:checked{background:#1e88e5;border-color:#64b5f6;}"));
    layout()->addWidget(m_keepSecretLocal);
    m_connect = addButton(QStringLiteral("hostConnect"));
    m_connectAndSave = addButton(QStringLiteral("hostConnectAndSave"));
    m_sync = addButton(QStringLiteral("hostSync"));
    m_save = addButton(QStringLiteral("hostSave"));
    m_quitEdit = addButton(QStringLiteral("hostQuitEdit"));

    // Qt draws a chooser's placeholder like a chosen entry; dim it so an
    // unchosen login method or group does not read as chosen.
    for (QComboBox *chooser : {m_authChooser, m_groupChooser, m_jumpChooser}) {
        // Qt does not re-evaluate a style sheet's property selectors when a dynamic property
        // changes; unpolishing and polishing again makes the dimmed colour appear or go away.
        connect(chooser, &QComboBox::currentIndexChanged, chooser, [chooser](int index) {
            chooser->setProperty("unset", index < 0);
            chooser->style()->unpolish(chooser);
            chooser->style()->polish(chooser);
        });
        // The signal reports only later changes, so the starting state is set by hand.
        chooser->setProperty("unset", chooser->currentIndex() < 0);
    }
    connect(m_state->hostController, &TextController::textChanged, this,
            &HostForm::onAddressChanged);
    connect(m_address, &QLineEdit::returnPressed, this, &HostForm::onReturnPressed);
    connect(m_keyButton, &QPushButton::clicked, this, &HostForm::openKeyList);
    connect(m_tunnels, &QPushButton::clicked, this, &HostForm::openTunnels);
    // The box and the state update each other. This does not loop, because setChecked() emits
    // toggled only when the check mark really changes.
    connect(m_keepSecretLocal, &QCheckBox::toggled, m_state, &HostsState::setKeepSecretLocal);
    connect(m_state, &HostsState::keepSecretLocalChanged, this,
            [this] { m_keepSecretLocal->setChecked(m_state->keepSecretLocal()); });
    connect(m_state, &HostsState::tunnelsChanged, this, &HostForm::updateTunnelsButton);
    // The choosers listen to activated, which Qt emits only for a choice made by the user.
    // Refilling them or calling setCurrentIndex() from the select methods therefore never writes
    // back to the state. Picking the second entry, for example, sets the label text "Public Key"
    // and authType 1, and the latter's signal swaps the password field for the key button.
    connect(m_authChooser, &QComboBox::activated, this, [this](int index) {
        m_state->authLabelController->setText(authLabels().value(index));
        m_state->setAuthType(index);
    });
    connect(m_groupChooser, &QComboBox::activated, this, [this](int index) {
        // The uuid decides; the name is only what the field shows.
        m_state->setGroupChoice(m_groupChooser->itemData(index).toString());
        m_state->groupController->setText(m_groupChooser->itemText(index));
    });
    connect(m_jumpChooser, &QComboBox::activated, this,
            [this](int index) { m_state->setJumpHost(m_jumpChooser->itemData(index).toString()); });
    connect(m_logChooser, &QComboBox::activated, this, [this](int index) {
        m_state->setSessionLog(m_logChooser->itemData(index).toString());
    });
    connect(m_state, &HostsState::sessionLogChanged, this, [this] {
        // findData() gives -1 for an unknown value; max(0, -1) turns that into entry 0, so this
        // chooser never falls back to an empty selection as the others do.
        m_logChooser->setCurrentIndex(std::max(0, m_logChooser->findData(m_state->sessionLog())));
    });
    connect(m_connect, &QPushButton::clicked, this, [this] { m_logic->addTerm(false); });
    connect(m_connectAndSave, &QPushButton::clicked, this, [this] { m_logic->addTerm(true); });
    connect(m_sync, &QPushButton::clicked, this, &HostForm::syncRequested);
    connect(m_save, &QPushButton::clicked, this, [this] { m_logic->saveEdit(); });
    connect(m_quitEdit, &QPushButton::clicked, this, [this] { m_logic->quitEditModel(); });

    connect(m_state->authLabelController, &TextController::textChanged, this,
            &HostForm::selectAuthLabel);
    connect(m_state, &HostsState::groupChoiceChanged, this, &HostForm::selectGroup);
    connect(m_state, &HostsState::showMoreChanged, this, &HostForm::updateVisibility);
    connect(m_state, &HostsState::authTypeChanged, this, &HostForm::updateVisibility);
    // The list leaves out the host being edited, so it changes with the mode. The logic's
    // editingUuid() must already be up to date when isEditChanged is emitted, or the wrong host is
    // left out.
    connect(m_state, &HostsState::isEditChanged, this, &HostForm::rebuildJumpHosts);
    connect(m_state, &HostsState::isEditChanged, this, &HostForm::updateVisibility);
    connect(m_state, &HostsState::jumpHostChanged, this, &HostForm::selectJumpHost);
    connect(m_state, &HostsState::keyUuidChanged, this, &HostForm::updateKeyButton);
    // The sync button's text is set in retranslate(), so a new label goes through there.
    connect(m_state, &HostsState::syncLabelChanged, this, &HostForm::retranslate);
    // There may be no storage; the choosers then hold only their first entries and no group, host
    // or key changes are followed.
    if (HostStorage *storage = m_logic->hostStorage()) {
        connect(storage, &HostStorage::groupsChanged, this, &HostForm::rebuildGroups);
        connect(storage, &HostStorage::hostsChanged, this, &HostForm::rebuildJumpHosts);
        connect(storage, &HostStorage::securesChanged, this, &HostForm::updateKeyButton);
    }
    connect(&Translator::instance(), &Translator::localeChanged, this, &HostForm::retranslate);

    // The change signals cover only what happens from now on, so the current state is applied once
    // here. The rebuild methods also call updateVisibility(), which touches nearly every widget,
    // so they cannot move further up.
    rebuildGroups();
    rebuildJumpHosts();
    selectAuthLabel();
    retranslate();
    updateVisibility();
}

// Creates a field of the common size on the given controller and appends it to the flow, so the
// order of calls is the order on screen. The form is the parent and deletes the field.
BoundLineEdit *HostForm::addField(TextController *controller, const QString &objectName)
{
    auto *field = new BoundLineEdit(controller, this);
    field->setObjectName(objectName);
    field->setFixedSize(fieldWidth, fieldHeight);
    layout()->addWidget(field);
    return field;
}

// Fixes only the height, so the width follows the text in the current language. The caller can
// still fix the width, as is done for the tunnels button.
QPushButton *HostForm::addButton(const QString &objectName)
{
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setFixedHeight(fieldHeight);
    button->setCursor(Qt::PointingHandCursor);
    layout()->addWidget(button);
    return button;
}

// Sets the texts again in the current language. The first entries of the group and jump-host
// choosers are renamed in place instead of refilling the lists, which keeps the selection. It also
// refreshes the two buttons whose texts depend on the state.
void HostForm::retranslate()
{
    m_address->setPlaceholderText(i18n(QStringLiteral("输入IP，快速创建连接")));
    m_username->setPlaceholderText(i18n(QStringLiteral("用户名")));
    m_password->setPlaceholderText(i18n(QStringLiteral("密码")));
    m_name->setPlaceholderText(i18n(QStringLiteral("名称(可选)")));
    m_authChooser->setPlaceholderText(i18n(QStringLiteral("认证方式")));
    m_groupChooser->setPlaceholderText(i18n(QStringLiteral("所属分组")));
    m_jumpChooser->setPlaceholderText(i18n(QStringLiteral("跳板机")));
    if (m_jumpChooser->count() > 0)
        m_jumpChooser->setItemText(0, i18n(QStringLiteral("不使用跳板机")));
    m_port->setPlaceholderText(i18n(QStringLiteral("端口")));
    m_remark->setPlaceholderText(i18n(QStringLiteral("主机备注(可选)")));
    m_environment->setPlaceholderText(i18n(QStringLiteral("环境变量 A=1; B=2(可选)")));
    m_environment->setToolTip(
        i18n(QStringLiteral("登录时发送给服务器，服务器的 AcceptEnv 决定接受哪些")));
    m_startupCommand->setPlaceholderText(i18n(QStringLiteral("启动命令(可选)")));
    m_keepSecretLocal->setText(i18n(QStringLiteral("密码仅保存在此电脑")));
    m_keepSecretLocal->setToolTip(i18n(
        QStringLiteral("云同步时不上传此主机的密码；其他电脑保留自己的密码，没有时在登录时询问")));
    m_connect->setText(i18n(QStringLiteral("连接")));
    m_connectAndSave->setText(i18n(QStringLiteral("连接并保存")));
    // The state holds the label untranslated; it is translated each time it is shown, so a change
    // of language needs no change of state.
    m_sync->setText(i18n(m_state->syncLabel()));
    m_save->setText(i18n(QStringLiteral("保存")));
    m_quitEdit->setText(i18n(QStringLiteral("退出编辑")));
    if (m_groupChooser->count() > 0)
        m_groupChooser->setItemText(0, i18n(QStringLiteral("未分组")));
    updateKeyButton();
    updateTunnelsButton();
}

// Counts the parsed port forwards plus one each for agent and X11 forwarding. Two forwards with
// agent forwarding on and X11 off give 3, shown in brackets after the text; at 0 the number is
// left out.
void HostForm::updateTunnelsButton()
{
    const HostTunnels &tunnels = m_state->tunnels();
    const int count = int(PortForwardRule::parseList(tunnels.forwards).size()) +
                      (tunnels.agentForwarding ? 1 : 0) + (tunnels.x11Forwarding ? 1 : 0);
    m_tunnels->setText(count == 0 ? i18n(QStringLiteral("隧道与转发"))
                                  : i18n(QStringLiteral("隧道与转发 (%1)")).arg(count));
}

void HostForm::openTunnels()
{
    // The editor starts from the current tunnels and touches the state only through applied, so
    // closing it without applying changes nothing here.
    auto *editor = new HostTunnelsEditor(m_state->tunnels());
    connect(editor, &HostTunnelsEditor::applied, this, [this, editor](const HostTunnels &tunnels) {
        // Stored before the overlay closes, since the tunnels arrive by reference from the editor.
        // The state's signal then updates the button's count.
        m_state->setTunnels(tunnels);
        closeOwnOverlay(editor);
    });
    showOverlay(this, editor, 400, true, 460);
}

void HostForm::onAddressChanged(const QString &text)
{
    // For a new host the further fields come and go with the address: typing the first character
    // shows them, emptying the field hides them. During an edit they stay as they are, so clearing
    // the address to type another does not fold the form.
    if (!m_state->isEdit())
        m_state->setShowMore(!text.isEmpty());
    // Called even when showMore did not change, because the key button also depends on whether the
    // address is empty.
    updateVisibility();
}

void HostForm::onReturnPressed()
{
    // While a host is being edited the form offers no connecting: Enter
    // saves the edit instead of creating a new host.
    if (m_state->isEdit())
        m_logic->saveEdit();
    else
        m_logic->addTerm(true);
}

void HostForm::openKeyList()
{
    // Nothing is handed back here. A chosen key arrives through the state's keyUuidChanged, which
    // renames the button.
    showOverlay(this, new SecureListPage, 400, true, 350);
}

// Clearing the chooser drops its selection but not the choice in the state, from which
// selectGroup() restores it. "Ungrouped" must stay the first entry, since selectGroup() and
// retranslate() address it as index 0.
void HostForm::rebuildGroups()
{
    m_groupChooser->clear();
    // A non-null empty text: the item data of "ungrouped" must read back as
    // a choice, not as no data.
    m_groupChooser->addItem(i18n(QStringLiteral("未分组")), QStringLiteral(""));
    m_hasGroups = false;
    if (HostStorage *storage = m_logic->hostStorage()) {
        for (const GroupPtr &group : storage->allGroups()) {
            m_groupChooser->addItem(group->name, group->uuid);
            m_hasGroups = true;
        }
    }
    selectGroup();
    updateVisibility();
}

// The "none" entry is always added first, so a count above 1 means there is a host to go through;
// updateVisibility() relies on that.
void HostForm::rebuildJumpHosts()
{
    m_jumpChooser->clear();
    m_jumpChooser->addItem(i18n(QStringLiteral("不使用跳板机")), QString());
    // A host does not go through itself.
    const QString editing = m_logic->editingUuid();
    if (HostStorage *storage = m_logic->hostStorage()) {
        for (const SSHAccountPtr &host : storage->hosts()) {
            if (host && host->uuid != editing)
                m_jumpChooser->addItem(JumpRoute::displayName(*host), host->uuid);
        }
    }
    selectJumpHost();
    updateVisibility();
}

void HostForm::selectJumpHost()
{
    // None chosen shows the placeholder; a jump host deleted meanwhile too.
    const QString uuid = m_state->jumpHost();
    // findData() gives -1 for a uuid that is not in the list, the same index as for no choice. The
    // "none" entry at index 0 is never selected from here.
    m_jumpChooser->setCurrentIndex(uuid.isEmpty() ? -1 : m_jumpChooser->findData(uuid));
}

void HostForm::selectAuthLabel()
{
    // A text that matches no label, including an empty one, gives -1 and shows the placeholder.
    // Only the chooser is changed, not the state's authType.
    m_authChooser->setCurrentIndex(authLabels().indexOf(m_state->authLabelController->text()));
}

// Three cases are kept apart: no choice made yet gives -1 and the placeholder, an empty uuid gives
// 0 for "ungrouped", and any other uuid is looked up. A group that no longer exists is not found
// and shows the placeholder again.
void HostForm::selectGroup()
{
    const std::optional<QString> &choice = m_state->groupChoice();
    int index = -1;
    if (choice && choice->isEmpty())
        index = 0;
    else if (choice)
        index = m_groupChooser->findData(*choice);
    m_groupChooser->setCurrentIndex(index);
}

void HostForm::updateKeyButton()
{
    // An empty uuid or a missing storage skips the lookup, and the button then invites the user to
    // choose a key.
    HostStorage *storage = m_logic->hostStorage();
    const SecureItemPtr key = m_state->keyUuid().isEmpty() || !storage
                                  ? nullptr
                                  : storage->getSecureOneByUID(m_state->keyUuid());
    // A chosen key that was deleted meanwhile reads as no key.
    m_keyButton->setText(key ? key->name : i18n(QStringLiteral("选择密钥")));
}

// Works out the visibility of all fields from the state and can be called at any time and
// repeatedly. It also moves the focus, but only on the call that makes the user name appear.
void HostForm::updateVisibility()
{
    const bool more = m_state->showMore();
    const bool edit = m_state->isEdit();
    const int auth = m_state->authType();
    const bool hasGroups = m_hasGroups;
    // Read before setVisible() below changes it. isHidden() looks at the field's own flag, so a
    // hidden parent, such as a page that is not shown, does not count as the field being hidden.
    const bool usernameWasHidden = m_username->isHidden();

    m_username->setVisible(more);
    // The key button needs only an address, not showMore. With authType 1 and an address the slot
    // and the button are shown even while the other fields are folded away; with authType 2 and
    // showMore on, the slot is shown with both of its widgets hidden.
    const bool showKey = auth == 1 && !m_state->hostController->text().isEmpty();
    m_credentialSlot->setVisible(more || showKey);
    m_password->setVisible(more && auth == 0);
    m_keyButton->setVisible(showKey);
    m_name->setVisible(more);
    m_authChooser->setVisible(more);
    m_groupChooser->setVisible(more && hasGroups);
    // With no other host saved the count is 1, just the "none" entry, and the chooser stays
    // hidden; one other host makes it 2.
    m_jumpChooser->setVisible(more && m_jumpChooser->count() > 1);
    m_logChooser->setVisible(more);
    m_port->setVisible(more);
    m_remark->setVisible(more);
    m_environment->setVisible(more);
    m_startupCommand->setVisible(more);
    m_tunnels->setVisible(more);
    m_keepSecretLocal->setVisible(more);
    // These buttons depend on the mode alone, so connecting and syncing are offered even before an
    // address is typed.
    m_connect->setVisible(!edit);
    m_connectAndSave->setVisible(!edit);
    m_sync->setVisible(!edit);
    m_save->setVisible(edit);
    m_quitEdit->setVisible(edit);

    // The user name takes the focus when it appears, unless the user is
    // typing in another field of the form (the address, usually).
    if (usernameWasHidden && more) {
        // While the address is being typed, the focus is inside the form and stays there. With the
        // focus outside the form, or nowhere, the user name takes it.
        QWidget *focused = QApplication::focusWidget();
        if (!focused || !isAncestorOf(focused))
            m_username->setFocus(Qt::OtherFocusReason);
    }
}
