#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class TerminalModel;

// A link under a cell: an OSC 8 hyperlink the program marked, or a URL
// (http, https, ftp, file, mailto) found in the line's text.
struct TerminalLink
{
    QString target;
    QString text;        // what the cells show
    int startCol = 0;    // first cell
    int endCol = 0;      // one past the last cell
    bool marked = false; // an OSC 8 hyperlink

    // A marked link whose text is not its target: the target is shown
    // before it is opened.
    bool textDiffersFromTarget() const;
};

class TerminalLinkFinder
{
public:
    static std::optional<TerminalLink> at(const TerminalModel &model, int bufferLine, int col);
    // Only these schemes are opened, whatever a program marks as a link.
    static bool openable(const QUrl &url);
};
