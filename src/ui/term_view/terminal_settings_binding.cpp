/*
 * Applies the stored settings to one terminal: highlighting rules, copy on select and scroll-back
 * length. One lambda reads them from the host storage and pushes them to the terminal; it runs
 * once at attach time and again on each configsChanged. The highlighter it creates also serves as
 * the context of both connections, so they end when it is destroyed.
 */
#include "ui/term_view/terminal_settings_binding.h"

#include "core/highlight_rule.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/notice/toasts.h"
#include "ui/setting/terminal_card.h"
#include "ui/terminal/terminal_highlighter.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QJsonArray>
#include <QPointer>

void TerminalSettingsBinding::attach(TerminalWidget *terminal, SSHAccountPtr account,
                                     HostStorage *storage)
{
    if (!terminal || !storage)
        return;
    auto *highlighter = new TerminalHighlighter(terminal);
    QPointer<HostStorage> store = storage;
    // Captures the store weakly and finds the terminal through the highlighter's parent, so a run
    // never relies on a raw pointer to either.
    auto apply = [highlighter, account, store] {
        if (!store)
            return;
        // No account, or an account without a group, is matched as the empty group. The group is
        // read again on each run.
        const QString group = account ? account->group.value_or(QString()) : QString();
        QList<HighlightRule> rules;
        // A missing key yields an empty array, so no rules are set.
        for (const HighlightRule &rule : HighlightRule::fromJson(
                 store->configs().value(QLatin1String(HighlightRule::ConfigKey)).toArray())) {
            if (rule.appliesTo(group))
                rules << rule;
        }
        highlighter->setRules(rules);
        if (auto *terminal = qobject_cast<TerminalWidget *>(highlighter->parent())) {
            terminal->setCopyOnSelect(
                store->configs().value(QLatin1String(TerminalCard::CopyOnSelectKey)).toBool());
            // The length is set only if a model exists when this runs.
            if (terminal->model())
                terminal->model()->setScrollbackCapacity(TerminalCard::scrollbackLines(store));
        }
    };
    apply();
    QObject::connect(storage, &HostStorage::configsChanged, highlighter, apply);
    QObject::connect(
        highlighter, &TerminalHighlighter::ruleTooSlow, highlighter, [](const QString &pattern) {
            qCWarning(lcUi) << "highlighting rule too slow, skipped for the frame:" << pattern;
            showToastFail(i18n(QStringLiteral("高亮规则太慢")), pattern);
        });
    terminal->setHighlighter(highlighter);
}
