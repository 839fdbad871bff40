#include "ui/setting/highlight_rules_dialog.h"

#include "core/group.h"
#include "core/host_storage.h"
#include "core/translator.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QIcon swatch(const QColor &color)
{
    QPixmap pixmap(14, 14);
    pixmap.fill(color);
    return QIcon(pixmap);
}
} // namespace

HighlightRulesDialog::HighlightRulesDialog(HostStorage *storage, QWidget *parent)
    : QDialog(parent)
    , m_storage(storage)
{
    setObjectName(QStringLiteral("highlightRulesDialog"));
    setWindowTitle(i18n(QStringLiteral("关键字高亮")));
    resize(640, 380);
    const QJsonValue saved =
        storage ? storage->configs().value(QLatin1String(HighlightRule::ConfigKey)) : QJsonValue();
    m_rules =
        saved.isArray() ? HighlightRule::fromJson(saved.toArray()) : HighlightRule::defaults();

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("highlightRuleList"));
    m_add = new QPushButton(i18n(QStringLiteral("添加")), this);
    m_add->setObjectName(QStringLiteral("highlightAddButton"));
    m_remove = new QPushButton(i18n(QStringLiteral("删除")), this);
    m_remove->setObjectName(QStringLiteral("highlightRemoveButton"));
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(m_add);
    listButtons->addWidget(m_remove);
    auto *left = new QVBoxLayout;
    left->addWidget(m_list, 1);
    left->addLayout(listButtons);

    m_pattern = new QLineEdit(this);
    m_pattern->setObjectName(QStringLiteral("highlightPatternField"));
    m_regex = new QCheckBox(i18n(QStringLiteral("正则表达式")), this);
    m_case = new QCheckBox(i18n(QStringLiteral("区分大小写")), this);
    m_bold = new QCheckBox(i18n(QStringLiteral("粗体")), this);
    m_color = new QPushButton(this);
    m_color->setObjectName(QStringLiteral("highlightColorButton"));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("highlightGroupChooser"));
    m_group->addItem(i18n(QStringLiteral("所有主机")), QString());
    if (storage) {
        for (const GroupPtr &group : storage->groups())
            m_group->addItem(group->name, group->uuid);
    }
    auto *form = new QFormLayout;
    form->addRow(i18n(QStringLiteral("文字")), m_pattern);
    form->addRow(QString(), m_regex);
    form->addRow(QString(), m_case);
    form->addRow(i18n(QStringLiteral("颜色")), m_color);
    form->addRow(QString(), m_bold);
    form->addRow(i18n(QStringLiteral("分组")), m_group);

    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 2);
    columns->addLayout(form, 3);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, &HighlightRulesDialog::showRule);
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_filling)
            return;
        const int row = m_list->row(item);
        if (row >= 0 && row < m_rules.size())
            m_rules[row].enabled = item->checkState() == Qt::Checked;
    });
    for (QLineEdit *field : {m_pattern})
        connect(field, &QLineEdit::textEdited, this, &HighlightRulesDialog::takeForm);
    for (QCheckBox *box : {m_regex, m_case, m_bold})
        connect(box, &QCheckBox::toggled, this, &HighlightRulesDialog::takeForm);
    connect(m_group, &QComboBox::currentIndexChanged, this, &HighlightRulesDialog::takeForm);
    connect(m_color, &QPushButton::clicked, this, [this] {
        if (m_current < 0)
            return;
        const QColor chosen = QColorDialog::getColor(m_rules[m_current].color, this);
        if (!chosen.isValid())
            return;
        m_rules[m_current].color = chosen;
        paintColorButton();
        fillList();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        HighlightRule rule;
        rule.pattern = i18n(QStringLiteral("新规则"));
        m_rules << rule;
        fillList();
        m_list->setCurrentRow(int(m_rules.size()) - 1);
        m_pattern->setFocus();
        m_pattern->selectAll();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_current < 0)
            return;
        m_rules.removeAt(m_current);
        fillList();
        m_list->setCurrentRow(std::min(m_current, int(m_rules.size()) - 1));
    });
    fillList();
    m_list->setCurrentRow(m_rules.isEmpty() ? -1 : 0);
    showRule(m_list->currentRow());
}

void HighlightRulesDialog::fillList()
{
    m_filling = true;
    const int keep = m_list->currentRow();
    m_list->clear();
    for (const HighlightRule &rule : m_rules) {
        auto *item = new QListWidgetItem(swatch(rule.color), rule.pattern, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
    }
    if (keep >= 0 && keep < m_list->count())
        m_list->setCurrentRow(keep);
    m_filling = false;
}

void HighlightRulesDialog::showRule(int index)
{
    if (m_filling)
        return;
    m_current = index;
    const bool valid = index >= 0 && index < m_rules.size();
    for (QWidget *w : std::initializer_list<QWidget *>{m_pattern, m_regex, m_case, m_bold, m_color,
                                                       m_group, m_remove})
        w->setEnabled(valid);
    if (!valid)
        return;
    m_filling = true;
    const HighlightRule &rule = m_rules[index];
    m_pattern->setText(rule.pattern);
    m_regex->setChecked(rule.regex);
    m_case->setChecked(rule.caseSensitive);
    m_bold->setChecked(rule.bold);
    const int group = m_group->findData(rule.group);
    m_group->setCurrentIndex(group < 0 ? 0 : group);
    m_filling = false;
    paintColorButton();
}

void HighlightRulesDialog::takeForm()
{
    if (m_filling || m_current < 0 || m_current >= m_rules.size())
        return;
    HighlightRule &rule = m_rules[m_current];
    rule.pattern = m_pattern->text();
    rule.regex = m_regex->isChecked();
    rule.caseSensitive = m_case->isChecked();
    rule.bold = m_bold->isChecked();
    rule.group = m_group->currentData().toString();
    // Editing a rule means wanting it.
    rule.enabled = true;
    fillList();
}

void HighlightRulesDialog::paintColorButton()
{
    if (m_current < 0 || m_current >= m_rules.size())
        return;
    const QColor color = m_rules[m_current].color;
    m_color->setText(color.name());
    m_color->setIcon(swatch(color));
}

bool HighlightRulesDialog::save()
{
    if (!m_storage)
        return false;
    QList<HighlightRule> kept;
    for (const HighlightRule &rule : m_rules) {
        if (!rule.pattern.isEmpty())
            kept << rule;
    }
    m_storage->setConfig(QLatin1String(HighlightRule::ConfigKey), HighlightRule::toJson(kept));
    return m_storage->storeConfig();
}
