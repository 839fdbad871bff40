// The Cancel button of a running ZMODEM transfer, clicked through the
// window, against sz and rz in a local shell.
#include "core/controller_registry.h"
#include "core/file_pick_prompt.h"
#include "core/folder_pick_prompt.h"
#include "core/host_storage.h"
#include "core/shell_quote.h"
#include "session/my_term.h"
#include "test_prompts.h"
#include "ui/common/theme.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <memory>

namespace {

// Taken by value, since a coroutine keeps its parameters in its own frame; a reference could
// outlive the temporary that the handler passes in.
QCoro::Task<QString> answerFolder(QString folder)
{
    co_return folder;
}

QCoro::Task<QStringList> answerFiles(QStringList files)
{
    co_return files;
}

// Fills whole 32-bit words, so the size has to be a multiple of 4 or the last bytes stay
// uninitialised. The fixed seed gives the same data on each run.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

// The two directories stand for the two ends: sz reads big.bin from m_remote, and rz is offered
// up.bin from m_local. Both tests open a terminal and a view of their own but share the files, the
// prompt handlers and the marker counter.
class TstZmodemCancelButton : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_remote; // where the shell works
    QTemporaryDir m_local;  // this side's files
    // Not reset between tests or rows, so a marker is not asked for twice.
    int m_serial = 0;

    static void run(MyTerm *term, const QString &command)
    {
        term->terminal()->sendText(command + "\r");
    }

    // Tells the echoed command from its result. For serial 3 the typed line reads echo
    // answer-$((3)), which does not contain answer-3; that text appears once the shell has
    // evaluated the arithmetic. Gives false after 20 seconds without it.
    bool shellAnswers(MyTerm *term)
    {
        const QString marker = QStringLiteral("answer-%1").arg(++m_serial);
        run(term, "echo answer-$((" + QString::number(m_serial) + "))");
        return QTest::qWaitFor([&] { return term->terminal()->allText().contains(marker); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid() && m_remote.isValid() && m_local.isValid());
        // The program's style and font, whose metrics decide the bar's height.
        Theme::apply(qApp);
        ControllerRegistry::instance().put<HostStorage>(
            new HostStorage(m_data.filePath("store.db")));
        // 32 << 20 is 33,554,432 bytes, so that the transfer is still running when the click
        // lands.
        const QByteArray big = randomBytes(32 << 20);
        QFile remote(m_remote.filePath("big.bin"));
        QVERIFY(remote.open(QIODevice::WriteOnly) && remote.write(big) == big.size());
        QFile local(m_local.filePath("up.bin"));
        QVERIFY(local.open(QIODevice::WriteOnly) && local.write(big) == big.size());
        // Answers for the prompts a transfer raises: a folder to save into when the shell sends, a
        // file to send when it receives.
        TestPrompts::take().onFolderPick = [this](QString) { return answerFolder(m_local.path()); };
        TestPrompts::take().onFilePick = [this](QString) {
            return answerFiles({m_local.filePath("up.bin")});
        };
    }

    // The handlers capture this, so they must not outlive the test object.
    void cleanupTestCase()
    {
        TestPrompts::take().onFolderPick = {};
        TestPrompts::take().onFilePick = {};
    }

    void endsTheTransfer_data()
    {
        QTest::addColumn<QString>("command");
        // The colon and space matter: the echoed command holds big.bin too, but without them, so a
        // match means that progress has been printed.
        QTest::addColumn<QString>("progressOf");
        QTest::newRow("the server sends (sz)") << "sz big.bin"
                                               << "big.bin: ";
        QTest::newRow("the server receives (rz)") << "rz"
                                                  << "up.bin: ";
    }

    void endsTheTransfer()
    {
        QFETCH(QString, command);
        QFETCH(QString, progressOf);
        QString error;
        MyTerm *term =
            MyTerm::createLocal(SSHAccount::create("host", 0, "user"), "Bash", &error, nullptr);
        QVERIFY2(term, qPrintable(error));
        std::unique_ptr<MyTermView> view(new MyTermView(term, "Bash"));
        view->resize(1000, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QToolButton *cancel = view->zmodemCancelButton();
        QVERIFY(cancel);
        QVERIFY(!cancel->isVisible());

        run(term, "cd " + shellQuote(m_remote.path()) + " && rm -f up.bin");
        QVERIFY(shellAnswers(term));
        // Set up before the command goes out, so that the signal for the start is recorded as
        // well.
        QSignalSpy activity(term, &MyTerm::zmodemTransferActiveChanged);
        run(term, command);
        // Clicked once the first data has moved, long before the end.
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->allText().contains(progressOf), 20000);
        QVERIFY(term->zmodemTransferActive());
        QTRY_VERIFY(cancel->isVisible());
        // Through the window, where the user's pointer lands.
        QWindow *window = view->windowHandle();
        // The view is a top-level widget, so its coordinates are also the window's. The window
        // hands the click to whichever widget lies there; a covered button would not get it.
        const QPoint at = cancel->mapTo(view.get(), cancel->rect().center());
        QTest::mouseClick(window, Qt::LeftButton, {}, at);

        // The spy also holds the start of the transfer, so the last entry counts; last() needs a
        // list that is not empty.
        QTRY_VERIFY_WITH_TIMEOUT(!activity.isEmpty() && !activity.last().first().toBool(), 20000);
        QVERIFY(!term->zmodemTransferActive());
        QVERIFY(!cancel->isVisible());
        // A completed transfer would turn inactive too; the missing 100.0% shows that this one
        // stopped early.
        QVERIFY2(!term->terminal()->allText().contains(progressOf + "100.0%"),
                 "the transfer ran to its end");
        // Nothing half-written is left under the real name.
        QVERIFY(!QFile::exists(m_local.filePath("big.bin")));
        // The shell takes commands again.
        QVERIFY2(shellAnswers(term), qPrintable(term->terminal()->allText().right(400)));
    }

    // The button appears in the bottom bar; a bar that grew for it would take
    // a row from the terminal and give it back afterwards, and the shell would
    // redraw its prompt over the transfer's lines.
    void keepsTheTerminalSize()
    {
        QString error;
        MyTerm *term =
            MyTerm::createLocal(SSHAccount::create("host", 0, "user"), "Bash", &error, nullptr);
        QVERIFY2(term, qPrintable(error));
        std::unique_ptr<MyTermView> view(new MyTermView(term, "Bash"));
        view->resize(1000, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QToolButton *cancel = view->zmodemCancelButton();
        QVERIFY(cancel);
        QWidget *terminal = view->terminalWidget();
        TerminalModel *model = term->terminal();

        run(term, "cd " + shellQuote(m_remote.path()));
        QVERIFY(shellAnswers(term));
        const int rows = model->rows();
        const int cols = model->cols();
        const int height = terminal->height();
        // Catches a resize that is undone: losing a row and regaining it would leave the final
        // sizes equal but the count at 2.
        QSignalSpy resized(model, &TerminalModel::sizeChanged);

        QSignalSpy activity(term, &MyTerm::zmodemTransferActiveChanged);
        run(term, "sz big.bin");
        QTRY_VERIFY_WITH_TIMEOUT(model->allText().contains("big.bin: "), 20000);
        QTRY_VERIFY(cancel->isVisible());
        // The layout settles on the next turns of the event loop.
        QTest::qWait(100);
        QCOMPARE(terminal->height(), height);
        QCOMPARE(model->rows(), rows);
        QCOMPARE(model->cols(), cols);

        QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {},
                          cancel->mapTo(view.get(), cancel->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!activity.isEmpty() && !activity.last().first().toBool(), 20000);
        QTRY_VERIFY(!cancel->isVisible());
        QTest::qWait(100);
        QCOMPARE(terminal->height(), height);
        QCOMPARE(model->rows(), rows);
        QCOMPARE(model->cols(), cols);
        QCOMPARE(resized.count(), 0);
        // The transfer's line stays where it was written.
        QVERIFY2(model->allText().contains("big.bin: "), qPrintable(model->allText().right(400)));
        QVERIFY(shellAnswers(term));
    }
};

// Supplies a main() with the QApplication that widgets need.
QTEST_MAIN(TstZmodemCancelButton)
#include "tst_zmodem_cancel_button.moc"
