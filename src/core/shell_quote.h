#pragma once

#include <QString>

// Quotes a word for a POSIX shell: the whole text inside single quotes, each
// embedded quote written as '\''. Whatever the text holds ($(…), `…`, ;,
// newlines), the shell sees one literal word.
inline QString shellQuote(const QString &word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
