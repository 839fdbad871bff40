/*
 * Lets a later start give its arguments to the running program over a local socket. The sender
 * calls handOver(), which writes one encode() message and waits for the answer; if that fails, the
 * program can go on as the first instance and call listen(). On the listening side acceptPending()
 * and readFrom() gather the bytes, decode() unpacks them, and argumentsReceived carries them out.
 */
#include "app/single_instance.h"

#include "core/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

namespace {

// A command line is a few hundred bytes; anything far bigger is not ours.
constexpr quint32 kMaxMessage = 64 * 1024;
const QByteArray kTaken = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{}

// The name depends on the absolute data folder, so programs with different data folders do not
// meet. Sixteen hex digits of the hash keep it short, since socket paths have a small length
// limit.
QString SingleInstance::socketPathFor(const QString &dataDir)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QByteArray folder = QDir(dataDir).absolutePath().toUtf8();
    const QByteArray tag =
        QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("kestrun-%1.sock").arg(QLatin1String(tag)));
}

QByteArray SingleInstance::encode(const QStringList &arguments)
{
    const QByteArray json =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray message(4, Qt::Uninitialized);
    // The length counts the JSON alone: ["a"] is 5 bytes, so the message is 9.
    qToBigEndian(quint32(json.size()), message.data());
    return message + json;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    // A message still arriving fails here just as a broken one does; readFrom() tells the two
    // apart.
    if (length > kMaxMessage || bytes.size() - 4 < qsizetype(length))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(4, length), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        arguments << value.toString();
    }
    return arguments;
}

// The timeout applies to each wait separately, so the whole call can take longer than timeoutMs.
bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < kTaken.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer.startsWith(kTaken);
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    // Nobody answered handOver, so a socket file still there is a dead
    // instance's; listening replaces it (tst_single_instance holds Qt to that).
    if (m_server->listen(m_socketPath))
        return true;
    qCWarning(lcApp) << "cannot listen for later starts:" << m_server->errorString();
    return false;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptPending()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // those.
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    // Checked as soon as the length is in, so the body of an oversized message is not gathered.
    if (buffer.size() >= 4 && qFromBigEndian<quint32>(buffer.constData()) > kMaxMessage) {
        qCWarning(lcApp) << "dropped an oversized message from a later start";
        socket->abort();
        return;
    }
    const std::optional<QStringList> arguments = decode(buffer);
    if (!arguments) {
        // With a length of 5, 7 bytes in the buffer mean waiting for more, while 9 that did not
        // decode are malformed.
        const bool whole =
            buffer.size() >= 4 && buffer.size() - 4 >= qFromBigEndian<quint32>(buffer.constData());
        if (whole) {
            qCWarning(lcApp) << "dropped a malformed message from a later start";
            socket->abort();
            return;
        }
        socket->setProperty("pending", buffer);
        return;
    }
    socket->setProperty("pending", QVariant());
    socket->write(kTaken);
    // Disconnecting waits for the queued answer to be written first.
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}
