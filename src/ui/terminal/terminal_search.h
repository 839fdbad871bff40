#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

class TerminalModel;

// Finds a text or a regular expression in a terminal's whole buffer
// (scroll-back and screen), one buffer line at a time. Matches are kept by
// absolute line number (TerminalModel::firstLineNumber() counts), so they stay
// on their text while the buffer scrolls. A search stops at a time limit or
// a number of matches, whichever comes first, and says so: a pattern that
// backtracks badly must not freeze the window.
class TerminalSearch
{
public:
    struct Match
    {
        qint64 line = 0; // absolute line number
        int col = 0;     // first cell
        int cells = 0;   // cells covered
        auto operator<=>(const Match &) const = default;
    };
    struct Options
    {
        bool caseSensitive = false;
        bool regex = false;
    };

    static constexpr int MaxMatches = 10000;
    static constexpr int TimeLimitMs = 150;

    // Searches the model's buffer; an empty or invalid pattern finds nothing
    // (errorString() says why for an invalid one).
    void run(const TerminalModel &model, const QString &pattern, Options options);

    const QList<Match> &matches() const { return m_matches; }
    bool stoppedEarly() const { return m_stoppedEarly; }
    QString errorString() const { return m_error; }

    // The match to show first: the last one at or above an absolute line
    // (the bottom of the view), searching upwards as users expect.
    int indexAtOrAbove(qint64 line) const;

    // Matches on one absolute line, for painting.
    QList<Match> matchesOnLine(qint64 line) const;

private:
    QList<Match> m_matches;
    bool m_stoppedEarly = false;
    QString m_error;
};
