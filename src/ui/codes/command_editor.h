#pragma once

#include <Qsci/qsciscintilla.h>

class CommandLexer;

// The editor of a command statement, used by the command window and the
// snippets page: coloured by CommandLexer, line numbers in a right-aligned
// column, and a height that grows with the text from minLines to maxLines
// before it scrolls. Line breaks are kept as "\n", also in pasted text.
class CommandEditor : public QsciScintilla
{
    Q_OBJECT
public:
    static constexpr int minLines = 5;
    static constexpr int lineNumberWidth = 42;
    static constexpr int textMargin = 10;

    // pointSize 0 keeps the default text size.
    CommandEditor(int maxLines, qreal pointSize, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    CommandLexer *commandLexer() const { return m_lexer; }
    // The colour painted behind the text and the line numbers.
    void setBackdrop(const QColor &colour);
    // The number of lines the height is made for.
    int shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void updateHeight();

    CommandLexer *m_lexer;
    int m_maxLines;
};
