#include "ui/codes/codes_page.h"

#include "ui/common/page_heading.h"

#include <QVBoxLayout>

CodesPage::CodesPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("codesPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 44, 24, 24);
    layout->addWidget(new PageHeading(QStringLiteral("快捷命令"), this));
    layout->addStretch();
}
