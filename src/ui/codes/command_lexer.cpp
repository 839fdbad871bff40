#include "ui/codes/command_lexer.h"

#include <QFontDatabase>
#include <Qsci/qsciscintilla.h>
#include <array>

namespace {

// Bash splits words at blanks and operators only: "abc-done" and "./ls" are one
// word each, and neither is a reserved or command word.
bool isWordByte(char c)
{
    // The cast matters: std::isalnum is undefined for the negative values a signed char takes
    // above 0x7F. Bytes from 0x80 up count as word bytes, so a multi-byte UTF-8 character is never
    // split between two words.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '/';
}

bool isOperatorByte(char c)
{
    // None of these is a word byte, so each one ends a word: "a=1" gives a Default word, an
    // Operator and a Number.
    return QByteArrayView("|&;<>()!{}[]=").contains(c);
}

// Compares the whole word, so "lsof" does not match "ls". Command words win over reserved words,
// and digits are tested last.
CommandLexer::Style wordStyle(QByteArrayView word)
{
    static const std::array<std::pair<QByteArrayView, CommandLexer::Style>, 13> table{{
        {"grep", CommandLexer::SearchWord},
        {"ls", CommandLexer::ListWord},
        {"cd", CommandLexer::FolderWord},
        {"pwd", CommandLexer::FolderWord},
        {"mkdir", CommandLexer::FolderWord},
        {"chmod", CommandLexer::FolderWord},
        {"chown", CommandLexer::FolderWord},
        {"rm", CommandLexer::SearchWord},
        {"mv", CommandLexer::SearchWord},
        {"echo", CommandLexer::ShowWord},
        {"cat", CommandLexer::ShowWord},
        {"nano", CommandLexer::ShowWord},
        {"vi", CommandLexer::ShowWord},
    }};
    for (const auto &[token, style] : table) {
        if (token == word)
            return style;
    }
    static const std::array<QByteArrayView, 22> reserved{
        "if",     "then",  "else",     "elif",   "fi",    "for",      "while",  "until",
        "do",     "done",  "case",     "esac",   "in",    "function", "select", "time",
        "return", "break", "continue", "export", "local", "source"};
    for (QByteArrayView r : reserved) {
        if (r == word)
            return CommandLexer::Keyword;
    }
    // An empty word starts as false and ends as Default. One byte that is no digit is enough to
    // lose Number: "404" is a Number, but "-5" and "1.5" are Default, because '-' and '.' belong
    // to the word.
    bool digits = !word.isEmpty();
    for (char c : word)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return digits ? CommandLexer::Number : CommandLexer::Default;
}

} // namespace

CommandLexer::CommandLexer(QObject *parent)
    : QsciLexerCustom(parent)
    , m_backdrop(0xFF141718)
{}

const char *CommandLexer::language() const
{
    return "Command";
}

QString CommandLexer::description(int style) const
{
    // Indexed by the Style value, so the names must stay in the order of the enum. QsciLexer takes
    // an empty description to mean that a style does not exist, which is how setPaper with -1
    // finds the styles to change.
    static const char *const names[StyleCount] = {
        "Default",      "Comment",    "Number",   "Keyword",         "DoubleQuoted",
        "SingleQuoted", "Operator",   "Variable", "Backticks",       "SearchWord",
        "ListWord",     "FolderWord", "ShowWord", "PlaceholderMark", "SsbMark"};
    return style >= 0 && style < StyleCount ? QString::fromLatin1(names[style]) : QString();
}

// Monokai's colours for the Bash part; the command words as the snippet
// editors have always shown them.
QColor CommandLexer::defaultColor(int style) const
{
    switch (style) {
    case Comment:
        return QColor(0xFF75715E);
    case Number:
        return QColor(0xFFAE81FF);
    case Keyword:
    case Operator:
        return QColor(0xFFF92672);
    case DoubleQuoted:
    case SingleQuoted:
        return QColor(0xFFE6DB74);
    case Variable:
        return QColor(0xFFFD971F);
    case Backticks:
        return QColor(0xFFA6E22E);
    case SearchWord:
        return QColor(0xFFCC7832);
    case ListWord:
    case ShowWord:
        return QColor(0xFF6897BB);
    case FolderWord:
        return QColor(0xFF4E9A06);
    case PlaceholderMark:
        return QColor(0xFFEEA84D);
    case SsbMark:
        return QColor(0xFFFF5722); // Material deep orange 500
    default:
        return QColor(0xFFF8F8F2);
    }
}

QFont CommandLexer::defaultFont(int style) const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt accepts only point sizes above 0, so 0 leaves the system's fixed font at its own size.
    if (m_pointSize > 0)
        font.setPointSizeF(m_pointSize);
    switch (style) {
    case SearchWord:
    case FolderWord:
    case ShowWord:
    case PlaceholderMark:
    case SsbMark:
        font.setBold(true);
        break;
    case ListWord:
        font.setItalic(true);
        break;
    default:
        break;
    }
    return font;
}

QColor CommandLexer::defaultPaper(int) const
{
    return m_backdrop;
}

void CommandLexer::setBackdrop(const QColor &colour)
{
    // Three places hold the paper: the member answers later defaultPaper calls, setDefaultPaper
    // covers the area without styled text, and -1 sets it for each described style.
    m_backdrop = colour;
    setDefaultPaper(colour);
    setPaper(colour, -1);
}

void CommandLexer::setPointSize(qreal points)
{
    // Stored before the loop because defaultFont reads it. Each style then gets its font anew,
    // with its bold or italic kept.
    m_pointSize = points;
    for (int style = 0; style < StyleCount; ++style)
        setFont(defaultFont(style), style);
}

QList<int> CommandLexer::styleBytes(const QByteArray &utf8)
{
    const qsizetype n = utf8.size();
    QList<int> styles(n, Default);
    auto fill = [&](qsizetype from, qsizetype to, int style) {
        for (qsizetype i = from; i < to && i < n; ++i)
            styles[i] = style;
    };
    auto closing = [&](qsizetype from, char quote, bool escapes) {
        qsizetype i = from;
        while (i < n && utf8[i] != quote)
            i += (escapes && utf8[i] == '\\') ? 2 : 1;
        return std::min(i + 1, n);
    };
    qsizetype i = 0;
    while (i < n) {
        const char c = utf8[i];
        const bool wordStart = i == 0 || !isWordByte(utf8[i - 1]);
        const QByteArrayView rest(utf8.constData() + i, n - i);
        if (c == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(utf8[i - 1])))) {
            const qsizetype eol = utf8.indexOf('\n', i);
            const qsizetype end = eol < 0 ? n : eol;
            fill(i, end, Comment);
            i = end;
        } else if (rest.startsWith("(ssb:)")) {
            fill(i, i + 6, SsbMark);
            i += 6;
        } else if (rest.startsWith("{[") || rest.startsWith("}]")) {
            fill(i, i + 2, PlaceholderMark);
            i += 2;
        } else if (c == '$') {
            styles[i] = PlaceholderMark;
            qsizetype j = i + 1;
            if (j < n && utf8[j] == '{') {
                const qsizetype end = utf8.indexOf('}', j);
                j = end < 0 ? n : end + 1;
            } else {
                while (j < n && static_cast<unsigned char>(utf8[j]) < 0x80 && isWordByte(utf8[j]))
                    ++j;
            }
            fill(i + 1, j, Variable);
            i = j;
        } else if (c == '"' || c == '\'' || c == '`') {
            const qsizetype end = closing(i + 1, c, c != '\'');
            fill(i, end, c == '"' ? DoubleQuoted : c == '\'' ? SingleQuoted : Backticks);
            i = end;
        } else if (isWordByte(c) && wordStart) {
            qsizetype j = i;
            while (j < n && isWordByte(utf8[j]))
                ++j;
            fill(i, j, wordStyle(QByteArrayView(utf8.constData() + i, j - i)));
            i = j;
        } else if (isOperatorByte(c)) {
            styles[i] = Operator;
            ++i;
        } else {
            ++i;
        }
    }
    // A placeholder is filled in before the shell sees the text, so it is
    // one whatever surrounds it: inside quotes or a comment it keeps its own
    // colour. Found as extractSpecialParams finds them: "{[$" up to the first
    // "]}" on the same line.
    for (qsizetype from = utf8.indexOf("{[$"); from >= 0; from = utf8.indexOf("{[$", from)) {
        const qsizetype close = utf8.indexOf("]}", from + 3);
        qsizetype lineEnd = from + 3;
        while (lineEnd < n && utf8[lineEnd] != '\n' && utf8[lineEnd] != '\r')
            ++lineEnd;
        if (close < 0 || close >= lineEnd) {
            from = lineEnd;
            continue;
        }
        fill(from, close + 2, PlaceholderMark);
        from = close + 2;
    }
    return styles;
}

void CommandLexer::styleText(int, int)
{
    QsciScintilla *ed = editor();
    if (!ed)
        return;
    const QByteArray utf8 = ed->text().toUtf8();
    const QList<int> styles = styleBytes(utf8);
    // The requested range is ignored and styling starts at 0, so the run lengths must add up to
    // the text's length in bytes. "ls -a" becomes a run of 2 for ListWord and a run of 3 for
    // Default.
    startStyling(0);
    qsizetype i = 0;
    while (i < styles.size()) {
        qsizetype j = i;
        while (j < styles.size() && styles[j] == styles[i])
            ++j;
        setStyling(int(j - i), styles[i]);
        i = j;
    }
}
