#include "ui/setting/highlight_card.h"

#include "core/controller_registry.h"
#include "core/highlight_rule.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/setting/highlight_rules_dialog.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

HighlightCard::HighlightCard(QWidget *parent)
    : SettingCard(QStringLiteral("关键字高亮"), parent)
{
    setObjectName(QStringLiteral("highlightCard"));
    auto *edit = new QPushButton(i18n(QStringLiteral("编辑规则")), this);
    edit->setObjectName(QStringLiteral("highlightEditButton"));
    m_summary = addRow(i18n(QStringLiteral("为终端里的文字着色")), QStringLiteral(" "), {edit});
    connect(edit, &QPushButton::clicked, this, [this] {
        auto *dialog = new HighlightRulesDialog(findController<HostStorage>(), window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    if (auto *storage = findController<HostStorage>())
        connect(storage, &HostStorage::configsChanged, this, &HighlightCard::updateSummary);
    updateSummary();
}

void HighlightCard::updateSummary()
{
    if (!m_summary)
        return;
    const HostStorage *storage = findController<HostStorage>();
    int on = 0;
    if (storage) {
        for (const HighlightRule &rule : HighlightRule::fromJson(
                 storage->configs().value(QLatin1String(HighlightRule::ConfigKey)).toArray()))
            on += rule.enabled;
    }
    m_summary->setText(i18n(QStringLiteral("已启用 %1 条规则；不改变程序看到的内容")).arg(on));
}
