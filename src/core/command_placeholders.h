#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One placeholder "{[$name]}" in a command statement. Offsets count UTF-16
// code units, so they index the QString directly.
struct SpecialParam
{
    int start = 0;
    int end = 0;       // just past the closing "]}"
    QString content;   // the whole placeholder, braces included
    QString paramName; // "" for "{[$]}"

    bool operator==(const SpecialParam &) const = default;
};

// The placeholders of text in order of appearance, one per occurrence. A
// placeholder never spans a line break (\n, \r, U+2028, U+2029), and the first
// "]}" after an opening ends it.
QList<SpecialParam> extractSpecialParams(const QString &text);

// The statement with every occurrence of each placeholder's content replaced,
// in order, by the value at the same position (missing values count as "").
// Replacement is literal: neither content nor value is a pattern, and once a
// content has been replaced a later record with the same content finds nothing.
QString fillSpecialParams(const QString &statement, const QList<SpecialParam> &params,
                          const QStringList &values);

// The distinct names of params in order of first appearance: a name used
// twice is one parameter, asked for once.
QStringList specialParamNames(const QList<SpecialParam> &params);

// The statement with each placeholder of params (found in that very
// statement) replaced by the value given for its name; a name without a
// value becomes "". Each placeholder is replaced where it stands, so a value
// that itself looks like a placeholder stays as typed.
QString fillNamedParams(const QString &statement, const QList<SpecialParam> &params,
                        const QHash<QString, QString> &values);
