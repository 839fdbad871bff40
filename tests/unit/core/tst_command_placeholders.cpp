/*
 * Checks finding placeholders of the form {[$name]} in command text and putting values in their
 * place. extractSpecialParams yields the list that both ways of filling work from, so its offsets
 * belong to the very statement it was given. fillSpecialParams takes one value per placeholder and
 * replaces in turn, while fillNamedParams takes a hash from name to value and leaves inserted text
 * alone. Each test method has a _data method that supplies its rows.
 */
#include "core/command_placeholders.h"

#include <QTest>

namespace {

// Builds one expected entry. start is the offset of the opening brace and end is one past the
// closing brace, so end - start is the length of content: "{[$x]}" starting at 5 ends at 11.
SpecialParam param(int start, int end, const QString &content, const QString &name)
{
    SpecialParam p;
    p.start = start;
    p.end = end;
    p.content = content;
    p.paramName = name;
    return p;
}

} // namespace

class TestCommandPlaceholders : public QObject
{
    Q_OBJECT
private slots:
    void extracts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<SpecialParam>>("expected");
        const QString folder = QStringLiteral("{[$新文件夹]}");
        QTest::newRow("none") << QStringLiteral("ls -la") << QList<SpecialParam>{};
        // "mkdir " takes 6 code units and the placeholder 3 + 4 + 2 = 9, hence 6 to 15.
        QTest::newRow("chinese name")
            << QStringLiteral("mkdir {[$新文件夹]}")
            << QList<SpecialParam>{param(6, 15, folder, QStringLiteral("新文件夹"))};
        // Each occurrence gets its own entry; equal names are not merged at this stage.
        QTest::newRow("same name twice")
            << QStringLiteral("echo {[$x]} {[$x]}")
            << QList<SpecialParam>{param(5, 11, QStringLiteral("{[$x]}"), QStringLiteral("x")),
                                   param(12, 18, QStringLiteral("{[$x]}"), QStringLiteral("x"))};
        QTest::newRow("adjacent")
            << QStringLiteral("{[$a]}{[$b]}")
            << QList<SpecialParam>{param(0, 6, QStringLiteral("{[$a]}"), QStringLiteral("a")),
                                   param(6, 12, QStringLiteral("{[$b]}"), QStringLiteral("b"))};
        // An empty name still makes a placeholder, five characters long.
        QTest::newRow("empty name")
            << QStringLiteral("{[$]}")
            << QList<SpecialParam>{param(0, 5, QStringLiteral("{[$]}"), QString())};
        // A line break inside the name means there is no placeholder at all. LF, CR and the
        // Unicode line separator count alike.
        QTest::newRow("across LF") << QStringLiteral("echo {[$a\nb]}") << QList<SpecialParam>{};
        QTest::newRow("across CR") << QStringLiteral("echo {[$a\rb]}") << QList<SpecialParam>{};
        QTest::newRow("across U+2028")
            << (QStringLiteral("echo {[$a") + QChar(0x2028) + QStringLiteral("b]}"))
            << QList<SpecialParam>{};
        // The unclosed opening on the first line must not swallow the placeholder after it. Four
        // characters and the LF come first, so that one starts at 5.
        QTest::newRow("next line still found")
            << QStringLiteral("{[$a\n{[$b]}")
            << QList<SpecialParam>{param(5, 11, QStringLiteral("{[$b]}"), QStringLiteral("b"))};
        // The name ends at the nearest "]}", which leaves "b]}" as plain text. A longest match
        // would give the name "a]}b".
        QTest::newRow("first closing ends it")
            << QStringLiteral("{[$a]}b]}")
            << QList<SpecialParam>{param(0, 6, QStringLiteral("{[$a]}"), QStringLiteral("a"))};
        // UTF-16 offsets: the emoji before the placeholder is two code units.
        QTest::newRow("surrogate pair before")
            << QStringLiteral("😀 {[$p]}")
            << QList<SpecialParam>{param(3, 9, QStringLiteral("{[$p]}"), QStringLiteral("p"))};
        // Characters that mean something in a regular expression are ordinary text in a name.
        QTest::newRow("pattern characters in name")
            << QStringLiteral("{[$.*+]}")
            << QList<SpecialParam>{param(0, 8, QStringLiteral("{[$.*+]}"), QStringLiteral(".*+"))};
    }
    void extracts()
    {
        QFETCH(QString, text);
        QFETCH(QList<SpecialParam>, expected);
        const QList<SpecialParam> found = extractSpecialParams(text);
        // Sizes come first: a mismatch leaves the function here, so at(i) stays in range for both
        // lists below.
        QCOMPARE(found.size(), expected.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(found.at(i).start, expected.at(i).start);
            QCOMPARE(found.at(i).end, expected.at(i).end);
            QCOMPARE(found.at(i).content, expected.at(i).content);
            QCOMPARE(found.at(i).paramName, expected.at(i).paramName);
            // Ties the offsets to the text itself: the slice from start to end has to be exactly
            // the placeholder, whatever the expected numbers say.
            QCOMPARE(text.mid(found.at(i).start, found.at(i).end - found.at(i).start),
                     found.at(i).content);
        }
    }

    void fills_data()
    {
        QTest::addColumn<QString>("statement");
        // One value per occurrence in text order, not per distinct name.
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed") << QStringLiteral("mkdir {[$新文件夹]}") << QStringList{"a"}
                               << QStringLiteral("mkdir a");
        QTest::newRow("cleared") << QStringLiteral("mkdir {[$新文件夹]}") << QStringList{""}
                                 << QStringLiteral("mkdir ");
        // The first value replaces every equal placeholder, so the second one finds nothing left
        // to replace.
        QTest::newRow("first fills both") << QStringLiteral("echo {[$x]} {[$x]}")
                                          << QStringList{"1", ""} << QStringLiteral("echo 1 1");
        // An empty first value clears both places, so "2" has nowhere to go. The two spaces left
        // are the one after echo and the one between the placeholders.
        QTest::newRow("second does nothing") << QStringLiteral("echo {[$x]} {[$x]}")
                                             << QStringList{"", "2"} << QStringLiteral("echo  ");
        QTest::newRow("adjacent") << QStringLiteral("{[$a]}{[$b]}") << QStringList{"x", "y"}
                                  << QStringLiteral("xy");
        // A value that looks like a later placeholder is replaced by it in turn.
        QTest::newRow("value carries next placeholder")
            << QStringLiteral("{[$a]} {[$b]}") << QStringList{"{[$b]}", "z"}
            << QStringLiteral("z z");
        // Name and value are both taken literally: ".*" is not matched as a pattern, and "\1" and
        // "$&" in the value are not expanded.
        QTest::newRow("literal pattern and backreference")
            << QStringLiteral("grep {[$.*]}") << QStringList{"\\1$&"}
            << QStringLiteral("grep \\1$&");
    }
    void fills()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(fillSpecialParams(statement, extractSpecialParams(statement), values), expected);
    }

    // By name: one value per distinct name fills every place it stands, in
    // order of first appearance; values are put where the placeholders stood.
    void fillsByName_data()
    {
        QTest::addColumn<QString>("statement");
        // The distinct names specialParamNames must return; values are paired with them by index.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("twice") << QStringLiteral("cp {[$f]} {[$f]}.bak") << QStringList{"f"}
                               << QStringList{"a.txt"} << QStringLiteral("cp a.txt a.txt.bak");
        // b comes before a because it appears first in the text. The value 1 then fills both
        // places of b.
        QTest::newRow("interleaved")
            << QStringLiteral("{[$b]} {[$a]} {[$b]}") << QStringList{"b", "a"}
            << QStringList{"1", "2"} << QStringLiteral("1 2 1");
        // Here fillNamedParams differs from fillSpecialParams: the text put in for a is not
        // searched again, so z only reaches the place where b stood at the start.
        QTest::newRow("value looking like a placeholder stays")
            << QStringLiteral("{[$a]} {[$b]}") << QStringList{"a", "b"}
            << QStringList{"{[$b]}", "z"} << QStringLiteral("{[$b]} z");
        // x has no entry in the hash, which must count as an empty value and not leave the
        // placeholder standing.
        QTest::newRow("missing value is empty")
            << QStringLiteral("echo {[$x]}!") << QStringList{"x"} << QStringList{}
            << QStringLiteral("echo !");
        QTest::newRow("empty name") << QStringLiteral("ls {[$]} {[$]}") << QStringList{""}
                                    << QStringList{"/"} << QStringLiteral("ls / /");
        // Two characters, an emoji of two code units and a space put the placeholder at offset 5.
        // Counting the emoji as one would cut the text in the wrong place.
        QTest::newRow("wide characters before")
            << QStringLiteral("东京🚀 {[$新文件夹]}") << QStringList{"新文件夹"} << QStringList{"d"}
            << QStringLiteral("东京🚀 d");
    }
    void fillsByName()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        const QList<SpecialParam> params = extractSpecialParams(statement);
        // Also guards the loop below, which reads names by the index of a value.
        QCOMPARE(specialParamNames(params), names);
        QHash<QString, QString> byName;
        // Runs over values and not names, so a row with fewer values leaves the later names out of
        // the hash. A row must not have more values than names.
        for (qsizetype i = 0; i < values.size(); ++i)
            byName.insert(names.at(i), values.at(i));
        QCOMPARE(fillNamedParams(statement, params, byName), expected);
    }
};

QTEST_GUILESS_MAIN(TestCommandPlaceholders)
#include "tst_command_placeholders.moc"
