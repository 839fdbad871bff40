/*
 * Shows and edits the terminal settings kept in HostStorage. A change in the check box or the spin
 * box is stored at once, and configsChanged brings changes made elsewhere, such as in the rules
 * dialog, back through updateFromSettings. That method blocks the widgets' signals, so showing a
 * value never stores it.
 */
#include "ui/setting/terminal_card.h"

#include "core/controller_registry.h"
#include "core/highlight_rule.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/setting/highlight_rules_dialog.h"
#include "vt/terminal_model.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

TerminalCard::TerminalCard(QWidget *parent)
    : SettingCard(QStringLiteral("终端"), parent)
{
    setObjectName(QStringLiteral("terminalCard"));
    auto *edit = new QPushButton(i18n(QStringLiteral("编辑规则")), this);
    edit->setObjectName(QStringLiteral("highlightEditButton"));
    // The blank is a placeholder: updateFromSettings fills the returned label at the end of the
    // constructor.
    m_summary = addRow(i18n(QStringLiteral("关键字高亮")), QStringLiteral(" "), {edit});
    connect(edit, &QPushButton::clicked, this, [this] {
        auto *dialog = new HighlightRulesDialog(findController<HostStorage>(), window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the dialog must live on the heap, and WA_DeleteOnClose frees
        // it.
        dialog->open();
    });
    m_copyOnSelect = new QCheckBox(this);
    m_copyOnSelect->setObjectName(QStringLiteral("copyOnSelectBox"));
    addRow(i18n(QStringLiteral("选中即复制")), i18n(QStringLiteral("选中的文字同时放入剪贴板")),
           {m_copyOnSelect});
    connect(m_copyOnSelect, &QCheckBox::toggled, this, [](bool on) {
        if (auto *storage = findController<HostStorage>()) {
            storage->setConfig(QLatin1String(CopyOnSelectKey), on);
            storage->storeConfig();
        }
    });
    m_scrollback = new QSpinBox(this);
    m_scrollback->setObjectName(QStringLiteral("scrollbackBox"));
    m_scrollback->setRange(0, TerminalModel::MaxScrollback);
    m_scrollback->setSingleStep(1000);
    // Without this, typing 5000 would store 5, 50, 500 and 5000 in turn; now valueChanged waits
    // until the entry is finished.
    m_scrollback->setKeyboardTracking(false);
    addRow(i18n(QStringLiteral("回滚行数")), i18n(QStringLiteral("每个终端保留的历史行数")),
           {m_scrollback});
    connect(m_scrollback, &QSpinBox::valueChanged, this, [](int lines) {
        if (auto *storage = findController<HostStorage>()) {
            storage->setConfig(QLatin1String(ScrollbackKey), lines);
            storage->storeConfig();
        }
    });
    if (auto *storage = findController<HostStorage>())
        connect(storage, &HostStorage::configsChanged, this, &TerminalCard::updateFromSettings);
    updateFromSettings();
}

int TerminalCard::scrollbackLines(const HostStorage *storage)
{
    const QJsonValue value =
        storage ? storage->configs().value(QLatin1String(ScrollbackKey)) : QJsonValue();
    // A number is clamped, so -5 gives 0 and 0 itself stays 0. A missing store, an absent key or a
    // value of another type, such as the string "5000", gives the default.
    return value.isDouble() ? std::clamp(value.toInt(), 0, int(TerminalModel::MaxScrollback))
                            : int(TerminalModel::DefaultScrollback);
}

void TerminalCard::updateFromSettings()
{
    const HostStorage *storage = findController<HostStorage>();
    int on = 0;
    bool copy = false;
    if (storage) {
        for (const HighlightRule &rule : HighlightRule::fromJson(
                 storage->configs().value(QLatin1String(HighlightRule::ConfigKey)).toArray()))
            on += rule.enabled;
        copy = storage->configs().value(QLatin1String(CopyOnSelectKey)).toBool();
    }
    m_summary->setText(i18n(QStringLiteral("已启用 %1 条规则；不改变程序看到的内容")).arg(on));
    // Both blockers last until the method returns. Without them setChecked and setValue would emit
    // their change signals, and the handlers would write to the store in the middle of reading it.
    const QSignalBlocker quiet(m_copyOnSelect);
    m_copyOnSelect->setChecked(copy);
    const QSignalBlocker quietToo(m_scrollback);
    m_scrollback->setValue(scrollbackLines(storage));
}
