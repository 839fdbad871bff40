/*
 * Converts highlighting rules to and from a JSON array and supplies the starter set.
 */
#include "core/highlight_rule.h"

#include <QJsonObject>

QList<HighlightRule> HighlightRule::fromJson(const QJsonArray &array)
{
    QList<HighlightRule> rules;
    for (const QJsonValue &value : array) {
        const QJsonObject o = value.toObject();
        HighlightRule rule;
        rule.pattern = o.value(QStringLiteral("pattern")).toString();
        // An element that is not an object becomes an empty one here and is dropped too, as it has
        // no pattern.
        if (rule.pattern.isEmpty())
            continue;
        rule.regex = o.value(QStringLiteral("regex")).toBool();
        rule.caseSensitive = o.value(QStringLiteral("caseSensitive")).toBool();
        const QColor color(o.value(QStringLiteral("color")).toString());
        // A missing or unparsable colour leaves the rule's default in place.
        if (color.isValid())
            rule.color = color;
        rule.bold = o.value(QStringLiteral("bold")).toBool();
        rule.group = o.value(QStringLiteral("group")).toString();
        // A missing "enabled" counts as on, unlike the other switches.
        rule.enabled = o.value(QStringLiteral("enabled")).toBool(true);
        rules << rule;
    }
    return rules;
}

QJsonArray HighlightRule::toJson(const QList<HighlightRule> &rules)
{
    QJsonArray array;
    for (const HighlightRule &rule : rules) {
        // QColor::name() writes "#rrggbb", so an alpha value is not stored.
        QJsonObject o{{QStringLiteral("pattern"), rule.pattern},
                      {QStringLiteral("regex"), rule.regex},
                      {QStringLiteral("caseSensitive"), rule.caseSensitive},
                      {QStringLiteral("color"), rule.color.name()},
                      {QStringLiteral("bold"), rule.bold},
                      {QStringLiteral("enabled"), rule.enabled}};
        // Left out when empty; fromJson reads the missing key back as an empty group, meaning
        // every terminal.
        if (!rule.group.isEmpty())
            o.insert(QStringLiteral("group"), rule.group);
        array.append(o);
    }
    return array;
}

QList<HighlightRule> HighlightRule::defaults()
{
    auto rule = [](const char *pattern, bool regex, QColor color, bool bold) {
        HighlightRule r;
        r.pattern = QString::fromLatin1(pattern);
        r.regex = regex;
        r.color = color;
        r.bold = bold;
        r.enabled = false;
        return r;
    };
    return {
        rule(R"(\b(error|errors|failed|failure|fatal|critical)\b)", true, QColor(0xFF, 0x55, 0x55),
             true),
        rule(R"(\b(warn|warning|warnings|deprecated)\b)", true, QColor(0xF0, 0xC6, 0x74), false),
        rule(R"(\b(ok|success|succeeded|passed|done)\b)", true, QColor(0x7C, 0xD9, 0x8B), false),
        rule(R"(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b)", true,
             QColor(0x6C, 0xB6, 0xFF), false),
    };
}
