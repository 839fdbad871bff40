/*
 * Checks the command editor and its lexer from outside: text goes in by call, input method or
 * paste, and the tests read back the style Scintilla gave it, the editor's height and scroll bar,
 * or the text itself. Each test builds its own editor, so apart from the clipboard nothing passes
 * from one to the next. The editor's first argument is the largest number of lines it grows to;
 * the second is read back in one test as the font's point size. Functions ending in _data supply
 * the rows for the test of the same name.
 */
#include "ui/codes/command_editor.h"
#include "ui/codes/command_lexer.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>

namespace {

// The style Scintilla holds at the first byte of needle's first occurrence.
int styleOf(CommandEditor &editor, const QString &needle)
{
    // Scintilla counts positions in bytes, so the search runs over UTF-8. In "# 注释\nls" the word
    // "ls" is at character 5 but at byte 9, as each Chinese character takes three bytes.
    const QByteArray utf8 = editor.text().toUtf8();
    const qsizetype at = utf8.indexOf(needle.toUtf8());
    // The token has to occur in the text, and its first occurrence is the one looked at, so a row
    // must not use a token that also appears earlier with another style.
    Q_ASSERT(at >= 0);
    // Styling is done when Scintilla needs it; ask for the whole text.
    editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, long(-1));
    // The result is the lexer's style number; colours() turns it into a colour and a font.
    return int(
        editor.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(at)));
}

} // namespace

class TestCommandEditor : public QObject
{
    Q_OBJECT
private slots:
    void colours_data()
    {
        // Colours are written as 0xAARRGGBB. Some kinds of word share a colour, so weight and
        // slant are checked too: "ls" and "cat" are the same blue, but one is italic and the other
        // bold.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token");
        QTest::addColumn<uint>("colour");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::newRow("plain") << "foo bar"
                               << "bar" << 0xFFF8F8F2u << false << false;
        QTest::newRow("grep") << "ps | grep ssh"
                              << "grep" << 0xFFCC7832u << true << false;
        QTest::newRow("ls") << "ls -la"
                            << "ls" << 0xFF6897BBu << false << true;
        QTest::newRow("mkdir") << "mkdir x"
                               << "mkdir" << 0xFF4E9A06u << true << false;
        // The command stands after a semicolon here, so being recognised does not depend on being
        // the first word.
        QTest::newRow("chown") << "a; chown u x"
                               << "chown" << 0xFF4E9A06u << true << false;
        QTest::newRow("rm") << "rm -f x"
                            << "rm" << 0xFFCC7832u << true << false;
        QTest::newRow("mv") << "mv a b"
                            << "mv" << 0xFFCC7832u << true << false;
        QTest::newRow("cat") << "cat f"
                             << "cat" << 0xFF6897BBu << true << false;
        QTest::newRow("placeholder opening") << "mkdir {[$d]}"
                                             << "{[" << 0xFFEEA84Du << true << false;
        QTest::newRow("dollar") << "echo $HOME"
                                << "$" << 0xFFEEA84Du << true << false;
        // The reversed pair "}]" is coloured even without an opening before it.
        QTest::newRow("closing pair") << "x }] y"
                                      << "}]" << 0xFFEEA84Du << true << false;
        // A placeholder is coloured as one, inside quotes and comments too.
        QTest::newRow("placeholder name") << "ls {[$dir]}"
                                          << "dir" << 0xFFEEA84Du << true << false;
        QTest::newRow("placeholder inside double quotes") << "echo \"{[$name]}\""
                                                          << "name" << 0xFFEEA84Du << true << false;
        QTest::newRow("placeholder closing inside double quotes")
            << "echo \"x {[$name]} y\""
            << "]}" << 0xFFEEA84Du << true << false;
        QTest::newRow("placeholder inside single quotes")
            << "echo '{[$新文件夹]}'"
            << "新文件夹" << 0xFFEEA84Du << true << false;
        QTest::newRow("placeholder inside a comment") << "# mkdir {[$d]}"
                                                      << "{[" << 0xFFEEA84Du << true << false;
        // After the placeholder closes, the rest is quoted text again: "rm" gets the colour of the
        // string and not that of the command.
        QTest::newRow("quote after a placeholder in quotes")
            << "echo \"{[$a]} rm\""
            << "rm" << 0xFFE6DB74u << false << false;
        // The line break ends the search for a closing pair, so this is no placeholder. The
        // quotation does go on over the break, and "b" has its colour.
        QTest::newRow("no placeholder across lines") << "echo \"{[$a\nb]}\""
                                                     << "b" << 0xFFE6DB74u << false << false;
        QTest::newRow("ssb") << "echo (ssb:)"
                             << "(ssb:)" << 0xFFFF5722u << true << false;
        // Whole words only: a table word inside a longer word stays plain.
        QTest::newRow("inside a word") << "lsblk"
                                       << "lsblk" << 0xFFF8F8F2u << false << false;
        QTest::newRow("prefix of a word") << "catalog"
                                          << "catalog" << 0xFFF8F8F2u << false << false;
        // A hyphen counts as part of the word, so "done" is no word of its own here.
        QTest::newRow("reserved word inside a word") << "echo abc-done"
                                                     << "done" << 0xFFF8F8F2u << false << false;
        QTest::newRow("path ending in a table word") << "./ls"
                                                     << "ls" << 0xFFF8F8F2u << false << false;
        QTest::newRow("comment") << "# ls here"
                                 << "ls" << 0xFF75715Eu << false << false;
        QTest::newRow("quoted") << "echo 'rm x'"
                                << "rm" << 0xFFE6DB74u << false << false;
        QTest::newRow("after chinese") << "# 注释\nls"
                                       << "ls" << 0xFF6897BBu << false << true;
    }
    void colours()
    {
        QFETCH(QString, text);
        QFETCH(QString, token);
        QFETCH(uint, colour);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        CommandEditor editor(10, 14);
        editor.setText(text);
        const int style = styleOf(editor, token);
        // Compares what the style looks like and not its number, so the rows need not know the
        // lexer's numbering.
        QCOMPARE(editor.commandLexer()->color(style).rgba(), colour);
        QCOMPARE(editor.commandLexer()->font(style).bold(), bold);
        QCOMPARE(editor.commandLexer()->font(style).italic(), italic);
    }

    void backdropAndNumbers()
    {
        CommandEditor editor(10, 14);
        editor.setBackdrop(QColor(0xFF202124));
        // The backdrop has to reach the lexer's paper too, since Scintilla paints the background
        // behind text from its style.
        QCOMPARE(editor.commandLexer()->paper(CommandLexer::Default).rgba(), 0xFF202124u);
        QCOMPARE(editor.marginWidth(0), CommandEditor::lineNumberWidth);
        QCOMPARE(editor.marginType(0), QsciScintilla::NumberMargin);
        QCOMPARE(editor.commandLexer()->font(CommandLexer::Default).pointSizeF(), 14.0);
    }

    void growsThenScrolls_data()
    {
        // The height follows the number of lines, but never below five or above maxLines: 1 line
        // shows 5, 12 lines show 10 when the limit is 10 and all 12 when it is 15.
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("shown");
        QTest::newRow("one line shows five") << 10 << 1 << 5;
        QTest::newRow("seven") << 10 << 7 << 7;
        QTest::newRow("window stops at ten") << 10 << 12 << 10;
        QTest::newRow("page goes on to fifteen") << 15 << 12 << 12;
        QTest::newRow("page stops at fifteen") << 15 << 40 << 15;
    }
    void growsThenScrolls()
    {
        QFETCH(int, maxLines);
        QFETCH(int, lineCount);
        QFETCH(int, shown);
        CommandEditor editor(maxLines, 0);
        editor.resize(400, 100);
        editor.show();
        QStringList lines;
        for (int i = 0; i < lineCount; ++i)
            lines << QStringLiteral("echo %1").arg(i);
        // Joined without a final line break, which would add an empty line and make the count one
        // too many.
        editor.setText(lines.join(QLatin1Char('\n')));
        QCOMPARE(editor.shownLines(), shown);
        const int lineHeight = editor.textHeight(0);
        QVERIFY(editor.height() >= shown * lineHeight);
        QVERIFY(editor.height() < (shown + 1) * lineHeight);
        // The scroll bar is switched off exactly while all lines fit: 12 lines keep it off with a
        // limit of 15, but not with 10.
        QCOMPARE(editor.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff, lineCount <= maxLines);
    }

    // What an input method sends for Chinese: a preedit string, then the commit.
    void inputMethodCommit()
    {
        CommandEditor editor(10, 14);
        editor.show();
        editor.setFocus();
        QVERIFY(editor.testAttribute(Qt::WA_InputMethodEnabled));
        editor.setText(QStringLiteral("mkdir "));
        // Puts the cursor after the blank of "mkdir ", where the committed text is to be inserted.
        editor.setCursorPosition(0, 6);
        QInputMethodEvent preedit(QStringLiteral("xin"), {});
        QApplication::sendEvent(&editor, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("新文件夹"));
        QApplication::sendEvent(&editor, &commit);
        // The preedit "xin" must be gone: it was a preview, and the commit takes its place.
        QCOMPARE(editor.text(), QStringLiteral("mkdir 新文件夹"));
    }

    void pasteKeepsLines_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("expected");
        // The final line break is kept, so this text counts as three lines, the last one empty.
        QTest::newRow("LF") << "cd /tmp\nls -la\n"
                            << "cd /tmp\nls -la\n";
        QTest::newRow("CR LF") << "cd /tmp\r\nls -la"
                               << "cd /tmp\nls -la";
    }
    void pasteKeepsLines()
    {
        QFETCH(QString, clip);
        QFETCH(QString, expected);
        CommandEditor editor(10, 14);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setFocus();
        QApplication::clipboard()->setText(clip);
        // On some platforms the clipboard is handed over through the window system, so the paste
        // waits until the text can be read back.
        QTRY_COMPARE(QApplication::clipboard()->text(), clip);
        QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editor.text(), expected);
        // The line count shows that the breaks are real ones to Scintilla: "cd /tmp\nls -la" has
        // one break and so two lines.
        QCOMPARE(editor.lines(), int(expected.count(QLatin1Char('\n'))) + 1);
    }
};

QTEST_MAIN(TestCommandEditor)
#include "tst_command_editor.moc"
