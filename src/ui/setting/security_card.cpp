/*
 * Shows how the key to the local data is protected, offers the master-password actions that fit,
 * and sets the idle time before locking. refresh() works out the text and the buttons from
 * Unlock::where() each time instead of remembering the state. The password actions are coroutines
 * sharing m_busy, which is set before the first wait and cleared after the last, so one runs at a
 * time. The card may be destroyed during a wait, so they check for it before touching it again.
 */
#include "ui/setting/security_card.h"

#include "async/start_owned.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/translator.h"
#include "platform/at_rest_key_unlock.h"
#include "ui/dialogs/master_password_check.h"
#include "ui/frame/app_lock.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

using Unlock = AtRestKeyUnlock;

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    return pushButton;
}

QString stateText(Unlock::Where where)
{
    switch (where) {
    case Unlock::Where::Keyring:
        return i18n(QStringLiteral(
            "本地数据的密钥保存在系统钥匙环中。设置主密码后，每次启动还需要输入它。"));
    case Unlock::Where::KeyringAndPassword:
        return i18n(QStringLiteral(
            "本地数据的密钥保存在系统钥匙环中，并由主密码加密：每次启动都需要输入主密码。"));
    case Unlock::Where::Password:
        return i18n(QStringLiteral(
            "没有可用的系统钥匙环：本地数据的密钥由主密码保护，每次启动都需要输入主密码。"));
    // Both share the text after the switch. With no default here, a compiler can warn when a new
    // place is added without a text.
    case Unlock::Where::KeyFile:
    case Unlock::Where::None:
        break;
    }
    return i18n(QStringLiteral("本地数据的密钥保存在数据文件夹中的文件里（测试用的数据文件夹）。"));
}

} // namespace

SecurityCard::SecurityCard(QWidget *parent)
    : SettingCard(i18n(QStringLiteral("安全")), parent)
{
    setObjectName(QStringLiteral("securityCard"));
    m_set = button(i18n(QStringLiteral("设置主密码")), "setMasterPassword", this);
    m_change = button(i18n(QStringLiteral("修改")), "changeMasterPassword", this);
    m_remove = button(i18n(QStringLiteral("移除")), "removeMasterPassword", this);
    // The blank is a placeholder: addRow() creates the lower label only for a non-null text, and a
    // null one would leave m_state as nullptr for the calls below. refresh() puts the real text
    // in.
    m_state =
        addRow(i18n(QStringLiteral("主密码")), QStringLiteral(" "), {m_set, m_change, m_remove});
    m_state->setObjectName(QStringLiteral("keyProtection"));
    m_state->setWordWrap(true);
    m_idle = new QSpinBox(this);
    m_idle->setObjectName(QStringLiteral("lockIdleMinutes"));
    // Up to 1440 minutes, one day. At the minimum, 0, the box shows the special text set below
    // instead of a number. The range must be set before the value, since a spin box otherwise
    // stops at 99.
    m_idle->setRange(0, 24 * 60);
    m_idle->setSuffix(i18n(QStringLiteral(" 分钟")));
    m_idle->setSpecialValueText(i18n(QStringLiteral("从不")));
    // Loaded before valueChanged is connected, so it is not saved straight back. A missing setting
    // gives 0.
    if (HostStorage *storage = findController<HostStorage>())
        m_idle->setValue(storage->configs().value(AppLock::configKey).toInt());
    addRow(i18n(QStringLiteral("空闲时锁定")),
           i18n(QStringLiteral(
               "设置了主密码时，空闲这么久后窗口锁定（也可以按 Ctrl+L）；会话在后台继续运行")),
           {m_idle});
    connect(m_idle, &QSpinBox::valueChanged, this, [this](int minutes) {
        if (HostStorage *storage = findController<HostStorage>()) {
            storage->setConfig(AppLock::configKey, minutes);
            storage->storeConfig();
        }
        // Passes the new time to the window's lock at once, so it does not wait for the setting to
        // be read again.
        if (AppLock *lock = AppLock::of(window()))
            lock->setIdleMinutes(minutes);
    });
    connect(m_set, &QPushButton::clicked, this,
            [this] { startOwned(this, setPassword(), QStringLiteral("set master password")); });
    connect(m_change, &QPushButton::clicked, this, [this] {
        startOwned(this, changePassword(), QStringLiteral("change master password"));
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        startOwned(this, removePassword(), QStringLiteral("remove master password"));
    });
    refresh();
}

void SecurityCard::refresh()
{
    const Unlock::Where where = Unlock::where(BuildSettings::dataDir());
    m_state->setText(stateText(where));
    // Keyring shows only the set button, KeyringAndPassword shows change and remove, Password
    // shows only change, and KeyFile or None shows none of them.
    const bool protectedKey = where != Unlock::Where::KeyFile && where != Unlock::Where::None;
    const bool hasPassword =
        where == Unlock::Where::Password || where == Unlock::Where::KeyringAndPassword;
    m_set->setVisible(protectedKey && !hasPassword);
    m_change->setVisible(hasPassword);
    // Without a keyring the password is all that keeps the key.
    m_remove->setVisible(where == Unlock::Where::KeyringAndPassword);
    m_set->setEnabled(!m_busy);
    m_change->setEnabled(!m_busy);
    m_remove->setEnabled(!m_busy);
}

void SecurityCard::busy(bool on)
{
    // refresh() also reads again where the key is kept, so clearing the flag after an action shows
    // its outcome as well as enabling the buttons.
    m_busy = on;
    refresh();
}

QCoro::Task<> SecurityCard::setPassword()
{
    // Tested and set with no wait in between, so a second click cannot start another action
    // alongside this one.
    if (m_busy)
        co_return;
    // Taken before the first wait; afterwards it is the only way to tell whether the members may
    // still be used.
    QPointer<SecurityCard> self(this);
    busy(true);
    std::optional<QString> password = co_await MasterPasswordCheck::askNew(window());
    QString error;
    // Needs nothing from the card, so a password already entered is still applied if the card goes
    // away meanwhile.
    if (password)
        error = co_await Unlock::setMasterPassword(BuildSettings::dataDir(), std::move(*password));
    if (!self)
        co_return;
    // Comes before the test for a password, so that giving up at the prompt also enables the
    // buttons again.
    busy(false);
    if (!password)
        co_return;
    if (error.isEmpty())
        Notices::showToastSuccess(i18n(QStringLiteral("主密码已设置")),
                                  i18n(QStringLiteral("下次启动时需要输入主密码")));
    else
        Notices::showToastFail(i18n(QStringLiteral("主密码未设置")), i18n(error));
}

QCoro::Task<> SecurityCard::changePassword()
{
    if (m_busy)
        co_return;
    QPointer<SecurityCard> self(this);
    busy(true);
    const QString folder = BuildSettings::dataDir();
    const bool confirmed = co_await MasterPasswordCheck::confirm(window(), folder);
    std::optional<QString> password;
    // window() needs a living card, hence the check between the two prompts. The password stays
    // unset both when the confirmation fails and when the second prompt gives none, so one test
    // below ends either case without a message.
    if (confirmed && self)
        password = co_await MasterPasswordCheck::askNew(window());
    QString error;
    if (password)
        error = co_await Unlock::setMasterPassword(folder, std::move(*password));
    if (!self)
        co_return;
    busy(false);
    if (!password)
        co_return;
    if (error.isEmpty())
        Notices::showToastSuccess(i18n(QStringLiteral("主密码已修改")), QString());
    else
        Notices::showToastFail(i18n(QStringLiteral("主密码未修改")), i18n(error));
}

QCoro::Task<> SecurityCard::removePassword()
{
    if (m_busy)
        co_return;
    QPointer<SecurityCard> self(this);
    busy(true);
    const QString folder = BuildSettings::dataDir();
    const bool confirmed = co_await MasterPasswordCheck::confirm(window(), folder);
    QString error;
    // Unlike changePassword(), there is no second prompt and so no use of the card before the
    // check below.
    if (confirmed)
        error = co_await Unlock::removeMasterPassword(folder);
    if (!self)
        co_return;
    busy(false);
    if (!confirmed)
        co_return;
    // An empty error means success. The text can say the key remains in the keyring because the
    // remove button is shown only for KeyringAndPassword.
    if (error.isEmpty())
        Notices::showToastSuccess(i18n(QStringLiteral("主密码已移除")),
                                  i18n(QStringLiteral("本地数据的密钥仍保存在系统钥匙环中")));
    else
        Notices::showToastFail(i18n(QStringLiteral("主密码未移除")), i18n(error));
}
