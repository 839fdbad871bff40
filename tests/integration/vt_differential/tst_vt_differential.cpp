#include "vt/terminal_model.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;

// A tmux server of our own (its own socket, no configuration) with one
// pane of kCols x kRows that receives the bytes of a file unchanged.
class TmuxPane
{
public:
    explicit TmuxPane(const QString &dir)
        : m_socket(dir + QStringLiteral("/tmux.sock"))
    {}
    ~TmuxPane() { tmux({QStringLiteral("kill-server")}); }

    QString tmux(const QStringList &args, bool *ok = nullptr) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("tmux"),
                QStringList{QStringLiteral("-S"), m_socket, QStringLiteral("-f"),
                            QStringLiteral("/dev/null")} +
                    args);
        const bool done = p.waitForFinished(10000) && p.exitCode() == 0;
        if (ok)
            *ok = done;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Plays `file` into the pane; returns once tmux has read all of it.
    bool play(const QString &file)
    {
        // Raw and without echo: the bytes reach tmux as they were recorded,
        // and tmux's answers to queries in them are not echoed back.
        const QString command =
            QStringLiteral("stty raw -echo; cat '%1'; tmux -S '%2' wait-for -S fed; exec sleep 60")
                .arg(file, m_socket);
        bool ok = false;
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
              QString::number(kCols), QStringLiteral("-y"), QString::number(kRows),
              QStringLiteral("-s"), QStringLiteral("t"), command, QStringLiteral(";"),
              QStringLiteral("set"), QStringLiteral("-g"), QStringLiteral("status"),
              QStringLiteral("off")},
             &ok);
        if (!ok)
            return false;
        tmux({QStringLiteral("wait-for"), QStringLiteral("fed")}, &ok);
        if (!ok)
            return false;
        // The pane's output and the signal travel apart: wait until the
        // screen stops changing.
        QString last;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            QTest::qWait(50);
            const QString now = capture() + state();
            if (now == last)
                return true;
            last = now;
        }
        return true;
    }

    QString capture() const
    {
        return tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-e"),
                     QStringLiteral("-t"), QStringLiteral("t")});
    }
    QString state() const
    {
        return tmux({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                     QStringLiteral("t"),
                     QStringLiteral("#{cursor_x},#{cursor_y} alt=#{alternate_on} "
                                    "cursor=#{cursor_flag} appcursor=#{keypad_cursor_flag} "
                                    "insert=#{insert_flag} wrap=#{wrap_flag} "
                                    "origin=#{origin_flag} mouse=#{mouse_standard_flag}"
                                    "#{mouse_button_flag}#{mouse_all_flag} "
                                    "sgr=#{mouse_sgr_flag}")})
            .trimmed();
    }

private:
    QString m_socket;
};

QString ourState(const TerminalModel &m)
{
    const TerminalModes &modes = m.modes();
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    return QStringLiteral("%1,%2 alt=%3 cursor=%4 appcursor=%5 insert=%6 wrap=%7 origin=%8 "
                          "mouse=%9%10%11 sgr=%12")
        .arg(m.cursor().col)
        .arg(m.cursor().row)
        .arg(flag(m.altScreen()), flag(modes.cursorVisible), flag(modes.appCursor),
             flag(modes.insert), flag(modes.autowrap), flag(modes.origin),
             flag(modes.mouse == TerminalMouseMode::Click),
             flag(modes.mouse == TerminalMouseMode::Drag),
             flag(modes.mouse == TerminalMouseMode::Move),
             flag(modes.mouseEncoding == TerminalModes::MouseEncoding::Sgr));
}

// One cell as the comparison sees it: its character (blank for never
// written) and, for a visible character, the rendition tmux keeps.
QString cellText(const TerminalRow &row, int col, bool attributes)
{
    const TerminalCell cell = col < int(row.cells.size()) ? row.cells[size_t(col)] : TerminalCell{};
    if (cell.attrs & TerminalAttr::WideRight)
        return {};
    const char32_t ch = cell.ch == 0 ? U' ' : cell.ch;
    QString out = QString::fromUcs4(&ch, 1);
    if (!attributes || ch == U' ')
        return out;
    using namespace TerminalAttr;
    const uint16_t kept = cell.attrs & (Bold | Italic | Underline | Reverse | Dim);
    if (cell.fg == TerminalColor::Default && cell.bg == TerminalColor::Default && kept == 0)
        return out;
    return out +
           QStringLiteral("{%1/%2/%3}").arg(cell.fg, 0, 16).arg(cell.bg, 0, 16).arg(kept, 0, 16);
}

QStringList screenCells(const TerminalModel &m, bool attributes)
{
    QStringList out;
    for (int r = 0; r < m.rows(); ++r) {
        const TerminalRow &row = m.screenRow(r);
        QString line;
        for (int c = 0; c < m.cols(); ++c)
            line += cellText(row, c, attributes);
        out << QStringLiteral("%1: ").arg(r, 2) + line;
    }
    return out;
}

// tmux's capture (text with SGR sequences, one line per row) turned back
// into cells by a model of the same size, so both sides compare as cells.
QStringList tmuxCells(const QString &capture, bool attributes)
{
    TerminalModel m(kCols, kRows, 0);
    QStringList lines = capture.split(QLatin1Char('\n'));
    while (lines.size() > kRows)
        lines.removeLast();
    m.write(lines.join(QStringLiteral("\r\n")).toUtf8());
    return screenCells(m, attributes);
}

// Generated output: text, controls and sequences whose meaning every
// terminal agrees on, in a mix a full-screen program might send. Where
// terminals part ways it stays clear: insert and delete line are followed by
// a carriage return (DEC resets the column, tmux keeps it), and a scroll
// region is only worked in from inside (DEC ignores insert and delete line
// outside it, tmux does not).
QByteArray generatedStream(uint32_t seed, int steps)
{
    uint32_t state = seed;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    static const char *const words[] = {"alpha", "beta", "gamma ", "delta", " ",
                                        "x",     "中文", "──",     "é"};
    auto lineOps = [&](QByteArray &out) {
        switch (next(5)) {
        case 0:
            out += "\x1b[" + QByteArray::number(1 + next(3)) + (next(2) ? "L\r" : "M\r");
            break;
        case 1:
            out += "\x1bM";
            break;
        case 2:
            out += "\r\n";
            break;
        default:
            out += words[next(std::size(words))];
            break;
        }
    };
    QByteArray out;
    for (int i = 0; i < steps; ++i) {
        switch (next(14)) {
        case 0:
        case 1:
        case 2:
            out += words[next(std::size(words))];
            break;
        case 3:
            out += "\r\n";
            break;
        case 4:
            out += "\x1b[" + QByteArray::number(1 + next(kRows)) + ';' +
                   QByteArray::number(1 + next(kCols)) + 'H';
            break;
        case 5: {
            static const char *const sgr[] = {"0",  "1",  "4",        "7",
                                              "31", "42", "38;5;123", "48;2;10;20;30",
                                              "39", "49", "22",       "24"};
            out += QByteArray("\x1b[") + sgr[next(std::size(sgr))] + 'm';
            break;
        }
        case 6:
            out += "\x1b[" + QByteArray::number(next(3)) + 'K';
            break;
        case 7:
            out += "\x1b[" + QByteArray::number(1 + next(4)) + "@";
            break;
        case 8:
            out += "\x1b[" + QByteArray::number(1 + next(4)) + "P";
            break;
        case 9:
            out += "\x1b[" + QByteArray::number(1 + next(3)) + (next(2) ? "L\r" : "M\r");
            break;
        case 10:
            out += "\x1b[" + QByteArray::number(1 + next(5)) + "X";
            break;
        case 11: {
            const int top = 1 + int(next(10));
            const int bottom = 12 + int(next(12));
            out += "\x1b[" + QByteArray::number(top) + ';' + QByteArray::number(bottom) + "r\x1b[" +
                   QByteArray::number(top + int(next(uint32_t(bottom - top + 1)))) + "H";
            for (int n = int(next(12)); n > 0; --n)
                lineOps(out);
            out += "\x1b[r";
            break;
        }
        case 12:
            out += next(2) ? "\x1bM" : "\t";
            break;
        case 13:
            out += "\x1b[" + QByteArray::number(1 + next(3)) + (next(2) ? "A" : "C");
            break;
        }
    }
    return out + "\x1b[0m";
}

} // namespace

// The same bytes into our model and into a tmux pane of the same size,
// compared cell by cell (characters, colours and renditions), with the
// cursor and the modes both keep.
class TestVtDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameScreenAsTmux_data();
    void sameScreenAsTmux();
    void sameLinesAsXterm_data();
    void sameLinesAsXterm();
};

void TestVtDifferential::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QFAIL("tmux is not installed (scripts/packages/test-vt.txt)");
}

void TestVtDifferential::sameScreenAsTmux_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QDir corpus(QStringLiteral(KESTRUN_VT_CORPUS));
    const QStringList files = corpus.entryList({QStringLiteral("*.raw")}, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 5);
    for (const QString &name : files) {
        QFile f(corpus.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << f.readAll();
    }
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::newRow(qPrintable(QStringLiteral("generated %1").arg(seed)))
            << generatedStream(seed, 400);
}

void TestVtDifferential::sameScreenAsTmux()
{
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("stream"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    TmuxPane pane(dir.path());
    QVERIFY(pane.play(file));

    // Ours, in the uneven reads a connection delivers.
    TerminalModel model(kCols, kRows);
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 97 + 13)
        model.write(bytes.mid(at, step));

    QCOMPARE(screenCells(model, false), tmuxCells(pane.capture(), false));
    QCOMPARE(screenCells(model, true), tmuxCells(pane.capture(), true));
    // tmux counts a pending wrap as one column past the last; we keep the
    // cursor on the last column with the wrap pending.
    QString theirs = pane.state();
    theirs.replace(QRegularExpression(QStringLiteral("^%1,").arg(kCols)),
                   QStringLiteral("%1,").arg(kCols - 1));
    QCOMPARE(ourState(model), theirs);
}

// Screens where tmux is not the reference: the lines as xterm shows them
// (recorded from vttest, see record_corpus.sh; xterm's screens looked at
// under Xvfb).
void TestVtDifferential::sameLinesAsXterm_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    // Origin mode: CUP inside a scroll region that is the last line. tmux
    // puts the first line at the top of the screen.
    QTest::newRow("origin mode, bottom line")
        << "vttest_2_10.raw" << 23
        << "Origin mode test. This line should be at the bottom of the screen.";
    QTest::newRow("origin mode, the line above")
        << "vttest_2_10.raw" << 22
        << "This line should be the one above the bottom of the screen. Push <RETURN>";
    QTest::newRow("origin mode, the top stays empty") << "vttest_2_10.raw" << 1 << "";
    // DEC special graphics: "_" is a blank (a no-break space, as the set
    // has it), the lower case letters are the line drawing set.
    QTest::newRow("DEC special graphics, upper row")
        << "vttest_3_0.raw" << 11
        << QString::fromUtf8("         @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^\u00a0      "
                             "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^\u00a0");
    QTest::newRow("DEC special graphics, line drawing")
        << "vttest_3_0.raw" << 12
        << QString::fromUtf8("         \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b"
                             "\u2518\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c"
                             "\u2524\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7       "
                             "\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518"
                             "\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524"
                             "\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7");
}

void TestVtDifferential::sameLinesAsXterm()
{
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFile f(QDir(QStringLiteral(KESTRUN_VT_CORPUS "/xterm")).filePath(file));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QByteArray bytes = f.readAll();
    TerminalModel model(kCols, kRows);
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 97 + 13)
        model.write(bytes.mid(at, step));
    QString line = model.lineText(model.scrollbackCount() + row);
    while (line.endsWith(u' '))
        line.chop(1);
    QCOMPARE(line, text);
}

QTEST_GUILESS_MAIN(TestVtDifferential)
#include "tst_vt_differential.moc"
