#pragma once

#include <QColor>
#include <QFont>
#include <Qsci/qscilexercustom.h>

// Colours a command statement: Bash syntax (comments, quoted strings,
// variables, numbers, operators, reserved words) and, on top of it, the
// command words and placeholder punctuation of the snippet editors in their
// own colours. The whole text is restyled on every request: statements are a
// few lines, and a quote opened far above changes everything below it.
class CommandLexer : public QsciLexerCustom
{
    Q_OBJECT
public:
    enum Style
    {
        Default = 0,
        Comment,
        Number,
        Keyword, // Bash reserved words
        DoubleQuoted,
        SingleQuoted,
        Operator,
        Variable,
        Backticks,
        SearchWord,      // grep, rm, mv
        ListWord,        // ls
        FolderWord,      // cd, pwd, mkdir, chmod, chown
        ShowWord,        // echo, cat, nano, vi
        PlaceholderMark, // "{[", "}]", "$", and every whole "{[$name]}"
        SsbMark,         // "(ssb:)"
        StyleCount
    };

    explicit CommandLexer(QObject *parent = nullptr);

    const char *language() const override;
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
    void styleText(int start, int end) override;

    // The colour behind the editor: Scintilla paints opaque, so "transparent"
    // means painting what lies behind.
    void setBackdrop(const QColor &colour);
    // 0 keeps the editor's default size.
    void setPointSize(qreal points);

    // The style of each byte of utf8 (Scintilla positions count UTF-8 bytes).
    static QList<int> styleBytes(const QByteArray &utf8);

private:
    QColor m_backdrop;
    qreal m_pointSize = 0;
};
