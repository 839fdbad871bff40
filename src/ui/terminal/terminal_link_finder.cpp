/*
 * Finds the link under a given cell of a buffer line. The cell's own hyperlink id is tried first;
 * if it has none, or its target is empty, the line's text is searched for URLs and the one that
 * covers the column is returned. Columns are cells, with the end excluded. The scheme check is
 * separate, so callers have to run openable themselves before they open a target.
 */
#include "ui/terminal/terminal_link_finder.h"

#include "ui/terminal/terminal_line_text.h"
#include "vt/terminal_model.h"

#include <QRegularExpression>

namespace {
// Closing brackets and sentence punctuation usually end the sentence around
// a URL, not the URL.
QString trimmedUrl(QString url)
{
    static const QString trailing = QStringLiteral(".,;:!?'\"");
    // Strips one character at a time and looks again. "x_(y))." loses the full stop, then one
    // bracket as there are two ")" to one "(", and stops at the balanced "x_(y)".
    while (!url.isEmpty()) {
        const QChar last = url.back();
        if (trailing.contains(last)) {
            url.chop(1);
        } else if (last == QLatin1Char(')') && url.count(QLatin1Char('(')) < url.count(last)) {
            url.chop(1);
        } else if (last == QLatin1Char(']') && url.count(QLatin1Char('[')) < url.count(last)) {
            url.chop(1);
        } else {
            break;
        }
    }
    return url;
}
} // namespace

bool TerminalLink::textDiffersFromTarget() const
{
    // False for a URL found in the text, as there the text is the target. Trimming ignores blank
    // cells at the ends of the link.
    return marked && text.trimmed() != target;
}

bool TerminalLinkFinder::openable(const QUrl &url)
{
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                                     QStringLiteral("ftp"), QStringLiteral("file"),
                                     QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

std::optional<TerminalLink> TerminalLinkFinder::at(const TerminalModel &model, int bufferLine,
                                                   int col)
{
    // A column past the row's cells is let through; it matches no link below and ends as nullopt.
    if (bufferLine < 0 || bufferLine >= model.lineCount() || col < 0)
        return std::nullopt;
    const TerminalRow &row = model.line(bufferLine);
    const int cells = int(row.cells.size());
    if (col < cells && row.cells[size_t(col)].link) {
        const uint16_t id = row.cells[size_t(col)].link;
        int start = col;
        int end = col + 1;
        // Widens to the neighbouring cells with the same id, within this row. A link that wraps
        // gives just the part on this line.
        while (start > 0 && row.cells[size_t(start - 1)].link == id)
            --start;
        while (end < cells && row.cells[size_t(end)].link == id)
            ++end;
        TerminalLink link;
        link.target = model.hyperlink(id);
        link.marked = true;
        link.startCol = start;
        link.endCol = end;
        for (int c = start; c < end; ++c) {
            const TerminalCell &cell = row.cells[size_t(c)];
            if (!(cell.attrs & TerminalAttr::WideRight))
                link.text += QString::fromUcs4(cell.ch ? &cell.ch : U" ", 1);
        }
        // With no target stored for the id, the search goes on to URLs in the text.
        if (!link.target.isEmpty())
            return link;
    }
    static const QRegularExpression urls(
        QStringLiteral(R"((?:https?|ftp|file)://[^\s<>"'`{}|\\^]+|mailto:[^\s<>"'`]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const TerminalLineText line = TerminalLineText::of(row);
    auto it = urls.globalMatch(line.text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        const QString url = trimmedUrl(found.captured(0));
        if (url.isEmpty())
            continue;
        // Measured with the trimmed length, so punctuation cut from the URL is not part of the
        // link's cells.
        const qsizetype endUnit = found.capturedStart() + url.size();
        const int start = line.cellOf.at(found.capturedStart());
        const int end = line.cellsUpTo(row, endUnit);
        if (col >= start && col < end)
            return TerminalLink{url, url, start, end, false};
    }
    return std::nullopt;
}
