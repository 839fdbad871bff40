/*
 * Sets up a Scintilla editor whose height follows its line count. A change in the number of lines
 * runs updateHeight(), which fixes the widget to the height that sizeHint() works out from
 * shownLines().
 */
#include "ui/codes/command_editor.h"

#include "ui/codes/command_lexer.h"

#include <QScrollBar>
#include <algorithm>

// maxLines is raised to at least minLines, so 3 becomes 5; std::clamp() in shownLines() needs its
// upper bound not to be below the lower one.
CommandEditor::CommandEditor(int maxLines, qreal pointSize, QWidget *parent)
    : QsciScintilla(parent)
    , m_lexer(new CommandLexer(this))
    , m_maxLines(std::max(maxLines, minLines))
{
    setObjectName(QStringLiteral("commandEditor"));
    setUtf8(true);
    setEolMode(EolUnix);
    // Text pasted from a Windows source arrives with CR LF; the terminal must
    // get the lines as the editor shows them.
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1);
    m_lexer->setPointSize(pointSize);
    setLexer(m_lexer);
    setFrameShape(QFrame::NoFrame);
    setCaretForegroundColor(QColor(0xFFF8F8F0));
    setSelectionBackgroundColor(QColor(0xFF49483E));
    setMarginType(0, NumberMargin);
    setMarginLineNumbers(0, true);
    setMarginWidth(0, lineNumberWidth);
    setMarginWidth(1, 0);
    setMarginWidth(2, 0);
    setMarginsForegroundColor(QColor(0xFF90908A));
    // Space between the number column and the text.
    SendScintilla(SCI_SETMARGINLEFT, 0, long(textMargin));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tracking only ever widens the scroll range, so it starts at 1; from Scintilla's wide default
    // the bar would show even for short lines.
    setScrollWidthTracking(true);
    setScrollWidth(1);
    setBackdrop(QColor(0xFF141718));
    connect(this, &QsciScintilla::linesChanged, this, &CommandEditor::updateHeight);
    // The signal reports later changes only, so the first height is set here.
    updateHeight();
}

void CommandEditor::setBackdrop(const QColor &colour)
{
    m_lexer->setBackdrop(colour);
    setMarginsBackgroundColor(colour);
    setPaper(colour);
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Window, colour);
    setPalette(p);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

// With a maximum of 15, 3 lines give 5, 9 give 9 and 40 give 15.
int CommandEditor::shownLines() const
{
    return std::clamp(lines(), int(minLines), m_maxLines);
}

// Nine lines of 20 pixels without frame or scroll bar give 9 * 20 + 2 = 182. A visible horizontal
// bar adds its own height, so it does not cover the last line.
QSize CommandEditor::sizeHint() const
{
    const int lineHeight = textHeight(0);
    const int scroll = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
    return QSize(QsciScintilla::sizeHint().width(),
                 shownLines() * lineHeight + 2 * frameWidth() + scroll + 2);
}

QSize CommandEditor::minimumSizeHint() const
{
    return QSize(QsciScintilla::minimumSizeHint().width(), sizeHint().height());
}

void CommandEditor::updateHeight()
{
    setFixedHeight(sizeHint().height());
    // With a maximum of 15 the bar is off at 15 lines and allowed from 16.
    setVerticalScrollBarPolicy(lines() > m_maxLines ? Qt::ScrollBarAsNeeded
                                                    : Qt::ScrollBarAlwaysOff);
}
