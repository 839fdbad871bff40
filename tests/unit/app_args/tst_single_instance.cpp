/*
 * Covers the channel through which a later start hands its arguments to the running instance. The
 * message format is tested alone with encode and decode, then over real local sockets in a
 * temporary folder, where the server and a hand-driven client share one thread. That makes the
 * QTRY macros and qWait necessary: they run the event loop in which the server accepts, reads and
 * replies.
 */
#include "app/single_instance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds a message as a four-byte big-endian length followed by the body. The length is passed
// separately so that it can disagree with the body: framed(10, {}) gives 00 00 00 0A and nothing
// after it.
QByteArray framed(quint32 length, const QByteArray &body)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes + body;
}

// A socket file nobody listens on, as a killed instance leaves it.
bool makeDeadSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Cuts the path to the size of sun_path and keeps the closing zero byte.
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    // bind() creates the file and close() does not remove it. As listen() is not called, a later
    // connection attempt is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("arguments");
        // The last argument is two characters but six bytes in UTF-8, so a mix-up of characters
        // and bytes would show in the round trip.
        const QStringList args{"/usr/bin/kestrun", "ssh://root@[::1]:2222", "主机"};
        QTest::newRow("round trip") << SingleInstance::encode(args) << true << args;
        QTest::newRow("empty list") << SingleInstance::encode({}) << true << QStringList();
        QTest::newRow("length only") << framed(10, {}) << false << QStringList();
        // The header still announces the full length while the body lacks its last three bytes.
        QTest::newRow("cut short")
            << SingleInstance::encode(args).chopped(3) << false << QStringList();
        // The explicit size is needed because a QByteArray built from the bare literal would end
        // at the first zero byte and be empty.
        QTest::newRow("three bytes") << QByteArray("\0\0\0", 3) << false << QStringList();
        // Announces 1073741824 bytes but carries two.
        QTest::newRow("oversized length") << framed(1u << 30, "[]") << false << QStringList();
        QTest::newRow("object, not list") << framed(2, "{}") << false << QStringList();
        QTest::newRow("number in list") << framed(5, "[1,2]") << false << QStringList();
        QTest::newRow("not json") << framed(4, "nope") << false << QStringList();
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QStringList, arguments);
        const auto decoded = SingleInstance::decode(bytes);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, arguments);
    }

    void socketIsPerDataFolder()
    {
        const QString a = SingleInstance::socketPathFor(QStringLiteral("/tmp/one"));
        // A trailing slash names the same folder and must lead to the same socket, or two starts
        // would miss each other.
        QCOMPARE(SingleInstance::socketPathFor(QStringLiteral("/tmp/one/")), a);
        QVERIFY(a != SingleInstance::socketPathFor(QStringLiteral("/tmp/two")));
    }

    // The server side in this process, the later start's side spoken by
    // hand: bytes may arrive in pieces, garbage is dropped without a word
    // and the server goes on.
    void receivesInPiecesAndSurvivesGarbage()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SingleInstance instance(dir.filePath(QStringLiteral("k.sock")));
        QVERIFY(instance.listen());
        // Owner-only: no group or other bits on the socket.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(instance.socketPath()).permissions() & others, QFile::Permissions());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);

        QLocalSocket junk;
        junk.connectToServer(instance.socketPath());
        QVERIFY(junk.waitForConnected(2000));
        // The length is right here, so the message fails on its content and the server closes the
        // connection.
        junk.write(framed(4, "nope"));
        QTRY_COMPARE(junk.state(), QLocalSocket::UnconnectedState);
        QLocalSocket huge;
        huge.connectToServer(instance.socketPath());
        QVERIFY(huge.waitForConnected(2000));
        // Just one byte of the announced 1 GiB is sent, so the disconnect shows that the server
        // refuses on the length without waiting for the body.
        huge.write(framed(1u << 30, "["));
        QTRY_COMPARE(huge.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);

        const QStringList args{"kestrun", "ssh://me@127.0.0.1:2200"};
        const QByteArray message = SingleInstance::encode(args);
        QLocalSocket later;
        later.connectToServer(instance.socketPath());
        QVERIFY(later.waitForConnected(2000));
        // Splits the message inside the four-byte length, so the server has to keep a partial
        // header between reads.
        later.write(message.left(2));
        later.flush();
        // Lets the server process the first two bytes before the rest is written; otherwise both
        // parts could arrive as one.
        QTest::qWait(50);
        later.write(message.mid(2));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), args);
        // The reply may come after the signal, so wait for data or for the end of the connection
        // before reading.
        QTRY_VERIFY(later.bytesAvailable() > 0 || later.state() != QLocalSocket::ConnectedState);
        QCOMPARE(later.readAll(), QByteArray("ok\n"));
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("k.sock"));
        QVERIFY(makeDeadSocket(path));
        QVERIFY(QFileInfo::exists(path));
        SingleInstance instance(path);
        // Nobody answers on the dead socket, so the hand-over reports failure and this instance
        // goes on to listen itself.
        QVERIFY(!instance.handOver({QStringLiteral("kestrun")}, 500));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        QLocalSocket later;
        later.connectToServer(path);
        QVERIFY(later.waitForConnected(2000));
        later.write(SingleInstance::encode({QStringLiteral("kestrun")}));
        QTRY_COMPARE(received.count(), 1);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
