#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>
#include <QString>

// One keyword-highlighting rule: text (or a regular expression) that is
// coloured wherever a terminal draws it. Rules only change how text looks;
// what programs print and read stays as it is.
struct HighlightRule
{
    QString pattern;
    bool regex = false;
    bool caseSensitive = false;
    QColor color = QColor(0xFF, 0x55, 0x55);
    bool bold = false;
    // uuid of the host group it applies to; empty: every terminal.
    QString group;
    bool enabled = true;

    // Stored under this key of the settings map, as a JSON array.
    static constexpr const char *ConfigKey = "highlightRules";

    static QList<HighlightRule> fromJson(const QJsonArray &array);
    static QJsonArray toJson(const QList<HighlightRule> &rules);
    // Offered before the user made any: useful, and off until enabled.
    static QList<HighlightRule> defaults();

    // Whether the rule applies to a host of this group ("" for ungrouped).
    bool appliesTo(const QString &hostGroup) const { return group.isEmpty() || group == hostGroup; }
    bool operator==(const HighlightRule &) const = default;
};
