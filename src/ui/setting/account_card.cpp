/*
 * Shows the user's name and email beside a button that logs in or out. refresh() reads the values
 * from SettingLogic, once at the end of the constructor and again on each connected change signal,
 * so the labels are the only copy held here. A press on the account button goes to SettingLogic
 * for a logout or to MenuLogic for the login page.
 */
#include "ui/setting/account_card.h"

#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/menu/menu_logic.h"
#include "ui/notice/toasts.h"
#include "ui/setting/setting_logic.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
    return label;
}

} // namespace

AccountCard::AccountCard(SettingLogic *logic, QWidget *parent)
    : QFrame(parent)
    , m_logic(logic)
    , m_userName(new QLabel(this))
    , m_email(new QLabel(this))
    , m_accountButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("accountCard"));
    m_userName->setObjectName(QStringLiteral("accountUserName"));
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    for (QLabel *value : {m_userName, m_email})
        value->setStyleSheet(QStringLiteral("color: #8a94a3;"));
    auto *rebind = new QPushButton(i18n(QStringLiteral("换绑")), this);
    rebind->setObjectName(QStringLiteral("accountRebind"));

    // The texts of this page stay as they stand in every language.
    auto *heading = new QLabel(i18n(QStringLiteral("用户信息")), this);
    heading->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 600;"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(heading, 0, 0, 1, 2);
    grid->addWidget(caption(i18n(QStringLiteral("用户名")), this), 1, 0);
    grid->addWidget(m_userName, 2, 0);
    // Spans rows 1 and 2, so the button is centred beside both the caption and the name; the
    // rebind button does the same in rows 3 and 4.
    grid->addWidget(m_accountButton, 1, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(caption(i18n(QStringLiteral("邮箱")), this), 3, 0);
    grid->addWidget(m_email, 4, 0);
    grid->addWidget(rebind, 3, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    // The text column takes the spare width, which keeps the buttons at the right edge.
    grid->setColumnStretch(0, 1);

    connect(m_accountButton, &QPushButton::clicked, this, &AccountCard::accountButtonPressed);
    // Nothing is changed here: the toast only points to the website. Its address goes in as the
    // message, so the toast's limit of 50 code units applies to it.
    connect(rebind, &QPushButton::clicked, this, [] {
        showToastSuccess(i18n(QStringLiteral("请前往官网换绑")), BuildSettings::websiteUrl());
    });
    connect(m_logic, &SettingLogic::userNameChanged, this, &AccountCard::refresh);
    connect(m_logic, &SettingLogic::emailChanged, this, &AccountCard::refresh);
    // The button's text depends on the login state, which the name and email signals need not
    // cover. Without a storage, those two signals are all that refresh the card.
    if (HostStorage *storage = m_logic->hostStorage())
        connect(storage, &HostStorage::configsChanged, this, &AccountCard::refresh);
    refresh();
}

void AccountCard::refresh()
{
    m_userName->setText(m_logic->userName());
    m_email->setText(m_logic->email());
    m_accountButton->setText(m_logic->isLogin() ? i18n(QStringLiteral("退出登录"))
                                                : i18n(QStringLiteral("登录")));
}

void AccountCard::accountButtonPressed()
{
    // Asked afresh at each press, so the action follows the current login state and not the text
    // last put on the button.
    if (m_logic->isLogin()) {
        m_logic->askLogout(window());
        return;
    }
    if (auto *menu = findController<MenuLogic>())
        menu->showLogin();
}
