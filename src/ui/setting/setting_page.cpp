#include "ui/setting/setting_page.h"

#include "core/controller_registry.h"
#include "ui/common/page_heading.h"
#include "ui/setting/account_card.h"
#include "ui/setting/setting_logic.h"

#include <QVBoxLayout>

SettingPage::SettingPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(ControllerRegistry::instance().put(new SettingLogic))
{
    setObjectName(QStringLiteral("settingPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 44, 24, 24);
    layout->addWidget(new PageHeading(QStringLiteral("设置"), this));
    layout->addWidget(new AccountCard(m_logic, this));
    layout->addStretch();
}
