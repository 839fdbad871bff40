/*
 * Finds placeholders with one regular expression and fills them by plain text replacement, pairing
 * records and values by index.
 */
#include "core/command_placeholders.h"

#include <QRegularExpression>

QList<SpecialParam> extractSpecialParams(const QString &text)
{
    // The ECMAScript "." excludes exactly these four line terminators; PCRE's
    // default "." excludes only \n, so the class is spelled out.
    static const QRegularExpression pattern(
        QStringLiteral("\\{\\[\\$([^\\n\\r\\x{2028}\\x{2029}]*?)\\]\\}"));
    QList<SpecialParam> params;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        SpecialParam param;
        // For "ls {[$dir]}" start is 3, end is 11, content is "{[$dir]}" and paramName is "dir".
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
    QString text = statement;
    // Two records for "{[$a]}" with the values "1" and "2" turn "{[$a]} {[$a]}" into "1 1": the
    // first pass replaces both occurrences.
    for (qsizetype i = 0; i < params.size(); ++i)
        text.replace(params.at(i).content, values.value(i));
    return text;
}
