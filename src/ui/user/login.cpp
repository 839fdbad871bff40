#include "ui/user/login.h"

#include "ui/common/page_heading.h"

#include <QVBoxLayout>

Login::Login(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 44, 24, 24);
    layout->addWidget(new PageHeading(QStringLiteral("登录"), this));
    layout->addStretch();
}
