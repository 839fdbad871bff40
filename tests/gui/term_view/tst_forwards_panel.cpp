/*
 * Checks how a session's port forwards are listed, started, stopped, added and removed. The first
 * test needs no connection: it changes SessionForwards and reads the rows of PortForwardModel. The
 * second logs in to the fixture sshd, attaches the connection to a SessionForwards and works the
 * ForwardsPanel by clicks and typed rules, comparing the labels with the state of the forwards.
 * The connection has to outlive its use by the forwards, so the test detaches it before the end.
 */
#include "session/port_forward_model.h"
#include "session/session_forwards.h"
#include "ssh/port_forward.h"
#include "ssh_fixture.h"
#include "ui/term_view/forwards_panel.h"
#include "user_input.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The forwards page of the side panel on real widgets, over a real
// connection to the fixture sshd; its model checked by Qt's model tester.
class TestForwardsPanel : public QObject
{
    Q_OBJECT

private:
    SshFixture m_f;
    QTemporaryDir m_dir;

    // Blocks until the login coroutine has finished and hands the connection to the caller, or
    // returns null after an error. The known hosts file lies in the temporary folder, so the
    // user's own is left alone.
    std::unique_ptr<SshConnection> login()
    {
        auto connection = std::make_unique<SshConnection>();
        connection->setKnownHostsFile(m_dir.filePath(QStringLiteral("known_hosts")));
        const SshError error = QCoro::waitFor(connectAndLogin(*connection, m_f));
        if (error)
            return nullptr;
        return connection;
    }

    static QString cell(PortForwardModel *model, int row, int column)
    {
        return model->data(model->index(row, column)).toString();
    }

private slots:
    void modelFollowsTheForwards()
    {
        auto host = SSHAccount::create("127.0.0.1", 22, "u");
        // One rule per line. The trailing "manual" is an option and not part of the forward, so
        // the second row reads just "-D 0".
        host->forwards = QStringLiteral("L 0:127.0.0.1:9\nD 0 manual");
        SessionForwards forwards(host);
        PortForwardModel model(&forwards);
        // Attached before rows are added and removed, so it also checks the model's change
        // signals; a broken model contract fails the test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), int(PortForwardModel::ColumnCount));
        QCOMPARE(cell(&model, 0, PortForwardModel::ForwardColumn),
                 QStringLiteral("-L 0:127.0.0.1:9"));
        QCOMPARE(cell(&model, 1, PortForwardModel::ForwardColumn), QStringLiteral("-D 0"));
        QCOMPARE(cell(&model, 0, PortForwardModel::ConnectionsColumn), QStringLiteral("0/0"));
        QCOMPARE(cell(&model, 0, PortForwardModel::SentColumn), QStringLiteral("0 B"));
        // No connection is attached here, so nothing can be running.
        QVERIFY(!model.data(model.index(0, 0), PortForwardModel::RunningRole).toBool());
        PortForward *added = forwards.add(*PortForwardRule::parse("R 0:localhost:80"));
        QCOMPARE(model.rowCount(), 3);
        // A new forward is appended, so it gets row 2. Removing the first row moves it up to row
        // 1.
        QCOMPARE(model.forwardAt(2), added);
        forwards.remove(forwards.forwards().first());
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.forwardAt(1), added);
        // Units are steps of 1024 with one decimal: 1536 / 1024 = 1.5.
        QCOMPARE(PortForwardModel::byteText(1536), QStringLiteral("1.5 KiB"));
        QCOMPARE(PortForwardModel::byteText(3 * 1024 * 1024), QStringLiteral("3.0 MiB"));
    }

    void panelStartsStopsAndAdds()
    {
        // Has to come first: login() and the rules below read the host data and port from m_f.
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        // Keeps a port occupied for the whole test, for the rule that has to fail further down.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        auto host = SSHAccount::create("127.0.0.1", 22, "u");
        // Listening port 0 lets the system pick a free one, which listenPort() reports later.
        // "manual" keeps the forward stopped when the connection is attached, so the first click
        // is what starts it.
        host->forwards = QStringLiteral("L 0:127.0.0.1:%1 manual").arg(m_f.port);
        SessionForwards forwards(host);
        forwards.attach(connection.get());
        // Declared after the forwards, so the window and its panel are destroyed before the
        // forwards they show.
        QWidget window;
        window.resize(315, 600);
        auto *panel = new ForwardsPanel(&forwards, &window);
        panel->setGeometry(0, 0, 315, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAbstractItemModelTester tester(panel->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        PortForward *forward = forwards.forwards().first();
        QCOMPARE(forward->state(), PortForward::State::Stopped);
        // The button names what a click will do: start while the forward is stopped, stop while it
        // listens.
        QCOMPARE(panel->toggleButton()->text(), QStringLiteral("启动"));
        UserInput::click(panel->toggleButton());
        QCOMPARE(forward->state(), PortForward::State::Listening);
        QTRY_VERIFY(panel->detailsLabel()->text().contains(
            QStringLiteral("%1").arg(forward->listenPort())));
        QCOMPARE(panel->toggleButton()->text(), QStringLiteral("停止"));
        QVERIFY(forwards.isWanted(forward));

        // A connection through it shows up in the counts.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, forward->listenPort());
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        // An SSH server sends its version line without waiting for the client, so bytes arriving
        // here prove the whole way through the tunnel.
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() > 0, 10000);
        QVERIFY(client.readAll().startsWith("SSH-2.0-")); // the sshd greets through the forward
        // The wording depends on the interface language, so either form is accepted.
        QTRY_VERIFY(panel->detailsLabel()->text().contains(QStringLiteral("1 个进行中")) ||
                    panel->detailsLabel()->text().contains(QStringLiteral("1 open")));
        client.close();
        QTRY_COMPARE(forward->connectionCount(), 0);

        UserInput::click(panel->toggleButton());
        QCOMPARE(forward->state(), PortForward::State::Stopped);
        QVERIFY(!forwards.isWanted(forward));

        // Added by hand: a port in use is an error on its row, nothing more.
        panel->newForwardField()->setText(
            QStringLiteral("L %1:127.0.0.1:%2").arg(taken.serverPort()).arg(m_f.port));
        UserInput::click(panel->addButton());
        QCOMPARE(forwards.forwards().size(), 2);
        PortForward *busy = forwards.forwards().last();
        QCOMPARE(busy->state(), PortForward::State::Failed);
        // The details show the busy port, so the row just added has become the current one.
        QVERIFY(panel->detailsLabel()->text().contains(QString::number(taken.serverPort())));
        // An accepted rule clears the field, even when its forward then fails to listen.
        QVERIFY(panel->newForwardField()->text().isEmpty());
        // Not a forward: said below the field, nothing added.
        panel->newForwardField()->setText(QStringLiteral("L nonsense"));
        UserInput::click(panel->addButton());
        QCOMPARE(forwards.forwards().size(), 2);
        QVERIFY(panel->messageLabel()->isVisibleTo(panel));
        // Every address: added, with the warning.
        panel->newForwardField()->setText(QStringLiteral("D 0.0.0.0:0"));
        UserInput::click(panel->addButton());
        QCOMPARE(forwards.forwards().size(), 3);
        QVERIFY(panel->messageLabel()->isVisibleTo(panel));
        QVERIFY(panel->messageLabel()->text().contains(QStringLiteral("0.0.0.0")));
        // Works on the current row and brings the list from three back to two.
        UserInput::click(panel->removeButton());
        QCOMPARE(forwards.forwards().size(), 2);
        // The forwards must let go of the connection while it still exists.
        forwards.detach();
    }
};

QTEST_MAIN(TestForwardsPanel)
#include "tst_forwards_panel.moc"
