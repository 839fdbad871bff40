/*
 * Finds placeholders in a command statement and puts values in their place, either by position in
 * the list or by name.
 */
#include "core/command_placeholders.h"

#include <QRegularExpression>

QList<SpecialParam> extractSpecialParams(const QString &text)
{
    // The ECMAScript "." excludes exactly these four line terminators; PCRE's
    // default "." excludes only \n, so the class is spelled out.
    static const QRegularExpression pattern(
        QStringLiteral("\\{\\[\\$([^\\n\\r\\x{2028}\\x{2029}]*?)\\]\\}"));
    // For "ls {[$dir]}" this gives start 3, end 11 and paramName "dir". The lazy match ends at the
    // nearest "]}", so two placeholders on one line stay two.
    QList<SpecialParam> params;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        SpecialParam param;
        param.start = int(match.capturedStart(0));
        param.end = int(match.capturedEnd(0));
        param.content = match.captured(0);
        param.paramName = match.captured(1);
        params.append(std::move(param));
    }
    return params;
}

QString fillSpecialParams(const QString &statement, const QList<SpecialParam> &params,
                          const QStringList &values)
{
    // Searches by content, not by offset: the first replacement may shift the text and make the
    // offsets stale.
    QString text = statement;
    for (qsizetype i = 0; i < params.size(); ++i)
        text.replace(params.at(i).content, values.value(i));
    return text;
}

QStringList specialParamNames(const QList<SpecialParam> &params)
{
    QStringList names;
    for (const SpecialParam &param : params)
        if (!names.contains(param.paramName))
            names.append(param.paramName);
    return names;
}

QString fillNamedParams(const QString &statement, const QList<SpecialParam> &params,
                        const QHash<QString, QString> &values)
{
    QString text;
    qsizetype from = 0;
    for (const SpecialParam &param : params) {
        // Skips a record that overlaps one already filled, stands out of order or reaches past the
        // statement, so from only moves forward.
        if (param.start < from || param.end > statement.size())
            continue;
        text += QStringView(statement).mid(from, param.start - from);
        text += values.value(param.paramName);
        from = param.end;
    }
    text += QStringView(statement).mid(from);
    return text;
}
